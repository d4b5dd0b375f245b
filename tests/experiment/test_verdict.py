"""The verdict on hand-made curves, among them curves built to fool a naive measure."""

import math
import unittest
from collections import namedtuple

from alkit import verdict
from alkit.verdict import Point

LABELS = (41, 100, 200, 370)
BASELINE = (30.0, 20.0, 15.0, 10.0)
NAN = math.nan


def curve(errors, labels=LABELS):
    return [Point(labels=n, error_rate=e) for n, e in zip(labels, errors)]


Case = namedtuple("Case", "name method baseline mean final savings")

SEED_CASES = (
    Case("identical falling", curve(BASELINE), curve(BASELINE), 0, 0, 0),
    Case("identical flat", curve([12] * 4), curve([12] * 4), 0, 0, 0),
    Case("identical noisy", curve([30, 22, 25, 21]), curve([30, 22, 25, 21]), 0, 0, 0),
    # 9 reaches the baseline's final 10 at 200 + 4/5 * 170 = 336 labels.
    Case("1 point better everywhere", curve([29, 19, 14, 9]), curve(BASELINE), -1, -1, 34),
    Case("1 point worse everywhere", curve([31, 21, 16, 11]), curve(BASELINE), 1, 1, -34),
    # Worse everywhere but at 200: the trapezoids give (59 + 0 + 0) / 329.
    Case("worse but one dip", curve([31, 21, 14, 11]), curve(BASELINE), 59 / 329, 1, -34),
    # Better early, worse late: a plain mean of the four differences would be 0, the labels
    # give (-88.5 + 0 + 255) / 329; the baseline reaches 12 at 200 + 3/5 * 170 = 302.
    Case("crossing", curve([28, 19, 16, 12]), curve(BASELINE), 166.5 / 329, 2, -68),
    # Both fall by 1 point per 20 labels, the method 1 point lower, on another grid: paired at
    # 100, 200, 370; the method reaches the baseline's final 14.5 at 350 labels.
    Case("other label grid", curve([29.5, 24.5, 17, 12], (50, 150, 300, 400)),
         curve([30.95, 28, 23, 14.5]), -1, -1, 20),
    # The baseline reaches 22 at 41 + 8/10 * 59 = 88.2 labels.
    Case("single shared point", curve([22], (100,)), curve(BASELINE), 2, 2, 88.2 - 100),
    Case("unsorted, a repeated count keeps its last point",
         [Point(200, 15), Point(41, 30), Point(100, 99), Point(370, 10), Point(100, 20)],
         curve(BASELINE), 0, 0, 0),
)


class CompareSeed(unittest.TestCase):
    def test_hand_made_curves(self):
        for case in SEED_CASES:
            with self.subTest(case.name):
                result = verdict.compare_seed(7, case.method, case.baseline)
                self.assertEqual(result.seed, 7)
                self.assertAlmostEqual(result.mean_difference, case.mean, places=9)
                self.assertAlmostEqual(result.final_difference, case.final, places=9)
                self.assertAlmostEqual(result.label_savings, case.savings, places=9)

    def test_curves_that_share_no_label_count_are_refused(self):
        cases = {"disjoint ranges": (curve([5, 4], (400, 500)), curve(BASELINE)),
                 "no baseline count inside the method's range": (curve([5, 4], (50, 90)),
                                                                  curve([6, 5], (41, 100))),
                 "empty method": ([], curve(BASELINE)),
                 "empty baseline": (curve(BASELINE), [])}
        for name, (method, baseline) in cases.items():
            with self.subTest(name), self.assertRaisesRegex(ValueError, "share no label count"):
                verdict.compare_seed(1, method, baseline)
        with self.assertRaisesRegex(ValueError, "nan labels"):
            verdict.compare_seed(1, [Point(NAN, 5)] + curve(BASELINE), curve(BASELINE))

    def test_a_nan_final_error_leaves_the_savings_undefined(self):
        result = verdict.compare_seed(1, curve([30, 20, 15, NAN]), curve(BASELINE))
        self.assertTrue(math.isnan(result.mean_difference))
        self.assertIsNone(result.label_savings)


def seeds(*methods):
    """Seed 1, 2, ... each with its method curve against the common baseline."""
    return {seed: (curve(errors), curve(BASELINE)) for seed, errors in enumerate(methods, 1)}


