"""The learners: one description parsed from the options, one interface for every backend.

A LearnerSpec names a built-in model, a scikit-learn estimator, a Weka class or an outside
command; its check() refuses what cannot run, and make() gives the Learner of one seed:

    learn(triples, weighted)          fit each TRAIN, write the predictions of its TEST to OUT
    probabilities(train, test, weighted)
                                      one row per test example, one column per class value;
                                      None for a learner that gives no class probabilities
    confidences(train, test)          the probability of each predicted class (every backend)
    close(kill)                       ends what the learner started
"""

import dataclasses
import json
import os
import shlex
import shutil

from .. import predictions
from ..errors import OptionError
from .models import DEFAULT_MODEL, MODELS

WEKA_PREFIX = "weka:"


@dataclasses.dataclass(frozen=True)
class Triple:
    """One learner task: train on train, write the predictions of test to out."""

    train: str
    test: str
    out: str


class Learner:
    """What every backend shares: confidences through the prediction file."""

    def probabilities(self, train, test, weighted=False):
        return None

    def confidences(self, train, test):
        out = train + ".pool.predict"
        self.learn([Triple(train, test, out)])
        return predictions.scores(out)

    def close(self, kill=False):
        pass


@dataclasses.dataclass(frozen=True)
class LearnerSpec:
    """One learner, parsed. kind: "model" (a built-in model's name), "estimator"
    (MODULE:CALLABLE and its parameters as JSON), "weka" (a Weka class and its options) or
    "command" (an outside learner's command line, its program an absolute path)."""

    kind: str
    name: str
    options: tuple = ()  # a Weka class's options
    params: str = "{}"  # an estimator's parameters, JSON
    batch: bool = False  # the command takes many triples in one call
    # An estimator given as an object, not MODULE:CALLABLE: pickled, base64 (name its class).
    pickled: str = ""

    @property
    def title(self):
        """How the summary and the plot name the learner."""
        if self.kind == "weka":
            return " ".join((WEKA_PREFIX + self.name,) + self.options)
        if self.kind == "estimator" and self.params != "{}":
            return f"{self.name} {self.params}"
        return self.name

    @property
    def gives_probabilities(self):
        """Whether the learner gives every class's probability, not only the predicted one's
        (an estimator without them is refused)."""
        if self.kind == "model":
            return self.name in MODELS and MODELS[self.name].gives_probabilities()
        return self.kind == "estimator"

    def can_weight(self):
        """Whether the learner trains on weights."""
        if self.kind == "model":
            return MODELS[self.name].takes_weights()
        if self.kind == "estimator":
            from . import estimator
            return estimator.takes_weights(self.factory()())
        return True

    def factory(self):
        """An estimator's maker: a callable that returns a fresh, configured estimator."""
        from . import estimator
        return estimator.find(self.name, self.params, self.pickled)

    def check(self):
        """Refuses, with OptionError, a learner that cannot run: an unknown model, an estimator
        that cannot be made or gives no probabilities, a Weka class or option Weka refuses."""
        if self.kind == "model" and self.name not in MODELS:
            raise OptionError(f"unknown model {self.name}; the models are {', '.join(MODELS)}"
                              " or weka:CLASS")
        if self.kind == "estimator":
            self.factory()
        if self.kind == "weka":
            from . import weka
            weka.check(self.name, self.options)

    def make(self, seed, env, classes, reader=None):
        """The learner of one seed; env: the environment of the programs it runs; reader: the
        seed's tables.Reader, shared with its methods."""
        if self.kind in ("model", "estimator"):
            from . import builtin
            return builtin.Builtin(self, seed, reader)
        from . import command
        if self.kind == "weka":
            from . import weka
            inner = weka.Weka(self.name, self.options, seed, env)
        else:
            inner = command.Command(shlex.split(self.name), self.batch, env)
        return command.Checked(inner, self.title, classes, reader)


def parse(model=None, model_options=(), estimator=None, estimator_params=None, learner=None,
          learner_batch=False):
    """The LearnerSpec of the learner options; OptionError for options that contradict each
    other."""
    model_options = tuple(model_options or ())
    chosen = [f"--{name}" for name, value in (("model", model), ("estimator", estimator),
                                               ("learner", learner)) if value is not None]
    if len(chosen) > 1:
        raise OptionError(f"{' and '.join(chosen)}: choose one learner")
    weka = model is not None and model.startswith(WEKA_PREFIX)
    if model_options and not weka:
        raise OptionError("options after -- are a Weka model's: use --model weka:CLASS")
    if estimator_params is not None and estimator is None:
        raise OptionError("--estimator-params are an estimator's: give --estimator")
    if learner_batch and learner is None:
        raise OptionError("--learner-batch is for a learner command: give --learner")
    if learner is not None:
        return LearnerSpec("command", resolve_command(learner), batch=bool(learner_batch))
    if estimator is not None and not isinstance(estimator, str):
        from . import estimator as estimators
        name, pickled = estimators.pickled(estimator)
        return LearnerSpec("estimator", name, params=canonical_params(estimator_params),
                           pickled=pickled)
    if estimator is not None:
        return LearnerSpec("estimator", estimator, params=canonical_params(estimator_params))
    if weka:
        if len(model) == len(WEKA_PREFIX):
            raise OptionError("--model weka:CLASS needs a Weka classifier, e.g. weka:trees.J48")
        return LearnerSpec("weka", model[len(WEKA_PREFIX):], options=model_options)
    return LearnerSpec("model", DEFAULT_MODEL if model is None else model)


def canonical_params(params):
    """An estimator's parameters (a mapping, or its JSON text) as sorted JSON."""
    if params is None:
        return "{}"
    if isinstance(params, str):
        try:
            params = json.loads(params)
        except ValueError as e:
            raise OptionError(f"--estimator-params {params}: not JSON: {e}") from None
        except RecursionError:
            raise OptionError("--estimator-params: not JSON: nested too deeply") from None
    if not isinstance(params, dict):
        raise OptionError("--estimator-params: a JSON object of parameter names and values,"
                          ' e.g. {"C": 2}')
    return json.dumps(params, sort_keys=True)


def resolve_command(command):
    """The learner command with its program as an absolute path: the learner is called from
    other directories than the one the run started in."""
    words = shlex.split(command)
    if not words:
        raise OptionError("--learner: an empty command")
    program = os.path.abspath(words[0]) if os.sep in words[0] else shutil.which(words[0])
    if program is None or not os.path.isfile(program) or not os.access(program, os.X_OK):
        raise OptionError(f"--learner {command}: {words[0]} is no program that can be run")
    return shlex.join([program] + words[1:])
