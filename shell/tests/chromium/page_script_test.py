#!/usr/bin/env python3
"""The Windows program's page script in a real Chromium (the engine WebView2
is built on), headless, with a stand-in for the runtime's message channel.

    page_script_test.py GROUP PAGE_SCRIPT_TOOL

GROUP is bridge, links or frames. The script and the host's codec come from
the program's own code through PAGE_SCRIPT_TOOL. The engine's page is served
on a free loopback port, which the script is built for; a second port serves
a hostile frame. Without Chromium the test fails.
"""
import json
import subprocess
import sys

from chromium_host import Failure, Host, Site

SENTINEL = "https://open.zorvane.invalid/#"

TOP = """<!doctype html><meta charset="utf-8"><title>engine</title>
<script>
  // What the page's own first script finds.
  window.seenFirst = { bridge: typeof window.shellBridge, desktop: window.__zvDesktop === true };
</script>
<style>a, iframe { display: block; margin: 4px; } iframe { width: 400px; height: 120px; }</style>
<a id="external" href="https://example.com/away?q=1">external</a>
<a id="nested" href="https://example.com/nested"><span id="inside">inside a link</span></a>
<a id="local" href="/local.html">local</a>
<a id="blank" href="/local.html" target="_blank">local in a new window</a>
<a id="other-port" href="{other}/elsewhere.html">another loopback port</a>
<a id="fragment" href="#part">fragment</a>
<a id="script-link" href="javascript:void 0">script</a>
<a id="download" href="/file.bin" download>download</a>
<iframe id="same" src="/frame.html"></iframe>
<iframe id="hostile" src="{other}/hostile.html"></iframe>
"""
FRAME = """<!doctype html><meta charset="utf-8"><title>frame</title>
<a id="external" href="https://example.com/from-frame">external</a>
<a id="blank" href="/local.html" target="_blank">blank</a>
"""


def tool(*args):
    return subprocess.run([sys.argv[2], *args], check=True, capture_output=True,
                          text=True).stdout


class Run:
    def __init__(self):
        self.failures = []
        self.engine = Site()
        self.other = Site()
        self.top_url = f"{self.engine.origin}/top.html"
        self.engine.pages["/top.html"] = TOP.replace("{other}", self.other.origin)
        self.engine.pages["/frame.html"] = FRAME
        self.other.pages["/hostile.html"] = FRAME
        served = {self.top_url, f"{self.engine.origin}/frame.html",
                  f"{self.other.origin}/hostile.html"}
        try:
            self.host = Host(tool("script", str(self.engine.port)), served)
        except BaseException:
            self.engine.close()
            self.other.close()
            raise

    def close(self):
        self.host.close()
        self.engine.close()
        self.other.close()

    def check(self, case, got, want):
        verdict = "ok" if got == want else "FAILED"
        print(f"{verdict:6} {case}: got {got!r}" + ("" if got == want else f", want {want!r}"))
        if got != want:
            self.failures.append(case)

    def fresh(self):
        self.host.load(self.top_url)
        self.main, self.same, self.hostile = self.host.frames()

    def next_navigation(self, count):
        """The first navigation asked for after the first `count`, as
        (address, "top", "frame" or "new window"), or None. The page's
        DevTools events come in the order it raised them, so an evaluation
        answered after the action is a fence: no waiting for "none"."""
        self.host.evaluate("0")
        if len(self.host.navigations) <= count:
            return None
        address, frame = self.host.navigations[count]
        where = "new window" if frame is None else "top" if frame == self.main else "frame"
        return address, where

    def next_view_message(self, count):
        self.host.wait_until(lambda: len(self.host.view_messages) > count)
        return self.host.view_messages[count]

    def answer(self, raw, ok, text):
        """Decodes a request as the program does and posts its reply."""
        number = json.loads(tool("decode", raw))["number"]
        self.host.post_to_page(tool("reply", number, "ok" if ok else "error", text).strip())


SETTLED = """Promise.allSettled(window.calls).then((all) => all.map((one) =>
  one.status === 'fulfilled' ? { value: one.value }
    : { error: one.reason.constructor.name, message: one.reason.message }))"""


