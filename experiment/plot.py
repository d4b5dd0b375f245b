"""The learning-curve plot: test error against labels paid, mean over the seeds with a band for
their range."""

import os

import numpy

import kit

STYLE = {"active": ("active", "tab:red", "-"), "passive": ("passive", "tab:blue", "-"),
         "uniform": ("T = 0 (uniform)", "tab:green", "--")}


def mean_and_range(curves):
    """The curves of all seeds on one grid of label counts, where every seed has points:
    (grid, mean, lowest, highest)."""
    low = max(c[0]["labels"] for c in curves)
    high = min(c[-1]["labels"] for c in curves)
    if high <= low:
        return None
    grid = numpy.linspace(low, high, 200)
    values = numpy.array([numpy.interp(grid, [r["labels"] for r in c], [r["rate"] for r in c])
                          for c in curves])
    return grid, values.mean(axis=0), values.min(axis=0), values.max(axis=0)


def plot(out, seeds, title, levels):
    """Writes <out>/curves.png from the curve files of the seeds; levels maps the names of
    horizontal lines (bootstrap only, all labels) to their mean error. Returns its path."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(8, 5), dpi=100)
    for name, (label, colour, line) in STYLE.items():
        curves = [kit.read_curve(os.path.join(out, f"{name}-{seed}.curve")) for seed in seeds]
        curves = [c for c in curves if c]
        if not curves:
            continue
        summary = mean_and_range(curves) if len(curves) > 1 else None
        # Every seed thin, so that the label counts where the seeds do not overlap still show.
        for i, c in enumerate(curves):
            axes.plot([r["labels"] for r in c], [r["rate"] for r in c], line, color=colour,
                      marker=".", linewidth=0.8 if summary else 1.5, alpha=0.35 if summary else 1.0,
                      label=None if summary or i else f"{label}, {len(curves)} seeds")
        if summary:
            grid, mean, lowest, highest = summary
            axes.plot(grid, mean, line, color=colour, linewidth=2,
                      label=f"{label}: mean and range of {len(curves)} seeds")
            axes.fill_between(grid, lowest, highest, color=colour, alpha=0.15)
    for (label, value), colour in zip(levels.items(), ("tab:gray", "black")):
        axes.axhline(value, color=colour, linestyle=":", label=f"{label} ({value:.2f}%)")
    axes.set_xlabel("labels paid")
    axes.set_ylabel("test error (%)")
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    axes.legend()
    path = os.path.join(out, "curves.png")
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)
    return path
