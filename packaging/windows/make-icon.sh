#!/usr/bin/env bash
# The Windows icon (.ico) of the program and its installer, rendered from the
# SVG source at the sizes Windows asks for (16 to 48 for lists and the Start
# menu, 256 for large tiles, kept as PNG inside the .ico as Windows expects):
#
#   packaging/windows/make-icon.sh src/gui/resources/ketramail.svg OUT.ico
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SVG OUT.ico" >&2
  exit 2
fi
svg=$1
out=$2
for tool in rsvg-convert icotool; do
  if ! command -v "$tool" > /dev/null; then
    echo "make-icon: $tool is missing (scripts/windows/install-deps.sh installs it)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small=()
for size in 16 24 32 48 64; do
  rsvg-convert -w $size -h $size -o "$work/$size.png" "$svg"
  small+=("$work/$size.png")
done
rsvg-convert -w 256 -h 256 -o "$work/256.png" "$svg"
icotool -c -o "$work/icon.ico" "${small[@]}" --raw="$work/256.png"
mv "$work/icon.ico" "$out"
