"""alkit's experiment kit as a library: importance-weighted active learning against its controls,
on a labelled dataset, with alkit's programs doing the walking, sampling and scoring.

    import alkit
    done = alkit.run_experiment("diabetes.arff", model="logistic", seed=1, repeats=5,
                                methods=["active", "passive"])
    done.results        # the tidy results, a pandas DataFrame (results.csv's columns)
    done.comparisons    # verdict.Comparison per method and baseline

The options are the command line's long options with "_" for "-".
"""

VERSION = "0.1.0"
__version__ = VERSION


def run_experiment(dataset, out=None, **options):
    """Runs an experiment on the dataset (ARFF or CSV) and returns its experiment.Experiment.
    out: the output directory; None for a new temporary one, which stays."""
    import dataclasses
    import os
    import tempfile
    from . import experiment
    from .settings import configure
    # The options are checked before a temporary directory is made for them.
    settings = configure(dataset, out=os.curdir if out is None else out, **options)
    if out is not None:
        return experiment.run(settings)
    settings = dataclasses.replace(settings, out=tempfile.mkdtemp(prefix="alkit-experiment-"))
    try:
        return experiment.run(settings)
    except BaseException:
        # A run that fails before it writes anything leaves no directory behind.
        try:
            os.rmdir(settings.out)
        except OSError:
            pass
        raise


def run_sweep(grid, out, **options):
    """Runs the sweep of the grid file into out and returns its sweep.Sweep. options: jobs,
    scheduler, resume, bin, python, tls (a mapping of "ca", "cert" and "key" files), as the
    sweep command takes them."""
    from . import sweep
    return sweep.run(grid, out, **options)
