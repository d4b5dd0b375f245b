"""The built-in learner: scikit-learn models (a built-in model by name, or an estimator) trained
on ARFF datasets in the kit's own process.

As a command, python3 -m alkit.learners.builtin [--model NAME | --estimator MODULE:CALLABLE]
[--seed N] [--weighted] TRAIN TEST OUT [TRAIN TEST OUT ...], it is an outside learner that keeps
the file contract: each triple trains one model on TRAIN and writes, for every example of TEST in
data-line order, the prediction line "index predicted score true", each file whole or not at
all. With --weighted every data line of TRAIN carries one more, undeclared, last column: its
weight.
"""

import argparse
import copy
import functools
import os
import re
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy
from sklearn.exceptions import ConvergenceWarning

from .. import lines, predictions, tables
from ..errors import KitError, OptionError
from . import MODELS, Learner, LearnerSpec, Triple, estimator

# scikit-learn's scaler divides by a zero count inside an errstate that ignores it; fits run
# side by side on threads now and then let the warning out anyway, at random, into a run's
# standard error. It says nothing of the fit.
warnings.filterwarnings("ignore", message="invalid value encountered in divide",
                        category=RuntimeWarning, module=r"sklearn\.utils\.extmath")
# A fit that ends at its iteration cap is counted and said in the seed's line of fits;
# scikit-learn's own warning is many lines per fit.
warnings.filterwarnings("ignore", category=ConvergenceWarning)


class Fitted:
    """A model trained on one table; predicts class probabilities over every class value. The
    mean imputer is fitted only once a missing number is met, in training or in a test set:
    without one it changes no feature."""

    def __init__(self, train, make, start=None):
        """make(labels): a fresh estimator for a training set of these class numbers; start: a
        Fitted whose solution the fit starts from, where the model allows it (warm_start)."""
        self.classes = train.classes
        keep = train.labels >= 0
        labels = train.labels[keep]
        weights = None if train.weights is None else train.weights[keep]
        if weights is not None and labels.size and weights.sum() == 0:
            labels = labels[:0]
        self.constant = None
        if not labels.size:
            self.constant = numpy.full(self.classes, 1.0 / self.classes)
        elif numpy.unique(labels).size == 1:
            self.constant = numpy.eye(self.classes)[labels[0]]
        if self.constant is not None:
            return
        self.attributes = train.attributes
        self.numeric = numpy.array([not isinstance(kind, list) for _, kind in train.attributes[:-1]],
                                   dtype=bool)
        self.raw = train.raw[keep]
        missing = train.missing if keep.all() else numpy.isnan(self.raw).any(axis=0)
        self.imputes = bool(missing[self.numeric].any())
        self.encoder = self.encode()
        self.model = make(labels)
        if start is not None:
            warm(self.model, start, numpy.unique(labels))
        features = self.raw if self.encoder is None else self.encoder.transform(self.raw)
        if weights is None:
            self.model.fit(features, labels)
        elif not estimator.takes_weights(self.model):
            raise KitError(f"{type(estimator.last_step(self.model)).__name__} cannot train on"
                           " weights")
        else:
            self.model.fit(features, labels, **{estimator.weight_argument(self.model): weights})
        self.predictor = folded(self.model)

    def encode(self):
        """The encoder fitted on the training rows, imputing when self.imputes."""
        encoder = tables.make_encoder(self.attributes, self.imputes)
        return encoder if encoder is None else encoder.fit(self.raw)

    def probabilities(self, test):
        """One row per test example, one column per class value."""
        if self.constant is not None:
            return numpy.tile(self.constant, (test.raw.shape[0], 1))
        full = numpy.zeros((test.raw.shape[0], self.classes))
        if test.raw.shape[0]:
            if not self.imputes and test.missing[self.numeric].any():
                self.imputes = True
                self.encoder = self.encode()
            features = test.raw if self.encoder is None else self.encoder.transform(test.raw)
            full[:, self.model.classes_] = self.predictor.predict_proba(features)
        return full


def folded(model):
    """What predicts for a fitted model: a pipeline of a scaler and a logistic regression as one
    logistic regression on the unscaled features, the scaler's affine map folded into the
    coefficients, so that a test set is not scaled again at every prediction; else the model."""
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import MinMaxScaler, StandardScaler
    if not isinstance(model, Pipeline) or len(model.steps) != 2:
        return model
    scaler, last = model.steps[0][1], model.steps[1][1]
    if not isinstance(last, LogisticRegression):
        return model
    # Each scaler maps x to x * factor + shift.
    if isinstance(scaler, StandardScaler):
        factor = 1.0 / scaler.scale_ if scaler.with_std else numpy.ones(scaler.n_features_in_)
        shift = -scaler.mean_ * factor if scaler.with_mean else numpy.zeros(scaler.n_features_in_)
    elif isinstance(scaler, MinMaxScaler) and not scaler.clip:
        factor, shift = scaler.scale_, scaler.min_
    else:
        return model
    one = copy.copy(last)
    one.coef_ = last.coef_ * factor
    one.intercept_ = last.intercept_ + last.coef_ @ shift
    return one


