"""Writes a dataset of the registry as an ARFF or CSV file, the class last: one that scikit-learn
ships, one of Weka's examples, one of the data sets of R's mlbench, kernlab or ddalpha packages
(read without R), or Fashion-MNIST from Debian's dataset-fashion-mnist package (with --test, a
dataset that has its own split as that split: the pool from its training examples, its test
examples in a second file)."""

import argparse
import dataclasses
import gzip
import importlib.util
import os
import warnings

import numpy as np

from . import lines, outputs
from .errors import KitError, OptionError
from .inputs import kind_of, number

WEKA_DIR = "/usr/share/doc/weka/examples"
MLBENCH_DIR = "/usr/lib/R/site-library/mlbench/data"
KERNLAB_DIR = "/usr/lib/R/site-library/kernlab/data"
DDALPHA_DIR = "/usr/lib/R/site-library/ddalpha/data"
FASHION_MNIST = "fashion_mnist"
FASHION_DIR = "/usr/share/datasets/fashion-mnist"
FASHION_CLASSES = ("T-shirt/top", "Trouser", "Pullover", "Dress", "Coat", "Sandal", "Shirt",
                   "Sneaker", "Bag", "Ankle boot")
# Rows of byte-valued data turned into text at once: about 50 MB of scratch space.
CHUNK_ROWS = 5000


@dataclasses.dataclass(frozen=True)
class Dataset:
    name: str
    source: str  # where the examples come from, for the header's comment
    features: list[str]
    classes: list[str]
    data: np.ndarray  # one row of feature values per example
    target: np.ndarray  # each example's index into classes
    training: int | None = None  # a dataset with its own split: its first training examples
    # Each feature's nominal values, data holding the value's index, or None for a numeric one;
    # None for all numeric. A missing value is NaN.
    kinds: list | None = None


def quote(name):
    """The name as an ARFF value, quoted only where it needs to be."""
    if name and not any(c in name for c in " \t,'\"{}%?\\"):
        return name
    return "'" + name.replace("\\", "\\\\").replace("'", "\\'") + "'"


def load_scikit_learn(name):
    import sklearn.datasets
    data = getattr(sklearn.datasets, "load_" + name)()
    features = getattr(data, "feature_names", None)
    if features is None or len(features) != data.data.shape[1]:
        features = [f"x{j}" for j in range(data.data.shape[1])]
    classes = [str(c) for c in getattr(data, "target_names", sorted(set(data.target)))]
    return Dataset(name, f"scikit-learn's {name} dataset", [str(f) for f in features], classes,
                   data.data, data.target)


def missing_package(path, package):
    return KitError(f"{path} is missing; install {package} (apt-get install {package})")


def load_weka(name, *files):
    """One of Weka's example ARFF files (or its gzipped copy), or several of the same attributes
    one after another (a training and a test file: training is the first one's examples)."""
    import arff
    attributes, rows, counts = None, [], []
    for file in files:
        path = os.path.join(WEKA_DIR, file)
        opener = open
        if not os.path.exists(path) and os.path.exists(path + ".gz"):
            path, opener = path + ".gz", gzip.open
        try:
            with opener(path, "rt", encoding="utf-8") as f:
                read = arff.load(f)
        except FileNotFoundError:
            raise missing_package(path, "weka") from None
        except (OSError, EOFError, UnicodeDecodeError, arff.ArffException) as e:
            raise KitError(f"{path}: {e}") from None
        if attributes is not None and read["attributes"] != attributes:
            raise KitError(f"{path}: its attributes differ from those of {files[0]}")
        attributes = read["attributes"]
        rows += read["data"]
        counts.append(len(read["data"]))
    if not isinstance(attributes[-1][1], list):
        raise KitError(f"{path}: the last attribute, {attributes[-1][0]}, is not nominal")
    kinds = [kind if isinstance(kind, list) else None for _, kind in attributes[:-1]]
    classes = attributes[-1][1]
    rows = [row for row in rows if row[-1] is not None]
    data = np.array([[np.nan if v is None else (v if kind is None else kind.index(v))
                      for v, kind in zip(row, kinds)] for row in rows], dtype=float)
    target = np.array([classes.index(row[-1]) for row in rows], dtype=np.intp)
    return Dataset(name, f"Weka's example {', '.join(files)}", [a for a, _ in attributes[:-1]],
                   classes, data, target, counts[0] if len(files) > 1 else None,
                   kinds if any(kinds) else None)


