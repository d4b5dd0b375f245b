"""Sweeps through experiment/sweep on a tiny grid: the gathered outputs against the driver's own
multi-seed run, the same files from a Dask cluster that the test starts (and from one that loses
a worker mid-task) as from the local pool, a failing task and --resume, and refused grids."""

import base64
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import psutil

import alkit
import alkit.programs

from test_experiment import BIN, KIT, RUN, dataset, read, files_below as tree

SWEEP = os.path.join(KIT, "sweep")
OPTIONS = {"model": ["tree", "bayes"], "schedule": "20:30"}


def sweep(*arguments, cwd=None):
    return subprocess.run([SWEEP, *arguments, "--bin", BIN], capture_output=True, text=True,
                          cwd=cwd)


def write_grid(path, datasets, options, seeds):
    with open(path, "w") as f:
        json.dump({"datasets": datasets, "options": options, "seeds": seeds}, f)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tasks_of(pid):
    """The task processes below pid; a process that ends while it is looked at is none."""
    found = []
    for p in psutil.Process(pid).children(recursive=True):
        try:
            if "alkit.sweep.in_task" in p.cmdline():
                found.append(p)
        except psutil.NoSuchProcess:
            pass
    return found


def running_children(process):
    try:
        return process.children()
    except psutil.NoSuchProcess:
        return []


