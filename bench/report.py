"""The printed figures: our program's own rows, then ours beside Chromium."""

import os
import platform
import re
import statistics
import subprocess
from pathlib import Path
from typing import NamedTuple, Optional

import mappings

MIB = 1.0 / 1024
# Libraries named in the memory-by-kind tables; the rest are summed.
NAMED_LIBRARIES = 6


class Row(NamedTuple):
    """How one figure prints: `name` is its key in the bench's figures, `key`
    picks PSS or RSS out of a memory reading."""
    name: str
    label: str
    unit: str
    scale: float
    digits: int
    key: Optional[str] = None


def memory_rows():
    rows = []
    for state, label in (("shown", "engine page shown"), ("hidden", "hidden to the tray")):
        for who, what in (("ours", "program + web processes"), ("ours engine", "engine (node)")):
            for kind in ("Pss", "Rss"):
                rows.append(Row(f"{who} {state}", f"{kind.upper()} {what}, {label}", "MiB", MIB,
                                1, kind))
    return rows


def private_rows():
    # PSS shifts when other programs map the same libraries (another WebKit
    # or GTK program running beside the bench); private pages do not, so these
    # rows compare settings of ours reliably. They are no tree total: pages the
    # processes share among themselves count nowhere, which for Chromium's
    # zygote-forked processes is much of their memory, so it is not compared.
    return [Row(f"ours {state}", f"USS program + web processes, {label}", "MiB", MIB, 1, "Uss")
            for state, label in (("shown", "engine page shown"),
                                 ("hidden", "hidden to the tray"))]


def ours_rows(idle_s):
    """Our program's rows in print order; the bench's original ones come first,
    in their original wording, so older results stay comparable."""
    return [
        Row("ours splash", "exec -> splash page shown (no engine)", "ms", 1000, 1),
        Row("ours engine page", "exec -> engine page shown (engine already running)", "ms",
            1000, 1),
        *memory_rows(),
        Row("ours cpu", f"idle CPU program + web processes, {idle_s:.0f} s", "%", 1, 2),
        Row("ours engine cpu", f"idle CPU engine (node), {idle_s:.0f} s", "%", 1, 2),
        *private_rows(),
        Row("ours quit", "SIGTERM -> program, web processes and engine gone", "ms", 1000, 1),
        Row("ready exec-listening", "exec -> engine listening (program launched it)", "ms",
            1000, 1),
        Row("ready listening-request", "engine listening -> web view asks for the page", "ms",
            1000, 1),
        Row("ready listening-shown", "engine listening -> engine page shown", "ms", 1000, 1),
        Row("watchdog dead launched", "engine SIGKILLed -> new engine launched", "s", 1, 2),
        Row("watchdog dead answers", "engine SIGKILLed -> new engine answers", "s", 1, 2),
        Row("watchdog hung ended", "engine SIGSTOPped -> hung engine ended", "s", 1, 2),
        Row("watchdog hung launched", "engine SIGSTOPped -> new engine launched", "s", 1, 2),
        Row("watchdog hung answers", "engine SIGSTOPped -> new engine answers", "s", 1, 2),
        Row("killed shell tree gone", "program SIGKILLed -> engine's tree gone", "ms", 1000, 1),
    ]


def compared_rows(idle_s):
    """Pairs of (ours, chromium) rows; the label is ours, the footnote marks say
    where the two differ in what they count."""
    pairs = [
        ("splash", "first page", "exec -> first page, nothing on the port (a)", "ms", 1000, 1,
         None),
        ("engine page", "engine page", "exec -> engine page shown, engine running", "ms", 1000,
         1, None),
        ("shown", "shown", "PSS whole tree, engine page shown (b)", "MiB", MIB, 1, "Pss"),
        ("shown", "shown", "RSS whole tree, engine page shown (b)", "MiB", MIB, 1, "Rss"),
        ("cpu", "cpu", f"idle CPU whole tree, {idle_s:.0f} s (b)", "%", 1, 2, None),
        ("quit", "quit", "SIGTERM -> every process gone (c)", "ms", 1000, 1, None),
    ]
    return [(Row("ours " + ours, label, unit, scale, digits, key),
             Row("chromium " + theirs, label, unit, scale, digits, key))
            for ours, theirs, label, unit, scale, digits, key in pairs]


