"""The built-in Weka learner, `--model weka:CLASS [-- OPTIONS]`: Debian's Weka behind a small
Java helper (WekaLearner.java), compiled at first use into a cache directory. One Java process
serves every fit of a seed, so an experiment starts the JVM and Weka once per seed."""

import hashlib
import os
import shutil
import subprocess
import tempfile

from .. import lines, programs
from ..errors import KitError, OptionError
from . import Learner

JAR = "/usr/share/java/weka.jar"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "WekaLearner.java")


def cache_directory():
    """Where the compiled helper lives: one directory per helper source and Weka jar."""
    try:
        with open(SOURCE, "rb") as f:
            source = f.read()
        status = os.stat(JAR)
    except OSError as e:
        raise KitError(f"{e.filename}: {e.strerror}; the Weka learner needs Debian's weka"
                           " package") from None
    key = hashlib.sha256(source + f"{status.st_size}:{status.st_mtime_ns}".encode()).hexdigest()
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "alkit", f"weka-{key[:16]}")


def compile_helper():
    """The class path of the compiled helper; compiles it when the cache lacks it. Seeds and runs
    side by side may compile at once: each in a directory of its own, renamed into place."""
    target = cache_directory()
    if os.path.exists(os.path.join(target, "WekaLearner.class")):
        return f"{JAR}:{target}"
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        scratch = tempfile.mkdtemp(dir=os.path.dirname(target))
    except OSError as e:
        raise KitError(f"{e.filename}: {e.strerror}") from None
    try:
        programs.run(["javac", "-nowarn", "-cp", JAR, "-d", scratch, SOURCE], name="javac")
    except KitError as e:
        raise KitError(f"the Weka learner's helper does not compile (javac, Debian's"
                           f" default-jdk-headless): {e}") from None
    try:
        os.rename(scratch, target)
    except OSError:
        # Another run put it there first.
        shutil.rmtree(scratch, ignore_errors=True)
    return f"{JAR}:{target}"


def version():
    """Weka's version, as its jar names it."""
    import zipfile
    try:
        with zipfile.ZipFile(JAR) as jar:
            return jar.read("weka/core/version.txt").decode().strip().replace("-", ".")
    except (OSError, KeyError, zipfile.BadZipFile):
        return "unknown"


def command(classpath, seed, classname, options):
    return ["java", "-Djava.awt.headless=true", "-cp", classpath, "WekaLearner", str(seed),
            classname, *options]


_CHECKED = set()


def check(classname, options):
    """Compiles the helper and has Weka make the classifier once: an unknown class or option
    is refused before anything runs."""
    if (classname, tuple(options)) in _CHECKED:
        return
    done = subprocess.run(command(compile_helper(), 0, classname, options), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace")
    if done.returncode != 0:
        message = done.stderr.strip().splitlines()
        raise OptionError(f"weka:{classname}: {message[-1] if message else 'Weka failed'}")
    _CHECKED.add((classname, tuple(options)))


class Weka(Learner):
    """The Weka learner of one seed: TRAIN TEST OUT triples sent to one Java process. Weighted
    training sets are handed over as TRAIN.arff with Weka's instance weights, "{w}" after a
    data row."""

    def __init__(self, classname, options, seed, env):
        self.name = "weka:" + classname
        self.arguments = command(compile_helper(), seed, classname, options)
        self.env = env
        self.process = None

    def start(self):
        self.errors = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen(self.arguments, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=self.errors,
                                            env=self.env, text=True, errors="replace",
                                            bufsize=1)
        except OSError as e:
            raise KitError(f"cannot start java: {e.strerror}") from None

    def learn(self, triples, weighted=False):
        if self.process is None:
            self.start()
        for t in triples:
            train = t.train
            if weighted:
                train = t.train + ".arff"
                header, data, weights = lines.cut_weights(t.train, lines.read_text(t.train))
                lines.write_dataset(train, header, [f"{line}, {{{w:.6f}}}"
                                                    for line, w in zip(data, weights)])
            try:
                self.process.stdin.write(f"{train}\t{t.test}\t{t.out}\n")
                self.process.stdin.flush()
                answer = self.process.stdout.readline().rstrip("\n")
            except BrokenPipeError:
                answer = ""
            if weighted:
                os.remove(train)
            if answer != "ok":
                raise KitError(f"learner {self.name} failed on {t.train}: "
                                   + (answer[len("error "):] if answer else self.died()))

    def died(self):
        self.process.wait()
        # Its last words only, however much it wrote.
        size = self.errors.seek(0, os.SEEK_END)
        self.errors.seek(max(0, size - programs.KEPT))
        tail = programs.Tail()
        tail.read(self.errors)
        tail.size = size
        lines = tail.text().strip().splitlines()
        return lines[-1] if lines else f"java exited with status {self.process.returncode}"

    def close(self, kill=False):
        """Ends the Java process: at its next read, or at once when kill (a failure, Ctrl-C)."""
        if self.process is not None:
            if kill:
                self.process.kill()
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            self.process.wait()
            self.process.stdout.close()
            self.errors.close()
            self.process = None
