"""An experiment: every seed of a dataset under one Settings, side by side in worker processes,
each seed's result kept in its directory as it finishes so that resume continues an
interrupted run; then the curve files, the comparisons, summary.txt, results.csv, results.json,
the plot and report.html."""

import dataclasses
import json
import os
import sys

from . import VERSION, curves, inputs, lines, outputs, page, programs, report, verdict, worker
from .errors import Interrupted, KitError
from .methods import comparison_pairs
from .programs import Programs
from .seed import SeedResult, SeedRun


@dataclasses.dataclass
class Experiment:
    """What an experiment measured and where it wrote it."""

    settings: object  # settings.Settings
    seeds: list  # SeedResult per seed, in seed order
    verdicts: list  # verdict.Comparison per (method, baseline)
    summary: str  # summary.txt's text
    plot: str  # the plot's path

    @property
    def out(self):
        return self.settings.out

    @property
    def report(self):
        """report.html's path."""
        return os.path.join(self.settings.out, page.NAME)

    @property
    def results(self):
        """The tidy results as a pandas DataFrame: results.csv's columns, a row per point."""
        import pandas
        table = pandas.DataFrame(
            [(r.seed, method, *dataclasses.astuple(row)) for r in self.seeds
             for method, rows in r.curves.items() for row in rows],
            columns=list(curves.RESULT_COLUMNS))
        return table

    @property
    def comparisons(self):
        """The verdict as a pandas DataFrame, a row per method and baseline: results.json's
        comparisons (verdicts holds them as verdict.Comparison)."""
        import pandas
        return pandas.DataFrame(report.comparisons_json(self.verdicts))

    @property
    def curves(self):
        """Each method's mean curve over the seeds as a pandas DataFrame, on a common grid of
        label counts as the plot draws it (each seed interpolated within its own range):
        method, labels, error_rate (the mean, percent), lowest and highest (the band over the
        seeds) and seeds (how many reach that count)."""
        import pandas
        from .plot import mean_and_range
        rows = []
        for method in self.settings.methods:
            grid, mean, lowest, highest, covering = mean_and_range(
                [r.curves[method] for r in self.seeds])
            rows += [(method, *values) for values in zip(grid, mean, lowest, highest, covering)]
        return pandas.DataFrame(rows, columns=["method", "labels", "error_rate", "lowest",
                                               "highest", "seeds"])


# Lines of a seed that are no step of it: above the bars on a terminal.
NOTES = ("warning:", "fits:")


class Progress:
    """Progress on standard error: on a terminal a bar per seed (tqdm), advanced at each step
    and showing it; otherwise one line per step."""

    def __init__(self, settings):
        self.bars = None
        if sys.stderr.isatty():
            import tqdm
            steps = 2 + len(settings.methods)
            self.bars = {seed: tqdm.tqdm(total=steps, desc=f"seed {seed}", position=k,
                                         leave=True, bar_format="{desc} {bar:20} {n}/{total}"
                                         " {postfix}", file=sys.stderr)
                         for k, seed in enumerate(settings.seeds())}

    def say(self, seed, text):
        if self.bars is None:
            # One write per line, so that lines of seeds run side by side stay whole.
            sys.stderr.write(f"seed {seed} {text}\n")
            sys.stderr.flush()
            return
        if text.startswith(NOTES):
            import tqdm
            tqdm.tqdm.write(f"seed {seed} {text}", file=sys.stderr)
            return
        bar = self.bars[seed]
        bar.set_postfix_str(text, refresh=False)
        bar.update(1)

    def kept(self, seed):
        """A seed resume keeps: its bar full at once."""
        self.say(seed, "kept from the interrupted run")
        if self.bars is not None:
            self.bars[seed].update(self.bars[seed].total - self.bars[seed].n)

    def close(self):
        for bar in (self.bars or {}).values():
            bar.close()


class Quiet:
    """No progress: a sweep's task, whose standard error is read only when it fails, or the
    API asked for none."""

    def say(self, seed, text):
        pass

    def kept(self, seed):
        pass

    def close(self):
        pass


