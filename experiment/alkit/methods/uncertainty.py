"""Pool-based uncertainty sampling: from the bootstrap set, the `--batch` B stream examples the
current model is least sure of are labelled next (`--uncertainty least-confident`, `margin` or
`entropy`; ties by stream order), or with `--batch P%` a batch of P% of the labels so far, at
least 10, so that the refits grow with the logarithm of the budget rather than its square (about
41 refits instead of 490 from 100 to 5000 labels at 10%); one model, scored when its labels
reach each of `active`'s label counts.

With a learner that gives only its predicted class's probability, least confidence."""

from .. import measures
from . import Method, _pool


def score(view):
    return measures.uncertainty(view.probabilities, view.confidences, view.measure)


def curve(seed, scorer):
    return _pool.pool_curve(seed, scorer, "uncertainty", _pool.by_score(score))


METHOD = Method("uncertainty", 50, curve, "tab:orange", baselines=("passive", "bagged"),
                headline=("passive",), needs=_pool.needs_measure, score=score,
                options=(_pool.BATCH, _pool.MEASURE))
