"""The experiment kit's speed: an experiment's wall time against the time its learner spends
fitting and predicting.

Usage: bench/kit_speed.py [--bin DIR] [--seeds K] [--rounds N] [--jobs J]

For digits and breast cancer with logistic regression, K seeds (default 3), the driver runs in
this process (--jobs 1) or with J worker processes, while every model it fits and every
prediction it makes is recorded; the floor is the same fits and predictions replayed in a plain
loop, side by side in the same run. Prints one table row per dataset with medians over N rounds,
and `make demo`'s wall time.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "experiment"))

import alkit  # noqa: E402
from alkit import datasets  # noqa: E402
from alkit.learners import builtin  # noqa: E402


class Recorder:
    """Wraps the built-in learner's model so that every fit and prediction is kept for replay."""

    def __init__(self):
        self.calls = []
        self.original = builtin.Fitted

    def __enter__(self):
        recorder = self

        class Recorded(recorder.original):
            def __init__(self, train, make, start=None):
                super().__init__(train, make, start)
                self.record = (train, make, [])
                recorder.calls.append(self.record)

            def probabilities(self, test):
                self.record[2].append(test)
                return super().probabilities(test)

        builtin.Fitted = Recorded
        return self

    def __exit__(self, *exception):
        builtin.Fitted = self.original

    def replay(self):
        start = time.perf_counter()
        for train, make, tests in self.calls:
            fitted = self.original(train, make)
            for test in tests:
                fitted.probabilities(test)
        return time.perf_counter() - start


def experiment(data, out, seeds, jobs, bin_dir):
    with open(os.devnull, "w") as null:
        saved = sys.stderr
        sys.stderr = null
        try:
            start = time.perf_counter()
            alkit.run_experiment(data, out=out, model="logistic", repeats=seeds, jobs=jobs,
                                 bin=bin_dir)
            return time.perf_counter() - start
        except alkit.errors.KitError as e:
            sys.exit(f"the experiment on {data} failed: {e}")
        finally:
            sys.stderr = saved


def main(argv):
    p = argparse.ArgumentParser(prog="bench/kit_speed.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    p.add_argument("--seeds", type=int, default=3)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--jobs", type=int, default=1)
    a = p.parse_args(argv)
    bin_dir = os.path.abspath(a.bin)
    print("| dataset | seeds | fits | predictions | wall s | fit + predict s | x floor | target |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("digits", "breast_cancer"):
            data = os.path.join(scratch, name + ".arff")
            datasets.write_dataset(data, datasets.load_scikit_learn(name))
            walls, floors = [], []
            for _ in range(a.rounds):
                with Recorder() as recorder:
                    walls.append(experiment(data, os.path.join(scratch, "out"), a.seeds, 1,
                                            bin_dir))
                floors.append(recorder.replay())
            wall, floor = statistics.median(walls), statistics.median(floors)
            predictions = sum(len(c[4]) for c in recorder.calls)
            print(f"| {name} | {a.seeds} | {len(recorder.calls)} | {predictions} | {wall:.2f} |"
                  f" {floor:.2f} | {wall / floor:.2f} | 1.3 |")
            if a.jobs > 1:
                parallel = statistics.median(
                    experiment(data, os.path.join(scratch, "out"), a.seeds, a.jobs, bin_dir)
                    for _ in range(a.rounds))
                print(f"| {name}, --jobs {a.jobs} | {a.seeds} | | | {parallel:.2f} | | | |")
    start = time.perf_counter()
    subprocess.run(["bash", os.path.join(ROOT, "experiment", "demo")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"\nmake demo (built): {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