def result_path(settings, seed):
    return os.path.join(settings.out, f"seed-{seed}", "result.json")


def software(settings):
    """What else a seed's result depends on: the versions of Python and the libraries that
    compute it, Weka's jar when Weka is the learner, and the build of the programs."""
    import numpy
    import scipy
    found = {**report.versions(settings), "numpy": numpy.__version__, "scipy": scipy.__version__}
    if settings.learner.kind == "weka":
        from .learners import weka
        found["weka jar"] = programs.file_digest(weka.JAR)
    found["programs"] = programs.build(settings.bin)
    return found


def fingerprint(settings, dataset):
    """What a seed's result depends on: the settings but those of the whole run, the data, and
    the software that computes it."""
    return {"settings": json.loads(json.dumps(settings.fingerprint())), "data": dataset.digest(),
            "software": software(settings)}


def same_settings(kept, now, names):
    """Whether a kept result's fingerprint is now's for the methods names: the same data and
    options every method depends on, and each of those methods' own options where it ran (one
    it did not run is missing from the result, which finished() says)."""
    try:
        made, wanted = kept["settings"], now["settings"]
        ran = made["methods"]
        return kept["data"] == now["data"] and made["options"] == wanted["options"] and \
            all(ran[name] == wanted["methods"][name] for name in names if name in ran)
    except (KeyError, TypeError):
        return False


def other_software(kept, now):
    """What differs between the software a kept result was made with and that of now, as a
    message says it; None when nothing does."""
    if not isinstance(kept, dict):
        return "an earlier alkit, which stored no versions of the libraries and programs"
    for name, value in now.items():
        if kept.get(name) != value:
            if name == "programs":
                return "another build of alkit's programs than the one in --bin"
            if name == "weka jar":
                return "another Weka jar than the one installed"
            return f"{name} {kept.get(name) or '(none)'}, not {name} {value}"
    return None


def run_seed(settings, seed, dataset, say, stopped=lambda: False):
    """One seed's result, also kept in its directory; None when interrupted (errors.Interrupted,
    as a worker process's signals raise it)."""
    run = SeedRun(settings, seed, dataset.classes, say, stopped)
    try:
        result = run.execute(dataset.header, dataset.lines, dataset.numbers, dataset.test)
        lines.write_whole(result_path(settings, seed), json.dumps(
            {"version": VERSION, "methods": list(settings.methods),
             "fingerprint": fingerprint(settings, dataset), "result": result.to_json()}) + "\n")
        return result
    except Interrupted:
        return None


def finished(settings, dataset, seed):
    """The result resume keeps for seed, its curves those of the methods asked for: None when
    the seed has none whole. A result of other settings, data, kit version, or without one of
    the methods, is refused."""
    path = result_path(settings, seed)
    try:
        with open(path) as f:
            kept = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError):
        # Damaged: the seed is run again.
        return None
    if not isinstance(kept, dict):
        return None
    again = "run without --resume or give another --out"
    version = kept.get("version")
    if version != VERSION:
        made = f"alkit {version}" if version else "an earlier alkit, which stored no version"
        raise KitError(f"{path}: made by {made}, not alkit {VERSION}; {again}")
    now = fingerprint(settings, dataset)
    made = kept.get("fingerprint")
    other = other_software(made.get("software") if isinstance(made, dict) else None,
                           now["software"])
    if other is not None:
        raise KitError(f"{path}: made with {other}; {again}")
    if not same_settings(made, now, settings.methods):
        raise KitError(f"{path}: made with other settings or data; {again}")
    try:
        methods = kept["methods"]
        result = SeedResult.from_json(kept["result"])
    except (KeyError, TypeError, ValueError, AttributeError):
        return None
    missing = [m for m in settings.methods if m not in methods]
    if missing:
        raise KitError(f"{path}: holds no curve of {', '.join(missing)}; {again}")
    if any(m not in result.curves for m in settings.methods):
        # Its list of methods names a curve it lacks: damaged, run again.
        return None
    result.curves = {m: result.curves[m] for m in settings.methods}
    result.seconds = {m: result.seconds[m] for m in settings.methods if m in result.seconds}
    return result


