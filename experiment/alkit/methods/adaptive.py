"""The adaptive committee: retrained before every segment of N stream examples, a model on each
of R costing samples of the weighted set so far, and the active learner walking the segment
with that set as its bootstrap set."""

import hashlib
import os

from .. import lines
from ..learners import Triple
from . import Method


def segment_seed(seed, segment):
    """The ALKIT_SEED of one segment of the adaptive walk: the segments of a seed must not
    repeat each other's draws, nor those of the next seed."""
    digest = hashlib.sha256(f"{seed}:{segment}".encode()).digest()
    return int.from_bytes(digest[:4], "big")


def curve(run):
    size = run.s.segment
    runs = run.s.runs
    header = run.weighted_header
    weighted = list(run.boot_weighted)
    planned = []
    for k, offset in enumerate(range(0, len(run.stream_lines), size)):
        run.check_stop()
        name = os.path.join("adaptive", f"segment-{k}")
        directory = run.path(name)
        committee = os.path.join(directory, "committee")
        segment = run.stream_lines[offset: offset + size]
        run.sample(committee, header, weighted)
        lines.rewrite(os.path.join(directory, "pool.bootstrap"),
                      lines.read_text(os.path.join(committee, "train.im")))
        lines.write_dataset(os.path.join(directory, "pool.stream"), run.stream_header, segment)
        run.learner.learn([Triple(os.path.join(committee, f"binary-{i}"),
                                  os.path.join(directory, "pool.stream"),
                                  os.path.join(committee, f"member-{i}.boot.predict"))
                           for i in range(runs)])
        walk = run.walk(os.path.join(name, "pool"), runs, os.path.join(name, "committee", "member"),
                        segment_seed(run.seed, k))
        _, grown = lines.read_dataset_lines(os.path.join(directory, "pool.im"))
        final = offset + len(segment) == len(run.stream_lines)
        for seen, q in run.schedule.points(walk, len(segment), offset, final):
            planned.append((seen, grown[: len(weighted) + q]))
        weighted = grown
    return run.committee_curve("adaptive", header, planned)


def needs(settings):
    if settings.segment is None:
        return "the method adaptive needs --committee adaptive:N"
    return None


METHOD = Method("adaptive", 60, curve, "tab:brown", "--", baselines=("passive", "bagged"),
                default=False, needs=needs)
