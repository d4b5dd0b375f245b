"""The experiment driver: one labelled ARFF dataset in, learning curves, a table and a plot out.

For each seed it holds out a stratified test set, runs carve on the rest, trains the committee
on the bootstrap resamples, runs the active learner (duoquery for two class values, polyquery
for more) whose retrain scripts score the committee on the test set, runs the same loop with
T = 0 (uniform 10% sampling), and scores passive learning at the label counts of the active
curve, the bootstrap set alone and all training labels.
"""

import argparse
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import kit
import learner

KIT = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.join(os.path.dirname(KIT), "build", "bin")
METHODS = (("active", "active"), ("passive", "passive"), ("uniform", "T = 0 (uniform)"),
           ("bootstrap", "bootstrap only"), ("all", "all labels"))


def parse_arguments(argv):
    p = argparse.ArgumentParser(prog="run", description=__doc__.split("\n\n")[0])
    p.add_argument("data", metavar="DATA.arff", help="labelled dataset, the class attribute last")
    p.add_argument("--out", default="experiment-out", help="output directory (default %(default)s)")
    p.add_argument("--seed", type=int, default=1, help="first seed, passed on as ALKIT_SEED")
    p.add_argument("--repeats", type=int, default=1, help="seeds to run: seed, seed + 1, ...")
    p.add_argument("--jobs", type=int, default=0, help="seeds run at once (default: cores)")
    p.add_argument("--test-fraction", type=float, default=0.3, help="held-out test share")
    p.add_argument("--bootstrap-fraction", type=float, default=0.1,
                   help="share of the training examples in the bootstrap set (carve's s)")
    p.add_argument("--runs", type=int, default=10, help="R, rejection samples per retrain point")
    p.add_argument("--model", default="tree", help="model of the built-in learner: "
                   + ", ".join(learner.MODELS))
    p.add_argument("--learner", help="learner command instead of the built-in one, called as "
                   "COMMAND TRAIN TEST OUT")
    p.add_argument("--learner-batch", action="store_true",
                   help="the learner command takes many TRAIN TEST OUT triples in one call")
    p.add_argument("--training", choices=("rejection", "weighted"), default="rejection",
                   help="rejection samples through costing, or one model on the weights")
    p.add_argument("--schedule", default="auto",
                   help="retrain points scored: all, DENSE:STEP, or auto (default)")
    p.add_argument("--python", default=os.environ.get("ALKIT_PYTHON", "/usr/bin/python3"),
                   help="interpreter with scikit-learn (default %(default)s)")
    p.add_argument("--bin", default=DEFAULT_BIN, help="directory of alkit's programs")
    a = p.parse_args(argv)
    if not 0 < a.test_fraction < 1:
        p.error("--test-fraction must lie between 0 and 1")
    if not 0 < a.bootstrap_fraction <= 1:
        p.error("--bootstrap-fraction must lie in (0, 1]")
    if a.runs < 1 or a.repeats < 1 or a.seed < 0 or a.seed + a.repeats > 2 ** 32:
        p.error("--runs and --repeats must be at least 1, seeds within 0 .. 4294967295")
    if a.learner is None and a.model not in learner.MODELS:
        p.error(f"unknown model {a.model}; the models are {', '.join(learner.MODELS)}")
    if a.schedule != "auto":
        try:
            kit.parse_schedule(a.schedule)
        except kit.KitError as e:
            p.error(str(e))
    return a


