"""The software a sweep's tasks run with, found where they run, for --resume's check of a stored
task."""

import os

from ..errors import KitError
from ..settings import configure
from . import on_worker
from .cluster import connect
from .payload import kit_files


class Software:
    """The software a task of each configuration runs with now, where the tasks run (this
    machine's python and bin, or a worker of the Dask cluster at scheduler): found once per
    kind of learner, and only when a stored task is to be checked against it."""

    def __init__(self, bin, python, scheduler, secure=None):
        self.bin, self.python, self.scheduler, self.secure = bin, python, scheduler, secure
        self.found = {}

    def of(self, configuration):
        options = configuration.keywords()
        kind = configure(configuration.path, out=os.devnull, bin=self.bin,
                         **options).learner.kind
        if kind not in self.found:
            arguments = {"options": options, "bin": self.bin, "python": self.python,
                         "kit": kit_files()}
            try:
                if self.scheduler:
                    with connect(self.scheduler, self.secure) as client:
                        found = client.submit(on_worker.software, **arguments,
                                              pure=False).result()
                else:
                    # In the system's temporary directory: a refused --resume leaves OUT as
                    # it was.
                    found = on_worker.software(**arguments)
            except Exception as e:
                raise KitError(f"{configuration.label}: cannot find the software its tasks run"
                               f" with: {str(e) or type(e).__name__}") from None
            self.found[kind] = found
        return self.found[kind]
