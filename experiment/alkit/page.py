"""report.html: one self-contained page for a run or a sweep, to be opened from a file with no
server and no network: the verdict table (sortable by any column), the ranks, the learning
curves and the settings. The pictures are the very PNG files the plots wrote, inline as data
URIs; the style and the sorting script are inline too. The page holds nothing that changes from
run to run (no time, host or scratch path), so that it is as reproducible as the other files."""

import base64
import dataclasses
import hashlib
import html
import json
import os

from . import lines, verdict
from .methods import REGISTRY, comparison_pairs

NAME = "report.html"


STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.5em; vertical-align: top; }
th { background: #f0f0f0; text-align: left; }
table.sortable th { cursor: pointer; }
table.sortable th[aria-sort=ascending]::after { content: " \\25B2"; }
table.sortable th[aria-sort=descending]::after { content: " \\25BC"; }
td.number { text-align: right; white-space: nowrap; }
td.line { min-width: 22em; }
div.wide { max-width: 100%; overflow-x: auto; }
figure { margin: 1em 0; }
img { max-width: 100%; height: auto; }
p.note { max-width: 60em; }
"""

# A click sorts the rows by the column, numbers by the value in data-sort (empty ones last), the
# rest by their text; a click on the same column again reverses the rows.
SCRIPT = """
"use strict";
function sortKey(row, column) {
  var cell = row.cells[column];
  if (!cell.hasAttribute("data-sort")) return cell.textContent;
  var value = cell.getAttribute("data-sort");
  return value === "" ? NaN : parseFloat(value);
}
function order(a, b) {
  if (typeof a === "number") {
    if (isNaN(a) || isNaN(b)) return isNaN(a) - isNaN(b);
    return a - b;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}
document.querySelectorAll("table.sortable").forEach(function (table) {
  var body = table.tBodies[0];
  var headers = Array.prototype.slice.call(table.tHead.rows[0].cells);
  headers.forEach(function (header, column) {
    header.addEventListener("click", function () {
      var rows = Array.prototype.slice.call(body.rows);
      var ascending = header.getAttribute("aria-sort") !== "ascending";
      if (header.hasAttribute("aria-sort")) {
        rows.reverse();
      } else {
        rows.sort(function (a, b) { return order(sortKey(a, column), sortKey(b, column)); });
        ascending = true;
      }
      headers.forEach(function (h) { h.removeAttribute("aria-sort"); });
      header.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
"""

VERDICT_COLUMNS = ("configuration", "method", "baseline", "seeds", "better", "tied", "worse",
                   "crossing", "mean difference", "min", "max", "p", "q", "verdict",
                   "label savings", "at the better error")


@dataclasses.dataclass(frozen=True)
class Verdict:
    """One comparison of one configuration; comparison None when it could not be made."""

    configuration: str
    method: str
    baseline: str
    comparison: verdict.Comparison | None
    reason: str = ""  # why there is no comparison


@dataclasses.dataclass(frozen=True)
class Picture:
    path: str  # the PNG file a plot wrote
    caption: str
    every: str = None  # the PNG file of every method's curves, when the first leaves some out


def escaped(value):
    """Any text put into the page: dataset names and option values come from users."""
    return html.escape(str(value), quote=True)


def cell(content):
    return f"<td>{escaped(content)}</td>"


def number(value, form):
    """A numeric cell: the figure as form gives it, sorted by its exact value; None (a figure
    that cannot be computed) and NaN sort after every number."""
    if value is None or value != value:
        shown = "undefined" if value is None else "NaN"
        return f'<td class="number" data-sort="">{shown}</td>'
    return f'<td class="number" data-sort="{value!r}">{escaped(form.format(value))}</td>'


def p_cell(c, value):
    """A p or q cell: the figure, or where no test was made a dash and why."""
    if value is not None:
        return number(value, "{:.2g}")
    why = ("an error rate is NaN" if c.judgement == "undefined" else
           "no test: every difference is 0")
    return f'<td class="number" data-sort="">&ndash; ({escaped(why)})</td>'


# A numeric column's cell of a comparison that could not be made.
EMPTY = '<td class="number" data-sort=""></td>'


def table(identity, header, rows, sortable=False):
    kind = ' class="sortable"' if sortable else ""
    head = "".join(f"<th>{escaped(h)}</th>" for h in header)
    body = "\n".join(f"<tr>{''.join(row)}</tr>" for row in rows)
    # In a box of the window's width that scrolls, so that a wide table (the verdicts' sixteen
    # columns) leaves the page the window's width.
    return (f'<div class="wide"><table id="{identity}"{kind}>\n<thead><tr>{head}</tr></thead>\n'
            f"<tbody>\n{body}\n</tbody>\n</table></div>")


def verdict_row(v, q):
    """A comparison's row; q its Benjamini-Hochberg q-value over the page's verdicts."""
    c = v.comparison
    start = [cell(v.configuration), cell(v.method), cell(v.baseline)]
    if c is None:
        return start + [EMPTY] * 10 + [f'<td class="line">{escaped(v.reason)}</td>', EMPTY,
                                       cell("")]
    return start + [
        number(c.seeds, "{}"), number(c.better, "{}"), number(c.tied, "{}"),
        number(c.worse, "{}"), number(c.crossing, "{}"),
        number(c.mean_difference, "{:+.2f}"), number(c.min_difference, "{:+.2f}"),
        number(c.max_difference, "{:+.2f}"), p_cell(c, c.p_value), p_cell(c, q),
        f'<td class="line">{escaped(verdict.verdict_line(c, q))}</td>',
        number(c.label_savings, "{:+.0f}"), cell(c.savings_at_better)]


def verdict_section(verdicts):
    if not verdicts:
        return "<h2>Verdicts</h2>\n<p>No comparisons: no method was run with its baselines.</p>"
    return (f"<h2>Verdicts</h2>\n<p class=\"note\">{escaped(verdict.EXPLAINED)} Click a column's"
            " header to sort by it, again to reverse.</p>\n"
            + table("verdicts", VERDICT_COLUMNS, [verdict_row(v, q) for v, q in zip(
                verdicts, verdict.adjusted([v.comparison and v.comparison.p_value
                                            for v in verdicts]))], True))


def picture(p, identity):
    with open(p.path, "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    return (f'<figure id="{identity}"><img src="data:image/png;base64,{data}"'
            f' alt="{escaped(p.caption)}">\n<figcaption>{escaped(p.caption)}</figcaption></figure>')


def curves_section(pictures, identities=None):
    """The plots, each with every method's curves a click away (a <details>, no script) when
    it has them; identities the figures' ids, curves-1, curves-2, ... unless given."""
    identities = identities or [f"curves-{i + 1}" for i in range(len(pictures))]
    parts = []
    for p, identity in zip(pictures, identities):
        parts.append(picture(p, identity))
        if p.every is not None:
            parts.append(f'<details id="every-method{identity[len("curves"):]}"><summary>Every'
                         " method's curves</summary>\n" + picture(
                             Picture(p.every, p.caption + "; every method"),
                             f"{identity}-all") + "\n</details>")
    return "<h2>Learning curves</h2>\n" + "\n".join(parts)


def settings_table(identity, pairs):
    return table(identity, ("name", "value"), [[cell(name), cell(value)] for name, value in pairs])


def script_hashes(scripts):
    """The policy's sources for the page's own scripts (or style): the SHA-256 of each one's
    text, as the browser hashes what stands between <script> and </script>."""
    return " ".join("'sha256-" + base64.b64encode(hashlib.sha256(s.encode()).digest()).decode()
                    + "'" for s in scripts)


def policy(scripts):
    """The page's Content-Security-Policy. Only what the page carries may load: a stray outside
    reference fails in the browser. Of scripts and styles only the page's own apply, by their
    hashes: a script, an event handler or a style put into the page after it was written do
    not."""
    return (f"default-src 'none'; img-src data:; style-src {script_hashes([STYLE])}; script-src "
            + script_hashes(scripts))


def document(title, sections, scripts=(SCRIPT,)):
    return "\n".join([
        "<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
        f'<meta http-equiv="Content-Security-Policy" content="{policy(scripts)}">',
        '<link rel="icon" href="data:,">', f"<title>{escaped(title)}</title>",
        f"<style>{STYLE}</style>", "</head>", "<body>", f"<h1>{escaped(title)}</h1>", *sections,
        *(f"<script>{s}</script>" for s in scripts), "</body>", "</html>", ""])


def json_text(value):
    """A setting as results.json holds it; a string as it is."""
    return value if isinstance(value, str) else json.dumps(value)


def write_run(out, title, configuration, found, results, plot, answers=None, every=None):
    """OUT/report.html of a run: found its comparisons, results the document results.json holds
    (its settings and versions), plot the path of curves.png, answers the sentences that open
    the page (report.answers), every the path of curves-all.png when there is one: a click on
    its summary shows it, with no script."""
    verdicts = [Verdict(configuration, c.method, c.baseline, c) for c in found]
    told = answers or []
    sections = [
        *(["<h2>Answers</h2>\n<ul id=\"answers\">\n"
           + "\n".join(f"<li>{escaped(line)}</li>" for line in told) + "\n</ul>"] if told else []),
        verdict_section(verdicts),
        "<h2>Ranks</h2>\n<p id=\"no-ranks\">No critical-difference diagram: it ranks methods over"
        " configurations, and a run is one configuration; a sweep of several draws it.</p>",
        curves_section([Picture(plot, title, every)], ["curves"]),
        "<h2>Settings</h2>\n" + settings_table("settings", [
            (name, json_text(value)) for name, value in results["settings"].items()]),
        "<h3>Versions</h3>\n" + settings_table("versions", results["versions"].items())]
    path = os.path.join(out, NAME)
    lines.write_whole(path, document(f"alkit run: {title}", sections))
    return path


def ranks_section(ranking, diagram, methods, configurations):
    """The mean ranks with the Friedman test and the critical difference, and the diagram when
    one was drawn (diagram: its path); otherwise why there is none."""
    if ranking is None:
        return ("<h2>Ranks</h2>\n<p id=\"no-ranks\">No ranks and no critical-difference diagram:"
                " ranking needs two methods or more whose learning curves reach the budget, the"
                " most labels that at least half of them reach; this sweep ran"
                f" {methods}.</p>")
    parts = ["<h2>Ranks</h2>", f"<p class=\"note\">Each method's rank by its area under the"
             f" learning curve (1 = the lowest error), averaged over the"
             f" {ranking.configurations} configurations that ran it with the others."
             f" {escaped(verdict.ranking_note(ranking))}</p>",
             table("ranks", ("method", "mean rank"), [
                 [cell(m), number(r, "{:.2f}")] for m, r in
                 sorted(ranking.mean_ranks.items(), key=lambda item: item[1])], True)]
    if ranking.friedman_p is None:
        parts.append("<p id=\"no-ranks\">No Friedman test, critical difference or"
                     " critical-difference diagram: they need three methods or more and two"
                     f" configurations or more; this sweep ranks {methods} methods over"
                     f" {configurations} configuration{'s' if configurations != 1 else ''}.</p>")
        return "\n".join(parts)
    parts.append(f"<p>Friedman test over the configurations: p = {ranking.friedman_p:.2g};"
                 f" Nemenyi's critical difference at the {verdict.LEVEL:.0%} level:"
                 f" {ranking.critical_difference:.2f} ranks: methods whose mean ranks differ by"
                 " less are not told apart.</p>")
    if diagram:
        parts.append(picture(Picture(diagram, "critical-difference diagram"), "ranks-diagram"))
    return "\n".join(parts)


def varying_options(configurations):
    """The option names whose values differ between configurations (one that a configuration
    lacks differs from any value), in the order they are first given: an option that every
    configuration gives alike tells none apart."""
    names = list(dict.fromkeys(n for c in configurations for n in c.options))
    return [n for n in names
            if len({json.dumps(c.options.get(n, False)) for c in configurations}) > 1]


def short_labels(configurations):
    """Each configuration as its dataset and the options whose values differ between
    configurations: an option that every configuration gives alike is in the settings."""
    varying = varying_options(configurations)
    return [" ".join([c.dataset] + [f"{n}={json_text(c.options[n])}" for n in varying
                                    if n in c.options]) for c in configurations]


def across_section(answers):
    """The answers across datasets, answers holding (options, "binary" or "multi-class",
    verdict.Across): a sentence per answer, then their table."""
    if not answers:
        return ""
    rows = [[cell(options or "(every configuration)"), cell(kind),
             cell(f"{a.method} - {a.baseline}"),
             number(a.datasets, "{}"), number(a.better, "{}"), number(a.worse, "{}"),
             number(a.mean_difference, "{:+.2f}"), number(a.estimate, "{:+.2f}"),
             number(a.ci_low, "{:+.2f}") if a.ci_low is not None else cell("-"),
             number(a.ci_high, "{:+.2f}") if a.ci_high is not None else cell("-"),
             number(a.rank_biserial, "{:+.2f}") if a.rank_biserial is not None else cell("-"),
             number(a.p_value, "{:.2g}") if a.p_value is not None else
             cell("- (no test: every difference is 0)"), cell(a.judgement)]
            for options, kind, a in answers]
    sentences = "\n".join(f"<li>{escaped(options or '(every configuration)')},"
                          f" {escaped(kind)}:"
                          f" {escaped(verdict.across_line(a))}</li>"
                          for options, kind, a in answers)
    return ("<h2>Across datasets</h2>\n<p class=\"note\">The datasets as the unit: one paired"
            " difference per dataset (its mean over the seeds, method minus baseline, points of"
            " test error; negative: the method is better), the exact Wilcoxon signed-rank test"
            " over the datasets, the Hodges-Lehmann estimate with its exact 95% confidence"
            " interval (a dash: too few datasets for one), the rank-biserial correlation; per"
            " option values, binary and multi-class apart.</p>\n"
            f"<ul id=\"across\">\n{sentences}\n</ul>\n" + table("across-table", (
                "options", "classes", "comparison", "datasets", "better", "worse",
                "mean difference", "Hodges-Lehmann", "95% CI low", "95% CI high",
                "rank-biserial r", "p", "verdict"), rows, True))


def write_sweep(out, title, gathered, ranking, diagram, settings, answers=()):
    """DIR/report.html of a sweep: gathered each configuration's sweep.Gathered in the grid's
    order, ranking the methods' verdict.Ranking or None, diagram the path of plots/ranks.png or
    None, settings the grid's (name, text) pairs, answers the answers across datasets as
    sweep.across_datasets gives them."""
    labels = short_labels([g.configuration for g in gathered])
    verdicts = []
    for g, label in zip(gathered, labels):
        for (method, baseline), c in zip(comparison_pairs(g.names), g.found):
            compared = isinstance(c, verdict.Comparison)
            verdicts.append(Verdict(label, method, baseline,
                                    c if compared else None, "" if compared else c))
    methods = len(ranking.methods) if ranking is not None else len(
        {n for g in gathered for n in g.names if not REGISTRY[n].level})
    # The ranks over every configuration first: the answer at a glance, the detail below.
    sections = [
        *([across_section(answers)] if answers else []),
        ranks_section(ranking, diagram, methods, len(gathered)),
        verdict_section(verdicts),
        curves_section([Picture(os.path.join(out, g.picture), g.configuration.label,
                                None if g.every_picture is None else
                                os.path.join(out, g.every_picture)) for g in gathered]),
        "<h2>Settings</h2>\n" + settings_table("settings", settings)]
    path = os.path.join(out, NAME)
    lines.write_whole(path, document(title, sections))
    return path
