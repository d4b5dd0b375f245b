"""The installed tree: the build installed under a temporary DESTDIR and prefix, the package
alkit where Debian's Python looks under the prefix, a man page for every command, an experiment
run by the installed alkit-experiment from another directory with nothing of the source tree on
its paths, the package imported from there, and the uninstall that leaves none of it behind."""

import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from test_experiment import dataset

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.realpath(os.path.join(HERE, "..", ".."))
BUILD = os.path.realpath(os.environ["ALKIT_BUILD"])
CMAKE = os.environ["ALKIT_CMAKE"]
PREFIX = "/opt/alkit"
PROGRAMS = ("carve", "unweigh", "duoquery", "polyquery", "costing", "duovote", "polyvote",
            "soloscore")
COMMANDS = PROGRAMS + ("alkit-experiment",)
PACKAGE = "lib/python3/dist-packages/alkit"
# The package's modules and the Weka helper, by their path within it, and the programs' rules.
KIT = sorted([os.path.relpath(p, os.path.join(SOURCE, "experiment", "alkit"))
              for pattern in ("**/*.py", "**/*.java")
              for p in glob.glob(os.path.join(SOURCE, "experiment", "alkit", pattern),
                                 recursive=True)] + ["rules.hpp"])


def read(path):
    with open(path) as f:
        return f.read()


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, _, names in os.walk(root) for n in names)


