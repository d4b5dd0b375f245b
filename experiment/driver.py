"""The experiment driver: one labelled dataset (ARFF or CSV) in, learning curves of every
method, a verdict, a table and a plot out.

For each seed it holds out a stratified test set (or takes the given one), runs carve on the
rest, trains the committee on the bootstrap resamples, walks the stream with the active learner
(duoquery for two class values, polyquery for more) and with T = 0, and scores every method on the test set at the
label counts of the active curve: active learning, passive learning, the ensemble-matched
control, passive labels with active learning's weights, uncertainty sampling and, when asked
for, the adaptive committee. Each method is then compared with passive learning and with the
ensemble control, paired by seed. Each seed's result is kept in its directory as it finishes,
so that --resume continues an interrupted experiment.
"""

import argparse
import csv
import dataclasses
import io
import json
import multiprocessing
import os
import shlex
import shutil
import signal
import sys
import threading
from concurrent.futures import ProcessPoolExecutor

import inputs
import kit
import learner
import methods
import verdict
import wekalearner

# alkit's version, as CMakeLists.txt's project() gives it.
VERSION = "0.1.0"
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


class Help(argparse.ArgumentDefaultsHelpFormatter):
    """Every option's default: the value, or for an option without one its help says it."""

    def _get_help_string(self, action):
        return action.help if action.default is None else super()._get_help_string(action)


def parse_arguments(argv):
    # What follows "--" are the options of a Weka model.
    argv = list(argv)
    model_options = []
    if "--" in argv:
        cut = argv.index("--")
        argv, model_options = argv[:cut], argv[cut + 1:]
    p = argparse.ArgumentParser(prog=COMMAND, description=__doc__.split("\n\n")[0],
                                formatter_class=Help,
                                usage="%(prog)s DATA [options] [-- WEKA-OPTIONS]")
    p.add_argument("data", metavar="DATA", help="labelled dataset: ARFF (.arff, .arff.gz), the"
                   " class attribute last, or CSV (.csv) with a header row")
    p.add_argument("--version", action="version", version=f"%(prog)s (alkit) {VERSION}")
    p.add_argument("--out", default="experiment-out", help="output directory")
    p.add_argument("--resume", action="store_true",
                   help="keep the seeds --out holds whole results of, run the others")
    p.add_argument("--class", dest="class_column", metavar="COLUMN",
                   help="the class column of a CSV file, by name or number from 1"
                   " (default: the last)")
    p.add_argument("--test", metavar="FILE", help="a given test set, of the same attributes"
                   " (default: drawn from DATA, --test-fraction)")
    p.add_argument("--seed", type=int, default=1, help="first seed, passed on as ALKIT_SEED")
    p.add_argument("--repeats", type=int, default=1, help="seeds to run: seed, seed + 1, ...")
    p.add_argument("--jobs", type=int, default=0, help="seeds run at once (0: one per core)")
    p.add_argument("--test-fraction", type=float, default=0.3, help="held-out test share")
    p.add_argument("--bootstrap-fraction", type=float, default=0.1,
                   help="share of the training examples in the bootstrap set (carve's s)")
    p.add_argument("--runs", type=int, default=10, help="R, rejection samples per committee")
    p.add_argument("--model", default="tree", help="model of the built-in learner: "
                   + ", ".join(learner.MODELS) + ", or weka:CLASS (e.g. weka:trees.J48),"
                   " Weka's options after --")
    p.add_argument("--estimator", metavar="MODULE:CALLABLE",
                   help="any scikit-learn classifier, CALLABLE() made afresh for each fit"
                   " (default: --model)")
    p.add_argument("--learner", help="learner command instead of the built-in one, called as"
                   " COMMAND [--weighted] TRAIN TEST OUT (default: the built-in learner)")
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
                   help="uncertainty sampling's measure (margin and entropy: scikit-learn"
                   " learners)")
    # Described rather than shown, so that the man page made from this help names no build's path.
    p.add_argument("--bin", default=argparse.SUPPRESS, help="directory of alkit's programs"
                   " (default: " + ("PREFIX/bin, beside the kit" if INSTALLED
                                    else "build/bin in the source tree") + ")")
    a = p.parse_args(argv)
    a.model_options = tuple(model_options)
    weka = a.model.startswith(wekalearner.PREFIX)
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
    if a.class_column is not None and inputs.kind_of(a.data) != "csv":
        p.error("--class is for CSV input; an ARFF file's class is its last attribute")
    if model_options and not weka:
        p.error("options after -- are a Weka model's: use --model weka:CLASS")
    if a.learner is not None and a.estimator is not None:
        p.error("--learner and --estimator: choose one learner")
    if a.learner is None and a.estimator is None and not weka and a.model not in learner.MODELS:
        p.error(f"unknown model {a.model}; the models are {', '.join(learner.MODELS)}"
                " or weka:CLASS")
    if weka and len(a.model) == len(wekalearner.PREFIX):
        p.error("--model weka:CLASS needs a Weka classifier, e.g. weka:trees.J48")
    if a.learner is None and a.estimator is None and a.training == "weighted" \
            and a.model in learner.UNWEIGHTED_MODELS:
        p.error(f"the model {a.model} cannot train on weights: use --training rejection")
    if (a.learner is not None or (weka and a.estimator is None)) \
            and a.uncertainty != "least-confident":
        p.error(f"--uncertainty {a.uncertainty} needs class probabilities, which only the"
                " scikit-learn learners give; an outside learner's score gives least-confident")
    if a.estimator is not None:
        try:
            _, weights = learner.find_estimator(a.estimator)
        except kit.KitError as e:
            p.error(str(e))
        if a.training == "weighted" and not weights:
            p.error(f"--estimator {a.estimator}: its fit takes no sample_weight: use"
                    " --training rejection")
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


