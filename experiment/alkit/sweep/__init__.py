"""A sweep: every combination of a grid's datasets and option values, run for every seed of the
grid, on this machine's cores or on a Dask cluster, gathered into one table, findings in Markdown
and a plot per configuration.

Each combination and seed is one task: the experiment with one seed, in a scratch directory of
its own (on_worker.py). A finished task's files are stored under
OUT/tasks/, named after its inputs, so that --resume skips what is there; the outputs are
gathered from those files in the grid's order, so that they are the same byte for byte however
and wherever the tasks ran.
"""

import contextlib
import dataclasses
import os
import shutil

from .. import lines, outputs, page, programs
from ..errors import Interrupted, KitError, OptionError, status_of
from ..settings import available_cores
from . import gather, store
from .cluster import run_dask, security
from .gather import Gathered, comparisons, grid_settings, ranked
from .grid import MOST_TASKS, TLS_FILES, Configuration, Grid, Task, check_options, read_grid
from .local import run_local
from .markdown import across_datasets, findings, seeds_each
from .payload import kit_files
from .progress import say
from .software import Software
from .store import SeedOutcome

# The sweep's entry points, and what its findings are made of for those who make their own.
__all__ = ["MOST_TASKS", "Configuration", "Gathered", "Grid", "SeedOutcome", "Sweep", "Task",
           "across_datasets", "check_options", "comparisons", "findings", "grid_settings",
           "kit_files", "main", "parser", "ranked", "read_grid", "run", "seed_count",
           "seeds_each"]

# Where a local sweep's tasks make their scratch directories, within OUT.
SCRATCH = ".scratch"
# What a sweep writes in OUT.
OUTPUTS = ("tasks", "plots", "results.csv", "findings.md", page.NAME, SCRATCH)


def parser(prog):
    import argparse
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0])
    p.add_argument("grid", metavar="GRID.json", help="the grid: datasets, options, seeds")
    p.add_argument("--out", default="sweep-out", help="output directory (default: sweep-out)")
    p.add_argument("--jobs", type=int, help="tasks run at once on this machine (default: one per"
                   " core this process may use); not with --scheduler")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run the tasks on the Dask cluster of this scheduler (tls://HOST:PORT:"
                   " encrypted, with --tls-ca, --tls-cert and --tls-key)")
    for name, what in (("ca", "the certificate authority that signed the cluster's"
                              " certificates"),
                       ("cert", "the sweep's certificate"), ("key", "the sweep's private key")):
        p.add_argument(f"--tls-{name}", metavar="FILE", help=f"for a tls:// scheduler: {what}"
                       " (default: the grid's \"tls\")")
    p.add_argument("--resume", action="store_true",
                   help="skip the tasks whose files are stored in OUT/tasks already")
    p.add_argument("--leave-out", action="append", default=[], metavar="DATASET",
                   help="run and gather the grid without this dataset, named as the grid names"
                   " it (repeatable): the part of a grid that fits")
    p.add_argument("--large", action="store_true",
                   help=f"run a grid of more than {MOST_TASKS} tasks")
    p.add_argument("--bin", help="directory of alkit's programs where the tasks run (default:"
                   " the grid's \"bin\", else the experiment's)")
    p.add_argument("--python", default=os.environ.get("ALKIT_PYTHON", "/usr/bin/python3"),
                   help="interpreter with the kit's packages where the tasks run (default:"
                   " $ALKIT_PYTHON, else /usr/bin/python3)")
    return p


@dataclasses.dataclass
class Sweep:
    """What a sweep gathered and where it wrote it."""

    out: str
    findings: str  # findings.md's text
    gathered: list  # Gathered per configuration, in the grid's order

    @property
    def report(self):
        """report.html's path."""
        return os.path.join(self.out, page.NAME)

    @property
    def results(self):
        """The sweep's results.csv as a pandas DataFrame."""
        import pandas
        return pandas.read_csv(os.path.join(self.out, "results.csv"))

    @property
    def comparisons(self):
        """Each configuration's label with its comparisons."""
        return {g.configuration.label: g.found for g in self.gathered}


