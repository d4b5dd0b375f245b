"""The kit's pure parts on small hand-made inputs: the schedule, passive learning's draws, the
method registry, the settings' refusals and defaults, the sweep's findings and grid, the plot's
mean over seeds, the programs' rules, the curve files and the commands' exit statuses."""

import ast
import html
import json
import math
import os
import pickle
import random
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from collections import namedtuple
import warnings

import numpy

from alkit import (curves, datasets, lines, measures, methods, plot, report, rules, seed,
                   settings, sweep, tables, verdict)
from alkit.curves import Row
from alkit.errors import KitError, OptionError
from alkit.learners import estimator
from alkit.programs import Walk
from alkit.methods import _pool, adaptive, density, qbc, uncertainty, weighted_passive
from alkit.schedule import Schedule, within
from test_experiment import Scratch

KIT = os.path.dirname(os.path.dirname(os.path.abspath(rules.__file__)))
HEADER = os.path.normpath(os.path.join(KIT, "..", "common", "rules.hpp"))


def child(code, path=KIT, **kwargs):
    """Runs code in a fresh interpreter with path as the kit's directory."""
    env = dict(os.environ, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, **kwargs)


def rows(*points):
    """A curve of (labels, error rate) points, seen counting from 1 by the cadence."""
    return [Row(1 + 10 * i, labels, round(error), float(error), float(labels), float(labels))
            for i, (labels, error) in enumerate(points)]


class TemporaryDirectory(Scratch):
    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)


class ScheduleTest(unittest.TestCase):
    def test_parse(self):
        for text, expected in (("all", Schedule(0, 10)), ("auto", None), ("50:20", Schedule(50, 20)),
                               ("0:10", Schedule(0, 10)), ("7:300", Schedule(7, 300))):
            with self.subTest(text=text):
                self.assertEqual(Schedule.parse(text), expected)
                if expected is not None:
                    self.assertEqual(Schedule.parse(expected.text()), expected)
        self.assertEqual(Schedule(0, 10).text(), "all")
        for text in ("50:15", "50:0", "50:5", "50", ":20", "-5:10", "50:20:30", "5:-10", "garbage",
                     "", "ALL"):
            with self.subTest(text=text), self.assertRaisesRegex(OptionError, "--schedule"):
                Schedule.parse(text)

    def test_auto_steps_about_twelve_points_across_the_stream(self):
        for stream, step in ((0, 10), (50, 10), (120, 10), (121, 20), (1200, 100), (1201, 110)):
            with self.subTest(stream=stream):
                self.assertEqual(Schedule.auto(stream), Schedule(50, step))

    def test_points(self):
        walk = Walk(log=((1, 0), (11, 2), (21, 3), (31, 5)), queried=6)
        every = Schedule(0, 10)
        cases = [
            # schedule, stream, offset, final, expected (seen, queried)
            (every, 35, 0, True, [(1, 0), (11, 2), (21, 3), (31, 5), (35, 6)]),
            # The last retrain point is the stream's end: not scored twice.
            (every, 31, 0, True, [(1, 0), (11, 2), (21, 3), (31, 5)]),
            (every, 35, 0, False, [(1, 0), (11, 2), (21, 3), (31, 5)]),
            (Schedule(11, 20), 35, 0, True, [(1, 0), (11, 2), (21, 3), (35, 6)]),
            # The end is a retrain point the schedule skips: scored as the end.
            (Schedule(0, 20), 31, 0, True, [(1, 0), (21, 3), (31, 6)]),
            (every, 35, 100, True, [(101, 0), (111, 2), (121, 3), (131, 5), (135, 6)]),
            # The schedule is of the whole stream's seen: the offset moves what is scheduled.
            (Schedule(105, 20), 35, 100, True, [(101, 0), (121, 3), (135, 6)]),
            (Schedule(105, 20), 35, 100, False, [(101, 0), (121, 3)]),
        ]
        for schedule, stream, offset, final, expected in cases:
            with self.subTest(schedule=schedule, stream=stream, offset=offset, final=final):
                self.assertEqual(schedule.points(walk, stream, offset, final), expected)
        self.assertEqual(every.points(Walk((), 0), 0), [(0, 0)])

    def test_a_budget_ends_the_walk_at_its_last_retrain_point_within_it(self):
        walk = Walk(log=((1, 0), (11, 2), (21, 3), (31, 5)), queried=6)
        cases = [
            # paid before the walk, budget, expected walk, stream, cut
            (10, None, walk, 35, False),
            (10, 16, walk, 35, False),  # the whole walk's 6 queries fit
            (10, 15, Walk(((1, 0), (11, 2), (21, 3), (31, 5)), 5), 31, True),
            (10, 14, Walk(((1, 0), (11, 2), (21, 3)), 3), 21, True),
            (10, 12, Walk(((1, 0), (11, 2)), 2), 11, True),
            (10, 10, Walk(((1, 0),), 0), 1, True),
            # Nothing within it: the walk ends before its first example.
            (10, 9, Walk((), 0), 0, True),
        ]
        for paid, budget, expected, stream, cut in cases:
            with self.subTest(paid=paid, budget=budget):
                self.assertEqual(within(walk, 35, paid, budget), (expected, stream, cut))
        # Cut, the end is the last point within the budget, scored whatever the schedule.
        cut, reach, _ = within(walk, 35, 10, 14)
        self.assertEqual(Schedule(0, 20).points(cut, reach), [(1, 0), (21, 3)])
        cut, reach, _ = within(walk, 35, 10, 12)
        self.assertEqual(Schedule(0, 20).points(cut, reach), [(1, 0), (11, 2)])


class PassiveSetsTest(unittest.TestCase):
    def test_nested_draws_in_stream_order(self):
        stream = [f"line {i}" for i in range(12)]
        bootstrap, labels = 3, [3, 4, 7, 11, 15]
        for draw_seed in (1, 2, 4294967295):
            with self.subTest(seed=draw_seed):
                sets = seed.passive_sets(labels, bootstrap, stream, draw_seed)
                order = list(range(len(stream)))
                random.Random(draw_seed).shuffle(order)
                self.assertEqual(sets, [[stream[i] for i in sorted(order[:n - bootstrap])]
                                        for n in labels])
                self.assertEqual([len(s) for s in sets], [0, 1, 4, 8, 12])
                for smaller, larger in zip(sets, sets[1:]):
                    self.assertLessEqual(set(smaller), set(larger))
                for chosen in sets:
                    self.assertEqual(chosen, sorted(chosen, key=stream.index))
        self.assertNotEqual(seed.passive_sets([8], 3, stream, 1), seed.passive_sets([8], 3, stream, 2))


class SeedResultTest(unittest.TestCase):
    def test_a_methods_own_figures_round_trip_and_others_are_damage(self):
        rows = [Row(1, 5, 2, 20.0, 5.0, 5.0), Row(11, 9, 1, 10.0, 9.0, 9.0)]
        result = seed.SeedResult(1, 30, 5, 25, 10, 40.0, 16.0, {"uniform": rows},
                                 {"uniform": 0.5}, classes=2,
                                 figures={**seed.method_figures(), "uniform_queried": 12.5})
        data = json.loads(json.dumps(result.to_json()))
        # Every method's figure at the top of the seed's object, None where it did not run.
        self.assertEqual(data["uniform_queried"], 12.5)
        self.assertIsNone(data["segment_disagreement"])
        self.assertNotIn("curves", result.figures_json())
        self.assertEqual(seed.SeedResult.from_json(data), result)
        with self.assertRaisesRegex(ValueError, "a damaged result: unknown figures bogus"):
            seed.SeedResult.from_json({**data, "bogus": 1})
        with self.assertRaisesRegex(ValueError, "a damaged result"):
            seed.SeedResult.from_json({k: v for k, v in data.items() if k != "queried"})


class UncertaintyBatchTest(unittest.TestCase):
    def test_refits_of_a_fixed_and_a_growing_batch(self):
        fixed = settings.configure("points.arff", batch=10)
        share = settings.configure("points.arff", batch="10%")
        self.assertEqual((share.batch, share.batch_share), (10, 0.1))
        cases = [
            # settings, labelled, count, the batches (one refit before each)
            (fixed, 24, 24, []),
            (fixed, 24, 60, [10, 10, 10, 6]),
            (share, 24, 60, [10, 10, 10, 6]),  # 10% of under 100 labels: the floor
            (share, 100, 140, [10, 11, 13, 6]),  # ceil(10% of 100, 110, 121)
            (share, 1000, 1500, [100, 110, 121, 134, 35]),
            (settings.configure("points.arff", batch="50%"), 30, 100, [15, 23, 32]),
        ]
        for s, labelled, count, batches in cases:
            with self.subTest(batch=s.batch, share=s.batch_share, labelled=labelled):
                self.assertEqual(_pool.steps(s, labelled, count), batches)
        # The refits grow with the logarithm of the labels, not their square.
        self.assertEqual(len(_pool.steps(fixed, 100, 5000)), 490)
        self.assertEqual(len(_pool.steps(share, 100, 5000)), 41)


def ballots(*counts):
    """The members' votes (a list per member) on examples where counts[k][c] members vote for
    class c on example k."""
    columns = [[c for c, n in enumerate(example) for _ in range(n)] for example in counts]
    return [list(member) for member in zip(*columns)]


