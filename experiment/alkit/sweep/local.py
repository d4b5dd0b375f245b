"""A sweep's tasks on this machine's cores: a thread per task at a time, each waiting for its
task's process."""

import os
import signal
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor, as_completed

from . import on_worker
from .payload import kit_files, read_bytes, task_arguments, task_inputs


class Running:
    """The experiments a local sweep's threads run, so that Ctrl-C, SIGTERM or a failed task
    stops them: each stops its programs, and its task removes its scratch directory. Once
    stopped, no thread starts another."""

    def __init__(self):
        self.processes = set()
        self.stopped = False
        self.lock = threading.Lock()

    def start(self, command, **popen):
        """subprocess.Popen(command, **popen), kept to be stopped; None once the sweep stops."""
        with self.lock:
            if self.stopped:
                return None
            process = subprocess.Popen(command, **popen)
            self.processes.add(process)
            return process

    def discard(self, process):
        with self.lock:
            self.processes.discard(process)

    def stop(self):
        with self.lock:
            self.stopped = True
            for process in self.processes:
                try:
                    process.send_signal(signal.SIGINT)
                except OSError:
                    pass


def run_local(tasks, jobs, bin, python, scratch):
    """Yields each task with its files as it finishes, jobs tasks at a time, their scratch
    directories made in scratch. A task is a process of its own already, so threads suffice to
    wait for them; and Ctrl-C reaches those processes directly."""
    kit = kit_files()
    data = {}
    running = Running()
    os.makedirs(scratch, exist_ok=True)
    # The sweep stops its tasks with SIGINT. Started with it ignored (a script's background job
    # is), the sweep would hand that on to every task, and a stop would never reach them.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    with ThreadPoolExecutor(jobs) as pool:
        futures = {}
        def read(path):
            if path not in data:
                data[path] = read_bytes(path)
            return data[path]

        for task in tasks:
            futures[pool.submit(on_worker.run, **task_arguments(task, bin, python), kit=kit,
                                **task_inputs(task, read), running=running,
                                scratch_root=scratch)] = task
        try:
            for future in as_completed(futures):
                yield futures[future], future.result()
        finally:
            for future in futures:
                future.cancel()
            # Stopped early: the tasks running stop too, and leave no scratch behind, before
            # the pool is left.
            running.stop()
