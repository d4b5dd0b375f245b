"""The verdict on hand-made curve sets, each with the answer a statistician gives it: among them
sets built to fool a min/max rule, a first-reach saving and a plain mean."""

import itertools
import json
import math
import os
import subprocess
import tempfile
import unittest
from collections import namedtuple

from scipy import stats

from alkit import verdict
from alkit.verdict import Point

LABELS = (40, 100, 200, 400)
EVEN = (100, 200, 300, 400)
BASELINE = (30.0, 20.0, 15.0, 10.0)
# A test set of 200 examples: one example is 0.5 points.
EXAMPLES = 200
NAN = math.nan


def read(path):
    with open(path) as f:
        return f.read()


def curve(errors, labels=LABELS, examples=EXAMPLES):
    return [Point(n, e, None if math.isnan(e) else round(e * examples / 100))
            for n, e in zip(labels, errors)]


def shifted(by, errors=BASELINE):
    return [e + by for e in errors]


def seeds(*methods, baseline=BASELINE):
    """Seed 1, 2, ... each with its method curve against the baseline."""
    return {seed: (curve(errors), curve(baseline)) for seed, errors in enumerate(methods, 1)}


def noisy(seed):
    """A falling curve with seeded noise of a few examples."""
    rng = __import__("random").Random(seed)
    return [e + 0.5 * rng.randint(-3, 3) for e in BASELINE]


Case = namedtuple("Case", "name curves verdict better worse tied crossing")

CASES = (
    Case("identical flat, 10 seeds", seeds(*[[12.0] * 4] * 10, baseline=[12.0] * 4),
         "no detectable difference", 0, 0, 10, 0),
    # No error counted anywhere, so the size of one example is unknown: tied all the same.
    Case("identical at no error, 8 seeds", seeds(*[[0.0] * 4] * 8, baseline=[0.0] * 4),
         "no detectable difference", 0, 0, 8, 0),
    Case("identical noisy, 10 seeds", {s: (curve(noisy(s)), curve(noisy(s))) for s in range(10)},
         "no detectable difference", 0, 0, 10, 0),
    # Tied in the report, yet every seed moved the same way: the test is on the raw differences.
    Case("below one test example on 10 seeds", seeds(*[shifted(-0.01)] * 10), "better", 0, 0, 10,
         0),
    Case("below one test example on 5 seeds", seeds(*[shifted(-0.01)] * 5),
         "too few seeds", 0, 0, 5, 0),
    Case("below one test example, either way, on 10 seeds",
         seeds(*[shifted(-0.01)] * 5, *[shifted(0.01)] * 5), "no detectable difference", 0, 0, 10,
         0),
    Case("one point better on 10 seeds", seeds(*[shifted(-1)] * 10), "better", 10, 0, 0, 0),
    Case("one point worse on 10 seeds", seeds(*[shifted(1)] * 10), "worse", 0, 10, 0, 0),
    Case("19 of 20 seeds 1 point better, one 5 points worse",
         seeds(*[shifted(-1)] * 19, shifted(5)), "better", 19, 1, 0, 0),
    Case("one seed", seeds(shifted(-1)), "too few seeds", 1, 0, 0, 0),
    Case("5 seeds better: the test cannot reach 5%", seeds(*[shifted(-1)] * 5),
         "too few seeds", 5, 0, 0, 0),
    Case("better on 5 of 10, worse on 5", seeds(*[shifted(-1)] * 5, *[shifted(1)] * 5),
         "no detectable difference", 5, 5, 0, 0),
    # Better by 3 points early, worse by 3 late; the mean over the curve is 0.
    Case("crossing on 8 seeds", {s: (curve([27, 17, 18, 13], EVEN), curve(BASELINE, EVEN))
                                 for s in range(8)}, "no detectable difference", 0, 0, 0, 8),
    Case("NaN on one of 8 seeds", seeds(*[shifted(-1)] * 7, [30, 20, 15, NAN]), "undefined",
         7, 0, 0, 0),
)
CASE = {case.name: case for case in CASES}


