"""The learning-curve plot: test error against labels paid for every method, the mean over the
seeds with a band for their range, and the levels (bootstrap only, all labels) as lines."""

import functools
import io
import warnings

import numpy

from . import lines
from .methods import REGISTRY

GRID_POINTS = 200


def save(figure, path):
    """Writes the figure's PNG whole or not at all (a full disk leaves no empty picture), and
    closes it."""
    import matplotlib.pyplot as plt
    picture = io.BytesIO()
    try:
        figure.savefig(picture, format="png")
    finally:
        plt.close(figure)
    lines.write_whole(path, picture.getvalue())


def mean_and_range(curves):
    """The curves of all seeds on one grid of label counts from the first seed's start to the
    last seed's end, each seed interpolated within its own range: (grid, mean, lowest,
    highest, seeds covering each grid point). Where seeds' label counts differ, each grid point
    summarises the seeds that reach it, so no seed's points are dropped."""
    low = min(c[0].labels for c in curves)
    high = max(c[-1].labels for c in curves)
    grid = numpy.linspace(low, high, GRID_POINTS) if high > low else numpy.array([low], float)
    values = numpy.full((len(curves), grid.size), numpy.nan)
    for i, c in enumerate(curves):
        x = [r.labels for r in c]
        inside = (grid >= x[0]) & (grid <= x[-1])
        values[i, inside] = numpy.interp(grid[inside], x, [r.error_rate for r in c])
    covering = (~numpy.isnan(values)).sum(axis=0)
    with numpy.errstate(all="ignore"), warnings.catch_warnings():
        # Seeds whose label counts lie apart leave grid points that none reaches: no mean and
        # no range there, and no warning of an all-NaN slice.
        warnings.simplefilter("ignore", RuntimeWarning)
        mean = numpy.nanmean(values, axis=0) if covering.all() else numpy.array(
            [numpy.nanmean(v) if n else numpy.nan for v, n in zip(values.T, covering)])
        lowest, highest = numpy.nanmin(values, axis=0), numpy.nanmax(values, axis=0)
    return grid, mean, lowest, highest, covering


def plain_text(draw):
    """draw with matplotlib drawing off screen and every text (titles, legends, labels) drawn as
    written: a "$" in a file name or a method's name starts no mathematics."""
    @functools.wraps(draw)
    def drawn(*arguments, **options):
        import matplotlib
        matplotlib.use("Agg")
        with matplotlib.rc_context({"text.parse_math": False}):
            return draw(*arguments, **options)
    return drawn


@plain_text
def draw(path, names, curves, title):
    """Writes the plot of the methods names to path: curves holds one mapping per seed from a
    method's name to its points (each with labels and error_rate)."""
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(9, 5.5), dpi=100)
    seeds = len(curves)
    partial = False
    for name in names:
        method = REGISTRY[name]
        if method.level:
            value = sum(c[name][0].error_rate for c in curves) / seeds
            axes.axhline(value, color=method.colour, linestyle=":",
                         label=f"{method.label} ({value:.2f}%)")
            continue
        by_seed = [c[name] for c in curves]
        if seeds == 1:
            axes.plot([r.labels for r in by_seed[0]], [r.error_rate for r in by_seed[0]],
                      method.line, color=method.colour, marker=".", linewidth=1.2,
                      label=method.label)
            continue
        grid, mean, lowest, highest, covering = mean_and_range(by_seed)
        every = covering == seeds
        # Thick where every seed has points, thin where only some do: no seed's points are
        # dropped, and a mean of fewer seeds does not look like one of all.
        axes.plot(grid, numpy.where(every, mean, numpy.nan), method.line, color=method.colour,
                  linewidth=2, label=f"{method.label}: mean, range of {seeds} seeds")
        if not every.all():
            partial = True
            axes.plot(grid, numpy.where(every, numpy.nan, mean), method.line,
                      color=method.colour, linewidth=0.8)
        axes.fill_between(grid, lowest, highest, color=method.colour, alpha=0.12)
    if partial:
        axes.annotate("thin: where only some seeds reach (their label counts differ)",
                      (0.01, 0.01), xycoords="axes fraction", fontsize="small", color="dimgray")
    axes.set_xlabel("labels paid")
    axes.set_ylabel("test error (%)")
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize="small")
    figure.tight_layout()
    save(figure, path)


@plain_text
def draw_ranks(path, ranking):
    """The critical-difference diagram: each method at its mean rank on an axis from 1 (best)
    to the number of methods, and a bar over every group of methods whose mean ranks lie
    within the critical difference of each other."""
    import matplotlib.pyplot as plt
    k = len(ranking.methods)
    ordered = sorted(ranking.mean_ranks.items(), key=lambda item: item[1])
    figure, axes = plt.subplots(figsize=(8, 1.2 + 0.35 * k), dpi=100)
    axes.set_xlim(k + 0.2, 0.8)
    axes.set_ylim(-k - 1, 1.5)
    axes.axhline(0, color="black", linewidth=1)
    for r in range(1, k + 1):
        axes.plot([r, r], [0, 0.15], color="black", linewidth=1)
        axes.text(r, 0.3, str(r), ha="center", fontsize="small")
    for i, (name, value) in enumerate(ordered):
        y = -(i + 1)
        colour = REGISTRY[name].colour if name in REGISTRY else "black"
        axes.plot([value, value], [0, y], color=colour, linewidth=1)
        axes.plot(value, 0, "o", color=colour)
        axes.text(value, y - 0.1, f"{name} ({value:.2f})", ha="center", va="top",
                  fontsize="small")
    # The maximal runs of methods within one critical difference, drawn above the axis.
    cd = ranking.critical_difference
    runs = []
    for i in range(k):
        j = max(j for j in range(i, k) if ordered[j][1] - ordered[i][1] < cd)
        if j > i and not any(a <= i and j <= b for a, b in runs):
            runs.append((i, j))
    for level, (i, j) in enumerate(runs):
        axes.plot([ordered[i][1], ordered[j][1]], [0.7 + 0.2 * level] * 2, color="black",
                  linewidth=3)
    axes.plot([1, 1 + cd], [1.3, 1.3], color="black", linewidth=1)
    axes.text(1 + cd / 2, 1.35, f"CD {cd:.2f}", ha="center", va="bottom", fontsize="small")
    axes.set_axis_off()
    axes.set_title(f"mean ranks over {ranking.configurations} configurations (Friedman p ="
                   f" {ranking.friedman_p:.2g})", fontsize="small")
    figure.tight_layout()
    # Under the diagram, what it leaves out: a control whose curve never reaches the budget.
    if ranking.left_out:
        figure.subplots_adjust(bottom=0.16)
        figure.text(0.5, 0.02, "not ranked, their curves ending before the budget: " + ", ".join(
            f"{name} (at {least:.0%} of it)" for name, (_, least) in
            sorted(ranking.left_out.items())), ha="center", fontsize="small")
    save(figure, path)
