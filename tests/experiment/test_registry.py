"""Every method of the registry against the contract the kit's outputs rely on, and a method
added as CONTRIBUTING.md shows it: its one module, taken from the document itself, dropped into
a copy of the package, runs beside passive learning, and every output names it."""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from alkit import curves, lines, methods, settings
from alkit.errors import KitError
from alkit.methods import _pool
from test_experiment import BIN, dataset, outputs

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")


def worked_example():
    """The module CONTRIBUTING.md's worked example defines."""
    with open(os.path.join(ROOT, "CONTRIBUTING.md")) as f:
        text = f.read()
    section = text[text.index("## A method, worked through"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def copy_package(scratch, name, text):
    """A copy of the kit's package in scratch/experiment, laid out as in the source tree, with
    the method module name.py of text added."""
    package = os.path.join(scratch, "experiment", "alkit")
    shutil.copytree(os.path.join(ROOT, "experiment", "alkit"), package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    os.makedirs(os.path.join(scratch, "common"))
    shutil.copy(os.path.join(ROOT, "common", "rules.hpp"), os.path.join(scratch, "common"))
    shutil.copy(os.path.join(ROOT, "README.md"), scratch)
    with open(os.path.join(package, "methods", f"{name}.py"), "w") as f:
        f.write(text)


def in_copy(scratch):
    """The environment of a child that imports the copy of the package in scratch."""
    return {**os.environ, "PYTHONPATH": os.path.join(scratch, "experiment"),
            "PYTHONDONTWRITEBYTECODE": "1"}


def run_copy(scratch, *arguments):
    """The experiment command of the copy of the package in scratch, run there."""
    return subprocess.run([sys.executable, "-m", "alkit", "run", *arguments, "--bin", BIN],
                          cwd=scratch, capture_output=True, text=True, env=in_copy(scratch))


def between(text, marker):
    """The lines of text between the comments that open and end marker's part, and where."""
    start = text.index(f"<!-- {marker}:")
    start = text.index("\n", start) + 1
    end = text.index(f"<!-- end of {marker} -->", start)
    return start, end


class Documents(unittest.TestCase):
    def test_the_tables_of_methods_are_the_registrys(self):
        """docs/kit.md's methods and CONTRIBUTING.md's definitions, made from the registry;
        ALKIT_DOCS_UPDATE=1 writes them."""
        for name, marker, made in [("docs/kit.md", "methods", methods.method_table()),
                                   ("CONTRIBUTING.md", "definitions", methods.definition_table())]:
            path = os.path.join(ROOT, name)
            with open(path) as f:
                text = f.read()
            start, end = between(text, marker)
            if os.environ.get("ALKIT_DOCS_UPDATE"):
                with open(path, "w") as f:
                    f.write(text[:start] + made + text[end:])
                continue
            with self.subTest(document=name):
                self.assertEqual(text[start:end], made, f"{name} is stale: ALKIT_DOCS_UPDATE=1")


class Conformance(unittest.TestCase):
    """Every method of the registry, whatever it is, run on one small dataset: what each
    curve's points and training sets must be."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        data = os.path.join(cls.scratch.name, "points.arff")
        dataset(data, 3, 120, 4)
        common = [data, "--methods", ",".join(methods.REGISTRY), "--committee", "adaptive:20",
                  "--runs", "3", "--batch", "7", "--schedule", "20:30", "--seed", "3",
                  "--repeats", "2", "--model", "logistic"]
        cls.outs = {}
        for jobs in ("1", "2"):
            out = cls.outs[jobs] = os.path.join(cls.scratch.name, f"jobs-{jobs}")
            # The package on the path, so that a copy of it is what runs in a copy's suite.
            done = subprocess.run([sys.executable, "-m", "alkit", "run", *common, "--out", out,
                                   "--jobs", jobs, "--bin", BIN], capture_output=True, text=True)
            assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def curve(self, name, seed):
        return curves.read_curve(os.path.join(self.outs["1"], f"{name}-{seed}.curve"))

    def test_the_same_curves_for_any_jobs(self):
        self.assertEqual(outputs(self.outs["1"]), outputs(self.outs["2"]))

    def test_points_and_training_sets(self):
        for seed in (3, 4):
            work = os.path.join(self.outs["1"], f"seed-{seed}")
            pool = set(lines.read_dataset_lines(os.path.join(work, "active", "pool.arff"))[1])
            active = [(r.seen, r.labels) for r in self.curve("active", seed)]
            for name, method in methods.REGISTRY.items():
                with self.subTest(method=name, seed=seed):
                    curve = self.curve(name, seed)
                    if method.level:
                        self.assertEqual(len(curve), 1)
                    elif not method.own_points:
                        self.assertEqual([(r.seen, r.labels) for r in curve], active)
                    sets = []
                    for j, row in enumerate(curve):
                        point = os.path.join(work, name, f"point-{j}")
                        single = os.path.join(point, "train.arff")
                        train = single if os.path.exists(single) else os.path.join(point,
                                                                                   "train.im")
                        sets.append(lines.read_dataset_lines(train)[1])
                        self.assertEqual(len(set(sets[-1])), len(sets[-1]), f"point {j}")
                        self.assertEqual(len(sets[-1]), row.labels, f"point {j}")
                        if train == single:
                            self.assertLessEqual(set(sets[-1]), pool, f"point {j}")
                    for j, (smaller, larger) in enumerate(zip(sets, sets[1:])):
                        self.assertLessEqual(set(smaller), set(larger), f"point {j}")


class Picks(unittest.TestCase):
    """pool_curve takes no pick but step.wanted distinct unlabelled examples of the pool."""

    def test_a_faulty_pick_is_refused_naming_the_method(self):
        step = _pool.Step("train.arff", "pool.stream", (0, 4), 3, 1)
        cases = [
            ([1, 2, 3], None),
            ([1, 1, 2], "seed 5: the method probe picked stream example 1 twice in one batch"),
            ([1, 4, 2], "seed 5: the method probe picked stream example 4, which is labelled"
             " already"),
            ([1, 2, 9], "seed 5: the method probe picked 9, which is no example of the pool of 9"),
            ([1, 2, -1], "seed 5: the method probe picked -1, which is no example of the pool"
             " of 9"),
            ([1, 2, 2.0], "seed 5: the method probe picked 2.0, which is no example of the pool"
             " of 9"),
            ([1, 2], "seed 5: the method probe picked 2 examples where 3 were wanted"),
        ]
        for chosen, message in cases:
            with self.subTest(chosen=chosen):
                if message is None:
                    self.assertEqual(_pool.checked("probe", 5, chosen, step, 9), chosen)
                    continue
                with self.assertRaises(KitError) as caught:
                    _pool.checked("probe", 5, chosen, step, 9)
                self.assertEqual(str(caught.exception), message)

    def test_a_method_whose_pick_repeats_an_example_stops_the_run(self):
        text = ("from . import Method, _pool\n\n\n"
                "def curve(seed, scorer):\n"
                "    return _pool.pool_curve(seed, scorer, 'stuck',\n"
                "                            lambda seed, scorer, step: [0] * step.wanted)\n\n\n"
                "METHOD = Method('stuck', 26, curve, 'tab:olive', baselines=('passive',),"
                " default=False)\n")
        with tempfile.TemporaryDirectory() as scratch:
            copy_package(scratch, "stuck", text)
            dataset(os.path.join(scratch, "points.arff"), 2, 90, 3)
            done = run_copy(scratch, "points.arff", "--out", "out", "--methods", "stuck,passive",
                            "--repeats", "1", "--batch", "4")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr.splitlines()[-1],
                         "run: seed 1: the method stuck picked stream example 0, which is labelled"
                         " already")


class NewMethod(unittest.TestCase):
    def test_one_module_is_a_method_every_output_names(self):
        with tempfile.TemporaryDirectory() as scratch:
            copy_package(scratch, "random_pool", worked_example())
            dataset(os.path.join(scratch, "points.arff"), 2, 90, 3)
            out = os.path.join(scratch, "out")
            done = run_copy(scratch, "points.arff", "--out", out, "--methods",
                            "random-pool,passive", "--schedule", "20:30", "--repeats", "2")
            self.assertEqual(done.returncode, 0, done.stderr)

            self.assertEqual(sorted(n for n in os.listdir(out) if n.endswith(".curve")),
                             ["passive-1.curve", "passive-2.curve", "random-pool-1.curve",
                              "random-pool-2.curve"])
            self.assertIn("random-pool vs passive:", done.stdout)
            self.assertRegex(done.stdout, r"\nrandom-pool +\d")
            with open(os.path.join(out, "results.json")) as f:
                results = json.load(f)
            self.assertEqual(results["methods"], ["passive", "random-pool"])
            self.assertEqual([(c["method"], c["baseline"]) for c in results["comparisons"]],
                             [("random-pool", "passive")])
            self.assertTrue(os.path.getsize(os.path.join(out, "curves.png")) > 0)

            # Its training sets are its own draw from the stream, at active learning's counts.
            seed = os.path.join(out, "seed-1")

            def data_lines(path):
                with open(path) as f:
                    text = f.read().splitlines()
                return text[[line.upper() for line in text].index("@DATA") + 1:]

            stream = data_lines(os.path.join(seed, "active", "pool.stream"))
            boot = data_lines(os.path.join(seed, "active", "pool.passive"))
            rng = random.Random("random-pool-1")
            batch = settings.configure("points.arff")
            picked = []
            point = 0
            while os.path.isdir(os.path.join(seed, "random-pool", f"point-{point}")):
                train = data_lines(os.path.join(seed, "random-pool", f"point-{point}",
                                                "train.arff"))
                passive = data_lines(os.path.join(seed, "passive", f"point-{point}", "train.arff"))
                self.assertEqual(len(train), len(passive))
                for wanted in _pool.steps(batch, len(boot) + len(picked), len(train)):
                    picked += rng.sample([i for i in range(len(stream)) if i not in picked],
                                         wanted)
                self.assertEqual(train, boot + [stream[i] for i in sorted(picked)])
                point += 1
            self.assertGreater(point, 2)

    def test_the_registrys_tests_pass_with_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            copy_package(scratch, "random_pool", worked_example())
            found = subprocess.run([sys.executable, "-c", "from alkit import methods;"
                                    " print(list(methods.REGISTRY))"], capture_output=True,
                                   text=True, env=in_copy(scratch))
            self.assertIn("'random-pool'", found.stdout, found.stderr)
            done = subprocess.run([sys.executable, "-m", "unittest", "test_units",
                                   "test_registry.Conformance"], cwd=HERE, capture_output=True,
                                  text=True, env=in_copy(scratch))
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
