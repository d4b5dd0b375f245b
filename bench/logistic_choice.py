"""How the built-in logistic model's scaling and iteration cap were chosen: one fit on all the
labels of each dataset, for each candidate, with its iterations, seconds and test error.

Usage: bench/logistic_choice.py DIR [--datasets A,B,...] [--candidates A,B,...]

DIR holds the registry's datasets as experiment/datasets --all DIR writes them; a dataset with a
DIR/NAME-test.arff is scored on it, the others on a seeded 30% drawn per class (as a run draws
its test set). Each line: dataset, candidate, iterations (the largest over the classes' fits),
whether the fit stopped at its cap, seconds, test error in percent. The features are encoded as
the built-in learner encodes them. Numeric libraries on one thread each.
"""

import os

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import argparse  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "experiment"))

from alkit import tables  # noqa: E402
from alkit.learners import builtin, estimator  # noqa: E402


def candidate(name):
    """A maker of the model a candidate names: SCALER-CAP, the scaler standard (mean 0,
    variance 1) or range (each feature's training range to [0, 1]), at most CAP lbfgs
    iterations."""
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import MinMaxScaler, StandardScaler
    scaler, cap = name.split("-")
    make_scaler = {"standard": StandardScaler, "range": MinMaxScaler}[scaler]
    return lambda labels: make_pipeline(make_scaler(), LogisticRegression(max_iter=int(cap)))


def split(table, seed=1, share=0.3):
    rng = numpy.random.default_rng(seed)
    test = numpy.zeros(len(table.labels), dtype=bool)
    for c in numpy.unique(table.labels[table.labels >= 0]):
        members = numpy.flatnonzero(table.labels == c)
        rng.shuffle(members)
        test[members[: round(share * len(members))]] = True
    keep = table.labels >= 0

    def part(rows):
        return tables.Table(table.attributes, table.raw[rows], table.labels[rows])
    return part(keep & ~test), part(keep & test)


def main(argv):
    p = argparse.ArgumentParser(prog="bench/logistic_choice.py",
                                description=__doc__.split("\n\n")[0])
    p.add_argument("dir")
    p.add_argument("--datasets")
    p.add_argument("--candidates", default="standard-2000,range-2000,standard-300,range-300")
    a = p.parse_args(argv)
    names = a.datasets.split(",") if a.datasets else sorted(
        f[:-5] for f in os.listdir(a.dir) if f.endswith(".arff") and not f.endswith("-test.arff"))
    reader = tables.Reader()
    print("| dataset | candidate | iterations | capped | s | test error % |")
    print("|---|---|---:|---|---:|---:|", flush=True)
    for name in names:
        data = reader.table(os.path.join(a.dir, name + ".arff"))
        given = os.path.join(a.dir, name + "-test.arff")
        train, test = (data, reader.table(given)) if os.path.exists(given) else split(data)
        for chosen in a.candidates.split(","):
            begin = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                fitted = builtin.Fitted(train, candidate(chosen))
            seconds = time.perf_counter() - begin
            error = 100 * numpy.mean(fitted.probabilities(test).argmax(axis=1) != test.labels)
            step = estimator.last_step(fitted.model)
            done = int(numpy.max(step.n_iter_))
            print(f"| {name} | {chosen} | {done} | {'yes' if done >= step.max_iter else ''} |"
                  f" {seconds:.1f} | {error:.2f} |", flush=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
