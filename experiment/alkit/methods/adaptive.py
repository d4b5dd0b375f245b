"""The adaptive committee: retrained before every segment of N stream examples (or of a share of
the stream, rounded up to whole retrain intervals), a model on each of R resamples of the labels
so far, and the active learner walking the segment with the weighted set so far as its
bootstrap set.

The members are drawn as carve draws its resamples: every label paid so far enters each member
with the inclusion probability, whatever its weight (costing on the labels weighted by it).
Drawn by the importance weights instead, a set of weight-1 labels gives R copies of itself and
a committee that never disagrees. The weights still make the final training set."""

import hashlib
import os

from .. import lines, predictions, rules
from ..learners import Triple
from . import Method


def segment_seed(seed, segment):
    """The ALKIT_SEED of one segment of the adaptive walk: the segments of a seed must not
    repeat each other's draws, nor those of the next seed."""
    digest = hashlib.sha256(f"{seed}:{segment}".encode()).digest()
    return int.from_bytes(digest[:4], "big")


def curve(run):
    size = run.s.segment_size(len(run.stream_lines))
    if run.s.segment_share is not None:
        run.say(f"adaptive ({run.s.committee}): segments of {size} of the"
                f" {len(run.stream_lines)} stream examples")
    runs = run.s.runs
    header = run.weighted_header
    weighted = list(run.boot_weighted)
    planned = []
    shares = run.segment_disagreement = []
    for k, offset in enumerate(range(0, len(run.stream_lines), size)):
        run.check_stop()
        name = os.path.join("adaptive", f"segment-{k}")
        directory = run.path(name)
        committee = os.path.join(directory, "committee")
        segment = run.stream_lines[offset: offset + size]
        run.sample(committee, header, members(weighted))
        lines.write_dataset(os.path.join(directory, "pool.bootstrap"), header, weighted)
        lines.write_dataset(os.path.join(directory, "pool.stream"), run.stream_header, segment)
        outs = [os.path.join(committee, f"member-{i}.boot.predict") for i in range(runs)]
        run.learner.learn([Triple(os.path.join(committee, f"binary-{i}"),
                                  os.path.join(directory, "pool.stream"), out)
                           for i, out in enumerate(outs)])
        shares.append(100 * disagreement([predictions.predicted(out) for out in outs]))
        run.say(f"adaptive segment {k}: the committee disagrees on {shares[-1]:.1f}% of it")
        walk = run.walk(os.path.join(name, "pool"), runs, os.path.join(name, "committee", "member"),
                        segment_seed(run.seed, k))
        _, grown = lines.read_dataset_lines(os.path.join(directory, "pool.im"))
        final = offset + len(segment) == len(run.stream_lines)
        points, cut = run.scored(walk, len(segment), len(weighted), offset, final)
        for seen, q in points:
            planned.append((seen, grown[: len(weighted) + q]))
        if cut:
            break
        weighted = grown
    return run.committee_curve("adaptive", header, planned)


def members(weighted):
    """The weighted lines with every weight the inclusion probability, for costing to draw the
    committee's members from."""
    return [lines.weighted_line(lines.cut_weight("adaptive", 0, line)[0], rules.INCLUSION)
            for line in weighted]


def disagreement(votes):
    """The share of examples on which the members' predicted classes are not all the same."""
    examples = len(votes[0]) if votes else 0
    return sum(1 for example in zip(*votes) if len(set(example)) > 1) / examples \
        if examples else 0.0


def needs(settings):
    if settings.segment is None:
        return "the method adaptive needs --committee adaptive:N or adaptive:P%"
    return None


METHOD = Method("adaptive", 60, curve, "tab:brown", "--", baselines=("passive", "bagged"),
                default=False, needs=needs)
