"""How a method's learning curves compare with a baseline's, seed by seed and over the seeds, and
how methods rank over many configurations.

A curve is a sequence of Points (labels paid, test error in percent, and the test errors it
counts when known). Two curves of one seed are paired on the union of their label counts within
the range both cover, each interpolated there, so that every figure changes sign, and only
sign, when method and baseline swap. The difference is method minus baseline, in percentage
points; negative is better.

Per seed: the mean difference over the range (trapezoids, so a dense schedule weighs no more
than a sparse one), the same over its first and second half, the final difference, the shares
of the range where the method is better and worse by at least one test example, the normalized
area under each learning curve (its mean error over the range), and label savings: the labels
the baseline needs less the labels the method needs to stay at or below a target from then on,
the target the worse of the two final errors (both curves get there) and, beside it, the better
one (which the worse curve may never stay at: then a bound).

A seed is tied when its mean difference is smaller than one test example and the curves do not
cross by more than that; crossing, when they do: a report of how far each seed moved, which the
test does not use. Over the seeds the per-seed mean differences themselves go to the Wilcoxon
signed-rank test, exact (a zero difference left out, tied magnitudes given their mean rank),
two-sided: dropping the seeds moved by less than one test example would throw away most of the
power on a small test set. The signed-rank test rather than the sign test: it weighs how far
each seed moved, and the exact distribution stays right for the handful of seeds an experiment
has. A verdict says better or worse only where p < LEVEL; with fewer nonzero differences than
the test needs to ever reach LEVEL it says so instead of judging.

An error rate that is NaN (a point that could not be scored) makes the figures that depend on it
NaN, and the comparison's judgement "undefined": no test is made on seeds that cannot all be
scored.
"""

import dataclasses
import math
import warnings
from dataclasses import dataclass
from typing import Mapping, Sequence

import numpy as np

LEVEL = 0.05
# The tests over seeds: the exact signed-rank test, or Nadeau and Bengio's corrected resampled
# t-test, for seeds that re-split one dataset (their training sets overlap, so their differences
# are correlated and a test that takes them for independent is too sure).
TESTS = ("wilcoxon", "corrected-t")
# Rates carry three decimals; a smaller difference is float noise.
NOISE = 1e-9
# What every summary of comparisons says they mean.
EXPLAINED = ("Paired by seed on both curves' label counts within the range they share; difference"
             " = method minus baseline, test error in percentage points (negative: the method is"
             " better); b/w/t/x: seeds better, worse, tied (less than one test example apart) and"
             " crossing (tied on the mean, apart by a test example or more in places); test n:"
             " the test set's examples (one example is 100 / n points); halves:"
             " the mean difference over the first and the second half of the range; p: the exact"
             " two-sided Wilcoxon signed-rank test on the seeds' mean differences (a zero"
             f" difference left out; ties are reported, not dropped), a verdict at the {LEVEL:.0%}"
             " level; q: the Benjamini-Hochberg q-value over the table's tests, the false"
             " discovery rate at which its verdict would stand; area: the mean test error over the"
             " range (the normalized area under the"
             " learning curve), method/baseline; savings: the labels the baseline needs less the"
             " labels the method needs to stay at or below the worse of the two final errors, and"
             " at the better one.")


@dataclass(frozen=True)
class Point:
    """One scored point of a learning curve."""
    labels: float
    error_rate: float  # test error, percent
    errors: int | None = None  # the test errors counted, when known


@dataclass(frozen=True)
class Savings:
    """Labels saved to stay at or below a target error. bound "": labels is the saving; "more"
    (the baseline never stays there within the range) or "less" (the method never does): the
    saving is more, or less, than labels."""
    labels: float
    bound: str = ""

    def text(self):
        if math.isnan(self.labels):
            return "undefined"
        figure = round(self.labels)
        if not self.bound:
            return f"{figure:+d}"
        return f"{self.bound} than {figure:+d}" if figure else f"{self.bound} than 0"


