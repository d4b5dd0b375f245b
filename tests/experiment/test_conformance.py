"""What every learner backend does alike, checked on each the same way: built-in models, a
scikit-learn estimator, Debian's Weka and an outside command, each made from its LearnerSpec as
a seed makes it, on a small dataset of three class values with numeric and nominal attributes
and missing values, under the kit's own file names (no ".arff" but for the test set's)."""

import os
import random
import sys
import tempfile
import unittest

import numpy

from alkit import lines, predictions, tables
from alkit.errors import KitError
from alkit.learners import MODELS, LearnerSpec, Triple, builtin, resolve_command, weka
from alkit.programs import seeded_env

HERE = os.path.dirname(os.path.abspath(__file__))
NEAREST = os.path.join(HERE, "nearest.py")
KIT = os.path.dirname(os.path.dirname(os.path.abspath(tables.__file__)))
SEED = 5
CLASSES = ("alpha", "'beta gamma'", "delta")
HEADER = ["@relation conformance", "@attribute x numeric", "@attribute y real",
          "@attribute shade {light, 'very dark'}",
          "@attribute class {" + ", ".join(CLASSES) + "}", "@data"]

# kind, name, whether the backend's predictions follow the weights on every example (nearest.py,
# one nearest neighbour on the first attribute, reads none; k-NN takes none; logistic-minmax,
# whose penalty weighs more on features in [0, 1], misses one of the thirty; tree-cv fits its
# trees on the weights but scores its folds unweighted, as scikit-learn 1.2 does: a held-out
# copy has the other class of its twin in training, the deeper trees score the worse, and the
# stump it keeps cannot tell three classes apart).
BACKENDS = [("model", name, name not in ("logistic-minmax", "tree-cv")) for name in MODELS] + [
    ("estimator", "sklearn.ensemble:ExtraTreesClassifier", True),
    ("weka", "trees.J48", True),
    ("command", f"{sys.executable} {NEAREST}", False),
]


def examples(count, seed):
    """(line without its class, class number) per example: three clusters on x, y noisy with
    some '?', shade '?' on every fifth; x is never missing (nearest.py needs it)."""
    rng = random.Random(seed)
    made = []
    for i in range(count):
        c = i % 3
        y = "?" if i % 7 == 3 else f"{rng.gauss(c, 1.0):.3f}"
        shade = "?" if i % 5 == 2 else ("light", "'very dark'")[rng.random() < 0.3 * c]
        made.append((f"{3 * c + rng.gauss(0, 0.4):.3f},{y},{shade}", c))
    return made


