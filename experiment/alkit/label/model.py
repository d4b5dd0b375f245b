"""The model of a session's labels, made as the experiment makes active learning's: R rejection
samples of the weighted set through costing (with the session's seed), a model on each, and the
members' plurality vote."""

import dataclasses
import os

import numpy

from .. import lines, predictions
from ..learners import Triple


@dataclasses.dataclass
class Votes:
    """The members' predicted class numbers (members x examples), the vote and its share."""

    members: numpy.ndarray
    predicted: numpy.ndarray
    share: numpy.ndarray


def vote(members, classes):
    """Per example, the class most members predict (ties: the lowest class number) and the
    share of members that predict it."""
    members = numpy.asarray(members, dtype=int)
    counts = (members[:, :, None] == numpy.arange(classes)).sum(axis=0)
    best = counts.argmax(axis=1)
    return Votes(members, best, counts[numpy.arange(len(best)), best] / len(members))


def train(session, learner, header, weighted, directory, test):
    """The members trained on rejection samples of the weighted lines, in directory, and their
    vote on the dataset test."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "train.im")
    lines.write_dataset(path, header, weighted)
    runs = session.options["runs"]
    session.programs.costing(path, directory, runs, session.env)
    names = [os.path.join(directory, f"binary-{i}") for i in range(runs)]
    learner.learn([Triple(n, test, n + ".predict") for n in names])
    for n in names:
        os.remove(n)
    members = [[int(p) for p in predictions.predicted(n + ".predict")] for n in names]
    return vote(members, len(session.classes))
