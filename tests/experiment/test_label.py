"""Labelling sessions through experiment/label, in fresh temporary directories: the session
pays the labels, weights and model of experiment/run on the same data and seed; the pool's
forms; bad input refused in one line with nothing changed; the journal's torn line; the lock;
a failing, hanging or garbling oracle."""

import csv
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

import numpy

from alkit import errors, lines, predictions, rules
from alkit.label import estimate, journal, model, session as sessions
from test_experiment import BIN, HERE, KIT, RUN, dataset, read

LABEL = os.path.join(KIT, "label")
PYTHON = os.environ.get("ALKIT_PYTHON", sys.executable)
# An oracle answering from the true labels: truth.txt holds one class a line, by row id.
ORACLE = """import csv, sys
rows = list(csv.reader(sys.stdin))
truth = open(sys.argv[1]).read().split("\\n")
print(truth[int(rows[1][0])])
"""


def label(*arguments, cwd):
    return subprocess.run([LABEL, *arguments], capture_output=True, text=True, cwd=cwd)


def unlabel(path, out, truth):
    """The ARFF file at path with every class '?', and its classes, decoded, in truth."""
    header, data = lines.read_dataset_lines(path)
    with open(out, "w") as f:
        f.write("".join(line + "\n" for line in header)
                + "".join(line[: line.rfind(",")] + ",?\n" for line in data))
    with open(truth, "w") as f:
        f.write("".join(line[line.rfind(",") + 1:].strip("'") + "\n" for line in data))


