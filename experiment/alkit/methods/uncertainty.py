"""Pool-based uncertainty sampling from the bootstrap set: in batches of B, or of a share of
the labels so far (--batch P%), the stream examples the model trained on the labels so far is
least sure of; scored at active learning's label counts. With a learner that gives only its
predicted class's probability, least confidence."""

from .. import measures
from . import Method, _pool


def score(view):
    return measures.uncertainty(view.probabilities, view.confidences, view.measure)


def curve(run):
    return _pool.pool_curve(run, "uncertainty", _pool.by_score(score))


METHOD = Method("uncertainty", 50, curve, "tab:orange", baselines=("passive", "bagged"),
                headline=("passive",), needs=_pool.needs_measure, score=score)
