#!/usr/bin/env bash
# setup.run as tools/make-installer makes it, around a minimal package made here
# with dpkg-deb.
#
#   setup-run-test.sh MAKE_INSTALLER          what needs no root: the package
#       inside comes out whole, a damaged copy and a wrong argument are refused,
#       and it works when started through a descriptor as the program starts it;
#       not as root, root is asked for through KETRA_SETUP_PKEXEC (a stand-in
#       that records what it was given), never through a pkexec, env or apt-get
#       that the caller's PATH finds, and the root side gets no environment of
#       the caller's and the whole script on its standard input (as root the
#       caller is switched to nobody for this)
#   setup-run-test.sh MAKE_INSTALLER --upgrade [PACKAGE.deb]
#       as root: the package (PACKAGE.deb, else the minimal one) installed with
#       apt; a higher version built from it, wrapped, and `setup.run --silent`
#       upgrades the installed package (dpkg -s shows the new version) and records
#       its sequence machine-wide; a caller's hostile PATH and TMPDIR change
#       nothing; the root side, given a package changed after the user's side
#       handed it on, installs nothing, and given a file replaced after that
#       installs what was handed on; the package is removed at the end. Exit
#       status 77 (skipped) without root.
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


# Tools of the same names as the root side's, first on a hostile PATH: each
# leaves a mark when it runs.
make_fakes() {
  mkdir -p "$work/fakes"
  for tool in pkexec env apt-get dpkg sh mktemp cat tail awk sha256sum wc cut chmod mkdir rm mv stat id; do
    printf '#!/bin/sh\necho "$0" >>"%s/fake-ran"\nexit 99\n' "$work" >"$work/fakes/$tool"
    chmod 755 "$work/fakes/$tool"
  done
}

# The stand-in for pkexec: records its arguments (NUL-separated) and its standard
# input, and does nothing else.
make_standin() {
  cat >"$work/standin" <<STANDIN
#!/bin/sh
printf '%s\0' "\$@" >"$work/standin-args"
/usr/bin/cat >"$work/standin-input"
STANDIN
  chmod 755 "$work/standin"
}

# setup.run not as root: through the stand-in, never through what PATH finds.
standin_check() {
  local installer=$1 as=()
  make_fakes
  make_standin
  if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work"
    chmod 777 "$work"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  "${as[@]}" /usr/bin/env PATH="$work/fakes:/usr/bin:/bin" TMPDIR="$work" LD_LIBRARY_PATH="$work" \
    KETRA_SETUP_PKEXEC="$work/standin" "$installer" --silent </dev/null >/dev/null \
    || fail "setup.run through the stand-in failed"
  [ ! -e "$work/fake-ran" ] || fail "a tool found through PATH ran: $(cat "$work/fake-ran")"
  mapfile -d '' -t given <"$work/standin-args"
  [ "${given[0]}" = /usr/bin/env ] && [ "${given[1]}" = -i ] \
    && [ "${given[2]}" = PATH=/usr/sbin:/usr/bin:/sbin:/bin ] || fail "the root side keeps an environment: ${given[*]:0:3}"
  [ "${given[4]}" = /bin/sh ] && [ "${given[5]}" = -c ] || fail "the root side is not /bin/sh -c: ${given[4]} ${given[5]}"
  for word in "${given[@]}"; do
    case $word in *"$work"*) fail "the root side is given a path of the caller's: $word" ;; esac
  done
  cmp -s "$installer" "$work/standin-input" || fail "the root side does not get the whole script on its input"
  # What the root side runs names its tools by their paths alone.
  if grep -v '^ *#' <<<"${given[6]}" | grep -Eq '(^|[;&|( ])(apt-get|dpkg|mktemp|sha256sum|cat|tail|awk|rm|mv|mkdir|chmod) '; then
    fail "the root side runs a tool that PATH would find"
  fi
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
  standin_check "$work/setup.run"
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
sequence_file=/var/lib/ketra-mail/update-sequence
saved_sequence=""
[ -e "$sequence_file" ] && saved_sequence=$(cat "$sequence_file")
restore_sequence() {
  if [ -n "$saved_sequence" ]; then printf '%s\n' "$saved_sequence" >"$sequence_file"; else rm -f "$sequence_file"; fi
}
trap 'restore_sequence; cleanup' EXIT
bash "$make_installer" "$work/${name}_$new.deb" "$work/setup.run" --sequence 4242
# Root with a user's environment (su without -): a PATH and a TMPDIR of the user's.
make_fakes
mkdir -m 777 "$work/usertmp"
env PATH="$work/fakes:$PATH" TMPDIR="$work/usertmp" "$work/setup.run" --silent </dev/null
dpkg -s "$name" | grep -E '^(Package|Status|Version):'
[ "$(dpkg-query -W -f '${Version}' "$name")" = "$new" ] || fail "setup.run --silent did not upgrade $name to $new"
[ ! -e "$work/fake-ran" ] || fail "a tool found through PATH ran as root: $(cat "$work/fake-ran")"
[ -z "$(ls -A "$work/usertmp")" ] || fail "root worked in the caller's TMPDIR"
[ "$(cat "$sequence_file")" = 4242 ] || fail "the sequence was not recorded machine-wide"
[ "$(stat -c '%U %a' "$sequence_file")" = "root 644" ] || fail "the sequence file is not root's, 0644"
echo "upgraded $name from $old to $new, sequence 4242 recorded"

# The root side as pkexec would start it, with what a user's setup.run handed on.
newer="$new.1"
sed -i "s/^Version: .*/Version: $newer/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/${name}_$newer.deb" >/dev/null
bash "$make_installer" "$work/${name}_$newer.deb" "$work/user.run" --sequence 4243 >/dev/null
make_standin
rm -f "$work/fake-ran"
chmod 777 "$work" # the stand-in writes there as nobody
setpriv --reuid=65534 --regid=65534 --clear-groups env KETRA_SETUP_PKEXEC="$work/standin" "$work/user.run" --silent \
  </dev/null >/dev/null || fail "setup.run through the stand-in failed"
mapfile -d '' -t given <"$work/standin-args"
# Changed in place while the administrator types the password: refused where root acts.
cp "$work/user.run" "$work/changed.run"
printf 'X' | dd of="$work/changed.run" bs=1 seek=$(($(wc -c <"$work/changed.run") - 2)) conv=notrunc status=none
status=0
"${given[@]}" <"$work/changed.run" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "a package changed after the user's side was not refused (status $status)"
[ "$(dpkg-query -W -f '${Version}' "$name")" = "$new" ] || fail "a changed package was installed"
# Replaced by another file once handed on: what was handed on is what apt gets.
exec {handed}<"$work/user.run"
cp "$work/${name}_$new.deb" "$work/other.deb"
bash "$make_installer" "$work/other.deb" "$work/other.run" >/dev/null
mv -f "$work/other.run" "$work/user.run"
"${given[@]}" <&"$handed" >/dev/null
exec {handed}<&-
[ "$(dpkg-query -W -f '${Version}' "$name")" = "$newer" ] || fail "not what the user's side handed on was installed"
[ "$(cat "$sequence_file")" = 4243 ] || fail "the newer sequence was not recorded"
[ -z "$(ls -A /var/cache/ketra-mail)" ] || fail "root's copy was left in /var/cache/ketra-mail"
echo "the root side installs only what it checked: $name $newer"
