"""Whole experiments through experiment/run on small datasets with fixed seeds: the curves of
every method, the verdict in results.json, the tidy results.csv, reproducibility however the
points were computed, and the failures a user meets."""

import contextlib
import csv
import io
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import alkit
from alkit import curves, errors, lines, measures, predictions, settings, tables, verdict
from alkit.learners import LearnerSpec, Triple, builtin, weka
from alkit.methods import _pool, density, qbc

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.join(HERE, "..", "..", "experiment")
RUN = os.path.join(KIT, "run")
SWEEP = os.path.join(KIT, "sweep")
DATASETS = os.path.join(KIT, "datasets")
BIN = os.environ.get("ALKIT_BIN", os.path.join(HERE, "..", "..", "build", "bin"))
CURVES = ("active", "passive", "bagged", "weighted-passive", "uncertainty", "uniform")


def dataset(path, classes, examples, seed):
    """Two noisy numeric attributes that the class depends on, a nominal one, some '?'."""
    rng = random.Random(seed)
    names = ["alpha", "'beta gamma'", "delta"][:classes]
    text = ["@relation points", "@attribute x numeric", "@attribute y real",
            "@attribute shade {light, 'very dark'}", "@attribute class {" + ",".join(names) + "}",
            "@data"]
    for i in range(examples):
        c = i % classes
        x = c + rng.gauss(0, 0.6)
        y = "?" if i % 17 == 0 else f"{rng.gauss(c, 0.8):.3f}"
        shade = ("light", "'very dark'", "?")[i % 3]
        text.append(f"{x:.3f},{y},{shade},{names[c]}")
    with open(path, "w") as f:
        f.write("% made by the test\n" + "\n".join(text) + "\n")


def run(*arguments, env=None, cwd=None):
    # One seed unless the test asks for more: most tests are about one seed's files.
    return subprocess.run([RUN, "--bin", BIN, "--repeats", "1", *arguments], capture_output=True,
                          text=True,
                          env={**os.environ, **(env or {})}, cwd=cwd)


def read(path):
    with open(path) as f:
        return f.read()


def data_lines(path):
    """How many data lines a dataset file holds."""
    return len(lines.read_dataset_lines(path)[1])


def files_below(root):
    """Every file below root by relative path, with its bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def untimed(value):
    """A JSON value without its "seconds" entries, at any depth."""
    if isinstance(value, dict):
        return {k: untimed(v) for k, v in value.items() if k != "seconds"}
    if isinstance(value, list):
        return [untimed(v) for v in value]
    return value


def expected_points(stream, dense, step):
    """The seen counts the active curve holds: the scheduled retrain points, then the end."""
    points = [s for s in range(1, stream + 1, 10) if s <= dense or (s - 1) % step == 0]
    return points if points and points[-1] == stream else points + [stream]


def outputs(out):
    """Every curve file and results.csv of an output directory, by name."""
    names = sorted(n for n in os.listdir(out) if n.endswith(".curve")) + ["results.csv"]
    return {n: read(os.path.join(out, n)) for n in names}


class Scratch(unittest.TestCase):
    """A test in a fresh temporary directory of its own."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.dir = directory.name

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


