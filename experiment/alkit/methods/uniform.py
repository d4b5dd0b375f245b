"""T = 0: every example queried with probability 0.1 and weight 1. All R rejection samples are
then the whole set, so this is one model, scored as one (`soloscore`), at its own label
counts."""

from .. import lines
from . import Method


def curve(seed, scorer):
    walk = scorer.uniform_walk
    scorer.record("uniform_queried", 100 * walk.queried / seed.stream if seed.stream else 0.0)
    weighted = lines.read_dataset_lines(seed.path("uniform", "pool.im"))[1]
    return scorer.single_curve("uniform", seed.plain, [
        (at, [lines.cut_weight("uniform", 0, line)[0] for line in weighted[: seed.bootstrap + q]])
        for at, q in scorer.scored(walk, seed.stream)[0]])


METHOD = Method("uniform", 70, curve, "tab:green", "--", title="uniform (T = 0, one model)",
                baselines=("passive", "bagged"), own_points=True,
                figures=("uniform_queried",), queried="uniform_queried")
