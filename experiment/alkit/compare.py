"""The verdict as a tool of its own: compare RESULTS.csv, the tidy results of the kit, of a sweep
or of any tool that writes the columns seed, method, labels and error_rate (and errors, for the
rule that a seed moved by less than one test example is tied)."""

import argparse
import csv
import io
import json
import math
import re
import sys

from . import lines, verdict
from .errors import KitError, OptionError
from .methods import REGISTRY, comparison_pairs

NEEDED = ("seed", "method", "labels", "error_rate")


def parser(prog):
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0],
                                epilog="Exit status: 0 done, 1 a file that cannot be read, a value no"
                                " results hold or a point twice, 2 bad options or a file without"
                                " the columns needed.")
    p.add_argument("results", metavar="RESULTS.csv", help="tidy results, one row per point;"
                   " error_rate a test error in percent")
    p.add_argument("--baseline", action="append", metavar="NAME",
                   help="compare every other method with this one (repeatable; default: the"
                   " kit's own comparisons of the methods it knows)")
    p.add_argument("--by", metavar="COLUMNS", help="compare within each group of these"
                   " columns (e.g. dataset,model), then rank the methods over the groups")
    p.add_argument("--test", choices=verdict.TESTS, default="wilcoxon",
                   help="the test over the seeds: the exact signed-rank test, or Nadeau and"
                   " Bengio's corrected resampled t-test for seeds that re-split one dataset"
                   " (default: wilcoxon)")
    p.add_argument("--test-fraction", type=float, default=0.3, metavar="F",
                   help="with --test corrected-t: the share of the data each seed held out for"
                   " testing, the rest its training pool (default: 0.3, the kit's)")
    p.add_argument("--json", action="store_true", help="print the comparisons as JSON")
    return p


# The largest count a float holds exactly: the verdict computes on label counts as floats.
LARGEST_COUNT = 2 ** 53


def _count(text):
    """A count written in decimal digits, at most LARGEST_COUNT, else None."""
    return int(text) if re.fullmatch("[0-9]{1,16}", text) and int(text) <= LARGEST_COUNT else None


def _rate(text):
    """A test error in percent, from 0 to 100, else None."""
    rate = lines.parse_real(text)
    return rate if rate is not None and 0 <= rate <= 100 else None


# Each column of a point: how its value is read (None: refused) and what it must be.
VALUES = (("labels", _count, "a count of labels (a whole number of at least 0)"),
          ("error_rate", _rate, "a test error in percent, from 0 to 100"),
          ("errors", _count, "a count of test errors (a whole number of at least 0)"))


def _point(path, number, row):
    """The Point of one row (errors None when the table has no such column or the cell is
    empty); a value no results table holds is refused, naming it."""
    values = {}
    for column, read, wanted in VALUES:
        text = row.get(column, "")
        if column == "errors" and not text:
            values[column] = None
            continue
        values[column] = read(text)
        if values[column] is None:
            raise KitError(f"{path}:{number}: {column} = {text!r}: not {wanted}")
    return verdict.Point(**values)


def read(path, by):
    """The groups of the results: group values -> method -> seed -> [Point]. A second row of
    one group, method, seed and point is refused: two tables joined into one would give a
    verdict that is neither's. A point is told by the examples seen when the table counts them
    (a curve's label count stays put over a stretch without queries), else by its labels."""
    text = lines.read_text(path)
    reader = csv.DictReader(io.StringIO(text, newline=""))
    missing = [c for c in NEEDED + tuple(by) if c not in (reader.fieldnames or ())]
    if missing:
        raise OptionError(f"{path}: no column {', '.join(missing)}; the comparison needs"
                          f" {', '.join(NEEDED)}{' and ' + ', '.join(by) if by else ''}")
    at = "seen" if "seen" in reader.fieldnames else "labels"
    groups = {}
    first_lines = {}
    for row in reader:
        number = reader.line_num
        fields = len(row) - 1 + len(row[None]) if None in row else \
            sum(v is not None for v in row.values())
        if fields != len(reader.fieldnames):
            raise KitError(f"{path}:{number}: {fields} fields, but the header row has"
                           f" {len(reader.fieldnames)}")
        seed = row["seed"]
        if not re.fullmatch("-?[0-9]{1,18}", seed):
            raise KitError(f"{path}:{number}: seed = {seed!r}: not a whole number")
        seed = int(seed)
        point = _point(path, number, row)
        place = row[at]
        if _count(place) is None:
            raise KitError(f"{path}:{number}: {at} = {place!r}: not a count (a whole number of"
                           " at least 0)")
        key = tuple(row[c] for c in by)
        where = (key, row["method"], seed, int(place))
        if where in first_lines:
            group = "".join(f"{c}={v}, " for c, v in zip(by, key))
            raise KitError(f"{path}:{number}: a second row for {group}method {row['method']},"
                           f" seed {seed}, {at} {place} (the first is line"
                           f" {first_lines[where]}): the rows of two results, or of groups"
                           " to tell apart with --by")
        first_lines[where] = number
        groups.setdefault(key, {}).setdefault(row["method"], {}).setdefault(seed, []).append(point)
    return groups


