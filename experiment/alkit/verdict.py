"""How a method's learning curves compare with a baseline's, seed by seed and over the seeds.

A curve is a sequence of Points (labels paid, test error in percent). Two curves of one seed are
paired at the baseline's label counts that both curves cover, the method's error interpolated
there, and their difference (method minus baseline, in percentage points; negative is better)
is averaged over labels. Label savings are the labels the baseline needs less the labels the
method needs to first reach the worse of the two final errors, so that identical curves save
nothing and a method worse everywhere saves a negative amount.

An error rate that is NaN (a point that could not be scored) makes the figures that depend on it
NaN, and the savings None ("never") when it hides where a curve reaches the target.
"""

import math
from dataclasses import dataclass
from typing import Mapping, Sequence

import numpy as np

# Rates carry three decimals; a smaller mean difference is float noise and counts as a tie.
TIE = 1e-9


@dataclass(frozen=True)
class Point:
    """One scored point of a learning curve."""
    labels: float
    error_rate: float  # test error, percent


@dataclass(frozen=True)
class SeedComparison:
    seed: int
    mean_difference: float  # method minus baseline, percentage points, averaged over the curve
    final_difference: float  # at the last shared label count
    label_savings: float | None  # None: "never"


@dataclass(frozen=True)
class Comparison:
    method: str
    baseline: str
    seeds: int
    better: int  # seeds whose mean_difference is < 0
    worse: int  # > 0
    tied: int  # == 0
    mean_difference: float  # mean over seeds of the per-seed mean_difference
    min_difference: float  # range over seeds of the per-seed mean_difference
    max_difference: float
    final_difference: float  # mean over seeds of final_difference
    label_savings: float | None  # mean over the seeds where it is defined; None if none
    per_seed: tuple[SeedComparison, ...]


def points(rows):
    """The Points of a curve's rows (anything with labels and error_rate)."""
    return [Point(r.labels, r.error_rate) for r in rows]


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


def _labels_to_reach(labels, errors, target):
    """Labels at which the curve first reaches the target error, interpolated from the point
    before; None if it never does."""
    reached = np.flatnonzero(errors <= target)
    if reached.size == 0:
        return None
    i = reached[0]
    # A previous error that is NaN tells nothing about where between the two the target fell.
    if i == 0 or not errors[i - 1] > target:
        return float(labels[i])
    share = (errors[i - 1] - target) / (errors[i - 1] - errors[i])
    return float(labels[i - 1] + share * (labels[i] - labels[i - 1]))


def _snap(value):
    """The value, or 0 when it differs from 0 by float noise only."""
    return 0.0 if value is not None and abs(value) < TIE else value


def compare_seed(seed: int, method: Sequence[Point], baseline: Sequence[Point]) -> SeedComparison:
    """The method's curve against the baseline's for one seed. Raises ValueError when the
    baseline has no label count within the label range that both curves cover."""
    m_labels, m_errors = _arrays(method, "method")
    b_labels, b_errors = _arrays(baseline, "baseline")
    if m_labels.size and b_labels.size:
        low, high = max(m_labels[0], b_labels[0]), min(m_labels[-1], b_labels[-1])
        shared = (b_labels >= low) & (b_labels <= high)
    else:
        shared = np.zeros(b_labels.size, dtype=bool)
    if not shared.any():
        raise ValueError(f"seed {seed}: the method's and the baseline's curves share no label"
                         f" count (method {_span(m_labels)}, baseline {_span(b_labels)})")
    x = b_labels[shared]
    difference = np.interp(x, m_labels, m_errors) - b_errors[shared]
    if x.size == 1:
        mean = float(difference[0])
    else:
        # Trapezoids weigh each difference by the labels it spans, however dense the schedule.
        area = np.sum((difference[1:] + difference[:-1]) / 2 * np.diff(x))
        mean = float(area / (x[-1] - x[0]))
    # The worse final error, so that either curve may be the one that never gets below the other's.
    target = np.maximum(m_errors[-1], b_errors[-1])
    m_reach = _labels_to_reach(m_labels, m_errors, target)
    b_reach = _labels_to_reach(b_labels, b_errors, target)
    savings = None if m_reach is None or b_reach is None else b_reach - m_reach
    return SeedComparison(seed=seed, mean_difference=_snap(mean),
                          final_difference=_snap(float(difference[-1])),
                          label_savings=_snap(savings))