def warm(model, start, classes):
    """Starts the model's fit from start's solution: a logistic regression (alone or a
    pipeline's last step) fit on the same classes as start takes its coefficients as the
    solver's first point (warm_start). A convex fit that converges reaches the same solution
    from any start; other models start afresh, a cross-validated logistic regression too (its
    folds' fits take no start)."""
    from sklearn.linear_model import LogisticRegression, LogisticRegressionCV
    step = estimator.last_step(model)
    before = getattr(start, "model", None)
    if before is None or not isinstance(step, LogisticRegression) or \
            isinstance(step, LogisticRegressionCV):
        return
    previous = estimator.last_step(before)
    if not numpy.array_equal(getattr(previous, "classes_", None), classes):
        return
    step.set_params(warm_start=True)
    step.coef_ = previous.coef_.copy()
    step.intercept_ = previous.intercept_.copy()


def examples(train):
    """A training table's size, as a failure names it."""
    labels = train.labels[train.labels >= 0]
    classes = numpy.unique(labels).size
    return f"{labels.size} example{'s' * (labels.size != 1)} of {classes} of {train.classes}" \
        " classes"


def capped(model):
    """Whether the fit stopped at its iteration cap (max_iter) rather than converging. A
    boosting model's max_iter is its number of trees, which it may well use up: no cap. A
    cross-validated logistic regression counts its folds' fits at the C it chose (its n_iter_
    holds every fold's at every C, and scikit-learn keeps no count of the final fit, which
    starts from their mean)."""
    step = estimator.last_step(model)
    cap = getattr(step, "max_iter", None)
    done = getattr(step, "n_iter_", None)
    if hasattr(step, "n_trees_per_iteration_"):
        return 0
    if done is not None and hasattr(step, "Cs_"):
        # n_iter_: (classes fit one against the rest, or 1; folds; Cs); C_: one per class.
        done = [done[row, :, numpy.flatnonzero(step.Cs_ == c)[0]]
                for row, c in enumerate(step.C_[:done.shape[0]])]
    return int(isinstance(cap, int) and done is not None and int(numpy.max(done)) >= cap)


def too_small(model, size):
    """Why the fitted model can learn nothing from its size examples, or None: a tree model
    whose least leaf is more than half of them cannot split once."""
    leaf = estimator.last_step(model).get_params().get("min_samples_leaf")
    if isinstance(leaf, int) and not isinstance(leaf, bool) and size < 2 * leaf:
        return (f"min_samples_leaf={leaf} lets no tree split fewer than {2 * leaf} examples:"
                " it predicts the training classes' shares alone")
    return None


def lineage(path):
    """The fits that follow one another in an experiment: the same file name at successive
    points (point-J) or segments (segment-K) of one method."""
    return re.sub(r"(point|segment)-\d+", "*", path)


