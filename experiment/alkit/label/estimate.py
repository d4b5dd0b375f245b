"""What the walk's weights buy: an estimate of a model's error on the pool from the answers
alone, without a test set.

The walk visits the stream examples in order and asks about example i with probability p_i
(1 where the committee disagrees, 0.1 where it agrees), its weight 0.1 / p_i. Over the first m
examples, all of whose asked examples are answered, (1/m) * sum over the answered of
loss_i / p_i is unbiased for the mean loss over those m examples of any model that did not learn
from the answers: the fixed committee and the model on the bootstrap set. Their intervals count
errors rather than spread terms: where the committee disagrees every example is asked, so the
errors there are known exactly; where it agrees each example is asked with probability 0.1 on
its own, so the e errors found among the asked are a binomial draw from the T errors there. The
interval holds every T under which e lies in neither 2.5% tail of Binomial(T, 0.1) (at most
the agreement examples walked), added to the counted errors. A normal interval on the terms was too
short where errors are rare: those found where the committee agrees weigh ten times, so the sum
is lopsided (measured: bench/label_coverage.py, docs/label.md).

For the model trained on the answers the same sum is a training error. Importance-weighted
cross-validation gives each answer the loss of a model trained on the bootstrap set and the other
folds' weighted answers; the progressive estimate, that of the model trained on the answers
before it (refitted every 10 answers, or as they grow by a tenth). Their terms are not
independent: every model learnt from most of the answers the others learnt from, and how a
model varies with its answers is no part of the terms' spread. Their variance is inflated as
the corrected resampled t-test inflates that of k folds' mean, (1/k + n_test/n_train) against
1/k: by 1 + k/(k-1). Both estimate a model trained on fewer answers than the final one, and so
lean pessimistic; the progressive one, which scores the early weak models too, by several
points, so its interval is one-sided: an upper bound (the mean + 1.645 inflated standard
errors). Without the inflation the cross-validation's interval covered the final model's error
far less often than 95%, with it about 95% (measured: bench/label_coverage.py, docs/label.md).
The plain weighted error of the final model on its own answers stands beside them for
contrast: it is no estimate."""

import dataclasses
import hashlib
import json
import math
import os
import random

import numpy
from scipy.stats import binom

from .. import lines, rules
from ..learners import Triple
from . import model as models

FOLDS = 5
# The progressive estimate's model is refitted every REFIT answers, or every tenth of them
# when there are more than REFIT squared: its refits grow with the logarithm of the answers.
REFIT = 10
Z = 1.959963984540054
Z_UPPER = 1.6448536269514722
# The variance of the mean of k folds' correlated errors against that of independent terms.
SHARED = 1 + FOLDS / (FOLDS - 1)


@dataclasses.dataclass(frozen=True)
class Figure:
    """One estimate: of what model, the mean over the examples walked, its 95% interval
    ([low, high] when sides is 2; when it is 1, an upper bound: low is 0)."""

    name: str
    of: str
    error: float
    low: float
    high: float
    sides: int = 2

    def text(self):
        bound = (f"at most {100 * self.high:.1f}%" if self.sides == 1 else
                 f"{100 * self.low:.1f}%, {100 * self.high:.1f}%")
        return f"{self.name}: {100 * self.error:.1f}% [{bound}] ({self.of})"


@dataclasses.dataclass(frozen=True)
class Estimate:
    """The figures over the first walked examples of the stream's examples; note: why there
    is no figure, or what they cover."""

    walked: int
    stream: int
    figures: tuple
    note: str

    def text(self):
        found = [f.text() for f in self.figures]
        return "\n".join(["estimate: " + self.note] + ["  " + f for f in found]) + "\n"

    def to_json(self):
        return {"walked": self.walked, "stream": self.stream, "note": self.note,
                "figures": [dataclasses.asdict(f) for f in self.figures]}


def interval(name, of, terms, inflate=1.0, sides=2):
    """The Figure of the mean of terms (one per example walked) and its normal interval, the
    terms' variance of the mean multiplied by inflate; sides 1: the upper bound alone."""
    terms = numpy.asarray(terms, dtype=float)
    mean = float(terms.mean())
    spread = (math.sqrt(inflate) * float(terms.std(ddof=1)) / math.sqrt(len(terms))
              if len(terms) > 1 else math.inf)
    if sides == 1:
        return Figure(name, of, mean, 0.0, mean + Z_UPPER * spread, 1)
    return Figure(name, of, mean, max(0.0, mean - Z * spread), mean + Z * spread)


def counted(name, of, walked, asked, losses):
    """The Figure of the mean of the terms of losses (position -> loss, 0 or 1, of the
    answered) over the first walked positions, its interval that of the errors counted where
    the committee disagrees (weight 0.1: all asked) and inferred where it agrees (asked with
    probability 0.1, independently)."""
    agrees = [k for k in asked if asked[k] > rules.DISAGREEMENT_WEIGHT * (1 + 1e-9)]
    known = sum(loss for k, loss in losses.items() if k not in agrees)
    sampled = walked - (len(asked) - len(agrees))
    found = round(sum(losses[k] for k in agrees))
    errors = numpy.arange(found, sampled + 1)
    tails = numpy.minimum(binom.sf(found - 1, errors, rules.DISAGREEMENT_WEIGHT),
                          binom.cdf(found, errors, rules.DISAGREEMENT_WEIGHT))
    # found lies in a tail under every count only when the asked erred far more often than
    # one in ten of the walked could: the likeliest count stands alone.
    kept = errors[tails > (1 - 0.95) / 2] if (tails > (1 - 0.95) / 2).any() else errors[
        tails == tails.max()]
    return Figure(name, of, float(terms(walked, asked, losses).mean()),
                  (known + int(kept.min())) / walked, (known + int(kept.max())) / walked)


