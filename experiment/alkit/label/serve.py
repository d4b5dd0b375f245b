"""label serve: a local page on which a person labels the session's examples one at a time.

The server is the session's one writer (it holds the session's lock). It listens on 127.0.0.1
unless told otherwise, and every request must carry the random token of the address it prints,
as notebook servers do. The page is fixed text: its one script and one style are allowed by
their hashes (no 'unsafe-inline'), and every value from the data reaches it as JSON and is
shown as text, never as markup. Each answer is on disk before the page is told it was taken;
the page asks the server what to show after every load, so a reload or a new server shows the
example that is next, and never one answered. The estimate shown is that of the answers when
the batch began."""

import base64
import hashlib
import hmac
import html
import http.server
import json
import secrets
import urllib.parse

from ..errors import KitError

SCRIPT = r"""
"use strict";
const token = new URLSearchParams(location.search).get("token");
let current = null;
async function call(path, body) {
  const response = await fetch(path, {method: body === undefined ? "GET" : "POST",
    headers: {"X-Token": token, "Content-Type": "application/json"},
    body: body === undefined ? undefined : JSON.stringify(body)});
  const state = await response.json();
  if (!response.ok) {
    say(state.error);
    // What the server refused may be stale on this page: show what the server has now.
    if (path !== "api/state") call("api/state");
    return;
  }
  show(state);
}
function say(text) { document.getElementById("message").textContent = text || ""; }
function cell(row, text, tag) {
  const c = document.createElement(tag || "td"); c.textContent = text; row.appendChild(c);
}
function show(state) {
  current = state.example;
  document.getElementById("progress").textContent = state.progress;
  document.getElementById("estimate").textContent = state.estimate;
  const table = document.getElementById("values");
  table.replaceChildren();
  const picture = document.getElementById("picture");
  picture.hidden = true;
  const buttons = document.getElementById("buttons");
  buttons.replaceChildren();
  if (!current) { document.getElementById("why").textContent = state.done; return; }
  document.getElementById("why").textContent = "example " + current.id + ": " + current.why
    + (current.weight === null ? "" : " (weight " + current.weight + ")");
  if (state.image) {
    const [w, h] = state.image;
    const numbers = current.values.map(([, v]) => parseFloat(v));
    const low = Math.min(...numbers), high = Math.max(...numbers);
    picture.width = w; picture.height = h; picture.hidden = false;
    const context = picture.getContext("2d");
    const pixels = context.createImageData(w, h);
    numbers.slice(0, w * h).forEach((v, i) => {
      const g = high > low ? Math.round(255 * (v - low) / (high - low)) : 0;
      pixels.data.set([g, g, g, 255], 4 * i);
    });
    context.putImageData(pixels, 0, 0);
  } else {
    for (const [name, value] of current.values) {
      const row = table.insertRow(); cell(row, name, "th"); cell(row, value);
    }
  }
  state.classes.forEach((name, i) => {
    const b = document.createElement("button");
    b.textContent = (i < 10 ? "[" + ((i + 1) % 10) + "] " : "") + name;
    b.className = "class"; b.dataset.index = i;
    b.addEventListener("click", () => answer(name));
    buttons.appendChild(b);
  });
  classes = state.classes;
}
let classes = [];
function answer(label) {
  if (current) { say(""); call("api/answer", {id: current.id, label: label}); }
}
document.getElementById("skip").addEventListener("click", () => answer(null));
document.getElementById("undo").addEventListener("click", () => { say(""); call("api/undo", {}); });
document.addEventListener("keydown", (e) => {
  if (e.key === "s") answer(null);
  else if (e.key === "u") call("api/undo", {});
  else if (/^[0-9]$/.test(e.key)) {
    const i = (parseInt(e.key) + 9) % 10;
    if (i < classes.length) answer(classes[i]);
  }
});
call("api/state");
"""

STYLE = """
body { font-family: sans-serif; margin: 2em; max-width: 50em; }
th { text-align: left; padding-right: 1em; font-weight: normal; color: #555; }
button { margin: 0.3em; padding: 0.5em 1em; font-size: 1em; }
canvas { width: 12em; image-rendering: pixelated; border: 1px solid #ccc; }
#message { color: #a00; }
#estimate { white-space: pre-wrap; color: #333; font-size: 0.9em; }
"""


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


POLICY = ("default-src 'none'; script-src " + source_hash(SCRIPT) + "; style-src "
          + source_hash(STYLE) + "; connect-src 'self'; img-src data:; base-uri 'none';"
          " form-action 'none'; frame-ancestors 'none'")


