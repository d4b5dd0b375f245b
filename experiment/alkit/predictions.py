"""The prediction-file contract between a learner and the evaluators: one line
"index predicted score true" per data line of the test set."""

import os
import re
import stat

import numpy

from . import lines
from .errors import KitError


def predictions(probabilities):
    """(predicted class, its probability) per row: the first class of the highest probability."""
    best = probabilities.argmax(axis=1)
    return best, probabilities[numpy.arange(len(best)), best]


def prediction_text(probabilities, truth):
    """The lines of a prediction file."""
    best, score = predictions(probabilities)
    # Python numbers format several times faster than numpy's scalars.
    return "".join(f"{i} {b} {s:.6f} {t}\n"
                   for i, (b, s, t) in enumerate(zip(best.tolist(), score.tolist(), truth.tolist())))


def scores(path):
    """The score column of a prediction file: the probability of each predicted class."""
    return numpy.array([lines.parse_real(line.split()[2])
                        for line in lines.split_lines(lines.read_text(path))])


def predicted(path):
    """The predicted column of a prediction file, as text."""
    return [line.split()[1] for line in lines.split_lines(lines.read_text(path))]


# A prediction line is four short fields; a longer line is no prediction line, and is not read
# further.
LONGEST_LINE = 4096
_NUMBER = re.compile(r"[0-9]+")


def _lines(path, most):
    """The first most lines of the regular file at path, each cut at LONGEST_LINE + 1
    characters. A file that is no regular file is refused, since a device or a FIFO may never
    end."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    with open(fd, encoding="utf-8", errors="surrogateescape", newline="") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise KitError(f"{path}: not a regular file")
        found = []
        while len(found) < most:
            # Read with newline="", a line ends at "\r\n", "\r" or "\n", as in the programs.
            line = f.readline(LONGEST_LINE + 1)
            if not line:
                break
            found.append(line.rstrip("\r\n"))
        return found


def fault(path, test, truth, classes):
    """What is wrong with the prediction file at path for the test set test (its class numbers
    truth), as "path:line: ..."; None when it keeps the contract. Reads no more than one line
    past the lines expected."""
    try:
        text = _lines(path, len(truth) + 1)
    except KitError as e:
        return str(e)
    expected = f"{len(truth)} lines, one per data line of {test}"
    if not text and truth:
        return f"{path}: empty; expected {expected}"
    for number, line in enumerate(text, 1):
        if number > len(truth):
            return f"{path}:{number}: one line too many; expected {expected}"
        if len(line) > LONGEST_LINE:
            return f"{path}:{number}: a line of more than {LONGEST_LINE} characters"
        fields = line.split()
        if len(fields) != 4:
            return f"{path}:{number}: {line!r}: expected 4 fields, index predicted score true"
        index, guess, score, true = fields
        if index != str(number - 1):
            return f"{path}:{number}: index {index}, expected {number - 1}"
        if not _NUMBER.fullmatch(guess) or int(guess) >= classes:
            return f"{path}:{number}: predicted {guess} is not a class number 0 to {classes - 1}"
        probability = lines.parse_weight(score)
        if probability is None or probability > 1:
            return f"{path}:{number}: score {score} is not a probability"
        if true != str(truth[number - 1]):
            return f"{path}:{number}: true class {true}, but {test} has {truth[number - 1]}"
    if len(text) < len(truth):
        return f"{path}:{len(text)}: the file ends after {len(text)} lines; expected {expected}"
    return None
