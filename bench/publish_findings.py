#!/usr/bin/env python3
"""A sweep's findings as experiment/findings/ keeps them: OUT/findings.md as NAME.md and its
critical-difference diagram as NAME-ranks.png, the links to the plots of each configuration
(which stay in OUT/plots, a few hundred kilobytes each) taken out and their column left empty.

    bench/publish_findings.py OUT NAME [--into DIR]

The text is the sweep's own, not edited: run the sweep again (`--resume` gathers a stored one)
and this again, and the files are the same.
"""

import argparse
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FINDINGS = os.path.join(HERE, "..", "experiment", "findings")


def published(text, name):
    """findings.md with its per-configuration plot links left out and the diagram's link
    pointing at NAME-ranks.png."""
    text = re.sub(r" ?\(\[every method\]\(plots/[^)]*\)\)", "", text)
    text = re.sub(r"\[plot\]\(plots/[^)]*\)", "", text)
    return text.replace("](plots/ranks.png)", f"]({name}-ranks.png)")


def main(argv):
    p = argparse.ArgumentParser(prog="bench/publish_findings.py",
                                description=__doc__.split("\n\n")[0])
    p.add_argument("out", metavar="OUT", help="the sweep's output directory")
    p.add_argument("name", metavar="NAME", help="the findings' name, e.g. benchmark")
    p.add_argument("--into", default=FINDINGS, help="default: experiment/findings")
    a = p.parse_args(argv)
    with open(os.path.join(a.out, "findings.md"), encoding="utf-8") as f:
        text = f.read()
    os.makedirs(a.into, exist_ok=True)
    target = os.path.join(a.into, f"{a.name}.md")
    with open(target, "w", encoding="utf-8") as f:
        f.write(published(text, a.name))
    print(target)
    diagram = os.path.join(a.out, "plots", "ranks.png")
    if os.path.exists(diagram):
        shutil.copyfile(diagram, os.path.join(a.into, f"{a.name}-ranks.png"))
        print(os.path.join(a.into, f"{a.name}-ranks.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
