"""The kit's pool strategies in a session: batch after batch, each chosen from the labels so
far by the experiment's own definition of the method (methods/_pool.py's next_batch for a
method that scores the pool, the method's pick for query by committee). A batch is chosen once
the one before it is answered; what a batch was chosen from is kept with it, so an undone answer
makes the batches after it again. These methods give no weights: their answers are no sample of
the pool, and no estimate is made from them."""

import dataclasses
import hashlib
import json
import os

from .. import lines, tables
from ..methods import REGISTRY, _pool
from .walk import Ask, cold_start_ids

FIRST = "drawn at random from the pool to start from"


@dataclasses.dataclass
class _Run:
    """What a method's pick(seed, scorer, step) reads of an experiment's seed and its scorer,
    for a session: the labelled examples (boot_lines), the pool's lines with the labels so far
    (stream_lines), the header (plain), the options (settings), the seed, the learner and a
    directory of its own (path)."""

    boot_lines: list
    stream_lines: list
    plain: list
    settings: object
    seed: int
    learner: object
    directory: str

    def path(self, *parts):
        os.makedirs(os.path.join(self.directory, *parts[:-1]), exist_ok=True)
        return os.path.join(self.directory, *parts)


@dataclasses.dataclass(frozen=True)
class _Options:
    runs: int
    uncertainty: str


class PoolStrategy:
    """One of the registry's pool methods over a session."""

    def __init__(self, session):
        self.session = session
        self.name = session.description["method"]
        self.state = os.path.join(session.directory, "state")
        self.definition = REGISTRY[self.name]

    weights = False

    def path(self, *parts):
        return os.path.join(self.state, *parts)

    def first(self):
        return cold_start_ids(self.session) if not self.session.data.seed_lines else []

    def asks(self, answers):
        boot = self.first()
        asks = [Ask(i, None, FIRST) for i in boot]
        if any(i not in answers for i in boot):
            return asks
        kept = self.path("batches.json")
        try:
            with open(kept) as f:
                batches = json.load(f)
        except (OSError, ValueError):
            batches = []
        done = []
        labelled = list(boot)
        for batch in batches:
            if batch.get("from") != self.key(labelled, answers):
                break
            done.append(batch)
            if any(i not in answers for i in batch["ids"]):
                break
            labelled += batch["ids"]
        else:
            done = self.grow(done, labelled, answers)
        if done != batches:
            lines.write_whole(kept, json.dumps(done))
        for batch in done:
            asks += [Ask(i, None, why) for i, why in zip(batch["ids"], batch["why"])]
        return asks

    def key(self, labelled, answers):
        return hashlib.sha256(json.dumps([self.session.key, [
            (i, answers[i].label) for i in labelled]]).encode()).hexdigest()

    def grow(self, done, labelled, answers):
        """The batches with one more, chosen from the labels of labelled, when every batch so far
        is answered and the pool is not used up."""
        if done and any(i not in answers for i in done[-1]["ids"]):
            return done
        left = len(self.session.data.prefixes) - len(labelled)
        if left <= 0:
            return done
        size = min(self.session.options["batch"], left)
        ids, why = self.choose(labelled, answers, size, len(done))
        return done + [{"from": self.key(labelled, answers), "ids": ids, "why": why}]

    def labelled_lines(self, labelled, answers):
        data = self.session.data
        return data.seed_lines + [data.line(i, answers[i].label) for i in labelled
                                  if answers[i].label is not None]

    def choose(self, labelled, answers, size, number):
        """size pool examples outside labelled, chosen by the method from the labels so far."""
        data = self.session.data
        directory = self.path("pool")
        os.makedirs(directory, exist_ok=True)
        pool = os.path.join(self.session.directory, "pool.arff")
        train = os.path.join(directory, "train.arff")
        lines.write_dataset(train, data.header, self.labelled_lines(labelled, answers))
        measure = self.session.options["uncertainty"]
        # The pool's table is parsed once, for the learner and the features alike.
        reader = tables.Reader()
        learner = self.session.learner(reader)
        try:
            if self.definition.score is None:
                known = {i: data.line(i, answers[i].label) for i in labelled
                         if answers[i].label is not None}
                run = _Run(data.seed_lines, [known.get(i, p + ",?") for i, p in
                                             enumerate(data.prefixes)], data.header,
                           _Options(self.session.options["runs"], measure),
                           self.session.options["seed"], learner, directory)
                # The labels so far are the labelled examples and the pool's answered ones.
                step = _pool.Step(train, pool, tuple(i for i in labelled if i in known), size,
                                  number)
                chosen = _pool.checked(self.name, self.session.options["seed"],
                                       self.definition_pick()(run, run, step), step,
                                       len(data.prefixes))
                # Examples skipped are labelled for the pick's purposes: never asked again.
                chosen = [i for i in chosen if i not in labelled][:size]
                return chosen, [f"{self.definition.label}: among the most disputed"] * len(chosen)
            probabilities = confidences = None
            if measure == "least-confident":
                confidences = learner.confidences(train, pool)
            else:
                probabilities = learner.probabilities(train, pool)
            features = tables.features(reader.table(pool))
            batch = _pool.next_batch(features, labelled, probabilities, size, self.name, measure,
                                     confidences)
        finally:
            learner.close()
        return list(batch.indices), [f"{self.definition.label}: {measure} {s:.3g}"
                                     for s in batch.scores]

    def definition_pick(self):
        import importlib
        return importlib.import_module(f"..methods.{self.name}", __package__).pick

    def weighted(self, answers):
        """The labels paid, without weights: the method gives none."""
        data = self.session.data
        return data.header, data.seed_lines + [data.line(i, a.label) for i, a in answers.items()
                                               if a.label is not None]
