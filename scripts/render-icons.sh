#!/usr/bin/env bash
# Renders the program's icons from src/icon.svg into shell/icons/.
# The results are kept in the tree so that a build never needs the renderers;
# run this again after changing the SVG and commit what it writes.
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
svg="$root/src/icon.svg"
out="$root/shell/icons"
app_id=com.merrowdale.zorvane.desktop

for tool in rsvg-convert icotool python3; do
  command -v "$tool" >/dev/null || { echo "render-icons.sh: $tool is missing (scripts/deps.sh build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # size file
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png --output "$2" "$svg"
}

for n in 16 24 32 48 64 128 256 512; do
  render "$n" "$work/$n.png"
done

mkdir -p "$out"
install -m 644 "$work/32.png" "$out/32x32.png"
install -m 644 "$work/128.png" "$out/128x128.png"
install -m 644 "$work/256.png" "$out/128x128@2x.png"

# Every image is stored as PNG (--raw) rather than BMP: smaller, and the
# 256 entry could not be a BMP for older Windows shells anyway.
ico_args=()
for n in 16 24 32 48 64 256; do
  ico_args+=("--raw=$work/$n.png")
done
icotool --create --output "$work/icon.ico" "${ico_args[@]}"
install -m 644 "$work/icon.ico" "$out/icon.ico"

# No icns tool ships in Debian, and the container is simple enough to write:
# a header ('icns', total length) followed by (type, length, PNG data) entries,
# every length big-endian and counting its own 8-byte header.
python3 - "$work/icon.icns" "ic07=$work/128.png" "ic08=$work/256.png" "ic09=$work/512.png" <<'PY'
import struct
import sys


def write_icns(path, entries):
    body = b""
    for kind, png in entries:
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(png)) + png
    with open(path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


entries = []
for arg in sys.argv[2:]:
    kind, png_path = arg.split("=", 1)
    with open(png_path, "rb") as f:
        entries.append((kind, f.read()))
write_icns(sys.argv[1], entries)
PY
install -m 644 "$work/icon.icns" "$out/icon.icns"

for n in 16 24 32 48 64 128 256 512; do
  dir="$out/hicolor/${n}x${n}/apps"
  mkdir -p "$dir"
  install -m 644 "$work/$n.png" "$dir/$app_id.png"
done
mkdir -p "$out/hicolor/scalable/apps"
install -m 644 "$svg" "$out/hicolor/scalable/apps/$app_id.svg"

echo "render-icons.sh: icons written to $out"