def check_programs(settings, classes):
    query, vote = ("duoquery", "duovote") if classes == 2 else ("polyquery", "polyvote")
    for program in ("carve", query, "costing", vote, "soloscore"):
        path = os.path.join(settings.bin, program)
        if not os.access(path, os.X_OK):
            raise kit.KitError(f"{path}: no such program; build alkit first (make) or give --bin")


class Interrupted(BaseException):
    """Ctrl-C (SIGINT) or SIGTERM in a worker process: the seed stops, its programs with it."""


def _interrupt(number, frame):
    # A second signal (the terminal's Ctrl-C and the driver's) must not break the cleanup.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Interrupted()


class Progress:
    """Progress on standard error: on a terminal a bar per seed (tqdm), advanced at each step
    and showing it; otherwise one line per step."""

    def __init__(self, settings):
        self.bars = None
        if sys.stderr.isatty():
            import tqdm
            steps = 2 + len(settings.methods())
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
        bar = self.bars[seed]
        bar.set_postfix_str(text, refresh=False)
        bar.update(1)

    def kept(self, seed):
        """A seed --resume keeps: its bar full at once."""
        self.say(seed, "kept from the interrupted run")
        if self.bars is not None:
            self.bars[seed].update(self.bars[seed].total - self.bars[seed].n)

    def close(self):
        for bar in (self.bars or {}).values():
            bar.close()


_stop = None
_progress = None


def _start_worker(stop, progress):
    global _stop, _progress
    _stop = stop
    _progress = progress
    # Until a seed runs, Ctrl-C is for the driver to act on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def result_path(settings, seed):
    return os.path.join(settings.out, f"seed-{seed}", "result.json")


def fingerprint(settings, dataset):
    """What a seed's result depends on: the settings but those of the whole run, and the data."""
    kept = {k: v for k, v in dataclasses.asdict(settings).items()
            if k not in ("data", "test", "out", "seed", "repeats", "jobs", "bin")}
    return {"settings": json.loads(json.dumps(kept)), "data": dataset.digest()}


