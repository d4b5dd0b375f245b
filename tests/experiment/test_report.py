"""report.html of a tiny run and of tiny sweeps: what the commands write and print, the page the
same bytes however the work was spread, and the page itself in a real headless Chromium that
the test starts: it loads with no error and no outside reference, its tables hold every row,
its pictures are the plots' own PNG files, decoded, and a click on a header sorts the rows."""

import base64
import html
import importlib.util
import json
import math
import os
import re
import socket
import tempfile
import unittest

from alkit import page, sweep as sweeps
from test_experiment import Scratch, dataset, files_below, read, run
from test_sweep import sweep, write_grid
from test_units import rows

# Each configuration's plot of the headline methods, then of every method, and the diagram.
CONFIGURATION_PLOTS = tuple(f"plots/{c}-data_points-model-{m}-schedule-20_30{every}.png"
                            for c, m in (("01", "tree"), ("02", "bayes"))
                            for every in ("", "-all"))
PLOTS = tuple(sorted(CONFIGURATION_PLOTS + ("plots/ranks.png",)))
# A dataset's name that markup would swallow unless the page escapes it, that adds a column to
# a Markdown table, and that matplotlib would take for mathematics.
ODD = "<b>odd & co | x$\\frac$.arff"
CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"


def browser_missing():
    return importlib.util.find_spec("selenium") is None or not all(
        os.access(p, os.X_OK) for p in (CHROMIUM, CHROMEDRIVER))


SKIP = ("needs a headless browser: the Debian packages chromium, chromium-driver and"
        " python3-selenium")


def headless_chromium(case, *flags):
    """Debian's Chromium, headless, through its driver, quit when case's class is done; its
    console kept whole, so that tests can read every entry."""
    from selenium import webdriver
    # What later releases of selenium call webdriver.ChromeService.
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.TemporaryDirectory()
    case.addClassCleanup(profile.cleanup)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile.name}", *flags):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    case.addClassCleanup(browser.quit)
    return browser

# The runs are shared by every test below: each command once, in one fresh directory.
made = {}


def setUpModule():
    directory = tempfile.TemporaryDirectory()
    made["cleanup"] = directory.cleanup
    root = made["root"] = directory.name

    def path(*parts):
        return os.path.join(root, *parts)

    os.mkdir(path("data"))
    dataset(path("data", "points.arff"), 2, 110, 5)
    dataset(path("data", ODD), 2, 80, 3)
    arguments = (path("data", ODD), "--out", path("run"), "--repeats", "2", "--jobs", "2",
                 "--schedule", "20:30", "--methods", "active,passive,bagged")
    made["run"] = run(*arguments, cwd=root)
    # A failed run fails the test of its files, with its message, rather than every test here.
    made["run-page"] = read(path("run", "report.html")) if made["run"].returncode == 0 else None
    # Again over the same output: the seeds finish in any order.
    made["again"] = run(*arguments, cwd=root)
    write_grid(path("grid.json"), ["data/points.arff"],
               {"model": ["tree", "bayes"], "schedule": "20:30"}, [1, 2])
    made["sweep"] = sweep(path("grid.json"), "--out", path("sweep"), "--jobs", "1", cwd=root)
    made["apart"] = sweep(path("grid.json"), "--out", path("apart"), "--jobs", "4", cwd=root)
    # Two methods: ranked, but too few for the Friedman test and the diagram; a dataset with a
    # test set and an option of its own.
    dataset(path("data", "held-out.arff"), 2, 40, 9)
    write_grid(path("pair.json"), [f"data/{ODD}", {
        "file": "data/points.arff", "test": "data/held-out.arff", "options": {"budget": 40}}],
               {"schedule": "20:30", "methods": "active,passive"}, [1])
    made["pair"] = sweep(path("pair.json"), "--out", path("pair"), "--jobs", "2", cwd=root)


def tearDownModule():
    made["cleanup"]()


def root(*parts):
    return os.path.join(made["root"], *parts)


def without_pictures(page):
    """The page without its data URIs, whose base64 may spell anything by chance."""
    return re.sub(r"data:[^\"']*", "", page)


