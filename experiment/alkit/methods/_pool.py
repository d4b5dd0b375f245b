"""What the pool-based methods share, and no method itself (the registry skips a module whose
name starts with "_"): the batches, from the bootstrap set, in which the labels grow; the
choice of the next batch from a score per pool example; and the curve of a method that picks
batch after batch, scored at active learning's label counts.

A pool method is a score over arrays (score(view) -> one number per pool example, the highest
labelled first) or, where its score needs more than one model's view (query by committee), a
pick of its own; pool_curve checks every pick, whoever made it."""

import dataclasses
import functools
import math
import os

import numpy

from .. import lines, tables
from ..errors import KitError, OptionError, number
from ..measures import MEASURES
from . import Option

# The least batch of --batch P%: the fixed batch's default.
SHARE_FLOOR = 10
DEFAULT_MEASURE = MEASURES[0]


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


def _batch_fields(value):
    batch, share = parse_batch(value)
    return {"batch": batch if share is not None else number("batch", batch, int),
            "batch_share": share}


def _check_batch(settings):
    if settings.batch < 1:
        return "--batch must be at least 1"
    if settings.batch_share is not None and not 0 < settings.batch_share <= 1:
        return "--batch P%: P must lie in (0, 100]"
    return None


def _check_measure(settings):
    if settings.uncertainty not in MEASURES:
        return f"--uncertainty {settings.uncertainty}: use {', '.join(MEASURES)}"
    return None


# The pool methods' batches, and the uncertainty measure of those that measure it.
BATCH = Option("batch", 10, "B, examples labelled per step, or P%%: a share of the labels so far,"
               f" at least {SHARE_FLOOR}", parse=_batch_fields, fields=("batch", "batch_share"),
               check=_check_batch, metavar="B|P%")
MEASURE = Option("uncertainty", DEFAULT_MEASURE, "the uncertainty measure (margin and entropy:"
                 " scikit-learn learners)", check=_check_measure, choices=MEASURES)


def batch_size(settings, labelled):
    """Examples labelled next after labelled labels: B, or P% of them and at least the floor,
    so that the refits grow with the logarithm of the budget, not its square."""
    if settings.batch_share is None:
        return settings.batch
    return max(settings.batch, math.ceil(settings.batch_share * labelled - 1e-9))


def steps(settings, labelled, count):
    """The batches that take the labels from labelled to count, one refit before each; a batch
    ends at count, where the curve is scored."""
    sizes = []
    while labelled < count:
        sizes.append(min(batch_size(settings, labelled), count - labelled))
        labelled += sizes[-1]
    return sizes


class Pool:
    """The examples a method picks from, for one seed: their feature vectors, made when a score
    first asks for them, and what is computed from them alone, once."""

    def __init__(self, load):
        self._load = load  # load(): the feature vectors, one row per pool example

    @classmethod
    def of(cls, features):
        return cls(lambda: features)

    @functools.cached_property
    def features(self):
        return self._load()

    @functools.cached_property
    def density(self):
        from ..measures import density
        return density(self.features)


@dataclasses.dataclass(frozen=True)
class View:
    """What a score sees of the pool before one batch: the pool, and the model on the labels so
    far through its class probabilities (one row per example, one column per class value) or,
    for a learner without them, its confidences (the predicted class's probability); measure:
    --uncertainty's."""

    pool: Pool
    probabilities: numpy.ndarray | None = None
    confidences: numpy.ndarray | None = None
    measure: str = DEFAULT_MEASURE


@dataclasses.dataclass(frozen=True)
class Batch:
    """The next examples of a pool to label, from the first, and why: each one's score by the
    measure named."""

    indices: tuple
    scores: tuple
    measure: str

    def why(self):
        """One line per example chosen: its index and its score."""
        return [f"example {i}: {self.measure} {s:.6g}" for i, s in zip(self.indices, self.scores)]


def rank(score, labelled, size=None):
    """The pool's examples outside labelled from the highest score down, ties by index; the
    first size of them (all with None)."""
    score = numpy.asarray(score, dtype=float)
    taken = set(labelled)
    candidates = [i for i in range(len(score)) if i not in taken]
    ordered = [candidates[i] for i in numpy.lexsort((candidates, -score[candidates]))]
    return ordered if size is None else ordered[:size]


def choose(score, view, labelled, size, measure):
    """The Batch of size examples of the highest score(view) outside labelled."""
    values = numpy.asarray(score(view), dtype=float)
    chosen = rank(values, labelled, size)
    return Batch(tuple(chosen), tuple(float(values[i]) for i in chosen), measure)


