"""The system's walk with the fixed committee, on a user's pool: carve deals the labelled
examples into the committee's resamples, the learner trains the committee and predicts the pool,
and the active learner walks the pool, its class unknown. The walk's decision needs only the
committee's predictions, so one walk over the whole pool says which examples to ask about, each
with its weight.

With labelled examples given, carve takes them all (s = 1) and the stream is the whole pool.
A cold start draws the examples to label first as the experiment draws its bootstrap set: carve
with the bootstrap fraction on the pool, dealing the row ids first (carve's draws do not depend
on the lines, so the same seed deals the pool the same way) and, once those are labelled, the
pool itself. The walk's queried examples are found the same way: the active learner walks a
stream of row ids with the same committee's predictions and seed."""

import dataclasses
import hashlib
import json
import os
import shutil
import types

from .. import lines, predictions, rules
from ..errors import KitError
from ..learners import Triple
from ..methods import adaptive
from ..settings import Settings

IDS_HEADER = ["@relation ids", "@attribute id numeric", "@data"]


@dataclasses.dataclass(frozen=True)
class Ask:
    """One example to ask about: its row id, its importance weight (None for a method that
    gives none) and why it was chosen."""

    id: int
    weight: float | None
    why: str


@dataclasses.dataclass
class Plan:
    """What the walk decided: the examples drawn to label first (a cold start), then, once they
    are labelled, the walk's queries in stream order, and the stream's row ids."""

    bootstrap: list
    queried: list  # [(id, weight)], None until the bootstrap set is labelled
    stream: list | None


def why(weight):
    if weight == rules.DISAGREEMENT_WEIGHT:
        return "the committee disagrees: every such example is asked"
    return "the committee agrees: one such example in ten is asked, drawn at random"


def stored(path, key):
    """What the state file path holds when it was made for key; {} when it was made for
    another, or is missing or damaged (it is made again)."""
    try:
        with open(path) as f:
            found = json.load(f)
    except (OSError, ValueError):
        return {}
    return found if isinstance(found, dict) and found.get("key") == key else {}


def cold_start_ids(session):
    """The pool examples a cold start labels first: carve's bootstrap set of row ids, kept in
    state/split/; [] when labelled examples were given."""
    if session.data.seed_lines:
        return []
    directory = os.path.join(session.directory, "state", "split")
    kept = os.path.join(directory, "ids.json")
    found = stored(kept, session.key)
    if found:
        return found["bootstrap"]
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    ids = [str(i) for i in range(len(session.data.prefixes))]
    lines.write_dataset(os.path.join(directory, "pool.arff"), IDS_HEADER, ids)
    session.programs.carve(session.options["bootstrap_fraction"], directory, session.env)
    boot = [int(i) for i in lines.read_dataset_lines(os.path.join(directory, "pool.passive"))[1]]
    if not boot:
        raise KitError(f"{session.directory}: the cold start drew no example to label first;"
                       " raise --cold-start")
    lines.write_whole(kept, json.dumps({"key": session.key, "bootstrap": boot}))
    return boot


