"""The ensemble control: passive learning's labels, each example in each of R resamples with
carve's inclusion probability, drawn by costing; a committee of R models at every point."""

from .. import lines, rules
from . import Method


def curve(run):
    return run.committee_curve("bagged", run.weighted_header, [
        (at, [lines.weighted_line(line, rules.INCLUSION) for line in run.boot_lines + chosen])
        for at, chosen in zip(run.seen, run.passive)], rejection=True)


METHOD = Method("bagged", 30, curve, "tab:purple", "-.", baselines=("passive",),
                headline=("passive",))
