"""One task of a sweep where a worker takes it (a thread of a local sweep, or a Dask worker): one
configuration and one seed, run as an experiment in a process of its own (in_task.py) and a
scratch directory of its own, its result files handed back as bytes.

The task is a pure function of its arguments: the kit's package and the dataset travel with it,
so a cluster's workers need only the programs (bin), Python with the kit's packages, and no copy
of the kit. The sweep pickles this module by value for Dask; it imports nothing but the standard
library.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

# The experiment's result files that a sweep keeps; results.json carries paths of the scratch
# directory, so only its seed figures come back, as seed.json.
KEPT = ("results.csv", "summary.txt")
# Where the experiment writes why it failed: its message and status.
FAILURE = "failure.json"
# A task's file of the libraries and programs its result was made with.
SOFTWARE = "software.json"


def _killed(number):
    """What a task killed by a signal says: the kernel kills with SIGKILL when memory runs out,
    which a task of a large dataset may well meet."""
    try:
        name = signal.Signals(number).name
    except ValueError:
        name = f"signal {number}"
    if number == signal.SIGKILL:
        return f"killed by {name} (as the kernel does when memory runs out)"
    return f"killed by {name}"


def _scratch_root():
    """A Dask worker's own directory, which the next worker on the machine purges should this one
    be killed; elsewhere the system's temporary directory."""
    try:
        from distributed import get_worker
        return get_worker().local_directory
    except (ImportError, ValueError):
        return None


def _write(path, content):
    """Writes a file of the task; a failure (a full disk) names it."""
    try:
        with open(path, "wb") as f:
            f.write(content)
    except OSError as e:
        raise OSError(e.errno, e.strerror, path) from None


def _write_kit(scratch, kit):
    for name, content in kit.items():
        path = os.path.join(scratch, "kit", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        _write(path, content)


def _command(scratch, python):
    """The command and keywords of subprocess.Popen that run the task described in scratch's
    task.json on the kit there."""
    # The kit it was given first; then the path of where it runs, for a grid's estimator.
    path = [os.path.join(scratch, "kit")] + ([os.environ["PYTHONPATH"]]
                                             if os.environ.get("PYTHONPATH") else [])
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONPATH=os.pathsep.join(path))
    # Tasks run side by side on every core already; threaded numeric libraries would only
    # compete for them.
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env.setdefault(name, "1")
    # -P: nothing in the task's directory is on its path but the kit it was given.
    return [python, "-P", "-m", "alkit.sweep.in_task", os.path.join(scratch, "task.json")], {
        "cwd": scratch, "env": env}


def software(*, options, bin, python, kit, scratch_root=None):
    """The software (libraries and the build of the programs in bin) that a task of the options
    would run with where this runs, as a task's SOFTWARE file records it; a failure raises
    RuntimeError with its message."""
    scratch = tempfile.mkdtemp(prefix="alkit-task-", dir=scratch_root or _scratch_root())
    try:
        failure = os.path.join(scratch, FAILURE)
        try:
            _write_kit(scratch, kit)
            _write(os.path.join(scratch, "task.json"), json.dumps(
                {"software": True, "options": {**options, "bin": bin}, "failure": failure}).encode())
        except OSError as e:
            raise RuntimeError(f"{e.filename}: {e.strerror}") from None
        command, keywords = _command(scratch, python)
        try:
            done = subprocess.run(command, **keywords, capture_output=True, text=True,
                                  errors="replace")
        except OSError as e:
            raise RuntimeError(f"cannot start {python}: {e.strerror}") from None
        if done.returncode != 0:
            try:
                with open(failure) as f:
                    message = json.load(f)["message"]
            except (OSError, ValueError, KeyError):
                lines = done.stderr.strip().splitlines()
                message = lines[-1] if lines else f"exit status {done.returncode}"
            raise RuntimeError(message)
        return json.loads(done.stdout)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(*, label, dataset, options, seed, bin, python, kit, data, test=None, test_data=None,
        running=None, scratch_root=None):
    """Runs the experiment on data (the dataset's bytes, written as the file name dataset) with
    the options (the API's keywords) and the seed, tested on test_data (written as the file
    name test, apart from the dataset) when the dataset has its own test set; kit maps the
    package's files, by their path, to their bytes. Returns the result files by name; a failure
    raises RuntimeError with the experiment's message. running: where a local sweep keeps the
    experiments running, so that it can stop them (start a process, or None once the sweep
    stops; discard it). scratch_root: where the task's scratch directory is made (default: a
    Dask worker's own directory, else the system's temporary directory)."""
    scratch = tempfile.mkdtemp(prefix="alkit-task-", dir=scratch_root or _scratch_root())
    try:
        try:
            _write_kit(scratch, kit)
            # Each file in the folder of its role, under its own name: a dataset and its test
            # set may share a name (train/d.arff, test/d.arff).
            given = [("data", dataset, data)] + ([] if test is None else
                                                 [("test", test, test_data)])
            for role, name, content in given:
                os.mkdir(os.path.join(scratch, role))
                _write(os.path.join(scratch, role, name), content)
            if test is not None:
                options = {**options, "test": os.path.join(scratch, "test", test)}
            out = os.path.join(scratch, "out")
            task = {"dataset": os.path.join(scratch, "data", dataset),
                    "options": {**options, "out": out, "seed": seed, "repeats": 1, "jobs": 1,
                                "bin": bin},
                    "failure": os.path.join(scratch, FAILURE), "parent": os.getpid()}
            _write(os.path.join(scratch, "task.json"), json.dumps(task).encode())
        except OSError as e:
            raise RuntimeError(f"{label}: {e.filename}: {e.strerror}") from None
        start = subprocess.Popen if running is None else running.start
        command, keywords = _command(scratch, python)
        try:
            process = start(command, **keywords, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors="replace")
        except OSError as e:
            raise RuntimeError(f"{label}: cannot start {python}: {e.strerror}") from None
        if process is None:
            raise RuntimeError(f"{label}: not started, the sweep stopped")
        try:
            _, stderr = process.communicate()
        finally:
            if running is not None:
                running.discard(process)
        if process.returncode != 0:
            if running is not None:
                # A failed task stops the sweep: the tasks running stop now, and this thread
                # starts no other before the sweep hears of it.
                running.stop()
            try:
                with open(task["failure"]) as f:
                    message = json.load(f)["message"]
            except (OSError, ValueError, KeyError):
                lines = stderr.strip().splitlines()
                message = (_killed(-process.returncode) if process.returncode < 0 else
                           lines[-1] if lines else f"exit status {process.returncode}")
            # The scratch directory is gone once the task ends: its files are named within it,
            # the dataset by its name alone.
            message = message.replace(os.path.join(scratch, "data") + os.sep, "")
            raise RuntimeError(f"{label}: {message.replace(scratch + os.sep, '')}")
        files = {}
        for name in sorted(os.listdir(out)):
            if name in KEPT or name.endswith(".curve"):
                with open(os.path.join(out, name), "rb") as f:
                    files[name] = f.read()
        with open(os.path.join(out, "results.json")) as f:
            figures = json.load(f)["seeds"][0]
        # The seconds each method took would make a task's files differ from run to run.
        figures.pop("seconds", None)
        files["seed.json"] = (json.dumps(figures, indent=1, sort_keys=True) + "\n").encode()
        # The libraries and programs the result was made with, for --resume to check.
        with open(os.path.join(out, f"seed-{seed}", "result.json")) as f:
            made = json.load(f)["fingerprint"]["software"]
        files[SOFTWARE] = (json.dumps(made, indent=1, sort_keys=True) + "\n").encode()
        return files
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
