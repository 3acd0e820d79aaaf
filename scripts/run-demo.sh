#!/usr/bin/env bash
# What `make run` shows: the program's whole job on real mail servers, with
# nothing to set up. A throwaway CA, Dovecot (POP3) and Postfix (SMTP), both with
# implicit TLS on loopback, a practice account and the data account; throwaway
# settings and password; outgoing files in export subdirectories and laboratory
# results waiting in the practice's mailbox. Then one exchange, and what arrived.
# The servers are stopped however the demo ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli="$build/src/cli/ketra-cli"
rig=tests/rig/mailrig.sh
data=tests/data/exchange

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo" # the servers drop their privileges themselves

work=$(mktemp -d /tmp/ketra-demo.XXXXXX)
chmod 755 "$work" # the servers' own users walk into it
cleanup() {
    $sudo bash "$rig" stop "$work/rig" >/dev/null 2>&1 || true
    $sudo rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

practice=practice@ketra.test
# The fixed recipient this build sends to.
data_address=$(sed -n 's/^KETRA_DATA_ADDRESS:STRING=//p' "$build/CMakeCache.txt")
data_address=${data_address:-data@ketra.example}

echo "== Mail servers on loopback: Dovecot (POP3) and Postfix (SMTP), implicit TLS, a throwaway CA"
$sudo bash "$rig" start "$work/rig" "$practice" "$data_address" >/dev/null
# shellcheck disable=SC1091
. "$work/rig/rig.env"
echo "   accounts: $practice (the practice), $data_address (the data mailbox)"
echo "   SMTP port $RIG_SMTP_PORT, POP3 port $RIG_POP3_PORT"

export KETRA_REGISTRY="$work/registry.ini" KETRA_APPDIR="$work/app" KETRA_CA_FILE="$RIG_CA_FILE"
mkdir -p "$KETRA_APPDIR" "$work/import"

echo
echo "== Settings of the practice, stored as an administrator would (store: $KETRA_REGISTRY)"
set_value() { "$cli" settings set "$1" "$2"; }
set_value Jmeno "MUDr. Jana Nováková"
set_value Username "$practice"
set_value Host "$RIG_HOST"
set_value SMTP "$RIG_SMTP_PORT"
set_value POP3 "$RIG_POP3_PORT"
set_value Adr "$work/export"
set_value AdrImp "$work/import"
set_value SMTPpovolit 1
set_value POPpovolit 1
set_value LogView 1
set_value LogFile 1
echo "$RIG_PASSWORD" | "$cli" login
"$cli" settings

echo
echo "== Outgoing: the practice's programs drop 70 files into two export subdirectories"
mkdir -p "$work/export/ambulance" "$work/export/zadanky"
for i in $(seq 1 40); do printf 'Pacient %03d, ambulantní záznam\r\n' "$i" >"$work/export/ambulance/zaznam$i.txt"; done
for i in $(seq 1 30); do printf 'Žádanka %03d\r\n' "$i" >"$work/export/zadanky/zadanka$i.txt"; done
echo "   ambulance/: 40 files, zadanky/: 30 files (they go as messages of 64 and 6 attachments)"

echo
echo "== Incoming: the laboratory's results wait in the practice's mailbox"
/usr/bin/python3 - "$work/msg" "$data/demo/lb20261215.xml" "$data/dasta/hl7cz-cz-lab-L1-ds4-lab.xml" <<'EOF'
import sys
from email.message import EmailMessage
out, files = sys.argv[1], sys.argv[2:]
for n, path in enumerate(files, 1):
    m = EmailMessage()
    m["From"] = "Laborator <lab@ketra.test>"
    m["To"] = "practice@ketra.test"
    m["Subject"] = "Vysledky"
    # The text before the first part is what the mail view shows.
    m.preamble = "Vysledky laboratore, zasilka %d\n" % n
    with open(path, "rb") as f:
        m.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                         filename=path.rsplit("/", 1)[-1])
    with open("%s%d.eml" % (out, n), "wb") as f:
        f.write(bytes(m))
EOF
$sudo bash "$rig" deliver "$work/rig" "$practice" "$work"/msg*.eml
echo "   2 messages, each with one DASTA file attached"

echo
echo "== One exchange: ketra-cli exchange (send, then receive)"
echo "   (its TLS handshake states, progress counts and per-attachment lines left out here)"
status=0
"$cli" exchange >"$work/exchange.out" || status=$?
grep -v -e '^SSL status: ' -e '^stav: SSL status: ' -e 'Work Unit count: ' -e '^Kódování přílohy ' \
    "$work/exchange.out" || true
echo "   exit status: $status"

echo
echo "== What went out: the data mailbox $data_address holds $($sudo bash "$rig" count "$work/rig" "$data_address") messages"
left=$(find "$work/export" -type f | wc -l)
echo "   files left in the export directory: $left"

echo
echo "== What arrived: the import directory"
ls -l "$work/import"
echo
echo "== The mail view, kept in memo.txt"
iconv -f CP1250 -t UTF-8 "$KETRA_APPDIR/memo.txt" 2>/dev/null || echo "   (none)"

gui=$(find "$build" -maxdepth 4 -type f -name ketramail -perm -u+x 2>/dev/null | head -n 1)
if [ -n "$gui" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo
    echo "== The desktop program on the same settings (close it to end the demo)"
    "$gui"
elif "$cli" --help | grep -q '^  report '; then
    echo
    echo "== The viewer's report of what arrived: ketra-cli report"
    "$cli" report "$work/import"
fi
exit "$status"
