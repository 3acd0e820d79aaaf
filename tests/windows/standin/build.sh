#!/usr/bin/env bash
# Stand-ins for the Windows build, for testing deploy.sh and the installer
# without the real programs:
#
#   tests/windows/standin/build.sh OUT [--setup]
#
# OUT/prefix     a library prefix laid out as build-prefix.sh lays out its own:
#                bin/ with a library the programs import (which imports the
#                compiler's thread DLL), a library only the plugins import (its
#                file name in another case than the import tables say), one
#                nothing imports, the compiler's run-time DLLs; plugins/ with
#                the platform and style plugins, and plugins deploy.sh must leave
#                out (TLS, JPEG)
# OUT/programs   ketra-cli.exe (with debugging information, so that stripping
#                shows) and ketramail.exe, a copy
# With --setup also OUT/dist (deploy.sh) and OUT/setup.exe (makensis, version
# 1.8, 01.008 in the update's form, sequence 1700000000, the program's icon).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
runtime=/usr/lib/gcc/$triple/12-posix

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != --setup ]; }; then
  echo "usage: $0 OUT [--setup]" >&2
  exit 2
fi
out=$1
prefix=$out/prefix
rm -rf "$prefix" "$out/programs" "$out/obj"
mkdir -p "$prefix/bin" "$prefix/lib" "$out/programs" "$out/obj"

dll() { # NAME SOURCE [FLAGS...]: a DLL in the prefix with its import library
  local name=$1 source=$2
  shift 2
  "$cc" -O2 -g -shared -o "$prefix/bin/$name.dll" "$here/$source" \
    -Wl,--out-implib,"$prefix/lib/$name.dll.a" "$@"
}
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "$runtime/libssp-0.dll" \
  /usr/$triple/lib/libwinpthread-1.dll "$prefix/bin/"
dll libketrastandin library.c -pthread
dll libketrastandingui gui.c
dll libketraunused gui.c
for p in platforms/qwindows styles/qwindowsvistastyle tls/qopensslbackend imageformats/qjpeg; do
  mkdir -p "$prefix/plugins/$(dirname "$p")"
  "$cc" -O2 -g -shared -o "$prefix/plugins/$p.dll" "$here/plugin.c" "$prefix/lib/libketrastandingui.dll.a"
done
mv "$prefix/bin/libketrastandingui.dll" "$prefix/bin/LibKetraStandinGUI.dll"
# As the project's programs are built: the stack protector needs libssp-0.dll.
"$cc" -O2 -g -fstack-protector-strong -o "$out/programs/ketra-cli.exe" "$here/program.c" \
  "$prefix/lib/libketrastandin.dll.a"
cp "$out/programs/ketra-cli.exe" "$out/programs/ketramail.exe"

if [ $# -eq 2 ]; then
  bash "$root/scripts/windows/deploy.sh" "$prefix" "$out/dist" "$out/programs/ketramail.exe" \
    "$out/programs/ketra-cli.exe"
  # (No icon: the program's .ico is made by the Windows build, cmake/KetraWindows.cmake.)
  makensis -V2 -DDIST="$out/dist" -DVERSION=1.8 -DUPDATE_VERSION=01.008 -DSEQUENCE=1700000000 \
    -DOUT="$out/setup.exe" "$root/packaging/windows/installer.nsi"
fi
