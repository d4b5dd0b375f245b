"""A sweep's task in its own process: python3 -m alkit.sweep.in_task TASK.json runs the experiment
the file describes ({"dataset", "options", "failure"}) and, when it fails, writes its message and
status to the failure file for the sweep to report; {"software": true, "options", "failure"}
writes instead the software such a task runs with."""

import json
import os
import shutil
import signal
import sys
import threading
import time

from ..errors import Interrupted, KitError, Terminated, status_of

# How long a task whose sweep is gone gives its experiment to stop before it exits anyway.
GRACE = 2


def _terminate(number, frame):
    raise Terminated()


def _watch(parent, scratch):
    """Ends the task once the sweep that started it is gone, however it ended (SIGKILL
    included): the experiment stops as at SIGTERM, its programs with it, and the task's scratch
    directory, which the sweep can no longer remove, goes too."""
    while os.getppid() == parent:
        time.sleep(0.2)
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(GRACE)
    shutil.rmtree(scratch, ignore_errors=True)
    os._exit(143)


def software(task):
    """Writes to standard output the software a task of these options would run with, as a
    kept result's fingerprint records it: what a stored task is checked against on --resume."""
    from .. import experiment
    from ..settings import configure
    settings = configure(os.path.join(os.path.dirname(task["failure"]), "data"),
                         **task["options"])
    sys.stdout.write(json.dumps(experiment.software(settings), sort_keys=True) + "\n")
    return 0


def failed(task, error):
    """Hands the sweep the KitError's message and status in the failure file; when that cannot
    be written (the disk the task fills is full), as its last line of standard error, which
    the sweep reads then."""
    try:
        with open(task["failure"], "w") as f:
            json.dump({"message": str(error), "status": error.status}, f)
    except OSError:
        sys.stderr.write(f"{error}\n")
    return error.status


def main(path):
    with open(path) as f:
        task = json.load(f)
    if task.get("software"):
        try:
            return software(task)
        except KitError as e:
            return failed(task, e)
    signal.signal(signal.SIGTERM, _terminate)
    scratch = os.path.dirname(os.path.abspath(path))
    threading.Thread(target=_watch, args=(task["parent"], scratch), daemon=True).start()
    try:
        from .. import experiment
        from ..settings import configure
        experiment.run(configure(task["dataset"], **task["options"]), experiment.Quiet())
    except KitError as e:
        return failed(task, e)
    except (KeyboardInterrupt, Interrupted) as e:
        # The sweep stopped it, and says so; or the sweep is gone.
        if os.getppid() != task["parent"]:
            shutil.rmtree(scratch, ignore_errors=True)
        return status_of(e)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
