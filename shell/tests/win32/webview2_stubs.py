#!/usr/bin/env python3
"""Reads the WebView2 SDK's own WebView2.h and writes, into the build tree, a
C++ header with, for each named interface, a class that implements every
method of it and of its bases (IUnknown's aside) with E_NOTIMPL, so that a
test double of the runtime overrides only what it exercises and stays true to
the header it is built against.

Usage: webview2_gen.py WebView2.h OUT.h Interface [Interface ...]
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[0-9A-Fa-f-]{36}"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def read_interfaces(header):
    text = open(header, encoding="utf-8", errors="replace").read()
    found = {}
    for name, base, body in INTERFACE.findall(text):
        methods = []
        for result, method, params in METHOD.findall(body):
            params = " ".join(COMMENT.sub("", params).split())
            methods.append((result, method, params))
        found[name] = (base, methods)
    return found


def chain(interfaces, name):
    result = []
    while name in interfaces:
        result.append(name)
        name = interfaces[name][0]
    return result


def write_stubs(interfaces, out, names):
    lines = ["// Generated from the WebView2 SDK header; do not edit.", "#pragma once",
             "#include <windows.h>", '#include "WebView2.h"', "", "namespace zv::wtest {", ""]
    for name in names:
        if name not in interfaces:
            sys.exit(f"webview2_gen: {name} is not in the header")
        lines.append(f"struct Stub{name} : {name} {{")
        seen = set()
        for each in chain(interfaces, name):
            for result, method, params in interfaces[each][1]:
                if method in seen:
                    continue
                seen.add(method)
                unnamed = "" if params in ("", "void") else ", ".join(
                    re.sub(r"\s*\b\w+$", "", p.strip()) if not p.strip().endswith("*") else p.strip()
                    for p in params.split(","))
                fail = "E_NOTIMPL" if result == "HRESULT" else "{}"
                lines.append(f"  {result} STDMETHODCALLTYPE {method}({unnamed}) override {{ return {fail}; }}")
        lines.append("};")
        lines.append("")
    lines.append("} // namespace zv::wtest")
    open(out, "w").write("\n".join(lines) + "\n")


def main():
    header, out, *names = sys.argv[1:]
    write_stubs(read_interfaces(header), out, names)


if __name__ == "__main__":
    main()
