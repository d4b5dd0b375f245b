"""Density-weighted uncertainty (with `--methods` only): as `uncertainty`, but the next batch is
the highest uncertainty (the `--uncertainty` measure; margin as 1 − margin) times the example's
density, its mean cosine similarity to every example of the stream set (numbers as the built-in
learner encodes them: missing ones the mean, nominal values one-hot; a negative mean counts as
0), computed once per seed, since the pool does not change."""

from .. import measures
from . import Method, _pool

BETA = 1


def score(view):
    """Uncertainty x density^BETA; margin's uncertainty shifted by 1 so that none is negative."""
    doubt = measures.uncertainty(view.probabilities, view.confidences, view.measure)
    if view.probabilities is not None and view.measure == "margin":
        doubt = 1.0 + doubt
    return doubt * view.pool.density ** BETA


def curve(seed, scorer):
    return _pool.pool_curve(seed, scorer, "density", _pool.by_score(score))


METHOD = Method("density", 54, curve, "tab:olive", ":", title="density-weighted",
                baselines=("passive", "bagged"), headline=("passive",), default=False,
                needs=_pool.needs_measure, score=score,
                options=(_pool.BATCH, _pool.MEASURE))
