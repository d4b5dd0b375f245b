"""Seeds side by side in worker processes of the kit's own: python3 -P -m alkit.worker. The
workers never import the caller's main module (a script without a main guard, or one read from
standard input, would otherwise run again in every worker), nor anything from its directory.

The driver and a worker speak in pickles over the worker's standard input and output. The
driver sends the settings and the dataset, then one seed at a time, STOP when another seed
failed and FINISH when there is no seed left; the worker answers a seed with ("say", seed, text)
for its progress, then ("done", seed, result) or ("failed", seed, error), and ends after a seed
that failed or was interrupted. The worker's standard input ending means that the driver is
gone, however it ended (SIGKILL included): the seed running stops as at SIGTERM, its programs
with it, and the worker ends at once."""

import collections
import dataclasses
import os
import pickle
import queue
import signal
import subprocess
import sys
import threading
import time
import traceback

from .errors import Interrupted, KitError, Stopped, keep_lost_interruptions

STOP = "stop"
FINISH = "finish"
# The directory that holds the package, for the workers' Python path.
PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# How long a worker whose driver is gone gives the seed running to stop before it exits anyway:
# a signal waits for a long computation in a library to return.
GRACE = 2


def portable(error):
    """The error as it can cross to the driver: itself when it pickles and unpickles whole,
    else a KitError with its text."""
    try:
        back = pickle.loads(pickle.dumps(error))
        if type(back) is type(error) and str(back) == str(error):
            return error
    except Exception:
        pass
    return KitError(f"{type(error).__name__}: {error}")


def _listen(requests, seeds, stop):
    """Reads the driver's requests until FINISH; the input's end is the driver's."""
    while True:
        try:
            request = pickle.load(requests)
        except Exception:
            break
        if request == STOP:
            stop.set()
        else:
            seeds.put(request)
            if request == FINISH:
                return
    stop.set()
    seeds.put(FINISH)
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(GRACE)
    os._exit(143)


class _Signals:
    """Ctrl-C and SIGTERM in a worker: either stops the seed running (errors.Interrupted), once;
    between seeds Ctrl-C is for the driver to act on, and SIGTERM ends the worker. The handler
    stays in place throughout: a signal that arrives as a handler is taken away would be
    reported by Python as an error ("ignored due to race condition")."""

    running = False
    interrupted = False
    number = None

    @classmethod
    def handle(cls, number, frame):
        if cls.interrupted or (number == signal.SIGINT and not cls.running):
            return
        cls.interrupted, cls.number = True, number
        raise Interrupted()

    @classmethod
    def lost(cls, exception):
        """The signal of an interruption that could not be raised; it is to be taken again."""
        if not isinstance(exception, Interrupted):
            return None
        cls.interrupted = False
        return cls.number

    @classmethod
    def install(cls):
        signal.signal(signal.SIGINT, cls.handle)
        signal.signal(signal.SIGTERM, cls.handle)
        keep_lost_interruptions(cls.lost)


def main():
    # Started by the driver with SIGINT ignored, so that Ctrl-C cannot stop it half started.
    _Signals.install()
    answers = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
    # Whatever else writes to standard output (a library, a learner) goes to standard error,
    # not into the answers.
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    requests = sys.stdin.buffer
    seeds = queue.Queue()
    stop = threading.Event()
    lock = threading.Lock()

    def answer(*message):
        with lock:
            try:
                pickle.dump(message, answers)
                answers.flush()
            except OSError:
                pass

    seed = None
    try:
        from . import experiment
        settings, dataset = pickle.load(requests)
        threading.Thread(target=_listen, args=(requests, seeds, stop), daemon=True).start()
        for seed in iter(seeds.get, FINISH):
            _Signals.running = True
            try:
                result = experiment.run_seed(settings, seed, dataset,
                                             lambda text, seed=seed: answer("say", seed, text),
                                             stop.is_set)
            except Exception as e:
                if not isinstance(e, (KitError, OSError)):
                    traceback.print_exc()
                answer("failed", seed, portable(e))
                return
            finally:
                _Signals.running = False
            answer("done", seed, result)
            seed = None
            if result is None:
                return
    except Interrupted:
        # Starting, between seeds, or before a seed began.
        if seed is not None and seed != FINISH:
            answer("done", seed, None)


