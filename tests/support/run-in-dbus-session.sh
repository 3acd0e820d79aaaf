#!/bin/sh
# Runs a test program in a D-Bus session bus of its own (dbus-run-session), never
# in the desktop session of whoever runs the tests: the program finds the address
# of its own bus in KETRA_OWN_DBUS_SESSION as well, and leaves any other alone.
# Exit status 77, which CTest counts as skipped, when there is no dbus-run-session.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "SKIPPED: no dbus-run-session (Debian package dbus-daemon)" >&2
  exit 77
fi
exec dbus-run-session -- sh -c 'KETRA_OWN_DBUS_SESSION="$DBUS_SESSION_BUS_ADDRESS" exec "$@"' sh "$@"
