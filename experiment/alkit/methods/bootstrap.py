"""One model on the bootstrap set alone: the level the curves start from, one point."""

from . import Method


def curve(run):
    return run.single_curve("bootstrap", run.plain, [(0, run.boot_lines)])


METHOD = Method("bootstrap", 80, curve, "tab:gray", title="bootstrap only", level=True)