class FixedCommittee:
    """The walk of one session; state: the session's state directory."""

    name = "active"
    weights = True
    committee_about = "the fixed committee's vote, which learnt from none of the answers: unbiased"
    cross_validated = True

    def __init__(self, session):
        self.session = session
        self.state = os.path.join(session.directory, "state")
        self.programs = session.programs
        self.env = session.env

    def path(self, *parts):
        return os.path.join(self.state, *parts)

    # The plan, kept in state/plan.json while what it was made from stays the same.

    def labelled(self, boot, answers):
        """The answers of the examples the committee learns from, and the key of a plan made
        from them."""
        labelled = {i: answers[i].label for i in boot if i in answers and answers[i].label}
        return labelled, hashlib.sha256(json.dumps([self.session.key, sorted(labelled.items())])
                                        .encode()).hexdigest()

    def plan(self, answers):
        boot = self.bootstrap_ids()
        labelled, key = self.labelled(boot, answers)
        kept = self.path("plan.json")
        found = stored(kept, key)
        if found:
            return Plan(boot, found["queried"] and [tuple(q) for q in found["queried"]],
                        found["stream"])
        if len(labelled) < len(boot):
            plan = Plan(boot, None, None)
        else:
            plan = self.walk(labelled)
        lines.write_whole(kept, json.dumps({"key": key, "queried": plan.queried,
                                            "stream": plan.stream}))
        return plan

    def bootstrap_ids(self):
        return cold_start_ids(self.session)

    def walk(self, labelled):
        """Carve, the committee and the walk, from the labelled examples."""
        stream = self.carve(labelled)
        active = self.path("active")
        learner = self.session.learner()
        try:
            boots = [os.path.join(active, "bootstrap", f"pool-{i}.boot")
                     for i in range(rules.COMMITTEE)]
            learner.learn([Triple(b, os.path.join(active, "pool.stream"), b + ".predict")
                           for b in boots])
        finally:
            learner.close()
        self.programs.walk("active/pool", rules.COMMITTEE, "active/bootstrap/pool", self.state,
                           self.env)
        queried = self.walked_ids("ids", stream, rules.COMMITTEE, "active/bootstrap/pool",
                                  self.env, os.path.join(active, "pool.im"))
        return Plan(self.bootstrap_ids(), queried, stream)

    def carve(self, labelled):
        """Carve on the labelled examples, in state/active/: pool.bootstrap, the labelled
        examples weighted as the walk weighs them, and pool.stream, the stream's lines, class
        '?', in the walk's order; the stream's row ids. Also the walk's retrain scripts, which
        do nothing."""
        data = self.session.data
        active = self.path("active")
        shutil.rmtree(active, ignore_errors=True)
        os.makedirs(active)
        if data.seed_lines:
            lines.write_dataset(os.path.join(active, "pool.arff"), data.header, data.seed_lines)
            self.programs.carve(1.0, active, self.env)
            stream = list(range(len(data.prefixes)))
            lines.write_dataset(os.path.join(active, "pool.stream"), data.header,
                                data.pool_lines())
        else:
            pool = [data.line(i, labelled[i]) if i in labelled else data.prefixes[i] + ",?"
                    for i in range(len(data.prefixes))]
            lines.write_dataset(os.path.join(active, "pool.arff"), data.header, pool)
            self.programs.carve(self.session.options["bootstrap_fraction"], active, self.env)
            stream = [int(i) for i in lines.read_dataset_lines(self.path("split",
                                                                         "pool.stream"))[1]]
        for script in ("duoretrain", "polyretrain"):
            if not os.path.lexists(self.path(script)):
                os.symlink(shutil.which("true") or "/bin/true", self.path(script))
        return stream

    def walked_ids(self, name, stream, committee, members, env, walked):
        """The row ids the walk of the pool's lines queried, with their weights: the walk of
        the same stream's row ids in state/NAME/, with the same predictions and seed; walked:
        the pool walk's pool.im."""
        ids = self.path(name)
        shutil.rmtree(ids, ignore_errors=True)
        os.makedirs(ids)
        header = lines.read_dataset_lines(self.path("active", "pool.stream"))[0]
        lines.write_dataset(os.path.join(ids, "pool.stream"), header, [str(i) for i in stream])
        lines.write_dataset(os.path.join(ids, "pool.bootstrap"), header, [])
        self.programs.walk(f"{name}/pool", committee, members, self.state, env)
        queried = [(int(i), w) for i, w in (lines.cut_weight(ids, n, line) for n, line in
                                             enumerate(lines.read_dataset_lines(
                                                 os.path.join(ids, "pool.im"))[1]))]
        # The walk of the pool and the walk of its row ids make the same draws on the same
        # predictions: the lines queried are the pool's lines of the ids queried.
        grown = lines.read_dataset_lines(walked)[1]
        appended = grown[len(grown) - len(queried):] if queried else []
        data = self.session.data
        if appended != [lines.weighted_line(data.prefixes[i] + ",?", w) for i, w in queried]:
            raise KitError(f"{walked}: the walk of the pool and of its row ids differ")
        return queried

    # What the session asks and keeps.

    def asks(self, answers):
        """Every example the method asks about, in order, as far as the answers so far let it
        decide."""
        plan = self.plan(answers)
        first = [Ask(i, 1.0, "drawn at random from the pool to train the committee")
                 for i in plan.bootstrap]
        if plan.queried is None:
            return first
        return first + [Ask(i, w, why(w)) for i, w in plan.queried]

    def committee_predictions(self):
        """The fixed committee's members' predicted class numbers on the stream, one list per
        member."""
        return [[int(p) for p in predictions.predicted(self.path(
            "active", "bootstrap", f"pool-{i}.boot.predict"))] for i in range(rules.COMMITTEE)]

    def weighted(self, answers):
        """The labelled examples with their weights as the walk's weighted training set holds
        them: the labelled examples the committee was trained on, weight 1, then the walk's
        answered queries in order; skipped examples left out."""
        plan = self.plan(answers)
        if plan.queried is None:
            return None, []
        header, boot = lines.read_dataset_lines(self.path("active", "pool.bootstrap"))
        data = self.session.data
        grown = [lines.weighted_line(data.line(i, answers[i].label), w) for i, w in plan.queried
                 if i in answers and answers[i].label is not None]
        return header, boot + grown


