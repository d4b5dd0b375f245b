#!/usr/bin/env python3
"""The target seed behind `make bench-full`: one full-resolution Fashion-MNIST seed with every
method, and what each method cost.

Usage: bench/full_seed.py [--bin DIR] [--work DIR] [--core N] [--model NAME] [--seed N]
[--seeds N] [-- RUN-OPTIONS]

The data (a 20 000-image pool drawn from the 60 000 training images, seed 1, and the official
10 000 test images, 784 pixels) is written once into --work (default $ALKIT_BENCH_DIR/full or
/tmp/alkit-bench/full); then one seed runs there on one core (--core, by taskset; default the
last core this process may use) with numeric libraries on one thread, or with --seeds N, N seeds
at once, each on its own core (--core the first; default the last N cores): budget 5000,
--batch 10%, --training weighted, s = 0.005, --committee adaptive:2000, every method, and
RUN-OPTIONS (e.g. --warm-start). Printed: per method its seconds (the mean over the seeds), its
fits, those stopped at their iteration cap and its share of the fits, then the wall time and
the peak memory of one seed's process. Takes minutes to an hour: not part of make test.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OPTIONS = ["--bootstrap-fraction", "0.005", "--budget", "5000", "--batch", "10%",
           "--training", "weighted", "--committee", "adaptive:2000",
           "--methods", "active,passive,bagged,weighted-passive,uncertainty,qbc,"
           "density,adaptive,uniform,bootstrap,all"]


def data(work):
    pool = os.path.join(work, "fashion-20k.arff")
    test = os.path.join(work, "fashion-test.arff")
    if not (os.path.exists(pool) and os.path.exists(test)):
        subprocess.run([os.path.join(ROOT, "experiment", "datasets"), "fashion_mnist", pool,
                        "--test", test, "--size", "20000", "--seed", "1"], check=True)
    return pool, test


def main(argv):
    p = argparse.ArgumentParser(prog="bench/full_seed.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    p.add_argument("--work", default=os.path.join(
        os.environ.get("ALKIT_BENCH_DIR", "/tmp/alkit-bench"), "full"))
    p.add_argument("--core", type=int)
    p.add_argument("--model", default="logistic")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--seeds", type=int, default=1)
    p.add_argument("extra", nargs="*", metavar="RUN-OPTIONS")
    a = p.parse_args(argv)
    allowed = sorted(os.sched_getaffinity(0))
    if a.seeds < 1 or a.seeds > len(allowed):
        p.error(f"--seeds: 1 to {len(allowed)}, the cores this process may use")
    first = allowed[-a.seeds] if a.core is None else a.core
    cores = f"{first}" if a.seeds == 1 else f"{first}-{first + a.seeds - 1}"
    os.makedirs(a.work, exist_ok=True)
    pool, test = data(a.work)
    out = os.path.join(a.work, f"out-{a.model}-{a.seed}" + (f"x{a.seeds}" if a.seeds > 1 else ""))
    shutil.rmtree(out, ignore_errors=True)
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    command = ["taskset", "-c", cores, os.path.join(ROOT, "experiment", "run"), pool,
               "--test", test, "--bin", a.bin, "--out", out, "--model", a.model,
               "--seed", str(a.seed), "--repeats", str(a.seeds), "--jobs", str(a.seeds)
               ] + OPTIONS + a.extra
    print(" ".join(command), flush=True)
    begin = time.perf_counter()
    with open(out + ".log", "w") as log:
        done = subprocess.run(command, env=env, stdout=log, stderr=subprocess.STDOUT)
    wall = time.perf_counter() - begin
    if done.returncode:
        sys.exit(f"bench/full_seed.py: the run failed (status {done.returncode}): {log.name}")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    with open(os.path.join(out, "results.json")) as f:
        seeds = json.load(f)["seeds"]
    names = ["committee"] + list(seeds[0]["seconds"])
    fits = {name: [s.get("fits", {}).get(name, {"fits": 0, "capped": 0}) for s in seeds]
            for name in names}
    total = sum(f["fits"] for counted in fits.values() for f in counted) or 1
    print("| method | s | fits | capped | share of fits % |")
    print("|---|---:|---:|---:|---:|")
    for name in names:
        counted = {k: sum(f[k] for f in fits[name]) for k in ("fits", "capped")}
        seconds = (f"{sum(s['seconds'][name] for s in seeds) / len(seeds):.0f}"
                   if name in seeds[0]["seconds"] else "")
        print(f"| {name} | {seconds} | {counted['fits']} | {counted['capped']} |"
              f" {100 * counted['fits'] / total:.1f} |")
    print(f"{len(seeds)} seed{'s' if len(seeds) > 1 else ''}: {wall:.0f} s wall on core"
          f"{'s' if a.seeds > 1 else ''} {cores}, {total} fits, peak {peak:.0f} MB resident"
          " (the largest process)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