class QueryByCommitteeTest(unittest.TestCase):
    def test_vote_entropy_most_spread_first_ties_by_stream_order(self):
        # Ten members, three classes; examples 3, 4 and 5 share their counts on other classes,
        # which summed in class order differ in the last bit.
        votes = ballots((10, 0, 0), (5, 5, 0), (0, 5, 5), (1, 4, 5), (5, 4, 1), (4, 1, 5),
                        (7, 3, 0))
        entropy = measures.vote_entropy(votes)
        spread = -(0.1 * math.log(0.1) + 0.4 * math.log(0.4) + 0.5 * math.log(0.5))
        for k, expected in enumerate([0, math.log(2), math.log(2), spread, spread, spread,
                                      -(0.7 * math.log(0.7) + 0.3 * math.log(0.3))]):
            self.assertAlmostEqual(entropy[k], expected, places=12)
        self.assertEqual(entropy[3], entropy[4])
        self.assertEqual(entropy[4], entropy[5])
        cases = [
            (list(range(7)), [3, 4, 5, 1, 2, 6, 0]),
            ([0, 2, 4, 6], [4, 2, 6, 0]),  # the others picked already
            ([], []),
        ]
        for candidates, expected in cases:
            with self.subTest(candidates=candidates):
                self.assertEqual(_pool.rank(entropy, set(range(7)) - set(candidates)), expected)

    def test_the_committee_of_a_batch_is_the_seeded_generators_draws(self):
        labelled = [f"{i},a" for i in range(12)]
        rng = random.Random("qbc-7-2")
        drawn = [[line for line in labelled if rng.random() < rules.INCLUSION]
                 for _ in range(3)]
        self.assertEqual(qbc.resample(labelled, 3, 7, 2), drawn)
        self.assertEqual(len({tuple(member) for member in drawn}), 3)
        # Another batch or another seed draws another committee.
        self.assertNotEqual(qbc.resample(labelled, 3, 7, 3), drawn)
        self.assertNotEqual(qbc.resample(labelled, 3, 8, 2), drawn)


class DensityTest(TemporaryDirectory):
    # A cluster and, second in stream order, an outlier far from it.
    VECTORS = numpy.array([[1, 0], [0, 1], [1, 0.1], [1, -0.1], [0.9, 0]])

    def test_density_is_the_mean_cosine_similarity_to_the_pool(self):
        from sklearn.metrics.pairwise import cosine_similarity
        opposed = numpy.array([[1, 0], [1, 0], [-1, 0.01]])
        for vectors in (self.VECTORS, opposed, numpy.array([[2.0, 0], [0, 0]])):
            with self.subTest(vectors=vectors.tolist()):
                numpy.testing.assert_allclose(
                    measures.density(vectors),
                    numpy.maximum(cosine_similarity(vectors).mean(axis=1), 0), atol=1e-12)
        # The opposed example's mean is negative: weighted 0.
        self.assertEqual(measures.density(opposed)[2], 0)

    def test_a_dense_example_before_an_outlier_of_equal_uncertainty(self):
        p = numpy.array([[0.85, 0.15], [0.6, 0.4], [1, 0], [0.95, 0.05], [0.6, 0.4]])
        pool = _pool.Pool.of(self.VECTORS)
        # Identical vectors: every density 1, the weights flat.
        flat = _pool.Pool.of(numpy.ones((5, 2)))
        cases = [
            # measure, probabilities or None (confidences only), the order
            ("least-confident", p, [4, 0, 1, 3, 2]),
            ("least-confident", None, [4, 0, 1, 3, 2]),
            ("margin", p, [4, 0, 1, 3, 2]),  # 1 - margin: negative, the dense would be last
            ("entropy", p, [4, 0, 3, 1, 2]),
        ]
        for measure, probabilities, expected in cases:
            with self.subTest(measure=measure, probabilities=probabilities is not None):
                confidences = p.max(axis=1) if probabilities is None else None

                def ranked(method, on):
                    view = _pool.View(on, probabilities, confidences, measure)
                    return _pool.rank(method.score(view), ())

                self.assertEqual(ranked(density, pool), expected)
                # Uncertainty alone takes the outlier first, by stream order; flat weights
                # give its order.
                self.assertEqual(ranked(uncertainty, pool)[0], 1)
                self.assertEqual(ranked(density, flat), ranked(uncertainty, pool))
        self.assertEqual(_pool.rank(density.score(_pool.View(pool, p, None, "margin")), {2, 4}),
                         [0, 1, 3])

    def test_the_next_batch_from_the_labels_so_far(self):
        p = numpy.array([[0.85, 0.15], [0.6, 0.4], [1, 0], [0.95, 0.05], [0.6, 0.4]])
        batch = _pool.next_batch(self.VECTORS, [4], p, 2, method="density")
        self.assertEqual(batch.indices, (0, 1))
        self.assertEqual(batch.why()[1], f"example 1: density (least-confident) {batch.scores[1]:.6g}")
        self.assertEqual(_pool.next_batch(self.VECTORS, [], None, 3, method="uncertainty",
                                          confidences=p.max(axis=1)).indices, (1, 4, 0))
        for options, message in [({"method": "qbc"}, "qbc: not a method that scores a pool"),
                                 ({"method": "passive"}, "passive: not a method"),
                                 ({"measure": "bogus"}, "--uncertainty bogus"),
                                 ({"probabilities": None}, "needs the model's probabilities")]:
            with self.subTest(options=options):
                given = {"probabilities": p, **options}
                with self.assertRaisesRegex(OptionError, message):
                    _pool.next_batch(self.VECTORS, [], size=2, **given)

    def test_features_as_the_builtin_learner_encodes_them(self):
        path = self.write("pool.arff", "@relation r\n@attribute x numeric\n"
                          "@attribute shade {light, dark}\n@attribute class {a, b}\n@data\n"
                          "1,light,a\n?,dark,b\n3,?,a\n")
        table = tables.Reader().read(path)
        # A missing number is its column's mean; a nominal value one-hot, a missing one none.
        numpy.testing.assert_array_equal(tables.features(table),
                                         [[1, 1, 0], [2, 0, 1], [3, 0, 0]])


class WeightsTest(unittest.TestCase):
    LINES = ["1,a, 1.000000", "2,b, 1.000000", "3,a, 0.100000", "4,b, 0.100000"]

    def test_normalised_weights_have_mean_one_and_keep_every_ratio(self):
        weights = [1.0, 1.0, 0.1, 0.1]
        self.assertEqual(seed.normalised(self.LINES, weights),
                         ["1,a, 1.818182", "2,b, 1.818182", "3,a, 0.181818", "4,b, 0.181818"])
        self.assertEqual(seed.normalised(self.LINES[:2], [1.0, 1.0]), self.LINES[:2])
        self.assertEqual(seed.normalised(["1,a, 0.000000"], [0.0]), ["1,a, 0.000000"])
        self.assertEqual(seed.normalised([], []), [])

    def test_weighted_passive_carries_the_walks_own_mix_of_weights(self):
        stream = [f"{i},a" for i in range(12)]
        # The walk's stream labels: a disagreement weighs 0.1, an agreement query 1.
        walk = [0.1, 1.0, 0.1, 0.1, 1.0, 0.1, 1.0, 0.1]
        bootstrap, labels = 3, [3, 5, 8, 11]
        order = seed.passive_order(len(stream), 9)
        order_drawn = list(range(12))
        random.Random(9).shuffle(order_drawn)
        self.assertEqual(order, order_drawn)
        sets = weighted_passive.weighted_sets(labels, bootstrap, stream, walk, order)
        weight = {}
        for count, chosen, plain in zip(labels, sets,
                                        seed.passive_sets(labels, bootstrap, stream, 9)):
            cut = [lines.cut_weight("set", 0, line) for line in chosen]
            # Passive learning's labels, in stream order, with the walk's weights as many of each.
            self.assertEqual([line for line, _ in cut], plain)
            self.assertEqual(sorted(w for _, w in cut), sorted(walk[: count - bootstrap]))
            for line, w in cut:
                self.assertEqual(weight.setdefault(line, w), w, "a label keeps its weight")
        # The k-th label drawn takes the walk's k-th weight.
        self.assertEqual([weight[stream[i]] for i in order[:8]], walk)

    def test_the_adaptive_committee_draws_every_label_with_the_inclusion_probability(self):
        self.assertEqual(adaptive.members(self.LINES),
                         [f"{i},{c}, {rules.INCLUSION:.6f}" for i, c in
                          ((1, "a"), (2, "b"), (3, "a"), (4, "b"))])
        votes = [[0, 1, 1, 2], [0, 1, 0, 2], [0, 1, 1, 1]]
        self.assertEqual(measures.disagreement(votes), 0.5)
        self.assertEqual(measures.disagreement([[0, 1]] * 3), 0.0)
        self.assertEqual(measures.disagreement([[]] * 3), 0.0)