class Experiment(Scratch):

    def test_every_method_on_two_classes_with_the_verdict(self):
        dataset(self.path("points.arff"), 2, 110, 5)
        done = run(self.path("points.arff"), "--out", self.path("out"), "--seed", "7",
                   "--repeats", "2", "--schedule", "20:30", "--bootstrap-fraction", "0.2",
                   "--batch", "4")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("seed 7 committee trained", done.stderr)
        out = self.path("out")
        with open(os.path.join(out, "results.json")) as f:
            results = json.load(f)
        self.assertEqual(results["settings"]["batch"], 4)
        self.assertEqual(results["methods"], ["active", "passive", "bagged", "weighted-passive",
                                              "uncertainty", "uniform", "bootstrap", "all"])
        self.assertEqual(results["versions"]["alkit"], alkit.VERSION)
        self.assertEqual(sorted(results["versions"]), ["alkit", "blas", "python", "scikit-learn"])
        self.assertRegex(results["versions"]["blas"], r"^(openblas [0-9.]+|unknown)")
        for seed in results["seeds"]:
            self.assertEqual(list(seed["seconds"]), results["methods"])
            self.assertTrue(all(t >= 0 for t in seed["seconds"].values()), seed["seconds"])
            # Every fit counted under its method; a tree has no iteration cap.
            fits = seed["fits"]
            self.assertEqual(list(fits), ["committee"] + results["methods"])
            self.assertEqual(fits["committee"], {"fits": 10, "capped": 0})
            self.assertEqual(fits["all"], {"fits": 1, "capped": 0})
            self.assertTrue(all(f["capped"] == 0 for f in fits.values()), fits)
            total = sum(f["fits"] for f in fits.values())
            self.assertIn(f"seed {seed['seed']} fits: {total}, none stopped at an iteration cap\n",
                          done.stderr)
        sizes = {s["seed"]: s for s in results["seeds"]}
        with open(os.path.join(out, "results.csv"), newline="") as f:
            table = list(csv.DictReader(f))
        self.assertEqual(list(table[0]), ["seed", "method", "seen", "labels", "errors",
                                          "error_rate", "trained", "ess"])
        self.assertEqual(list(table[0]), list(curves.RESULT_COLUMNS))
        curve = {}
        for seed in (7, 8):
            work = os.path.join(out, f"seed-{seed}")
            stream, bootstrap = sizes[seed]["stream"], sizes[seed]["bootstrap"]
            tested = data_lines(os.path.join(work, "test.arff"))
            self.assertEqual((stream + bootstrap + tested, tested), (110, sizes[seed]["tested"]))
            for name in CURVES + ("bootstrap", "all"):
                curve[seed, name] = curves.read_curve(os.path.join(out, f"{name}-{seed}.curve"))
                rows = [r for r in table if (r["seed"], r["method"]) == (str(seed), name)]
                self.assertEqual([(r["seen"], r["labels"], r["errors"], r["error_rate"])
                                  for r in rows],
                                 [(str(c.seen), str(c.labels), str(c.errors), f"{c.error_rate:.3f}")
                                  for c in curve[seed, name]])
                for row in curve[seed, name]:
                    self.assertAlmostEqual(row.error_rate, 100 * row.errors / tested, places=3)
            active = curve[seed, "active"]
            self.assertEqual([r.seen for r in active], expected_points(stream, 20, 30))
            # Each point's labels are those the query log had at that point.
            logged = {seen: queried for queried, seen in (
                map(int, line.split()) for line in lines.split_lines(
                    read(os.path.join(work, "active", "pool.queries.dat"))))}
            for row in active[:-1]:
                self.assertEqual(row.labels, bootstrap + logged[row.seen])
            self.assertEqual(active[-1].labels, data_lines(os.path.join(work, "active", "pool.im")))
            for name in CURVES[1:5]:
                self.assertEqual([(r.seen, r.labels) for r in curve[seed, name]],
                                 [(r.seen, r.labels) for r in active], name)
            for name in ("passive", "uncertainty", "uniform"):
                for row in curve[seed, name]:
                    self.assertEqual((row.trained, row.ess), (row.labels, row.labels), name)
            for row in curve[seed, "bagged"]:
                self.assertLess(row.trained, row.labels)
            # weighted-passive trains on the walk's own weights, as many of each.
            for j in (0, len(active) - 1):
                mixes = [sorted(lines.cut_weights(name, read(os.path.join(
                    work, name, f"point-{j}", "train.im")))[2])
                    for name in ("active", "weighted-passive")]
                self.assertEqual(mixes[0], mixes[1])
            self.assertEqual(len(set(mixes[0])), 2, "the last point holds both weights")
            self.assertEqual([r.ess for r in curve[seed, "weighted-passive"]],
                             [r.ess for r in active])
            self.assertEqual(curve[seed, "bootstrap"][0].labels, bootstrap)
            self.assertEqual(curve[seed, "all"][0].labels, stream + bootstrap)
        # The comparisons are the verdict on the curve files, paired by seed.
        pairs = [(m, "passive") for m in CURVES if m != "passive"]
        pairs += [(m, "bagged") for m in CURVES if m not in ("passive", "bagged")]
        pairs.append(("active", "weighted-passive"))
        self.assertEqual([(c["method"], c["baseline"]) for c in results["comparisons"]], pairs)
        for c in results["comparisons"]:
            expected = verdict.compare(c["method"], c["baseline"], {
                seed: tuple(verdict.points(curve[seed, name])
                            for name in (c["method"], c["baseline"])) for seed in (7, 8)})
            for key in ("seeds", "better", "worse", "tied", "crossing", "mean_difference",
                        "min_difference", "max_difference", "first_half", "second_half",
                        "final_difference", "method_area", "baseline_area", "label_savings",
                        "savings_at_better", "p_value", "significant", "judgement"):
                self.assertEqual(c[key], getattr(expected, key), (c["method"], c["baseline"], key))
        summary = read(os.path.join(out, "summary.txt"))
        self.assertTrue(done.stdout.startswith(summary))
        self.assertIn(f"\n{verdict.EXPLAINED}\n", summary)
        self.assertIn("\n2 seeds give curves, not a verdict: the test over seeds needs at least 6"
                      " (--repeats).\n", summary)
        for c in results["comparisons"]:
            self.assertEqual(c["judgement"], "too few seeds")
            self.assertIn(verdict.verdict_line(verdict.compare(c["method"], c["baseline"], {
                seed: tuple(verdict.points(curve[seed, name])
                            for name in (c["method"], c["baseline"])) for seed in (7, 8)})), summary)
        self.assertIn("uniform (T = 0, one model)", summary)
        # The plot of the headline methods, and a click away on the page the plot of every one.
        for name in ("curves.png", "curves-all.png"):
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn('<details id="every-method"><summary>Every method\'s curves</summary>',
                      read(os.path.join(out, "report.html")))
        # The tidy table and a curve file as pandas reads them, columns in place.
        import pandas
        frame = pandas.read_csv(os.path.join(out, "results.csv"))
        self.assertEqual(len(frame), len(table))
        self.assertEqual(str(frame["error_rate"].dtype), "float64")
        on_disk = pandas.read_csv(os.path.join(out, "active-7.curve"), sep=" ")
        self.assertEqual(list(on_disk.columns), list(curves.CURVE_COLUMNS))
        self.assertEqual(on_disk["labels"].tolist(), [r.labels for r in curve[7, "active"]])

    def test_results_are_the_same_however_they_were_computed(self):
        """Seeds side by side or one by one, the built-in learner in the driver's process or
        called as an outside learner: the same bytes."""
        dataset(self.path("points.arff"), 2, 80, 2)
        common = ("--seed", "4", "--repeats", "2", "--schedule", "0:40")
        learner_command = f"{sys.executable} -m alkit.learners.builtin --model logistic"
        runs = {"together": ("--jobs", "2", "--model", "logistic"),
                "apart": ("--jobs", "1", "--model", "logistic"),
                "outside": ("--jobs", "2", "--learner", learner_command, "--learner-batch")}
        found = {}
        for name, arguments in runs.items():
            done = run(self.path("points.arff"), "--out", self.path(name), *common, *arguments)
            self.assertEqual(done.returncode, 0, done.stderr)
            found[name] = outputs(self.path(name))
        self.assertEqual(len(found["apart"]), 2 * 8 + 1)
        self.assertEqual(found["together"], found["apart"])
        self.assertEqual(found["outside"], found["apart"])
        self.assertEqual(read(self.path("together", "summary.txt")),
                         read(self.path("apart", "summary.txt")))

    def test_an_estimator_by_name_is_the_model_it_names(self):
        dataset(self.path("points.arff"), 3, 80, 9)
        found = {}
        for name, arguments in {"model": ("--model", "tree"),
                                "estimator": ("--estimator", "sklearn.tree:DecisionTreeClassifier"),
                                }.items():
            done = run(self.path("points.arff"), "--out", self.path(name), "--schedule", "0:40",
                       "--training", "weighted", "--uncertainty", "margin", *arguments)
            self.assertEqual(done.returncode, 0, done.stderr)
            found[name] = outputs(self.path(name))
        self.assertEqual(found["estimator"], found["model"])
        self.assertIn("learner sklearn.tree:DecisionTreeClassifier",
                      read(self.path("estimator", "summary.txt")))

    def test_progress_on_a_terminal_is_a_bar_per_seed(self):
        import pty
        dataset(self.path("points.arff"), 2, 60, 2)
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(RUN, [RUN, self.path("points.arff"), "--out", self.path("out"), "--repeats",
                           "2", "--schedule", "0:40", "--bin", BIN])
        shown = b""
        while True:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        text = shown.decode()
        for seed in (1, 2):
            self.assertRegex(text, rf"seed {seed}:? .*10/10")
            # A note is a line above the bars, no step.
            self.assertRegex(text, rf"seed {seed} fits: \d+, none stopped at an iteration cap\r?\n")
        # The steps are in the bars, not on lines of their own.
        self.assertNotIn("\nseed 1 split:", text.replace("\r", ""))

    def nearest(self, *arguments, env=None):
        learner = f"{sys.executable} {os.path.join(HERE, 'nearest.py')}"
        return run(self.path("points.arff"), "--learner", learner, "--schedule", "all", "--runs", "3",
                   *arguments,
                   env={"PYTHONPATH": KIT, **(env or {})})

    def test_three_classes_with_an_outside_learner_are_reproducible(self):
        dataset(self.path("points.arff"), 3, 90, 6)
        texts = []
        for out in ("first", "second"):
            done = self.nearest("--out", self.path(out), "--seed", "3")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("polyquery", done.stdout)
            texts.append((outputs(self.path(out)), read(self.path(out, "summary.txt"))))
        self.assertEqual(texts[0], texts[1])
        with open(self.path("first", "results.json")) as f:
            stream = json.load(f)["seeds"][0]["stream"]
        active = curves.read_curve(self.path("first", "active-3.curve"))
        self.assertEqual([r.seen for r in active], expected_points(stream, 0, 10))

    def test_the_adaptive_committee_starts_each_segment_from_the_weighted_set_so_far(self):
        dataset(self.path("points.arff"), 2, 100, 3)
        done = run(self.path("points.arff"), "--out", self.path("out"), "--committee", "adaptive:20",
                   "--schedule", "all", "--runs", "4", "--seed", "2", "--training", "weighted")
        self.assertEqual(done.returncode, 0, done.stderr)
        work = self.path("out", "seed-2")
        with open(self.path("out", "results.json")) as f:
            stream = json.load(f)["seeds"][0]["stream"]
        segments = sorted(os.listdir(os.path.join(work, "adaptive")))
        segments = [s for s in segments if s.startswith("segment-")]
        self.assertEqual(len(segments), -(-stream // 20))
        before = read(os.path.join(work, "active", "pool.bootstrap"))
        streamed = []
        for k in range(len(segments)):
            directory = os.path.join(work, "adaptive", f"segment-{k}")
            self.assertEqual(read(os.path.join(directory, "pool.bootstrap")), before)
            # The committee of the segment: R members, each trained on a sample of that set.
            for i in range(4):
                self.assertTrue(os.path.exists(os.path.join(directory, "committee",
                                                            f"member-{i}.boot.predict")))
            before = read(os.path.join(directory, "pool.im"))
            streamed += lines.read_dataset_lines(os.path.join(directory, "pool.stream"))[1]
        self.assertEqual(streamed, lines.read_dataset_lines(os.path.join(work, "active", "pool.stream"))[1])
        adaptive = curves.read_curve(self.path("out", "adaptive-2.curve"))
        self.assertEqual([r.seen for r in adaptive], expected_points(stream, 0, 10))
        self.assertEqual(adaptive[-1].labels, len(lines.read_dataset_lines(
            os.path.join(work, "adaptive", segments[-1], "pool.im"))[1]))
        self.assertIn("adaptive vs passive", read(self.path("out", "summary.txt")))
        # Trained with its weights, a weighted set counts as its effective sample size.
        for name in ("active", "adaptive", "weighted-passive"):
            for row in curves.read_curve(self.path("out", f"{name}-2.curve")):
                self.assertEqual(row.trained, row.ess, name)

    def test_the_adaptive_segment_as_a_share_of_the_stream(self):
        dataset(self.path("points.arff"), 2, 100, 3)
        done = run(self.path("points.arff"), "--out", self.path("out"), "--committee",
                   "adaptive:25%", "--methods", "active,adaptive", "--runs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("out", "results.json")) as f:
            stream = json.load(f)["seeds"][0]["stream"]
        # A quarter of the stream, rounded up to whole retrain intervals of 10.
        size = 10 * math.ceil(stream / 40)
        self.assertNotEqual(size, stream / 4)
        self.assertIn(f"adaptive (adaptive:25%): segments of {size} of the {stream} stream"
                      " examples", done.stderr)
        segments = [s for s in os.listdir(self.path("out", "seed-1", "adaptive"))
                    if s.startswith("segment-")]
        self.assertEqual(len(segments), -(-stream // size))
        self.assertIn("committee adaptive:25%", read(self.path("out", "summary.txt")))

    def test_a_budget_stops_every_method_and_the_adaptive_members_differ(self):
        dataset(self.path("points.arff"), 2, 100, 3)
        budget = 20
        with contextlib.redirect_stderr(io.StringIO()) as progress:
            alkit.run_experiment(self.path("points.arff"), out=self.path("out"), bin=BIN,
                                 repeats=1, seed=2, runs=4, schedule="all", batch="10%",
                                 committee="adaptive:20", training="weighted", budget=budget)
        work = self.path("out", "seed-2")
        with open(self.path("out", "results.json")) as f:
            result = json.load(f)["seeds"][0]
        bootstrap = result["bootstrap"]
        walk = [tuple(map(int, line.split())) for line in
                read(os.path.join(work, "active", "pool.queries.dat")).splitlines()]
        # The walk went on past the budget; the curves stop at its last retrain point within it.
        self.assertGreater(bootstrap + walk[-1][0], budget)
        within = [(seen, queried) for queried, seen in walk if bootstrap + queried <= budget]
        active = curves.read_curve(self.path("out", "active-2.curve"))
        self.assertEqual([(r.seen, r.labels) for r in active],
                         [(seen, bootstrap + q) for seen, q in within])
        for name in CURVES[1:4] + ("uncertainty",):
            with self.subTest(method=name):
                self.assertEqual([r.labels for r in curves.read_curve(
                    self.path("out", f"{name}-2.curve"))], [r.labels for r in active])
        for name in ("uniform", "adaptive"):
            with self.subTest(method=name):
                paid = [r.labels for r in curves.read_curve(self.path("out", f"{name}-2.curve"))]
                self.assertLessEqual(max(paid), budget)
        # The adaptive walk stops in the segment where the budget ends; its members, resampled
        # as carve resamples, differ, and each segment's disagreement is reported.
        adaptive = curves.read_curve(self.path("out", "adaptive-2.curve"))
        segments = sorted(n for n in os.listdir(os.path.join(work, "adaptive"))
                          if n.startswith("segment-"))
        self.assertEqual(len(segments), (adaptive[-1].seen - 1) // 20 + 1)
        self.assertLess(len(segments), -(-result["stream"] // 20))
        shares = []
        for name in segments:
            committee = os.path.join(work, "adaptive", name, "committee")
            members = [read(os.path.join(committee, f"binary-{i}")) for i in range(4)]
            self.assertGreater(len(set(members)), 1, name)
            votes = [predictions.predicted(os.path.join(committee, f"member-{i}.boot.predict"))
                     for i in range(4)]
            shares.append(100 * (sum(len(set(v)) > 1 for v in zip(*votes)) / len(votes[0])))
        self.assertEqual(result["segment_disagreement"], shares)
        self.assertIn(f"adaptive segment 0: the committee disagrees on {shares[0]:.1f}% of it",
                      progress.getvalue())
        # Weighted training, normalised: the learner's weights have mean 1, the walk's ratios.
        header, weighted = lines.read_dataset_lines(os.path.join(work, "active", "pool.im"))
        j = len(active) - 1
        given = lines.read_dataset_lines(os.path.join(work, "active", f"point-{j}", "train.im"))
        self.assertEqual(given[0], header)
        raw = [lines.cut_weight("pool.im", 0, line) for line in weighted[: active[-1].labels]]
        scaled = [lines.cut_weight("train.im", 0, line) for line in given[1]]
        self.assertEqual([line for line, _ in scaled], [line for line, _ in raw])
        self.assertAlmostEqual(sum(w for _, w in scaled) / len(scaled), 1, places=5)
        for (_, w), (_, v) in zip(scaled, raw):
            self.assertAlmostEqual(w / scaled[0][1], v / raw[0][1], places=4)
        # Raw, the learner is given the walk's own weighted set.
        done = run(self.path("points.arff"), "--out", self.path("raw"), "--seed", "2",
                   "--methods", "active,passive", "--training", "weighted", "--weights", "raw",
                   "--budget", str(budget), "--schedule", "all")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(self.path("raw", "seed-2", "active", f"point-{j}", "train.im")),
                         "".join(line + "\n" for line in header + weighted[: active[-1].labels]))

    def test_a_failing_learner_stops_the_experiment_and_keeps_its_files(self):
        dataset(self.path("points.arff"), 2, 60, 7)
        done = self.nearest("--out", self.path("out"), env={"FAIL_ON": "binary-2"})
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"run: learner failed: nearest: cannot learn from \S*/active/point-0/binary-2")
        self.assertEqual(done.stderr.count("run:"), 1)
        self.assertTrue(os.path.exists(self.path("out", "seed-1", "active", "pool.im")))
        self.assertFalse(os.path.exists(self.path("out", "summary.txt")))

    def test_bad_input_is_reported_before_anything_runs(self):
        with open(self.path("points.txt"), "w") as f:
            f.write("1,2\n")
        numeric = self.path("numeric.arff")
        with open(numeric, "w") as f:
            f.write("@relation r\n@attribute a numeric\n@attribute c numeric\n@data\n1,2\n")
        other = self.path("other.arff")
        with open(other, "w") as f:
            f.write("@relation r\n@attribute a numeric\n@attribute class {alpha, 'beta gamma'}\n"
                    "@data\n1,alpha\n")
        dataset(self.path("points.arff"), 2, 20, 1)
        points = self.path("points.arff")
        # Data that would run to a wrong answer, or fail late, refused at the start.
        head = "@relation r\n@attribute a numeric\n@attribute c {x, y}\n@data\n"
        written = {
            "infinite.arff": head + "1,x\n2,y\ninf,x\n",
            "huge.arff": head + "1,x\n1e308,y\n",
            "one-class.arff": head + "1,x\n2,x\n3,?\n",
            "many-classes.arff": "@relation r\n@attribute a numeric\n@attribute c {"
                                 + ",".join(f"v{i}" for i in range(5001)) + "}\n@data\n1,v0\n2,v1\n",
            "measured.csv": "a,proline\n" + "".join(f"{i % 3},{500 + i}\n" for i in range(40)),
            "headless.csv": "1,2,x\n3,4,y\n",
        }
        for name, text in written.items():
            with open(self.path(name), "w") as f:
                f.write(text)
        cases = [
            ((self.path("infinite.arff"),), 1, "infinite.arff:7: a = inf: the models take finite"
             " numbers up to 3.4e38"),
            ((self.path("huge.arff"),), 1, "huge.arff:6: a = 1e+308: the models take finite"),
            ((self.path("one-class.arff"),), 1, "holds examples of one class only, x; an experiment"
             " needs two classes or more"),
            ((self.path("many-classes.arff"),), 1, "declares 5001 values; the vote takes at most"
             " 5000"),
            ((self.path("measured.csv"),), 1, "the class column proline holds 40 distinct numbers:"
             " a measurement, not a class? Name the class column with --class COLUMN"),
            ((self.path("headless.csv"),), 1, "headless.csv:1: the first row holds numbers where"
             " the columns below hold numbers, a row of data: the file needs a header row"),
            ((points, "--repe", "2"), 2, "unrecognized arguments: --repe 2"),
            ((numeric,), 1, "the last attribute, c, is not nominal"),
            ((self.path("none.arff"),), 1, "none.arff: No such file or directory"),
            ((points, "--out", numeric), 1, "numeric.arff: not a directory"),
            ((self.path("points.txt"),), 1, "expected an ARFF file (.arff or .arff.gz) or a CSV"),
            ((points, "--test", other), 1, "other.arff: its attributes differ from those"),
            ((points, "--class", "x"), 1, "points.arff: the class x is numeric, not nominal"),
            ((points, "--class", "colour"), 1, "points.arff: no attribute 'colour'; the attributes"
             " are x, y, shade, class"),
            ((points, "--estimator", "sklearn.svm:SVC"), 2, "the learner needs class probabilities"),
            ((points, "--estimator", "nowhere:Model"), 2, "No module named 'nowhere'"),
            ((points, "--model", "weka:trees.J49"), 2, "Can't find class called: weka.classifiers.trees.J49"),
            ((points, "--", "-M", "1"), 2, "options after -- are a Weka model's"),
            ((points, "--model", "oracle"), 2, "unknown model oracle"),
            ((points, "--schedule", "5:15"), 2, "STEP a multiple of 10"),
            ((points, "--model", "knn", "--training", "weighted"), 2, "knn cannot train on weights"),
            ((points, "--committee", "adaptive:15"), 2, "N a positive multiple of 10"),
            ((points, "--committee", "sometimes"), 2, "use fixed or adaptive:N"),
            ((points, "--batch", "0"), 2, "--batch must be at least 1"),
            ((points, "--uncertainty", "vague"), 2, "invalid choice: 'vague'"),
            ((points, "--uncertainty", "margin", "--learner", "true"), 2,
             "needs class probabilities"),
            ((points, "--model", "tree", "--estimator", "sklearn.tree:DecisionTreeClassifier"), 2,
             "--model and --estimator: choose one learner"),
            ((points, "--learner", self.path("none")), 2,
             f"--learner {self.path('none')}: {self.path('none')} is no program that can be run"),
            ((points, "--methods", "active,oracle"), 2, "--methods active,oracle: unknown method"
             " oracle; the methods are active, passive"),
        ]
        inputs = sorted(os.listdir(self.dir))
        for arguments, status, message in cases:
            with self.subTest(message):
                out = [] if "--out" in arguments else ["--out", self.path("out")]
                done = run(*arguments, *out)
                self.assertEqual(done.returncode, status, done.stderr)
                # One line of message; for bad options it follows the usage.
                said = done.stderr.splitlines()
                self.assertEqual(said[:-1], [] if status == 1 else
                                 ["usage: run DATA [options] [-- WEKA-OPTIONS]"])
                self.assertTrue(said[-1].startswith("run: " if status == 1 else "run: error: "))
                self.assertIn(message, said[-1])
                self.assertEqual(done.stdout, "")
                self.assertEqual(sorted(os.listdir(self.dir)), inputs)


    def test_a_relative_learner_and_its_bad_prediction_files(self):
        dataset(self.path("points.arff"), 2, 60, 7)
        script = self.path("my-learner")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} {os.path.join(HERE, 'nearest.py')} \"$@\"\n")
        os.chmod(script, 0o755)
        env = {**os.environ, "PYTHONPATH": KIT}

        def learn(out, **extra):
            return subprocess.run([RUN, "points.arff", "--learner", "./my-learner", "--out", out,
                                   "--schedule", "all", "--runs", "3", "--repeats", "1",
                                   "--bin", os.path.abspath(BIN)],
                                  cwd=self.dir, capture_output=True, text=True, env={**env, **extra})

        done = learn("out")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"learner {script}", done.stdout)
        # The links under .arff names live for the call only.
        self.assertEqual([n for n in os.listdir(self.path("out", "seed-1", "active", "bootstrap"))
                          if n.endswith(".arff")], [])
        tested = data_lines(self.path("out", "seed-1", "test.arff"))
        cases = [("empty", "binary-2.predict: empty; expected {} lines, one per data line of"),
                 ("short", "binary-2.predict:{0}: the file ends after {0} lines".format(tested - 1))]
        for kind, message in cases:
            with self.subTest(kind):
                done = learn(kind, FAIL_ON="active/point-0/binary-2", BREAK=kind)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                said = done.stderr.strip().splitlines()
                self.assertTrue(said[-1].startswith(f"run: learner {script} wrote a bad prediction"
                                                     f" file: {self.path(kind)}/seed-1/active/point-0/"),
                                said[-1])
                self.assertIn(message.format(tested), said[-1])
                self.assertEqual(done.stderr.count("run:"), 1)

    def test_prediction_files_are_checked_line_by_line(self):
        test = self.path("test.arff")
        with open(test, "w") as f:
            f.write("@relation r\n@attribute a numeric\n@attribute c {x, y, z}\n@data\n1,x\n2,z\n")
        cases = [("0 0 0.9 0\n1 2 0.5 2\n", None),
                 ("0 0 0.9 0\n1 2 0.5 2\n2 0 1 0\n", ":3: one line too many"),
                 ("0 0 0.9\n1 2 0.5 2\n", ":1: '0 0 0.9': expected 4 fields"),
                 ("0 0 0.9 0\n2 2 0.5 2\n", ":2: index 2, expected 1"),
                 ("0 3 0.9 0\n1 2 0.5 2\n", ":1: predicted 3 is not a class number 0 to 2"),
                 ("0 0 1.5 0\n1 2 0.5 2\n", ":1: score 1.5 is not a probability"),
                 ("0 0 0.9 0\n1 2 0.5 1\n", ":2: true class 1, but " + test + " has 2"),
                 # Digits of other scripts, which str.isdigit and float() take and the
                 # programs do not.
                 ("0 \u00b2 0.9 0\n1 2 0.5 2\n", ":1: predicted \u00b2 is not a class number"),
                 ("0 0 \u0661 0\n1 2 0.5 2\n", ":1: score \u0661 is not a probability"),
                 # Every form "%f" reads, as the programs take it; and no more.
                 ("0 0 0x1p-2 0\n1 2 +0X.8 2\n", None),
                 ("0 0 0x 0\n1 2 0.5 2\n", ":1: score 0x is not a probability"),
                 ("0 0 1p-2 0\n1 2 0.5 2\n", ":1: score 1p-2 is not a probability"),
                 ("0 0 0.2_5 0\n1 2 0.5 2\n", ":1: score 0.2_5 is not a probability"),
                 ("0 0 0.9 0\r1 2 0.5 2\r", None),
                 # A long line past the lines expected is not read to its end.
                 ("0 0 0.9 0\n1 2 0.5 2\n" + "9" * 10_000_000, ":3: one line too many"),
                 ("0 0 0.9 " + "0" * 5000 + "\n1 2 0.5 2\n", ":1: a line of more than 4096")]
        for text, fault in cases:
            with self.subTest(text=text[:40]):
                out = self.path("out.predict")
                with open(out, "w") as f:
                    f.write(text)
                found = predictions.fault(out, test, [0, 2], 3)
                if fault is None:
                    self.assertIsNone(found)
                else:
                    self.assertTrue(found.startswith(out + fault), found)
        # Files that may never end: refused at once, unread.
        os.remove(out)
        os.symlink("/dev/zero", out)
        fifo = self.path("fifo.predict")
        os.mkfifo(fifo)
        for path in (out, fifo):
            with self.subTest(path=path):
                self.assertEqual(predictions.fault(path, test, [0, 2], 3),
                                 f"{path}: not a regular file")

    def test_weka_j48_plain_and_weighted(self):
        dataset(self.path("points.arff"), 3, 90, 4)
        summaries = {}
        for name, arguments in {"plain": (), "weighted": ("--training", "weighted"),
                                "again": ()}.items():
            done = run(self.path("points.arff"), "--out", self.path(name), "--model",
                       "weka:trees.J48", "--schedule", "0:40", *arguments, "--", "-M", "1")
            self.assertEqual(done.returncode, 0, done.stderr)
            summaries[name] = read(self.path(name, "summary.txt"))
            self.assertIn(f"learner weka:trees.J48 -M 1, {arguments[1] if arguments else 'rejection'}"
                          " training", summaries[name])
        self.assertEqual(outputs(self.path("plain")), outputs(self.path("again")))
        self.assertNotEqual(summaries["plain"], summaries["weighted"])
        # Weka reads the weights: two light examples of one class lose to a heavy one.
        train = self.path("w.im")
        with open(train, "w") as f:
            f.write("@relation w\n@attribute x numeric\n@attribute c {a, b}\n@data\n"
                    "1,a, 0.100000\n1,a, 0.100000\n1,b, 1.000000\n")
        java = weka.Weka("trees.J48", ("-M", "1"), 1, None)
        try:
            for weighted, predicted in ((True, "1 0.833333"), (False, "0 0.666667")):
                with open(self.path("w.arff"), "w") as f:
                    f.write(read(train).replace(", 0.100000", "").replace(", 1.000000", ""))
                java.learn([Triple(train if weighted else self.path("w.arff"), self.path("w.arff"),
                                   self.path("w.predict"))], weighted=weighted)
                self.assertEqual(read(self.path("w.predict")).splitlines()[0], f"0 {predicted} 0")
        finally:
            java.close()
        self.assertFalse(os.path.exists(train + ".arff"))

    def test_csv_input_with_a_given_test_set_and_gzipped_arff(self):
        rows = []
        rng = random.Random(3)
        for i in range(120):
            c = ("no", "yes")[i % 2]
            rows.append(f"{i % 2 + rng.gauss(0, 0.6):.3f},"
                        f"{c},{('red', 'dark blue', '')[i % 3]},{'?' if i % 11 == 0 else i % 7}")
        for name, part in (("train.csv", rows[:90]), ("test.csv", rows[90:])):
            with open(self.path(name), "w") as f:
                f.write("x,label,colour,count\n" + "\n".join(part) + "\n")
        done = run(self.path("train.csv"), "--test", self.path("test.csv"), "--class", "label",
                   "--out", self.path("csv"), "--schedule", "0:40")
        self.assertEqual(done.returncode, 0, done.stderr)
        converted = read(self.path("csv", "data.arff")).splitlines()
        self.assertEqual(converted[2:7], ["@attribute x numeric", "@attribute colour {'dark blue', red}",
                                          "@attribute count numeric", "@attribute label {no, yes}",
                                          "@data"])
        self.assertEqual(converted[7:9], [rows[0].split(",")[0] + ",red,?,no",
                                          rows[1].split(",")[0] + ",'dark blue',1,yes"])
        with open(self.path("csv", "results.json")) as f:
            sizes = json.load(f)["seeds"][0]
        self.assertEqual((sizes["pool"], sizes["tested"]), (90, 30))
        test_lines = lines.read_dataset_lines(self.path("csv", "seed-1", "test.arff"))[1]
        self.assertEqual(len(test_lines), 30)
        self.assertEqual(test_lines[0], rows[90].split(",")[0] + ",red,6,no")
        # The same data as ARFF, gzipped, gives the same results.
        import gzip
        with gzip.open(self.path("train.arff.gz"), "wt") as f:
            f.write(read(self.path("csv", "data.arff")))
        with gzip.open(self.path("test.arff.gz"), "wt") as f:
            f.write("\n".join(converted[:7] + test_lines) + "\n")
        done = run(self.path("train.arff.gz"), "--test", self.path("test.arff.gz"),
                   "--out", self.path("gz"), "--schedule", "0:40")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(outputs(self.path("gz")), outputs(self.path("csv")))

    def test_an_arff_files_class_named_by_class_is_taken_and_said(self):
        dataset(self.path("points.arff"), 2, 60, 6)
        header, data = lines.read_dataset_lines(self.path("points.arff"))
        attributes = [h for h in header if h.lower().startswith("@attribute")]
        # The class first: without --class, the last attribute, shade, is taken and said so.
        first = [h for h in header if not h.lower().startswith(("@attribute", "@data"))] \
            + attributes[-1:] + attributes[:-1] + ["@data"]
        moved = [",".join(line.rsplit(",", 1)[::-1]) for line in data]
        with open(self.path("first.arff"), "w") as f:
            f.write("\n".join(first + moved) + "\n")
        common = ("--methods", "active,passive", "--schedule", "0:40")
        runs = {name: run(self.path(name.split("-")[0] + ".arff"), "--out", self.path(name),
                          *common, *extra)
                for name, extra in (("points", ()), ("first-class", ("--class", "class")),
                                    ("first", ()))}
        for name, said in (("points", "class"), ("first-class", "class"), ("first", "shade")):
            with self.subTest(name=name):
                done = runs[name]
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(f" test; class {said}; ", done.stdout.splitlines()[0])
                results = json.loads(read(self.path(name, "results.json")))
                self.assertEqual(results["class"], said)
        # The class moved last is the same data: the same curves as the file with it last.
        self.assertEqual(outputs(self.path("points")), outputs(self.path("first-class")))
        self.assertIn("@ATTRIBUTE class {alpha, 'beta gamma'}\n\n@DATA",
                      read(self.path("first-class", "data.arff")))

    def test_the_pool_is_shuffled_by_the_seed_unless_the_files_order_is_asked_for(self):
        # Sorted by class, as several registry files are: in file order the walk would meet
        # every 'alpha' before any 'beta gamma'.
        dataset(self.path("points.arff"), 2, 60, 4)
        header, data = lines.read_dataset_lines(self.path("points.arff"))
        data = sorted(data, key=lambda line: line.endswith("alpha"))
        lines.write_dataset(self.path("sorted.arff"), header, data)
        for stream_order in ("shuffled", "file"):
            with self.subTest(order=stream_order):
                out = self.path(stream_order)
                done = run(self.path("sorted.arff"), "--out", out, "--seed", "3", "--methods",
                           "passive", "--stream-order", stream_order)
                self.assertEqual(done.returncode, 0, done.stderr)
                tested = set(lines.read_dataset_lines(os.path.join(out, "seed-3", "test.arff"))[1])
                pool = [line for line in data if line not in tested]
                if stream_order == "shuffled":
                    random.Random("stream-order-3").shuffle(pool)
                self.assertEqual(lines.read_dataset_lines(
                    os.path.join(out, "seed-3", "active", "pool.arff"))[1], pool)
                said = "shuffled by the seed" if stream_order == "shuffled" else "in file order"
                self.assertIn(f", stream {said}; seed 3\n", read(os.path.join(out, "summary.txt")))
                with open(os.path.join(out, "results.json")) as f:
                    self.assertEqual(json.load(f)["settings"]["stream_order"], stream_order)

    def test_an_interrupted_run_resumed_gives_the_same_results(self):
        dataset(self.path("points.arff"), 2, 400, 8)
        common = ["--seed", "2", "--repeats", "3", "--jobs", "2", "--model", "logistic",
                  "--schedule", "all", "--bin", BIN]
        whole = run(self.path("points.arff"), "--out", self.path("whole"), *common[:-2])
        self.assertEqual(whole.returncode, 0, whole.stderr)
        stopped = subprocess.Popen([RUN, self.path("points.arff"), "--out", self.path("resumed"),
                                    *common], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, start_new_session=True)
        first = self.path("resumed", "seed-2", "result.json")
        while not os.path.exists(first) and stopped.poll() is None:
            time.sleep(0.05)
        # Ctrl-C at a terminal: SIGINT to the driver and its workers.
        os.killpg(stopped.pid, signal.SIGINT)
        out, err = stopped.communicate()
        self.assertEqual((stopped.returncode, out), (130, ""), err)
        self.assertEqual(err.strip().splitlines()[-1], "run: interrupted; what was finished"
                         f" stays in {self.path('resumed')}: --resume continues")
        self.assertNotIn("Traceback", err)
        self.assertFalse(os.path.exists(self.path("resumed", "results.csv")))
        done = run(self.path("points.arff"), "--out", self.path("resumed"), "--resume",
                   *common[:-2])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("seed 2 kept from the interrupted run", done.stderr)
        self.assertEqual(done.stdout.replace("resumed", "whole"), whole.stdout)
        # A result of other settings is not mixed in.
        done = run(self.path("points.arff"), "--out", self.path("resumed"), "--resume",
                   *common[:-2], "--runs", "5")
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(done.stderr.strip().splitlines()[-1], "run: " + self.path(
            "resumed", "seed-2", "result.json") + ": made with other settings or data; run"
            " without --resume or give another --out")
        for directory, _, files in os.walk(self.path("whole")):
            for name in files:
                if name == "curves.png":
                    continue
                path = os.path.join(directory, name)
                with open(path, "rb") as a, open(path.replace("whole", "resumed"), "rb") as b:
                    # results.json names its --out.
                    whole, resumed = a.read(), b.read().replace(b"resumed", b"whole")
                if name.endswith(".json"):
                    # The seconds each method took, and whether the run resumed, differ.
                    whole, resumed = untimed(json.loads(whole)), untimed(json.loads(resumed))
                if name == "results.json" and directory == self.path("whole"):
                    self.assertEqual((whole["settings"]["resume"], resumed["settings"]["resume"]),
                                     (False, True))
                    resumed["settings"]["resume"] = False
                if name == "report.html":
                    # Its settings are results.json's, whether the run resumed among them.
                    flag = b"<tr><td>resume</td><td>%s</td></tr>"
                    self.assertIn(flag % b"true", resumed)
                    resumed = resumed.replace(flag % b"true", flag % b"false")
                self.assertEqual(whole, resumed, path)

    def test_version_and_every_default_in_the_help(self):
        done = run("--version")
        with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
            version = re.search(r"project\(\w+\s+VERSION\s+([\d.]+)", f.read()).group(1)
        self.assertEqual((done.returncode, done.stdout), (0, f"run (alkit) {version}\n"))
        done = run("--help")
        self.assertEqual(done.returncode, 0)
        entries = re.split(r"\n(?=  -)", done.stdout.split("options:\n", 1)[1])
        self.assertGreater(len(entries), 20)
        for entry in entries:
            entry = " ".join(entry.split())
            if not entry.startswith(("-h", "--version")):
                self.assertRegex(entry, r"\(default: [^)]")
        self.assertNotIn("default: None", done.stdout)
        self.assertIn("Exit status: 0 done, 1 a failure, 2 bad options, 130 interrupted, 143"
                      " terminated", " ".join(done.stdout.split()))

    def test_resume_refuses_another_version_or_a_missing_method_and_reruns_a_damaged_result(self):
        dataset(self.path("points.arff"), 2, 60, 4)
        options = ("--out", "out", "--methods", "active,passive", "--schedule", "0:40")
        first = run("points.arff", *options, cwd=self.dir)
        self.assertEqual(first.returncode, 0, first.stderr)
        path = self.path("out", "seed-1", "result.json")
        kept = json.loads(read(path))
        self.assertEqual((kept["version"], kept["methods"]), (alkit.VERSION, ["active", "passive"]))

        def without_passive(result):
            result["methods"].remove("passive")
            del result["result"]["curves"]["passive"], result["result"]["seconds"]["passive"]

        def older(result):
            result["version"] = "0.0.0"

        def unversioned(result):
            del result["version"]

        def other_scikit_learn(result):
            result["fingerprint"]["software"]["scikit-learn"] = "0.1"

        def other_programs(result):
            result["fingerprint"]["software"]["programs"] = "0" * 64

        def no_software(result):
            del result["fingerprint"]["software"]

        import sklearn
        again = "run without --resume or give another --out"
        cases = [(without_passive, f"{path}: holds no curve of passive; {again}"),
                 (older, f"{path}: made by alkit 0.0.0, not alkit {alkit.VERSION}; {again}"),
                 (unversioned, f"{path}: made by an earlier alkit, which stored no version, not"
                               f" alkit {alkit.VERSION}; {again}"),
                 (other_scikit_learn, f"{path}: made with scikit-learn 0.1, not scikit-learn"
                                      f" {sklearn.__version__}; {again}"),
                 (other_programs, f"{path}: made with another build of alkit's programs than the"
                                  f" one in --bin; {again}"),
                 (no_software, f"{path}: made with an earlier alkit, which stored no versions of"
                               f" the libraries and programs; {again}")]
        for edit, message in cases:
            with self.subTest(edit.__name__):
                edited = json.loads(json.dumps(kept))
                edit(edited)
                with open(path, "w") as f:
                    json.dump(edited, f)
                before = files_below(self.dir)
                done = run("points.arff", *options, "--resume", cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", f"run: {message}\n"))
                self.assertEqual(files_below(self.dir), before)
        # A damaged result of the same settings is no result: the seed is run again, to the
        # same curves.
        whole = outputs(self.path("out"))

        def no_curves(result):
            result["result"]["curves"] = {}

        def error_rate_text(result):
            result["result"]["curves"]["active"][0]["error_rate"] = "x"

        def labels_null(result):
            result["result"]["curves"]["passive"][-1]["labels"] = None

        for edit in (no_curves, error_rate_text, labels_null, None):
            with self.subTest(edit.__name__ if edit else "cut short"):
                edited = json.loads(json.dumps(kept))
                if edit:
                    edit(edited)
                text = json.dumps(edited)
                with open(path, "w") as f:
                    f.write(text if edit else text[:len(text) // 2])
                done = run("points.arff", *options, "--resume", cwd=self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("kept from the interrupted run", done.stderr)
                self.assertEqual(outputs(self.path("out")), whole)
                self.assertEqual(untimed(json.loads(read(path))), untimed(kept))

    def test_a_standard_output_that_takes_nothing_is_one_line_of_failure(self):
        """However Python buffers it: unbuffered, a help text fails as it is written; buffered,
        at the flush."""
        full = ("/dev/full", "No space left on device")
        closed = ("closed", "Bad file descriptor")
        cases = [  # the command's name, its command line, its output, PYTHONUNBUFFERED
            ("run", (RUN, "--help"), full, None), ("run", (RUN, "--help"), full, "1"),
            ("run", (RUN, "--version"), closed, None), ("run", (RUN, "--version"), closed, "1"),
            ("sweep", (SWEEP, "--help"), full, None), ("datasets", (DATASETS,), closed, "1"),
        ]
        env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
        for name, command, (output, reason), unbuffered in cases:
            with self.subTest(command=command, output=output, unbuffered=unbuffered):
                extra = {} if unbuffered is None else {"PYTHONUNBUFFERED": unbuffered}
                if output == "closed":
                    command = ("sh", "-c", 'exec "$@" >&-', "sh", *command)
                with open("/dev/full", "w") as sink:
                    done = subprocess.run(command, cwd=self.dir, env={**env, **extra},
                                          stdout=sink if output == "/dev/full" else None,
                                          stderr=subprocess.PIPE, text=True)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, f"{name}: standard output: {reason}\n"))
                self.assertEqual(os.listdir(self.dir), [])

    def test_the_api_returns_the_results_it_writes(self):
        import pandas
        dataset(self.path("points.arff"), 2, 80, 3)
        out = self.path("api")
        said = io.StringIO()
        with contextlib.redirect_stderr(said), contextlib.redirect_stdout(said):
            done = alkit.run_experiment(self.path("points.arff"), out=out, bin=BIN,
                                        model="logistic", seed=1, repeats=2,
                                        methods=["active", "passive"], schedule="20:30")
        self.assertIn("seed 2 passive:", said.getvalue())
        self.assertEqual(sorted(os.listdir(self.dir)), ["api", "points.arff"])
        self.assertEqual(sorted(os.listdir(out)), [
            ".alkit-outputs", "active-1.curve", "active-2.curve", "curves.png", "passive-1.curve",
            "passive-2.curve", "report.html", "results.csv", "results.json", "seed-1", "seed-2",
            "summary.txt"])
        self.assertEqual((done.out, done.plot, done.report, done.summary),
                         (out, os.path.join(out, "curves.png"), os.path.join(out, "report.html"),
                          read(os.path.join(out, "summary.txt"))))
        # The DataFrame is results.csv: its columns, and its values as the file writes them.
        frame = done.results
        self.assertIsInstance(frame, pandas.DataFrame)
        self.assertEqual(list(frame.columns), list(curves.RESULT_COLUMNS))
        on_disk = pandas.read_csv(os.path.join(out, "results.csv"))
        pandas.testing.assert_frame_equal(frame, on_disk, check_exact=False, atol=0.05, rtol=0)
        self.assertEqual(curves.results_csv([(str(r[0]), r[1], *curves.Row(*r[2:]).cells())
                                             for r in frame.itertuples(index=False)]),
                         read(os.path.join(out, "results.csv")))
        self.assertEqual(sorted(set(zip(frame["seed"], frame["method"]))),
                         [(1, "active"), (1, "passive"), (2, "active"), (2, "passive")])
        [comparison] = done.verdicts
        self.assertEqual(comparison, verdict.compare("active", "passive", {
            seed: tuple(verdict.points(curves.read_curve(os.path.join(out, f"{m}-{seed}.curve")))
                        for m in ("active", "passive")) for seed in (1, 2)}))
        # As a DataFrame: results.json's comparisons, a row each.
        self.assertEqual(json.loads(json.dumps(done.comparisons.to_dict("records"))),
                         json.loads(read(os.path.join(out, "results.json")))["comparisons"])
        self.assertEqual(json.loads(read(os.path.join(out, "results.json")))["methods"],
                         ["active", "passive"])

        # Refused, or failing before it writes anything: no directory is left for it.
        scratch = self.path("scratch")
        os.mkdir(scratch)
        self.addCleanup(setattr, tempfile, "tempdir", tempfile.tempdir)
        tempfile.tempdir = scratch
        frame = pandas.DataFrame({"x": [1.0, 2.0], "y": ["a", "b"]})
        cases = [({"bogus": 1}, "points.arff", errors.OptionError, "unknown option 'bogus'"),
                 ({"model": "oracle"}, "points.arff", errors.OptionError, "unknown model oracle"),
                 ({"bin": BIN}, "none.arff", errors.KitError, "none.arff: No such file"),
                 # Objects that cannot be used.
                 ({"estimator": 5}, "points.arff", errors.OptionError,
                  "estimator=int: neither MODULE:CALLABLE nor a scikit-learn estimator"),
                 ({}, [[1, 2]], errors.OptionError, "data: a list; give a path"),
                 ({"target": "z"}, frame, errors.OptionError,
                  "target='z': name the DataFrame's class column, one of x, y"),
                 ({"y": ["a"]}, [[1.0], [2.0]], errors.OptionError,
                  r"X has the shape \(2, 1\), y 1 values"),
                 ({"target": "y"}, "points.arff", errors.OptionError,
                  "target= names the class column of a DataFrame")]
        for options, data, refusal, message in cases:
            with self.subTest(options=options, data=type(data).__name__):
                with self.assertRaisesRegex(refusal, message):
                    alkit.run_experiment(self.path(data) if isinstance(data, str) else data,
                                         **options)
                self.assertEqual(os.listdir(scratch), [])
        with self.assertRaisesRegex(errors.OptionError, "grid: a list; give a grid file's path"):
            alkit.run_sweep([], self.path("sweep"))

    def test_the_notebook_example_of_the_docs_from_a_dataframe_and_an_estimator(self):
        import pandas
        with open(os.path.join(HERE, "..", "..", "docs", "kit.md")) as f:
            text = f.read()
        example = re.search(r"```python\n(import alkit\n.*?)```", text, re.S).group(1)
        self.assertIn("estimator=LogisticRegression(", example)
        dataset(self.path("points.arff"), 2, 90, 8)
        header, data = lines.read_dataset_lines(self.path("points.arff"))
        with open(self.path("diabetes.csv"), "w") as f:
            f.write("x,y,shade,class\n" + "\n".join(data) + "\n")
        made = []

        def run_experiment(*arguments, **options):
            # As written, but for the programs of this build and two seeds.
            made.append(alkit.run_experiment(*arguments, **{**options, "bin": BIN, "repeats": 2}))
            return made[-1]

        shown = io.StringIO()
        cwd = os.getcwd()
        os.chdir(self.dir)
        self.addCleanup(os.chdir, cwd)
        with contextlib.redirect_stdout(shown), contextlib.redirect_stderr(io.StringIO()) as said:
            exec(example.replace("alkit.run_experiment(", "run_experiment("),
                 {"run_experiment": run_experiment, "__name__": "notebook"})
        self.assertEqual(said.getvalue(), "")
        self.assertRegex(shown.getvalue(), r"active +passive")
        self.assertIn("\ninput.csv: 2 classes, 90 examples", shown.getvalue())
        [done] = made
        self.assertIn("learner LogisticRegression(max_iter=1000)", done.summary)
        # Each method's mean on a grid of its own, within the band over the two seeds.
        table = done.curves
        self.assertEqual(list(table.columns), ["method", "labels", "error_rate", "lowest",
                                               "highest", "seeds"])
        self.assertEqual(sorted(set(table["method"])), ["active", "passive", "uncertainty"])
        for method, rows in table.groupby("method"):
            with self.subTest(method=method):
                self.assertTrue(rows["labels"].is_monotonic_increasing)
                self.assertTrue(((rows["lowest"] <= rows["error_rate"] + 1e-9)
                                 & (rows["error_rate"] <= rows["highest"] + 1e-9)).all())
                self.assertTrue(rows["seeds"].between(1, 2).all())
                finals = [r.curves[method][-1] for r in done.seeds]
                last = rows.iloc[-1]
                self.assertEqual(last["labels"], max(f.labels for f in finals))

        # X, y arrays: numeric features x1, x2 and the class, as a CSV file of the run.
        frame = pandas.read_csv(self.path("diabetes.csv"), na_values="?")
        arrays = alkit.run_experiment(frame[["x", "y"]].fillna(0).to_numpy(), frame["class"],
                                      out=self.path("arrays"), bin=BIN, repeats=1,
                                      methods="active,passive", progress=False)
        self.assertIn(" test; class class; ", arrays.summary.splitlines()[0])
        self.assertEqual(read(self.path("arrays", "input.csv")).splitlines()[0], "x1,x2,class")


    def test_one_method_alone_is_compared_with_nothing(self):
        dataset(self.path("points.arff"), 2, 80, 3)
        done = run("points.arff", "--out", "out", "--methods", "uncertainty", "--schedule", "20:30",
                   cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = self.path("out")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out", "points.arff"])
        self.assertEqual(sorted(os.listdir(out)), [".alkit-outputs", "curves.png", "report.html",
                                                   "results.csv", "results.json", "seed-1",
                                                   "summary.txt", "uncertainty-1.curve"])
        # The walk it takes its label counts from runs; no other method's directory is made.
        work = os.path.join(out, "seed-1")
        self.assertEqual(sorted(n for n in os.listdir(work) if os.path.isdir(os.path.join(work, n))
                                and not os.path.islink(os.path.join(work, n))),
                         ["active", "uncertainty"])
        table = read(os.path.join(out, "results.csv")).splitlines()
        self.assertEqual(table[0], ",".join(curves.RESULT_COLUMNS))
        self.assertEqual({tuple(row.split(",")[:2]) for row in table[1:]}, {("1", "uncertainty")})
        self.assertEqual(len(table) - 1,
                         len(curves.read_curve(os.path.join(out, "uncertainty-1.curve"))))
        summary = read(os.path.join(out, "summary.txt"))
        self.assertEqual(done.stdout,
                         f"{summary}\nplot: {out}/curves.png\ncurves and tables: {out}\n"
                         f"report: {out}/report.html\n")
        self.assertRegex(summary, r"\nuncertainty +\d")
        self.assertNotIn(" vs ", summary)
        self.assertNotIn("Paired by seed", summary)
        self.assertEqual([line.split()[:3] for line in done.stderr.splitlines()],
                         [["seed", "1", "split:"], ["seed", "1", "committee"],
                          ["seed", "1", "uncertainty:"], ["seed", "1", "fits:"]])
        results = json.loads(read(os.path.join(out, "results.json")))
        self.assertEqual((results["methods"], results["comparisons"]), (["uncertainty"], []))
        self.assertEqual(list(results["seeds"][0]["seconds"]), ["uncertainty"])

    def test_query_by_committee_and_density_weighting_beside_passive(self):
        dataset(self.path("points.arff"), 2, 80, 3)
        # A budget leaves stream examples unpicked after the last batch.
        done = run("points.arff", "--out", "out", "--methods", "qbc,density,passive", "--seed", "2",
                   "--schedule", "20:30", "--runs", "3", "--batch", "8", "--model", "knn",
                   "--budget", "30", cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = self.path("out")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out", "points.arff"])
        self.assertEqual(sorted(os.listdir(out)), [".alkit-outputs", "curves.png", "density-2.curve",
                                                   "passive-2.curve", "qbc-2.curve",
                                                   "report.html", "results.csv", "results.json",
                                                   "seed-2", "summary.txt"])
        summary = read(os.path.join(out, "summary.txt"))
        self.assertEqual(done.stdout,
                         f"{summary}\nplot: {out}/curves.png\ncurves and tables: {out}\n"
                         f"report: {out}/report.html\n")
        self.assertRegex(summary, r"\nquery by committee +\d")
        self.assertRegex(summary, r"\ndensity-weighted +\d")
        self.assertEqual([line.split()[:3] for line in done.stderr.splitlines()],
                         [["seed", "2", "split:"], ["seed", "2", "committee"],
                          ["seed", "2", "passive:"], ["seed", "2", "qbc:"],
                          ["seed", "2", "density:"], ["seed", "2", "fits:"]])
        results = json.loads(read(os.path.join(out, "results.json")))
        self.assertEqual(results["methods"], ["passive", "qbc", "density"])
        self.assertEqual([(c["method"], c["baseline"]) for c in results["comparisons"]],
                         [("qbc", "passive"), ("density", "passive")])
        seed = results["seeds"][0]
        work = os.path.join(out, "seed-2")
        self.assertEqual(sorted(n for n in os.listdir(work)
                                if os.path.isdir(os.path.join(work, n))),
                         ["active", "density", "passive", "qbc"])
        # Both at active learning's label counts: the walk's retrain points and its labels.
        logged = {seen: queried for queried, seen in (
            map(int, line.split()) for line in lines.split_lines(
                read(os.path.join(work, "active", "pool.queries.dat"))))}
        passive = curves.read_curve(os.path.join(out, "passive-2.curve"))
        self.assertGreater(len(passive), 2)
        for row in passive:
            self.assertEqual(row.labels, seed["bootstrap"] + logged[row.seen])
        self.assertLessEqual(passive[-1].labels, 30)
        pool = os.path.join(work, "active", "pool.stream")
        stream = lines.read_dataset_lines(pool)[1]
        for name in ("qbc", "density"):
            with self.subTest(method=name):
                curve = curves.read_curve(os.path.join(out, f"{name}-2.curve"))
                self.assertEqual([(r.seen, r.labels) for r in curve],
                                 [(r.seen, r.labels) for r in passive])
                # The last batch: the labels before it (pick.arff), and those it added to the
                # last point's training set.
                before = lines.read_dataset_lines(os.path.join(work, name, "pick.arff"))[1]
                last = lines.read_dataset_lines(os.path.join(
                    work, name, f"point-{len(curve) - 1}", "train.arff"))[1]
                self.assertEqual(len(last), curve[-1].labels)
                taken = {stream.index(line) for line in before[seed["bootstrap"]:]}
                added = sorted({stream.index(line) for line in last[seed["bootstrap"]:]} - taken)
                if name == "qbc":
                    # Three members drawn from the labels so far by the seeded generator of the
                    # seed's last batch; the picks those of the highest vote entropy.
                    s = settings.configure("points.arff", batch=8)
                    counts = [seed["bootstrap"]] + [r.labels for r in curve]
                    batches = sum(len(_pool.steps(s, a, b)) for a, b in zip(counts, counts[1:]))
                    members = [os.path.join(work, "qbc", f"member-{i}.arff") for i in range(3)]
                    self.assertEqual([lines.read_dataset_lines(m)[1] for m in members],
                                     qbc.resample(before, 3, 2, batches - 1))
                    picks = _pool.rank(measures.vote_entropy(
                        [predictions.predicted(m + ".predict") for m in members]), taken)
                else:
                    # The model on the labels so far; the density of the stream set.
                    model = builtin.Builtin(LearnerSpec("model", "knn"), 2)
                    view = _pool.View(_pool.Pool.of(tables.features(tables.Reader().read(pool))),
                                      confidences=model.confidences(os.path.join(
                                          work, name, "pick.arff"), pool))
                    picks = _pool.rank(density.score(view), taken)
                self.assertEqual(added, sorted(picks[: len(last) - len(before)]))


class Hardening(Scratch):
    """What a careless user or a hostile environment does to a run."""

    def write(self, name, text, mode="w"):
        with open(self.path(name), mode, newline="") as f:
            f.write(text)
        return self.path(name)

    def test_data_read_as_the_programs_read_it_and_what_is_taken_otherwise_is_said(self):
        dataset(self.path("points.arff"), 2, 60, 2)
        plain = read(self.path("points.arff"))
        quick = ("--methods", "passive", "--schedule", "0:40")
        base = run(self.path("points.arff"), "--out", self.path("base"), *quick)
        self.assertEqual(base.returncode, 0, base.stderr)
        # Line ends of a lone "\r": the same examples, the same curve.
        self.write("cr.arff", plain.replace("\n", "\r"))
        done = run(self.path("cr.arff"), "--out", self.path("cr"), *quick)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(self.path("cr", "passive-1.curve")),
                         read(self.path("base", "passive-1.curve")))
        # A byte-order mark would make the first line an example for the programs.
        self.write("bom.arff", "\ufeff" + plain)
        done = run(self.path("bom.arff"), "--out", self.path("bom"), *quick)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, "", f"run: {self.path('bom.arff')}: starts with a byte-order mark,"
                          " which makes its first line an example for alkit's programs; save the"
                          " file without it\n"))
        self.assertFalse(os.path.exists(self.path("bom")))
        # A semicolon-separated CSV with a nan in a numeric column, and rows without a class.
        rows = [f"{i % 7};{'nan' if i == 3 else i % 5};{('a', 'b', '')[i % 3]}" for i in range(60)]
        self.write("semi.csv", "x;y;label\n" + "".join(r + "\n" for r in rows))
        done = run(self.path("semi.csv"), "--out", self.path("semi"), *quick)
        self.assertEqual(done.returncode, 0, done.stderr)
        notes = [line for line in done.stderr.splitlines() if line.startswith("note: ")]
        self.assertEqual(notes, [f"note: {self.path('semi.csv')}: column y: 1 value nan taken as"
                                 " missing", f"note: {self.path('semi.csv')}: 20 examples without a"
                                 " class left out"])
        summary = read(self.path("semi", "summary.txt"))
        for note in notes:
            self.assertIn(f"\n{note}\n", summary)
        self.assertIn("@attribute y numeric", read(self.path("semi", "data.arff")))

    def test_a_second_run_on_one_output_directory_stops_at_once(self):
        import fcntl
        dataset(self.path("points.arff"), 2, 40, 2)
        os.mkdir(self.path("out"))
        held = os.open(self.path("out"), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        done = run(self.path("points.arff"), "--out", self.path("out"))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, "", f"run: {self.path('out')}: in use by another run of the kit;"
                                 " wait for it, or give another --out\n"))
        self.assertEqual(os.listdir(self.path("out")), [])

    def test_one_failing_seed_of_several_is_one_line(self):
        """Seeds side by side: the seed that failed is reported once, not the seeds it stopped,
        and nothing is written past the seeds' own directories."""
        dataset(self.path("points.arff"), 2, 60, 7)
        learner = f"{sys.executable} {os.path.join(HERE, 'nearest.py')}"
        out = self.path("out")
        done = run(self.path("points.arff"), "--learner", learner, "--schedule", "all", "--runs",
                   "3", "--repeats", "3", "--jobs", "3", "--out", out,
                   env={"PYTHONPATH": KIT, "FAIL_ON": "seed-2/active/point-0/"})
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual([line for line in done.stderr.splitlines() if not line.startswith("seed ")],
                         [f"run: learner failed: nearest: cannot learn from"
                          f" {out}/seed-2/active/point-0/binary-0.arff"])
        self.assertEqual(sorted(os.listdir(out)), [".alkit-outputs", "seed-1", "seed-2", "seed-3"])
        self.assertFalse(os.path.exists(os.path.join(out, "seed-2", "result.json")))

    def test_the_api_example_runs_once_as_a_script_and_from_standard_input(self):
        """docs/kit.md's example as a user saves it, without a main guard: the workers must not
        run it again. Its dataset is a small one of that name, and it is given the programs and
        two seeds at a time, so that it meets the workers on any machine."""
        with open(os.path.join(HERE, "..", "..", "docs", "kit.md")) as f:
            [code] = re.findall(r"## Python API\n.*?```python\n(.*?)```", f.read(), re.S)
        code = code.replace("progress=False,", f"progress=False, bin={BIN!r}, jobs=2,")
        self.assertIn("jobs=2", code)
        script = self.write("example.py", code)
        dataset(self.path("points.arff"), 2, 60, 5)
        _, data = lines.read_dataset_lines(self.path("points.arff"))
        self.write("diabetes.csv", "x,y,shade,class\n" + "\n".join(data) + "\n")
        env = {**os.environ, "PYTHONPATH": KIT}
        for way in ("script", "standard input"):
            with self.subTest(way):
                out = self.path("diabetes-out")
                shutil.rmtree(out, ignore_errors=True)
                with open(script) as source:
                    done = subprocess.run(
                        [sys.executable, script] if way == "script" else [sys.executable, "-"],
                        stdin=subprocess.DEVNULL if way == "script" else source, cwd=self.dir,
                        env=env, capture_output=True, text=True, timeout=600)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(done.stdout.count(read(os.path.join(out, "summary.txt"))), 1)
                self.assertEqual(sorted(n for n in os.listdir(out) if n.startswith("seed-")),
                                 [f"seed-{n}" for n in range(1, 6)])
                self.assertTrue(os.path.exists(os.path.join(out, "report.html")))

    def test_a_full_disk_while_drawing_leaves_no_picture_page_or_summary(self):
        """Files past 30 kB cannot be written (RLIMIT_FSIZE: a write fails as on a full disk, as
        any user may have it): the seed's files and the tables fit, the plot does not. The
        failure names the picture; no empty picture, and no summary naming a page that was
        never written."""
        import resource
        dataset(self.path("points.arff"), 2, 60, 7)

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (30000, resource.RLIM_INFINITY))

        out = self.path("out")
        done = subprocess.run([RUN, "--bin", BIN, "--repeats", "1", self.path("points.arff"),
                               "--methods", "active,passive", "--out", out],
                              capture_output=True, text=True, preexec_fn=small_files)
        self.assertEqual((done.returncode, done.stdout, done.stderr.splitlines()[-1]),
                         (1, "", f"run: {out}/curves.png: File too large"))
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(sorted(os.listdir(out)), [".alkit-outputs", "active-1.curve",
                                                   "passive-1.curve", "results.csv",
                                                   "results.json", "seed-1"])
        self.assertEqual(read(os.path.join(out, "results.csv")).splitlines()[0],
                         ",".join(curves.RESULT_COLUMNS))

    def test_a_learners_output_is_read_as_bytes_and_only_its_end_is_kept(self):
        """Bytes that are no UTF-8, on either stream, are no failure of the kit; a failing
        learner's standard error of 3 MB comes back as its last lines, not the whole of it."""
        dataset(self.path("points.arff"), 2, 60, 7)
        nearest = f"{sys.executable} {os.path.join(HERE, 'nearest.py')} \"$@\""
        cases = [  # the learner's script, status, the last line of standard error
            ("printf 'read \\377\\n'; printf 'warn \\376\\n' >&2; exec " + nearest, 0,
             f"report: {self.path('out-0', 'report.html')}"),
            ("head -c 3000000 /dev/zero | tr '\\0' x >&2; printf '\\nnearest: gave up on"
             " \\377\\n' >&2; exit 3", 1, "run: learner failed: [...] nearest: gave up on"
             " \ufffd")]
        for k, (script, status, last) in enumerate(cases):
            with self.subTest(status=status):
                learner = self.write(f"learner-{k}", f"#!/bin/sh\n{script}\n")
                os.chmod(learner, 0o755)
                done = run(self.path("points.arff"), "--learner", learner, "--methods",
                           "passive", "--schedule", "0:40", "--out", self.path(f"out-{k}"),
                           env={"PYTHONPATH": KIT})
                shown = done.stdout if status == 0 else done.stderr
                self.assertEqual((done.returncode, shown.splitlines()[-1]), (status, last))
                self.assertNotIn("Traceback", done.stderr)
                self.assertLess(len(done.stderr), 20000)

    def test_inputs_that_broke_a_parser_or_exited_are_one_line(self):
        """What made a library raise past the kit (a field longer than the csv module takes,
        JSON nested past the recursion limit, a seed numpy refuses), or a module that exits as
        it is imported, is refused in one line with its status, and nothing is written."""
        dataset(self.path("points.arff"), 2, 40, 2)
        header = "@relation r\n@attribute x numeric\n@attribute c {a,b}\n@data\n"
        self.write("long.arff", header + "1,a\n2,b\n" + "1" * 200000 + ",a\n3,b\n")
        self.write("deep.json", "[" * 100000)
        self.write("leaves.py", "raise SystemExit(3)\n")
        cases = [  # command, its arguments, status, the last line of standard error
            (RUN, ["long.arff", "--bin", BIN, "--out", "out"], 1,
             f"run: {self.path('long.arff')}:7: field larger than field limit (131072)"),
            (SWEEP, ["deep.json", "--bin", BIN, "--out", "out"], 1,
             "sweep: deep.json: not a JSON file: nested too deeply"),
            (DATASETS, ["iris", "y.arff", "--seed", "-1"], 2,
             "datasets: error: --seed must be from 0 to 4294967295"),
            (RUN, ["points.arff", "--bin", BIN, "--out", "out", "--estimator", "leaves:Model"], 2,
             "run: error: --estimator leaves:Model: SystemExit: 3"),
            (RUN, ["points.arff", "--bin", BIN, "--out", "out", "--estimator",
                   "sklearn.tree:DecisionTreeClassifier", "--estimator-params", "[" * 100000], 2,
             "run: error: --estimator-params: not JSON: nested too deeply")]
        for command, arguments, status, last in cases:
            with self.subTest(arguments[0]):
                before = sorted(os.listdir(self.dir))
                done = subprocess.run([command, *arguments], cwd=self.dir, capture_output=True,
                                      text=True, env={**os.environ, "PYTHONPATH": KIT})
                self.assertEqual((done.returncode, done.stdout, done.stderr.splitlines()[-1]),
                                 (status, "", last))
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def slow_run(self):
        """A run of two seeds side by side whose learner takes a while per call."""
        import psutil
        dataset(self.path("points.arff"), 2, 80, 2)
        learner = self.write("slow-learner", f"#!/bin/sh\nsleep 0.3\nexec {sys.executable}"
                             f" {os.path.join(HERE, 'nearest.py')} \"$@\"\n")
        os.chmod(learner, 0o755)
        process = subprocess.Popen([RUN, "--bin", BIN, self.path("points.arff"), "--out",
                                    self.path("out"), "--repeats", "2", "--jobs", "2",
                                    "--learner", learner, "--methods", "passive"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env={**os.environ, "PYTHONPATH": KIT})
        driver = psutil.Process(process.pid)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            workers = [c for c in driver.children() if "alkit.worker" in c.cmdline()]
            if len(workers) == 2 and all(w.children() for w in workers):
                break
            time.sleep(0.05)
        else:
            self.fail("the workers did not start their learners")
        return process, driver.children(recursive=True)

    def test_sigterm_stops_the_run_and_everything_it_started(self):
        import psutil
        process, started = self.slow_run()
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout), (143, ""))
        self.assertEqual(stderr.splitlines()[-1], f"run: interrupted; what was finished stays in"
                         f" {self.path('out')}: --resume continues")
        self.assertNotIn("Traceback", stderr)
        gone, alive = psutil.wait_procs(started, timeout=10)
        self.assertEqual(alive, [])

    def test_workers_die_with_a_killed_driver(self):
        """At once: a worker that waited for its next seed after stopping lived on for
        seconds."""
        import psutil
        process, started = self.slow_run()
        process.kill()
        process.communicate(timeout=60)
        gone, alive = psutil.wait_procs(started, timeout=4)
        self.assertEqual(alive, [])


    def test_a_signal_taken_inside_a_callback_from_c_still_stops(self):
        """Python cannot raise out of a ctypes callback (threadpoolctl's scan of the loaded
        libraries, when a seed's result is stored): a Ctrl-C that landed there was printed as
        an ignored exception, and the process ran on."""
        script = textwrap.dedent("""\
            import ctypes, os, signal, sys, time
            from alkit import entry, errors, worker

            @ctypes.CFUNCTYPE(None)
            def callback():
                os.kill(os.getpid(), signal.SIGINT)
                try:
                    time.sleep(1)  # the handler runs here
                except BaseException as e:
                    if sys.argv[2] == "cause":
                        # As a C function that went on with the exception set makes it.
                        raise SystemError("returned a result with an exception set") from e
                    raise

            def body(parser, arguments):
                callback()
                time.sleep(5)
                print("ran on")
                return 0

            if sys.argv[1] == "worker":
                worker._Signals.install()
                worker._Signals.running = True
                try:
                    body(None, None)
                except errors.Interrupted:
                    print("interrupted after the callback")
            else:
                entry.entry("prog", __import__("argparse").ArgumentParser, body, [])
            """)
        for where, how, expected in (("worker", "plain", (0, "interrupted after the callback\n", "")),
                                     ("worker", "cause", (0, "interrupted after the callback\n", "")),
                                     ("driver", "plain", (130, "", "prog: interrupted\n"))):
            with self.subTest(where=where, how=how):
                done = subprocess.run([sys.executable, "-P", "-c", script, where, how],
                                      capture_output=True, text=True, timeout=30,
                                      env=dict(os.environ, PYTHONPATH=KIT))
                self.assertEqual((done.returncode, done.stdout, done.stderr), expected)

    def test_a_test_set_that_is_the_dataset_is_refused(self):
        """One file under another name, or a copy of it, would be trained on and tested on."""
        import gzip
        import shutil
        dataset(self.path("d.arff"), 2, 40, 2)
        os.symlink("d.arff", self.path("link.arff"))
        os.link(self.path("d.arff"), self.path("hard.arff"))
        shutil.copy(self.path("d.arff"), self.path("copy.arff"))
        with gzip.open(self.path("copy.arff.gz"), "wb") as f:
            f.write(read(self.path("d.arff")).encode())
        before = files_below(self.dir)
        for test in ("./d.arff", "link.arff", "hard.arff", "copy.arff", "copy.arff.gz"):
            with self.subTest(test):
                done = run("d.arff", "--test", test, "--out", "out", cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (
                    2, "", "usage: run DATA [options] [-- WEKA-OPTIONS]\nrun: error:"
                    f" {os.path.abspath(self.path(test))}: the same dataset as {self.path('d.arff')}:"
                    " a test set must hold other examples than those trained on\n"))
                self.assertEqual(files_below(self.dir), before)

    def test_outputs_never_write_over_an_input_or_a_file_the_kit_did_not_make(self):
        quick = ("--methods", "passive", "--schedule", "0:40")
        rng = random.Random(4)
        self.write("results.csv", "x,y,label\n" + "".join(
            f"{i % 2 + rng.gauss(0, 0.6):.3f},{rng.random():.3f},{'ab'[i % 2]}\n"
            for i in range(60)))
        dataset(self.path("points.arff"), 2, 60, 2)
        # The kit's own directory, beside a file of the user's: run again and resumed.
        os.mkdir(self.path("kit"))
        self.write(os.path.join("kit", "notes.txt"), "mine\n")
        for again in ((), (), ("--resume",)):
            done = run(self.path("points.arff"), "--out", self.path("kit"), *quick, *again)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(self.path("kit", "notes.txt")), "mine\n")
        self.assertEqual(read(self.path("kit", ".alkit-outputs")), "".join(f"{n}\n" for n in (
            "# made by alkit, which writes over these files and directories here and no others",
            "curves.png", "passive-1.curve", "report.html", "results.csv", "results.json",
            "seed-1", "summary.txt")))
        os.mkdir(self.path("user"))
        self.write(os.path.join("user", "data.arff"), "mine\n")
        os.mkdir(self.path("linked"))
        self.write("page.html", "mine\n")
        os.symlink(self.path("page.html"), self.path("linked", "report.html"))
        kept = self.path("kit", "seed-1", "test.arff")
        cases = [  # arguments, message
            (("results.csv", "--out", "."), f"{self.path('results.csv')}: the kit writes this"
             f" output, which is the input {self.path('results.csv')}; give another --out"),
            (("results.csv", "--out", "user"), f"{self.path('user', 'data.arff')}: not made by"
             " alkit, which would write over it; move it away or give another --out"),
            (("points.arff", "--out", "linked"), f"{self.path('linked', 'report.html')}: not made"
             " by alkit, which would write over it; move it away or give another --out"),
            ((kept, "--out", "kit"), f"{self.path('kit', 'seed-1')}: the kit writes in this"
             f" directory, which holds the input {kept}; give another --out"),
        ]
        before = files_below(self.dir)
        for arguments, message in cases:
            with self.subTest(message):
                done = run(*arguments, *quick, cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", f"run: {message}\n"))
                self.assertEqual(files_below(self.dir), before)

    def test_no_module_of_the_current_directory_is_run(self):
        """A user's argparse.py, numpy.py, sklearn.py or alkit/ where the kit runs is never
        imported, by the commands, the seeds' workers or a sweep; --estimator still finds the
        one module it names there."""
        os.mkdir(self.path("alkit"))
        for name in ("argparse.py", "numpy.py", "sklearn.py", os.path.join("alkit", "__init__.py")):
            self.write(name, "open('ran-' + __name__, 'w').close()\n")
        self.write("mine.py", "from sklearn.naive_bayes import GaussianNB\n\n\n"
                   "def make():\n    return GaussianNB()\n")
        dataset(self.path("points.arff"), 2, 60, 2)
        with open(self.path("grid.json"), "w") as f:
            json.dump({"datasets": ["points.arff"], "options": {"model": "bayes",
                                                                "schedule": "20:30"},
                       "seeds": [1]}, f)
        commands = [
            [RUN, "points.arff", "--out", "out", "--bin", BIN, "--repeats", "2", "--jobs", "2",
             "--estimator", "mine:make", "--methods", "passive,bagged", "--schedule", "0:40"],
            [DATASETS], [os.path.join(KIT, "compare"), os.path.join("out", "results.csv")],
            [SWEEP, "grid.json", "--out", "swept", "--bin", BIN, "--jobs", "1"]]
        for command in commands:
            with self.subTest(os.path.basename(command[0])):
                done = subprocess.run(command, cwd=self.dir, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("ran-")], [])
        self.assertIn("mine:make", read(self.path("out", "summary.txt")))


