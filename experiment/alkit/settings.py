"""An experiment's settings, typed: made from options named as the command line's long options
(with "_" for "-"), and checked once, by check(), wherever they come from (the command line,
the API, a sweep's grid)."""

import dataclasses
import math
import os

from . import learners, methods, programs, rules
from .errors import OptionError, number
from .inputs import refuse_same
from .learners import LearnerSpec
from .schedule import Schedule

# Every option of the experiment and its default; the command line shows the same. The
# methods' own options (methods.options()) follow.
GLOBAL = {
    "out": "experiment-out", "resume": False, "class_column": None, "test": None, "seed": 1,
    "repeats": 10, "jobs": 0, "test_fraction": 0.3, "bootstrap_fraction": 0.1, "runs": 10,
    "model": None, "model_options": (), "estimator": None, "estimator_params": None,
    "learner": None, "learner_batch": False, "training": "rejection", "schedule": "auto",
    "methods": None, "bin": None, "budget": None, "weights": "normalised", "warm_start": False,
    "stream_order": "shuffled",
}
DEFAULTS = {**GLOBAL, **{name: option.default for name, (option, _) in methods.options().items()}}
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
    # The values of methods' options that have no field above (a method's own, added with its
    # module), by name; option() reads every method's option.
    extra: dict = dataclasses.field(default_factory=dict)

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

    def resolved(self):
        """Every option's value as the results record it, a method's own among them."""
        values = dataclasses.asdict(self)
        return {**{k: v for k, v in values.items() if k != "extra"}, **values["extra"]}

    def option(self, field):
        """The value of a methods' option's field, wherever Settings holds it."""
        return self.extra[field] if field in self.extra else getattr(self, field)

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
        """What a seed's result depends on, as JSON values: the options every method depends
        on, and each method run's own (methods.Option)."""
        owned = {field for option, _ in methods.options().values() for field in option.owned}
        kept = {k: v for k, v in dataclasses.asdict(self).items()
                if k not in WHOLE_RUN and k not in owned and k != "extra"}
        kept["schedule"] = "auto" if self.schedule is None else self.schedule.text()
        return {"options": kept,
                "methods": {name: {field: self.option(field)
                                   for option in methods.REGISTRY[name].options
                                   for field in option.owned} for name in self.methods}}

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
        # Every method's options, whether its methods run or not: a value none can take is a
        # mistake either way.
        for option, _ in methods.options().values():
            reason = option.check(self) if option.check else None
            if reason:
                raise OptionError(reason)
        if self.budget is not None and self.budget < 1:
            raise OptionError("--budget must be at least 1 label")
        if self.weights not in WEIGHTS:
            raise OptionError(f"--weights {self.weights}: use {' or '.join(WEIGHTS)}")
        if self.stream_order not in STREAM_ORDERS:
            raise OptionError(f"--stream-order {self.stream_order}: use"
                              f" {' or '.join(STREAM_ORDERS)}")
        if self.training not in TRAINING:
            raise OptionError(f"--training {self.training}: use {' or '.join(TRAINING)}")
        if self.test is not None:
            refuse_same(self.data, self.test)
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


def parse_methods(value, added=()):
    """The methods to run, in the registry's order; by default those run unless asked for, and
    those added by their options (added)."""
    if value is None:
        return tuple(m.name for m in methods.REGISTRY.values() if m.default or m.name in added)
    names = value.split(",") if isinstance(value, str) else list(value)
    names = [n.strip() for n in names if n.strip()]
    unknown = [n for n in names if n not in methods.REGISTRY]
    if unknown or not names:
        raise OptionError(f"--methods {','.join(names)}: {'unknown method ' + unknown[0] if unknown else 'none given'};"
                          f" the methods are {', '.join(methods.REGISTRY)}")
    return tuple(n for n in methods.REGISTRY if n in names)


def method_fields(given):
    """The Settings fields of the methods' options given (the rest at their defaults), and the
    methods whose options add them, given another value than their default."""
    fields, added = {}, set()
    for name, (option, names) in methods.options().items():
        value = given.get(name)
        fields.update(option.values(option.default if value is None else value))
        if option.adds and value is not None and option.values(value) != option.values(option.default):
            added.update(names)
    return fields, added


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
    own, added = method_fields({name: options.get(name) for name in methods.options()})
    named = {f.name for f in dataclasses.fields(Settings)}
    extra = {k: v for k, v in own.items() if k not in named}
    out = os.path.abspath(o["out"])
    return Settings(
        data=os.path.abspath(data), out=out,
        seed=number("seed", o["seed"], int), repeats=number("repeats", o["repeats"], int),
        jobs=number("jobs", o["jobs"], int),
        test_fraction=number("test_fraction", o["test_fraction"], float),
        bootstrap_fraction=number("bootstrap_fraction", o["bootstrap_fraction"], float),
        runs=number("runs", o["runs"], int),
        learner=learners.parse(o["model"], o["model_options"], o["estimator"],
                               o["estimator_params"], o["learner"], o["learner_batch"]),
        training=o["training"], schedule=Schedule.parse(o["schedule"]),
        methods=parse_methods(o["methods"], added), extra=extra,
        **{k: v for k, v in own.items() if k in named},
        bin=os.path.abspath(o["bin"] or programs.DEFAULT_BIN),
        test=None if o["test"] is None else os.path.abspath(o["test"]),
        class_column=None if o["class_column"] is None else str(o["class_column"]),
        resume=bool(o["resume"]),
        budget=None if o["budget"] is None else number("budget", o["budget"], int),
        weights=o["weights"], warm_start=bool(o["warm_start"]),
        stream_order=o["stream_order"]).check()