COMPARED_FOOTNOTES = [
    "(a) ours: its packaged splash page; chromium has no splash page, so its own first page:",
    "    \"This site can't be reached\" (connection refused), seen as dark text on white",
    "(b) ours: program + WebKit web and network processes, its engine (node) apart above;",
    "    chromium: all its processes (browser, zygotes, GPU, utilities, renderers and the",
    "    crash handlers, which are not its descendants but name the run's folder)",
    "(c) ours: including the engine it launched; chromium does not own the engine, which",
    "    it leaves running (the bench ends it)",
]


def values_of(figures, entry):
    values = figures.get(entry.name, [])
    return [v[entry.key] for v in values] if entry.key else values


def row(label, values, unit, scale=1.0, digits=1):
    scaled = [v * scale for v in values]
    width = 8
    return (f"{label:<52} n={len(values):<3} "
            f"median {statistics.median(scaled):>{width}.{digits}f} {unit:<4} "
            f"min {min(scaled):>{width}.{digits}f} {unit:<4} "
            f"max {max(scaled):>{width}.{digits}f} {unit}")


def spread(values, scale, digits):
    """median, min and max side by side, or blanks when there are none."""
    if not values:
        return f"{'-':>9} {'-':>9} {'-':>9}"
    scaled = [v * scale for v in values]
    return " ".join(f"{v:>9.{digits}f}" for v in (statistics.median(scaled), min(scaled),
                                                   max(scaled)))


def compared_row(label, ours, theirs, unit, scale, digits):
    if ours and theirs and statistics.median(theirs):
        ratio = f"{statistics.median(ours) / statistics.median(theirs):>9.2f}"
    else:
        ratio = f"{'-':>9}"
    counts = f"{len(ours)}/{len(theirs)}"
    return (f"{label:<46} {unit:<4} {counts:>5}  {spread(ours, scale, digits)}   "
            f"{spread(theirs, scale, digits)}  {ratio}")


def ours_lines(figures, idle_s):
    return [row(entry.label, values_of(figures, entry), entry.unit, entry.scale, entry.digits)
            for entry in ours_rows(idle_s) if figures.get(entry.name)]


def compared_lines(figures, idle_s):
    """Ours beside Chromium, with the footnotes the printed rows refer to."""
    lines = []
    for ours, theirs in compared_rows(idle_s):
        if figures.get(ours.name) or figures.get(theirs.name):
            lines.append(compared_row(ours.label, values_of(figures, ours),
                                      values_of(figures, theirs), ours.unit, ours.scale,
                                      ours.digits))
    if not lines:
        return []
    header = (f"{'ours vs chromium --app':<46} {'unit':<4} {'n':>5}  "
              f"{'ours median':>9} {'min':>9} {'max':>9}   "
              f"{'chr. median':>9} {'min':>9} {'max':>9}  {'ours/chr.':>9}")
    return [header] + lines + used_footnotes(lines)


def used_footnotes(lines):
    """The footnotes whose mark, e.g. "(b)", is on a printed row."""
    marks = set(re.findall(r"\([a-z]\)", "\n".join(lines)))
    notes, keep = [], False
    for note in COMPARED_FOOTNOTES:
        if not note.startswith(" "):
            keep = note.split(" ", 1)[0] in marks
        if keep:
            notes.append(note)
    return notes


def share_line(title, shares, key="Pss"):
    """Median PSS (or USS) of each kind of process over the runs."""
    names = sorted({name for share in shares for name in share})

    def median(name):
        return statistics.median([s[name][key] if name in s else 0 for s in shares])

    return f"{title} (median): " + ", ".join(
        f"{name} {median(name) * MIB:.1f} MiB" for name in names)