@dataclass(frozen=True)
class SeedComparison:
    seed: int
    mean_difference: float  # method minus baseline, percentage points, averaged over the range
    first_half: float  # the same over the first half of the range
    second_half: float  # and over the second
    final_difference: float  # at the last shared label count
    better_share: float  # share of the range where the method is better by one test example
    worse_share: float  # ... worse by one test example
    method_area: float  # normalized area under the method's curve: its mean error, percent
    baseline_area: float
    one_example: float  # one test example, in percentage points (NaN when unknown)
    outcome: str  # "better", "worse", "tied", "crossing" or "undefined"
    savings: Savings  # at the worse of the two final errors
    savings_at_better: Savings  # at the better of the two final errors


@dataclass(frozen=True)
class Comparison:
    method: str
    baseline: str
    seeds: int
    better: int  # seeds whose outcome is better
    worse: int
    tied: int
    crossing: int
    mean_difference: float  # mean over seeds of the per-seed mean_difference
    min_difference: float  # range over seeds of the per-seed mean_difference
    max_difference: float
    first_half: float  # means over seeds
    second_half: float
    final_difference: float
    method_area: float
    baseline_area: float
    label_savings: float | None  # mean over seeds, at the worse final error; None if undefined
    savings_at_better: str  # the mean over seeds as text, a bound when a seed's is one
    p_value: float | None  # the signed-rank test's; None where it cannot be computed
    significant: bool
    judgement: str  # "better", "worse", "no detectable difference", "too few seeds", "undefined"
    per_seed: tuple[SeedComparison, ...]
    test_size: int | None = None  # the smallest test set over the seeds, examples; None: unknown
    test: str = "wilcoxon"  # the test over the seeds, of TESTS


def points(rows):
    """The Points of a curve's rows (anything with labels, error_rate and maybe errors)."""
    return [Point(r.labels, r.error_rate, getattr(r, "errors", None)) for r in rows]


def _arrays(points, name):
    """Labels and error rates sorted by labels, a repeated label count keeping its last point."""
    by_labels = {}
    for p in points:
        if not math.isfinite(p.labels):
            raise ValueError(f"the {name} curve has a point at {p.labels} labels")
        by_labels[p.labels] = p.error_rate
    labels = sorted(by_labels)
    return (np.array(labels, dtype=float),
            np.array([by_labels[n] for n in labels], dtype=float))


def one_example(*curves):
    """One test example in percentage points, from a point that counts its errors: 100 /
    examples, examples = errors * 100 / error_rate. NaN when no point tells."""
    for curve in curves:
        for p in curve:
            if p.errors and p.error_rate and math.isfinite(p.error_rate):
                return p.error_rate / p.errors
    return math.nan


def _mean(x, y):
    """The mean of the piecewise-linear y over x's range (y itself for one point)."""
    if x.size == 1:
        return float(y[0])
    return float(np.sum((y[1:] + y[:-1]) / 2 * np.diff(x)) / (x[-1] - x[0]))


def _window(x, y, low, high):
    """x and y within [low, high], the ends interpolated."""
    inside = (x > low) & (x < high)
    xs = np.concatenate([[low], x[inside], [high]])
    return xs, np.interp(xs, x, y)


def _share_below(x, y, level):
    """The share of x's range where the piecewise-linear y lies below level."""
    if x.size == 1:
        return float(y[0] < level)
    total = 0.0
    for x0, x1, y0, y1 in zip(x[:-1], x[1:], y[:-1], y[1:]):
        if y0 < level and y1 < level:
            total += x1 - x0
        elif (y0 < level) != (y1 < level):
            cut = (level - y0) / (y1 - y0)
            total += (x1 - x0) * (cut if y0 < level else 1 - cut)
    return total / (x[-1] - x[0])


def _stays_at_or_below(x, y, target):
    """The labels from which y stays at or below target to the range's end, interpolated where
    it last comes down to it; None when its last point is above it."""
    above = np.flatnonzero(~(y <= target + NOISE))
    if above.size == 0:
        return float(x[0])
    i = above[-1]
    if i == x.size - 1:
        return None
    # A NaN tells nothing about where between the two points the curve came down.
    if not y[i] > target:
        return float(x[i + 1])
    share = (y[i] - target) / (y[i] - y[i + 1])
    return float(x[i] + share * (x[i + 1] - x[i]))


def _savings(x, m, b, target):
    m_reach, b_reach = _stays_at_or_below(x, m, target), _stays_at_or_below(x, b, target)
    if m_reach is None and b_reach is None:
        return Savings(math.nan)
    if b_reach is None:
        return Savings(float(x[-1]) - m_reach, "more")
    if m_reach is None:
        return Savings(b_reach - float(x[-1]), "less")
    return Savings(b_reach - m_reach)


