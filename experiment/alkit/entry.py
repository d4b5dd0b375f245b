"""How every command of the kit ends: messages "PROG: reason", status 1 for a failure, 2 for
bad options, 130 when interrupted (143 for SIGTERM), and a standard output that could not be
written reported as a failure, never a traceback. Below every module that runs a command, the
built-in learner's included."""

import errno
import os
import signal
import sys

from .errors import (Interrupted, KitError, OptionError, Terminated, keep_lost_interruptions,
                     status_of)


class _Closed:
    """Standard output when its descriptor was closed: what is written to it is lost, which
    the wrapper reports."""

    written = False

    def write(self, text):
        self.written = self.written or bool(text)
        return len(text)

    def flush(self):
        if self.written:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))


class _OutputError(OSError):
    """A write to standard output that failed."""


class _Output:
    """Standard output, its failures told apart from other OSErrors: unbuffered, a write fails
    in the body; buffered, at the flush; either is standard output's."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        try:
            return self.stream.write(text)
        except OSError as e:
            raise _OutputError(e.errno, e.strerror) from None

    def flush(self):
        try:
            self.stream.flush()
        except OSError as e:
            raise _OutputError(e.errno, e.strerror) from None

    def __getattr__(self, name):
        return getattr(self.stream, name)


def _say(prog, message):
    try:
        print(f"{prog}: {message}", file=sys.stderr)
    except (OSError, ValueError, AttributeError):
        pass


def _flush_stdout(prog):
    """Whether standard output took everything written to it."""
    try:
        sys.stdout.flush()
        return True
    except OSError as e:
        _lose_stdout(prog, e)
        return False


def _lose_stdout(prog, error):
    """Reports standard output's failure; what stays buffered must not fail again at exit."""
    _say(prog, f"standard output: {error.strerror}")
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        sys.stdout = open(os.devnull, "w")


def _terminate(number, frame):
    raise Terminated()


def _signal_of(exception):
    if isinstance(exception, Terminated):
        return signal.SIGTERM
    return signal.SIGINT if isinstance(exception, KeyboardInterrupt) else None


def entry(prog, make_parser, body, argv=None):
    """Runs body(parser, arguments) as the command prog and exits with its status. SIGTERM
    stops it as Ctrl-C does."""
    signal.signal(signal.SIGTERM, _terminate)
    keep_lost_interruptions(_signal_of)
    if sys.stdout is None:
        sys.stdout = _Closed()
    elif not isinstance(sys.stdout, _Output):
        sys.stdout = _Output(sys.stdout)
    try:
        parser = make_parser(prog)
        # An abbreviated option is a typing error, not a choice: --repe must not be --repeats.
        parser.allow_abbrev = False
        arguments = parser.parse_args(sys.argv[1:] if argv is None else argv)
        try:
            status = body(parser, arguments)
        except OptionError as e:
            parser.error(str(e))
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
    except (Interrupted, KeyboardInterrupt) as e:
        # What was running stops with the command; a second signal must not break the report.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        _say(prog, str(e) or "interrupted")
        status = status_of(e)
    except KitError as e:
        _say(prog, str(e))
        status = e.status
    except OSError as e:
        if e.errno == errno.EPIPE:
            status = 1
        elif isinstance(e, _OutputError):
            _lose_stdout(prog, e)
            status = 1
        else:
            # Not every OSError names a file.
            _say(prog, f"{e.filename}: {e.strerror}" if e.filename else e.strerror or str(e))
            status = 1
    if not _flush_stdout(prog) and status == 0:
        status = 1
    sys.exit(status)
