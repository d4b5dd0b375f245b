"""Throughput of a sweep of small tasks on 1, 2 and 4 local Dask workers against the local pool
of as many processes, and Dask's overhead per task.

    python3 bench/sweep_speed.py [--bin build/bin] [--seeds 8] [--rounds 1]

The grid is iris (150 examples) x three models x SEEDS seeds; every task is one experiment of one
seed. Each way of running it writes the same files byte for byte (checked). The overhead per task
is the wall time a cluster of n workers takes beyond the pool of n processes, times n, over the
number of tasks; it is given against the mean task, the pool of one process's time per task.
"""

import argparse
import contextlib
import io
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.join(os.path.dirname(HERE), "experiment")
sys.path.insert(0, KIT)

from alkit import datasets, sweep  # noqa: E402

WORKERS = (1, 2, 4)
MODELS = ("tree", "bayes", "logistic")


def tree(out):
    files = {}
    for folder, _, names in os.walk(out):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                files[os.path.relpath(os.path.join(folder, name), out)] = f.read()
    return files


def timed(grid, out, bin, **options):
    start = time.perf_counter()
    with contextlib.redirect_stderr(io.StringIO()):
        sweep.run(grid, out, bin=bin, **options)
    return time.perf_counter() - start


def echo(seed, kit, files):
    """A task that does nothing but take a real task's inputs and give back its files."""
    return files


def round_trip(grid, bin, work, count):
    """Dask's own time per task on one worker: empty tasks with a real task's inputs (the kit,
    the dataset) and result (its files), submitted as the sweep submits them."""
    import distributed
    out = os.path.join(work, "one")
    timed(grid, out, bin, jobs=1)
    folder = os.path.join(out, "tasks", sorted(os.listdir(os.path.join(out, "tasks")))[0])
    files = tree(folder)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster.scheduler_address) as client:
        [kit] = client.scatter([sweep.kit_files()])
        [data] = client.scatter([files])
        start = time.perf_counter()
        futures = [client.submit(echo, seed, kit, data, pure=False) for seed in range(count)]
        # The result comes back to the client, as a task's files do.
        client.gather(futures)
        return (time.perf_counter() - start) / count


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin", default=os.path.join(os.path.dirname(HERE), "build", "bin"))
    p.add_argument("--seeds", type=int, default=8, help="seeds per model")
    p.add_argument("--rounds", type=int, default=1, help="runs of each way (medians)")
    a = p.parse_args()
    import distributed
    with tempfile.TemporaryDirectory() as work:
        datasets.write_dataset(os.path.join(work, "iris.arff"), datasets.load_scikit_learn("iris"))
        grid = os.path.join(work, "grid.json")
        with open(grid, "w") as f:
            json.dump({"datasets": ["iris.arff"], "options": {"model": list(MODELS)},
                       "seeds": list(range(1, a.seeds + 1))}, f)
        tasks = len(MODELS) * a.seeds
        runs = {}
        reference = None
        # Rounds outermost, each way right after the other, so that a change in the machine's
        # load falls on both.
        for r in range(a.rounds):
            for n in WORKERS:
                for way in ("pool", "dask"):
                    out = os.path.join(work, f"{way}-{n}-{r}")
                    if way == "pool":
                        seconds = timed(grid, out, a.bin, jobs=n)
                    else:
                        with distributed.LocalCluster(n_workers=n, threads_per_worker=1,
                                                      processes=True, dashboard_address=None,
                                                      silence_logs=50) as cluster:
                            seconds = timed(grid, out, a.bin,
                                            scheduler=cluster.scheduler_address)
                    files = tree(out)
                    if reference is None:
                        reference = files
                    elif files != reference:
                        sys.exit(f"sweep_speed: {way} with {n} gave other files")
                    shutil.rmtree(out)
                    runs.setdefault((way, n), []).append(seconds)
                    print(f"round {r + 1}: {way} {n}: {seconds:.1f} s", file=sys.stderr)
        times = {key: statistics.median(values) for key, values in runs.items()}
        task = times["pool", 1] / tasks
        with open(grid, "w") as f:
            json.dump({"datasets": ["iris.arff"], "options": {"model": "tree"}, "seeds": [1]}, f)
        empty = round_trip(grid, a.bin, work, 200)
        print(f"{tasks} tasks (iris x {', '.join(MODELS)} x {a.seeds} seeds), {os.cpu_count()}"
              f" cores; mean task {task:.2f} s on one process; medians of {a.rounds} round(s)")
        print()
        print("| workers | local pool s | pool speedup | Dask s | Dask speedup | Dask tasks/min"
              " | Dask overhead per task |")
        print("|---|---|---|---|---|---|---|")
        for n in WORKERS:
            pool, dask = times["pool", n], times["dask", n]
            overhead = (dask - pool) * n / tasks
            print(f"| {n} | {pool:.1f} | {times['pool', 1] / pool:.2f}x | {dask:.1f} |"
                  f" {times['dask', 1] / dask:.2f}x | {60 * tasks / dask:.1f} |"
                  f" {overhead:+.3f} s ({100 * overhead / task:+.1f}% of a task) |")
        print()
        print(f"Dask's own time per task, empty tasks with a task's inputs and files on one"
              f" worker: {1000 * empty:.1f} ms, {100 * empty / task:.2f}% of the mean task")


if __name__ == "__main__":
    main()