def _snap(value):
    """The value, or 0 when it differs from 0 by float noise only."""
    return 0.0 if abs(value) < NOISE else value


def compare_seed(seed: int, method: Sequence[Point], baseline: Sequence[Point]) -> SeedComparison:
    """The method's curve against the baseline's for one seed. Raises ValueError when the
    curves cover no label range in common."""
    m_labels, m_errors = _arrays(method, "method")
    b_labels, b_errors = _arrays(baseline, "baseline")
    if not (m_labels.size and b_labels.size) or \
            max(m_labels[0], b_labels[0]) > min(m_labels[-1], b_labels[-1]):
        raise ValueError(f"seed {seed}: the method's and the baseline's curves share no label"
                         f" count (method {_span(m_labels)}, baseline {_span(b_labels)})")
    low, high = max(m_labels[0], b_labels[0]), min(m_labels[-1], b_labels[-1])
    x = np.union1d(m_labels, b_labels)
    x = x[(x >= low) & (x <= high)]
    m = np.interp(x, m_labels, m_errors)
    b = np.interp(x, b_labels, b_errors)
    d = m - b
    mean = _snap(_mean(x, d))
    if x.size == 1:
        first = second = mean
    else:
        middle = (low + high) / 2
        first = _snap(_mean(*_window(x, d, low, middle)))
        second = _snap(_mean(*_window(x, d, middle, high)))
    example = one_example(method, baseline)
    # One test example, float noise allowed; without a known example size (curves that count
    # no error), any difference beyond float noise: two curves at 0% are tied, not better.
    step = example - NOISE if math.isfinite(example) else NOISE
    better = _share_below(x, d, -step) if np.isfinite(d).all() else math.nan
    worse = _share_below(x, -d, -step) if np.isfinite(d).all() else math.nan
    if not math.isfinite(mean):
        outcome = "undefined"
    elif mean <= -step:
        outcome = "better"
    elif mean >= step:
        outcome = "worse"
    elif better > 0 and worse > 0:
        outcome = "crossing"
    else:
        outcome = "tied"
    return SeedComparison(
        seed=seed, mean_difference=mean, first_half=first, second_half=second,
        final_difference=_snap(float(d[-1])), better_share=better, worse_share=worse,
        method_area=_mean(x, m), baseline_area=_mean(x, b), one_example=example,
        outcome=outcome, savings=_savings(x, m, b, max(m[-1], b[-1])),
        savings_at_better=_savings(x, m, b, min(m[-1], b[-1])))


def _span(labels):
    return f"{labels[0]:g}..{labels[-1]:g} labels" if labels.size else "no points"


def signed_rank_p(differences):
    """The exact two-sided p-value of the Wilcoxon signed-rank test on nonzero differences, tied
    magnitudes given their mean rank: the share of the 2^n sign assignments whose statistic is
    at least as far from its mean as the one seen. None for no differences."""
    d = np.asarray([v for v in differences if v != 0], dtype=float)
    n = d.size
    if n == 0:
        return None
    ranks = _mean_ranks(np.abs(d))
    # Mean ranks are whole or half: twice them are whole numbers, counted exactly.
    doubled = np.rint(2 * ranks).astype(int)
    counts = _sign_counts(doubled)
    seen = int(doubled[d > 0].sum())
    centre = doubled.sum() / 2
    far = [c for w, c in enumerate(counts) if abs(w - centre) >= abs(seen - centre) - 1e-9]
    return min(1.0, float(sum(far)) / 2 ** n)


def _sign_counts(ranks):
    """How many of the 2^n sign assignments give each sum of positive ranks: counts[w] for the
    whole-number ranks given."""
    counts = np.zeros(int(sum(ranks)) + 1, dtype=object)
    counts[0] = 1
    for r in ranks:
        counts[r:] = counts[r:] + counts[: counts.size - r].copy()
    return counts