class Exactness(unittest.TestCase):
    """A cold start drawn as the experiment draws its bootstrap set, answered from the true
    labels, is the experiment's walk: the same weighted set, byte for byte, and the same
    model's members."""

    def test_same_labels_weights_and_model(self):
        for classes in (2, 3):
            with self.subTest(classes=classes), tempfile.TemporaryDirectory() as d:
                dataset(os.path.join(d, "d.arff"), classes, 240, 5)
                done = subprocess.run([RUN, "d.arff", "--bin", BIN, "--repeats", "1", "--seed",
                                       "3", "--methods", "active", "--out", "x"], cwd=d,
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                active = os.path.join(d, "x", "seed-3", "active")
                unlabel(os.path.join(active, "pool.arff"), os.path.join(d, "pool.arff"),
                        os.path.join(d, "truth.txt"))
                with open(os.path.join(d, "oracle.py"), "w") as f:
                    f.write(ORACLE)
                for step in (["start", "pool.arff", "--bootstrap-fraction", "0.1", "--seed",
                              "3", "--bin", BIN, "--out", "s"],
                             ["ask", "s", "--oracle", f"{PYTHON} oracle.py truth.txt"],
                             ["export", "s", "e.arff"], ["model", "s", "m.csv"]):
                    done = label(*step, cwd=d)
                    self.assertEqual((done.returncode, done.stderr), (0, ""), step)
                self.assertEqual(read(os.path.join(d, "e.arff")),
                                 read(os.path.join(active, "pool.im")))
                # The experiment's last point's samples, made again as costing makes them, and
                # a model on each predicting the pool, as the session's members predict it.
                members = os.path.join(d, "s", "state", "model")
                self.assertEqual(read(os.path.join(members, "train.im")),
                                 read(os.path.join(active, "pool.im")))
                samples = os.path.join(d, "again")
                os.makedirs(samples)
                env = {**os.environ, "ALKIT_SEED": "3"}
                subprocess.run([os.path.join(BIN, "costing"), os.path.join(active, "pool.im"),
                                samples, "10"], env=env, check=True, capture_output=True)
                pool = os.path.join(d, "s", "pool.arff")
                for i in range(10):
                    out = os.path.join(d, f"member-{i}.predict")
                    subprocess.run([PYTHON, "-m", "alkit.learners.builtin", "--seed", "3",
                                    os.path.join(samples, f"binary-{i}"), pool, out],
                                   check=True, env=env)
                    self.assertEqual(read(out),
                                     read(os.path.join(members, f"binary-{i}.predict")))
                with open(os.path.join(d, "m.csv")) as f:
                    rows = list(csv.DictReader(f))
                self.assertEqual(len(rows), len(lines.read_dataset_lines(pool)[1]))


    def test_the_adaptive_committee_s_walk(self):
        """Answered from the true labels, the adaptive walk asks each segment's queries once
        the segments before it are answered, and pays the experiment's labels and weights."""
        for classes, committee in ((2, "adaptive:40"), (3, "adaptive:25%")):
            with self.subTest(classes=classes), tempfile.TemporaryDirectory() as d:
                dataset(os.path.join(d, "d.arff"), classes, 240, 5)
                done = subprocess.run([RUN, "d.arff", "--bin", BIN, "--repeats", "1", "--seed",
                                       "3", "--methods", "adaptive", "--committee", committee,
                                       "--out", "x"], cwd=d, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                walked = os.path.join(d, "x", "seed-3", "adaptive")
                segments = sorted((name for name in os.listdir(walked)
                                   if name.startswith("segment-")), key=lambda n: int(n[8:]))
                self.assertGreater(len(segments), 2)
                unlabel(os.path.join(d, "x", "seed-3", "active", "pool.arff"),
                        os.path.join(d, "pool.arff"), os.path.join(d, "truth.txt"))
                truth = read(os.path.join(d, "truth.txt")).split("\n")
                with open(os.path.join(d, "oracle.py"), "w") as f:
                    f.write(ORACLE)
                done = label("start", "pool.arff", "--bootstrap-fraction", "0.1", "--seed", "3",
                             "--method", "adaptive", "--committee", committee, "--bin", BIN,
                             "--out", "s", cwd=d)
                self.assertEqual((done.returncode, done.stderr), (0, ""))

                def asked_and_answered():
                    done = label("next", "s", "--batch", "1000", cwd=d)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    with open(os.path.join(d, "s", "ask.csv")) as f:
                        ids = [int(row["id"]) for row in csv.DictReader(f)]
                    write(os.path.join(d, "a.csv"), "id,label\n"
                          + "".join(f"{i},{truth[i]}\n" for i in ids))
                    done = label("answer", "s", "a.csv", cwd=d)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    return ids

                asked_and_answered()  # the cold start's examples
                # Each batch is the next segment's queries, no more: those the experiment's
                # committee, retrained on the labels before the segment, queried in it.
                for name in segments[:2]:
                    _, before = lines.read_dataset_lines(os.path.join(walked, name,
                                                                      "pool.bootstrap"))
                    _, grown = lines.read_dataset_lines(os.path.join(walked, name, "pool.im"))
                    self.assertEqual(len(asked_and_answered()), len(grown) - len(before), name)
                for step in (["ask", "s", "--oracle", f"{PYTHON} oracle.py truth.txt"],
                             ["export", "s", "e.arff"]):
                    done = label(*step, cwd=d)
                    self.assertEqual((done.returncode, done.stderr), (0, ""), step)
                self.assertNotIn("\n  cross-validation:", done.stdout)
                self.assertEqual(read(os.path.join(d, "e.arff")),
                                 read(os.path.join(walked, segments[-1], "pool.im")))
                # The committee's figure scores each example by the vote of the experiment's
                # committee of its segment.
                runs = range(10)  # R: --runs, the experiment's and the session's default
                votes = numpy.concatenate([model.vote([[int(p) for p in predictions.predicted(
                    os.path.join(walked, name, "committee", f"member-{i}.boot.predict"))]
                    for i in runs], classes).predicted for name in segments])
                with sessions.Session(os.path.join(d, "s")) as s:
                    plan = s.method.plan(s.answers())
                    found = estimate.compute(s, s.answers())
                    position = {id: k for k, id in enumerate(plan.stream)}
                    self.assertEqual(len(votes), len(plan.stream))
                    by_hand = sum(w / rules.DISAGREEMENT_WEIGHT for id, w in plan.queried
                                  if votes[position[id]] != s.classes.index(truth[id]))
                self.assertAlmostEqual(found.figures[0].error, by_hand / len(plan.stream))


POOL_CSV = "x,y,class\n1.5,a,\n0.2,b,\n2.5,a,\n0.1,b,\n1.9,a,\n0.4,b,\n"
SEED_CSV = "x,y,class\n1.0,a,up\n0.0,b,down\n2.0,a,up\n0.3,b,down\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Sessions(unittest.TestCase):
    """The pool's forms, a batch answered from a file, and the refusals, each one line on
    standard error with status 1 and the session's files unchanged."""

    def setUp(self):
        self.d = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.d])

    def run_label(self, *arguments):
        return label(*arguments, cwd=self.d)

    def files(self, directory):
        found = {}
        for root, _, names in os.walk(os.path.join(self.d, directory)):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.d)] = f.read()
        return found

    def started(self, *extra):
        write(os.path.join(self.d, "pool.csv"), POOL_CSV)
        write(os.path.join(self.d, "seed.csv"), SEED_CSV)
        done = self.run_label("start", "pool.csv", "--labelled", "seed.csv", "--bin", BIN,
                              "--out", "s", "--batch", "3", *extra)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return done

    def test_the_pool_s_forms(self):
        """An empty class column, no class column (named by --class), an ARFF '?' class and an
        ARFF file without a class attribute give one session header and the same pool."""
        arff = "@relation p\n@attribute x numeric\n@attribute y {a,b}\n"
        forms = {
            "empty": (POOL_CSV, "pool.csv", ["--labelled", "seed.csv"]),
            "absent": ("x,y\n1.5,a\n0.2,b\n2.5,a\n", "pool.csv",
                       ["--class", "class", "--labelled", "seed.csv"]),
            "cold": ("x,y\n1.5,a\n0.2,b\n2.5,a\n", "pool.csv",
                     ["--class", "class", "--classes", "down,up", "--cold-start", "2"]),
            "arff": (arff + "@attribute class {down,up}\n@data\n1.5,a,?\n0.2,b,?\n", "pool.arff",
                     ["--cold-start", "1"]),
            "arff-absent": (arff + "@data\n1.5,a\n0.2,b\n", "pool.arff",
                            ["--classes", "down,up", "--cold-start", "1"]),
        }
        write(os.path.join(self.d, "seed.csv"), SEED_CSV)
        for name, (text, pool, options) in forms.items():
            with self.subTest(name):
                write(os.path.join(self.d, pool), text)
                done = self.run_label("start", pool, "--bin", BIN, "--out", name, *options)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                header, data = lines.read_dataset_lines(os.path.join(self.d, name, "pool.arff"))
                self.assertEqual([h for h in header if h.startswith("@attribute")][-1]
                                 .replace(" ", ""), "@attributeclass{down,up}")
                self.assertTrue(all(line.endswith(",?") for line in data))
                self.assertEqual(data[:2], ["1.5,a,?", "0.2,b,?"])

    def test_a_batch_answered_from_a_file(self):
        self.started()
        done = self.run_label("next", "s")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.d, "s", "ask.csv")) as f:
            asked = list(csv.DictReader(f))
        self.assertEqual(list(asked[0]), ["id", "x", "y", "weight", "why"])
        self.assertTrue(1 <= len(asked) <= 3)
        for row in asked:
            self.assertIn(row["weight"], ("0.1", "1"))
            self.assertIn(f"{row['id']}: weight {row['weight']}", done.stdout)
        write(os.path.join(self.d, "a.csv"), "id,label\n" + "".join(
            f"{row['id']},up\n" for row in asked))
        done = self.run_label("answer", "s", "a.csv")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        status = self.run_label("status", "s").stdout
        self.assertIn(f"labels paid: {len(asked)} (down 0, up {len(asked)})", status)
        done = self.run_label("export", "s", "e.arff")
        header, weighted = lines.read_dataset_lines(os.path.join(self.d, "e.arff"))
        self.assertEqual(len(weighted), 4 + len(asked))
        self.assertEqual(weighted[:4], ["1.0,a,up, 1", "0.0,b,down, 1", "2.0,a,up, 1",
                                        "0.3,b,down, 1"])

    def test_bad_input_changes_nothing(self):
        self.started("--budget", "2")
        self.run_label("next", "s", "--batch", "1")
        with open(os.path.join(self.d, "s", "ask.csv")) as f:
            asked = int(next(csv.DictReader(f))["id"])
        other = next(i for i in range(6) if i != asked)
        write(os.path.join(self.d, "a.csv"), f"id,label\n{asked},up\n")
        self.assertEqual(self.run_label("answer", "s", "a.csv").returncode, 0)
        write(os.path.join(self.d, "other.csv"), "x,z,class\n1.0,a,up\n0.0,b,down\n")
        write(os.path.join(self.d, "empty.csv"), "x,y,class\n")
        cases = [
            (["answer", "s", "not-asked.csv"], f"id,label\n{other},up\n",
             f"not-asked.csv:2: example {other} was not asked (ask.csv holds the examples asked:"
             " label next)"),
            (["answer", "s", "twice.csv"], f"id,label\n{asked},down\n",
             f"twice.csv:2: example {asked} is answered already"),
            (["answer", "s", "class.csv"], f"id,label\n{asked},sideways\n",
             "class.csv:2: 'sideways' is not a class; the classes are down, up"),
            (["start", "pool.csv", "--labelled", "other.csv", "--out", "t"], None,
             "other.csv: its header row differs from that of pool.csv"),
            (["start", "empty.csv", "--labelled", "seed.csv", "--out", "t"], None,
             "empty.csv: no examples to label"),
            (["export", "s", "pool.csv"], None,
             "pool.csv: an input or a file of the session s; give another output"),
            (["model", "s", "s/ask.csv"], None,
             "s/ask.csv: an input or a file of the session s; give another output"),
        ]
        before = self.files("s")
        for arguments, text, message in cases:
            with self.subTest(message):
                if text is not None:
                    write(os.path.join(self.d, arguments[-1]), text)
                done = self.run_label(*arguments)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"label: {message}\n")
                self.assertEqual(self.files("s"), before)
                self.assertFalse(os.path.exists(os.path.join(self.d, "t")))
        self.run_label("next", "s", "--batch", "1")
        with open(os.path.join(self.d, "s", "ask.csv")) as f:
            second = int(next(csv.DictReader(f))["id"])
        write(os.path.join(self.d, "b.csv"), f"id,label\n{second},down\n")
        self.assertEqual(self.run_label("answer", "s", "b.csv").returncode, 0)
        done = self.run_label("next", "s")
        self.assertEqual((done.returncode, done.stderr),
                         (1, "label: s: the budget of 2 labels is spent\n"))

    def test_the_adaptive_committee_s_options_refused(self):
        """The adaptive walk's segments are the experiment's --committee: without it, with a
        segment the experiment refuses, or given to another method, nothing starts."""
        write(os.path.join(self.d, "pool.csv"), POOL_CSV)
        write(os.path.join(self.d, "seed.csv"), SEED_CSV)
        cases = [
            (["--method", "adaptive"],
             "the method adaptive needs --committee adaptive:N or adaptive:P%"),
            (["--method", "adaptive", "--committee", "adaptive:15"], "--committee 'adaptive:15':"
             " use fixed or adaptive:N, N a positive multiple of 10, or adaptive:P%, P in (0,"
             " 100]"),
            (["--committee", "adaptive:20"], "--committee adaptive:20 is for the method adaptive"),
        ]
        for extra, message in cases:
            with self.subTest(message):
                done = self.run_label("start", "pool.csv", "--labelled", "seed.csv", "--bin", BIN,
                                      "--out", "t", *extra)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr.splitlines()[-1], f"label: error: {message}")
                self.assertFalse(os.path.exists(os.path.join(self.d, "t")))

    def test_journal_drops_a_torn_last_line(self):
        self.started()
        self.run_label("next", "s")
        with open(os.path.join(self.d, "s", "ask.csv")) as f:
            first, second = [int(row["id"]) for row in csv.DictReader(f)][:2]
        log = os.path.join(self.d, "s", "answers.log")
        write(os.path.join(self.d, "a.csv"), f"id,label\n{first},up\n")
        self.run_label("answer", "s", "a.csv")
        with open(log, "a") as f:
            f.write('{"id": %d, "label": "do' % second)
        self.assertEqual(list(journal.Journal(os.path.join(self.d, "s")).answers()), [first])
        write(os.path.join(self.d, "b.csv"), f"id,label\n{second},down\n")
        self.assertEqual(self.run_label("answer", "s", "b.csv").returncode, 0)
        answers = journal.Journal(os.path.join(self.d, "s")).answers()
        self.assertEqual({i: a.label for i, a in answers.items()}, {first: "up", second: "down"})
        with open(log) as f:
            self.assertEqual(len(f.read().splitlines()), 2)
        with open(log, "r+") as f:
            f.write("{damaged")
        done = self.run_label("status", "s")
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^label: s/answers.log:1: a damaged line .*\n$")

    def test_a_second_process_is_refused(self):
        self.started()
        held = sessions.Session(os.path.join(self.d, "s"))
        try:
            done = self.run_label("next", "s")
        finally:
            held.close()
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "label: s: in use by another label command (a page being"
                         " served?); wait for it to end\n")
        self.assertFalse(os.path.exists(os.path.join(self.d, "s", "ask.csv")))

    def test_a_failing_oracle_changes_nothing(self):
        self.started()
        self.run_label("next", "s")
        cases = [
            ("import sys; sys.exit('no idea')", "failed on example {id}: no idea"),
            ("import time; time.sleep(30)", "no answer within 0.5 s for example {id}"),
            ("print('<b>sideways</b>')", "printed '<b>sideways</b>' for example {id}, which is"
             " not a class; the classes are down, up"),
        ]
        for code, message in cases:
            with self.subTest(message):
                write(os.path.join(self.d, "o.py"), code)
                before = self.files("s")
                before.pop("s/ask.csv", None)
                done = self.run_label("ask", "s", "--oracle", f"{PYTHON} o.py", "--timeout",
                                      "0.5")
                after = self.files("s")
                with open(os.path.join(self.d, "s", "ask.csv")) as f:
                    first = next(csv.DictReader(f))["id"]
                after.pop("s/ask.csv")
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"label: oracle {PYTHON} o.py: "
                                 + message.format(id=first) + "\n")
                self.assertEqual(after, before)


