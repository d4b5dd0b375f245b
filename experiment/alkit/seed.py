"""One seed of an experiment: the split, the committee, the walk of the active learner, then
each chosen method's curve, scored on the test set at the same label counts.

The committee is fixed after the bootstrap set, so what the active learner queries does not
depend on its retrain scripts: the walk runs first, with scripts that do nothing, and every
retrain point is scored afterwards. At a retrain point the weighted training set is the
bootstrap set plus the first q lines the walk appended, q from the query log; `costing` runs on
that prefix. All fits of a seed happen in one process when the learner is the built-in one.
"""

import dataclasses
import functools
import os
import random
import shutil
import time
from concurrent.futures import ThreadPoolExecutor

from . import lines, measures, methods, predictions, rules, tables
from .curves import Row
from .errors import KitError, Stopped
from .learners import Triple
from .programs import Programs, seeded_env
from .schedule import Schedule, within


@dataclasses.dataclass
class SeedResult:
    """What one seed measured: the sizes of its sets, the committee's disagreement, how much of
    the stream the active walk queried, a curve per method (one row for bootstrap and all), and
    the figures of its own each method records (Method.figures: None where it did not run)."""

    seed: int
    pool: int
    bootstrap: int
    stream: int
    tested: int
    disagreement: float
    queried: float
    curves: dict
    seconds: dict  # method -> seconds its curve took
    classes: int | None = None  # the dataset's class values (None in a result kept from before)
    # The built-in learner's models per method ("committee": the fixed committee's), each
    # {"fits": n, "capped": those that stopped at their iteration cap}; None for other learners.
    fits: dict | None = None
    figures: dict = dataclasses.field(default_factory=dict)

    def to_json(self):
        data = dataclasses.asdict(self)
        own = data.pop("figures")
        return {**data, **own}

    @classmethod
    def from_json(cls, data):
        """The result data holds; ValueError when a field is missing or of the wrong kind."""
        try:
            curves = {name: [_row(row) for row in rows] for name, rows in data["curves"].items()}
            fields = {f.name for f in dataclasses.fields(cls)} - {"figures"}
            own = {k: v for k, v in data.items() if k not in fields}
            unknown = sorted(set(own) - set(method_figures()))
            if unknown:
                raise TypeError(f"unknown figures {', '.join(unknown)}")
            result = cls(**{**{k: v for k, v in data.items() if k in fields}, "curves": curves},
                         figures={**method_figures(), **own})
        except (KeyError, TypeError, AttributeError) as e:
            raise ValueError(f"a damaged result: {e}") from None
        if not all(curves.values()) or not isinstance(result.seconds, dict):
            raise ValueError("a damaged result: a curve without points")
        return result

    def figures_json(self):
        """The seed's figures but its curves."""
        return {k: v for k, v in self.to_json().items() if k not in ("curves", "seconds")}


def method_figures():
    """Every figure a method records, in the registry's order, with None: a seed's figures
    before its methods run."""
    return {name: None for m in methods.REGISTRY.values() for name in m.figures}


@dataclasses.dataclass(frozen=True)
class Seed:
    """One seed as every method's curve sees it, fixed once the active walk has run: its number,
    settings and directory, the sizes and lines of its sets, the active walk's scored points and
    passive learning's draws. curve(seed, scorer) makes a method's curve from it with the
    curve makers of the scorer (SeedRun)."""

    seed: int
    settings: object  # settings.Settings
    work: str
    bootstrap: int  # labels of the bootstrap set
    stream: int  # examples of the stream set
    plain: list  # the header of the unweighted sets
    boot_lines: list  # the bootstrap set's data lines
    weighted_header: list
    weighted: list  # the walk's weighted set: the bootstrap set as it weighs it, then its queries
    stream_header: list
    stream_lines: list
    points: list  # (seen, queried) at each of the active walk's scored points
    passive: list  # passive learning's stream lines at each of those label counts
    passive_order: list  # the order in which passive learning draws the stream's examples

    @property
    def seen(self):
        return [at for at, _ in self.points]

    @property
    def labels(self):
        """The labels paid at each point: the bootstrap set and the walk's queries."""
        return [self.bootstrap + q for _, q in self.points]

    @property
    def boot_weighted(self):
        return self.weighted[: self.bootstrap]

    def path(self, *parts):
        return os.path.join(self.work, *parts)


def _row(fields):
    """A Row from its JSON object, each field of its kind."""
    row = Row(**fields)
    for field in dataclasses.fields(Row):
        value = getattr(row, field.name)
        kinds = int if field.type is int else (int, float)
        if isinstance(value, bool) or not isinstance(value, kinds):
            raise TypeError(f"{field.name} {value!r}")
    return row