def r_data(package):
    """The data folder of the R package that Debian ships as r-cran-PACKAGE."""
    return {"mlbench": MLBENCH_DIR, "kernlab": KERNLAB_DIR, "ddalpha": DDALPHA_DIR}[package]


def load_rda(name, package, problem, class_column, drop=()):
    """One data frame of an R package's .rda file, through python3-rdata: factors and logicals
    as nominal attributes, numbers as numeric ones, the class last; drop names columns that are
    no attributes (an identifier)."""
    path = os.path.join(r_data(package), problem + ".rda")
    if not os.path.exists(path):
        raise missing_package(path, f"r-cran-{package}")
    if importlib.util.find_spec("rdata") is None:
        raise KitError(f"{path}: reading it needs the Python package rdata; install python3-rdata"
                       " (apt-get install python3-rdata)")
    import pandas as pd
    try:
        with warnings.catch_warnings():
            # The reader imports a module that Python deprecates, and the files declare no
            # encoding (their names and values are ASCII): nothing the user can act on.
            warnings.simplefilter("ignore")
            import rdata
            table = rdata.conversion.convert(rdata.parser.parse_file(path))[problem]
    except Exception as e:  # the reader's own errors, of many kinds
        raise KitError(f"{path}: {e}") from None
    label = table[class_column]
    table = table[label.notna()]
    label = label[label.notna()]
    features, kinds, columns = [], [], []
    for column in table.columns:
        if column == class_column or column in drop:
            continue
        values = table[column]
        if isinstance(values.dtype, pd.CategoricalDtype):
            kinds.append([str(c) for c in values.cat.categories])
            columns.append(np.where(values.cat.codes < 0, np.nan, values.cat.codes))
        elif values.dtype == bool:
            kinds.append(["FALSE", "TRUE"])
            columns.append(values.astype(float))
        elif pd.api.types.is_numeric_dtype(values.dtype):
            kinds.append(None)
            columns.append(values.astype(float))
        else:
            raise KitError(f"{path}: {column} is of type {values.dtype}, neither a factor nor a"
                           " number")
        features.append(str(column))
    return Dataset(name, f"R's {package} {problem}", features,
                   [str(c) for c in label.cat.categories], np.column_stack(columns),
                   np.asarray(label.cat.codes, dtype=np.intp), None,
                   kinds if any(kinds) else None)


def load_ddalpha(name, problem):
    """One of ddalpha's two-class problems: gzipped text, values apart by blanks, a header row
    of names, every attribute a number and the class last (numbers or words)."""
    import pandas as pd
    path = os.path.join(r_data("ddalpha"), problem + ".txt.gz")
    if not os.path.exists(path):
        raise missing_package(path, "r-cran-ddalpha")
    try:
        table = pd.read_csv(path, sep=r"\s+")
    except (OSError, EOFError, UnicodeDecodeError, ValueError) as e:
        # The parser's messages may run over lines; the error is one.
        raise KitError(f"{path}: {' '.join(str(e).split())}") from None
    label = table.iloc[:, -1]
    table = table.iloc[:, :-1]
    words = [c for c in table.columns if not pd.api.types.is_numeric_dtype(table[c].dtype)]
    if words:
        raise KitError(f"{path}: {words[0]} holds values that are not numbers")
    if label.isna().any():
        raise KitError(f"{path}: an example without its class")
    # The class values in their order as numbers when they are numbers, else as words.
    values = sorted(label.unique())
    return Dataset(name, f"R's ddalpha {problem}", [str(c) for c in table.columns],
                   [str(v) for v in values], table.to_numpy(dtype=float),
                   np.searchsorted(np.array(values), label.to_numpy()).astype(np.intp))


def read_idx(path, dimensions):
    """The unsigned bytes of a gzipped IDX file as an array of the given number of dimensions."""
    try:
        with gzip.open(path, "rb") as f:
            raw = f.read()
    except (OSError, EOFError) as e:
        raise KitError(f"{path}: {e}") from None
    # Two zero bytes, the type (8: unsigned byte), the number of dimensions, then each
    # dimension's size as a big-endian 32-bit integer.
    start = 4 + 4 * dimensions
    if len(raw) < start or raw[:4] != bytes([0, 0, 8, dimensions]):
        raise KitError(f"{path}: not an IDX file of unsigned bytes in {dimensions} dimensions")
    shape = tuple(np.frombuffer(raw, dtype=">u4", count=dimensions, offset=4).astype(int))
    if len(raw) - start != np.prod(shape):
        raise KitError(f"{path}: {len(raw) - start} bytes of data for a shape of {shape}")
    return np.frombuffer(raw, dtype=np.uint8, offset=start).reshape(shape)


