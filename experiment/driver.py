"""The experiment driver: one labelled ARFF dataset in, learning curves of every method, a
verdict, a table and a plot out.

For each seed it holds out a stratified test set, runs carve on the rest, trains the committee
on the bootstrap resamples, walks the stream with the active learner (duoquery for two class
values, polyquery for more) and with T = 0, and scores every method on the test set at the
label counts of the active curve: active learning, passive learning, the ensemble-matched
control, passive labels with active learning's weights, uncertainty sampling and, when asked
for, the adaptive committee. Each method is then compared with passive learning and with the
ensemble control, paired by seed.
"""

import argparse
import csv
import dataclasses
import io
import json
import multiprocessing
import os
import sys
from concurrent.futures import ProcessPoolExecutor

import kit
import learner
import methods
import verdict

KIT = os.path.dirname(os.path.abspath(__file__))
# Installed, the kit is PREFIX/share/alkit, run as PREFIX/bin/alkit-experiment beside the
# programs; in the source tree it is experiment/, run as experiment/run, with the build's programs.
INSTALLED = KIT.endswith(os.path.join(os.sep, "share", "alkit"))
COMMAND = "alkit-experiment" if INSTALLED else "run"
DEFAULT_BIN = os.path.join(os.path.dirname(os.path.dirname(KIT)), "bin") if INSTALLED \
    else os.path.join(os.path.dirname(KIT), "build", "bin")
BASELINES = ("passive", "bagged")
# Methods that are no curve of their own but one point each.
LEVELS = ("bootstrap", "all")


