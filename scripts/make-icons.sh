#!/usr/bin/env bash
# Regenerates icons/icon.png and icons/icon.ico (16, 24, 32, 48, 64, 128 and 256 pixels) from the
# drawing icons/icon.svg. Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../icons"
convert_bin=${CONVERT:-/usr/bin/convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 24 32 48 64 128 256)
frames=()
for size in "${sizes[@]}"; do
  rsvg-convert --width "$size" --height "$size" --format png icon.svg --output "$work/$size.png"
  frames+=("$work/$size.png")
done
cp "$work/256.png" icon.png

# Entries below 256 pixels are written as 32-bit BMP images with an AND mask; the 256-pixel entry
# is PNG-compressed as usual.
"$convert_bin" "${frames[@]}" -alpha on -background none icon.ico
