#!/usr/bin/env bash
# `make screenshots-windows`: the Windows programs under Wine in Xvfb, on the
# demo's servers and settings (stored by ketra-cli.exe, so the password is
# DPAPI's): ketra-screenshots.exe writes PNG pictures of the windows into OUTDIR
# (default docs/screenshots/windows).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-build-windows}
out=${2:-docs/screenshots/windows}
prefix=$(sed -n 's/^KETRA_MINGW_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "screenshots-windows: $build is not a Windows build (make windows)" >&2; exit 1; }

export WINEPREFIX="$root/$build/wine-prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:$prefix/bin" QT_PLUGIN_PATH="Z:$prefix/plugins" QT_QPA_PLATFORM=windows
# The caller's display, or one of its own; Wine's desktop belongs to the display
# its server started on, so a server of another display ends first.
xvfb=
if [ -z "${DISPLAY:-}" ]; then
  wineserver -k 2> /dev/null || true
  export DISPLAY=:$((300 + RANDOM % 100))
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb=$!
fi
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i > /dev/null 2>&1

# shellcheck source=scripts/demo-setup.sh
. scripts/demo-setup.sh
trap 'demo_cleanup; [ -z "$xvfb" ] || { wineserver -k 2> /dev/null; kill $xvfb; } || true' EXIT
trap 'exit 130' INT TERM
export KETRA_DEMO_CLI="$root/tests/windows/wine-cli.sh" KETRA_WINDOWS_CLI="$root/$build/src/cli/ketra-cli.exe"
demo_setup "$build" > /dev/null
mkdir -p "$out"
echo "== Pictures of the Windows program into $out"
rm -f "$out/about-window.png"
# Under Wine the program, once it has exchanged, does not end by itself (its last
# thread waits in the system): it is ended when its last picture is there.
wine "$build/tests/gui/screenshots/ketra-screenshots.exe" "$out" "$work/import" &
program=$!
for _ in $(seq 1 480); do
  [ -f "$out/about-window.png" ] || ! kill -0 $program 2> /dev/null || { sleep 0.5; continue; }
  break
done
sleep 1
kill $program 2> /dev/null || true
for picture in main-window progress-window password-window settings-dialog viewer-patient viewer-examination \
  viewer-cumulative viewer-trend about-window; do
  [ -s "$out/$picture.png" ] || { echo "screenshots-windows: no $picture.png" >&2; exit 1; }
done
