#!/usr/bin/env bash
# Builds the desktop program in build-pkg and makes its Debian package there.
# Prints the path of the .deb on the last line of its output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
folder="$root/build-pkg"

# dpkg-shlibdeps (dpkg-dev) works out the package's library dependencies.
for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/deps.sh build)" >&2; exit 1; }
done

cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_BUILD_DESKTOP=ON >/dev/null
# One job: the machines this is built on have two cores and other work to do.
nice -n 19 ninja -C "$folder" -j1 --quiet

# A package left from an older version would otherwise be mistaken for this one.
rm -f "$folder"/zorvane-desktop_*.deb
if ! (cd "$folder" && cpack -G DEB >"$folder/cpack.log" 2>&1); then
  cat "$folder/cpack.log" >&2
  exit 1
fi

debs=("$folder"/zorvane-desktop_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f "${debs[0]}" ]]; then
  echo "package.sh: cpack made no single zorvane-desktop .deb in $folder" >&2
  exit 1
fi
echo "${debs[0]}"