def hodges_lehmann(differences, level=LEVEL):
    """The Hodges-Lehmann estimate of the shift, the median of the Walsh averages (d_i + d_j) / 2
    over i <= j, and its exact 1 - level confidence interval from the signed-rank distribution,
    the interval of shifts the two-sided test does not reject: (estimate, low, high), low and
    high None when the differences are too few for any interval at that level."""
    d = np.asarray(differences, dtype=float)
    n = d.size
    if n == 0:
        return None, None, None
    walsh = np.sort([(d[i] + d[j]) / 2 for i in range(n) for j in range(i, n)])
    estimate = float(np.median(walsh))
    cumulative = np.cumsum(_sign_counts(range(1, n + 1)))
    # k: the most Walsh averages that may lie on one side of a shift the test keeps.
    k = sum(1 for c in cumulative if c / 2 ** n <= level / 2)
    if k == 0:
        return estimate, None, None
    return estimate, float(walsh[k - 1]), float(walsh[walsh.size - k])


def rank_biserial(differences):
    """The matched-pairs rank-biserial correlation (T+ - T-) / (T+ + T-) of the nonzero
    differences, tied magnitudes given their mean rank: -1 when every one is negative, +1 when
    every one is positive; None without a nonzero difference."""
    d = np.asarray([v for v in differences if v != 0], dtype=float)
    if d.size == 0:
        return None
    ranks = _mean_ranks(np.abs(d))
    positive, negative = float(ranks[d > 0].sum()), float(ranks[d < 0].sum())
    return (positive - negative) / (positive + negative)


@dataclass(frozen=True)
class Across:
    """A method against a baseline across datasets: one difference per dataset (the mean over
    its seeds of the paired difference, method minus baseline, points), the exact signed-rank
    test over the datasets, which are independent as seeds re-splitting one dataset are not,
    and the effect's size."""
    method: str
    baseline: str
    datasets: int
    better: int  # datasets whose difference is negative
    worse: int  # ... positive
    mean_difference: float
    min_difference: float
    max_difference: float
    estimate: float  # Hodges-Lehmann: the median of the Walsh averages
    ci_low: float | None  # its exact 95% confidence interval; None with too few datasets
    ci_high: float | None
    rank_biserial: float | None
    p_value: float | None
    judgement: str  # "better", "worse", "no detectable difference", "too few datasets"


def across(method: str, baseline: str, differences: Sequence[float]) -> Across:
    """The method against the baseline over datasets, differences holding one per dataset."""
    d = [float(v) for v in differences]
    if not d:
        raise ValueError(f"{method} vs {baseline}: no datasets to compare")
    nonzero = [v for v in d if v != 0]
    p = signed_rank_p(d)
    if len(d) < seeds_needed():
        judgement = "too few datasets"
    elif len(nonzero) < seeds_needed() or p >= LEVEL:
        judgement = "no detectable difference"
    else:
        judgement = "better" if float(np.median(nonzero)) < 0 else "worse"
    estimate, low, high = hodges_lehmann(d)
    return Across(method, baseline, len(d), sum(v < 0 for v in d), sum(v > 0 for v in d),
                  float(np.mean(d)), min(d), max(d), estimate, low, high, rank_biserial(d), p,
                  judgement)


def across_line(a: Across) -> str:
    """One sentence: the answer across datasets, with its effect sizes and test."""
    interval = ("no 95% interval with so few datasets" if a.ci_low is None else
                f"95% CI [{a.ci_low:+.2f}, {a.ci_high:+.2f}]")
    r = "" if a.rank_biserial is None else f", rank-biserial r = {a.rank_biserial:+.2f}"
    p = "p undefined" if a.p_value is None else f"p = {a.p_value:.2g}"
    if a.judgement in ("better", "worse"):
        head = f"{a.judgement} across datasets"
    elif a.judgement == "too few datasets":
        head = (f"too few datasets for a verdict at the {LEVEL:.0%} level (the test needs"
                f" {seeds_needed()})")
    else:
        head = f"no detectable difference across datasets at the {LEVEL:.0%} level"
    return (f"{a.method} vs {a.baseline}: {head}: {a.mean_difference:+.2f} points on average"
            f" over {a.datasets} dataset{'s' if a.datasets != 1 else ''}"
            f" [{a.min_difference:+.2f}, {a.max_difference:+.2f}],"
            f" better on {a.better}, worse on {a.worse}; Hodges-Lehmann {a.estimate:+.2f},"
            f" {interval}{r}; Wilcoxon signed-rank over the datasets {p}")


