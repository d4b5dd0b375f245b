"""The estimate's coverage study (bench/label_coverage.py) as docs/label.md reports it: 50
simulated sessions on each of breast_cancer and diabetes (binary), wine (three classes) and
segment (seven; a pool of 1000 examples, the 1310 others held out: a precise truth), seeded 1 to
50, so every figure is exact and the test deterministic. What the page claims is
checked for each dataset and figure:

- the committee's and the bootstrap model's estimates are unbiased: the mean estimate within
  two standard errors (of the paired differences) of the mean truth, their error on the whole
  walk;
- every interval covers its truth at its stated rate (95%; the progressive figure is an upper
  bound at 95%): the committee's and the bootstrap model's their exact truth, the
  cross-validation's and the progressive bound the final model's held-out error with the
  truth's noise allowed. From 50 sessions a count k of covered ones is refused only when a true
  95% rate gives k or fewer with probability below 1% (the binomial distribution's): 43 of 50
  passes, 42 does not;
- the training error is shown as no estimate: it says so, and it is optimistic, its mean below
  the held-out truth by more than two standard errors."""

import os
import sys
import tempfile
import unittest

from scipy.stats import binom

from alkit import datasets
from test_experiment import BIN, HERE

sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import label_coverage  # noqa: E402

# Each dataset and its pool's size (0: 70% of it, 30% held out).
DATASETS = {"breast_cancer": 0, "diabetes": 0, "wine": 0, "segment": 1000}
SESSIONS = 50
RATE = 0.95
# A count of covered sessions this unlikely at the stated rate refuses the interval.
REFUSED = 0.01
UNBIASED = ("committee", "bootstrap model")


def refused(covered, sessions):
    """Whether covered of sessions is too few for an interval covering at RATE."""
    return binom.cdf(covered, sessions, RATE) < REFUSED


class Coverage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [p for name in DATASETS for p in datasets.REGISTRY[name].packages
                   if not datasets.REGISTRY[name].installed()]
        if missing:
            raise unittest.SkipTest(f"{' and '.join(sorted(set(missing)))}: not installed")
        cls.rows = {}
        with tempfile.TemporaryDirectory() as d:
            for name, size in DATASETS.items():
                # Two sessions at a time; the figures are the same for any number.
                study = label_coverage.study(name, d, SESSIONS, 2, size=size, bin=BIN)
                cls.rows.update({(name, row.figure, row.kind): row
                                 for row in label_coverage.rows(study)})

    def each(self, figures, kind, check):
        """check(row) on the rows of figures against kind (None: each its own truth), each in
        its subTest."""
        for name in DATASETS:
            for figure in figures:
                row = self.rows[name, figure, kind or figure]
                with self.subTest(row.text()):
                    self.assertEqual(row.sessions, SESSIONS)
                    check(row)

    def test_unbiased_figures_mean_within_two_standard_errors(self):
        self.each(UNBIASED, None, lambda row: self.assertLessEqual(abs(row.difference),
                                                                   row.spread))

    def test_intervals_cover_at_their_stated_rate(self):
        def exact(row):
            self.assertEqual(row.noise, 0)
            self.assertFalse(refused(row.covered, row.sessions))

        def held_out(row):
            self.assertEqual(row.sides, 1 if row.figure == "progressive" else 2)
            self.assertFalse(refused(row.fair, row.sessions))

        self.each(UNBIASED, None, exact)
        self.each(("cross-validation", "progressive"), "held-out", held_out)

    def test_training_error_is_no_estimate(self):
        def optimistic(row):
            self.assertIn("no estimate", row.of)
            self.assertLess(row.difference, -row.spread)

        self.each(("training error",), "held-out", optimistic)

if __name__ == "__main__":
    unittest.main()
