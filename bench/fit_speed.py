"""The built-in logistic model's fits at full resolution: what one fit of Fashion-MNIST's 784
pixels costs, from a cold start and from the previous point's solution (--warm-start), and what
the R fits of a committee point cost on one thread and side by side.

Usage: bench/fit_speed.py [--sizes N,N,...] [--members R] [--threads T]

Training sets are drawn from the 60 000 training images (seeded), scored on the 10 000 test
images. For each size N: the cold fit (the built-in model: standardised pixels, C = 1, lbfgs up
to 2000 iterations), then a warm fit on the same N started from the solution on the first 90% of
them (a point of the schedule about 10% earlier), with the iterations, the test error and the
test predictions that differ from the cold fit's. Then R fits of distinct 66% resamples of the
largest N on one thread and on T threads (the learner's own fit_all). Numeric libraries on one
thread each (OMP_NUM_THREADS, OPENBLAS_NUM_THREADS = 1, set before numpy loads).
"""

import os

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import argparse  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "experiment"))

from alkit import datasets, lines, tables  # noqa: E402
from alkit.learners import LearnerSpec, Triple, builtin  # noqa: E402


def table(dataset, rows):
    attributes = [(f, "NUMERIC") for f in dataset.features] + [("class", dataset.classes)]
    return tables.Table(attributes, dataset.data[rows].astype(float), dataset.target[rows].astype(int))


def fit(train, start=None):
    make = lambda labels: builtin.MODELS["logistic"].make(1, labels)  # noqa: E731
    begin = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = builtin.Fitted(train, make, start)
    return fitted, time.perf_counter() - begin


def iterations(fitted):
    return int(numpy.max(fitted.model.steps[-1][1].n_iter_))


def main(argv):
    p = argparse.ArgumentParser(prog="bench/fit_speed.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--sizes", default="1000,2500,5000")
    p.add_argument("--members", type=int, default=10)
    p.add_argument("--threads", type=int, default=10)
    a = p.parse_args(argv)
    sizes = [int(n) for n in a.sizes.split(",")]
    dataset = datasets.load_fashion_mnist()
    training = dataset.training
    test = table(dataset, numpy.arange(training, len(dataset.target)))
    order = numpy.random.default_rng(1).permutation(training)
    print(f"BLAS: {numpy.__config__.get_info('blas_opt_info').get('libraries', '?')}"
          if hasattr(numpy.__config__, "get_info") else "")
    print("| examples | start | s | iterations | test error % | predictions differing |")
    print("|---:|---|---:|---:|---:|---:|")
    for n in sizes:
        cold, seconds = fit(table(dataset, numpy.sort(order[:n])))
        predicted = cold.probabilities(test).argmax(axis=1)
        error = 100 * numpy.mean(predicted != test.labels)
        print(f"| {n} | cold | {seconds:.1f} | {iterations(cold)} | {error:.2f} | |", flush=True)
        before, _ = fit(table(dataset, numpy.sort(order[: n * 9 // 10])))
        warm, seconds = fit(table(dataset, numpy.sort(order[:n])), before)
        moved = warm.probabilities(test).argmax(axis=1)
        error = 100 * numpy.mean(moved != test.labels)
        print(f"| {n} | warm, from {n * 9 // 10} | {seconds:.1f} | {iterations(warm)} |"
              f" {error:.2f} | {int(numpy.sum(moved != predicted))} |", flush=True)
    n = sizes[-1]
    rng = numpy.random.default_rng(2)
    with tempfile.TemporaryDirectory() as scratch:
        header = ["@relation fashion"] + [f"@attribute {f} numeric" for f in dataset.features] \
            + ["@attribute class {" + ",".join(datasets.quote(c) for c in dataset.classes) + "}",
               "@data"]
        triples = []
        for i in range(a.members):
            rows = numpy.sort(order[:n][rng.random(n) < 0.66])
            path = os.path.join(scratch, "point-0", f"binary-{i}")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            lines.write_dataset(path, header, [",".join(map(str, dataset.data[r])) + ","
                                               + datasets.quote(dataset.classes[dataset.target[r]])
                                               for r in rows])
            triples.append(Triple(path, path, path + ".predict"))
        for threads in (1, a.threads):
            learner = builtin.Builtin(LearnerSpec("model", "logistic"), 1)
            learner.threads = threads
            begin = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                learner.fit_all(triples, False)
            print(f"\n{a.members} fits of 66% resamples of {n} on {threads} thread(s):"
                  f" {time.perf_counter() - begin:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
