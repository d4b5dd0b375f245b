"""A sweep's task where it runs: python3 -m alkit.task TASK.json runs the experiment the file
describes ({"dataset", "options", "failure"}) and, when it fails, writes its message and status
to the failure file for the sweep to report."""

import json
import sys

from .errors import Interrupted, KitError, status_of


def main(path):
    with open(path) as f:
        task = json.load(f)
    try:
        from . import experiment
        from .settings import configure
        experiment.run(configure(task["dataset"], **task["options"]), experiment.Quiet())
    except KitError as e:
        with open(task["failure"], "w") as f:
            json.dump({"message": str(e), "status": e.status}, f)
        return e.status
    except (KeyboardInterrupt, Interrupted) as e:
        # The sweep stopped it; the sweep says so.
        return status_of(e)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