class Builtin(Learner):
    """The built-in learner in this process. Test sets are read once while their file stays the
    same, and the last model is kept, so that one training set predicting two test sets is fit
    once. threads: the fits of one learn() run side by side on this many threads (the
    committee's members, when fewer seeds than cores run). warm: each fit starts from the last
    fit of its lineage (see warm()). say: where a warning line goes. fits and capped count the
    models fitted and those of them that stopped at their iteration cap."""

    threads = 1
    warm = False
    say = None

    def __init__(self, chosen, seed, reader=None):
        if chosen.kind == "estimator":
            factory = chosen.factory()
            self.make = lambda labels: estimator.seeded(factory(), seed, chosen.params)
        else:
            chosen.check()
            self.make = functools.partial(MODELS[chosen.name].make, seed)
        self.title = chosen.title
        self.plugged = chosen.kind == "estimator"
        self.reader = reader or tables.Reader()
        self.last = (None, None)
        self.lineages = {}
        self.fits = 0
        self.capped = 0
        self.warned = set()
        # The fits of one learn() may run on threads.
        self.counting = threading.Lock()

    def failure(self, path, e, doing):
        """The KitError of a failed fit or prediction: the file, the model and what it said.
        A plugged-in estimator may fail in any way; a built-in model's bugs stay tracebacks."""
        if isinstance(e, KitError) or not (self.plugged or isinstance(e, ValueError)):
            return None
        return KitError(f"{path}: {self.title} {doing}: {type(e).__name__}: {e}")

    def fit(self, path, train):
        """The Fitted of the table read from path; failures as KitError naming the file and
        the model."""
        start = self.lineages.get(lineage(path)) if self.warm else None
        try:
            fitted = Fitted(train, self.make, start)
        except Exception as e:
            known = self.failure(path, e, f"cannot fit {examples(train)}")
            if known is None:
                raise
            raise known from None
        with self.counting:
            self.fits += 1
            if fitted.constant is None:
                self.capped += capped(fitted.model)
                self.warn(path, fitted.model, int((train.labels >= 0).sum()))
        if self.warm:
            self.lineages[lineage(path)] = fitted
        return fitted

    def warn(self, path, model, size):
        """One warning line per seed and reason for a model too large for its training sets."""
        reason = too_small(model, size)
        if reason is None or reason in self.warned or self.say is None:
            return
        self.warned.add(reason)
        self.say(f"warning: {path}: {self.title} on {size} examples: {reason}")

    def predict(self, path, model, test, table):
        try:
            return model.probabilities(table)
        except Exception as e:
            known = self.failure(path, e, f"cannot predict {test}")
            if known is None:
                raise
            raise known from None

    def fitted(self, path, weighted):
        text = lines.read_text(path)
        key = (weighted, text)
        if self.last[0] != key:
            train = self.reader.read(path, weighted, text)
            self.last = (key, (train, self.fit(path, train)))
        return self.last[1]

    def fit_all(self, triples, weighted):
        """The fits of the triples' training sets on self.threads threads: each table is read
        here, the fits run side by side (scikit-learn's solvers leave the interpreter's lock
        while they compute), and the last is kept as fitted() keeps it."""
        keys = [(weighted, lines.read_text(t.train)) for t in triples]
        tables = [self.reader.read(t.train, weighted, key[1]) for t, key in zip(triples, keys)]
        with ThreadPoolExecutor(min(self.threads, len(triples))) as pool:
            models = list(pool.map(self.fit, [t.train for t in triples], tables))
        self.last = (keys[-1], (tables[-1], models[-1]))
        return list(zip(tables, models))

    def probabilities(self, train, test, weighted=False):
        fitted_train, model = self.fitted(train, weighted)
        table = self.reader.table(test)
        if fitted_train.attributes != table.attributes:
            raise KitError(f"{train} and {test} declare different attributes")
        return self.predict(train, model, test, table)

    def confidences(self, train, test):
        return predictions.predictions(self.probabilities(train, test))[1]

    def labels(self, test):
        """The class numbers of a test set."""
        return self.reader.table(test).labels

    def learn(self, triples, weighted=False, write=lines.rewrite):
        if self.threads > 1 and len(triples) > 1 and \
                len({lineage(t.train) for t in triples}) == len(triples):
            for t, (train, model) in zip(triples, self.fit_all(triples, weighted)):
                table = self.reader.table(t.test)
                if train.attributes != table.attributes:
                    raise KitError(f"{t.train} and {t.test} declare different attributes")
                write(t.out, predictions.prediction_text(
                    self.predict(t.train, model, t.test, table), table.labels))
            return
        for t in triples:
            probabilities = self.probabilities(t.train, t.test, weighted)
            write(t.out, predictions.prediction_text(probabilities, self.labels(t.test)))


def default_seed():
    """ALKIT_SEED when set, so a whole experiment follows one seed; else 0."""
    text = os.environ.get("ALKIT_SEED", "0")
    if not text.isdigit() or int(text) > 4294967295:
        raise OptionError(f"ALKIT_SEED must be a number from 0 to 4294967295, not {text!r}")
    return int(text)


def parser(prog):
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0])
    p.add_argument("--model", default="tree", help="one of " + ", ".join(MODELS))
    p.add_argument("--estimator", metavar="MODULE:CALLABLE",
                   help="a scikit-learn estimator instead of --model, made by CALLABLE()")
    p.add_argument("--seed", type=int, help="random state of the models (default ALKIT_SEED or 0)")
    p.add_argument("--weighted", action="store_true", help="the last column of TRAIN is a weight")
    p.add_argument("files", nargs="+", metavar="TRAIN TEST OUT")
    return p


def main(p, a):
    if len(a.files) % 3:
        p.error("files come in triples: TRAIN TEST OUT")
    triples = [Triple(*a.files[i:i + 3]) for i in range(0, len(a.files), 3)]
    chosen = LearnerSpec("estimator", a.estimator) if a.estimator else LearnerSpec("model", a.model)
    seed = a.seed if a.seed is not None else default_seed()
    Builtin(chosen, seed).learn(triples, a.weighted, write=lines.write_whole)
    return 0


if __name__ == "__main__":
    from ..entry import entry
    entry("alkit.learners.builtin", parser, main)
