"""One model on every training label: the level the curves aim at, one point."""

from .. import lines
from . import Method


def curve(seed, scorer):
    return scorer.single_curve("all", seed.plain, [
        (seed.stream, lines.read_dataset_lines(seed.path("active", "pool.arff"))[1])])


METHOD = Method("all", 90, curve, "black", title="all labels", level=True)
