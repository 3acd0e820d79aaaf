#!/usr/bin/env bash
# What `make run` shows: the program's whole job on real mail servers, with
# nothing to set up (scripts/demo-setup.sh makes the servers, settings, password,
# outgoing files and waiting results). With a display, the desktop program opens
# on them and runs its exchange a second after start; without one, ketra-cli runs
# the exchange and the demo prints what went out and what arrived. The servers
# are stopped however the demo ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# shellcheck source=scripts/demo-setup.sh
. scripts/demo-setup.sh
trap demo_cleanup EXIT
trap 'exit 130' INT TERM

demo_setup "$build"

gui="$build/src/gui/ketramail"
if [ -x "$gui" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo
    echo "== The desktop program on these settings: the exchange runs a second after start."
    echo "   Close it (or Menu > Ukončit) to end the demo and stop the servers."
    "$gui"
    exit 0
fi

echo
echo "== One exchange: ketra-cli exchange (send, then receive)"
echo "   (its TLS handshake states, progress counts and per-attachment lines left out here)"
status=0
"$cli" exchange >"$work/exchange.out" || status=$?
grep -v -e '^SSL status: ' -e '^stav: SSL status: ' -e 'Work Unit count: ' -e '^Kódování přílohy ' \
    "$work/exchange.out" || true
echo "   exit status: $status"

echo
echo "== What went out: the data mailbox $data_address holds $($demo_sudo bash "$demo_rig" count "$work/rig" "$data_address") messages"
left=$(find "$work/export" -type f | wc -l)
echo "   files left in the export directory: $left"

echo
echo "== What arrived: the import directory"
ls -l "$work/import"
echo
echo "== The mail view, kept in memo.txt"
iconv -f CP1250 -t UTF-8 "$KETRA_APPDIR/memo.txt" 2>/dev/null || echo "   (none)"

echo
echo "== The viewer's report of what arrived: ketra-cli report"
"$cli" report "$work/import"
exit "$status"
