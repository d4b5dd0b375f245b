"""python3 -m alkit NAME [ARGUMENTS]: the kit's commands (cli.py)."""

import sys

from .cli import main

if __name__ == "__main__":
    main(sys.argv[1:])
