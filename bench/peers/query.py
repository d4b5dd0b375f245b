"""duoquery and polyquery in plain python: python3 query.py T predictions stem script.

Flushes every append and log line and runs the retrain script when it is there, as the programs
do; the disagreement rule (the T labels not all equal) is the same for both programs."""
import os
import random
import shutil
import subprocess
import sys


def main():
    committee, prefix, stem, script = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    random.seed()
    files = [open(f"{prefix}-{i}.boot.predict") for i in range(committee)]
    shutil.copyfile(stem + ".bootstrap", stem + ".im")
    experiment = stem.split("/", 1)[0]
    queried = seen = 0
    with open(stem + ".im", "a") as im, open(stem + ".queries.dat", "w") as log, open(stem + ".stream") as stream:
        for line in stream:
            line = line.rstrip("\r\n")
            if not line.strip() or line[0] in "%@":
                continue
            seen += 1
            labels = {f.readline().split()[1] for f in files}
            disagree = len(labels) > 1
            if (1.0 if disagree else 0.1) >= random.random():
                queried += 1
                im.write(line + (", 0.100000\n" if disagree else ", 1.000000\n"))
                im.flush()
            if (seen - 1) % 10 == 0:
                sys.stderr.write(f"Before script\n{script} {experiment} {seen}\n")
                sys.stderr.flush()
                if os.access(script, os.X_OK):
                    subprocess.run([script, experiment, str(seen)], check=False)
                log.write(f"{queried} {seen}\n")
                log.flush()
    print(f"Queried {queried} out of {seen}")


main()
