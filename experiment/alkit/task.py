"""A sweep's task where it runs: python3 -m alkit.task TASK.json runs the experiment the file
describes ({"dataset", "options", "failure"}) and, when it fails, writes its message and status
to the failure file for the sweep to report."""

import json
import os
import shutil
import signal
import sys
import threading
import time

from .errors import Interrupted, KitError, Terminated, status_of

# How long a task whose sweep is gone gives its experiment to stop before it exits anyway.
GRACE = 2


class Quiet:
    """No progress: a task's standard error is read only when it fails."""

    def say(self, seed, text):
        pass

    def kept(self, seed):
        pass

    def close(self):
        pass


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


def main(path):
    with open(path) as f:
        task = json.load(f)
    signal.signal(signal.SIGTERM, _terminate)
    scratch = os.path.dirname(os.path.abspath(path))
    threading.Thread(target=_watch, args=(task["parent"], scratch), daemon=True).start()
    try:
        from . import experiment
        from .settings import configure
        experiment.run(configure(task["dataset"], **task["options"]), Quiet())
    except KitError as e:
        with open(task["failure"], "w") as f:
            json.dump({"message": str(e), "status": e.status}, f)
        return e.status
    except (KeyboardInterrupt, Interrupted) as e:
        # The sweep stopped it, and says so; or the sweep is gone.
        if os.getppid() != task["parent"]:
            shutil.rmtree(scratch, ignore_errors=True)
        return status_of(e)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
