"""The kit's failures, by how a command ends on them."""

import os
import sys
import threading


class KitError(Exception):
    """A failure with a message for the user: status 1."""

    status = 1


class OptionError(KitError):
    """Options that cannot run together, or a value an option cannot take: status 2, refused
    before anything runs."""

    status = 2


class Stopped(KitError):
    """A seed stopped because another seed failed: not the failure to report. Its message is
    an argument, as for every error here, so that it pickles: it crosses from a worker
    process to the driver."""

    def __init__(self, message="stopped after a failure of another seed"):
        super().__init__(message)


class Interrupted(BaseException):
    """Ctrl-C (SIGINT) or SIGTERM: the run stops, what was finished stays; status 130, or 143
    for SIGTERM."""

    def __init__(self, message="", status=130):
        super().__init__(message)
        self.status = status


class Terminated(KeyboardInterrupt):
    """SIGTERM, as timeout(1) and batch systems send it: handled as Ctrl-C is."""


def status_of(interruption):
    """The exit status of an interruption: 143 for SIGTERM, 130 for Ctrl-C."""
    if isinstance(interruption, Interrupted):
        return interruption.status
    return 143 if isinstance(interruption, Terminated) else 130


def keep_lost_interruptions(signal_of):
    """Python cannot raise an exception out of a callback from C (a ctypes callback, as in
    threadpoolctl's scan of the loaded libraries, or a finaliser): an interruption whose
    handler runs there is printed as ignored and lost, and the process runs on. Such an
    interruption's signal is sent again a moment later, when Python is most likely out of the
    callback. signal_of(exception) is the signal number that raised an interruption, None for
    any other exception, which Python reports as it always does."""

    def hook(unraisable):
        exception, seen = unraisable.exc_value, set()
        # Raised inside a C function that went on, it is the cause of a SystemError.
        while exception is not None and id(exception) not in seen:
            number = signal_of(exception)
            if number is not None:
                again = threading.Timer(0.01, os.kill, (os.getpid(), number))
                again.daemon = True
                again.start()
                return
            seen.add(id(exception))
            exception = exception.__cause__ or exception.__context__
        sys.__unraisablehook__(unraisable)

    sys.unraisablehook = hook


def number(name, value, kind):
    """An option's value as a number of kind (int or float); OptionError naming the option
    (name as in the API, "_" for "-") when it is none."""
    if isinstance(value, bool) or value is None:
        raise OptionError(f"--{name.replace('_', '-')} {value!r}: not a number")
    try:
        found = kind(value)
    except (TypeError, ValueError):
        raise OptionError(f"--{name.replace('_', '-')} {value!r}: not a"
                          f" {'whole ' if kind is int else ''}number") from None
    if kind is int and isinstance(value, float) and value != found:
        raise OptionError(f"--{name.replace('_', '-')} {value!r}: not a whole number")
    return found