def auto_schedule(stream):
    """Every retrain point of the first 50 examples, then about 12 more across the stream."""
    step = max(10, -(-stream // 120) * 10)
    return f"50:{step}"


class Stopped(kit.KitError):
    """A seed given up because another one failed."""


class Progress:
    """Lines of progress on standard error, whole even when seeds run at once."""

    def __init__(self):
        self.lock = threading.Lock()

    def say(self, text):
        with self.lock:
            print(text, file=sys.stderr, flush=True)


class Experiment:
    """The settings of the whole experiment and the dataset, read and checked once."""

    def __init__(self, a):
        self.a = a
        self.dataset = learner.read_arff(a.data)
        self.classes = len(self.dataset.class_values)
        if self.classes < 2:
            raise kit.KitError(f"{a.data}: the class attribute needs at least two values")
        self.header, self.lines = kit.read_dataset_lines(a.data)
        if len(self.lines) != len(self.dataset.rows):
            raise kit.KitError(f"{a.data}: {len(self.lines)} data lines, but the ARFF reader"
                               f" read {len(self.dataset.rows)} examples")
        self.numbers = self.dataset.class_numbers()
        self.query = "duoquery" if self.classes == 2 else "polyquery"
        self.vote = "duovote" if self.classes == 2 else "polyvote"
        self.bin = os.path.abspath(a.bin)
        for program in ("carve", self.query, "costing", self.vote, "soloscore"):
            path = os.path.join(self.bin, program)
            if not os.access(path, os.X_OK):
                raise kit.KitError(f"{path}: no such program; build alkit first (make) or give --bin")
        if a.learner is None:
            self.learner = [a.python, os.path.join(KIT, "learner.py"), "--model", a.model]
            self.batch = True
        else:
            self.learner = shlex.split(a.learner)
            self.batch = a.learner_batch
        self.out = os.path.abspath(a.out)
        self.progress = Progress()
        self.stop = threading.Event()


class Run:
    """One seed of the experiment, in the directory <out>/seed-<seed>."""

    def __init__(self, experiment, seed):
        self.x = experiment
        self.a = experiment.a
        self.seed = seed
        self.work = os.path.join(experiment.out, f"seed-{seed}")
        self.env = kit.seeded_env(seed)
        self.env["ALKIT_PYTHON"] = self.a.python

    def say(self, text):
        self.x.progress.say(f"seed {self.seed}: {text}")

    def check_stop(self):
        if self.x.stop.is_set():
            raise Stopped("stopped after a failure of another seed")

    def curve(self, name):
        return os.path.join(self.x.out, f"{name}-{self.seed}.curve")

    def split(self):
        """Holds out a test set, drawn per class value, and writes the rest as the training pool."""
        rng = random.Random(self.seed)
        by_class = {}
        for i, number in enumerate(self.x.numbers):
            if number >= 0:
                by_class.setdefault(number, []).append(i)
        test = set()
        for number in sorted(by_class):
            members = by_class[number]
            rng.shuffle(members)
            test.update(members[: round(self.a.test_fraction * len(members))])
        kept = [i for i in range(len(self.x.lines)) if self.x.numbers[i] >= 0]
        os.makedirs(os.path.join(self.work, "active"))
        kit.write_dataset(os.path.join(self.work, "test.arff"), self.x.header,
                          [self.x.lines[i] for i in kept if i in test])
        pool = [self.x.lines[i] for i in kept if i not in test]
        kit.write_dataset(os.path.join(self.work, "active", "pool.arff"), self.x.header, pool)
        return len(pool), len(test)

    def learn(self, triples, weighted=False):
        kit.run_learner(self.x.learner, self.x.batch, triples, weighted, self.env)

    def committee(self):
        """Trains the committee on carve's resamples; returns its disagreement rate on the stream."""
        active = os.path.join(self.work, "active")
        boots = [os.path.join(active, "bootstrap", f"pool-{i}.boot") for i in range(kit.COMMITTEE)]
        stream = os.path.join(active, "pool.stream")
        self.learn([(boot, stream, boot + ".predict") for boot in boots])
        labels = []
        for boot in boots:
            with open(boot + ".predict") as f:
                labels.append([line.split()[1] for line in f if line.strip()])
        examples = len(labels[0])
        disagree = sum(1 for votes in zip(*labels) if len(set(votes)) > 1)
        return disagree / examples if examples else 0.0

    def settings(self, name, stream, bootstrap, schedule):
        directory = os.path.join(self.work, name)
        values = {
            "name": f"seed {self.seed} {name}", "bin": self.x.bin,
            "learner": " ".join(shlex.quote(w) for w in self.x.learner),
            "learner_batch": "yes" if self.x.batch else "no", "training": self.a.training,
            "runs": self.a.runs, "seed": self.seed, "test": "../test.arff", "dataset": "pool",
            "stream": stream, "bootstrap": bootstrap, "schedule": schedule,
            "curve": os.path.relpath(self.curve(name), directory),
        }
        kit.Settings(directory, values).write()
        kit.start_curve(self.curve(name))

    def follow(self, command, log):
        """Runs command in the seed's directory, its standard error shown as progress and kept
        in log. Returns its standard output, its exit status and its last message."""
        child = subprocess.Popen(command, cwd=self.work, env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        skip = False
        last = ""
        for line in child.stderr:
            log.write(line)
            # "Before script" and the command after it mark every retrain point: too many to
            # show; the scripts' own lines say what was measured.
            if skip or line == "Before script\n":
                skip = not skip
            elif line.strip():
                last = line.strip()
                self.x.progress.say(last)
        output = child.stdout.read()
        return output, child.wait(), last

    def query(self, name, committee_size):
        """Runs the active learner on <name>/pool; returns the number of examples it queried."""
        command = [os.path.join(self.x.bin, self.x.query), str(committee_size),
                   "active/bootstrap/pool", f"{name}/pool"]
        log_path = os.path.join(self.work, f"{name}.log")
        with open(log_path, "w") as log:
            output, status, last = self.follow(command, log)
            self.failed(name)
            if status != 0:
                raise kit.KitError(f"{self.x.query} failed (status {status}): {last}; see {log_path}")
            fields = output.split()
            if len(fields) != 5 or fields[0] != "Queried":
                raise kit.KitError(f"{self.x.query}: unexpected output {output!r}")
            queried = int(fields[1])
            if self.x.query == "polyquery":
                # polyquery runs no script after its last example; the driver scores that point
                # the way duoquery's last run does.
                self.follow(["./polyretrain", name, str(queried)], log)
                self.failed(name)
        return queried

    def failed(self, name):
        path = os.path.join(self.work, name, kit.FAILED)
        if os.path.exists(path):
            with open(path) as f:
                raise kit.KitError(f"{name} learning stopped: {f.read().strip()}")

    def baselines(self, bootstrap_count):
        """Scores passive learning at the active curve's label counts, the bootstrap set alone
        and all training labels, each one model on the test set."""
        active = os.path.join(self.work, "active")
        passive = os.path.join(self.work, "passive")
        os.makedirs(passive)
        header, boot_lines = kit.read_dataset_lines(os.path.join(active, "pool.passive"))
        _, stream_lines = kit.read_dataset_lines(os.path.join(active, "pool.stream"))
        order = list(range(len(stream_lines)))
        random.Random(self.seed).shuffle(order)
        rows = kit.read_curve(self.curve("active"))
        sets = []
        for j, row in enumerate(rows):
            path = os.path.join(passive, f"train-{j}.arff")
            chosen = sorted(order[: row["labels"] - bootstrap_count])
            kit.write_dataset(path, header, boot_lines + [stream_lines[i] for i in chosen])
            sets.append(path)
        sets += [os.path.join(active, "pool.passive"), os.path.join(active, "pool.arff")]
        test = os.path.join(self.work, "test.arff")
        predictions = [os.path.join(passive, f"{os.path.basename(s)}.predict") for s in sets]
        self.learn(list(zip(sets, [test] * len(sets), predictions)))
        scores = []
        for path in predictions:
            output = kit.run([os.path.join(self.x.bin, "soloscore"), path, "0"])
            scores.append(kit.parse_score(output, "soloscore"))
        kit.start_curve(self.curve("passive"))
        for row, (_, errors, rate) in zip(rows, scores):
            kit.append_row(self.curve("passive"), {
                "seen": row["seen"], "labels": row["labels"], "errors": errors, "rate": rate,
                "trained": row["labels"], "ess": row["labels"]})
        return scores[-2][2], scores[-1][2]

    def execute(self):
        shutil.rmtree(self.work, ignore_errors=True)
        pool, tested = self.split()
        output = kit.run([os.path.join(self.x.bin, "carve"), str(self.a.bootstrap_fraction),
                          "pool.arff"], cwd=os.path.join(self.work, "active"), env=self.env)
        found = re.match(r"Examples in the bootstrap set (\d+), total (\d+)", output)
        if not found:
            raise kit.KitError(f"carve: unexpected output {output!r}")
        bootstrap = int(found.group(1))
        stream = pool - bootstrap
        self.say(f"{pool} training examples ({bootstrap} bootstrap, {stream} stream),"
                 f" {tested} test examples")
        if bootstrap == 0:
            raise kit.KitError(f"seed {self.seed}: the bootstrap set is empty; raise"
                               " --bootstrap-fraction")
        disagreement = self.committee()
        self.say(f"committee trained; it disagrees on {100 * disagreement:.1f}% of the stream")
        schedule = auto_schedule(stream) if self.a.schedule == "auto" else self.a.schedule
        os.makedirs(os.path.join(self.work, "uniform"))
        for suffix in (".stream", ".bootstrap"):
            shutil.copy(os.path.join(self.work, "active", "pool" + suffix),
                        os.path.join(self.work, "uniform", "pool" + suffix))
        for name in ("active", "uniform"):
            self.settings(name, stream, bootstrap, schedule)
        for script in ("duoretrain", "polyretrain"):
            os.symlink(os.path.join(KIT, script), os.path.join(self.work, script))
        self.check_stop()
        queried = self.query("active", kit.COMMITTEE)
        self.check_stop()
        uniform_queried = self.query("uniform", 0)
        self.check_stop()
        bootstrap_rate, all_rate = self.baselines(bootstrap)
        active = kit.read_curve(self.curve("active"))
        passive = kit.read_curve(self.curve("passive"))
        uniform = kit.read_curve(self.curve("uniform"))
        result = {
            "active": (active[-1]["labels"], active[-1]["trained"], active[-1]["rate"]),
            "passive": (passive[-1]["labels"], passive[-1]["trained"], passive[-1]["rate"]),
            "uniform": (uniform[-1]["labels"], uniform[-1]["trained"], uniform[-1]["rate"]),
            "bootstrap": (bootstrap, bootstrap, bootstrap_rate),
            "all": (pool, pool, all_rate),
            "disagreement": 100 * disagreement,
            "queried": 100 * queried / stream if stream else 0.0,
            "uniform_queried": 100 * uniform_queried / stream if stream else 0.0,
            "ess": active[-1]["ess"],
            "savings": label_savings(active, passive),
            "tested": tested,
        }
        self.say(f"done: active {result['active'][2]:.2f}%, passive {result['passive'][2]:.2f}%"
                 f" at {result['active'][0]} labels")
        return result


def label_savings(active, passive):
    """Labels that active learning saves to reach passive learning's final error: the final
    label count less the first active point that reaches it. When active never does, the
    negative count of labels that passive learning needed less to reach active's final error."""
    final = active[-1]["labels"]
    for row in active:
        if row["rate"] <= passive[-1]["rate"]:
            return final - row["labels"]
    for row in passive:
        if row["rate"] <= active[-1]["rate"]:
            return row["labels"] - final
    return 0


def spread(values, form, mean_form=None):
    """Mean and range of values over the seeds, as text; counts take a decimal in their mean."""
    mean = sum(values) / len(values)
    if len(values) == 1:
        return form.format(mean)
    return f"{(mean_form or form).format(mean)} [{form.format(min(values))}, {form.format(max(values))}]"


def table(x, results):
    """The closing table: per method labels paid, examples trained on and test error."""
    a = x.a
    seeds = f"seed {a.seed}" if a.repeats == 1 else f"{a.repeats} seeds ({a.seed}..{a.seed + a.repeats - 1}), mean [min, max]"
    learner_name = a.model if a.learner is None else a.learner
    lines = [f"{os.path.basename(a.data)}: {x.classes} classes, {len(x.lines)} examples,"
             f" {spread([r['tested'] for r in results], '{:.0f}')} test; {x.query}, learner"
             f" {learner_name}, {a.training} training, R {a.runs}, bootstrap fraction"
             f" {a.bootstrap_fraction}; {seeds}", ""]
    lines.append(f"{'':18}{'labels paid':>24}{'trained on':>26}{'test error %':>30}")
    for key, title in METHODS:
        cells = [spread([r[key][k] for r in results], *forms)
                 for k, forms in ((0, ("{:.0f}", "{:.1f}")), (1, ("{:.1f}",)), (2, ("{:.2f}",)))]
        lines.append(f"{title:18}{cells[0]:>24}{cells[1]:>26}{cells[2]:>30}")
    lines += [
        "",
        f"committee disagreement on the stream: {spread([r['disagreement'] for r in results], '{:.1f}')}%",
        f"stream queried: active {spread([r['queried'] for r in results], '{:.1f}')}%,"
        f" T = 0 {spread([r['uniform_queried'] for r in results], '{:.1f}')}%",
        f"effective sample size of the final weighted set: {spread([r['ess'] for r in results], '{:.1f}')}",
        f"label savings at passive's final error: {spread([r['savings'] for r in results], '{:.0f}', '{:.1f}')}",
    ]
    return "\n".join(lines) + "\n"


def main(argv):
    a = parse_arguments(argv)
    try:
        x = Experiment(a)
        os.makedirs(x.out, exist_ok=True)
        seeds = list(range(a.seed, a.seed + a.repeats))
        jobs = a.jobs if a.jobs > 0 else min(len(seeds), os.cpu_count() or 1)

        def one(seed):
            try:
                return Run(x, seed).execute()
            except BaseException:
                x.stop.set()
                raise

        with ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [pool.submit(one, seed) for seed in seeds]
        failures = [f.exception() for f in futures if f.exception() is not None]
        if failures:
            # The seed that failed first, not those it stopped.
            raise next((e for e in failures if not isinstance(e, Stopped)), failures[0])
        results = [f.result() for f in futures]
        text = table(x, results)
        with open(os.path.join(x.out, "summary.txt"), "w") as f:
            f.write(text)
        with open(os.path.join(x.out, "results.json"), "w") as f:
            json.dump(dict(zip(seeds, results)), f, indent=1)
        import plot
        levels = {title: sum(r[key][2] for r in results) / len(results)
                  for key, title in METHODS[3:]}
        picture = plot.plot(x.out, seeds, os.path.basename(a.data), levels)
    except (kit.KitError, learner.LearnerError) as e:
        print(f"run: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"run: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        print(f"run: {e}", file=sys.stderr)
        return 1
    print(text, end="")
    print(f"\nplot: {picture}\ncurves and table: {x.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
