#!/usr/bin/env bash
# A throwaway mail server pair on loopback for the tests, the benchmark and the demo:
# Dovecot serving POP3 with implicit TLS, Postfix accepting SMTP with implicit TLS and
# AUTH through Dovecot's auth service, delivering into the maildirs Dovecot serves.
# Everything (CA, certificates, configuration, queue, mailboxes, logs) lives in DIR.
#
#   mailrig.sh start DIR [ADDRESS...]   start the servers; accounts default to
#                                       practice@ketra.test and data@ketra.test.
#                                       Prints shell assignments (also kept in DIR/rig.env):
#                                       RIG_DIR RIG_HOST RIG_SMTP_PORT RIG_POP3_PORT
#                                       RIG_CA_FILE RIG_PASSWORD RIG_ACCOUNTS
#                                       RIG_OTHER_CERT RIG_OTHER_KEY (a certificate for
#                                       another host name, signed by the same CA)
#   mailrig.sh deliver DIR ADDRESS FILE...
#                                       drop raw messages into an account's maildir
#   mailrig.sh count DIR ADDRESS        number of messages in an account's maildir
#   mailrig.sh stop DIR                 stop both servers (safe to repeat)
#
# Needs root (both servers drop privileges themselves). Ports are picked free at start,
# so several rigs can run side by side. The daemons never hold the caller's pipes.
set -euo pipefail

PY=/usr/bin/python3
MAIL_USER=nobody
MAIL_GROUP=nogroup

# A start that fails half way stops what it had started.
starting=""
die() {
    echo "mailrig: $*" >&2
    [ -z "$starting" ] || stop "$starting" >/dev/null 2>&1 || true
    exit 1
}

free_port() {
    "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_port() { # port seconds
    "$PY" - "$1" "$2" <<'EOF'
import socket, sys, time
port, limit = int(sys.argv[1]), float(sys.argv[2])
end = time.time() + limit
while time.time() < end:
    try:
        socket.create_connection(("127.0.0.1", port), 0.5).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
EOF
}

