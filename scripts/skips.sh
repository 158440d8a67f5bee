# Sourced by the test scripts: the record of what a run left out, so that a
# run which skipped anything never ends by saying that everything passed.
# ZV_SKIPS names the record: the outermost script makes it, the scripts it
# calls add to it, and the outermost one alone says the last word.

if [[ -z "${ZV_SKIPS:-}" ]]; then
  ZV_SKIPS=$(mktemp /tmp/zv-skips.XXXXXX)
  export ZV_SKIPS
  zv_skips_outermost=1
fi

# The outermost script removes the record however it ends; a script with an
# EXIT trap of its own calls this from it.
forget_skips() {
  [[ -z "${zv_skips_outermost:-}" ]] || rm -f "$ZV_SKIPS"
}
trap forget_skips EXIT

# skip_part WHAT: a whole part of the run did not run; said at once and
# recorded. A run with such a skip does not pass.
skip_part() {
  echo "SKIPPED: $*"
  echo "part: $*" >>"$ZV_SKIPS"
}

# run_ctest LABEL CTEST_ARGUMENTS...: runs ctest, its output passed through,
# and records each case it reports as skipped (GTEST_SKIP) or disabled.
run_ctest() {
  local - label=$1 log status=0
  shift
  set -o pipefail
  log=$(mktemp /tmp/zv-ctest.XXXXXX)
  ctest "$@" 2>&1 | tee "$log" || status=$?
  sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) (\(Skipped\|Disabled\))$/case: '"$label"': \1 (\2)/p' \
    "$log" >>"$ZV_SKIPS"
  rm -f "$log"
  return "$status"
}

# finish_run NAME: the run's last line, naming every skip. Returns 1 when a
# whole part did not run. Only the outermost script speaks; the others
# return 0 and leave the last word to it.
finish_run() {
  local name=$1 count parts
  [[ -n "${zv_skips_outermost:-}" ]] || return 0
  count=$(wc -l <"$ZV_SKIPS")
  parts=$(grep -c '^part: ' "$ZV_SKIPS" || true)
  if [[ "$count" -gt 0 ]]; then
    echo "== skipped:"
    sed 's/^/   /' "$ZV_SKIPS"
  fi
  if [[ "$parts" -gt 0 ]]; then
    echo "== $name: NOT a full pass: $parts parts did not run ($count skips, listed above)"
    return 1
  fi
  if [[ "$count" -gt 0 ]]; then
    echo "== $name: the tests that ran passed, $count skipped (listed above)"
    return 0
  fi
  echo "== $name: all tests passed"
}
