"""A sweep's outputs gathered from its stored tasks in the grid's order: results.csv,
findings.md, plots/ and report.html."""

import dataclasses
import os

from .. import curves, lines, page, plot, verdict
from ..methods import REGISTRY, comparison_pairs, plotted_first
from .grid import Configuration, Task, text
from .markdown import across_datasets, findings, seed_text, title
from .store import load


@dataclasses.dataclass(frozen=True)
class Gathered:
    """One configuration's seeds, comparisons and plot, as the findings show them."""

    configuration: Configuration
    outcomes: dict  # seed -> SeedOutcome
    found: list  # verdict.Comparison, or the text of a comparison that could not be made
    picture: str  # the plot's path within OUT: the methods of the headline comparisons
    names: list  # the methods the configuration ran
    every_picture: str = None  # every method's plot within OUT, when others ran


def comparisons(names, outcomes):
    """Each comparison among the methods, paired by seed; the comparisons that cannot be made
    are left out with their reason."""
    found = []
    for method, baseline in comparison_pairs(names):
        try:
            found.append(verdict.compare(method, baseline, {
                seed: (verdict.points(o.curves[method]), verdict.points(o.curves[baseline]))
                for seed, o in outcomes.items()}))
        except ValueError as e:
            found.append(f"{method} vs {baseline}: no verdict: {e}")
    return found


def ranked(gathered):
    """The methods' ranking over the configurations, None with fewer than two methods."""
    found = []
    for g in gathered:
        names = [n for n in g.names if not REGISTRY[n].level]
        found.append(verdict.budget_areas([{n: verdict.points(o.curves[n]) for n in names}
                                           for o in g.outcomes.values()]))
    ranking = verdict.rank_budgets(found) if found else None
    return ranking if ranking is not None and len(ranking.methods) > 1 else None


def grid_settings(grid):
    """The grid's datasets (with their own test sets), each option's values (with the datasets
    that give it, when not all do) and the seeds, as (name, text) pairs."""
    folder = os.path.dirname(os.path.abspath(grid.path))
    datasets = dict.fromkeys(c.dataset if c.test is None else
                             f"{c.dataset} (test set {os.path.relpath(c.test, folder)})"
                             for c in grid.configurations)
    pairs = [("datasets", ", ".join(datasets))]
    for name in grid.names:
        holding = [c for c in grid.configurations if name in c.options]
        value = ", ".join(dict.fromkeys(text(c.options[name]) for c in holding))
        if len(holding) < len(grid.configurations):
            value += f" ({', '.join(dict.fromkeys(c.dataset for c in holding))})"
        pairs.append((f"option {name}", value))
    if grid.left_out:
        pairs.append(("left out", ", ".join(grid.left_out)))
    pairs.append(("seeds", ", ".join(map(str, grid.seeds))))
    own = dict.fromkeys((c.dataset, c.seeds) for c in grid.configurations
                        if list(c.seeds) != list(grid.seeds))
    return pairs + [(f"seeds of {dataset}", ", ".join(map(str, seeds))) for dataset, seeds in own]


def gather(out, grid):
    """results.csv, findings.md, plots/ and report.html from the stored tasks, in the grid's
    order; the findings' text and what each configuration gathered."""
    os.makedirs(os.path.join(out, "plots"), exist_ok=True)
    rows = []
    gathered = []
    # A plot's title names what sets its configuration apart; what all share is in the settings.
    labels = page.short_labels(grid.configurations)
    for configuration, label in zip(grid.configurations, labels):
        outcomes = {seed: load(out, Task(configuration, seed)) for seed in configuration.seeds}
        settings = configuration.cells(grid.names)
        for seed, outcome in outcomes.items():
            rows += [settings + list(row) for row in curves.result_rows(seed, outcome.curves)]
        names = list(next(iter(outcomes.values())).curves)
        # Several bands on one axis hide one another: the headline methods first, every
        # method in a second plot.
        shown = plotted_first(names)
        drawn = [o.curves for o in outcomes.values()]
        caption = f"{label}; {seed_text(configuration.seeds)}"
        picture = os.path.join("plots", configuration.slug + ".png")
        plot.draw(os.path.join(out, picture), shown, drawn, caption)
        every = None
        if len(shown) < len(names):
            every = os.path.join("plots", configuration.slug + "-all.png")
            plot.draw(os.path.join(out, every), names, drawn, caption + "; every method")
        gathered.append(Gathered(configuration, outcomes, comparisons(names, outcomes), picture,
                                 names, every))
    ranking = ranked(gathered)
    picture = ranking is not None and ranking.critical_difference is not None
    diagram = os.path.join(out, "plots", "ranks.png") if picture else None
    if picture:
        plot.draw_ranks(diagram, ranking)
    report = findings(grid, gathered, ranking, picture)
    lines.write_whole(os.path.join(out, "results.csv"),
                      curves.results_csv(rows, leading=("dataset", *grid.names)))
    lines.write_whole(os.path.join(out, "findings.md"), report)
    page.write_sweep(out, title(grid), gathered, ranking, diagram, grid_settings(grid),
                     across_datasets(grid, gathered))
    return report, gathered
