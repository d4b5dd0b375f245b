"""A sweep's grid: its file read and checked, its configurations (a dataset and one value of
each option) and its tasks (a configuration and a seed), and the options checked as the
experiment would check them."""

import dataclasses
import hashlib
import itertools
import json
import math
import os
import re
from importlib.machinery import PathFinder

from ..errors import KitError, OptionError
from ..inputs import kind_of, refuse_same
from ..settings import configure

# The options that the sweep sets for every task itself.
RESERVED = ("out", "seed", "repeats", "jobs", "bin", "resume")
GRID_KEYS = ("datasets", "options", "seeds", "bin", "tls")
# The files of a TLS connection to a Dask scheduler: the authority that signed the cluster's
# certificates, and the sweep's own certificate and key.
TLS_FILES = ("ca", "cert", "key")
# Room in a file name of 255 bytes for what follows a slug ("-all.png").
SLUG_LENGTH = 200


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
        """The configuration in a file name: its number, dataset and options, cut to
        SLUG_LENGTH characters (a file name has at most 255 bytes; a grid of many options
        passes it). The number keeps a cut slug apart from the others."""
        words = [os.path.splitext(self.dataset)[0]]
        words += [f"{n}-{text(v)}" for n, v in self.options.items()]
        slug = f"{self.index + 1:02d}-" + re.sub(r"[^A-Za-z0-9.=-]+", "_", "-".join(words))
        return slug[:SLUG_LENGTH]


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


def text(value):
    """An option value as the driver's command line and the tables write it."""
    return value if isinstance(value, str) else json.dumps(value)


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