class SeedRun:
    """One seed of the experiment, in the directory <out>/seed-<seed>: the split, the committee
    and the active walk (prepare() describes the seed for the methods as a Seed), then each
    method's curve. As the scorer a curve is made with, what a method may call: check_stop,
    say, learner, reader (the seed's tables, which the learner reads too), walk, uniform_walk,
    scored, sample, single_point, single_curve, row, committee_curve, and record(name, value)
    for a figure the method declares."""

    def __init__(self, settings, seed, classes, say, stopped):
        self.s = settings
        self.seed = seed
        self.classes = classes
        self.programs = Programs(settings.bin, classes)
        self.work = os.path.join(settings.out, f"seed-{seed}")
        self.env = seeded_env(seed)
        self.say = say
        self.stopped = stopped
        # Every table of the seed is parsed once, for the learner and the methods alike.
        self.reader = tables.Reader()
        self.learner = settings.learner.make(seed, self.env, classes, self.reader)
        if hasattr(self.learner, "threads"):
            self.learner.threads = settings.fit_threads()
            self.learner.warm = settings.warm_start
            self.learner.say = say
        self.test = os.path.join(self.work, "test.arff")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def check_stop(self):
        if self.stopped():
            raise Stopped()

    # The split, the committee and the walks.

    def split(self, header, data, numbers, given):
        """Holds out a test set, drawn per class value, and writes the rest as the training pool;
        with a given test set (its lines, each with a class), every line is in the pool. The
        pool is shuffled by the seed unless --stream-order file keeps the file's order: carve
        and the walk take it in the order written."""
        os.makedirs(self.path("active"))
        if given is not None:
            lines.write_dataset(self.test, header, given)
            pool = self.ordered([line for line, number in zip(data, numbers) if number >= 0])
            lines.write_dataset(self.path("active", "pool.arff"), header, pool)
            return len(pool), len(given)
        rng = random.Random(self.seed)
        by_class = {}
        for i, number in enumerate(numbers):
            if number >= 0:
                by_class.setdefault(number, []).append(i)
        test = set()
        for number in sorted(by_class):
            members = by_class[number]
            rng.shuffle(members)
            test.update(members[: round(self.s.test_fraction * len(members))])
        kept = [i for i in range(len(data)) if numbers[i] >= 0]
        lines.write_dataset(self.test, header, [data[i] for i in kept if i in test])
        pool = self.ordered([data[i] for i in kept if i not in test])
        lines.write_dataset(self.path("active", "pool.arff"), header, pool)
        return len(pool), len(test)

    def ordered(self, pool):
        """The pool in the order the walk meets it: shuffled by a draw of the seed's own (the
        test set's draw unchanged), or as the file has it."""
        if self.s.stream_order == "file":
            return pool
        pool = list(pool)
        random.Random(f"stream-order-{self.seed}").shuffle(pool)
        return pool

    def committee(self):
        """Trains the fixed committee on carve's resamples; its disagreement rate on the stream."""
        boots = [self.path("active", "bootstrap", f"pool-{i}.boot") for i in range(rules.COMMITTEE)]
        stream = self.path("active", "pool.stream")
        self.learner.learn([Triple(b, stream, b + ".predict") for b in boots])
        return measures.disagreement([predictions.predicted(b + ".predict") for b in boots])

    def walk(self, stem, committee, members, seed):
        """The active learner on stem (stem.bootstrap, stem.stream in the seed's directory) with
        T = committee, the committee's prediction files named by members."""
        return self.programs.walk(stem, committee, members, self.work,
                                  dict(self.env, ALKIT_SEED=str(seed)))

    @functools.cached_property
    def uniform_walk(self):
        """The walk with T = 0 from the same bootstrap set."""
        os.makedirs(self.path("uniform"))
        for suffix in (".stream", ".bootstrap"):
            shutil.copy(self.path("active", "pool" + suffix), self.path("uniform", "pool" + suffix))
        return self.walk("uniform/pool", 0, "active/bootstrap/pool", self.seed)

    def prepare(self, header, data, numbers, given):
        """The split, carve, the committee and the active walk; the Seed the methods share."""
        self.pool, self.tested = self.split(header, data, numbers, given)
        self.bootstrap = self.programs.carve(self.s.bootstrap_fraction, self.path("active"),
                                             self.env)
        self.stream = self.pool - self.bootstrap
        self.say(f"split: {self.pool} training examples ({self.bootstrap} bootstrap,"
                 f" {self.stream} stream), {self.tested} test examples")
        if self.bootstrap == 0:
            raise KitError(f"seed {self.seed}: the bootstrap set is empty; raise"
                           " --bootstrap-fraction")
        if self.s.budget is not None and self.s.budget < self.bootstrap:
            raise KitError(f"seed {self.seed}: --budget {self.s.budget} is less than the"
                           f" {self.bootstrap} labels of the bootstrap set")
        self.disagreement = self.committee()
        self.say(f"committee trained; it disagrees on {100 * self.disagreement:.1f}% of the"
                 " stream")
        self.check_stop()
        true = shutil.which("true") or "/bin/true"
        for script in ("duoretrain", "polyretrain"):
            os.symlink(true, self.path(script))
        self.active_walk = self.walk("active/pool", rules.COMMITTEE, "active/bootstrap/pool",
                                     self.seed)
        weighted_header, weighted = lines.read_dataset_lines(self.path("active", "pool.im"))
        stream_header, stream_lines = lines.read_dataset_lines(self.path("active", "pool.stream"))
        plain, boot_lines = lines.read_dataset_lines(self.path("active", "pool.passive"))
        walk, reach, _ = within(self.active_walk, self.stream, self.bootstrap, self.s.budget)
        # The automatic schedule spreads its points over the stream the budget lets the walk see.
        self.schedule = self.s.schedule or Schedule.auto(reach)
        points = self.schedule.points(walk, reach)
        labels = [self.bootstrap + q for _, q in points]
        return Seed(self.seed, self.s, self.work, self.bootstrap, self.stream, plain, boot_lines,
                    weighted_header, weighted, stream_header, stream_lines, points,
                    passive_sets(labels, self.bootstrap, stream_lines, self.seed),
                    passive_order(len(stream_lines), self.seed))

    def record(self, name, value):
        """A figure of the method's own (one of its Method.figures) for the seed's result."""
        if name not in self.figures:
            raise KeyError(f"{name}: no method declares this figure")
        self.figures[name] = value

    def scored(self, walk, stream, paid=None, offset=0, final=True):
        """The scored points of a walk over stream examples after offset, as (seen, queried),
        within the budget; paid: the labels before the walk (default: the bootstrap set).
        Also whether the budget ended the walk."""
        walk, stream, cut = within(walk, stream, self.bootstrap if paid is None else paid,
                                   self.s.budget)
        return self.schedule.points(walk, stream, offset, final or cut), cut

    # Scoring. The learner fits in this thread while costing makes the next point's samples and
    # the evaluators score the previous points on other cores; every program writes files of
    # its own point, so the order in which they run changes no result.

    def evaluate(self, program, *arguments):
        return self.programs.score(program, self.env, *arguments)

    def single_point(self, directory, header, data, seen):
        """One model trained on the lines; the future of its score on the test set."""
        os.makedirs(directory, exist_ok=True)
        train = os.path.join(directory, "train.arff")
        lines.write_dataset(train, header, data)
        self.learner.learn([Triple(train, self.test, train + ".predict")])
        return self.executor.submit(self.evaluate, "soloscore", train + ".predict", str(seen))

    def single_curve(self, name, header, planned):
        """A curve of one model per point: planned holds (seen, lines) per point."""
        futures = []
        for j, (seen, data) in enumerate(planned):
            self.check_stop()
            futures.append(self.single_point(self.path(name, f"point-{j}"), header, data, seen))
        return [self.row(seen, len(data), f.result()) for (seen, data), f in zip(planned, futures)]

    @staticmethod
    def row(seen, labels, score):
        """The Row of one model trained on labels examples."""
        return Row(seen, labels, score.errors, score.error_rate, labels, labels)

    def sample(self, directory, header, data):
        os.makedirs(directory, exist_ok=True)
        weighted = os.path.join(directory, "train.im")
        lines.write_dataset(weighted, header, data)
        self.programs.costing(weighted, directory, self.s.runs, self.env)

    def committee_curve(self, name, header, planned, rejection=None):
        """A curve of a committee per point, planned holding (seen, weighted lines) per point:
        a model on each of R rejection samples through costing and the vote; or, for weighted
        training, one model on the weights (scaled to mean 1 unless --weights raw: the file
        train.im holds the weights the model was given). "trained" is the mean size of a
        sample, or with weights the effective sample size. The samples are removed once their models are fit:
        costing makes them again from the point's train.im with the seed's ALKIT_SEED."""
        rejection = self.s.training == "rejection" if rejection is None else rejection
        directories = [self.path(name, f"point-{j}") for j in range(len(planned))]
        runs = self.s.runs
        ahead = self.executor.submit(self.sample, directories[0], header, planned[0][1]) \
            if rejection else None
        futures, trained, sizes = [], [], []
        for j, (seen, data) in enumerate(planned):
            self.check_stop()
            weights = [lines.cut_weight(name, 0, line)[1] for line in data]
            sizes.append(lines.effective_sample_size(weights))
            if not rejection:
                os.makedirs(directories[j])
                weighted = os.path.join(directories[j], "train.im")
                lines.write_dataset(weighted, header, normalised(data, weights)
                                    if self.s.weights == "normalised" else data)
                self.learner.learn([Triple(weighted, self.test, weighted + ".predict")],
                                   weighted=True)
                futures.append(self.executor.submit(self.evaluate, "soloscore",
                                                    weighted + ".predict", str(seen)))
                trained.append(sizes[-1])
                continue
            ahead.result()
            if j + 1 < len(planned):
                ahead = self.executor.submit(self.sample, directories[j + 1], header,
                                             planned[j + 1][1])
            names = [os.path.join(directories[j], f"binary-{i}") for i in range(runs)]
            # A sample is the header and the lines taken, one per line end.
            trained.append(sum(lines.read_text(n).count("\n") - len(header) for n in names) / runs)
            self.learner.learn([Triple(n, self.test, n + ".predict") for n in names])
            for n in names:
                os.remove(n)
            futures.append(self.executor.submit(self.evaluate, self.programs.vote, directories[j],
                                                str(runs), str(seen)))
        return [Row(seen, len(data), score.errors, score.error_rate, examples, size)
                for (seen, data), score, examples, size
                in zip(planned, (f.result() for f in futures), trained, sizes)]

    # The seed.

    def execute(self, header, data, numbers, given=None):
        """The seed's result; given: the lines of a given test set, else one is drawn."""
        shutil.rmtree(self.work, ignore_errors=True)
        try:
            return self.measure(header, data, numbers, given)
        except BaseException:
            self.learner.close(kill=True)
            raise
        finally:
            self.learner.close()

    def counted(self, fits, name, before):
        """Adds the learner's fits since before (fits, capped) to fits under name."""
        if fits is not None:
            fits[name] = {"fits": self.learner.fits - before[0],
                          "capped": self.learner.capped - before[1]}

    def counts(self):
        counting = hasattr(self.learner, "capped")
        return (self.learner.fits, self.learner.capped) if counting else None

    def measure(self, header, data, numbers, given):
        fits = {} if hasattr(self.learner, "capped") else None
        seed = self.prepare(header, data, numbers, given)
        self.counted(fits, "committee", (0, 0))
        curves, seconds = {}, {}
        self.figures = method_figures()
        self.executor = ThreadPoolExecutor(2)
        try:
            for name in self.s.methods:
                start = time.perf_counter()
                before = self.counts()
                curves[name] = methods.REGISTRY[name].curve(seed, self)
                seconds[name] = round(time.perf_counter() - start, 3)
                self.counted(fits, name, before)
                last = curves[name][-1]
                self.say(f"{name}: {len(curves[name])} points, {last.labels} labels, error"
                         f" {last.error_rate:.2f}%")
        finally:
            # After a failure or Ctrl-C, the programs not yet started are not started.
            self.executor.shutdown(cancel_futures=True)
        if fits is not None:
            self.say(fits_line(fits))
        stream = self.stream
        return SeedResult(self.seed, self.pool, self.bootstrap, stream, self.tested,
                          100 * self.disagreement,
                          100 * self.active_walk.queried / stream if stream else 0.0,
                          curves, seconds, self.classes, fits, self.figures)


