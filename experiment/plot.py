"""The learning-curve plot: test error against labels paid for every method, the mean over the
seeds with a band for their range, and the bootstrap-only and all-labels errors as lines."""

import os

import numpy

import methods

STYLE = {"active": ("tab:red", "-"), "passive": ("tab:blue", "-"), "bagged": ("tab:purple", "-."),
         "weighted-passive": ("tab:cyan", ":"), "uncertainty": ("tab:orange", "-"),
         "adaptive": ("tab:brown", "--"), "uniform": ("tab:green", "--")}
LEVELS = {"bootstrap": "tab:gray", "all": "black"}


def mean_and_range(curves):
    """The curves of all seeds on one grid of label counts, where every seed has points:
    (grid, mean, lowest, highest), or None where the seeds share no range."""
    low = max(c[0].labels for c in curves)
    high = min(c[-1].labels for c in curves)
    if high <= low:
        return None
    grid = numpy.linspace(low, high, 200)
    values = numpy.array([numpy.interp(grid, [r.labels for r in c], [r.error_rate for r in c])
                          for c in curves])
    return grid, values.mean(axis=0), values.min(axis=0), values.max(axis=0)


def plot(settings, results, dataset):
    """Writes <out>/curves.png; returns its path."""
    model = settings.model if settings.learner is None else "outside learner"
    last = settings.seed + settings.repeats - 1
    seed_text = f"seed {settings.seed}" if len(results) == 1 else f"seeds {settings.seed}..{last}"
    path = os.path.join(settings.out, "curves.png")
    draw(path, settings.methods(), [r.curves for r in results],
         f"{dataset}: {model}, s = {settings.bootstrap_fraction}, R = {settings.runs}, {seed_text}")
    return path


def draw(path, names, curves, title):
    """Writes the plot of the methods names to path: curves holds one mapping per seed from a
    method's name to its points (each with labels and error_rate)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(9, 5.5), dpi=100)
    seeds = len(curves)
    for name in names:
        if name in LEVELS:
            value = sum(c[name][0].error_rate for c in curves) / seeds
            axes.axhline(value, color=LEVELS[name], linestyle=":",
                         label=f"{methods.TITLES[name]} ({value:.2f}%)")
            continue
        colour, line = STYLE[name]
        label = methods.TITLES.get(name, name)
        by_seed = [c[name] for c in curves]
        summary = mean_and_range(by_seed) if seeds > 1 else None
        if seeds > 1 and not summary:
            label += f": {seeds} seeds, no label range in common"
        # Every seed thin, so that the label counts where the seeds do not overlap still show.
        for i, c in enumerate(by_seed):
            axes.plot([r.labels for r in c], [r.error_rate for r in c], line, color=colour,
                      marker=".", linewidth=0.6 if summary else 1.2,
                      alpha=0.25 if summary else (0.6 if seeds > 1 else 1.0),
                      label=None if summary or i else label)
        if summary:
            grid, mean, lowest, highest = summary
            axes.plot(grid, mean, line, color=colour, linewidth=2, label=f"{label}: mean, range")
            axes.fill_between(grid, lowest, highest, color=colour, alpha=0.12)
    axes.set_xlabel("labels paid")
    axes.set_ylabel("test error (%)")
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)
