"""How honest a labelling session's estimate is: simulated sessions on labelled datasets, each a
cold start drawn as the experiment draws its bootstrap set and answered from the true labels to
the end of the walk. Per dataset and figure: the mean estimate against the mean truth (apart by
more than two standard errors of their difference?) and how often the 95% interval covers the
truth (an upper bound: how often the truth is below it).

The truths: for the committee and the bootstrap model, which learnt from no answer, their error
on the whole stream, which is what the estimate estimates; for the model on the answers (the
cross-validation, progressive and training-error figures), the final model's error on a test
set held out from the pool (30%, drawn by the session's seed), and on the pool's examples it
was not trained on. The latter are mostly those where the committee agrees, the easier ones:
no estimate over the whole pool is meant to match it.

A truth measured on n examples is itself a sample: its standard error sqrt(t (1 - t) / n) adds
to the estimate's, and an interval that covers the model's error at 95% covers the measured
truth less often. So coverage is also judged with the truth's noise allowed: each half-width
and the truth's own (z standard errors of it) added in quadrature. --pool N keeps the truth
precise on a large dataset: a pool of N examples, all the others held out.

    PYTHONPATH=experiment python3 bench/label_coverage.py --sessions 50 --jobs 6 \
        breast_cancer diabetes wine vehicle
    PYTHONPATH=experiment python3 bench/label_coverage.py --sessions 50 --jobs 6 --pool 1000 \
        satellite dna letter_recognition segment
"""

import argparse
import dataclasses
import functools
import glob
import json
import math
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "experiment"))

from alkit import lines, predictions, tables  # noqa: E402
from alkit.label import estimate, model as models, session as sessions  # noqa: E402

BIN = os.path.join(ROOT, "build", "bin")
# What the model on the answers is measured against, and how the table says it.
AGAINST = {"held-out": "the final model on a held-out test set",
           "rest": "the final model on the pool's unlabelled rest"}


@dataclasses.dataclass(frozen=True)
class Truth:
    """A truth and its standard error as a sample (0 for a whole stream, known exactly)."""
    value: float
    se: float


@dataclasses.dataclass(frozen=True)
class Measured:
    """One figure of one session and the truths it is set against, by kind: its own name for
    the committee and the bootstrap model, "held-out" and "rest" for the model on the
    answers."""
    name: str
    of: str
    error: float
    low: float
    high: float
    sides: int
    truths: dict


@dataclasses.dataclass(frozen=True)
class Study:
    """A dataset's simulated sessions: its classes, and each session's figures ([Measured])."""
    dataset: str
    classes: int
    sessions: list


@dataclasses.dataclass(frozen=True)
class Row:
    """One line of the table: a figure over the sessions against one truth. covered and fair
    count the sessions whose interval covers the truth, and with the truth's noise allowed."""
    dataset: str
    classes: int
    figure: str
    of: str
    sides: int
    kind: str
    sessions: int
    error: float
    truth: float
    difference: float
    spread: float  # two standard errors of the paired differences' mean
    covered: int
    fair: int
    width: float
    noise: float

    def text(self):
        against = AGAINST.get(self.kind, "its error on the whole stream")
        return (f"| {self.dataset} | {self.classes} | {self.figure} | {against}"
                f" ({self.sessions}) | {100 * self.error:.2f}% | {100 * self.truth:.2f}% |"
                f" {100 * self.difference:+.2f} ({100 * self.spread:.2f}) |"
                f" {100 * self.covered / self.sessions:.0f}% |"
                f" {100 * self.fair / self.sessions:.0f}% | {100 * self.width:.1f} |"
                f" {100 * self.noise:.1f} |")