def _span(labels):
    return f"{labels[0]:g}..{labels[-1]:g} labels" if labels.size else "no points"


def compare(method: str, baseline: str,
            curves: Mapping[int, tuple[Sequence[Point], Sequence[Point]]]) -> Comparison:
    """The method against the baseline over seeds: curves maps each seed to its pair of curves
    (the method's, the baseline's)."""
    if not curves:
        raise ValueError(f"{method} vs {baseline}: no seeds to compare")
    per_seed = tuple(compare_seed(seed, *curves[seed]) for seed in sorted(curves))
    means = np.array([s.mean_difference for s in per_seed])
    savings = [s.label_savings for s in per_seed if s.label_savings is not None]
    return Comparison(
        method=method, baseline=baseline, seeds=len(per_seed),
        better=int(np.sum(means < 0)), worse=int(np.sum(means > 0)), tied=int(np.sum(means == 0)),
        mean_difference=float(np.mean(means)),
        min_difference=float(np.min(means)), max_difference=float(np.max(means)),
        final_difference=float(np.mean([s.final_difference for s in per_seed])),
        label_savings=float(np.mean(savings)) if savings else None,
        per_seed=per_seed)


def _savings_text(c):
    if c.label_savings is None:
        return "never"
    defined = sum(s.label_savings is not None for s in c.per_seed)
    text = f"{round(c.label_savings):+d}"
    return text if defined == c.seeds else f"{text} (on {defined} of {c.seeds} seeds)"


def _over_seeds(c):
    if c.seeds == 1:
        return "1 seed"
    return f"mean over {c.seeds} seeds, range [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"


def verdict_line(c: Comparison) -> str:
    """One line that says whether the method's error is higher or lower than the baseline's."""
    if math.isnan(c.mean_difference):
        unscored = sum(math.isnan(s.mean_difference) for s in c.per_seed)
        head = (f"no verdict: the difference is undefined on {unscored} of {c.seeds}"
                f" seed{'s' if c.seeds != 1 else ''} (an error rate is NaN)")
    elif c.min_difference <= 0 <= c.max_difference:
        head = (f"no difference beyond the spread over seeds ({c.mean_difference:+.2f} points,"
                f" {_over_seeds(c)})")
    else:
        direction = "higher" if c.mean_difference > 0 else "lower"
        head = (f"{abs(c.mean_difference):.2f} points {direction} error over the curve"
                f" ({_over_seeds(c)})")
    return (f"{c.method} vs {c.baseline}: {head}; better on {c.better}, worse on {c.worse},"
            f" tied {c.tied}; final {c.final_difference:+.2f}; label savings {_savings_text(c)}")


def format_table(comparisons: Sequence[Comparison]) -> str:
    """A plain-text table, one row per comparison, then each comparison's verdict line."""
    header = ("method", "baseline", "seeds", "better/worse/tied", "mean difference [min, max]",
              "final difference", "label savings")
    rows = [header]
    for c in comparisons:
        mean = f"{c.mean_difference:+.2f}"
        if c.seeds > 1:
            mean += f" [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"
        rows.append((c.method, c.baseline, str(c.seeds), f"{c.better}/{c.worse}/{c.tied}", mean,
                     f"{c.final_difference:+.2f}", _savings_text(c)))
    widths = [max(len(row[j]) for row in rows) for j in range(len(header))]
    # Names align left, figures right, so that signs and decimal points line up.
    lines = ["  ".join(cell.ljust(w) if j < 2 else cell.rjust(w)
                       for j, (cell, w) in enumerate(zip(row, widths))).rstrip()
             for row in rows]
    return "\n".join(lines + [""] + [verdict_line(c) for c in comparisons]) + "\n"


def spread(values, form):
    """Mean and [min, max] of values over the seeds, as text; the mean alone for one seed."""
    mean = sum(values) / len(values)
    if len(values) == 1:
        return form.format(mean)
    return f"{form.format(mean)} [{form.format(min(values))}, {form.format(max(values))}]"
