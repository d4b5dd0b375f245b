"""How long label next takes on a large pool: the first call trains the committee and walks
the pool; every later one reads what that left in the session's state.

    python3 bench/label_speed.py [--examples 20000] [--model tree]
"""

import argparse
import os
import random
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LABEL = os.path.join(HERE, "..", "experiment", "label")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--examples", type=int, default=20000)
    p.add_argument("--model", default="tree")
    a = p.parse_args()
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "pool.csv"), "w") as f:
            f.write("a,b,c,d,class\n" + "".join(
                ",".join(f"{rng.gauss(0, 1):.4f}" for _ in range(4)) + ",\n"
                for _ in range(a.examples)))
        with open(os.path.join(d, "seed.csv"), "w") as f:
            f.write("a,b,c,d,class\n" + "".join(
                ",".join(f"{rng.gauss(0, 1):.4f}" for _ in range(4)) + f",{'ab'[i % 2]}\n"
                for i in range(50)))

        def timed(*arguments):
            start = time.perf_counter()
            subprocess.run([LABEL, *arguments], cwd=d, check=True, capture_output=True)
            return time.perf_counter() - start

        started = timed("start", "pool.csv", "--labelled", "seed.csv", "--model", a.model,
                        "--out", "s")
        print(f"start: {started:.2f} s")
        print(f"first next (committee, walk): {timed('next', 's'):.2f} s")
        later = [timed("next", "s") for _ in range(5)]
        print(f"next once the committee is trained: {min(later):.2f} s to {max(later):.2f} s"
              f" over {len(later)} calls, {a.examples} examples")


if __name__ == "__main__":
    main()
