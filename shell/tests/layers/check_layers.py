#!/usr/bin/env python3
"""Every include points down: fails, naming each file and include, when a
source file includes from a folder above its own, or a front end or an OS
port includes its sibling.

    check_layers.py SOURCE_ROOT

The order, top to bottom; a folder may include its own files and any folder
below it.
"""
import pathlib
import re
import sys

ORDER = ["desktop", "page", "engine", "app", "identity", "platform", "util"]
# Folders whose subfolders are alternatives of each other: one front end or
# one OS port never includes another.
SIBLINGS = {"desktop", "platform"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def place(relative):
    """(layer rank, sibling) of a path under the source root, or None."""
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) < 2 or parts[0] not in ORDER:
        return None
    sibling = parts[1] if parts[0] in SIBLINGS and len(parts) > 2 else None
    return ORDER.index(parts[0]), sibling


def faults(root):
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        here = place(relative)
        if here is None:
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            there = place(included)
            if there is None:
                continue  # a system or generated header
            if there[0] < here[0]:
                found.append(f"{relative}: includes {included}, which lies above it")
            elif there[0] == here[0] and here[1] and there[1] and here[1] != there[1]:
                found.append(f"{relative}: includes {included}, a sibling's")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    if not root.is_dir():
        print(f"not a folder: {root}", file=sys.stderr)
        return 2
    found = faults(root)
    for line in found:
        print(line)
    print(f"{len(found)} include(s) point up" if found else "every include points down")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
