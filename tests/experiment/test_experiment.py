"""Whole experiments through experiment/run on small datasets with fixed seeds: the curve files,
the table, the plot, reproducibility and the failures a user meets."""

import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

import kit

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "experiment", "run")
BIN = os.environ.get("ALKIT_BIN", os.path.join(HERE, "..", "..", "build", "bin"))


def dataset(path, classes, examples, seed):
    """Two noisy numeric attributes that the class depends on, a nominal one, some '?'."""
    rng = random.Random(seed)
    names = ["alpha", "'beta gamma'", "delta"][:classes]
    lines = ["@relation points", "@attribute x numeric", "@attribute y real",
             "@attribute shade {light, 'very dark'}", "@attribute class {" + ",".join(names) + "}",
             "@data"]
    for i in range(examples):
        c = i % classes
        x = c + rng.gauss(0, 0.6)
        y = "?" if i % 17 == 0 else f"{rng.gauss(c, 0.8):.3f}"
        shade = ("light", "'very dark'", "?")[i % 3]
        lines.append(f"{x:.3f},{y},{shade},{names[c]}")
    with open(path, "w") as f:
        f.write("% made by the test\n" + "\n".join(lines) + "\n")


def run(*arguments, env=None):
    return subprocess.run([RUN, *arguments, "--bin", BIN], capture_output=True, text=True,
                          env={**os.environ, **(env or {})})


def table_row(table, title):
    """The three cells (labels, trained, error) of a row: mean, low, high each as text."""
    line = next(line for line in table.splitlines() if line.startswith(title))
    return re.findall(r"(-?[\d.]+) \[(-?[\d.]+), (-?[\d.]+)\]", line[len(title):])


def shows(text, value):
    """Whether a number printed with text's decimals stands for value."""
    decimals = len(text.partition(".")[2])
    return abs(float(text) - value) <= 0.5 * 10 ** -decimals + 1e-9


def read(path):
    with open(path) as f:
        return f.read()


def expected_points(stream, dense, step):
    """The seen counts the active curve holds: the scheduled retrain points, then the end."""
    points = [s for s in range(1, stream + 1, 10) if s <= dense or (s - 1) % step == 0]
    return points if points and points[-1] == stream else points + [stream]


