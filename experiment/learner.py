"""The built-in learner: trains scikit-learn models on ARFF datasets and writes prediction files.

Usage: learner.py [--model NAME | --estimator MODULE:CALLABLE] [--seed N] [--weighted]
       TRAIN TEST OUT [TRAIN TEST OUT ...]

Each triple trains one model on TRAIN and writes, for every example of TEST in data-line order,
the prediction line "index predicted score true": class numbers count the class values in the
order the last attribute declares them, and the score is the probability of the predicted class.
With --weighted every data line of TRAIN carries one more, undeclared, last column: its weight.
The experiment driver uses the same code in its own process, so that an experiment pays for
starting Python and scikit-learn once per seed, not once per call.
"""

import argparse
import dataclasses
import os
import sys

import numpy

import kit

MODELS = ("tree", "forest", "logistic", "bayes", "knn")
# Models whose fit takes no sample weights.
UNWEIGHTED_MODELS = ("knn",)


@dataclasses.dataclass(frozen=True)
class Triple:
    """One learner task: train on train, write the predictions of test to out."""

    train: str
    test: str
    out: str


@dataclasses.dataclass
class Table:
    """A dataset as numbers: one row of raw attribute values per example (nominal values as
    their index, NaN where missing), the class numbers (-1 where missing) and the weights."""

    attributes: list
    raw: numpy.ndarray
    labels: numpy.ndarray
    weights: numpy.ndarray = None

    @property
    def classes(self):
        return len(self.attributes[-1][1])


class Reader:
    """Reads dataset files into tables. Each distinct data line of a header is parsed once: the
    samples of one experiment are made of the same few hundred lines, over and over."""

    def __init__(self):
        self.headers = {}

    def read(self, path, weighted=False, text=None):
        text = kit.read_text(path) if text is None else text
        weights = None
        if weighted:
            header, lines, weights = kit.cut_weights(path, text)
            weights = numpy.array(weights, dtype=float)
        else:
            header, lines = kit.split_dataset(path, text)
        key = "\n".join(header)
        if key not in self.headers:
            attributes, _ = kit.parse_arff(path, key + "\n")
            self.headers[key] = _Lines(attributes)
        known = self.headers[key]
        unseen = list(dict.fromkeys(line for line in lines if line not in known.index))
        if unseen:
            _, rows = kit.parse_arff(path, key + "\n" + "\n".join(unseen) + "\n")
            if len(rows) != len(unseen):
                raise kit.KitError(f"{path}: {len(unseen)} data lines, but the ARFF reader read"
                                   f" {len(rows)} examples")
            known.add(unseen, rows)
        at = numpy.array([known.index[line] for line in lines], dtype=int)
        return Table(known.attributes, known.raw[at], known.labels[at], weights)


class _Lines:
    """The distinct data lines read under one header, as rows of one matrix."""

    def __init__(self, attributes):
        self.attributes = attributes
        self.index = {}
        self.raw = numpy.zeros((0, len(attributes) - 1))
        self.labels = numpy.zeros(0, dtype=int)

    def add(self, lines, rows):
        converted = [_raw_row(self.attributes, row) for row in rows]
        for line in lines:
            self.index[line] = len(self.index)
        width = len(self.attributes) - 1
        self.raw = numpy.vstack([self.raw, numpy.array([v for v, _ in converted],
                                                       dtype=float).reshape(len(rows), width)])
        self.labels = numpy.concatenate([self.labels, [label for _, label in converted]]).astype(int)


def _raw_row(attributes, row):
    values = []
    for (_, kind), value in zip(attributes[:-1], row):
        if value is None:
            values.append(numpy.nan)
        elif isinstance(kind, list):
            values.append(kind.index(value))
        else:
            values.append(float(value))
    label = row[-1]
    return values, (-1 if label is None else attributes[-1][1].index(label))


