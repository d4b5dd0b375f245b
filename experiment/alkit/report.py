"""What an experiment writes for its reader: summary.txt's table and verdict, results.json, and
the plot (report.html, page.py, shows them together)."""

import functools
import json
import os
import platform

from . import VERSION, outputs, page, plot, verdict
from .methods import REGISTRY, headline_pairs, plotted_first
from .programs import Programs


@functools.cache
def blas():
    """The BLAS numpy runs on, which a solver's last digits depend on: "openblas 0.3.21", say.
    Once a process: every seed's stored result names it, and threadpoolctl scans every loaded
    library to find it."""
    import importlib
    import threadpoolctl
    importlib.import_module("numpy")  # loads the BLAS for threadpoolctl to find
    found = [f"{i['internal_api']} {i.get('version') or ''}".strip()
             for i in threadpoolctl.threadpool_info() if i.get("user_api") == "blas"]
    return ", ".join(found) or "unknown"


def versions(settings):
    """The versions that made the results: the kit, Python, scikit-learn, the BLAS, and Weka when
    used."""
    import sklearn
    found = {"alkit": VERSION, "python": platform.python_version(),
             "scikit-learn": sklearn.__version__, "blas": blas()}
    if settings.learner.kind == "weka":
        from .learners import weka
        found["weka"] = weka.version()
    return found


def learner_line(dataset, settings):
    s = settings
    seeds = (f"seed {s.seed}" if s.repeats == 1 else
             f"{s.repeats} seeds ({s.seed}..{s.seed + s.repeats - 1}), mean [min, max]")
    query = Programs(s.bin, dataset.classes).query
    return (f"{query}, learner {s.learner.title}, {s.training} training, R {s.runs}, bootstrap"
            f" fraction {s.bootstrap_fraction}, committee {s.committee}, stream"
            f" {'shuffled by the seed' if s.stream_order == 'shuffled' else 'in file order'};"
            f" {seeds}")


def committee_note(results):
    """A line when the committee agreed or disagreed on every example of a seed's stream: then
    its queries are those of a uniform walk, or of every example."""
    agree = [r.seed for r in results if r.disagreement == 0]
    disagree = [r.seed for r in results if r.disagreement == 100]
    notes = []
    if agree:
        notes.append(f"the committee agrees on the whole stream (seed {', '.join(map(str, agree))}):"
                     " active learning queries as the uniform walk does")
    if disagree:
        notes.append(f"the committee disagrees on the whole stream (seed"
                     f" {', '.join(map(str, disagree))}): active learning queries every example")
    return notes


def summary(settings, dataset, results, found):
    """The closing table: per method labels paid, examples trained on and final test error;
    then the committee's figures and the verdict."""
    s = settings
    lines = [f"{os.path.basename(s.data)}: {dataset.classes} classes, {len(dataset.lines)} examples,"
             f" {verdict.spread([r.tested for r in results], '{:.0f}')} test; class"
             f" {dataset.class_attribute}; {learner_line(dataset, s)}",
             *(f"note: {n}" for n in dataset.notes), ""]
    told = answers(found)
    if told:
        lines += ["The answers, paired by seed (the verdict below says how):",
                  *(f"- {line}" for line in told), ""]
    lines.append(f"{'':28}{'labels paid':>22}{'trained on':>26}{'final test error %':>30}")
    for method in s.methods:
        finals = [r.curves[method][-1] for r in results]
        cells = [verdict.spread([f.labels for f in finals], "{:.0f}"),
                 verdict.spread([f.trained for f in finals], "{:.1f}"),
                 verdict.spread([f.error_rate for f in finals], "{:.2f}")]
        lines.append(f"{REGISTRY[method].label:28}{cells[0]:>22}{cells[1]:>26}{cells[2]:>30}")
    queried = f"stream queried: active {verdict.spread([r.queried for r in results], '{:.1f}')}%"
    for method in (REGISTRY[name] for name in s.methods):
        if method.queried:
            shares = [r.figures[method.queried] for r in results]
            queried += f", {method.name} {verdict.spread(shares, '{:.1f}')}%"
    lines += ["", f"committee disagreement on the stream:"
              f" {verdict.spread([r.disagreement for r in results], '{:.1f}')}%",
              *committee_note(results), queried]
    for method in (REGISTRY[name] for name in s.methods):
        if method.summary:
            lines += method.summary(results)
    if s.repeats < verdict.seeds_needed():
        lines += ["", f"{s.repeats} seed{'s' if s.repeats > 1 else ''} give curves, not a verdict:"
                  f" the test over seeds needs at least {verdict.seeds_needed()} (--repeats)."]
    if found:
        lines += ["", verdict.EXPLAINED, "", verdict.format_table(found).rstrip("\n")]
    # Relative to the summary's folder: a sweep keeps its tasks' summaries, made in scratch
    # directories.
    lines += ["", f"report: {page.NAME}"]
    return "\n".join(lines) + "\n"


def answers(found):
    """A sentence per question the run answers: each method against the baselines its
    definition puts first (passive learning for most), in the verdict's order."""
    asked = set(headline_pairs([c.method for c in found] + [c.baseline for c in found]))
    return [verdict.answer_line(c) for c in found if (c.method, c.baseline) in asked]


def comparisons_json(found):
    """The comparisons as results.json holds them, each with its q-value among them."""
    return [verdict.as_json(c, q) for c, q in zip(found, verdict.adjusted([c.p_value
                                                                          for c in found]))]


def results_document(settings, results, found, dataset):
    """What results.json holds, as JSON values."""
    return json.loads(json.dumps({
        "versions": versions(settings),
        "class": dataset.class_attribute,
        "methods": list(settings.methods),
        "settings": settings.resolved(),
        "comparisons": comparisons_json(found),
        "seeds": [r.figures_json() | {"seconds": r.seconds} for r in results],
    }))


def results_json(document):
    return json.dumps(document, indent=1) + "\n"


def plot_title(dataset, settings, seeds):
    last = settings.seed + settings.repeats - 1
    seed_text = f"seed {settings.seed}" if seeds == 1 else f"seeds {settings.seed}..{last}"
    return (f"{dataset}: {settings.learner.title}, s = {settings.bootstrap_fraction},"
            f" R = {settings.runs}, {seed_text}")


# The plots' names in OUT: the headline methods', and every method's when others ran.
PICTURE = "curves.png"
EVERY_PICTURE = "curves-all.png"


def pictures(settings):
    """The plots a run writes in OUT."""
    every = len(plotted_first(settings.methods)) < len(settings.methods)
    return [PICTURE] + ([EVERY_PICTURE] if every else [])


def draw_plot(settings, results, dataset):
    """Writes <out>/curves.png, the methods of the headline comparisons, and when others ran,
    <out>/curves-all.png, every method: several bands on one axis hide one another. Returns the
    paths, the second None when there is no second plot."""
    path = os.path.join(settings.out, PICTURE)
    plot.draw(path, plotted_first(settings.methods), [r.curves for r in results],
              plot_title(dataset, settings, len(results)))
    every = os.path.join(settings.out, EVERY_PICTURE)
    if EVERY_PICTURE not in pictures(settings):
        # One of an earlier run, made by the kit (a user's file of the name stays).
        if EVERY_PICTURE in outputs.made(settings.out) and os.path.exists(every):
            os.remove(every)
        return path, None
    plot.draw(every, settings.methods, [r.curves for r in results],
              plot_title(dataset, settings, len(results)) + "; every method")
    return path, every
