# CMake toolchain for x86_64 Windows with Debian's mingw-w64 compilers (posix
# threads). KETRA_MINGW_PREFIX is the prefix that scripts/windows/build-prefix.sh
# made: Qt, OpenSSL, curl, libxml2, GLib, GMime and GoogleTest built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KETRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KETRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KETRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KETRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KETRA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KETRA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${KETRA_MINGW_TRIPLE}-strip CACHE FILEPATH "")

if(NOT KETRA_MINGW_PREFIX AND DEFINED ENV{KETRA_MINGW_PREFIX})
  set(KETRA_MINGW_PREFIX "$ENV{KETRA_MINGW_PREFIX}")
endif()
if(NOT KETRA_MINGW_PREFIX)
  message(FATAL_ERROR "KETRA_MINGW_PREFIX names no prefix: run scripts/windows/build-prefix.sh")
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KETRA_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${KETRA_MINGW_TRIPLE} "${KETRA_MINGW_PREFIX}")
set(CMAKE_PREFIX_PATH "${KETRA_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's listing of their cases) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# pkg-config sees only the prefix's libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${KETRA_MINGW_PREFIX}/lib/pkgconfig:${KETRA_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's host tools (moc, rcc, uic) are Debian's, of the same version as the prefix's Qt.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
