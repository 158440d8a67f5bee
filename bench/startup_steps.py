"""Where one start of our program spends its time, from its own stamps.

With ZV_STARTUP_TRACE set, the program (and its web process) writes
"zv-startup <step> <CLOCK_MONOTONIC ns>" to stderr at each step of a start;
the bench keeps that stderr in the run's program.log. Python's
time.monotonic is the same clock, so the stamps line up with the moment the
bench started the program ("exec") and the moment it saw the page painted.
"""

import statistics

TRACE_VARIABLE = "ZV_STARTUP_TRACE"
PREFIX = "zv-startup "
EXEC = "exec"
FIRST_PAINT = "first paint"

# The usual order of the steps, and how the table names them.
STEPS = {
    EXEC: "exec (bench starts dbus-run-session)",
    "main": "main",
    "toolkit-ready": "toolkit ready",
    "name-owned": "single-instance name owned",
    "web-context-made": "web context made",
    "web-process-launched": "web process launched",
    "window-built": "window built",
    "tray-built": "tray built",
    "window-mapped": "window mapped",
    "web-process-ready": "web process ready",
    "load-started": "first request (load started)",
    "load-redirected": "load redirected",
    "load-committed": "load committed",
    "load-finished": "load finished",
    FIRST_PAINT: "first paint (pixel seen)",
}


def read_steps(log_path):
    """Each step's stamp in seconds on the monotonic clock, the first of each only."""
    steps = {}
    try:
        text = log_path.read_text(errors="replace")
    except OSError:
        return steps
    for line in text.splitlines():
        if not line.startswith(PREFIX):
            continue
        fields = line.split()
        if len(fields) != 3 or not fields[2].isdigit():
            continue
        steps.setdefault(fields[1], int(fields[2]) / 1e9)
    return steps


def steps_of(program):
    """Seconds from exec to each step of one finished run, first paint included."""
    since = {EXEC: 0.0}
    for step, at in read_steps(program.log_path).items():
        since[step] = at - program.started
    if program.shown_at is not None:
        since[FIRST_PAINT] = program.shown_at - program.started
    return since


def ordered(runs):
    """Steps seen in any run, by median time since exec (the usual order on ties)."""
    known = list(STEPS)

    def key(step):
        times = [run[step] for run in runs if step in run]
        return (statistics.median(times), known.index(step) if step in known else len(known))

    return sorted({step for run in runs for step in run}, key=key)


def breakdown_lines(title, runs):
    """A table: each step's median time since exec and median delta from the step
    above it (over the runs that have both), in ms."""
    if not runs:
        return []
    steps = ordered(runs)
    lines = [f"{title}, {len(runs)} run(s), medians in ms",
             f"  {'step':<38} {'n':>3} {'since exec':>11} {'min':>8} {'max':>8} "
             f"{'delta':>8}"]
    previous = None
    for step in steps:
        times = [run[step] * 1000 for run in runs if step in run]
        if previous is None:
            delta = "-"
        else:
            deltas = [(run[step] - run[previous]) * 1000 for run in runs
                      if step in run and previous in run]
            delta = f"{statistics.median(deltas):.1f}" if deltas else "-"
        lines.append(f"  {STEPS.get(step, step):<38} {len(times):>3} "
                     f"{statistics.median(times):>11.1f} {min(times):>8.1f} "
                     f"{max(times):>8.1f} {delta:>8}")
        previous = step
    missing = [STEPS[step] for step in STEPS if step not in steps and step != "load-redirected"]
    if missing:
        lines.append("  not seen: " + ", ".join(missing))
    return lines