def make_encoder(attributes, impute):
    """scikit-learn's transformers for the raw rows, None where the rows are the features
    already: nominal attributes one-hot over their declared values (a missing value is no value)
    and, when impute, missing numbers replaced by the training mean (0 where training has none),
    so that every model can take them. Runs of attributes of one kind share a transformer; the
    columns keep the attributes' order."""
    from sklearn.compose import ColumnTransformer
    from sklearn.impute import SimpleImputer
    from sklearn.preprocessing import OneHotEncoder
    kinds = [kind for _, kind in attributes[:-1]]
    runs = []
    for j, kind in enumerate(kinds):
        nominal = isinstance(kind, list)
        if runs and runs[-1][0] == nominal:
            runs[-1][1].append(j)
        else:
            runs.append((nominal, [j]))
    steps = []
    for k, (nominal, columns) in enumerate(runs):
        if nominal:
            step = OneHotEncoder(categories=[numpy.arange(len(kinds[j]), dtype=float)
                                             for j in columns],
                                 handle_unknown="ignore", sparse_output=False, dtype=float)
        else:
            step = SimpleImputer(strategy="mean", keep_empty_features=True) if impute \
                else "passthrough"
        steps.append((f"columns-{k}", step, columns))
    if len(steps) == 1:
        # One kind of attribute: its transformer alone spares ColumnTransformer's overhead,
        # which is paid at every fit and prediction.
        return None if steps[0][1] == "passthrough" else steps[0][1]
    return ColumnTransformer(steps, sparse_threshold=0)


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
    raise kit.KitError(f"unknown model {name}; the models are {', '.join(MODELS)}")


def find_estimator(target):
    """The callable named MODULE:CALLABLE, checked by making one estimator: it must predict
    class probabilities. Returns the callable and whether its fit takes sample weights."""
    import importlib
    from sklearn.utils.validation import has_fit_parameter
    module, colon, name = target.partition(":")
    if not colon or not module or not name:
        raise kit.KitError(f"--estimator {target}: use MODULE:CALLABLE, e.g."
                           " sklearn.ensemble:ExtraTreesClassifier")
    try:
        found = importlib.import_module(module)
        for part in name.split("."):
            found = getattr(found, part)
        estimator = found()
    except Exception as e:
        raise kit.KitError(f"--estimator {target}: {type(e).__name__}: {e}") from None
    if not hasattr(estimator, "fit") or not hasattr(estimator, "predict_proba"):
        raise kit.KitError(f"--estimator {target}: {type(estimator).__name__} has no fit and"
                           " predict_proba; the learner needs class probabilities")
    return found, has_fit_parameter(estimator, "sample_weight")


def make_estimator(factory, seed):
    """A fresh estimator from its callable, with random_state set to seed when it has one."""
    estimator = factory()
    if "random_state" in estimator.get_params():
        estimator.set_params(random_state=seed)
    return estimator


class Fitted:
    """A model trained on one table; predicts class probabilities over every class value. The
    mean imputer is fitted only once a missing number is met, in training or in a test set:
    without one it changes no feature."""

    def __init__(self, train, model_name, seed, factory=None):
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
        self.model = make_estimator(factory, seed) if factory else \
            make_model(model_name, seed, labels.size)
        features = self.raw if self.encoder is None else self.encoder.transform(self.raw)
        if weights is None:
            self.model.fit(features, labels)
        elif model_name in UNWEIGHTED_MODELS and not factory:
            raise kit.KitError(f"the model {model_name} cannot train on weights")
        elif model_name == "logistic" and not factory:
            self.model.fit(features, labels, logisticregression__sample_weight=weights)
        else:
            self.model.fit(features, labels, sample_weight=weights)

    def encode(self, rows):
        """The encoder fitted on the training rows, imputing when rows miss a number."""
        self.imputes = bool(numpy.isnan(rows[:, self.numeric]).any()) or \
            bool(numpy.isnan(self.raw[:, self.numeric]).any())
        encoder = make_encoder(self.attributes, self.imputes)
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


def predictions(probabilities):
    """(predicted class, its probability) per row: the first class of the highest probability."""
    best = probabilities.argmax(axis=1)
    return best, probabilities[numpy.arange(len(best)), best]


