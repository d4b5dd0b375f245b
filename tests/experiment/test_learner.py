"""The kit's ARFF reading, the learner's tables and its prediction files, on small datasets
written per test."""

import contextlib
import io
import os
import tempfile
import unittest
import warnings

import numpy

from alkit import cli, tables
from alkit.errors import KitError
from alkit.learners import MODELS, builtin, estimator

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
                                        lambda labels: MODELS[model].make(1, labels))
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



class TunedModels(unittest.TestCase):
    """logistic-cv and tree-cv: what they choose, on sets where one choice is plainly right,
    and the untuned model on sets too small for two folds."""

    @staticmethod
    def table(raw, labels):
        attributes = [(f"x{i}", "NUMERIC") for i in range(raw.shape[1])] + \
            [("class", [str(c) for c in range(labels.max() + 1)])]
        return tables.Table(attributes, raw, labels)

    def fitted(self, model, raw, labels, make=None):
        return builtin.Fitted(self.table(raw, labels),
                              make or (lambda given: MODELS[model].make(1, given)))

    def test_the_choice_is_the_one_the_data_wants(self):
        rng = numpy.random.default_rng(7)
        noise = rng.normal(size=(60, 5))
        threshold = rng.normal(size=(60, 1))
        flipped = rng.normal(size=(200, 3))
        stripes = rng.uniform(0, 8, size=(200, 1))
        cases = [  # model, features, classes, what it chooses, whether that is right
            # Noise features, classes 70/30: the strongest penalty predicts the majority.
            ("logistic-cv", noise, numpy.arange(60) % 10 < 3, lambda m: m[-1].C_[0],
             lambda c: c == 0.001),
            # One class beyond x > 1 (9 of 60): a strong penalty never predicts it.
            ("logistic-cv", threshold, threshold[:, 0] > 1, lambda m: m[-1].C_[0],
             lambda c: c >= 1),
            # x0 > 0 with a fifth of the classes flipped: deeper trees learn the flips.
            ("tree-cv", flipped, (flipped[:, 0] > 0) ^ (rng.random(200) < 0.2),
             lambda m: m.best_params_["max_depth"], lambda d: d == 1),
            # Eight stripes of alternating class along x: a deep tree.
            ("tree-cv", stripes, numpy.floor(stripes[:, 0]) % 2 == 1,
             lambda m: m.best_params_["max_depth"], lambda d: d is not None and d >= 5),
        ]
        for model, raw, labels, chosen, right in cases:
            fitted = self.fitted(model, raw, labels.astype(int))
            with self.subTest(model=model, chosen=chosen(fitted.model)):
                self.assertTrue(right(chosen(fitted.model)))
                # Made and fitted again, the same model, to the last digit.
                again = self.fitted(model, raw, labels.astype(int))
                self.assertEqual(chosen(again.model), chosen(fitted.model))
                table = self.table(raw, labels.astype(int))
                numpy.testing.assert_array_equal(again.probabilities(table),
                                                 fitted.probabilities(table))

    def test_folds_follow_the_smallest_class(self):
        from sklearn.linear_model import LogisticRegression, LogisticRegressionCV
        from sklearn.model_selection import GridSearchCV
        from sklearn.tree import DecisionTreeClassifier
        from alkit.learners import models
        cases = [  # examples of each class, folds (None: the untuned model)
            ((40, 30), 5), ((40, 3), 3), ((2, 9, 4), 2), ((1, 30), None), ((20,), None),
            ((0, 6, 5), 5)]
        for counts, folds in cases:
            labels = numpy.repeat(numpy.arange(len(counts)), counts)
            with self.subTest(counts=counts):
                found = models.folds(labels)
                self.assertEqual(None if found is None else found.n_splits, folds)
                logistic = estimator.last_step(MODELS["logistic-cv"].make(1, labels))
                tree = MODELS["tree-cv"].make(1, labels)
                if folds is None:
                    self.assertIs(type(logistic), LogisticRegression)
                    self.assertEqual(logistic.get_params(),
                                     estimator.last_step(MODELS["logistic"].make(1, labels))
                                     .get_params())
                    self.assertIs(type(tree), DecisionTreeClassifier)
                    self.assertEqual(tree.get_params(), MODELS["tree"].make(1, labels).get_params())
                else:
                    self.assertIsInstance(logistic, LogisticRegressionCV)
                    self.assertIsInstance(tree, GridSearchCV)
                    self.assertEqual((logistic.cv.n_splits, tree.cv.n_splits), (folds, folds))
                    self.assertFalse(logistic.cv.shuffle or tree.cv.shuffle)
        # One example of a class: the untuned fit, with no fold and no error.
        fitted = self.fitted("logistic-cv", numpy.arange(8.0)[:, None], numpy.array([0] * 7 + [1]))
        self.assertIs(type(estimator.last_step(fitted.model)), LogisticRegression)

    def test_weights_reach_the_tuned_fits(self):
        from sklearn.model_selection import GridSearchCV
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
        from sklearn.tree import DecisionTreeClassifier
        labels = numpy.repeat([0, 1], 10)
        for made, argument in (
                (MODELS["logistic-cv"].make(1, labels), "logisticregressioncv__sample_weight"),
                (MODELS["tree-cv"].make(1, labels), "sample_weight"),
                (GridSearchCV(make_pipeline(StandardScaler(), DecisionTreeClassifier()),
                              {"decisiontreeclassifier__max_depth": [1, 2]}),
                 "decisiontreeclassifier__sample_weight")):
            with self.subTest(type(made).__name__):
                self.assertTrue(estimator.takes_weights(made))
                self.assertEqual(estimator.weight_argument(made), argument)
        # A weighted tree-cv: its folds' trees and the last one are fit on the weights, so
        # that two copies of a set weighted apart choose and predict as the heavier copy.
        rng = numpy.random.default_rng(2)
        raw = rng.normal(size=(80, 2))
        labels = (raw[:, 0] > 0).astype(int)
        table = tables.Table([("a", "NUMERIC"), ("b", "NUMERIC"), ("class", ["0", "1"])],
                             numpy.concatenate([raw, raw]),
                             numpy.concatenate([labels, 1 - labels]))
        for heavy in (0, 1):
            with self.subTest(heavy=heavy):
                table.weights = numpy.repeat([1.0, 0.01] if heavy == 0 else [0.01, 1.0], 80)
                fitted = builtin.Fitted(table, lambda given: MODELS["tree-cv"].make(1, given))
                predicted = fitted.probabilities(tables.Table(table.attributes, raw, labels))
                self.assertEqual(predicted.argmax(axis=1).tolist(),
                                 (labels if heavy == 0 else 1 - labels).tolist())

    def test_a_cross_validated_fit_is_capped_by_its_chosen_c(self):
        """A cross-validated logistic regression counts as stopped at its cap when its folds'
        fits at the C it chose did; fits at another C that stopped there do not count."""
        from sklearn.exceptions import ConvergenceWarning
        from sklearn.linear_model import LogisticRegressionCV
        from sklearn.model_selection import StratifiedKFold
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
        rng = numpy.random.default_rng(3)
        cases = [  # classes, multi_class, max_iter, capped
            (2, "auto", 1, 1), (2, "auto", 12, 0), (3, "auto", 1, 1), (3, "auto", 15, 0),
            (3, "ovr", 1, 1)]
        for classes, multi, cap, capped in cases:
            raw = numpy.concatenate([rng.normal(4 * c, 0.5, size=(20, 2)) for c in range(classes)])
            labels = numpy.repeat(numpy.arange(classes), 20)
            with warnings.catch_warnings():
                # scikit-learn's own word on the capped fits, many lines each.
                warnings.simplefilter("ignore", ConvergenceWarning)
                fitted = self.fitted(None, raw, labels, lambda given: make_pipeline(
                    StandardScaler(), LogisticRegressionCV(Cs=[1, 1e6], cv=StratifiedKFold(3),
                                                           max_iter=cap, multi_class=multi)))
            with self.subTest(classes=classes, multi_class=multi, max_iter=cap):
                # A fold's fit at some C stopped at the cap every time.
                self.assertEqual(int(fitted.model[-1].n_iter_.max()), cap)
                self.assertEqual(builtin.capped(fitted.model), capped)


if __name__ == "__main__":
    unittest.main()
