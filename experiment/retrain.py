"""The retrain scripts duoretrain and polyretrain: score a committee trained on the current
weighted training set of an experiment and append a row to its learning curve.

Usage: retrain.py duovote|polyvote EXPERIMENT COUNT

The active learner runs the script with its experiment directory and the number of examples
seen, after examples 1, 11, 21, ...; duoquery runs it once more at the end with the number of
examples queried, and so does the experiment driver after polyquery. That last run is told
apart by the query log: it is the only run for which the log already has a line for every
retrain point of the stream.
"""

import os
import sys

import kit


def retrain_points(stream):
    """The number of retrain points in a stream: after examples 1, 11, 21, ..."""
    return (stream + 9) // 10


def logged_points(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.strip())
    except OSError as e:
        raise kit.KitError(f"{path}: {e.strerror}") from None


def score_committee(settings, stem, seen, vote):
    """Rejection samples of stem.im through costing, the learner on each, the committee vote.
    Returns (errors, rate, mean examples per sample)."""
    samples = os.path.join(settings.directory, "samples")
    os.makedirs(samples, exist_ok=True)
    runs = settings.number("runs")
    env = kit.seeded_env(settings.number("seed"))
    kit.run([settings.program("costing"), stem + ".im", samples, str(runs)], env=env)
    names = [os.path.join(samples, f"binary-{i}") for i in range(runs)]
    test = settings.path("test")
    kit.run_learner(kit.learner_command(settings), settings.text("learner_batch") == "yes",
                    [(name, test, name + ".predict") for name in names], False, env)
    output = kit.run([settings.program(vote), samples, str(runs), str(seen)])
    _, errors, rate = kit.parse_score(output, vote)
    return errors, rate, sum(kit.count_data_lines(name) for name in names) / runs


def score_weighted(settings, stem, seen):
    """One model trained on stem.im with its weights. Returns (errors, rate, examples)."""
    env = kit.seeded_env(settings.number("seed"))
    out = os.path.join(settings.directory, "weighted.predict")
    kit.run_learner(kit.learner_command(settings), True, [(stem + ".im", settings.path("test"), out)],
                    True, env)
    output = kit.run([settings.program("soloscore"), out, str(seen)])
    _, errors, rate = kit.parse_score(output, "soloscore")
    return errors, rate, kit.count_data_lines(stem + ".im")


def retrain(experiment, count, vote):
    """One run of the script: scores the point and appends its curve row, unless the schedule
    skips it."""
    settings = kit.Settings.read(experiment)
    stem = settings.path("dataset")
    stream = settings.number("stream")
    final = logged_points(stem + ".queries.dat") == retrain_points(stream)
    seen = stream if final else count
    curve = settings.path("curve")
    if final:
        rows = kit.read_curve(curve)
        if rows and rows[-1]["seen"] == stream:
            return
    elif not kit.scheduled(kit.parse_schedule(settings.text("schedule")), seen):
        return
    if settings.text("training") == "weighted":
        errors, rate, trained = score_weighted(settings, stem, seen)
    else:
        errors, rate, trained = score_committee(settings, stem, seen, vote)
    weights = kit.weights(stem + ".im")
    row = {"seen": seen, "labels": len(weights), "errors": errors, "rate": rate,
           "trained": trained, "ess": kit.effective_sample_size(weights)}
    kit.append_row(curve, row)
    print(f"{settings.text('name')}: {seen}/{stream} examples, {row['labels']} labels,"
          f" error {rate:.2f}%", file=sys.stderr, flush=True)


def main(argv):
    if len(argv) != 3 or argv[0] not in ("duovote", "polyvote"):
        print("Usage: retrain.py duovote|polyvote EXPERIMENT COUNT", file=sys.stderr)
        return 1
    vote, experiment, count = argv
    failed = os.path.join(experiment, kit.FAILED)
    if os.path.exists(failed):
        return 1
    try:
        if not count.isdigit():
            raise kit.KitError(f"the count {count!r} is not a number")
        retrain(experiment, int(count), vote)
    except kit.KitError as e:
        with open(failed, "w") as f:
            f.write(f"{e}\n")
        print(f"retrain {experiment}: {e}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