class Sweep(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.dir = directory.name
        os.mkdir(self.path("data"))
        dataset(self.path("data", "points.arff"), 2, 110, 5)
        write_grid(self.path("grid.json"), ["data/points.arff"], OPTIONS, [1, 2, 3])

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def start(self, command, log, **kwargs):
        """A process of the test's cluster, in a session of its own so that it can be killed
        with what it started; stopped at the end of the test."""
        with open(self.path(log), "w") as f:
            process = subprocess.Popen(command, stdout=f, stderr=subprocess.STDOUT, cwd=self.dir,
                                       start_new_session=True, **kwargs)
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()

    def cluster(self, workers):
        """A scheduler on a free port of 127.0.0.1 and workers of one thread each, started
        without the kit on their path; returns the address and the worker processes."""
        import distributed
        address = f"tcp://127.0.0.1:{free_port()}"
        self.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                    "--port", address.rsplit(":", 1)[1], "--no-dashboard"], "scheduler.log")
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        started = [self.start([sys.executable, "-m", "distributed.cli.dask_worker", address,
                               "--nthreads", "1", "--no-nanny", "--no-dashboard",
                               "--local-directory", self.path(f"worker-{i}")], f"worker-{i}.log",
                              env=env) for i in range(workers)]
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(workers, timeout=60)
        return address, started

    def test_gathered_from_the_driver_and_the_same_from_a_cluster_that_loses_a_worker(self):
        done = sweep(self.path("grid.json"), "--out", self.path("local"), "--jobs", "3")
        self.assertEqual(done.returncode, 0, done.stderr)
        local = tree(self.path("local"))
        tasks = sorted({name.split(os.sep)[1] for name in local if name.startswith("tasks")})
        self.assertEqual(len(tasks), 6)
        # Each configuration's plot draws the headline methods, a second one every method.
        plots = [f"plots/{c}-data_points-model-{m}-schedule-20_30{every}.png"
                 for c, m in (("01", "tree"), ("02", "bayes")) for every in ("-all", "")]
        plots.append("plots/ranks.png")
        self.assertEqual(sorted(n for n in local if not n.startswith("tasks")),
                         [".alkit-outputs", "findings.md", *plots, "report.html", "results.csv"])
        findings = local["findings.md"].decode()
        self.assertEqual(done.stdout, sweep_stdout(findings, self.path("local")))
        local_stderr = done.stderr
        lines = done.stderr.splitlines()
        self.assertEqual(lines[0], "sweep: 6 tasks: 2 configurations x 3 seeds")
        self.assertEqual(lines[1], "sweep: 2 configurations x 3 seeds: 6 tasks to run on 3 local"
                                   " processes at a time, 0 finished before")
        self.assertEqual(progress(done.stderr), sorted(
            f"data/points.arff model={m} schedule=20:30 seed {s}" for m in ("tree", "bayes")
            for s in (1, 2, 3)))
        # Each configuration is what the driver gives for the three seeds in one run: the same
        # rows, and the same verdict lines in the findings as in its summary.
        table = local["results.csv"].decode().splitlines()
        self.assertEqual(table[0], "dataset,model,schedule,seed,method,seen,labels,errors,"
                                   "error_rate,trained,ess")
        for model in ("tree", "bayes"):
            out = self.path(f"driver-{model}")
            run = subprocess.run([RUN, self.path("data", "points.arff"), "--out", out, "--seed",
                                  "1", "--repeats", "3", "--model", model, "--schedule", "20:30",
                                  "--bin", BIN], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            rows = read(os.path.join(out, "results.csv")).splitlines()[1:]
            self.assertEqual([r for r in table if r.startswith(f"data/points.arff,{model},")],
                             [f"data/points.arff,{model},20:30,{r}" for r in rows])
            section = findings.split(f"### data/points.arff model={model} schedule=20:30\n\n")[1]
            verdicts = [line[2:] for line in section.split("\n\n")[0].splitlines()]
            summary = read(os.path.join(out, "summary.txt")).splitlines()
            self.assertEqual(verdicts, [line for line in summary if " vs " in line])
            self.assertIn("too few seeds for a verdict at the 5% level: the test needs 6", findings)
        self.assertIn("\n## Ranks\n", findings)
        self.assertIn("([diagram](plots/ranks.png))", findings)
        self.assertIn("[plot](plots/02-data_points-model-bayes-schedule-20_30.png) ([every method]"
                      "(plots/02-data_points-model-bayes-schedule-20_30-all.png))", findings)
        report = local["report.html"].decode()
        self.assertIn('<details id="every-method-2"><summary>Every method\'s curves</summary>',
                      report)
        for png in plots:
            self.assertIn(base64.b64encode(local[png]).decode(), report)

        address, (doomed, survivor) = self.cluster(2)
        done = sweep(self.path("grid.json"), "--out", self.path("cluster"), "--scheduler", address)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(progress(done.stderr), progress(local_stderr))
        self.assertEqual(done.stdout.replace(self.path("cluster"), self.path("local")),
                         sweep_stdout(findings, self.path("local")))
        self.assertEqual(tree(self.path("cluster")), local)

        # A worker killed while its task's driver runs: the task runs again on the other.
        running = subprocess.Popen([SWEEP, self.path("grid.json"), "--out", self.path("lost"),
                                    "--scheduler", address, "--bin", BIN],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not psutil.Process(doomed.pid).children() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(psutil.Process(doomed.pid).children(), "no task reached the worker")
        os.killpg(doomed.pid, signal.SIGKILL)
        stdout, stderr = running.communicate(timeout=300)
        self.assertEqual(running.returncode, 0, stderr)
        lost = [line for line in stderr.splitlines() if "left the cluster" in line]
        self.assertEqual(len(lost), 1, stderr)
        self.assertRegex(lost[0], r"^sweep: the worker tcp://127\.0\.0\.1:\d+ left the cluster;"
                                  r" its tasks run again on the others$")
        self.assertEqual(progress("".join(line + "\n" for line in stderr.splitlines()
                                          if line not in lost)), progress(local_stderr))
        self.assertEqual(stdout.replace(self.path("lost"), self.path("local")),
                         sweep_stdout(findings, self.path("local")))
        self.assertEqual(tree(self.path("lost")), local)
        self.assertIsNone(survivor.poll())

    def test_an_encrypted_cluster_with_the_grids_tls_files(self):
        """A tls:// scheduler and worker with certificates signed by an authority made here: the
        sweep connects with the grid's files (relative to the grid) and gives the local run's
        files; without them, or with them for a tcp:// scheduler, it is refused."""
        import distributed
        files = certificates(self.path("tls"))
        options = [f"--tls-{name}-file" if name == "ca" else f"--tls-{name}" for name in files]
        flags = [word for name, flag in zip(files, options) for word in (flag, files[name])]
        address = f"tls://127.0.0.1:{free_port()}"
        self.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                    "--port", address.rsplit(":", 1)[1], "--protocol", "tls", "--no-dashboard",
                    *flags], "scheduler.log")
        self.start([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads",
                    "1", "--no-nanny", "--no-dashboard", "--local-directory",
                    self.path("worker"), *flags], "worker.log",
                   env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
        secure = distributed.security.Security(
            tls_ca_file=files["ca"], tls_client_cert=files["cert"], tls_client_key=files["key"],
            require_encryption=True)
        with distributed.Client(address, timeout=60, security=secure) as client:
            client.wait_for_workers(1, timeout=60)
        with open(self.path("grid.json"), "w") as f:
            json.dump({"datasets": ["data/points.arff"], "options": {"schedule": "20:30"},
                       "seeds": [1, 2], "tls": {k: os.path.join("tls", os.path.basename(v))
                                                for k, v in files.items()}}, f)
        done = sweep(self.path("grid.json"), "--out", self.path("local"), "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        done = sweep(self.path("grid.json"), "--out", self.path("cluster"), "--scheduler", address)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(tree(self.path("cluster")), tree(self.path("local")))
        refused = [
            (("--scheduler", "tls://127.0.0.1:1"), "--scheduler tls://127.0.0.1:1: give --tls-ca,"
             " --tls-cert, --tls-key (or the grid's \"tls\")"),
            (("--scheduler", "tcp://127.0.0.1:1", "--tls-key", files["key"]),
             "--tls-ca, --tls-cert and --tls-key are for a tls:// scheduler: --scheduler"
             " tls://HOST:PORT"),
            (("--scheduler", address, "--tls-cert", self.path("none.pem")),
             f"--tls-cert {self.path('none.pem')}: no such file"),
        ]
        write_grid(self.path("plain.json"), ["data/points.arff"], {"schedule": "20:30"}, [1])
        for arguments, message in refused:
            with self.subTest(message=message):
                done = sweep(self.path("plain.json"), "--out", self.path("refused"), *arguments,
                             *(("--tls-ca", files["ca"], "--tls-key", files["key"])
                               if "none.pem" in message else ()))
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertTrue(done.stderr.endswith(f"sweep: error: {message}\n"), done.stderr)
                self.assertFalse(os.path.exists(self.path("refused")))

    def test_a_failing_task_stops_the_sweep_and_resume_runs_the_rest(self):
        with open(self.path("data", "broken.arff"), "w") as f:
            f.write("@relation r\n@attribute x numeric\n@attribute c numeric\n@data\n1,2\n")
        write_grid(self.path("grid.json"), ["data/points.arff", "data/broken.arff"],
                   {"model": "tree", "schedule": "20:30"}, [4, 5])
        done = sweep(self.path("grid.json"), "--out", self.path("out"), "--jobs", "1")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr.splitlines()[-1],
                         "sweep: data/broken.arff model=tree schedule=20:30 seed 4: broken.arff:"
                         " the last attribute, c, is not nominal: it must be the class; 1 of 4"
                         " tasks finished and stay in " + self.path("out", "tasks")
                         + " (--resume continues)")
        self.assertNotIn("Traceback", done.stderr)
        # Tasks run seed by seed: only the first, points.arff's seed 4, finished; nothing
        # gathered.
        self.assertEqual(sorted(os.listdir(self.path("out"))), [".alkit-outputs", "tasks"])
        finished = sorted(os.listdir(self.path("out", "tasks")))
        self.assertEqual(finished, [n for n in finished if n.startswith("points-")
                                    and n.endswith("-seed-4")])
        self.assertEqual(len(finished), 1)
        folders = {n: os.stat(self.path("out", "tasks", n)).st_ino for n in finished}

        dataset(self.path("data", "broken.arff"), 3, 90, 8)
        done = sweep(self.path("grid.json"), "--out", self.path("out"), "--resume", "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3 tasks to run on 2 local processes at a time, 1 finished before",
                      done.stderr)
        for name, inode in folders.items():
            self.assertEqual(os.stat(self.path("out", "tasks", name)).st_ino, inode, name)
        fresh = sweep(self.path("grid.json"), "--out", self.path("fresh"))
        self.assertEqual(fresh.returncode, 0, fresh.stderr)
        self.assertEqual(tree(self.path("out")), tree(self.path("fresh")))

        # A stored task damaged since runs again; one of another kit version is refused.
        folder = self.path("out", "tasks", finished[0])
        with open(os.path.join(folder, "results.csv"), "r+") as f:
            f.truncate(len(f.read()) // 2)
        done = sweep(self.path("grid.json"), "--out", self.path("out"), "--resume")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"sweep: {folder}: damaged (results.csv differs from what was stored);"
                      " it runs again", done.stderr)
        self.assertEqual(tree(self.path("out")), tree(self.path("fresh")))
        stored = json.loads(read(os.path.join(folder, "task.json")))
        self.assertEqual(stored["version"], alkit.VERSION)
        with open(os.path.join(folder, "task.json"), "w") as f:
            json.dump({**stored, "version": "0.0.0"}, f)
        before = tree(self.path("out"))
        done = sweep(self.path("grid.json"), "--out", self.path("out"), "--resume")
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(done.stderr.splitlines()[-1],
                         f"sweep: {folder}: made by alkit 0.0.0, not alkit {alkit.VERSION}; run"
                         " without --resume or give another --out")
        self.assertEqual(tree(self.path("out")), before)

        # As run --resume does, a task made with other libraries or another build of the
        # programs is refused, checked against what the tasks run with now.
        software = json.loads(read(os.path.join(folder, "software.json")))
        self.assertEqual(software["programs"], alkit.programs.build(BIN))
        other_bin = self.path("other-bin")
        os.mkdir(other_bin)
        for name in alkit.programs.NAMES:
            with open(os.path.join(BIN, name), "rb") as f, \
                    open(os.path.join(other_bin, name), "wb") as g:
                g.write(f.read() + (b"\0" if name == "costing" else b""))
        again = "; run without --resume or give another --out"
        for case, made, bin, message in [
                ("other scikit-learn", {**software, "scikit-learn": "0.1"}, BIN,
                 f"made with scikit-learn 0.1, not scikit-learn {software['scikit-learn']}"),
                ("other programs", software, other_bin,
                 "made with another build of alkit's programs than the one in --bin"),
                ("none stored", None, BIN, "made with an earlier alkit, which stored no versions"
                 " of the libraries and programs")]:
            with self.subTest(case):
                files = dict(stored["files"])
                if made is None:
                    os.remove(os.path.join(folder, "software.json"))
                    del files["software.json"]
                else:
                    content = (json.dumps(made, indent=1, sort_keys=True) + "\n").encode()
                    with open(os.path.join(folder, "software.json"), "wb") as f:
                        f.write(content)
                    files["software.json"] = hashlib.sha256(content).hexdigest()
                with open(os.path.join(folder, "task.json"), "w") as f:
                    json.dump({**stored, "files": files}, f)
                before = tree(self.path("out"))
                done = subprocess.run([SWEEP, self.path("grid.json"), "--out", self.path("out"),
                                       "--resume", "--bin", bin], capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertEqual(done.stderr.splitlines()[-1], f"sweep: {folder}: {message}{again}")
                self.assertEqual(tree(self.path("out")), before)
                self.assertNotIn(".scratch", os.listdir(self.path("out")))

    def test_a_task_on_a_full_disk_still_says_why_it_failed(self):
        """A task whose disk is full cannot write its failure file (/dev/full here): its message
        is then its last line of standard error, where the sweep looks for it, not a traceback
        ending "[Errno 28] No space left on device"."""
        with open(self.path("data", "broken.arff"), "w") as f:
            f.write("@relation r\n@attribute x numeric\n@attribute c numeric\n@data\n1,2\n")
        with open(self.path("task.json"), "w") as f:
            json.dump({"dataset": self.path("data", "broken.arff"), "failure": "/dev/full",
                       "options": {"out": self.path("out"), "bin": BIN}, "parent": os.getpid()},
                      f)
        done = subprocess.run([sys.executable, "-P", "-m", "alkit.sweep.in_task",
                               self.path("task.json")],
                              capture_output=True, text=True, cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(done.stderr, self.path("data", "broken.arff") + ": the last attribute, c,"
                         " is not nominal: it must be the class\n")

    def test_a_killed_task_stops_the_sweep_started_with_sigint_ignored(self):
        """A task the kernel kills (as when memory runs out) stops the sweep: the other task
        running stops too, though the sweep started with SIGINT ignored as a script's background
        job or nohup hands it on, and no task starts after it."""
        dataset(self.path("data", "slow.arff"), 3, 3000, 6)
        write_grid(self.path("slow.json"), ["data/slow.arff"], {"model": "forest",
                                                               "schedule": "all"}, [1, 2, 3, 4])
        sweeping = subprocess.Popen(
            [SWEEP, self.path("slow.json"), "--out", self.path("out"), "--jobs", "2"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.addCleanup(sweeping.wait)
        self.addCleanup(sweeping.kill)

        def tasks():
            try:
                return [p for p in psutil.Process(sweeping.pid).children(recursive=True)
                        if "alkit.sweep.in_task" in p.cmdline()]
            except psutil.NoSuchProcess:
                return []

        while len(tasks()) < 2:
            self.assertIsNone(sweeping.poll())
            time.sleep(0.05)
        victim, other = tasks()
        seen = {victim.pid, other.pid}
        victim.kill()
        while sweeping.poll() is None:
            seen |= {p.pid for p in tasks()}
            time.sleep(0.05)
        out, err = sweeping.communicate()
        self.assertEqual((sweeping.returncode, out), (1, ""))
        self.assertRegex(err.splitlines()[-1], r"^sweep: data/slow.arff model=forest schedule=all"
                         r" seed [12]: killed by SIGKILL \(as the kernel does when memory runs"
                         r" out\); 0 of 4 tasks finished and stay in ")
        self.assertEqual(seen, {victim.pid, other.pid})
        self.assertFalse(other.is_running())
        self.assertEqual(sorted(os.listdir(self.path("out"))), [".alkit-outputs", "tasks"])
        self.assertEqual(os.listdir(self.path("out", "tasks")), [])

    def test_a_killed_sweep_leaves_no_task_running_and_its_scratch_goes(self):
        """SIGKILL to a local sweep: its tasks end with it rather than run to their end, and
        remove their scratch directories (within OUT); what a task killed as hard leaves there
        the next sweep on OUT removes."""
        dataset(self.path("data", "slow.arff"), 3, 3000, 6)
        write_grid(self.path("slow.json"), ["data/slow.arff"], {"model": "forest",
                                                               "schedule": "all"}, [1, 2])
        sweeping = subprocess.Popen(
            [SWEEP, self.path("slow.json"), "--out", self.path("out"), "--jobs", "2"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(sweeping.wait)
        self.addCleanup(sweeping.kill)
        while True:
            self.assertIsNone(sweeping.poll())
            started = tasks_of(sweeping.pid)
            if len(started) == 2 and all(running_children(p) for p in started):
                break
            time.sleep(0.05)
        started = psutil.Process(sweeping.pid).children(recursive=True)
        scratch = self.path("out", ".scratch")
        self.assertEqual(len(os.listdir(scratch)), 2)
        sweeping.kill()
        gone, alive = psutil.wait_procs(started, timeout=10)
        self.assertEqual(alive, [])
        self.assertEqual(os.listdir(scratch), [])
        os.mkdir(os.path.join(scratch, "alkit-task-left"))
        # And a task's files that a store cut short left aside.
        aside = self.path("out", "tasks", ".points-0123456789ab-seed-1.partial")
        os.mkdir(aside)
        with open(os.path.join(aside, "results.csv"), "w") as f:
            f.write("dataset,seed\n")
        done = sweep(self.path("grid.json"), "--out", self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(scratch))
        self.assertEqual([n for n in os.listdir(self.path("out", "tasks")) if n.startswith(".")],
                         [])

    def test_a_datasets_own_test_set_budget_and_seeds(self):
        dataset(self.path("data", "train.arff"), 2, 120, 7)
        dataset(self.path("data", "test.arff"), 2, 37, 8)
        write_grid(self.path("own.json"), [
            {"file": "data/points.arff", "seeds": [2, 1]},
            {"file": "data/train.arff", "test": "data/test.arff", "options": {"budget": 40}}],
            {"model": "bayes", "schedule": "20:30"}, [1])
        done = sweep(self.path("own.json"), "--out", self.path("own"), "--jobs", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.splitlines()[0],
                         "sweep: 3 tasks: 2 configurations x 1 seeds (2 for data/points.arff)")
        self.assertEqual(len(os.listdir(self.path("own", "tasks"))), 3)
        self.assertIn("2 configurations, seed 1 each (seeds 1..2 for data/points.arff).",
                      read(self.path("own", "findings.md")))
        table = read(self.path("own", "results.csv")).splitlines()
        self.assertEqual(
            sorted({tuple(r.split(",")[:5:4]) for r in table[1:]}),
            [("data/points.arff", "1"), ("data/points.arff", "2"), ("data/train.arff", "1")])
        self.assertEqual(table[0], "dataset,model,schedule,budget,seed,method,seen,labels,errors,"
                                   "error_rate,trained,ess")
        # The task is the driver's run with the test set and the budget.
        out = self.path("driver")
        run = subprocess.run([RUN, self.path("data", "train.arff"), "--test",
                              self.path("data", "test.arff"), "--budget", "40", "--out", out,
                              "--seed", "1", "--repeats", "1", "--model", "bayes", "--schedule",
                              "20:30", "--bin", BIN], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = read(os.path.join(out, "results.csv")).splitlines()[1:]
        self.assertEqual([r for r in table if r.startswith("data/train.arff,")],
                         [f"data/train.arff,bayes,20:30,40,{r}" for r in rows])
        self.assertTrue(all(int(r.split(",")[4]) <= 40 for r in rows))
        self.assertTrue(all(r.startswith("data/points.arff,bayes,20:30,,") for r in table[1:]
                            if not r.startswith("data/train.arff,")))
        [task] = [t for t in os.listdir(self.path("own", "tasks")) if t.startswith("train-")]
        summary = read(self.path("own", "tasks", task, "summary.txt"))
        self.assertTrue(summary.startswith("train.arff: 2 classes, 120 examples, 37 test;"),
                        summary)
        stored = json.loads(read(self.path("own", "tasks", task, "task.json")))
        self.assertEqual((stored["test"], stored["options"]),
                         ("test.arff", {"model": "bayes", "schedule": "20:30", "budget": 40}))

    def test_a_dataset_and_its_test_set_of_one_name_stay_apart(self):
        """train/bc.arff and test/bc.arff: each task trains on the one and tests on the other,
        locally and on a cluster, as the driver does; one file as both is refused, and so is an
        OUT holding a file of the user's under a name the sweep writes."""
        for part, examples, seed in (("train", 120, 7), ("test", 37, 8)):
            os.mkdir(self.path(part))
            dataset(self.path(part, "bc.arff"), 2, examples, seed)
        options = {"model": "bayes", "schedule": "20:30"}
        write_grid(self.path("split.json"), [{"file": "train/bc.arff", "test": "test/bc.arff"}],
                   options, [1])
        driver = subprocess.run([RUN, self.path("train", "bc.arff"), "--test",
                                 self.path("test", "bc.arff"), "--out", self.path("driver"),
                                 "--repeats", "1", "--model", "bayes", "--schedule", "20:30",
                                 "--bin", BIN], capture_output=True, text=True)
        self.assertEqual(driver.returncode, 0, driver.stderr)
        rows = read(self.path("driver", "results.csv")).splitlines()[1:]
        address, _ = self.cluster(1)
        for where, how in (("local", ("--jobs", "1")), ("cluster", ("--scheduler", address))):
            with self.subTest(where):
                done = sweep(self.path("split.json"), "--out", self.path(where), *how)
                self.assertEqual(done.returncode, 0, done.stderr)
                [task] = os.listdir(self.path(where, "tasks"))
                summary = read(self.path(where, "tasks", task, "summary.txt"))
                self.assertTrue(summary.startswith("bc.arff: 2 classes, 120 examples, 37 test;"),
                                summary)
                self.assertEqual(read(self.path(where, "results.csv")).splitlines()[1:],
                                 [f"train/bc.arff,bayes,20:30,{r}" for r in rows])
        os.mkdir(self.path("mine"))
        with open(self.path("mine", "findings.md"), "w") as f:
            f.write("mine\n")
        write_grid(self.path("same.json"), [{"file": "train/bc.arff", "test": "./train/bc.arff"}],
                   options, [1])
        cases = [  # grid, OUT, status, message
            ("same.json", "out", 2, f"sweep: error: {self.path('same.json')}: dataset"
             f" 'train/bc.arff': {self.path('train', 'bc.arff')}: the same dataset as"
             f" {self.path('train', 'bc.arff')}: a test set must hold other examples than those"
             " trained on"),
            ("split.json", "mine", 1, f"sweep: {self.path('mine', 'findings.md')}: not made by"
             " alkit, which would write over it; move it away or give another --out"),
        ]
        # The cluster's logs beside them may grow.
        inputs = ("train", "test", "mine")
        before = {name: tree(self.path(name)) for name in inputs}
        for grid, out, status, message in cases:
            with self.subTest(message):
                done = sweep(self.path(grid), "--out", self.path(out))
                self.assertEqual((done.returncode, done.stdout), (status, ""))
                self.assertEqual(done.stderr.splitlines()[-1], message)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual({name: tree(self.path(name)) for name in inputs}, before)
                self.assertEqual(sorted(os.listdir(self.path("mine"))), ["findings.md"])
        self.assertFalse(os.path.exists(self.path("out")))

    def test_a_grids_estimator_module_reaches_its_tasks_or_is_refused(self):
        """A grid's estimator module on PYTHONPATH is imported by every task, which runs in a
        directory of its own with the kit's path first; one that is only MODULE.py in the current
        directory (the command line's lookup) would be found by none: refused before any runs."""
        os.mkdir(self.path("modules"))
        with open(self.path("modules", "mine.py"), "w") as f:
            f.write("from sklearn.tree import DecisionTreeClassifier as Tree\n")
        write_grid(self.path("grid.json"), ["data/points.arff"],
                   {"estimator": "mine:Tree", "schedule": "20:30"}, [1])
        path = os.pathsep.join([self.path("modules"), os.environ.get("PYTHONPATH", "")])
        done = subprocess.run([SWEEP, "grid.json", "--out", "out", "--jobs", "1", "--bin", BIN],
                              capture_output=True, text=True, cwd=self.dir,
                              env=dict(os.environ, PYTHONPATH=path))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("sweep: 1/1 data/points.arff estimator=mine:Tree schedule=20:30 seed 1\n",
                      done.stderr)

        os.rename(self.path("modules", "mine.py"), self.path("mine.py"))
        done = sweep("grid.json", "--out", "refused", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertTrue(done.stderr.endswith(
            "sweep: error: data/points.arff estimator=mine:Tree schedule=20:30: --estimator"
            " mine:Tree: mine.py in the current directory is not seen by the tasks, which run in"
            " directories of their own; put its directory on PYTHONPATH\n"), done.stderr)
        self.assertFalse(os.path.exists(self.path("refused")))

    def test_refused_grids(self):
        OPTIONS = ("batch, bin, bootstrap_fraction, budget, class_column, committee, estimator,"
                   " estimator_params, jobs, learner, learner_batch, methods, model, model_options,"
                   " out, repeats, resume, runs, schedule, seed, stream_order, test, test_fraction,"
                   " training, uncertainty, warm_start, weights")
        cases = [  # grid text, status, message
            ('{"datasets": ["data/points.arff"], "options": {"modle": ["tree"]}, "seeds": [1]}',
             2, f"data/points.arff modle=tree: unknown option 'modle'; the options are {OPTIONS}"),
            ('{"datasets": ["data/points.arff"], "options": {"model": ["tree", "svm"]},'
             ' "seeds": [1]}', 2, "data/points.arff model=svm: unknown model svm; the models are"
             " tree, forest, logistic, logistic-minmax, bayes, knn, logistic-cv, tree-cv or"
             " weka:CLASS"),
            ('{"datasets": ["data/points.arff"], "options": {"seed": [3]}, "seeds": [1]}', 2,
             "GRID: option 'seed': give names without dashes; the sweep sets out, seed, repeats,"
             " jobs, bin, resume itself"),
            ('{"datasets": ["data/points.arff"], "seeds": [1, 1]}', 2,
             "GRID: \"seeds\" must be a list of distinct whole numbers from 0 to 4294967295"),
            ('{"datasets": ["data/points.arff"], "seeds": [1], "model": "tree"}', 2,
             "GRID: unknown key 'model'; a grid has datasets, options, seeds, bin, tls"),
            ('{"datasets": ["data/points.arff"], "seeds": [1], "tls": {"ca": "ca.pem",'
             ' "certificate": "c.pem"}}', 2,
             "GRID: \"tls\" must map ca, cert and key to the files of a tls:// scheduler"),
            ('{"datasets": ["data/none.arff"], "seeds": [1]}', 1,
             f"{self.path('data', 'none.arff')}: No such file or directory"),
            ('{"datasets": ', 1, "GRID: not a JSON file: Expecting value: line 1 column 14"
             " (char 13)"),
            # Names are exact: none abbreviates one of the options the sweep sets itself.
            *[(f'{{"datasets": ["data/points.arff"], "options": {{"{name}": [2]}}, "seeds": [1]}}',
               2, f"data/points.arff {name}=2: unknown option '{name}'; the options are {OPTIONS}")
              for name in ("repeat", "see", "ou")],
            ('{"datasets": ["data/points.arff"], "options": {"runs": %s, "batch": %s},'
             ' "seeds": [1]}' % (list(range(1, 102)), list(range(1, 101))), 2,
             "GRID: 10100 tasks, more than 10000: give --large to run a grid this size"),
        ]
        grid = self.path("bad.json")
        for text, status, message in cases:
            with self.subTest(message=message):
                with open(grid, "w") as f:
                    f.write(text)
                done = sweep(grid, "--out", self.path("out"))
                self.assertEqual((done.returncode, done.stdout), (status, ""))
                # Bad options follow the usage.
                said = f"sweep: {'error: ' if status == 2 else ''}{message.replace('GRID', grid)}"
                # The task count comes first once the grid is read.
                errors = re.sub(r"^sweep: \d+ tasks?: \d+ configurations x \d+ seeds\n", "",
                                done.stderr)
                self.assertTrue(errors.startswith("usage: sweep " if status == 2 else said),
                                done.stderr)
                self.assertTrue(errors.endswith(("\n" if status == 2 else "") + said + "\n"),
                                done.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
        done = sweep(self.path("grid.json"), "--jobs", "0")
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertTrue(done.stderr.endswith("sweep: error: --jobs must be at least 1\n"))


def certificates(directory):
    """A certificate authority made for the test and one certificate for 127.0.0.1 that it
    signed, for the scheduler, the worker and the sweep alike: the files ca, cert and key."""
    import datetime
    import ipaddress

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    os.makedirs(directory)
    now = datetime.datetime.now(datetime.timezone.utc)

    def made(subject, key, issuer, signer, authority):
        builder = x509.CertificateBuilder().subject_name(subject).issuer_name(issuer) \
            .public_key(key.public_key()).serial_number(x509.random_serial_number()) \
            .not_valid_before(now - datetime.timedelta(minutes=5)) \
            .not_valid_after(now + datetime.timedelta(days=1)) \
            .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
        if not authority:
            builder = builder.add_extension(x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
                critical=False)
        return builder.sign(signer, hashes.SHA256())

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    ca_key, key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    ca = made(name("alkit test authority"), ca_key, name("alkit test authority"), ca_key, True)
    cert = made(name("127.0.0.1"), key, ca.subject, ca_key, False)
    files = {"ca": os.path.join(directory, "ca.pem"), "cert": os.path.join(directory, "cert.pem"),
             "key": os.path.join(directory, "key.pem")}
    for path, data in ((files["ca"], ca.public_bytes(serialization.Encoding.PEM)),
                       (files["cert"], cert.public_bytes(serialization.Encoding.PEM)),
                       (files["key"], key.private_bytes(serialization.Encoding.PEM,
                                                        serialization.PrivateFormat.PKCS8,
                                                        serialization.NoEncryption()))):
        with open(path, "wb") as f:
            f.write(data)
    return files


def progress(stderr):
    """The tasks that a sweep's standard error says are done, in any order; every line is the
    sweep's."""
    lines = stderr.splitlines()
    assert all(line.startswith("sweep: ") for line in lines), stderr
    return sorted(line.split(" ", 2)[2] for line in lines[2:])


def sweep_stdout(findings, out):
    return (f"{findings}\nfindings: {os.path.join(out, 'findings.md')}\ntable:"
            f" {os.path.join(out, 'results.csv')}\nplots: {os.path.join(out, 'plots')}\n"
            f"report: {os.path.join(out, 'report.html')}\n")


if __name__ == "__main__":
    unittest.main()
