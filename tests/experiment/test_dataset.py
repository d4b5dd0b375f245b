"""The datasets command's ARFF files: Fashion-MNIST from its IDX files (when the package is
installed), one dataset of each source of the registry as the kit reads it, the sizes the
registry states, the sample that --size and --seed draw, and the list that experiment/datasets
gives without arguments."""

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

from alkit import cli, datasets, inputs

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

    def test_each_file_is_written_as_its_name_says(self):
        """CSV with a header row and gzipped ARFF hold the examples of the ARFF file, as run reads
        them: iris's numbers, and a byte-valued sample (each written by its own code)."""
        names = [("iris", ())]
        if all(map(os.path.exists, FASHION_FILES)):
            names.append(("fashion_mnist", ("--size", "30")))
        for name, options in names:
            with self.subTest(name):
                paths = {kind: os.path.join(self.directory, f"{name}{kind}")
                         for kind in (".arff", ".arff.gz", ".csv")}
                for path in paths.values():
                    self.assertEqual(run(name, path, *options), (0, ""))
                with open(paths[".csv"]) as f:
                    self.assertTrue(f.readline().endswith(",class\n"))
                plain = inputs.load(paths[".arff"])
                with gzip.open(paths[".arff.gz"], "rt") as f, open(paths[".arff"]) as g:
                    self.assertEqual(f.read(), g.read())
                # The same lines, each class by its name (a CSV file's are numbered in sorted
                # order).
                read = inputs.load(paths[".csv"])
                self.assertEqual((read.lines, read.classes), (plain.lines, plain.classes))

    def test_a_nominal_attribute_of_numbers_is_not_written_as_csv(self):
        """CSV declares no types: run would read the attribute as a number."""
        grades = datasets.Dataset("grades", "a test", ["grade"], ["pass", "fail"],
                                  np.array([[0.0], [1.0]]), np.array([0, 1]), kinds=[["1", "2"]])
        entry = datasets.Entry("a test", (), lambda: grades, 2, 1, 2)
        path = os.path.join(self.directory, "grades.csv")
        with mock.patch.dict(datasets.REGISTRY, {"grades": entry}):
            self.assertEqual(run("grades", path), (1, "datasets: grades: its nominal attribute"
                                 " grade has numbers for values, which a CSV file would make"
                                 " numeric; write it as ARFF (.arff)\n"))
        self.assertEqual(os.listdir(self.directory), [])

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
                 2, "--test is for segment and fashion_mnist, which come with their own test"
                    " sets; iris has none"),
            Case("the test set over the pool", ["fashion_mnist", "x.arff", "--test", "x.arff"],
                 2, "--test must name another file than OUT\n"),
            # Refused before the dataset is loaded.
            Case("a name of no format run reads", ["fashion_mnist", "x.txt"], 2,
                 "x.txt: name the file .arff, .arff.gz or .csv, for ARFF (gzipped) or CSV\n"),
            Case("a test set of no format run reads", ["segment", "x.arff", "--test", "t.arf"],
                 2, "t.arf: name the file .arff, .arff.gz or .csv, for ARFF (gzipped) or CSV\n"),
        )
        with tempfile.TemporaryDirectory() as directory:
            for case in cases:
                with self.subTest(case.name):
                    argv = [os.path.join(directory, a) if a.endswith((".arff", ".txt", ".arf"))
                            else a for a in case.argv]
                    status, message = run(*argv)
                    self.assertEqual(status, case.status)
                    self.assertIn(case.message, message)
                    self.assertEqual(os.listdir(directory), [])

    def test_missing_package_is_one_line(self):
        def no_rdata(name):
            return None if name == "rdata" else find_spec(name)

        find_spec = datasets.importlib.util.find_spec
        cases = (("fashion_mnist", "FASHION_DIR", None, "dataset-fashion-mnist"),
                 ("vote", "WEKA_DIR", None, "weka"),
                 ("zoo", "MLBENCH_DIR", None, "r-cran-mlbench"),
                 ("spam", "KERNLAB_DIR", None, "r-cran-kernlab"),
                 ("haberman", "DDALPHA_DIR", None, "r-cran-ddalpha"),
                 ("zoo", None, no_rdata, "python3-rdata"))
        for name, where, finder, package in cases:
            with self.subTest(package), tempfile.TemporaryDirectory() as directory, \
                    mock.patch.object(datasets, where or "CHUNK_ROWS",
                                      directory if where else datasets.CHUNK_ROWS), \
                    mock.patch.object(datasets.importlib.util, "find_spec",
                                      finder or find_spec):
                status, message = run(name, os.path.join(directory, "out.arff"))
                self.assertEqual(status, 1)
                self.assertEqual(message.count("\n"), 1)
                self.assertIn(f"install {package} (apt-get install {package})", message)
                self.assertEqual(os.listdir(directory), [])


    def test_a_damaged_text_file_is_one_line(self):
        cases = (("X1 X2 C\n1 2 1\n3 four 2\n", "X2 holds values that are not numbers"),
                 ("X1 X2 C\n1 2 1\n3 4 NA\n", "an example without its class"),
                 ("X1 X2 C\n1 2 1\n3 4 5 6\n", "Error tokenizing data"))
        for text, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as directory, \
                    mock.patch.object(datasets, "DDALPHA_DIR", directory):
                path = os.path.join(directory, "haberman.txt.gz")
                with gzip.open(path, "wt") as f:
                    f.write(text)
                status, said = run("haberman", os.path.join(directory, "out.arff"))
                self.assertEqual(status, 1)
                self.assertTrue(said.startswith(f"datasets: {path}: "), said)
                self.assertIn(message, said)
                self.assertEqual(said.count("\n"), 1)
                self.assertEqual(os.listdir(directory), ["haberman.txt.gz"])