def run(grid_path, out, jobs=None, scheduler=None, resume=False, bin=None, python=None,
        large=False, leave_out=(), tls=None):
    """Runs the grid's tasks that OUT/tasks lacks (every task without resume) and gathers them.
    large: run a grid of more than MOST_TASKS tasks; leave_out: datasets of the grid not to run
    (as the grid names them); tls: the files of a tls:// scheduler, a mapping of "ca", "cert"
    and "key" (each else the grid's)."""
    if jobs is not None and jobs < 1:
        raise OptionError("--jobs must be at least 1")
    if jobs is not None and scheduler:
        raise OptionError("--jobs is for the local pool; a cluster runs as many tasks as its"
                          " workers take")
    python = python or os.environ.get("ALKIT_PYTHON", "/usr/bin/python3")
    grid = read_grid(grid_path, None if large else MOST_TASKS)
    if leave_out:
        grid = grid.leaving_out(leave_out)
    # Before the options are checked, which may take a while on a large grid.
    count = sum(len(c.seeds) for c in grid.configurations)
    say(f"sweep: {count} task{'s' if count > 1 else ''}: {len(grid.configurations)}"
        f" configurations x {seed_count(grid)}")
    secure = security(scheduler, tls, grid.tls)
    bin = os.path.abspath(bin or grid.bin or programs.DEFAULT_BIN)
    check_options(grid.configurations, bin)
    out = os.path.abspath(out)
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise KitError(f"{out}: {e.strerror}") from None
    held = lines.lock_directory(out)
    try:
        outputs.claim(out, OUTPUTS, [grid.path, *dict.fromkeys(
            p for c in grid.configurations for p in (c.path, c.test) if p is not None)])
        try:
            os.makedirs(os.path.join(out, "tasks"), exist_ok=True)
        except OSError as e:
            raise KitError(f"{out}: {e.strerror}") from None
        return _run(grid, out, jobs, scheduler, resume, bin, python, secure)
    finally:
        os.close(held)


def seed_count(grid):
    """How many seeds each configuration runs: the grid's, and a dataset's own count."""
    own = dict.fromkeys((c.dataset, len(c.seeds)) for c in grid.configurations
                        if len(c.seeds) != len(grid.seeds))
    return f"{len(grid.seeds)} seeds" + "".join(f" ({n} for {d})" for d, n in own)


def _run(grid, out, jobs, scheduler, resume, bin, python, secure):
    # Seed by seed: a costly dataset's tasks are spread over the run instead of all running at
    # once (each may hold gigabytes), and a stopped sweep has every configuration's first seeds.
    seeds = dict.fromkeys(seed for c in grid.configurations for seed in c.seeds)
    tasks = [Task(c, seed) for seed in seeds for c in grid.configurations if seed in c.seeds]
    software = Software(bin, python, scheduler, secure)
    pending = [t for t in tasks if not (resume and store.finished(out, t, software))]
    jobs = max(1, min(jobs or available_cores(), len(pending)))
    where = (f"the Dask cluster at {scheduler}" if scheduler else
             f"{jobs} local process{'es' if jobs > 1 else ''} at a time")
    say(f"sweep: {len(grid.configurations)} configurations x {seed_count(grid)}:"
        f" {len(pending)} tasks to run on {where}, {len(tasks) - len(pending)} finished before")
    scratch = os.path.join(out, SCRATCH)
    # A sweep killed (SIGKILL) could not remove its tasks' scratch directories: this one does,
    # as it holds OUT.
    shutil.rmtree(scratch, ignore_errors=True)
    # Nor a task's files set aside by a store cut short (a kill, a full disk): never a task.
    tasks_folder = os.path.join(out, "tasks")
    for name in os.listdir(tasks_folder):
        if name.startswith(".") and name.endswith(".partial"):
            shutil.rmtree(os.path.join(tasks_folder, name), ignore_errors=True)
    if pending:
        results = (run_dask(pending, scheduler, bin, python, secure) if scheduler else
                   run_local(pending, jobs, bin, python, scratch))
        done = 0
        with contextlib.ExitStack() as stack:
            # Once the tasks running have stopped, their scratch goes.
            stack.callback(shutil.rmtree, scratch, ignore_errors=True)
            stack.enter_context(contextlib.closing(results))
            try:
                for task, files in results:
                    store.store(out, task, files)
                    done += 1
                    say(f"sweep: {done}/{len(pending)} {task.label}")
            except KitError:
                raise
            except KeyboardInterrupt as e:
                raise Interrupted(f"interrupted; the finished tasks stay in"
                                  f" {os.path.join(out, 'tasks')} (--resume continues)",
                                  status_of(e)) from None
            except Exception as e:
                # The task's own message, or the cluster's (a task whose workers all died).
                raise KitError(f"{str(e) or type(e).__name__}; {done} of {len(pending)} tasks"
                               f" finished and stay in {os.path.join(out, 'tasks')} (--resume"
                               " continues)") from None
    report, gathered = gather.gather(out, grid)
    return Sweep(out, report, gathered)


def main(p, a):
    found = run(a.grid, a.out, a.jobs, a.scheduler, a.resume, a.bin, a.python, a.large,
                a.leave_out, {k: getattr(a, f"tls_{k}") for k in TLS_FILES})
    print(found.findings, end="")
    print(f"\nfindings: {os.path.join(found.out, 'findings.md')}\ntable:"
          f" {os.path.join(found.out, 'results.csv')}\nplots: {os.path.join(found.out, 'plots')}"
          f"\nreport: {found.report}")
    return 0