class UncertaintyOrder(unittest.TestCase):
    def test_the_most_uncertain_first_and_ties_by_pool_order(self):
        import numpy
        p = numpy.array([[0.9, 0.1, 0.0], [0.4, 0.35, 0.25], [0.5, 0.5, 0.0], [0.6, 0.2, 0.2],
                         [0.4, 0.35, 0.25], [1.0, 0.0, 0.0]])
        cases = [
            ("least-confident", [0, 1, 2, 3, 4, 5], [1, 4, 2, 3, 0, 5]),
            ("margin", [0, 1, 2, 3, 4, 5], [2, 1, 4, 3, 0, 5]),
            ("entropy", [0, 1, 2, 3, 4, 5], [1, 4, 3, 2, 0, 5]),
            ("least-confident", [5, 3, 1], [1, 3, 5]),
        ]
        for measure, candidates, expected in cases:
            with self.subTest(measure=measure, candidates=candidates):
                self.assertEqual(_pool.rank(measures.uncertainty(p, None, measure),
                                            set(range(6)) - set(candidates)), expected)
        scores = numpy.array([0.9, 0.4, 0.5, 0.6, 0.4, 1.0])
        self.assertEqual(_pool.rank(measures.uncertainty(None, scores, "least-confident"), ()),
                         [1, 4, 2, 3, 0, 5])


if __name__ == "__main__":
    unittest.main()