def _mean_ranks(values):
    order = np.argsort(values, kind="stable")
    ranks = np.empty(values.size)
    sorted_values = values[order]
    i = 0
    while i < values.size:
        j = i
        while j + 1 < values.size and sorted_values[j + 1] == sorted_values[i]:
            j += 1
        ranks[order[i:j + 1]] = (i + j) / 2 + 1
        i = j + 1
    return ranks


def seeds_needed(level=LEVEL, test="wilcoxon"):
    """The fewest untied seeds with which the two-sided test can reach level: for the signed-rank
    test all of one sign give p = 2 / 2^n; the t-test needs two."""
    if test == "corrected-t":
        return 2
    n = 1
    while 2 / 2 ** n >= level:
        n += 1
    return n


def corrected_t_p(differences, test_share):
    """The two-sided p-value of Nadeau and Bengio's corrected resampled t-test on the seeds'
    differences: the t statistic with the variance of the mean taken as (1/J + n_test/n_train)
    times the seeds' variance, J - 1 degrees of freedom; test_share is n_test/n_train. None for
    fewer than two seeds."""
    from scipy import stats
    d = np.asarray(differences, dtype=float)
    if d.size < 2:
        return None
    variance = float(np.var(d, ddof=1))
    mean = float(np.mean(d))
    if variance == 0:
        return 1.0 if mean == 0 else 0.0
    t = mean / math.sqrt((1 / d.size + test_share) * variance)
    return float(2 * stats.t.sf(abs(t), d.size - 1))


def compare(method: str, baseline: str,
            curves: Mapping[int, tuple[Sequence[Point], Sequence[Point]]], test: str = "wilcoxon",
            test_share: float | None = None) -> Comparison:
    """The method against the baseline over seeds: curves maps each seed to its pair of curves
    (the method's, the baseline's). test: one of TESTS; corrected-t needs test_share, the test
    set's size over the training pool's."""
    if test not in TESTS:
        raise ValueError(f"no test {test!r}; the tests are {', '.join(TESTS)}")
    if test == "corrected-t" and not (test_share and test_share > 0):
        raise ValueError("the corrected resampled t-test needs the test set's size over the"
                         " training pool's")
    if not curves:
        raise ValueError(f"{method} vs {baseline}: no seeds to compare")
    per_seed = tuple(compare_seed(seed, *curves[seed]) for seed in sorted(curves))
    means = np.array([s.mean_difference for s in per_seed])
    counts = {o: sum(s.outcome == o for s in per_seed)
              for o in ("better", "worse", "tied", "crossing", "undefined")}
    defined = [s for s in per_seed if s.outcome != "undefined"]
    # The raw differences: a seed moved by less than one test example still moved.
    tested = [s.mean_difference for s in defined]
    untied = sum(1 for v in tested if v != 0)
    needed = seeds_needed(test=test)
    if test == "corrected-t":
        p = corrected_t_p(tested, test_share)
        direction = float(np.mean(tested)) if tested else 0.0
    else:
        p = signed_rank_p(tested) if defined else None
        direction = float(np.median([v for v in tested if v != 0])) if untied else 0.0
    if counts["undefined"]:
        verdict, p = "undefined", None
    elif len(defined) < needed:
        verdict = "too few seeds"
    elif untied < needed or p >= LEVEL:
        # Enough seeds, but too few of them moved for any test to tell the curves apart.
        verdict = "no detectable difference"
    else:
        verdict = "better" if direction < 0 else "worse"
    savings = [s.savings.labels for s in per_seed if math.isfinite(s.savings.labels)]

    def mean_of(field):
        return float(np.mean([getattr(s, field) for s in per_seed]))

    return Comparison(
        method=method, baseline=baseline, seeds=len(per_seed),
        better=counts["better"], worse=counts["worse"], tied=counts["tied"],
        crossing=counts["crossing"], mean_difference=float(np.mean(means)),
        min_difference=float(np.min(means)), max_difference=float(np.max(means)),
        first_half=mean_of("first_half"), second_half=mean_of("second_half"),
        final_difference=mean_of("final_difference"), method_area=mean_of("method_area"),
        baseline_area=mean_of("baseline_area"),
        label_savings=float(np.mean(savings)) if len(savings) == len(per_seed) else None,
        savings_at_better=_mean_savings([s.savings_at_better for s in per_seed]),
        p_value=p, significant=verdict in ("better", "worse"), judgement=verdict,
        per_seed=per_seed, test_size=_test_size(per_seed), test=test)


