"""Our desktop program as the bench starts, watches and stops it, and its engine."""

import contextlib
import os
import shutil
import signal
import subprocess
import time
import urllib.request
from pathlib import Path

from pages import is_engine_background
from proctree import (all_stats, descendants, end_group, group_members, kill_all, pid_alive,
                      seconds_until_gone, split_tree, wait_until)
from startup_steps import TRACE_VARIABLE
from xsession import BenchError

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_PROGRAM = ROOT / "build" / "shell" / "zorvane-desktop"
EXAMPLE_WORKSPACE = ROOT / "examples" / "workspace"
ENGINE_PORT = 4395
ENGINE_URL = f"http://127.0.0.1:{ENGINE_PORT}/"
WINDOW_TITLE = "Zorvane Workspace"
# Inside the web view of a first-start (centred, default-size) window.
PROBE = (800, 560)
# The engine page's own background, left of its card in the same window. The
# centre probe lands on the white card, and WebKit sometimes shows a blank
# white frame 100-150 ms before the page: white there would time that frame.
BACKGROUND_PROBE = (300, 700)
POLL_S = 0.020
LOAD_TIMEOUT_S = 120.0
STAMPS_FILE = "bench-stamps.txt"
# The end-to-end tests' StatusNotifierWatcher and host: a tray to hide to. It
# needs PyGObject, which the system's Python has.
SNI_HOST = ROOT / "shell" / "tests" / "e2e" / "sni_host.py"
SYSTEM_PYTHON = "/usr/bin/python3"
# Inside the run's session bus: the tray host first, detached so that it is
# not in the program's process tree (it ends with the bus), then, once it owns
# the watcher name (or after 5 s), the program in this shell's place.
WITH_TRAY_HOST = r"""
( "$1" "$2" watch >/dev/null 2>&1 & )
tries=0
until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null \
    | grep -q true || [ "$tries" -ge 100 ]; do
  tries=$((tries + 1))
  sleep 0.05
done
exec "$3"
"""

# Wraps the reference engine and notes, on the monotonic clock (node's hrtime
# is CLOCK_MONOTONIC on Linux, like Python's time.monotonic), when its server
# starts listening and when the web view first asks for the page. The
# program's own readiness probes do not say AppleWebKit, so they are not it.
TIMED_BRIDGE = r"""
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const stamps = path.join(__dirname, '""" + STAMPS_FILE + r"""');
const stamp = (what) => fs.appendFileSync(stamps, `${what} ${process.hrtime.bigint()}\n`);
const create = http.createServer;
let asked = false;
http.createServer = (...args) => {
  const server = create(...args);
  server.once('listening', () => stamp('listening'));
  server.prependListener('request', (req) => {
    const agent = req.headers['user-agent'] || '';
    if (!asked && req.method === 'GET' && req.url === '/' && agent.includes('AppleWebKit')) {
      asked = true;
      stamp('page-request');
    }
  });
  return server;
};
require('./bridge.untimed.js');
"""


def engine_answers():
    try:
        with urllib.request.urlopen(ENGINE_URL, timeout=1) as reply:
            return reply.status == 200
    except OSError:
        return False


