"""The store of a sweep's finished tasks, OUT/tasks/NAME: a task's files written whole, checked
for --resume, and read back."""

import dataclasses
import hashlib
import json
import os
import shutil

from .. import VERSION, curves, lines
from ..errors import KitError
from ..experiment import other_software
from . import on_worker
from .progress import say


@dataclasses.dataclass(frozen=True)
class SeedOutcome:
    """What one stored task holds: its points by method, and the seed's figures."""

    curves: dict  # method -> [curves.Row], in the registry's order
    figures: dict  # seed.json: set sizes, disagreement and queried shares


def store(out, task, files):
    """Writes a finished task's files to OUT/tasks/NAME whole: written aside, then renamed, so
    that a directory there is always a finished task."""
    tasks = os.path.join(out, "tasks")
    final = os.path.join(tasks, task.name)
    aside = os.path.join(tasks, f".{task.name}.partial")
    shutil.rmtree(aside, ignore_errors=True)
    os.makedirs(aside)
    c = task.configuration
    # The files' digests, so that a file damaged since is found out and its task run again.
    inputs = {"version": VERSION, "dataset": c.dataset, "sha256": c.digest, "options": c.options,
              "seed": task.seed,
              **({} if c.test is None else {"test": os.path.basename(c.test),
                                            "test_sha256": c.test_digest}),
              "files": {name: hashlib.sha256(content).hexdigest()
                        for name, content in sorted(files.items())}}
    files = {**files, "task.json": (json.dumps(inputs, indent=1) + "\n").encode()}
    for name, content in files.items():
        lines.write_whole(os.path.join(aside, name), content)
    shutil.rmtree(final, ignore_errors=True)
    os.rename(aside, final)


def finished(out, task, software):
    """Whether OUT/tasks holds the task whole: its files as they were stored. A damaged one is
    said to be, in one line, and run again; one of another kit version, or made with other
    libraries or programs than software (a Software) finds for it now, is refused, as the
    driver refuses a kept seed of one."""
    folder = os.path.join(out, "tasks", task.name)
    try:
        with open(os.path.join(folder, "task.json"), "rb") as f:
            stored = json.loads(f.read())
        version = stored.get("version")
        if version != VERSION:
            made = f"alkit {version}" if version else "an earlier alkit, which stored no version"
            raise KitError(f"{folder}: made by {made}, not alkit {VERSION}; run without"
                           " --resume or give another --out")
        for name, expected in stored["files"].items():
            with open(os.path.join(folder, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != expected:
                    raise ValueError(f"{name} differs from what was stored")
        made = None
        if on_worker.SOFTWARE in stored["files"]:
            with open(os.path.join(folder, on_worker.SOFTWARE), "rb") as f:
                made = json.loads(f.read())
    except FileNotFoundError as e:
        if e.filename and e.filename.endswith("task.json"):
            return False
        say(f"sweep: {folder}: damaged ({os.path.basename(e.filename or '')} is missing);"
            " it runs again")
        return False
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
        say(f"sweep: {folder}: damaged ({e}); it runs again")
        return False
    other = other_software(made, software.of(task.configuration))
    if other is not None:
        raise KitError(f"{folder}: made with {other}; run without --resume or give another --out")
    return True


def load(out, task):
    folder = os.path.join(out, "tasks", task.name)
    path = os.path.join(folder, "results.csv")
    try:
        with open(path, newline="") as f:
            text = f.read()
        found = {}
        for _, method, row in curves.read_results(text):
            found.setdefault(method, []).append(row)
        path = os.path.join(folder, "seed.json")
        with open(path) as f:
            figures = json.load(f)
        for name in ("disagreement", "queried"):
            float(figures[name])
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    except (ValueError, KeyError, TypeError) as e:
        raise KitError(f"{path}: damaged ({type(e).__name__}: {e}); remove {folder} and run"
                       " the sweep with --resume to run the task again") from None
    if not found:
        raise KitError(f"{os.path.join(folder, 'results.csv')}: no rows; remove {folder} and run"
                       " the sweep with --resume to run the task again")
    return SeedOutcome(found, figures)
