"""The system: the fixed committee's queries, R rejection samples of the weighted training set
through `costing`, a model on each, the vote (`duovote`/`polyvote`); with `--training weighted`
one model on the weights."""

from . import Method


def curve(run):
    return run.committee_curve("active", run.weighted_header, [
        (at, run.weighted[: run.bootstrap + q]) for at, q in run.points])


METHOD = Method("active", 10, curve, "tab:red", baselines=("passive", "bagged"),
                headline=("passive", "bagged"))
