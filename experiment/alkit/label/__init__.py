"""Labelling real data: the query loop on a user's own unlabelled pool, a session directory
holding it (session.py), its answers journalled (journal.py), the walk of the fixed committee
(walk.py), and the command label (command.py)."""

from .command import main, parser

__all__ = ["main", "parser"]