def next_batch(features, labelled, probabilities, size, method="uncertainty",
               measure=DEFAULT_MEASURE, confidences=None):
    """The next batch from the labels so far: of a pool's examples (features: one row per
    example), the size outside labelled (their indices) that method, a pool method of the
    registry, labels next, given the model on the labels so far (probabilities, or for a
    learner without class probabilities None and its confidences); a Batch, with why."""
    from . import REGISTRY
    found = REGISTRY.get(method)
    if found is None or found.score is None:
        raise OptionError(f"{method}: not a method that scores a pool; those that do are"
                          f" {', '.join(n for n, m in REGISTRY.items() if m.score)}")
    if measure not in MEASURES:
        raise OptionError(f"--uncertainty {measure}: use {', '.join(MEASURES)}")
    if probabilities is None and confidences is None:
        raise OptionError("next_batch needs the model's probabilities or its confidences")
    view = View(Pool.of(features), probabilities, confidences, measure)
    return choose(found.score, view, labelled, size, f"{method} ({measure})")


@dataclasses.dataclass(frozen=True)
class Step:
    """One batch of a pool curve: train, the labels so far as a dataset; pool, the stream set's
    file; picked, the stream examples labelled so far; wanted, how many to pick; batch, its
    number in the seed (0, 1, ...)."""

    train: str
    pool: str
    picked: tuple
    wanted: int
    batch: int


def by_score(score):
    """The pick(seed, scorer, step) of a method that scores the pool: the model on the labels
    so far through the learner, then the examples of the highest score. The pool's features
    come from the table the learner reads too (scorer.reader), parsed once per seed."""
    pools = {}

    def pick(seed, scorer, step):
        if step.pool not in pools:
            pools[step.pool] = Pool(lambda: tables.features(scorer.reader.table(step.pool)))
        measure = seed.settings.uncertainty
        probabilities = confidences = None
        if measure == "least-confident":
            confidences = scorer.learner.confidences(step.train, step.pool)
        else:
            probabilities = scorer.learner.probabilities(step.train, step.pool)
        view = View(pools[step.pool], probabilities, confidences, measure)
        return list(choose(score, view, step.picked, step.wanted, measure).indices)

    return pick


def checked(name, seed, chosen, step, size):
    """The pick chosen of the method name as stream indices, or KitError when it is not step.wanted
    distinct examples of the pool of size outside those labelled: a pick that repeats an
    example pays one label twice and trains on one line many times."""
    where = f"seed {seed}: the method {name}"
    picks = list(chosen)
    if len(picks) != step.wanted:
        raise KitError(f"{where} picked {len(picks)} examples where {step.wanted} were wanted")
    taken = set(step.picked)
    seen = set()
    for i in picks:
        if isinstance(i, bool) or not isinstance(i, (int, numpy.integer)) or not 0 <= i < size:
            raise KitError(f"{where} picked {i!r}, which is no example of the pool of {size}")
        if i in taken:
            raise KitError(f"{where} picked stream example {i}, which is labelled already")
        if i in seen:
            raise KitError(f"{where} picked stream example {i} twice in one batch")
        seen.add(i)
    return [int(i) for i in picks]


def pool_curve(seed, scorer, name, pick):
    """The curve of a pool-based method in the directory name: from the bootstrap set, the
    batches of steps() labelled one after another, each chosen by pick(seed, scorer, Step) (its
    train is name/pick.arff), and one model scored at each of active learning's label counts."""
    directory = seed.path(name)
    os.makedirs(directory)
    pool = seed.path("active", "pool.stream")
    train = os.path.join(directory, "pick.arff")
    picked = []
    futures = []
    batches = 0
    planned = list(zip(seed.seen, seed.labels))
    for j, (seen, count) in enumerate(planned):
        scorer.check_stop()
        chosen = seed.boot_lines + [seed.stream_lines[i] for i in sorted(picked)]
        for wanted in steps(seed.settings, len(chosen), count):
            lines.write_dataset(train, seed.plain, chosen)
            step = Step(train, pool, tuple(picked), wanted, batches)
            picked += checked(name, seed.seed, pick(seed, scorer, step), step,
                              len(seed.stream_lines))
            batches += 1
            chosen = seed.boot_lines + [seed.stream_lines[i] for i in sorted(picked)]
        futures.append(scorer.single_point(os.path.join(directory, f"point-{j}"), seed.plain,
                                           chosen, seen))
    return [scorer.row(seen, count, future.result()) for (seen, count), future
            in zip(planned, futures)]


def needs_measure(settings):
    """Why --uncertainty's measure cannot run with the learner, or None."""
    if settings.uncertainty != "least-confident" and not settings.learner.gives_probabilities:
        return (f"--uncertainty {settings.uncertainty} needs class probabilities, which only the"
                " scikit-learn learners give; an outside learner's score gives least-confident")
    return None
