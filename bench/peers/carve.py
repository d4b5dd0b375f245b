"""carve in plain python: python3 carve.py s FILE (needs the directory bootstrap)."""
import random
import sys


def main():
    s, path = float(sys.argv[1]), sys.argv[2]
    stem = path[: path.rindex(".")]
    random.seed()
    resamples = [open(f"bootstrap/{stem}-{i}.boot", "w") for i in range(10)]
    stream, boot, passive = (open(stem + suffix, "w") for suffix in (".stream", ".bootstrap", ".passive"))
    header, k, total = True, 0, 0
    with open(path) as dataset:
        for line in dataset:
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("%"):
                continue
            if header:
                for out in (stream, boot, passive, *resamples):
                    out.write(line + "\n")
                header = line.upper() != "@DATA"
                continue
            total += 1
            if line.startswith("@"):
                continue
            if random.random() > s:
                stream.write(line + "\n")
                continue
            k += 1
            boot.write(line + ", 1\n")
            passive.write(line + "\n")
            for out in resamples:
                if random.random() <= 0.66:
                    out.write(line + "\n")
    for out in (stream, boot, passive, *resamples):
        out.close()
    print(f"Examples in the bootstrap set {k}, total {total}, classifiers 10")


main()
