#!/usr/bin/env bash
# Builds a release and prints the benchmark figures, ours beside Chromium in
# app mode (no pass or fail on time).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test bench
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "node: $(node --version)"
build/bench/zv_bench_loopback "${1:-20}"
build/bench/zv_bench_log_tail "${1:-20}"
# The view's drawing needs a display: a private one.
xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/zv_bench_view_draw 10
python3 bench/desktop_bench.py
