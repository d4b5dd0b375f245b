"""Running alkit's programs (and outside commands) for the kit: where they are, the environment
of one seed, and what their summary lines say."""

import dataclasses
import functools
import hashlib
import os
import re
import subprocess
import threading

from . import lines
from .errors import KitError

HERE = os.path.dirname(os.path.abspath(__file__))
# Installed, the package is PREFIX/lib/python3/dist-packages/alkit beside PREFIX/bin; in the
# source tree it is experiment/alkit, and the programs are the build's.
INSTALLED = HERE.endswith(os.path.join(os.sep, "dist-packages", "alkit"))
DEFAULT_BIN = (os.path.join(HERE, "..", "..", "..", "..", "bin") if INSTALLED
               else os.path.join(HERE, "..", "..", "build", "bin"))
DEFAULT_BIN = os.path.normpath(DEFAULT_BIN)
THREAD_VARIABLES = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")
NAMES = ("carve", "unweigh", "duoquery", "polyquery", "costing", "duovote", "polyvote", "soloscore")


def file_digest(path):
    """SHA-256 of a file's bytes, "absent" for none; kept while the file stays the same."""
    try:
        status = os.stat(path)
    except OSError:
        return "absent"
    return _digest(path, (status.st_ino, status.st_size, status.st_mtime_ns))


@functools.lru_cache(maxsize=None)
def _digest(path, identity):
    found = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                found.update(chunk)
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    return found.hexdigest()


def build(bin):
    """The identity of the programs in bin, the build that makes a result: a digest of the
    eight programs' digests."""
    return hashlib.sha256(" ".join(file_digest(os.path.join(bin, name))
                                   for name in NAMES).encode()).hexdigest()


# How much of a program's output the kit keeps: its summary lines, and the end of what a failing
# program or learner says, however much it writes.
KEPT = 8192


class Tail:
    """The last KEPT bytes of a stream, kept while it is read."""

    def __init__(self):
        self.data = bytearray()
        self.size = 0

    def read(self, stream):
        while True:
            try:
                chunk = stream.read1(65536)
            except (ValueError, OSError):
                # The run was stopped and its pipes closed under this thread: nothing is kept.
                return
            if not chunk:
                return
            self.size += len(chunk)
            self.data += chunk
            del self.data[:-KEPT]

    def text(self):
        """As text, bytes that are no UTF-8 replaced; cut off, from its first whole line on."""
        text = self.data.decode("utf-8", "replace")
        if self.size > len(self.data):
            text = "[...] " + text[text.find("\n") + 1:]
        return text


def run(arguments, cwd=None, env=None, name=None):
    """Runs a program and returns its standard output; a failure raises KitError with its
    standard error, naming the program as name (default: its file name). Of each stream only
    the last KEPT bytes are kept."""
    try:
        process = subprocess.Popen(arguments, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise KitError(f"cannot start {arguments[0]}: {e.strerror}") from None
    output, errors = Tail(), Tail()
    readers = [threading.Thread(target=tail.read, args=(stream,), daemon=True)
               for tail, stream in ((output, process.stdout), (errors, process.stderr))]
    with process:
        try:
            for reader in readers:
                reader.start()
            for reader in readers:
                reader.join()
            process.wait()
        except BaseException:
            process.kill()
            raise
    if process.returncode != 0:
        message = errors.text().strip() or f"exit status {process.returncode}"
        raise KitError(f"{name or os.path.basename(arguments[0])} failed: {message}")
    return output.text()


def seeded_env(seed):
    """The environment of the programs of one seed. The numeric libraries get one thread each:
    the models are small, and seeds already run side by side."""
    env = dict(os.environ)
    env["ALKIT_SEED"] = str(seed)
    for name in THREAD_VARIABLES:
        env.setdefault(name, "1")
    return env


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


@dataclasses.dataclass(frozen=True)
class Walk:
    """What a walk of the active learner reported: its query log as (seen, queried) pairs, one
    per retrain point, and the examples it queried in all."""

    log: tuple
    queried: int


@dataclasses.dataclass(frozen=True)
class Programs:
    """The programs in bin for a dataset of classes class values."""

    bin: str
    classes: int

    @property
    def query(self):
        return "duoquery" if self.classes == 2 else "polyquery"

    @property
    def vote(self):
        return "duovote" if self.classes == 2 else "polyvote"

    def path(self, name):
        return os.path.join(self.bin, name)

    def check(self):
        for name in ("carve", self.query, "costing", self.vote, "soloscore"):
            if not os.access(self.path(name), os.X_OK):
                raise KitError(f"{self.path(name)}: no such program; build alkit first (make)"
                               " or give --bin")

    def carve(self, fraction, directory, env):
        """The bootstrap set's size."""
        output = run([self.path("carve"), str(fraction), "pool.arff"], cwd=directory, env=env)
        found = re.match(r"Examples in the bootstrap set (\d+), total (\d+)", output)
        if not found:
            raise KitError(f"carve: unexpected output {output!r}")
        return int(found.group(1))

    def walk(self, stem, committee, predictions, directory, env):
        """Runs the active learner on stem (stem.bootstrap, stem.stream, relative to directory)
        with T = committee."""
        output = run([self.path(self.query), str(committee), predictions, stem], cwd=directory,
                     env=env)
        fields = output.split()
        if len(fields) != 5 or fields[0] != "Queried":
            raise KitError(f"{self.query}: unexpected output {output!r}")
        log = tuple((int(seen), int(queried)) for queried, seen in (
            line.split() for line in lines.split_lines(
                lines.read_text(os.path.join(directory, stem + ".queries.dat")))))
        return Walk(log, int(fields[1]))

    def costing(self, weighted, directory, runs, env):
        run([self.path("costing"), weighted, directory, str(runs)], env=env)

    def score(self, program, env, *arguments):
        return parse_score(run([self.path(program), *arguments], env=env), program)
