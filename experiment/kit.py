"""Pieces shared by the experiment driver, its methods and the learner: dataset text and ARFF
reading, weights, curve rows and files, and running alkit's programs and an outside learner."""

import dataclasses
import math
import os
import re
import subprocess

import arff

# carve deals every bootstrap example into this many resamples, each example entering each
# resample with this probability: the committee of the active learner.
COMMITTEE = 10
INCLUSION = 0.66
# The active learner's cadence: a retrain point after examples 1, 11, 21, ...
CADENCE = 10
# The weight the active learner gives an example queried where the committee agrees with
# probability 0.1: 0.1 / 0.1; a disagreement, queried with probability 1, gets 0.1 / 1.
DISAGREEMENT_WEIGHT = 0.1
CURVE_COLUMNS = ("seen", "labels", "errors", "error_rate", "trained", "ess")
NUMERIC_TYPES = ("NUMERIC", "REAL", "INTEGER")

_LINE_END = re.compile(r"\r\n|\r|\n")


class KitError(Exception):
    """A failure with a message for the user."""


def split_lines(text):
    """The lines of a text; "\\r\\n", "\\r" and "\\n" each end one, a last line may lack one."""
    lines = _LINE_END.split(text)
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def is_data_line(line):
    """A data line, as alkit's programs take them: not blank, not a comment or '@' line."""
    return bool(line.strip()) and line[0] not in "%@"


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            return f.read()
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


def split_numbered(path, text):
    """The header (every line up to and including the data marker) and the data lines after it,
    each with its line number."""
    lines = split_lines(text)
    for i, line in enumerate(lines):
        if line.upper() == "@DATA":
            return lines[: i + 1], [(n, line) for n, line in enumerate(lines[i + 1:], i + 2)
                                    if is_data_line(line)]
    raise KitError(f"{path}: no @data line")


def split_dataset(path, text):
    header, numbered = split_numbered(path, text)
    return header, [line for _, line in numbered]


def cut_weights(path, text):
    """The header, the data lines without their weight column, and the weights."""
    header, numbered = split_numbered(path, text)
    cut = [cut_weight(path, n, line) for n, line in numbered]
    return header, [line for line, _ in cut], [w for _, w in cut]


def read_dataset_lines(path):
    return split_dataset(path, read_text(path))


def rewrite(path, text):
    """Writes text to path over what it held, then cuts the file to its length. Truncating first
    would free the file's blocks and allocate them again, which costs more than the write on
    file systems that discard freed blocks, and the kit rewrites its scratch files at every
    point."""
    data = text.encode("utf-8", "surrogateescape")
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o666)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.ftruncate(fd, len(data))
        finally:
            os.close(fd)
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


def write_dataset(path, header, lines):
    rewrite(path, "".join(line + "\n" for line in header) + "".join(line + "\n" for line in lines))


class FileCache:
    """What read(path) makes of a file, kept while the file stays the same (inode, size, time):
    test sets are read at every point, but written once."""

    def __init__(self, read):
        self.read = read
        self.kept = {}

    def get(self, path):
        status = os.stat(path)
        key = (status.st_ino, status.st_size, status.st_mtime_ns)
        if self.kept.get(path, (None,))[0] != key:
            self.kept[path] = (key, self.read(path))
        return self.kept[path][1]


def count_data_lines(path):
    return len(read_dataset_lines(path)[1])


def parse_weight(text):
    """A weight column's value: a finite number of at least 0, else None."""
    try:
        weight = float(text)
    except ValueError:
        return None
    return weight if math.isfinite(weight) and weight >= 0 else None


def cut_weight(path, number, line):
    """A weighted data line cut before its last ',': (the line, its weight)."""
    cut = line.rfind(",")
    weight = parse_weight(line[cut + 1:]) if cut >= 0 else None
    if weight is None:
        raise KitError(f"{path}:{number}: a data line without a weight: {line}")
    return line[:cut], weight


def weighted_line(line, weight):
    """A data line with its weight column, as the active learner appends it."""
    return f"{line}, {weight:.6f}"


def effective_sample_size(values):
    """(sum w)^2 / sum w^2: how many equally weighted examples the weighted set is worth."""
    squares = sum(w * w for w in values)
    return sum(values) ** 2 / squares if squares else 0.0


@dataclasses.dataclass
class Dataset:
    """One ARFF dataset: its attributes, rows (None for '?') and, when weighted, the weights."""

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


def parse_arff(path, text):
    try:
        data = arff.loads(text)
    except arff.ArffException as e:
        raise KitError(f"{path}: {e}") from None
    attributes = [(name, kind) for name, kind in data["attributes"]]
    check_attributes(path, attributes)
    return attributes, data["data"]


