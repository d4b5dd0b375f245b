"""What a sweep says as it goes, on standard error."""

import sys


def say(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()
