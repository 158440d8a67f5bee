"""Headless Chromium over the DevTools pipe, playing the WebView2 host for
the Windows program's page script.

The browser gets the stand-in runtime (webview_stand_in.js) and the page
script the way the runtime gets the program's script: registered for every
new document, frames included, before the document's own scripts. Messages
the stand-in posts arrive here with the context that sent them: the top-level
document's go to the view's event (what the Windows program listens to, with
the document's address as Source), a frame's to that frame's own event,
which the program does not listen to. Every navigation the page asks for is
recorded; those that leave the served pages are refused, as the program's navigation
hook does, so the page stays for the next step and nothing goes out.
"""
import http.server
import json
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import threading

HERE = pathlib.Path(__file__).resolve().parent
BINDING = "__zvRuntimeHost"
# Not a time limit on any behaviour: only how long a silent browser may keep
# the run waiting before it is called broken.
STALL_SECONDS = 60


class Failure(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    raise Failure("Chromium is not installed: scripts/deps.sh test installs Debian's chromium")


class Site:
    """Pages served from memory on a free loopback port."""

    def __init__(self):
        self.pages = {}
        pages = self.pages

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = pages.get(self.path.split("?")[0])
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write((body or "").encode())

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Pipe:
    """The DevTools protocol over --remote-debugging-pipe: NUL-ended JSON,
    commands to the browser on fd 3, answers and events from it on fd 4."""

    def __init__(self, chromium, profile, log):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            ends = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        args = [chromium, "--headless", "--remote-debugging-pipe", f"--user-data-dir={profile}",
                "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--disable-extensions", "--disable-background-networking", "--disable-sync",
                "--disable-component-update", "--mute-audio", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses root otherwise
        self.process = subprocess.Popen(args, preexec_fn=wire, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.last_id = 0

    def send(self, method, params=None, session=None):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.last_id

    def receive(self):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.from_browser], [], [], STALL_SECONDS)
            if not ready:
                raise Failure(f"Chromium said nothing for {STALL_SECONDS} s")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise Failure(f"Chromium ended (exit {self.process.wait()})")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=STALL_SECONDS)
        except Exception:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


