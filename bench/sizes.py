"""Installed sizes: our files, the system libraries they need, and Chromium's packages.

Installing our build would be a build step, so the size of what the install
would copy is added up from the tree instead: the program (stripped, as the
package strips it) and the desktop entry, AppStream data and icons.
"""

import subprocess
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHARE_FILES = (
    ROOT / "shell" / "packaging" / "linux",
    ROOT / "shell" / "icons" / "hicolor",
)
WEBKIT_PACKAGES = ("libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0")
CHROMIUM_PACKAGES = ("chromium", "chromium-common", "chromium-sandbox")


def stripped_size(program):
    with tempfile.TemporaryDirectory(prefix="zv-size-") as folder:
        copy = Path(folder) / program.name
        subprocess.run(["strip", "-o", str(copy), str(program)], check=True)
        return copy.stat().st_size


def tree_size(path):
    if path.is_file():
        return path.stat().st_size
    return sum(p.stat().st_size for p in path.rglob("*") if p.is_file())


def installed_kib(packages):
    """dpkg's Installed-Size (KiB) of those packages that are installed, by name."""
    sizes = {}
    for package in packages:
        reply = subprocess.run(
            ["dpkg-query", "-W", "-f=${db:Status-Status} ${Installed-Size}", package],
            capture_output=True, text=True, check=False)
        status, _, size = reply.stdout.partition(" ")
        if reply.returncode == 0 and status == "installed" and size.strip().isdigit():
            sizes[package] = int(size)
    return sizes


def installed_sizes(program):
    """Bytes (ours) and KiB (packages), keyed for the report."""
    return {
        "ours program": stripped_size(program),
        "ours share": sum(tree_size(path) for path in SHARE_FILES),
        "webkit": installed_kib(WEBKIT_PACKAGES),
        "chromium": installed_kib(CHROMIUM_PACKAGES),
    }
