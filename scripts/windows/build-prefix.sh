#!/usr/bin/env bash
# The libraries the Windows programs link, built for x86_64 Windows from Debian's
# own source packages (Debian's patches applied) with Debian's mingw-w64
# compilers, into one prefix:
#   zlib (Debian's libz-mingw-w64-dev), iconv (GLib's win_iconv), a libintl that
#   translates nothing, OpenSSL 3, libxml2, curl with OpenSSL, PCRE2, libffi,
#   GLib, GMime 3, qtbase 6.4 and GoogleTest, and the compiler's run-time DLLs.
#
#   scripts/windows/build-prefix.sh        prints the prefix's path as its last line
#
# The prefix is kept under KETRA_MINGW_CACHE (default /var/cache/ketra-mingw) as
# prefix-<key>, the key being a digest of the source packages' versions, the
# compilers' versions and the recipe's files (this script, the cross
# file, the stubs and the CMake toolchain). A complete prefix with the same
# key is used as it is; another key builds a new one and removes the old ones.
# JOBS: parallel jobs (default: every core). Logs of each step go to
# <prefix>.log/; the steps' seconds to <prefix>.log/times.tsv.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${KETRA_MINGW_CACHE:-/var/cache/ketra-mingw}"
jobs="${JOBS:-$(nproc)}"
triple=x86_64-w64-mingw32
sources=(openssl libxml2 curl glib2.0 gmime qt6-base googletest pcre2 libffi)

say() { echo "build-prefix: $*" >&2; }
mkdir -p "$cache"
exec 9> "$cache/.lock"
flock 9

# ---- The key: exactly which sources, compilers and recipe ----
# A deb-src list of the machine's own archive (its "deb" entries read as
# "deb-src"), private to the cache, so the system's apt setup stays as it is.
lists="$cache/apt-src"
mkdir -p "$lists/parts" "$lists/state/partial"
rm -f "$lists/parts/"*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$lists/parts/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$lists/parts/sources.list"
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$lists/parts"
          -o Dir::State::Lists="$lists/state" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
if ! apt-get "${apt_opts[@]}" update -qq >&2; then
  if ! ls "$lists/state/"*Sources* > /dev/null 2>&1; then
    say "the archive's source lists cannot be read and none are kept"
    exit 1
  fi
  say "the archive cannot be reached: the kept source lists decide the versions"
