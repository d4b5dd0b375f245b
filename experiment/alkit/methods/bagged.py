"""The ensemble-matched control: passive learning's labels, R resamples of them in which each
example is kept with probability 0.66 as carve keeps it in its resamples (made by `costing` from
the weight 0.66), a model on each, the vote."""

from .. import lines, rules
from . import Method


def curve(seed, scorer):
    return scorer.committee_curve("bagged", seed.weighted_header, [
        (at, [lines.weighted_line(line, rules.INCLUSION) for line in seed.boot_lines + chosen])
        for at, chosen in zip(seed.seen, seed.passive)], rejection=True)


METHOD = Method("bagged", 30, curve, "tab:purple", "-.", baselines=("passive",),
                headline=("passive",))
