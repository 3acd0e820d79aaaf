#!/usr/bin/env bash
# Installs every Debian package that the Windows build and its tests under Wine
# need: the mingw-w64 cross compilers, the tools that build the libraries from
# Debian's source packages, Wine, Xvfb, NSIS and the icon tools. Idempotent, as
# scripts/install-deps.sh is (which it runs first: the host's Qt tools, Python,
# the mail servers of the test rig).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/../install-deps.sh"

packages=(
  # the cross compilers (posix threads: std::thread and std::mutex)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  libz-mingw-w64-dev
  # building the libraries from Debian's source packages
  dpkg-dev meson ninja-build cmake autoconf automake libtool autopoint gtk-doc-tools pkg-config
  qt6-base-dev-tools xz-utils
  # running what the builds and the tests run: Wine (the wine command, 64-bit only) in Xvfb
  wine wine64 xvfb xauth x11-utils
  # the installer, and the icons rendered from the SVGs
  nsis librsvg2-bin icoutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The posix-thread variants of the compilers are the ones the build calls by
# name; the plain names follow them too, for tools that ask for those.
for tool in gcc g++; do
  if [ "$(readlink -f "/usr/bin/x86_64-w64-mingw32-$tool")" != "/usr/bin/x86_64-w64-mingw32-$tool-posix" ]; then
    $sudo update-alternatives --set "x86_64-w64-mingw32-$tool" "/usr/bin/x86_64-w64-mingw32-$tool-posix" >/dev/null
  fi
done
