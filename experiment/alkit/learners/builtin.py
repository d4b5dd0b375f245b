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
import os
import re
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy

from .. import lines, predictions, tables
from ..errors import KitError, OptionError
from . import MODELS, Learner, LearnerSpec, Triple, estimator

# scikit-learn's scaler divides by a zero count inside an errstate that ignores it; fits run
# side by side on threads now and then let the warning out anyway, at random, into a run's
# standard error. It says nothing of the fit.
warnings.filterwarnings("ignore", message="invalid value encountered in divide",
                        category=RuntimeWarning, module=r"sklearn\.utils\.extmath")

# Models whose fit takes no sample weights.
UNWEIGHTED_MODELS = ("knn",)


def make_model(name, seed, examples):
    """A fresh scikit-learn classifier for the model name."""
    if name == "tree":
        from sklearn.tree import DecisionTreeClassifier
        return DecisionTreeClassifier(random_state=seed)
    if name == "forest":
        from sklearn.ensemble import RandomForestClassifier
        return RandomForestClassifier(n_estimators=100, random_state=seed, n_jobs=1)
    if name == "logistic":
        from sklearn.linear_model import LogisticRegression
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
        return make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000))
    if name == "bayes":
        from sklearn.naive_bayes import GaussianNB
        return GaussianNB()
    if name == "knn":
        from sklearn.neighbors import KNeighborsClassifier
        return KNeighborsClassifier(n_neighbors=min(5, examples))
    raise OptionError(f"unknown model {name}; the models are {', '.join(MODELS)}")


class Fitted:
    """A model trained on one table; predicts class probabilities over every class value. The
    mean imputer is fitted only once a missing number is met, in training or in a test set:
    without one it changes no feature."""

    def __init__(self, train, make, start=None):
        """make(examples): a fresh estimator for a training set of that many examples; start: a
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
        self.encoder = self.encode(self.raw)
        self.model = make(labels.size)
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

    def encode(self, rows):
        """The encoder fitted on the training rows, imputing when rows miss a number."""
        self.imputes = bool(numpy.isnan(rows[:, self.numeric]).any()) or \
            bool(numpy.isnan(self.raw[:, self.numeric]).any())
        encoder = tables.make_encoder(self.attributes, self.imputes)
        return encoder if encoder is None else encoder.fit(self.raw)

    def probabilities(self, test):
        """One row per test example, one column per class value."""
        if self.constant is not None:
            return numpy.tile(self.constant, (test.raw.shape[0], 1))
        full = numpy.zeros((test.raw.shape[0], self.classes))
        if test.raw.shape[0]:
            if not self.imputes and numpy.isnan(test.raw[:, self.numeric]).any():
                self.encoder = self.encode(test.raw)
            features = test.raw if self.encoder is None else self.encoder.transform(test.raw)
            full[:, self.model.classes_] = self.model.predict_proba(features)
        return full


def warm(model, start, classes):
    """Starts the model's fit from start's solution: a logistic regression (alone or a
    pipeline's last step) fit on the same classes as start takes its coefficients as the
    solver's first point (warm_start). A convex fit that converges reaches the same solution
    from any start; other models start afresh."""
    from sklearn.linear_model import LogisticRegression
    step = estimator.last_step(model)
    before = getattr(start, "model", None)
    if before is None or not isinstance(step, LogisticRegression):
        return
    previous = estimator.last_step(before)
    if not numpy.array_equal(getattr(previous, "classes_", None), classes):
        return
    step.set_params(warm_start=True)
    step.coef_ = previous.coef_.copy()
    step.intercept_ = previous.intercept_.copy()


def lineage(path):
    """The fits that follow one another in an experiment: the same file name at successive
    points (point-J) or segments (segment-K) of one method."""
    return re.sub(r"(point|segment)-\d+", "*", path)


class Builtin(Learner):
    """The built-in learner in this process. Test sets are read once while their file stays the
    same, and the last model is kept, so that one training set predicting two test sets is fit
    once. threads: the fits of one learn() run side by side on this many threads (the
    committee's members, when fewer seeds than cores run). warm: each fit starts from the last
    fit of its lineage (see warm())."""

    threads = 1
    warm = False

    def __init__(self, chosen, seed):
        if chosen.kind == "estimator":
            factory = chosen.factory()
            self.make = lambda examples: estimator.seeded(factory(), seed, chosen.params)
        else:
            chosen.check()
            self.make = lambda examples: make_model(chosen.name, seed, examples)
        self.plugged = chosen.kind == "estimator"
        self.reader = tables.Reader()
        self.tests = lines.FileCache(self.reader.read)
        self.last = (None, None)
        self.lineages = {}

    def fit(self, path, train):
        """The Fitted of the table read from path; failures as KitError naming the file."""
        start = self.lineages.get(lineage(path)) if self.warm else None
        try:
            fitted = Fitted(train, self.make, start)
        except ValueError as e:
            raise KitError(f"{path}: {e}") from None
        except Exception as e:
            # A plugged-in estimator may fail in any way: its failure is the user's message.
            if not self.plugged or isinstance(e, KitError):
                raise
            raise KitError(f"{path}: {type(e).__name__}: {e}") from None
        if self.warm:
            self.lineages[lineage(path)] = fitted
        return fitted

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
        table = self.tests.get(test)
        if fitted_train.attributes != table.attributes:
            raise KitError(f"{train} and {test} declare different attributes")
        return model.probabilities(table)

    def confidences(self, train, test):
        return predictions.predictions(self.probabilities(train, test))[1]

    def labels(self, test):
        """The class numbers of a test set."""
        return self.tests.get(test).labels

    def learn(self, triples, weighted=False, write=lines.rewrite):
        if self.threads > 1 and len(triples) > 1 and \
                len({lineage(t.train) for t in triples}) == len(triples):
            for t, (train, model) in zip(triples, self.fit_all(triples, weighted)):
                table = self.tests.get(t.test)
                if train.attributes != table.attributes:
                    raise KitError(f"{t.train} and {t.test} declare different attributes")
                write(t.out, predictions.prediction_text(model.probabilities(table),
                                                         table.labels))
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
