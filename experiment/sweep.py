"""A sweep: every combination of a grid's datasets and option values, run for every seed of the
grid, on this machine's cores or on a Dask cluster, gathered into one table, findings in Markdown
and a plot per configuration.

Each combination and seed is one task: the experiment driver with --seed S --repeats 1 in a
scratch directory of its own (sweep_task.py). A finished task's files are stored under
OUT/tasks/, named after its inputs, so that --resume skips what is there; the outputs are
gathered from those files in the grid's order, so that they are the same byte for byte however
and wherever the tasks ran.
"""

import argparse
import contextlib
import csv
import dataclasses
import hashlib
import io
import itertools
import json
import os
import re
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor, as_completed

import driver
import sweep_task
import verdict

KIT = os.path.dirname(os.path.abspath(__file__))
# The driver's options that the sweep sets for every task itself.
RESERVED = ("out", "seed", "repeats", "jobs", "bin", "resume")
GRID_KEYS = ("datasets", "options", "seeds", "bin")
COLUMNS = ("seed", "method", "seen", "labels", "trained", "errors", "error_rate", "ess")


class SweepError(Exception):
    """A failure that stops the sweep: status 1."""

    status = 1


class GridError(SweepError):
    """A grid whose options cannot run: status 2, as for bad options."""

    status = 2


@dataclasses.dataclass(frozen=True)
class Configuration:
    """One combination of the grid: a dataset and one value of each option."""

    index: int
    dataset: str  # as the grid names it
    path: str
    digest: str  # SHA-256 of the dataset's bytes, so that a changed file is run again
    options: dict  # option name (without dashes) -> value, in the grid's order

    def arguments(self):
        words = []
        for name, value in self.options.items():
            if value is True:
                words.append(f"--{name}")
            elif value is not False:
                words += [f"--{name}", text(value)]
        return words

    @property
    def label(self):
        return " ".join([self.dataset] + [f"{n}={text(v)}" for n, v in self.options.items()])

    @property
    def key(self):
        identity = json.dumps([self.dataset, self.digest, list(self.options.items())])
        return hashlib.sha256(identity.encode()).hexdigest()[:12]

    @property
    def slug(self):
        words = [os.path.splitext(self.dataset)[0]]
        words += [f"{n}-{text(v)}" for n, v in self.options.items()]
        return f"{self.index + 1:02d}-" + re.sub(r"[^A-Za-z0-9.=-]+", "_", "-".join(words))


@dataclasses.dataclass(frozen=True)
class Task:
    configuration: Configuration
    seed: int

    @property
    def name(self):
        stem = re.sub(r"[^A-Za-z0-9.-]+", "_", os.path.splitext(
            os.path.basename(self.configuration.dataset))[0])
        return f"{stem}-{self.configuration.key}-seed-{self.seed}"

    @property
    def label(self):
        return f"{self.configuration.label} seed {self.seed}"


@dataclasses.dataclass(frozen=True)
class Grid:
    path: str
    names: list  # option names, in the grid's order
    configurations: list
    seeds: list
    bin: str | None  # where the programs are, when the grid says so


@dataclasses.dataclass(frozen=True)
class Gathered:
    """One configuration's seeds, comparisons and plot, as the findings show them."""

    configuration: Configuration
    outcomes: dict  # seed -> SeedOutcome
    found: list  # verdict.Comparison, or the text of a comparison that could not be made
    picture: str  # the plot's path within OUT


@dataclasses.dataclass(frozen=True)
class SeedOutcome:
    """What one stored task holds: its points by method, and the seed's figures."""

    rows: list  # dicts of results.csv's columns, in its order
    curves: dict  # method -> [verdict.Point]
    figures: dict  # seed.json: set sizes, disagreement and queried shares


def text(value):
    """An option value as the driver's command line and the tables write it."""
    return value if isinstance(value, str) else json.dumps(value)


