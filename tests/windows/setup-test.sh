#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh Wine prefix of the test's own:
#
#   tests/windows/setup-test.sh SETUP_EXE [SEQUENCE [VERSION]]
#
# 0. setup.exe /S /D=<a folder with other files> refuses and changes nothing.
# 1. setup.exe /SILENT (as the program's update starts it, from the program's
#    directory %LOCALAPPDATA%\Belvan\Ketra): the programs in Program Files, the
#    Start menu entry for all users, the Uninstall key as "Aplikace a funkce"
#    reads it, the installed release in HKLM\Software\Belvan\Ketra (64-bit view,
#    strings; SEQUENCE and VERSION, when given, are the expected UpdateSequence
#    and Version), Wine's list of installed programs names it, and the
#    installed ketra-cli.exe starts and answers --help.
# 2. setup.exe /S over it while the installed ketra-cli.exe still runs (as the
#    program does for a moment after starting its update): held longer than
#    the installer waits, it fails and leaves the file; then it waits for the
#    program to end and replaces its file, and a user's setting in HKCU and the
#    user's files stay.
# 3. The registered QuietUninstallString removes the program's folder, the Start
#    menu entry and the Uninstall key, and leaves the user's setting and files.
#
# Exit status 0 when all holds, 1 on the first fault (with what was expected and
# found), 77 when wine or SETUP_EXE is missing. KETRA_KEEP_WINEPREFIX=1 keeps the
# Wine prefix for a look afterwards.
set -euo pipefail
export LC_ALL=C.UTF-8

say() { echo "setup-test: $*"; }
fail() {
  echo "setup-test: FAIL: $*" >&2
  exit 1
}
skip() {
  echo "setup-test: SKIP: $*" >&2
  exit 77
}
trap 'fail "unexpected error (status $?) at line $LINENO"' ERR

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 SETUP_EXE [SEQUENCE [VERSION]]" >&2
  exit 2
fi
setup=$1
expected_sequence=${2:-}
expected_version=${3:-}
[ -f "$setup" ] || skip "$setup does not exist (make it with makensis and packaging/windows/installer.nsi)"
for tool in wine wineboot wineserver winepath; do
  command -v "$tool" > /dev/null || skip "$tool is missing (scripts/windows/install-deps.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ketra-setup-test.XXXXXX")
export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A silent installation needs no display; one that showed a page would fail
# without one instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2> /dev/null || true
  if [ "${KETRA_KEEP_WINEPREFIX:-}" = 1 ]; then
    echo "setup-test: the Wine prefix is kept in $WINEPREFIX" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

