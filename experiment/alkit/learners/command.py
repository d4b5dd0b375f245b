"""Learners outside the kit's process, through the file contract: an outside command, and the
check of every prediction file such a learner writes."""

import os

from .. import predictions, programs, tables
from ..errors import KitError
from . import Learner


class Command(Learner):
    """An outside learner, called as COMMAND [--weighted] TRAIN TEST OUT [TRAIN TEST OUT ...].
    Files whose names do not end in ".arff" are handed over through links that do, made for
    the call: learners such as Weka choose their reader by the name."""

    def __init__(self, words, batch, env):
        self.words = words
        self.batch = batch
        self.env = env

    def learn(self, triples, weighted=False):
        flags = ["--weighted"] if weighted else []
        calls = [triples] if self.batch else [[t] for t in triples]
        for call in calls:
            links = {}
            for path in (p for t in call for p in (t.train, t.test)):
                if not path.endswith(".arff") and path not in links:
                    links[path] = path + ".arff"
                    if os.path.lexists(links[path]):
                        os.remove(links[path])
                    os.symlink(os.path.basename(path), links[path])
            try:
                programs.run(self.words + flags + [p for t in call for p in (
                    links.get(t.train, t.train), links.get(t.test, t.test), t.out)],
                             env=self.env, name="learner")
            finally:
                for link in links.values():
                    os.remove(link)


class Checked(Learner):
    """A learner outside the kit's process whose every prediction file is checked right after
    the call: one line "index predicted score true" per data line of TEST, with TEST's true
    class numbers."""

    def __init__(self, inner, name, classes, reader=None):
        self.inner = inner
        self.name = name
        self.classes = classes
        self.reader = reader or tables.Reader()

    def learn(self, triples, weighted=False):
        self.inner.learn(triples, weighted)
        for t in triples:
            truth = self.reader.table(t.test).labels.tolist()
            fault = predictions.fault(t.out, t.test, truth, self.classes)
            if fault:
                raise KitError(f"learner {self.name} wrote a bad prediction file: {fault}")

    def close(self, kill=False):
        self.inner.close(kill)
