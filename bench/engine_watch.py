"""Figures only our program has: how fast it notices its engine, and how it
reacts when the engine dies or hangs.

Every run here starts the program with the prepared workspace and nothing on
the port, so the program launches the engine itself.
"""

import os
import signal
import time

from bench_run import started
from desktop_program import check_quit, engine_answers, prepare_timed_workspace, read_stamps
from proctree import (all_stats, descendants, engine_roots, kill_all, pid_alive, seconds_until,
                      seconds_until_gone)
from xsession import BenchError

# The production watchdog needs 7 missed probes 3 s apart: ~21 s for a dead
# engine, ~40 s for a hung one (each probe then waits out its 2.5 s reply
# limit). Twice that is room enough.
WATCHDOG_TIMEOUT_S = 90.0
# How long to wait for the second half of a reaction (old engine ended, new
# one launched) once the first half is seen.
REACTION_LINGER_S = 15.0
ANSWER_TIMEOUT_S = 30.0
PACE_S = 0.1


def readiness_group(bench, runs):
    """engine listening -> web view asks for the page -> page shown."""
    timed = bench.scratch / "timed-workspace"
    if not timed.exists():
        prepare_timed_workspace(bench.workspace, timed)
    for i in range(runs):
        bench.ensure_port_free()
        read_stamps(timed)
        with started(bench.ours(timed)) as program:
            program.wait_for_engine_page()
            stamps = read_stamps(timed)
            check_quit(program, bench.notes, f"readiness run {i + 1}")
        listening = stamps.get("listening")
        if listening is None:
            bench.notes.append(f"readiness run {i + 1}: the engine left no listening stamp")
            continue
        bench.add("ready exec-listening", listening - program.started)
        if "page-request" in stamps:
            bench.add("ready listening-request", stamps["page-request"] - listening)
        bench.add("ready listening-shown", program.shown_at - listening)


def watchdog_group(bench, runs):
    for i in range(runs):
        bench.ensure_port_free()
        dead_engine_run(bench, i)
        bench.ensure_port_free()
        hung_engine_run(bench, i)
        bench.ensure_port_free()
        killed_shell_run(bench, i)


def killed_shell_run(bench, i):
    """SIGKILL the program itself: its keeper should end the engine's tree."""
    what = f"killed-shell run {i + 1}"
    with started(bench.ours(bench.workspace)) as program:
        program.wait_for_engine_page()
        tree = descendants(the_engine(program, what), all_stats())
        os.kill(program.pid, signal.SIGKILL)
        gone = seconds_until_gone(tree, ANSWER_TIMEOUT_S)
        if gone is None:
            bench.notes.append(f"{what}: the engine's tree still ran {ANSWER_TIMEOUT_S:.0f} s "
                               "after the program was killed; the bench ended it")
            kill_all(tree)
        else:
            bench.add("killed shell tree gone", gone)
        # The program's session (its bus, its web processes) goes as after any run.
        program.kill()


def the_engine(program, what):
    roots = engine_roots(program.pid)
    if len(roots) != 1:
        raise BenchError(f"{what}: expected one engine under the program, found {roots}")
    return roots[0]


def new_engine(program, old):
    return any(pid != old for pid in engine_roots(program.pid))


def dead_engine_run(bench, i):
    """SIGKILL the engine: the program should launch a new one."""
    what = f"dead-engine run {i + 1}"
    with started(bench.ours(bench.workspace)) as program:
        program.wait_for_engine_page()
        old = the_engine(program, what)
        os.kill(old, signal.SIGKILL)
        began = time.monotonic()
        launched = seconds_until(lambda: new_engine(program, old), WATCHDOG_TIMEOUT_S, PACE_S)
        if launched is None:
            bench.notes.append(f"{what}: no new engine {WATCHDOG_TIMEOUT_S:.0f} s after SIGKILL")
        else:
            bench.add("watchdog dead launched", launched)
            record_answer(bench, began, "watchdog dead answers", what)
        check_quit(program, bench.notes, what)


def hung_engine_run(bench, i):
    """SIGSTOP the engine: it still accepts connections but never answers."""
    what = f"hung-engine run {i + 1}"
    with started(bench.ours(bench.workspace)) as program:
        program.wait_for_engine_page()
        old = the_engine(program, what)
        os.kill(old, signal.SIGSTOP)
        began = time.monotonic()
        try:
            ended, launched = watch_reaction(program, old)
            if ended is None and launched is None:
                bench.notes.append(f"{what}: no reaction {WATCHDOG_TIMEOUT_S:.0f} s after SIGSTOP")
            bench.add("watchdog hung ended", ended)
            bench.add("watchdog hung launched", launched)
            if launched is not None:
                record_answer(bench, began, "watchdog hung answers", what)
            if ended is None:
                bench.notes.append(f"{what}: the hung engine was not ended; the bench ended it")
        finally:
            # A stopped engine that the program left behind would hold the port.
            kill_all([old])
        check_quit(program, bench.notes, what)


def watch_reaction(program, old):
    """Seconds after SIGSTOP until the old engine ended and until a new one
    was launched; None for what did not happen."""
    began = time.monotonic()
    deadline = began + WATCHDOG_TIMEOUT_S
    ended = launched = None
    while time.monotonic() < deadline and (ended is None or launched is None):
        now = time.monotonic() - began
        if ended is None and not pid_alive(old):
            ended = now
        if launched is None and new_engine(program, old):
            launched = now
        if ended is not None or launched is not None:
            first = min(t for t in (ended, launched) if t is not None)
            deadline = min(deadline, began + first + REACTION_LINGER_S)
        time.sleep(PACE_S)
    return ended, launched


def record_answer(bench, began, name, what):
    """Seconds from the fault until the new engine answers on the port."""
    if seconds_until(engine_answers, ANSWER_TIMEOUT_S, PACE_S) is None:
        bench.notes.append(f"{what}: the new engine did not answer within "
                           f"{ANSWER_TIMEOUT_S:.0f} s of its launch")
    else:
        bench.add(name, time.monotonic() - began)