class Experiment(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.dir = directory.name

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def test_two_classes_with_the_scikit_learn_tree(self):
        dataset(self.path("points.arff"), 2, 110, 5)
        done = run(self.path("points.arff"), "--out", self.path("out"), "--seed", "7",
                   "--repeats", "2", "--schedule", "20:30", "--bootstrap-fraction", "0.2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("seed 7 active: 1/", done.stderr)
        self.assertNotIn("Before script", done.stderr)
        out = self.path("out")
        finals = {"active": [], "passive": [], "uniform": []}
        for seed in (7, 8):
            work = os.path.join(out, f"seed-{seed}")
            settings = kit.Settings.read(os.path.join(work, "active"))
            stream, bootstrap = settings.number("stream"), settings.number("bootstrap")
            self.assertEqual(stream + bootstrap + kit.count_data_lines(os.path.join(work, "test.arff")), 110)
            active = kit.read_curve(os.path.join(out, f"active-{seed}.curve"))
            self.assertEqual([r["seen"] for r in active], expected_points(stream, 20, 30))
            # Each in-loop row counts the labels the query log had at that point.
            with open(os.path.join(work, "active", "pool.queries.dat")) as f:
                logged = dict(reversed(tuple(map(int, line.split()))) for line in f)
            for row in active[:-1]:
                self.assertEqual(row["labels"], bootstrap + logged[row["seen"]])
            self.assertEqual(active[-1]["labels"], kit.count_data_lines(os.path.join(work, "active", "pool.im")))
            for row in active:
                self.assertLessEqual(row["trained"], row["labels"])
                self.assertAlmostEqual(row["rate"], 100 * row["errors"] / kit.count_data_lines(
                    os.path.join(work, "test.arff")), places=3)
            passive = kit.read_curve(os.path.join(out, f"passive-{seed}.curve"))
            self.assertEqual([(r["seen"], r["labels"]) for r in passive], [(r["seen"], r["labels"]) for r in active])
            uniform = kit.read_curve(os.path.join(out, f"uniform-{seed}.curve"))
            # T = 0 queries with weight 1, so every rejection sample holds the whole set.
            for row in uniform:
                self.assertEqual((row["trained"], row["ess"]), (row["labels"], row["labels"]))
            for name, curve in (("active", active), ("passive", passive), ("uniform", uniform)):
                finals[name].append(curve[-1])
        table = read(os.path.join(out, "summary.txt"))
        self.assertTrue(done.stdout.startswith(table))
        self.assertIn(f"plot: {os.path.join(out, 'curves.png')}", done.stdout)
        for name, rows in finals.items():
            cells = table_row(table, {"uniform": "T = 0 (uniform)"}.get(name, name))
            for cell, column in zip(cells, ("labels", "trained", "rate")):
                values = [r[column] for r in rows]
                for shown, value in zip(cell, (sum(values) / 2, min(values), max(values))):
                    self.assertTrue(shows(shown, value), f"{name} {column}: {shown} for {value}")
        with open(os.path.join(out, "results.json")) as f:
            results = json.load(f)
        self.assertEqual(sorted(results), ["7", "8"])
        self.assertIn("committee disagreement on the stream:", table)
        self.assertIn("label savings at passive's final error:", table)
        with open(os.path.join(out, "curves.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def nearest(self, *arguments, env=None):
        learner = f"{sys.executable} {os.path.join(HERE, 'nearest.py')}"
        return run(self.path("points.arff"), "--learner", learner, "--schedule", "all", "--runs", "3",
                   *arguments,
                   env={"PYTHONPATH": os.path.dirname(kit.__file__), **(env or {})})

    def test_three_classes_with_an_outside_learner_are_reproducible(self):
        dataset(self.path("points.arff"), 3, 90, 6)
        texts = []
        for out in ("first", "second"):
            done = self.nearest("--out", self.path(out), "--seed", "3")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("polyquery", done.stdout)
            names = sorted(n for n in os.listdir(self.path(out)) if n.endswith(".curve"))
            self.assertEqual(names, ["active-3.curve", "passive-3.curve", "uniform-3.curve"])
            texts.append([read(self.path(out, n)) for n in names + ["summary.txt"]])
        self.assertEqual(texts[0], texts[1])
        # polyquery runs no script after its last example; the driver scores that point.
        stream = kit.Settings.read(self.path("first", "seed-3", "active")).number("stream")
        active = kit.read_curve(self.path("first", "active-3.curve"))
        self.assertEqual([r["seen"] for r in active], expected_points(stream, 0, 10))

    def test_a_failing_learner_stops_the_experiment_and_keeps_its_files(self):
        dataset(self.path("points.arff"), 2, 60, 7)
        done = self.nearest("--out", self.path("out"), env={"FAIL_ON": "binary-2"})
        self.assertEqual(done.returncode, 1)
        self.assertIn("nearest: cannot learn from active/samples/binary-2", done.stderr)
        self.assertRegex(done.stderr, r"run: active learning stopped: .*cannot learn")
        self.assertTrue(os.path.exists(self.path("out", "seed-1", "active", "pool.im")))
        self.assertEqual(kit.read_curve(self.path("out", "active-1.curve")), [])
        self.assertFalse(os.path.exists(self.path("out", "summary.txt")))

    def test_bad_input_is_reported(self):
        numeric = self.path("numeric.arff")
        with open(numeric, "w") as f:
            f.write("@relation r\n@attribute a numeric\n@attribute c numeric\n@data\n1,2\n")
        dataset(self.path("points.arff"), 2, 20, 1)
        cases = [
            ((numeric,), 1, "the last attribute, c, is not nominal"),
            ((self.path("none.arff"),), 1, "none.arff: No such file or directory"),
            ((self.path("points.arff"), "--model", "oracle"), 2, "unknown model oracle"),
            ((self.path("points.arff"), "--schedule", "5:15"), 2, "STEP a multiple of 10"),
        ]
        for arguments, status, message in cases:
            with self.subTest(message):
                done = run(*arguments, "--out", self.path("out"))
                self.assertEqual(done.returncode, status)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