class Comparisons(unittest.TestCase):
    def test_the_statisticians_answer(self):
        for case in CASES:
            with self.subTest(case.name):
                c = verdict.compare("m", "b", case.curves)
                self.assertEqual(c.judgement, case.verdict)
                self.assertEqual((c.better, c.worse, c.tied, c.crossing),
                                 (case.better, case.worse, case.tied, case.crossing))
                self.assertEqual(c.significant, case.verdict in ("better", "worse"))
                line = verdict.verdict_line(c)
                self.assertTrue(line.startswith(f"m vs b: {case.verdict}"
                                                if c.significant else "m vs b: "), line)
                self.assertNotIn("\n", line)

    def test_p_values(self):
        # All of one sign: 2 / 2^n; 19 of 20 with the one against the largest: its rank alone.
        better = verdict.compare("m", "b", CASE["one point better on 10 seeds"].curves)
        self.assertEqual(better.p_value, 2 / 2 ** 10)
        # 19 tied ranks of 10 and the outlier's 20: a statistic as far from the mean as 20 is
        # 0, 1 or 2 of the 19 positive, or the outlier alone, on either side.
        outlier = verdict.compare("m", "b", CASE["19 of 20 seeds 1 point better, one 5 points worse"]
                                  .curves)
        self.assertAlmostEqual(outlier.p_value, 2 * (1 + 19 + 171 + 1) / 2 ** 20, places=15)
        # Untied magnitudes: scipy's exact test gives the same.
        for d in ([1.5, -0.5, 2.5, 3.5, -4.5, 5.5, 6.5], [-1, -2, -3, 4, -5, -6, -7, -8]):
            self.assertAlmostEqual(verdict.signed_rank_p(d), stats.wilcoxon(d, method="exact").pvalue)
        # Tied magnitudes share their mean rank: 1.5, 1.5, 3 all positive is 1 of 8 sign choices.
        self.assertEqual(verdict.signed_rank_p([1, 1, 2]), 2 / 8)
        self.assertEqual(verdict.signed_rank_p([1, -1]), 1.0)
        # On raw differences, a seed moved by less than one test example (0.5 points) counts;
        # an exact zero is left out, as SciPy's zero_method "wilcox" does (whose exact test
        # this SciPy makes only without zeros: it is given the nonzero ones).
        moved = [-0.1, -0.3, 0.2, -1.5, -2.25, 0, -0.4, -3.5, -0.05]
        c = verdict.compare("m", "b", seeds(*[shifted(d) for d in moved]))
        self.assertEqual((c.better, c.worse, c.tied), (3, 0, 6))
        self.assertAlmostEqual(c.p_value, stats.wilcoxon([d for d in moved if d],
                                                         method="exact").pvalue, places=12)
        self.assertEqual(c.judgement, "better")
        self.assertIsNone(verdict.signed_rank_p([0, 0]))
        self.assertEqual(verdict.seeds_needed(), 6)

    def test_savings_at_the_better_final_error_over_seeds(self):
        cases = [((shifted(-1), shifted(-1)), "more than 0"), ((shifted(1),), "less than 0"),
                 ((BASELINE, BASELINE), "+0"),
                 ((shifted(-1), shifted(1), shifted(1)), "baseline never on 1, method never on 2")]
        for methods, text in cases:
            with self.subTest(text):
                self.assertEqual(verdict.compare("m", "b", seeds(*methods)).savings_at_better, text)

    def test_swapping_method_and_baseline_flips_every_figure(self):
        # Different label grids, as uniform's against active's; a method that ends better.
        method = curve([28, 21, 12.5, 9], (60, 150, 250, 380))
        baseline = curve([30, 24, 20, 15, 14.5], (40, 120, 200, 300, 400))
        there = verdict.compare_seed(1, method, baseline)
        back = verdict.compare_seed(1, baseline, method)
        for field in ("mean_difference", "first_half", "second_half", "final_difference"):
            self.assertAlmostEqual(getattr(there, field), -getattr(back, field), places=12)
        self.assertEqual((there.better_share, there.worse_share),
                         (back.worse_share, back.better_share))
        self.assertEqual((there.method_area, there.baseline_area),
                         (back.baseline_area, back.method_area))
        self.assertEqual(there.savings.labels, -back.savings.labels)
        self.assertEqual(there.savings_at_better.labels, -back.savings_at_better.labels)
        self.assertEqual((there.outcome, back.outcome), ("better", "worse"))


