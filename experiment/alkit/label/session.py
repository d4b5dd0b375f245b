"""A labelling session in a directory of its own:

    session.json   what was started: the pool's and the labelled examples' digests, the method,
                   the options, the versions
    pool.arff      the pool as the programs read it, its class '?'; an example's row id is its
                   place among the data lines, from 0
    labelled.arff  the labelled examples given at the start, if any
    answers.log    the answers, appended and flushed to disk before each is acknowledged
    ask.csv        the batch asked last: row id, the example's attributes, weight, why
    state/         what is made again from the files above when it is missing or stale

Any command continues a session; one process at a time holds it (a lock)."""

import csv
import hashlib
import io
import json
import os
import platform
import shutil
import types

from .. import VERSION, learners, lines, programs
from ..measures import MEASURES
from ..errors import KitError, OptionError
from . import data as data_module
from .journal import Journal, fsync_directory, lock
from .pool import PoolStrategy
from ..methods import adaptive
from .walk import AdaptiveCommittee, FixedCommittee

FORMAT = 1
# The walk of the fixed committee and of the adaptive one, and the registry's pool strategies
# through their own definitions.
METHODS = {"active": FixedCommittee, "adaptive": AdaptiveCommittee, "uncertainty": PoolStrategy,
           "qbc": PoolStrategy, "density": PoolStrategy}
DEFAULT_BATCH = 10
LEARNER_OPTIONS = ("model", "model_options", "estimator", "estimator_params", "learner",
                   "learner_batch")


def digest(text):
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def versions():
    found = {"alkit": VERSION, "python": platform.python_version()}
    try:
        import sklearn
        found["scikit-learn"] = sklearn.__version__
    except ImportError:
        pass
    return found


def check_options(o):
    """Refuses, with OptionError, options a session cannot run with."""
    if o["method"] not in METHODS:
        raise OptionError(f"--method {o['method']}: the methods are {', '.join(METHODS)}")
    segment = adaptive.parse_committee(o["committee"])["segment"]
    if o["method"] == "adaptive" and segment is None:
        raise OptionError(adaptive.needs(types.SimpleNamespace(segment=segment)))
    if o["method"] != "adaptive" and segment is not None:
        raise OptionError(f"--committee {o['committee']} is for the method adaptive")
    if o["budget"] is not None and o["budget"] < 1:
        raise OptionError("--budget must be at least 1 label")
    if o["batch"] < 1:
        raise OptionError("--batch must be at least 1")
    if not 0 < o["bootstrap_fraction"] <= 1:
        raise OptionError("--cold-start N must lie between 1 and the pool's size")
    if o["runs"] < 1 or (o["method"] == "qbc" and o["runs"] < 2):
        raise OptionError("--runs must be at least 1, and 2 for qbc's committee")
    if o["uncertainty"] not in MEASURES:
        raise OptionError(f"--uncertainty {o['uncertainty']}: use {', '.join(MEASURES)}")
    if o["uncertainty"] != "least-confident" and not chosen_learner(o).gives_probabilities:
        raise OptionError(f"--uncertainty {o['uncertainty']} needs class probabilities, which"
                          " only the scikit-learn learners give")
    if not 0 <= o["seed"] < 2 ** 32:
        raise OptionError("--seed must lie within 0 .. 4294967295")
    chosen_learner(o).check()


def chosen_learner(o):
    return learners.parse(o["model"], o["model_options"], o["estimator"], o["estimator_params"],
                          o["learner"], o["learner_batch"])