def prediction_text(probabilities, truth):
    """The "index predicted score true" lines of a prediction file."""
    best, score = predictions(probabilities)
    # Python numbers format several times faster than numpy's scalars.
    return "".join(f"{i} {b} {s:.6f} {t}\n"
                   for i, (b, s, t) in enumerate(zip(best.tolist(), score.tolist(), truth.tolist())))


def write_whole(path, text):
    """Writes a file whole or not at all, for the callers of the command line."""
    partial = path + ".part"
    kit.rewrite(partial, text)
    try:
        os.replace(partial, path)
    except OSError as e:
        raise kit.KitError(f"{path}: {e.strerror}") from None


class Builtin:
    """The built-in learner in this process. Test sets are read once while their file stays the
    same, and the last model is kept, so that one training set predicting two test sets is fit
    once."""

    def __init__(self, model_name, seed, estimator=None):
        """estimator: MODULE:CALLABLE, a scikit-learn estimator instead of the model name."""
        if estimator is None and model_name not in MODELS:
            raise kit.KitError(f"unknown model {model_name}; the models are {', '.join(MODELS)}")
        self.model_name = model_name
        self.factory = find_estimator(estimator)[0] if estimator else None
        self.seed = seed
        self.reader = Reader()
        self.tests = kit.FileCache(self.reader.read)
        self.last = (None, None)

    def table(self, path):
        return self.tests.get(path)

    def fitted(self, path, weighted):
        text = kit.read_text(path)
        key = (weighted, text)
        if self.last[0] != key:
            train = self.reader.read(path, weighted, text)
            try:
                self.last = (key, (train, Fitted(train, self.model_name, self.seed, self.factory)))
            except ValueError as e:
                raise kit.KitError(f"{path}: {e}") from None
            except Exception as e:
                # A plugged-in estimator may fail in any way: its failure is the user's message.
                if self.factory is None or isinstance(e, kit.KitError):
                    raise
                raise kit.KitError(f"{path}: {type(e).__name__}: {e}") from None
        return self.last[1]

    def probabilities(self, train_path, test_path, weighted=False):
        train, model = self.fitted(train_path, weighted)
        test = self.table(test_path)
        if train.attributes != test.attributes:
            raise kit.KitError(f"{train_path} and {test_path} declare different attributes")
        return model.probabilities(test), test

    def learn(self, triples, weighted=False, write=kit.rewrite):
        for t in triples:
            probabilities, test = self.probabilities(t.train, t.test, weighted)
            write(t.out, prediction_text(probabilities, test.labels))


def default_seed():
    """ALKIT_SEED when set, so a whole experiment follows one seed; else 0."""
    text = os.environ.get("ALKIT_SEED", "0")
    if not text.isdigit() or int(text) > 4294967295:
        raise kit.KitError(f"ALKIT_SEED must be a number from 0 to 4294967295, not {text!r}")
    return int(text)


def main(argv):
    parser = argparse.ArgumentParser(prog="learner", description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default="tree", help="one of " + ", ".join(MODELS))
    parser.add_argument("--estimator", metavar="MODULE:CALLABLE",
                        help="a scikit-learn estimator instead of --model, made by CALLABLE()")
    parser.add_argument("--seed", type=int, help="random state of the models (default ALKIT_SEED or 0)")
    parser.add_argument("--weighted", action="store_true", help="the last column of TRAIN is a weight")
    parser.add_argument("files", nargs="+", metavar="TRAIN TEST OUT")
    arguments = parser.parse_args(argv)
    if len(arguments.files) % 3:
        parser.error("files come in triples: TRAIN TEST OUT")
    files = arguments.files
    triples = [Triple(*files[i:i + 3]) for i in range(0, len(files), 3)]
    try:
        seed = arguments.seed if arguments.seed is not None else default_seed()
        Builtin(arguments.model, seed, arguments.estimator).learn(triples, arguments.weighted, write=write_whole)
    except kit.KitError as e:
        print(f"learner: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"learner: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