class Conformance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(folder.cleanup)
        cls.dir = folder.name
        train = examples(30, 1)
        test = examples(12, 2)

        def write(name, data):
            path = os.path.join(cls.dir, name)
            lines.write_dataset(path, HEADER, data)
            return path

        def labelled(data, shift=0):
            return [f"{line},{CLASSES[(c + shift) % 3]}" for line, c in data]

        cls.train = write("pool-0.boot", labelled(train))
        cls.test = write("pool.stream", labelled(test))
        cls.truth = tables.read_arff(cls.test).class_numbers()
        cls.weighted = write("train.im", [lines.weighted_line(line, 0.1 + 0.3 * (i % 4))
                                          for i, line in enumerate(labelled(train))])
        cls.one_class = write("binary-1", [line for line, (_, c) in zip(labelled(train), train)
                                           if c == 1])
        cls.zero_weights = write("zero.im", [lines.weighted_line(line, 0)
                                             for line in labelled(train)])
        # Every example twice, with its class and with the next class: the weights decide.
        cls.conflicts = {}
        for name, heavy, light in (("true", 1, 0.02), ("shifted", 0.02, 1)):
            cls.conflicts[name] = write(f"conflict-{name}.im", [
                lines.weighted_line(line, w) for data, w in ((labelled(train), heavy),
                                                             (labelled(train, 1), light))
                for line in data])
        cls.seen = write("seen.arff", labelled(train))
        cls.seen_truth = tables.read_arff(cls.seen).class_numbers()

    def make(self, kind, name):
        if kind == "weka" and not os.path.exists(weka.JAR):
            self.skipTest(f"{weka.JAR} is missing: Debian's weka package is not installed")
        chosen = LearnerSpec(kind, resolve_command(name) if kind == "command" else name)
        chosen.check()
        # The outside command imports the kit, as an outside learner in Python would.
        env = dict(seeded_env(SEED), PYTHONPATH=KIT)
        return chosen, chosen.make(SEED, env, len(CLASSES))

    def out(self, chosen, name):
        return os.path.join(self.dir, f"{chosen.kind}-{chosen.name.split()[-1].replace('/', '_')}-"
                                      f"{name}.predict")

    def valid(self, path, test=None, truth=None):
        test = test or self.test
        self.assertIsNone(predictions.fault(path, test, truth or self.truth, len(CLASSES)))
        return [int(p) for p in predictions.predicted(path)]

    def test_backends(self):
        for kind, name, follows_weights in BACKENDS:
            chosen = LearnerSpec(kind, name)
            with self.subTest(learner=chosen.title):
                self.check(kind, name, follows_weights)

    def test_tiny_samples(self):
        """Samples as small as a committee's resamples get: every built-in model fits them, or
        fails with one line naming the sample and the model; a model whose least leaf is larger
        than half the sample says so once."""
        rows = examples(6, 3)
        samples = {"one per class": rows[:3], "fewer than the classes": rows[:2],
                   "one class": [rows[0], rows[3]]}
        paths = {}
        for case, data in samples.items():
            paths[case] = os.path.join(self.dir, "tiny-" + case.replace(" ", "-"))
            lines.write_dataset(paths[case], HEADER, [f"{line},{CLASSES[c]}" for line, c in data])
        for name in MODELS:
            learner = builtin.Builtin(LearnerSpec("model", name), SEED)
            for case, path in paths.items():
                with self.subTest(model=name, sample=case):
                    learner.learn([Triple(path, self.test, path + f".{name}.predict")])
                    predicted = self.valid(path + f".{name}.predict")
                    self.assertLessEqual(set(predicted), {c for _, c in samples[case]})
        failing = [("sklearn.discriminant_analysis:LinearDiscriminantAnalysis", "one per class",
                    "cannot fit 3 examples of 3 of 3 classes: ValueError: The number of samples"
                    " must be more than the number of classes."),
                   ("sklearn.neighbors:KNeighborsClassifier", "fewer than the classes",
                    f"cannot predict {self.test}: ValueError: Expected n_neighbors <= n_samples")]
        for name, case, message in failing:
            with self.subTest(estimator=name, sample=case):
                learner = builtin.Builtin(LearnerSpec("estimator", name), SEED)
                with self.assertRaises(KitError) as caught:
                    learner.learn([Triple(paths[case], self.test, paths[case] + ".predict")])
                text = str(caught.exception)
                self.assertTrue(text.startswith(f"{paths[case]}: {name} {message}"), text)
                self.assertNotIn("\n", str(caught.exception))
                self.assertFalse(os.path.exists(paths[case] + ".predict"))
        said = []
        learner = builtin.Builtin(LearnerSpec("estimator",
                                              "sklearn.ensemble:HistGradientBoostingClassifier"),
                                  SEED)
        learner.say = said.append
        learner.learn([Triple(self.train, self.test, self.train + ".hist.predict"),
                       Triple(self.seen, self.test, self.seen + ".hist.predict")])
        # Its max_iter counts trees, not a solver's iterations.
        self.assertEqual((learner.fits, learner.capped), (1, 0))
        self.assertEqual(said, [f"warning: {self.train}: sklearn.ensemble:"
                                "HistGradientBoostingClassifier on 30 examples: min_samples_leaf=20"
                                " lets no tree split fewer than 40 examples: it predicts the"
                                " training classes' shares alone"])

    def check(self, kind, name, follows_weights):
        chosen, learner = self.make(kind, name)
        try:
            plain, single = self.out(chosen, "plain"), self.out(chosen, "single")
            # Many triples in one call, as the committee and the samples are fit.
            learner.learn([Triple(self.train, self.test, plain),
                           Triple(self.one_class, self.test, single)])
            predicted = self.valid(plain)
            # One class in training: that class everywhere.
            self.assertEqual(self.valid(single), [1] * len(self.truth))
            # Three separated clusters: a learner learns most of them.
            right = sum(p == t for p, t in zip(predicted, self.truth))
            self.assertGreaterEqual(right, 0.75 * len(self.truth), predicted)

            confidences = learner.confidences(self.train, self.test)
            self.assertEqual(len(confidences), len(self.truth))
            self.assertTrue(all(0 <= c <= 1 for c in confidences), confidences)
            numpy.testing.assert_allclose(confidences, predictions.scores(plain), atol=1e-6)

            probabilities = learner.probabilities(self.train, self.test)
            if chosen.gives_probabilities:
                self.assertEqual(probabilities.shape, (len(self.truth), len(CLASSES)))
                numpy.testing.assert_allclose(probabilities.sum(axis=1), 1)
                self.assertEqual(probabilities.argmax(axis=1).tolist(), predicted)
            else:
                self.assertIsNone(probabilities)

            if chosen.can_weight():
                weighted, zero = self.out(chosen, "weighted"), self.out(chosen, "zero")
                learner.learn([Triple(self.weighted, self.test, weighted),
                               Triple(self.zero_weights, self.test, zero)], weighted=True)
                self.valid(weighted)
                self.valid(zero)
                if follows_weights:
                    for conflict, shift in (("true", 0), ("shifted", 1)):
                        out = self.out(chosen, f"conflict-{conflict}")
                        learner.learn([Triple(self.conflicts[conflict], self.seen, out)],
                                      weighted=True)
                        found = self.valid(out, self.seen, self.seen_truth)
                        self.assertEqual(found, [(c + shift) % 3 for c in self.seen_truth],
                                         conflict)
        finally:
            process = getattr(getattr(learner, "inner", None), "process", None)
            learner.close()
        # Closing twice is harmless: a failed seed closes with kill, then closes.
        learner.close()
        # The seed makes the learner: made again, it writes the same file.
        _, again = self.make(kind, name)
        try:
            again.learn([Triple(self.train, self.test, plain + ".again")])
        finally:
            again.close(kill=True)
        self.assertEqual(lines.read_text(plain + ".again"), lines.read_text(plain))
        if kind == "weka":
            # The JVM has exited and been waited for, its pipes closed.
            self.assertIsNotNone(process, "the learner started no Java process")
            self.assertEqual(process.returncode, 0)
            with self.assertRaises(ProcessLookupError):
                os.kill(process.pid, 0)
            self.assertTrue(process.stdin.closed and process.stdout.closed)
            self.assertIsNone(learner.inner.process)


if __name__ == "__main__":
    unittest.main()