def load_fashion_mnist():
    """The 60 000 training then the 10 000 test images, each 28 x 28 pixels."""
    parts = ("train", "t10k")
    paths = [os.path.join(FASHION_DIR, f"{part}-{kind}-ubyte.gz")
             for part in parts for kind in ("images-idx3", "labels-idx1")]
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        raise KitError(f"{missing[0]} is missing; install dataset-fashion-mnist"
                           " (apt-get install dataset-fashion-mnist)")
    images, labels = [], []
    for images_path, labels_path in zip(paths[::2], paths[1::2]):
        images.append(read_idx(images_path, 3))
        labels.append(read_idx(labels_path, 1))
        if len(images[-1]) != len(labels[-1]):
            raise KitError(f"{images_path}: {len(images[-1])} images, but {labels_path}"
                               f" has {len(labels[-1])} labels")
    data = np.concatenate(images).reshape(-1, 28 * 28)
    target = np.concatenate(labels)
    if target.max() >= len(FASHION_CLASSES):
        raise KitError(f"{FASHION_DIR}: a label {target.max()} beyond the 10 classes")
    return Dataset(FASHION_MNIST, "Fashion-MNIST, the training then the test images",
                   [f"pixel{j}" for j in range(1, data.shape[1] + 1)], list(FASHION_CLASSES),
                   data, target, len(images[0]))


def own_split(dataset):
    """The dataset's own split: its training examples, and the rest, its test examples, both
    with one source line so that the two files share one header."""
    source = f"{dataset.name}, its own split: the pool from the training examples, the test" \
             " set its test examples"
    cut = dataset.training
    return (dataclasses.replace(dataset, source=source, data=dataset.data[:cut],
                                target=dataset.target[:cut], training=None),
            dataclasses.replace(dataset, source=source, data=dataset.data[cut:],
                                target=dataset.target[cut:], training=None))


def pool_images(dataset, block):
    """Each image as the means of its block x block squares of pixels: fewer features at a
    fraction of the fitting time, for learning curves into the thousands of labels."""
    side = round(len(dataset.features) ** 0.5)
    if side * side != len(dataset.features) or side % block:
        raise KitError(f"--pool {block}: the images are {side} x {side} pixels; use a"
                           f" divisor of {side}")
    cells = side // block
    images = dataset.data.reshape(-1, cells, block, cells, block).astype(float)
    data = images.mean(axis=(2, 4)).reshape(len(dataset.data), cells * cells)
    return dataclasses.replace(dataset, data=data,
                               source=f"{dataset.source}, means of {block} x {block} pixels",
                               features=[f"cell{j}" for j in range(1, cells * cells + 1)])


def subsample(dataset, size, seed):
    """size examples drawn without replacement, in their original order."""
    n = len(dataset.target)
    if size > n:
        raise KitError(f"--size {size} is more than the {n} examples of {dataset.name}")
    chosen = np.sort(np.random.default_rng(seed).choice(n, size, replace=False))
    return dataclasses.replace(dataset, data=dataset.data[chosen], target=dataset.target[chosen],
                               training=None)


def header(dataset):
    lines = [f"% {dataset.source}", f"@relation {dataset.name}", ""]
    kinds = dataset.kinds or [None] * len(dataset.features)
    lines += [f"@attribute {quote(f)} " + ("numeric" if kind is None else
                                           "{" + ",".join(quote(v) for v in kind) + "}")
              for f, kind in zip(dataset.features, kinds)]
    lines += ["@attribute class {" + ",".join(quote(c) for c in dataset.classes) + "}", "", "@data"]
    return "\n".join(lines) + "\n"


def byte_rows(data, target, classes, name=quote):
    """The data lines of byte-valued examples as text, a chunk of rows at a time; name(value)
    writes a class. Every pixel and every class ending a line is one token; a table holds each
    token's characters, padded, and a mask picks the real ones out, so no Python loop runs over
    the values."""
    tokens = [f"{v}," for v in range(256)] + [name(c) + "\n" for c in classes]
    encoded = [t.encode() for t in tokens]
    width = max(len(t) for t in encoded)
    table = np.zeros((len(encoded), width), dtype=np.uint8)
    lengths = np.array([len(t) for t in encoded])
    for i, t in enumerate(encoded):
        table[i, :len(t)] = np.frombuffer(t, dtype=np.uint8)
    used = np.arange(width) < lengths[:, None]
    for start in range(0, len(target), CHUNK_ROWS):
        rows = np.hstack([data[start:start + CHUNK_ROWS].astype(np.intp),
                          256 + target[start:start + CHUNK_ROWS, None].astype(np.intp)])
        yield table[rows][used[rows]].tobytes()