def prepare_workspace(into):
    shutil.copytree(EXAMPLE_WORKSPACE, into, symlinks=True,
                    ignore=shutil.ignore_patterns("node_modules", "*.log", "*.log.*"))
    # Done once here so that every engine start below is alike.
    subprocess.run(["npm", "ci", "--omit=dev", "--no-audit", "--no-fund", "--silent"],
                   cwd=into / "engine", check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def prepare_timed_workspace(workspace, into):
    """A copy of the prepared workspace whose engine stamps its readiness."""
    shutil.copytree(workspace, into, symlinks=True)
    (into / "bridge.js").rename(into / "bridge.untimed.js")
    (into / "bridge.js").write_text(TIMED_BRIDGE)


def read_stamps(workspace):
    """The engine's stamps in seconds on the monotonic clock, first of each kind."""
    stamps = {}
    path = workspace / STAMPS_FILE
    if path.exists():
        for line in path.read_text().splitlines():
            what, _, value = line.partition(" ")
            stamps.setdefault(what, int(value) / 1e9)
        path.unlink()
    return stamps


@contextlib.contextmanager
def running_engine(workspace, log_path):
    """The engine started by the bench, as if the user had started it by hand."""
    log = open(log_path, "ab")
    with log:
        engine = subprocess.Popen(["node", str(workspace / "bridge.js"), "--port",
                                   str(ENGINE_PORT)], cwd=workspace, stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, start_new_session=True)
    try:
        if not wait_until(engine_answers, 30):
            raise BenchError("the engine started for the bench does not answer")
        yield engine
    finally:
        end_group(engine)


class Program:
    """One instance of the desktop program inside its own session bus."""

    def __init__(self, session, program, zorvane_home, extra_env=None, tray_host=False):
        """With `tray_host`, a tray host runs in the session bus before the program
        starts, so that closing the window hides it to the tray; without one the
        program minimises it instead. It adds to the time before exec."""
        self.session = session
        run_dir = session.new_run_dir("ours")
        (run_dir / "config").mkdir()
        # The start-up stamps cost a getenv and a dozen short writes to stderr.
        env = dict(session.env, XDG_CONFIG_HOME=str(run_dir / "config"),
                   ZORVANE_HOME=str(zorvane_home))
        env[TRACE_VARIABLE] = "1"
        env.update(extra_env or {})
        self.log_path = run_dir / "program.log"
        self.shown_at = None
        with open(self.log_path, "wb") as log:
            self.started = time.monotonic()
            command = [str(program)]
            if tray_host:
                command = ["sh", "-c", WITH_TRAY_HOST, "sh", SYSTEM_PYTHON, str(SNI_HOST),
                           str(program)]
            self.bus = subprocess.Popen(
                ["dbus-run-session", "--", *command], env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        self.pid = None
        wait_until(self._find_program, 30, pace=0.005)
        if self.pid is None:
            self.kill()
            raise BenchError("the program did not start; see " + str(self.log_path))

    def _find_program(self):
        stats = all_stats()
        for pid in descendants(self.bus.pid, stats):
            if pid != self.bus.pid and stats[pid]["comm"] == "zorvane-desktop":
                self.pid = pid
                return True
        return self.bus.poll() is not None

    def wait_for_pixel(self, matches, probe=PROBE):
        """Seconds from just before exec until the probe pixel matches."""
        deadline = self.started + LOAD_TIMEOUT_S
        while time.monotonic() < deadline:
            tick = time.monotonic()
            rgb = self.session.pixel(probe)
            if rgb is not None and matches(rgb):
                self.shown_at = time.monotonic()
                return self.shown_at - self.started
            if self.bus.poll() is not None:
                raise BenchError("the program ended early; see " + str(self.log_path))
            time.sleep(max(0.0, POLL_S - (time.monotonic() - tick)))
        raise BenchError(f"no page after {LOAD_TIMEOUT_S:.0f} s; see {self.log_path}")

    def wait_for_engine_page(self):
        """Seconds from just before exec until the engine page itself is painted."""
        return self.wait_for_pixel(is_engine_background, BACKGROUND_PROBE)

    def quit(self):
        """SIGTERM; the exit status, engines left, stragglers and seconds until all ended.

        The seconds run until the program, its web processes and the engine it
        launched have all ended: what a user waits for before the port and the
        memory are free again.
        """
        shell, engine, _ = split_tree(self.pid)
        os.kill(self.pid, signal.SIGTERM)
        gone_s = seconds_until_gone(shell + engine, 30)
        try:
            status = self.bus.wait(30)
        except subprocess.TimeoutExpired:
            self.kill()
            raise BenchError("the program did not end within 30 s of SIGTERM")
        # The bus (and what it activated) winds down on its own a moment after
        # the program; only stragglers are ended here.
        wait_until(lambda: not group_members(self.bus.pid), 10)
        stragglers = group_members(self.bus.pid)
        end_group(self.bus)
        leftover = [pid for pid in engine if pid_alive(pid)]
        wait_until(lambda: not self.session.window_listed(WINDOW_TITLE), 5)
        return status, leftover, stragglers, gone_s

    def kill(self):
        # The engine runs in a process group of its own, out of the bus's reach.
        engine = split_tree(self.pid)[1] if self.pid else []
        end_group(self.bus, grace=2)
        kill_all(engine)


def check_quit(program, notes, what):
    """Quits the program, notes anything unclean, and gives the seconds to quit."""
    status, leftover, stragglers, gone_s = program.quit()
    if status != 0:
        notes.append(f"{what}: exit status {status} after SIGTERM")
    if stragglers:
        notes.append(f"{what}: still running 10 s after the program, ended: "
                     + ", ".join(stragglers))
    if leftover:
        notes.append(f"{what}: engine {leftover} still running after quit; ended it")
        for pid in leftover:
            os.kill(pid, signal.SIGKILL)
    if gone_s is None:
        notes.append(f"{what}: some of its processes still ran 30 s after SIGTERM")
    return gone_s
