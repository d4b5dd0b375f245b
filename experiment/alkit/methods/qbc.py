"""Query by committee, pool-based, by vote entropy: before each of uncertainty sampling's batches
(--batch B or P%, from the bootstrap set), a committee of R members (--runs), each a model on a
resample of the labels so far drawn as carve draws its committee's, predicts the stream set;
the examples on which the members' votes are most evenly spread are labelled next, ties by
stream order. One model on the labels, scored at active learning's label counts. The members
learn through the learner's interface, so that every backend can be one."""

import itertools
import random

import numpy

from .. import lines, predictions, rules
from ..learners import Triple
from . import Method, uncertainty


def resample(labelled, runs, seed, batch):
    """The committee's training sets before one batch: runs resamples of the labelled lines,
    each line kept in each with the inclusion probability, as carve keeps the bootstrap set's
    examples in its resamples. The draws are random.Random(f"qbc-{seed}-{batch}")'s, seeded by
    the seed and the batch's number in the seed (0, 1, ...) so that a run is reproducible:
    member by member, one draw per line in order, the line kept when the draw is below
    rules.INCLUSION."""
    rng = random.Random(f"qbc-{seed}-{batch}")
    return [[line for line in labelled if rng.random() < rules.INCLUSION] for _ in range(runs)]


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


def order(entropy, candidates):
    """The candidates (indices into the pool) from the highest vote entropy down; ties by index."""
    return [candidates[i] for i in numpy.lexsort((candidates, -entropy[candidates]))]


def pick(run, batch, pool, picked, wanted):
    """The next wanted examples of the pool to label, after those picked, by the committee of
    the batch's number."""
    labelled = run.boot_lines + [run.stream_lines[i] for i in sorted(picked)]
    triples = []
    for i, member in enumerate(resample(labelled, run.s.runs, run.seed, batch)):
        train = run.path("qbc", f"member-{i}.arff")
        lines.write_dataset(train, run.plain, member)
        triples.append(Triple(train, pool, train + ".predict"))
    run.learner.learn(triples)
    entropy = vote_entropy([predictions.predicted(t.out) for t in triples])
    taken = set(picked)
    return order(entropy, [i for i in range(len(entropy)) if i not in taken])[:wanted]


def curve(run):
    batches = itertools.count()
    return uncertainty.pool_curve(run, "qbc", lambda run, train, pool, picked, wanted:
                                  pick(run, next(batches), pool, picked, wanted))


def needs(settings):
    if settings.runs < 2:
        return "the method qbc needs a committee: --runs 2 or more"
    return None


METHOD = Method("qbc", 52, curve, "tab:pink", "-.", title="query by committee",
                baselines=("passive", "bagged"), headline=("passive",), default=False,
                needs=needs)
