"""The methods: each defined once, in a module of this package of its own, as METHOD = Method(...).

The registry finds every module here; the driver, the summary, the plot, the verdict and the
sweep read their names, titles, styles and comparisons from it. A method's curve is made by
curve(seed, scorer) from one seed's description (seed.Seed: the sets, the active walk's
points) with the scorer's curve makers (seed.SeedRun).
"""

import dataclasses
import importlib
import pkgutil
from typing import Callable


@dataclasses.dataclass(frozen=True)
class Option:
    """An option that belongs to the methods declaring it: the command line shows it in their
    group, and a seed's fingerprint holds it only when one of them runs, so that a result is
    kept by --resume whatever the options of methods it did not run."""

    name: str  # as the API and a grid take it: the long option with "_" for "-"
    default: object
    help: str
    # parse(value) -> {Settings field: value}, OptionError for a value it cannot take; None:
    # the value itself, in the field of the option's name.
    parse: Callable = None
    fields: tuple = None  # the Settings fields parse sets; None: the option's name
    # check(settings): why the option's value cannot run, or None.
    check: Callable = None
    choices: tuple = None
    metavar: str = None
    adds: bool = False  # given another value than its default, it adds its methods to the default

    @property
    def flag(self):
        return "--" + self.name.replace("_", "-")

    @property
    def owned(self):
        return self.fields or (self.name,)

    def values(self, value):
        """The Settings fields of a value of the option."""
        return self.parse(value) if self.parse else {self.name: value}


@dataclasses.dataclass(frozen=True)
class Method:
    name: str
    rank: int  # the method's place in tables and plots
    curve: Callable  # curve(seed: seed.Seed, scorer: seed.SeedRun) -> [curves.Row]
    colour: str  # matplotlib's name of the plot colour
    line: str = "-"  # the plot's line style
    title: str = None  # how tables and legends name it (default: its name)
    level: bool = False  # one point, drawn as a level across the plot, compared with nothing
    baselines: tuple = ()  # the methods it is compared with, paired by seed
    headline: tuple = ()  # of those, the ones the sweep's table of differences shows
    default: bool = True  # run when --methods is not given
    # Scored at the points of a walk of its own, not at active learning's label counts.
    own_points: bool = False
    # needs(settings): why the method cannot run with these settings, or None.
    needs: Callable = None
    # A pool method that ranks the pool by a score over arrays: score(view: _pool.View) -> one
    # number per pool example, the highest labelled first (_pool.next_batch calls it).
    score: Callable = None
    about: str = None  # what it is, for the documents (default: its module's docstring)
    options: tuple = ()  # the Options it alone, or with other methods, depends on
    # The figures of a seed's result of its own, by name, which its curve records through the
    # scorer (results.json's seeds hold them, None where it did not run); of them, queried: the
    # share of the stream a walk of its own queried, in percent, for the summary.
    figures: tuple = ()
    queried: str = None
    # summary(results) -> lines the summary adds after the committee's figures, from the seeds'
    # results (seed.SeedResult), when the method runs.
    summary: Callable = None

    @property
    def label(self):
        return self.title or self.name


def _discover():
    found = []
    # A module named _NAME holds what methods share, no method.
    for info in pkgutil.iter_modules(__path__):
        if not info.name.startswith("_"):
            module = importlib.import_module(f"{__name__}.{info.name}")
            method = module.METHOD
            if method.about is None:
                method = dataclasses.replace(method, about=_first_paragraph(module.__doc__))
            found.append(method)
    return {m.name: m for m in sorted(found, key=lambda m: m.rank)}


def _first_paragraph(text):
    return " ".join((text or "").strip().split("\n\n")[0].split())


REGISTRY = _discover()


def options():
    """Every method's Option once, in the registry's order, with the methods declaring it:
    {name: (Option, (method, ...))}."""
    found = {}
    for method in REGISTRY.values():
        for option in method.options:
            known, names = found.get(option.name, (option, ()))
            found[option.name] = (known, names + (method.name,))
    return found


def option_groups():
    """The methods' options grouped by the methods that take them, as the command line shows
    them: [((method, ...), [Option, ...])]."""
    groups = {}
    for option, names in options().values():
        groups.setdefault(names, []).append(option)
    return list(groups.items())


def comparison_pairs(names):
    """(method, baseline) of every comparison among the methods names, each baseline's in turn,
    in the registry's order."""
    ordered = [n for n in REGISTRY if n in names]
    return [(method, baseline) for baseline in ordered for method in ordered
            if baseline in REGISTRY[method].baselines]


def headline_pairs(names):
    """The comparisons the sweep's table of differences shows."""
    return [(m, b) for m, b in comparison_pairs(names) if b in REGISTRY[m].headline]


def method_table():
    """docs/kit.md's table of the methods, in Markdown, from their definitions."""
    rows = ["| method | what it is |", "|---|---|"]
    rows += [f"| `{m.name}` | {m.about} |" for m in REGISTRY.values()]
    return "\n".join(rows) + "\n"


def definition_table():
    """CONTRIBUTING.md's table of what each method's definition holds: the ranks, titles and
    styles a new method must not take, and the comparisons."""
    rows = ["| method | rank | title | colour, line | compared with | run |", "|---|---|---|---|---|---|"]
    for m in REGISTRY.values():
        compared = ", ".join(f"**{b}**" if b in m.headline else b for b in m.baselines) or "none"
        run = "by default" if m.default else "when asked for"
        rows.append(f"| `{m.name}` | {m.rank} | {m.label} | `{m.colour}` `{m.line}` | {compared}"
                    f" | {run} |")
    return "\n".join(rows) + "\n"


def plotted_first(names):
    """The methods of names a run's plot shows: those of its headline comparisons (active
    learning, passive learning, uncertainty sampling, the controls) and the levels, in the
    registry's order; every one when they have no headline comparison."""
    shown = {m for pair in headline_pairs(names) for m in pair}
    return [n for n in REGISTRY if n in names and (n in shown or REGISTRY[n].level or not shown)]
