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

import numpy

import kit
import learner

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
    learner: str
    learner_batch: bool
    training: str
    schedule: str
    committee: str
    batch: int
    uncertainty: str
    python: str
    bin: str

    @property
    def segment(self):
        """N of --committee adaptive:N; None for the fixed committee."""
        return None if self.committee == "fixed" else int(self.committee.partition(":")[2])

    def methods(self):
        return [m for m in METHODS if m != "adaptive" or self.segment]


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


class Command:
    """An outside learner, called as COMMAND [--weighted] TRAIN TEST OUT [TRAIN TEST OUT ...]."""

    def __init__(self, words, batch, env):
        self.words = words
        self.batch = batch
        self.env = env

    def learn(self, triples, weighted=False):
        flags = ["--weighted"] if weighted else []
        calls = [triples] if self.batch else [[t] for t in triples]
        for call in calls:
            kit.run(self.words + flags + [p for t in call for p in (t.train, t.test, t.out)],
                    env=self.env, name="learner")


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
        self.say = lambda text: say(f"seed {seed} {text}")
        self.stopped = stopped
        if settings.learner is None:
            self.learner = learner.Builtin(settings.model, seed)
        else:
            self.learner = Command(shlex.split(settings.learner), settings.learner_batch, self.env)
        self.test = os.path.join(self.work, "test.arff")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def program(self, name):
        return os.path.join(self.s.bin, name)

    def check_stop(self):
        if self.stopped():
            raise kit.KitError("stopped after a failure of another seed")

    # The split and the walks.

    def split(self, header, lines, numbers):
        """Holds out a test set, drawn per class value, and writes the rest as the training pool."""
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

    # Scoring.

    def score_single(self, directory, header, lines):
        """One model trained on the lines, scored on the test set."""
        train = os.path.join(directory, "train.arff")
        kit.write_dataset(train, header, lines)
        predict = train + ".predict"
        self.learner.learn([learner.Triple(train, self.test, predict)])
        return kit.parse_score(kit.run([self.program("soloscore"), predict, "0"]), "soloscore")

    def score_committee(self, directory, header, weighted_lines, seen, rejection=True):
        """The weighted lines through costing, a model per rejection sample and the vote; or, for
        weighted training, one model on the weights. Returns the score and the examples trained
        on (the mean size of a sample; the effective sample size with weights)."""
        weighted = os.path.join(directory, "train.im")
        kit.write_dataset(weighted, header, weighted_lines)
        if rejection:
            samples = os.path.join(directory, "samples")
            os.makedirs(samples, exist_ok=True)
            runs = self.s.runs
            kit.run([self.program("costing"), weighted, samples, str(runs)], env=self.env)
            names = [os.path.join(samples, f"binary-{i}") for i in range(runs)]
            self.learner.learn([learner.Triple(n, self.test, n + ".predict") for n in names])
            output = kit.run([self.program(self.vote), samples, str(runs), str(seen)], env=self.env)
            trained = sum(kit.count_data_lines(n) for n in names) / runs
            return kit.parse_score(output, self.vote), trained
        predict = weighted + ".predict"
        self.learner.learn([learner.Triple(weighted, self.test, predict)], weighted=True)
        score = kit.parse_score(kit.run([self.program("soloscore"), predict, str(seen)]), "soloscore")
        return score, kit.effective_sample_size([kit.cut_weight(weighted, 0, l)[1]
                                                 for l in weighted_lines])

    def weighted_curve(self, name, header, prefixes, rejection=None):
        """A curve of a committee (or weighted model) per point: prefixes holds (seen, weighted
        lines) per point."""
        directory = self.path(name)
        os.makedirs(directory, exist_ok=True)
        rejection = self.s.training == "rejection" if rejection is None else rejection
        rows = []
        for seen, lines in prefixes:
            self.check_stop()
            score, trained = self.score_committee(directory, header, lines, seen, rejection)
            weights = [kit.cut_weight(name, 0, l)[1] for l in lines]
            rows.append(kit.Row(seen, len(lines), score.errors, score.error_rate, trained,
                                kit.effective_sample_size(weights)))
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

    def uncertainty(self, header, boot_lines, stream_lines, targets, seen):
        """Pool-based uncertainty sampling from the bootstrap set, in batches of the most
        uncertain stream examples, scored when the labels reach each target count."""
        directory = self.path("uncertainty")
        os.makedirs(directory)
        pool = self.path("active", "pool.stream")
        train = os.path.join(directory, "pick.arff")
        picked = []
        rows = []
        for count, at in zip(targets, seen):
            self.check_stop()
            while True:
                lines = boot_lines + [stream_lines[i] for i in sorted(picked)]
                wanted = min(self.s.batch, count - len(lines))
                if wanted <= 0:
                    break
                kit.write_dataset(train, header, lines)
                picked += self.pick(train, pool, picked, wanted)
            score = self.score_single(directory, header, lines)
            rows.append(kit.Row(at, count, score.errors, score.error_rate, count, count))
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
        prefixes = []
        queried = 0
        for k, offset in enumerate(range(0, len(stream_lines), size)):
            self.check_stop()
            name = os.path.join("adaptive", f"segment-{k}")
            directory = self.path(name)
            os.makedirs(os.path.join(directory, "committee"))
            segment = stream_lines[offset: offset + size]
            kit.write_dataset(os.path.join(directory, "pool.bootstrap"), header, weighted)
            kit.write_dataset(os.path.join(directory, "pool.stream"), stream_header, segment)
            samples = os.path.join(directory, "committee")
            kit.run([self.program("costing"), os.path.join(directory, "pool.bootstrap"), samples,
                     str(runs)], env=self.env)
            self.learner.learn([learner.Triple(os.path.join(samples, f"binary-{i}"),
                                               os.path.join(directory, "pool.stream"),
                                               os.path.join(samples, f"member-{i}.boot.predict"))
                                for i in range(runs)])
            log, count = self.walk(os.path.join(name, "pool"), runs,
                                   os.path.join(name, "committee", "member"),
                                   segment_seed(self.seed, k))
            queried += count
            _, grown = kit.read_dataset_lines(os.path.join(directory, "pool.im"))
            final = offset + len(segment) == len(stream_lines)
            for at, q in self.points(log, len(segment), count, offset, final):
                prefixes.append((at, grown[: len(weighted) + q]))
            weighted = grown
        return self.weighted_curve("adaptive", header, prefixes), queried

    def execute(self, header, lines, numbers):
        shutil.rmtree(self.work, ignore_errors=True)
        pool, tested = self.split(header, lines, numbers)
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
        true = shutil.which("true") or "/bin/true"
        for script in ("duoretrain", "polyretrain"):
            os.symlink(true, self.path(script))
        os.makedirs(self.path("uniform"))
        for suffix in (".stream", ".bootstrap"):
            shutil.copy(self.path("active", "pool" + suffix), self.path("uniform", "pool" + suffix))
        log, queried = self.walk("active/pool", kit.COMMITTEE, "active/bootstrap/pool", self.seed)
        uniform_log, uniform_queried = self.walk("uniform/pool", 0, "active/bootstrap/pool",
                                                 self.seed)
        header, weighted = kit.read_dataset_lines(self.path("active", "pool.im"))
        boot_weighted = weighted[:bootstrap]
        stream_header, stream_lines = kit.read_dataset_lines(self.path("active", "pool.stream"))
        plain_header, boot_lines = kit.read_dataset_lines(self.path("active", "pool.passive"))
        points = self.points(log, stream, queried)
        seen = [at for at, _ in points]
        curves = {"active": self.weighted_curve(
            "active", header, [(at, weighted[: bootstrap + q]) for at, q in points])}
        labels = [row.labels for row in curves["active"]]
        chosen = self.passive_sets(labels, bootstrap, stream_lines)
        curves["passive"] = []
        os.makedirs(self.path("passive"))
        for at, count, lines_ in zip(seen, labels, chosen):
            self.check_stop()
            score = self.score_single(self.path("passive"), plain_header, boot_lines + lines_)
            curves["passive"].append(kit.Row(at, count, score.errors, score.error_rate, count, count))
        self.report("passive", curves["passive"])
        curves["bagged"] = self.weighted_curve("bagged", header, [
            (at, [kit.weighted_line(l, kit.INCLUSION) for l in boot_lines + lines_])
            for at, lines_ in zip(seen, chosen)], rejection=True)
        curves["weighted-passive"] = self.weighted_curve("weighted-passive", header, [
            (at, boot_weighted + [kit.weighted_line(l, kit.DISAGREEMENT_WEIGHT) for l in lines_])
            for at, lines_ in zip(seen, chosen)])
        curves["uncertainty"] = self.uncertainty(plain_header, boot_lines, stream_lines, labels, seen)
        if self.s.segment:
            curves["adaptive"], _ = self.adaptive(header, boot_weighted, stream_header, stream_lines)
        _, uniform_weighted = kit.read_dataset_lines(self.path("uniform", "pool.im"))
        curves["uniform"] = []
        for at, q in self.points(uniform_log, stream, uniform_queried):
            self.check_stop()
            chosen_lines = [kit.cut_weight("uniform", 0, l)[0] for l in uniform_weighted[: bootstrap + q]]
            score = self.score_single(self.path("uniform"), plain_header, chosen_lines)
            count = bootstrap + q
            curves["uniform"].append(kit.Row(at, count, score.errors, score.error_rate, count, count))
        self.report("uniform", curves["uniform"])
        for name, lines_, at in (("bootstrap", boot_lines, 0),
                                 ("all", kit.read_dataset_lines(self.path("active", "pool.arff"))[1],
                                  stream)):
            os.makedirs(self.path(name))
            score = self.score_single(self.path(name), plain_header, lines_)
            curves[name] = [kit.Row(at, len(lines_), score.errors, score.error_rate, len(lines_),
                                    len(lines_))]
        return SeedResult(self.seed, pool, bootstrap, stream, tested, 100 * disagreement,
                          100 * queried / stream if stream else 0.0,
                          100 * uniform_queried / stream if stream else 0.0, curves)
