#!/usr/bin/env bash
# `make windows`: everything of the Windows build, from a clean Debian 12 machine,
# into BUILD (default build-windows):
#   the packages (scripts/windows/install-deps.sh), the libraries' prefix (built or
#   taken from its cache, scripts/windows/build-prefix.sh), the programs and their
#   test programs (cross-compiled, Release), BUILD/dist/ (the programs with every
#   DLL and Qt plugin they need, stripped) and BUILD/setup.exe (the installer).
# KETRA_UPDATE_SEQUENCE: the release's update sequence the installer records
# machine-wide (0); a release passes the sequence of its signed manifest.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
jobs=${JOBS:-$(nproc)}

bash scripts/windows/install-deps.sh
prefix=$(bash scripts/windows/build-prefix.sh | tail -1)
[ -f "$prefix/.complete" ] || { echo "windows: no prefix" >&2; exit 1; }

# A tree configured against another prefix is configured anew: every library's
# path in its cache is that prefix's.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "KETRA_MINGW_PREFIX:[A-Z]*=$prefix" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/MingwToolchain.cmake" \
  -DKETRA_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

bash scripts/windows/deploy.sh "$prefix" "$build/dist" "$build/src/gui/ketramail.exe" "$build/src/cli/ketra-cli.exe"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The version as the update's version.txt and the settings' Version spell it: 1.8 is "01.008".
update_version=$(printf '%02d.%03d' "${version%%.*}" "${version#*.}")
makensis -V2 -DDIST="$PWD/$build/dist" -DVERSION="$version" -DUPDATE_VERSION="$update_version" \
  -DSEQUENCE="${KETRA_UPDATE_SEQUENCE:-0}" -DICON="$PWD/$build/windows/ketramail.ico" \
  -DOUT="$PWD/$build/setup.exe" packaging/windows/installer.nsi
echo "windows: $build/dist ($(du -sh "$build/dist" | cut -f1)), $build/setup.exe ($(du -h "$build/setup.exe" | cut -f1))"