class KilledOracleLoop(unittest.TestCase):
    """label ask killed with SIGKILL while the oracle answers: the log keeps whole answers, one
    per example, and the loop continued asks none of them again."""

    def test_no_answer_twice_after_a_kill(self):
        with tempfile.TemporaryDirectory() as d:
            dataset(os.path.join(d, "d.arff"), 2, 200, 6)
            unlabel(os.path.join(d, "d.arff"), os.path.join(d, "pool.arff"),
                    os.path.join(d, "truth.txt"))
            with open(os.path.join(d, "oracle.py"), "w") as f:
                f.write(ORACLE.replace("print(", "open(sys.argv[2], 'a').write(rows[1][0] + '\\n')"
                                       "\nprint("))
            done = label("start", "pool.arff", "--cold-start", "20", "--bin", BIN, "--out", "s",
                         cwd=d)
            self.assertEqual(done.returncode, 0, done.stderr)
            log = os.path.join(d, "s", journal.NAME)
            for round, wait in enumerate((3, 8)):
                asked = os.path.join(d, f"asked-{round}")
                before = set(journal.Journal(os.path.join(d, "s")).answers())
                process = subprocess.Popen([LABEL, "ask", "s", "--oracle",
                                            f"{PYTHON} oracle.py truth.txt {asked}"], cwd=d,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                # Killed once the oracle has answered a few, at no moment in particular.
                while process.poll() is None and (not os.path.exists(asked) or len(
                        read(asked).split()) < wait):
                    time.sleep(0.01)
                process.kill()
                process.wait()
                with open(asked) as f:
                    self.assertEqual(set(int(i) for i in f.read().split()) & before, set())
                with open(log, "rb") as f:
                    events = [json.loads(line) for line in f.read().split(b"\n")[:-1]]
                ids = [e["id"] for e in events]
                self.assertEqual(len(ids), len(set(ids)))
                self.assertGreater(len(ids), len(before))


class PoolStrategies(unittest.TestCase):
    """The kit's pool strategies in a session: batches chosen by the experiment's definition,
    each example asked once, the labels exported without weights, no estimate."""

    def test_each_strategy_runs_to_its_budget(self):
        with tempfile.TemporaryDirectory() as d:
            dataset(os.path.join(d, "d.arff"), 2, 90, 2)
            unlabel(os.path.join(d, "d.arff"), os.path.join(d, "pool.arff"),
                    os.path.join(d, "truth.txt"))
            with open(os.path.join(d, "oracle.py"), "w") as f:
                f.write(ORACLE)
            for method in ("uncertainty", "qbc", "density"):
                with self.subTest(method):
                    steps = [["start", "pool.arff", "--method", method, "--cold-start", "10",
                              "--batch", "7", "--budget", "31", "--bin", BIN, "--out", method],
                             ["ask", method, "--oracle", f"{PYTHON} oracle.py truth.txt"],
                             ["export", method, f"{method}.arff"]]
                    for step in steps:
                        done = label(*step, cwd=d)
                        self.assertEqual((done.returncode, done.stderr), (0, ""), step)
                    self.assertIn(f"estimate: none: {method} gives no weights", done.stdout)
                    with open(os.path.join(d, method, journal.NAME)) as f:
                        ids = [json.loads(line)["id"] for line in f]
                    self.assertEqual(len(ids), 31)
                    self.assertEqual(len(set(ids)), 31)
                    header, data = lines.read_dataset_lines(os.path.join(d, f"{method}.arff"))
                    truth = read(os.path.join(d, "truth.txt")).split("\n")
                    _, pool = lines.read_dataset_lines(os.path.join(d, "pool.arff"))
                    self.assertEqual(sorted(data), sorted(
                        pool[i][:-1] + ("'beta gamma'" if truth[i] == "beta gamma" else truth[i])
                        for i in ids))


class Estimate(unittest.TestCase):
    """The estimate's sum over the walk: unbiased over the walk's draws on a hand-made stream,
    its intervals' arithmetic counted by hand, and stopped at the first asked example without
    an answer."""

    def test_intervals_counted_by_hand(self):
        # [1, 1, 0, 1, 1]: mean 0.8, deviations 0.2 (four) and -0.8, sample variance
        # (4 * 0.04 + 0.64) / 4 = 0.2, standard error sqrt(0.2 / 5) = 0.2; inflated by
        # 1 + 5/4 = 2.25 for the folds, 0.3. [0, 1, 0, 0, 0]: mean 0.2, the same errors.
        mostly, once = [1.0, 1.0, 0.0, 1.0, 1.0], [0.0, 1.0, 0.0, 0.0, 0.0]
        self.assertEqual(estimate.SHARED, 2.25)
        for terms, inflate, sides, expected in [
                (mostly, 1.0, 2, (0.8, 0.8 - 0.2 * 1.96, 0.8 + 0.2 * 1.96)),
                (mostly, estimate.SHARED, 2, (0.8, 0.8 - 0.3 * 1.96, 0.8 + 0.3 * 1.96)),
                (mostly, estimate.SHARED, 1, (0.8, 0.0, 0.8 + 0.3 * 1.645)),
                # An error rate is not negative: the low end stops at 0.
                (once, estimate.SHARED, 2, (0.2, 0.0, 0.2 + 0.3 * 1.96)),
                # One example walked: no spread to measure, no bound.
                ([1.0], 1.0, 2, (1.0, 0.0, math.inf))]:
            with self.subTest(terms=terms, inflate=inflate, sides=sides):
                found = estimate.interval("f", "m", terms, inflate, sides)
                self.assertEqual(found.sides, sides)
                for got, want in zip((found.error, found.low, found.high), expected):
                    self.assertAlmostEqual(got, want, delta=0.0002)
        self.assertEqual(estimate.interval("progressive", "m", once, 1.0, 1).text(),
                         "progressive: 20.0% [at most 52.9%] (m)")
        self.assertEqual(estimate.interval("committee", "m", mostly).text(),
                         "committee: 80.0% [40.8%, 119.2%] (m)")

    def test_errors_counted_by_hand(self):
        # Three disagreement examples (weight 0.1, all asked), one wrong; the others agree and
        # two of them were asked (weight 1). The agreement errors T make the asked errors a
        # Binomial(T, 0.1) draw: T is kept while the found count is in neither 2.5% tail.
        # Found 0: 0.9^35 = 0.0250 is kept, 0.9^36 = 0.0225 is not; found 1: 1 - 0.9 = 0.1
        # keeps T = 1, and 0.9^53 (1 + 53/9) = 0.0259 keeps T = 53, 0.9^54 (1 + 54/9) = 0.0237
        # refuses 54. Only 20 agreement examples cap T at 20; with none every error is counted.
        asked = {0: 0.1, 1: 0.1, 2: 0.1, 5: 1.0, 10: 1.0}
        for walked, losses, expected in [
                (103, {0: 1.0, 5: 0.0, 10: 0.0}, (1 / 103, 1 / 103, 36 / 103)),
                (103, {0: 1.0, 5: 1.0, 10: 0.0}, (11 / 103, 2 / 103, 54 / 103)),
                (23, {0: 1.0, 5: 0.0, 10: 0.0}, (1 / 23, 1 / 23, 21 / 23)),
                (3, {0: 1.0, 1: 1.0}, (2 / 3, 2 / 3, 2 / 3))]:
            with self.subTest(walked=walked, losses=losses):
                shown = {k: w for k, w in asked.items() if k < walked}
                found = estimate.counted("f", "m", walked, shown, {
                    k: losses.get(k, 0.0) for k in shown})
                self.assertEqual(found.sides, 2)
                for got, want in zip((found.error, found.low, found.high), expected):
                    self.assertAlmostEqual(got, want, places=12)

    def test_unbiased_over_the_walk_s_draws(self):
        rng = random.Random(7)
        # A stream where the committee errs mostly where it agrees (asked one time in ten):
        # an estimate that forgot the weights would see almost none of those errors.
        losses = [1.0 if k % 5 == 0 else 0.0 for k in range(200)]
        weights = [0.1 if k % 7 == 0 else 1.0 for k in range(200)]
        means = []
        for _ in range(4000):
            asked = {k: w for k, w in enumerate(weights)
                     if rng.random() < rules.DISAGREEMENT_WEIGHT / w}
            means.append(estimate.terms(200, asked, {k: losses[k] for k in asked}).mean())
        self.assertAlmostEqual(sum(means) / len(means), sum(losses) / 200, delta=0.005)

    def test_the_walk_covered_ends_at_the_first_unanswered(self):
        with tempfile.TemporaryDirectory() as d:
            dataset(os.path.join(d, "d.arff"), 2, 120, 3)
            unlabel(os.path.join(d, "d.arff"), os.path.join(d, "pool.arff"),
                    os.path.join(d, "truth.txt"))
            truth = read(os.path.join(d, "truth.txt")).split("\n")
            s = sessions.start(os.path.join(d, "s"), os.path.join(d, "pool.arff"),
                               bootstrap_fraction=0.15, bin=BIN, batch=200)
            try:
                first = s.next()
                s.teach([(None, a.id, truth[a.id]) for a in first], "test", "test")
                walk = s.next()
                plan = s.method.plan(s.answers())
                half = walk[: len(walk) // 2]
                s.teach([(None, a.id, truth[a.id]) for a in half], "test", "test")
                found = estimate.compute(s, s.answers())
                self.assertEqual(found.walked, plan.stream.index(walk[len(half)].id))
                self.assertEqual([f.name for f in found.figures],
                                 ["committee", "bootstrap model", "cross-validation",
                                  "progressive", "training error"])
                self.assertEqual([f.sides for f in found.figures], [2, 2, 2, 1, 2])
                for f in found.figures:
                    self.assertLessEqual(f.low, f.error)
                    self.assertLessEqual(f.error, f.high)
            finally:
                s.close()


class Python(unittest.TestCase):
    """alkit.Session: the example of docs/label.md as it stands, and a DataFrame's index as
    the ids, in a session continued."""

    def test_the_documented_example_runs(self):
        text = read(os.path.join(HERE, "..", "..", "docs", "label.md"))
        code = text.split("## Python")[1].split("```python\n")[1].split("```")[0]
        with tempfile.TemporaryDirectory() as d:
            done = subprocess.run([PYTHON, "-c", code], cwd=d, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(len(done.stdout.splitlines()), 8)
        self.assertRegex(done.stdout, r"\n140 ")

    def test_a_data_frame_s_index_names_the_examples(self):
        import pandas
        import alkit
        frame = pandas.DataFrame({"x": [0.1, 2.0, 0.2, 1.9, 0.0, 2.2, 0.3, 2.1],
                                  "kind": ["up", "down"] + [None] * 6},
                                 index=[f"r{i}" for i in range(8)])
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "s")
            s = alkit.Session(frame, target="kind", out=out, bin=BIN, method="uncertainty",
                              batch=2)
            batch = s.query()
            self.assertTrue(set(batch.id) <= {f"r{i}" for i in range(2, 8)})
            s.teach(batch.id, ["up", "down"])
            with self.assertRaisesRegex(errors.KitError, "'r0': no example of the pool"):
                s.teach(["r0"], ["up"])
            s.close()
            again = alkit.Session(out=out)
            labelled = again.labelled
            self.assertEqual(list(labelled["kind"]), ["up", "down", "up", "down"])
            self.assertTrue(labelled.weight.isna().all())
            self.assertEqual(set(again.query().id) & set(batch.id), set())
            again.close()


if __name__ == "__main__":
    unittest.main()
