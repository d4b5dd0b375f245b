"""Active learning: the committee's queries with their importance weights, a committee of R
models at every point (or one model on the weights)."""

from . import Method


def curve(run):
    return run.committee_curve("active", run.weighted_header, [
        (at, run.weighted[: run.bootstrap + q]) for at, q in run.points])


METHOD = Method("active", 10, curve, "tab:red", baselines=("passive", "bagged"),
                headline=("passive", "bagged"))
