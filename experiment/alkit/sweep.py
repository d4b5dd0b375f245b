"""A sweep: every combination of a grid's datasets and option values, run for every seed of the
grid, on this machine's cores or on a Dask cluster, gathered into one table, findings in Markdown
and a plot per configuration.

Each combination and seed is one task: the experiment with one seed, in a scratch directory of
its own (sweep_task.py). A finished task's files are stored under
OUT/tasks/, named after its inputs, so that --resume skips what is there; the outputs are
gathered from those files in the grid's order, so that they are the same byte for byte however
and wherever the tasks ran.
"""

import contextlib
import dataclasses
import hashlib
import itertools
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor, as_completed
from importlib.machinery import PathFinder


from . import VERSION, curves, lines, outputs, page, plot, programs, rules, sweep_task, verdict
from .experiment import other_software
from .errors import Interrupted, KitError, OptionError, status_of
from .methods import REGISTRY, comparison_pairs, headline_pairs
from .inputs import kind_of, refuse_same
from .settings import available_cores, configure

KIT = os.path.dirname(os.path.abspath(__file__))
# The options that the sweep sets for every task itself.
RESERVED = ("out", "seed", "repeats", "jobs", "bin", "resume")
GRID_KEYS = ("datasets", "options", "seeds", "bin", "tls")
# The files of a TLS connection to a Dask scheduler: the authority that signed the cluster's
# certificates, and the sweep's own certificate and key.
TLS_FILES = ("ca", "cert", "key")
# Where a local sweep's tasks make their scratch directories, within OUT.
SCRATCH = ".scratch"
# What a sweep writes in OUT.
OUTPUTS = ("tasks", "plots", "results.csv", "findings.md", page.NAME, SCRATCH)


@dataclasses.dataclass(frozen=True)
class Configuration:
    """One combination of the grid: a dataset and one value of each option."""

    index: int
    dataset: str  # as the grid names it
    path: str
    digest: str  # SHA-256 of the dataset's bytes, so that a changed file is run again
    options: dict  # option name (without dashes) -> value, in the grid's order
    test: str | None = None  # the dataset's own test set: its path, and its bytes' digest
    test_digest: str | None = None
    seeds: tuple = ()  # its seeds: the grid's, or those its dataset's entry gives

    def keywords(self):
        """The options as the API takes them."""
        return {name.replace("-", "_"): value for name, value in self.options.items()
                if value is not False}

    def cells(self, names):
        """The dataset and each of the grid's options names as a table shows them; empty for
        an option that another dataset's entry gives."""
        return [self.dataset, *(text(self.options[n]) if n in self.options else ""
                                for n in names)]

    @property
    def label(self):
        return " ".join([self.dataset] + [f"{n}={text(v)}" for n, v in self.options.items()])

    @property
    def key(self):
        identity = [self.dataset, self.digest, list(self.options.items())]
        if self.test is not None:
            identity.append(self.test_digest)
        identity = json.dumps(identity)
        return hashlib.sha256(identity.encode()).hexdigest()[:12]

    @property
    def slug(self):
        words = [os.path.splitext(self.dataset)[0]]
        words += [f"{n}-{text(v)}" for n, v in self.options.items()]
        return f"{self.index + 1:02d}-" + re.sub(r"[^A-Za-z0-9.=-]+", "_", "-".join(words))


@dataclasses.dataclass(frozen=True)
class Task:
    configuration: Configuration
    seed: int

    @property
    def name(self):
        stem = re.sub(r"[^A-Za-z0-9.-]+", "_", os.path.splitext(
            os.path.basename(self.configuration.dataset))[0])
        return f"{stem}-{self.configuration.key}-seed-{self.seed}"

    @property
    def label(self):
        return f"{self.configuration.label} seed {self.seed}"


@dataclasses.dataclass(frozen=True)
class Grid:
    path: str
    names: list  # option names, in the grid's order
    configurations: list
    seeds: list  # the grid's seeds, those of every dataset whose entry gives none
    bin: str | None  # where the programs are, when the grid says so
    left_out: tuple = ()  # the grid's datasets this sweep leaves out (--leave-out)
    # Options that datasets' entries give, one value each (a budget for its size): a trait of
    # the dataset, so they do not split the datasets of an answer across datasets.
    per_dataset: tuple = ()
    tls: dict | None = None  # the grid's TLS files ("ca", "cert", "key"), absolute paths

    def leaving_out(self, datasets):
        """The grid without the configurations of these datasets, as the grid names them."""
        names = dict.fromkeys(c.dataset for c in self.configurations)
        unknown = [d for d in datasets if d not in names]
        if unknown:
            raise OptionError(f"--leave-out {unknown[0]}: no such dataset in {self.path}; it"
                              f" has {', '.join(names)}")
        if set(datasets) >= set(names):
            raise OptionError("--leave-out leaves no dataset to run")
        left = tuple(dict.fromkeys(datasets))
        kept = [dataclasses.replace(c, index=i) for i, c in enumerate(
            c for c in self.configurations if c.dataset not in left)]
        return dataclasses.replace(self, configurations=kept, left_out=left, names=[
            n for n in self.names if any(n in c.options for c in kept)])


@dataclasses.dataclass(frozen=True)
class Gathered:
    """One configuration's seeds, comparisons and plot, as the findings show them."""

    configuration: Configuration
    outcomes: dict  # seed -> SeedOutcome
    found: list  # verdict.Comparison, or the text of a comparison that could not be made
    picture: str  # the plot's path within OUT
    names: list  # the methods the configuration ran


@dataclasses.dataclass(frozen=True)
class SeedOutcome:
    """What one stored task holds: its points by method, and the seed's figures."""

    curves: dict  # method -> [curves.Row], in the registry's order
    figures: dict  # seed.json: set sizes, disagreement and queried shares


def text(value):
    """An option value as the driver's command line and the tables write it."""
    return value if isinstance(value, str) else json.dumps(value)


