"""One model on the bootstrap set plus stream labels drawn uniformly (nested from point to
point), as many labels as `active` paid."""

from . import Method


def curve(seed, scorer):
    return scorer.single_curve("passive", seed.plain, [
        (at, seed.boot_lines + chosen) for at, chosen in zip(seed.seen, seed.passive)])


METHOD = Method("passive", 20, curve, "tab:blue")