def bridge(run):
    host = run.host
    run.fresh()
    run.check("the page's first script finds the bridge and the desktop mark",
              host.evaluate("window.seenFirst"), {"bridge": "object", "desktop": True})
    run.check("the bridge cannot be replaced or extended",
              host.evaluate("""(() => { try { window.shellBridge = null; } catch (e) {}
                 return Object.isFrozen(window.shellBridge) && typeof window.shellBridge.invoke; })()"""),
              "function")

    # Requests as the program decodes them; replies settle their own promise
    # whatever order they come in.
    host.evaluate("window.calls = [shellBridge.invoke('first', { x: [1, 'two'] }),"
                  " shellBridge.invoke('second'), shellBridge.invoke(7, null)], 0")
    host.wait_until(lambda: len(host.view_messages) >= 3)
    decoded = [json.loads(tool("decode", raw)) for raw, _ in host.view_messages[:3]]
    run.check("requests as the Windows program decodes them", decoded, [
        {"command": "first", "arguments": '{"x":[1,"two"]}', "number": "1", "malformed": None},
        {"command": "second", "arguments": "null", "number": "2", "malformed": None},
        {"command": "7", "arguments": "null", "number": "3", "malformed": None}])
    run.check("each request's Source is the top-level document",
              [source for _, source in host.view_messages[:3]], [run.top_url] * 3)
    raw = [text for text, _ in host.view_messages[:3]]
    run.answer(raw[1], True, '"for second"')
    run.answer(raw[2], False, "unknown command: 7")
    run.answer(raw[0], True, '{"n":1,"list":[true,null]}')
    run.check("out-of-order replies settle the promises they answer; ok=false rejects",
              host.evaluate(SETTLED), [
                  {"value": {"n": 1, "list": [True, None]}},
                  {"value": "for second"},
                  {"error": "Error", "message": "unknown command: 7"}])

    # A request postMessage cannot send rejects, and nothing reaches the host.
    count = len(host.view_messages)
    host.evaluate("window.calls = [shellBridge.invoke('big', { n: 1n })], 0")
    host.evaluate("window.after = shellBridge.invoke('after'), 0")
    run.check("a throwing postMessage rejects the promise", host.evaluate(SETTLED),
              [{"error": "TypeError", "message": "Do not know how to serialize a BigInt"}])
    run.check("the throwing request never reached the host",
              json.loads(run.next_view_message(count)[0])["command"], "after")

    # Replies nobody asked for are ignored; a stale number settles nothing.
    run.answer(run.next_view_message(count)[0], True, '"after"')
    run.check("the reply to 'after'", host.evaluate("window.after"), "after")
    host.post_to_page('{"zvReply":999,"ok":true,"value":1}')
    host.post_to_page('"just text"')
    host.evaluate("window.calls = [shellBridge.invoke('last')], 0")
    run.answer(run.next_view_message(count + 1)[0], True, '"last"')
    run.check("stray replies leave later requests working", host.evaluate(SETTLED),
              [{"value": "last"}])

    # A hostile frame forges a reply on the top window: the page sees it as
    # a window message, the bridge does not.
    count = len(host.view_messages)
    host.evaluate("""window.forgedSeen = new Promise((resolve) =>
        window.addEventListener('message', (e) => resolve(e.data), { once: true }));
      window.state = 'pending';
      window.guarded = shellBridge.invoke('guarded');
      window.guarded.then((v) => { window.state = v; }), 0""")
    number = json.loads(tool("decode", run.next_view_message(count)[0]))["number"]
    forged = {"zvReply": int(number), "ok": True, "value": "forged"}
    host.evaluate(f"window.top.postMessage({json.dumps(forged)}, '*'), 0", run.hostile)
    run.check("the forged reply reached the top window", host.evaluate("window.forgedSeen"), forged)
    run.check("the forged reply settles nothing", host.evaluate("window.state"), "pending")
    run.answer(run.next_view_message(count)[0], True, '"genuine"')
    run.check("the genuine reply settles it", host.evaluate("window.guarded"), "genuine")


