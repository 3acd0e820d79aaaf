#!/usr/bin/env bash
# Two ordinary users share one import directory (a practice's shared machine):
#   shared-directory-test.sh KETRA_CLI
# The first user's receive is running (it holds the lock inside the directory and
# has a temporary file there); the second user's `ketra-cli exchange` is refused
# at once (status 3) and touches nothing; once the first is done, the second one's
# receive runs and still leaves the first user's temporary file alone. The
# directory is named as one that other users can reach. As root (it makes the
# users); exit status 77 (skipped) otherwise.
set -euo pipefail
cli=$1
[ "$(id -u)" = 0 ] || { echo "skipped: needs root to switch between two users"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
users=(ketra-test ketra-test2)
for u in "${users[@]}"; do
  id -u "$u" >/dev/null 2>&1 || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$u"
done
runuser -u ketra-test2 -- test -x "$cli" || { echo "skipped: $cli is not reachable for other users"; exit 77; }
work=$(mktemp -d)
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
shared="$work/import"
mkdir -m 1777 "$shared" # everyone's to write, each file its owner's (sticky)
for u in "${users[@]}"; do
  mkdir -m 700 "$work/$u"
  chown "$u" "$work/$u"
done
as() { local u=$1; shift; runuser -u "$u" -- env -i HOME="$work/$u" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  KETRA_REGISTRY="$work/$u/Ketra.ini" KETRA_APPDIR="$work/$u" XDG_RUNTIME_DIR="$work/$u" "$@"; }
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for u in "${users[@]}"; do
  for kv in "Jmeno=Ordinace" "Username=$u@ketra.test" "Host=127.0.0.1" "POP3=$port" "AdrImp=$shared/" "POPpovolit=1"; do
    as "$u" "$cli" settings set "${kv%%=*}" "${kv#*=}"
  done
done

# The first user's receive: its temporary file, and the lock held inside the directory.
as ketra-test sh -c "umask 077; echo partial >'$shared/.ketra-tmp-aaaaaaaaaaaa.part'"
# Held for a few seconds: long enough for the second user's attempt below.
as ketra-test flock "$shared/.ketra-exchange.lock" sleep 4 &
holder=$!
for _ in $(seq 50); do [ -e "$shared/.ketra-exchange.lock" ] && break; sleep 0.1; done
sleep 0.3

status=0
out=$(as ketra-test2 "$cli" exchange 2>&1) || status=$?
[ "$status" = 3 ] || fail "the second user's exchange beside the first one's gave $status, not 3: $out"
grep -q "jiný program" <<<"$out" || fail "the refusal does not say why: $out"
[ -e "$shared/.ketra-tmp-aaaaaaaaaaaa.part" ] || fail "the running receive's temporary file was removed"

wait "$holder" # the first user's receive ends
holder=""
status=0
out=$(as ketra-test2 "$cli" exchange 2>&1) || status=$?
[ "$status" = 1 ] || fail "the second user's receive (no server) gave $status, not 1: $out"
grep -qF "Adresář $shared/ je přístupný i jiným uživatelům." <<<"$out" || fail "the shared directory was not named: $out"
[ -e "$shared/.ketra-tmp-aaaaaaaaaaaa.part" ] || fail "another user's temporary file was removed"
echo "shared import directory: ok"
