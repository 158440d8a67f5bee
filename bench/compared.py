"""The figures taken of both our program and Chromium, run after run in turn.

Alternating the two spreads any drift of the machine (other load, a warming
disk cache) over both instead of loading it onto one.
"""

import time

import chromium_app
from bench_run import SETTLE_S, started
from desktop_program import BACKGROUND_PROBE, PROBE, WINDOW_TITLE, check_quit, running_engine
from pages import is_engine_background, is_painted_text_page, is_splash
from mappings import reading
from proctree import (all_stats, cpu_percent, memory_of, process_name, split_tree, ticks_of,
                      wait_until)
from startup_steps import steps_of
from xsession import BenchError


def start_group(bench, runs):
    """exec -> first page without an engine, then exec -> engine page with one."""
    empty = bench.scratch / "empty-home"
    empty.mkdir(exist_ok=True)
    for i in range(runs):
        bench.add("ours splash", ours_splash(bench, empty, i))
        if bench.chromium:
            bench.add("chromium first page", chromium_error_page(bench, i))
    with running_engine(bench.workspace, bench.scratch / "engine.log") as engine:
        for i in range(runs):
            bench.add("ours engine page", ours_engine_page(bench, i))
            if engine.poll() is not None:
                raise BenchError("the program stopped an engine it had not launched")
            if bench.chromium:
                bench.add("chromium engine page", chromium_engine_page(bench, i))


def ours_splash(bench, empty_home, i):
    # An empty ZORVANE_HOME: the start ends at "missing" and the splash stays.
    with started(bench.ours(empty_home)) as program:
        shown = program.wait_for_pixel(is_splash)
        bench.screenshot("ours-splash.png", points=[PROBE])
        check_quit(program, bench.notes, f"splash run {i + 1}")
    # Read once the program has ended, so that steps after the paint are in too.
    bench.add("ours splash steps", steps_of(program))
    return shown


def ours_engine_page(bench, i):
    with started(bench.ours(bench.workspace)) as program:
        shown = program.wait_for_engine_page()
        bench.screenshot("ours-engine-page.png", points=[BACKGROUND_PROBE])
        check_quit(program, bench.notes, f"engine-page run {i + 1}")
    bench.add("ours engine page steps", steps_of(program))
    return shown


def chromium_error_page(bench, i):
    """Chromium has no splash page: its first page with nothing on the port is
    its own "This site can't be reached"."""
    what = f"chromium first-page run {i + 1}"
    band = chromium_app.ERROR_BAND
    with started(bench.alternative()) as app:
        shown = app.wait_until_seen(lambda: bench.session.colours(band), is_painted_text_page)
        bench.check_probe(app, band, what)
        bench.screenshot("chromium-error-page.png", rects=[band])
        quit_chromium(bench, app, what)
    return shown


def chromium_engine_page(bench, i):
    what = f"chromium engine-page run {i + 1}"
    probe = chromium_app.PROBE
    with started(bench.alternative()) as app:
        shown = app.wait_until_seen(lambda: bench.session.pixel(probe), is_engine_background)
        bench.check_probe(app, probe, what)
        bench.screenshot("chromium-engine-page.png", points=[probe])
        quit_chromium(bench, app, what)
    return shown


def quit_chromium(bench, app, what):
    gone_s, leftover = app.quit()
    if leftover:
        bench.notes.append(f"{what}: still running 30 s after SIGTERM, ended: "
                           + ", ".join(leftover))
    return gone_s


def footprint_group(bench, runs, idle_s):
    """Memory with the page shown (and ours hidden), idle CPU, then quit time.

    Ours launches its own engine here, so its quit includes stopping it.
    Chromium is shown an engine the bench starts and stops around it.
    """
    for i in range(runs):
        bench.ensure_port_free()
        ours_footprint(bench, i, idle_s)
        if bench.chromium:
            bench.ensure_port_free()
            with running_engine(bench.workspace, bench.scratch / "engine.log"):
                chromium_footprint(bench, i, idle_s)


def idle_cpu(groups_now, idle_s):
    """CPU share of each pid list `groups_now()` gives, over `idle_s` seconds."""
    before = [ticks_of(pids) for pids in groups_now()]
    began = time.monotonic()
    time.sleep(idle_s)
    after = [ticks_of(pids) for pids in groups_now()]
    wall = time.monotonic() - began
    return [cpu_percent(b, a, wall) for b, a in zip(before, after)]


def ours_footprint(bench, i, idle_s):
    what = f"memory run {i + 1}"
    kinds = {}
    bench.mappings.append(kinds)
    # A tray to hide to: without one, closing the window only minimises it.
    with started(bench.ours(bench.workspace, tray_host=True)) as program:
        program.wait_for_engine_page()
        time.sleep(SETTLE_S)
        kinds["shown"] = record_ours_memory(bench, program, "shown", what)

        shell_cpu, engine_cpu = idle_cpu(lambda: split_tree(program.pid)[:2], idle_s)
        bench.add("ours cpu", shell_cpu)
        bench.add("ours engine cpu", engine_cpu)

        bench.session.wmctrl("-c", WINDOW_TITLE)
        if not wait_until(lambda: not bench.session.window_listed(WINDOW_TITLE), 10):
            bench.notes.append(f"{what}: the window did not hide")
        time.sleep(SETTLE_S)
        kinds["hidden"] = record_ours_memory(bench, program, "hidden", what)
        bench.add("ours quit", check_quit(program, bench.notes, what))


def record_ours_memory(bench, program, state, what):
    """Adds the tree's memory to the figures; gives each process's memory by kind
    of mapping (read after the totals, so they are not slowed by it)."""
    shell, engine, stats = split_tree(program.pid)
    if not engine:
        bench.notes.append(f"{what}: no engine among the program's processes ({state})")
    shell_memory, by_name = memory_of(shell, stats)
    bench.add(f"ours {state}", shell_memory)
    bench.add(f"ours engine {state}", memory_of(engine, stats)[0])
    if state == "shown":
        bench.shares["ours"].append(by_name)
    readings = [reading(pid, process_name(pid, stats)) for pid in shell]
    return {"tree pss": shell_memory["Pss"],
            "processes": [found for found in readings if found is not None]}


def chromium_footprint(bench, i, idle_s):
    what = f"chromium memory run {i + 1}"
    probe = chromium_app.PROBE
    with started(bench.alternative()) as app:
        app.wait_until_seen(lambda: bench.session.pixel(probe), is_engine_background)
        time.sleep(SETTLE_S)
        total, by_role = memory_of(app.processes(), all_stats(), name_of=chromium_app.role)
        bench.add("chromium shown", total)
        bench.shares["chromium"].append(by_role)
        (cpu,) = idle_cpu(lambda: [app.processes()], idle_s)
        bench.add("chromium cpu", cpu)
        bench.add("chromium quit", quit_chromium(bench, app, what))