def parser(prog):
    import argparse
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0])
    p.add_argument("grid", metavar="GRID.json", help="the grid: datasets, options, seeds")
    p.add_argument("--out", default="sweep-out", help="output directory (default: sweep-out)")
    p.add_argument("--jobs", type=int, help="tasks run at once on this machine (default: one per"
                   " core this process may use); not with --scheduler")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run the tasks on the Dask cluster of this scheduler (tls://HOST:PORT:"
                   " encrypted, with --tls-ca, --tls-cert and --tls-key)")
    for name, what in (("ca", "the certificate authority that signed the cluster's"
                              " certificates"),
                       ("cert", "the sweep's certificate"), ("key", "the sweep's private key")):
        p.add_argument(f"--tls-{name}", metavar="FILE", help=f"for a tls:// scheduler: {what}"
                       " (default: the grid's \"tls\")")
    p.add_argument("--resume", action="store_true",
                   help="skip the tasks whose files are stored in OUT/tasks already")
    p.add_argument("--leave-out", action="append", default=[], metavar="DATASET",
                   help="run and gather the grid without this dataset, named as the grid names"
                   " it (repeatable): the part of a grid that fits")
    p.add_argument("--large", action="store_true",
                   help=f"run a grid of more than {MOST_TASKS} tasks")
    p.add_argument("--bin", help="directory of alkit's programs where the tasks run (default:"
                   " the grid's \"bin\", else the experiment's)")
    p.add_argument("--python", default=os.environ.get("ALKIT_PYTHON", "/usr/bin/python3"),
                   help="interpreter with the kit's packages where the tasks run (default:"
                   " $ALKIT_PYTHON, else /usr/bin/python3)")
    return p


# Tasks a grid may have without --large: more is likely a typing error in a list of values.
MOST_TASKS = 10000


def read_grid(path, most=None):
    try:
        with open(path, "rb") as f:
            grid = json.loads(f.read())
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    except ValueError as e:
        raise KitError(f"{path}: not a JSON file: {e}") from None
    except RecursionError:
        raise KitError(f"{path}: not a JSON file: nested too deeply") from None

    def bad(message):
        return OptionError(f"{path}: {message}")

    def option_values(options, where):
        if not isinstance(options, dict):
            raise bad(f"{where}\"options\" must map option names to lists of values")
        values = {}
        for name, given in options.items():
            if name.startswith("-") or name in RESERVED:
                raise bad(f"{where}option {name!r}: give names without dashes; the sweep sets"
                          f" {', '.join(RESERVED)} itself")
            if name == "test":
                raise bad(f"{where}option 'test': a dataset's test set is its entry's \"test\":"
                          " {\"file\": NAME, \"test\": TEST}")
            given = given if isinstance(given, list) else [given]
            if not given or not all(isinstance(v, (str, int, float)) for v in given):
                raise bad(f"{where}option {name!r}: values must be strings, numbers or"
                          " true/false")
            values[name] = given
        return values

    if not isinstance(grid, dict):
        raise bad("a grid is an object with datasets, options and seeds")
    unknown = sorted(set(grid) - set(GRID_KEYS))
    if unknown:
        raise bad(f"unknown key {unknown[0]!r}; a grid has {', '.join(GRID_KEYS)}")
    entries, seeds = grid.get("datasets"), grid.get("seeds")
    if not isinstance(entries, list) or not entries:
        raise bad(DATASETS)
    entries = [dataset_entry(e, bad) for e in entries]
    if len({e.file for e in entries}) < len(entries):
        raise bad(DATASETS)
    check_seeds(seeds, bad, "")
    for entry in entries:
        if entry.seeds is not None:
            check_seeds(entry.seeds, bad, f"dataset {entry.file!r}: ")
    values = option_values(grid.get("options", {}), "")
    names = list(values)
    own = []
    for entry in entries:
        mine = option_values(entry.options, f"dataset {entry.file!r}: ")
        twice = [n for n in mine if n in values]
        if twice:
            raise bad(f"dataset {entry.file!r}: option {twice[0]!r} is the grid's already")
        names += [n for n in mine if n not in names]
        own.append(mine)
    if "bin" in grid and not isinstance(grid["bin"], str):
        raise bad("\"bin\" must be a directory name")
    tls = grid.get("tls")
    if tls is not None and (not isinstance(tls, dict) or set(tls) - set(TLS_FILES) or not all(
            isinstance(v, str) and v for v in tls.values())):
        raise bad("\"tls\" must map ca, cert and key to the files of a tls:// scheduler")
    tasks = sum(math.prod(len(v) for v in {**values, **mine}.values())
                * len(seeds if entry.seeds is None else entry.seeds)
                for entry, mine in zip(entries, own))
    if most is not None and tasks > most:
        raise bad(f"{tasks} tasks, more than {most}: give --large to run a grid this size")
    folder = os.path.dirname(os.path.abspath(path))
    configurations = []
    for entry, mine in zip(entries, own):
        data = os.path.join(folder, entry.file)
        test = None if entry.test is None else os.path.join(folder, entry.test)
        digests = digest(data), None if test is None else digest(test)
        if test is not None:
            try:
                refuse_same(os.path.normpath(data), os.path.normpath(test))
            except OptionError as e:
                raise bad(f"dataset {entry.file!r}: {e}") from None
        combined = {**values, **mine}
        for combination in itertools.product(*combined.values()):
            configurations.append(Configuration(
                len(configurations), entry.file, data, digests[0],
                dict(zip(combined, combination)), test, digests[1],
                tuple(seeds if entry.seeds is None else entry.seeds)))
    per_dataset = tuple(n for n in names if n not in values
                        and all(len(mine.get(n, [])) <= 1 for mine in own))
    return Grid(path, names, configurations, seeds, grid.get("bin"), per_dataset=per_dataset,
                tls=None if tls is None else {k: os.path.join(folder, v) for k, v in tls.items()})


DATASETS = ("\"datasets\" must be a list of distinct file names, or of {\"file\": NAME,"
            " \"test\": TEST, \"options\": {...}, \"seeds\": [...]} for a dataset's own test"
            " set, options and seeds")
