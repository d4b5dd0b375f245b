"""The benchmark's question per configuration, beside what the configuration is: for each dataset
and model of a sweep of experiment/grids/benchmark.json, the scheme (active) against passive
learning, bagged and uncertainty sampling, paired by seed, with the dataset's size, attributes
and classes (from the registry), the share of its labels active learning's final model trained
on, and how far passive learning's curve still falls over the second half of its labels; then
the traits of the configurations where the scheme wins, loses or cannot be told apart from each
baseline, and each trait's rank correlation with the scheme's loss to passive learning; then,
for the pairs that separate the queries from the weights and the other strategies from passive
learning, how many configurations fall each way.

    bench/benchmark_traits.py SWEEP-OUT [--against OTHER-SWEEP-OUT]

Reads SWEEP-OUT/results.csv; prints markdown tables for docs/findings.md.
"""

import argparse
import dataclasses
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "experiment"))

from alkit import compare, datasets, verdict  # noqa: E402

BASELINES = ("passive", "bagged", "uncertainty")
OUTCOMES = ("better", "worse", "no detectable difference")
# What each control separates: the queries (active against passive labels with the same
# weights), the weights (those labels against plain passive learning), and the other
# strategies against passive learning.
TALLIED = (("active", "passive"), ("active", "weighted-passive"), ("weighted-passive", "passive"),
           ("active", "bagged"), ("bagged", "passive"), ("active", "uncertainty"),
           ("uncertainty", "passive"), ("qbc", "passive"), ("density", "passive"),
           ("qbc", "uncertainty"), ("density", "uncertainty"), ("uniform", "passive"))


@dataclasses.dataclass(frozen=True)
class Row:
    dataset: str
    model: str
    examples: int
    attributes: int
    classes: int
    labels: float  # active learning's final labels paid, mean over seeds
    trained_share: float  # the share of those labels its final model trained on, mean over seeds
    passive_fall: float  # passive's mean error at half its final labels less its final error
    found: dict  # baseline -> verdict.Comparison of active against it


def registry_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def passive_fall(table, dataset, model):
    """Points of error passive learning's mean curve loses from half its final labels to its
    end: how much it still learns where the budget stops."""
    rows = table[(table.dataset == dataset) & (table.model == model)
                 & (table.method == "passive")]
    curve = rows.groupby("labels").error_rate.mean()
    half = curve.index[-1] / 2
    at_half = curve[curve.index <= half]
    return (at_half.iloc[-1] if len(at_half) else curve.iloc[0]) - curve.iloc[-1]


def rows_of(out):
    import pandas
    table = pandas.read_csv(os.path.join(out, "results.csv"))
    path = os.path.join(out, "results.csv")
    found, _ = compare.compare(path, list(BASELINES), ("dataset", "model"))
    rows = []
    for (dataset, model), comparisons in found:
        entry = datasets.REGISTRY[registry_name(dataset)]
        active = table[(table.dataset == dataset) & (table.model == model)
                       & (table.method == "active")]
        finals = active.sort_values("labels").groupby("seed").tail(1)
        rows.append(Row(registry_name(dataset), model, entry.examples, entry.attributes,
                        entry.classes, finals.labels.mean(),
                        (finals.trained / finals.labels).mean(),
                        passive_fall(table, dataset, model),
                        {c.baseline: c for c in comparisons if c.method == "active"}))
    return rows


def cell(c):
    word = {"better": "**better**", "worse": "**worse**",
            "no detectable difference": "no difference"}.get(c.judgement, c.judgement)
    p = "" if c.p_value is None else f" p={c.p_value:.2g}"
    savings = "" if c.label_savings is None else f", saves {c.label_savings:+.0f}"
    return (f"{c.mean_difference:+.2f} [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"
            f" {word}{p}{savings}")


def table(rows):
    header = ["dataset", "model", "examples", "attributes", "classes", "labels",
              "trained share", "passive falls", *(f"active - {b}" for b in BASELINES)]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for r in sorted(rows, key=lambda r: r.found["passive"].mean_difference):
        lines.append("| " + " | ".join([
            r.dataset, r.model, str(r.examples), str(r.attributes), str(r.classes),
            f"{r.labels:.0f}", f"{r.trained_share:.2f}", f"{r.passive_fall:.2f}",
            *(cell(r.found[b]) if b in r.found else "" for b in BASELINES)]) + " |")
    return "\n".join(lines) + "\n"


