"""The names the kit writes in an output directory, claimed before anything is written there: an
output must be no input of the run (compared by identity: links and other names of one file
included), and must be a file the kit made there, or a new one. What the kit made is recorded
in the directory's list of them (MANIFEST), so that a run again, or --resume, writes over its own
files, while a user's file of the same name is never written over."""

import os
import stat

from . import lines
from .errors import KitError

MANIFEST = ".alkit-outputs"
HEADING = "# made by alkit, which writes over these files and directories here and no others"


def made(directory, option="--out"):
    """The names the list in directory records; KitError for a file of that name the kit did not
    write. option: the one that names the directory, for the messages."""
    path = os.path.join(directory, MANIFEST)
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            text = f.read()
    except FileNotFoundError:
        return set()
    except OSError as e:
        raise KitError(f"{path}: {e.strerror}") from None
    names = lines.split_lines(text)
    if not names or names[0] != HEADING:
        raise not_made(path, option)
    return set(names[1:])


def not_made(path, option):
    return KitError(f"{path}: not made by alkit, which would write over it; move it away or give"
                    f" another {option}")


def claim(directory, names, inputs, option="--out"):
    """Records names (files and directories directly in directory) as the kit's outputs, once
    none of them is one of the inputs (paths of the files the run reads) or holds one, and each
    is new or made by the kit before. Refuses, with KitError naming the file, before anything is
    written. option: the one that names the directory, for the messages."""
    kept = made(directory, option)
    identities = {}
    for path in inputs:
        try:
            status = os.stat(path)
        except OSError:
            continue
        identities.setdefault((status.st_dev, status.st_ino), path)
    real_inputs = [(os.path.realpath(path), path) for path in inputs]
    for name in names:
        path = os.path.join(directory, name)
        try:
            own = os.lstat(path)
        except FileNotFoundError:
            continue
        except OSError as e:
            raise KitError(f"{path}: {e.strerror}") from None
        try:
            target = os.stat(path)
        except OSError:
            target = own
        given = identities.get((target.st_dev, target.st_ino))
        if given is not None:
            raise KitError(f"{path}: the kit writes this output, which is the input {given};"
                           f" give another {option}")
        if stat.S_ISDIR(target.st_mode):
            # The kit removes and writes files in its directories: an input there would be lost.
            inside = os.path.realpath(path) + os.sep
            given = next((p for real, p in real_inputs if real.startswith(inside)), None)
            if given is not None:
                raise KitError(f"{path}: the kit writes in this directory, which holds the input"
                               f" {given}; give another {option}")
        # The kit makes no links: one in its place is not the kit's, nor what it points to.
        if name not in kept or stat.S_ISLNK(own.st_mode):
            raise not_made(path, option)
    if not set(names) <= kept:
        lines.write_whole(os.path.join(directory, MANIFEST),
                          "".join(f"{name}\n" for name in [HEADING, *sorted(kept | set(names))]))
    remove_partial(directory, kept | set(names) | {MANIFEST})


def remove_partial(directory, names):
    """Removes what a killed writer of the kit left of the files names: their temporary files
    (lines.write_whole's), which nobody else writes while the directory is locked."""
    for entry in os.listdir(directory):
        found = lines.PARTIAL.fullmatch(entry)
        if found and found.group(1) in names:
            try:
                os.unlink(os.path.join(directory, entry))
            except FileNotFoundError:
                pass