fi
# The .dsc file of each source package apt would fetch names its version.
dscs=$(apt-get "${apt_opts[@]}" source --print-uris "${sources[@]}" | awk '$2 ~ /\.dsc$/ { print $2 }' | sort)
if [ "$(echo "$dscs" | grep -c .)" -ne ${#sources[@]} ]; then
  say "not every source package is in the archive: $(echo "$dscs" | tr '\n' ' ')"
  exit 1
fi
key=$({
  echo "$dscs"
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
    libz-mingw-w64-dev qt6-base-dev-tools
  (cd "$here/../.." && sha256sum scripts/windows/build-prefix.sh scripts/windows/mingw-cross.ini \
    scripts/windows/stubs/* cmake/MingwToolchain.cmake)
} | sha256sum | cut -c1-16)
prefix="$cache/prefix-$key"
if [ -f "$prefix/.complete" ]; then
  say "using $prefix"
  echo "$prefix"
  exit 0
fi

# ---- Building it ----
say "building $prefix from: $(echo "$dscs" | tr '\n' ' ')"
work="$cache/work-$key"
logs="$prefix.log"
rm -rf "$prefix" "$work" "$logs"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/bin" "$work/src" "$logs"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig" PKG_CONFIG_SYSROOT_DIR=
unset PKG_CONFIG_PATH
# Programs that a configure step runs go to a Wine prefix of this build's own and
# find the prefix's DLLs.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64 WINEPATH="$prefix/bin"
# No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
cc=$triple-gcc-posix
host=(--host=$triple --prefix="$prefix" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib")
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/MingwToolchain.cmake" -DKETRA_MINGW_PREFIX="$prefix"
           -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release)

# run NAME COMMAND...: one step, its output in $logs/NAME.log, its seconds in times.tsv.
run() {
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  "$@" > "$logs/$name.log" 2>&1 || rc=$?
  printf '%s\t%s\t%s\n' "$name" "$(($(date +%s) - t0))" "$rc" >> "$logs/times.tsv"
  if [ $rc -ne 0 ]; then
    say "$name failed ($rc); the end of $logs/$name.log:"
    tail -30 "$logs/$name.log" >&2
    exit $rc
  fi
}
source_of() { ls -d "$work/src/$1"-[0-9]* | head -1; }
fresh() { rm -rf "$work/build/$1"; mkdir -p "$work/build/$1"; cd "$work/build/$1"; }

cd "$work/src"
run fetch apt-get "${apt_opts[@]}" source --download-only "${sources[@]}"
for dsc in *.dsc; do
  run "unpack-${dsc%%_*}" dpkg-source --no-check -x "$dsc"
done
run wineboot wineboot -i
wineserver -w

# The compiler's run-time DLLs, which every program needs beside it.
run runtime cp /usr/lib/gcc/$triple/12-posix/libstdc++-6.dll /usr/lib/gcc/$triple/12-posix/libgcc_s_seh-1.dll \
  /usr/lib/gcc/$triple/12-posix/libssp-0.dll /usr/$triple/lib/libwinpthread-1.dll "$prefix/bin/"
# zlib is Debian's own build; its .pc file and DLL join the prefix.
run zlib cp /usr/$triple/lib/pkgconfig/zlib.pc /usr/$triple/lib/zlib1.dll "$prefix/lib/pkgconfig/"
mv "$prefix/lib/pkgconfig/zlib1.dll" "$prefix/bin/"

# iconv and libintl as DLLs: libtool silently links a library static-only when
# one of its dependencies is a static archive.
fresh iconv
cp "$here/stubs/iconv.h" "$prefix/include/iconv.h"
run iconv sh -c "$cc -O2 -c -o win_iconv.o '$(source_of glib2.0)/glib/win_iconv.c' &&
  $cc -shared -o '$prefix/bin/iconv.dll' win_iconv.o -Wl,--out-implib,'$prefix/lib/libiconv.dll.a'"
fresh intl
cp "$here/stubs/libintl.h" "$prefix/include/libintl.h"
run intl sh -c "$cc -O2 -I'$here/stubs' -c -o intl.o '$here/stubs/intl.c' &&
  $cc -shared -o '$prefix/bin/intl.dll' intl.o -Wl,--out-implib,'$prefix/lib/libintl.dll.a'"

fresh openssl
run openssl-configure "$(source_of openssl)/Configure" mingw64 --cross-compile-prefix=$triple- \
  --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" shared no-tests
run openssl-build make -j"$jobs" build_sw
run openssl-install make install_sw

# Debian's patches change Makefile.am: the build system is made anew, as Debian's
# own build does, in a copy of the source.
fresh libxml2
cp -a "$(source_of libxml2)" src
(cd src && run libxml2-autoreconf autoreconf -fi)
run libxml2-configure ./src/configure "${host[@]}" --disable-static --without-python --without-lzma \
  --with-zlib --with-iconv="$prefix" --without-http --without-ftp --without-icu
run libxml2-build make -j"$jobs"
run libxml2-install make install

fresh curl
run curl-configure "$(source_of curl)/configure" "${host[@]}" --disable-static --with-openssl="$prefix" \
  --with-zlib --disable-ldap --disable-ldaps --disable-manual --disable-docs --without-libpsl \
  --without-brotli --without-zstd --without-nghttp2 --without-libidn2 --without-libssh2 --without-librtmp
run curl-build make -j"$jobs"
run curl-install make install

fresh pcre2
run pcre2-configure "$(source_of pcre2)/configure" "${host[@]}" --disable-static --enable-shared \
  --disable-pcre2grep-libz --disable-pcre2grep-libbz2
run pcre2-build make -j"$jobs"
run pcre2-install make install

fresh libffi
run libffi-configure "$(source_of libffi)/configure" "${host[@]}" --disable-static --disable-docs
run libffi-build make -j"$jobs"
run libffi-install make install

fresh glib
run glib-configure meson setup build "$(source_of glib2.0)" --cross-file "$here/mingw-cross.ini" \
  --prefix="$prefix" --libdir=lib --buildtype=release --wrap-mode=nodownload \
  -Dc_args="-I$prefix/include" -Dc_link_args="-L$prefix/lib" \
  -Dcpp_args="-I$prefix/include" -Dcpp_link_args="-L$prefix/lib" \
  -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
  -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dsysprof=disabled -Dglib_debug=disabled \
  -Dforce_posix_threads=false
run glib-build ninja -C build -j"$jobs"
run glib-install ninja -C build install

# GMime's tarball has no configure script; its iconv-detect.h (the charset names
# the target's iconv knows) comes from a probe that only runs on the target, so it
# runs under Wine here.
fresh gmime
cp -a "$(source_of gmime)" src
(cd src && NOCONFIGURE=1 run gmime-autogen ./autogen.sh)
run gmime-iconv-probe sh -c "$cc -O2 -I'$prefix/include' -o iconv-detect.exe src/iconv-detect.c -L'$prefix/lib' -liconv &&
  cd src && wine ../iconv-detect.exe && test -s iconv-detect.h"
run gmime-configure ./src/configure "${host[@]}" --disable-static --disable-crypto --without-libidn \
  --disable-introspection --disable-vala --disable-gtk-doc ac_cv_have_iconv_detect_h=yes
cp src/iconv-detect.h .
run gmime-build make -j"$jobs"
run gmime-install make install

# qtbase: Core, Gui, Widgets, Network, PrintSupport, Test and the windows platform
# plugin, with Debian's host tools of the same version. Debian's tarball leaves out
# the tablet library (wintab); without OpenGL, dynamic GL must be off too. The
# programs do TLS through curl, and keep the password without D-Bus on Windows.
fresh qtbase
run qtbase-configure cmake -S "$(source_of qt6-base)" -B build -G Ninja "${toolchain[@]}" \
  -DBUILD_SHARED_LIBS=ON -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF -DFEATURE_testlib=ON -DFEATURE_printsupport=ON \
  -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF
run qtbase-build ninja -C build -j"$jobs"
run qtbase-install ninja -C build install

fresh googletest
run googletest-configure cmake -S "$(source_of googletest)" -B build -G Ninja "${toolchain[@]}" \
  -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
run googletest-build ninja -C build -j"$jobs"
run googletest-install ninja -C build install

cd "$cache"
wineserver -k 2> /dev/null || true
rm -rf "$work"
for old in "$cache"/prefix-* "$cache"/work-*; do
  [ "$old" = "$prefix" ] || [ "$old" = "$logs" ] || rm -rf "$old"
done
touch "$prefix/.complete"
say "built $prefix ($(du -sh "$prefix" | cut -f1)); seconds per step in $logs/times.tsv"
echo "$prefix"
