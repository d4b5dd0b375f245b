"""A sweep's tasks on a Dask cluster."""

from . import on_worker
from ..errors import KitError
from .payload import kit_files, read_bytes, task_arguments, task_inputs
from .progress import say


def run_dask(tasks, address, bin, python):
    """Yields each task with its files as it finishes on the Dask cluster at address. A worker
    lost mid-task has the scheduler run its task again elsewhere; the task is pure, so the
    files are the same. Its inputs (the kit, the datasets) are on every worker, so that losing
    one loses no input; each loss is said in one line."""
    import logging

    import cloudpickle
    import distributed
    # Dask logs every lost connection with its traceback; the sweep says what matters itself.
    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)
    # The workers have no copy of the kit: the task's code travels with it.
    cloudpickle.register_pickle_by_value(on_worker)
    try:
        client = distributed.Client(address, timeout=15)
    except (OSError, TimeoutError, ValueError) as e:
        raise KitError(f"cannot reach the Dask scheduler at {address}: {e}") from None
    with client:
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