def _run_seed(settings, seed, dataset, say=None):
    say = say or (lambda text: _progress.put((seed, text)))
    run = methods.SeedRun(settings, seed, dataset.classes, say,
                          lambda: _stop is not None and _stop.is_set())
    if _progress is not None:
        if _stop.is_set():
            return None
        signal.signal(signal.SIGINT, _interrupt)
        signal.signal(signal.SIGTERM, _interrupt)
    try:
        result = run.execute(dataset.header, dataset.lines, dataset.numbers, dataset.test)
        write(result_path(settings, seed) + ".part", json.dumps(
            {"fingerprint": fingerprint(settings, dataset), "result": result.to_json()}) + "\n")
        os.replace(result_path(settings, seed) + ".part", result_path(settings, seed))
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
    """The result --resume keeps for seed: None when the seed has none whole."""
    path = result_path(settings, seed)
    if not os.path.exists(path):
        return None
    try:
        with open(path) as f:
            kept = json.load(f)
        if kept["fingerprint"] != fingerprint(settings, dataset):
            raise kit.KitError(f"{path}: made with other settings or data; run without --resume"
                               " or give another --out")
        return methods.SeedResult.from_json(kept["result"])
    except (OSError, ValueError, KeyError, TypeError):
        return None


def run_seeds(settings, dataset, resume, progress):
    """Every seed's result, in seed order; seeds side by side in worker processes. With resume
    the seeds with a whole result in OUT are kept."""
    results = {}
    if resume:
        for seed in settings.seeds():
            results[seed] = finished(settings, dataset, seed)
            if results[seed] is not None:
                progress.kept(seed)
    todo = [seed for seed in settings.seeds() if results.get(seed) is None]
    if settings.jobs == 1 or len(todo) <= 1:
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
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    failures = []
    try:
        with ProcessPoolExecutor(min(settings.jobs, len(todo)), mp_context=context,
                                 initializer=_start_worker, initargs=(stop, queue)) as pool:
            futures = {seed: pool.submit(_run_seed, settings, seed, dataset) for seed in todo}
            signal.signal(signal.SIGINT, signal.default_int_handler)
            try:
                for seed, future in futures.items():
                    try:
                        results[seed] = future.result()
                    except kit.KitError as e:
                        failures.append(e)
            except KeyboardInterrupt:
                # Ctrl-C at a terminal reaches the workers too; a SIGINT to the driver alone
                # is passed on. A worker between seeds ignores it; the pool stays whole and
                # ends once the seeds running have stopped.
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                stop.set()
                for child in multiprocessing.active_children():
                    os.kill(child.pid, signal.SIGINT)
                pool.shutdown(cancel_futures=True)
                raise
    finally:
        queue.put(None)
        listener.join()
    if failures:
        # The seed that failed first, not those it stopped.
        raise next((e for e in failures if "stopped after a failure" not in str(e)), failures[0])
    if any(results[seed] is None for seed in todo):
        # A worker was interrupted on its own.
        raise Interrupted()
    return [results[seed] for seed in settings.seeds()]


def points(rows):
    return [verdict.Point(r.labels, r.error_rate) for r in rows]


def comparison_pairs(names):
    """(method, baseline) of every comparison among the methods names: each method against
    passive learning and against the ensemble control."""
    return [(method, baseline) for baseline in BASELINES if baseline in names for method in names
            if method not in LEVELS and method != baseline
            and (baseline, method) != ("bagged", "passive")]


def comparisons(settings, results):
    """Each comparison, paired by seed."""
    return [verdict.compare(method, baseline, {
        r.seed: (points(r.curves[method]), points(r.curves[baseline])) for r in results})
        for method, baseline in comparison_pairs(settings.methods())]