DATASET_KEYS = ("file", "test", "options", "seeds")


def check_seeds(seeds, bad, where):
    if not isinstance(seeds, list) or not seeds or len(set(seeds)) < len(seeds) or not all(
            isinstance(s, int) and not isinstance(s, bool) and 0 <= s < 2 ** 32 for s in seeds):
        raise bad(f"{where}\"seeds\" must be a list of distinct whole numbers from 0 to"
                  " 4294967295")


@dataclasses.dataclass(frozen=True)
class DatasetEntry:
    """One dataset of a grid: its file, its own test set, the options that are its own (a
    budget for its size, say), combined with the grid's, and its seeds, in place of the grid's
    (fewer for a dataset whose tasks each take an hour)."""

    file: str
    test: str | None = None
    options: dict = dataclasses.field(default_factory=dict)
    seeds: list | None = None


def dataset_entry(given, bad):
    if isinstance(given, str) and given:
        return DatasetEntry(given)
    if not isinstance(given, dict) or not isinstance(given.get("file"), str) \
            or not given["file"] or set(given) - set(DATASET_KEYS):
        raise bad(DATASETS)
    test = given.get("test")
    if test is not None and (not isinstance(test, str) or not test or test == given["file"]):
        raise bad(f"dataset {given['file']!r}: \"test\" must name another file")
    return DatasetEntry(given["file"], test, given.get("options", {}), given.get("seeds"))


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


def check_options(configurations, bin):
    """Refuses, as the experiment would, a configuration whose options cannot run. The options
    are checked once per combination and kind of dataset (ARFF or CSV), not per dataset: a
    check may start Weka."""
    checked = set()
    for configuration in configurations:
        key = (kind_of(configuration.path), configuration.test is None,
               json.dumps(configuration.keywords(), sort_keys=True))
        if key in checked:
            continue
        try:
            configure(configuration.path, out=os.devnull, bin=bin, test=configuration.test,
                      **configuration.keywords())
        except OptionError as e:
            raise OptionError(f"{configuration.label}: {e}") from None
        estimator = configuration.keywords().get("estimator", "")
        module = estimator.partition(":")[0]
        if module and "." not in module and PathFinder.find_spec(module) is None:
            # Found as MODULE.py in the current directory: the tasks run elsewhere.
            raise OptionError(f"{configuration.label}: --estimator {estimator}: {module}.py in the"
                              " current directory is not seen by the tasks, which run in"
                              " directories of their own; put its directory on PYTHONPATH")
        checked.add(key)


def kit_files():
    """The package's files by their path within its parent directory, and the programs' rules
    beside them: they travel with every task."""
    files = {}
    parent = os.path.dirname(KIT)
    for folder, directories, names in os.walk(KIT):
        directories[:] = sorted(d for d in directories if d != "__pycache__")
        for name in sorted(names):
            if name.endswith((".py", ".java", ".hpp")):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, parent)] = f.read()
    if os.path.join("alkit", "rules.hpp") not in files:
        for source in rules.SOURCES:
            if os.path.exists(source):
                with open(source, "rb") as f:
                    files[os.path.join("alkit", "rules.hpp")] = f.read()
                break
    return files


def task_arguments(task, bin, python):
    c = task.configuration
    return {"label": task.label, "dataset": os.path.basename(c.dataset),
            "test": None if c.test is None else os.path.basename(c.test),
            "options": c.keywords(), "seed": task.seed, "bin": bin, "python": python}


def task_inputs(task, read):
    """The paths of a task's dataset and test set (or None), each read once by read(path)."""
    c = task.configuration
    return {"data": read(c.path), "test_data": None if c.test is None else read(c.test)}


class Running:
    """The experiments a local sweep's threads run, so that Ctrl-C, SIGTERM or a failed task
    stops them: each stops its programs, and its task removes its scratch directory. Once
    stopped, no thread starts another."""

    def __init__(self):
        self.processes = set()
        self.stopped = False
        self.lock = threading.Lock()

    def start(self, command, **popen):
        """subprocess.Popen(command, **popen), kept to be stopped; None once the sweep stops."""
        with self.lock:
            if self.stopped:
                return None
            process = subprocess.Popen(command, **popen)
            self.processes.add(process)
            return process

    def discard(self, process):
        with self.lock:
            self.processes.discard(process)

    def stop(self):
        with self.lock:
            self.stopped = True
            for process in self.processes:
                try:
                    process.send_signal(signal.SIGINT)
                except OSError:
                    pass


def run_local(tasks, jobs, bin, python, scratch):
    """Yields each task with its files as it finishes, jobs tasks at a time, their scratch
    directories made in scratch. A task is a process of its own already, so threads suffice to
    wait for them; and Ctrl-C reaches those processes directly."""
    kit = kit_files()
    data = {}
    running = Running()
    os.makedirs(scratch, exist_ok=True)
    # The sweep stops its tasks with SIGINT. Started with it ignored (a script's background job
    # is), the sweep would hand that on to every task, and a stop would never reach them.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    with ThreadPoolExecutor(jobs) as pool:
        futures = {}
        def read(path):
            if path not in data:
                data[path] = read_bytes(path)
            return data[path]

        for task in tasks:
            futures[pool.submit(sweep_task.run, **task_arguments(task, bin, python), kit=kit,
                                **task_inputs(task, read), running=running,
                                scratch_root=scratch)] = task
        try:
            for future in as_completed(futures):
                yield futures[future], future.result()
        finally:
            for future in futures:
                future.cancel()
            # Stopped early: the tasks running stop too, and leave no scratch behind, before
            # the pool is left.
            running.stop()


