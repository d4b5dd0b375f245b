"""label: the query loop on a user's own unlabelled pool, with a person, a command or a file
answering. label start makes a session directory; every other command continues it."""

import argparse
import csv
import io
import os
import shlex
import subprocess

from .. import VERSION
from ..errors import KitError, OptionError
from ..learners import MODELS, DEFAULT_MODEL
from ..measures import MEASURES
from . import session as sessions

EPILOG = ("Exit status: 0 done, 1 a failure (bad input, a busy session, a failing oracle:"
          " nothing is changed), 2 bad options. The session's answers are SESSION/answers.log,"
          " flushed to disk before each answer is acknowledged; any command continues the"
          " session.")


def parser(prog):
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0], epilog=EPILOG)
    p.add_argument("--version", action="version", version=f"%(prog)s (alkit) {VERSION}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", required=True)

    s = sub.add_parser("start", help="start a session on an unlabelled pool", epilog=EPILOG)
    s.add_argument("pool", metavar="POOL", help="the unlabelled examples: ARFF with '?' as the"
                   " class, or CSV with an empty class column, or either without one (--class,"
                   " --classes)")
    s.add_argument("--out", required=True, metavar="SESSION", help="the session's directory")
    s.add_argument("--labelled", metavar="SEED", help="a few labelled examples of the same"
                   " attributes (ARFF or CSV, as POOL)")
    s.add_argument("--cold-start", type=int, metavar="N", help="no labelled examples: about N"
                   " pool examples drawn at random, labelled first")
    s.add_argument("--bootstrap-fraction", type=float, metavar="S", help="as --cold-start, a"
                   " share S of the pool (carve's s, as the experiment draws its bootstrap set)")
    s.add_argument("--class", dest="class_name", metavar="NAME", help="the class column's"
                   " name (default: the last column, or 'class' when POOL has none)")
    s.add_argument("--classes", metavar="A,B,...", help="the class values, where no labelled"
                   " examples declare them")
    s.add_argument("--method", default="active", choices=sorted(sessions.METHODS),
                   help="how the examples to ask about are chosen (default: active, the walk"
                   " of the fixed committee; adaptive: the walk in segments, the committee"
                   " retrained after each from the answers so far (with --committee);"
                   " uncertainty, qbc and density: the kit's pool strategies, in batches,"
                   " without weights)")
    s.add_argument("--committee", default="fixed", metavar="adaptive:N",
                   help="for --method adaptive: adaptive:N, segments of N pool examples (N a"
                   " multiple of 10), or adaptive:P%%, of P%% of the walk rounded up to a"
                   " multiple of 10, as the experiment's --committee")
    s.add_argument("--budget", type=int, metavar="N", help="labels asked at most (default: as"
                   " many as the method asks)")
    s.add_argument("--batch", type=int, default=sessions.DEFAULT_BATCH,
                   help="examples per batch (default: %(default)s)")
    s.add_argument("--seed", type=int, default=1, help="the seed of every draw, passed on as"
                   " ALKIT_SEED (default: %(default)s)")
    s.add_argument("--uncertainty", choices=MEASURES, default=MEASURES[0],
                   help="the pool strategies' measure (default: %(default)s)")
    s.add_argument("--runs", type=int, default=10, help="R, the final model's rejection samples"
                   " (default: %(default)s)")
    s.add_argument("--model", help=f"the built-in learner's model: {', '.join(MODELS)}"
                   f" (default: {DEFAULT_MODEL})")
    s.add_argument("--estimator", metavar="MODULE:CALLABLE", help="a scikit-learn classifier"
                   " instead")
    s.add_argument("--estimator-params", metavar="JSON", help="the estimator's parameters")
    s.add_argument("--learner", metavar="CMD", help="an outside learner command instead")
    s.add_argument("--learner-batch", action="store_true", help="CMD takes many triples")
    s.add_argument("--bin", help="directory of alkit's programs")

    n = sub.add_parser("next", help="the next batch to label, as SESSION/ask.csv")
    n.add_argument("session", metavar="SESSION")
    n.add_argument("--batch", type=int, metavar="N", help="examples in this batch (default: the"
                   " session's)")

    a = sub.add_parser("answer", help="answers from a CSV file id,label (an empty label skips)")
    a.add_argument("session", metavar="SESSION")
    a.add_argument("answers", metavar="ANSWERS.csv")

    o = sub.add_parser("ask", help="ask a command: each example on its standard input as CSV"
                       " (a header row, then id and attributes), its label on standard output")
    o.add_argument("session", metavar="SESSION")
    o.add_argument("--oracle", required=True, metavar="CMD", help="the command, with arguments")
    o.add_argument("--timeout", type=float, default=60.0, help="seconds the command may take"
                   " for one example (default: %(default)s)")
    o.add_argument("--limit", type=int, metavar="N", help="labels asked at most in this call")

    t = sub.add_parser("status", help="labels paid, by class, budget left")
    t.add_argument("session", metavar="SESSION")

    e = sub.add_parser("export", help="the labelled examples with their weights, as ARFF")
    e.add_argument("session", metavar="SESSION")
    e.add_argument("out", metavar="OUT.arff")

    m = sub.add_parser("model", help="the final model's predictions for the whole pool, as CSV")
    m.add_argument("session", metavar="SESSION")
    m.add_argument("out", metavar="OUT.csv")
    v = sub.add_parser("serve", help="a local page on which a person labels the examples")
    v.add_argument("session", metavar="SESSION")
    v.add_argument("--port", type=int, default=0, help="the port (default: any free one)")
    v.add_argument("--host", default="127.0.0.1", help="the address to listen on (default:"
                   " %(default)s, this machine only)")
    v.add_argument("--image", metavar="WxH", help="show the attributes as a W x H grey image"
                   " (pixels, row by row)")
    return p