def summary(settings, dataset, results, found):
    """The closing table: per method labels paid, examples trained on and final test error;
    then the committee's figures and the verdict."""
    s = settings
    seeds = (f"seed {s.seed}" if s.repeats == 1 else
             f"{s.repeats} seeds ({s.seed}..{s.seed + s.repeats - 1}), mean [min, max]")
    learner_name = s.learner or s.estimator or " ".join((s.model,) + s.model_options)
    query = "duoquery" if dataset.classes == 2 else "polyquery"
    lines = [f"{os.path.basename(s.data)}: {dataset.classes} classes, {len(dataset.lines)} examples,"
             f" {verdict.spread([r.tested for r in results], '{:.0f}')} test; {query}, learner"
             f" {learner_name}, {s.training} training, R {s.runs}, bootstrap fraction"
             f" {s.bootstrap_fraction}, committee {s.committee}; {seeds}", ""]
    lines.append(f"{'':28}{'labels paid':>22}{'trained on':>26}{'final test error %':>30}")
    for method in s.methods():
        finals = [r.curves[method][-1] for r in results]
        cells = [verdict.spread([f.labels for f in finals], "{:.0f}"),
                 verdict.spread([f.trained for f in finals], "{:.1f}"),
                 verdict.spread([f.error_rate for f in finals], "{:.2f}")]
        lines.append(f"{methods.TITLES.get(method, method):28}{cells[0]:>22}{cells[1]:>26}"
                     f"{cells[2]:>30}")
    lines += [
        "",
        f"committee disagreement on the stream: {verdict.spread([r.disagreement for r in results], '{:.1f}')}%",
        f"stream queried: active {verdict.spread([r.queried for r in results], '{:.1f}')}%,"
        f" uniform {verdict.spread([r.uniform_queried for r in results], '{:.1f}')}%",
        f"effective sample size of the final weighted set:"
        f" {verdict.spread([r.curves['active'][-1].ess for r in results], '{:.1f}')}",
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


def resolve_learner(command):
    """The learner command with its program as an absolute path: the learner is called from
    other directories than the one the run started in."""
    words = shlex.split(command)
    if not words:
        raise kit.KitError("--learner: an empty command")
    program = os.path.abspath(words[0]) if os.sep in words[0] else shutil.which(words[0])
    if program is None or not os.path.isfile(program) or not os.access(program, os.X_OK):
        raise kit.KitError(f"--learner {command}: {words[0]} is no program that can be run")
    return shlex.join([program] + words[1:])


def resolve(a):
    jobs = a.jobs if a.jobs > 0 else min(a.repeats, os.cpu_count() or 1)
    out = os.path.abspath(a.out)
    if os.path.exists(out) and not os.path.isdir(out):
        raise kit.KitError(f"{a.out}: not a directory")
    return methods.Settings(
        data=os.path.abspath(a.data), out=out, seed=a.seed, repeats=a.repeats,
        jobs=jobs, test_fraction=a.test_fraction, bootstrap_fraction=a.bootstrap_fraction,
        runs=a.runs, model=a.model, model_options=a.model_options, estimator=a.estimator,
        learner=None if a.learner is None else resolve_learner(a.learner),
        learner_batch=a.learner_batch, training=a.training, schedule=a.schedule,
        committee=a.committee, batch=a.batch, uncertainty=a.uncertainty,
        bin=os.path.abspath(getattr(a, "bin", DEFAULT_BIN)),
        test=None if a.test is None else os.path.abspath(a.test), class_column=a.class_column)


def main(argv):
    a = parse_arguments(argv)
    progress = None
    try:
        settings = resolve(a)
        dataset = inputs.load(a.data, a.class_column, a.test)
        check_programs(settings, dataset.classes)
        if settings.model.startswith(wekalearner.PREFIX) and settings.learner is None \
                and settings.estimator is None:
            try:
                wekalearner.check(settings.model[len(wekalearner.PREFIX):],
                                  settings.model_options)
            except kit.KitError as e:
                # Weka refused the class or its options: a bad option.
                print(f"run: {e}", file=sys.stderr)
                return 2
        try:
            os.makedirs(settings.out, exist_ok=True)
        except OSError as e:
            raise kit.KitError(f"{settings.out}: {e.strerror}") from None
        if dataset.csv_arff is not None:
            write(os.path.join(settings.out, "data.arff"), dataset.csv_arff)
        progress = Progress(settings)
        results = run_seeds(settings, dataset, a.resume, progress)
        progress.close()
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
    except (KeyboardInterrupt, Interrupted):
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if progress is not None:
            progress.close()
        print(f"run: interrupted; what was finished stays in {a.out}: --resume continues",
              file=sys.stderr)
        return 130
    except kit.KitError as e:
        if progress is not None:
            progress.close()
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
