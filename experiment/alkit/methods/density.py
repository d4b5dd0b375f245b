"""Density-weighted uncertainty sampling, pool-based: in uncertainty sampling's batches (--batch B
or P%, from the bootstrap set), the stream examples of the highest uncertainty x density^BETA
are labelled next, ties by stream order; one model on the labels, scored at active learning's
label counts. The uncertainty is --uncertainty's measure (least confidence with a learner that
gives only its predicted class's probability; margin as 1 - (p1 - p2)); the density of an
example is its mean cosine similarity to the stream set, computed once per seed, since the pool
does not change."""

import functools

import numpy

from ..learners import builtin
from . import Method, uncertainty

BETA = 1


def features(table):
    """The numeric feature vectors of a table's rows, as the built-in learner encodes them:
    numbers as they are (a missing one the mean of its column), nominal values one-hot."""
    encoder = builtin.make_encoder(table.attributes, impute=True)
    return table.raw if encoder is None else encoder.fit_transform(table.raw)


def density(vectors):
    """Each row's mean cosine similarity to every row, itself included, and 0 where that mean is
    negative (farther from the pool than orthogonal). The mean of the rows' cosines is the row,
    normalised, against the mean of the normalised rows: one pass instead of the whole matrix
    of similarities."""
    from sklearn.preprocessing import normalize
    if not len(vectors):
        return numpy.zeros(0)
    unit = normalize(numpy.asarray(vectors, dtype=float))
    return numpy.maximum(unit @ unit.mean(axis=0), 0.0)


def order(probabilities, confidences, measure, weights, candidates):
    """The candidates (indices into the pool) from the highest uncertainty x weight down, ties
    by index; weights: the pool's density^BETA. The uncertainty is uncertainty.doubts', margin's
    shifted by 1 so that none is negative."""
    doubt = uncertainty.doubts(probabilities, confidences, measure, candidates)
    if probabilities is not None and measure == "margin":
        doubt = 1.0 + doubt
    score = doubt * weights[candidates]
    return [candidates[i] for i in numpy.lexsort((candidates, -score))]


def pick(run, train, pool, picked, wanted, weights):
    """The next wanted examples of the pool to label, after those picked."""
    probabilities = confidences = None
    if run.s.uncertainty == "least-confident":
        confidences = run.learner.confidences(train, pool)
    else:
        probabilities = run.learner.probabilities(train, pool)
    size = len(confidences if probabilities is None else probabilities)
    taken = set(picked)
    candidates = [i for i in range(size) if i not in taken]
    return order(probabilities, confidences, run.s.uncertainty, weights, candidates)[:wanted]


def curve(run):
    pool = run.reader.table(run.path("active", "pool.stream"))
    weights = density(features(pool)) ** BETA
    return uncertainty.pool_curve(run, "density", functools.partial(pick, weights=weights))


METHOD = Method("density", 54, curve, "tab:olive", ":", title="density-weighted",
                baselines=("passive", "bagged"), headline=("passive",), default=False,
                needs=uncertainty.needs)
