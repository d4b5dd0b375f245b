#!/usr/bin/env python3
"""The benchmark suite behind `make bench`.

Generates the seeded synthetic data once into a scratch directory, then times each program
against its floor (reading its inputs with cat, writing its output bytes with dd) and against the
peers in bench/peers/ (mawk, sed, paste + mawk, plain python3), side by side: every round runs
every contender of every program once, in turn, and the table shows medians over the rounds.
The peers' outputs are checked against the program's for the same line counts (exact where the
job is deterministic, within a tolerance where it draws random numbers). Peak anonymous memory
is sampled from /proc/<pid>/status; a final pass repeats that on an input five times larger.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The programs that use more threads when ALKIT_THREADS allows them, and the value measured.
THREADED = ("carve", "unweigh", "costing", "duovote", "polyvote")
THREADS = "8"
PEERS = os.path.join(HERE, "peers")
SEED = 20240611
MEMBERS = 10
MB = 1e6

# Largest ratio to the floor that each program should reach, and what the floor is.
TARGETS = {
    "carve": 1.3,
    "unweigh": 1.3,
    "costing": 1.3,
    "duovote": 8,
    "polyvote": 8,
    "soloscore": 8,
    "duoquery": 1.5,
    "polyquery": 1.5,
}


def log(text):
    print(text, file=sys.stderr, flush=True)


def count_lines(path):
    lines = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 22):
            lines += chunk.count(b"\n")
    return lines


def output_bytes(directory):
    """Bytes of every regular file a run left in its directory (links to inputs excluded)."""
    total = 0
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            if not os.path.islink(path) and name != "stderr":
                total += os.path.getsize(path)
    return total


class Contender:
    """One way of doing a program's job: a command run in a fresh directory of its own."""

    def __init__(self, name, argv, links=None, dirs=(), stdout="stdout", env=None):
        self.name = name
        self.argv = argv
        self.links = links or {}  # name in the run directory -> input path
        self.dirs = dirs
        self.stdout = stdout
        self.env = env
        self.cwd = None

    def prepare(self, workdir):
        self.cwd = os.path.join(workdir, self.name)
        shutil.rmtree(self.cwd, ignore_errors=True)
        os.makedirs(self.cwd)
        for d in self.dirs:
            os.makedirs(os.path.join(self.cwd, d), exist_ok=True)
        for name, target in self.links.items():
            path = os.path.join(self.cwd, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(target, path)

    def run(self, sample_memory=False):
        """Runs once; returns (seconds, peak anonymous kB or None, peak RSS kB). Every contender
        runs in the C locale, where sed and grep take bytes as alkit's programs do, and with
        Python's output buffered, as a Python peer would be run for speed."""
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONUNBUFFERED", "LANGUAGE")}
        env["LC_ALL"] = "C"
        env.update(self.env or {})
        with open(os.path.join(self.cwd, self.stdout), "wb") as out, open(
            os.path.join(self.cwd, "stderr"), "wb"
        ) as err:
            start = time.perf_counter()
            proc = subprocess.Popen(self.argv, cwd=self.cwd, stdout=out, stderr=err, env=env)
            peak_anon = None
            if sample_memory:
                peak_anon = 0
                status_path = f"/proc/{proc.pid}/status"
                while True:
                    pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                    if pid != 0:
                        break
                    try:
                        with open(status_path) as status_file:
                            for line in status_file:
                                if line.startswith("RssAnon:"):
                                    peak_anon = max(peak_anon, int(line.split()[1]))
                                    break
                    except OSError:
                        pass
                    time.sleep(0.002)
            else:
                _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            seconds = time.perf_counter() - start
        if proc.returncode != 0:
            with open(os.path.join(self.cwd, "stderr"), "rb") as err:
                tail = err.read()[-500:].decode(errors="replace")
            raise RuntimeError(f"{self.name} in {self.cwd} exited with {proc.returncode}: {tail}")
        return seconds, peak_anon, usage.ru_maxrss

    def path(self, name):
        return os.path.join(self.cwd, name)

    def stdout_text(self):
        with open(self.path(self.stdout)) as f:
            return f.read()


def shell(name, script, links=None, dirs=()):
    return Contender(name, ["/bin/sh", "-c", script], links, dirs)


class Case:
    """A program, its inputs, its contenders and how their outputs are compared."""

    def __init__(self, program, inputs, alkit, peers, counts, exact, floor_kind):
        self.program = program
        self.label = program  # the program and how it runs, for the table and work directories
        self.inputs = inputs
        self.alkit = alkit
        self.peers = peers
        self.counts = counts  # contender -> {name: count}
        self.exact = exact  # names of the counts that must agree exactly
        self.floor_kind = floor_kind  # "bytes", "lines" (one write per line) or "read"
        self.floor = None
        self.out_bytes = 0
        self.peers_of = self  # the case whose peer times the table shows for this one

    def contenders(self):
        return [self.alkit, self.floor] + self.peers

    def make_floor(self):
        read = "cat " + " ".join(self.inputs) + " > /dev/null"
        if self.floor_kind == "read":
            script = read
        elif self.floor_kind == "bytes":
            script = f"{read} && dd if=/dev/zero of=out bs=1M count={self.out_bytes} iflag=count_bytes status=none"
        else:
            lines, size = self.appended
            block = max(1, round(size / max(lines, 1)))
            script = f"{read} && dd if=/dev/zero of=out bs={block} count={lines} status=none"
        self.floor = shell("floor", script)

    def check(self, contender):
        want, got = self.counts(self.alkit), self.counts(contender)
        for key, value in want.items():
            other = got.get(key)
            if key in self.exact:
                ok = other == value
            else:
                ok = other is not None and abs(other - value) <= max(0.02 * abs(value), 50)
            if not ok:
                raise RuntimeError(f"{self.program}: {contender.name} gives {key} {other}, alkit {value}")


def summary_numbers(contender):
    return [float(x) for x in re.findall(r"-?\d+(?:\.\d+)?", contender.stdout_text())]


def build_cases(bin_dir, data, threads=None):
    """Every program's case; with threads, the programs run with ALKIT_THREADS set to it."""
    arff, im = os.path.join(data, "data.arff"), os.path.join(data, "data.im")
    runs2, runs5 = os.path.join(data, "runs2"), os.path.join(data, "runs5")
    seed = {"ALKIT_SEED": "1"}
    if threads:
        seed["ALKIT_THREADS"] = threads

    def program(name, *args, links=None, dirs=()):
        return Contender("alkit", [os.path.join(bin_dir, name), *args], links, dirs, env=seed)

    def peer(name, *args, links=None, dirs=()):
        return Contender(name, list(args), links, dirs)

    cases = []

    def carve_counts(c):
        stream, passive = count_lines(c.path("data.stream")), count_lines(c.path("data.passive"))
        resampled = sum(count_lines(c.path(f"bootstrap/data-{i}.boot")) for i in range(MEMBERS))
        return {"examples": stream + passive, "bootstrap": passive, "resampled": resampled}

    carve_links = {"data.arff": arff}
    cases.append(Case(
        "carve", [arff],
        program("carve", "0.1", "data.arff", links=carve_links),
        [peer("mawk", "mawk", "-v", "s=0.1", "-v", "stem=data", "-f", f"{PEERS}/carve.awk", "data.arff",
              links=carve_links, dirs=["bootstrap"]),
         peer("python", sys.executable, f"{PEERS}/carve.py", "0.1", "data.arff", links=carve_links,
              dirs=["bootstrap"])],
        carve_counts, {"examples"}, "bytes"))

    cases.append(Case(
        "unweigh", [im],
        program("unweigh", im),
        [peer("sed", "sed", "-f", f"{PEERS}/unweigh.sed", im),
         peer("python", sys.executable, f"{PEERS}/unweigh.py", im)],
        lambda c: {"lines": count_lines(c.path("stdout"))}, {"lines"}, "bytes"))

    def costing_counts(c):
        return {"sampled": sum(count_lines(c.path(f"out/binary-{i}")) for i in range(MEMBERS))}

    cases.append(Case(
        "costing", [im],
        program("costing", im, "out", "10", dirs=["out"]),
        [peer("mawk", "mawk", "-v", "out=out", "-v", "R=10", "-f", f"{PEERS}/costing.awk", im, dirs=["out"]),
         peer("python", sys.executable, f"{PEERS}/costing.py", im, "out", "10", dirs=["out"])],
        costing_counts, set(), "bytes"))

    def vote_counts(c):
        numbers = summary_numbers(c)
        return {"examples": numbers[1], "errors": numbers[2]}

    for name, runs in (("duovote", runs2), ("polyvote", runs5)):
        cases.append(Case(
            name, [os.path.join(runs, f"binary-{i}.predict") for i in range(MEMBERS)],
            program(name, runs, "10", "1"),
            [peer("paste+mawk", "/bin/sh", f"{PEERS}/{name}.sh", runs, "10", "1"),
             peer("python", sys.executable, f"{PEERS}/vote.py", runs, "10", "1")],
            vote_counts, {"examples"}, "read"))

    solo = os.path.join(runs5, "binary-0.predict")
    cases.append(Case(
        "soloscore", [solo],
        program("soloscore", solo, "1"),
        [peer("mawk", "mawk", "-v", "Q=1", "-f", f"{PEERS}/soloscore.awk", solo),
         peer("python", sys.executable, f"{PEERS}/soloscore.py", solo, "1")],
        vote_counts, {"examples", "errors"}, "read"))

    def query_counts(c):
        numbers = summary_numbers(c)
        queried = count_lines(c.path("q/data.im")) - count_lines(os.path.join(data, "data.bootstrap"))
        return {"seen": numbers[1], "queried": numbers[0], "appended": queried,
                "retrain points": count_lines(c.path("q/data.queries.dat"))}

    for name, runs, script in (("duoquery", runs2, "./duoretrain"), ("polyquery", runs5, "./polyretrain")):
        links = {"q/data.stream": arff, "q/data.bootstrap": os.path.join(data, "data.bootstrap")}
        links.update({f"p-{i}.boot.predict": os.path.join(runs, f"binary-{i}.predict") for i in range(MEMBERS)})
        case = Case(
            name, [arff] + [os.path.join(runs, f"binary-{i}.predict") for i in range(MEMBERS)],
            program(name, "10", "p", "q/data", links=links),
            [peer("mawk", "mawk", "-v", "T=10", "-v", "pred=p", "-v", "stem=q/data", "-v", f"script={script}",
                  "-f", f"{PEERS}/query.awk", "q/data.stream", links=links),
             peer("python", sys.executable, f"{PEERS}/query.py", "10", "p", "q/data", script, links=links)],
            query_counts, {"seen", "retrain points"}, "lines")
        cases.append(case)
    if threads:
        for case in cases:
            case.label = f"{case.program}, {threads} threads"
    return cases


def ensure_data(generator, directory, lines):
    """Generates the data unless a finished generation of the same size is there."""
    stamp = os.path.join(directory, "generated")
    wanted = f"lines {lines} seed {SEED}\n"
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    log(f"generating {lines} lines into {directory}")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    subprocess.run([generator, directory, str(lines), str(SEED)], check=True)
    # The learners' bootstrap set: the header and the first thousand examples with weight 1.
    with open(os.path.join(directory, "data.arff")) as src, open(os.path.join(directory, "data.bootstrap"), "w") as dst:
        in_data, kept = False, 0
        for line in src:
            if in_data:
                dst.write(line.rstrip("\n") + ", 1\n")
                kept += 1
                if kept == 1000:
                    break
            else:
                dst.write(line)
                in_data = line.strip().upper() == "@DATA"
    with open(stamp, "w") as f:
        f.write(wanted)


def total_size(paths):
    return sum(os.path.getsize(p) for p in paths)


def warm_up(case, workdir):
    """Runs the program once (checking it works and warming the page cache), sizes its output,
    builds the floor and checks every peer's output against the program's."""
    case.alkit.prepare(workdir)
    case.alkit.run()
    case.out_bytes = output_bytes(case.alkit.cwd) - (
        os.path.getsize(case.alkit.path("stdout")) if case.floor_kind != "bytes" else 0)
    if case.floor_kind == "lines":
        im = case.alkit.path("q/data.im")
        bootstrap = os.path.realpath(case.alkit.path("q/data.bootstrap"))
        case.appended = (count_lines(im) - count_lines(bootstrap), os.path.getsize(im) - os.path.getsize(bootstrap))
    case.make_floor()
    for peer in case.peers:
        peer.prepare(workdir)
        peer.run()
        case.check(peer)
        log(f"  {case.program}: {peer.name} checked")


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--dir", default=os.environ.get("ALKIT_BENCH_DIR", "/tmp/alkit-bench"))
    parser.add_argument("--lines", type=int, default=int(os.environ.get("BENCH_LINES", 2000000)))
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 3)))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""),
                        help="comma-separated programs to measure (default: every built one)")
    parser.add_argument("--large", type=int, default=int(os.environ.get("BENCH_LARGE", 5)),
                        help="also sample memory on an input this many times larger (0: skip)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    data = os.path.join(args.dir, "data")
    work = os.path.join(args.dir, "work")
    ensure_data(os.path.join(bin_dir, "alkit_bench_data"), data, args.lines)

    only = set(filter(None, args.only.split(",")))
    cases = build_cases(bin_dir, data)
    by_program = {c.program: c for c in cases}
    for case in build_cases(bin_dir, data, THREADS):
        if case.program in THREADED:
            # The peers do the same job whatever alkit's threads: they run once, with the first row.
            case.peers, case.peers_of = [], by_program[case.program]
            cases.append(case)
    cases = [c for c in cases if os.path.exists(c.alkit.argv[0]) and (not only or c.program in only)]
    missing = [p for p in TARGETS if not os.path.exists(os.path.join(bin_dir, p))]
    if missing:
        log("not built yet, left out: " + " ".join(missing))

    for case in cases:
        log(f"warming up {case.label}")
        warm_up(case, os.path.join(work, case.label))

    times = {(c.label, k.name): [] for c in cases for k in c.contenders()}
    for round_ in range(args.runs):
        log(f"round {round_ + 1} of {args.runs}")
        for case in cases:
            # Every comparison is paired within a round, and the order turns every other round
            # (A B, then B A), so that a change in the machine's load falls on both sides.
            contenders = case.contenders()
            for contender in contenders if round_ % 2 == 0 else contenders[::-1]:
                contender.prepare(os.path.join(work, case.label))
                seconds, _, _ = contender.run()
                times[(case.label, contender.name)].append(seconds)

    memory = {}
    for case in cases:
        case.alkit.prepare(os.path.join(work, case.label))
        _, anon, rss = case.alkit.run(sample_memory=True)
        memory[case.label] = (anon, rss)
    large_memory = {}
    if args.large > 1 and cases:
        large = os.path.join(args.dir, f"data-x{args.large}")
        ensure_data(os.path.join(bin_dir, "alkit_bench_data"), large, args.lines * args.large)
        large_cases = build_cases(bin_dir, large)
        large_cases += [c for c in build_cases(bin_dir, large, THREADS) if c.program in THREADED]
        for case in large_cases:
            if case.label not in memory:
                continue
            log(f"memory of {case.label} on the {args.large}x input")
            case.alkit.prepare(os.path.join(work, "large-" + case.label))
            _, anon, rss = case.alkit.run(sample_memory=True)
            large_memory[case.label] = (anon, rss, total_size(case.inputs))
            shutil.rmtree(case.alkit.cwd, ignore_errors=True)

    print_table(cases, times, memory, large_memory, args)


def ratio(times, a, b):
    """The ratio a / b of each round's pair of times: its median and range, as text."""
    values = sorted(x / y for x, y in zip(times[a], times[b]))
    return statistics.median(values), f"[{values[0]:.2f}, {values[-1]:.2f}]"


def print_table(cases, times, memory, large_memory, args):
    med = {key: statistics.median(values) for key, values in times.items()}
    print(f"alkit benchmark: {args.lines} lines, {args.runs} rounds, each comparison paired within"
          f" a round and its order turned every other round; x floor = program / floor time and"
          f" peers as peer time / program time, the median of the rounds' ratios and their range;"
          f" every contender in the C locale\n")
    print("| program | in MB | out MB | median s | MB/s | floor s | x floor | target | peers (s, times slower) "
          "| peak anon MB | peak RSS MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|")
    for case in cases:
        in_mb = total_size(case.inputs) / MB
        t = med[(case.label, "alkit")]
        floor = med[(case.label, "floor")]
        x_floor, x_range = ratio(times, (case.label, "alkit"), (case.label, "floor"))
        source = case.peers_of.label
        peers = ", ".join(
            f"{p.name} {med[(source, p.name)]:.2f} ({r:.1f}x {spread})"
            for p in case.peers_of.peers
            for r, spread in [ratio(times, (source, p.name), (case.label, "alkit"))])
        anon, rss = memory[case.label]
        print(f"| {case.label} | {in_mb:.0f} | {case.out_bytes / MB:.0f} | {t:.3f} | {in_mb / t:.0f} | "
              f"{floor:.3f} | {x_floor:.2f} {x_range} | {TARGETS[case.program]} | {peers} | "
              f"{fmt(anon / 1024 if anon is not None else None, 1)} | {rss / 1024:.0f} |")
    if large_memory:
        print(f"\nPeak memory on the {args.large}x input:\n")
        print("| program | in MB | peak anon MB | peak RSS MB |")
        print("|---|---:|---:|---:|")
        for program, (anon, rss, size) in large_memory.items():
            print(f"| {program} | {size / MB:.0f} | {fmt(anon / 1024 if anon is not None else None, 1)} | {rss / 1024:.0f} |")
    print("\nAll runs (s): " + "; ".join(
        f"{program}/{name} " + " ".join(f"{s:.2f}" for s in values) for (program, name), values in times.items()))


if __name__ == "__main__":
    main()
