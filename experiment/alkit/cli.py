"""The commands: argparse in front of the API, each ended by entry.entry: messages "PROG:
reason", status 1 for a failure, 2 for bad options, 130 when interrupted (143 for SIGTERM).

python3 -m alkit NAME [ARGUMENTS]: NAME is the command as the user calls it (run or
alkit-experiment: the experiment; sweep; datasets), so that messages and help name it."""

import argparse

from . import VERSION
from .entry import entry
from .errors import Interrupted, status_of
from .learners import MODELS, DEFAULT_MODEL
from . import methods
from .methods import REGISTRY
from .programs import INSTALLED
from .settings import DEFAULTS, STREAM_ORDERS, TRAINING, WEIGHTS


class Help(argparse.ArgumentDefaultsHelpFormatter):
    """Every option's default: the value, or for an option without one its help says it."""

    def _get_help_string(self, action):
        return action.help if action.default is None else super()._get_help_string(action)


DESCRIPTION = ("The experiment: one labelled dataset (ARFF or CSV) in, learning curves of every"
               " method, a verdict, a table and a plot out.")


def experiment_parser(prog):
    d = DEFAULTS
    p = argparse.ArgumentParser(prog=prog, description=DESCRIPTION, formatter_class=Help,
                                usage="%(prog)s DATA [options] [-- WEKA-OPTIONS]",
                                epilog="Exit status: 0 done, 1 a failure, 2 bad options, 130"
                                " interrupted, 143 terminated (--resume continues). Environment:"
                                " ALKIT_PYTHON, the interpreter of the installed command;"
                                " OMP_NUM_THREADS and"
                                " the like, threads of the numeric libraries per seed (default"
                                " 1). Sweeps: sweep GRID.json --out DIR (installed: alkit-experiment"
                                " sweep); datasets to try: datasets (installed: alkit-experiment"
                                " datasets); the verdict on any results.csv: compare RESULTS.csv"
                                " (installed: alkit-experiment compare); labelling an unlabelled"
                                " pool: label start POOL --labelled SEED --out SESSION"
                                " (installed: alkit-experiment label).")
    p.add_argument("data", metavar="DATA", help="labelled dataset: ARFF (.arff, .arff.gz) or CSV"
                   " (.csv) with a header row, the class last unless --class names it")
    p.add_argument("--version", action="version", version=f"%(prog)s (alkit) {VERSION}")
    p.add_argument("--out", default=d["out"], help="output directory")
    p.add_argument("--resume", action="store_true",
                   help="keep the seeds --out holds whole results of, run the others")
    p.add_argument("--class", dest="class_column", metavar="COLUMN",
                   help="the class: a CSV file's column or an ARFF file's attribute, by name or"
                   " number from 1 (default: the last)")
    p.add_argument("--test", metavar="FILE", help="a given test set, of the same attributes"
                   " (default: drawn from DATA, --test-fraction)")
    p.add_argument("--seed", type=int, default=d["seed"], help="first seed, passed on as ALKIT_SEED")
    p.add_argument("--repeats", type=int, default=d["repeats"],
                   help="seeds to run: seed, seed + 1, ...")
    p.add_argument("--jobs", type=int, default=d["jobs"],
                   help="seeds run at once (0: one per core this process may use)")
    p.add_argument("--test-fraction", type=float, default=d["test_fraction"],
                   help="held-out test share")
    p.add_argument("--bootstrap-fraction", type=float, default=d["bootstrap_fraction"],
                   help="share of the training examples in the bootstrap set (carve's s)")
    p.add_argument("--runs", type=int, default=d["runs"], help="R, rejection samples per committee")
    p.add_argument("--methods", metavar="A,B,...", help="the methods to run, of "
                   + ", ".join(REGISTRY) + " (default: all but "
                   + ", ".join(n for n, m in REGISTRY.items() if not m.default)
                   + "; --committee adaptive:N adds adaptive)")
    p.add_argument("--model", help=f"model of the built-in learner: {', '.join(MODELS)}, or"
                   " weka:CLASS (e.g. weka:trees.J48), Weka's options after -- (default:"
                   f" {DEFAULT_MODEL})")
    p.add_argument("--estimator", metavar="MODULE:CALLABLE",
                   help="any scikit-learn classifier, CALLABLE() made afresh for each fit; MODULE"
                   " may be a file MODULE.py in the current directory (default: --model)")
    p.add_argument("--estimator-params", metavar="JSON",
                   help="the estimator's parameters, e.g. '{\"C\": 2}' (default: its own)")
    p.add_argument("--learner", help="learner command instead of the built-in one, called as"
                   " COMMAND [--weighted] TRAIN TEST OUT (default: the built-in learner)")
    p.add_argument("--learner-batch", action="store_true",
                   help="the learner command takes many TRAIN TEST OUT triples in one call")
    p.add_argument("--training", choices=TRAINING, default=d["training"],
                   help="rejection samples through costing, or one model on the weights")
    p.add_argument("--schedule", default=d["schedule"],
                   help="retrain points scored: all, DENSE:STEP, or auto")
    p.add_argument("--budget", type=int, metavar="N", help="labels paid at most, the bootstrap"
                   " set's included: every method stops there (default: the whole stream)")
    p.add_argument("--weights", choices=WEIGHTS, default=d["weights"],
                   help="--training weighted's weights: scaled to mean 1, or as the walk gives"
                   " them")
    p.add_argument("--stream-order", choices=STREAM_ORDERS, default=d["stream_order"],
                   help="the order the walk meets the training pool in: shuffled by the seed,"
                   " or the file's (for data that are a stream in time)")
    p.add_argument("--warm-start", action="store_true", help="each logistic fit of the built-in"
                   " learner starts from its method's last (the same solution where it converges)")
    # Described rather than shown, so that the man page made from this help names no build's path.
    p.add_argument("--bin", help="directory of alkit's programs (default: "
                   + ("PREFIX/bin, beside the kit" if INSTALLED else "build/bin in the source tree")
                   + ")")
    for names, options in methods.option_groups():
        group = p.add_argument_group(f"options of {', '.join(names)}")
        for option in options:
            group.add_argument(option.flag, default=option.default, choices=option.choices,
                               metavar=option.metavar, help=option.help)
    return p