def fits_line(fits):
    """The seed's fits in one line, those stopped at an iteration cap named by method."""
    total = sum(f["fits"] for f in fits.values())
    capped = {name: f["capped"] for name, f in fits.items() if f["capped"]}
    if not capped:
        return f"fits: {total}, none stopped at an iteration cap"
    return (f"fits: {total}, {sum(capped.values())} stopped at their iteration cap before"
            " converging: " + ", ".join(f"{name} {n} of {fits[name]['fits']}"
                                        for name, n in capped.items()))


def passive_order(stream, seed):
    """The order in which passive learning draws the stream's examples, 0 .. stream - 1: a
    uniform draw, seeded; its first n are the stream labels of n paid."""
    order = list(range(stream))
    random.Random(seed).shuffle(order)
    return order


def passive_sets(labels, bootstrap, stream_lines, seed):
    """Passive learning's stream lines at each label count in labels: a uniform draw from the
    stream, seeded, each set the one before plus more, every set in stream order."""
    order = passive_order(len(stream_lines), seed)
    return [[stream_lines[i] for i in sorted(order[: count - bootstrap])] for count in labels]


def normalised(data, weights):
    """Weighted lines with their weights scaled to mean 1 over the set: every ratio of weights
    kept, the set's share of the loss against a model's penalty that of as many unweighted
    examples."""
    total = sum(weights)
    if not total:
        return data
    scale = len(weights) / total
    return [lines.weighted_line(lines.cut_weight("weighted", 0, line)[0], w * scale)
            for line, w in zip(data, weights)]