def page(title):
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><link rel="icon" href="data:,"><title>label {html.escape(title)}</title>
<style>{STYLE}</style></head>
<body><h1>label {html.escape(title)}</h1>
<p id="progress"></p><p id="why"></p>
<canvas id="picture" hidden></canvas><table id="values"></table>
<div id="buttons"></div>
<p><button id="skip">[s] skip</button> <button id="undo">[u] undo last</button></p>
<p id="message"></p><p id="estimate"></p>
<script>{SCRIPT}</script></body></html>
"""


class Labelling:
    """What the page shows and does, over an open session."""

    def __init__(self, session, image=None):
        self.session = session
        self.image = image
        # The estimate, made again when the batch asked changes rather than at every answer:
        # its cross-validation refits the model many times.
        self.estimated = (None, "")

    def current(self):
        """The example to show: the first unanswered of the batch asked, or of the next batch
        when that one is answered; None when nothing is left (or the budget is spent)."""
        answers = self.session.answers()
        asked = [int(i) for i in self.session.asked() if int(i) not in answers]
        if not asked:
            if self.session.budget_left(answers) == 0:
                return None
            batch = self.session.next()
            asked = [a.id for a in batch]
            if not asked:
                return None
        return asked[0]

    def state(self):
        from .command import estimate_text
        s = self.session
        answers = s.answers()
        shown = self.current()
        example = None
        if shown is not None:
            row = s.asked()[shown]
            weight = row.get("weight") or None
            example = {"id": shown, "why": row.get("why", ""),
                       "weight": weight, "values": list(zip(s.data.names, s.data.shown[shown]))}
        budget = s.options["budget"]
        paid = s.paid(answers)
        progress = f"{paid} labelled" + (f" of a budget of {budget}" if budget else "") + \
            f", {len(s.outstanding(answers))} still to ask"
        batch = sorted(s.asked())
        if self.estimated[0] != batch:
            self.estimated = (batch, estimate_text(s, answers))
        return {"example": example, "classes": s.classes, "progress": progress,
                "estimate": self.estimated[1], "image": self.image,
                "done": "nothing left to ask" if shown is None else ""}

    def answer(self, body):
        id, label = body.get("id"), body.get("label")
        if not isinstance(id, int) or not (label is None or isinstance(label, str)):
            raise KitError("an answer is {id, label}")
        self.session.teach([(None, id, label)], "page", "page")
        return self.state()

    def undo(self, body):
        self.session.undo()
        return self.state()


def handler(labelling, token, title):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, format, *args):
            pass

        def allowed(self):
            given = self.headers.get("X-Token") or urllib.parse.parse_qs(
                urllib.parse.urlsplit(self.path).query).get("token", [""])[0]
            return hmac.compare_digest(given.encode(), token.encode())

        def send(self, status, body, kind):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Content-Security-Policy", POLICY)
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def reply(self, work):
            try:
                self.send(200, json.dumps(work()), "application/json")
            except KitError as e:
                self.send(409, json.dumps({"error": str(e)}), "application/json")

        def do_GET(self):
            if not self.allowed():
                return self.send(403, "a token is required\n", "text/plain")
            path = urllib.parse.urlsplit(self.path).path
            if path == "/":
                return self.send(200, page(title), "text/html; charset=utf-8")
            if path == "/api/state":
                return self.reply(labelling.state)
            self.send(404, "not found\n", "text/plain")

        def do_POST(self):
            if not self.allowed():
                return self.send(403, "a token is required\n", "text/plain")
            path = urllib.parse.urlsplit(self.path).path
            try:
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
            except ValueError:
                return self.send(400, json.dumps({"error": "not JSON"}), "application/json")
            actions = {"/api/answer": labelling.answer, "/api/undo": labelling.undo}
            if path not in actions or not isinstance(body, dict):
                return self.send(404, "not found\n", "text/plain")
            self.reply(lambda: actions[path](body))

    return Handler


def serve(session, host, port, image, ready):
    """Serves the page until interrupted; ready(url) is told the page's address."""
    token = secrets.token_urlsafe(24)
    labelling = Labelling(session, image)
    try:
        server = http.server.HTTPServer((host, port), handler(labelling, token, session.directory))
    except OSError as e:
        raise KitError(f"cannot listen on {host}:{port}: {e.strerror}") from None
    shown = f"[{host}]" if ":" in host else host
    ready(f"http://{shown}:{server.server_address[1]}/?token={token}")
    try:
        server.serve_forever()
    finally:
        server.server_close()
