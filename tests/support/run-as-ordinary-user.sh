#!/bin/sh
# Runs a test program as an ordinary user, so that file permissions bind it as they
# bind a practice's user: as the caller when it is not root; as root (CI), as the
# user "ketra-test", made when missing, without a home of its own (each test makes
# a fresh one). Exit status 77, which CTest counts as skipped, when root cannot
# switch to such a user.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
user=ketra-test
if ! id -u "$user" >/dev/null 2>&1; then
  if ! useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"; then
    echo "SKIPPED: no ordinary user could be made (useradd failed); these tests need one" >&2
    exit 77
  fi
fi
if ! runuser -u "$user" -- test -x "$1"; then
  echo "SKIPPED: the ordinary user $user cannot run $1 (a directory on its path is closed to others)" >&2
  exit 77
fi
exec runuser -u "$user" -- "$@"
