"""The system: the fixed committee's queries, R rejection samples of the weighted training set
through `costing`, a model on each, the vote (`duovote`/`polyvote`); with `--training weighted`
one model on the weights."""

from .. import verdict
from . import Method


def curve(seed, scorer):
    return scorer.committee_curve("active", seed.weighted_header, [
        (at, seed.weighted[: seed.bootstrap + q]) for at, q in seed.points])


def summary(results):
    sizes = [r.curves["active"][-1].ess for r in results]
    return [f"effective sample size of the final weighted set: {verdict.spread(sizes, '{:.1f}')}"]


# Against weighted-passive, passive learning's labels under the walk's own weights: what the
# queries buy, the weights held the same.
METHOD = Method("active", 10, curve, "tab:red", baselines=("passive", "weighted-passive", "bagged"),
                headline=("passive", "weighted-passive", "bagged"), summary=summary)