def pairs(methods, baselines):
    if baselines:
        unknown = [b for b in baselines if b not in methods]
        if unknown:
            raise OptionError(f"--baseline {unknown[0]}: no such method in the results; they"
                              f" hold {', '.join(methods)}")
        return [(m, b) for b in baselines for m in methods
                if m != b and not (m in REGISTRY and REGISTRY[m].level)]
    found = comparison_pairs(methods)
    if not found:
        raise OptionError(f"the methods {', '.join(methods)} are none the kit compares: give"
                          " --baseline")
    return found


def compare(path, baselines=None, by=(), test="wilcoxon", test_fraction=0.3):
    """(group values, [Comparison]) per group, and the Ranking over the groups when by is given
    (None with fewer than two methods). test: of verdict.TESTS; test_fraction: the share held
    out for testing, for the corrected resampled t-test."""
    return compare_groups(path, read(path, by), baselines, by, test, test_fraction)


def fractions(groups):
    """Whether every error_rate the groups hold is below 1, some above 0: test errors given
    as fractions, which the verdict would read as percent."""
    rates = [point.error_rate for methods in groups.values() for seeds in methods.values()
             for points in seeds.values() for point in points]
    return bool(rates) and max(rates) < 1 and max(rates) > 0


def compare_groups(path, groups, baselines=None, by=(), test="wilcoxon", test_fraction=0.3):
    """compare() on the groups read from path."""
    if not 0 < test_fraction < 1:
        raise OptionError("--test-fraction must lie between 0 and 1")
    share = test_fraction / (1 - test_fraction)
    found = []
    areas = []
    for key, methods in groups.items():
        names = list(methods)
        comparisons = []
        for method, baseline in pairs(names, baselines):
            seeds = sorted(set(methods[method]) & set(methods[baseline]))
            if not seeds:
                raise KitError(f"{path}: {method} and {baseline} share no seed")
            try:
                comparisons.append(verdict.compare(method, baseline, {
                    s: (methods[method][s], methods[baseline][s]) for s in seeds}, test, share))
            except ValueError as e:
                raise KitError(f"{path}: {method} vs {baseline}: {e}") from None
        found.append((key, comparisons))
        curves = [n for n in names if not (n in REGISTRY and REGISTRY[n].level)]
        common = set.intersection(*(set(methods[n]) for n in curves)) if curves else set()
        if common:
            areas.append(verdict.budget_areas([{n: methods[n][s] for n in curves}
                                               for s in sorted(common)]))
    ranking = None
    if by and areas:
        ranking = verdict.rank_budgets(areas)
        ranking = ranking if len(ranking.methods) > 1 else None
    return found, ranking


def main(p, a):
    by = tuple(c.strip() for c in a.by.split(",") if c.strip()) if a.by else ()
    groups = read(a.results, by)
    if fractions(groups):
        print(f"{p.prog}: warning: every error_rate in {a.results} is below 1: error_rate is a"
              " test error in percent (0 to 100), not a fraction", file=sys.stderr)
    found, ranking = compare_groups(a.results, groups, a.baseline, by, a.test, a.test_fraction)
    # One table of verdicts: the false discovery rate is controlled over all of them.
    q = iter(verdict.adjusted([c.p_value for _, comparisons in found for c in comparisons]))
    found = [(key, [(c, next(q)) for c in comparisons]) for key, comparisons in found]
    if a.json:
        document = {"comparisons": [{**dict(zip(by, key)), **verdict.as_json(c, q)}
                                    for key, comparisons in found for c, q in comparisons]}
        if by:
            document["ranks"] = ranking.mean_ranks if ranking else {}
            document["friedman_p"] = ranking.friedman_p if ranking else None
            document["critical_difference"] = ranking.critical_difference if ranking else None
            document["left_out_of_ranks"] = {
                name: {"configurations": count, "least_share_of_budget": least}
                for name, (count, least) in ranking.left_out.items()} if ranking else {}
            document["budgets"] = list(ranking.budgets) if ranking else []
        print(json.dumps(_plain(document), indent=1, allow_nan=False))
        return 0
    parts = []
    for key, comparisons in found:
        if by:
            parts.append(" ".join(f"{c}={v}" for c, v in zip(by, key)))
        parts.append(verdict.format_table([c for c, _ in comparisons],
                                          [q for _, q in comparisons]))
    if ranking is not None:
        ranks = ", ".join(f"{m} {r:.2f}" for m, r in sorted(ranking.mean_ranks.items(),
                                                            key=lambda item: item[1]))
        tail = ("" if ranking.friedman_p is None else
                f"; Friedman p = {ranking.friedman_p:.2g}, critical difference"
                f" {ranking.critical_difference:.2f}")
        parts.append(f"mean ranks over {ranking.configurations} groups: {ranks}{tail}\n"
                     f"{verdict.ranking_note(ranking)}\n")
    explained = verdict.EXPLAINED
    if a.test == "corrected-t":
        explained += (" Here p is Nadeau and Bengio's corrected resampled t-test on the seeds'"
                      " mean differences instead (J - 1 degrees of freedom, the variance of the"
                      f" mean taken as (1/J + {a.test_fraction:g}/{1 - a.test_fraction:g}) times"
                      " the seeds' variance, J the seeds).")
    if len(found) > 1:
        explained += " q is over the comparisons of every group."
    print(explained + "\n\n" + "\n".join(parts), end="")
    return 0


def _plain(value):
    """value with every NaN, which has no JSON form, as None (null)."""
    if isinstance(value, float) and math.isnan(value):
        return None
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value
