"""The datasets a user brings: an ARFF file (.arff, or gzipped .arff.gz), a CSV file (.csv) with
a header row, and a given test set in either form, read once at the start of an experiment."""

import csv
import dataclasses
import gzip
import hashlib
import io
import math
import os

import arff

from . import lines, rules, tables
from .errors import KitError, OptionError

EXPECTED = "expected an ARFF file (.arff or .arff.gz) or a CSV file with a header row (.csv)"


@dataclasses.dataclass
class Input:
    """The labelled dataset as the methods need it: the text of its header and data lines, each
    line's class number and, when one is given, the test set's data lines (those with a class).
    csv_arff is the ARFF text a CSV file, or an ARFF file whose class was not last, was
    converted to."""

    header: list
    lines: list
    numbers: list
    classes: int
    test: list = None
    csv_arff: str = None
    notes: list = dataclasses.field(default_factory=list)  # what was taken otherwise than given
    class_attribute: str = None  # the class's name

    def digest(self):
        """What the results of a seed depend on in the data, as a hash."""
        text = "\n".join(self.header + self.lines + ["@test"] + (self.test or []))
        return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def kind_of(path):
    name = path.lower()
    for ending, kind in ((".arff", "arff"), (".arff.gz", "arff"), (".csv", "csv")):
        if name.endswith(ending):
            return kind
    return None


def unmarked(path, text):
    """An ARFF text that starts without a byte-order mark: the programs would take a first line
    that starts with one (no longer a comment or an @ line) for an example."""
    if text.startswith("\ufeff"):
        raise KitError(f"{path}: starts with a byte-order mark, which makes its first line an"
                       " example for alkit's programs; save the file without it")
    return text


def parse(path, text):
    """Header lines, data lines and attributes of an ARFF text; every data line one example,
    every number one a model can take."""
    attributes, rows = tables.parse_arff(path, text)
    header, numbered = lines.split_numbered(path, text)
    if len(numbered) != len(rows):
        raise KitError(f"{path}: {len(numbered)} data lines, but the ARFF reader read"
                       f" {len(rows)} examples")
    numeric = [j for j, (_, kind) in enumerate(attributes[:-1]) if not isinstance(kind, list)]
    for (line_number, _), row in zip(numbered, rows):
        for j in numeric:
            value = row[j]
            if value is not None and not (math.isfinite(value) and abs(value) <= LARGEST):
                raise KitError(f"{path}:{line_number}: {attributes[j][0]} = {value}: the models"
                               " take finite numbers up to 3.4e38 (single precision)")
    return header, [line for _, line in numbered], attributes, rows


# What separates a CSV file's fields, by how often each comes in its header row: a comma,
# else a semicolon or a tab, as spreadsheets write them.
DELIMITERS = (",", ";", "\t")
# A class column of numbers with more distinct values than this is a measurement, not a class.
MOST_NUMERIC_CLASSES = 20
# Values of a numeric CSV column taken as missing: no learner takes them.
NOT_FINITE = ("nan", "inf", "+inf", "-inf", "infinity", "+infinity", "-infinity")
# scikit-learn's models compute in float32: a larger value overflows.
LARGEST = float.fromhex("0x1.fffffep+127")


def delimiter(text):
    """The field delimiter of a CSV text, from its first line."""
    first = lines.split_lines(text[:65536])[:1]
    counts = {d: first[0].count(d) for d in DELIMITERS} if first else {}
    best = max(DELIMITERS, key=lambda d: counts.get(d, 0))
    return best if counts.get(best) else ","


def read_csv(path):
    """The header row and the rows of a CSV file, each with its line number; '?' and empty
    fields are missing values. The delimiter is a comma, a semicolon or a tab, whichever the
    header row holds most of."""
    # A spreadsheet's byte-order mark is no part of the first column's name.
    text = lines.read_text(path).removeprefix("\ufeff")
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter(text),
                        skipinitialspace=True)
    try:
        names = next(reader, None)
        if not names:
            raise KitError(f"{path}: empty; {EXPECTED}")
        rows = []
        for fields in reader:
            if not any(field.strip() for field in fields):
                continue
            if len(fields) != len(names):
                raise KitError(f"{path}:{reader.line_num}: {len(fields)} fields, but the"
                                   f" header row has {len(names)}")
            rows.append([None if f.strip() in ("", "?") else f.strip() for f in fields])
    except csv.Error as e:
        raise KitError(f"{path}:{reader.line_num}: {e}") from None
    # A first row whose every field over a column of numbers is a number is a row of data.
    numeric = [j for j in range(len(names))
               if rows and all(row[j] is None or number(row[j]) is not None for row in rows)]
    if numeric and all(number(names[j]) is not None for j in numeric):
        raise KitError(f"{path}:1: the first row holds numbers where the columns below hold"
                       " numbers, a row of data: the file needs a header row of column names")
    return [name.strip() for name in names], rows