class Files(unittest.TestCase):
    """What the commands leave behind and print."""

    def test_the_run_writes_the_page_and_names_it_last(self):
        for name in ("run", "again"):
            done = made[name]
            with self.subTest(name):
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(all(line.startswith("seed ") for line in
                                    done.stderr.splitlines()), done.stderr)
                summary = read(root("run", "summary.txt"))
                # The summary names it relative to its folder, stdout by its full path.
                self.assertEqual(summary.splitlines()[-1], "report: report.html")
                self.assertEqual(done.stdout, f"{summary}\nplot: {root('run', 'curves.png')}\n"
                                 f"curves and tables: {root('run')}\nreport:"
                                 f" {root('run', 'report.html')}\n")
        self.assertEqual(sorted(os.listdir(root("run"))), sorted(
            [f"{m}-{s}.curve" for m in ("active", "passive", "bagged") for s in (1, 2)]
            + [".alkit-outputs", "curves.png", "report.html", "results.csv", "results.json",
               "seed-1", "seed-2", "summary.txt"]))
        page = read(root("run", "report.html"))
        self.assertTrue(page == made["run-page"], "the page differs from the first run's")
        self.assertNotRegex(without_pictures(page), rf"\b{re.escape(socket.gethostname())}\b")

    def test_a_sweep_writes_the_page_the_same_however_its_tasks_ran(self):
        for name in ("sweep", "apart", "pair"):
            done = made[name]
            with self.subTest(name):
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(all(line.startswith("sweep: ") for line in
                                    done.stderr.splitlines()), done.stderr)
                findings = read(root(name, "findings.md"))
                self.assertEqual(done.stdout, f"{findings}\nfindings: {root(name, 'findings.md')}"
                                 f"\ntable: {root(name, 'results.csv')}\nplots:"
                                 f" {root(name, 'plots')}\nreport: {root(name, 'report.html')}\n")
                # A task keeps its summary, which names the report relatively, but not the
                # report, which would be the scratch directory's.
                for task in os.listdir(root(name, "tasks")):
                    kept = sorted(os.listdir(root(name, "tasks", task)))
                    self.assertNotIn("report.html", kept)
                    self.assertEqual(read(root(name, "tasks", task, "summary.txt"))
                                     .splitlines()[-1], "report: report.html")
        self.assertEqual(sorted(n for n in files_below(root("sweep")) if not
                                n.startswith("tasks")),
                         [".alkit-outputs", "findings.md", *PLOTS, "report.html", "results.csv"])
        self.assertEqual(files_below(root("apart")), files_below(root("sweep")))
        self.assertEqual(sorted(os.listdir(root("pair"))), [
            ".alkit-outputs", "findings.md", "plots", "report.html", "results.csv", "tasks"])
        # A plot per configuration, and no diagram for two methods.
        self.assertEqual(len(os.listdir(root("pair", "plots"))), 2)
        self.assertNotIn("ranks.png", os.listdir(root("pair", "plots")))
        for name in ("sweep", "pair"):
            page = without_pictures(read(root(name, "report.html")))
            self.assertNotIn(made["root"], page)
            self.assertNotIn("alkit-task-", page)
            self.assertNotRegex(page, rf"\b{re.escape(socket.gethostname())}\b")
        self.assertEqual(sorted(os.listdir(made["root"])), [
            "apart", "data", "grid.json", "pair", "pair.json", "run", "sweep"])


class Cells(unittest.TestCase):
    def test_a_p_cell_without_a_test_is_a_dash_and_why(self):
        from alkit import verdict
        flat = [verdict.Point(n, 10.0, 20) for n in (10, 20)]
        same = verdict.compare("m", "b", {s: (flat, flat) for s in range(8)})
        nan = verdict.compare("m", "b", {1: ([verdict.Point(10, math.nan)], flat)})
        self.assertEqual(page.p_cell(same, same.p_value),
                         '<td class="number" data-sort="">&ndash; (no test: every difference is'
                         ' 0)</td>')
        self.assertIn("&ndash; (an error rate is NaN)", page.p_cell(nan, nan.p_value))
        self.assertEqual(page.p_cell(same, 0.0312),
                         '<td class="number" data-sort="0.0312">0.031</td>')