def parse_arguments(argv):
    p = argparse.ArgumentParser(prog=COMMAND, description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    p.add_argument("data", metavar="DATA.arff", help="labelled dataset, the class attribute last")
    p.add_argument("--out", default="experiment-out", help="output directory")
    p.add_argument("--seed", type=int, default=1, help="first seed, passed on as ALKIT_SEED")
    p.add_argument("--repeats", type=int, default=1, help="seeds to run: seed, seed + 1, ...")
    p.add_argument("--jobs", type=int, default=0, help="seeds run at once (0: one per core)")
    p.add_argument("--test-fraction", type=float, default=0.3, help="held-out test share")
    p.add_argument("--bootstrap-fraction", type=float, default=0.1,
                   help="share of the training examples in the bootstrap set (carve's s)")
    p.add_argument("--runs", type=int, default=10, help="R, rejection samples per committee")
    p.add_argument("--model", default="tree", help="model of the built-in learner: "
                   + ", ".join(learner.MODELS))
    p.add_argument("--learner", help="learner command instead of the built-in one, called as "
                   "COMMAND [--weighted] TRAIN TEST OUT")
    p.add_argument("--learner-batch", action="store_true",
                   help="the learner command takes many TRAIN TEST OUT triples in one call")
    p.add_argument("--training", choices=("rejection", "weighted"), default="rejection",
                   help="rejection samples through costing, or one model on the weights")
    p.add_argument("--schedule", default="auto",
                   help="retrain points scored: all, DENSE:STEP, or auto")
    p.add_argument("--committee", default="fixed",
                   help="fixed, or adaptive:N: also retrain the committee every N stream examples")
    p.add_argument("--batch", type=int, default=10,
                   help="B, examples uncertainty sampling labels per step")
    p.add_argument("--uncertainty", choices=methods.UNCERTAINTY, default="least-confident",
                   help="uncertainty sampling's measure (margin and entropy: built-in learner)")
    # Described rather than shown, so that the man page made from this help names no build's path.
    p.add_argument("--bin", default=argparse.SUPPRESS, help="directory of alkit's programs"
                   " (default: " + ("PREFIX/bin, beside the kit" if INSTALLED
                                    else "build/bin in the source tree") + ")")
    a = p.parse_args(argv)
    if not 0 < a.test_fraction < 1:
        p.error("--test-fraction must lie between 0 and 1")
    if not 0 < a.bootstrap_fraction <= 1:
        p.error("--bootstrap-fraction must lie in (0, 1]")
    if a.runs < 1 or a.repeats < 1 or a.seed < 0 or a.seed + a.repeats > 2 ** 32:
        p.error("--runs and --repeats must be at least 1, seeds within 0 .. 4294967295")
    if a.jobs < 0:
        p.error("--jobs must be 0 (one per core) or more")
    if a.batch < 1:
        p.error("--batch must be at least 1")
    if a.learner is None and a.model not in learner.MODELS:
        p.error(f"unknown model {a.model}; the models are {', '.join(learner.MODELS)}")
    if a.learner is None and a.training == "weighted" and a.model in learner.UNWEIGHTED_MODELS:
        p.error(f"the model {a.model} cannot train on weights: use --training rejection")
    if a.learner is not None and a.uncertainty != "least-confident":
        p.error(f"--uncertainty {a.uncertainty} needs class probabilities, which only the"
                " built-in learner gives; an outside learner's score gives least-confident")
    if a.committee != "fixed":
        kind, _, size = a.committee.partition(":")
        if kind != "adaptive" or not size.isdigit() or int(size) < kit.CADENCE \
                or int(size) % kit.CADENCE:
            p.error(f"--committee {a.committee!r}: use fixed or adaptive:N, N a positive"
                    f" multiple of {kit.CADENCE}")
    if a.schedule != "auto":
        try:
            kit.parse_schedule(a.schedule)
        except kit.KitError as e:
            p.error(str(e))
    return a


@dataclasses.dataclass
class Dataset:
    """The labelled dataset as the methods need it: the text of its header and data lines, and
    each line's class number."""

    header: list
    lines: list
    numbers: list
    classes: int


def read_dataset(path):
    data = kit.read_arff(path)
    classes = len(data.class_values)
    if classes < 2:
        raise kit.KitError(f"{path}: the class attribute needs at least two values")
    header, lines = kit.read_dataset_lines(path)
    if len(lines) != len(data.rows):
        raise kit.KitError(f"{path}: {len(lines)} data lines, but the ARFF reader read"
                           f" {len(data.rows)} examples")
    return Dataset(header, lines, data.class_numbers(), classes)


def check_programs(settings, classes):
    query, vote = ("duoquery", "duovote") if classes == 2 else ("polyquery", "polyvote")
    for program in ("carve", query, "costing", vote, "soloscore"):
        path = os.path.join(settings.bin, program)
        if not os.access(path, os.X_OK):
            raise kit.KitError(f"{path}: no such program; build alkit first (make) or give --bin")


def say(text):
    # One write per line, so that lines of seeds run side by side stay whole.
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


_stop = None


def _start_worker(stop):
    global _stop
    _stop = stop


def _run_seed(settings, seed, dataset):
    run = methods.SeedRun(settings, seed, dataset.classes, say,
                          lambda: _stop is not None and _stop.is_set())
    try:
        return run.execute(dataset.header, dataset.lines, dataset.numbers)
    except BaseException:
        if _stop is not None:
            _stop.set()
        raise


def run_seeds(settings, dataset):
    """Every seed's result, in seed order; seeds side by side in worker processes."""
    seeds = range(settings.seed, settings.seed + settings.repeats)
    if settings.jobs == 1:
        return [_run_seed(settings, seed, dataset) for seed in seeds]
    context = multiprocessing.get_context("spawn")
    stop = context.Event()
    with ProcessPoolExecutor(settings.jobs, mp_context=context, initializer=_start_worker,
                             initargs=(stop,)) as pool:
        futures = [pool.submit(_run_seed, settings, seed, dataset) for seed in seeds]
        failures = []
        for future in futures:
            try:
                future.result()
            except kit.KitError as e:
                failures.append(e)
    if failures:
        # The seed that failed first, not those it stopped.
        raise next((e for e in failures if "stopped after a failure" not in str(e)), failures[0])
    return [f.result() for f in futures]


def points(rows):
    return [verdict.Point(r.labels, r.error_rate) for r in rows]


def comparisons(settings, results):
    """Each method against passive learning and against the ensemble control, paired by seed."""
    found = []
    for baseline in BASELINES:
        for method in settings.methods():
            if method in LEVELS or method == baseline or (baseline, method) == ("bagged", "passive"):
                continue
            found.append(verdict.compare(method, baseline, {
                r.seed: (points(r.curves[method]), points(r.curves[baseline])) for r in results}))
    return found


def spread(values, form):
    """Mean and [min, max] of values over the seeds, as text."""
    mean = sum(values) / len(values)
    if len(values) == 1:
        return form.format(mean)
    return f"{form.format(mean)} [{form.format(min(values))}, {form.format(max(values))}]"


def summary(settings, dataset, results, found):
    """The closing table: per method labels paid, examples trained on and final test error;
    then the committee's figures and the verdict."""
    s = settings
    seeds = (f"seed {s.seed}" if s.repeats == 1 else
             f"{s.repeats} seeds ({s.seed}..{s.seed + s.repeats - 1}), mean [min, max]")
    learner_name = s.model if s.learner is None else s.learner
    query = "duoquery" if dataset.classes == 2 else "polyquery"
    lines = [f"{os.path.basename(s.data)}: {dataset.classes} classes, {len(dataset.lines)} examples,"
             f" {spread([r.tested for r in results], '{:.0f}')} test; {query}, learner"
             f" {learner_name}, {s.training} training, R {s.runs}, bootstrap fraction"
             f" {s.bootstrap_fraction}, committee {s.committee}; {seeds}", ""]
    lines.append(f"{'':28}{'labels paid':>22}{'trained on':>26}{'final test error %':>30}")
    for method in s.methods():
        finals = [r.curves[method][-1] for r in results]
        cells = [spread([f.labels for f in finals], "{:.0f}"),
                 spread([f.trained for f in finals], "{:.1f}"),
                 spread([f.error_rate for f in finals], "{:.2f}")]
        lines.append(f"{methods.TITLES.get(method, method):28}{cells[0]:>22}{cells[1]:>26}"
                     f"{cells[2]:>30}")
    lines += [
        "",
        f"committee disagreement on the stream: {spread([r.disagreement for r in results], '{:.1f}')}%",
        f"stream queried: active {spread([r.queried for r in results], '{:.1f}')}%,"
        f" uniform {spread([r.uniform_queried for r in results], '{:.1f}')}%",
        f"effective sample size of the final weighted set:"
        f" {spread([r.curves['active'][-1].ess for r in results], '{:.1f}')}",
        "",
        "Paired by seed over the active curve's label counts; difference = method minus"
        " baseline, test error in percentage points (negative: the method is better); label"
        " savings to reach the worse of the two final errors.",
        "",
        verdict.format_table(found).rstrip("\n"),
    ]
    return "\n".join(lines) + "\n"


def results_csv(results, names):
    text = io.StringIO()
    out = csv.writer(text, lineterminator="\n")
    out.writerow(("seed", "method", "seen", "labels", "trained", "errors", "error_rate", "ess"))
    for r in results:
        for method in names:
            for row in r.curves[method]:
                out.writerow((r.seed, method, row.seen, row.labels, f"{row.trained:.1f}",
                              row.errors, f"{row.error_rate:.3f}", f"{row.ess:.1f}"))
    return text.getvalue()


def results_json(settings, results, found):
    return json.dumps({
        "settings": dataclasses.asdict(settings),
        "comparisons": [dataclasses.asdict(c) for c in found],
        "seeds": [{"seed": r.seed, "pool": r.pool, "bootstrap": r.bootstrap, "stream": r.stream,
                   "tested": r.tested, "disagreement": r.disagreement, "queried": r.queried,
                   "uniform_queried": r.uniform_queried} for r in results],
    }, indent=1) + "\n"


def write(path, text):
    try:
        with open(path, "w") as f:
            f.write(text)
    except OSError as e:
        raise kit.KitError(f"{path}: {e.strerror}") from None


def resolve(a):
    jobs = a.jobs if a.jobs > 0 else min(a.repeats, os.cpu_count() or 1)
    return methods.Settings(
        data=os.path.abspath(a.data), out=os.path.abspath(a.out), seed=a.seed, repeats=a.repeats,
        jobs=jobs, test_fraction=a.test_fraction, bootstrap_fraction=a.bootstrap_fraction,
        runs=a.runs, model=a.model, learner=a.learner, learner_batch=a.learner_batch,
        training=a.training, schedule=a.schedule, committee=a.committee, batch=a.batch,
        uncertainty=a.uncertainty, bin=os.path.abspath(getattr(a, "bin", DEFAULT_BIN)))


def main(argv):
    a = parse_arguments(argv)
    try:
        settings = resolve(a)
        dataset = read_dataset(a.data)
        check_programs(settings, dataset.classes)
        try:
            os.makedirs(settings.out, exist_ok=True)
        except OSError as e:
            raise kit.KitError(f"{settings.out}: {e.strerror}") from None
        results = run_seeds(settings, dataset)
        names = settings.methods()
        for r in results:
            for method in names:
                kit.write_curve(os.path.join(settings.out, f"{method}-{r.seed}.curve"),
                                r.curves[method])
        found = comparisons(settings, results)
        text = summary(settings, dataset, results, found)
        write(os.path.join(settings.out, "summary.txt"), text)
        write(os.path.join(settings.out, "results.csv"), results_csv(results, names))
        write(os.path.join(settings.out, "results.json"), results_json(settings, results, found))
        import plot
        picture = plot.plot(settings, results, os.path.basename(a.data))
    except kit.KitError as e:
        print(f"run: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"run: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    print(text, end="")
    print(f"\nplot: {picture}\ncurves and tables: {settings.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
