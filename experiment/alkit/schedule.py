"""Which retrain points of a walk are scored."""

import dataclasses

from . import rules
from .errors import OptionError
from .programs import Walk


@dataclasses.dataclass(frozen=True)
class Schedule:
    """Every retrain point up to dense examples seen, then every step examples."""

    dense: int
    step: int

    @classmethod
    def parse(cls, text):
        """"all" or "DENSE:STEP"; None for "auto", which waits for the stream's size."""
        if text == "auto":
            return None
        if text == "all":
            return cls(0, rules.CADENCE)
        dense, colon, step = str(text).partition(":")
        if colon and dense.isdigit() and step.isdigit() and int(step) > 0 \
                and int(step) % rules.CADENCE == 0:
            return cls(int(dense), int(step))
        raise OptionError(f"--schedule {text!r}: use all, auto or DENSE:STEP, STEP a multiple of"
                          f" {rules.CADENCE}")

    @classmethod
    def auto(cls, stream):
        """Every retrain point of the first 50 examples, then about 12 more across the stream."""
        return cls(50, max(rules.CADENCE, -(-stream // 120) * rules.CADENCE))

    def text(self):
        return "all" if self == Schedule(0, rules.CADENCE) else f"{self.dense}:{self.step}"

    def scheduled(self, seen):
        """Whether the retrain point after seen examples (1, 11, 21, ...) is scored."""
        return seen <= self.dense or (seen - 1) % self.step == 0

    def points(self, walk, stream, offset=0, final=True):
        """The scored points of a walk (programs.Walk) over stream examples, as (seen, queried):
        the scheduled retrain points, then, when final (the walk ends the stream), its end
        unless the last retrain point is the end. offset: the examples before the walk's."""
        chosen = [(offset + seen, queried) for seen, queried in walk.log
                  if self.scheduled(offset + seen)]
        if final and (not chosen or chosen[-1][0] != offset + stream):
            chosen.append((offset + stream, walk.queried))
        return chosen


def within(walk, stream, paid, budget):
    """The walk as far as a budget lets it go: (walk, stream, cut). paid: the labels paid before
    the walk (the bootstrap set, or the weighted set an adaptive segment starts from). When paid
    plus the walk's queries passes budget, the walk ends at its last retrain point within it,
    and stream is the examples seen there; else the walk and stream are unchanged. None: no
    budget."""
    if budget is None or paid + walk.queried <= budget:
        return walk, stream, False
    kept = tuple((seen, queried) for seen, queried in walk.log if paid + queried <= budget)
    seen, queried = kept[-1] if kept else (0, 0)
    return Walk(kept, queried), seen, True