def main(p, a):
    if a.command == "start":
        return start(a)
    with sessions.Session(a.session) as s:
        return COMMANDS[a.command](s, a)


def start(a):
    options = {k: getattr(a, k) for k in ("model", "estimator", "estimator_params", "learner",
                                          "learner_batch")}
    with sessions.start(a.out, a.pool, labelled=a.labelled, class_name=a.class_name,
                        classes=a.classes, cold_start=a.cold_start,
                        bootstrap_fraction=a.bootstrap_fraction, method=a.method,
                        budget=a.budget, batch=a.batch, seed=a.seed, runs=a.runs, bin=a.bin,
                        uncertainty=a.uncertainty, committee=a.committee, **options) as s:
        pool = s.description["pool"]["examples"]
        given = s.description["labelled"]
        print(f"session {a.out}: {pool} examples to label from, "
              + (f"{given['examples']} labelled given" if given else "a cold start")
              + f"; next: label next {a.out}")
    return 0


def describe(s, ask):
    values = " ".join(f"{n}={v}" for n, v in zip(s.data.names, s.data.shown[ask.id]))
    weight = "" if ask.weight is None else f" weight {ask.weight:g}"
    return f"{ask.id}:{weight} ({ask.why}) {values}"


def next_batch(s, a):
    if a.batch is not None and a.batch < 1:
        raise OptionError("--batch must be at least 1")
    batch = s.next(a.batch)
    if not batch:
        print("nothing left to ask: every example the method asks about is answered")
        return 0
    for ask in batch:
        print(describe(s, ask))
    print(f"{len(batch)} to label in {os.path.join(s.directory, 'ask.csv')}; answer with label"
          f" answer {s.directory} ANSWERS.csv (id,label)")
    return 0


def answer(s, a):
    given = s.read_answers(a.answers)
    s.teach(given, f"answer {os.path.abspath(a.answers)}", a.answers)
    labels = sum(1 for _, _, label in given if label is not None)
    print(f"{labels} labels taken, {len(given) - labels} skipped; {s.paid()} paid in all")
    return 0