def run_seeds(settings, dataset, progress):
    """Every seed's result, in seed order; seeds side by side in worker processes. With resume
    the seeds with a whole result in OUT are kept."""
    results = {}
    if settings.resume:
        for seed in settings.seeds():
            results[seed] = finished(settings, dataset, seed)
            if results[seed] is not None:
                progress.kept(seed)
    todo = [seed for seed in settings.seeds() if results.get(seed) is None]
    workers = settings.workers()
    if workers == 1 or len(todo) <= 1:
        for seed in todo:
            results[seed] = run_seed(settings, seed, dataset,
                                     lambda text, seed=seed: progress.say(seed, text))
        return [results[seed] for seed in settings.seeds()]
    results.update(worker.run_seeds(settings, dataset, todo, min(workers, len(todo)), progress))
    if any(results[seed] is None for seed in todo):
        # A worker was interrupted on its own.
        raise Interrupted()
    return [results[seed] for seed in settings.seeds()]


def compare(settings, results):
    """Each comparison of the methods run, paired by seed."""
    return [verdict.compare(method, baseline, {
        r.seed: (verdict.points(r.curves[method]), verdict.points(r.curves[baseline]))
        for r in results}) for method, baseline in comparison_pairs(settings.methods)]


def prepare(settings):
    """The dataset read and the programs found, before anything is written."""
    dataset = inputs.load(settings.data, settings.class_column, settings.test)
    Programs(settings.bin, dataset.classes).check()
    if os.path.exists(settings.out) and not os.path.isdir(settings.out):
        raise KitError(f"{settings.out}: not a directory")
    return dataset


def run(settings, progress=None):
    """Runs the experiment the checked settings describe; returns its Experiment."""
    dataset = prepare(settings)
    try:
        os.makedirs(settings.out, exist_ok=True)
    except OSError as e:
        raise KitError(f"{settings.out}: {e.strerror}") from None
    held = lines.lock_directory(settings.out)
    try:
        outputs.claim(settings.out, output_names(settings, dataset),
                      [p for p in (settings.data, settings.test) if p is not None])
        return _run(settings, dataset, progress)
    finally:
        os.close(held)


def output_names(settings, dataset):
    """What a run writes in OUT: every name _run and the seeds write there."""
    names = ["summary.txt", "results.csv", "results.json", *report.pictures(settings), page.NAME]
    names += [f"seed-{seed}" for seed in settings.seeds()]
    names += [f"{method}-{seed}.curve" for seed in settings.seeds() for method in settings.methods]
    return names + (["data.arff"] if dataset.csv_arff is not None else [])


def _run(settings, dataset, progress):
    for note in dataset.notes:
        sys.stderr.write(f"note: {note}\n")
    if dataset.csv_arff is not None:
        lines.write_whole(os.path.join(settings.out, "data.arff"), dataset.csv_arff)
    progress = progress or Progress(settings)
    try:
        results = run_seeds(settings, dataset, progress)
    finally:
        progress.close()
    for r in results:
        for method, rows in r.curves.items():
            curves.write_curve(os.path.join(settings.out, f"{method}-{r.seed}.curve"), rows)
    found = compare(settings, results)
    lines.write_whole(os.path.join(settings.out, "results.csv"), curves.results_csv(
        [row for r in results for row in curves.result_rows(r.seed, r.curves)]))
    document = report.results_document(settings, results, found, dataset)
    lines.write_whole(os.path.join(settings.out, "results.json"),
                      report.results_json(document))
    name = os.path.basename(settings.data)
    picture, every = report.draw_plot(settings, results, name)
    page.write_run(settings.out, report.plot_title(name, settings, len(results)), name, found,
                   document, picture, report.answers(found), every)
    # Last, as it names report.html: a run that could not write the page says so, and no
    # summary names a page that is not there.
    text = report.summary(settings, dataset, results, found)
    lines.write_whole(os.path.join(settings.out, "summary.txt"), text)
    return Experiment(settings, results, found, text, picture)
