"""An experiment: every seed of a dataset under one Settings, side by side in worker processes,
each seed's result kept in its directory as it finishes so that resume continues an
interrupted run; then the curve files, the comparisons, summary.txt, results.csv, results.json,
the plot and report.html."""

import dataclasses
import json
import multiprocessing
import os
import signal
import sys
import threading
import time
from concurrent.futures import ProcessPoolExecutor

from . import VERSION, curves, inputs, lines, page, report, verdict
from .errors import Interrupted, KitError, Stopped
from .methods import comparison_pairs
from .programs import Programs
from .seed import SeedResult, SeedRun


@dataclasses.dataclass
class Experiment:
    """What an experiment measured and where it wrote it."""

    settings: object  # settings.Settings
    seeds: list  # SeedResult per seed, in seed order
    comparisons: list  # verdict.Comparison per (method, baseline)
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


def _interrupt(number, frame):
    # A second signal (the terminal's Ctrl-C and the driver's) must not break the cleanup.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Interrupted()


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


_stop = None
_progress = None


def _watch(parent):
    """Ends this worker once the driver that started it is gone, however it ended (SIGKILL
    included): the seed running stops as at SIGTERM, its programs with it, then the process
    exits."""
    while os.getppid() == parent:
        time.sleep(0.2)
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(5)
    os._exit(143)


def _start_worker(stop, progress, parent):
    global _stop, _progress
    _stop = stop
    _progress = progress
    threading.Thread(target=_watch, args=(parent,), daemon=True).start()
    # Until a seed runs, Ctrl-C is for the driver to act on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def result_path(settings, seed):
    return os.path.join(settings.out, f"seed-{seed}", "result.json")


def fingerprint(settings, dataset):
    """What a seed's result depends on: the settings but those of the whole run, and the data."""
    return {"settings": json.loads(json.dumps(settings.fingerprint())), "data": dataset.digest()}


def _run_seed(settings, seed, dataset, say=None):
    say = say or (lambda text: _progress.put((seed, text)))
    run = SeedRun(settings, seed, dataset.classes, say,
                  lambda: _stop is not None and _stop.is_set())
    if _progress is not None:
        if _stop.is_set():
            return None
        signal.signal(signal.SIGINT, _interrupt)
        signal.signal(signal.SIGTERM, _interrupt)
    try:
        result = run.execute(dataset.header, dataset.lines, dataset.numbers, dataset.test)
        lines.write_whole(result_path(settings, seed), json.dumps(
            {"version": VERSION, "methods": list(settings.methods),
             "fingerprint": fingerprint(settings, dataset), "result": result.to_json()}) + "\n")
        return result
    except Interrupted:
        return None
    except BaseException:
        if _stop is not None:
            _stop.set()
        raise
    finally:
        if _progress is not None:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)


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
    if kept.get("fingerprint") != fingerprint(settings, dataset):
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
            results[seed] = _run_seed(settings, seed, dataset,
                                      lambda text, seed=seed: progress.say(seed, text))
        return [results[seed] for seed in settings.seeds()]
    context = multiprocessing.get_context("spawn")
    stop = context.Event()
    queue = context.Queue()
    listener = threading.Thread(target=lambda: [progress.say(*item)
                                                for item in iter(queue.get, None)])
    listener.start()
    # The workers start with Ctrl-C ignored, so that it cannot stop them half started; each
    # seed then stops at Ctrl-C by itself.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    failures = []
    pool = None
    try:
        pool = ProcessPoolExecutor(min(workers, len(todo)), mp_context=context,
                                   initializer=_start_worker, initargs=(stop, queue, os.getpid()))
        futures = {seed: pool.submit(_run_seed, settings, seed, dataset) for seed in todo}
        signal.signal(signal.SIGINT, previous)
        for seed, future in futures.items():
            try:
                results[seed] = future.result()
            except KitError as e:
                failures.append(e)
    except KeyboardInterrupt:
        # Ctrl-C at a terminal reaches the workers too; a SIGINT or SIGTERM to the driver
        # alone is passed on. A worker between seeds ignores it; the pool stays whole and ends
        # once the seeds running have stopped.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        stop.set()
        for child in multiprocessing.active_children():
            os.kill(child.pid, signal.SIGINT)
        raise
    finally:
        if pool is not None:
            pool.shutdown(cancel_futures=True)
        signal.signal(signal.SIGINT, previous)
        queue.put(None)
        listener.join()
    if failures:
        # The seed that failed first, not those it stopped.
        raise next((e for e in failures if not isinstance(e, Stopped)), failures[0])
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
        return _run(settings, dataset, progress)
    finally:
        os.close(held)


def _run(settings, dataset, progress):
    for note in dataset.notes:
        sys.stderr.write(f"note: {note}\n")
    if dataset.csv_arff is not None:
        lines.rewrite(os.path.join(settings.out, "data.arff"), dataset.csv_arff)
    progress = progress or Progress(settings)
    try:
        results = run_seeds(settings, dataset, progress)
    finally:
        progress.close()
    for r in results:
        for method, rows in r.curves.items():
            curves.write_curve(os.path.join(settings.out, f"{method}-{r.seed}.curve"), rows)
    found = compare(settings, results)
    text = report.summary(settings, dataset, results, found)
    lines.rewrite(os.path.join(settings.out, "summary.txt"), text)
    lines.rewrite(os.path.join(settings.out, "results.csv"), curves.results_csv(
        [row for r in results for row in curves.result_rows(r.seed, r.curves)]))
    document = report.results_document(settings, results, found)
    lines.rewrite(os.path.join(settings.out, "results.json"), report.results_json(document))
    name = os.path.basename(settings.data)
    picture = report.draw_plot(settings, results, name)
    page.write_run(settings.out, report.plot_title(name, settings, len(results)), name, found,
                   document, picture)
    return Experiment(settings, results, found, text, picture)
