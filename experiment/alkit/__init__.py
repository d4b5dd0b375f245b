"""alkit's experiment kit as a library: importance-weighted active learning against its controls,
on a labelled dataset, with alkit's programs doing the walking, sampling and scoring.

    import alkit
    done = alkit.run_experiment(frame, target="class", estimator=LogisticRegression(),
                                repeats=5, methods=["active", "passive"], progress=False)
    done.results        # the tidy results, a pandas DataFrame (results.csv's columns)
    done.comparisons    # the verdict, a DataFrame: a row per method and baseline
    done.curves         # each method's mean curve and its band over the seeds, a DataFrame

    s = alkit.Session("pool.csv", labelled="seed.csv", out="session")   # labelling real data
    s.query(10); s.teach(ids, labels); s.estimate(); s.labelled; s.model

The data is a path (ARFF or CSV), a pandas DataFrame with its class column named by target,
or an array X of examples by features with y their classes. The options are the command
line's long options with "_" for "-".
"""

VERSION = "0.2.0"


def __getattr__(name):
    # alkit.Session, the labelling session (label/api.py), imported when first used.
    if name == "Session":
        from .label.api import Session
        return Session
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
__version__ = VERSION


def run_experiment(data, y=None, *, target=None, out=None, progress=True, verbose=None,
                   **options):
    """Runs an experiment and returns its experiment.Experiment. data: a path; a pandas
    DataFrame with its class column target; or X, an array of examples by features, with y.
    estimator: "MODULE:CALLABLE" or a scikit-learn estimator object, cloned for each fit. out:
    the output directory; None for a new temporary one, which stays. progress=False (or
    verbose=0) writes no progress to standard error. OptionError for what cannot be used."""
    import dataclasses
    import os
    import tempfile
    from . import experiment
    from .errors import OptionError
    from .settings import configure
    if verbose is not None:
        progress = bool(verbose)
    frame = _frame(data, y, target)
    if frame is not None:
        # Written as CSV into the output directory, the class column named.
        options["class_column"] = "class" if target is None else str(target)
    elif target is not None:
        raise OptionError("target= names the class column of a DataFrame; a file's class is"
                          " chosen by class_column=")
    elif not isinstance(data, (str, os.PathLike)):
        raise OptionError(f"data: a {type(data).__name__}; give a path (ARFF or CSV), a pandas"
                          " DataFrame with target=, or X with y")
    path = os.fspath(data) if frame is None else os.path.join(out or os.curdir, "input.csv")
    # The options are checked before a temporary directory is made for them.
    settings = configure(path, out=os.curdir if out is None else out, **options)
    quiet = None if progress else experiment.Quiet()
    made = out is None
    if made:
        settings = dataclasses.replace(settings, out=tempfile.mkdtemp(prefix="alkit-experiment-"))
    if frame is not None:
        os.makedirs(settings.out, exist_ok=True)
        settings = dataclasses.replace(settings, data=os.path.join(settings.out, "input.csv"))
        frame.to_csv(settings.data, index=False)
    try:
        return experiment.run(settings, quiet)
    except BaseException:
        # A run that fails before it writes anything leaves no directory behind.
        if made:
            _remove_empty(settings.out, frame is not None)
        raise


def _frame(data, y, target):
    """The pandas DataFrame an experiment on data (a DataFrame, or X with y) reads, its class
    column target or "class"; None for a path. OptionError for what cannot be used."""
    from .errors import OptionError
    try:
        import pandas
    except ImportError:
        pandas = None
    if y is not None:
        import numpy
        try:
            features = numpy.asarray(data, dtype=float)
            labels = numpy.asarray(y).ravel()
        except (TypeError, ValueError) as e:
            raise OptionError(f"X, y: X must be numbers, an array of examples by features: {e}") \
                from None
        if features.ndim != 2 or len(features) != len(labels):
            raise OptionError(f"X, y: X must be examples by features and y one class per"
                              f" example; X has the shape {features.shape}, y {len(labels)}"
                              " values")
        frame = pandas.DataFrame(features, columns=[f"x{j + 1}" for j in range(features.shape[1])])
        frame["class"] = [str(v) for v in labels]
        return frame
    if pandas is not None and isinstance(data, pandas.DataFrame):
        if target is None or target not in data.columns:
            raise OptionError(f"target={target!r}: name the DataFrame's class column, one of"
                              f" {', '.join(map(str, data.columns))}")
        if any(not isinstance(c, str) for c in data.columns):
            data = data.rename(columns=str)
        return data
    return None


def _remove_empty(out, wrote_input):
    import os
    if wrote_input:
        try:
            os.remove(os.path.join(out, "input.csv"))
        except OSError:
            pass
    try:
        os.rmdir(out)
    except OSError:
        pass


def run_sweep(grid, out, **options):
    """Runs the sweep of the grid (a file, or its contents as a dict, whose relative paths are
    the current directory's) into out and returns its sweep.Sweep. options: jobs, scheduler,
    resume, bin, python, tls (a mapping of "ca", "cert" and "key" files), as the sweep command
    takes them."""
    import json
    import os
    import tempfile
    from . import sweep
    from .errors import OptionError
    if isinstance(grid, (str, os.PathLike)):
        return sweep.run(os.fspath(grid), out, **options)
    if not isinstance(grid, dict):
        raise OptionError(f"grid: a {type(grid).__name__}; give a grid file's path or a dict")
    try:
        text = json.dumps(grid)
    except (TypeError, ValueError) as e:
        raise OptionError(f"grid: not JSON values: {e}") from None
    # The sweep reads a grid file and takes its relative paths from its folder.
    with tempfile.NamedTemporaryFile("w", suffix=".json", prefix=".alkit-grid-",
                                     dir=os.getcwd()) as f:
        f.write(text)
        f.flush()
        return sweep.run(f.name, out, **options)
