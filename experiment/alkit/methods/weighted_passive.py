"""Passive learning's labels with active learning's weights (bootstrap set 1, stream labels
0.1, as disagreements are), through `costing` and the vote: what the weights cost, apart from
what the queries buy."""

from .. import lines, rules
from . import Method


def curve(seed, scorer):
    return scorer.committee_curve("weighted-passive", seed.weighted_header, [
        (at, seed.boot_weighted + [lines.weighted_line(line, rules.DISAGREEMENT_WEIGHT)
                                   for line in chosen])
        for at, chosen in zip(seed.seen, seed.passive)])


METHOD = Method("weighted-passive", 40, curve, "tab:cyan", ":", baselines=("passive", "bagged"),
                headline=("passive",))