def start(directory, pool, labelled=None, class_name=None, classes=None, cold_start=None,
          bootstrap_fraction=None, method="active", budget=None, batch=DEFAULT_BATCH, seed=1,
          runs=10, bin=None, uncertainty=MEASURES[0], committee="fixed", **learner_options):
    """Makes the session directory from the pool and the labelled examples (or a cold start of
    about cold_start examples, or a bootstrap_fraction of the pool, drawn as the experiment draws
    its bootstrap set); returns the Session, locked."""
    if (labelled is None) == (cold_start is None and bootstrap_fraction is None):
        raise OptionError("give the labelled examples (--labelled SEED) or --cold-start N")
    if cold_start is not None and bootstrap_fraction is not None:
        raise OptionError("--cold-start and --bootstrap-fraction: choose one")
    options = {"method": method, "budget": budget, "batch": batch, "seed": seed, "runs": runs,
               "uncertainty": uncertainty, "committee": committee,
               "bin": os.path.abspath(bin or programs.DEFAULT_BIN),
               "bootstrap_fraction": 1.0 if bootstrap_fraction is None else bootstrap_fraction,
               **{k: learner_options.get(k) for k in LEARNER_OPTIONS}}
    options["model_options"] = list(options["model_options"] or ())
    options["learner_batch"] = bool(options["learner_batch"])
    if isinstance(options["estimator_params"], dict):
        options["estimator_params"] = json.dumps(options["estimator_params"], sort_keys=True)
    unknown = sorted(set(learner_options) - set(LEARNER_OPTIONS))
    if unknown:
        raise OptionError(f"unknown option {unknown[0]!r}")
    if isinstance(classes, str):
        classes = [c.strip() for c in classes.split(",") if c.strip()]
    check_options(options)
    found = data_module.read(pool, labelled, class_name, classes)
    if cold_start is not None:
        if not 1 <= cold_start <= len(found.prefixes):
            raise OptionError(f"--cold-start {cold_start}: between 1 and the pool's"
                              f" {len(found.prefixes)} examples")
        options["bootstrap_fraction"] = cold_start / len(found.prefixes)
    if os.path.exists(os.path.join(directory, "session.json")):
        raise KitError(f"{directory}: a session already; continue it with label next {directory}")
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise KitError(f"{directory}: not a directory")
    if os.path.isdir(directory) and os.listdir(directory):
        raise KitError(f"{directory}: not empty; give a new directory for the session")
    os.makedirs(directory, exist_ok=True)
    held = lock(directory)
    pool_text = "".join(line + "\n" for line in found.header + found.pool_lines())
    lines.write_whole(os.path.join(directory, "pool.arff"), pool_text)
    seed_text = None
    if found.seed_lines:
        seed_text = "".join(line + "\n" for line in found.header + found.seed_lines)
        lines.write_whole(os.path.join(directory, "labelled.arff"), seed_text)
    description = {
        "format": FORMAT,
        "pool": {"source": os.path.abspath(pool), "digest": digest(pool_text),
                 "examples": len(found.prefixes)},
        "labelled": None if seed_text is None else {
            "source": os.path.abspath(labelled), "digest": digest(seed_text),
            "examples": len(found.seed_lines)},
        "classes": found.classes, "method": method, "options": options,
        "versions": versions()}
    # session.json comes last: a directory without it is no session yet.
    lines.write_whole(os.path.join(directory, "session.json"),
                      json.dumps(description, indent=1) + "\n")
    fsync_directory(directory)
    return Session(directory, held=held)


