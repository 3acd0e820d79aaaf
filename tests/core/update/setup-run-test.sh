#!/usr/bin/env bash
# setup.run as tools/make-installer makes it, around a minimal package made here
# with dpkg-deb.
#
#   setup-run-test.sh MAKE_INSTALLER          what needs no root: the package
#       inside comes out whole, a damaged copy and a wrong argument are refused,
#       and it works when started through a descriptor as the program starts it
#   setup-run-test.sh MAKE_INSTALLER --upgrade [PACKAGE.deb]
#       as root: the package (PACKAGE.deb, else the minimal one) installed with
#       apt; a higher version built from it, wrapped, and `setup.run --silent`
#       upgrades the installed package (dpkg -s shows the new version); the
#       package is removed at the end. Exit status 77 (skipped) without root.
set -euo pipefail
make_installer=$1
shift
work=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$installed" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A package of one file, /usr/share/ketra-update-test/version.
minimal_deb() {
  local version=$1 root="$work/root-$1"
  mkdir -p "$root/DEBIAN" "$root/usr/share/ketra-update-test"
  printf '%s\n' "$version" >"$root/usr/share/ketra-update-test/version"
  cat >"$root/DEBIAN/control" <<CONTROL
Package: ketra-update-test
Version: $version
Architecture: all
Maintainer: Ketra Mail tests <tests@ketra.example>
Description: test package of the update's installer
 Only a file that names its version.
CONTROL
  dpkg-deb --root-owner-group -b "$root" "$work/ketra-update-test_$version.deb" >/dev/null
  echo "$work/ketra-update-test_$version.deb"
}

if [ "${1:-}" != --upgrade ]; then
  deb=$(minimal_deb 1.0)
  bash "$make_installer" "$deb" "$work/setup.run" >/dev/null
  [ -x "$work/setup.run" ] || fail "setup.run is not executable"
  out=$("$work/setup.run" --extract "$work/out")
  cmp "$deb" "$out" || fail "the package inside is not the package"
  # Started the way the program starts it: through a descriptor, $0 being
  # /proc/self/fd/N, with no directory of its own.
  exec {fd}<"$work/setup.run"
  rm -rf "$work/out"
  out=$(cd / && "/proc/self/fd/$fd" --extract "$work/out") || fail "not started through a descriptor"
  exec {fd}<&-
  cmp "$deb" "$out" || fail "the package inside is not the package (through a descriptor)"
  status=0
  "$work/setup.run" --quiet 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "a wrong argument gave $status, not 2"
  head -c -1 "$work/setup.run" >"$work/damaged.run"
  status=0
  sh "$work/damaged.run" --extract "$work/damaged" 2>/dev/null || status=$?
  [ "$status" = 1 ] || fail "a damaged package gave $status, not 1"
  [ ! -e "$work/damaged" ] || fail "a damaged package was extracted"
  echo "setup.run: ok"
  exit 0
fi

shift
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 77; }
if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  echo "(no package given: a minimal one made with dpkg-deb)"
  deb=$(minimal_deb 1.0)
fi
name=$(dpkg-deb -f "$deb" Package)
old=$(dpkg-deb -f "$deb" Version)
new="$old.1"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
installed=$name
[ "$(dpkg-query -W -f '${Version}' "$name")" = "$old" ] || fail "$name $old was not installed"

# The higher version, built from the package: the same contents, the version raised.
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $new/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/${name}_$new.deb" >/dev/null
bash "$make_installer" "$work/${name}_$new.deb" "$work/setup.run"
"$work/setup.run" --silent </dev/null
dpkg -s "$name" | grep -E '^(Package|Status|Version):'
[ "$(dpkg-query -W -f '${Version}' "$name")" = "$new" ] || fail "setup.run --silent did not upgrade $name to $new"
echo "upgraded $name from $old to $new"
