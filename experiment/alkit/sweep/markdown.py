"""findings.md: a sweep's findings in Markdown, each name the grid gives escaped."""

import math
import os

from .. import page, verdict
from ..methods import headline_pairs
from .grid import text


def savings_cell(found):
    active = next((c for c in found if isinstance(c, verdict.Comparison)
                   and (c.method, c.baseline) == ("active", "passive")), None)
    if active is None:
        return ""
    defined = [s.savings.labels for s in active.per_seed if math.isfinite(s.savings.labels)]
    if not defined:
        return "undefined"
    cell = verdict.spread(defined, "{:.0f}")
    undefined = active.seeds - len(defined)
    return cell + (f", undefined on {undefined}" if undefined else "")


def found_comparison(found, method, baseline):
    """The configuration's comparison of method with baseline; None where it was not made."""
    return next((c for c in found if isinstance(c, verdict.Comparison)
                 and (c.method, c.baseline) == (method, baseline)), None)


def difference_cell(c, q):
    """A comparison's mean difference [min, max] over the seeds, the seeds better/worse, the
    test's p-value and its Benjamini-Hochberg q over the table, marked * where the verdict
    stands at that false discovery rate; empty for a comparison not made."""
    if c is None:
        return ""
    p = "" if c.p_value is None else (
        f" p={c.p_value:.2g} q={q:.2g}{'*' if c.significant and q < verdict.LEVEL else ''}")
    return (f"{c.mean_difference:+.2f} [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"
            f" {c.better}/{c.worse}{p}")


def class_kind(outcomes):
    """"binary" or "multi-class", as the seeds' datasets have two class values or more."""
    classes = {o.figures.get("classes") for o in outcomes.values()}
    if classes == {2}:
        return "binary"
    return "multi-class" if all(isinstance(c, int) and c > 2 for c in classes) else "unknown"


def across_datasets(grid, gathered):
    """The headline comparisons across datasets, the datasets the unit: the configurations
    grouped by the values of the options that vary (the model, say; not those each dataset
    gives one of, its budget) and by binary or multi-class, one difference per dataset, its
    mean over the seeds. A comparison that could not be made, or whose difference is
    undefined, is left out of its group. (options text, kind, verdict.Across)."""
    # An option every configuration gives the same value tells no group apart: the settings
    # say it once.
    varying = [n for n in page.varying_options(grid.configurations) if n not in grid.per_dataset]
    groups = {}
    for g in gathered:
        options = " ".join(f"{n}={text(g.configuration.options[n])}" for n in varying
                           if n in g.configuration.options)
        groups.setdefault((options, class_kind(g.outcomes)), []).append(g)
    found = []
    for (options, kind), members in groups.items():
        for method, baseline in dict.fromkeys(pair for g in members
                                              for pair in headline_pairs(g.names)):
            made = [found_comparison(g.found, method, baseline) for g in members]
            differences = [c.mean_difference for c in made
                           if c is not None and math.isfinite(c.mean_difference)]
            if differences:
                found.append((options, kind, verdict.across(method, baseline, differences)))
    return found