class Install(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.stage = os.path.join(directory.name, "stage")
        self.work = os.path.join(directory.name, "work")
        self.root = self.stage + PREFIX
        self.env = {**os.environ, "DESTDIR": self.stage}

    def cmake(self, *arguments):
        done = subprocess.run([CMAKE, *arguments], env=self.env, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)

    def test_install_run_from_elsewhere_and_uninstall(self):
        # Every install rule is in CMake's default component; naming it gives this install a
        # manifest of its own, leaving the install_manifest.txt of a make install alone.
        manifest = os.path.join(BUILD, "install_manifest_Unspecified.txt")
        self.addCleanup(lambda: os.path.exists(manifest) and os.remove(manifest))
        self.cmake("--install", BUILD, "--prefix", PREFIX, "--component", "Unspecified")

        self.assertIn("methods/uncertainty.py", KIT)
        self.assertIn("learners/WekaLearner.java", KIT)
        expected = sorted([f"bin/{c}" for c in COMMANDS] + [f"{PACKAGE}/{k}" for k in KIT]
                          + [f"share/man/man1/{c}.1" for c in COMMANDS])
        self.assertEqual(files_under(self.stage), [PREFIX[1:] + "/" + f for f in expected])
        self.assertEqual(sorted(read(manifest).split("\n")), [f"{PREFIX}/{f}" for f in expected])
        for command in COMMANDS:
            page = read(os.path.join(self.root, "share", "man", "man1", command + ".1"))
            self.assertIn(f'.TH {command.upper()} "1"', page)
            self.assertIn(f".SH NAME\n{command} \\- ", page)
            self.assertIn(f".SH SYNOPSIS\n.B {command}\n", page)
        kit_page = read(os.path.join(self.root, "share", "man", "man1", "alkit-experiment.1"))
        self.assertIn("usage: alkit\\-experiment", kit_page)
        self.assertIn("\\fB\\-\\-schedule\\fR", kit_page)
        self.assertIn("PREFIX/bin", kit_page)
        # The kit, its command and the pages name no path of this machine's trees (the programs'
        # debugging information does).
        for name in expected:
            if name not in (f"bin/{p}" for p in PROGRAMS):
                content = read(os.path.join(self.root, name))
                self.assertNotIn(SOURCE, content, name)
                self.assertNotIn(BUILD, content, name)

        os.mkdir(self.work)
        dataset(os.path.join(self.work, "points.arff"), 2, 120, 3)
        # Modules of the user's where the command runs are none of the kit's.
        os.mkdir(os.path.join(self.work, "alkit"))
        hostile = ["argparse.py", "numpy.py", "sklearn.py", os.path.join("alkit", "__init__.py")]
        for name in hostile:
            with open(os.path.join(self.work, name), "w") as f:
                f.write("open('ran-' + __name__, 'w').close()\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE", "ALKIT_BIN")}
        done = subprocess.run([os.path.join(self.root, "bin", "alkit-experiment"), "points.arff",
                               "--out", "out", "--schedule", "0:40", "--runs", "3", "--repeats", "1"],
                              cwd=self.work, env=env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("points.arff: 2 classes, 120 examples"), done.stdout)
        self.assertIn("seed 1 committee trained", done.stderr)
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["alkit", "argparse.py", "numpy.py", "out", "points.arff", "sklearn.py"])
        out = os.path.join(self.work, "out")
        self.assertEqual(sorted(os.listdir(out)), sorted(
            [f"{m}-1.curve" for m in ("active", "all", "bagged", "bootstrap", "passive",
                                      "uncertainty", "uniform", "weighted-passive")]
            + [".alkit-outputs", "curves-all.png", "curves.png", "report.html", "results.csv",
               "results.json",
               "seed-1", "summary.txt"]))
        with open(os.path.join(out, "results.json")) as f:
            self.assertEqual(json.load(f)["settings"]["bin"], os.path.join(self.root, "bin"))
        # The user's own Python in that directory would import them.
        shutil.rmtree(os.path.join(self.work, "alkit"))
        for name in hostile[:-1]:
            os.remove(os.path.join(self.work, name))

        # The package as a library, from another directory, the source tree nowhere on the path.
        done = subprocess.run(["/usr/bin/python3", "-c", "import alkit, alkit.methods;"
                               " print(alkit.VERSION, alkit.__file__, len(alkit.methods.REGISTRY))"],
                              cwd=self.work, capture_output=True, text=True,
                              env={**env, "PYTHONDONTWRITEBYTECODE": "1",
                                   "PYTHONPATH": os.path.dirname(os.path.join(self.root, PACKAGE))})
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        version, where, methods = done.stdout.split()
        self.assertEqual(version, read(os.path.join(SOURCE, "CMakeLists.txt")).split(
            "project(alkit VERSION ", 1)[1].split()[0])
        self.assertEqual(os.path.realpath(where),
                         os.path.realpath(os.path.join(self.root, PACKAGE, "__init__.py")))
        # A method per module of the package, but for those of what they share (_NAME).
        self.assertEqual(int(methods), len([p for p in glob.glob(os.path.join(
            SOURCE, "experiment", "alkit", "methods", "*.py"))
            if not os.path.basename(p).startswith("_")]))
        # The installed command writes no bytecode into the prefix.
        self.assertEqual([n for n in files_under(self.stage) if "__pycache__" in n], [])

        # Without the install's DESTDIR, the uninstall would remove files of the live tree.
        self.addCleanup(lambda: os.path.exists(manifest + ".destdir")
                        and os.remove(manifest + ".destdir"))
        staged = files_under(self.stage)
        done = subprocess.run([CMAKE, f"-DMANIFEST={manifest}", "-P",
                               os.path.join(SOURCE, "cmake", "uninstall.cmake")],
                              env={k: v for k, v in os.environ.items() if k != "DESTDIR"},
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"the install {manifest} lists was staged under DESTDIR={self.stage}:"
                      f" uninstall with the same DESTDIR (make uninstall DESTDIR={self.stage});"
                      " nothing removed", " ".join(done.stderr.split()))
        self.assertEqual(files_under(self.stage), staged)
        self.cmake(f"-DMANIFEST={manifest}", "-P", os.path.join(SOURCE, "cmake", "uninstall.cmake"))
        self.assertEqual(files_under(self.stage), [])
        self.assertFalse(os.path.exists(os.path.join(self.root, PACKAGE)))
        self.assertTrue(os.path.isdir(os.path.join(self.root, "bin")))


if __name__ == "__main__":
    unittest.main()
