#!/usr/bin/env python3
"""The layer check on small trees: each case writes one file with one
include and says whether the check must refuse it."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

CASES = [
    # file, the line it includes, refused
    ("util/a.cpp", '#include "engine/shell.h"', True),
    ("platform/posix/file.cpp", '#include "app/toolkit.h"', True),
    ("app/toolkit.h", '#include "engine/shell.h"', True),
    ("engine/stop.h", '#include "page/commands.h"', True),
    ("page/x.cpp", '#include "desktop/gtk/url.h"', True),
    ("desktop/gtk/a.cpp", '#include "desktop/win32/url.h"', True),
    ("platform/posix/a.cpp", '#  include "platform/win32/wide.h"', True),
    ("engine/a.cpp", '#include "app/toolkit.h"', False),
    ("page/a.cpp", '#include "engine/launch.h"', False),
    ("desktop/gtk/a.cpp", '#include "desktop/gtk/url.h"', False),
    ("desktop/win32/a.cpp", '#include "platform/win32/wide.h"', False),
    ("util/a.cpp", "#include <engine/shell.h>", False),
    ("app/a.cpp", '#include "WebView2.h"', False),
]


def refused(file, line):
    with tempfile.TemporaryDirectory() as root:
        path = pathlib.Path(root) / file
        path.parent.mkdir(parents=True)
        path.write_text(line + "\n")
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        if run.returncode not in (0, 1):
            raise RuntimeError(run.stderr)
        return run.returncode == 1 and file in run.stdout


def main():
    wrong = [(f, l, r) for f, l, r in CASES if refused(f, l) != r]
    for file, line, should in wrong:
        print(f"{file} with {line}: expected {'refused' if should else 'allowed'}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
