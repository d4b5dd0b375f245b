"""A sweep's tasks on a Dask cluster, over TLS when its scheduler is tls://."""

import os

from ..errors import KitError, OptionError
from . import on_worker
from .grid import TLS_FILES
from .payload import kit_files, read_bytes, task_arguments, task_inputs
from .progress import say


def security(address, given, grid):
    """Dask's Security for the scheduler at address: TLS with the files given (a mapping of
    TLS_FILES; the options), each else the grid's; None for a tcp:// scheduler. Refuses a
    tls:// scheduler without its files, and files for one that is not tls://."""
    given = {k: v for k, v in (given or {}).items() if v}
    if not address or not address.startswith("tls://"):
        if given:
            raise OptionError("--tls-ca, --tls-cert and --tls-key are for a tls:// scheduler:"
                              " --scheduler tls://HOST:PORT")
        return None
    files = {**(grid or {}), **{k: os.path.abspath(v) for k, v in given.items()}}
    missing = [f"--tls-{k}" for k in TLS_FILES if k not in files]
    if missing:
        raise OptionError(f"--scheduler {address}: give {', '.join(missing)} (or the grid's"
                          " \"tls\")")
    for name in TLS_FILES:
        if not os.path.isfile(files[name]):
            raise OptionError(f"--tls-{name} {files[name]}: no such file")
    from distributed.security import Security
    return Security(tls_ca_file=files["ca"], tls_client_cert=files["cert"],
                    tls_client_key=files["key"], require_encryption=True)


def connect(address, secure=None):
    """A Dask client of the scheduler at address, to run on_worker's functions on its workers.
    secure: Dask's Security of a tls:// scheduler."""
    import logging

    import cloudpickle
    import distributed
    # Dask logs every lost connection with its traceback; the sweep says what matters itself.
    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)
    # The workers have no copy of the kit: the task's code travels with it.
    cloudpickle.register_pickle_by_value(on_worker)
    try:
        return distributed.Client(address, timeout=15, security=secure)
    except (OSError, TimeoutError, ValueError) as e:
        raise KitError(f"cannot reach the Dask scheduler at {address}: {e}") from None


def run_dask(tasks, address, bin, python, secure=None):
    """Yields each task with its files as it finishes on the Dask cluster at address. A worker
    lost mid-task has the scheduler run its task again elsewhere; the task is pure, so the
    files are the same. Its inputs (the kit, the datasets) are on every worker, so that losing
    one loses no input; each loss is said in one line. secure: Dask's Security of a tls://
    scheduler."""
    import distributed
    with connect(address, secure) as client:
        try:
            [kit] = client.scatter([kit_files()], broadcast=True)
            data = {}

            def read(path):
                if path not in data:
                    [data[path]] = client.scatter([read_bytes(path)], broadcast=True)
                return data[path]

            futures = {}
            for task in tasks:
                futures[client.submit(on_worker.run, **task_arguments(task, bin, python),
                                      kit=kit, **task_inputs(task, read))] = task
            workers = set(client.scheduler_info()["workers"])
            try:
                for future in distributed.as_completed(futures):
                    now = set(client.scheduler_info()["workers"])
                    for lost in sorted(workers - now):
                        say(f"sweep: the worker {lost} left the cluster; its tasks run again"
                            " on the others")
                    workers = now
                    yield futures[future], future.result()
            finally:
                client.cancel(list(futures))
        except (OSError, distributed.comm.CommClosedError) as e:
            raise KitError(f"the Dask scheduler at {address} is gone ({type(e).__name__})") from None