def aubc_rows(grid, gathered):
    """The area under the budget curve of accuracy (higher is better), the field's own form, of
    uncertainty sampling and of random sampling (passive learning) per configuration: the mean
    accuracy, as a fraction, over the label range both cover, the mean [min, max] over the
    seeds; empty where the sweep ran no uncertainty sampling."""
    found = [(g, found_comparison(g.found, "uncertainty", "passive")) for g in gathered]
    found = [(g, c) for g, c in found if c is not None]
    if not found:
        return []
    header = ["dataset", *grid.names, "uncertainty AUBC", "random AUBC", "difference"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for g, c in found:
        ours = [1 - s.method_area / 100 for s in c.per_seed]
        theirs = [1 - s.baseline_area / 100 for s in c.per_seed]
        lines.append("| " + " | ".join([
            *map(markdown, g.configuration.cells(grid.names)), verdict.spread(ours, "{:.3f}"),
            verdict.spread(theirs, "{:.3f}"),
            verdict.spread([a - b for a, b in zip(ours, theirs)], "{:+.3f}")]) + " |")
    return lines


def across_rows(found):
    """The Markdown table of the answers across datasets."""
    header = ["options", "classes", "comparison", "datasets", "better/worse",
              "mean difference [min, max]", "Hodges-Lehmann [95% CI]", "rank-biserial r", "p",
              "verdict"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for options, kind, a in found:
        interval = "" if a.ci_low is None else f" [{a.ci_low:+.2f}, {a.ci_high:+.2f}]"
        lines.append("| " + " | ".join([
            markdown(options) or "(every configuration)", kind,
            markdown(f"{a.method} - {a.baseline}"),
            str(a.datasets),
            f"{a.better}/{a.worse}",
            f"{a.mean_difference:+.2f} [{a.min_difference:+.2f}, {a.max_difference:+.2f}]",
            f"{a.estimate:+.2f}{interval}",
            "" if a.rank_biserial is None else f"{a.rank_biserial:+.2f}",
            "" if a.p_value is None else f"{a.p_value:.2g}", a.judgement]) + " |")
    return lines


def seed_text(seeds):
    ordered = sorted(seeds)
    if len(ordered) > 1 and ordered == list(range(ordered[0], ordered[-1] + 1)):
        return f"seeds {ordered[0]}..{ordered[-1]}"
    return ("seed " if len(ordered) == 1 else "seeds ") + ", ".join(map(str, ordered))


# What a name must not do in findings.md: add a table column (|), be markup or an entity to
# whatever renders the Markdown (< > &), make emphasis, code, a link, mathematics or a
# heading's end (* _ ~ ` [ ] $ #), escape the next character (\), or end its line.
MARKDOWN = str.maketrans({**{c: "\\" + c for c in "\\|*_~`[]$#"}, "<": "&lt;", ">": "&gt;",
                          "&": "&amp;", "\n": "&#10;", "\r": "&#13;"})


def markdown(text):
    """text, a name from the grid, as Markdown that shows it as written in a table cell, a
    heading or a line."""
    return text.translate(MARKDOWN)


def findings(grid, gathered, ranking=None, ranks_picture=False):
    """The Markdown findings: a row per configuration, then each configuration's verdict. Every
    name the grid gives is escaped (markdown)."""
    header = ["dataset", *grid.names, "disagree %", "queried %", "labels", "trained",
              "active err %", "passive err %", "bagged err %", "all labels err %",
              "savings", "plot"]
    lines = [f"# {markdown(title(grid))}", ""]
    answers = across_datasets(grid, gathered)
    if answers:
        lines += ["## Across datasets", "",
                  "The answer with the datasets as the unit, which are independent as seeds"
                  " re-splitting one dataset are not: for the configurations of each option"
                  " values, binary and multi-class apart, one paired difference per dataset"
                  " (its mean over the seeds, method minus baseline, in points of test error;"
                  " negative: the method is better), the exact Wilcoxon signed-rank test over"
                  " the datasets (two-sided, a verdict at the 5% level), the Hodges-Lehmann"
                  " estimate (the median of the Walsh averages) with its exact 95% confidence"
                  " interval, and the matched-pairs rank-biserial correlation (-1: better on"
                  " every dataset, +1: worse on every one).", "",
                  *(f"- {markdown(options or '(every configuration)')}, {kind}:"
                    f" {verdict.across_line(a)}" for options, kind, a in answers), "",
                  *across_rows(answers), "",
                  "## Per configuration", ""]
    lines += [
              f"{len(grid.configurations)} configurations, {seeds_each(grid)}. Figures"
              " are the mean [min, max] over the seeds. Disagree: the committee's disagreement on"
              " the stream; queried: the share of the stream active learning paid for; labels and"
              " trained: active learning's final labels paid and examples trained on; errors: the"
              " final test errors; savings: active learning's labels saved against passive"
              " learning to stay at or below the worse of the two final errors."
              + (" Left out of the grid's datasets (--leave-out):"
                 f" {', '.join(map(markdown, grid.left_out))}."
                 if grid.left_out else ""), "",
              "| " + " | ".join(map(markdown, header)) + " |", "|" + "---|" * len(header)]
    for g in gathered:
        configuration, found, seeds = g.configuration, g.found, list(g.outcomes.values())

        def final(method, field, form):
            if method not in seeds[0].curves:
                return ""
            return verdict.spread([getattr(o.curves[method][-1], field) for o in seeds], form)

        cells = [*map(markdown, configuration.cells(grid.names)),
                 verdict.spread([o.figures["disagreement"] for o in seeds], "{:.0f}"),
                 verdict.spread([o.figures["queried"] for o in seeds], "{:.0f}"),
                 final("active", "labels", "{:.0f}"),
                 final("active", "trained", "{:.0f}"),
                 final("active", "error_rate", "{:.2f}"), final("passive", "error_rate", "{:.2f}"),
                 final("bagged", "error_rate", "{:.2f}"), final("all", "error_rate", "{:.2f}"),
                 savings_cell(found), f"[plot]({g.picture})" + (
                     "" if g.every_picture is None else f" ([every method]({g.every_picture}))")]
        lines.append("| " + " | ".join(cells) + " |")
    shown = list(dict.fromkeys(pair for g in gathered for pair in headline_pairs(g.names)))
    header = ["dataset", *grid.names, "test n", *(f"{m} - {b}" for m, b in shown)]
    made = [[found_comparison(g.found, m, b) for m, b in shown] for g in gathered]
    q = iter(verdict.adjusted([c.p_value if c else None for row in made for c in row]))
    lines += ["", "Paired differences of test error over the label range both curves cover, method"
              " minus baseline in percentage points (negative: the method is better), as the"
              " mean [min, max] over the seeds, the seeds better/worse, the signed-rank test's"
              " p over the seeds and its Benjamini-Hochberg q over every test of this table (*"
              " where the verdict stands at a 5% false discovery rate); test n: the test set's"
              " examples (one is 100 / n points).", "",
              "| " + " | ".join(map(markdown, header)) + " |", "|" + "---|" * len(header)]
    for g, row in zip(gathered, made):
        sizes = sorted({c.test_size for c in row if c is not None and c.test_size is not None})
        cells = [*map(markdown, g.configuration.cells(grid.names)), ", ".join(map(str, sizes)),
                 *(difference_cell(c, next(q)) for c in row)]
        lines.append("| " + " | ".join(cells) + " |")
    aubc = aubc_rows(grid, gathered)
    if aubc:
        lines += ["", "Uncertainty sampling against random sampling in the field's own form: the"
                  " area under the budget curve (AUBC) of test accuracy, higher is better, as a"
                  " fraction: the mean accuracy over the label range both curves cover (the"
                  " bootstrap set's labels to active learning's budget), the mean [min, max] over"
                  " the seeds.", "", *aubc]
    if ranking is not None:
        lines += ["", "## Ranks", "",
                  f"Each method's rank by its area under the learning curve (its mean test error"
                  f" over the ranked range, mean over the seeds; 1 = the lowest), averaged over"
                  f" the {ranking.configurations} configurations that ran it with the others."
                  f" {verdict.ranking_note(ranking)}", "",
                  "| method | mean rank |", "|---|---:|"]
        lines += [f"| {markdown(m)} | {r:.2f} |" for m, r in sorted(ranking.mean_ranks.items(),
                                                           key=lambda item: item[1])]
        if ranking.friedman_p is not None:
            lines += ["", f"Friedman test over the configurations: p = {ranking.friedman_p:.2g};"
                      f" Nemenyi's critical difference at the {verdict.LEVEL:.0%} level:"
                      f" {ranking.critical_difference:.2f} ranks: methods whose mean ranks differ"
                      " by less are not told apart"
                      + (" ([diagram](plots/ranks.png))." if ranks_picture else ".")]
    lines += ["", "## Verdicts", "", verdict.EXPLAINED + " q is over every comparison below."]
    q = iter(verdict.adjusted([c.p_value for g in gathered for c in g.found
                               if isinstance(c, verdict.Comparison)]))
    for g in gathered:
        lines += ["", f"### {markdown(g.configuration.label)}", ""]
        lines += ["- " + (verdict.verdict_line(c, next(q))
                          if isinstance(c, verdict.Comparison) else c) for c in g.found]
    return "\n".join(lines) + "\n"


def seeds_each(grid):
    """The seeds of each configuration, as the grid gives them: its own, and those of the
    datasets that give theirs."""
    own = dict.fromkeys((c.dataset, c.seeds) for c in grid.configurations
                        if list(c.seeds) != list(grid.seeds))
    return f"{seed_text(grid.seeds)} each" + "".join(
        f" ({seed_text(seeds)} for {markdown(dataset)})" for dataset, seeds in own)


def title(grid):
    return f"Sweep of {os.path.basename(grid.path)}"
