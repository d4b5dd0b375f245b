"""Writes a dataset as an ARFF file, the class last: one that scikit-learn ships, or
Fashion-MNIST from Debian's dataset-fashion-mnist package (with --test, as its own split: the
pool from its training images, its test images in a second file)."""

import argparse
import dataclasses
import gzip
import os

import numpy as np

from .errors import KitError

LOADERS = ("breast_cancer", "digits", "iris", "wine")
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
    lines += [f"@attribute {quote(f)} numeric" for f in dataset.features]
    lines += ["@attribute class {" + ",".join(quote(c) for c in dataset.classes) + "}", "", "@data"]
    return "\n".join(lines) + "\n"


def byte_rows(data, target, classes):
    """The data lines of byte-valued examples as text, a chunk of rows at a time. Every pixel
    and every class ending a line is one token; a table holds each token's characters, padded,
    and a mask picks the real ones out, so no Python loop runs over the values."""
    tokens = [f"{v}," for v in range(256)] + [quote(c) + "\n" for c in classes]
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


def float_rows(data, target, classes):
    yield "".join(",".join(repr(float(v)) for v in row) + "," + quote(classes[t]) + "\n"
                  for row, t in zip(data, target)).encode()


def write_arff(path, dataset):
    rows = byte_rows if dataset.data.dtype == np.uint8 else float_rows
    try:
        with open(path, "wb") as f:
            f.write(header(dataset).encode())
            for chunk in rows(dataset.data, dataset.target, dataset.classes):
                f.write(chunk)
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None


SOURCES = {name: "scikit-learn" for name in LOADERS} | {
    FASHION_MNIST: f"Debian's dataset-fashion-mnist ({FASHION_DIR})"}


def parser(prog):
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0]
                                + " Without NAME, lists the datasets and where they come from.")
    p.add_argument("name", metavar="NAME", nargs="?", choices=tuple(SOURCES),
                   help="one of " + ", ".join(SOURCES))
    p.add_argument("out", metavar="OUT.arff", nargs="?", help="the ARFF file to write")
    p.add_argument("--size", type=int, help="write a random sample of this many examples"
                   " (default: all)")
    p.add_argument("--seed", type=int, help="the sample's seed (default 1)")
    p.add_argument("--pool", type=int, metavar="K", help=f"{FASHION_MNIST} only: each image as"
                   " the means of its K x K squares of pixels (K a divisor of 28)")
    p.add_argument("--test", metavar="TEST.arff", help=f"{FASHION_MNIST} only: its own split,"
                   " OUT.arff from the training images alone (--size draws from them), the test"
                   " images in TEST.arff, for the experiment's --test (default: one file of all"
                   " the images)")
    return p


def main(p, a):
    if a.name is None:
        print("".join(f"{name:16}{source}\n" for name, source in SOURCES.items()), end="")
        return 0
    if a.out is None:
        p.error("give the ARFF file to write: NAME OUT.arff")
    if a.pool is not None and (a.name != FASHION_MNIST or a.pool < 1):
        p.error(f"--pool takes a positive K, for {FASHION_MNIST} only")
    if a.size is not None and a.size < 1:
        p.error("--size must be at least 1")
    if a.seed is not None and a.size is None:
        p.error("--seed takes effect only with --size")
    if a.test is not None and a.name != FASHION_MNIST:
        p.error(f"--test is for {FASHION_MNIST}, which comes with its own test images")
    if a.test is not None and os.path.abspath(a.test) == os.path.abspath(a.out):
        p.error("--test must name another file than OUT.arff")
    test = None
    dataset = load_fashion_mnist() if a.name == FASHION_MNIST else load_scikit_learn(a.name)
    if a.test is not None:
        dataset, test = own_split(dataset)
    if a.size is not None:
        dataset = subsample(dataset, a.size, 1 if a.seed is None else a.seed)
    if a.pool is not None:
        dataset = pool_images(dataset, a.pool)
        test = None if test is None else pool_images(test, a.pool)
    write_arff(a.out, dataset)
    if test is not None:
        write_arff(a.test, test)
    return 0
