#!/usr/bin/env bash
# scripts/windows/deploy.sh on the stand-in prefix (tests/windows/standin):
#
#   tests/windows/deploy-test.sh
#
# The folder holds exactly the programs, the DLLs their import tables reach
# (through the plugins' too), and the platform and style plugins, all stripped,
# and Qt's Czech translation; a second run makes it anew; a prefix without the
# platform plugin, a folder without Qt's Czech texts, or a program importing a
# DLL that is neither the prefix's nor Windows', is refused.
# Exit status 0, 1 on a fault, 77 when the mingw-w64 tools are missing.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deploy="$here/../../scripts/windows/deploy.sh"
triple=x86_64-w64-mingw32

fail() {
  echo "deploy-test: FAIL: $*" >&2
  exit 1
}
trap 'fail "unexpected error (status $?) at line $LINENO"' ERR
for tool in $triple-gcc-posix $triple-objdump $triple-strip; do
  if ! command -v "$tool" > /dev/null; then
    echo "deploy-test: SKIP: $tool is missing (scripts/windows/install-deps.sh installs it)" >&2
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ketra-deploy-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$here/standin/build.sh" "$work"
prefix=$work/prefix
programs=("$work/programs/ketramail.exe" "$work/programs/ketra-cli.exe")
dist=$work/dist
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

bash "$deploy" "$prefix" "$dist" "${programs[@]}" > "$work/deploy.out"
expected="LibKetraStandinGUI.dll
ketra-cli.exe
ketramail.exe
libketrastandin.dll
libssp-0.dll
libwinpthread-1.dll
platforms/qwindows.dll
styles/qwindowsvistastyle.dll
translations/qtbase_cs.qm"
got=$(listing "$dist")
[ "$got" = "$expected" ] || fail "the folder holds:
$got
expected:
$expected"
grep -q "^deploy: $dist: 9 files" "$work/deploy.out" || fail "the summary says: $(cat "$work/deploy.out")"

# The stand-ins carry debugging information and their functions' symbols;
# none of it is left (what --strip-unneeded keeps of a PE file are the import
# tables' own symbols).
code_symbols() { $triple-objdump -t "$1" | grep -cE ' _?(main|standin_[a-z]+)$' || true; }
$triple-objdump -h "$work/programs/ketra-cli.exe" | grep -q '\.debug_info' ||
  fail "the stand-in has no debugging information to strip"
[ "$(code_symbols "$work/programs/ketra-cli.exe")" -gt 0 ] || fail "the stand-in has no symbols to strip"
while IFS= read -r f; do
  ! $triple-objdump -h "$dist/$f" | grep -q '\.debug_' || fail "$f keeps debugging sections"
  [ "$(code_symbols "$dist/$f")" -eq 0 ] || fail "$f keeps its functions' symbols"
done < <(grep -iE '\.(exe|dll)$' <<< "$got")
# Stripping must not change what the programs import.
[ "$($triple-objdump -p "$dist/ketra-cli.exe" | grep 'DLL Name')" = \
  "$($triple-objdump -p "$work/programs/ketra-cli.exe" | grep 'DLL Name')" ] || fail "stripping changed the imports"

# Made anew: what an earlier run or a hand left there goes.
touch "$dist/stale.dll"
mkdir -p "$dist/tls" && touch "$dist/tls/qopensslbackend.dll"
bash "$deploy" "$prefix" "$dist" "${programs[@]}" > /dev/null
[ "$(listing "$dist")" = "$expected" ] || fail "a second run left: $(listing "$dist" | tr '\n' ' ')"

# Qt's Czech texts: the prefix's own where it has them, else Debian's.
cmp -s "$dist/translations/qtbase_cs.qm" /usr/share/qt6/translations/qtbase_cs.qm ||
  fail "translations/qtbase_cs.qm is not Debian's"
cp -a "$prefix" "$work/owntexts"
mkdir -p "$work/owntexts/translations"
printf 'own' > "$work/owntexts/translations/qtbase_cs.qm"
bash "$deploy" "$work/owntexts" "$work/dist4" "${programs[@]}" > /dev/null
[ "$(cat "$work/dist4/translations/qtbase_cs.qm")" = own ] || fail "the prefix's own qtbase_cs.qm was not taken"
if KETRA_QT_TRANSLATIONS=$work/none bash "$deploy" "$prefix" "$work/dist5" "${programs[@]}" 2> "$work/err"; then
  fail "a folder without Qt's Czech texts was deployed"
fi
grep -q 'qtbase_cs.qm' "$work/err" || fail "the refusal does not name qtbase_cs.qm: $(cat "$work/err")"

# Without the platform plugin no window would open.
cp -a "$prefix" "$work/noplatform"
rm "$work/noplatform/plugins/platforms/qwindows.dll"
if bash "$deploy" "$work/noplatform" "$work/dist2" "${programs[@]}" 2> "$work/err"; then
  fail "a prefix without platforms/qwindows.dll was deployed"
fi
grep -q 'qwindows.dll' "$work/err" || fail "the refusal does not name the plugin: $(cat "$work/err")"

# A DLL the prefix lost (and Windows does not have) would keep the program from starting.
cp -a "$prefix" "$work/lost"
$triple-gcc-posix -shared -o "$work/lost/bin/libketramissing.dll" "$here/standin/missing.c" \
  -Wl,--out-implib,"$work/lost/lib/libketramissing.dll.a"
$triple-gcc-posix -o "$work/needs-missing.exe" "$here/standin/needs-missing.c" "$work/lost/lib/libketramissing.dll.a"
bash "$deploy" "$work/lost" "$work/dist3" "$work/needs-missing.exe" > /dev/null ||
  fail "a program with all its DLLs in the prefix was refused"
rm "$work/lost/bin/libketramissing.dll"
if bash "$deploy" "$work/lost" "$work/dist3" "$work/needs-missing.exe" 2> "$work/err"; then
  fail "a program importing a DLL nobody has was deployed"
fi
grep -q 'libketramissing.dll' "$work/err" || fail "the refusal does not name the DLL: $(cat "$work/err")"

echo "deploy-test: passed"