def traits(rows):
    """Per baseline and outcome: how many configurations, and their traits' medians."""
    header = ["active against", "outcome", "configurations", "examples", "attributes",
              "classes", "labels", "trained share", "passive falls", "logistic / forest"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for baseline in BASELINES:
        for outcome in OUTCOMES:
            chosen = [r for r in rows if baseline in r.found
                      and r.found[baseline].judgement == outcome]
            if not chosen:
                lines.append(f"| {baseline} | {outcome} | 0 | | | | | | | |")
                continue

            def median(field):
                return statistics.median(getattr(r, field) for r in chosen)

            models = (f"{sum(r.model == 'logistic' for r in chosen)} /"
                      f" {sum(r.model == 'forest' for r in chosen)}")
            lines.append(f"| {baseline} | {outcome} | {len(chosen)} | {median('examples'):.0f}"
                         f" | {median('attributes'):.0f} | {median('classes'):.0f}"
                         f" | {median('labels'):.0f} | {median('trained_share'):.2f}"
                         f" | {median('passive_fall'):.2f} | {models} |")
    return "\n".join(lines) + "\n"


def verdict_row(name, chosen, q=None):
    """A table row of comparisons: how many fall each way, with q (their Benjamini-Hochberg
    q-values, when given) how many of the better and worse verdicts stand at a false discovery
    rate of 5%, the median and the range of their mean differences."""
    means = [c.mean_difference for c in chosen]
    counts = " | ".join(str(sum(c.judgement == o for c in chosen)) for o in OUTCOMES)
    if q is not None:
        counts += " | " + " | ".join(str(sum(c.judgement == o and v < verdict.LEVEL
                                             for c, v in zip(chosen, q)))
                                     for o in OUTCOMES[:2])
    return (f"| {name} | {len(chosen)} | {counts} | {statistics.median(means):+.2f}"
            f" | [{min(means):+.2f}, {max(means):+.2f}] |")


def tally(out):
    """Per pair of TALLIED: the configurations where the method is better, worse, or not told
    apart, those of the first two whose verdict stands at a false discovery rate of 5% over the
    table's tests (Benjamini-Hochberg), and the median of its mean differences."""
    baselines = sorted({b for _, b in TALLIED})
    found, _ = compare.compare(os.path.join(out, "results.csv"), baselines, ("dataset", "model"))
    header = ["method - baseline", "configurations", "better", "worse",
              "no detectable difference", "better at q < 5%", "worse at q < 5%",
              "median difference", "range of the means"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    tallied = [(f"{m} - {b}", [c for _, comparisons in found for c in comparisons
                                if (c.method, c.baseline) == (m, b)]) for m, b in TALLIED]
    tallied = [(name, chosen) for name, chosen in tallied if chosen]
    # The false discovery rate over every test of the table, as the sweep's findings give q.
    q = iter(verdict.adjusted([c.p_value for _, chosen in tallied for c in chosen]))
    for name, chosen in tallied:
        lines.append(verdict_row(name, chosen, [next(q) for _ in chosen]))
    return "\n".join(lines) + "\n"


TRAITS = ("examples", "attributes", "classes", "labels", "trained_share", "passive_fall")


def correlations(rows):
    """Spearman's rank correlation of each trait with active - passive over the
    configurations."""
    from scipy.stats import spearmanr
    difference = [r.found["passive"].mean_difference for r in rows]
    lines = ["| trait | Spearman's rho with active - passive | p |", "|---|---:|---:|"]
    for trait in TRAITS:
        found = spearmanr([getattr(r, trait) for r in rows], difference)
        lines.append(f"| {trait.replace('_', ' ')} | {found.statistic:+.2f} | {found.pvalue:.2g} |")
    return "\n".join(lines) + "\n"


def against(out, other, scratch):
    """Active learning and weighted-passive of the sweep in out against the same methods of the
    sweep in other (the same grid but an option, e.g. the training), paired by seed, as a tally
    of verdicts; the joined table is written into the directory scratch."""
    import pandas
    joined = []
    for folder, side in ((out, "this"), (other, "other")):
        table = pandas.read_csv(os.path.join(folder, "results.csv"))
        table = table[table.method.isin(("active", "weighted-passive"))]
        joined.append(table[["dataset", "model", "seed", "method", "seen", "labels", "errors",
                             "error_rate", "trained", "ess"]].assign(
                                 method=table.method + " " + side))
    path = os.path.join(scratch, "joined.csv")
    pandas.concat(joined).to_csv(path, index=False)
    found, _ = compare.compare(path, ["active other", "weighted-passive other"],
                               ("dataset", "model"))
    header = ["method", "configurations", *OUTCOMES, "median difference", "range of the means"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for method in ("active", "weighted-passive"):
        chosen = [c for _, comparisons in found for c in comparisons
                  if (c.method, c.baseline) == (f"{method} this", f"{method} other")]
        lines.append(verdict_row(method, chosen))
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out", metavar="SWEEP-OUT", help="the sweep's output directory")
    p.add_argument("--against", metavar="OTHER-OUT",
                   help="also compare active learning and weighted-passive with the same methods"
                        " of this sweep (the same grid but for one option, e.g. the training)")
    a = p.parse_args()
    rows = rows_of(a.out)
    print(table(rows))
    print("Medians of each group's traits:\n")
    print(traits(rows))
    print("Each trait against how much active learning loses to passive learning:\n")
    print(correlations(rows))
    print("Verdicts over the configurations:\n")
    print(tally(a.out), end="")
    if a.against:
        import tempfile
        with tempfile.TemporaryDirectory() as scratch:
            print(f"\nAgainst the same methods of {a.against}, paired by seed:\n")
            print(against(a.out, a.against, scratch), end="")


if __name__ == "__main__":
    main()
