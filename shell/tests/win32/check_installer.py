#!/usr/bin/env python3
"""Installs the Windows installer silently under wine, checks that the program,
the loader, the uninstaller, the Start-menu shortcut and the uninstall entry
are in place, then uninstalls silently and checks that they are gone.
Usage: check_installer.py SETUP.exe (with WINEPREFIX and DISPLAY set)."""
import os
import subprocess
import sys
import time

PRODUCT = "Zorvane Desktop"
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.merrowdale.zorvane.desktop"


def wine(*args, check=True):
    return subprocess.run(["wine", *args], capture_output=True, text=True, check=check,
                          timeout=120)


def windows_folder(variable):
    value = wine("cmd", "/c", "echo", f"%{variable}%").stdout.strip()
    return subprocess.run(["winepath", "-u", value], capture_output=True, text=True,
                          check=True).stdout.strip()


def eventually(done, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.5)
    return done()


def registered():
    return wine("reg", "query", KEY, check=False).returncode == 0


def main():
    setup = sys.argv[1]
    folder = os.path.join(windows_folder("LOCALAPPDATA"), "Programs", PRODUCT)
    shortcut = os.path.join(windows_folder("APPDATA"), "Microsoft", "Windows", "Start Menu",
                            "Programs", PRODUCT + ".lnk")
    files = [os.path.join(folder, name)
             for name in ("zorvane-desktop.exe", "WebView2Loader.dll", "Uninstall.exe")]
    failures = []

    wine(setup, "/S")
    subprocess.run(["wineserver", "-w"])
    for path in files + [shortcut]:
        if not os.path.isfile(path):
            failures.append(f"not installed: {path}")
    if not registered():
        failures.append("no uninstall entry in the registry")

    # The uninstaller copies itself away and runs from there; wait for it.
    wine(os.path.join(folder, "Uninstall.exe"), "/S", check=False)
    subprocess.run(["wineserver", "-w"])
    if not eventually(lambda: not any(os.path.exists(p) for p in files + [shortcut])):
        failures += [f"left after uninstall: {p}" for p in files + [shortcut] if os.path.exists(p)]
    if os.path.isdir(folder):
        failures.append(f"folder left after uninstall: {folder}")
    if registered():
        failures.append("uninstall entry left in the registry")

    for failure in failures:
        print(failure)
    print("installer: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
