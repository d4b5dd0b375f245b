"""The ensemble-matched control: passive learning's labels, R resamples of them in which each
example is kept with probability 0.66 as carve keeps it in its resamples (made by `costing` from
the weight 0.66), a model on each, the vote."""

from .. import lines, rules
from . import Method


def curve(run):
    return run.committee_curve("bagged", run.weighted_header, [
        (at, [lines.weighted_line(line, rules.INCLUSION) for line in run.boot_lines + chosen])
        for at, chosen in zip(run.seen, run.passive)], rejection=True)


METHOD = Method("bagged", 30, curve, "tab:purple", "-.", baselines=("passive",),
                headline=("passive",))
