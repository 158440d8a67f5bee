#!/bin/sh
# Runs a test program under wine with its output going through a file.
# wine's server, and any wine process that outlives the test (a console host
# that has not noticed its last client leave), keep open the standard error
# they inherited for as long as they run, and ctest waits until that pipe
# closes. Through a file, ctest waits for the test program alone; a test
# program that hangs is stopped here, in time for its output to be shown.
# Usage: through_a_file.sh WINE LIMIT_SECONDS PROGRAM [ARGUMENT...]
set -u
wine=$1
limit=$2
shift 2
out=$(mktemp) || exit 1
timeout -k 10 "$limit" "$wine" "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "through_a_file.sh: the test program was stopped after $limit s"
fi
exit "$status"