@dataclasses.dataclass
class _Worker:
    process: subprocess.Popen
    seed: int | None = None  # the seed it runs
    ended: bool = False

    def send(self, request):
        try:
            self.process.stdin.write(pickle.dumps(request))
            self.process.stdin.flush()
        except OSError:
            # It is gone; its reader says so.
            pass

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass


def _read(worker, events):
    while True:
        try:
            message = pickle.load(worker.process.stdout)
        except Exception:
            break
        events.put((worker, *message))
    events.put((worker, "gone", None, None))


def _ended(process):
    """How a worker process that closed its output ended."""
    try:
        status = process.wait(GRACE * 2)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return f"exit status {status}"


def run_seeds(settings, dataset, seeds, count, progress):
    """Each seed's result, count worker processes at a time. Once every worker has ended, the
    first failure is raised (not the seeds it stopped, errors.Stopped), or Interrupted for a
    worker interrupted on its own."""
    python = sys.executable or "python3"
    paths = [PARENT, *filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep))]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    job = (settings, dataset)
    todo = collections.deque(seeds)
    results = dict.fromkeys(seeds)
    failures = []
    interrupted = False
    events = queue.Queue()
    workers = []
    # Started with Ctrl-C ignored, which they inherit; each seed then stops at Ctrl-C by itself.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        for _ in range(count):
            try:
                process = subprocess.Popen([python, "-P", "-m", "alkit.worker"], env=env,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            except OSError as e:
                raise KitError(f"cannot start {python}: {e.strerror}") from None
            worker = _Worker(process)
            workers.append(worker)
            threading.Thread(target=_read, args=(worker, events), daemon=True).start()
    except BaseException:
        for worker in workers:
            worker.close()
        raise
    finally:
        signal.signal(signal.SIGINT, previous)

    def give(worker):
        if todo and not failures and not interrupted:
            worker.seed = todo.popleft()
            worker.send(worker.seed)
        else:
            worker.seed = None
            worker.send(FINISH)

    def stop_all():
        for other in workers:
            other.send(STOP if other.seed is not None else FINISH)

    try:
        for worker in workers:
            worker.send(job)
            give(worker)
        while not all(w.ended for w in workers):
            worker, kind, seed, value = events.get()
            if kind == "say":
                progress.say(seed, value)
            elif kind == "done" and value is not None:
                results[seed] = value
                give(worker)
            elif kind in ("done", "failed"):
                # Failed, or interrupted on its own: the worker ends; so do the others.
                worker.seed = None
                if kind == "failed":
                    failures.append(value)
                else:
                    interrupted = True
                stop_all()
            elif kind == "gone":
                worker.ended = True
                how = _ended(worker.process)
                if worker.seed is not None:
                    failures.append(KitError(f"seed {worker.seed}: its worker process ended"
                                             f" ({how}) without a result"))
                    worker.seed = None
                    stop_all()
    except KeyboardInterrupt:
        # Ctrl-C at a terminal reaches the workers too; a SIGINT or SIGTERM to the driver
        # alone is passed on: a worker whose input ends stops at once.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        for worker in workers:
            worker.close()
        for worker in workers:
            _ended(worker.process)
        raise
    finally:
        for worker in workers:
            worker.close()
            worker.process.stdout.close()
    first = next((e for e in failures if not isinstance(e, Stopped)), None)
    if first is not None:
        raise first
    if interrupted:
        raise Interrupted()
    if failures:
        raise failures[0]
    return results


if __name__ == "__main__":
    main()
    # At once: the thread that reads the requests may be waiting on them, which would hold up
    # the interpreter's shutdown.
    sys.stderr.flush()
    os._exit(0)
