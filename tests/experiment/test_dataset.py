"""The datasets command's ARFF files: Fashion-MNIST from its IDX files (when the package is
installed), the scikit-learn datasets, the sample that --size and --seed draw, and the list that
experiment/datasets gives without arguments."""

import contextlib
import gzip
import io
import os
import subprocess
import tempfile
import unittest
from collections import namedtuple
from unittest import mock

import arff
import numpy as np

from alkit import cli, datasets

CLASS_LINE = ("@attribute class {T-shirt/top,Trouser,Pullover,Dress,Coat,Sandal,Shirt,Sneaker,"
              "Bag,'Ankle boot'}")
FASHION_FILES = [os.path.join(datasets.FASHION_DIR, f"{part}-{kind}-ubyte.gz")
                 for part in ("train", "t10k") for kind in ("images-idx3", "labels-idx1")]


HERE = os.path.dirname(os.path.abspath(__file__))
COMMAND = os.path.join(HERE, "..", "..", "experiment", "datasets")


def run(*argv):
    """The command's status and what it wrote to standard error, run in this process."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            cli.entry("datasets", datasets.parser, datasets.main, list(argv))
        except SystemExit as e:
            status = e.code
    return status, err.getvalue()


def idx_payload(path, offset):
    """The bytes after an IDX file's header, read without the datasets module."""
    with gzip.open(path) as f:
        return np.frombuffer(f.read(), dtype=np.uint8)[offset:]