class MethodsTest(unittest.TestCase):
    ALL = list(methods.REGISTRY)

    def test_registry(self):
        from matplotlib.colors import is_color_like
        # The registry's order is the ranks'; the kit compares with active and passive learning.
        self.assertEqual(self.ALL, sorted(self.ALL, key=lambda n: methods.REGISTRY[n].rank))
        self.assertLessEqual({"active", "passive"}, set(self.ALL))
        # Told apart in tables and plots: ranks, titles and colours are each their own.
        for field in ("rank", "label", "colour"):
            values = [getattr(m, field) for m in methods.REGISTRY.values()]
            self.assertEqual(len(set(values)), len(values), field)
        levels = [n for n, m in methods.REGISTRY.items() if m.level]
        for name, m in methods.REGISTRY.items():
            with self.subTest(method=name):
                self.assertEqual(m.name, name)
                self.assertTrue(callable(m.curve))
                self.assertTrue(m.score is None or callable(m.score))
                self.assertTrue(is_color_like(m.colour), m.colour)
                self.assertIn(m.line, ("-", "--", "-.", ":"))
                self.assertLessEqual(set(m.headline), set(m.baselines))
                self.assertLessEqual(set(m.baselines), set(self.ALL) - set(levels) - {name})
                if m.level:
                    self.assertEqual(m.baselines, ())
        self.assertFalse([pair for pair in methods.comparison_pairs(self.ALL)
                          if set(pair) & set(levels)])

    def test_comparison_and_headline_pairs(self):
        every = methods.comparison_pairs(self.ALL)
        defined = {(n, b) for n, m in methods.REGISTRY.items() for b in m.baselines}
        self.assertEqual(set(every), defined)
        self.assertEqual(len(every), len(defined))
        # Baseline by baseline, each's methods in the registry's order.
        place = {n: k for k, n in enumerate(self.ALL)}
        self.assertEqual(every, sorted(every, key=lambda p: (place[p[1]], place[p[0]])))
        subsets = [self.ALL, [n for n in self.ALL if n != "bagged"],
                   [n for n in self.ALL if n != "passive"], self.ALL[::2], ["passive", "active"],
                   [n for n, m in methods.REGISTRY.items() if m.level] + ["active"], []]
        for names in subsets:
            with self.subTest(names=names):
                # Only among the methods run, whatever the order given.
                pairs = methods.comparison_pairs(names)
                self.assertEqual(pairs, [p for p in every if set(p) <= set(names)])
                self.assertEqual(methods.comparison_pairs(names[::-1]), pairs)
                self.assertEqual(methods.headline_pairs(names),
                                 [(m, b) for m, b in pairs if b in methods.REGISTRY[m].headline])
        self.assertEqual(methods.comparison_pairs(["passive", "active"]), [("active", "passive")])
        # A run's plot: the headline comparisons' methods and the levels, in the registry's
        # order; the rest, such as uniform and adaptive, in the plot of every method.
        shown = {m for pair in methods.headline_pairs(self.ALL) for m in pair}
        self.assertEqual(methods.plotted_first(self.ALL),
                         [n for n in self.ALL if n in shown or methods.REGISTRY[n].level])
        self.assertNotIn("uniform", methods.plotted_first(self.ALL))
        self.assertEqual(methods.plotted_first(["uniform", "adaptive"]), ["adaptive", "uniform"])
        self.assertEqual(methods.plotted_first(["uniform", "passive", "all"]),
                         ["passive", "uniform", "all"])

    def test_a_method_is_one_module(self):
        """A module dropped into the methods' package is a method for the registry, the
        settings, the comparisons and the command line, with nothing else changed."""
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "alkit")
            shutil.copytree(os.path.join(KIT, "alkit"), copy,
                            ignore=shutil.ignore_patterns("__pycache__"))
            shutil.copy(HEADER, os.path.join(copy, "rules.hpp"))
            with open(os.path.join(copy, "methods", "probe.py"), "w") as f:
                f.write("from . import Method, Option\n\n\ndef curve(seed, scorer):\n    return []\n\n\n"
                        "DEPTH = Option('probe_depth', 3, 'how deep', parse=lambda v: {'probe_depth':"
                        " int(v)})\n"
                        "METHOD = Method('probe', 23, curve, 'tab:olive', baselines=('passive',),"
                        " headline=('passive',), options=(DEPTH,))\n")
            done = child("""
                import json
                from alkit import cli, methods, settings
                names = list(methods.REGISTRY)
                print(json.dumps({
                    "names": names, "pairs": methods.comparison_pairs(names),
                    "headline": methods.headline_pairs(["active", "passive", "probe"]),
                    "default": settings.configure("x.arff").methods,
                    "chosen": settings.configure("x.arff", methods="probe,passive").methods,
                    "help": cli.experiment_parser("run").format_help(),
                    "own": settings.configure("x.arff", probe_depth="5").fingerprint()["methods"]}))
                """, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        found = json.loads(done.stdout)
        # In the registry's order by its rank, 23: after passive learning, before bagged.
        rank = {n: m.rank for n, m in methods.REGISTRY.items()} | {"probe": 23}
        names = sorted(rank, key=rank.get)
        self.assertEqual(found["names"], names)
        pairs = [list(p) for p in methods.comparison_pairs(self.ALL)]
        before = len([m for m, b in pairs if b == "passive" and rank[m] < 23])
        self.assertEqual(found["pairs"], pairs[:before] + [["probe", "passive"]] + pairs[before:])
        self.assertEqual(found["headline"], [["active", "passive"], ["probe", "passive"]])
        self.assertEqual(found["default"],
                         [n for n in names if n == "probe" or methods.REGISTRY[n].default])
        self.assertEqual(found["chosen"], ["passive", "probe"])
        # Its option in a group of its own, in the fingerprint of a run of it.
        self.assertRegex(found["help"], r"\noptions of probe:\n  --probe-depth PROBE_DEPTH\s+how deep"
                         r" \(default: 3\)")
        self.assertEqual(found["own"]["probe"], {"probe_depth": 5})


def layers(readme):
    """README's table of the kit's package, top to bottom: per row, the modules it names (a
    subpackage by its folder)."""
    section = readme[readme.index("The kit's package, experiment/alkit/, top to bottom"):]
    table = section[section.index("| module |"):].split("\n\n")[0].splitlines()[2:]
    return [re.findall(r"(\w+)(?:\.py|/)", row.split("|")[1]) for row in table]


def imports(package):
    """(module's path, line, its unit, the unit imported) for every relative import in the
    package, wherever it stands (top level or in a function). A unit is a module's name, a
    subpackage's folder, or "__init__" for the package itself; reading the package's VERSION is
    left out."""
    def unit_of(parts):
        return parts[0] if os.path.exists(os.path.join(package, parts[0] + ".py")) \
            or os.path.isdir(os.path.join(package, parts[0])) else "__init__"

    found = []
    for folder, _, names in os.walk(package):
        for name in sorted(n for n in names if n.endswith(".py")):
            path = os.path.join(folder, name)
            parts = os.path.relpath(path, package)[:-3].split(os.sep)
            with open(path) as f:
                tree = ast.parse(f.read(), path)
            for node in ast.walk(tree):
                if not isinstance(node, ast.ImportFrom) or not node.level:
                    continue
                base = parts[:len(parts) - node.level]
                targets = [base + node.module.split(".")] if node.module else \
                    [base + [alias.name] for alias in node.names]
                for target in targets:
                    if target != ["VERSION"]:
                        found.append((os.path.relpath(path, package), node.lineno,
                                      parts[0], unit_of(target)))
    return found


class LayersTest(unittest.TestCase):
    def test_each_module_imports_only_those_below_it(self):
        with open(os.path.join(KIT, "..", "README.md")) as f:
            rows = layers(f.read())
        level = {name: k for k, names in enumerate(rows) for name in names}
        package = os.path.join(KIT, "alkit")
        units = {n[:-3] if n.endswith(".py") else n for n in os.listdir(package)
                 if n.endswith(".py") or os.path.isfile(os.path.join(package, n, "__init__.py"))}
        # Every module of the package has its row.
        self.assertEqual(units - set(level), set())
        upward = [f"{path}:{line} imports {target}" for path, line, unit, target in imports(package)
                  if unit != target and level[target] < level[unit]]
        self.assertEqual(upward, [])

    def test_an_upward_import_is_found(self):
        rows = [["top"], ["middle", "beside"], ["bottom"]]
        with tempfile.TemporaryDirectory() as folder:
            for name, text in [("top.py", "from . import middle\n"),
                               ("middle.py", "from .beside import x\n\n\ndef f():\n"
                                "    from .top import y\n"),
                               ("beside.py", "from . import VERSION, bottom\n"),
                               ("bottom.py", "")]:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
            found = imports(folder)
        level = {name: k for k, names in enumerate(rows) for name in names}
        self.assertEqual(sorted((path, line, target) for path, line, unit, target in found
                                if level[target] < level[unit]), [("middle.py", 5, "top")])


class ClassAttributeTest(TemporaryDirectory):
    ARFF = ("@relation r\n@attribute kind {a, b}\n@attribute x numeric\n"
            "@attribute shade {light, dark}\n@data\n")

    def test_an_arff_files_class_by_name_or_number(self):
        from alkit import inputs
        data = self.write("kind.arff", self.ARFF + "a,1,light\nb,2.5,dark\na,?,dark\nb,4,light\n")
        test = self.write("test.arff", self.ARFF + "b,3,light\n")
        for chosen in ("kind", "1"):
            with self.subTest(chosen=chosen):
                found = inputs.load(data, chosen, test)
                self.assertEqual(found.class_attribute, "kind")
                self.assertEqual(found.lines, ["1.0,light,a", "2.5,dark,b", "?,dark,a",
                                               "4.0,light,b"])
                self.assertEqual(found.numbers, [0, 1, 0, 1])
                self.assertEqual(found.test, ["3.0,light,b"])
                # Written as OUT/data.arff, the class last.
                self.assertIn("@ATTRIBUTE kind {a, b}\n\n@DATA\n", found.csv_arff)
                self.assertTrue(found.csv_arff.endswith("4.0,light,b\n"))
        last = inputs.load(data, "shade")
        self.assertEqual((last.class_attribute, last.csv_arff), ("shade", None))
        self.assertEqual(inputs.load(data).class_attribute, "shade")
        with self.assertRaises(KitError) as caught:
            inputs.load(data, "colour")
        self.assertEqual(str(caught.exception), f"{data}: no attribute 'colour'; the attributes"
                         " are kind, x, shade (or their numbers from 1)")
        with self.assertRaisesRegex(KitError, "kind.arff: the class x is numeric, not nominal"):
            inputs.load(data, "x")


class SettingsTest(unittest.TestCase):
    DATA = "points.arff"

    def test_refusals(self):
        with tempfile.NamedTemporaryFile() as plain:
            self.refusals(plain.name)

    def refusals(self, plain):
        knn = "sklearn.neighbors:KNeighborsClassifier"
        cases = [
            ({"bogus": 1}, "unknown option 'bogus'"),
            ({"test_fraction": 0}, "--test-fraction must lie between 0 and 1"),
            ({"test_fraction": 1}, "--test-fraction must lie between 0 and 1"),
            ({"bootstrap_fraction": 0}, "--bootstrap-fraction must lie in (0, 1]"),
            ({"bootstrap_fraction": 1.5}, "--bootstrap-fraction must lie in (0, 1]"),
            ({"runs": 0}, "--runs and --repeats must be at least 1"),
            ({"repeats": 0}, "--runs and --repeats must be at least 1"),
            ({"seed": -1}, "seeds within 0 .. 4294967295"),
            ({"seed": 4294967295, "repeats": 2}, "seeds within 0 .. 4294967295"),
            ({"seed": "one"}, "--seed 'one': not a whole number"),
            ({"runs": 2.5}, "--runs 2.5: not a whole number"),
            ({"repeats": True}, "--repeats True: not a number"),
            ({"jobs": -1}, "--jobs must be 0 (one per core) or more"),
            ({"batch": 0}, "--batch must be at least 1"),
            ({"batch": "ten"}, "--batch 'ten': not a whole number"),
            ({"batch": "x%"}, "--batch 'x%': use B, a whole number, or P%"),
            ({"batch": "nan%"}, "--batch 'nan%': use B, a whole number, or P%"),
            ({"batch": "0%"}, "--batch P%: P must lie in (0, 100]"),
            ({"batch": "150%"}, "--batch P%: P must lie in (0, 100]"),
            ({"budget": 0}, "--budget must be at least 1 label"),
            ({"budget": "many"}, "--budget 'many': not a whole number"),
            ({"weights": "bogus"}, "--weights bogus: use normalised or raw"),
            ({"training": "bogus"}, "--training bogus: use rejection or weighted"),
            ({"uncertainty": "bogus"}, "--uncertainty bogus: use least-confident, margin, entropy"),
            ({"schedule": "50:15"}, "--schedule '50:15'"),
            ({"committee": "adaptive:15"}, "--committee 'adaptive:15': use fixed or adaptive:N"),
            ({"committee": "adaptive:0"}, "--committee 'adaptive:0'"),
            ({"committee": "sometimes"}, "--committee 'sometimes'"),
            ({"committee": "adaptive:0%"}, "--committee 'adaptive:0%': use fixed or adaptive:N"),
            ({"committee": "adaptive:101%"}, "or adaptive:P%, P in (0, 100]"),
            ({"committee": "adaptive:nan%"}, "--committee 'adaptive:nan%'"),
            ({"committee": "adaptive:ten%"}, "--committee 'adaptive:ten%'"),
            ({"committee": "adaptive:20", "methods": "active,passive"},
             "--committee adaptive:20 is for the method adaptive, which --methods leaves out"),
            ({"methods": "active,adaptive"}, "the method adaptive needs --committee adaptive:N"),
            ({"methods": "active,bogus"}, "unknown method bogus; the methods are active, passive"),
            ({"methods": ""}, "--methods : none given"),
            ({"methods": []}, "--methods : none given"),
            ({"model": "bogus"}, "unknown model bogus"),
            ({"model": "weka:"}, "needs a Weka classifier"),
            ({"model": "tree", "estimator": knn}, "--model and --estimator: choose one learner"),
            ({"model": "weka:trees.J48", "estimator": knn},
             "--model and --estimator: choose one learner"),
            ({"estimator": knn, "learner": "/bin/true"},
             "--estimator and --learner: choose one learner"),
            ({"model_options": ("-C", "0.25")}, "options after -- are a Weka model's"),
            ({"model": "tree", "model_options": ("-C", "0.25")}, "options after -- are a Weka"),
            ({"estimator_params": '{"C": 2}'}, "--estimator-params are an estimator's"),
            ({"estimator": knn, "estimator_params": "{C: 2}"}, "not JSON"),
            ({"estimator": knn, "estimator_params": "[1]"}, "a JSON object"),
            ({"estimator": knn, "estimator_params": '{"bogus": 1}'}, "ValueError"),
            ({"estimator": "sklearn.neighbors"}, "use MODULE:CALLABLE"),
            ({"estimator": "no_such_module:Maker"}, "ModuleNotFoundError"),
            ({"estimator": "sklearn.linear_model:LinearRegression"},
             "has no fit and predict_proba"),
            ({"learner_batch": True}, "--learner-batch is for a learner command"),
            ({"learner": "/no/such/learner --fast"}, "/no/such/learner is no program"),
            ({"learner": "no-such-learner-on-the-path"}, "is no program that can be run"),
            ({"learner": plain}, "is no program that can be run"),
            ({"learner": ""}, "--learner: an empty command"),
            ({"model": "knn", "training": "weighted"}, "the model knn cannot train on weights"),
            ({"estimator": knn, "training": "weighted"}, "its fit takes no sample_weight"),
            ({"learner": "/bin/true", "uncertainty": "margin"},
             "--uncertainty margin needs class probabilities"),
            ({"model": "weka:trees.J48", "uncertainty": "entropy"},
             "--uncertainty entropy needs class probabilities"),
            ({"learner": "/bin/true", "uncertainty": "margin", "methods": "density,passive"},
             "--uncertainty margin needs class probabilities"),
            ({"methods": "qbc,passive", "runs": 1}, "the method qbc needs a committee"),
        ]
        for options, fragment in cases:
            with self.subTest(options=options):
                with self.assertRaises(OptionError) as caught:
                    settings.configure(self.DATA, **options)
                self.assertIn(fragment, str(caught.exception))

    def test_accepted(self):
        default = settings.configure(self.DATA)
        self.assertEqual(default.methods,
                         tuple(n for n, m in methods.REGISTRY.items() if m.default))
        self.assertEqual((default.committee, default.segment, default.schedule),
                         ("fixed", None, None))
        self.assertEqual(default.learner.title, "tree")
        self.assertEqual(default.data, os.path.abspath(self.DATA))
        adaptive = settings.configure(self.DATA, committee="adaptive:20")
        self.assertEqual(adaptive.methods, tuple(n for n in methods.REGISTRY
                                                 if n in default.methods or n == "adaptive"))
        self.assertEqual((adaptive.segment, adaptive.committee), (20, "adaptive:20"))
        self.assertEqual(adaptive.segment_size(1000), 20)
        # A share of the stream, rounded up to whole retrain intervals, at least one.
        tenth = settings.configure(self.DATA, committee="adaptive:10%")
        self.assertEqual((tenth.methods, tenth.committee), (adaptive.methods, "adaptive:10%"))
        for stream, size in ((5, 10), (100, 10), (101, 20), (1386, 140), (40600, 4060)):
            with self.subTest(stream=stream):
                self.assertEqual(tenth.segment_size(stream), size)
        self.assertEqual(settings.configure(self.DATA, committee="adaptive:100%")
                         .segment_size(95), 100)
        # Values from a grid are strings.
        grid = settings.configure(self.DATA, runs="10", test_fraction="0.2", seed="3", jobs="0",
                                  schedule="50:20", methods="passive, active")
        self.assertEqual((grid.runs, grid.test_fraction, grid.seed, grid.jobs),
                         (10, 0.2, 3, 0))
        self.assertIsInstance(grid.runs, int)
        self.assertEqual(grid.schedule, Schedule(50, 20))
        self.assertEqual(grid.methods, ("active", "passive"))
        self.assertEqual(list(settings.configure(self.DATA, seed=4294967295, repeats=1).seeds()),
                         [4294967295])
        # By default enough seeds for the test over seeds to give a verdict.
        self.assertGreaterEqual(settings.configure(self.DATA).repeats, verdict.seeds_needed())
        # Margin needs probabilities only when uncertainty sampling runs.
        outside = settings.configure(self.DATA, learner="true", uncertainty="margin",
                                     methods="active,passive", training="weighted")
        self.assertEqual((outside.learner.kind, outside.learner.name),
                         ("command", shutil.which("true")))

    def test_a_seeds_fingerprint_holds_the_options_of_the_methods_run(self):
        from alkit import experiment

        def made(**options):
            return {"settings": settings.configure(self.DATA, **options).fingerprint(), "data": "d"}

        both = {"methods": "active,passive"}
        pool = {"methods": "active,passive,uncertainty"}
        self.assertEqual(made(**both, batch=10), made(**both, batch="20%", uncertainty="margin"))
        self.assertEqual(made(**pool)["settings"]["methods"]["uncertainty"],
                         {"batch": 10, "batch_share": None, "uncertainty": "least-confident"})
        cases = [
            # the kept result's options, those resumed with, whether it is kept
            (pool, {**both, "batch": 20}, True),  # the methods resumed do not take --batch
            (pool, {**pool, "batch": 20}, False),
            (pool, {**pool, "uncertainty": "entropy"}, False),
            (pool, {"methods": "uncertainty", "batch": 10}, True),
            (both, {**pool, "batch": 20}, True),  # uncertainty is missing: finished() says so
            (pool, {**both, "runs": 3}, False),  # an option of every method
        ]
        for kept, resumed, same in cases:
            with self.subTest(kept=kept, resumed=resumed):
                self.assertEqual(experiment.same_settings(made(**kept), made(**resumed),
                                                          settings.configure(self.DATA, **resumed)
                                                          .methods), same)
        self.assertFalse(experiment.same_settings({"settings": {}}, made(**both), ("active",)))
        self.assertFalse(experiment.same_settings(None, made(**both), ("active",)))

    def test_estimator_parameters_reach_the_estimator(self):
        for given in ('{"C": 2}', {"C": 2}):
            with self.subTest(params=given):
                s = settings.configure(self.DATA, estimator="sklearn.linear_model:LogisticRegression",
                                       estimator_params=given, training="weighted")
                self.assertEqual(s.learner.params, '{"C": 2}')
                self.assertEqual(s.learner.title, 'sklearn.linear_model:LogisticRegression {"C": 2}')
                made = estimator.find(s.learner.name, s.learner.params)
                self.assertEqual(made().get_params()["C"], 2)
                self.assertIsNot(made(), made())

    def test_a_pipeline_from_the_current_directory_trains_on_weights(self):
        """A module in the current directory is found, and a pipeline's weights go to its last
        step, so weighted training is accepted."""
        here = os.getcwd()
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "pipe_estimator.py"), "w") as f:
                f.write("from sklearn.linear_model import LogisticRegression\n"
                        "from sklearn.pipeline import make_pipeline\n"
                        "from sklearn.preprocessing import StandardScaler\n\n\n"
                        "def make():\n"
                        "    return make_pipeline(StandardScaler(), LogisticRegression())\n")
            os.chdir(folder)
            try:
                s = settings.configure(self.DATA, estimator="pipe_estimator:make",
                                       training="weighted")
                self.assertTrue(s.learner.can_weight())
                fit = estimator.find(s.learner.name)()
                self.assertEqual(estimator.weight_argument(fit), "logisticregression__sample_weight")
            finally:
                os.chdir(here)
                sys.modules.pop("pipe_estimator", None)
                if folder in sys.path:
                    sys.path.remove(folder)
        self.assertEqual(s.data, os.path.join(folder, self.DATA))

    def test_workers_follow_the_cores_this_process_may_use(self):
        cores = len(os.sched_getaffinity(0))
        for repeats, jobs, workers in ((4, 0, min(4, cores)), (100, 0, min(100, cores)),
                                       (1, 0, 1), (4, 3, 3), (2, 8, 8)):
            with self.subTest(repeats=repeats, jobs=jobs):
                self.assertEqual(settings.configure(self.DATA, repeats=repeats, jobs=jobs).workers(),
                                 workers)
        done = child("""
            import os
            from alkit.settings import configure
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
            print(configure("points.arff", repeats=4).workers())
            """)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "1\n", ""))


