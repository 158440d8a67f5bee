"""Process trees, memory and CPU time read from /proc.

Everything here is read from outside the measured programs, so that neither
our program nor Chromium has to cooperate with the bench.
"""

import os
import signal
import subprocess
import time
from pathlib import Path

CLK_TCK = os.sysconf("SC_CLK_TCK")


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
    """The root and everything below it that is still in `stats`."""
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


def engine_roots(shell_pid):
    """Pids of the node processes the shell started itself (its engines)."""
    stats = all_stats()
    return [pid for pid in descendants(shell_pid, stats)
            if stats[pid]["comm"] == "node"
            and stats.get(stats[pid]["ppid"], {}).get("comm") != "node"]


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def command_words(pid):
    """The command line split into words.

    Chromium rewrites its processes' command lines into one space-separated
    title, so splitting at NULs alone would leave one long word.
    """
    try:
        text = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
    except OSError:
        return []
    return text.replace("\0", " ").split()


def memory_kib(pid):
    """Rss, Pss and Uss (private pages: what ending the process would free), in KiB."""
    values = {"Rss": 0, "Pss": 0, "Uss": 0}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss"):
                values[name] = int(rest.split()[0])
            elif name in ("Private_Clean", "Private_Dirty"):
                values["Uss"] += int(rest.split()[0])
    except OSError:
        return None
    return values


def process_name(pid, stats):
    # The kernel's command name is cut at 15 characters (WebKitNetworkPr); a
    # program rebuilt while it runs reads "name (deleted)".
    name = os.path.basename(executable(pid)).removesuffix(" (deleted)")
    return name or stats[pid]["comm"]


def memory_of(pids, stats, name_of=process_name):
    """Total RSS, PSS and USS (KiB) of `pids`, and the same by the name `name_of` gives."""
    total = {"Rss": 0, "Pss": 0, "Uss": 0}
    by_name = {}
    for pid in pids:
        values = memory_kib(pid)
        if values is None:
            continue
        share = by_name.setdefault(name_of(pid, stats), {"Rss": 0, "Pss": 0, "Uss": 0})
        for key in total:
            total[key] += values[key]
            share[key] += values[key]
    return total, by_name


def ticks_of(pids):
    ticks = {}
    for pid in pids:
        stat = read_stat(pid)
        if stat is not None:
            ticks[pid] = stat["ticks"]
    return ticks


def cpu_percent(before, after, wall_s):
    """Share of one core used between two `ticks_of` readings.

    A process born in the window counts from zero; one that ended in it loses
    its last ticks, which idle processes do not have.
    """
    used = sum(after[pid] - before.get(pid, 0) for pid in after)
    return 100.0 * used / CLK_TCK / wall_s


def group_members(pgrp):
    return sorted(stat["comm"] for stat in all_stats().values()
                  if stat["pgrp"] == pgrp and stat["state"] != "Z")


def pid_alive(pid):
    # A zombie has freed its memory and ended; only its parent has not looked.
    stat = read_stat(pid)
    return stat is not None and stat["state"] != "Z"


def wait_until(predicate, timeout, pace=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(pace)
    return predicate()


def seconds_until(predicate, timeout, pace=0.05):
    """Seconds until `predicate()` holds, or None after `timeout`."""
    began = time.monotonic()
    if wait_until(predicate, timeout, pace):
        return time.monotonic() - began
    return None


def seconds_until_gone(pids, timeout, pace=0.005):
    """Seconds until none of `pids` runs, or None after `timeout`.

    Paced at 5 ms, so the figure is a few milliseconds coarse; reading a stat
    file costs far less than that.
    """
    return seconds_until(lambda: not any(pid_alive(pid) for pid in pids), timeout, pace)


def kill_all(pids, sig=signal.SIGKILL):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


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