def experiment_main(p, a, model_options=()):
    from . import experiment
    from .settings import configure
    options = {k: v for k, v in vars(a).items() if k != "data"}
    settings = configure(a.data, model_options=model_options, **options)
    try:
        done = experiment.run(settings)
    except (KeyboardInterrupt, Interrupted) as e:
        raise Interrupted(f"interrupted; what was finished stays in {a.out}: --resume"
                          " continues", status_of(e)) from None
    print(done.summary, end="")
    print(f"\nplot: {done.plot}\ncurves and tables: {settings.out}\nreport: {done.report}")
    return 0


# The commands beside the experiment, by name: the module with parser(prog) and main(p, a).
COMMANDS = ("sweep", "datasets", "compare", "label")


def main(argv):
    """argv: the command's name as called, then its arguments."""
    name, argv = (argv[0] if argv else "run"), list(argv[1:])
    if name == "alkit-experiment" and argv[:1] and argv[0] in COMMANDS:
        name = f"{name} {argv.pop(0)}"
    command = name.split()[-1]
    if command in COMMANDS:
        import importlib
        module = importlib.import_module(f"{__package__}.{command}")
        entry(name, module.parser, module.main, argv)
    # What follows "--" are the options of a Weka model.
    model_options = ()
    if "--" in argv:
        cut = argv.index("--")
        argv, model_options = argv[:cut], tuple(argv[cut + 1:])
    entry(name, experiment_parser,
          lambda p, a: experiment_main(p, a, model_options), argv)
