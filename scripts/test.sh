#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the format check,
# the plain build (unit and end-to-end), then the unit suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, the
# fuzz targets, and the Windows layer under wine. Builds run one after another
# (two cores). The end-to-end cases bring their own Xvfb and bus. The last line
# says "all tests passed" only when nothing was skipped; it names every
# skipped case, and a part that could not run at all fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/skips.sh

scripts/deps.sh build test

# The cheapest check first: every C++ file as .clang-format asks.
scripts/check-format.sh

jobs=$(nproc)
run_suite() {
  local folder=$1 label=$2
  shift 2
  echo "== tests: $label"
  run_ctest "$label" --test-dir "$folder" --output-on-failure -j "$jobs" --timeout 300 "$@"
}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build "release"

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=address,undefined -DZV_BUILD_BENCH=OFF -DZV_BUILD_DESKTOP=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan "address + undefined behaviour sanitizers" -L unit

scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread -DZV_BUILD_BENCH=OFF -DZV_BUILD_DESKTOP=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  setarch "$(uname -m)" -R bash -c "$(declare -f run_suite run_ctest); jobs=$jobs; run_suite build-tsan 'thread sanitizer' -L unit"

# Fuzzing with libFuzzer (clang) of the functions that take outside input,
# each for a bounded time from its kept corpus.
scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_SANITIZE=address,undefined,fuzzer-no-link -DZV_BUILD_FUZZ=ON \
  -DZV_BUILD_TESTS=OFF -DZV_BUILD_DESKTOP=OFF -DZV_BUILD_BENCH=OFF
run_suite build-fuzz "fuzzing" -L fuzz

# The Windows layer, cross-built with mingw-w64 and run under wine.
echo "== tests: windows layer"
scripts/test-windows.sh

finish_run tests
