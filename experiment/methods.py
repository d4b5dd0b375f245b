"""One seed of an experiment: the split, the committee, the walks of the active learner, and
every method scored on the test set at the same label counts.

The committee is fixed after the bootstrap set, so what the active learner queries does not
depend on its retrain scripts: the walk runs first, with scripts that do nothing, and every
retrain point is scored afterwards. At a retrain point the weighted training set is the
bootstrap set plus the first q lines the walk appended, q from the query log; `costing` runs on
that prefix. All fits of a seed happen in one process when the learner is the built-in one.
"""

import dataclasses
import hashlib
import os
import random
import re
import shlex
import shutil
from concurrent.futures import ThreadPoolExecutor

import numpy

import kit
import learner
import wekalearner

# Every method, in the order of the tables; adaptive runs only when asked for.
METHODS = ("active", "passive", "bagged", "weighted-passive", "uncertainty", "adaptive",
           "uniform", "bootstrap", "all")
TITLES = {"uniform": "uniform (T = 0, one model)", "bootstrap": "bootstrap only",
          "all": "all labels"}
UNCERTAINTY = ("least-confident", "margin", "entropy")


@dataclasses.dataclass(frozen=True)
class Settings:
    """Every option of an experiment, resolved."""

    data: str
    out: str
    seed: int
    repeats: int
    jobs: int
    test_fraction: float
    bootstrap_fraction: float
    runs: int
    model: str
    model_options: tuple
    estimator: str
    learner: str
    learner_batch: bool
    training: str
    schedule: str
    committee: str
    batch: int
    uncertainty: str
    bin: str
    test: str = None
    class_column: str = None

    @property
    def segment(self):
        """N of --committee adaptive:N; None for the fixed committee."""
        return None if self.committee == "fixed" else int(self.committee.partition(":")[2])

    def methods(self):
        return [m for m in METHODS if m != "adaptive" or self.segment]

    def seeds(self):
        return range(self.seed, self.seed + self.repeats)


@dataclasses.dataclass
class SeedResult:
    """What one seed measured: the sizes of its sets, the committee's disagreement, how much of
    the stream the walks queried, and a curve per method (one row for bootstrap and all)."""

    seed: int
    pool: int
    bootstrap: int
    stream: int
    tested: int
    disagreement: float
    queried: float
    uniform_queried: float
    curves: dict

    def to_json(self):
        return dataclasses.asdict(self)

    @classmethod
    def from_json(cls, data):
        return cls(**{**data, "curves": {name: [kit.Row(**row) for row in rows]
                                         for name, rows in data["curves"].items()}})


class Command:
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
                kit.run(self.words + flags + [p for t in call for p in (
                    links.get(t.train, t.train), links.get(t.test, t.test), t.out)],
                        env=self.env, name="learner")
            finally:
                for link in links.values():
                    os.remove(link)


class Checked:
    """An outside learner whose every prediction file is checked right after the call: one line
    "index predicted score true" per data line of TEST, with TEST's true class numbers."""

    def __init__(self, inner, name, classes):
        self.inner = inner
        self.name = name
        self.classes = classes
        self.truths = kit.FileCache(lambda path: kit.read_arff(path).class_numbers())

    def learn(self, triples, weighted=False):
        self.inner.learn(triples, weighted)
        for t in triples:
            fault = kit.prediction_fault(t.out, t.test, self.truths.get(t.test), self.classes)
            if fault:
                raise kit.KitError(f"learner {self.name} wrote a bad prediction file: {fault}")

    def close(self, kill=False):
        if isinstance(self.inner, wekalearner.Weka):
            self.inner.close(kill)