def _test_size(per_seed):
    """The test examples of the smallest test set over the seeds (where one example weighs
    most), from the size of one example; None when no seed tells."""
    known = [s.one_example for s in per_seed if math.isfinite(s.one_example)]
    return round(100 / max(known)) if known else None


def _mean_savings(values):
    """The mean of per-seed savings as text: a bound when one of them is. Bounds of both kinds
    average to nothing that can be stated: then how many seeds each curve never got there."""
    more = sum(v.bound == "more" for v in values)
    less = sum(v.bound == "less" for v in values)
    if any(math.isnan(v.labels) for v in values):
        return "undefined"
    if more and less:
        return f"baseline never on {more}, method never on {less}"
    return Savings(float(np.mean([v.labels for v in values])),
                   "more" if more else "less" if less else "").text()


def as_json(c: Comparison, q: float | None = None) -> dict:
    """A comparison as results.json and compare --json give it, its verdict line included; q:
    its Benjamini-Hochberg q-value in the table it belongs to."""
    return {**dataclasses.asdict(c), "q_value": q, "verdict": verdict_line(c, q)}


def _p_text(c):
    return "p undefined" if c.p_value is None else f"p = {c.p_value:.2g}"


def _seeds_text(c):
    noun = "seed" if c.seeds == 1 else "seeds"
    if c.seeds == 1:
        return f"1 {noun}"
    return f"{c.seeds} {noun}, range [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"


def verdict_line(c: Comparison, q: float | None = None) -> str:
    """One line: better, worse, no detectable difference, or too few seeds to say; q, the
    comparison's Benjamini-Hochberg q-value in the table it belongs to, when it has one."""
    name = "Wilcoxon signed-rank" if c.test == "wilcoxon" else "corrected resampled t-test"
    test = f"{name} {_p_text(c)}" + ("" if q is None else f", Benjamini-Hochberg q = {q:.2g}")
    if c.judgement == "undefined":
        unscored = sum(s.outcome == "undefined" for s in c.per_seed)
        head = (f"no verdict: the difference is undefined on {unscored} of {c.seeds}"
                f" seed{'s' if c.seeds != 1 else ''} (an error rate is NaN)")
    elif c.judgement == "too few seeds":
        head = (f"too few seeds for a verdict at the {LEVEL:.0%} level: the test needs"
                f" {seeds_needed(test=c.test)} ({c.mean_difference:+.2f} points,"
                f" {_seeds_text(c)})")
    elif c.judgement == "no detectable difference":
        head = (f"no detectable difference at the {LEVEL:.0%} level ({c.mean_difference:+.2f}"
                f" points, {_seeds_text(c)}; {test})")
    else:
        direction = "lower" if c.judgement == "better" else "higher"
        head = (f"{c.judgement}: {abs(c.mean_difference):.2f} points {direction} error over the"
                f" curve ({_seeds_text(c)}; {test})")
        if q is not None and q >= LEVEL:
            head += f", not a finding at a {LEVEL:.0%} false discovery rate over its table"
    savings = "undefined" if c.label_savings is None else f"{round(c.label_savings):+d}"
    return (f"{c.method} vs {c.baseline}: {head}; {_size_text(c)}; better on {c.better}, worse"
            f" on {c.worse}, tied {c.tied}, crossing {c.crossing}; halves {c.first_half:+.2f} then"
            f" {c.second_half:+.2f}; final {c.final_difference:+.2f}; area under the curve"
            f" {c.method_area:.2f} vs {c.baseline_area:.2f}; labels to stay at the worse final"
            f" error {savings}, at the better {c.savings_at_better}")