class Uncompared(Scratch):
    def test_a_comparison_that_cannot_be_made_keeps_its_row_with_the_reason(self):
        configuration = sweeps.Configuration(0, "a.arff", "/data/a.arff", "0" * 64,
                                             {"model": "tree"})
        # Curves that share no label count.
        outcomes = {1: sweeps.SeedOutcome({"passive": rows((10, 20), (14, 12)),
                                           "uniform": rows((30, 10), (40, 8))},
                                          {"disagreement": 30, "queried": 40})}
        names = list(outcomes[1].curves)
        found = sweeps.comparisons(names, outcomes)
        self.assertIsInstance(found[0], str)
        os.mkdir(self.path("plots"))
        with open(self.path("plots", "01.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        gathered = [sweeps.Gathered(configuration, outcomes, found,
                                    os.path.join("plots", "01.png"), names)]
        page.write_sweep(self.dir, "Sweep", gathered, sweeps.ranked(gathered), None, [])
        written = read(self.path("report.html"))
        verdicts = written.split('<table id="verdicts"')[1].split("</table>")[0]
        [row] = re.findall(r"<tr><td.*?</tr>", verdicts)
        cells = re.findall(r"<td([^>]*)>(.*?)</td>", row)
        # Every column keeps its place, so that sorting by one sorts by it.
        self.assertEqual(len(cells), len(page.VERDICT_COLUMNS))
        # One configuration: its options are the settings', not its label's.
        self.assertEqual([c for _, c in cells[:3]], ["a.arff", "uniform", "passive"])
        self.assertEqual(cells[13][1], html.escape(found[0]))
        self.assertTrue(all('data-sort=""' in a for a, _ in cells[3:13] + cells[14:15]))
        # Nor can they be ranked: passive's curve ends long before uniform's.
        self.assertIn("No ranks and no critical-difference diagram: ranking needs two methods or"
                      " more whose learning curves reach the budget, the most labels that at least"
                      " half of them reach; this sweep ran 2.", written)


