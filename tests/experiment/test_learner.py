"""The kit's ARFF reading, the learner's tables and its prediction files, on small datasets
written per test."""

import contextlib
import io
import os
import tempfile
import unittest

import numpy

from alkit import cli, tables
from alkit.errors import KitError
from alkit.learners import MODELS, builtin

HEADER = """% a comment before the relation
@relation 'small set'
@attribute size numeric
@attribute 'the count' integer
@attribute colour {red, 'dark blue', "pale green"}
@attribute class {no, yes}

@data
"""


class Files:
    """A temporary directory in which a test writes its datasets."""

    def __init__(self, test):
        self.directory = tempfile.TemporaryDirectory()
        test.addCleanup(self.directory.cleanup)

    def write(self, name, text):
        path = os.path.join(self.directory.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()


class ReadArff(unittest.TestCase):
    def setUp(self):
        self.files = Files(self)

    def test_reads_missing_quoted_and_commented_values(self):
        path = self.files.write("a.arff", HEADER + "1.5, 2, red, no\n% inside the data\n"
                                "?, ?, 'dark blue', yes\r\n\n3, 4, \"pale green\", ?\n2,1,?,no")
        data = tables.read_arff(path)
        self.assertEqual(data.attributes, [("size", "NUMERIC"), ("the count", "INTEGER"),
                                           ("colour", ["red", "dark blue", "pale green"]),
                                           ("class", ["no", "yes"])])
        self.assertEqual(data.rows, [[1.5, 2, "red", "no"], [None, None, "dark blue", "yes"],
                                     [3.0, 4, "pale green", None], [2.0, 1, None, "no"]])
        self.assertEqual(data.class_numbers(), [0, 1, -1, 0])
        self.assertIsNone(data.weights)

    def test_weighted_dataset_has_its_weights_cut_off(self):
        path = self.files.write("w.im", HEADER + "1, 2, red, no, 1\n3,4,'dark blue',yes, 0.100000\n")
        data = tables.read_arff(path, weighted=True)
        self.assertEqual(data.rows, [[1.0, 2, "red", "no"], [3.0, 4, "dark blue", "yes"]])
        self.assertEqual(data.weights, [1.0, 0.1])

    def test_errors_name_the_file(self):
        cases = [
            ("numeric class", "@relation r\n@attribute a numeric\n@attribute c numeric\n@data\n1,2\n",
             False, "the last attribute, c, is not nominal"),
            ("undeclared value", HEADER + "1,2,red,maybe\n", False, "maybe"),
            ("string attribute", "@relation r\n@attribute s string\n@attribute c {a}\n@data\nx,a\n",
             False, "attribute s is of type STRING"),
            ("weight missing", HEADER + "1 2 red no\n", True, ":9: a data line without a weight"),
            ("weight not a number", HEADER + "1,2,red,no,heavy\n", True, ":9: a data line without a weight"),
        ]
        for name, text, weighted, message in cases:
            with self.subTest(name):
                path = self.files.write("bad.arff", text)
                with self.assertRaises(KitError) as caught:
                    tables.read_arff(path, weighted)
                self.assertIn(path, str(caught.exception))
                self.assertIn(message, str(caught.exception))
        with self.assertRaisesRegex(KitError, "nothing.arff: No such file"):
            tables.read_arff(self.files.path("nothing.arff"))


class Tables(unittest.TestCase):
    def test_the_line_cache_reads_what_the_arff_reader_reads(self):
        files = Files(self)
        first = files.write("a.arff", HEADER + "1.5, 2, red, no\n?, ?, 'dark blue', yes\n3,4,?,?\n")
        second = files.write("b.im", HEADER + "3,4,?,?, 0.100000\n1.5, 2, red, no, 1\n7,1,red,yes, 1\n")
        reader = tables.Reader()
        for path, weighted in ((first, False), (second, True), (first, False)):
            with self.subTest(path=path):
                table = reader.read(path, weighted)
                data = tables.read_arff(path, weighted)
                kinds = [kind for _, kind in data.attributes[:-1]]
                expected = [[numpy.nan if v is None else kind.index(v) if isinstance(kind, list)
                             else float(v) for v, kind in zip(row, kinds)] for row in data.rows]
                numpy.testing.assert_array_equal(table.raw, numpy.array(expected))
                self.assertEqual(table.labels.tolist(), data.class_numbers())
                self.assertEqual(None if table.weights is None else table.weights.tolist(),
                                 data.weights)


class Predictions(unittest.TestCase):
    """Prediction files written through the command line, as the experiment runs the learner."""

    def setUp(self):
        self.files = Files(self)
        # size alone decides the class: small is no, large is yes.
        self.train = self.files.write("train.arff", HEADER + "".join(
            f"{s}, {s % 3}, {c}, {'yes' if s > 5 else 'no'}\n"
            for s, c in zip(range(1, 11), ["red", "'dark blue'", "?"] * 4)))
        self.test = self.files.write("test.arff", HEADER + "2,1,red,no\n9,?,?,yes\n?,0,red,yes\n7,2,red,no\n")

    def learn(self, *arguments):
        """The status of the learner command, run in this process."""
        try:
            cli.entry("alkit.learners.builtin", builtin.parser, builtin.main, list(arguments))
        except SystemExit as e:
            return e.code

    def test_the_folded_scaler_predicts_as_the_pipeline(self):
        """The logistic model predicts with its scaler folded into the coefficients: the
        pipeline's probabilities, a constant column (scale 1) and two classes or three alike,
        standardised or scaled to [0, 1]."""
        rng = numpy.random.default_rng(4)
        for classes, model in ((2, "logistic"), (3, "logistic"), (3, "logistic-minmax")):
            with self.subTest(classes=classes, model=model):
                raw = numpy.column_stack([rng.normal(0, 50, 60), numpy.full(60, 7.0),
                                          rng.normal(3, 0.01, 60)])
                labels = (raw[:, 0] > 0).astype(int) + (classes == 3) * (raw[:, 2] > 3)
                attributes = [("a", "NUMERIC"), ("b", "NUMERIC"), ("c", "NUMERIC"),
                              ("class", [str(c) for c in range(classes)])]
                fitted = builtin.Fitted(tables.Table(attributes, raw, labels),
                                        lambda n: MODELS[model].make(1, n))
                self.assertIsNot(fitted.predictor, fitted.model)
                test = rng.normal(0, 30, (40, 3))
                numpy.testing.assert_allclose(fitted.predictor.predict_proba(test),
                                              fitted.model.predict_proba(test), rtol=0, atol=1e-12)

    def test_fits_and_capped_fits_counted(self):
        """Every fit is counted, a fit of one class too; those that end at their iteration cap
        are counted apart, and the seed's line names them by method."""
        from alkit.learners import LearnerSpec, Triple
        from alkit.seed import fits_line
        single = self.files.write("single.arff", HEADER + "1, 2, red, yes\n4, 3, red, yes\n")
        other = self.files.write("other.arff", HEADER + "1, 2, red, no\n2, 1, red, no\n"
                                 "8, 3, red, yes\n9, 2, red, yes\n")
        for params, capped in (('{"max_iter": 1}', 2), ("{}", 0)):
            with self.subTest(params=params):
                learner = builtin.Builtin(LearnerSpec(
                    "estimator", "sklearn.linear_model:LogisticRegression", params=params), 1)
                learner.learn([Triple(t, self.test, t + ".predict")
                               for t in (self.train, single, other)])
                self.assertEqual((learner.fits, learner.capped), (3, capped))
        self.assertEqual(fits_line({"committee": {"fits": 10, "capped": 0},
                                    "qbc": {"fits": 40, "capped": 7},
                                    "all": {"fits": 1, "capped": 1}}),
                         "fits: 51, 8 stopped at their iteration cap before converging: qbc 7 of"
                         " 40, all 1 of 1")

    def test_every_model_predicts_one_line_per_test_example(self):
        for model in MODELS:
            with self.subTest(model):
                out = self.files.path(f"{model}.predict")
                self.assertEqual(self.learn("--model", model, "--seed", "3", self.train, self.test, out), 0)
                lines = [line.split() for line in self.files.read(f"{model}.predict").splitlines()]
                self.assertEqual([(f[0], f[3]) for f in lines], [("0", "0"), ("1", "1"), ("2", "1"), ("3", "0")])
                self.assertEqual([f[1] for f in lines[:2]], ["0", "1"])
                for f in lines:
                    self.assertIn(f[1], ("0", "1"))
                    self.assertTrue(0.5 <= float(f[2]) <= 1.0)

    def test_tree_predictions_exactly(self):
        out = self.files.path("tree.predict")
        self.assertEqual(self.learn(self.train, self.test, out), 0)
        # The mean size fills in the missing one: 5.5 is "no".
        self.assertEqual(self.files.read("tree.predict"),
                         "0 0 1.000000 0\n1 1 1.000000 1\n2 0 1.000000 1\n3 1 1.000000 0\n")

    def test_bootstrap_samples_with_one_class_or_none(self):
        one = self.files.write("one.arff", HEADER + "1,1,red,yes\n2,2,red,yes\n3,3,?,?\n")
        empty = self.files.write("empty.arff", HEADER)
        unlabelled = self.files.write("unlabelled.arff", HEADER + "1,1,red,?\n")
        outs = [self.files.path(f"{n}.predict") for n in ("one", "empty", "unlabelled")]
        self.assertEqual(self.learn(one, self.test, outs[0], empty, self.test, outs[1],
                                    unlabelled, self.test, outs[2]), 0)
        self.assertEqual(self.files.read("one.predict"),
                         "0 1 1.000000 0\n1 1 1.000000 1\n2 1 1.000000 1\n3 1 1.000000 0\n")
        for name in ("empty.predict", "unlabelled.predict"):
            self.assertEqual(self.files.read(name),
                             "0 0 0.500000 0\n1 0 0.500000 1\n2 0 0.500000 1\n3 0 0.500000 0\n")

    def test_weights_decide_between_conflicting_labels(self):
        test = self.files.write("point.arff", HEADER + "4,1,red,no\n")
        for heavy, expected in (("no", "0"), ("yes", "1")):
            with self.subTest(heavy):
                light = "yes" if heavy == "no" else "no"
                train = self.files.write("w.im", HEADER + f"4,1,red,{heavy}, 1\n4,1,red,{light}, 0.100000\n"
                                         "4,1,red,{0}, 0.100000\n".format(light))
                out = self.files.path("w.predict")
                self.assertEqual(self.learn("--weighted", train, test, out), 0)
                self.assertEqual(self.files.read("w.predict").split()[1:3], [expected, "0.833333"])

    def test_failures_leave_no_prediction_file(self):
        other = self.files.write("other.arff", "@relation r\n@attribute a numeric\n@attribute c {no,yes}\n@data\n1,no\n")
        weighted = self.files.write("k.im", HEADER + "1,1,red,no, 1\n2,1,red,yes, 1\n")
        cases = [  # arguments, status (2: a bad option), message
            (("--model", "oracle", self.train, self.test), 2,
             "alkit.learners.builtin: error: unknown model oracle; the models are tree"),
            ((self.train, other), 1, "train.arff and " + other + " declare different attributes"),
            ((self.files.path("missing.arff"), self.test), 1,
             "missing.arff: No such file or directory"),
            (("--model", "knn", "--weighted", weighted, self.test), 1,
             "KNeighborsClassifier cannot train on weights"),
        ]
        for arguments, status, message in cases:
            with self.subTest(message):
                errors = io.StringIO()
                with contextlib.redirect_stderr(errors):
                    self.assertEqual(self.learn(*arguments, self.files.path("x.predict")), status)
                self.assertIn(message, errors.getvalue().splitlines()[-1])
                self.assertNotIn("Traceback", errors.getvalue())
                self.assertFalse(os.path.exists(self.files.path("x.predict")))
                self.assertFalse(os.path.exists(self.files.path("x.predict.part")))


if __name__ == "__main__":
    unittest.main()