def answer_line(c: Comparison) -> str:
    """The comparison's answer as one sentence, the figure and the test that decide it."""
    p = "p not computed" if c.p_value is None else f"p = {c.p_value:.2g}"
    d = f"{c.mean_difference:+.2f} points of test error over the curve"
    if c.judgement == "better":
        return f"{c.method} beats {c.baseline} here: {d}, {p}"
    if c.judgement == "worse":
        return f"{c.method} loses to {c.baseline} here: {d}, {p}"
    if c.judgement == "no detectable difference":
        return f"{c.method} is not told apart from {c.baseline} here: {d}, {p}"
    if c.judgement == "too few seeds":
        return (f"{c.method} against {c.baseline}: too few seeds to tell ({d} over {c.seeds}"
                f" seed{'s' if c.seeds != 1 else ''}; the test needs {seeds_needed(test=c.test)})")
    return f"{c.method} against {c.baseline}: no answer, an error rate is NaN on some seed"


def _size_text(c):
    if c.test_size is None:
        return "test set of unknown size"
    return f"test set {c.test_size} examples (one is {100 / c.test_size:.2g} points)"


def adjusted(p_values: Sequence[float | None]) -> list:
    """The Benjamini-Hochberg q-values of p_values, in their order: q_(i) = min over j >= i of
    m p_(j) / j, p sorted ascending, m the p-values given (None stays None, counted in no m)."""
    known = sorted((p, i) for i, p in enumerate(p_values) if p is not None)
    q = [None] * len(p_values)
    running = 1.0
    for rank in range(len(known), 0, -1):
        p, i = known[rank - 1]
        running = min(running, p * (len(known) / rank))
        q[i] = running
    return q


def format_table(comparisons: Sequence[Comparison], q: Sequence[float | None] = None) -> str:
    """A plain-text table, one row per comparison, then each comparison's verdict line; q: the
    comparisons' Benjamini-Hochberg q-values (default: over this table's comparisons)."""
    q = adjusted([c.p_value for c in comparisons]) if q is None else q
    header = ("method", "baseline", "seeds", "test n", "b/w/t/x", "mean difference [min, max]",
              "halves", "final", "p", "q", "area", "savings", "at better")
    rows = [header]
    for c, q_value in zip(comparisons, q):
        mean = f"{c.mean_difference:+.2f}"
        if c.seeds > 1:
            mean += f" [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"
        rows.append((c.method, c.baseline, str(c.seeds),
                     "" if c.test_size is None else str(c.test_size),
                     f"{c.better}/{c.worse}/{c.tied}/{c.crossing}", mean,
                     f"{c.first_half:+.2f} {c.second_half:+.2f}", f"{c.final_difference:+.2f}",
                     "" if c.p_value is None else f"{c.p_value:.2g}",
                     "" if q_value is None else f"{q_value:.2g}",
                     f"{c.method_area:.2f}/{c.baseline_area:.2f}",
                     "undefined" if c.label_savings is None else f"{round(c.label_savings):+d}",
                     c.savings_at_better))
    widths = [max(len(row[j]) for row in rows) for j in range(len(header))]
    # Names align left, figures right, so that signs and decimal points line up.
    lines = ["  ".join(cell.ljust(w) if j < 2 else cell.rjust(w)
                       for j, (cell, w) in enumerate(zip(row, widths))).rstrip()
             for row in rows]
    return "\n".join(lines + [""] + [verdict_line(c, v) for c, v in zip(comparisons, q)]) + "\n"


def spread(values, form):
    """Mean and [min, max] of values over the seeds, as text; the mean alone for one seed."""
    mean = sum(values) / len(values)
    if len(values) == 1:
        return form.format(mean)
    return f"{form.format(mean)} [{form.format(min(values))}, {form.format(max(values))}]"


@dataclass(frozen=True)
class Ranking:
    """Methods ranked over configurations by their normalized area under the learning curve
    (1 = the lowest error), each configuration's curves taken whole to its common budget."""
    methods: tuple[str, ...]
    configurations: int
    mean_ranks: dict  # method -> mean rank
    friedman_p: float | None  # None with fewer than 3 methods or 2 configurations
    critical_difference: float | None  # Nemenyi's, at LEVEL
    # Methods left out because their curves end before the budget: method -> (configurations
    # where they do, the least share of the budget they reach there).
    left_out: dict = dataclasses.field(default_factory=dict)
    budgets: tuple = ()  # each configuration's budget, labels (the mean over its seeds)


@dataclass(frozen=True)
class BudgetAreas:
    """One configuration's areas over whole curves to the common budget, mean over seeds."""
    areas: dict  # method -> its normalized area from the first shared label count to the budget
    left_out: dict  # method -> the least share of the budget its curve reaches
    budget: float  # labels, mean over the seeds