SeedCase = namedtuple("SeedCase", "name method baseline mean first second final savings at_better")

SEED_CASES = (
    SeedCase("identical", curve(BASELINE), curve(BASELINE), 0, 0, 0, 0, "+0", "+0"),
    # The method stays at or below the worse final error, 10, from 200 + 4/5 * 200 = 360
    # labels, the baseline from 400; at the better, 9, the method from 400, the baseline never.
    SeedCase("1 point better everywhere", curve(shifted(-1)), curve(BASELINE), -1, -1, -1, -1,
             "+40", "more than 0"),
    SeedCase("1 point worse everywhere", curve(shifted(1)), curve(BASELINE), 1, 1, 1, 1,
             "-40", "less than 0"),
    # One early dip of an otherwise identical curve: lower error while it lasts, no saving. The
    # range is 40..400; the dip of 8 points at 100 falls to 0 at 40 and at 200: 8 * 160 / 2 in
    # the first half, 40..220.
    SeedCase("one early dip", curve([30, 12, 15, 10]), curve(BASELINE), -640 / 360, -640 / 180,
             0, 0, "+0", "+0"),
    SeedCase("better only at the end: the worse curve never stays at the better final",
             curve([30, 20, 15, 8]), curve(BASELINE), -200 / 360, -2 / 180, -198 / 180, -2, "+57",
             "more than 0"),
)


class Seeds(unittest.TestCase):
    def test_hand_made_curves(self):
        for case in SEED_CASES:
            with self.subTest(case.name):
                s = verdict.compare_seed(7, case.method, case.baseline)
                self.assertEqual(s.seed, 7)
                self.assertAlmostEqual(s.mean_difference, case.mean, places=9)
                self.assertAlmostEqual(s.first_half, case.first, places=9)
                self.assertAlmostEqual(s.second_half, case.second, places=9)
                self.assertAlmostEqual(s.final_difference, case.final, places=9)
                self.assertEqual((s.savings.text(), s.savings_at_better.text()),
                                 (case.savings, case.at_better))
                self.assertEqual(s.one_example, 0.5)

    def test_a_crossing_is_not_a_tie(self):
        s = verdict.compare_seed(1, curve([27, 17, 18, 13], EVEN), curve(BASELINE, EVEN))
        self.assertEqual((s.outcome, s.mean_difference), ("crossing", 0))
        # d runs -3, -3, +3, +3 over 100..400: below -0.5 up to 200 + 100 * 2.5 / 6.
        self.assertAlmostEqual(s.better_share, (100 + 100 * 2.5 / 6) / 300, places=6)
        self.assertAlmostEqual(s.worse_share, s.better_share, places=6)
        self.assertLess(s.first_half, 0)
        self.assertGreater(s.second_half, 0)

    def test_curves_that_share_no_label_range_are_refused(self):
        cases = {"disjoint ranges": (curve([5, 4], (500, 600)), curve(BASELINE)),
                 "empty method": ([], curve(BASELINE)),
                 "empty baseline": (curve(BASELINE), [])}
        for name, (method, baseline) in cases.items():
            with self.subTest(name), self.assertRaisesRegex(ValueError, "share no label count"):
                verdict.compare_seed(1, method, baseline)
        with self.assertRaisesRegex(ValueError, "nan labels"):
            verdict.compare_seed(1, [Point(NAN, 5)] + curve(BASELINE), curve(BASELINE))

    def test_one_shared_label_count(self):
        s = verdict.compare_seed(1, curve([22], (100,)), curve(BASELINE))
        self.assertEqual((s.mean_difference, s.final_difference), (2, 2))
        self.assertEqual(s.outcome, "worse")


