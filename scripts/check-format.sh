#!/usr/bin/env bash
# Checks every tracked C++ file under shell/, bench/ and fuzz/ against
# .clang-format. Lists the files that differ and exits 1; `clang-format -i
# FILE...` mends them.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing (scripts/deps.sh test)" >&2
  exit 1
fi

patterns=()
for folder in shell bench fuzz; do
  for ext in cpp cc h hpp; do
    patterns+=("$folder/*.$ext")
  done
done
# A copy that is no git checkout (an unpacked source archive) is checked by
# its files as they lie.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${patterns[@]}")
else
  mapfile -t files < <(find shell bench fuzz -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) | sort)
fi
if [[ ${#files[@]} -eq 0 ]]; then
  echo "check-format: no C++ files found" >&2
  exit 1
fi

# One run over every file; each place that differs is reported as
# "FILE:LINE:COLUMN: error: code should be clang-formatted".
report=$(clang-format --style=file --dry-run --Werror "${files[@]}" 2>&1) && status=0 || status=$?
mapfile -t differ < <(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u)
if [[ $status -ne 0 && ${#differ[@]} -eq 0 ]]; then
  echo "check-format: clang-format failed:" >&2
  echo "$report" >&2
  exit 1
fi
if [[ ${#differ[@]} -gt 0 ]]; then
  echo "format: ${#differ[@]} of ${#files[@]} files differ from .clang-format (clang-format -i FILE... mends them):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format asks"
