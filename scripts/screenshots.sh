#!/usr/bin/env bash
# `make screenshots`: the desktop program on the demo's servers and settings
# under Xvfb (the real X11 platform, so fonts and styles render as a person sees
# them); ketra-screenshots writes PNG pictures of the windows into OUTDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/screenshots}
# shellcheck source=scripts/demo-setup.sh
. scripts/demo-setup.sh
trap demo_cleanup EXIT
trap 'exit 130' INT TERM

demo_setup "$build" >/dev/null
mkdir -p "$out"
echo "== Pictures into $out"
# Dates and numbers as a Czech desktop shows them (Qt reads the name alone).
LC_TIME=cs_CZ.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tests/gui/screenshots/ketra-screenshots" "$out" "$work/import"
# The main window once more at a scale of 2 on a 1080p screen (960 × 540 logical
# pixels): it opens inside the screen, title bar and all.
echo "== The main window at scale 2 on 1920x1080"
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/tests/gui/screenshots/ketra-screenshots" "$out" "$work/import" scale2
