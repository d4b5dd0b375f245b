"""T = 0: every example queried with probability 0.1 and weight 1. All R rejection samples are
then the whole set, so this is one model, scored as one (`soloscore`), at its own label
counts."""

from .. import lines
from . import Method


def curve(run):
    walk = run.uniform_walk
    weighted = lines.read_dataset_lines(run.path("uniform", "pool.im"))[1]
    return run.single_curve("uniform", run.plain, [
        (at, [lines.cut_weight("uniform", 0, line)[0] for line in weighted[: run.bootstrap + q]])
        for at, q in run.scored(walk, run.stream)[0]])


METHOD = Method("uniform", 70, curve, "tab:green", "--", title="uniform (T = 0, one model)",
                baselines=("passive", "bagged"), own_points=True)