class Output(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name

    def write(self, *argv):
        path = os.path.join(self.directory, f"out{len(os.listdir(self.directory))}.arff")
        self.assertEqual(run(argv[0], path, *argv[1:]), (0, ""))
        with open(path) as f:
            return f.read()

    @unittest.skipUnless(all(map(os.path.exists, FASHION_FILES)),
                         "dataset-fashion-mnist is not installed")
    def test_fashion_mnist_sample(self):
        # Chunks of 7 rows: 50 rows end in a partial chunk.
        with mock.patch.object(datasets, "CHUNK_ROWS", 7):
            text = self.write("fashion_mnist", "--size", "50", "--seed", "3")
        self.assertEqual(text, self.write("fashion_mnist", "--size", "50", "--seed", "3"))
        self.assertNotEqual(text, self.write("fashion_mnist", "--size", "50", "--seed", "4"))

        lines = text.splitlines()
        marker = lines.index("@data")
        self.assertIn("@relation fashion_mnist", lines[:marker])
        attributes = [line for line in lines[:marker] if line.startswith("@attribute")]
        self.assertEqual(attributes, [f"@attribute pixel{j} numeric" for j in range(1, 785)]
                         + [CLASS_LINE])

        chosen = np.sort(np.random.default_rng(3).choice(70000, 50, replace=False))
        self.assertTrue((chosen >= 60000).any(), "the sample reaches into the test images")
        images = np.concatenate([idx_payload(p, 16) for p in FASHION_FILES[::2]]).reshape(-1, 784)
        labels = np.concatenate([idx_payload(p, 8) for p in FASHION_FILES[1::2]])
        read = arff.loads(text)
        self.assertEqual(read["attributes"][-1][1], list(datasets.FASHION_CLASSES))
        self.assertEqual(len(read["data"]), 50)
        for row, i in zip(read["data"], chosen):
            self.assertEqual(row[:784], images[i].tolist())
            self.assertEqual(row[784], datasets.FASHION_CLASSES[labels[i]])
        self.assertNotIn(".0,", text[text.index("@data"):])

    @unittest.skipUnless(all(map(os.path.exists, FASHION_FILES)),
                         "dataset-fashion-mnist is not installed")
    def test_fashion_mnist_as_its_own_split(self):
        pool, test = (os.path.join(self.directory, name) for name in ("pool.arff", "test.arff"))
        self.assertEqual(run("fashion_mnist", pool, "--test", test, "--size", "30", "--seed", "3"),
                         (0, ""))
        self.assertEqual(sorted(os.listdir(self.directory)), ["pool.arff", "test.arff"])
        texts = []
        for path in (pool, test):
            with open(path) as f:
                texts.append(f.read().split("@data\n"))
        # One header: the kit's --test takes a test set of the same attributes.
        self.assertEqual(texts[0][0], texts[1][0])
        self.assertIn("@relation fashion_mnist", texts[0][0])
        self.assertIn(CLASS_LINE, texts[0][0])
        images = [idx_payload(p, 16).reshape(-1, 784) for p in FASHION_FILES[::2]]
        labels = [idx_payload(p, 8) for p in FASHION_FILES[1::2]]

        def line(part, i):
            return ",".join(map(str, images[part][i])) + "," + \
                datasets.quote(datasets.FASHION_CLASSES[labels[part][i]])

        # The pool is drawn from the 60 000 training images only, the test set is all 10 000.
        chosen = np.sort(np.random.default_rng(3).choice(60000, 30, replace=False))
        self.assertEqual(texts[0][1].splitlines(), [line(0, i) for i in chosen])
        rows = texts[1][1].splitlines()
        self.assertEqual(len(rows), 10000)
        for i in (0, 1, 4999, 9999):
            self.assertEqual(rows[i], line(1, i))

    def test_scikit_learn_sample_keeps_the_original_order(self):
        full = self.write("iris").splitlines()
        self.assertEqual(len(full) - full.index("@data") - 1, 150)
        sample = self.write("iris", "--size", "20", "--seed", "5").splitlines()
        marker = sample.index("@data")
        self.assertEqual(sample[:marker + 1], full[:marker + 1])
        rows = sample[marker + 1:]
        self.assertEqual(len(rows), 20)
        remaining = iter(full[full.index("@data") + 1:])
        self.assertTrue(all(row in remaining for row in rows), "the rows in their original order")
        self.assertEqual(len(arff.loads("\n".join(sample))["data"]), 20)


class Refusals(unittest.TestCase):
    def test_refused_arguments(self):
        Case = namedtuple("Case", "name argv status message")
        cases = (
            Case("seed without size", ["iris", "x.arff", "--seed", "2"], 2, "only with --size"),
            Case("size 0", ["iris", "x.arff", "--size", "0"], 2, "at least 1"),
            Case("size beyond the examples", ["iris", "x.arff", "--size", "151"], 1,
                 "datasets: --size 151 is more than the 150 examples of iris\n"),
            Case("unknown name", ["mnist", "x.arff"], 2, "invalid choice"),
            Case("a test set of a dataset without one", ["iris", "x.arff", "--test", "t.arff"],
                 2, "--test is for fashion_mnist"),
            Case("the test set over the pool", ["fashion_mnist", "x.arff", "--test", "x.arff"],
                 2, "--test must name another file than OUT.arff"),
        )
        with tempfile.TemporaryDirectory() as directory:
            for case in cases:
                with self.subTest(case.name):
                    argv = [os.path.join(directory, a) if a.endswith(".arff") else a
                            for a in case.argv]
                    status, message = run(*argv)
                    self.assertEqual(status, case.status)
                    self.assertIn(case.message, message)
                    self.assertEqual(os.listdir(directory), [])

    def test_missing_package_is_one_line(self):
        with tempfile.TemporaryDirectory() as directory, \
                mock.patch.object(datasets, "FASHION_DIR", directory):
            status, message = run("fashion_mnist", os.path.join(directory, "out.arff"))
            self.assertEqual(status, 1)
            self.assertEqual(message.count("\n"), 1)
            self.assertIn("install dataset-fashion-mnist (apt-get install dataset-fashion-mnist)",
                          message)
            self.assertFalse(os.path.exists(os.path.join(directory, "out.arff")))


class Command(unittest.TestCase):
    def test_without_arguments_it_lists_every_dataset_and_its_source(self):
        self.assertTrue(os.access(COMMAND, os.X_OK))
        with tempfile.TemporaryDirectory() as directory:
            done = subprocess.run([COMMAND], cwd=directory, capture_output=True, text=True)
            self.assertEqual(os.listdir(directory), [])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        listed = [line.split(None, 1) for line in done.stdout.splitlines()]
        self.assertEqual([name for name, _ in listed], list(datasets.SOURCES))
        self.assertIn(["breast_cancer", "scikit-learn"], listed)
        self.assertIn("fashion_mnist", dict(listed))


if __name__ == "__main__":
    unittest.main()