def parse_arguments(argv):
    p = argparse.ArgumentParser(prog=f"{driver.COMMAND} sweep" if driver.INSTALLED else "sweep",
                                description=__doc__.split("\n\n")[0])
    p.add_argument("grid", metavar="GRID.json", help="the grid: datasets, options, seeds")
    p.add_argument("--out", default="sweep-out", help="output directory (default: sweep-out)")
    p.add_argument("--jobs", type=int, help="tasks run at once on this machine (default: one per"
                   " core); not with --scheduler")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run the tasks on the Dask cluster of this scheduler")
    p.add_argument("--resume", action="store_true",
                   help="skip the tasks whose files are stored in OUT/tasks already")
    p.add_argument("--bin", help="directory of alkit's programs where the tasks run (default:"
                   " the grid's \"bin\", else the driver's)")
    p.add_argument("--python", default=os.environ.get("ALKIT_PYTHON", "/usr/bin/python3"),
                   help="interpreter with the kit's packages where the tasks run (default:"
                   " $ALKIT_PYTHON, else /usr/bin/python3)")
    a = p.parse_args(argv)
    if a.jobs is not None and a.jobs < 1:
        p.error("--jobs must be at least 1")
    if a.jobs is not None and a.scheduler:
        p.error("--jobs is for the local pool; a cluster runs as many tasks as its workers take")
    return a


def read_grid(path):
    try:
        with open(path, "rb") as f:
            grid = json.loads(f.read())
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}") from None
    except ValueError as e:
        raise SweepError(f"{path}: not a JSON file: {e}") from None

    def bad(message):
        return GridError(f"{path}: {message}")

    if not isinstance(grid, dict):
        raise bad("a grid is an object with datasets, options and seeds")
    unknown = sorted(set(grid) - set(GRID_KEYS))
    if unknown:
        raise bad(f"unknown key {unknown[0]!r}; a grid has {', '.join(GRID_KEYS)}")
    datasets, options, seeds = grid.get("datasets"), grid.get("options", {}), grid.get("seeds")
    if not isinstance(datasets, list) or not datasets or len(set(datasets)) < len(datasets) \
            or not all(isinstance(d, str) and d for d in datasets):
        raise bad("\"datasets\" must be a list of distinct file names")
    if not isinstance(seeds, list) or not seeds or len(set(seeds)) < len(seeds) or not all(
            isinstance(s, int) and not isinstance(s, bool) and 0 <= s < 2 ** 32 for s in seeds):
        raise bad("\"seeds\" must be a list of distinct whole numbers from 0 to 4294967295")
    if not isinstance(options, dict):
        raise bad("\"options\" must map option names to lists of values")
    values = {}
    for name, given in options.items():
        if name.startswith("-") or name in RESERVED:
            raise bad(f"option {name!r}: give names without dashes; the sweep sets"
                      f" {', '.join(RESERVED)} itself")
        given = given if isinstance(given, list) else [given]
        if not given or not all(isinstance(v, (str, int, float)) for v in given):
            raise bad(f"option {name!r}: values must be strings, numbers or true/false")
        values[name] = given
    if "bin" in grid and not isinstance(grid["bin"], str):
        raise bad("\"bin\" must be a directory name")
    folder = os.path.dirname(os.path.abspath(path))
    digests = {d: digest(os.path.join(folder, d)) for d in datasets}
    configurations = []
    for dataset in datasets:
        for combination in itertools.product(*values.values()):
            configurations.append(Configuration(
                len(configurations), dataset, os.path.join(folder, dataset), digests[dataset],
                dict(zip(values, combination))))
    return Grid(path, list(values), configurations, seeds, grid.get("bin"))


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}") from None


def check_options(configuration):
    """Refuses a configuration whose options the driver refuses: the driver reads its options,
    with status 2 for bad ones, before it looks at the dataset, which here does not exist."""
    with tempfile.TemporaryDirectory() as scratch, \
            contextlib.redirect_stderr(io.StringIO()) as errors, \
            contextlib.redirect_stdout(io.StringIO()):
        try:
            driver.main([os.path.join(scratch, "none.arff"), "--out", os.path.join(scratch, "out"),
                         "--bin", scratch, *configuration.arguments()])
        except SystemExit as e:
            if e.code == 2:
                message = errors.getvalue().strip().splitlines()[-1]
                raise GridError(f"{configuration.label}: {message.removeprefix(f'{driver.COMMAND}: error: ')}")