def security(address, given, grid):
    """Dask's Security for the scheduler at address: TLS with the files given (a mapping of
    TLS_FILES; the options), each else the grid's; None for a tcp:// scheduler. Refuses a
    tls:// scheduler without its files, and files for one that is not tls://."""
    given = {k: v for k, v in (given or {}).items() if v}
    if not address or not address.startswith("tls://"):
        if given:
            raise OptionError("--tls-ca, --tls-cert and --tls-key are for a tls:// scheduler:"
                              " --scheduler tls://HOST:PORT")
        return None
    files = {**(grid or {}), **{k: os.path.abspath(v) for k, v in given.items()}}
    missing = [f"--tls-{k}" for k in TLS_FILES if k not in files]
    if missing:
        raise OptionError(f"--scheduler {address}: give {', '.join(missing)} (or the grid's"
                          " \"tls\")")
    for name in TLS_FILES:
        if not os.path.isfile(files[name]):
            raise OptionError(f"--tls-{name} {files[name]}: no such file")
    from distributed.security import Security
    return Security(tls_ca_file=files["ca"], tls_client_cert=files["cert"],
                    tls_client_key=files["key"], require_encryption=True)


def connect(address, secure=None):
    """A Dask client of the scheduler at address, to run sweep_task's functions on its workers.
    secure: Dask's Security of a tls:// scheduler."""
    import logging

    import cloudpickle
    import distributed
    # Dask logs every lost connection with its traceback; the sweep says what matters itself.
    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)
    # The workers have no copy of the kit: the task's code travels with it.
    cloudpickle.register_pickle_by_value(sweep_task)
    try:
        return distributed.Client(address, timeout=15, security=secure)
    except (OSError, TimeoutError, ValueError) as e:
        raise KitError(f"cannot reach the Dask scheduler at {address}: {e}") from None


class Software:
    """The software a task of each configuration runs with now, where the tasks run (this
    machine's python and bin, or a worker of the Dask cluster at scheduler): found once per
    kind of learner, and only when a stored task is to be checked against it."""

    def __init__(self, bin, python, scheduler, secure=None):
        self.bin, self.python, self.scheduler, self.secure = bin, python, scheduler, secure
        self.found = {}

    def of(self, configuration):
        options = configuration.keywords()
        kind = configure(configuration.path, out=os.devnull, bin=self.bin,
                         **options).learner.kind
        if kind not in self.found:
            arguments = {"options": options, "bin": self.bin, "python": self.python,
                         "kit": kit_files()}
            try:
                if self.scheduler:
                    with connect(self.scheduler, self.secure) as client:
                        found = client.submit(sweep_task.software, **arguments,
                                              pure=False).result()
                else:
                    # In the system's temporary directory: a refused --resume leaves OUT as
                    # it was.
                    found = sweep_task.software(**arguments)
            except Exception as e:
                raise KitError(f"{configuration.label}: cannot find the software its tasks run"
                               f" with: {str(e) or type(e).__name__}") from None
            self.found[kind] = found
        return self.found[kind]


def run_dask(tasks, address, bin, python, secure=None):
    """Yields each task with its files as it finishes on the Dask cluster at address. A worker
    lost mid-task has the scheduler run its task again elsewhere; the task is pure, so the
    files are the same. Its inputs (the kit, the datasets) are on every worker, so that losing
    one loses no input; each loss is said in one line. secure: Dask's Security of a tls://
    scheduler."""
    import distributed
    with connect(address, secure) as client:
        try:
            [kit] = client.scatter([kit_files()], broadcast=True)
            data = {}

            def read(path):
                if path not in data:
                    [data[path]] = client.scatter([read_bytes(path)], broadcast=True)
                return data[path]

            futures = {}
            for task in tasks:
                futures[client.submit(sweep_task.run, **task_arguments(task, bin, python),
                                      kit=kit, **task_inputs(task, read))] = task
            workers = set(client.scheduler_info()["workers"])
            try:
                for future in distributed.as_completed(futures):
                    now = set(client.scheduler_info()["workers"])
                    for lost in sorted(workers - now):
                        say(f"sweep: the worker {lost} left the cluster; its tasks run again"
                            " on the others")
                    workers = now
                    yield futures[future], future.result()
            finally:
                client.cancel(list(futures))
        except (OSError, distributed.comm.CommClosedError) as e:
            raise KitError(f"the Dask scheduler at {address} is gone ({type(e).__name__})") from None


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


def store(out, task, files):
    """Writes a finished task's files to OUT/tasks/NAME whole: written aside, then renamed, so
    that a directory there is always a finished task."""
    tasks = os.path.join(out, "tasks")
    final = os.path.join(tasks, task.name)
    aside = os.path.join(tasks, f".{task.name}.partial")
    shutil.rmtree(aside, ignore_errors=True)
    os.makedirs(aside)
    c = task.configuration
    # The files' digests, so that a file damaged since is found out and its task run again.
    inputs = {"version": VERSION, "dataset": c.dataset, "sha256": c.digest, "options": c.options,
              "seed": task.seed,
              **({} if c.test is None else {"test": os.path.basename(c.test),
                                            "test_sha256": c.test_digest}),
              "files": {name: hashlib.sha256(content).hexdigest()
                        for name, content in sorted(files.items())}}
    files = {**files, "task.json": (json.dumps(inputs, indent=1) + "\n").encode()}
    for name, content in files.items():
        lines.write_whole(os.path.join(aside, name), content)
    shutil.rmtree(final, ignore_errors=True)
    os.rename(aside, final)