def float_rows(data, target, classes, kinds=None, name=quote):
    """The data lines: numbers as Python writes them, nominal values by name(value), '?' for
    NaN."""
    kinds = kinds or [None] * data.shape[1]

    def value(v, kind):
        if v != v:
            return "?"
        return repr(float(v)) if kind is None else name(kind[int(v)])

    yield "".join(",".join(value(v, kind) for v, kind in zip(row, kinds)) + "," +
                  name(classes[t]) + "\n" for row, t in zip(data, target)).encode()


def csv_field(text):
    """A value as a CSV field, quoted where it needs to be."""
    if any(c in text for c in ',;\t"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def csv_header(dataset):
    """The header row. A CSV file declares no types: run reads a column of numbers as numeric,
    so a nominal attribute of numbers cannot be written as one."""
    for feature, kind in zip(dataset.features, dataset.kinds or ()):
        if kind is not None and all(number(v) is not None for v in kind):
            raise KitError(f"{dataset.name}: its nominal attribute {feature} has numbers for"
                           " values, which a CSV file would make numeric; write it as ARFF"
                           " (.arff)")
    return ",".join(csv_field(name) for name in [*dataset.features, "class"]) + "\n"


def kind_written(path):
    """What a file of this name is written as: arff or csv, as run reads them; OptionError for
    a name that says neither."""
    kind = kind_of(path)
    if kind is None:
        raise OptionError(f"{path}: name the file .arff, .arff.gz or .csv, for ARFF (gzipped) or"
                          " CSV")
    return kind


def write_dataset(path, dataset):
    """Writes the dataset as its name says: ARFF (.arff, gzipped for .arff.gz) or CSV with a
    header row (.csv)."""
    kind = kind_written(path)
    name = quote if kind == "arff" else csv_field
    top = header(dataset) if kind == "arff" else csv_header(dataset)
    if dataset.data.dtype == np.uint8:
        chunks = byte_rows(dataset.data, dataset.target, dataset.classes, name)
    else:
        chunks = float_rows(dataset.data, dataset.target, dataset.classes, dataset.kinds, name)
    try:
        with (gzip.open if path.lower().endswith(".gz") else open)(path, "wb") as f:
            f.write(top.encode())
            for chunk in chunks:
                f.write(chunk)
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


PROBLEMS = ("binary", "multi-class")


@dataclasses.dataclass(frozen=True)
class Entry:
    """A dataset of the registry: where it comes from, the Debian packages it needs, how it is
    loaded, and its size as written (the tests check it), known without loading it."""
    source: str
    packages: tuple
    load: object  # () -> Dataset
    examples: int
    attributes: int
    classes: int
    test: int = 0  # the examples of its own test set, the last ones, for --test

    @property
    def problem(self):
        """binary or multi-class: results across datasets are reported apart for each."""
        return PROBLEMS[0] if self.classes == 2 else PROBLEMS[1]

    def installed(self):
        """Whether its packages are installed, by a look at their files, not a load."""
        found = {"python3-sklearn": lambda: importlib.util.find_spec("sklearn"),
                 "python3-rdata": lambda: importlib.util.find_spec("rdata"),
                 "weka": lambda: os.path.isdir(WEKA_DIR),
                 "r-cran-mlbench": lambda: os.path.isdir(r_data("mlbench")),
                 "r-cran-kernlab": lambda: os.path.isdir(r_data("kernlab")),
                 "r-cran-ddalpha": lambda: os.path.isdir(r_data("ddalpha")),
                 "dataset-fashion-mnist": lambda: os.path.isdir(FASHION_DIR)}
        return all(found[p]() for p in self.packages)


def _scikit_learn(name, *size):
    return name, Entry("scikit-learn", ("python3-sklearn",), lambda: load_scikit_learn(name),
                       *size)


def _weka(name, files, *size, test=0):
    return name, Entry(f"Weka's example{'s' * (len(files) > 1)} {' and '.join(files)}",
                       ("weka",), lambda: load_weka(name, *files), *size, test=test)


def _rda(name, package, problem, class_column, *size, drop=()):
    return name, Entry(f"R's {package} {problem}", (f"r-cran-{package}", "python3-rdata"),
                       lambda: load_rda(name, package, problem, class_column, drop), *size)


def _ddalpha(name, problem, *size):
    return name, Entry(f"R's ddalpha {problem}", ("r-cran-ddalpha",),
                       lambda: load_ddalpha(name, problem), *size)


# Every dataset the command writes: name, source, size (examples, attributes, classes).
# mlbench's HouseVotes84, Ionosphere, PimaIndiansDiabetes and Soybean are the examples of
# Weka's vote, ionosphere, diabetes and soybean, and Weka's glass those of mlbench's Glass
# with a seventh class that has no example: each is here once.
REGISTRY = dict((
    _scikit_learn("breast_cancer", 569, 30, 2),
    _scikit_learn("digits", 1797, 64, 10),
    _scikit_learn("iris", 150, 4, 3),
    _scikit_learn("wine", 178, 13, 3),
    _weka("credit_g", ["credit-g.arff"], 1000, 20, 2),
    _weka("diabetes", ["diabetes.arff"], 768, 8, 2),
    _weka("ionosphere", ["ionosphere.arff"], 351, 34, 2),
    _weka("segment", ["segment-challenge.arff", "segment-test.arff"], 2310, 19, 7,
          test=810),
    _weka("soybean", ["soybean.arff"], 683, 35, 19),
    _weka("unbalanced", ["unbalanced.arff"], 856, 32, 2),
    _weka("vote", ["vote.arff"], 435, 16, 2),
    _weka("weka_breast_cancer", ["breast-cancer.arff"], 286, 9, 2),
    _rda("dna", "mlbench", "DNA", "Class", 3186, 180, 3),
    _rda("glass", "mlbench", "Glass", "Type", 214, 9, 6),
    _rda("letter_recognition", "mlbench", "LetterRecognition", "lettr", 20000, 16, 26),
    _rda("mlbench_breast_cancer", "mlbench", "BreastCancer", "Class", 699, 9, 2,
         drop=("Id",)),
    _rda("satellite", "mlbench", "Satellite", "classes", 6435, 36, 6),
    _rda("shuttle", "mlbench", "Shuttle", "Class", 58000, 9, 7),
    _rda("sonar", "mlbench", "Sonar", "Class", 208, 60, 2),
    _rda("vehicle", "mlbench", "Vehicle", "Class", 846, 18, 4),
    _rda("vowel", "mlbench", "Vowel", "Class", 990, 10, 11),
    _rda("zoo", "mlbench", "Zoo", "type", 101, 16, 7),
    _rda("income", "kernlab", "income", "INCOME", 8993, 13, 9),
    _rda("musk", "kernlab", "musk", "Class", 476, 166, 2),
    _rda("promotergene", "kernlab", "promotergene", "Class", 106, 57, 2),
    _rda("spam", "kernlab", "spam", "type", 4601, 57, 2),
    _rda("ticdata", "kernlab", "ticdata", "CARAVAN", 9822, 85, 2),
    _ddalpha("banknoten", "banknoten", 200, 6, 2),
    _ddalpha("bloodtransfusion", "bloodtransfusion", 748, 3, 2),
    _ddalpha("bupa", "bupa", 345, 6, 2),
    _ddalpha("haberman", "haberman", 306, 3, 2),
    _ddalpha("heart", "heart", 270, 13, 2),
    _ddalpha("indian_liver_patient", "indian_liver_patient_1vs2", 579, 10, 2),
    _ddalpha("vertebral_column", "vertebral_column", 310, 6, 2),
)) | {FASHION_MNIST: Entry(f"Fashion-MNIST ({FASHION_DIR})", ("dataset-fashion-mnist",),
                          load_fashion_mnist, 70000, 784, 10, test=10000)}


OWN_SPLIT = [name for name, entry in REGISTRY.items() if entry.test]


def listing():
    """The registry as a table: each dataset's size, binary or multi-class, where it comes from
    (its own split, for --test) and the packages it needs, from the table alone."""
    rows = [("name", "examples", "attributes", "classes", "problem", "source")]
    for name, entry in REGISTRY.items():
        split = (f", its own split {entry.examples - entry.test} + {entry.test} (--test)"
                 if entry.test else "")
        needs = (f"({', '.join(entry.packages)})" if entry.installed() else
                 f"(not installed: apt-get install {' '.join(entry.packages)})")
        rows.append((name, str(entry.examples), str(entry.attributes), str(entry.classes),
                     entry.problem, f"{entry.source}{split} {needs}"))
    widths = [max(len(row[j]) for row in rows) for j in range(5)]
    return "".join(f"{r[0]:{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}"
                   f"  {r[3]:>{widths[3]}}  {r[4]:{widths[4]}}  {r[5]}\n" for r in rows)


def parser(prog):
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0]
                                + " Without NAME, lists the datasets and where they come from.")
    p.add_argument("name", metavar="NAME", nargs="?", choices=tuple(REGISTRY),
                   help="one of " + ", ".join(REGISTRY))
    p.add_argument("--all", metavar="DIR", help="write every dataset of the registry into DIR"
                   " as NAME.arff, whole, and those with their own split as that split"
                   " (NAME.arff and NAME-test.arff)")
    p.add_argument("out", metavar="OUT", nargs="?", help="the file to write: ARFF (.arff, or"
                   " gzipped .arff.gz) or CSV with a header row (.csv), as its name says")
    p.add_argument("--size", type=int, help="write a random sample of this many examples"
                   " (default: all)")
    p.add_argument("--seed", type=int, help="the sample's seed (default 1)")
    p.add_argument("--pool", type=int, metavar="K", help=f"{FASHION_MNIST} only: each image as"
                   " the means of its K x K squares of pixels (K a divisor of 28)")
    p.add_argument("--test", metavar="TEST", help=f"{', '.join(OWN_SPLIT)} only: its own"
                   " split, OUT from the training examples alone (--size draws from them),"
                   " the test examples in TEST (written as its name says), for the experiment's"
                   " --test (default: one file of all the examples)")
    return p