def kit_files():
    """The kit's Python files and the Weka learner's Java source by name: they travel with
    every task."""
    files = {}
    for name in sorted(os.listdir(KIT)):
        if name.endswith((".py", ".java")):
            with open(os.path.join(KIT, name), "rb") as f:
                files[name] = f.read()
    return files


def task_arguments(task, bin, python):
    return {"label": task.label, "dataset": os.path.basename(task.configuration.dataset),
            "arguments": task.configuration.arguments(), "seed": task.seed, "bin": bin,
            "python": python}


def run_local(tasks, jobs, bin, python):
    """Yields each task with its files as it finishes, jobs tasks at a time. A task is a process
    of its own already, so threads suffice to wait for them; and Ctrl-C reaches those processes
    directly."""
    kit = kit_files()
    data = {}
    with ThreadPoolExecutor(jobs) as pool:
        futures = {}
        for task in tasks:
            path = task.configuration.path
            if path not in data:
                data[path] = read_bytes(path)
            futures[pool.submit(sweep_task.run, **task_arguments(task, bin, python), kit=kit,
                                data=data[path])] = task
        try:
            for future in as_completed(futures):
                yield futures[future], future.result()
        finally:
            for future in futures:
                future.cancel()


def run_dask(tasks, address, bin, python):
    """Yields each task with its files as it finishes on the Dask cluster at address. A worker
    lost mid-task has the scheduler run its task again elsewhere; the task is pure, so the
    files are the same."""
    import cloudpickle
    import distributed
    # The workers have no copy of the kit: the task's code travels with it.
    cloudpickle.register_pickle_by_value(sweep_task)
    try:
        client = distributed.Client(address, timeout=15)
    except (OSError, TimeoutError, ValueError) as e:
        raise SweepError(f"cannot reach the Dask scheduler at {address}: {e}") from None
    with client:
        [kit] = client.scatter([kit_files()])
        data = {}
        futures = {}
        for task in tasks:
            path = task.configuration.path
            if path not in data:
                [data[path]] = client.scatter([read_bytes(path)])
            futures[client.submit(sweep_task.run, **task_arguments(task, bin, python), kit=kit,
                                  data=data[path])] = task
        try:
            for future in distributed.as_completed(futures):
                yield futures[future], future.result()
        finally:
            client.cancel(list(futures))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise SweepError(f"{path}: {e.strerror}") from None


def store(out, task, files):
    """Writes a finished task's files to OUT/tasks/NAME whole: written aside, then renamed, so
    that a directory there is always a finished task."""
    tasks = os.path.join(out, "tasks")
    final = os.path.join(tasks, task.name)
    aside = os.path.join(tasks, f".{task.name}.partial")
    shutil.rmtree(aside, ignore_errors=True)
    os.makedirs(aside)
    c = task.configuration
    inputs = {"dataset": c.dataset, "sha256": c.digest, "options": c.options, "seed": task.seed}
    files = {**files, "task.json": (json.dumps(inputs, indent=1) + "\n").encode()}
    for name, content in files.items():
        with open(os.path.join(aside, name), "wb") as f:
            f.write(content)
    shutil.rmtree(final, ignore_errors=True)
    os.rename(aside, final)


def finished(out, task):
    return os.path.isfile(os.path.join(out, "tasks", task.name, "task.json"))


