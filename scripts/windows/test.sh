#!/usr/bin/env bash
# `make test-windows`: the Windows build (BUILD, default build-windows, made by
# `make windows`) tested under Wine, in a Wine prefix of the tests' own
# (BUILD/wine-prefix), with Xvfb for the windows:
#   1. the test programs built for Windows, through CTest (label posix-only: the
#      programs that need POSIX, each skipped with its reason);
#   2. setup.exe /SILENT into that prefix, and the installed ketra-cli.exe (its own
#      DLLs only) in the place of ketra-cli for the Linux test programs that run the
#      command-line tool: the viewer's checked-in outputs byte for byte, and the
#      exchange against real Dovecot and Postfix on loopback (root, for the servers);
#   3. the installer in a fresh prefix: install, upgrade, uninstall;
#   (the update: a signed setup.exe downloaded from a loopback HTTPS server,
#   verified and started with /SILENT, a tampered one refused, is in 1.)
#   4. ketramail.exe in Xvfb: a first start opens the settings dialog; with stored
#      settings one exchange runs against the real servers.
# The Linux test programs come from the Linux tree KETRA_LINUX_BUILD (default
# build), configured and built here when needed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
linux=${KETRA_LINUX_BUILD:-build}
jobs=${JOBS:-$(nproc)}
root=$PWD
prefix=$(sed -n 's/^KETRA_MINGW_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "test-windows: $build is not a Windows build (make windows)" >&2; exit 1; }

export WINEPREFIX="$root/$build/wine-prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH DISPLAY
failed=()
step() { echo "== test-windows: $*"; }
check() { # NAME COMMAND...: runs it, remembers a failure
  local name=$1 rc=0
  shift
  "$@" || rc=$?
  if [ $rc -eq 77 ]; then
    echo "-- $name: skipped"
  elif [ $rc -ne 0 ]; then
    echo "-- $name: FAILED ($rc)"
    failed+=("$name")
  else
    echo "-- $name: passed"
  fi
}

step "the tests' Wine prefix ($WINEPREFIX)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i > /dev/null 2>&1
fi
# One server for the whole run, so that each program's start does not start one.
# The server itself starts without a display (with one in its environment, a
# window program under Wine does not end at its end); Wine's desktop, started by
# the first program below, belongs to the display, where windows are activated.
wineserver -k 2> /dev/null || true
wineserver -p
display=:$((200 + RANDOM % 100))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2> /dev/null || true; kill $xvfb 2> /dev/null || true' EXIT
export DISPLAY=$display
# TEMP on drive Z:, which is "/", so that the Linux helpers the tests start find
# the tests' files under the same names (tests/support/HostProcess.h).
mkdir -p "$root/$build/wine-tmp"
temp="Z:$(echo "$root/$build/wine-tmp" | tr / '\\')"
wine reg add 'HKCU\Environment' /v TEMP /d "$temp" /f > /dev/null
wine reg add 'HKCU\Environment' /v TMP /d "$temp" /f > /dev/null

step "1. the test programs built for Windows, under Wine"
# A case that fails is run once more before it counts: under load, Wine now and
# then fails a program's start within milliseconds, before its first line (seen
# once in 363 cases). A real fault fails both times.
check ctest-windows bash -c "cd '$build' && ctest --output-on-failure -j '$jobs' -LE gui --timeout 600 --repeat until-pass:2"
# The windows one program at a time: they are shown and activated on one
# desktop.
check ctest-windows-gui bash -c "cd '$build' && ctest --output-on-failure -j 1 -L gui --timeout 120 --repeat until-pass:2"

step "2. setup.exe /SILENT, and the installed ketra-cli.exe in place of ketra-cli"
installed="$WINEPREFIX/drive_c/Program Files/Belvan/Ketra Mail"
check install wine "$root/$build/setup.exe" /SILENT
[ -f "$installed/ketra-cli.exe" ] || { echo "setup.exe installed no ketra-cli.exe" >&2; exit 1; }
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$linux" -j "$jobs" --target viewer_cli_tests exchange_e2e_tests
export KETRA_CLI="$root/tests/windows/wine-cli.sh" KETRA_WINDOWS_CLI="$installed/ketra-cli.exe"
export KETRA_TEST_DATA="$root/tests/data" KETRA_SAMPLES="$root/../shared/samples" KETRA_RIG="$root/tests/rig/mailrig.sh"
# Messages name paths with Windows' separator, and the exchange's lock names its
# holder by its Windows program name: those cases expect Linux's. The sender
# record's case writes its lines for the directory as Linux names it.
check viewer-outputs "$linux/tests/core/viewer/viewer_cli_tests" \
  --gtest_filter='-Cli.ErrorsAndEmptyDirectories:Cli.SendersStandUnderEachExaminationsFileName'
check exchange-e2e "$linux/tests/e2e/exchange_e2e_tests" \
  --gtest_filter='CliE2e.*:-CliE2e.ASecondExchangeBesideARunningOneIsRefusedAndNothingGoesTwice:CliE2e.AFullDiskIsSaidAsSuchAndLosesNothing'
unset KETRA_CLI KETRA_WINDOWS_CLI

step "3. the installer in a fresh Wine prefix"
check deploy "$root/tests/windows/deploy-test.sh"
check setup "$root/tests/windows/setup-test.sh" "$root/$build/setup.exe"

step "4. ketramail.exe in Xvfb: the first start, and an exchange with stored settings"
check first-start "$root/tests/windows/first-start-test.sh" "$installed/ketramail.exe"
# The pictures' program is the window on the demo's settings and servers: it
# fails when the exchange does not end within two minutes.
check window-exchange bash scripts/windows/screenshots.sh "$build" "$build/screenshots"

if [ ${#failed[@]} -gt 0 ]; then
  echo "test-windows: FAILED: ${failed[*]}"
  exit 1
fi
echo "test-windows: passed"
