#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already present are left alone, and apt is not
# touched at all when nothing is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  # libraries
  qt6-base-dev libssl-dev libcurl4-openssl-dev libgmime-3.0-dev libxml2-dev
  # the viewer's index of files already read
  libsqlite3-dev
  # the desktop's keyring for the password: QtKeychain (libqt6keychain1), and
  # libsecret, which it loads at run time to reach the Secret Service
  qtkeychain-qt6-dev libqt6keychain1 libsecret-1-0
  # the desktop program: SVG icons; the viewer's fixed-width report font; Qt's own
  # dialogs and menus in Czech
  libqt6svg6 fonts-dejavu-core qt6-translations-l10n
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-aiosmtpd
  # stored files that follow a directory's default ACL (setfacl)
  acl
  # a real Secret Service for the keyring tests, in a D-Bus session of their own
  gnome-keyring dbus-daemon dbus-bin
  # benchmarks: xmllint and curl, the baselines of the viewer and mail benchmarks
  libxml2-utils curl
  # pictures of the windows on the real X11 platform; printouts checked as PDF;
  # a window manager, a notification area and a mouse for the tray's test under Xvfb
  # (xwininfo from x11-utils); the StatusNotifier host the D-Bus tray's test plays
  xvfb xauth poppler-utils openbox trayer xdotool x11-utils python3-dbus python3-gi
  # the Debian package: CPack's dependency scan (file) and the checks of the package
  file lintian desktop-file-utils appstream
  # the system's trusted roots, which the mail session always verifies against
  ca-certificates
  # real mail servers for the tests and the demo (the rig uses ps to stop them)
  openssl dovecot-core dovecot-pop3d postfix procps
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
# Postfix asks how to configure the system mailer; the tests run their own
# instances, so the system one stays unconfigured.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The system-wide services are not needed; the suite starts its own.
for svc in postfix dovecot; do
  if command -v systemctl >/dev/null 2>&1; then
    $sudo systemctl disable --now "$svc" >/dev/null 2>&1 || true
  fi
  $sudo service "$svc" stop >/dev/null 2>&1 || true
done
