#!/usr/bin/env bash
# Puts the Windows programs into DIST with everything they load at run time, as
# the installer ships it:
#
#   scripts/windows/deploy.sh PREFIX DIST EXE...
#
# PREFIX is the library prefix of scripts/windows/build-prefix.sh. DIST is made
# anew: the programs, every DLL they need from PREFIX/bin (the closure of the
# import tables of the programs and the plugins), and the Qt plugins a Widgets
# program loads: platforms/qwindows.dll (without it no window opens, so its
# absence is an error), styles/qwindowsvistastyle.dll and imageformats/qico.dll
# where the prefix has them. No TLS plugins: TLS goes through libcurl and
# OpenSSL, never through Qt Network's backends. No SVG plugins: the icons are PNG,
# which Qt reads without a plugin.
#
# A DLL that the prefix does not have must be one Windows provides (an API set,
# or a DLL that mingw-w64 has an import library for or Wine builds in); any
# other stops the deployment, since the program would not start.
#
# Qt's Czech translation, translations/qtbase_cs.qm, which the program looks
# for beside itself (file dialogs, their questions, standard buttons and context
# menus in Czech): from PREFIX/translations, or else Debian's
# qt6-translations-l10n (.qm files are the same on every system;
# KETRA_QT_TRANSLATIONS names another folder of them). Without it Qt's own texts
# would be English, so its absence is an error.
#
# Everything is stripped. No qt.conf is written: Qt looks for plugins in the
# program's own directory (QCoreApplication::libraryPaths() holds
# applicationDirPath()), which is where they go.
set -euo pipefail
export LC_ALL=C

triple=x86_64-w64-mingw32
objdump=$triple-objdump
strip=$triple-strip
mingw_lib=/usr/$triple/lib
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

say() { echo "deploy: $*" >&2; }
die() {
  say "$*"
  exit 1
}

if [ $# -lt 3 ]; then
  echo "usage: $0 PREFIX DIST EXE..." >&2
  exit 2
fi
prefix=$1
dist=$2
shift 2
case "$(realpath -m "$dist")" in
  / | "$(realpath -m "$prefix")"* | "$(realpath -m "$HOME")") die "$dist: will not be made anew there" ;;
esac
for tool in "$objdump" "$strip"; do
  command -v "$tool" > /dev/null || die "$tool is missing (scripts/windows/install-deps.sh installs it)"
done
[ -d "$prefix/bin" ] || die "$prefix has no bin/: not a prefix of scripts/windows/build-prefix.sh"
for exe in "$@"; do
  [ -f "$exe" ] || die "$exe: no such program"
done

# The plugins, relative to PREFIX/plugins; the first one is required.
required_plugin=platforms/qwindows.dll
optional_plugins=(styles/qwindowsvistastyle.dll imageformats/qico.dll)
[ -f "$prefix/plugins/$required_plugin" ] ||
  die "$prefix/plugins/$required_plugin is missing: without it the program opens no window"

translation=
for place in "$prefix/translations" "${KETRA_QT_TRANSLATIONS:-/usr/share/qt6/translations}"; do
  if [ -f "$place/qtbase_cs.qm" ]; then
    translation=$place/qtbase_cs.qm
    break
  fi
done
[ -n "$translation" ] ||
  die "qtbase_cs.qm is neither in $prefix/translations nor in Debian's qt6-translations-l10n: Qt's texts would be English"

# The prefix's DLLs by lower-case name: the import tables name them in any case.
declare -A prefix_dll
for f in "$prefix"/bin/*.dll; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  prefix_dll[${name,,}]=$f
done

# API sets (api-ms-win-*, ext-ms-win-*) are names the loader maps to a system
# DLL; no file carries them.
is_system_dll() {
  local name=${1,,}
  case "$name" in api-ms-win-* | ext-ms-win-*) return 0 ;; esac
  [ -f "$mingw_lib/lib${name%.*}.a" ] || [ -f "$wine_dlls/$name" ]
}

rm -rf "$dist"
mkdir -p "$dist"
for exe in "$@"; do
  cp "$exe" "$dist/"
done
for p in "$required_plugin" "${optional_plugins[@]}"; do
  [ -f "$prefix/plugins/$p" ] || continue
  mkdir -p "$dist/$(dirname "$p")"
  cp "$prefix/plugins/$p" "$dist/$p"
done
mkdir -p "$dist/translations"
cp "$translation" "$dist/translations/"

# The closure of the import tables, breadth first.
declare -A seen
system=()
queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$dist" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}
  queue=("${queue[@]:1}")
  imports=$("$objdump" -p "$f" | awk '/^\tDLL Name: / { print $3 }') || die "$f: not a PE file objdump can read"
  for dll in $imports; do
    key=${dll,,}
    [ -z "${seen[$key]:-}" ] || continue
    seen[$key]=1
    if [ -n "${prefix_dll[$key]:-}" ]; then
      cp "${prefix_dll[$key]}" "$dist/"
      queue+=("$dist/$(basename "${prefix_dll[$key]}")")
    elif is_system_dll "$dll"; then
      system+=("$key")
    else
      die "$dll (imported by ${f#"$dist"/}) is neither in $prefix/bin nor a DLL of Windows"
    fi
  done
done

while IFS= read -r -d '' f; do
  "$strip" --strip-unneeded "$f"
done < <(find "$dist" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)

count=$(find "$dist" -type f | wc -l)
bytes=$(find "$dist" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
dlls=$(find "$dist" -maxdepth 1 -type f -iname '*.dll' | wc -l)
plugins=$(find "$dist" -mindepth 2 -type f -iname '*.dll' | wc -l)
printf 'deploy: %s: %d files (%d programs, %d DLLs, %d plugins, Qt'"'"'s Czech texts), %.1f MB\n' "$dist" "$count" $# \
  "$dlls" "$plugins" "$(echo "$bytes" | awk '{ print $1 / 1000000 }')"
echo "deploy: from Windows: $(printf '%s\n' "${system[@]}" | sort | tr '\n' ' ')"