class Table(unittest.TestCase):
    def test_aligned_rows_then_verdict_lines(self):
        comparisons = [verdict.compare("bagged", "passive", seeds(*[shifted(-1)] * 6)),
                       verdict.compare("uniform", "passive", seeds([30, 20, 15, NAN]))]
        lines = verdict.format_table(comparisons).splitlines()
        header, rows, blank, verdicts = lines[0], lines[1:3], lines[3], lines[4:]
        self.assertEqual({len(line) for line in [header] + rows}, {len(header)})
        self.assertEqual(rows[0].split()[:5], ["bagged", "passive", "6", "200", "6/0/0/0"])
        self.assertIn("0.031", rows[0])
        self.assertEqual(blank, "")
        self.assertEqual(verdicts, [verdict.verdict_line(c, q)
                                    for c, q in zip(comparisons, (2 / 2 ** 6, None))])
        self.assertIn("bagged vs passive: better: 1.00 points lower error over the curve (6 seeds,"
                      " range [-1.00, -1.00]; Wilcoxon signed-rank p = 0.031, Benjamini-Hochberg"
                      " q = 0.031); test set 200"
                      " examples (one is 0.5 points); better on 6", verdicts[0])
        self.assertIn("no verdict: the difference is undefined on 1 of 1 seed", verdicts[1])

    def test_benjamini_hochberg_by_hand(self):
        # m = 5 tests: sorted 0.005, 0.01, 0.03, 0.04, 0.5 give m p / rank 0.025, 0.025, 0.05,
        # 0.05, 0.5, already rising; the q-values come back in the p-values' order.
        q = verdict.adjusted([0.01, 0.04, 0.03, 0.005, None, 0.5])
        self.assertEqual([None if v is None else round(v, 12) for v in q],
                         [0.025, 0.05, 0.05, 0.025, None, 0.5])
        # A smaller m p / rank further up lowers every q below it.
        self.assertEqual(verdict.adjusted([0.04, 0.045, 0.046]), [0.046] * 3)
        self.assertEqual(verdict.adjusted([]), [])
        # In a table of many a p under 5% may not stand: the line says so.
        c = verdict.compare("m", "b", seeds(*[shifted(-1)] * 6))
        self.assertIn("not a finding at a 5% false discovery rate", verdict.verdict_line(c, 0.09))
        self.assertNotIn("false discovery", verdict.verdict_line(c, 0.04))

    def test_the_corrected_resampled_t_test(self):
        d = [-1.2, -0.4, -2.0, 0.3, -1.1, -0.8, -1.5, -0.2, -0.9, -1.0]
        share = 0.3 / 0.7
        # SciPy's one-sample t, its variance of the mean s^2 / J widened to (1/J + share) s^2.
        t = stats.ttest_1samp(d, 0).statistic * math.sqrt(0.1 / (0.1 + share))
        expected = 2 * stats.t.sf(abs(t), len(d) - 1)
        self.assertAlmostEqual(verdict.corrected_t_p(d, share), expected, places=12)
        c = verdict.compare("m", "b", seeds(*[shifted(v) for v in d]), "corrected-t", share)
        self.assertAlmostEqual(c.p_value, expected, places=12)
        self.assertIn("corrected resampled t-test p = 0.099", verdict.verdict_line(c))
        # The signed-rank test takes the seeds for independent and finds 9 of 10 better enough;
        # corrected for the overlap of re-split training sets, the difference is not told apart.
        self.assertEqual((c.test, c.judgement), ("corrected-t", "no detectable difference"))
        self.assertEqual(verdict.compare("m", "b", seeds(*[shifted(v) for v in d])).judgement,
                         "better")
        self.assertEqual(verdict.corrected_t_p([-1.0] * 4, share), 0.0)
        self.assertEqual(verdict.corrected_t_p([0.0] * 4, share), 1.0)
        self.assertIsNone(verdict.corrected_t_p([-1.0], share))
        with self.assertRaisesRegex(ValueError, "needs the test set's size"):
            verdict.compare("m", "b", seeds(shifted(-1)), "corrected-t")

    def test_no_seeds_are_refused(self):
        with self.assertRaisesRegex(ValueError, "no seeds"):
            verdict.compare("m", "b", {})