def one(seed, path, model, size, bin):
    """The figures and truths of one simulated session: a held-out test set of 30% (or all
    but size examples) drawn by the seed, the rest the pool: its classes and [Measured]."""
    header, data = lines.read_dataset_lines(path)
    order = list(range(len(data)))
    random.Random(seed).shuffle(order)
    cut = len(data) - size if size else round(0.3 * len(data))
    held, data = [data[i] for i in sorted(order[:cut])], [data[i] for i in sorted(order[cut:])]
    truth = [line[line.rfind(",") + 1:].strip().strip("'") for line in data]
    with tempfile.TemporaryDirectory() as d:
        pool = os.path.join(d, "pool.arff")
        test = os.path.join(d, "test.arff")
        lines.write_dataset(pool, header, [line[: line.rfind(",")] + ",?" for line in data])
        lines.write_dataset(test, header, held)
        s = sessions.start(os.path.join(d, "s"), pool, bootstrap_fraction=0.1, seed=seed,
                           bin=bin, model=model, batch=len(data))
        try:
            while True:
                batch = s.next()
                if not batch:
                    break
                s.teach([(None, a.id, truth[a.id]) for a in batch], "simulation", "simulation")
            answers = s.answers()
            found = estimate.compute(s, answers)
            plan = s.method.plan(answers)
            number = {c: i for i, c in enumerate(s.classes)}
            stream = numpy.array([number[truth[i]] for i in plan.stream])
            tested = numpy.array(tables.read_arff(test).class_numbers())
            out = s.state_dir("estimate")
            committee = models.vote(s.method.committee_predictions(), len(s.classes)).predicted
            alone = numpy.array([int(p) for p in predictions.predicted(
                os.path.join(out, "bootstrap.predict"))])
            final = models.vote([[int(p) for p in predictions.predicted(f)] for f in sorted(
                glob.glob(os.path.join(out, "final", "binary-*.predict")))],
                len(s.classes)).predicted
            header_im, weighted = s.weighted(answers)
            learner = s.learner()
            try:
                on_test = models.train(s, learner, header_im, weighted,
                                       s.state_dir("held-out"), test).predicted
            finally:
                learner.close()
            rest = numpy.array([i not in answers for i in plan.stream])
            # Each truth and its size: the stream's errors are what the estimate estimates, exactly.
            truths = {"committee": ((committee != stream).mean(), math.inf),
                      "bootstrap model": ((alone != stream).mean(), math.inf),
                      "held-out": ((on_test != tested).mean(), len(tested)),
                      "rest": ((final[rest] != stream[rest]).mean(), rest.sum()) if rest.any()
                      else (math.nan, 1)}
            truths = {kind: Truth(float(t), math.sqrt(t * (1 - t) / n)) for kind, (t, n)
                      in truths.items()}
            return len(s.classes), [Measured(f.name, f.of, f.error, f.low, f.high, f.sides,
                                             truths) for f in found.figures]
        finally:
            s.close()


def dataset(name, directory):
    """The registry's dataset name, written as ARFF in directory; its path."""
    path = os.path.join(directory, name + ".arff")
    subprocess.run([os.path.join(ROOT, "experiment", "datasets"), name, path], check=True,
                   capture_output=True)
    return path


def study(name, directory, sessions, jobs, model="tree", size=0, bin=BIN):
    """The Study of the registry's dataset name (written in directory): the sessions seeded 1
    to sessions, jobs at a time. Exact given the seeds, whatever jobs is."""
    with ProcessPoolExecutor(jobs) as pool:
        found = list(pool.map(functools.partial(one, path=dataset(name, directory), model=model,
                                                size=size, bin=bin), range(1, sessions + 1)))
    return Study(name, found[0][0], [figures for _, figures in found])


def rows(study):
    """The table's rows of a Study, a figure against each of its truths."""
    name, classes, done = study.dataset, study.classes, study.sessions
    out = []
    for k, figure in enumerate(done[0]):
        kinds = (figure.name,) if figure.name in figure.truths else ("held-out", "rest")
        z = estimate.Z_UPPER if figure.sides == 1 else estimate.Z
        for kind in kinds:
            found = numpy.array([[session[k].error, session[k].low, session[k].high,
                                  session[k].truths[kind].value, session[k].truths[kind].se]
                                 for session in done])
            # The pool's rest is empty where the walk asked about every example.
            found = found[~numpy.isnan(found[:, 3])]
            error, low, high, truth, noise = found.T
            difference = error - truth
            spread = 2 * difference.std(ddof=1) / math.sqrt(len(found))
            # Each side its own half-width: the unbiased figures' intervals are not symmetric.
            above = numpy.sqrt((high - error) ** 2 + (z * noise) ** 2)
            below = numpy.sqrt((error - low) ** 2 + (z * noise) ** 2)
            if figure.sides == 1:
                covered = truth <= high
                fair = difference >= -above
            else:
                covered = (low <= truth) & (truth <= high)
                fair = (difference <= below) & (-difference <= above)
            out.append(Row(name, classes, figure.name, figure.of, figure.sides, kind,
                           len(found), float(error.mean()), float(truth.mean()),
                           float(difference.mean()), float(spread), int(covered.sum()),
                           int(fair.sum()), float((high - (error if figure.sides == 1
                                                            else low)).mean()),
                           float(noise.mean())))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("datasets", nargs="+", help="names of experiment/datasets")
    p.add_argument("--sessions", type=int, default=50)
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--model", default="tree")
    p.add_argument("--pool", type=int, default=0,
                   help="the pool's size, the rest held out (default: 70%%, 30%% held out)")
    p.add_argument("--raw", help="also write every session's figures and truths here, as JSON")
    a = p.parse_args()
    print("| dataset | classes | figure | truth (sessions) | mean estimate | mean truth | difference"
          " (2 SE) | coverage of the 95% interval | coverage, the truth's noise allowed | mean"
          " width (an upper bound: above the estimate) | the truth's mean SE |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    raw = {}
    with tempfile.TemporaryDirectory() as d:
        for name in a.datasets:
            found = study(name, d, a.sessions, a.jobs, a.model, a.pool)
            if a.raw:
                raw[name] = [[dataclasses.asdict(m) for m in figures]
                             for figures in found.sessions]
                with open(a.raw, "w") as f:
                    json.dump(raw, f)
            for row in rows(found):
                print(row.text(), flush=True)


if __name__ == "__main__":
    main()
