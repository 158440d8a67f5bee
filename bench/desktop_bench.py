#!/usr/bin/env python3
"""Start-up, memory and idle figures of the built desktop program.

Each program instance runs on a private Xvfb display with a window manager and
its own session bus. Page loads are seen from outside, by reading one pixel of
the window's content: the splash page is dark blue, the engine page light.
Figures only; nothing passes or fails on them.
"""

import argparse
import ctypes
import ctypes.util
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_PROGRAM = ROOT / "build" / "shell" / "zorvane-desktop"
EXAMPLE_WORKSPACE = ROOT / "examples" / "workspace"
ENGINE_PORT = 4395
ENGINE_URL = f"http://127.0.0.1:{ENGINE_PORT}/"
WINDOW_TITLE = "Zorvane Workspace"
SCREEN = (1600, 1000)
# Inside the web view of a first-start (centred, default-size) window.
PROBE = (800, 560)
POLL_S = 0.020
LOAD_TIMEOUT_S = 120.0
SETTLE_S = 5.0
CLK_TCK = os.sysconf("SC_CLK_TCK")


class BenchError(RuntimeError):
    pass


# --- pixels -----------------------------------------------------------------


class XlibReader:
    """One pixel of the root window through libX11, well under a millisecond.

    ImageMagick's `import` costs 150-200 ms of CPU per sample on a small
    machine: polling with it both blurs the figure and steals a core from the
    program being timed.
    """

    class _XImage(ctypes.Structure):
        # Only the leading fields are read; the struct is never allocated here.
        _fields_ = [
            ("width", ctypes.c_int),
            ("height", ctypes.c_int),
            ("xoffset", ctypes.c_int),
            ("format", ctypes.c_int),
            ("data", ctypes.c_void_p),
        ]

    def __init__(self, display):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(self._XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.POINTER(self._XImage), ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(self._XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x = x
        self._display = x.XOpenDisplay(display.encode())
        if not self._display:
            raise BenchError(f"cannot open display {display}")
        self._root = x.XDefaultRootWindow(self._display)

    def pixel(self, x, y):
        all_planes = ctypes.c_ulong(-1).value
        z_pixmap = 2
        image = self._x.XGetImage(self._display, self._root, x, y, 1, 1, all_planes, z_pixmap)
        if not image:
            return None
        value = self._x.XGetPixel(image, 0, 0)
        self._x.XDestroyImage(image)
        # Xvfb's 24-bit visual is 8:8:8 red, green, blue from the top byte down.
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


class ImportReader:
    """The same pixel through ImageMagick, to cross-check the libX11 reader."""

    def __init__(self, display):
        self._env = dict(os.environ, DISPLAY=display)

    def pixel(self, x, y):
        out = subprocess.run(
            ["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
            env=self._env, capture_output=True, text=True, check=False).stdout
        for line in out.splitlines():
            if line.startswith("0,0:") and "(" in line:
                values = line.split("(", 1)[1].split(")", 1)[0].split(",")
                return tuple(int(float(v)) for v in values[:3])
        return None

    def close(self):
        pass


def is_splash(rgb):
    r, g, b = rgb
    return max(rgb) < 60 and b >= r + 8


def is_engine_page(rgb):
    return min(rgb) > 200


# --- processes ----------------------------------------------------------------


def read_stat(pid):
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name is in parentheses and may itself hold spaces or ')'.
    close = text.rindex(")")
    comm = text[text.index("(") + 1:close]
    fields = text[close + 2:].split()
    return {"comm": comm, "state": fields[0], "ppid": int(fields[1]), "pgrp": int(fields[2]),
            "ticks": int(fields[11]) + int(fields[12])}


def all_stats():
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat is not None:
                stats[int(entry)] = stat
    return stats


def descendants(root, stats):
    children = {}
    for pid, stat in stats.items():
        children.setdefault(stat["ppid"], []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in stats:
            found.append(pid)
            todo.extend(children.get(pid, []))
    return found


def split_tree(shell_pid):
    """The shell's process tree, and apart from it the engine's (node and below)."""
    stats = all_stats()
    tree = descendants(shell_pid, stats)
    engine = []
    for pid in tree:
        parent = stats.get(stats[pid]["ppid"], {})
        if stats[pid]["comm"] == "node" and parent.get("comm") != "node":
            engine.extend(descendants(pid, stats))
    apart = set(engine)
    shell = [pid for pid in tree if pid not in apart]
    return shell, engine, stats


def memory_kib(pid):
    values = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss"):
                values[name] = int(rest.split()[0])
    except OSError:
        return None
    return values


def process_name(pid, stats):
    # The kernel's command name is cut at 15 characters (WebKitNetworkPr).
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return stats[pid]["comm"]


def memory_of(pids, stats):
    total = {"Rss": 0, "Pss": 0}
    by_name = {}
    for pid in pids:
        values = memory_kib(pid)
        if values is None:
            continue
        for key in total:
            total[key] += values.get(key, 0)
        name = process_name(pid, stats)
        by_name[name] = by_name.get(name, 0) + values.get("Pss", 0)
    return total, by_name


def ticks_of(pids):
    ticks = {}
    for pid in pids:
        stat = read_stat(pid)
        if stat is not None:
            ticks[pid] = stat["ticks"]
    return ticks


def group_members(pgrp):
    return sorted(stat["comm"] for stat in all_stats().values()
                  if stat["pgrp"] == pgrp and stat["state"] != "Z")


def pid_alive(pid):
    stat = read_stat(pid)
    return stat is not None and stat["state"] != "Z"


def wait_until(predicate, timeout, pace=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(pace)
    return predicate()


def end_group(process, grace=5.0):
    """Ends a helper started in its own process group, with everything it started."""
    if process is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
            break
        except subprocess.TimeoutExpired:
            continue
    # Grandchildren outlive their leader; the group is gone only when they are.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def engine_answers():
    try:
        with urllib.request.urlopen(ENGINE_URL, timeout=1) as reply:
            return reply.status == 200
    except OSError:
        return False


# --- the session ----------------------------------------------------------------


class Session:
    def __init__(self, program, reader_kind, scratch):
        self.program = program
        self.scratch = scratch
        self.helpers = []
        self.reader = None
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        self.helpers.append(self.xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise BenchError("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", str(scratch)),
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        }
        self.helpers.append(self._helper(["openbox", "--sm-disable"], "openbox.log"))
        reader = XlibReader if reader_kind == "xlib" else ImportReader
        self.reader = reader(self.display)
        self.runs = 0

    def _helper(self, args, log_name):
        log = open(self.scratch / log_name, "ab")
        with log:
            return subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, start_new_session=True)

    def pixel(self):
        return self.reader.pixel(*PROBE)

    def wmctrl(self, *args):
        return subprocess.run(["wmctrl", *args], env=self.env, capture_output=True, text=True,
                              check=False).stdout

    def window_listed(self):
        return any(line.endswith(WINDOW_TITLE) for line in self.wmctrl("-l").splitlines())

    def close(self):
        if self.reader is not None:
            self.reader.close()
        for helper in reversed(self.helpers):
            end_group(helper)


class Program:
    """One instance of the desktop program inside its own session bus."""

    def __init__(self, session, zorvane_home):
        session.runs += 1
        self.session = session
        run_dir = session.scratch / f"run-{session.runs}"
        (run_dir / "config").mkdir(parents=True)
        env = dict(session.env, XDG_CONFIG_HOME=str(run_dir / "config"),
                   ZORVANE_HOME=str(zorvane_home))
        self.log_path = run_dir / "program.log"
        with open(self.log_path, "wb") as log:
            self.started = time.monotonic()
            self.bus = subprocess.Popen(
                ["dbus-run-session", "--", str(session.program)], env=env,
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

    def wait_for_pixel(self, matches):
        """Seconds from just before exec until the probe pixel matches."""
        deadline = self.started + LOAD_TIMEOUT_S
        while time.monotonic() < deadline:
            tick = time.monotonic()
            rgb = self.session.pixel()
            if rgb is not None and matches(rgb):
                return time.monotonic() - self.started
            if self.bus.poll() is not None:
                raise BenchError("the program ended early; see " + str(self.log_path))
            time.sleep(max(0.0, POLL_S - (time.monotonic() - tick)))
        raise BenchError(f"no page after {LOAD_TIMEOUT_S:.0f} s; see {self.log_path}")

    def quit(self):
        """SIGTERM, then the exit status and whether a launched engine is left."""
        _, engine, _ = split_tree(self.pid)
        os.kill(self.pid, signal.SIGTERM)
        try:
            status = self.bus.wait(30)
        except subprocess.TimeoutExpired:
            self.kill()
            raise BenchError("the program did not end within 30 s of SIGTERM")
        # The web processes and the bus (and what it activated) wind down on their
        # own a moment after the program; only stragglers are ended here.
        wait_until(lambda: not group_members(self.bus.pid), 10)
        stragglers = group_members(self.bus.pid)
        end_group(self.bus)
        leftover = [pid for pid in engine if pid_alive(pid)]
        wait_until(lambda: not self.session.window_listed(), 5)
        return status, leftover, stragglers

    def kill(self):
        end_group(self.bus, grace=2)


# --- measurements ------------------------------------------------------------------


def prepare_workspace(into):
    shutil.copytree(EXAMPLE_WORKSPACE, into, symlinks=True,
                    ignore=shutil.ignore_patterns("node_modules", "*.log", "*.log.*"))
    # Done once here so that every engine start below is alike.
    subprocess.run(["npm", "ci", "--omit=dev", "--no-audit", "--no-fund", "--silent"],
                   cwd=into / "engine", check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def check_quit(program, notes, what):
    status, leftover, stragglers = program.quit()
    if status != 0:
        notes.append(f"{what}: exit status {status} after SIGTERM")
    if stragglers:
        notes.append(f"{what}: still running 10 s after the program, ended: "
                     + ", ".join(stragglers))
    if leftover:
        notes.append(f"{what}: engine {leftover} still running after quit; ended it")
        for pid in leftover:
            os.kill(pid, signal.SIGKILL)


def splash_loads(session, runs, scratch, notes):
    empty = scratch / "empty-home"
    empty.mkdir()
    times = []
    for i in range(runs):
        program = Program(session, empty)
        times.append(program.wait_for_pixel(is_splash))
        check_quit(program, notes, f"splash run {i + 1}")
    return times


def engine_page_loads(session, runs, workspace, scratch, notes):
    log = open(scratch / "engine.log", "ab")
    with log:
        engine = subprocess.Popen(["node", str(workspace / "bridge.js"), "--port",
                                   str(ENGINE_PORT)], cwd=workspace, stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, start_new_session=True)
    try:
        if not wait_until(engine_answers, 30):
            raise BenchError("the engine started for the bench does not answer")
        times = []
        for i in range(runs):
            program = Program(session, workspace)
            times.append(program.wait_for_pixel(is_engine_page))
            check_quit(program, notes, f"engine-page run {i + 1}")
            if engine.poll() is not None:
                raise BenchError("the program stopped an engine it had not launched")
        return times
    finally:
        end_group(engine)


def footprint_and_idle(session, runs, workspace, idle_s, notes):
    figures = {key: [] for key in (
        "shown_shell", "shown_engine", "hidden_shell", "hidden_engine", "cpu_shell",
        "cpu_engine")}
    shares = []
    for i in range(runs):
        program = Program(session, workspace)
        program.wait_for_pixel(is_engine_page)
        time.sleep(SETTLE_S)

        shell, engine, stats = split_tree(program.pid)
        if not engine:
            notes.append(f"memory run {i + 1}: no engine among the program's processes")
        shell_memory, by_name = memory_of(shell, stats)
        figures["shown_shell"].append(shell_memory)
        figures["shown_engine"].append(memory_of(engine, stats)[0])
        shares.append(by_name)

        before_shell, before_engine = ticks_of(shell), ticks_of(engine)
        began = time.monotonic()
        time.sleep(idle_s)
        shell_now, engine_now, _ = split_tree(program.pid)
        after_shell, after_engine = ticks_of(shell_now), ticks_of(engine_now)
        wall = time.monotonic() - began

        def percent(before, after):
            # A process born in the window counts from zero.
            used = sum(after[pid] - before.get(pid, 0) for pid in after)
            return 100.0 * used / CLK_TCK / wall

        figures["cpu_shell"].append(percent(before_shell, after_shell))
        figures["cpu_engine"].append(percent(before_engine, after_engine))

        session.wmctrl("-c", WINDOW_TITLE)
        if not wait_until(lambda: not session.window_listed(), 10):
            notes.append(f"memory run {i + 1}: the window did not hide")
        time.sleep(SETTLE_S)
        shell, engine, stats = split_tree(program.pid)
        if not engine:
            notes.append(f"memory run {i + 1}: no engine among the program's processes "
                         "once hidden")
        figures["hidden_shell"].append(memory_of(shell, stats)[0])
        figures["hidden_engine"].append(memory_of(engine, stats)[0])
        check_quit(program, notes, f"memory run {i + 1}")
    return figures, shares


# --- report ----------------------------------------------------------------------------


def machine_lines(program):
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem_kib = 0
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            mem_kib = int(line.split()[1])
    distro = ""
    try:
        for line in Path("/etc/os-release").read_text().splitlines():
            if line.startswith("PRETTY_NAME="):
                distro = ", " + line.split("=", 1)[1].strip('"')
    except OSError:
        pass

    def output(args):
        try:
            return subprocess.run(args, capture_output=True, text=True,
                                  check=False).stdout.strip() or "unknown"
        except OSError:
            return "unknown"

    build_type = "unknown build"
    cache = program.parent.parent / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text().splitlines():
            if line.startswith("CMAKE_BUILD_TYPE:"):
                build_type = line.split("=", 1)[1] or "default"
    return [
        f"machine: {os.cpu_count()} cores, {mem_kib / 1048576:.0f} GiB, {cpu}",
        f"system: Linux {platform.release()}{distro}",
        f"WebKitGTK: {output(['pkg-config', '--modversion', 'webkit2gtk-4.1'])}, "
        f"node: {output(['node', '--version'])}",
        f"program: {program} ({build_type})",
    ]


def row(label, values, unit, scale=1.0, digits=1):
    scaled = [v * scale for v in values]
    width = 8
    return (f"{label:<52} n={len(values):<3} "
            f"median {statistics.median(scaled):>{width}.{digits}f} {unit:<4} "
            f"min {min(scaled):>{width}.{digits}f} {unit:<4} "
            f"max {max(scaled):>{width}.{digits}f} {unit}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="program starts per figure")
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="length of the idle CPU window")
    parser.add_argument("--program", type=Path, default=DEFAULT_PROGRAM)
    parser.add_argument("--pixel-reader", choices=("xlib", "import"), default="xlib",
                        help="how the probe pixel is read (import: ImageMagick, slower)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    program = args.program.resolve()
    if not os.access(program, os.X_OK):
        sys.exit(f"desktop_bench: {program} is missing; build it first (scripts/build.sh)")
    if engine_answers():
        sys.exit(f"desktop_bench: something already answers on port {ENGINE_PORT}")

    # SIGTERM to the bench should still clean up the session below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    for line in machine_lines(program):
        print(line)
    print(f"pixel reader: {args.pixel_reader}, probe at {PROBE[0]},{PROBE[1]} on "
          f"{SCREEN[0]}x{SCREEN[1]}, every {POLL_S * 1000:.0f} ms; "
          f"idle window {args.idle_seconds:.0f} s", flush=True)

    notes = []
    with tempfile.TemporaryDirectory(prefix="zv-desktop-bench-") as scratch_name:
        scratch = Path(scratch_name)
        workspace = scratch / "workspace"
        prepare_workspace(workspace)
        session = Session(program, args.pixel_reader, scratch)
        try:
            splash = splash_loads(session, args.runs, scratch, notes)
            engine_page = engine_page_loads(session, args.runs, workspace, scratch, notes)
            figures, shares = footprint_and_idle(session, args.runs, workspace,
                                                 args.idle_seconds, notes)
        except BenchError as error:
            # Logs are in the scratch folder, about to go: show the newest.
            logs = sorted(scratch.glob("run-*/program.log"), key=lambda p: p.stat().st_mtime)
            if logs:
                sys.stderr.write(logs[-1].read_text(errors="replace")[-4000:])
            sys.exit(f"desktop_bench: {error}")
        finally:
            session.close()

    mib = 1.0 / 1024
    lines = [
        row("exec -> splash page shown (no engine)", splash, "ms", 1000),
        row("exec -> engine page shown (engine already running)", engine_page, "ms", 1000),
    ]
    for state, label in (("shown", "engine page shown"), ("hidden", "hidden to the tray")):
        for kind in ("Pss", "Rss"):
            lines.append(row(f"{kind.upper()} program + web processes, {label}",
                             [m[kind] for m in figures[f"{state}_shell"]], "MiB", mib))
        for kind in ("Pss", "Rss"):
            lines.append(row(f"{kind.upper()} engine (node), {label}",
                             [m[kind] for m in figures[f"{state}_engine"]], "MiB", mib))
    lines.append(row(f"idle CPU program + web processes, {args.idle_seconds:.0f} s",
                     figures["cpu_shell"], "%", digits=2))
    lines.append(row(f"idle CPU engine (node), {args.idle_seconds:.0f} s",
                     figures["cpu_engine"], "%", digits=2))
    print("\n".join(lines))

    names = sorted({name for share in shares for name in share})
    print("PSS by process, engine page shown (median): " + ", ".join(
        f"{name} {statistics.median([s.get(name, 0) for s in shares]) * mib:.1f} MiB"
        for name in names))
    for note in notes:
        print("note: " + note)


if __name__ == "__main__":
    main()
