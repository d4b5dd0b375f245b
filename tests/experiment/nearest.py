"""A stand-in outside learner for the tests: one nearest neighbour on the first attribute,
called as nearest.py [--weighted] TRAIN TEST OUT. With --weighted, TRAIN's data lines end in a
weight column, which it reads past and ignores. Like Weka it takes only files named *.arff. It
fails, as a learner may, when FAIL_ON names a part of the training file's path, and there
writes an empty or a short prediction file when BREAK is "empty" or "short"."""

import os
import sys

from alkit import tables


def main(*arguments):
    weighted = arguments[:1] == ("--weighted",)
    train_path, test_path, out_path = arguments[weighted:]
    for path in (train_path, test_path):
        if not path.endswith(".arff"):
            print(f"nearest: {path}: not an ARFF file name", file=sys.stderr)
            return 1
    broken = os.environ.get("FAIL_ON") and os.environ["FAIL_ON"] in train_path
    if broken and not os.environ.get("BREAK"):
        print(f"nearest: cannot learn from {train_path}", file=sys.stderr)
        return 1
    train = tables.read_arff(train_path, weighted)
    test = tables.read_arff(test_path)
    examples = [(row[0], number) for row, number in zip(train.rows, train.class_numbers())]
    lines = []
    for i, (row, true) in enumerate(zip(test.rows, test.class_numbers())):
        distances = [(abs(row[0] - x), n) for x, n in examples]
        lines.append(f"{i} {min(distances)[1] if distances else 0} 1.0 {true}\n")
    if broken:
        lines = [] if os.environ["BREAK"] == "empty" else lines[:-1]
    with open(out_path, "w") as out:
        out.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
