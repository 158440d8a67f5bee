#!/usr/bin/env bash
# The Windows layer: cross-builds it with mingw-w64 into build-win/, runs its
# tests under wine (one prefix, one Xvfb display for the whole run) and checks
# the resources with pefile. What it cannot build or run (no cross toolchain,
# wine, WebView2 SDK or NSIS) it names as skipped, and then it does not pass.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skips.sh

if ! scripts/deps.sh win >/tmp/zv-deps-win.log 2>&1 ||
   ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null ||
   ! /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
  skip_part "windows layer: the mingw-w64 cross toolchain, wine or pefile could not be installed (see /tmp/zv-deps-win.log)"
  finish_run "windows layer" && exit 0 || exit 1
fi

build=build-win
# The toolchain is read only when the build folder is first configured.
toolchain=()
[[ -f "$build/CMakeCache.txt" ]] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" >/dev/null
nice -n 10 ninja -C "$build" -j2
if [[ ! -f "$build/shell/zorvane-desktop.exe" ]]; then
  skip_part "windows program: the WebView2 SDK could not be restored, so the window and its glue are not built or tested (see $build/webview2/restore.log)"
elif ! compgen -G "$build/zorvane-desktop-*-setup.exe" >/dev/null; then
  skip_part "windows installer: makensis (nsis) is not installed"
fi

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# One display for every wine process of the run; a free number is picked.
display=""
for n in $(seq 90 120); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { display=":$n"; break; }
done
Xvfb "$display" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  forget_skips
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"

# The first start of a prefix creates it; done once, before the tests.
wineboot -i >/dev/null 2>&1
wineserver -w

run_ctest "windows layer" --test-dir "$build" --output-on-failure -j1 -L win32
finish_run "windows layer"
