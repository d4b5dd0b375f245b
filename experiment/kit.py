"""Pieces shared by the experiment driver and the retrain scripts: dataset text, the settings
file, curve files, and running alkit's programs and the learner."""

import os
import re
import shlex
import subprocess

# carve deals every bootstrap example into this many resamples: the committee's size.
COMMITTEE = 10
SETTINGS = "settings"
CURVE_COLUMNS = ("seen", "labels", "errors", "rate", "trained", "ess")
# Written into an experiment directory when a step fails, so that later retrain runs stop early
# and the driver can report the message after the query loop has ended.
FAILED = "failed"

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


def read_dataset_lines(path):
    """The header (every line up to and including the data marker) and the data lines after it."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            lines = split_lines(f.read())
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    for i, line in enumerate(lines):
        if line.upper() == "@DATA":
            return lines[: i + 1], [line for line in lines[i + 1:] if is_data_line(line)]
    raise KitError(f"{path}: no @data line")


def write_dataset(path, header, lines):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(line + "\n" for line in header))
        f.write("".join(line + "\n" for line in lines))


def count_data_lines(path):
    return len(read_dataset_lines(path)[1])


def weights(path):
    """The weight column of a weighted dataset: the number after the last ',' of each data line."""
    result = []
    for line in read_dataset_lines(path)[1]:
        try:
            result.append(float(line[line.rfind(",") + 1:]))
        except ValueError:
            raise KitError(f"{path}: a data line without a weight: {line}") from None
    return result


def effective_sample_size(values):
    """(sum w)^2 / sum w^2: how many equally weighted examples the weighted set is worth."""
    squares = sum(w * w for w in values)
    return sum(values) ** 2 / squares if squares else 0.0


class Settings:
    """The settings file of an experiment directory: "key = value" lines, '#' comments.
    Paths in it are relative to that directory."""

    def __init__(self, directory, values):
        self.directory = directory
        self.values = values

    @classmethod
    def read(cls, directory):
        path = os.path.join(directory, SETTINGS)
        values = {}
        try:
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    line = line.strip()
                    if not line or line.startswith("#"):
                        continue
                    key, equals, value = line.partition("=")
                    if not equals:
                        raise KitError(f"{path}:{number}: not a \"key = value\" line")
                    values[key.strip()] = value.strip()
        except OSError as e:
            raise KitError(f"{path}: {e.strerror}") from None
        return cls(directory, values)

    def write(self):
        with open(os.path.join(self.directory, SETTINGS), "w") as f:
            f.write("# Experiment settings, read by ./duoretrain and ./polyretrain\n")
            for key, value in self.values.items():
                f.write(f"{key} = {value}\n")

    def text(self, key):
        try:
            return self.values[key]
        except KeyError:
            raise KitError(f"{os.path.join(self.directory, SETTINGS)}: no setting {key}") from None

    def number(self, key):
        text = self.text(key)
        try:
            return int(text)
        except ValueError:
            raise KitError(f"{os.path.join(self.directory, SETTINGS)}: {key} is not a number: {text}") from None

    def path(self, key):
        return os.path.join(self.directory, self.text(key))

    def program(self, name):
        return os.path.join(self.path("bin"), name)


def parse_schedule(text):
    """"all" or "DENSE:STEP": score every retrain point up to DENSE examples seen, then every
    STEP examples. Returns (DENSE, STEP)."""
    if text == "all":
        return (0, 10)
    dense, colon, step = text.partition(":")
    if colon and dense.isdigit() and step.isdigit() and int(step) > 0 and int(step) % 10 == 0:
        return (int(dense), int(step))
    raise KitError(f"schedule {text!r}: use all or DENSE:STEP, STEP a multiple of 10")


def scheduled(schedule, seen):
    """Whether the retrain point after seen examples (1, 11, 21, ...) is scored."""
    dense, step = schedule
    return seen <= dense or (seen - 1) % step == 0


def format_row(row):
    return "{} {} {} {:.3f} {:.1f} {:.1f}\n".format(*(row[c] for c in CURVE_COLUMNS))


def append_row(path, row):
    with open(path, "a") as f:
        f.write(format_row(row))


def start_curve(path):
    with open(path, "w") as f:
        f.write("# " + " ".join(CURVE_COLUMNS) + "\n")


def read_curve(path):
    """The rows of a curve file, as dicts of the column names."""
    rows = []
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                fields = line.split()
                rows.append({c: (float(v) if c in ("rate", "trained", "ess") else int(v))
                             for c, v in zip(CURVE_COLUMNS, fields)})
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    return rows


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


def parse_score(output, program):
    """(examples, errors, rate) from the summary line "Q examples errors rate" of an evaluator."""
    fields = output.split()
    try:
        return int(fields[1]), int(fields[2]), float(fields[3])
    except (IndexError, ValueError):
        raise KitError(f"{program}: unexpected output {output!r}") from None


def learner_command(settings):
    return shlex.split(settings.text("learner"))


def run_learner(command, batch, triples, weighted, env=None):
    """Runs the learner on (train, test, out) triples: all in one call when it takes batches."""
    flags = ["--weighted"] if weighted else []
    calls = [triples] if batch else [[t] for t in triples]
    for call in calls:
        run(command + flags + [path for triple in call for path in triple], env=env, name="learner")


def seeded_env(seed):
    """The environment of the programs of one seed. The numeric libraries get one thread each:
    the learner's models are small, and seeds already run side by side."""
    env = dict(os.environ)
    env["ALKIT_SEED"] = str(seed)
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env.setdefault(name, "1")
    return env
