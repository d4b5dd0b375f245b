"""unweigh in plain python: python3 unweigh.py FILE > out."""
import sys


def main():
    out = sys.stdout
    with open(sys.argv[1]) as dataset:
        for line in dataset:
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("%"):
                continue
            if line.startswith("@"):
                out.write(line + "\n")
            else:
                out.write(line[: line.rfind(",")] + "\n")


main()