def load(out, task):
    folder = os.path.join(out, "tasks", task.name)
    with open(os.path.join(folder, "results.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    with open(os.path.join(folder, "seed.json")) as f:
        figures = json.load(f)
    curves = {}
    for row in rows:
        curves.setdefault(row["method"], []).append(
            verdict.Point(int(row["labels"]), float(row["error_rate"])))
    return SeedOutcome(rows, curves, figures)


def comparisons(names, outcomes):
    """Each method against passive learning and against the ensemble control, paired by seed;
    the comparisons that cannot be made are left out with their reason."""
    found = []
    for method, baseline in driver.comparison_pairs(names):
        try:
            found.append(verdict.compare(method, baseline, {
                seed: (o.curves[method], o.curves[baseline]) for seed, o in outcomes.items()}))
        except ValueError as e:
            found.append(f"{method} vs {baseline}: no verdict: {e}")
    return found


def savings_cell(found):
    active = next((c for c in found if isinstance(c, verdict.Comparison)
                   and (c.method, c.baseline) == ("active", "passive")), None)
    if active is None:
        return ""
    defined = [s.label_savings for s in active.per_seed if s.label_savings is not None]
    if not defined:
        return "never"
    cell = verdict.spread(defined, "{:.0f}")
    never = active.seeds - len(defined)
    return cell + (f", never on {never}" if never else "")


# The comparisons of the findings' second table: what the scheme gains and what decides it.
DIFFERENCES = (("active", "passive"), ("active", "bagged"), ("bagged", "passive"),
               ("weighted-passive", "passive"), ("uncertainty", "passive"))


def difference_cell(found, method, baseline):
    """A comparison's mean difference [min, max] over the seeds, and the seeds better/worse."""
    c = next((c for c in found if isinstance(c, verdict.Comparison)
              and (c.method, c.baseline) == (method, baseline)), None)
    if c is None:
        return ""
    return (f"{c.mean_difference:+.2f} [{c.min_difference:+.2f}, {c.max_difference:+.2f}]"
            f" {c.better}/{c.worse}")


def seed_text(seeds):
    ordered = sorted(seeds)
    if len(ordered) > 1 and ordered == list(range(ordered[0], ordered[-1] + 1)):
        return f"seeds {ordered[0]}..{ordered[-1]}"
    return ("seed " if len(ordered) == 1 else "seeds ") + ", ".join(map(str, ordered))


def findings(grid, gathered):
    """The Markdown findings: a row per configuration, then each configuration's verdict."""
    header = ["dataset", *grid.names, "disagree %", "queried %", "labels", "trained",
              "active err %", "passive err %", "bagged err %", "all labels err %",
              "savings", "plot"]
    lines = [f"# Sweep of {os.path.basename(grid.path)}", "",
             f"{len(grid.configurations)} configurations, {seed_text(grid.seeds)} each. Figures"
             " are the mean [min, max] over the seeds. Disagree: the committee's disagreement on"
             " the stream; queried: the share of the stream active learning paid for; labels and"
             " trained: active learning's final labels paid and examples trained on; errors: the"
             " final test errors; savings: active learning's labels saved against passive"
             " learning to reach the worse of the two final errors.", "",
             "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for g in gathered:
        configuration, found, seeds = g.configuration, g.found, list(g.outcomes.values())

        def final(method, field, form):
            if method not in seeds[0].curves:
                return ""
            return verdict.spread([getattr(o.curves[method][-1], field) for o in seeds], form)

        active = [next(r for r in reversed(o.rows) if r["method"] == "active") for o in seeds]
        cells = [configuration.dataset, *(text(v) for v in configuration.options.values()),
                 verdict.spread([o.figures["disagreement"] for o in seeds], "{:.0f}"),
                 verdict.spread([o.figures["queried"] for o in seeds], "{:.0f}"),
                 final("active", "labels", "{:.0f}"),
                 verdict.spread([float(r["trained"]) for r in active], "{:.0f}"),
                 final("active", "error_rate", "{:.2f}"), final("passive", "error_rate", "{:.2f}"),
                 final("bagged", "error_rate", "{:.2f}"), final("all", "error_rate", "{:.2f}"),
                 savings_cell(found), f"[plot]({g.picture})"]
        lines.append("| " + " | ".join(cells) + " |")
    header = ["dataset", *grid.names, *(f"{m} - {b}" for m, b in DIFFERENCES)]
    lines += ["", "Paired differences of test error over the active curve's label counts, method"
              " minus baseline in percentage points (negative: the method is better), as the"
              " mean [min, max] over the seeds and the seeds better/worse.", "",
              "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for g in gathered:
        cells = [g.configuration.dataset, *(text(v) for v in g.configuration.options.values()),
                 *(difference_cell(g.found, m, b) for m, b in DIFFERENCES)]
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "## Verdicts", "",
              "Paired by seed over the active curve's label counts; difference = method minus"
              " baseline, test error in percentage points (negative: the method is better);"
              " label savings to reach the worse of the two final errors."]
    for g in gathered:
        lines += ["", f"### {g.configuration.label}", ""]
        lines += [f"- {verdict.verdict_line(c) if isinstance(c, verdict.Comparison) else c}"
                  for c in g.found]
    return "\n".join(lines) + "\n"


def gather(out, grid):
    """results.csv, findings.md and plots/ from the stored tasks, in the grid's order."""
    import plot
    os.makedirs(os.path.join(out, "plots"), exist_ok=True)
    table = io.StringIO()
    writer = csv.writer(table, lineterminator="\n")
    writer.writerow(["dataset", *grid.names, *COLUMNS])
    gathered = []
    for configuration in grid.configurations:
        outcomes = {seed: load(out, Task(configuration, seed)) for seed in grid.seeds}
        settings = [configuration.dataset, *(text(v) for v in configuration.options.values())]
        for outcome in outcomes.values():
            for row in outcome.rows:
                writer.writerow(settings + [row[c] for c in COLUMNS])
        names = list(next(iter(outcomes.values())).curves)
        picture = os.path.join("plots", configuration.slug + ".png")
        plot.draw(os.path.join(out, picture), names, [o.curves for o in outcomes.values()],
                  f"{configuration.label}; {seed_text(grid.seeds)}")
        gathered.append(Gathered(configuration, outcomes, comparisons(names, outcomes), picture))
    report = findings(grid, gathered)
    with open(os.path.join(out, "results.csv"), "w") as f:
        f.write(table.getvalue())
    with open(os.path.join(out, "findings.md"), "w") as f:
        f.write(report)
    return report


def say(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


def sweep(a):
    grid = read_grid(a.grid)
    for configuration in grid.configurations:
        check_options(configuration)
    out = os.path.abspath(a.out)
    try:
        os.makedirs(os.path.join(out, "tasks"), exist_ok=True)
    except OSError as e:
        raise SweepError(f"{out}: {e.strerror}") from None
    tasks = [Task(c, seed) for c in grid.configurations for seed in grid.seeds]
    pending = [t for t in tasks if not (a.resume and finished(out, t))]
    bin = a.bin or grid.bin or driver.DEFAULT_BIN
    jobs = max(1, min(a.jobs or os.cpu_count() or 1, len(pending)))
    where = (f"the Dask cluster at {a.scheduler}" if a.scheduler else
             f"{jobs} local process{'es' if jobs > 1 else ''} at a time")
    say(f"sweep: {len(grid.configurations)} configurations x {len(grid.seeds)} seeds:"
        f" {len(pending)} tasks to run on {where}, {len(tasks) - len(pending)} finished before")
    if pending:
        results = (run_dask(pending, a.scheduler, bin, a.python) if a.scheduler else
                   run_local(pending, jobs, bin, a.python))
        done = 0
        with contextlib.closing(results):
            try:
                for task, files in results:
                    store(out, task, files)
                    done += 1
                    say(f"sweep: {done}/{len(pending)} {task.label}")
            except SweepError:
                raise
            except Exception as e:
                # The task's own message, or the cluster's (a task whose workers all died).
                raise SweepError(f"{str(e) or type(e).__name__}; {done} of {len(pending)} tasks"
                                 f" finished and stay in {os.path.join(out, 'tasks')} (--resume"
                                 " continues)") from None
    return out, gather(out, grid)


def main(argv):
    a = parse_arguments(argv)
    try:
        out, report = sweep(a)
    except SweepError as e:
        print(f"sweep: {e}", file=sys.stderr)
        return e.status
    except OSError as e:
        print(f"sweep: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"sweep: interrupted; the finished tasks stay in"
              f" {os.path.join(os.path.abspath(a.out), 'tasks')} (--resume continues)",
              file=sys.stderr)
        return 130
    print(report, end="")
    print(f"\nfindings: {os.path.join(out, 'findings.md')}\ntable:"
          f" {os.path.join(out, 'results.csv')}\nplots: {os.path.join(out, 'plots')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
