"""A method added as CONTRIBUTING.md shows it: its one module, taken from the document itself,
dropped into a copy of the package, runs beside passive learning, and every output names it."""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_experiment import BIN, dataset

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")


def worked_example():
    """The module CONTRIBUTING.md's worked example defines."""
    with open(os.path.join(ROOT, "CONTRIBUTING.md")) as f:
        text = f.read()
    section = text[text.index("## A method, worked through"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


class NewMethod(unittest.TestCase):
    def test_one_module_is_a_method_every_output_names(self):
        with tempfile.TemporaryDirectory() as scratch:
            package = os.path.join(scratch, "alkit")
            shutil.copytree(os.path.join(ROOT, "experiment", "alkit"), package,
                            ignore=shutil.ignore_patterns("__pycache__"))
            shutil.copy(os.path.join(ROOT, "common", "rules.hpp"), package)
            with open(os.path.join(package, "methods", "random_pool.py"), "w") as f:
                f.write(worked_example())
            dataset(os.path.join(scratch, "points.arff"), 2, 90, 3)
            out = os.path.join(scratch, "out")
            done = subprocess.run(
                [sys.executable, "-m", "alkit", "run", "points.arff", "--out", out, "--bin", BIN,
                 "--methods", "random-pool,passive", "--schedule", "20:30", "--repeats", "2"],
                cwd=scratch, capture_output=True, text=True,
                env={**os.environ, "PYTHONPATH": scratch, "PYTHONDONTWRITEBYTECODE": "1"})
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
            order = list(range(len(stream)))
            random.Random("random-pool-1").shuffle(order)
            point = 0
            while os.path.isdir(os.path.join(seed, "random-pool", f"point-{point}")):
                train = data_lines(os.path.join(seed, "random-pool", f"point-{point}",
                                                "train.arff"))
                passive = data_lines(os.path.join(seed, "passive", f"point-{point}", "train.arff"))
                self.assertEqual(len(train), len(passive))
                count = len(train) - len(boot)
                self.assertEqual(train, boot + [stream[i] for i in sorted(order[:count])])
                point += 1
            self.assertGreater(point, 2)


if __name__ == "__main__":
    unittest.main()