class Ranks(unittest.TestCase):
    def test_a_dozen_configurations(self):
        # a always lowest; b and c swap places on every other configuration.
        areas = [{"a": 5.0, "b": 6.0 + (i % 2), "c": 7.0 - (i % 2)} for i in range(12)]
        r = verdict.rank(areas)
        self.assertEqual(r.methods, ("a", "b", "c"))
        self.assertEqual(r.mean_ranks, {"a": 1.0, "b": 2.5, "c": 2.5})
        self.assertEqual(r.friedman_p, stats.friedmanchisquare(
            *[[a[m] for a in areas] for m in "abc"]).pvalue)
        self.assertLess(r.friedman_p, 0.01)
        # Nemenyi: q(0.05, 3 methods) = 2.343, times sqrt(3 * 4 / (6 * 12)).
        self.assertAlmostEqual(r.critical_difference, 2.343 * math.sqrt(12 / 72), places=2)

    def test_ranks_over_whole_curves_agree_with_the_pairwise_verdicts(self):
        # uncertainty is worse than passive while uniform (T = 0, a tenth of the stream) lasts
        # and far better after; a range all four share ranked it last though it wins pairwise.
        grid = (10, 20, 40, 80, 160)
        curves = {"active": curve([30, 24.5, 21, 16, 11], grid),
                  "passive": curve([30, 25, 20, 15, 10], grid),
                  "uncertainty": curve([32, 27, 16, 10, 6], grid),
                  "uniform": curve([29, 24], grid[:2]),
                  # A walk of its own that goes past the budget is ranked up to it.
                  "longer": curve([31, 26, 22, 17, 12, 2], grid + (320,))}
        self.assertGreater(verdict.compare_seed(1, curves["uncertainty"][:2],
                                                curves["passive"][:2]).mean_difference, 0)
        found = [verdict.budget_areas([curves] * 6) for _ in range(4)]
        self.assertEqual(found[0].budget, 160)
        self.assertEqual(found[0].left_out, {"uniform": 20 / 160})
        self.assertAlmostEqual(found[0].areas["longer"], verdict.budget_areas(
            [{"longer": curves["longer"][:5]}]).areas["longer"], places=12)
        r = verdict.rank_budgets(found)
        self.assertEqual(r.methods, ("active", "passive", "uncertainty", "longer"))
        self.assertEqual(r.mean_ranks, {"uncertainty": 1, "passive": 2, "active": 3, "longer": 4})
        self.assertEqual((r.left_out, r.budgets), ({"uniform": (4, 0.125)}, (160,) * 4))
        note = verdict.ranking_note(r)
        self.assertIn("(160 labels over the 4 configurations)", note)
        self.assertIn("Left out: uniform, whose curve ends before the budget in 4 of the 4"
                      " configurations (at 12% of it", note)
        # Every pairwise verdict points the way the ranks do.
        for method, baseline in itertools.permutations(r.methods, 2):
            c = verdict.compare(method, baseline, {s: (curves[method], curves[baseline])
                                                   for s in range(6)})
            self.assertEqual(c.judgement, "better" if r.mean_ranks[method] < r.mean_ranks[baseline]
                             else "worse", (method, baseline))

    def test_ties_and_too_little_to_test(self):
        r = verdict.rank([{"a": 1.0, "b": 1.0}])
        self.assertEqual(r.mean_ranks, {"a": 1.5, "b": 1.5})
        self.assertIsNone(r.friedman_p)
        same = verdict.rank([{"a": 1.0, "b": 1.0, "c": 1.0}] * 4)
        self.assertEqual(same.friedman_p, 1.0)
        # Only the methods every configuration has are ranked.
        self.assertEqual(verdict.rank([{"a": 1, "b": 2}, {"b": 1, "c": 2}]).methods, ("b",))


