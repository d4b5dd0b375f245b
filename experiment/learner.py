"""The outside learner: reads ARFF datasets, trains scikit-learn models, writes prediction files.

Usage: learner.py [--model NAME] [--seed N] [--weighted] TRAIN TEST OUT [TRAIN TEST OUT ...]

Each triple trains one model on TRAIN and writes, for every example of TEST in data-line order,
the prediction line "index predicted score true": class numbers count the class values in the
order the last attribute declares them, and the score is the probability of the predicted class.
Many triples in one call share one interpreter start, which matters for a committee.
With --weighted every data line of TRAIN carries one more, undeclared, last column: its weight.
"""

import argparse
import math
import os
import sys

import arff
import numpy

MODELS = ("tree", "forest", "logistic", "bayes", "knn")
NUMERIC_TYPES = ("NUMERIC", "REAL", "INTEGER")


class LearnerError(Exception):
    """A failure with a message for the user; the message names the file."""


class Dataset:
    """One ARFF dataset: its attributes, rows (None for '?') and, when weighted, the weights."""

    def __init__(self, path, attributes, rows, weights):
        self.path = path
        self.attributes = attributes
        self.rows = rows
        self.weights = weights

    @property
    def class_values(self):
        return self.attributes[-1][1]

    def class_numbers(self):
        """The class number of each row, -1 where the class value is missing."""
        number = {value: i for i, value in enumerate(self.class_values)}
        return [number[row[-1]] if row[-1] is not None else -1 for row in self.rows]


def _split_weights(path, text):
    """Cuts the weight column off every data line: the text the ARFF reader takes, and the weights."""
    lines = text.splitlines()
    weights = []
    in_data = False
    for i, line in enumerate(lines):
        stripped = line.strip()
        if not in_data:
            in_data = stripped.upper() == "@DATA"
            continue
        if not stripped or stripped.startswith("%"):
            continue
        cut = line.rfind(",")
        weight = _parse_weight(line[cut + 1:]) if cut >= 0 else None
        if weight is None:
            raise LearnerError(f"{path}:{i + 1}: no weight column in a weighted dataset")
        weights.append(weight)
        lines[i] = line[:cut]
    return "\n".join(lines) + "\n", weights


def _parse_weight(text):
    try:
        weight = float(text)
    except ValueError:
        return None
    return weight if math.isfinite(weight) and weight >= 0 else None


