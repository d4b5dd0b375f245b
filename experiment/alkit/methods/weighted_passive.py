"""Passive learning's labels with the walk's own mix of weights: the bootstrap set at 1, and the
k-th stream label passive learning draws at the weight of the k-th stream label the walk paid for
(1 for a query where the committee agreed, 0.1 where it disagreed), through `costing` and the
vote (or one weighted model): what the weights cost, apart from what the queries buy. At every
point it holds as many labels of each weight as active learning, so the rejection samples are as
large in expectation and the effective sample size is the same, and a label keeps its weight
from point to point. The mix itself rather than a matched effective sample size alone: rejection
sampling keeps a label with its weight, so the samples' size and make-up follow how many labels
weigh 1 and how many 0.1, which two mixes of one effective sample size need not share."""

from .. import lines
from . import Method


def weighted_sets(labels, bootstrap, stream_lines, walk_weights, order):
    """The weighted stream lines at each label count in labels: passive learning's sets (order:
    its draw of the stream, seed.passive_order), each in stream order, the label drawn k-th
    weighted walk_weights[k], the weight of the walk's k-th stream label."""
    weight = dict(zip(order, walk_weights))
    return [[lines.weighted_line(stream_lines[i], weight[i])
             for i in sorted(order[: count - bootstrap])] for count in labels]


def curve(seed, scorer):
    walk = [lines.cut_weight("pool.im", 0, line)[1] for line in seed.weighted[seed.bootstrap:]]
    return scorer.committee_curve("weighted-passive", seed.weighted_header, [
        (at, seed.boot_weighted + chosen) for at, chosen in
        zip(seed.seen, weighted_sets(seed.labels, seed.bootstrap, seed.stream_lines, walk,
                                      seed.passive_order))])


METHOD = Method("weighted-passive", 40, curve, "tab:cyan", ":", baselines=("passive", "bagged"),
                headline=("passive",))