limit=120 # seconds for one program; more means it waits for something
run() { timeout "$limit" wine "$@"; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# reg_get KEY NAME [32|64]: "TYPE DATA" of a value, nothing when it is not there.
reg_get() {
  local out
  out=$(timeout "$limit" wine reg query "$1" /v "$2" /reg:"${3:-64}" 2> /dev/null | tr -d '\r') || return 0
  printf '%s\n' "$out" | LC_ALL=C sed -n -E "s/^ +$2 +(REG_[A-Z_]+)( +(.*))?$/\1 \3/p" | head -1
}
# expect_reg KEY NAME TYPE DATA: the value must be exactly that.
expect_reg() {
  local got
  got=$(reg_get "$1" "$2")
  [ "$got" = "$3 $4" ] || fail "$1\\$2: expected $3 \"$4\", found ${got:-nothing}"
}
key_exists() { timeout "$limit" wine reg query "$1" /reg:64 > /dev/null 2>&1; }

t_start=$(now)
wineboot -i > "$work/wineboot.log" 2>&1 || fail "wineboot -i failed: $(tail -5 "$work/wineboot.log")"
wineserver -w
t_booted=$(now)

drive_c=$WINEPREFIX/drive_c
instdir="$drive_c/Program Files/Belvan/Ketra Mail"
instdir_win='C:\Program Files\Belvan\Ketra Mail'
startmenu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ketra Mail"
uninst_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KetraMail'
machine_key='HKLM\Software\Belvan\Ketra'
user_key='HKCU\Software\Belvan\Ketra'
localappdata_win=$(wine cmd /c 'echo %LOCALAPPDATA%' 2> /dev/null | tr -d '\r')
appdir=$(winepath -u "$localappdata_win\\Belvan\\Ketra" 2> /dev/null)
[ -n "$localappdata_win" ] && [ -n "$appdir" ] || fail "Wine names no %LOCALAPPDATA%"

# The program's directory, where the update puts the installer it verified.
mkdir -p "$appdir"
cp "$setup" "$appdir/setup.exe"
printf 'poznámka uživatele\n' > "$appdir/memo.txt"
installer="$appdir/setup.exe"

# ---- 0. A folder that is not the program's own is refused ----
# (the uninstaller removes the installation folder with what is in it)
other="$drive_c/Data"
mkdir -p "$other"
printf 'cizí data\n' > "$other/data.txt"
rc=0
run "$installer" /S '/D=C:\Data' > "$work/refused.log" 2>&1 || rc=$?
wineserver -w
[ $rc -ne 0 ] || fail "setup.exe /S /D=C:\\Data installed into a folder holding other files"
[ "$(ls "$other")" = data.txt ] || fail "setup.exe /S /D=C:\\Data wrote into it: $(ls "$other" | tr '\n' ' ')"
! key_exists "$uninst_key" || fail "setup.exe /S /D=C:\\Data registered an installation"

# ---- 1. A first installation, as the update starts it ----
t0=$(now)
rc=0
run "$installer" /SILENT > "$work/install.log" 2>&1 || rc=$?
wineserver -w
t_installed=$(now)
[ $rc -ne 124 ] || fail "setup.exe /SILENT did not end within $limit s (did it show a page?)"
[ $rc -eq 0 ] || fail "setup.exe /SILENT exited with $rc: $(tail -5 "$work/install.log")"
say "setup.exe /SILENT: $(seconds "$t0" "$t_installed") s"

for f in ketramail.exe ketra-cli.exe uninstall.exe platforms/qwindows.dll; do
  [ -f "$instdir/$f" ] || fail "$instdir_win\\$f was not installed"
done
lnk="$startmenu/Ketra Mail.lnk"
[ -f "$lnk" ] || fail "no Start menu entry for all users: $lnk"
# The shortcut names its target in the system's code page and in UTF-16.
LC_ALL=C grep -aq 'ketramail\.exe' "$lnk" || fail "the Start menu entry does not start ketramail.exe"

expect_reg "$uninst_key" DisplayName REG_SZ "Ketra Mail"
expect_reg "$uninst_key" Publisher REG_SZ "Belvan"
expect_reg "$uninst_key" InstallLocation REG_SZ "$instdir_win"
expect_reg "$uninst_key" UninstallString REG_SZ "\"$instdir_win\\uninstall.exe\""
expect_reg "$uninst_key" QuietUninstallString REG_SZ "\"$instdir_win\\uninstall.exe\" /S"
expect_reg "$uninst_key" NoModify REG_DWORD 0x1
expect_reg "$uninst_key" NoRepair REG_DWORD 0x1
version=$(reg_get "$uninst_key" DisplayVersion)
[[ "$version" == "REG_SZ "?* ]] || fail "DisplayVersion: expected a string, found ${version:-nothing}"
version=${version#REG_SZ }
icon=$(reg_get "$uninst_key" DisplayIcon)
icon=${icon#REG_SZ }
icon=${icon%,*}
[ -n "$icon" ] && [ -f "$(winepath -u "$icon" 2> /dev/null)" ] || fail "DisplayIcon names no file: ${icon:-nothing}"
# "Aplikace a funkce" shows EstimatedSize (KiB) as the program's size.
size=$(reg_get "$uninst_key" EstimatedSize)
[[ "$size" == "REG_DWORD 0x"* ]] || fail "EstimatedSize: expected a DWORD, found ${size:-nothing}"
size=$((${size#REG_DWORD }))
actual=$(du -sk "$instdir" | cut -f1)
[ $((size * 10)) -ge $((actual * 8)) ] && [ $((size * 10)) -le $((actual * 12)) ] ||
  fail "EstimatedSize is $size KiB, the installed folder $actual KiB"

sequence=$(reg_get "$machine_key" UpdateSequence)
[[ "$sequence" =~ ^REG_SZ\ [0-9]+$ ]] ||
  fail "$machine_key\\UpdateSequence: expected a decimal string (REG_SZ), found ${sequence:-nothing}"
if [ -n "$expected_sequence" ]; then
  expect_reg "$machine_key" UpdateSequence REG_SZ "$expected_sequence"
fi
# Version as the program checks a version text: 1 to 32 of 0-9 A-Z a-z . _ -
installed=$(reg_get "$machine_key" Version)
[[ "$installed" =~ ^REG_SZ\ [0-9A-Za-z._-]{1,32}$ ]] ||
  fail "$machine_key\\Version: expected a version text (REG_SZ), found ${installed:-nothing}"
installed=${installed#REG_SZ }
if [ -n "$expected_version" ]; then
  expect_reg "$machine_key" Version REG_SZ "$expected_version"
fi
# The 64-bit program reads the 64-bit view; the value must not be only in the 32-bit one.
[ -z "$(reg_get "$machine_key" UpdateSequence 32)" ] ||
  fail "$machine_key\\UpdateSequence is in the 32-bit registry view"
say "installed: version $version (Version $installed), sequence ${sequence#REG_SZ }, $actual KiB"
# What Wine lists, as Windows' list of programs does, from the Uninstall keys.
run uninstaller --list 2> /dev/null | tr -d '\r' | grep -qx 'KetraMail|||Ketra Mail' ||
  fail "Wine's list of installed programs has no Ketra Mail: $(run uninstaller --list 2> /dev/null | tr -d '\r' | tr '\n' ' ')"

rc=0
help=$(run "$instdir/ketra-cli.exe" --help 2> "$work/help.err" | tr -d '\r') || rc=$?
[ $rc -eq 0 ] || fail "the installed ketra-cli.exe --help exited with $rc: $(head -5 "$work/help.err")"
[[ "$(printf '%s\n' "$help" | head -1)" == "Usage: ketra-cli COMMAND"* ]] ||
  fail "the installed ketra-cli.exe --help printed: $(printf '%s\n' "$help" | head -3)"

# ---- 2. An upgrade over it while the program still runs ----
run reg add "$user_key" /v Jmeno /t REG_SZ /d "Ordinace Novak 42" /f > /dev/null 2>&1 ||
  fail "cannot write $user_key\\Jmeno"
# The installed file differs from the installer's, so that a skipped copy shows.
cli="$instdir/ketra-cli.exe"
cli_size=$(stat -c %s "$cli")
printf 'not of this release' >> "$cli"
# "login" reads standard input to its end: it runs until `sleep` ends. Held
# longer than the installer waits, it makes one installer give up, and the
# next one, started at once, wait for the program's end.
hold=20
(
  sleep $hold | timeout "$limit" wine "$cli" login > /dev/null 2>&1 || true
  now > "$work/held-until"
) &
holder=$!
sleep 3
[ ! -f "$work/held-until" ] || fail "ketra-cli.exe login ended at once; nothing held its file"
t0=$(now)
rc=0
run "$installer" /S > "$work/busy.log" 2>&1 || rc=$?
t_gave_up=$(now)
[ ! -f "$work/held-until" ] || fail "the program ended before the installer gave up; the machine is too slow for this test"
[ $rc -ne 0 ] || fail "setup.exe /S reported success while the program it replaces still ran"
[ "$(stat -c %s "$cli")" != "$cli_size" ] || fail "setup.exe /S, giving up, still replaced the running program's file"
say "setup.exe /S gave up on the running program after $(seconds "$t0" "$t_gave_up") s (status $rc)"
t0=$(now)
rc=0
run "$installer" /S > "$work/upgrade.log" 2>&1 || rc=$?
t_upgraded=$(now)
wait $holder
wineserver -w
[ $rc -eq 0 ] || fail "setup.exe /S over a running ketra-cli.exe exited with $rc: $(tail -5 "$work/upgrade.log")"
held_until=$(cat "$work/held-until")
awk -v a="$held_until" -v b="$t_upgraded" 'BEGIN { exit !(a < b) }' ||
  fail "setup.exe /S ended $(seconds "$t_upgraded" "$held_until") s before the running program it should wait for"
[ "$(stat -c %s "$cli")" = "$cli_size" ] || fail "the upgrade left the running program's file as it was"
say "setup.exe /S while the program ran: $(seconds "$t0" "$t_upgraded") s (the program ended after $(seconds "$t0" "$held_until") s)"
expect_reg "$user_key" Jmeno REG_SZ "Ordinace Novak 42"
[ "$(cat "$appdir/memo.txt")" = "poznámka uživatele" ] || fail "the upgrade changed the user's memo.txt"
expect_reg "$machine_key" Version REG_SZ "$installed"
key_exists "$uninst_key" || fail "the upgrade lost the Uninstall key"

# ---- 3. Uninstalling as Windows does, with the registered quiet command ----
quiet=$(reg_get "$uninst_key" QuietUninstallString)
quiet=${quiet#REG_SZ }
uninstaller=$(printf '%s' "$quiet" | sed -n -E 's/^"([^"]+)" (.*)$/\1/p')
arguments=$(printf '%s' "$quiet" | sed -n -E 's/^"([^"]+)" (.*)$/\2/p')
[ -n "$uninstaller" ] || fail "QuietUninstallString is not \"PROGRAM\" ARGUMENTS: $quiet"
t0=$(now)
rc=0
# shellcheck disable=SC2086 # the registered arguments, as Windows splits them
run "$(winepath -u "$uninstaller")" $arguments > "$work/uninstall.log" 2>&1 || rc=$?
# The uninstaller runs on from a copy of itself in a temporary folder.
timeout "$limit" wineserver -w || fail "the uninstaller did not end within $limit s"
t_uninstalled=$(now)
[ $rc -eq 0 ] || fail "$quiet exited with $rc: $(tail -5 "$work/uninstall.log")"
say "$quiet: $(seconds "$t0" "$t_uninstalled") s"
[ ! -e "$instdir" ] || fail "the uninstaller left $instdir_win: $(cd "$instdir" && find . | head -5 | tr '\n' ' ')"
[ ! -e "$drive_c/Program Files/Belvan" ] || fail "the uninstaller left C:\\Program Files\\Belvan, empty"
[ ! -e "$startmenu" ] || fail "the uninstaller left the Start menu entry"
! key_exists "$uninst_key" || fail "the uninstaller left the Uninstall key"
! run uninstaller --list 2> /dev/null | grep -q 'Ketra Mail' || fail "Wine still lists Ketra Mail as installed"
expect_reg "$user_key" Jmeno REG_SZ "Ordinace Novak 42"
[ "$(cat "$appdir/memo.txt")" = "poznámka uživatele" ] || fail "the uninstaller changed the user's files"

wineserver -w
say "passed in $(seconds "$t_start" "$(now)") s (of which Wine's first start $(seconds "$t_start" "$t_booted") s)"
