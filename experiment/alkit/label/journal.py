"""A session's answers.log: one JSON line per event (an answer, a skip, an undo), appended and
flushed to disk (fsync) before the answer is acknowledged; and the lock that keeps a second
process off a session.

Every other file of a session is made again from session.json and this log, so a crash costs
recomputation, never an acknowledged answer. A last line without its line end was being written
when the writer died and was never acknowledged: reading drops it, and the next append cuts it
off first."""

import dataclasses
import json
import os
import time

from .. import lines
from ..errors import KitError

NAME = "answers.log"


@dataclasses.dataclass(frozen=True)
class Answer:
    """One example's answer: its label, or None when it was skipped."""

    id: int
    label: str | None
    at: str
    by: str


def fsync_directory(directory):
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


class Journal:
    """The answers of one session, as its log holds them."""

    def __init__(self, directory):
        self.path = os.path.join(directory, NAME)
        self.directory = directory

    def _read(self):
        """The events and the byte length of the whole lines holding them."""
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return [], 0
        except OSError as e:
            raise KitError(f"{self.path}: {e.strerror}") from None
        whole = data[: data.rfind(b"\n") + 1]
        events = []
        for number, line in enumerate(whole.split(b"\n")[:-1], 1):
            try:
                event = json.loads(line)
                if not isinstance(event, dict):
                    raise ValueError("not an object")
            except ValueError as e:
                raise KitError(f"{self.path}:{number}: a damaged line ({e}); the session's"
                               " answers are this file: mend or remove that line") from None
            events.append(event)
        return events, len(whole)

    def answers(self):
        """id -> Answer, in the order the answers were given, undone ones left out."""
        found = {}
        for event in self._read()[0]:
            if "undo" in event:
                found.pop(event["undo"], None)
            else:
                found[event["id"]] = Answer(event["id"], event.get("label"), event.get("at", ""),
                                            event.get("by", ""))
        return found

    def append(self, events):
        """Appends the events (dicts) and returns once they are on disk."""
        _, length = self._read()
        created = not os.path.exists(self.path)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        text = "".join(json.dumps({**e, "at": stamp} if "undo" not in e else e,
                                  ensure_ascii=False) + "\n" for e in events)
        try:
            fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o666)
            try:
                # A torn last line is cut off before the new lines follow the whole ones.
                os.ftruncate(fd, length)
                os.lseek(fd, length, os.SEEK_SET)
                view = memoryview(text.encode("utf-8", "surrogateescape"))
                while view:
                    view = view[os.write(fd, view):]
                os.fsync(fd)
            finally:
                os.close(fd)
            if created:
                fsync_directory(self.directory)
        except OSError as e:
            raise KitError(f"{self.path}: {e.strerror}") from None


def lock(directory):
    """An exclusive lock on the session, held while the descriptor returned stays open."""
    return lines.lock_directory(directory, "in use by another label command (a page being"
                                " served?); wait for it to end")
