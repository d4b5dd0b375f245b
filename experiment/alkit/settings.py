"""An experiment's settings, typed: made from options named as the command line's long options
(with "_" for "-"), and checked once, by check(), wherever they come from (the command line,
the API, a sweep's grid)."""

import dataclasses
import math
import os

from . import learners, methods, programs
from .errors import OptionError
from .inputs import kind_of, refuse_same
from .learners import LearnerSpec
from .methods.uncertainty import MEASURES, parse_batch
from .schedule import Schedule
from . import rules

# Every option and its default; the command line shows the same.
DEFAULTS = {
    "out": "experiment-out", "resume": False, "class_column": None, "test": None, "seed": 1,
    "repeats": 10, "jobs": 0, "test_fraction": 0.3, "bootstrap_fraction": 0.1, "runs": 10,
    "model": None, "model_options": (), "estimator": None, "estimator_params": None,
    "learner": None, "learner_batch": False, "training": "rejection", "schedule": "auto",
    "committee": "fixed", "batch": 10, "uncertainty": "least-confident", "methods": None,
    "bin": None, "budget": None, "weights": "normalised", "warm_start": False,
    "stream_order": "shuffled",
}
TRAINING = ("rejection", "weighted")
# How --training weighted gives the weights to the learner: scaled to mean 1 over the training
# set (every ratio kept), or as the walk wrote them.
WEIGHTS = ("normalised", "raw")
# The order the walk meets the training pool in: shuffled by the seed, or the file's own, for
# data that are a stream in time (a file sorted by class would otherwise show the walk one class
# first).
STREAM_ORDERS = ("shuffled", "file")
# Settings that change no seed's result.
WHOLE_RUN = ("data", "test", "out", "seed", "repeats", "jobs", "bin", "resume", "methods")