def terms(walked, asked, losses):
    """z over the first walked stream positions: losses (position -> loss) of the answered
    over their query probability; asked: position -> weight."""
    z = numpy.zeros(walked)
    for position, loss in losses.items():
        z[position] = loss * asked[position] / rules.DISAGREEMENT_WEIGHT
    return z


def compute(session, answers):
    """The Estimate of the session's answers; None when there is nothing to estimate yet."""
    if not session.method.weights:
        return Estimate(0, 0, (), f"none: {session.method.name} gives no weights, so its"
                        " answers are no sample of the pool and no error can be estimated from"
                        " them")
    plan = session.method.plan(answers)
    if plan.queried is None:
        return None
    position = {id: k for k, id in enumerate(plan.stream)}
    walked = len(plan.stream)
    asked = {}
    for id, weight in plan.queried:
        if id not in answers or answers[id].label is None:
            walked = position[id]
            break
        asked[position[id]] = weight
    note = (f"the first {walked} of the pool's {len(plan.stream)} examples walked, their"
            f" {len(asked)} asked examples answered")
    if walked < 2 or not asked:
        return Estimate(walked, len(plan.stream), (), note + "; too few for an estimate")
    # The intervals' constants are part of the key: an estimate stored with others is stale.
    key = hashlib.sha256(json.dumps([session.key, walked, SHARED, Z_UPPER, "counted", sorted(
        (position[i], a.label) for i, a in answers.items() if i in position and a.label)])
        .encode()).hexdigest()
    kept = session.state_dir("estimate.json")
    try:
        with open(kept) as f:
            stored = json.load(f)
        if stored.get("key") == key:
            return Estimate(walked, len(plan.stream),
                            tuple(Figure(**f) for f in stored["figures"]), note)
    except (OSError, ValueError, TypeError):
        pass
    figures = _figures(session, answers, plan, walked, asked)
    lines.write_whole(kept, json.dumps({"key": key, "figures": [dataclasses.asdict(f)
                                                                  for f in figures]}))
    return Estimate(walked, len(plan.stream), tuple(figures), note)


def _figures(session, answers, plan, walked, asked):
    classes = {c: i for i, c in enumerate(session.classes)}
    truth = {k: classes[answers[plan.stream[k]].label] for k in asked}
    committee = models.vote(session.method.committee_predictions(), len(session.classes))
    figures = [counted("committee", session.method.committee_about, walked, asked, {
        k: float(committee.predicted[k] != t) for k, t in truth.items()})]
    learner = session.learner()
    try:
        state = session.method.path
        stream = state("active", "pool.stream")
        boot = state("active", "pool.passive")
        out = session.reset_state("estimate")
        learner.learn([Triple(boot, stream, os.path.join(out, "bootstrap.predict"))])
        from .. import predictions
        alone = [int(p) for p in predictions.predicted(os.path.join(out, "bootstrap.predict"))]
        figures.append(counted("bootstrap model", "one model on the labelled examples the"
                               " committee learnt from, which learnt from none of the answers:"
                               " unbiased", walked, asked, {
                                   k: float(alone[k] != t) for k, t in truth.items()}))
        header, boot_lines = lines.read_dataset_lines(state("active", "pool.bootstrap"))
        data = session.data

        def weighted(positions):
            return boot_lines + [lines.weighted_line(data.line(plan.stream[k],
                                                               answers[plan.stream[k]].label),
                                                     asked[k]) for k in sorted(positions)]

        order = sorted(asked)
        # A method whose later queries depend on earlier answers gives no fold's figure.
        if session.method.cross_validated:
            rng = random.Random(f"iwcv-{session.options['seed']}")
            folds = [k % FOLDS for k in range(len(order))]
            rng.shuffle(folds)
            held = {}
            for f in range(FOLDS):
                test = [k for k, fold in zip(order, folds) if fold == f]
                if not test:
                    continue
                votes = models.train(session, learner, header,
                                     weighted(k for k, fold in zip(order, folds) if fold != f),
                                     os.path.join(out, f"fold-{f}"), stream)
                held.update({k: float(votes.predicted[k] != truth[k]) for k in test})
            figures.append(interval("cross-validation", f"the model on the answers, {FOLDS}-fold"
                                    " importance-weighted cross-validation: each fold's answers"
                                    " scored by a model on the others', the variance inflated"
                                    " for the folds' shared answers",
                                    terms(walked, asked, held), SHARED))
        progressive, before, fitted = {}, [], None
        for k in order:
            if fitted is None or len(before) >= fitted[0] + max(REFIT, math.ceil(
                    fitted[0] / REFIT)):
                fitted = (len(before), models.train(session, learner, header, weighted(before),
                                                    os.path.join(out, "progressive"), stream))
            progressive[k] = float(fitted[1].predicted[k] != truth[k])
            before.append(k)
        figures.append(interval("progressive", "the model on the answers, each answer scored"
                                " by the model on those before it: pessimistic, so an upper"
                                " bound alone, the variance inflated as cross-validation's",
                                terms(walked, asked, progressive), SHARED, sides=1))
        final = models.train(session, learner, header, weighted(order),
                             os.path.join(out, "final"), stream)
        figures.append(interval("training error", "the final model on its own answers, for"
                                " contrast: no estimate", terms(walked, asked, {
                                    k: float(final.predicted[k] != truth[k]) for k in order})))
    finally:
        learner.close()
    return figures
