"""ARFF datasets as the learners read them: attributes checked (the nominal class last), rows
parsed by liac-arff, and tables of numbers with each distinct data line parsed once."""

import csv
import dataclasses
import functools

import arff
import numpy

from . import lines
from .errors import KitError

NUMERIC_TYPES = ("NUMERIC", "REAL", "INTEGER")


@dataclasses.dataclass
class Examples:
    """One parsed ARFF dataset: its attributes, rows (None for '?') and, when weighted, the
    weights."""

    path: str
    attributes: list
    rows: list
    weights: list = None

    @property
    def class_values(self):
        return self.attributes[-1][1]

    def class_numbers(self):
        """The class number of each row, -1 where the class value is missing."""
        number = {value: i for i, value in enumerate(self.class_values)}
        return [number[row[-1]] if row[-1] is not None else -1 for row in self.rows]


def check_attributes(path, attributes):
    """The attributes a learner can use, the nominal class last."""
    if not attributes:
        raise KitError(f"{path}: no attributes")
    name, kind = attributes[-1]
    if not isinstance(kind, list):
        raise KitError(f"{path}: the last attribute, {name}, is not nominal: it must be the class")
    if not kind:
        raise KitError(f"{path}: the class attribute {name} declares no values")
    for name, kind in attributes[:-1]:
        if not isinstance(kind, list) and kind not in NUMERIC_TYPES:
            raise KitError(f"{path}: attribute {name} is of type {kind}, which the learner cannot use")


def long_field_line(text):
    """The number of the first line with a field longer than the csv module takes."""
    limit = csv.field_size_limit()
    return next((n for n, line in enumerate(lines.split_lines(text), 1)
                 if any(len(field) > limit for field in line.split(","))), "?")


def parse_arff(path, text):
    """Attributes and rows of an ARFF text, its lines ended as the programs end them (a lone
    "\r" too)."""
    if "\r" in text:
        text = "\n".join(lines.split_lines(text)) + "\n"
    try:
        data = arff.loads(text)
    except arff.ArffException as e:
        raise KitError(f"{path}: {e}") from None
    except csv.Error as e:
        # The ARFF reader splits lines with the csv module, which refuses long fields.
        raise KitError(f"{path}:{long_field_line(text)}: {e}") from None
    attributes = [(name, kind) for name, kind in data["attributes"]]
    check_attributes(path, attributes)
    return attributes, data["data"]


def read_arff(path, weighted=False):
    """Reads the ARFF file at path; its last attribute must be nominal (the class). Weighted: every
    data line ends in one more, undeclared column, its weight."""
    text = lines.read_text(path)
    weights = None
    if weighted:
        header, data, weights = lines.cut_weights(path, text)
        text = "\n".join(header + data) + "\n"
    attributes, rows = parse_arff(path, text)
    return Examples(path, attributes, rows, weights)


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

    @functools.cached_property
    def missing(self):
        """Per attribute, whether some row misses its value: found once per table, since a test
        set is predicted at every point."""
        return numpy.isnan(self.raw).any(axis=0)


class Reader:
    """Reads dataset files into tables. Each distinct data line of a header is parsed once: the
    samples of one experiment are made of the same few hundred lines, over and over. One reader
    serves a whole seed, its learner and its methods alike."""

    def __init__(self):
        self.headers = {}
        self.files = lines.FileCache(self.read)

    def table(self, path):
        """The table of the unweighted dataset at path, kept while the file stays the same."""
        return self.files.get(path)

    def read(self, path, weighted=False, text=None):
        text = lines.read_text(path) if text is None else text
        weights = None
        if weighted:
            header, data, weights = lines.cut_weights(path, text)
            weights = numpy.array(weights, dtype=float)
        else:
            header, data = lines.split_dataset(path, text)
        key = "\n".join(header)
        if key not in self.headers:
            attributes, _ = parse_arff(path, key + "\n")
            self.headers[key] = _Lines(attributes)
        known = self.headers[key]
        unseen = list(dict.fromkeys(line for line in data if line not in known.index))
        if unseen:
            _, rows = parse_arff(path, key + "\n" + "\n".join(unseen) + "\n")
            if len(rows) != len(unseen):
                raise KitError(f"{path}: {len(unseen)} data lines, but the ARFF reader read"
                               f" {len(rows)} examples")
            known.add(unseen, rows)
        at = numpy.array([known.index[line] for line in data], dtype=int)
        return Table(known.attributes, known.raw[at], known.labels[at], weights)


class _Lines:
    """The distinct data lines read under one header, as rows of one matrix."""

    def __init__(self, attributes):
        self.attributes = attributes
        self.index = {}
        self.raw = numpy.zeros((0, len(attributes) - 1))
        self.labels = numpy.zeros(0, dtype=int)

    def add(self, data, rows):
        converted = [_raw_row(self.attributes, row) for row in rows]
        for line in data:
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


def features(table):
    """The numeric feature vectors of a table's rows, as the built-in learner encodes them:
    numbers as they are (a missing one the mean of its column), nominal values one-hot."""
    encoder = make_encoder(table.attributes, impute=True)
    return table.raw if encoder is None else encoder.fit_transform(table.raw)
