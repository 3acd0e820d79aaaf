#!/usr/bin/env bash
# The installed ketramail.exe under Wine in Xvfb, started for the first time (an
# empty settings store): it opens the settings dialog "Nastavení parametrů pro
# Ketra mail", a real window on the X display.
#   tests/windows/first-start-test.sh KETRAMAIL_EXE
# The Wine prefix is the caller's (WINEPREFIX). Exit 0 when the dialog opened, 1
# when it did not within the time, 77 when wine or Xvfb is missing.
set -euo pipefail
exe=$1
command -v wine > /dev/null && command -v Xvfb > /dev/null && command -v xwininfo > /dev/null || {
  echo "first-start-test: skipped: wine, Xvfb or xwininfo missing"
  exit 77
}
[ -f "$exe" ] || { echo "first-start-test: skipped: no $exe"; exit 77; }
work=$(mktemp -d)
# The caller's display (Wine's desktop belongs to the display its server started
# on), or one of its own.
xvfb=
if [ -z "${DISPLAY:-}" ]; then
  DISPLAY=:$((80 + RANDOM % 100))
  Xvfb "$DISPLAY" -screen 0 1366x768x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb=$!
fi
program=
cleanup() {
  [ -z "$program" ] || kill "$program" 2> /dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY KETRA_REGISTRY="$work/registry.ini" KETRA_APPDIR="$work/app"
mkdir -p "$KETRA_APPDIR"
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
wine "$exe" > "$work/out" 2>&1 &
program=$!
title="Nastavení parametrů pro Ketra mail"
for _ in $(seq 1 120); do
  if xwininfo -root -tree 2> /dev/null | grep -qF "\"$title\""; then
    echo "first-start-test: \"$title\" opened"
    exit 0
  fi
  sleep 0.5
done
echo "first-start-test: \"$title\" did not open within a minute; the windows were:"
xwininfo -root -tree 2> /dev/null | grep -E '"[^"]+"' | head -20
cat "$work/out"
exit 1