class FindingsTest(unittest.TestCase):
    """The findings of two configurations, one of which ran only some of the methods."""

    @staticmethod
    def shown(markdown):
        """The text Markdown shows for inline text without markup: backslash escapes of ASCII
        punctuation and entities resolved."""
        return html.unescape(re.sub(r"\\([!-/:-@[-`{-~])", r"\1", markdown))

    @classmethod
    def tables(cls, text):
        """The Markdown tables of text, each as a list of rows, cells (as shown) by their
        column's name. A row is cut at every '|' that no backslash escapes."""
        found, block = [], []
        for line in text.splitlines() + [""]:
            if line.startswith("|"):
                cells = re.findall(r"((?:\\.|[^\\|])*)\|", line.strip()[1:])
                block.append([cls.shown(cell.strip()) for cell in cells])
            elif block:
                found.append([dict(zip(block[0], row)) for row in block[2:]])
                found[-1].insert(0, block[0])
                block = []
        return found

    def test_a_datasets_own_budget_does_not_split_the_answer_across_datasets(self):
        def outcome(active, passive):
            return sweep.SeedOutcome({"active": rows((10, active)), "passive": rows((10, passive))},
                                     {"disagreement": 50, "queried": 50, "classes": 2})

        configurations = [sweep.Configuration(i, f"{name}.arff", f"/data/{name}.arff", "0" * 64,
                                              {"model": "tree", "budget": budget})
                          for i, (name, budget) in enumerate((("a", 40), ("b", 80)))]
        grid = sweep.Grid("/data/grid.json", ["model", "budget"], configurations, [1], None,
                          per_dataset=("budget",))
        gathered = []
        for c, (active, passive) in zip(configurations, ((20, 24), (30, 31))):
            outcomes = {1: outcome(active, passive)}
            gathered.append(sweep.Gathered(c, outcomes, sweep.comparisons(["active", "passive"],
                                                                          outcomes),
                                           f"plots/{c.slug}.png", ["active", "passive"]))
        # One group: neither the budgets the datasets give nor the model, the same for every
        # configuration, splits it.
        [(options, kind, answer)] = sweep.across_datasets(grid, gathered)
        self.assertEqual((options, kind, answer.datasets), ("", "binary", 2))

    def test_a_plot_name_fits_a_file_name_whatever_the_options(self):
        # The weighted benchmark's options: the sweep stopped at its first plot, "File name
        # too long", after every task had run.
        options = {"model": "logistic", "batch": "10%", "committee": "adaptive:10%",
                   "methods": "active,passive,weighted-passive,bagged,uniform,uncertainty,qbc,"
                   "density,adaptive,bootstrap,all", "training": "weighted", "budget": 2000,
                   "bootstrap-fraction": 0.01}
        slugs = [sweep.Configuration(i, "benchmark/letter_recognition.arff", "/d/l.arff", "0" * 64,
                                     options).slug for i in (28, 29)]
        self.assertEqual([len(s) for s in slugs], [200, 200])
        self.assertEqual([s[:3] for s in slugs], ["29-", "30-"])
        short = sweep.Configuration(0, "a.arff", "/d/a.arff", "0" * 64, {"model": "tree"})
        self.assertEqual(short.slug, "01-a-model-tree")

    def test_missing_methods_leave_empty_cells(self):
        def outcome(curves, disagreement, queried, classes=2):
            return sweep.SeedOutcome({name: rows(*points) for name, points in curves.items()},
                                     {"disagreement": disagreement, "queried": queried,
                                      "classes": classes})

        full = sweep.Configuration(0, "a.arff", "/data/a.arff", "0" * 64, {"model": "tree"})
        some = sweep.Configuration(1, "b.arff", "/data/b.arff", "1" * 64, {"model": "logistic"})
        grid = sweep.Grid("/data/grid.json", ["model"], [full, some], [1, 2], None)
        outcomes = {
            0: {1: outcome({"active": [(10, 20), (14, 12)], "passive": [(10, 24), (14, 16)],
                               "bagged": [(10, 22), (14, 14)], "all": [(40, 8)]}, 30, 40),
                   2: outcome({"active": [(10, 18), (14, 10)], "passive": [(10, 20), (14, 14)],
                               "bagged": [(10, 21), (14, 13)], "all": [(40, 6)]}, 50, 60)},
            1: {1: outcome({"active": [(10, 20), (14, 12)], "passive": [(10, 24), (14, 16)],
                               "uncertainty": [(10, 24), (14, 11)]}, 30, 40, 3),
                   2: outcome({"active": [(10, 18), (14, 10)], "passive": [(10, 20), (14, 14)],
                               "uncertainty": [(10, 20), (14, 12)]}, 50, 60, 3)},
        }
        gathered = []
        for c in (full, some):
            names = list(outcomes[c.index][1].curves)
            gathered.append(sweep.Gathered(c, outcomes[c.index],
                                           sweep.comparisons(names, outcomes[c.index]),
                                           f"plots/{c.slug}.png", names))
        text = sweep.findings(grid, gathered)
        across, finals, differences, aubc = self.tables(text)
        # In the field's form, where uncertainty sampling ran: seed 1's mean errors 17.5 and 20
        # over 10..14 labels, seed 2's 16 and 17, as accuracies (the mean gain 0.0175 a float
        # just under it).
        self.assertEqual(aubc[1:], [{"dataset": "b.arff", "model": "logistic",
                                     "uncertainty AUBC": "0.833 [0.825, 0.840]",
                                     "random AUBC": "0.815 [0.800, 0.830]",
                                     "difference": "+0.017 [+0.010, +0.025]"}])
        # The answer across datasets first, per model and binary or multi-class: one dataset
        # each here, too few for a verdict.
        self.assertEqual([(r["options"], r["classes"], r["comparison"], r["datasets"],
                           r["verdict"]) for r in across[1:]],
                         [("model=tree", "binary", "active - passive", "1", "too few datasets"),
                          ("model=tree", "binary", "bagged - passive", "1", "too few datasets"),
                          ("model=tree", "binary", "active - bagged", "1", "too few datasets"),
                          ("model=logistic", "multi-class", "active - passive", "1",
                           "too few datasets"),
                          ("model=logistic", "multi-class", "uncertainty - passive", "1",
                           "too few datasets")])
        self.assertEqual(across[1]["mean difference [min, max]"], "-3.50 [-3.50, -3.50]")
        self.assertEqual(finals[0][:2] + finals[0][-2:], ["dataset", "model", "savings", "plot"])
        a, b = finals[1:]
        self.assertEqual((a["dataset"], a["model"], b["model"]), ("a.arff", "tree", "logistic"))
        self.assertEqual((a["disagree %"], a["queried %"], a["labels"]),
                         ("40 [30, 50]", "50 [40, 60]", "14 [14, 14]"))
        self.assertEqual((a["active err %"], a["passive err %"], a["bagged err %"],
                          a["all labels err %"]),
                         ("11.00 [10.00, 12.00]", "15.00 [14.00, 16.00]", "13.50 [13.00, 14.00]",
                          "7.00 [6.00, 8.00]"))
        self.assertEqual((b["active err %"], b["bagged err %"], b["all labels err %"]),
                         ("11.00 [10.00, 12.00]", "", ""))
        # The columns of differences: every configuration's headline pairs, first seen first.
        self.assertEqual(differences[0], ["dataset", "model", "test n", "active - passive",
                                          "bagged - passive", "active - bagged",
                                          "uncertainty - passive"])
        a, b = differences[1:]
        # Seed 1: -4 and -4; seed 2: -2 and -4, their mean over the labels -3.
        # Two seeds of one sign: p = 2 / 2^2, no verdict. Benjamini-Hochberg over the table's
        # five tests, four of p = 0.5 and bagged - passive's 1 (seed 2 moved by 0): 5 * 0.5 / 4.
        self.assertEqual(a["active - passive"], "-3.50 [-4.00, -3.00] 2/0 p=0.5 q=0.62")
        self.assertEqual(b["active - passive"], "-3.50 [-4.00, -3.00] 2/0 p=0.5 q=0.62")
        self.assertEqual(a["test n"], "100")
        self.assertEqual(a["uncertainty - passive"], "")
        self.assertEqual((b["bagged - passive"], b["active - bagged"]), ("", ""))
        # Seed 1: 0 and -5; seed 2: 0 and -2.
        self.assertEqual(b["uncertainty - passive"], "-1.75 [-2.50, -1.00] 2/0 p=0.5 q=0.62")
        verdicts = text.split("### b.arff model=logistic")[1]
        self.assertIn("uncertainty vs passive:", verdicts)
        self.assertNotIn("bagged", verdicts)


    def test_names_show_as_written_and_add_no_column(self):
        # A name with a table's column bar, markup, an entity, emphasis, code, a link,
        # mathematics, a heading's closing '#', backslashes and a line break.
        names = ["a|b.arff", "<script>alert(1)</script>&amp;.arff", "*x*_y_ `z` ~~w~~.arff",
                 "[l](http://e) ![i](j).arff", "x$\\frac$ \\| \\.arff #", "two\nlines.arff"]
        configurations = [sweep.Configuration(i, name, "/data/" + name, "0" * 64,
                                              {"note": f"<i>{i}</i>|"})
                          for i, name in enumerate(names)]
        grid = sweep.Grid("/data/<g>|.json", ["note"], configurations, [1], None,
                          left_out=("<b>|.arff",))
        outcome = {1: sweep.SeedOutcome({"active": rows((10, 20), (14, 12)),
                                         "passive": rows((10, 24), (14, 16))},
                                        {"disagreement": 30, "queried": 40})}
        text = sweep.findings(grid, [
            sweep.Gathered(c, outcome, sweep.comparisons(["active", "passive"], outcome),
                           f"plots/{c.slug}.png", ["active", "passive"])
            for c in configurations])
        across, *tables = self.tables(text)
        # Across datasets, a group per option value: the option as written.
        self.assertEqual([r["options"] for r in across[1:]],
                         [f"note=<i>{i}</i>|" for i in range(6)])
        self.assertTrue(all(len(r) == len(across[0]) for r in across[1:]))
        for table in tables:
            header, rows_ = table[0], table[1:]
            self.assertEqual([r["dataset"] for r in rows_], names)
            self.assertEqual([r["note"] for r in rows_], [f"<i>{i}</i>|" for i in range(6)])
            self.assertTrue(all(len(r) == len(header) for r in rows_))
        lines = text.splitlines()
        self.assertEqual(self.shown(lines[0]), "# Sweep of <g>|.json")
        headings = [self.shown(line[4:]) for line in lines if line.startswith("### ")]
        self.assertEqual(headings, [f"{n} note=<i>{i}</i>|" for i, n in enumerate(names)])
        self.assertIn("(--leave-out): <b>|.arff.", self.shown(text))
        # No markup reaches whatever renders the Markdown.
        self.assertNotIn("<", text)