class AcrossDatasets(unittest.TestCase):
    def test_effect_sizes_by_hand(self):
        # Walsh averages of 1, 2, 4: 1, 1.5, 2, 2.5, 3, 4; their median 2.25. Three datasets
        # are too few for a 95% interval (all of one sign: p = 2 / 8).
        self.assertEqual(verdict.hodges_lehmann([1, 2, 4]), (2.25, None, None))
        # Ranks 1, 2, 3, 4 by magnitude; T+ = 3, T- = 7.
        self.assertEqual(verdict.rank_biserial([-1, -2, 3, -4]), -0.4)
        self.assertEqual(verdict.rank_biserial([0, -1, -1]), -1.0)
        self.assertIsNone(verdict.rank_biserial([0, 0]))

    def test_the_interval_is_the_shifts_scipys_exact_test_keeps(self):
        rng = __import__("random").Random(5)
        for n in (6, 9, 14):
            d = [rng.gauss(-0.8, 1.5) for _ in range(n)]
            estimate, low, high = verdict.hodges_lehmann(d)
            with self.subTest(n=n):
                self.assertLess(low, estimate)
                self.assertLess(estimate, high)
                for end, outward in ((low, -1e-9), (high, 1e-9)):
                    kept = stats.wilcoxon([v - (end - outward) for v in d], method="exact")
                    refused = stats.wilcoxon([v - (end + outward) for v in d], method="exact")
                    self.assertGreater(kept.pvalue, 0.05)
                    self.assertLessEqual(refused.pvalue, 0.05)

    def test_the_answer_over_datasets(self):
        # Eight datasets, seven better, the one worse the smallest (rank 1): the exact test's p
        # counts the sign choices whose positive rank sum is 0 or 1, and as many on the other
        # side.
        d = [-2.0, -1.5, -0.75, 0.25, -3.0, -1.25, -0.5, -1.75]
        a = verdict.across("m", "b", d)
        self.assertEqual((a.datasets, a.better, a.worse, a.judgement), (8, 7, 1, "better"))
        self.assertEqual(a.p_value, 2 * 2 / 2 ** 8)
        self.assertAlmostEqual(a.p_value, stats.wilcoxon(d, method="exact").pvalue, places=12)
        self.assertEqual(a.rank_biserial, (1 - 35) / 36)
        self.assertAlmostEqual(a.mean_difference, sum(d) / 8)
        line = verdict.across_line(a)
        self.assertTrue(line.startswith("m vs b: better across datasets: -1.31 points on average"
                                        " over 8 datasets [-3.00, +0.25], better on 7, worse on 1;"
                                        " Hodges-Lehmann "), line)
        self.assertTrue(line.endswith("rank-biserial r = -0.94; Wilcoxon signed-rank over the"
                                      " datasets p = 0.016"), line)
        self.assertEqual(verdict.across("m", "b", d[:5]).judgement, "too few datasets")
        self.assertEqual(verdict.across("m", "b", [1, -1] * 4).judgement,
                         "no detectable difference")