make_certs() { # dir
    local d=$1
    local cnf="$d/tls/openssl.cnf"
    mkdir -p "$d/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ketra test CA" \
        -keyout "$d/tls/ca.key" -out "$d/tls/ca.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        >/dev/null 2>&1
    printf '[ext]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "DNS:localhost,IP:127.0.0.1" >"$cnf.localhost"
    printf '[ext]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "DNS:other.invalid" >"$cnf.other"
    local name
    for name in localhost other; do
        openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" \
            -keyout "$d/tls/$name.key" -out "$d/tls/$name.csr" >/dev/null 2>&1
        openssl x509 -req -in "$d/tls/$name.csr" -CA "$d/tls/ca.pem" -CAkey "$d/tls/ca.key" \
            -CAcreateserial -days 2 -extfile "$cnf.$name" -extensions ext \
            -out "$d/tls/$name.pem" >/dev/null 2>&1
    done
    chmod 644 "$d"/tls/*.pem "$d"/tls/*.key
}

maildir_of() { # dir address
    local user=${2%@*} domain=${2#*@}
    echo "$1/mail/$domain/$user"
}

start() {
    local d=$1
    shift
    local accounts=("$@")
    [ ${#accounts[@]} -gt 0 ] || accounts=(practice@ketra.test data@ketra.test)
    [ "$(id -u)" -eq 0 ] || die "must run as root"
    stop "$d" >/dev/null 2>&1 || true
    rm -rf "$d"
    mkdir -p "$d"
    d=$(cd "$d" && pwd)
    starting=$d
    # The daemons' own users must be able to walk into the rig.
    chmod 755 "$d"
    local up=$d
    while [ "$up" != "/" ]; do
        up=$(dirname "$up")
        [ -n "$(find "$up" -maxdepth 0 -perm -o+x)" ] ||
            die "$up is not open to the servers' users (it needs o+x)"
    done

    local smtp_port pop3_port password
    smtp_port=$(free_port)
    pop3_port=$(free_port)
    [ "$smtp_port" != "$pop3_port" ] || pop3_port=$(free_port)
    password=$(openssl rand -hex 12)

    make_certs "$d"

    # Mailboxes: Postfix's virtual agent and Dovecot both act as MAIL_USER.
    mkdir -p "$d/mail"
    local a domains=() md
    for a in "${accounts[@]}"; do
        [[ $a =~ ^[A-Za-z0-9._-]+@[A-Za-z0-9.-]+$ ]] || die "bad account address: $a"
        md=$(maildir_of "$d" "$a")
        mkdir -p "$md/new" "$md/cur" "$md/tmp"
        domains+=("${a#*@}")
    done
    chown -R "$MAIL_USER:$MAIL_GROUP" "$d/mail"
    local domain_list
    domain_list=$(printf '%s\n' "${domains[@]}" | sort -u | paste -sd ' ')

    # ---- Dovecot
    local dv="$d/dovecot"
    mkdir -p "$dv/run" "$dv/state"
    : >"$dv/users"
    for a in "${accounts[@]}"; do
        echo "$a:{PLAIN}$password" >>"$dv/users"
    done
    chmod 644 "$dv/users"
    local dh=/usr/share/dovecot/dh.pem
    cat >"$dv/dovecot.conf" <<EOF
instance_name = ketrarig-$pop3_port
base_dir = $dv/run
state_dir = $dv/state
log_path = $dv/dovecot.log
listen = 127.0.0.1
protocols = pop3
ssl = required
ssl_cert = <$d/tls/localhost.pem
ssl_key = <$d/tls/localhost.key
ssl_dh = <$dh
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_failure_delay = 0
auth_mechanisms = plain login
first_valid_uid = 1
mail_location = maildir:$d/mail/%d/%n
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dv/users
}
userdb {
  driver = static
  args = uid=$MAIL_USER gid=$MAIL_GROUP home=$d/mail/%d/%n
}
service pop3-login {
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = $pop3_port
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = 0
  }
}
service auth {
  unix_listener auth-client {
    mode = 0666
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service stats {
  unix_listener stats-reader {
    mode = 0
  }
  unix_listener stats-writer {
    mode = 0666
  }
}
EOF
    /usr/sbin/dovecot -c "$dv/dovecot.conf" </dev/null >>"$dv/start.log" 2>&1 ||
        die "dovecot did not start: $(tail -5 "$dv/start.log" "$dv/dovecot.log" 2>/dev/null)"

    # ---- Postfix
    local pf="$d/postfix"
    mkdir -p "$pf/etc" "$pf/queue" "$pf/data"
    chown postfix "$pf/data"
    : >"$pf/etc/vmailbox"
    for a in "${accounts[@]}"; do
        echo "$a ${a#*@}/${a%@*}/" >>"$pf/etc/vmailbox"
    done
    local uid gid
    uid=$(id -u "$MAIL_USER")
    gid=$(getent group "$MAIL_GROUP" | cut -d: -f3)
    cat >"$pf/etc/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $pf/queue
data_directory = $pf/data
mail_owner = postfix
setgid_group = postdrop
syslog_name = ketrarig-$smtp_port
maillog_file = $pf/maillog
maillog_file_prefixes = $pf
myhostname = localhost
mydomain = localdomain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
alias_maps =
alias_database =
local_recipient_maps =
relayhost =
biff = no
smtputf8_enable = no
virtual_mailbox_domains = $domain_list
virtual_mailbox_base = $d/mail
virtual_mailbox_maps = texthash:$pf/etc/vmailbox
virtual_minimum_uid = 1
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
smtpd_tls_cert_file = $d/tls/localhost.pem
smtpd_tls_key_file = $d/tls/localhost.key
smtpd_tls_mandatory_protocols = >=TLSv1.2
smtpd_tls_protocols = >=TLSv1.2
smtpd_sasl_type = dovecot
smtpd_sasl_path = $dv/run/auth-client
smtpd_sasl_auth_enable = yes
smtpd_sasl_security_options = noanonymous
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = permit_sasl_authenticated, reject
message_size_limit = 0
mailbox_size_limit = 0
virtual_mailbox_limit = 0
EOF
    cat >"$pf/etc/master.cf" <<EOF
127.0.0.1:$smtp_port inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
smtp      unix - - n - - smtp
relay     unix - - n - - smtp
showq     unix n - n - - showq
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
virtual   unix - n n - - virtual
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
EOF
    # Postfix ignores configuration files younger than a second.
    touch -d '-2 seconds' "$pf/etc/main.cf" "$pf/etc/master.cf" "$pf/etc/vmailbox"
    /usr/sbin/postfix -c "$pf/etc" check </dev/null >>"$pf/start.log" 2>&1 ||
        die "postfix check failed: $(tail -5 "$pf/start.log")"
    /usr/lib/postfix/sbin/master -c "$pf/etc" -w </dev/null >>"$pf/start.log" 2>&1 ||
        die "postfix did not start: $(tail -5 "$pf/start.log" "$pf/maillog" 2>/dev/null)"

    wait_port "$pop3_port" 10 || die "dovecot is not listening on $pop3_port"
    wait_port "$smtp_port" 10 || die "postfix is not listening on $smtp_port"

    cat >"$d/rig.env" <<EOF
RIG_DIR='$d'
RIG_HOST='localhost'
RIG_SMTP_PORT=$smtp_port
RIG_POP3_PORT=$pop3_port
RIG_CA_FILE='$d/tls/ca.pem'
RIG_OTHER_CERT='$d/tls/other.pem'
RIG_OTHER_KEY='$d/tls/other.key'
RIG_PASSWORD='$password'
RIG_ACCOUNTS='${accounts[*]}'
EOF
    cat "$d/rig.env"
}

pid_of() { # pidfile
    [ -r "$1" ] && tr -dc '0-9' <"$1" | head -c 10
}

# Both masters lead their own process group (they detach with setsid); signalling the
# group ends their workers at once instead of waiting for them to wind down.
signal_daemon() { # pid signal
    local pid=$1 sig=$2 pgid
    [ -n "$pid" ] || return 0
    pgid=$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')
    if [ "$pgid" = "$pid" ]; then
        kill "-$sig" -- "-$pid" 2>/dev/null || true
    else
        kill "-$sig" "$pid" 2>/dev/null || true
    fi
}

stop() {
    local d=$1 pids=() pid i
    [ -d "$d" ] || return 0
    for pid in "$(pid_of "$d/postfix/queue/pid/master.pid" || true)" \
        "$(pid_of "$d/dovecot/run/master.pid" || true)"; do
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && pids+=("$pid")
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    for pid in "${pids[@]}"; do signal_daemon "$pid" TERM; done
    for i in $(seq 1 100); do
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && break
            pid=""
        done
        [ -z "$pid" ] && return 0
        sleep 0.05
    done
    for pid in "${pids[@]}"; do signal_daemon "$pid" KILL; done
}

deliver() { # dir address file...
    local d=$1 a=$2
    shift 2
    local md f n=0
    md=$(maildir_of "$d" "$a")
    [ -d "$md/new" ] || die "no such account: $a"
    for f in "$@"; do
        n=$((n + 1))
        install -o "$MAIL_USER" -g "$MAIL_GROUP" -m 600 "$f" \
            "$md/new/$(date +%s%N).$$_$n.$(hostname)"
    done
}

count() { # dir address
    local md
    md=$(maildir_of "$1" "$2")
    find "$md/new" "$md/cur" -type f | wc -l
}

cmd=${1:-}
[ $# -ge 2 ] || die "usage: mailrig.sh start|stop|deliver|count DIR ..."
shift
case "$cmd" in
start) start "$@" ;;
stop) stop "$1" ;;
deliver) deliver "$@" ;;
count) count "$@" ;;
*) die "unknown command: $cmd" ;;
esac
