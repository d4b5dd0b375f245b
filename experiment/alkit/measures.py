"""What the pool methods measure, over arrays: a model's uncertainty about each example, a
committee's disagreement and vote entropy, and an example's density in the pool. Pure numpy:
no files, no learner."""

import numpy

# The uncertainty measures: of the predicted class's probability, of the two likeliest
# classes', of every class's.
MEASURES = ("least-confident", "margin", "entropy")


def uncertainty(probabilities, confidences, measure):
    """How unsure the model is of each example, the larger the more (margin's the least
    negative). probabilities: one row per example, one column per class value; None for a
    learner without class probabilities, whose confidences (the probability of each predicted
    class) give least confidence."""
    if probabilities is None:
        return 1.0 - numpy.asarray(confidences, dtype=float)
    p = numpy.asarray(probabilities, dtype=float)
    if measure == "least-confident":
        return 1.0 - p.max(axis=1)
    if measure == "margin":
        top = numpy.sort(p, axis=1)
        return -(top[:, -1] - top[:, -2]) if p.shape[1] > 1 else numpy.zeros(len(p))
    with numpy.errstate(divide="ignore", invalid="ignore"):
        return -numpy.where(p > 0, p * numpy.log(p), 0.0).sum(axis=1)


def disagreement(votes):
    """The share of examples on which the members' predicted classes are not all the same."""
    examples = len(votes[0]) if votes else 0
    return sum(1 for example in zip(*votes) if len(set(example)) > 1) / examples \
        if examples else 0.0


def vote_entropy(votes):
    """Per example, -sum_c (V_c / R) log(V_c / R), V_c the members voting for class c of the R
    in votes (a list per member of predicted class numbers). The counts are summed in ascending
    order, so that the same counts give the same entropy whichever classes they fall on."""
    members = numpy.asarray(votes, dtype=int)
    if members.size == 0:
        return numpy.zeros(members.shape[1] if members.ndim == 2 else 0)
    classes = numpy.arange(members.max() + 1)
    counts = numpy.sort((members[:, :, None] == classes).sum(axis=0), axis=1)
    share = counts / len(members)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        return -numpy.where(counts > 0, share * numpy.log(share), 0.0).sum(axis=1)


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