def read_arff(path, weighted=False):
    """Reads the ARFF file at path; its last attribute must be nominal (the class)."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError as e:
        raise LearnerError(f"{path}: {e.strerror}") from None
    weights = None
    if weighted:
        text, weights = _split_weights(path, text)
    try:
        data = arff.loads(text)
    except arff.ArffException as e:
        raise LearnerError(f"{path}: {e}") from None
    attributes = [(name, kind) for name, kind in data["attributes"]]
    if not attributes:
        raise LearnerError(f"{path}: no attributes")
    name, kind = attributes[-1]
    if not isinstance(kind, list):
        raise LearnerError(f"{path}: the last attribute, {name}, is not nominal: it must be the class")
    if not kind:
        raise LearnerError(f"{path}: the class attribute {name} declares no values")
    for name, kind in attributes[:-1]:
        if not isinstance(kind, list) and kind not in NUMERIC_TYPES:
            raise LearnerError(f"{path}: attribute {name} is of type {kind}, which the learner cannot use")
    return Dataset(path, attributes, data["data"], weights)


class Encoder:
    """Turns rows into numbers: nominal attributes one-hot, numeric ones with missing values
    replaced by the training mean, so that every model can take them."""

    def __init__(self, attributes, rows):
        self.attributes = attributes[:-1]
        self.means = []
        for j, (_, kind) in enumerate(self.attributes):
            if isinstance(kind, list):
                self.means.append(None)
                continue
            present = [row[j] for row in rows if row[j] is not None]
            self.means.append(sum(present) / len(present) if present else 0.0)

    def encode(self, rows):
        width = sum(len(kind) if isinstance(kind, list) else 1 for _, kind in self.attributes)
        matrix = numpy.zeros((len(rows), width))
        column = 0
        for j, (_, kind) in enumerate(self.attributes):
            if isinstance(kind, list):
                index = {value: k for k, value in enumerate(kind)}
                for i, row in enumerate(rows):
                    if row[j] is not None:
                        matrix[i, column + index[row[j]]] = 1.0
                column += len(kind)
            else:
                mean = self.means[j]
                matrix[:, column] = [mean if row[j] is None else row[j] for row in rows]
                column += 1
        return matrix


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
    raise LearnerError(f"unknown model {name}; the models are {', '.join(MODELS)}")


def _fit(model, name, features, labels, weights):
    if weights is None:
        model.fit(features, labels)
    elif name == "knn":
        raise LearnerError("the model knn cannot train on weights")
    elif name == "logistic":
        model.fit(features, labels, logisticregression__sample_weight=weights)
    else:
        model.fit(features, labels, sample_weight=weights)


def predict(train, test, model_name, seed):
    """The (predicted class number, score) of every test row for a model trained on train."""
    classes = len(train.class_values)
    numbers = train.class_numbers()
    keep = [i for i, number in enumerate(numbers) if number >= 0]
    labels = [numbers[i] for i in keep]
    weights = None if train.weights is None else [train.weights[i] for i in keep]
    if weights is not None and labels and sum(weights) == 0:
        labels = []
    if not labels:
        return [(0, 1.0 / classes)] * len(test.rows)
    if len(set(labels)) == 1:
        return [(labels[0], 1.0)] * len(test.rows)
    model = make_model(model_name, seed, len(labels))
    rows = [train.rows[i] for i in keep]
    encoder = Encoder(train.attributes, rows)
    _fit(model, model_name, encoder.encode(rows), labels, weights)
    if not test.rows:
        return []
    proba = model.predict_proba(encoder.encode(test.rows))
    best = proba.argmax(axis=1)
    return [(int(model.classes_[b]), float(p[b])) for b, p in zip(best, proba)]


def write_predictions(path, predictions, truth):
    """Writes "index predicted score true" lines, whole or not at all."""
    partial = path + ".part"
    try:
        with open(partial, "w") as f:
            for i, ((label, score), true) in enumerate(zip(predictions, truth)):
                f.write(f"{i} {label} {score:.6f} {true}\n")
        os.replace(partial, path)
    except OSError as e:
        raise LearnerError(f"{path}: {e.strerror}") from None


def _check_same_attributes(train, test):
    if train.attributes != test.attributes:
        raise LearnerError(f"{train.path} and {test.path} declare different attributes")


def learn(triples, model_name, seed, weighted):
    """Trains one model per (train, test, out) triple and writes its predictions of test to out."""
    if model_name not in MODELS:
        raise LearnerError(f"unknown model {model_name}; the models are {', '.join(MODELS)}")
    tests = {}
    for train_path, test_path, out_path in triples:
        if test_path not in tests:
            tests[test_path] = read_arff(test_path)
        test = tests[test_path]
        train = read_arff(train_path, weighted)
        _check_same_attributes(train, test)
        try:
            predictions = predict(train, test, model_name, seed)
        except ValueError as e:
            raise LearnerError(f"{train_path}: {e}") from None
        write_predictions(out_path, predictions, test.class_numbers())


def default_seed():
    """ALKIT_SEED when set, so a whole experiment follows one seed; else 0."""
    text = os.environ.get("ALKIT_SEED", "0")
    if not text.isdigit() or int(text) > 4294967295:
        raise LearnerError(f"ALKIT_SEED must be a number from 0 to 4294967295, not {text!r}")
    return int(text)


def main(argv):
    parser = argparse.ArgumentParser(prog="learner", description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default="tree", help="one of " + ", ".join(MODELS))
    parser.add_argument("--seed", type=int, help="random state of the models (default ALKIT_SEED or 0)")
    parser.add_argument("--weighted", action="store_true", help="the last column of TRAIN is a weight")
    parser.add_argument("files", nargs="+", metavar="TRAIN TEST OUT")
    arguments = parser.parse_args(argv)
    if len(arguments.files) % 3:
        parser.error("files come in triples: TRAIN TEST OUT")
    files = arguments.files
    triples = [tuple(files[i:i + 3]) for i in range(0, len(files), 3)]
    try:
        seed = arguments.seed if arguments.seed is not None else default_seed()
        learn(triples, arguments.model, seed, arguments.weighted)
    except LearnerError as e:
        print(f"learner: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