class CompareSeeds(unittest.TestCase):
    def test_counts_range_and_means(self):
        c = verdict.compare("bagged", "passive", {
            3: (curve([29, 19, 14, 9]), curve(BASELINE)),
            1: (curve([31, 21, 16, 11]), curve(BASELINE)),
            2: (curve(BASELINE), curve(BASELINE)),
            # Differs by float noise only: a tie.
            4: (curve([e + 1e-12 for e in BASELINE]), curve(BASELINE))})
        self.assertEqual((c.seeds, c.better, c.worse, c.tied), (4, 1, 1, 2))
        self.assertEqual([s.seed for s in c.per_seed], [1, 2, 3, 4])
        self.assertEqual((c.min_difference, c.max_difference), (-1, 1))
        self.assertAlmostEqual(c.mean_difference, 0, places=12)
        self.assertAlmostEqual(c.final_difference, 0, places=12)
        self.assertAlmostEqual(c.label_savings, 0, places=9)
        line = verdict.verdict_line(c)
        self.assertIn("no difference beyond the spread over seeds", line)
        self.assertIn("better on 1, worse on 1, tied 2", line)

    def test_verdict_lines(self):
        Line = namedtuple("Line", "name curves says not_says")
        lines = (
            Line("worse on every seed", seeds([31, 21, 16, 11], [32, 22, 17, 12]),
                 ["1.50 points higher error over the curve", "mean over 2 seeds",
                  "range [+1.00, +2.00]", "better on 0, worse on 2, tied 0", "final +1.50",
                  "label savings -51"], ["no difference"]),
            Line("better on every seed", seeds([29, 19, 14, 9], [29, 19, 14, 9]),
                 ["1.00 points lower error", "range [-1.00, -1.00]", "label savings +34"],
                 ["higher", "no difference"]),
            Line("better on one seed, worse on another", seeds([29, 19, 14, 9], [32, 22, 17, 12]),
                 ["no difference beyond the spread over seeds (+0.50 points, mean over 2 seeds,"
                  " range [-1.00, +2.00])", "better on 1, worse on 1, tied 0"],
                 ["higher", "lower"]),
            Line("identical on one seed", seeds(BASELINE),
                 ["no difference beyond the spread over seeds", "1 seed", "tied 1",
                  "label savings +0"], ["range"]),
            Line("worse on one seed", seeds([31, 21, 16, 11]),
                 ["1.00 points higher error over the curve (1 seed)"], ["range"]),
            Line("savings defined on some seeds", seeds([30, 20, 15, NAN], [29, 19, 14, 9]),
                 ["no verdict: the difference is undefined on 1 of 2 seeds",
                  "label savings +34 (on 1 of 2 seeds)"], ["lower", "higher"]),
            Line("savings defined on no seed", seeds([30, 20, 15, NAN]),
                 ["label savings never"], []),
        )
        for case in lines:
            with self.subTest(case.name):
                line = verdict.verdict_line(verdict.compare("m", "b", case.curves))
                self.assertTrue(line.startswith("m vs b: "), line)
                self.assertNotIn("\n", line)
                for text in case.says:
                    self.assertIn(text, line)
                for text in case.not_says:
                    self.assertNotIn(text, line)

    def test_no_seeds_are_refused(self):
        with self.assertRaisesRegex(ValueError, "no seeds"):
            verdict.compare("m", "b", {})


class FormatTable(unittest.TestCase):
    def test_aligned_rows_then_verdict_lines(self):
        comparisons = [verdict.compare("bagged", "passive", seeds([29, 19, 14, 9], [31, 19, 14, 9])),
                       verdict.compare("uniform", "passive", seeds([30, 20, 15, NAN]))]
        lines = verdict.format_table(comparisons).splitlines()
        header, rows, blank, verdicts = lines[0], lines[1:3], lines[3], lines[4:]
        for name in ("method", "baseline", "seeds", "better/worse/tied",
                     "mean difference [min, max]", "final difference", "label savings"):
            self.assertIn(name, header)
        self.assertEqual({len(line) for line in [header] + rows}, {len(header)})
        self.assertEqual(rows[0].split()[:4], ["bagged", "passive", "2", "2/0/0"])
        self.assertIn("-0.91 [-1.00, -0.82]", rows[0])
        self.assertTrue(rows[1].endswith("never"))
        self.assertEqual(blank, "")
        self.assertEqual(verdicts, [verdict.verdict_line(c) for c in comparisons])


if __name__ == "__main__":
    unittest.main()
