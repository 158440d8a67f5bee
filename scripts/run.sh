#!/usr/bin/env bash
# Builds the shell and runs it on the bundled example workspace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
export ZORVANE_HOME="$PWD/examples/workspace"
exec build/shell/zorvane-desktop
