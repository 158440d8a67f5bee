"""What a process's memory is made of: /proc/<pid>/smaps summed by kind of mapping.

Each mapping's PSS, private pages (Private_Clean + Private_Dirty: what ending
the process would free) and shared pages (Shared_Clean + Shared_Dirty: pages
another process maps too) are added up under the kind its name says: heap,
anonymous, stack, shared memory, GPU, one entry per library, fonts and caches,
the program's own file, other files.
"""

import os
import re
from pathlib import Path

from proctree import memory_kib

FIELDS = ("Pss", "Private", "Shared")
SUMMED = {"Pss": "Pss", "Private_Clean": "Private", "Private_Dirty": "Private",
          "Shared_Clean": "Shared", "Shared_Dirty": "Shared"}
# "start-end perms offset dev inode [name]"; the name may hold spaces.
HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")
LIBRARY = re.compile(r"^(lib[^/]*?|ld-linux[^/]*?)\.so(\.[0-9.]+)?$")
FONT_SUFFIXES = (".ttf", ".otf", ".ttc", ".pfb", ".pcf", ".pcf.gz", ".woff", ".woff2")
LIBRARY_PREFIX = "library "
OTHER_LIBRARIES = "other libraries"


def library_name(base):
    """libwebkit2gtk-4.1.so.0.19.4 -> libwebkit2gtk-4.1; the ICU ones are one."""
    match = LIBRARY.match(base)
    if match is None:
        return None
    name = match.group(1)
    return "libicu" if name.startswith("libicu") else name


def kind_of(name, executable=""):
    """The kind of a mapping, from the name smaps gives it."""
    name = name.removesuffix(" (deleted)")
    if name == "[heap]":
        return "heap"
    if name == "" or name.startswith("[anon:"):
        return "anonymous"
    if name.startswith("[stack"):
        return "stack"
    if (name.startswith(("/memfd:", "/dev/shm/", "/SYSV", "[anon_shmem:"))
            or name == "/dev/zero"):
        return "shared memory"
    if name.startswith("/dev/dri/"):
        return "GPU (/dev/dri)"
    if name.startswith("["):
        return "kernel ([vdso], [vvar])"
    if executable and name == executable:
        return "program's own file"
    base = os.path.basename(name)
    library = library_name(base)
    if library is not None or ".so" in base:
        # Python-style modules: _decimal.cpython-311-x86_64-linux-gnu.so -> _decimal
        return LIBRARY_PREFIX + (library or base.split(".", 1)[0])
    if (base.endswith(FONT_SUFFIXES) or ".cache" in base or "/fontconfig/" in name
            or "/fonts/" in name):
        return "fonts and caches"
    return "other files"


def kinds_of(pid):
    """{kind: {"Pss", "Private", "Shared"} in KiB} of one process, or None if it
    is gone. Libraries are kinds of their own, named "library <name>"."""
    try:
        text = Path(f"/proc/{pid}/smaps").read_text(errors="replace")
    except OSError:
        return None
    try:
        executable = os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)")
    except OSError:
        executable = ""
    kinds = {}
    current = None
    for line in text.splitlines():
        header = HEADER.match(line)
        if header is not None:
            kind = kind_of(header.group(1).strip(), executable)
            current = kinds.setdefault(kind, dict.fromkeys(FIELDS, 0))
            continue
        key, _, rest = line.partition(":")
        if current is not None and key in SUMMED:
            current[SUMMED[key]] += int(rest.split()[0])
    return kinds


def rollup_of(pid):
    """The process's own totals from smaps_rollup, in the same three fields."""
    values = memory_kib(pid)
    if values is None:
        return None
    return {"Pss": values["Pss"], "Private": values["Uss"],
            "Shared": values["Rss"] - values["Uss"]}


def reading(pid, name):
    """One process's memory by kind, with smaps_rollup read right after to check
    the sum against; None if the process is gone."""
    kinds = kinds_of(pid)
    rollup = rollup_of(pid)
    if kinds is None or rollup is None:
        return None
    return {"name": name, "pid": pid, "kinds": kinds, "rollup": rollup}


def fold_libraries(kinds, named):
    """The kinds with every library outside `named` summed as "other libraries"."""
    folded = {}
    for kind, values in kinds.items():
        if kind.startswith(LIBRARY_PREFIX) and kind not in named:
            kind = OTHER_LIBRARIES
        into = folded.setdefault(kind, dict.fromkeys(FIELDS, 0))
        for field in FIELDS:
            into[field] += values[field]
    return folded


def largest_libraries(kinds, count):
    """The `count` library kinds with the most PSS."""
    libraries = [kind for kind in kinds if kind.startswith(LIBRARY_PREFIX)]
    return set(sorted(libraries, key=lambda kind: -kinds[kind]["Pss"])[:count])


def total(kinds):
    return {field: sum(values[field] for values in kinds.values()) for field in FIELDS}