class ReadGridTest(TemporaryDirectory):
    def test_refusals(self):
        self.write("a.arff", "@relation a\n")
        good = {"datasets": ["a.arff"], "seeds": [1]}
        cases = [
            ("[1, 2]", "a grid is an object"),
            ({**good, "repeats": 3}, "unknown key 'repeats'"),
            ({"seeds": [1]}, '"datasets" must be a list of distinct file names'),
            ({**good, "datasets": []}, '"datasets" must be'),
            ({**good, "datasets": ["a.arff", "a.arff"]}, '"datasets" must be'),
            ({**good, "datasets": "a.arff"}, '"datasets" must be'),
            ({**good, "seeds": []}, '"seeds" must be a list of distinct whole numbers'),
            ({**good, "seeds": [1, 1]}, '"seeds" must be'),
            ({**good, "seeds": [-1]}, '"seeds" must be'),
            ({**good, "seeds": [4294967296]}, '"seeds" must be'),
            ({**good, "seeds": [True]}, '"seeds" must be'),
            ({**good, "seeds": [1.5]}, '"seeds" must be'),
            ({**good, "options": ["model"]}, '"options" must map option names'),
            ({**good, "options": {"--model": ["tree"]}}, "option '--model': give names without"),
            ({**good, "options": {"seed": [1]}}, "the sweep sets out, seed, repeats, jobs"),
            ({**good, "options": {"model": []}}, "option 'model': values must be strings"),
            ({**good, "options": {"model": [None]}}, "option 'model': values must be"),
            ({**good, "options": {"model": [["tree"]]}}, "option 'model': values must be"),
            ({**good, "bin": 3}, '"bin" must be a directory name'),
            # A dataset's own entry.
            ({**good, "datasets": [{"test": "t.arff"}]}, '"datasets" must be a list of distinct'),
            ({**good, "datasets": [{"file": "a.arff", "size": 3}]}, '"datasets" must be'),
            ({**good, "datasets": ["a.arff", {"file": "a.arff"}]}, '"datasets" must be'),
            ({**good, "datasets": [{"file": "a.arff", "test": "a.arff"}]},
             "dataset 'a.arff': \"test\" must name another file"),
            ({**good, "datasets": [{"file": "a.arff", "options": {"seed": 2}}]},
             "dataset 'a.arff': option 'seed': give names without dashes"),
            ({**good, "datasets": [{"file": "a.arff", "options": {"budget": []}}]},
             "dataset 'a.arff': option 'budget': values must be"),
            ({**good, "options": {"budget": 5},
              "datasets": [{"file": "a.arff", "options": {"budget": 9}}]},
             "dataset 'a.arff': option 'budget' is the grid's already"),
            ({**good, "options": {"test": "t.arff"}}, "a dataset's test set is its entry's"),
            ({**good, "datasets": [{"file": "a.arff", "seeds": []}]},
             "dataset 'a.arff': \"seeds\" must be a list of distinct whole numbers"),
            ({**good, "datasets": [{"file": "a.arff", "seeds": [2, 2]}]},
             "dataset 'a.arff': \"seeds\" must be"),
            ({**good, "datasets": [{"file": "a.arff", "seeds": 3}]},
             "dataset 'a.arff': \"seeds\" must be"),
        ]
        for grid, fragment in cases:
            with self.subTest(grid=grid):
                path = self.write("grid.json", grid if isinstance(grid, str) else json.dumps(grid))
                with self.assertRaises(OptionError) as caught:
                    sweep.read_grid(path)
                self.assertTrue(str(caught.exception).startswith(path + ": "))
                self.assertIn(fragment, str(caught.exception))
        for text, fragment in (("{", "not a JSON file"), (None, "No such file"),
                               (json.dumps({**good, "datasets": ["b.arff"]}), "b.arff")):
            with self.subTest(text=text):
                path = self.path("missing.json") if text is None else self.write("grid.json", text)
                with self.assertRaises(KitError) as caught:
                    sweep.read_grid(path)
                self.assertNotIsInstance(caught.exception, OptionError)
                self.assertIn(fragment, str(caught.exception))

    def test_configurations_in_the_grids_order(self):
        self.write("a.arff", "@relation a\n")
        self.write("b.arff", "@relation b\n")
        path = self.write("grid.json", json.dumps({
            "datasets": ["b.arff", "a.arff"], "seeds": [3, 1],
            "options": {"model": ["tree", "logistic"], "runs": 5, "resume-like": [True]}}))
        grid = sweep.read_grid(path)
        self.assertEqual(grid.names, ["model", "runs", "resume-like"])
        self.assertEqual(grid.seeds, [3, 1])
        self.assertEqual([(c.index, c.dataset, c.options["model"]) for c in grid.configurations],
                         [(0, "b.arff", "tree"), (1, "b.arff", "logistic"), (2, "a.arff", "tree"),
                          (3, "a.arff", "logistic")])
        self.assertEqual(grid.configurations[0].options, {"model": "tree", "runs": 5,
                                                          "resume-like": True})
        self.assertEqual(grid.configurations[0].path, self.path("b.arff"))
        self.assertNotEqual(grid.configurations[0].digest, grid.configurations[2].digest)

    def test_leaving_datasets_out(self):
        for name in ("a.arff", "b.arff", "c.arff"):
            self.write(name, f"@relation {name}\n")
        path = self.write("grid.json", json.dumps({
            "datasets": ["a.arff", {"file": "b.arff", "options": {"budget": 9}}, "c.arff"],
            "seeds": [1], "options": {"model": ["tree", "bayes"]}}))
        whole = sweep.read_grid(path)
        part = whole.leaving_out(["b.arff"])
        self.assertEqual([(c.index, c.dataset) for c in part.configurations],
                         [(0, "a.arff"), (1, "a.arff"), (2, "c.arff"), (3, "c.arff")])
        # The tasks kept are the whole grid's, so that --resume finds them.
        self.assertEqual([c.key for c in part.configurations],
                         [c.key for c in whole.configurations if c.dataset != "b.arff"])
        self.assertEqual((part.names, part.left_out), (["model"], ("b.arff",)))
        self.assertEqual(dict(sweep.grid_settings(part))["left out"], "b.arff")
        for names, message in ((["d.arff"], "--leave-out d.arff: no such dataset in"),
                               (["a.arff", "b.arff", "c.arff"], "leaves no dataset to run")):
            with self.subTest(names=names), self.assertRaises(OptionError) as caught:
                whole.leaving_out(names)
            self.assertIn(message, str(caught.exception))

    def test_a_datasets_own_test_set_and_options(self):
        self.write("a.arff", "@relation a\n")
        self.write("b.arff", "@relation b\n")
        self.write("b-test.arff", "@relation b\n@data\n")
        path = self.write("grid.json", json.dumps({
            "datasets": ["a.arff", {"file": "b.arff", "test": "b-test.arff",
                                    "options": {"budget": [40, 80]}}],
            "seeds": [1], "options": {"model": "tree"}}))
        grid = sweep.read_grid(path)
        self.assertEqual(grid.names, ["model", "budget"])
        a, b40, b80 = grid.configurations
        self.assertEqual((a.options, a.test), ({"model": "tree"}, None))
        self.assertEqual((b40.options, b80.options["budget"]), ({"model": "tree", "budget": 40}, 80))
        self.assertEqual(b40.test, self.path("b-test.arff"))
        self.assertEqual(a.cells(grid.names), ["a.arff", "tree", ""])
        self.assertEqual(b80.cells(grid.names), ["b.arff", "tree", "80"])
        # Two budgets of one dataset are settings to compare, not a trait of the dataset.
        self.assertEqual(grid.per_dataset, ())
        # Another test set makes other tasks.
        key = b40.key
        self.write("b-test.arff", "@relation b\n@data\n% changed\n")
        self.assertNotEqual(sweep.read_grid(path).configurations[1].key, key)

    def test_a_datasets_own_seeds(self):
        self.write("a.arff", "@relation a\n")
        self.write("b.arff", "@relation b\n")
        grid = {"datasets": ["a.arff", {"file": "b.arff", "seeds": [1, 2]}], "seeds": [1, 2, 3],
                "options": {"model": ["tree", "bayes"]}}
        path = self.write("grid.json", json.dumps(grid))
        read = sweep.read_grid(path)
        self.assertEqual([c.seeds for c in read.configurations],
                         [(1, 2, 3), (1, 2, 3), (1, 2), (1, 2)])
        self.assertEqual(dict(sweep.grid_settings(read))["seeds of b.arff"], "1, 2")
        self.assertEqual(sweep.seeds_each(read), "seeds 1..3 each (seeds 1..2 for b.arff)")
        self.assertEqual(sweep.seed_count(read), "3 seeds (2 for b.arff)")
        self.assertEqual(read.per_dataset, ())
        # The task count that --large guards counts each dataset's own seeds: 6 + 4 tasks.
        sweep.read_grid(path, most=10)
        with self.assertRaises(OptionError) as caught:
            sweep.read_grid(path, most=9)
        self.assertIn("10 tasks, more than 9", str(caught.exception))