def oracle_label(s, command, ask, timeout):
    """The oracle's label of one example; KitError when it fails, hangs or prints no class."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["id"] + s.data.names)
    writer.writerow([ask.id] + s.data.shown[ask.id])
    text = out.getvalue()
    name = shlex.join(command)
    try:
        done = subprocess.run(command, input=text, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        raise KitError(f"oracle {name}: no answer within {timeout:g} s for example"
                       f" {ask.id}") from None
    except OSError as e:
        raise KitError(f"oracle {name}: cannot start: {e.strerror}") from None
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
        raise KitError(f"oracle {name}: failed on example {ask.id}: {last}")
    label = done.stdout.strip()
    if label not in s.classes:
        raise KitError(f"oracle {name}: printed {label[:80]!r} for example {ask.id}, which is not"
                       f" a class; the classes are {', '.join(s.classes)}")
    return label


def ask(s, a):
    command = shlex.split(a.oracle)
    if not command:
        raise OptionError("--oracle: an empty command")
    if a.timeout <= 0:
        raise OptionError("--timeout must be more than 0 seconds")
    taken = 0
    while a.limit is None or taken < a.limit:
        left = s.budget_left(s.answers())
        if left == 0:
            break
        batch = s.next()
        if not batch:
            break
        for one in batch:
            if a.limit is not None and taken >= a.limit:
                break
            label = oracle_label(s, command, one, a.timeout)
            s.teach([(None, one.id, label)], f"oracle {a.oracle}", "oracle")
            taken += 1
    print(f"{taken} labels taken from the oracle; {s.paid()} paid in all")
    return 0


def status(s, a):
    print(status_text(s), end="")
    return 0


def status_text(s):
    answers = s.answers()
    paid = s.paid(answers)
    by = {c: 0 for c in s.classes}
    for one in answers.values():
        if one.label is not None:
            by[one.label] += 1
    skipped = len(answers) - paid
    left = s.budget_left(answers)
    outstanding = len(s.outstanding(answers))
    text = [f"labels paid: {paid} (" + ", ".join(f"{c} {n}" for c, n in by.items()) + ")"
            + (f", {skipped} skipped" if skipped else ""),
            "budget left: " + ("no budget" if left is None else str(left)),
            f"still to ask: {outstanding}"]
    return "\n".join(text) + "\n" + estimate_text(s, answers)


def estimate_text(s, answers):
    from . import estimate
    found = estimate.compute(s, answers)
    if found is None:
        return "estimate: none yet: the examples drawn first are not all labelled\n"
    return found.text()


def labelled_set(s, out, nothing):
    """The weighted set to write into out, once out is no input of the session; nothing: what
    the refusal says there is none of while the examples drawn first are not all labelled."""
    s.check_output(out)
    header, labelled = s.weighted()
    if header is None:
        raise KitError(f"{s.directory}: {nothing} yet: the examples drawn first are not all"
                       " labelled")
    return header, labelled


def export(s, a):
    header, labelled = labelled_set(s, a.out, "nothing to export")
    from .. import lines
    lines.write_whole(a.out, "".join(line + "\n" for line in header + labelled))
    if s.method.weights:
        weights = [lines.cut_weight(a.out, 0, line)[1] for line in labelled]
        print(f"{len(labelled)} labelled examples with their weights in {a.out}; effective"
              f" sample size {lines.effective_sample_size(weights):.1f}")
    else:
        print(f"{len(labelled)} labelled examples in {a.out}, without weights:"
              f" {s.method.name} gives none")
    print(estimate_text(s, s.answers()), end="")
    return 0


def model(s, a):
    from .. import lines, predictions
    from ..learners import Triple
    from . import model as models
    header, labelled = labelled_set(s, a.out, "no model")
    pool = os.path.join(s.directory, "pool.arff")
    directory = s.reset_state("model")
    learner = s.learner()
    try:
        if s.method.weights:
            votes = models.train(s, learner, header, labelled, directory, pool)
            chosen, shares = votes.predicted.tolist(), votes.share.tolist()
        else:
            # A pool strategy's model is one model on its labels, as in the experiment.
            train = os.path.join(directory, "train.arff")
            lines.write_dataset(train, header, labelled)
            learner.learn([Triple(train, pool, train + ".predict")])
            chosen = [int(c) for c in predictions.predicted(train + ".predict")]
            shares = predictions.scores(train + ".predict").tolist()
    finally:
        learner.close()
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["id", "predicted", "probability"])
    for i, (c, share) in enumerate(zip(chosen, shares)):
        writer.writerow([i, s.classes[c], f"{share:.6f}"])
    lines.write_whole(a.out, out.getvalue())
    print(f"the model's predictions for the pool's {len(chosen)} examples in {a.out}")
    return 0


def serve(s, a):
    from . import serve as pages
    image = None
    if a.image is not None:
        w, _, h = a.image.lower().partition("x")
        if not (w.isdigit() and h.isdigit() and int(w) > 0 and int(h) > 0):
            raise OptionError(f"--image {a.image}: use WxH, e.g. 28x28")
        image = [int(w), int(h)]
        if image[0] * image[1] > len(s.data.names):
            raise OptionError(f"--image {a.image}: {image[0] * image[1]} pixels, but the"
                              f" examples have {len(s.data.names)} attributes")

    def ready(url):
        print(f"labelling {s.directory} at {url}", flush=True)

    try:
        pages.serve(s, a.host, a.port, image, ready)
    except KeyboardInterrupt:
        print(f"stopped; every answer taken is in {s.journal.path}")
    return 0


COMMANDS = {"next": next_batch, "answer": answer, "ask": ask, "status": status,
            "export": export, "model": model, "serve": serve}
