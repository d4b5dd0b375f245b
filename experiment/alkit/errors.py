"""The kit's failures, by how a command ends on them."""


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