@dataclasses.dataclass(frozen=True)
class Settings:
    """Every option of an experiment, parsed; paths absolute."""

    data: str
    out: str
    seed: int
    repeats: int
    jobs: int  # seeds run at once; 0: as many as the cores this process may use
    test_fraction: float
    bootstrap_fraction: float
    runs: int
    learner: LearnerSpec
    training: str
    schedule: Schedule | None  # None: auto, placed once the stream's size is known
    segment: int | None  # N of adaptive:N (with segment_share, its least); None: fixed
    batch: int  # uncertainty sampling's batch, or with batch_share its least
    uncertainty: str
    methods: tuple
    bin: str
    test: str | None = None
    class_column: str | None = None
    resume: bool = False
    budget: int | None = None  # labels paid at most, bootstrap set included; None: the stream
    weights: str = "normalised"  # --training weighted's weights: normalised or raw
    batch_share: float | None = None  # --batch P%: the batch as a share of the labels so far
    warm_start: bool = False  # each logistic fit starts from the last of its method's lineage
    segment_share: float | None = None  # --committee adaptive:P%: P / 100 of the stream
    stream_order: str = "shuffled"  # the pool shuffled by the seed, or in the file's order

    def seeds(self):
        return range(self.seed, self.seed + self.repeats)

    def workers(self):
        """Seeds run side by side."""
        return self.jobs or max(1, min(self.repeats, available_cores()))

    def fit_threads(self):
        """Threads each seed's built-in learner fits a committee's members on: the cores the
        seeds leave idle, with --jobs 0 (an explicit --jobs, as a sweep's tasks give, keeps one
        fit at a time)."""
        return 1 if self.jobs else max(1, available_cores() // self.workers())

    @property
    def committee(self):
        if self.segment_share is not None:
            return f"adaptive:{100 * self.segment_share:g}%"
        return "fixed" if self.segment is None else f"adaptive:{self.segment}"

    def segment_size(self, stream):
        """The adaptive committee's segment on a stream of this many examples: N, or P% of the
        stream rounded up to whole retrain intervals (a segment ends at a retrain point)."""
        if self.segment_share is None:
            return self.segment
        intervals = math.ceil(self.segment_share * stream / rules.CADENCE - 1e-9)
        return max(self.segment, intervals * rules.CADENCE)

    def fingerprint(self):
        """What a seed's result depends on, as JSON values."""
        kept = {k: v for k, v in dataclasses.asdict(self).items() if k not in WHOLE_RUN}
        kept["schedule"] = "auto" if self.schedule is None else self.schedule.text()
        return kept

    def check(self):
        """Refuses, with OptionError, settings that cannot run: values out of range, options
        that contradict each other, a learner that cannot run or cannot do what the chosen
        methods need."""
        if not 0 < self.test_fraction < 1:
            raise OptionError("--test-fraction must lie between 0 and 1")
        if not 0 < self.bootstrap_fraction <= 1:
            raise OptionError("--bootstrap-fraction must lie in (0, 1]")
        if self.runs < 1 or self.repeats < 1 or self.seed < 0 or self.seed + self.repeats > 2 ** 32:
            raise OptionError("--runs and --repeats must be at least 1, seeds within 0 .."
                              " 4294967295")
        if self.jobs < 0:
            raise OptionError("--jobs must be 0 (one per core) or more")
        if self.batch < 1:
            raise OptionError("--batch must be at least 1")
        if self.batch_share is not None and not 0 < self.batch_share <= 1:
            raise OptionError("--batch P%: P must lie in (0, 100]")
        if self.budget is not None and self.budget < 1:
            raise OptionError("--budget must be at least 1 label")
        if self.weights not in WEIGHTS:
            raise OptionError(f"--weights {self.weights}: use {' or '.join(WEIGHTS)}")
        if self.stream_order not in STREAM_ORDERS:
            raise OptionError(f"--stream-order {self.stream_order}: use"
                              f" {' or '.join(STREAM_ORDERS)}")
        if self.training not in TRAINING:
            raise OptionError(f"--training {self.training}: use {' or '.join(TRAINING)}")
        if self.uncertainty not in MEASURES:
            raise OptionError(f"--uncertainty {self.uncertainty}: use {', '.join(MEASURES)}")
        if self.class_column is not None and kind_of(self.data) != "csv":
            raise OptionError("--class is for CSV input; an ARFF file's class is its last attribute")
        if self.test is not None:
            refuse_same(self.data, self.test)
        if self.segment is not None and "adaptive" not in self.methods:
            raise OptionError(f"--committee {self.committee} is for the method adaptive, which"
                              " --methods leaves out")
        self.learner.check()
        if self.training == "weighted" and not self.learner.can_weight():
            if self.learner.kind == "estimator":
                raise OptionError(f"--estimator {self.learner.name}: its fit takes no"
                                  " sample_weight: use --training rejection")
            raise OptionError(f"the model {self.learner.name} cannot train on weights: use"
                              " --training rejection")
        for name in self.methods:
            needs = methods.REGISTRY[name].needs
            reason = needs(self) if needs else None
            if reason:
                raise OptionError(reason)
        return self


def available_cores():
    """The cores this process may run on (its CPU affinity), not the machine's."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _number(name, value, kind):
    if isinstance(value, bool) or value is None:
        raise OptionError(f"--{name.replace('_', '-')} {value!r}: not a number")
    try:
        number = kind(value)
    except (TypeError, ValueError):
        raise OptionError(f"--{name.replace('_', '-')} {value!r}: not a"
                          f" {'whole ' if kind is int else ''}number") from None
    if kind is int and isinstance(value, float) and value != number:
        raise OptionError(f"--{name.replace('_', '-')} {value!r}: not a whole number")
    return number


def parse_methods(value, segment):
    """The methods to run, in the registry's order; by default those run unless asked for, and
    adaptive when --committee asks for it."""
    if value is None:
        return tuple(m.name for m in methods.REGISTRY.values()
                     if m.default or (m.name == "adaptive" and segment is not None))
    names = value.split(",") if isinstance(value, str) else list(value)
    names = [n.strip() for n in names if n.strip()]
    unknown = [n for n in names if n not in methods.REGISTRY]
    if unknown or not names:
        raise OptionError(f"--methods {','.join(names)}: {'unknown method ' + unknown[0] if unknown else 'none given'};"
                          f" the methods are {', '.join(methods.REGISTRY)}")
    return tuple(n for n in methods.REGISTRY if n in names)


def parse_committee(text):
    """--committee: (None, None) for fixed, (N, None) for adaptive:N, and (the least segment,
    P / 100) for adaptive:P%, a share of the stream that each run resolves on its own."""
    if text == "fixed":
        return None, None
    kind, _, size = str(text).partition(":")
    if kind == "adaptive" and size.endswith("%"):
        try:
            share = float(size[:-1]) / 100
        except ValueError:
            share = math.nan
        if 0 < share <= 1:
            return rules.CADENCE, share
    elif kind == "adaptive" and size.isdigit() and int(size) >= rules.CADENCE \
            and int(size) % rules.CADENCE == 0:
        return int(size), None
    raise OptionError(f"--committee {text!r}: use fixed or adaptive:N, N a positive multiple of"
                      f" {rules.CADENCE}, or adaptive:P%, P in (0, 100]")


def configure(data, **options):
    """The checked Settings of an experiment on data with the options given; OptionError for
    an unknown option, a value it cannot take, or settings check() refuses."""
    if "class" in options:
        options["class_column"] = options.pop("class")
    unknown = sorted(set(options) - set(DEFAULTS))
    if unknown:
        raise OptionError(f"unknown option {unknown[0]!r}; the options are"
                          f" {', '.join(sorted(DEFAULTS))}")
    o = {**DEFAULTS, **{k: v for k, v in options.items() if v is not None}}
    segment, segment_share = parse_committee(o["committee"])
    batch, batch_share = parse_batch(o["batch"])
    if batch_share is None:
        batch = _number("batch", batch, int)
    out = os.path.abspath(o["out"])
    return Settings(
        data=os.path.abspath(data), out=out,
        seed=_number("seed", o["seed"], int), repeats=_number("repeats", o["repeats"], int),
        jobs=_number("jobs", o["jobs"], int),
        test_fraction=_number("test_fraction", o["test_fraction"], float),
        bootstrap_fraction=_number("bootstrap_fraction", o["bootstrap_fraction"], float),
        runs=_number("runs", o["runs"], int),
        learner=learners.parse(o["model"], o["model_options"], o["estimator"],
                               o["estimator_params"], o["learner"], o["learner_batch"]),
        training=o["training"], schedule=Schedule.parse(o["schedule"]), segment=segment,
        segment_share=segment_share,
        batch=batch, batch_share=batch_share, uncertainty=o["uncertainty"],
        methods=parse_methods(o["methods"], segment),
        bin=os.path.abspath(o["bin"] or programs.DEFAULT_BIN),
        test=None if o["test"] is None else os.path.abspath(o["test"]),
        class_column=None if o["class_column"] is None else str(o["class_column"]),
        resume=bool(o["resume"]),
        budget=None if o["budget"] is None else _number("budget", o["budget"], int),
        weights=o["weights"], warm_start=bool(o["warm_start"]),
        stream_order=o["stream_order"]).check()
