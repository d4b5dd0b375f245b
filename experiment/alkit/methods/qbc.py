"""Query by committee (with `--methods` only): uncertainty sampling's batches from the bootstrap
set, each chosen by a committee of R (`--runs`) models, each on a resample of the labels so far
in which every label is kept with probability 0.66 as carve keeps it (drawn by Python's
`random.Random("qbc-SEED-BATCH")`, BATCH the batch's number in the seed from 0), predicting the
stream; the examples of the highest vote entropy −Σ<sub>c</sub> (V<sub>c</sub>/R)
log(V<sub>c</sub>/R) over the members' predicted classes are labelled next, ties by stream order
(`qbc/member-I.arff` and its predictions hold the last batch's committee); one model, scored at
`active`'s label counts. Any learner; `--runs 1` is refused.

The members learn through the learner's interface, so that every backend can be one."""

import random

from .. import lines, measures, predictions, rules
from ..learners import Triple
from . import Method, _pool


def resample(labelled, runs, seed, batch):
    """The committee's training sets before one batch: runs resamples of the labelled lines,
    each line kept in each with the inclusion probability, as carve keeps the bootstrap set's
    examples in its resamples. The draws are random.Random(f"qbc-{seed}-{batch}")'s, seeded by
    the seed and the batch's number in the seed (0, 1, ...) so that a run is reproducible:
    member by member, one draw per line in order, the line kept when the draw is below
    rules.INCLUSION."""
    rng = random.Random(f"qbc-{seed}-{batch}")
    return [[line for line in labelled if rng.random() < rules.INCLUSION] for _ in range(runs)]


def pick(seed, scorer, step):
    """The next step.wanted examples of the pool to label, by the committee of the batch's
    number."""
    labelled = seed.boot_lines + [seed.stream_lines[i] for i in sorted(step.picked)]
    triples = []
    for i, member in enumerate(resample(labelled, seed.settings.runs, seed.seed, step.batch)):
        train = seed.path("qbc", f"member-{i}.arff")
        lines.write_dataset(train, seed.plain, member)
        triples.append(Triple(train, step.pool, train + ".predict"))
    scorer.learner.learn(triples)
    entropy = measures.vote_entropy([predictions.predicted(t.out) for t in triples])
    return _pool.rank(entropy, step.picked, step.wanted)


def curve(seed, scorer):
    return _pool.pool_curve(seed, scorer, "qbc", pick)


def needs(settings):
    if settings.runs < 2:
        return "the method qbc needs a committee: --runs 2 or more"
    return None


METHOD = Method("qbc", 52, curve, "tab:pink", "-.", title="query by committee",
                baselines=("passive", "bagged"), headline=("passive",), default=False,
                needs=needs, options=(_pool.BATCH,))
