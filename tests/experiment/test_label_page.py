"""label serve's page in a real headless Chromium that the test starts: 20 examples labelled by
clicks and keys, a reload mid-batch, an undo, the server stopped and started again, nothing lost
and nothing asked twice, a hostile attribute value shown as text; the token; and a server
killed with SIGKILL while answers arrive loses none it acknowledged."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from alkit.label import journal
from test_experiment import BIN
from test_label import LABEL
from test_report import SKIP, browser_missing, headless_chromium

HOSTILE = ('<script>window.hacked = 1</script>', '"><img src=x onerror="window.hacked = 2">')


def pool_files(directory, examples=80):
    """A CSV pool whose nominal column holds markup, and four labelled examples: a committee
    that small disagrees on much of the pool."""
    import csv
    import random
    rng = random.Random(4)
    with open(os.path.join(directory, "pool.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["x", "y", "note", "class"])
        for i in range(examples):
            w.writerow([f"{rng.gauss(i % 2, 1):.3f}", f"{rng.gauss(0, 1):.3f}",
                        HOSTILE[i % 2], ""])
    with open(os.path.join(directory, "seed.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["x", "y", "note", "class"])
        for i, c in enumerate(["up", "down", "up", "down"]):
            w.writerow([f"{i % 2 + 0.1 * i:.3f}", "0.5", HOSTILE[i % 2], c])


class Server:
    """label serve SESSION as a child process; url: the address it printed."""

    def __init__(self, session):
        self.process = subprocess.Popen([LABEL, "serve", session], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if " at " not in line:
            raise AssertionError(f"no address: {line!r} {self.process.stderr.read()}")
        self.url = line.split(" at ")[1].strip()
        self.base, self.token = self.url.split("?token=")

    def request(self, path, body=None, token=True):
        request = urllib.request.Request(self.base + path, method="GET" if body is None
                                         else "POST", data=None if body is None
                                         else json.dumps(body).encode())
        if token:
            request.add_header("X-Token", self.token)
        with urllib.request.urlopen(request, timeout=30) as response:
            return json.loads(response.read())

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        out, err = self.process.communicate(timeout=30)
        return self.process.returncode, out, err


def started(directory):
    pool_files(directory)
    done = subprocess.run([LABEL, "start", "pool.csv", "--labelled", "seed.csv", "--bin", BIN,
                           "--batch", "7", "--out", "s"], cwd=directory, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    return os.path.join(directory, "s")


class Token(unittest.TestCase):
    def test_every_request_needs_the_token(self):
        with tempfile.TemporaryDirectory() as d:
            server = Server(started(d))
            try:
                for path, body in (("/", None), ("/api/state", None),
                                   ("/api/answer", {"id": 0, "label": "up"})):
                    with self.subTest(path), self.assertRaises(urllib.error.HTTPError) as e:
                        server.request(path, body, token=False)
                    self.assertEqual(e.exception.code, 403)
                self.assertIsNotNone(server.request("/api/state")["example"])
            finally:
                status, out, err = server.stop()
            self.assertEqual((status, err), (0, ""))
            self.assertFalse(os.path.exists(os.path.join(d, "s", journal.NAME)))


class Killed(unittest.TestCase):
    def test_a_killed_server_loses_no_acknowledged_answer(self):
        with tempfile.TemporaryDirectory() as d:
            session = started(d)
            acknowledged = []
            for round in range(3):
                server = Server(session)
                state = server.request("/api/state")
                for _ in range(4 + round):
                    example = state["example"]
                    self.assertNotIn(example["id"], acknowledged)
                    state = server.request("/api/answer", {"id": example["id"], "label": "up"})
                    acknowledged.append(example["id"])
                # One more answer on its way as the server dies.
                request = urllib.request.Request(server.base + "/api/answer", method="POST",
                                                 data=json.dumps({"id": state["example"]["id"],
                                                                  "label": "down"}).encode())
                request.add_header("X-Token", server.token)
                try:
                    urllib.request.urlopen(request, timeout=0.001)
                except OSError:
                    pass
                server.stop(signal.SIGKILL)
                answers = journal.Journal(session).answers()
                self.assertTrue(set(acknowledged) <= set(answers))
                acknowledged = list(answers)
            self.assertEqual(len(set(acknowledged)), len(acknowledged))


@unittest.skipIf(browser_missing(), SKIP)
class InBrowser(unittest.TestCase):
    """The page as Chromium shows it."""

    @classmethod
    def setUpClass(cls):
        cls.browser = headless_chromium(cls)

    def shown(self):
        """The id of the example the page shows, once it shows one."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            text = self.browser.find_element("id", "why").text
            if text.startswith("example "):
                return int(text.split()[1].rstrip(":"))
            time.sleep(0.05)
        self.fail("the page shows no example")

    def next_shown(self, before):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            now = self.shown()
            if now != before:
                return now
            time.sleep(0.05)
        self.fail(f"the page still shows example {before}")

    def label(self, how, label):
        from selenium.webdriver.common.by import By
        before = self.shown()
        if how == "click":
            [button] = [b for b in self.browser.find_elements(By.CSS_SELECTOR, "button.class")
                        if b.text.endswith(label)]
            button.click()
        else:
            self.browser.find_element(By.TAG_NAME, "body").send_keys(how)
        self.next_shown(before)
        return before

    def test_labelling_by_clicks_and_keys_survives_reloads_and_restarts(self):
        from selenium.webdriver.common.by import By
        with tempfile.TemporaryDirectory() as d:
            session = started(d)
            given = {}
            server = Server(session)
            self.browser.get(server.url)
            # Classes are sorted: down is key 1, up key 2.
            for k in range(5):
                given[self.label("click", "up" if k % 2 else "down")] = "up" if k % 2 else "down"
            self.browser.refresh()
            for k in range(5):
                given[self.label("1" if k % 2 else "2", None)] = "down" if k % 2 else "up"
            values = [c.text for c in self.browser.find_elements(By.CSS_SELECTOR, "#values td")]
            self.assertTrue(set(values) & set(HOSTILE), values)
            self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#values img"), [])
            self.assertIsNone(self.browser.execute_script("return window.hacked"))
            # Undo takes back the last answer and shows its example again.
            last = list(given)[-1]
            before = self.shown()
            self.browser.find_element(By.TAG_NAME, "body").send_keys("u")
            self.assertEqual(self.next_shown(before), last)
            del given[last]
            self.assertEqual(server.stop()[0], 0)
            server = Server(session)
            self.browser.get(server.url)
            while len(given) < 20:
                how = "click" if len(given) % 3 else "2"
                given[self.label(how, "up")] = "up"
            self.assertEqual(server.stop()[0], 0)
            severe = [e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]
            self.assertEqual(severe, [])
            answers = journal.Journal(session).answers()
            self.assertEqual({i: a.label for i, a in answers.items()}, given)
            with open(os.path.join(session, journal.NAME)) as f:
                events = [json.loads(line) for line in f]
            answered = [e["id"] for e in events if "id" in e]
            # Asked once each, but for the one undone and asked again.
            self.assertEqual(len(answered), 21)
            self.assertEqual(len(set(answered)), 20)