def read_arff(path, weighted=False):
    """Reads the ARFF file at path; its last attribute must be nominal (the class). Weighted: every
    data line ends in one more, undeclared column, its weight."""
    text = read_text(path)
    weights = None
    if weighted:
        header, lines, weights = cut_weights(path, text)
        text = "\n".join(header + lines) + "\n"
    attributes, rows = parse_arff(path, text)
    return Dataset(path, attributes, rows, weights)


@dataclasses.dataclass(frozen=True)
class Row:
    """One scored point of a learning curve."""

    seen: int
    labels: int
    errors: int
    error_rate: float
    trained: float
    ess: float

    def text(self):
        return (f"{self.seen} {self.labels} {self.errors} {self.error_rate:.3f}"
                f" {self.trained:.1f} {self.ess:.1f}")


def write_curve(path, rows):
    """A curve file: a header row of column names, then one row per point, blank-separated."""
    try:
        with open(path, "w") as f:
            f.write(" ".join(CURVE_COLUMNS) + "\n" + "".join(row.text() + "\n" for row in rows))
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


def read_curve(path):
    rows = []
    for line in split_lines(read_text(path))[1:]:
        fields = line.split()
        rows.append(Row(int(fields[0]), int(fields[1]), int(fields[2]), float(fields[3]),
                        float(fields[4]), float(fields[5])))
    return rows


def parse_schedule(text):
    """"all" or "DENSE:STEP": score every retrain point up to DENSE examples seen, then every
    STEP examples. Returns (DENSE, STEP)."""
    if text == "all":
        return (0, CADENCE)
    dense, colon, step = text.partition(":")
    if colon and dense.isdigit() and step.isdigit() and int(step) > 0 and int(step) % CADENCE == 0:
        return (int(dense), int(step))
    raise KitError(f"schedule {text!r}: use all or DENSE:STEP, STEP a multiple of {CADENCE}")


def scheduled(schedule, seen):
    """Whether the retrain point after seen examples (1, 11, 21, ...) is scored."""
    dense, step = schedule
    return seen <= dense or (seen - 1) % step == 0


def run(arguments, cwd=None, env=None, name=None):
    """Runs a program and returns its standard output; a failure raises KitError with its
    standard error, naming the program as name (default: its file name)."""
    try:
        done = subprocess.run(arguments, cwd=cwd, env=env, capture_output=True, text=True)
    except OSError as e:
        raise KitError(f"cannot start {arguments[0]}: {e.strerror}") from None
    if done.returncode != 0:
        message = done.stderr.strip() or f"exit status {done.returncode}"
        raise KitError(f"{name or os.path.basename(arguments[0])} failed: {message}")
    return done.stdout


@dataclasses.dataclass(frozen=True)
class Score:
    """An evaluator's summary line "Q examples errors rate"."""

    examples: int
    errors: int
    error_rate: float


def parse_score(output, program):
    fields = output.split()
    try:
        return Score(int(fields[1]), int(fields[2]), float(fields[3]))
    except (IndexError, ValueError):
        raise KitError(f"{program}: unexpected output {output!r}") from None


def seeded_env(seed):
    """The environment of the programs of one seed. The numeric libraries get one thread each:
    the models are small, and seeds already run side by side."""
    env = dict(os.environ)
    env["ALKIT_SEED"] = str(seed)
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env.setdefault(name, "1")
    return env


def prediction_fault(path, test, truth, classes):
    """What is wrong with the prediction file at path for the test set test (its class numbers
    truth), as "path:line: ..."; None when it keeps the contract."""
    lines = split_lines(read_text(path))
    expected = f"{len(truth)} lines, one per data line of {test}"
    if not lines and truth:
        return f"{path}: empty; expected {expected}"
    for number, line in enumerate(lines, 1):
        if number > len(truth):
            return f"{path}:{number}: one line too many; expected {expected}"
        fields = line.split()
        if len(fields) != 4:
            return f"{path}:{number}: {line!r}: expected 4 fields, index predicted score true"
        index, predicted, score, true = fields
        if index != str(number - 1):
            return f"{path}:{number}: index {index}, expected {number - 1}"
        if not predicted.isdigit() or int(predicted) >= classes:
            return f"{path}:{number}: predicted {predicted} is not a class number 0 to {classes - 1}"
        probability = parse_weight(score)
        if probability is None or probability > 1:
            return f"{path}:{number}: score {score} is not a probability"
        if true != str(truth[number - 1]):
            return f"{path}:{number}: true class {true}, but {test} has {truth[number - 1]}"
    if len(lines) < len(truth):
        return f"{path}:{len(lines)}: the file ends after {len(lines)} lines; expected {expected}"
    return None