def number(text):
    try:
        value = float(text) if text.isascii() else None
    except ValueError:
        return None
    return value if value is not None and math.isfinite(value) else None


def declared(values):
    """A nominal attribute's values in sorted order: as numbers when all are numbers."""
    if all(number(v) is not None for v in values):
        return sorted(values, key=lambda v: (number(v), v))
    return sorted(values)


def chosen(path, class_column, names, what):
    """The index of the class among names: class_column by name or number from 1, the last
    by default."""
    if class_column is None:
        return len(names) - 1
    if class_column in names:
        return names.index(class_column)
    if class_column.isdigit() and 1 <= int(class_column) <= len(names):
        return int(class_column) - 1
    raise KitError(f"{path}: no {what} {class_column!r}; the {what}s are"
                   f" {', '.join(names)} (or their numbers from 1)")


def class_last(path, text, class_column, test_path=None, test_text=None):
    """An ARFF text, and its test set's, with the attribute class_column moved last: None
    (and the texts as they are) when it is last already."""
    def loaded(where, content):
        try:
            return arff.loads(unmarked(where, content))
        except arff.ArffException as e:
            raise KitError(f"{where}: {e}") from None

    data = loaded(path, text)
    names = [name for name, _ in data["attributes"]]
    target = chosen(path, class_column, names, "attribute")
    kind = data["attributes"][target][1]
    if not isinstance(kind, list):
        raise KitError(f"{path}: the class {names[target]} is {str(kind).lower()}, not nominal")
    if target == len(names) - 1:
        return None, text, test_text
    order = [j for j in range(len(names)) if j != target] + [target]

    def moved(content):
        return arff.dumps({**content, "attributes": [content["attributes"][j] for j in order],
                           "data": [[row[j] for j in order] for row in content["data"]],
                           "description": f"{path} with its class, {names[target]}, last"}
                          ).rstrip("\n") + "\n"

    converted = moved(data)
    return converted, converted, None if test_text is None else moved(loaded(test_path,
                                                                             test_text))


def csv_to_arff(path, class_column, test_path=None, notes=None):
    """The ARFF text of a CSV file, and of its test CSV file, the class attribute last. A
    column is numeric when every value it has, in either file, is a number (nan and inf taken
    as missing, which notes says), else nominal, its values declared in sorted order; the class
    is nominal, and refused when it looks like a measurement."""
    notes = [] if notes is None else notes
    names, rows = read_csv(path)
    tests = None
    if test_path is not None:
        test_names, tests = read_csv(test_path)
        if test_names != names:
            raise KitError(f"{test_path}: the header row differs from that of {path}")
    target = chosen(path, class_column, names, "column")
    order = [j for j in range(len(names)) if j != target] + [target]
    every = rows + (tests or [])
    attributes = []
    for j in order:
        values = {row[j] for row in every if row[j] is not None}
        finite = {v for v in values if v.lower() not in NOT_FINITE}
        if j != target and finite != values and finite and all(number(v) is not None
                                                                for v in finite):
            dropped = sum(1 for row in every if row[j] is not None and row[j] not in finite)
            notes.append(f"{path}: column {names[j]}: {dropped} value{'s' if dropped > 1 else ''}"
                         f" {', '.join(sorted(values - finite))} taken as missing")
            for row in every:
                if row[j] is not None and row[j] not in finite:
                    row[j] = None
            values = finite
        if j == target and len(values) > MOST_NUMERIC_CLASSES \
                and all(number(v) is not None for v in values):
            raise KitError(f"{path}: the class column {names[j]} holds {len(values)} distinct"
                           " numbers: a measurement, not a class? Name the class column with"
                           " --class COLUMN")
        if j != target and all(number(v) is not None for v in values):
            attributes.append(f"@attribute {arff.encode_string(names[j] or f'column{j + 1}')} numeric")
        else:
            if j == target and not values:
                raise KitError(f"{path}: the class column {names[j]} has no values")
            listed = ", ".join(arff.encode_string(v) for v in declared(values))
            attributes.append(f"@attribute {arff.encode_string(names[j] or f'column{j + 1}')}"
                              f" {{{listed}}}")
    relation = os.path.basename(path).rsplit(".", 1)[0]
    header = [f"% {path} as ARFF: nominal values in sorted order, the class last",
              f"@relation {arff.encode_string(relation)}", *attributes, "@data"]

    def data(table):
        return [",".join("?" if row[j] is None else arff.encode_string(row[j]) for j in order)
                for row in table]

    text = "\n".join(header + data(rows)) + "\n"
    test_text = None if tests is None else "\n".join(header + data(tests)) + "\n"
    return text, test_text


