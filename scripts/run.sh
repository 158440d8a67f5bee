#!/usr/bin/env bash
# Builds the shell and runs it on the bundled example workspace. With a
# display it opens the window and runs until Quit (tray) or Ctrl+C. Without
# one it runs under a private Xvfb, saves a screenshot of the engine page to
# build/screenshots/engine-page.png, and quits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build --quiet zorvane-desktop
export ZORVANE_HOME="$PWD/examples/workspace"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec build/shell/zorvane-desktop
fi

echo "No display: running under Xvfb."
shots="$PWD/build/screenshots"
mkdir -p "$shots"
display_file=$(mktemp)
Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$display_file")" NO_AT_BRIDGE=1

dbus-run-session -- bash -c '
  build/shell/zorvane-desktop &
  shell=$!
  for _ in $(seq 240); do
    curl -s -o /dev/null -H "Connection: close" http://127.0.0.1:4395/ 2>/dev/null && break
    sleep 0.5
  done
  sleep 3 # the window switches to the engine page and draws it
  import -window root "'"$shots"'/engine-page.png"
  echo "Screenshot: '"$shots"'/engine-page.png"
  kill -TERM $shell
  wait $shell
  echo "Zorvane Desktop quit with status $?"
' 2>&1 | grep -v -e "^dbus-daemon" -e "SpiRegistry"
