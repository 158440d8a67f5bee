#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 into build-win/: the
# program with WebView2Loader.dll beside it, and its installer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh win
build=build-win
# The toolchain is read only when the build folder is first configured.
toolchain=()
[[ -f "$build/CMakeCache.txt" ]] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" >/dev/null
ninja -C "$build" --quiet zorvane-desktop installer
echo "Program:   $build/shell/zorvane-desktop.exe (with $build/shell/WebView2Loader.dll)"
echo "Installer: $(ls "$build"/zorvane-desktop-*-setup.exe)"
