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
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tests/gui/screenshots/ketra-screenshots" "$out" "$work/import"