@unittest.skipIf(browser_missing(), SKIP)
class InBrowser(unittest.TestCase):
    """The pages as Chromium shows them."""

    @classmethod
    def setUpClass(cls):
        cls.browser = headless_chromium(cls, "--disable-quic", "--window-size=1400,1000")

    def open(self, name):
        """Loads OUT/report.html; fails on a severe console entry or a reference outside."""
        path = root(name, "report.html")
        page = read(path)
        # The policy's own name is the one "http" the page may hold (the pictures' base64 might
        # spell one by chance).
        text = without_pictures(page)
        self.assertNotIn("http", text.replace('http-equiv="Content-Security-Policy"', ""))
        references = re.findall(r"""\b(?:src|href)\s*=\s*["']?([^"' >]*)""", page)
        self.assertTrue(references)
        self.assertTrue(all(r.startswith("data:") for r in references), references)
        self.assertNotIn("url(", text)
        self.browser.get("file://" + path)
        self.assertEqual(self.script("return document.readyState"), "complete")
        severe = [e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])
        loaded = self.script("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(all(n.startswith("data:") for n in loaded), loaded)
        return page

    def script(self, code, *arguments):
        return self.browser.execute_script(code, *arguments)

    def rows(self, table):
        """The table's body rows, each a list of its cells' text."""
        return self.script("return Array.from(document.querySelectorAll(arguments[0] + ' tbody"
                           " tr'), r => Array.from(r.cells, c => c.textContent))", table)

    def tables(self):
        return self.script("return Array.from(document.querySelectorAll('table'), t => t.id)")

    def pictures(self, name):
        """Each picture's PNG bytes, after checking that the browser decoded it."""
        found = self.script("return Array.from(document.images, i => [i.naturalWidth,"
                            " i.complete, i.src])")
        self.assertTrue(all(width > 0 and complete for width, complete, _ in found), found)
        prefix = "data:image/png;base64,"
        self.assertTrue(all(src.startswith(prefix) for _, _, src in found))
        return [base64.b64decode(src[len(prefix):]) for _, _, src in found]

    def png(self, *parts):
        with open(root(*parts), "rb") as f:
            return f.read()

    def test_every_page_fits_a_1280_pixel_window(self):
        self.browser.set_window_size(1280, 900)
        self.addCleanup(self.browser.set_window_size, 1400, 1000)
        for name in ("run", "sweep", "pair"):
            with self.subTest(page=name):
                self.open(name)
                self.assertLessEqual(
                    self.script("return document.documentElement.scrollWidth"),
                    self.script("return document.documentElement.clientWidth"))

    def test_the_run_page(self):
        self.open("run")
        results = json.loads(read(root("run", "results.json")))
        self.assertEqual(self.tables(), ["verdicts", "settings", "versions"])
        # A sentence per question first, as summary.txt opens with them.
        told = self.script("return Array.from(document.querySelectorAll('#answers li'),"
                           " li => li.textContent)")
        self.assertEqual(len(told), len(results["comparisons"]))
        for sentence, c in zip(told, results["comparisons"]):
            self.assertTrue(sentence.startswith(f"{c['method']} "), sentence)
            self.assertIn(f" {c['baseline']}", sentence)
            self.assertIn(f"{c['mean_difference']:+.2f} points of test error", sentence)
        summary = read(root("run", "summary.txt"))
        self.assertIn("\nThe answers, paired by seed (the verdict below says how):\n"
                      + "".join(f"- {t}\n" for t in told) + "\n", summary)
        verdicts = self.rows("#verdicts")
        self.assertEqual([r[:3] for r in verdicts], [
            [ODD, "active", "passive"], [ODD, "bagged", "passive"], [ODD, "active", "bagged"]])
        self.assertEqual([r[13] for r in verdicts], [c["verdict"] for c in results["comparisons"]])
        self.assertEqual([r[11:13] for r in verdicts],
                         [[f"{c[k]:.2g}" for k in ("p_value", "q_value")]
                          for c in results["comparisons"]])
        self.assertEqual([r[3:8] for r in verdicts], [
            [str(c[k]) for k in ("seeds", "better", "tied", "worse", "crossing")]
            for c in results["comparisons"]])
        self.assertEqual([r[15] for r in verdicts],
                         [c["savings_at_better"] for c in results["comparisons"]])
        settings = dict(self.rows("#settings"))
        self.assertEqual(list(settings), list(results["settings"]))
        self.assertEqual(settings["data"], root("data", ODD))
        self.assertEqual(json.loads(settings["methods"]), ["active", "passive", "bagged"])
        self.assertEqual(dict(self.rows("#versions")), results["versions"])
        self.assertIn("a run is one configuration", self.script(
            "return document.getElementById('no-ranks').textContent"))
        self.assertEqual(self.pictures("run"), [self.png("run", "curves.png")])
        # Escaped: the name shows as it is, and makes no element.
        self.assertIn(ODD, self.script("return document.querySelector('h1').textContent"))
        self.assertEqual(self.script("return document.querySelectorAll('b').length"), 0)

    def test_the_sweep_page(self):
        self.open("sweep")
        findings = read(root("sweep", "findings.md"))
        self.assertEqual(self.tables(), ["across-table", "ranks", "verdicts", "settings"])
        # The answers across datasets first, as the findings give them, each group named by
        # the option that varies (the schedule is the same for all).
        across = re.findall(r"^\| (model=\w+) \| (\S+) \| (\S+ - \S+) \|.* \|"
                            r" ([a-z ]+) \|$", findings, re.M)
        self.assertGreaterEqual(len(across), 2)
        self.assertEqual([(r[0], r[1], r[2], r[12]) for r in self.rows("#across-table")],
                         [tuple(a) for a in across])
        self.assertEqual(self.script("return document.querySelectorAll('#across li').length"),
                         len(across))
        # Every verdict line of every configuration, in the findings' order, each configuration
        # named by the options that differ between them (the schedule is the same for all).
        lines = {}
        for section in findings.split("\n### ")[1:]:
            label, body = section.split("\n\n", 1)
            lines[label] = [line[2:] for line in body.split("\n\n")[0].splitlines()]
        self.assertEqual(len(lines), 2)
        verdicts = self.rows("#verdicts")
        self.assertEqual([(r[0], r[13]) for r in verdicts],
                         [(label.replace(" schedule=20:30", ""), line)
                          for label, found in lines.items() for line in found])
        ranks = re.findall(r"^\| (\S+) \| (\d+\.\d\d) \|$", findings, re.M)
        self.assertGreaterEqual(len(ranks), 3)
        self.assertEqual([tuple(r) for r in self.rows("#ranks")], ranks)
        body = self.script("return document.body.textContent")
        self.assertRegex(body, r"Friedman test over the configurations: p = \S+; Nemenyi's"
                               r" critical difference at the 5% level: \d+\.\d\d ranks")
        self.assertEqual(self.rows("#settings"), [
            ["datasets", "data/points.arff"], ["option model", "tree, bayes"],
            ["option schedule", "20:30"], ["seeds", "1, 2"]])
        # The diagram with the ranks, then the configurations' curves.
        self.assertEqual(self.pictures("sweep"),
                         [self.png("sweep", *name.split("/"))
                          for name in ("plots/ranks.png", *CONFIGURATION_PLOTS)])

    def test_a_sweep_without_a_diagram_says_why(self):
        self.open("pair")
        self.assertEqual(self.tables(), ["across-table", "ranks", "verdicts", "settings"])
        self.assertEqual([r[:3] for r in self.rows("#verdicts")], [
            [f"data/{ODD}", "active", "passive"],
            ["data/points.arff budget=40", "active", "passive"]])
        self.assertEqual(sorted(r[0] for r in self.rows("#ranks")), ["active", "passive"])
        self.assertEqual(self.script("return document.getElementById('no-ranks').textContent"),
                         "No Friedman test, critical difference or critical-difference diagram:"
                         " they need three methods or more and two configurations or more; this"
                         " sweep ranks 2 methods over 2 configurations.")
        self.assertEqual(self.rows("#settings"), [
            ["datasets", f"data/{ODD}, data/points.arff (test set data/held-out.arff)"],
            ["option schedule", "20:30"], ["option methods", "active,passive"],
            ["option budget", "40 (data/points.arff)"], ["seeds", "1"]])
        self.assertEqual(self.script("return document.querySelectorAll('b').length"), 0)
        self.assertEqual(len(self.pictures("pair")), 2)

    def test_a_script_put_into_the_page_does_not_run_and_its_own_still_does(self):
        from selenium.webdriver.common.by import By
        self.open("run")
        title = self.browser.title
        # What one who can add to the page after it was written would add: a script and an
        # event handler, each of which would retitle the page, and a style and a style
        # attribute, which would hide its tables.
        injected = read(root("run", "report.html")).replace("<body>", (
            "<body>\n<script>document.title = 'script';</script>\n"
            "<svg onload=\"document.title = 'handler'\"></svg>\n"
            "<style>table { display: none; }</style>"), 1).replace(
                '<table id="verdicts"', '<table style="display: none" id="verdicts"', 1)
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        path = os.path.join(directory.name, "report.html")
        with open(path, "w") as f:
            f.write(injected)
        self.browser.get("file://" + path)
        self.assertEqual(self.script("return document.readyState"), "complete")
        self.assertEqual(self.browser.title, title)
        refused = [e["message"] for e in self.browser.get_log("browser")]
        self.assertEqual(len(refused), 4, refused)
        self.assertTrue(all("violates the following Content Security Policy" in m
                            and m.endswith("The action has been blocked.") for m in refused),
                        refused)
        # The page's own style applies, the one put in does not; the page's own script runs:
        # a click sorts.
        self.assertEqual(self.script("return getComputedStyle(document.querySelector("
                                     "'#verdicts')).display"), "table")
        self.assertEqual(self.script("return getComputedStyle(document.querySelector("
                                     "'#verdicts th')).backgroundColor"), "rgb(240, 240, 240)")
        header = next(h for h in self.browser.find_elements(By.CSS_SELECTOR, "#verdicts thead th")
                      if h.text == "mean difference")
        header.click()
        self.assertEqual(header.get_attribute("aria-sort"), "ascending")
        means = self.script("return Array.from(document.querySelectorAll('#verdicts tbody tr'),"
                            " r => parseFloat(r.cells[8].getAttribute('data-sort')))")
        self.assertEqual(means, sorted(means))

    def test_a_click_on_a_header_sorts_by_it_and_the_next_reverses(self):
        from selenium.webdriver.common.by import By
        cases = [("sweep", "verdicts", "mean difference"), ("sweep", "verdicts", "p"),
                 ("sweep", "verdicts", "label savings"), ("sweep", "ranks", "mean rank"),
                 ("run", "verdicts", "max")]
        textual = False
        for name, table, column in cases:
            with self.subTest(name=name, table=table, column=column):
                self.open(name)
                headers = self.browser.find_elements(By.CSS_SELECTOR, f"#{table} thead th")
                index = [h.text for h in headers].index(column)
                key = ("return Array.from(document.querySelectorAll('#' + arguments[0] +"
                       " ' tbody tr'), r => [r.cells[arguments[1]].getAttribute('data-sort'),"
                       " r.cells[arguments[1]].textContent, r.textContent])")
                before = self.script(key, table, index)

                def value(row):
                    # Empty (no figure) sorts after every number.
                    return (row[0] == "", float(row[0] or 0))

                expected = sorted(before, key=value)
                # Sorted as text, "+10" would come before "+9" and "-2" after "+1".
                textual |= expected != sorted(before, key=lambda row: row[1])
                headers[index].click()
                self.assertEqual(self.script(key, table, index), expected)
                headers[index].click()
                self.assertEqual(self.script(key, table, index), expected[::-1])
        self.assertTrue(textual, "no column whose order as text differs from its numbers'")


if __name__ == "__main__":
    unittest.main()