def write_all(folder):
    """Every dataset of the registry into folder; the names of the files written. Refuses before
    writing anything when a package is missing."""
    missing = sorted({p for entry in REGISTRY.values() if not entry.installed()
                      for p in entry.packages})
    if missing:
        raise KitError(f"not installed: {', '.join(missing)}; run: apt-get install"
                       f" {' '.join(missing)}")
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise KitError(f"{folder}: {e.strerror}") from None
    names = {name: [f"{name}.arff"] + ([f"{name}-test.arff"] if entry.test else [])
             for name, entry in REGISTRY.items()}
    held = lines.lock_directory(folder)
    try:
        # Before anything is loaded: a file of the user's there is never written over.
        outputs.claim(folder, [n for files in names.values() for n in files], [], "--all")
        written = []
        for name, entry in REGISTRY.items():
            dataset = entry.load()
            parts = own_split(dataset) if entry.test else (dataset,)
            for file, part in zip(names[name], parts):
                written.append(os.path.join(folder, file))
                write_dataset(written[-1], part)
        return written
    finally:
        os.close(held)


def main(p, a):
    if a.all is not None:
        if a.name is not None or a.out is not None or any(
                v is not None for v in (a.size, a.seed, a.pool, a.test)):
            p.error("--all takes no other argument")
        for path in write_all(a.all):
            print(path)
        return 0
    if a.name is None:
        print(listing(), end="")
        return 0
    if a.out is None:
        p.error("give the file to write: NAME OUT.arff (or OUT.csv)")
    for path in (a.out, a.test):
        if path is not None:
            kind_written(path)
    if a.pool is not None and (a.name != FASHION_MNIST or a.pool < 1):
        p.error(f"--pool takes a positive K, for {FASHION_MNIST} only")
    if a.size is not None and a.size < 1:
        p.error("--size must be at least 1")
    if a.seed is not None and not 0 <= a.seed < 2 ** 32:
        p.error("--seed must be from 0 to 4294967295")
    if a.seed is not None and a.size is None:
        p.error("--seed takes effect only with --size")
    if a.test is not None and a.name not in OWN_SPLIT:
        p.error(f"--test is for {' and '.join(OWN_SPLIT)}, which come with their own test sets;"
                f" {a.name} has none")
    if a.test is not None and os.path.abspath(a.test) == os.path.abspath(a.out):
        p.error("--test must name another file than OUT")
    test = None
    dataset = REGISTRY[a.name].load()
    if a.test is not None:
        dataset, test = own_split(dataset)
    if a.size is not None:
        dataset = subsample(dataset, a.size, 1 if a.seed is None else a.seed)
    if a.pool is not None:
        dataset = pool_images(dataset, a.pool)
        test = None if test is None else pool_images(test, a.pool)
    write_dataset(a.out, dataset)
    if test is not None:
        write_dataset(a.test, test)
    return 0
