#!/usr/bin/env bash
# Installs the Debian 12 packages a group of tasks needs: build, test, win,
# bench. For win it also restores the WebView2 SDK from NuGet into
# build-win/webview2 (the Windows build folder of the scripts).
# Idempotent and quiet: packages already present are not touched.
set -euo pipefail

build_pkgs=(cmake ninja-build pkg-config g++ clang libclang-rt-14-dev ccache nlohmann-json3-dev libgtest-dev libgmock-dev
            libwebkit2gtk-4.1-dev libdbusmenu-glib-dev librsvg2-common librsvg2-bin icoutils dpkg-dev)
test_pkgs=(procps curl xvfb xauth dbus trayer xdotool imagemagick openbox wmctrl desktop-file-utils appstream
           python3-gi sway grim xdg-utils at-spi2-core gir1.2-atspi-2.0 clang-format
           python3 chromium)
bench_pkgs=(chromium x11-utils binutils)
# GoogleTest's sources (googletest) are built with the cross compiler there.
win_pkgs=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 python3-pefile icoutils librsvg2-bin nsis
          googletest)

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    win) wanted+=("${win_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    *) echo "deps.sh: unknown group '$group' (build, test, win, bench)" >&2; exit 2 ;;
  esac
done

# Node.js may come from elsewhere (nodesource, nvm); Debian's is only a fallback.
if [[ " $* " == *" test "* ]] && ! command -v node >/dev/null; then
  wanted+=(nodejs)
fi
if [[ " $* " == *" test "* ]] && ! command -v npm >/dev/null; then
  wanted+=(npm)
fi

restore_webview2_sdk() {
  [[ " $* " == *" win "* ]] || return 0
  local root
  root=$(cd "$(dirname "$0")/.." && pwd)
  # Without the SDK the Windows window is not built; everything else is.
  "$root/scripts/webview2-sdk.sh" "$root/build-win/webview2" >/dev/null || true
}

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  restore_webview2_sdk "$@"
  exit 0
fi

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine's package lists are empty or stale: refreshed once when any
# missing package has no version to install.
candidates=$(LC_ALL=C apt-cache policy "${missing[@]}" 2>/dev/null | grep -c 'Candidate: [^(]' || true)
if [[ "$candidates" -lt ${#missing[@]} ]]; then
  "${sudo[@]}" apt-get update -qq
fi
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
restore_webview2_sdk "$@"
