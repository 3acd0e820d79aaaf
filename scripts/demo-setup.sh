# Sourced by run-demo.sh and screenshots.sh: the demo's world, with nothing to
# set up by hand. A throwaway CA, Dovecot (POP3) and Postfix (SMTP), both with
# implicit TLS on loopback, a practice account and the data account; throwaway
# settings and password; outgoing files in export subdirectories and laboratory
# results waiting in the practice's mailbox.
#
# demo_setup BUILD makes it and sets: work, cli, practice, data_address and the
# rig's RIG_* variables; it exports KETRA_REGISTRY, KETRA_APPDIR and KETRA_CA_FILE.
# demo_cleanup stops the servers and removes it all; the caller traps it.

demo_rig=tests/rig/mailrig.sh
demo_sudo=""
[ "$(id -u)" -eq 0 ] || demo_sudo="sudo" # the servers drop their privileges themselves

demo_cleanup() {
    if [ -n "${work:-}" ]; then
        $demo_sudo bash "$demo_rig" stop "$work/rig" >/dev/null 2>&1 || true
        $demo_sudo rm -rf "$work"
    fi
}

demo_setup() {
    local build=$1
    local data=tests/data/exchange
    # KETRA_DEMO_CLI: another ketra-cli to store the settings with (the Windows pictures).
    cli="${KETRA_DEMO_CLI:-$build/src/cli/ketra-cli}"
    work=$(mktemp -d /tmp/ketra-demo.XXXXXX)
    chmod 755 "$work" # the servers' own users walk into it

    practice=practice@ketra.test
    # The fixed recipient this build sends to.
    data_address=$(sed -n 's/^KETRA_DATA_ADDRESS:STRING=//p' "$build/CMakeCache.txt")
    data_address=${data_address:-data@ketra.example}

    echo "== Mail servers on loopback: Dovecot (POP3) and Postfix (SMTP), implicit TLS, a throwaway CA"
    $demo_sudo bash "$demo_rig" start "$work/rig" "$practice" "$data_address" >/dev/null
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
    /usr/bin/python3 - "$work/msg" "$data/demo/lb20261215.xml" "$data/demo/lb20260915.xml" \
        "$data/dasta/hl7cz-cz-lab-L1-ds4-lab.xml" "$data/demo/lm20261216.xml" <<'PY'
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
PY
    $demo_sudo bash "$demo_rig" deliver "$work/rig" "$practice" "$work"/msg*.eml
    echo "   4 messages, each with one DASTA file attached"
}
