#!/usr/bin/env python3
"""Scale tests of the built programs: a dataset past 4 GiB, a single 100 MB line, a line of a
million fields, and counts past 2^31. Each run is checked for its exact output and watched for
its peak anonymous memory (RssAnon, sampled from /proc) and its peak resident size.

Usage: stress.py BIN_DIR SCRATCH_DIR [--keep] [--quick]
--quick runs the same checks on small sizes, to try the script itself.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

GIB = 1 << 30
NEEDED_FREE = 18 * GIB
# Anonymous memory a program may use beyond the longest line it must hold whole.
ANON_BUDGET = 32 << 20

BIN = None
DATASET_BYTES = 5 * GIB
COUNT_LINES = (1 << 31) + 5
results = []
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def run(name, argv, cwd, stdout=None, stdin=None, env_extra=None, line_bytes=0):
    """Runs argv, sampling its memory; returns (status, stderr text, seconds)."""
    env = dict(os.environ, ALKIT_SEED="1", **(env_extra or {}))
    err_path = os.path.join(cwd, ".stress-err")
    with open(err_path, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(argv, cwd=cwd, stdout=stdout or subprocess.DEVNULL,
                                 stderr=err, stdin=stdin or subprocess.DEVNULL, env=env)
        # Sampled from /proc: the kernel's own peak counter outlives execve and would show the
        # size of this script.
        peak_anon = peak_rss = 0
        while True:
            pid, status = os.waitpid(child.pid, os.WNOHANG)
            if pid:
                break
            try:
                with open(f"/proc/{child.pid}/status") as proc_status:
                    for line in proc_status:
                        if line.startswith("RssAnon:"):
                            peak_anon = max(peak_anon, int(line.split()[1]) * 1024)
                        elif line.startswith("VmHWM:"):
                            peak_rss = max(peak_rss, int(line.split()[1]) * 1024)
            except OSError:
                pass
            time.sleep(0.005)
        child.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
    with open(err_path, "rb") as err:
        err_text = err.read()
    os.unlink(err_path)
    results.append((name, seconds, peak_anon, peak_rss))
    print(f"{name}: {seconds:.1f} s, peak anonymous {peak_anon / 2**20:.1f} MiB, "
          f"peak resident {peak_rss / 2**20:.1f} MiB", flush=True)
    if peak_anon > ANON_BUDGET + 2 * line_bytes:
        fail(f"{name}: anonymous memory {peak_anon} beyond the budget")
    return child.returncode, err_text, seconds


def program(name):
    return os.path.join(BIN, name)


def expect(name, condition, what):
    if not condition:
        fail(f"{name}: {what}")


def compare_file(name, path, chunks):
    """Compares the file at path with the concatenation of the byte strings of chunks."""
    with open(path, "rb") as f:
        for chunk in chunks:
            if f.read(len(chunk)) != chunk:
                fail(f"{name}: {path} differs from what was expected")
                return
        if f.read(1):
            fail(f"{name}: {path} is longer than expected")


# A block of distinct weighted lines, repeated to fill the large dataset; the line after the
# blocks is different, so that the end is checked too.
HEADER = b"@relation big\n@attribute x numeric\n@attribute y numeric\n@attribute class {a,b}\n@data\n"


def block_lines(count):
    lines = []
    for i in range(count):
        fields = ",".join(f"{(i * 7919 + j) % 1000000:06d}" for j in range(26))
        lines.append(f"{i:07d},{fields},{'ab'[i % 2]}".encode())
    return lines


def large_dataset(scratch):
    """Five GiB of weighted data lines: unweigh, costing and carve read all of it, every byte
    past 4 GiB included, and their outputs are compared byte for byte."""
    lines = block_lines(4096)
    weighted = b"".join(l + b", 1.000000\n" for l in lines)
    plain = b"".join(l + b"\n" for l in lines)
    repeats = DATASET_BYTES // len(weighted) + 1
    tail_plain = b"last,line,b\n"
    tail = b"last,line,b, 0.100000\n"
    path = os.path.join(scratch, "big.im")
    with open(path, "wb") as f:
        f.write(HEADER)
        for _ in range(repeats):
            f.write(weighted)
        f.write(tail)
    size = os.path.getsize(path)
    examples = repeats * len(lines) + 1
    print(f"large dataset: {size / GIB:.2f} GiB, {examples} data lines", flush=True)
    expect("large dataset", size > 4 * GIB + len(weighted) or DATASET_BYTES < GIB,
           "not past 4 GiB")

    def expected_plain():
        yield HEADER
        for _ in range(repeats):
            yield plain
        yield tail_plain

    out = os.path.join(scratch, "unweigh.out")
    with open(out, "wb") as f:
        status, err, _ = run("unweigh 5 GiB", [program("unweigh"), path], scratch, stdout=f)
    expect("unweigh 5 GiB", status == 0 and err == b"", f"status {status}, {err[:200]!r}")
    compare_file("unweigh 5 GiB", out, expected_plain())
    os.unlink(out)

    # Weights 1 reach every sample; the tail's 0.1 is a draw, so only the blocks are compared.
    os.mkdir(os.path.join(scratch, "samples"))
    status, err, _ = run("costing 5 GiB, R = 1", [program("costing"), path, "samples", "1"],
                         scratch)
    expect("costing 5 GiB", status == 0 and err == b"", f"status {status}, {err[:200]!r}")
    sample = os.path.join(scratch, "samples", "binary-0")
    sample_size = os.path.getsize(sample)
    body = len(HEADER) + repeats * len(plain)
    expect("costing 5 GiB", sample_size in (body, body + len(tail_plain)),
           f"sample of {sample_size} bytes")
    with open(sample, "r+b") as f:
        f.truncate(body)
    compare_file("costing 5 GiB", sample, list(expected_plain())[:-1])
    shutil.rmtree(os.path.join(scratch, "samples"))

    # carve with s = 0 puts every example whose draw is not 0 into the stream set; the summary
    # counts them all.
    carve_input = os.path.join(scratch, "big.arff")
    os.rename(path, carve_input)
    os.mkdir(os.path.join(scratch, "bootstrap"))
    with open(os.path.join(scratch, "carve.out"), "wb") as f:
        status, err, _ = run("carve 5 GiB, s = 0", [program("carve"), "0", "big.arff"], scratch,
                             stdout=f)
    with open(os.path.join(scratch, "carve.out"), "rb") as f:
        summary = f.read()
    expect("carve 5 GiB", status == 0 and err == b"", f"status {status}, {err[:200]!r}")
    expect("carve 5 GiB",
           summary.startswith(b"Examples in the bootstrap set ") and
           summary.endswith(f", total {examples}, classifiers 10\n".encode()),
           f"summary {summary!r}")
    in_bootstrap = int(summary.split(b"set ")[1].split(b",")[0])
    stream_size = os.path.getsize(os.path.join(scratch, "big.stream"))
    if in_bootstrap == 0:
        def expected_stream():
            yield HEADER
            for _ in range(repeats):
                yield weighted
            yield tail
        compare_file("carve 5 GiB", os.path.join(scratch, "big.stream"), expected_stream())
    else:
        expect("carve 5 GiB", stream_size < size, "stream set too large")
    for name in os.listdir(scratch):
        if name.startswith("big.") and name != "big.arff":
            os.unlink(os.path.join(scratch, name))
    shutil.rmtree(os.path.join(scratch, "bootstrap"))
    os.unlink(os.path.join(scratch, "carve.out"))

    # The learner over the same text as a stream set, with T = 0: about a tenth of the examples
    # are appended; every appended line must be a stream line, in order, with the weight 1.
    stream = os.path.join(scratch, "big.stream")
    os.rename(carve_input, stream)
    with open(os.path.join(scratch, "big.bootstrap"), "wb") as f:
        f.write(HEADER)
    with open(os.path.join(scratch, "learner.out"), "wb") as f:
        status, err, _ = run("duoquery 5 GiB, T = 0", [program("duoquery"), "0", "p", "big"],
                             scratch, stdout=f)
    with open(os.path.join(scratch, "learner.out"), "rb") as f:
        summary = f.read()
    expect("duoquery 5 GiB", status == 0, f"status {status}")
    expect("duoquery 5 GiB", summary.endswith(f" out of {examples}\n".encode()),
           f"summary {summary!r}")
    queried = int(summary.split()[1])
    expect("duoquery 5 GiB", err.count(b"Before script\n") == (examples + 9) // 10,
           "retrain points")
    checked = 0
    with open(os.path.join(scratch, "big.im"), "rb") as f:
        expect("duoquery 5 GiB", f.read(len(HEADER)) == HEADER, "bootstrap copy")
        # The stream lines carry their own weight column, which the learner keeps as data.
        index = {l + b", 1.000000, 1.000000\n" for l in lines}
        for line in f:
            checked += 1
            if line not in index and line != tail[:-1] + b", 1.000000\n":
                fail(f"duoquery 5 GiB: appended line {checked} is no stream line: {line[:80]!r}")
                break
    expect("duoquery 5 GiB", checked == queried, f"{checked} appended lines, {queried} queried")
    expect("duoquery 5 GiB", abs(queried / examples - 0.1) < 0.01, f"queried {queried}")
    with open(os.path.join(scratch, "big.queries.dat"), "rb") as f:
        log = f.read().split(b"\n")
    expect("duoquery 5 GiB", len(log) - 1 == (examples + 9) // 10 and log[-1] == b"",
           "query log length")
    for name in os.listdir(scratch):
        os.unlink(os.path.join(scratch, name))


def long_lines(scratch):
    """A single data line of 100 MB, and one of a million fields; the class attribute of a
    million values; a prediction line with a million fields behind its label."""
    long_line = b",".join([b"0123456789"] * (100_000_000 // 11)) + b",a"
    wide_line = b",".join(b"%d" % i for i in range(1_000_000)) + b",b"
    for label, line in (("100 MB line", long_line), ("million-field line", wide_line)):
        with open(os.path.join(scratch, "d.im"), "wb") as f:
            f.write(HEADER + line + b", 1\n")
        with open(os.path.join(scratch, "out"), "wb") as f:
            status, err, _ = run(f"unweigh {label}", [program("unweigh"), "d.im"], scratch,
                                 stdout=f, line_bytes=len(line))
        expect(f"unweigh {label}", status == 0 and err == b"", f"status {status}")
        compare_file(f"unweigh {label}", os.path.join(scratch, "out"), [HEADER, line, b"\n"])

        os.makedirs(os.path.join(scratch, "samples"), exist_ok=True)
        status, err, _ = run(f"costing {label}, R = 2",
                             [program("costing"), "d.im", "samples", "2"], scratch,
                             line_bytes=len(line))
        expect(f"costing {label}", status == 0 and err == b"", f"status {status}")
        for i in range(2):
            compare_file(f"costing {label}", os.path.join(scratch, "samples", f"binary-{i}"),
                         [HEADER, line, b"\n"])

        # Two members that disagree: the line is queried with the weight 0.1.
        with open(os.path.join(scratch, "d.stream"), "wb") as f:
            f.write(HEADER + line + b"\n")
        with open(os.path.join(scratch, "d.bootstrap"), "wb") as f:
            f.write(HEADER)
        with open(os.path.join(scratch, "p-0.boot.predict"), "wb") as f:
            f.write(b"1 0\n")
        with open(os.path.join(scratch, "p-1.boot.predict"), "wb") as f:
            f.write(b"1 1\n")
        for learner in ("duoquery", "polyquery"):
            with open(os.path.join(scratch, "out"), "wb") as f:
                status, err, _ = run(f"{learner} {label}", [program(learner), "2", "p", "d"],
                                     scratch, stdout=f, line_bytes=len(line))
            expect(f"{learner} {label}", status == 0, f"status {status}, {err[:200]!r}")
            compare_file(f"{learner} {label}", os.path.join(scratch, "d.im"),
                         [HEADER, line, b", 0.100000\n"])
            compare_file(f"{learner} {label}", os.path.join(scratch, "out"),
                         [b"Queried 1 out of 1\n"])

    # polyquery with a class attribute of a million values takes labels up to 1999999.
    values = b",".join(b"v%d" % i for i in range(1_000_000))
    header = b"@relation wide\n@attribute class {" + values + b"}\n@data\n"
    with open(os.path.join(scratch, "w.stream"), "wb") as f:
        f.write(header + b"x,v1\ny,v2\n")
    with open(os.path.join(scratch, "w.bootstrap"), "wb") as f:
        f.write(header)
    with open(os.path.join(scratch, "q-0.boot.predict"), "wb") as f:
        f.write(b"1 1999999\n2 0\n")
    with open(os.path.join(scratch, "q-1.boot.predict"), "wb") as f:
        # A prediction line with a million fields after the two that are read.
        f.write(b"1 1999999 " + b" ".join([b"9"] * 1_000_000) + b"\n2 1999999\n")
    with open(os.path.join(scratch, "out"), "wb") as f:
        status, err, _ = run("polyquery million class values", [program("polyquery"), "2", "q", "w"],
                             scratch, stdout=f, line_bytes=len(header))
    expect("polyquery million class values", status == 0, f"status {status}, {err[:200]!r}")
    with open(os.path.join(scratch, "w.im"), "rb") as f:
        im = f.read()
    # The first example is an agreement (queried or not by its draw), the second a disagreement.
    expect("polyquery million class values",
           im in (header + b"y,v2, 0.100000\n", header + b"x,v1, 1.000000\ny,v2, 0.100000\n"),
           "training set")
    for name in os.listdir(scratch):
        path = os.path.join(scratch, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)


def counts_past_2_31(scratch):
    """Prediction streams of 2^31 + 5 lines, fed through a named pipe so that nothing of them
    is stored: the evaluators count examples and errors past 32 bits."""
    lines = COUNT_LINES
    fifo_dir = os.path.join(scratch, "runs")
    os.mkdir(fifo_dir)
    for prog, argv, path in (
            ("soloscore", ["p", "7"], os.path.join(scratch, "p")),
            ("duovote", ["runs", "1", "7"], os.path.join(fifo_dir, "binary-0.predict"))):
        os.mkfifo(path)
        # Every line is an error: predicted 0, true label 1.
        feeder = subprocess.Popen(f"yes '1 0 0.5 1' | head -n {lines} > '{path}'", shell=True)
        with open(os.path.join(scratch, "out"), "wb") as f:
            status, err, _ = run(f"{prog} 2^31 + 5 lines", [program(prog)] + argv, scratch,
                                 stdout=f)
        feeder.wait()
        with open(os.path.join(scratch, "out"), "rb") as f:
            out = f.read()
        want = f"7 {lines} {lines} 100.000\n".encode()
        expect(f"{prog} 2^31 + 5 lines", status == 0 and out == want,
               f"status {status}, output {out!r}, {err[:200]!r}")
        os.unlink(path)
    shutil.rmtree(fifo_dir)
    os.unlink(os.path.join(scratch, "out"))


def main():
    global BIN, DATASET_BYTES, COUNT_LINES
    if "--quick" in sys.argv:
        DATASET_BYTES, COUNT_LINES = 64 << 20, 100_000
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN = os.path.abspath(sys.argv[1])
    os.makedirs(sys.argv[2], exist_ok=True)
    free = shutil.disk_usage(sys.argv[2]).free
    if free < NEEDED_FREE:
        sys.exit(f"stress: {free / GIB:.1f} GiB free in {sys.argv[2]}, {NEEDED_FREE / GIB:.0f} "
                 "GiB needed")
    scratch = tempfile.mkdtemp(prefix="alkit-stress-", dir=sys.argv[2])
    try:
        long_lines(scratch)
        counts_past_2_31(scratch)
        large_dataset(scratch)
    finally:
        if "--keep" not in sys.argv:
            shutil.rmtree(scratch, ignore_errors=True)
    print()
    print(f"{'run':40} {'seconds':>8} {'anon MiB':>9} {'resident MiB':>13}")
    for name, seconds, anon, rss in results:
        print(f"{name:40} {seconds:8.1f} {anon / 2**20:9.1f} {rss / 2**20:13.1f}")
    print(f"stress: {len(results)} runs, {len(failures)} failed checks")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
