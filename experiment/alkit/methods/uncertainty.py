"""Pool-based uncertainty sampling from the bootstrap set: in batches of B, or of a share of
the labels so far (--batch P%), the stream examples the model trained on the labels so far is
least sure of; scored at active learning's label counts. With a learner that gives only its
predicted class's probability, least confidence."""

import math
import os

import numpy

from .. import lines
from ..errors import OptionError
from . import Method

MEASURES = ("least-confident", "margin", "entropy")
# The least batch of --batch P%: the fixed batch's default.
SHARE_FLOOR = 10


def parse_batch(value):
    """--batch B or P%: (B, None), or (the least batch, P / 100)."""
    text = str(value).strip()
    if not text.endswith("%"):
        return value, None
    try:
        share = float(text[:-1]) / 100
    except ValueError:
        raise OptionError(f"--batch {value!r}: use B, a whole number, or P%") from None
    if not math.isfinite(share):
        raise OptionError(f"--batch {value!r}: use B, a whole number, or P%")
    return SHARE_FLOOR, share


def batch_size(settings, labelled):
    """Examples labelled next after labelled labels: B, or P% of them and at least the floor,
    so that the refits grow with the logarithm of the budget, not its square."""
    if settings.batch_share is None:
        return settings.batch
    return max(settings.batch, math.ceil(settings.batch_share * labelled - 1e-9))


def order(probabilities, confidences, measure, candidates):
    """The candidates (indices into the pool) from most to least uncertain; ties by index.
    probabilities is None for a learner without class probabilities: confidences, the
    probability of each predicted class, give least confidence."""
    doubt = doubts(probabilities, confidences, measure, candidates)
    return [candidates[i] for i in numpy.lexsort((candidates, -doubt))]


def doubts(probabilities, confidences, measure, candidates):
    """How unsure the model is of each candidate, the larger the more (margin's the least
    negative); order() ranks them."""
    if probabilities is None:
        return 1.0 - confidences[candidates]
    p = probabilities[candidates]
    if measure == "least-confident":
        return 1.0 - p.max(axis=1)
    if measure == "margin":
        top = numpy.sort(p, axis=1)
        return -(top[:, -1] - top[:, -2]) if p.shape[1] > 1 else numpy.zeros(len(p))
    with numpy.errstate(divide="ignore", invalid="ignore"):
        return -numpy.where(p > 0, p * numpy.log(p), 0.0).sum(axis=1)


def pick(run, train, pool, picked, wanted):
    """The next wanted examples of the pool to label, after those picked."""
    probabilities = None
    confidences = None
    if run.s.uncertainty == "least-confident":
        confidences = run.learner.confidences(train, pool)
        size = len(confidences)
    else:
        probabilities = run.learner.probabilities(train, pool)
        size = len(probabilities)
    taken = set(picked)
    candidates = [i for i in range(size) if i not in taken]
    return order(probabilities, confidences, run.s.uncertainty, candidates)[:wanted]


def steps(settings, labelled, count):
    """The batches that take the labels from labelled to count, one refit before each; a batch
    ends at count, where the curve is scored."""
    sizes = []
    while labelled < count:
        sizes.append(min(batch_size(settings, labelled), count - labelled))
        labelled += sizes[-1]
    return sizes


def curve(run):
    return pool_curve(run, "uncertainty", pick)


def pool_curve(run, name, pick):
    """The curve of a pool-based method in the directory name: from the bootstrap set, the
    batches of steps() labelled one after another, each chosen by pick(run, train, pool, picked,
    wanted) (train: the labels so far as a dataset, name/pick.arff; pool: the stream set;
    picked: the stream examples labelled so far), and one model scored at each of active
    learning's label counts."""
    directory = run.path(name)
    os.makedirs(directory)
    pool = run.path("active", "pool.stream")
    train = os.path.join(directory, "pick.arff")
    picked = []
    futures = []
    planned = list(zip(run.seen, run.labels))
    for j, (seen, count) in enumerate(planned):
        run.check_stop()
        chosen = run.boot_lines + [run.stream_lines[i] for i in sorted(picked)]
        for wanted in steps(run.s, len(chosen), count):
            lines.write_dataset(train, run.plain, chosen)
            picked += pick(run, train, pool, picked, wanted)
            chosen = run.boot_lines + [run.stream_lines[i] for i in sorted(picked)]
        futures.append(run.single_point(os.path.join(directory, f"point-{j}"), run.plain, chosen,
                                        seen))
    return [run.row(seen, count, future.result()) for (seen, count), future
            in zip(planned, futures)]


def needs(settings):
    if settings.uncertainty != "least-confident" and not settings.learner.gives_probabilities:
        return (f"--uncertainty {settings.uncertainty} needs class probabilities, which only the"
                " scikit-learn learners give; an outside learner's score gives least-confident")
    return None


METHOD = Method("uncertainty", 50, curve, "tab:orange", baselines=("passive", "bagged"),
                headline=("passive",), needs=needs)