class AdaptiveCommittee(FixedCommittee):
    """The experiment's adaptive committee on a user's pool: the walk in segments of the
    stream, the committee retrained before each from the labels answered so far, each segment
    walked by the experiment's own code (methods.adaptive.walk_segment) once every query of the
    segments before it is answered. A skipped query is left out of the labels retrained on."""

    name = "adaptive"
    committee_about = ("each segment's committee's vote on its segment, which learnt only from"
                       " the answers before the segment: unbiased for the mean error of the"
                       " committees in turn, no one model's")
    # A fold's model learns from later answers, which the retrained committees chose after
    # seeing the fold's own: no figure is given from such a model.
    cross_validated = False
    segments = 0  # the segments the last plan walked

    def segment_size(self, stream):
        # Settings' own rule, so that a session's segments are the experiment's.
        return Settings.segment_size(types.SimpleNamespace(
            **adaptive.parse_committee(self.session.options["committee"])), stream)

    def plan(self, answers):
        boot = self.bootstrap_ids()
        labelled, key = self.labelled(boot, answers)
        self.segments = 0
        if len(labelled) < len(boot):
            return Plan(boot, None, None)
        kept = self.path("plan.json")
        found = stored(kept, key)
        if found:
            stream, segments = found["stream"], found["segments"]
        else:
            stream, segments = self.carve(labelled), []
        header, weighted = lines.read_dataset_lines(self.path("active", "pool.bootstrap"))
        stream_header, stream_lines = lines.read_dataset_lines(self.path("active", "pool.stream"))
        data = self.session.data
        size = self.segment_size(len(stream))
        queried = []
        for k, offset in enumerate(range(0, len(stream), size)):
            # A segment's walk stays while the answers it was retrained from stay the same.
            chain = hashlib.sha256(json.dumps([key, [(i, answers[i].label) for i, _ in queried]])
                                   .encode()).hexdigest()
            if k < len(segments) and segments[k]["key"] == chain:
                got = [tuple(q) for q in segments[k]["queried"]]
            else:
                del segments[k:]
                got = self.walk_segment(k, header, weighted, stream_header,
                                        stream_lines[offset: offset + size],
                                        stream[offset: offset + size])
                segments.append({"key": chain, "queried": got})
                lines.write_whole(kept, json.dumps({"key": key, "stream": stream,
                                                    "segments": segments}))
            queried += got
            self.segments = k + 1
            if any(i not in answers for i, _ in got):
                break
            weighted = weighted + [lines.weighted_line(data.line(i, answers[i].label), w)
                                   for i, w in got if answers[i].label is not None]
        if not found:
            lines.write_whole(kept, json.dumps({"key": key, "stream": stream,
                                                "segments": segments}))
        return Plan(boot, queried, stream)

    def walk_segment(self, k, header, weighted, stream_header, segment, ids):
        """Segment k's queries, (row id, weight), from the committee retrained on weighted."""
        shutil.rmtree(self.path("adaptive", f"segment-{k}"), ignore_errors=True)
        runs = self.session.options["runs"]
        learner = self.session.learner()
        try:
            adaptive.walk_segment(_Runner(self, learner), k, header, weighted, stream_header,
                                  segment, runs, self.session.options["seed"])
        finally:
            learner.close()
        env = dict(self.env, ALKIT_SEED=str(adaptive.segment_seed(self.session.options["seed"],
                                                                   k)))
        return self.walked_ids(os.path.join("ids", f"segment-{k}"), ids, runs,
                               os.path.join("adaptive", f"segment-{k}", "committee", "member"),
                               env, self.path("adaptive", f"segment-{k}", "pool.im"))

    def committee_predictions(self):
        """Over the stream walked, each segment's committee's predicted class numbers on its
        segment, one list per member."""
        members = [[] for _ in range(self.session.options["runs"])]
        for k in range(self.segments):
            for i, member in enumerate(members):
                member += [int(p) for p in predictions.predicted(self.path(
                    "adaptive", f"segment-{k}", "committee", f"member-{i}.boot.predict"))]
        return members


class _Runner:
    """What methods.adaptive.walk_segment runs with, in the session's state directory."""

    def __init__(self, committee, learner):
        self.committee = committee
        self.learner = learner
        self.path = committee.path

    def sample(self, directory, header, data):
        os.makedirs(directory, exist_ok=True)
        weighted = os.path.join(directory, "train.im")
        lines.write_dataset(weighted, header, data)
        c = self.committee
        c.programs.costing(weighted, directory, c.session.options["runs"], c.env)

    def walk(self, stem, committee, members, seed):
        c = self.committee
        return c.programs.walk(stem, committee, members, c.state,
                               dict(c.env, ALKIT_SEED=str(seed)))
