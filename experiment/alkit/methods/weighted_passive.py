"""Passive learning's labels with active learning's weights: the bootstrap set as the walk
weighs it, each stream label with a disagreement's weight. It separates what the weights do
from what the queries buy."""

from .. import lines, rules
from . import Method


def curve(run):
    return run.committee_curve("weighted-passive", run.weighted_header, [
        (at, run.boot_weighted + [lines.weighted_line(line, rules.DISAGREEMENT_WEIGHT)
                                  for line in chosen])
        for at, chosen in zip(run.seen, run.passive)])


METHOD = Method("weighted-passive", 40, curve, "tab:cyan", ":", baselines=("passive", "bagged"),
                headline=("passive",))