class WriteAll(unittest.TestCase):
    """--all on a registry cut to a dataset of one file and one of its own split."""

    def setUp(self):
        kept = {name: datasets.REGISTRY[name] for name in ("iris", "segment")}
        for entry in kept.values():
            skip_unless_installed(self, entry)
        patch = mock.patch.dict(datasets.REGISTRY, kept, clear=True)
        patch.start()
        self.addCleanup(patch.stop)
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name

    def test_every_dataset_as_the_single_command_writes_it(self):
        out = os.path.join(self.directory, "all")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            self.assertEqual(run("--all", out), (0, ""))
        names = ["iris.arff", "segment.arff", "segment-test.arff"]
        self.assertEqual(printed.getvalue(), "".join(os.path.join(out, n) + "\n" for n in names))
        self.assertEqual(sorted(os.listdir(out)), sorted([".alkit-outputs", *names]))
        # Again over the kit's own files.
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(run("--all", out), (0, ""))
        single = os.path.join(self.directory, "single")
        os.mkdir(single)
        self.assertEqual(run("iris", os.path.join(single, "iris.arff")), (0, ""))
        self.assertEqual(run("segment", os.path.join(single, "segment.arff"), "--test",
                             os.path.join(single, "segment-test.arff")), (0, ""))
        for name in names:
            with open(os.path.join(out, name), "rb") as a, \
                    open(os.path.join(single, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_refusals_write_nothing(self):
        out = os.path.join(self.directory, "all")
        status, message = run("--all", out, "iris")
        self.assertEqual(status, 2)
        self.assertIn("--all takes no other argument", message)
        with mock.patch.object(datasets, "WEKA_DIR", "/nonexistent"):
            self.assertEqual(run("--all", out), (1, "datasets: not installed: weka; run:"
                                                     " apt-get install weka\n"))
        self.assertFalse(os.path.exists(out))
        # A file of the user's of a name it writes.
        os.mkdir(out)
        with open(os.path.join(out, "segment.arff"), "w") as f:
            f.write("mine\n")
        self.assertEqual(run("--all", out), (1, f"datasets: {os.path.join(out, 'segment.arff')}:"
                                                 " not made by alkit, which would write over it;"
                                                 " move it away or give another --all\n"))
        self.assertEqual(os.listdir(out), ["segment.arff"])
        with open(os.path.join(out, "segment.arff")) as f:
            self.assertEqual(f.read(), "mine\n")


def skip_unless_installed(test, entry):
    if not entry.installed():
        test.skipTest(f"{' and '.join(entry.packages)}: not installed")


class Command(unittest.TestCase):
    def test_without_arguments_it_lists_every_dataset_and_its_source(self):
        self.assertTrue(os.access(COMMAND, os.X_OK))
        with tempfile.TemporaryDirectory() as directory:
            done = subprocess.run([COMMAND], cwd=directory, capture_output=True, text=True)
            self.assertEqual(os.listdir(directory), [])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        listed = [line.split(None, 5) for line in done.stdout.splitlines()]
        self.assertEqual(listed[0], ["name", "examples", "attributes", "classes", "problem",
                                     "source"])
        self.assertEqual([row[0] for row in listed[1:]], list(datasets.REGISTRY))
        self.assertGreaterEqual(len(listed) - 1, 30)
        self.assertIn(["breast_cancer", "569", "30", "2", "binary",
                       "scikit-learn (python3-sklearn)"], listed)
        self.assertIn(["income", "8993", "13", "9", "multi-class",
                       "R's kernlab income (r-cran-kernlab, python3-rdata)"], listed)
        with mock.patch.object(datasets, "WEKA_DIR", "/nonexistent"):
            self.assertIn("vote.arff (not installed: apt-get install weka)\n", datasets.listing())

    def test_each_source_writes_a_dataset_the_kit_reads(self):
        # name, with its own test set, examples (and test examples), the examples of each class
        # in the declared order, nominal and numeric attributes, missing values, the start of
        # the first row: figures of the source, not of the registry.
        Case = namedtuple("Case", "name split examples test counts nominal numeric missing first")
        cases = (Case("iris", False, 150, 0, [50, 50, 50], 0, 4, 0, "5.1,3.5,1.4,0.2,setosa"),
                 Case("vote", False, 435, 0, [267, 168], 16, 0, 392,
                      "n,y,n,y,y,y,n,n,n,y,?,y,y,y,n,y,republican"),
                 Case("segment", True, 1500, 810, [205, 220, 208, 220, 204, 236, 207], 0, 19, 0,
                      "38.0,189.0,9.0,0.0,0.0,1.0,0.222222,6.22222,33.3185,29.0741,26.3333,"
                      "35.2222,25.6667,-8.22222,18.4444,-10.2222,35.2222,0.271208,-2.04915,path"),
                 # The aardvark: R's logicals as nominal values, its legs a number.
                 Case("zoo", False, 101, 0, [41, 20, 5, 13, 4, 8, 10], 15, 1, 0,
                      "TRUE,FALSE,FALSE,TRUE,FALSE,FALSE,TRUE,TRUE,TRUE,TRUE,FALSE,FALSE,4.0,"
                      "FALSE,FALSE,TRUE,mammal"),
                 # kernlab's: factors nominal, some of their levels quoted (a blank, a comma).
                 Case("income", False, 8993, 0, [1745, 775, 667, 813, 722, 1110, 969, 1308, 884],
                      13, 0, 2694, "F,Married,45-54,'1 to 3 years of college',Homemaker,"
                      "'10+ years',No,Three,None,Own,House,White,?,[75.000-"),
                 Case("musk", False, 476, 0, [269, 207], 0, 166, 0, "42.0,-198.0,-109.0,-75.0,"),
                 Case("promotergene", False, 106, 0, [53, 53], 57, 0, 0,
                      "g,c,c,t,t,c,t,c,c,a,a,a,a,c,g,t,g,t,t,t,t,t,t,g,t,t,g,t,t,a,a,t,t,c,g,g,"
                      "t,g,t,a,g,a,c,t,t,g,t,a,a,a,c,c,t,a,a,a,t,+"),
                 Case("spam", False, 4601, 0, [2788, 1813], 0, 57, 0, "0.0,0.64,0.64,0.0,0.32,"),
                 Case("ticdata", False, 9822, 0, [9236, 586], 62, 23, 0,
                      "'Lower class large families',1.0,3.0,30-40,'Family with grown ups','0%',"),
                 # ddalpha's: numbers, the class a number or a word, in its values' order.
                 Case("banknoten", False, 200, 0, [100, 100], 0, 6, 0,
                      "214.8,131.0,131.1,9.0,9.7,141.0,0"),
                 Case("bloodtransfusion", False, 748, 0, [570, 178], 0, 3, 0, "2.0,50.0,98.0,1"),
                 Case("bupa", False, 345, 0, [145, 200], 0, 6, 0, "85.0,92.0,45.0,27.0,31.0,0.0,1"),
                 Case("haberman", False, 306, 0, [225, 81], 0, 3, 0, "30.0,64.0,1.0,1"),
                 Case("heart", False, 270, 0, [150, 120], 0, 13, 0,
                      "70.0,1.0,4.0,130.0,322.0,0.0,2.0,109.0,0.0,2.4,2.0,3.0,3.0,2"),
                 Case("indian_liver_patient", False, 579, 0, [414, 165], 0, 10, 0,
                      "65.0,1.0,0.7,0.1,187.0,16.0,18.0,6.8,3.3,0.9,1"),
                 Case("vertebral_column", False, 310, 0, [210, 100], 0, 6, 0,
                      "63.03,22.55,39.61,40.48,98.67,-0.25,AB"))
        for case in cases:
            entry = datasets.REGISTRY[case.name]
            with self.subTest(case.name), tempfile.TemporaryDirectory() as directory:
                skip_unless_installed(self, entry)
                files = ["data.arff"] + ["test.arff"] * case.split
                done = subprocess.run([COMMAND, case.name, files[0]]
                                      + ["--test", "test.arff"] * case.split,
                                      cwd=directory, capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
                self.assertEqual(sorted(os.listdir(directory)), files)
                paths = [os.path.join(directory, f) for f in files]
                read = inputs.load(*paths[:1], test_path=(paths[1:] or [None])[0])
                self.assertEqual((len(read.lines), len(read.test or []), read.classes),
                                 (case.examples, case.test, len(case.counts)))
                self.assertEqual(read.notes, [])
                with open(paths[0]) as f:
                    text = f.read()
                parsed = arff.loads(text)
                attributes = parsed["attributes"]
                self.assertEqual(attributes[-1][0], "class")
                kinds = [isinstance(kind, list) for _, kind in attributes[:-1]]
                self.assertEqual((sum(kinds), kinds.count(False)), (case.nominal, case.numeric))
                classes = attributes[-1][1]
                self.assertEqual([sum(row[-1] == c for row in parsed["data"]) for c in classes],
                                 case.counts)
                rows = text.split("@data\n")[1].splitlines()
                self.assertTrue(rows[0].startswith(case.first), rows[0][:len(case.first) + 20])
                self.assertEqual(sum(row.split(",").count("?") for row in rows), case.missing)
                self.assertEqual(
                    (case.examples + case.test, case.nominal + case.numeric, len(case.counts)),
                    (entry.examples, entry.attributes, entry.classes))
                self.assertEqual(entry.problem,
                                 "binary" if len(case.counts) == 2 else "multi-class")

    def test_the_registry_states_each_dataset_as_it_loads(self):
        for name, entry in datasets.REGISTRY.items():
            with self.subTest(name):
                skip_unless_installed(self, entry)
                dataset = entry.load()
                self.assertEqual((len(dataset.target), len(dataset.features),
                                  len(dataset.classes)),
                                 (entry.examples, entry.attributes, entry.classes))
                self.assertEqual(len(set(dataset.target)), entry.classes,
                                 "every declared class has examples")
                self.assertEqual(len(dataset.target) - (dataset.training or len(dataset.target)),
                                 entry.test)


if __name__ == "__main__":
    unittest.main()