def auto_schedule(stream):
    """Every retrain point of the first 50 examples, then about 12 more across the stream."""
    step = max(kit.CADENCE, -(-stream // 120) * kit.CADENCE)
    return f"50:{step}"


def segment_seed(seed, segment):
    """The ALKIT_SEED of one segment of the adaptive walk: the segments of a seed must not
    repeat each other's draws, nor those of the next seed."""
    digest = hashlib.sha256(f"{seed}:{segment}".encode()).digest()
    return int.from_bytes(digest[:4], "big")


def uncertainty_order(probabilities, scores, measure, candidates):
    """The candidates (indices into the pool) from most to least uncertain; ties by index.
    probabilities is None for an outside learner: its score, the probability of its predicted
    class, gives least confidence."""
    if probabilities is None:
        doubt = 1.0 - scores[candidates]
    else:
        p = probabilities[candidates]
        if measure == "least-confident":
            doubt = 1.0 - p.max(axis=1)
        elif measure == "margin":
            top = numpy.sort(p, axis=1)
            doubt = -(top[:, -1] - top[:, -2]) if p.shape[1] > 1 else numpy.zeros(len(p))
        else:
            with numpy.errstate(divide="ignore", invalid="ignore"):
                doubt = -numpy.where(p > 0, p * numpy.log(p), 0.0).sum(axis=1)
    return [candidates[i] for i in numpy.lexsort((candidates, -doubt))]


class SeedRun:
    """One seed of the experiment, in the directory <out>/seed-<seed>."""

    def __init__(self, settings, seed, classes, say, stopped):
        self.s = settings
        self.seed = seed
        self.classes = classes
        self.query = "duoquery" if classes == 2 else "polyquery"
        self.vote = "duovote" if classes == 2 else "polyvote"
        self.work = os.path.join(settings.out, f"seed-{seed}")
        self.env = kit.seeded_env(seed)
        self.say = say
        self.stopped = stopped
        if settings.learner is not None:
            self.learner = Checked(Command(shlex.split(settings.learner), settings.learner_batch,
                                           self.env), settings.learner, classes)
        elif settings.model.startswith(wekalearner.PREFIX):
            self.learner = Checked(wekalearner.Weka(settings.model[len(wekalearner.PREFIX):],
                                                    settings.model_options, seed, self.env),
                                   settings.model, classes)
        else:
            self.learner = learner.Builtin(settings.model, seed, settings.estimator)
        self.test = os.path.join(self.work, "test.arff")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def program(self, name):
        return os.path.join(self.s.bin, name)

    def check_stop(self):
        if self.stopped():
            raise kit.KitError("stopped after a failure of another seed")

    # The split and the walks.

    def split(self, header, lines, numbers, given):
        """Holds out a test set, drawn per class value, and writes the rest as the training pool;
        with a given test set (its lines, each with a class), every line is in the pool."""
        if given is not None:
            os.makedirs(self.path("active"))
            kit.write_dataset(self.test, header, given)
            pool = [line for line, number in zip(lines, numbers) if number >= 0]
            kit.write_dataset(self.path("active", "pool.arff"), header, pool)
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
        kept = [i for i in range(len(lines)) if numbers[i] >= 0]
        os.makedirs(self.path("active"))
        kit.write_dataset(self.test, header, [lines[i] for i in kept if i in test])
        pool = [lines[i] for i in kept if i not in test]
        kit.write_dataset(self.path("active", "pool.arff"), header, pool)
        return len(pool), len(test)

    def carve(self):
        output = kit.run([self.program("carve"), str(self.s.bootstrap_fraction), "pool.arff"],
                         cwd=self.path("active"), env=self.env)
        found = re.match(r"Examples in the bootstrap set (\d+), total (\d+)", output)
        if not found:
            raise kit.KitError(f"carve: unexpected output {output!r}")
        return int(found.group(1))

    def committee(self):
        """Trains the fixed committee on carve's resamples; its disagreement rate on the stream."""
        boots = [self.path("active", "bootstrap", f"pool-{i}.boot") for i in range(kit.COMMITTEE)]
        stream = self.path("active", "pool.stream")
        self.learner.learn([learner.Triple(b, stream, b + ".predict") for b in boots])
        labels = [[line.split()[1] for line in kit.split_lines(kit.read_text(b + ".predict"))]
                  for b in boots]
        examples = len(labels[0])
        disagree = sum(1 for votes in zip(*labels) if len(set(votes)) > 1)
        return disagree / examples if examples else 0.0

    def walk(self, stem, committee, predictions, seed):
        """Runs the active learner on stem (stem.bootstrap, stem.stream, relative to the seed's
        directory) with T = committee; returns the query log as (queried, seen) pairs and the
        number of examples queried."""
        env = dict(self.env, ALKIT_SEED=str(seed))
        output = kit.run([self.program(self.query), str(committee), predictions, stem],
                         cwd=self.work, env=env)
        fields = output.split()
        if len(fields) != 5 or fields[0] != "Queried":
            raise kit.KitError(f"{self.query}: unexpected output {output!r}")
        log = [tuple(map(int, line.split()))
               for line in kit.split_lines(kit.read_text(self.path(stem + ".queries.dat")))]
        return log, int(fields[1])

    def points(self, log, stream, appended, offset=0, final=True):
        """The scored points of a walk as (seen, queried): the scheduled retrain points, then,
        when the walk ends the stream, its end unless the last retrain point is the end."""
        schedule = kit.parse_schedule(self.schedule)
        chosen = [(offset + seen, queried) for queried, seen in log
                  if kit.scheduled(schedule, offset + seen)]
        if final and (not chosen or chosen[-1][0] != offset + stream):
            chosen.append((offset + stream, appended))
        return chosen

    # Scoring. The learner fits in this thread while costing makes the next point's samples and
    # the evaluators score the previous points on other cores; every program writes files of
    # its own point, so the order in which they run changes no result.

    def evaluate(self, program, directory, *arguments):
        output = kit.run([self.program(program), directory, *arguments], env=self.env)
        return kit.parse_score(output, program)

    def single_point(self, directory, header, lines, seen):
        """One model trained on the lines; the future of its score on the test set."""
        os.makedirs(directory, exist_ok=True)
        train = os.path.join(directory, "train.arff")
        kit.write_dataset(train, header, lines)
        self.learner.learn([learner.Triple(train, self.test, train + ".predict")])
        return self.pool.submit(self.evaluate, "soloscore", train + ".predict", str(seen))

    def single_curve(self, name, header, planned):
        """A curve of one model per point: planned holds (seen, lines) per point."""
        futures = []
        for j, (seen, lines) in enumerate(planned):
            self.check_stop()
            futures.append(self.single_point(self.path(name, f"point-{j}"), header, lines, seen))
        rows = [kit.Row(seen, len(lines), score.errors, score.error_rate, len(lines), len(lines))
                for (seen, lines), score in zip(planned, (f.result() for f in futures))]
        self.report(name, rows)
        return rows

    def sample(self, directory, header, lines):
        os.makedirs(directory, exist_ok=True)
        weighted = os.path.join(directory, "train.im")
        kit.write_dataset(weighted, header, lines)
        kit.run([self.program("costing"), weighted, directory, str(self.s.runs)], env=self.env)

    def committee_curve(self, name, header, planned, rejection=None):
        """A curve of a committee per point, planned holding (seen, weighted lines) per point:
        a model on each of R rejection samples through costing and the vote; or, for weighted
        training, one model on the weights. "trained" is the mean size of a sample, or with
        weights the effective sample size. The samples are removed once their models are fit:
        costing makes them again from the point's train.im with the seed's ALKIT_SEED."""
        rejection = self.s.training == "rejection" if rejection is None else rejection
        directories = [self.path(name, f"point-{j}") for j in range(len(planned))]
        runs = self.s.runs
        ahead = self.pool.submit(self.sample, directories[0], header, planned[0][1]) \
            if rejection else None
        futures, trained, sizes = [], [], []
        for j, (seen, lines) in enumerate(planned):
            self.check_stop()
            weights = [kit.cut_weight(name, 0, line)[1] for line in lines]
            sizes.append(kit.effective_sample_size(weights))
            if not rejection:
                os.makedirs(directories[j])
                weighted = os.path.join(directories[j], "train.im")
                kit.write_dataset(weighted, header, lines)
                self.learner.learn([learner.Triple(weighted, self.test, weighted + ".predict")],
                                   weighted=True)
                futures.append(self.pool.submit(self.evaluate, "soloscore", weighted + ".predict",
                                                str(seen)))
                trained.append(sizes[-1])
                continue
            ahead.result()
            if j + 1 < len(planned):
                ahead = self.pool.submit(self.sample, directories[j + 1], header, planned[j + 1][1])
            names = [os.path.join(directories[j], f"binary-{i}") for i in range(runs)]
            # A sample is the header and the lines taken, one per line end.
            trained.append(sum(kit.read_text(n).count("\n") - len(header) for n in names) / runs)
            self.learner.learn([learner.Triple(n, self.test, n + ".predict") for n in names])
            for n in names:
                os.remove(n)
            futures.append(self.pool.submit(self.evaluate, self.vote, directories[j], str(runs),
                                            str(seen)))
        rows = [kit.Row(seen, len(lines), score.errors, score.error_rate, examples, size)
                for (seen, lines), score, examples, size
                in zip(planned, (f.result() for f in futures), trained, sizes)]
        self.report(name, rows)
        return rows

    def report(self, name, rows):
        last = rows[-1]
        self.say(f"{name}: {len(rows)} points, {last.labels} labels, error {last.error_rate:.2f}%")

    # The methods.

    def passive_sets(self, labels, bootstrap, stream_lines):
        """Passive learning's stream labels at each label count: uniformly drawn, nested."""
        order = list(range(len(stream_lines)))
        random.Random(self.seed).shuffle(order)
        return [[stream_lines[i] for i in sorted(order[: count - bootstrap])] for count in labels]

    def uncertainty(self, header, boot_lines, stream_lines, planned):
        """Pool-based uncertainty sampling from the bootstrap set, in batches of the most
        uncertain stream examples, scored when the labels reach each (seen, labels) point."""
        directory = self.path("uncertainty")
        os.makedirs(directory)
        pool = self.path("active", "pool.stream")
        train = os.path.join(directory, "pick.arff")
        picked = []
        futures = []
        for j, (seen, count) in enumerate(planned):
            self.check_stop()
            while True:
                lines = boot_lines + [stream_lines[i] for i in sorted(picked)]
                wanted = min(self.s.batch, count - len(lines))
                if wanted <= 0:
                    break
                kit.write_dataset(train, header, lines)
                picked += self.pick(train, pool, picked, wanted)
            futures.append(self.single_point(os.path.join(directory, f"point-{j}"), header, lines,
                                             seen))
        rows = [kit.Row(seen, count, score.errors, score.error_rate, count, count)
                for (seen, count), score in zip(planned, (f.result() for f in futures))]
        self.report("uncertainty", rows)
        return rows

    def pick(self, train, pool, picked, wanted):
        if isinstance(self.learner, learner.Builtin):
            probabilities, table = self.learner.probabilities(train, pool)
            scores = None
            size = len(table.labels)
        else:
            out = train + ".pool.predict"
            self.learner.learn([learner.Triple(train, pool, out)])
            probabilities = None
            scores = numpy.array([float(line.split()[2])
                                  for line in kit.split_lines(kit.read_text(out))])
            size = len(scores)
        taken = set(picked)
        candidates = [i for i in range(size) if i not in taken]
        return uncertainty_order(probabilities, scores, self.s.uncertainty, candidates)[:wanted]

    def adaptive(self, header, boot_weighted, stream_header, stream_lines):
        """The committee retrained before every segment of N stream examples: a model on each of
        R costing samples of the weighted set so far, and the active learner on the segment with
        that set as its bootstrap set."""
        size = self.s.segment
        runs = self.s.runs
        weighted = list(boot_weighted)
        planned = []
        for k, offset in enumerate(range(0, len(stream_lines), size)):
            self.check_stop()
            name = os.path.join("adaptive", f"segment-{k}")
            directory = self.path(name)
            committee = os.path.join(directory, "committee")
            segment = stream_lines[offset: offset + size]
            self.sample(committee, header, weighted)
            kit.rewrite(os.path.join(directory, "pool.bootstrap"),
                        kit.read_text(os.path.join(committee, "train.im")))
            kit.write_dataset(os.path.join(directory, "pool.stream"), stream_header, segment)
            self.learner.learn([learner.Triple(os.path.join(committee, f"binary-{i}"),
                                               os.path.join(directory, "pool.stream"),
                                               os.path.join(committee, f"member-{i}.boot.predict"))
                                for i in range(runs)])
            log, count = self.walk(os.path.join(name, "pool"), runs,
                                   os.path.join(name, "committee", "member"),
                                   segment_seed(self.seed, k))
            _, grown = kit.read_dataset_lines(os.path.join(directory, "pool.im"))
            final = offset + len(segment) == len(stream_lines)
            for seen, q in self.points(log, len(segment), count, offset, final):
                planned.append((seen, grown[: len(weighted) + q]))
            weighted = grown
        return self.committee_curve("adaptive", header, planned)

    def walks(self):
        """The active learner's walks with the fixed committee and with T = 0, from the same
        bootstrap set; their retrain scripts do nothing."""
        true = shutil.which("true") or "/bin/true"
        for script in ("duoretrain", "polyretrain"):
            os.symlink(true, self.path(script))
        os.makedirs(self.path("uniform"))
        for suffix in (".stream", ".bootstrap"):
            shutil.copy(self.path("active", "pool" + suffix), self.path("uniform", "pool" + suffix))
        active = self.walk("active/pool", kit.COMMITTEE, "active/bootstrap/pool", self.seed)
        uniform = self.walk("uniform/pool", 0, "active/bootstrap/pool", self.seed)
        return active, uniform

    def execute(self, header, lines, numbers, given=None):
        """The seed's result; given: the lines of a given test set, else one is drawn."""
        shutil.rmtree(self.work, ignore_errors=True)
        try:
            return self.measure(header, lines, numbers, given)
        except BaseException:
            if isinstance(self.learner, Checked):
                self.learner.close(kill=True)
            raise
        finally:
            if isinstance(self.learner, Checked):
                self.learner.close()

    def measure(self, header, lines, numbers, given):
        pool, tested = self.split(header, lines, numbers, given)
        bootstrap = self.carve()
        stream = pool - bootstrap
        self.schedule = auto_schedule(stream) if self.s.schedule == "auto" else self.s.schedule
        self.say(f"split: {pool} training examples ({bootstrap} bootstrap, {stream} stream),"
                 f" {tested} test examples")
        if bootstrap == 0:
            raise kit.KitError(f"seed {self.seed}: the bootstrap set is empty; raise"
                               " --bootstrap-fraction")
        disagreement = self.committee()
        self.say(f"committee trained; it disagrees on {100 * disagreement:.1f}% of the stream")
        self.check_stop()
        (log, queried), (uniform_log, uniform_queried) = self.walks()
        weighted_header, weighted = kit.read_dataset_lines(self.path("active", "pool.im"))
        boot_weighted = weighted[:bootstrap]
        stream_header, stream_lines = kit.read_dataset_lines(self.path("active", "pool.stream"))
        plain, boot_lines = kit.read_dataset_lines(self.path("active", "pool.passive"))
        points = self.points(log, stream, queried)
        seen = [at for at, _ in points]
        labels = [bootstrap + q for _, q in points]
        passive = self.passive_sets(labels, bootstrap, stream_lines)
        _, uniform_weighted = kit.read_dataset_lines(self.path("uniform", "pool.im"))
        self.pool = ThreadPoolExecutor(2)
        try:
            curves = {
                "active": self.committee_curve("active", weighted_header, [
                    (at, weighted[: bootstrap + q]) for at, q in points]),
                "passive": self.single_curve("passive", plain, [
                    (at, boot_lines + chosen) for at, chosen in zip(seen, passive)]),
                "bagged": self.committee_curve("bagged", weighted_header, [
                    (at, [kit.weighted_line(line, kit.INCLUSION) for line in boot_lines + chosen])
                    for at, chosen in zip(seen, passive)], rejection=True),
                "weighted-passive": self.committee_curve("weighted-passive", weighted_header, [
                    (at, boot_weighted + [kit.weighted_line(line, kit.DISAGREEMENT_WEIGHT)
                                          for line in chosen])
                    for at, chosen in zip(seen, passive)]),
                "uncertainty": self.uncertainty(plain, boot_lines, stream_lines,
                                                list(zip(seen, labels))),
            }
            if self.s.segment:
                curves["adaptive"] = self.adaptive(weighted_header, boot_weighted, stream_header,
                                                   stream_lines)
            curves["uniform"] = self.single_curve("uniform", plain, [
                (at, [kit.cut_weight("uniform", 0, line)[0]
                      for line in uniform_weighted[: bootstrap + q]])
                for at, q in self.points(uniform_log, stream, uniform_queried)])
            curves["bootstrap"] = self.single_curve("bootstrap", plain, [(0, boot_lines)])
            curves["all"] = self.single_curve("all", plain, [
                (stream, kit.read_dataset_lines(self.path("active", "pool.arff"))[1])])
        finally:
            # After a failure or Ctrl-C, the programs not yet started are not started.
            self.pool.shutdown(cancel_futures=True)
        return SeedResult(self.seed, pool, bootstrap, stream, tested, 100 * disagreement,
                          100 * queried / stream if stream else 0.0,
                          100 * uniform_queried / stream if stream else 0.0, curves)
