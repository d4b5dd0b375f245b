"""Dataset files as alkit's programs see them: lines, data lines after the data marker, a weight
column ending each line of a weighted set; and writing files whole."""

import fcntl
import gzip
import itertools
import math
import os
import re

from .errors import KitError

_LINE_END = re.compile(r"\r\n|\r|\n")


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
    """A file's text, bytes that are no UTF-8 kept as they are; a name ending in .gz is
    decompressed."""
    try:
        if path.lower().endswith(".gz"):
            with gzip.open(path, "rt", encoding="utf-8", errors="surrogateescape",
                           newline="") as f:
                return f.read()
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            return f.read()
    except OSError as e:
        raise KitError(f"{path}: {e.strerror or e}") from None
    except EOFError:
        raise KitError(f"{path}: the gzipped file is cut short") from None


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
    """The header and the data lines of a dataset's text."""
    header, numbered = split_numbered(path, text)
    return header, [line for _, line in numbered]


def read_dataset_lines(path):
    return split_dataset(path, read_text(path))


def parse_real(text):
    """The number in text as the programs read it (every form "%f" reads: decimal or
    hexadecimal, ASCII only), else None. Python's float() alone also takes other scripts'
    digits and "_" between digits, and not hexadecimal."""
    if not text.isascii() or "_" in text:
        return None
    try:
        return float(text)
    except ValueError:
        pass
    if text.lstrip("+-")[:2].lower() != "0x":
        return None
    try:
        return float.fromhex(text)
    except ValueError:
        return None


def parse_weight(text):
    """A weight column's value: a finite number of at least 0, else None."""
    weight = parse_real(text)
    return weight if weight is not None and math.isfinite(weight) and weight >= 0 else None


def cut_weight(path, number, line):
    """A weighted data line cut before its last ',': (the line, its weight)."""
    cut = line.rfind(",")
    weight = parse_weight(line[cut + 1:]) if cut >= 0 else None
    if weight is None:
        raise KitError(f"{path}:{number}: a data line without a weight: {line}")
    return line[:cut], weight


def cut_weights(path, text):
    """The header, the data lines without their weight column, and the weights."""
    header, numbered = split_numbered(path, text)
    cut = [cut_weight(path, n, line) for n, line in numbered]
    return header, [line for line, _ in cut], [w for _, w in cut]


def weighted_line(line, weight):
    """A data line with its weight column, as the active learner appends it."""
    return f"{line}, {weight:.6f}"


def effective_sample_size(values):
    """(sum w)^2 / sum w^2: how many equally weighted examples the weighted set is worth."""
    squares = sum(w * w for w in values)
    return sum(values) ** 2 / squares if squares else 0.0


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


# write_whole's temporary file of NAME: .NAME.PID-ATTEMPT.part
PARTIAL = re.compile(r"\.(.+)\.[0-9]+-[0-9]+\.part")


def write_whole(path, content):
    """Writes a file (text or bytes) whole or not at all: to a temporary file beside it, flushed
    to the disk, then renamed over it, so that a kill or a full disk leaves the old file or the
    new one, never new lines followed by an old file's tail. A failed write removes its
    temporary file and names path."""
    data = content.encode("utf-8", "surrogateescape") if isinstance(content, str) else content
    folder, name = os.path.split(path)
    for attempt in itertools.count():
        partial = os.path.join(folder, f".{name}.{os.getpid()}-{attempt}.part")
        try:
            fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise KitError(f"{path}: {e.strerror}") from None
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(partial, path)
    except BaseException as e:
        try:
            os.unlink(partial)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise KitError(f"{path}: {e.strerror}") from None
        raise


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


def lock_directory(directory, busy="in use by another run of the kit; wait for it, or give"
                   " another --out"):
    """An exclusive lock on an output directory, held while the descriptor returned stays open:
    a second run on it stops at once, saying busy, instead of mixing its files with this
    one's."""
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError as e:
        raise KitError(f"{directory}: {e.strerror}") from None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        raise KitError(f"{directory}: {busy}") from None
    return fd
