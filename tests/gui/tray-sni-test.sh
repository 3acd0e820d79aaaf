#!/usr/bin/env bash
# The program's tray icon through a StatusNotifier host, as desktops with a
# D-Bus panel show it: Xvfb and openbox for the window, a session bus of the
# test's own, and tray-sni-host.py as the panel's watcher and host. ContextMenu
# (the right-click) leaves the program running; the exported menu's "Obnovit"
# shows the window.
#   tray-sni-test.sh KETRAMAIL KETRA-CLI
# Exit 77 (skipped) when the tools are not installed.
set -uo pipefail
program=$1
cli=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for tool in Xvfb openbox xdotool dbus-run-session; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs the display tools)"
        exit 77
    fi
done
if ! /usr/bin/python3 -c 'import dbus, dbus.mainloop.glib, gi' 2>/dev/null; then
    echo "SKIPPED: Debian's python3-dbus and python3-gi are not installed"
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*"
    exit 1
}

wait_for() {
    for _ in $(seq 1 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Complete settings and a stored password: the start asks nothing.
export KETRA_REGISTRY="$work/registry.ini" KETRA_APPDIR="$work/app" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$KETRA_APPDIR" "$work/export" "$work/import" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for pair in "Jmeno=Ordinace" "Username=ordinace" "Host=127.0.0.1" "SMTP=9" "POP3=9" \
    "Adr=$work/export/" "AdrImp=$work/import/"; do
    "$cli" settings set "${pair%%=*}" "${pair#*=}" >/dev/null || fail "ketra-cli settings set $pair"
done
echo heslo | "$cli" login >/dev/null || fail "ketra-cli login"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for grep -q . "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

QT_QPA_PLATFORM=xcb dbus-run-session -- /usr/bin/python3 "$here/tray-sni-host.py" "$program" tray
