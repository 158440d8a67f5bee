#!/usr/bin/env python3
"""Checks the Windows resources of the given programs: version numbers and
strings, translation, the application icon group with six PNG images,
the manifest and, for the first program, the graphical subsystem.
Usage: check_resources.py VERSION PROGRAM... (VERSION as MAJOR.MINOR.PATCH)."""
import struct
import sys

import pefile

def expected_strings(version):
    return {
        "CompanyName": "Merrowdale",
        "FileDescription": "Zorvane Desktop",
        "FileVersion": version,
        "LegalCopyright": "Copyright \u00a9 2026 Merrowdale",
        "ProductName": "Zorvane Desktop",
        "ProductVersion": version,
    }


def expected_numbers(version):
    major, minor, patch = (int(part) for part in version.split("."))
    high, low = (major << 16) | minor, patch << 16
    return (high, low, high, low)


SIZES = [16, 24, 32, 48, 64, 256]
PNG = b"\x89PNG\r\n\x1a\n"


def resources(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for lang in name.directory.entries:
                    rva = lang.data.struct.OffsetToData
                    yield name.id, pe.get_data(rva, lang.data.struct.Size)


def check(path, version, gui):
    failures = []
    pe = pefile.PE(path)
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
               fixed.ProductVersionLS)
    if numbers != expected_numbers(version):
        failures.append(f"version numbers {numbers}")
    if (fixed.FileFlags, fixed.FileType, fixed.FileOS) != (0, 1, 0x40004):
        failures.append(f"flags/type/os {fixed.FileFlags} {fixed.FileType} {fixed.FileOS:#x}")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = [(t.LangID, {k.decode(): v.decode() for k, v in t.entries.items()})
                      for t in info.StringTable]
        if info.Key == b"VarFileInfo":
            translations = [v for var in info.Var for v in var.entry.values()]
    strings = expected_strings(version)
    if tables != [(b"000004B0", strings)] and tables != [(b"000004b0", strings)]:
        failures.append(f"string table {tables}")
    if translations != ["0x0000 0x04b0"]:
        failures.append(f"translation {translations}")

    groups = dict(resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
    icons = dict(resources(pe, pefile.RESOURCE_TYPE["RT_ICON"]))
    if list(groups) != [32512]:
        failures.append(f"icon groups {list(groups)}")
    else:
        data = groups[32512]
        count = struct.unpack_from("<HHH", data)[2]
        sizes = []
        for i in range(count):
            width, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            sizes.append(width or 256)
            if bits != 32 or not icons.get(icon_id, b"").startswith(PNG):
                failures.append(f"icon {icon_id}: {bits} bits, not a PNG image")
        if sorted(sizes) != SIZES:
            failures.append(f"icon sizes {sizes}")

    manifests = [text.decode() for _, text in resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])]
    manifest = manifests[0] if len(manifests) == 1 else ""
    for part in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"',
                 'processorArchitecture="*"', 'language="*"'):
        if part not in manifest:
            failures.append(f"manifest lacks {part}")
    for absent in ("dpiAware", "requestedExecutionLevel", "supportedOS", "trustInfo"):
        if absent in manifest:
            failures.append(f"manifest declares {absent}")
    if manifest.count("<dependency>") != 1:
        failures.append(f"manifest dependencies: {manifest.count('<dependency>')}")

    if pe.FILE_HEADER.Machine != 0x8664:
        failures.append("not x86-64")
    if gui and pe.OPTIONAL_HEADER.Subsystem != 2:
        failures.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not the graphical one")
    return [f"{path}: {f}" for f in failures]


def main():
    version, programs = sys.argv[1], sys.argv[2:]
    failures = []
    for path in programs:
        # The test runner is a console program; every other one is graphical.
        failures += check(path, version, gui=not path.endswith("zv_win_tests.exe"))
    for failure in failures:
        print(failure)
    print("resources: " + ("FAILED" if failures else f"ok ({len(programs)} programs)"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