class CompareCommand(unittest.TestCase):
    """experiment/compare on tidy results written by hand, in a fresh directory."""

    COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "experiment",
                           "compare")

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.dir = directory.name

    def write(self, name, rows, header="dataset,seed,method,labels,errors,error_rate"):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(header + "\n" + "".join(",".join(map(str, r)) + "\n" for r in rows))
        return name

    def run_compare(self, *arguments):
        return subprocess.run([self.COMPARE, *arguments], cwd=self.dir, capture_output=True,
                              text=True)

    def results(self):
        """Three datasets, 8 seeds: m one point better than b everywhere, o one worse."""
        rows = []
        for dataset, seed in itertools.product(("d1", "d2", "d3"), range(1, 9)):
            for method, by in (("b", 0), ("m", -1), ("o", 1)):
                for labels, error in zip(LABELS, BASELINE):
                    rows.append((dataset, seed, method, labels, round((error + by) * 2),
                                 error + by))
        return self.write("results.csv", rows)

    def test_verdicts_json_and_ranks(self):
        name = self.results()
        done = self.run_compare(name, "--baseline", "b", "--by", "dataset", "--json")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        document = json.loads(done.stdout)
        found = {(c["dataset"], c["method"]): c for c in document["comparisons"]}
        self.assertEqual(sorted(found), sorted(itertools.product(("d1", "d2", "d3"), "mo")))
        m, o = found["d2", "m"], found["d2", "o"]
        self.assertEqual((m["judgement"], m["p_value"], m["significant"]), ("better", 2 / 2 ** 8, True))
        # Six tests of one p: Benjamini-Hochberg leaves it as it is.
        self.assertEqual((m["q_value"], m["test"]), (2 / 2 ** 8, "wilcoxon"))
        self.assertEqual(o["judgement"], "worse")
        self.assertTrue(m["verdict"].startswith("m vs b: better: 1.00 points lower error"))
        self.assertEqual(document["ranks"], {"b": 2.0, "m": 1.0, "o": 3.0})
        self.assertLess(document["friedman_p"], 0.1)
        text = self.run_compare(name, "--baseline", "b", "--by", "dataset")
        self.assertEqual(text.returncode, 0)
        self.assertIn("dataset=d3\n", text.stdout)
        self.assertIn("mean ranks over 3 groups: m 1.00, b 2.00, o 3.00", text.stdout)
        # m is one point better on every seed: the corrected t-test's variance is 0, its p 0.
        done = self.run_compare(name, "--baseline", "b", "--by", "dataset", "--json", "--test",
                                "corrected-t")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        m = next(c for c in json.loads(done.stdout)["comparisons"] if c["method"] == "m")
        self.assertEqual((m["test"], m["p_value"], m["judgement"]), ("corrected-t", 0.0, "better"))

    def test_error_rates_given_as_fractions_are_warned_of(self):
        rows = [(d, seed, method, labels, 0, (error + by) / 100)
                for d, seed in itertools.product(("d1",), range(1, 9))
                for method, by in (("b", 0), ("m", -1))
                for labels, error in zip(LABELS, BASELINE)]
        cases = [("fractions.csv", rows, True),
                 ("percent.csv", [r[:5] + (r[5] * 100,) for r in rows], False),
                 ("perfect.csv", [r[:5] + (0.0,) for r in rows], False)]
        for name, table, warned in cases:
            with self.subTest(name=name):
                done = self.run_compare(self.write(name, table), "--baseline", "b")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, f"compare: warning: every error_rate in {name} is"
                                 " below 1: error_rate is a test error in percent (0 to 100),"
                                 " not a fraction\n" if warned else "")
                self.assertIn("m vs b:", done.stdout)

    def test_refusals(self):
        self.results()
        self.write("short.csv", [(1, "m", 40)], header="seed,method,labels")
        self.write("bad.csv", [("d1", 1, "m", "many", 3, 1.5)])
        cases = [(("short.csv",), 2, "short.csv: no column error_rate"),
                 (("results.csv", "--by", "model"), 2, "no column model"),
                 (("results.csv", "--by", "dataset", "--baseline", "z"), 2,
                  "--baseline z: no such method"),
                 (("results.csv", "--by", "dataset"), 2,
                  "are none the kit compares: give --baseline"),
                 (("bad.csv", "--baseline", "m"), 1, "compare: bad.csv:2: labels = 'many': not a"
                  " count of labels (a whole number of at least 0)"),
                 (("results.csv", "--by", "dataset", "--baseline", "b", "--test-fraction",
                   "1"), 2, "--test-fraction must lie between 0 and 1"),
                 (("none.csv",), 1, "none.csv: No such file or directory")]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                done = self.run_compare(*arguments)
                self.assertEqual((done.returncode, done.stdout), (status, ""))
                self.assertIn(message, done.stderr.splitlines()[-1])

    def test_values_no_results_hold_and_a_row_twice_are_refused(self):
        # One seed of two methods, as the kit writes it: active's label count stays at 12 from
        # 11 to 21 examples seen, which is one curve, not a second row of one point.
        header = "seed,method,seen,labels,errors,error_rate"
        rows = ["1,active,1,10,60,30.000", "1,active,11,12,40,20.000",
                "1,active,21,12,30,15.000", "1,passive,1,10,60,30.000",
                "1,passive,21,12,40,20.000"]
        labels = "not a count of labels (a whole number of at least 0)"
        rate = "not a test error in percent, from 0 to 100"
        cases = [(3, "1,active,11,1e308,40,20.000", f"labels = '1e308': {labels}"),
                 (3, "1,active,11,-12,40,20.000", f"labels = '-12': {labels}"),
                 (3, "1,active,11,12.5,40,20.000", f"labels = '12.5': {labels}"),
                 (3, f"1,active,11,{2 ** 53 + 1},40,20.000", f"labels = '{2 ** 53 + 1}': {labels}"),
                 (4, "1,active,21,12,30,nan", f"error_rate = 'nan': {rate}"),
                 (4, "1,active,21,12,30,-inf", f"error_rate = '-inf': {rate}"),
                 (4, "1,active,21,12,30,-15", f"error_rate = '-15': {rate}"),
                 (4, "1,active,21,12,30,100.5", f"error_rate = '100.5': {rate}"),
                 (4, "1,active,21,12,-30,15.000",
                  "errors = '-30': not a count of test errors (a whole number of at least 0)"),
                 (4, "one,active,21,12,30,15.000", "seed = 'one': not a whole number"),
                 (4, "1,active,21,12,30", "5 fields, but the header row has 6"),
                 (4, "1,1,active,21,12,30,15.000", "7 fields, but the header row has 6"),
                 (4, "1,active,-21,12,30,15.000",
                  "seen = '-21': not a count (a whole number of at least 0)"),
                 (4, "1,active,11,12,36,18.000",
                  "a second row for method active, seed 1, seen 11 (the first is line 3): the"
                  " rows of two results, or of groups to tell apart with --by")]
        path = os.path.join(self.dir, "results.csv")
        for line, row, message in cases:
            with self.subTest(row):
                text = header + "\n" + "\n".join(rows[:line - 2] + [row] + rows[line - 2:]) + "\n"
                with open(path, "w") as f:
                    f.write(text)
                done = self.run_compare("results.csv")
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", f"compare: results.csv:{line}: {message}\n"))
                self.assertEqual((os.listdir(self.dir), read(path)), (["results.csv"], text))
        with open(path, "w") as f:
            f.write(header + "\n" + "\n".join(rows) + "\n")
        self.assertEqual(self.run_compare("results.csv").returncode, 0)

    def test_two_results_joined_and_groups_not_told_apart(self):
        """Two results tables joined into one (the second's header row dropped), and a sweep's
        datasets compared without --by: each a verdict on curves that are no one's."""
        self.results()
        with open(os.path.join(self.dir, "results.csv")) as f:
            table = f.read()
        joined = table + table.split("\n", 1)[1]
        with open(os.path.join(self.dir, "joined.csv"), "w") as f:
            f.write(joined)
        first = len(table.splitlines()) + 1
        cases = [(("joined.csv", "--baseline", "b", "--by", "dataset"),
                  f"joined.csv:{first}: a second row for dataset=d1, method b, seed 1, labels 40"
                  " (the first is line 2)"),
                 (("results.csv", "--baseline", "b"),
                  "results.csv:98: a second row for method b, seed 1, labels 40 (the first is"
                  " line 2)")]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                done = self.run_compare(*arguments)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertEqual(done.stderr, f"compare: {message}: the rows of two results, or"
                                 " of groups to tell apart with --by\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["joined.csv", "results.csv"])
        self.assertEqual(read(os.path.join(self.dir, "joined.csv")), joined)


if __name__ == "__main__":
    unittest.main()