def budget_areas(seeds: Sequence[Mapping[str, Sequence[Point]]]) -> BudgetAreas:
    """Each method's normalized area over its whole curve to the configuration's budget: seeds
    holds one mapping per seed from method to its curve. The budget of a seed is the most labels
    that at least half of the curves reach (a control that pays a share of the stream, as T = 0
    does, or a walk of its own that ends early cannot set it); a method whose curve ends before
    the budget on some seed is left out rather than ranked on a range it never reaches."""
    if not seeds:
        raise ValueError("no seeds to rank")
    per_seed, budgets, short = [], [], {}
    for curves in seeds:
        arrays = {name: _arrays(points, name) for name, points in curves.items()}
        ends = sorted((x[-1] for x, _ in arrays.values()), reverse=True)
        budget = ends[(len(ends) + 1) // 2 - 1]
        budgets.append(float(budget))
        reaching = {n: a for n, a in arrays.items() if a[0][-1] >= budget - NOISE}
        for name in set(arrays) - set(reaching):
            share = float(arrays[name][0][-1] / budget)
            short[name] = min(short.get(name, share), share)
        low = max(x[0] for x, _ in reaching.values())
        areas = {}
        for name, (x, y) in reaching.items():
            grid, values = _window(x, y, low, budget) if budget > low else (
                np.array([low]), np.interp([low], x, y))
            areas[name] = _mean(grid, values)
        per_seed.append(areas)
    kept = [n for n in seeds[0] if n not in short]
    return BudgetAreas({n: float(np.mean([a[n] for a in per_seed])) for n in kept}, short,
                       float(np.mean(budgets)))


def rank_budgets(found: Sequence[BudgetAreas]) -> Ranking:
    """The ranking over configurations of the methods each ranks whole to its budget, with the
    methods left out and why."""
    ranking = rank([b.areas for b in found])
    left_out = {}
    for b in found:
        for name, share in b.left_out.items():
            count, least = left_out.get(name, (0, share))
            left_out[name] = (count + 1, min(least, share))
    return dataclasses.replace(ranking, left_out=left_out,
                               budgets=tuple(b.budget for b in found))


def ranking_note(ranking: Ranking) -> str:
    """What the ranks cover, and which methods they leave out, as a sentence or two."""
    budgets = sorted(ranking.budgets)
    n = ranking.configurations
    configurations = f"{n} configuration{'s' if n != 1 else ''}"
    span = (f"{budgets[0]:.0f}" if budgets[0] == budgets[-1] else
            f"{budgets[0]:.0f} to {budgets[-1]:.0f}")
    text = (f"Ranked over whole learning curves: in each configuration from the first label count"
            f" its ranked curves share to its budget, the most labels that at least half of its"
            f" methods' curves reach ({span} labels over the {configurations}).")
    for name, (count, least) in sorted(ranking.left_out.items()):
        text += (f" Left out: {name}, whose curve ends before the budget in {count} of the"
                 f" {configurations} (at {least:.0%} of it, the least), so that no method is"
                 " ranked on a range it never reaches.")
    return text


def rank(areas: Sequence[Mapping[str, float]]) -> Ranking:
    """The ranking of the methods every configuration has: areas holds one mapping per
    configuration from method to its area (mean over seeds). Ties share their mean rank."""
    from scipy import stats
    if not areas:
        raise ValueError("no configurations to rank")
    methods = tuple(m for m in areas[0] if all(m in a for a in areas))
    table = np.array([[a[m] for m in methods] for a in areas], dtype=float)
    ranks = np.array([_mean_ranks(row) for row in table])
    k, n = len(methods), len(areas)
    friedman = cd = None
    if k >= 3 and n >= 2:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            friedman = float(stats.friedmanchisquare(*table.T).pvalue)
        if math.isnan(friedman):
            # Every configuration ranks the methods alike: nothing to tell apart.
            friedman = 1.0
        q = stats.studentized_range.ppf(1 - LEVEL, k, 1e6) / math.sqrt(2)
        cd = float(q * math.sqrt(k * (k + 1) / (6 * n)))
    return Ranking(methods, n, dict(zip(methods, ranks.mean(axis=0).tolist())), friedman, cd)