def links(run):
    host = run.host
    local = f"{run.engine.origin}/local.html"
    cases = [
        # (case, action in the top-level document, first navigation or None)
        ("a link leaving the engine", "click #external",
         (SENTINEL + "https://example.com/away?q=1", "top")),
        ("a click inside a link's child", "click #inside",
         (SENTINEL + "https://example.com/nested", "top")),
        ("a link within the engine stays", "click #local", (local, "top")),
        ("target=_blank within the engine", "click #blank", (SENTINEL + local, "top")),
        ("another loopback port leaves the engine", "click #other-port",
         (SENTINEL + f"{run.other.origin}/elsewhere.html", "top")),
        ("a fragment link", "click #fragment", None),
        ("a javascript: link", "click #script-link", None),
        ("a download link is left to the download hook", "click #download", None),
        ("window.open of an outside address", "open https://example.com/popup",
         (SENTINEL + "https://example.com/popup", "top")),
        ("window.open of a relative address", "open /local.html", (SENTINEL + local, "top")),
        ("window.open of a non-web address is left to the runtime", "open about:blank",
         ("about:blank", "new window")),
    ]
    for case, action, want in cases:
        run.fresh()
        count = len(host.navigations)
        verb, what = action.split(" ", 1)
        if verb == "click":
            host.click(what)
            run.check(case, run.next_navigation(count), want)
        else:
            opened = host.evaluate(f"window.open({json.dumps(what)}) === null")
            run.check(case, run.next_navigation(count), want)
            if want[1] == "top":
                run.check(case + ": window.open gives the page no window", opened, True)


def frames(run):
    host = run.host
    run.fresh()
    probe = """({ webview: typeof (window.chrome && window.chrome.webview),
                  bridge: typeof window.shellBridge, desktop: window.__zvDesktop === true,
                  open: /\\[native code\\]/.test(Function.prototype.toString.call(window.open)) })"""
    for case, frame, want in [
            ("the top-level document", run.main,
             {"webview": "object", "bridge": "object", "desktop": True, "open": False}),
            ("a frame of the engine's origin", run.same,
             {"webview": "object", "bridge": "undefined", "desktop": False, "open": True}),
            ("a hostile frame", run.hostile,
             {"webview": "object", "bridge": "undefined", "desktop": False, "open": True})]:
        run.check(f"{case}: runtime object, bridge, desktop mark, native window.open",
                  host.evaluate(probe, frame), want)

    # A frame posting a bridge request by hand reaches only its own event.
    views, posted = len(host.view_messages), len(host.frame_messages)
    for frame in (run.same, run.hostile):
        host.evaluate("window.chrome.webview.postMessage({ zvBridge: 1, command: 'quit',"
                      " args: null }), 0", frame)
    host.wait_until(lambda: len(host.frame_messages) >= posted + 2)
    run.check("frames' requests go to the frames' own events",
              sorted(frame for _, frame in host.frame_messages[posted:]),
              sorted([run.same, run.hostile]))
    host.evaluate("shellBridge.invoke('top'), 0")
    run.check("the view's event hears only the top-level document",
              json.loads(run.next_view_message(views)[0])["command"], "top")

    # Links in a frame of the engine's own origin are the frame's business.
    local = f"{run.engine.origin}/local.html"
    for selector, want in [("#external", ("https://example.com/from-frame", "frame")),
                           ("#blank", (local, "new window"))]:
        run.fresh()
        count = len(host.navigations)
        host.click(selector, run.same)
        run.check(f"a frame's {selector} link is not handed off", run.next_navigation(count), want)


GROUPS = {"bridge": bridge, "links": links, "frames": frames}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in GROUPS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    run = None
    try:
        run = Run()
        GROUPS[sys.argv[1]](run)
    except Failure as error:
        print(f"FAILED {error}")
        if run:
            print(run.host.chromium_log())
        return 1
    finally:
        if run:
            run.close()
    if run.failures:
        print(f"{len(run.failures)} case(s) failed")
        return 1
    print("all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
