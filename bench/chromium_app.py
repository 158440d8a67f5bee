"""Debian's Chromium in app mode: what a user would run instead of our program.

`chromium --app=URL` opens the engine page in a window of its own, without
tabs or address bar. Each run gets a fresh profile folder, so every start is a
first start like ours (which also gets fresh settings each run).
"""

import os
import signal
import subprocess
import time

from proctree import (all_stats, command_words, descendants, end_group, executable, kill_all,
                      pid_alive, seconds_until_gone, wait_until)
from xsession import BenchError

# We run as root on a closed network without a GPU: --no-sandbox is required
# for root, and without the background-networking flags Chromium opens many
# connections that get refused here and would add noise to the start and idle
# figures.
OFFLINE_FLAGS = (
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
)
WINDOW_CLASS = "chromium"
# In the engine page's background left of the card, below its header, in the
# window a fresh profile opens (1050x975 at 10,20 on the 1600x1000 screen),
# whether or not the --no-sandbox warning bar pushes the page down.
PROBE = (60, 400)
# A band down the left edge of the centred text of Chromium's error page
# (its icon, heading and lines all start there), below the warning bar.
ERROR_BAND = (225, 100, 60, 880)
POLL_S = 0.020
LOAD_TIMEOUT_S = 120.0


def chromium_version(binary="chromium"):
    try:
        out = subprocess.run([binary, "--version"], capture_output=True, text=True,
                             check=False).stdout.strip()
    except OSError:
        return None
    return out.splitlines()[-1] if out else None


def role(pid, _stats=None):
    """A short name for a Chromium process from its command line.

    Every Chromium process runs the same executable, so the name says nothing;
    the --type (and the utility's service) tells them apart.
    """
    args = command_words(pid)
    if os.path.basename(executable(pid)) == "chrome_crashpad_handler":
        return "crashpad-handler"
    kind = next((a.split("=", 1)[1] for a in args if a.startswith("--type=")), None)
    if kind is None:
        return "browser"
    if kind == "utility":
        service = next((a.split("=", 1)[1] for a in args
                        if a.startswith("--utility-sub-type=")), "")
        return "utility:" + service.rsplit(".", 1)[-1]
    return kind


class ChromiumApp:
    """One Chromium app-mode window and every process it starts."""

    def __init__(self, session, url, binary="chromium"):
        self.session = session
        run_dir = session.new_run_dir("chromium")
        self.run_dir = str(run_dir)
        # Its crash handler and caches follow XDG folders, not --user-data-dir.
        env = dict(session.env, XDG_CONFIG_HOME=str(run_dir / "config"),
                   XDG_CACHE_HOME=str(run_dir / "cache"))
        self.log_path = run_dir / "chromium.log"
        self.shown_at = None
        args = [binary, f"--user-data-dir={run_dir / 'profile'}", *OFFLINE_FLAGS, f"--app={url}"]
        with open(self.log_path, "wb") as log:
            self.started = time.monotonic()
            # Inside a session bus like our program, so neither waits on a
            # missing one and both pay for starting one.
            self.bus = subprocess.Popen(["dbus-run-session", "--", *args], env=env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        start_new_session=True)
        self.pid = None
        self.folder = None
        self.seen = set()
        wait_until(self._find_browser, 30, pace=0.005)
        if self.pid is None:
            self.kill()
            raise BenchError("chromium did not start; see " + str(self.log_path))

    def _find_browser(self):
        stats = all_stats()
        for pid in descendants(self.bus.pid, stats):
            exe = executable(pid)
            if os.path.basename(exe) == "chromium" and role(pid) == "browser":
                self.pid = pid
                self.folder = os.path.dirname(exe)
                return True
        return self.bus.poll() is not None

    def processes(self):
        """Every Chromium process of this run, wherever it sits in the tree.

        Its crash handlers are started detached (parent 1, a session of their
        own) and Chromium rewrites its processes' environment area for their
        titles, so neither the tree nor an environment mark finds them all;
        their command lines name this run's folder (the profile, or the crash
        database under XDG_CONFIG_HOME), the rest descend from the browser.
        """
        if self.pid is None:
            return []
        stats = all_stats()
        found = set(descendants(self.pid, stats))
        found.update(pid for pid in stats
                     if os.path.dirname(executable(pid)) == self.folder
                     and any(self.run_dir in word for word in command_words(pid)))
        found = {pid for pid in found if pid_alive(pid)}
        self.seen.update(found)
        return sorted(found)

    def still_running(self):
        """Any process of this run seen so far that has not ended.

        Once the browser is gone its orphans no longer descend from it, so
        the ones seen before are looked up again by pid.
        """
        return [pid for pid in self.seen | set(self.processes()) if pid_alive(pid)]

    def wait_until_seen(self, read, matches):
        """Seconds from just before exec until `matches(read())`."""
        deadline = self.started + LOAD_TIMEOUT_S
        while time.monotonic() < deadline:
            tick = time.monotonic()
            seen = read()
            if seen is not None and matches(seen):
                self.shown_at = time.monotonic()
                return self.shown_at - self.started
            if self.bus.poll() is not None:
                raise BenchError("chromium ended early; see " + str(self.log_path))
            time.sleep(max(0.0, POLL_S - (time.monotonic() - tick)))
        raise BenchError(f"no page in chromium after {LOAD_TIMEOUT_S:.0f} s; "
                         f"see {self.log_path}")

    def window_geometry(self):
        return self.session.window_geometry(WINDOW_CLASS)

    def quit(self):
        """SIGTERM to the browser; seconds until all its processes ended, and any left."""
        pids = self.processes()
        os.kill(self.pid, signal.SIGTERM)
        gone_s = seconds_until_gone(pids, 30)
        left = self.still_running()
        leftover = [role(pid) for pid in left]
        kill_all(left)
        end_group(self.bus)
        return gone_s, leftover

    def kill(self):
        left = self.still_running()
        end_group(self.bus, grace=2)
        kill_all(left)
