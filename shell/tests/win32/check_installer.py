#!/usr/bin/env python3
"""Starts the Windows installer under wine as a user would, with and without a
WebView2 runtime recorded in the registry, and checks that it says where to
get a missing one before its first page, and nothing when there is one. Then
installs it silently, checks that the program, the loader, the uninstaller,
the Start-menu shortcut and the uninstall entry are in place, uninstalls
silently and checks that they are gone.
Usage: check_installer.py SETUP.exe HELPER.exe RUNTIME_ADDRESS (with
WINEPREFIX and DISPLAY set; the helper answers the installer's dialogs)."""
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


# Where the runtime's updater records the version it installed, per machine
# (64-bit Windows) and per user.
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
PER_MACHINE = "HKLM\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT
PER_USER = "HKCU\\Software\\" + RUNTIME_CLIENT
RUNTIME_CASES = [
    ("no runtime", {}, True),
    ("a per-user runtime", {PER_USER: "120.0.2210.91"}, False),
    ("a per-machine runtime", {PER_MACHINE: "120.0.2210.91"}, False),
    ("a runtime recorded as 0.0.0.0", {PER_USER: "0.0.0.0"}, True),
]


def dialogs_before_first_page(setup, helper):
    """What the installer, started by hand, shows up to its first page, which
    the helper then cancels: message lines, then "page"."""
    installer = subprocess.Popen(["wine", setup], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
    answered = wine(helper, "dialogs", PRODUCT + " Setup", check=False)
    installer.wait(timeout=120)
    subprocess.run(["wineserver", "-w"])
    return [line for line in answered.stdout.splitlines() if line.strip()]


def check_runtime_notice(setup, helper, address):
    failures = []
    for name, recorded, told in RUNTIME_CASES:
        for key, version in recorded.items():
            wine("reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f")
        shown = dialogs_before_first_page(setup, helper)
        for key in recorded:
            wine("reg", "delete", key, "/f", check=False)
        messages = [line for line in shown if line.startswith("message: ")]
        if not shown or shown[-1] != "page":
            failures.append(f"{name}: the installer did not reach its first page: {shown}")
        if told and not (len(messages) == 1 and "WebView2 Runtime" in messages[0] and
                         address in messages[0]):
            failures.append(f"{name}: no word of the missing runtime and {address}: {shown}")
        if not told and messages:
            failures.append(f"{name}: a message although the runtime is there: {messages}")
    return failures


def registered():
    return wine("reg", "query", KEY, check=False).returncode == 0


def main():
    setup, helper, address = sys.argv[1:4]
    folder = os.path.join(windows_folder("LOCALAPPDATA"), "Programs", PRODUCT)
    shortcut = os.path.join(windows_folder("APPDATA"), "Microsoft", "Windows", "Start Menu",
                            "Programs", PRODUCT + ".lnk")
    files = [os.path.join(folder, name)
             for name in ("zorvane-desktop.exe", "WebView2Loader.dll", "Uninstall.exe")]
    failures = check_runtime_notice(setup, helper, address)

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
