"""Density-weighted uncertainty sampling, pool-based: in uncertainty sampling's batches (--batch B
or P%, from the bootstrap set), the stream examples of the highest uncertainty x density^BETA
are labelled next, ties by stream order; one model on the labels, scored at active learning's
label counts. The uncertainty is --uncertainty's measure (least confidence with a learner that
gives only its predicted class's probability; margin as 1 - (p1 - p2)); the density of an
example is its mean cosine similarity to the stream set (numbers as the built-in learner
encodes them), computed once per seed, since the pool does not change."""

from .. import measures
from . import Method, _pool

BETA = 1


def score(view):
    """Uncertainty x density^BETA; margin's uncertainty shifted by 1 so that none is negative."""
    doubt = measures.uncertainty(view.probabilities, view.confidences, view.measure)
    if view.probabilities is not None and view.measure == "margin":
        doubt = 1.0 + doubt
    return doubt * view.pool.density ** BETA


def curve(run):
    return _pool.pool_curve(run, "density", _pool.by_score(score))


METHOD = Method("density", 54, curve, "tab:olive", ":", title="density-weighted",
                baselines=("passive", "bagged"), headline=("passive",), default=False,
                needs=_pool.needs_measure, score=score)
