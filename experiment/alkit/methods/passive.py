"""One model on the bootstrap set plus stream labels drawn uniformly (nested from point to
point), as many labels as `active` paid."""

from . import Method


def curve(run):
    return run.single_curve("passive", run.plain, [
        (at, run.boot_lines + chosen) for at, chosen in zip(run.seen, run.passive)])


METHOD = Method("passive", 20, curve, "tab:blue")
