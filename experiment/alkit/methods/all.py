"""One model on every training label: the level the curves aim at, one point."""

from .. import lines
from . import Method


def curve(run):
    return run.single_curve("all", run.plain, [
        (run.stream, lines.read_dataset_lines(run.path("active", "pool.arff"))[1])])


METHOD = Method("all", 90, curve, "black", title="all labels", level=True)
