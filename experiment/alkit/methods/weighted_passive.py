"""Passive learning's labels with active learning's weights: the bootstrap set as the walk
weighs it, and the walk's own mix of weights on passive learning's stream labels. The k-th label
passive learning draws takes the weight of the k-th label the walk paid for, so that at every
point the control's weights are the walk's, as many of each, and a label keeps its weight from
point to point. It separates what the weights do from what the queries buy."""

from .. import lines
from . import Method


def weighted_sets(labels, bootstrap, stream_lines, walk_weights, order):
    """The weighted stream lines at each label count in labels: passive learning's sets (order:
    its draw of the stream, seed.passive_order), each in stream order, the label drawn k-th
    weighted walk_weights[k], the weight of the walk's k-th stream label."""
    weight = dict(zip(order, walk_weights))
    return [[lines.weighted_line(stream_lines[i], weight[i])
             for i in sorted(order[: count - bootstrap])] for count in labels]


def curve(run):
    walk = [lines.cut_weight("pool.im", 0, line)[1] for line in run.weighted[run.bootstrap:]]
    return run.committee_curve("weighted-passive", run.weighted_header, [
        (at, run.boot_weighted + chosen) for at, chosen in
        zip(run.seen, weighted_sets(run.labels, run.bootstrap, run.stream_lines, walk,
                                     run.passive_order))])


METHOD = Method("weighted-passive", 40, curve, "tab:cyan", ":", baselines=("passive", "bagged"),
                headline=("passive",))