class Session:
    """An open session: its data, options and answers; the lock held until close()."""

    def __init__(self, directory, held=None):
        self.directory = directory
        self.held = lock(directory) if held is None else held
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _open(self):
        path = os.path.join(self.directory, "session.json")
        try:
            with open(path) as f:
                text = f.read()
            self.description = json.loads(text)
            self.options = self.description["options"]
            self.classes = self.description["classes"]
        except FileNotFoundError:
            raise KitError(f"{self.directory}: no session here (no session.json); start one"
                           " with label start") from None
        except (OSError, ValueError, KeyError, TypeError) as e:
            raise KitError(f"{path}: damaged: {e}") from None
        if self.description.get("format") != FORMAT:
            raise KitError(f"{path}: a session of another format")
        self.key = digest(text)
        pool = os.path.join(self.directory, "pool.arff")
        seed = os.path.join(self.directory, "labelled.arff")
        if digest(lines.read_text(pool)) != self.description["pool"]["digest"]:
            raise KitError(f"{pool}: changed since the session started")
        given = self.description["labelled"]
        if given and digest(lines.read_text(seed)) != given["digest"]:
            raise KitError(f"{seed}: changed since the session started")
        self.data = data_module.read(pool, seed if given else None, classes=self.classes)
        self.programs = programs.Programs(self.options["bin"], len(self.classes))
        self.env = programs.seeded_env(self.options["seed"])
        self.journal = Journal(self.directory)
        os.makedirs(os.path.join(self.directory, "state"), exist_ok=True)
        self.method = METHODS[self.description["method"]](self)

    def close(self):
        if self.held is not None:
            os.close(self.held)
            self.held = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def learner(self, reader=None):
        """The learner of the session's seed; reader: a tables.Reader it shares."""
        return chosen_learner(self.options).make(self.options["seed"], self.env,
                                                len(self.classes), reader)

    # Asking and answering.

    def answers(self):
        return self.journal.answers()

    def paid(self, answers=None):
        """Labels answered in the session (skips are not labels)."""
        answers = self.answers() if answers is None else answers
        return sum(1 for a in answers.values() if a.label is not None)

    def budget_left(self, answers):
        budget = self.options["budget"]
        return None if budget is None else max(0, budget - self.paid(answers))

    def outstanding(self, answers=None):
        """The examples still to ask about, in order, the budget aside."""
        answers = self.answers() if answers is None else answers
        return [a for a in self.method.asks(answers) if a.id not in answers]

    def next(self, size=None):
        """The next batch (a list of walk.Ask), written as ask.csv; [] when nothing is left to
        ask. KitError when the budget is spent."""
        answers = self.answers()
        left = self.budget_left(answers)
        if left == 0:
            raise KitError(f"{self.directory}: the budget of {self.options['budget']} labels is"
                           " spent")
        size = self.options["batch"] if size is None else size
        batch = self.outstanding(answers)[: size if left is None else min(size, left)]
        self.write_ask(batch)
        return batch

    def asked(self):
        """The batch ask.csv holds: row id -> its weight and why, as written."""
        path = os.path.join(self.directory, "ask.csv")
        try:
            text = lines.read_text(path)
        except KitError:
            return {}
        return {int(row["id"]): row for row in csv.DictReader(io.StringIO(text, newline=""))}

    def write_ask(self, batch):
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["id"] + self.data.names + ["weight", "why"])
        for a in batch:
            writer.writerow([a.id] + self.data.shown[a.id]
                            + ["" if a.weight is None else f"{a.weight:g}", a.why])
        lines.write_whole(os.path.join(self.directory, "ask.csv"), out.getvalue())

    def check_answers(self, given, source):
        """Refuses answers that cannot be taken, naming source: given holds (where, id, label),
        where a line number or None. KitError for an id not asked or answered already, or a
        class not declared."""
        answers = self.answers()
        asked = self.asked()
        seen = set()
        left = self.budget_left(answers)
        for where, id, label in given:
            at = f"{source}:{where}" if where is not None else source
            if label is not None and label not in self.classes:
                raise KitError(f"{at}: {label!r} is not a class; the classes are"
                               f" {', '.join(self.classes)}")
            if id in answers or id in seen:
                raise KitError(f"{at}: example {id} is answered already")
            if id not in asked:
                raise KitError(f"{at}: example {id} was not asked (ask.csv holds the examples"
                               " asked: label next)")
            seen.add(id)
        labels = sum(1 for _, _, label in given if label is not None)
        if left is not None and labels > left:
            raise KitError(f"{source}: {labels} labels, but the budget has {left} left")

    def teach(self, given, by, source):
        """Checks the answers (where, id, label or None for a skip) and journals them, all or
        none; returns once they are on disk."""
        self.check_answers(given, source)
        self.journal.append([{"id": id, "label": label, "by": by} for _, id, label in given])

    def undo(self):
        """Takes back the last answer; its id, or None when there is none."""
        answers = self.answers()
        if not answers:
            return None
        last = list(answers)[-1]
        self.journal.append([{"undo": last}])
        # The example undone is asked again, first, if its batch is no longer the one asked.
        answers.pop(last)
        asks = {a.id: a for a in self.method.asks(answers)}
        asked = [asks[i] for i in self.asked() if i in asks and i not in answers]
        if last in asks and last not in [a.id for a in asked]:
            self.write_ask([asks[last]] + asked)
        return last

    def read_answers(self, path):
        """(line number, id, label) of an answers file: CSV, a header row id,label."""
        text = lines.read_text(path)
        reader = csv.reader(io.StringIO(text, newline=""))
        header = [h.strip() for h in next(reader, [])]
        if header[:2] != ["id", "label"]:
            raise KitError(f"{path}:1: expected the header row id,label")
        found = []
        for fields in reader:
            if not any(f.strip() for f in fields):
                continue
            if len(fields) < 2 or not fields[0].strip().isdigit():
                raise KitError(f"{path}:{reader.line_num}: expected id,label")
            label = fields[1].strip()
            found.append((reader.line_num, int(fields[0]), label if label else None))
        return found

    # What the session has.

    def weighted(self, answers=None):
        return self.method.weighted(self.answers() if answers is None else answers)

    def check_output(self, path):
        """Refuses, with KitError, an output file that is one of the session's inputs (the pool
        or labelled examples it started from) or lies in the session's directory."""
        def same(a, b):
            try:
                return os.path.samefile(a, b)
            except OSError:
                return False
        sources = [self.description["pool"]["source"]]
        if self.description["labelled"]:
            sources.append(self.description["labelled"]["source"])
        where = os.path.dirname(os.path.abspath(path))
        if any(same(path, source) for source in sources) or same(where, self.directory) or \
                os.path.commonpath([os.path.realpath(where), os.path.realpath(self.directory)]) \
                == os.path.realpath(self.directory):
            raise KitError(f"{path}: an input or a file of the session {self.directory}; give"
                           " another output")

    def state_dir(self, *parts):
        return os.path.join(self.directory, "state", *parts)

    def reset_state(self, name):
        path = self.state_dir(name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path
