"""Passive learning: one model on the bootstrap set and as many stream labels as active learning
paid for, drawn uniformly."""

from . import Method


def curve(run):
    return run.single_curve("passive", run.plain, [
        (at, run.boot_lines + chosen) for at, chosen in zip(run.seen, run.passive)])


METHOD = Method("passive", 20, curve, "tab:blue")