class BenchmarkGridTest(TemporaryDirectory):
    """The benchmark's grids as the sweep reads and checks them, on stand-ins (a line each, so
    that no two are the same file) for the files that experiment/datasets --all writes."""

    GRIDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "experiment",
                         "grids")

    def read(self, name):
        with open(os.path.join(self.GRIDS, name)) as f:
            text = f.read()
        os.makedirs(self.path("benchmark"), exist_ok=True)
        for entry in datasets.REGISTRY:
            for stem in (entry, f"{entry}-test"):
                self.write(os.path.join("benchmark", f"{stem}.arff"), f"% {stem}\n")
        grid = sweep.read_grid(self.write(name, text), sweep.MOST_TASKS)
        sweep.check_options(grid.configurations, self.dir)
        return grid

    def test_every_dataset_at_30_seeds_with_the_adaptive_committee(self):
        grids = {name: self.read(name) for name in ("benchmark.json", "benchmark-weighted.json")}
        for name, grid in grids.items():
            with self.subTest(name):
                files = {}
                for c in grid.configurations:
                    files.setdefault(c.dataset, c)
                    self.assertEqual(len(files[c.dataset].seeds), len(c.seeds))
                self.assertEqual(list(files), [f"benchmark/{n}.arff" for n in datasets.REGISTRY])
                # The budget and bootstrap set that follow the pool do not split the datasets.
                self.assertEqual(set(grid.per_dataset), {"budget", "bootstrap-fraction"})
                for path, c in files.items():
                    entry = datasets.REGISTRY[os.path.basename(path)[:-len(".arff")]]
                    self.assertEqual(c.test is not None, bool(entry.test), path)
                    self.assertEqual(list(c.seeds), list(range(1, 11 if entry.test == 10000
                                                                 else 31)), path)
                    # The budget follows the pool, as docs/sweeps.md states it.
                    pool = entry.examples - entry.test if entry.test else entry.examples * 0.7
                    budget = None if pool <= 1000 else 1000 if pool <= 10000 else 2000
                    self.assertEqual(c.options.get("budget"), budget, path)
                for c in grid.configurations:
                    s = settings.configure(c.path, bin=self.dir, out=self.dir, **c.keywords())
                    self.assertIn("adaptive", s.methods)
                    self.assertEqual(s.committee, "adaptive:10%")
        weighted, rejection = grids["benchmark-weighted.json"], grids["benchmark.json"]
        self.assertEqual([{**c.options, "training": "weighted"} for c in rejection.configurations],
                         [c.options for c in weighted.configurations])

    def test_the_tuned_grid_is_the_benchmarks_binary_sets(self):
        tuned = self.read("benchmark-tuned.json")
        benchmark = {c.dataset: c for c in self.read("benchmark.json").configurations}
        binary = [d for d in benchmark if datasets.REGISTRY[os.path.basename(d)[:-len(".arff")]]
                  .problem == "binary"]
        self.assertEqual(len(binary), 20)
        self.assertEqual(list(dict.fromkeys(c.dataset for c in tuned.configurations)), binary)
        self.assertEqual([c.options["model"] for c in tuned.configurations],
                         ["logistic-cv", "tree-cv"] * len(binary))
        for c in tuned.configurations:
            with self.subTest(dataset=c.dataset, model=c.options["model"]):
                theirs = benchmark[c.dataset]
                self.assertEqual((c.test, list(c.seeds)), (theirs.test, list(theirs.seeds)))
                for option in ("budget", "bootstrap-fraction", "batch", "training"):
                    self.assertEqual(c.options.get(option), theirs.options.get(option), option)
                s = settings.configure(c.path, bin=self.dir, out=self.dir, **c.keywords())
                self.assertEqual(list(s.methods),
                                 ["active", "passive", "weighted-passive", "uncertainty", "uniform"])

    def test_the_bootstrap_fraction_grid(self):
        grid = self.read("benchmark-bootstrap.json")
        fractions = {}
        for c in grid.configurations:
            fractions.setdefault(c.dataset, []).append(c.options["bootstrap-fraction"])
        # Each dataset's fraction of the benchmark among those it varies.
        benchmark = {c.dataset: c.options.get("bootstrap-fraction", 0.1)
                     for c in self.read("benchmark.json").configurations}
        for dataset, values in fractions.items():
            with self.subTest(dataset):
                self.assertIn(benchmark[dataset], values)
                self.assertGreaterEqual(len(set(values)), 3)


