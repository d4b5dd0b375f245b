"""A scikit-learn estimator named MODULE:CALLABLE or given as an object, with its parameters:
found once, made afresh for every fit (an object cloned). A pipeline's weights go to its last
step, a parameter search's to the estimator it searches over."""

import base64
import importlib
import importlib.util
import json
import os
import pickle
import sys

from ..errors import OptionError

_FOUND = {}


def pickled(estimator):
    """An estimator object as a LearnerSpec holds it: its repr, and the object pickled
    (base64), which seeds in other processes unpickle; OptionError for an object that is no
    estimator or cannot be pickled."""
    if not hasattr(estimator, "fit") or not hasattr(estimator, "get_params"):
        raise OptionError(f"estimator={type(estimator).__name__}: neither MODULE:CALLABLE nor a"
                          " scikit-learn estimator (an object with fit and get_params)")
    try:
        text = base64.b64encode(pickle.dumps(estimator)).decode("ascii")
    except Exception as e:
        raise OptionError(f"estimator={type(estimator).__name__}: cannot be pickled for the"
                          f" seeds' processes: {e}") from None
    # Its repr names it in the summary and the plot, with the parameters it was given.
    return " ".join(repr(estimator).split()), text


def find(target, params="{}", pickled=""):
    """The maker of the estimator: a callable that returns a fresh, configured estimator (a
    clone of the pickled object, when there is one). The module is looked for on Python's
    path and in the current directory. Refuses an estimator that cannot be made, takes other
    parameters, or gives no class probabilities."""
    key = (target, params, pickled, os.getcwd())
    if key in _FOUND:
        return _FOUND[key]
    if pickled:
        return _found(key, target, _unpickled(target, pickled), json.loads(params))
    module, colon, name = target.partition(":")
    if not colon or not module or not name:
        raise OptionError(f"--estimator {target}: use MODULE:CALLABLE, e.g."
                          " sklearn.ensemble:ExtraTreesClassifier")
    try:
        found = _module(module)
        for part in name.split("."):
            found = getattr(found, part)
    except (Exception, SystemExit) as e:
        # A module that exits as it is imported is one that cannot be made, not the kit's exit.
        raise OptionError(f"--estimator {target}: {type(e).__name__}: {e}") from None
    return _found(key, target, found, json.loads(params))


def _unpickled(target, text):
    """The maker of clones of a pickled estimator object."""
    from sklearn.base import clone
    try:
        original = pickle.loads(base64.b64decode(text))
    except Exception as e:
        raise OptionError(f"estimator {target}: cannot be unpickled: {e}") from None
    return lambda: clone(original)


def _found(key, target, make_plain, values):
    """The maker of estimators make_plain() with the parameters values, checked once."""
    try:
        estimator = make_plain()
        estimator.set_params(**values)
    except Exception as e:
        raise OptionError(f"--estimator {target}: {type(e).__name__}: {e}") from None
    if not hasattr(estimator, "fit") or not hasattr(estimator, "predict_proba"):
        raise OptionError(f"--estimator {target}: {type(estimator).__name__} has no fit and"
                          " predict_proba; the learner needs class probabilities")

    def make():
        return make_plain().set_params(**values)

    _FOUND[key] = make
    return make


def _module(name):
    """The module on Python's path, else the file NAME.py in the current directory: that one
    file, the directory kept off the path so that no other module of it is ever imported."""
    try:
        found = importlib.util.find_spec(name)
    except (ImportError, ValueError):
        found = None
    local = os.path.join(os.getcwd(), name + ".py")
    if found is not None or "." in name or not os.path.isfile(local):
        return importlib.import_module(name)
    location = importlib.util.spec_from_file_location(name, local)
    module = importlib.util.module_from_spec(location)
    # Under its name, as an import would have it, for pickle and for the next lookup.
    sys.modules[name] = module
    try:
        location.loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module


def _searched(estimator):
    """The estimator a parameter search fits: its best once it is fitted, else the one it
    searches over; None for no search."""
    from sklearn.model_selection import GridSearchCV, RandomizedSearchCV
    if not isinstance(estimator, (GridSearchCV, RandomizedSearchCV)):
        return None
    return getattr(estimator, "best_estimator_", estimator.estimator)


def last_step(estimator):
    """The estimator that fits the labels: a pipeline's last step, a parameter search's
    estimator (its best once fitted), else the estimator."""
    from sklearn.pipeline import Pipeline
    while True:
        if isinstance(estimator, Pipeline):
            estimator = estimator.steps[-1][1]
        elif _searched(estimator) is not None:
            estimator = _searched(estimator)
        else:
            return estimator


def takes_weights(estimator):
    from sklearn.utils.validation import has_fit_parameter
    return has_fit_parameter(last_step(estimator), "sample_weight")


def weight_argument(estimator):
    """The name fit takes the weights by: sample_weight, routed to a pipeline's last step; a
    parameter search hands its fit's arguments on to its estimator's fits as they are."""
    from sklearn.pipeline import Pipeline
    names = []
    while True:
        if isinstance(estimator, Pipeline):
            name, estimator = estimator.steps[-1]
            names.append(name)
        elif _searched(estimator) is not None:
            estimator = estimator.estimator
        else:
            return "__".join(names + ["sample_weight"])


def seeded(estimator, seed, params="{}"):
    """The estimator with every random_state it holds, a pipeline's steps' too, set to seed,
    but for those its parameters set."""
    given = json.loads(params)
    states = {name: seed for name in estimator.get_params()
              if (name == "random_state" or name.endswith("__random_state")) and name not in given}
    return estimator.set_params(**states) if states else estimator
