"""What travels with every task of a sweep, wherever it runs: the kit's own files, the task's
arguments and its datasets' bytes."""

import os

from .. import rules
from ..errors import KitError

# The package, whose files travel with every task.
KIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def kit_files():
    """The package's files by their path within its parent directory, and the programs' rules
    beside them: they travel with every task."""
    files = {}
    parent = os.path.dirname(KIT)
    for folder, directories, names in os.walk(KIT):
        directories[:] = sorted(d for d in directories if d != "__pycache__")
        for name in sorted(names):
            if name.endswith((".py", ".java", ".hpp")):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, parent)] = f.read()
    if os.path.join("alkit", "rules.hpp") not in files:
        for source in rules.SOURCES:
            if os.path.exists(source):
                with open(source, "rb") as f:
                    files[os.path.join("alkit", "rules.hpp")] = f.read()
                break
    return files


def task_arguments(task, bin, python):
    c = task.configuration
    return {"label": task.label, "dataset": os.path.basename(c.dataset),
            "test": None if c.test is None else os.path.basename(c.test),
            "options": c.keywords(), "seed": task.seed, "bin": bin, "python": python}


def task_inputs(task, read):
    """The paths of a task's dataset and test set (or None), each read once by read(path)."""
    c = task.configuration
    return {"data": read(c.path), "test_data": None if c.test is None else read(c.test)}


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