class MeanAndRangeTest(unittest.TestCase):
    def test_each_grid_point_summarises_the_seeds_that_reach_it(self):
        # The grid is 0, 1, ..., 199: the first seed covers 50 .. 199 at 100 %, the second
        # 0 .. 100 with the error equal to the labels.
        late = rows((50, 100), (199, 100))
        early = rows((0, 0), (100, 100))
        grid, mean, lowest, highest, covering = plot.mean_and_range([late, early])
        numpy.testing.assert_array_equal(grid, numpy.arange(200.0))
        numpy.testing.assert_array_equal(covering, [1] * 50 + [2] * 51 + [1] * 99)
        for x, expected in ((0, (0, 0, 0)), (20, (20, 20, 20)), (60, (80, 60, 100)),
                            (100, (100, 100, 100)), (150, (100, 100, 100)), (199, (100, 100, 100))):
            with self.subTest(labels=x):
                self.assertEqual((mean[x], lowest[x], highest[x]), expected)

    def test_identical_curves(self):
        curve = rows((10, 30), (20, 10), (40, 5))
        grid, mean, lowest, highest, covering = plot.mean_and_range([curve, list(curve)])
        self.assertEqual((grid[0], grid[-1], grid.size), (10, 40, plot.GRID_POINTS))
        numpy.testing.assert_allclose(mean, numpy.interp(grid, [10, 20, 40], [30, 10, 5]))
        numpy.testing.assert_array_equal(lowest, highest)
        numpy.testing.assert_array_equal(lowest, mean)
        self.assertTrue((covering == 2).all())

    def test_seeds_apart_leave_a_gap_without_a_warning(self):
        # The grid is 0, 1, ..., 199: no seed reaches 51 .. 148.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            grid, mean, lowest, highest, covering = plot.mean_and_range(
                [rows((0, 10), (50, 10)), rows((149, 20), (199, 30))])
        gap = (grid > 50) & (grid < 149)
        self.assertEqual(int(gap.sum()), 98)
        for figures in (mean, lowest, highest):
            self.assertTrue(numpy.isnan(figures[gap]).all())
            self.assertFalse(numpy.isnan(figures[~gap]).any())
        numpy.testing.assert_array_equal(covering, [1] * 51 + [0] * 98 + [1] * 51)
        self.assertEqual((mean[0], mean[199]), (10, 30))

    def test_one_label_count(self):
        grid, mean, lowest, highest, covering = plot.mean_and_range([rows((10, 5)), rows((10, 8))])
        self.assertEqual((list(grid), list(mean), list(lowest), list(highest), list(covering)),
                         ([10], [6.5], [5], [8], [2]))


class ReportTest(unittest.TestCase):
    """What the summary and the plot say of the learner and of the committee."""

    def test_the_learner_named_as_it_was_given_and_a_committee_of_one_mind(self):
        data = "points.arff"
        titles = [({}, "tree"), ({"model": "logistic"}, "logistic"),
                  ({"estimator": "sklearn.tree:DecisionTreeClassifier"},
                   "sklearn.tree:DecisionTreeClassifier"),
                  ({"estimator": "sklearn.linear_model:LogisticRegression",
                    "estimator_params": {"C": 2}},
                   'sklearn.linear_model:LogisticRegression {"C": 2}')]
        for options, title in titles:
            with self.subTest(title):
                s = settings.configure(data, seed=3, repeats=2, **options)
                self.assertEqual(report.plot_title(data, s, 2),
                                 f"{data}: {title}, s = 0.1, R = 10, seeds 3..4")
        result = namedtuple("Result", "seed disagreement")
        self.assertEqual(report.committee_note([result(1, 12.5), result(2, 30.0)]), [])
        self.assertEqual(report.committee_note([result(1, 0.0), result(2, 100.0), result(3, 0.0)]),
                         ["the committee agrees on the whole stream (seed 1, 3): active learning"
                          " queries as the uniform walk does",
                          "the committee disagrees on the whole stream (seed 2): active learning"
                          " queries every example"])