def finished(out, task, software):
    """Whether OUT/tasks holds the task whole: its files as they were stored. A damaged one is
    said to be, in one line, and run again; one of another kit version, or made with other
    libraries or programs than software (a Software) finds for it now, is refused, as the
    driver refuses a kept seed of one."""
    folder = os.path.join(out, "tasks", task.name)
    try:
        with open(os.path.join(folder, "task.json"), "rb") as f:
            stored = json.loads(f.read())
        version = stored.get("version")
        if version != VERSION:
            made = f"alkit {version}" if version else "an earlier alkit, which stored no version"
            raise KitError(f"{folder}: made by {made}, not alkit {VERSION}; run without"
                           " --resume or give another --out")
        for name, expected in stored["files"].items():
            with open(os.path.join(folder, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != expected:
                    raise ValueError(f"{name} differs from what was stored")
        made = None
        if sweep_task.SOFTWARE in stored["files"]:
            with open(os.path.join(folder, sweep_task.SOFTWARE), "rb") as f:
                made = json.loads(f.read())
    except FileNotFoundError as e:
        if e.filename and e.filename.endswith("task.json"):
            return False
        say(f"sweep: {folder}: damaged ({os.path.basename(e.filename or '')} is missing);"
            " it runs again")
        return False
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
        say(f"sweep: {folder}: damaged ({e}); it runs again")
        return False
    other = other_software(made, software.of(task.configuration))
    if other is not None:
        raise KitError(f"{folder}: made with {other}; run without --resume or give another --out")
    return True


def load(out, task):
    folder = os.path.join(out, "tasks", task.name)
    path = os.path.join(folder, "results.csv")
    try:
        with open(path, newline="") as f:
            text = f.read()
        found = {}
        for _, method, row in curves.read_results(text):
            found.setdefault(method, []).append(row)
        path = os.path.join(folder, "seed.json")
        with open(path) as f:
            figures = json.load(f)
        for name in ("disagreement", "queried"):
            float(figures[name])
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    except (ValueError, KeyError, TypeError) as e:
        raise KitError(f"{path}: damaged ({type(e).__name__}: {e}); remove {folder} and run"
                       " the sweep with --resume to run the task again") from None
    if not found:
        raise KitError(f"{os.path.join(folder, 'results.csv')}: no rows; remove {folder} and run"
                       " the sweep with --resume to run the task again")
    return SeedOutcome(found, figures)


def comparisons(names, outcomes):
    """Each comparison among the methods, paired by seed; the comparisons that cannot be made
    are left out with their reason."""
    found = []
    for method, baseline in comparison_pairs(names):
        try:
            found.append(verdict.compare(method, baseline, {
                seed: (verdict.points(o.curves[method]), verdict.points(o.curves[baseline]))
                for seed, o in outcomes.items()}))
        except ValueError as e:
            found.append(f"{method} vs {baseline}: no verdict: {e}")
    return found


def savings_cell(found):
    active = next((c for c in found if isinstance(c, verdict.Comparison)
                   and (c.method, c.baseline) == ("active", "passive")), None)
    if active is None:
        return ""
    defined = [s.savings.labels for s in active.per_seed if math.isfinite(s.savings.labels)]
    if not defined:
        return "undefined"
    cell = verdict.spread(defined, "{:.0f}")
    undefined = active.seeds - len(defined)
    return cell + (f", undefined on {undefined}" if undefined else "")


def found_comparison(found, method, baseline):
    """The configuration's comparison of method with baseline; None where it was not made."""
    return next((c for c in found if isinstance(c, verdict.Comparison)
                 and (c.method, c.baseline) == (method, baseline)), None)


def difference_cell(c, q):
    """A comparison's mean difference [min, max] over the seeds, the seeds better/worse, the
    test's p-value and its Benjamini-Hochberg q over the table, marked * where the verdict
    stands at that false discovery rate; empty for a comparison not made."""
    if c is None:
        return ""
    p = "" if c.p_value is None else (
        f" p={c.p_value:.2g} q={q:.2g}{'*' if c.significant and q < verdict.LEVEL else ''}")
    return (f"{c.mean_difference:+.2f} [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"
            f" {c.better}/{c.worse}{p}")


def class_kind(outcomes):
    """"binary" or "multi-class", as the seeds' datasets have two class values or more."""
    classes = {o.figures.get("classes") for o in outcomes.values()}
    if classes == {2}:
        return "binary"
    return "multi-class" if all(isinstance(c, int) and c > 2 for c in classes) else "unknown"


def across_datasets(grid, gathered):
    """The headline comparisons across datasets, the datasets the unit: the configurations
    grouped by their option values (the model, say; not those each dataset gives one of, its
    budget) and by binary or multi-class, one difference per dataset, its mean over the seeds. A comparison that could not be made, or whose
    difference is undefined, is left out of its group. (options text, kind, verdict.Across)."""
    groups = {}
    for g in gathered:
        options = " ".join(f"{n}={text(g.configuration.options[n])}" for n in grid.names
                           if n in g.configuration.options and n not in grid.per_dataset)
        groups.setdefault((options, class_kind(g.outcomes)), []).append(g)
    found = []
    for (options, kind), members in groups.items():
        for method, baseline in dict.fromkeys(pair for g in members
                                              for pair in headline_pairs(g.names)):
            made = [found_comparison(g.found, method, baseline) for g in members]
            differences = [c.mean_difference for c in made
                           if c is not None and math.isfinite(c.mean_difference)]
            if differences:
                found.append((options, kind, verdict.across(method, baseline, differences)))
    return found


def aubc_rows(grid, gathered):
    """The area under the budget curve of accuracy (higher is better), the field's own form, of
    uncertainty sampling and of random sampling (passive learning) per configuration: the mean
    accuracy, as a fraction, over the label range both cover, the mean [min, max] over the
    seeds; empty where the sweep ran no uncertainty sampling."""
    found = [(g, found_comparison(g.found, "uncertainty", "passive")) for g in gathered]
    found = [(g, c) for g, c in found if c is not None]
    if not found:
        return []
    header = ["dataset", *grid.names, "uncertainty AUBC", "random AUBC", "difference"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for g, c in found:
        ours = [1 - s.method_area / 100 for s in c.per_seed]
        theirs = [1 - s.baseline_area / 100 for s in c.per_seed]
        lines.append("| " + " | ".join([
            *map(markdown, g.configuration.cells(grid.names)), verdict.spread(ours, "{:.3f}"),
            verdict.spread(theirs, "{:.3f}"),
            verdict.spread([a - b for a, b in zip(ours, theirs)], "{:+.3f}")]) + " |")
    return lines


def across_rows(found):
    """The Markdown table of the answers across datasets."""
    header = ["options", "classes", "comparison", "datasets", "better/worse",
              "mean difference [min, max]", "Hodges-Lehmann [95% CI]", "rank-biserial r", "p",
              "verdict"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for options, kind, a in found:
        interval = "" if a.ci_low is None else f" [{a.ci_low:+.2f}, {a.ci_high:+.2f}]"
        lines.append("| " + " | ".join([
            markdown(options) or "(none)", kind, markdown(f"{a.method} - {a.baseline}"),
            str(a.datasets),
            f"{a.better}/{a.worse}",
            f"{a.mean_difference:+.2f} [{a.min_difference:+.2f}, {a.max_difference:+.2f}]",
            f"{a.estimate:+.2f}{interval}",
            "" if a.rank_biserial is None else f"{a.rank_biserial:+.2f}",
            "" if a.p_value is None else f"{a.p_value:.2g}", a.judgement]) + " |")
    return lines


def seed_text(seeds):
    ordered = sorted(seeds)
    if len(ordered) > 1 and ordered == list(range(ordered[0], ordered[-1] + 1)):
        return f"seeds {ordered[0]}..{ordered[-1]}"
    return ("seed " if len(ordered) == 1 else "seeds ") + ", ".join(map(str, ordered))


def ranked(gathered):
    """The methods' ranking over the configurations, None with fewer than two methods."""
    found = []
    for g in gathered:
        names = [n for n in g.names if not REGISTRY[n].level]
        found.append(verdict.budget_areas([{n: verdict.points(o.curves[n]) for n in names}
                                           for o in g.outcomes.values()]))
    ranking = verdict.rank_budgets(found) if found else None
    return ranking if ranking is not None and len(ranking.methods) > 1 else None


# What a name must not do in findings.md: add a table column (|), be markup or an entity to
# whatever renders the Markdown (< > &), make emphasis, code, a link, mathematics or a
# heading's end (* _ ~ ` [ ] $ #), escape the next character (\), or end its line.
MARKDOWN = str.maketrans({**{c: "\\" + c for c in "\\|*_~`[]$#"}, "<": "&lt;", ">": "&gt;",
                          "&": "&amp;", "\n": "&#10;", "\r": "&#13;"})


def markdown(text):
    """text, a name from the grid, as Markdown that shows it as written in a table cell, a
    heading or a line."""
    return text.translate(MARKDOWN)


def findings(grid, gathered, ranking=None, ranks_picture=False):
    """The Markdown findings: a row per configuration, then each configuration's verdict. Every
    name the grid gives is escaped (markdown)."""
    header = ["dataset", *grid.names, "disagree %", "queried %", "labels", "trained",
              "active err %", "passive err %", "bagged err %", "all labels err %",
              "savings", "plot"]
    lines = [f"# {markdown(title(grid))}", ""]
    answers = across_datasets(grid, gathered)
    if answers:
        lines += ["## Across datasets", "",
                  "The answer with the datasets as the unit, which are independent as seeds"
                  " re-splitting one dataset are not: for the configurations of each option"
                  " values, binary and multi-class apart, one paired difference per dataset"
                  " (its mean over the seeds, method minus baseline, in points of test error;"
                  " negative: the method is better), the exact Wilcoxon signed-rank test over"
                  " the datasets (two-sided, a verdict at the 5% level), the Hodges-Lehmann"
                  " estimate (the median of the Walsh averages) with its exact 95% confidence"
                  " interval, and the matched-pairs rank-biserial correlation (-1: better on"
                  " every dataset, +1: worse on every one).", "", *across_rows(answers), "",
                  "## Per configuration", ""]
    lines += [
              f"{len(grid.configurations)} configurations, {seeds_each(grid)}. Figures"
              " are the mean [min, max] over the seeds. Disagree: the committee's disagreement on"
              " the stream; queried: the share of the stream active learning paid for; labels and"
              " trained: active learning's final labels paid and examples trained on; errors: the"
              " final test errors; savings: active learning's labels saved against passive"
              " learning to stay at or below the worse of the two final errors."
              + (" Left out of the grid's datasets (--leave-out):"
                 f" {', '.join(map(markdown, grid.left_out))}."
                 if grid.left_out else ""), "",
              "| " + " | ".join(map(markdown, header)) + " |", "|" + "---|" * len(header)]
    for g in gathered:
        configuration, found, seeds = g.configuration, g.found, list(g.outcomes.values())

        def final(method, field, form):
            if method not in seeds[0].curves:
                return ""
            return verdict.spread([getattr(o.curves[method][-1], field) for o in seeds], form)

        cells = [*map(markdown, configuration.cells(grid.names)),
                 verdict.spread([o.figures["disagreement"] for o in seeds], "{:.0f}"),
                 verdict.spread([o.figures["queried"] for o in seeds], "{:.0f}"),
                 final("active", "labels", "{:.0f}"),
                 final("active", "trained", "{:.0f}"),
                 final("active", "error_rate", "{:.2f}"), final("passive", "error_rate", "{:.2f}"),
                 final("bagged", "error_rate", "{:.2f}"), final("all", "error_rate", "{:.2f}"),
                 savings_cell(found), f"[plot]({g.picture})"]
        lines.append("| " + " | ".join(cells) + " |")
    shown = list(dict.fromkeys(pair for g in gathered for pair in headline_pairs(g.names)))
    header = ["dataset", *grid.names, "test n", *(f"{m} - {b}" for m, b in shown)]
    made = [[found_comparison(g.found, m, b) for m, b in shown] for g in gathered]
    q = iter(verdict.adjusted([c.p_value if c else None for row in made for c in row]))
    lines += ["", "Paired differences of test error over the label range both curves cover, method"
              " minus baseline in percentage points (negative: the method is better), as the"
              " mean [min, max] over the seeds, the seeds better/worse, the signed-rank test's"
              " p over the seeds and its Benjamini-Hochberg q over every test of this table (*"
              " where the verdict stands at a 5% false discovery rate); test n: the test set's"
              " examples (one is 100 / n points).", "",
              "| " + " | ".join(map(markdown, header)) + " |", "|" + "---|" * len(header)]
    for g, row in zip(gathered, made):
        sizes = sorted({c.test_size for c in row if c is not None and c.test_size is not None})
        cells = [*map(markdown, g.configuration.cells(grid.names)), ", ".join(map(str, sizes)),
                 *(difference_cell(c, next(q)) for c in row)]
        lines.append("| " + " | ".join(cells) + " |")
    aubc = aubc_rows(grid, gathered)
    if aubc:
        lines += ["", "Uncertainty sampling against random sampling in the field's own form: the"
                  " area under the budget curve (AUBC) of test accuracy, higher is better, as a"
                  " fraction: the mean accuracy over the label range both curves cover (the"
                  " bootstrap set's labels to active learning's budget), the mean [min, max] over"
                  " the seeds.", "", *aubc]
    if ranking is not None:
        lines += ["", "## Ranks", "",
                  f"Each method's rank by its area under the learning curve (its mean test error"
                  f" over the ranked range, mean over the seeds; 1 = the lowest), averaged over"
                  f" the {ranking.configurations} configurations that ran it with the others."
                  f" {verdict.ranking_note(ranking)}", "",
                  "| method | mean rank |", "|---|---:|"]
        lines += [f"| {markdown(m)} | {r:.2f} |" for m, r in sorted(ranking.mean_ranks.items(),
                                                           key=lambda item: item[1])]
        if ranking.friedman_p is not None:
            lines += ["", f"Friedman test over the configurations: p = {ranking.friedman_p:.2g};"
                      f" Nemenyi's critical difference at the {verdict.LEVEL:.0%} level:"
                      f" {ranking.critical_difference:.2f} ranks: methods whose mean ranks differ"
                      " by less are not told apart"
                      + (" ([diagram](plots/ranks.png))." if ranks_picture else ".")]
    lines += ["", "## Verdicts", "", verdict.EXPLAINED + " q is over every comparison below."]
    q = iter(verdict.adjusted([c.p_value for g in gathered for c in g.found
                               if isinstance(c, verdict.Comparison)]))
    for g in gathered:
        lines += ["", f"### {markdown(g.configuration.label)}", ""]
        lines += ["- " + (verdict.verdict_line(c, next(q))
                          if isinstance(c, verdict.Comparison) else c) for c in g.found]
    return "\n".join(lines) + "\n"


def seeds_each(grid):
    """The seeds of each configuration, as the grid gives them: its own, and those of the
    datasets that give theirs."""
    own = dict.fromkeys((c.dataset, c.seeds) for c in grid.configurations
                        if list(c.seeds) != list(grid.seeds))
    return f"{seed_text(grid.seeds)} each" + "".join(
        f" ({seed_text(seeds)} for {markdown(dataset)})" for dataset, seeds in own)


def title(grid):
    return f"Sweep of {os.path.basename(grid.path)}"


def grid_settings(grid):
    """The grid's datasets (with their own test sets), each option's values (with the datasets
    that give it, when not all do) and the seeds, as (name, text) pairs."""
    folder = os.path.dirname(os.path.abspath(grid.path))
    datasets = dict.fromkeys(c.dataset if c.test is None else
                             f"{c.dataset} (test set {os.path.relpath(c.test, folder)})"
                             for c in grid.configurations)
    pairs = [("datasets", ", ".join(datasets))]
    for name in grid.names:
        holding = [c for c in grid.configurations if name in c.options]
        value = ", ".join(dict.fromkeys(text(c.options[name]) for c in holding))
        if len(holding) < len(grid.configurations):
            value += f" ({', '.join(dict.fromkeys(c.dataset for c in holding))})"
        pairs.append((f"option {name}", value))
    if grid.left_out:
        pairs.append(("left out", ", ".join(grid.left_out)))
    pairs.append(("seeds", ", ".join(map(str, grid.seeds))))
    own = dict.fromkeys((c.dataset, c.seeds) for c in grid.configurations
                        if list(c.seeds) != list(grid.seeds))
    return pairs + [(f"seeds of {dataset}", ", ".join(map(str, seeds))) for dataset, seeds in own]


def gather(out, grid):
    """results.csv, findings.md, plots/ and report.html from the stored tasks, in the grid's
    order; the findings' text and what each configuration gathered."""
    os.makedirs(os.path.join(out, "plots"), exist_ok=True)
    rows = []
    gathered = []
    # A plot's title names what sets its configuration apart; what all share is in the settings.
    labels = page.short_labels(grid.configurations)
    for configuration, label in zip(grid.configurations, labels):
        outcomes = {seed: load(out, Task(configuration, seed)) for seed in configuration.seeds}
        settings = configuration.cells(grid.names)
        for seed, outcome in outcomes.items():
            rows += [settings + list(row) for row in curves.result_rows(seed, outcome.curves)]
        names = list(next(iter(outcomes.values())).curves)
        picture = os.path.join("plots", configuration.slug + ".png")
        plot.draw(os.path.join(out, picture), names, [o.curves for o in outcomes.values()],
                  f"{label}; {seed_text(configuration.seeds)}")
        gathered.append(Gathered(configuration, outcomes, comparisons(names, outcomes), picture,
                                 names))
    ranking = ranked(gathered)
    picture = ranking is not None and ranking.critical_difference is not None
    diagram = os.path.join(out, "plots", "ranks.png") if picture else None
    if picture:
        plot.draw_ranks(diagram, ranking)
    report = findings(grid, gathered, ranking, picture)
    lines.write_whole(os.path.join(out, "results.csv"),
                      curves.results_csv(rows, leading=("dataset", *grid.names)))
    lines.write_whole(os.path.join(out, "findings.md"), report)
    page.write_sweep(out, title(grid), gathered, ranking, diagram, grid_settings(grid),
                     across_datasets(grid, gathered))
    return report, gathered


@dataclasses.dataclass
class Sweep:
    """What a sweep gathered and where it wrote it."""

    out: str
    findings: str  # findings.md's text
    gathered: list  # Gathered per configuration, in the grid's order

    @property
    def report(self):
        """report.html's path."""
        return os.path.join(self.out, page.NAME)

    @property
    def results(self):
        """The sweep's results.csv as a pandas DataFrame."""
        import pandas
        return pandas.read_csv(os.path.join(self.out, "results.csv"))

    @property
    def comparisons(self):
        """Each configuration's label with its comparisons."""
        return {g.configuration.label: g.found for g in self.gathered}


def say(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


def run(grid_path, out, jobs=None, scheduler=None, resume=False, bin=None, python=None,
        large=False, leave_out=(), tls=None):
    """Runs the grid's tasks that OUT/tasks lacks (every task without resume) and gathers them.
    large: run a grid of more than MOST_TASKS tasks; leave_out: datasets of the grid not to run
    (as the grid names them); tls: the files of a tls:// scheduler, a mapping of "ca", "cert"
    and "key" (each else the grid's)."""
    if jobs is not None and jobs < 1:
        raise OptionError("--jobs must be at least 1")
    if jobs is not None and scheduler:
        raise OptionError("--jobs is for the local pool; a cluster runs as many tasks as its"
                          " workers take")
    python = python or os.environ.get("ALKIT_PYTHON", "/usr/bin/python3")
    grid = read_grid(grid_path, None if large else MOST_TASKS)
    if leave_out:
        grid = grid.leaving_out(leave_out)
    # Before the options are checked, which may take a while on a large grid.
    count = sum(len(c.seeds) for c in grid.configurations)
    say(f"sweep: {count} task{'s' if count > 1 else ''}: {len(grid.configurations)}"
        f" configurations x {seed_count(grid)}")
    secure = security(scheduler, tls, grid.tls)
    bin = os.path.abspath(bin or grid.bin or programs.DEFAULT_BIN)
    check_options(grid.configurations, bin)
    out = os.path.abspath(out)
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise KitError(f"{out}: {e.strerror}") from None
    held = lines.lock_directory(out)
    try:
        outputs.claim(out, OUTPUTS, [grid.path, *dict.fromkeys(
            p for c in grid.configurations for p in (c.path, c.test) if p is not None)])
        try:
            os.makedirs(os.path.join(out, "tasks"), exist_ok=True)
        except OSError as e:
            raise KitError(f"{out}: {e.strerror}") from None
        return _run(grid, out, jobs, scheduler, resume, bin, python, secure)
    finally:
        os.close(held)


def seed_count(grid):
    """How many seeds each configuration runs: the grid's, and a dataset's own count."""
    own = dict.fromkeys((c.dataset, len(c.seeds)) for c in grid.configurations
                        if len(c.seeds) != len(grid.seeds))
    return f"{len(grid.seeds)} seeds" + "".join(f" ({n} for {d})" for d, n in own)


def _run(grid, out, jobs, scheduler, resume, bin, python, secure):
    # Seed by seed: a costly dataset's tasks are spread over the run instead of all running at
    # once (each may hold gigabytes), and a stopped sweep has every configuration's first seeds.
    seeds = dict.fromkeys(seed for c in grid.configurations for seed in c.seeds)
    tasks = [Task(c, seed) for seed in seeds for c in grid.configurations if seed in c.seeds]
    software = Software(bin, python, scheduler, secure)
    pending = [t for t in tasks if not (resume and finished(out, t, software))]
    jobs = max(1, min(jobs or available_cores(), len(pending)))
    where = (f"the Dask cluster at {scheduler}" if scheduler else
             f"{jobs} local process{'es' if jobs > 1 else ''} at a time")
    say(f"sweep: {len(grid.configurations)} configurations x {seed_count(grid)}:"
        f" {len(pending)} tasks to run on {where}, {len(tasks) - len(pending)} finished before")
    scratch = os.path.join(out, SCRATCH)
    # A sweep killed (SIGKILL) could not remove its tasks' scratch directories: this one does,
    # as it holds OUT.
    shutil.rmtree(scratch, ignore_errors=True)
    # Nor a task's files set aside by a store cut short (a kill, a full disk): never a task.
    tasks_folder = os.path.join(out, "tasks")
    for name in os.listdir(tasks_folder):
        if name.startswith(".") and name.endswith(".partial"):
            shutil.rmtree(os.path.join(tasks_folder, name), ignore_errors=True)
    if pending:
        results = (run_dask(pending, scheduler, bin, python, secure) if scheduler else
                   run_local(pending, jobs, bin, python, scratch))
        done = 0
        with contextlib.ExitStack() as stack:
            # Once the tasks running have stopped, their scratch goes.
            stack.callback(shutil.rmtree, scratch, ignore_errors=True)
            stack.enter_context(contextlib.closing(results))
            try:
                for task, files in results:
                    store(out, task, files)
                    done += 1
                    say(f"sweep: {done}/{len(pending)} {task.label}")
            except KitError:
                raise
            except KeyboardInterrupt as e:
                raise Interrupted(f"interrupted; the finished tasks stay in"
                                  f" {os.path.join(out, 'tasks')} (--resume continues)",
                                  status_of(e)) from None
            except Exception as e:
                # The task's own message, or the cluster's (a task whose workers all died).
                raise KitError(f"{str(e) or type(e).__name__}; {done} of {len(pending)} tasks"
                               f" finished and stay in {os.path.join(out, 'tasks')} (--resume"
                               " continues)") from None
    report, gathered = gather(out, grid)
    return Sweep(out, report, gathered)


def main(p, a):
    found = run(a.grid, a.out, a.jobs, a.scheduler, a.resume, a.bin, a.python, a.large,
                a.leave_out, {k: getattr(a, f"tls_{k}") for k in TLS_FILES})
    print(found.findings, end="")
    print(f"\nfindings: {os.path.join(found.out, 'findings.md')}\ntable:"
          f" {os.path.join(found.out, 'results.csv')}\nplots: {os.path.join(found.out, 'plots')}"
          f"\nreport: {found.report}")
    return 0