class Host:
    """One tab with the stand-in runtime and the page script, and what the
    runtime's host would see of it."""

    def __init__(self, page_script, served_pages):
        self.served = served_pages
        self.folder = tempfile.TemporaryDirectory(prefix="zv-chromium-")
        self.log_path = pathlib.Path(self.folder.name) / "chromium.log"
        self.log = open(self.log_path, "wb")
        try:
            self.pipe = Pipe(find_chromium(), pathlib.Path(self.folder.name) / "profile",
                             self.log)
        except BaseException:
            self.log.close()
            self.folder.cleanup()
            raise
        self.answers = {}
        self.events = []
        self.contexts = {}  # execution context id -> frame id, main worlds only
        self.frame_urls = {}
        self.main_frame = None
        self.view_messages = []  # (JSON text, Source) on the view's event
        self.frame_messages = []  # (JSON text, frame id) on frames' own events
        # (address, frame id or None for a new window) of each navigation the
        # page asked for, in the order the page asked.
        self.navigations = []
        try:
            self.open_tab(page_script)
        except BaseException:
            self.close()
            raise

    def open_tab(self, page_script):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        for method in ("Page.enable", "Runtime.enable"):
            self.call(method, session=self.session)
        self.call("Fetch.enable", {"patterns": [{"urlPattern": "*", "resourceType": "Document"}]},
                  session=self.session)
        self.call("Runtime.addBinding", {"name": BINDING}, session=self.session)
        stand_in = (HERE / "webview_stand_in.js").read_text()
        for source in (stand_in, page_script):
            self.call("Page.addScriptToEvaluateOnNewDocument", {"source": source},
                      session=self.session)

    def close(self):
        self.pipe.close()
        self.log.close()
        self.folder.cleanup()

    def chromium_log(self):
        return self.log_path.read_text(errors="replace")[-4000:]

    # The protocol.

    def call(self, method, params=None, session=None):
        number = self.pipe.send(method, params, session)
        while number not in self.answers:
            self.pump()
        answer = self.answers.pop(number)
        if "error" in answer:
            raise Failure(f"{method}: {answer['error'].get('message')}")
        return answer.get("result", {})

    def pump(self):
        message = self.pipe.receive()
        if "id" in message:
            self.answers[message["id"]] = message
            return
        self.events.append(message)
        handler = getattr(self, "on_" + message["method"].replace(".", "_"), None)
        if handler:
            handler(message["params"])

    def wait_until(self, condition):
        while not condition():
            self.pump()

    # What the runtime knows and the host is told.

    def on_Runtime_executionContextCreated(self, params):
        context = params["context"]
        aux = context.get("auxData", {})
        if aux.get("isDefault"):
            self.contexts[context["id"]] = aux.get("frameId")

    def on_Runtime_executionContextDestroyed(self, params):
        self.contexts.pop(params["executionContextId"], None)

    def on_Runtime_executionContextsCleared(self, params):
        self.contexts.clear()

    def on_Page_frameNavigated(self, params):
        frame = params["frame"]
        self.frame_urls[frame["id"]] = frame["url"]
        if "parentId" not in frame:
            self.main_frame = frame["id"]

    def on_Runtime_bindingCalled(self, params):
        if params["name"] != BINDING:
            return
        frame = self.contexts.get(params["executionContextId"])
        if frame is not None and frame == self.main_frame:
            self.view_messages.append((params["payload"], self.frame_urls.get(frame)))
        else:
            self.frame_messages.append((params["payload"], frame))

    def on_Page_frameRequestedNavigation(self, params):
        self.navigations.append((params["url"], params["frameId"]))

    def on_Page_windowOpen(self, params):
        self.navigations.append((params["url"], None))

    def on_Fetch_requestPaused(self, params):
        request = params["request"]
        if request["url"] + request.get("urlFragment", "") in self.served:
            self.pipe.send("Fetch.continueRequest", {"requestId": params["requestId"]},
                           self.session)
        else:
            self.pipe.send("Fetch.failRequest",
                           {"requestId": params["requestId"], "errorReason": "Aborted"},
                           self.session)

    # Steps.

    def load(self, address):
        """Loads a page and waits for its load event (frames included)."""
        start = len(self.events)
        self.call("Page.navigate", {"url": address}, session=self.session)
        self.wait_until(lambda: any(e["method"] == "Page.loadEventFired"
                                    for e in self.events[start:]))

    def frames(self):
        """Frame ids of the loaded page by address, children in page order."""
        tree = self.call("Page.getFrameTree", session=self.session)["frameTree"]
        return [tree["frame"]["id"]] + [child["frame"]["id"]
                                        for child in tree.get("childFrames", [])]

    def context_of(self, frame):
        for context, owner in self.contexts.items():
            if owner == frame:
                return context
        raise Failure(f"no script context for frame {frame}")

    def evaluate(self, expression, frame=None):
        """The value of an expression in a frame's document (the top-level
        one by default), promises awaited; a thrown error fails the step."""
        result = self.call("Runtime.evaluate", {
            "expression": expression, "contextId": self.context_of(frame or self.main_frame),
            "awaitPromise": True, "returnByValue": True}, session=self.session)
        if "exceptionDetails" in result:
            raise Failure(f"{expression!r} threw: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, selector, frame=None):
        """A real mouse click in the middle of an element."""
        box = self.evaluate(f"""(() => {{
            const box = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
            let x = box.left + box.width / 2, y = box.top + box.height / 2;
            for (let w = window; w !== w.parent; w = w.parent) {{
              const outer = w.frameElement.getBoundingClientRect();
              x += outer.left + w.frameElement.clientLeft;
              y += outer.top + w.frameElement.clientTop;
            }}
            return [x, y];
          }})()""", frame)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1},
                      session=self.session)

    def post_to_page(self, web_message_as_json):
        """PostWebMessageAsJson to the top-level document."""
        self.call("Runtime.evaluate", {
            "expression": f"window.__zvRuntimeDeliver({json.dumps(web_message_as_json)})",
            "contextId": self.context_of(self.main_frame)}, session=self.session)