class RulesTest(TemporaryDirectory):
    def test_the_constants(self):
        self.assertEqual((rules.COMMITTEE, rules.INCLUSION, rules.CADENCE, rules.DISAGREEMENT_WEIGHT),
                         (10, 0.66, 10, 0.1))
        self.assertIn(HEADER, [os.path.normpath(p) for p in rules.SOURCES])
        found = rules._read()
        self.assertEqual((found["kCommitteeSize"], found["kResampleInclusion"],
                          found["kRetrainCadence"]), (rules.COMMITTEE, rules.INCLUSION, rules.CADENCE))

    def test_read_from_the_header(self):
        """The kit takes the programs' rules from the header: a changed header changes them,
        and without one the kit does not start."""
        package = self.path("alkit")
        os.makedirs(package)
        for name in ("__init__.py", "rules.py"):
            shutil.copy(os.path.join(KIT, "alkit", name), package)
        with open(HEADER) as f:
            header = f.read()
        changed = header.replace("kCommitteeSize = 10;", "kCommitteeSize = 12;").replace(
            "kQueryOnAgreement = 0.1f;", "kQueryOnAgreement = 0.25f;")
        self.assertNotEqual(changed, header)
        self.write(os.path.join("alkit", "rules.hpp"), changed)
        code = "from alkit import rules; print(rules.COMMITTEE, rules.DISAGREEMENT_WEIGHT)"
        done = child(code, self.dir)
        self.assertEqual((done.returncode, done.stdout), (0, "12 0.25\n"), done.stderr)
        os.remove(os.path.join(package, "rules.hpp"))
        done = child(code, self.dir)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ImportError: the programs' rules are missing", done.stderr)


class CurvesTest(TemporaryDirectory):
    ROWS = [Row(1, 12, 3, 25.0, 11.5, 9.2), Row(11, 15, 2, 13.333, 14.0, 10.8),
            Row(21, 19, 0, 0.0, 18.6, 12.5)]

    def test_curve_file_round_trip(self):
        path = self.path("active-1.curve")
        curves.write_curve(path, self.ROWS)
        with open(path) as f:
            self.assertEqual(f.readline(), "seen labels errors error_rate trained ess\n")
        self.assertEqual(curves.read_curve(path), self.ROWS)
        curves.write_curve(path, self.ROWS[:1])
        self.assertEqual(curves.read_curve(path), self.ROWS[:1])

    def test_results_csv(self):
        rows_of = curves.result_rows(7, {"active": self.ROWS, "all": self.ROWS[2:]})
        text = curves.results_csv(rows_of)
        self.assertEqual(text.splitlines()[0].split(","), list(curves.RESULT_COLUMNS))
        self.assertEqual(text.splitlines()[1], "7,active,1,12,3,25.000,11.5,9.2")
        self.assertEqual(curves.read_results(text),
                         [(7, "active", r) for r in self.ROWS] + [(7, "all", self.ROWS[2])])
        leading = curves.results_csv([("a.arff", "tree", *rows_of[0])], ("dataset", "model"))
        self.assertEqual(leading.splitlines()[0].split(","),
                         ["dataset", "model", *curves.RESULT_COLUMNS])
        self.assertEqual(curves.read_results(leading), [(7, "active", self.ROWS[0])])

    def test_results_read_by_column_name(self):
        old = ("seed,method,seen,labels,trained,errors,error_rate,ess\n"
               "2,passive,1,12,11.5,3,25.000,9.2\n2,passive,11,15,14.0,2,13.333,10.8\n")
        self.assertEqual(curves.read_results(old), [(2, "passive", r) for r in self.ROWS[:2]])


class WriteWholeTest(TemporaryDirectory):
    def test_a_write_that_fails_midway_leaves_the_old_file(self):
        """Writing over the old bytes and then truncating would leave the new lines followed by
        the old file's tail when the disk fills in between: that file looks whole."""
        old = self.write("results.csv", "old\n" * 25000)
        done = child(f"""
            import resource, signal
            from alkit import lines
            from alkit.errors import KitError
            # Past the limit a write fails (EFBIG), as on a full disk.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20000, resource.RLIM_INFINITY))
            try:
                lines.write_whole({old!r}, "new\\n" * 12500)
            except KitError as e:
                print(e)
            lines.write_whole({self.path("small.txt")!r}, b"fits")
            """)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, f"{old}: File too large\n", ""))
        self.assertEqual(sorted(os.listdir(self.dir)), ["results.csv", "small.txt"])
        with open(old) as f:
            self.assertEqual(f.read(), "old\n" * 25000)
        with open(self.path("small.txt")) as f:
            self.assertEqual(f.read(), "fits")

    def test_a_killed_writers_temporary_files_go_with_the_next_claim(self):
        """A SIGKILL between write_whole's write and its rename leaves the temporary file; the
        next run on the directory removes those of the kit's own files, and only those."""
        from alkit import outputs
        outputs.claim(self.dir, ["results.csv"], [])
        for name in (".results.csv.4242-0.part", "..alkit-outputs.17-3.part",
                     ".notes.txt.4242-0.part", ".results.csv.part"):
            self.write(name, "left\n")
        outputs.claim(self.dir, ["results.csv", "summary.txt"], [])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         [".alkit-outputs", ".notes.txt.4242-0.part", ".results.csv.part"])


class ProgramOutputTest(unittest.TestCase):
    def test_a_stream_closed_under_its_reader_ends_the_reading(self):
        """A stopped run kills its program and closes the pipes while the threads that read
        them may be between two reads: the reader ends, with no traceback from its thread."""
        from alkit import programs
        read, write = os.pipe()
        os.close(write)
        stream = os.fdopen(read, "rb")
        stream.close()
        tail = programs.Tail()
        tail.read(stream)
        self.assertEqual(tail.text(), "")


class BuildTest(TemporaryDirectory):
    def test_the_build_is_every_programs_bytes(self):
        from alkit import programs
        for name in programs.NAMES:
            self.write(name, f"#!/bin/sh\n# {name}\n")
        first = programs.build(self.dir)
        self.assertEqual(programs.build(self.dir), first)
        with open(self.path("unweigh"), "a") as f:
            f.write("\n")
        changed = programs.build(self.dir)
        os.remove(self.path("soloscore"))
        self.assertEqual(len({first, changed, programs.build(self.dir)}), 3)


class ErrorsTest(unittest.TestCase):
    def test_every_error_crosses_between_processes_whole(self):
        """A worker process sends its failure to the driver as a pickle: an error that does not
        unpickle breaks the driver instead of being reported."""
        from alkit import errors
        made = [errors.KitError("data.arff:3: no class"), errors.OptionError("--runs 0"),
                errors.Stopped(), errors.Interrupted("interrupted; --resume continues", 143),
                errors.Terminated()]
        defined = {value for value in vars(errors).values()
                   if isinstance(value, type) and issubclass(value, BaseException)
                   and value.__module__ == errors.__name__}
        self.assertEqual({type(e) for e in made}, defined)
        for error in made:
            with self.subTest(type(error).__name__):
                back = pickle.loads(pickle.dumps(error))
                self.assertIs(type(back), type(error))
                self.assertEqual((str(back), getattr(back, "status", None)),
                                 (str(error), getattr(error, "status", None)))


class EntryTest(unittest.TestCase):
    def test_exit_statuses_and_messages(self):
        code = """
            import argparse, sys
            from alkit import cli
            from alkit.errors import Interrupted, KitError, OptionError

            def parser(prog):
                p = argparse.ArgumentParser(prog=prog)
                p.add_argument("case")
                return p

            def body(p, a):
                print("working")
                if a.case == "kit":
                    raise KitError("the disk is gone")
                if a.case == "option":
                    raise OptionError("--runs 0: too few")
                if a.case == "ctrl-c":
                    raise KeyboardInterrupt
                if a.case == "interrupted":
                    raise Interrupted("interrupted; --resume continues")
                if a.case == "missing":
                    open("/no/such/file")
                return 0

            cli.entry("probe", parser, body, sys.argv[1:])
            """
        cases = [
            # case, status, standard error (a regular expression), standard output
            ("ok", 0, r"\A\Z", "working\n"),
            ("kit", 1, r"\Aprobe: the disk is gone\n\Z", "working\n"),
            ("option", 2, r"\Ausage: probe \[-h\] case\nprobe: error: --runs 0: too few\n\Z",
             "working\n"),
            ("ctrl-c", 130, r"\Aprobe: interrupted\n\Z", "working\n"),
            ("interrupted", 130, r"\Aprobe: interrupted; --resume continues\n\Z", "working\n"),
            ("missing", 1, r"\Aprobe: /no/such/file: No such file or directory\n\Z", "working\n"),
            ("", 2, r"\Ausage: probe \[-h\] case\nprobe: error: the following arguments", ""),
            # An output that could not be written is a failure, not a traceback.
            # Buffered, it fails at the end; unbuffered, in the body: standard output's either way.
            ("ok /dev/full", 1, r"\Aprobe: standard output: No space left on device\n\Z", None),
            ("ok /dev/full unbuffered", 1, r"\Aprobe: standard output: No space left on device\n\Z",
             None),
        ]
        running = []
        for case, status, error, output in cases:
            words = case.split()
            where = open(words[1], "w") if words[1:] else subprocess.PIPE
            env = dict(os.environ, PYTHONPATH=KIT, PYTHONDONTWRITEBYTECODE="1")
            env.pop("PYTHONUNBUFFERED", None)
            if "unbuffered" in words:
                env["PYTHONUNBUFFERED"] = "1"
            running.append(subprocess.Popen(
                [sys.executable, "-c", textwrap.dedent(code), *words[:1]], env=env, stdout=where,
                stderr=subprocess.PIPE, text=True))
            if words[1:]:
                where.close()
        for (case, status, error, output), process in zip(cases, running):
            shown, errors = process.communicate()
            with self.subTest(case=case):
                self.assertEqual(process.returncode, status, errors)
                self.assertRegex(errors, error)
                if output is not None:
                    self.assertEqual(shown, output)


if __name__ == "__main__":
    unittest.main()
