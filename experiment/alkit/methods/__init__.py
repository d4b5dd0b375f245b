"""The methods: each defined once, in a module of this package of its own, as METHOD = Method(...).

The registry finds every module here; the driver, the summary, the plot, the verdict and the
sweep read their names, titles, styles and comparisons from it. A method's curve is made from
one seed's SeedRun (seed.py): the sets, the active walk's points and the curve makers.
"""

import dataclasses
import importlib
import pkgutil
from typing import Callable


@dataclasses.dataclass(frozen=True)
class Method:
    name: str
    rank: int  # the method's place in tables and plots
    curve: Callable  # curve(run: SeedRun) -> [curves.Row]
    colour: str  # matplotlib's name of the plot colour
    line: str = "-"  # the plot's line style
    title: str = None  # how tables and legends name it (default: its name)
    level: bool = False  # one point, drawn as a level across the plot, compared with nothing
    baselines: tuple = ()  # the methods it is compared with, paired by seed
    headline: tuple = ()  # of those, the ones the sweep's table of differences shows
    default: bool = True  # run when --methods is not given
    # needs(settings): why the method cannot run with these settings, or None.
    needs: Callable = None

    @property
    def label(self):
        return self.title or self.name


def _discover():
    found = [importlib.import_module(f"{__name__}.{m.name}").METHOD
             for m in pkgutil.iter_modules(__path__)]
    return {m.name: m for m in sorted(found, key=lambda m: m.rank)}


REGISTRY = _discover()


def comparison_pairs(names):
    """(method, baseline) of every comparison among the methods names, each baseline's in turn,
    in the registry's order."""
    ordered = [n for n in REGISTRY if n in names]
    return [(method, baseline) for baseline in ordered for method in ordered
            if baseline in REGISTRY[method].baselines]


def headline_pairs(names):
    """The comparisons the sweep's table of differences shows."""
    return [(m, b) for m, b in comparison_pairs(names) if b in REGISTRY[m].headline]


def plotted_first(names):
    """The methods of names a run's plot shows: those of its headline comparisons (active
    learning, passive learning, uncertainty sampling, the controls) and the levels, in the
    registry's order; every one when they have no headline comparison."""
    shown = {m for pair in headline_pairs(names) for m in pair}
    return [n for n in REGISTRY if n in names and (n in shown or REGISTRY[n].level or not shown)]