def median_run(runs):
    """The run whose tree PSS with the page shown is the median (the lower one of
    an even count), and its place among the runs."""
    complete = [i for i, run in enumerate(runs) if "shown" in run]
    if not complete:
        return None, None
    ranked = sorted(complete, key=lambda i: runs[i]["shown"]["tree pss"])
    index = ranked[(len(ranked) - 1) // 2]
    return index, runs[index]


def kind_columns(values):
    if values is None:
        return f"{'-':>8} {'-':>8} {'-':>8}"
    return " ".join(f"{values[field] * MIB:>8.1f}" for field in mappings.FIELDS)


def process_kind_lines(shown, hidden):
    """One process's table: kinds by PSS with the page shown, largest first, both
    states side by side, the total and smaps_rollup's own figures under them."""
    named = mappings.largest_libraries(shown["kinds"], NAMED_LIBRARIES)
    by_state = [mappings.fold_libraries(shown["kinds"], named),
                mappings.fold_libraries(hidden["kinds"], named) if hidden else None]
    kinds = sorted(set(by_state[0]) | set(by_state[1] or {}),
                   key=lambda kind: -by_state[0].get(kind, {"Pss": 0})["Pss"])
    columns = f"{'PSS':>8} {'private':>8} {'shared':>8}"
    lines = [f"  {shown['name'] + ', pid ' + str(shown['pid']):<34} "
             f"{'---- page shown ----':>26}   {'-- hidden to the tray --':>26}",
             f"  {'kind':<34} {columns}   {columns}"]
    for kind in kinds:
        cells = [kind_columns(state.get(kind)) if state is not None else kind_columns(None)
                 for state in by_state]
        lines.append(f"  {kind.removeprefix(mappings.LIBRARY_PREFIX):<34} "
                     f"{cells[0]}   {cells[1]}")
    totals = [kind_columns(mappings.total(state)) if state is not None else kind_columns(None)
              for state in by_state]
    rollups = [kind_columns(reading["rollup"]) if reading else kind_columns(None)
               for reading in (shown, hidden)]
    lines.append(f"  {'total':<34} {totals[0]}   {totals[1]}")
    lines.append(f"  {'smaps_rollup':<34} {rollups[0]}   {rollups[1]}")
    return lines


def mapping_lines(runs):
    """Each of our processes' memory by kind of mapping, in the median memory run."""
    index, run = median_run(runs)
    if run is None:
        return []
    hidden = {reading["pid"]: reading for reading in run.get("hidden", {}).get("processes", [])}
    lines = [f"memory by kind of mapping, MiB: memory run {index + 1} of {len(runs)} "
             f"(median PSS of program + web processes, page shown)"]
    for shown in sorted(run["shown"]["processes"], key=lambda r: -r["rollup"]["Pss"]):
        lines.extend(process_kind_lines(shown, hidden.get(shown["pid"])))
    gone = [r for pid, r in hidden.items()
            if pid not in {s["pid"] for s in run["shown"]["processes"]}]
    for reading in gone:
        lines.append(f"  {reading['name']}, pid {reading['pid']}: started after the page "
                     f"was shown; hidden PSS {reading['rollup']['Pss'] * MIB:.1f} MiB")
    return lines


def size_lines(sizes):
    mib = 1.0 / (1024 * 1024)
    own = (sizes["ours program"] + sizes["ours share"]) * mib
    webkit = sum(sizes["webkit"].values()) / 1024
    chromium = sum(sizes["chromium"].values()) / 1024

    def packages(kib_by_name):
        return " + ".join(f"{name} {kib / 1024:.1f} MiB" for name, kib in kib_by_name.items())

    lines = [
        f"installed size, ours: program {sizes['ours program'] * mib:.1f} MiB stripped + "
        f"desktop entry, metainfo, icons {sizes['ours share'] * mib:.2f} MiB = {own:.1f} MiB",
        f"installed size, WebKitGTK it uses (shared system libraries): "
        f"{packages(sizes['webkit'])} = {webkit:.1f} MiB; ours with it {own + webkit:.1f} MiB",
    ]
    if chromium:
        lines.append(f"installed size, chromium: {packages(sizes['chromium'])} = "
                     f"{chromium:.1f} MiB")
        lines.append(f"installed size ratio ours/chromium: {own / chromium:.3f} own files, "
                     f"{(own + webkit) / chromium:.2f} counting WebKitGTK")
    return lines


def machine_lines(program, chromium_version):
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
    lines = [
        f"machine: {os.cpu_count()} cores, {mem_kib / 1048576:.0f} GiB, {cpu}",
        f"system: Linux {platform.release()}{distro}",
        f"WebKitGTK: {output(['pkg-config', '--modversion', 'webkit2gtk-4.1'])}, "
        f"node: {output(['node', '--version'])}",
        f"program: {program} ({build_type})",
    ]
    if chromium_version:
        lines.append(f"alternative: {chromium_version}, --app, fresh profile each run")
    return lines
