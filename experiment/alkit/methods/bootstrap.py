"""One model on the bootstrap set alone: the level the curves start from, one point."""

from . import Method


def curve(seed, scorer):
    return scorer.single_curve("bootstrap", seed.plain, [(0, seed.boot_lines)])


METHOD = Method("bootstrap", 80, curve, "tab:gray", title="bootstrap only", level=True)
