"""costing in plain python: python3 costing.py FILE DIR R."""
import random
import re
import sys


def main():
    path, directory, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    random.seed()
    samples = [open(f"{directory}/binary-{i}", "w") for i in range(runs)]
    separators = re.compile(r"[ ,\t]+")
    with open(path) as dataset:
        for line in dataset:
            line = line.rstrip("\r\n")
            for out in samples:
                out.write(line + "\n")
            if line.upper() == "@DATA":
                break
        for line in dataset:
            line = line.rstrip("\r\n")
            pieces = [p for p in separators.split(line) if p]
            weight = float(pieces[-1])
            cut = line[: line.rfind(",")] + "\n"
            for out in samples:
                if weight >= random.random():
                    out.write(cut)
    for out in samples:
        out.close()


main()
