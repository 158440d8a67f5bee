#!/usr/bin/env python3
"""Start-up, memory, idle and quit figures of the built desktop program, beside Chromium.

Each program instance runs on a private Xvfb display with a window manager and
its own session bus. Page loads are seen from outside, by reading pixels of
the window's content: our splash page is dark blue, the engine page light.
The alternative a user would run instead, Chromium in app mode, is measured
on the same engine page in the same session, run after run in turn with ours.
Figures only; nothing passes or fails on them.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
from pathlib import Path

import chromium_app
import compared
import engine_watch
import report
import startup_steps
from bench_run import Bench
from desktop_program import (BACKGROUND_PROBE, DEFAULT_PROGRAM, ENGINE_PORT, POLL_S, PROBE,
                             engine_answers, prepare_workspace)
from sizes import installed_sizes
from xsession import SCREEN, BenchError, Session

GROUPS = ("start", "memory", "readiness", "watchdog", "size")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5,
                        help="program starts per figure (each for ours and for chromium)")
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="length of the idle CPU window")
    parser.add_argument("--watchdog-runs", type=int, default=3,
                        help="dead-engine and hung-engine runs (each takes 30-60 s)")
    parser.add_argument("--quick", action="store_true",
                        help="one run of everything and a 5 s idle window, to try the bench")
    parser.add_argument("--figures", default=",".join(GROUPS),
                        help="comma-separated groups to run: " + ", ".join(GROUPS))
    parser.add_argument("--no-alternative", action="store_true",
                        help="measure our program alone, without chromium")
    parser.add_argument("--chromium", default="chromium", help="the chromium to compare with")
    parser.add_argument("--program", type=Path, default=DEFAULT_PROGRAM)
    parser.add_argument("--ours-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for our program (repeatable), e.g. to try "
                             "WebKit settings")
    parser.add_argument("--screenshots", type=Path, metavar="DIR",
                        help="save one screenshot per kind of run, probes marked in red")
    parser.add_argument("--pixel-reader", choices=("xlib", "import"), default="xlib",
                        help="how the probe pixel is read (import: ImageMagick, slower)")
    args = parser.parse_args()
    if args.quick:
        args.runs, args.watchdog_runs, args.idle_seconds = 1, 1, 5.0
    if args.runs < 1 or args.watchdog_runs < 1:
        parser.error("--runs and --watchdog-runs must be at least 1")
    args.groups = [g.strip() for g in args.figures.split(",") if g.strip()]
    unknown = [g for g in args.groups if g not in GROUPS]
    if unknown:
        parser.error(f"unknown figure group {', '.join(unknown)}; choose from "
                     + ", ".join(GROUPS))
    try:
        args.ours_env = dict(item.split("=", 1) for item in args.ours_env)
    except ValueError:
        parser.error("--ours-env takes NAME=VALUE")
    return args


def header_lines(args, program, version):
    lines = report.machine_lines(program, version)
    if args.ours_env:
        lines.append("ours environment: " + " ".join(f"{k}={v}" for k, v in args.ours_env.items()))
    lines.append(f"pixel reader: {args.pixel_reader}, probes at {PROBE[0]},{PROBE[1]} (splash) "
                 f"and {BACKGROUND_PROBE[0]},{BACKGROUND_PROBE[1]} (engine page background) on "
                 f"{SCREEN[0]}x{SCREEN[1]}, every {POLL_S * 1000:.0f} ms; "
                 f"idle window {args.idle_seconds:.0f} s")
    if version:
        x, y, w, h = chromium_app.ERROR_BAND
        lines.append(f"chromium probes: engine page background at {chromium_app.PROBE[0]},"
                     f"{chromium_app.PROBE[1]}; error page text in the band {w}x{h}+{x}+{y}")
    return lines


def run_groups(bench, args):
    if "start" in args.groups:
        compared.start_group(bench, args.runs)
    if "memory" in args.groups:
        compared.footprint_group(bench, args.runs, args.idle_seconds)
    if "readiness" in args.groups:
        engine_watch.readiness_group(bench, args.runs)
    if "watchdog" in args.groups:
        engine_watch.watchdog_group(bench, args.watchdog_runs)


def show_newest_log(scratch):
    # Logs are in the scratch folder, about to go: show the newest.
    logs = sorted(scratch.glob("run-*/*.log"), key=lambda p: p.stat().st_mtime)
    if logs:
        sys.stderr.write(f"--- {logs[-1].name}\n")
        sys.stderr.write(logs[-1].read_text(errors="replace")[-4000:])


def measure(args, program, chromium):
    """Runs the chosen groups in one session; the bench's findings."""
    with tempfile.TemporaryDirectory(prefix="zv-desktop-bench-") as scratch_name:
        scratch = Path(scratch_name)
        workspace = scratch / "workspace"
        prepare_workspace(workspace)
        session = Session(args.pixel_reader, scratch)
        bench = Bench(session=session, program=program, scratch=scratch, workspace=workspace,
                      chromium=chromium, ours_env=args.ours_env, screenshots=args.screenshots)
        try:
            run_groups(bench, args)
        except BenchError as error:
            show_newest_log(scratch)
            sys.exit(f"desktop_bench: {error}")
        finally:
            session.close()
    return bench


def print_lines(lines):
    if lines:
        print("\n".join(lines))


def main():
    args = parse_args()
    program = args.program.resolve()
    if not os.access(program, os.X_OK):
        sys.exit(f"desktop_bench: {program} is missing; build it first (scripts/build.sh)")
    if engine_answers():
        sys.exit(f"desktop_bench: something already answers on port {ENGINE_PORT}")
    chromium = None if args.no_alternative else shutil.which(args.chromium)
    if not args.no_alternative and chromium is None:
        sys.exit(f"desktop_bench: {args.chromium} not found; use --no-alternative to skip it")
    version = chromium_app.chromium_version(chromium) if chromium else None
    if args.screenshots:
        args.screenshots.mkdir(parents=True, exist_ok=True)

    # SIGTERM to the bench should still clean up the session.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    print("\n".join(header_lines(args, program, version)), flush=True)
    bench = None
    if any(group != "size" for group in args.groups):
        bench = measure(args, program, chromium)
        print("\n".join(report.ours_lines(bench.figures, args.idle_seconds)))
        if bench.shares["ours"]:
            print(report.share_line("PSS by process, engine page shown", bench.shares["ours"]))
            print(report.share_line("USS by process, engine page shown", bench.shares["ours"],
                                    "Uss"))
        for name, title in (("ours splash steps", "start-up steps, splash page (no engine)"),
                            ("ours engine page steps",
                             "start-up steps, engine page (engine already running)")):
            print_lines(startup_steps.breakdown_lines(title, bench.figures.get(name, [])))
        print_lines(report.mapping_lines(bench.mappings))
        if chromium:
            print("\n".join(report.compared_lines(bench.figures, args.idle_seconds)))
            if bench.shares["chromium"]:
                print(report.share_line("PSS by chromium process, engine page shown",
                                        bench.shares["chromium"]))
    if "size" in args.groups:
        print("\n".join(report.size_lines(installed_sizes(program))))
    for note in bench.notes if bench else []:
        print("note: " + note)


if __name__ == "__main__":
    main()
