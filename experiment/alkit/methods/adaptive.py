"""With `--committee adaptive:N` only: the stream in segments of N examples (`adaptive:P%`: of
P% of the stream, rounded up to a multiple of 10); before each, the
committee is retrained, one model on each of R resamples of the labels paid so far, each label
kept with carve's inclusion probability 0.66 whatever its weight (`costing` on the labels
weighted 0.66), and the learner program walks the segment with the weighted set reached so far
as its `pool.bootstrap` (`adaptive/segment-K/`): the retrained committee of the
importance-weighted active-learning literature, from the unchanged programs. The importance
weights still make the training sets that are scored. The committee's disagreement on each
segment is in the progress lines and in results.json (`segment_disagreement`, percent).

Drawn by the importance weights instead, a set of weight-1 labels would give R copies of itself
and a committee that never disagrees."""

import dataclasses
import hashlib
import math
import os

from .. import lines, measures, predictions, rules
from ..errors import OptionError
from ..learners import Triple
from . import Method, Option


def segment_seed(seed, segment):
    """The ALKIT_SEED of one segment of the adaptive walk: the segments of a seed must not
    repeat each other's draws, nor those of the next seed."""
    digest = hashlib.sha256(f"{seed}:{segment}".encode()).digest()
    return int.from_bytes(digest[:4], "big")


def curve(seed, scorer):
    size = seed.settings.segment_size(len(seed.stream_lines))
    if seed.settings.segment_share is not None:
        scorer.say(f"adaptive ({seed.settings.committee}): segments of {size} of the"
                   f" {len(seed.stream_lines)} stream examples")
    runs = seed.settings.runs
    header = seed.weighted_header
    weighted = list(seed.boot_weighted)
    planned = []
    shares = []
    scorer.record("segment_disagreement", shares)
    for k, offset in enumerate(range(0, len(seed.stream_lines), size)):
        scorer.check_stop()
        segment = seed.stream_lines[offset: offset + size]
        walked = walk_segment(scorer, k, header, weighted, seed.stream_header, segment, runs,
                              seed.seed)
        shares.append(walked.disagreement)
        scorer.say(f"adaptive segment {k}: the committee disagrees on {shares[-1]:.1f}% of it")
        walk, grown = walked.walk, walked.grown
        final = offset + len(segment) == len(seed.stream_lines)
        points, cut = scorer.scored(walk, len(segment), len(weighted), offset, final)
        for seen, q in points:
            planned.append((seen, grown[: len(weighted) + q]))
        if cut:
            break
        weighted = grown
    return scorer.committee_curve("adaptive", header, planned)


@dataclasses.dataclass(frozen=True)
class Segment:
    """One segment walked: the walk's result, the retrained committee's disagreement on the
    segment (percent), the weighted set the walk grew (the one given, then its queries)."""

    walk: object
    disagreement: float
    grown: list


def walk_segment(runner, k, header, weighted, stream_header, segment, runs, seed):
    """Retrains the committee on the weighted lines and walks segment k (its lines) with it, in
    the runner's adaptive/segment-K/: the experiment's scorer and a labelling session both walk
    their segments here. The runner has path(*parts) in its directory, sample(directory,
    header, lines) (costing's R samples), a learner and walk(stem, committee, members, seed)."""
    name = os.path.join("adaptive", f"segment-{k}")
    directory = runner.path(name)
    committee = os.path.join(directory, "committee")
    runner.sample(committee, header, members(weighted))
    lines.write_dataset(os.path.join(directory, "pool.bootstrap"), header, weighted)
    lines.write_dataset(os.path.join(directory, "pool.stream"), stream_header, segment)
    outs = [os.path.join(committee, f"member-{i}.boot.predict") for i in range(runs)]
    runner.learner.learn([Triple(os.path.join(committee, f"binary-{i}"),
                                 os.path.join(directory, "pool.stream"), out)
                          for i, out in enumerate(outs)])
    share = 100 * measures.disagreement([predictions.predicted(out) for out in outs])
    walk = runner.walk(os.path.join(name, "pool"), runs, os.path.join(name, "committee", "member"),
                       segment_seed(seed, k))
    _, grown = lines.read_dataset_lines(os.path.join(directory, "pool.im"))
    return Segment(walk, share, grown)


def members(weighted):
    """The weighted lines with every weight the inclusion probability, for costing to draw the
    committee's members from."""
    return [lines.weighted_line(lines.cut_weight("adaptive", 0, line)[0], rules.INCLUSION)
            for line in weighted]


def parse_committee(text):
    """--committee: the segment N of adaptive:N (None for fixed), or for adaptive:P%, a share
    of the stream that each run resolves on its own, the least segment and P / 100."""
    if text == "fixed":
        return {"segment": None, "segment_share": None}
    kind, _, size = str(text).partition(":")
    if kind == "adaptive" and size.endswith("%"):
        try:
            share = float(size[:-1]) / 100
        except ValueError:
            share = math.nan
        if 0 < share <= 1:
            return {"segment": rules.CADENCE, "segment_share": share}
    elif kind == "adaptive" and size.isdigit() and int(size) >= rules.CADENCE \
            and int(size) % rules.CADENCE == 0:
        return {"segment": int(size), "segment_share": None}
    raise OptionError(f"--committee {text!r}: use fixed or adaptive:N, N a positive multiple of"
                      f" {rules.CADENCE}, or adaptive:P%, P in (0, 100]")


def _check_committee(settings):
    if settings.segment is not None and "adaptive" not in settings.methods:
        return (f"--committee {settings.committee} is for the method adaptive, which"
                " --methods leaves out")
    return None


COMMITTEE = Option("committee", "fixed", "fixed, or adaptive:N: also retrain the committee every N"
                   " stream examples (the method adaptive); adaptive:P%%: every P%% of the stream,"
                   " rounded up to a multiple of 10",
                   parse=parse_committee, fields=("segment", "segment_share"),
                   check=_check_committee, adds=True)


def needs(settings):
    if settings.segment is None:
        return "the method adaptive needs --committee adaptive:N or adaptive:P%"
    return None


METHOD = Method("adaptive", 60, curve, "tab:brown", "--", baselines=("passive", "bagged"),
                default=False, needs=needs, own_points=True,
                options=(COMMITTEE,), figures=("segment_disagreement",))
