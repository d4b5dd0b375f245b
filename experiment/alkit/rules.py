"""The programs' fixed rules the kit relies on, read from the header the programs are built
with, so that the two cannot drift apart: installed, a copy of the header travels with the
package."""

import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = (os.path.join(HERE, "rules.hpp"),
           os.path.join(HERE, "..", "..", "common", "rules.hpp"))
_CONSTANT = re.compile(r"^constexpr\s+[\w:]+\s+(k\w+)\s*=\s*([0-9.]+)f?;", re.MULTILINE)


def _read():
    for path in SOURCES:
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            continue
        return {name: float(value) if "." in value else int(value)
                for name, value in _CONSTANT.findall(text)}
    raise ImportError(f"the programs' rules are missing: none of {', '.join(SOURCES)}")


_RULES = _read()
# carve deals every bootstrap example into this many resamples, each example entering each
# resample with this probability: the committee of the active learner.
COMMITTEE = _RULES["kCommitteeSize"]
INCLUSION = _RULES["kResampleInclusion"]
# A retrain point after examples 1, 11, 21, ...
CADENCE = _RULES["kRetrainCadence"]
# The weight of an example queried with probability p is agreement / p: a disagreement, queried
# with probability 1, gets the weight of agreement's probability.
DISAGREEMENT_WEIGHT = _RULES["kQueryOnAgreement"] / _RULES["kQueryOnDisagreement"]
# The vote of more than two class values takes class numbers below this.
PLURALITY_LABELS = _RULES["kPluralityLabels"]