def _content_digest(path):
    """SHA-256 of a file's content, a gzipped one's decompressed; None when it cannot be read
    (which reading the dataset reports)."""
    digest = hashlib.sha256()
    try:
        with (gzip.open if path.lower().endswith(".gz") else open)(path, "rb") as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
    except (OSError, EOFError):
        return None
    return digest.hexdigest()


def refuse_same(data, test):
    """Refuses, with OptionError, a test set that is the dataset itself: one file under two names
    (a link, "./d.arff") or a copy of its content. Its examples would be trained on and tested
    on, and every error rate would be that of the training set."""
    try:
        a, b = os.stat(data), os.stat(test)
    except OSError:
        return
    same = (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)
    # A copy has the same size, unless one of the two is compressed.
    compressed = any(p.lower().endswith(".gz") for p in (data, test))
    if not same and (a.st_size == b.st_size or compressed):
        digest = _content_digest(data)
        same = digest is not None and digest == _content_digest(test)
    if same:
        raise OptionError(f"{test}: the same dataset as {data}: a test set must hold other"
                          " examples than those trained on")


def same_attributes(attributes, other):
    """Attributes alike but for the name of their numeric type."""
    def plain(kind):
        return "NUMERIC" if kind in tables.NUMERIC_TYPES else kind
    return [(n, plain(k)) for n, k in attributes] == [(n, plain(k)) for n, k in other]


def load(path, class_column=None, test_path=None):
    """The dataset at path, and the test set at test_path if one is given."""
    kind = kind_of(path)
    if kind is None:
        raise KitError(f"{path}: {EXPECTED}")
    if test_path is not None and kind_of(test_path) != kind:
        raise KitError(f"{test_path}: the test set must be of the same kind as {path}:"
                       f" {EXPECTED}")
    csv_arff = test_text = None
    notes = []
    if kind == "csv":
        csv_arff, test_text = csv_to_arff(path, class_column, test_path, notes)
        text = csv_arff
    else:
        text = unmarked(path, lines.read_text(path))
        if test_path is not None:
            test_text = unmarked(test_path, lines.read_text(test_path))
        if class_column is not None:
            csv_arff, text, test_text = class_last(path, text, class_column, test_path, test_text)
    header, data_lines, attributes, rows = parse(path, text)
    data = tables.Examples(path, attributes, rows)
    if len(data.class_values) < 2:
        raise KitError(f"{path}: the class attribute needs at least two values")
    if len(data.class_values) > rules.PLURALITY_LABELS:
        raise KitError(f"{path}: the class attribute declares {len(data.class_values)} values;"
                       f" the vote takes at most {rules.PLURALITY_LABELS}")
    numbers = data.class_numbers()
    present = sorted(set(numbers) - {-1})
    if len(present) < 2:
        held = (f"examples of one class only, {data.class_values[present[0]]}" if present
                else "no example with a class")
        raise KitError(f"{path}: holds {held}; an experiment needs two classes or more")
    unlabelled = numbers.count(-1)
    if unlabelled:
        notes.append(f"{path}: {unlabelled} example{'s' if unlabelled > 1 else ''} without a"
                     " class left out")
    test = None
    if test_text is not None:
        _, test_lines, test_attributes, test_rows = parse(test_path, test_text)
        if not same_attributes(attributes, test_attributes):
            raise KitError(f"{test_path}: its attributes differ from those {path} declares")
        test_numbers = tables.Examples(test_path, test_attributes, test_rows).class_numbers()
        test = [line for line, n in zip(test_lines, test_numbers) if n >= 0]
        if not test:
            raise KitError(f"{test_path}: no example with a class")
    return Input(header, data_lines, numbers, len(data.class_values), test, csv_arff, notes,
                 attributes[-1][0])
