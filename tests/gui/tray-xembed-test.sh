#!/usr/bin/env bash
# The program in a real X11 notification area (XEmbed): Xvfb, openbox as the
# window manager and trayer as the tray. A right-click on the embedded icon
# opens its menu and leaves the program running; the menu's "Obnovit" shows the
# window again and takes the icon away.
#   tray-xembed-test.sh KETRAMAIL KETRA-CLI
# Exit 77 (skipped) when the display tools are not installed.
set -uo pipefail
program=$1
cli=$2

for tool in Xvfb openbox trayer xdotool xwininfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs the display tools)"
        exit 77
    fi
done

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
    [ -s "$work/ketramail.log" ] && sed 's/^/  ketramail: /' "$work/ketramail.log"
    exit 1
}

# Waits up to about 10 s for a command to succeed.
wait_for() {
    for _ in $(seq 1 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# A practice whose settings are complete and whose password is stored, so the
# start asks nothing; nothing listens on the port, so an exchange ends at once.
export KETRA_REGISTRY="$work/registry.ini" KETRA_APPDIR="$work/app" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$KETRA_APPDIR" "$work/export" "$work/import" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for pair in "Jmeno=Ordinace" "Username=ordinace" "Host=127.0.0.1" "SMTP=9" "POP3=9" \
    "Adr=$work/export/" "AdrImp=$work/import/"; do
    "$cli" settings set "${pair%%=*}" "${pair#*=}" >/dev/null || fail "ketra-cli settings set $pair"
done
echo heslo | "$cli" login >/dev/null || fail "ketra-cli login"

# A display of its own: Xvfb picks a free number and writes it down.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for grep -q . "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
# The tray owns its selection once its panel is there.
wait_for xwininfo -name panel >/dev/null 2>&1 || fail "trayer's panel did not appear"

# Qt's tray talks to a StatusNotifier host over D-Bus when one answers; here
# the X11 tray is the one under test.
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb "$program" tray >"$work/ketramail.log" 2>&1 &
ketramail=$!
pids+=("$ketramail")

# The icon is the program's one window shown, inside trayer's panel.
icon_in_tray() {
    icon=$(xdotool search --onlyvisible --classname ketramail 2>/dev/null | head -n 1)
    [ -n "$icon" ] && xwininfo -tree -name panel | grep -q "$(printf '0x%x ' "$icon")"
}
wait_for icon_in_tray || fail "no icon of ketramail embedded in the tray"
echo "icon $(printf '0x%x' "$icon") embedded in trayer's panel"

xdotool mousemove --window "$icon" 8 8 click 3
menu_open() {
    menu=$(xdotool search --onlyvisible --pid "$ketramail" 2>/dev/null | grep -vx "$icon" | head -n 1)
    [ -n "$menu" ]
}
wait_for menu_open
kill -0 "$ketramail" 2>/dev/null || fail "the program ended after the right-click on its icon"
[ -n "$menu" ] || fail "the right-click opened no menu"
echo "right-click: the program runs, its menu is open"

# "Obnovit" is the menu's first item.
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)) click 1
window_shown() {
    xdotool search --onlyvisible --pid "$ketramail" --name '^KetraMail' >/dev/null 2>&1
}
wait_for window_shown || fail "\"Obnovit\" did not show the window"
kill -0 "$ketramail" 2>/dev/null || fail "the program ended after \"Obnovit\""
icon_gone() { ! xdotool search --onlyvisible --classname ketramail 2>/dev/null | grep -qx "$icon"; }
wait_for icon_gone || fail "the icon stayed in the tray after \"Obnovit\""
echo "\"Obnovit\": the window is shown and the icon has left the tray"
