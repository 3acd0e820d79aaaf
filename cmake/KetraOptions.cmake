# Common compile settings that every target of the project links.
# Warnings are errors by default so that CI stops on them; a developer may turn
# that off locally with -DKETRA_WERROR=OFF.
option(KETRA_WERROR "Treat compiler warnings as errors" ON)
add_library(ketra_options INTERFACE)
target_compile_options(ketra_options INTERFACE -Wall -Wextra -Wshadow -Wpedantic -Wold-style-cast)
if(KETRA_WERROR)
  target_compile_options(ketra_options INTERFACE -Werror)
endif()
# Byte arrays never turn into text or pointers unnoticed: their encoding is chosen
# where they are converted.
target_compile_definitions(ketra_options INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_FROM_BYTEARRAY
                                                   QT_NO_KEYWORDS)

# The build the package ships is hardened as Debian's own packages are: checked
# buffer functions, stack protection, and relocations resolved and read-only
# before the program starts (optimisation is on there, which the checks need).
if(WIN32)
  # MinGW's GCC 12 stops with an internal error on -fstack-clash-protection and
  # -fcf-protection, and relro is ELF's; a PE program gets address randomisation
  # (64-bit too) and a stack and heap that never run code instead. The stack
  # protector needs libssp-0.dll beside the program.
  target_compile_options(ketra_options INTERFACE $<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2 -fstack-protector-strong>)
  target_link_options(ketra_options INTERFACE $<$<CONFIG:Release>:-fstack-protector-strong>
                      LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
  # Windows 10's API (the wide file calls, rename through a handle), without the
  # min and max macros that would hide std::min and std::max.
  target_compile_definitions(ketra_options INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
                                                     WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
else()
  target_compile_options(ketra_options INTERFACE $<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2 -fstack-protector-strong
                                                 -fstack-clash-protection -fcf-protection>)
  target_link_options(ketra_options INTERFACE $<$<CONFIG:Release>:LINKER:-z,relro LINKER:-z,now>)
endif()

if(KETRA_SANITIZE)
  target_compile_options(ketra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(ketra_options INTERFACE -fsanitize=address,undefined)
endif()

# ThreadSanitizer, for the window's threads. Debian's Qt is not instrumented, so
# the project's own hand-offs through Qt's event queues are announced to it
# (util/ThreadHandOff.h); tests/tsan.supp names what is left inside Qt.
option(KETRA_TSAN "Build with ThreadSanitizer" OFF)
if(KETRA_TSAN)
  if(KETRA_SANITIZE)
    message(FATAL_ERROR "KETRA_TSAN and KETRA_SANITIZE exclude each other")
  endif()
  target_compile_options(ketra_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ketra_options INTERFACE -fsanitize=thread)
endif()

# ketra_add_test(NAME name LABEL label SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [WHOLE]
#                [AS_ORDINARY_USER] [IN_DBUS_SESSION] [POSIX_ONLY reason])
# Registers one GoogleTest program with CTest under a subsystem label, so that one
# area runs alone with `ctest -L label`, and one CTest entry per test case, so that
# `ctest -R Suite.Case` reaches a single case. WHOLE keeps the program as one entry
# named after it, for programs whose cases share an expensive set-up (real mail
# servers started once per program, or by a CTest fixture). Widgets run headless.
# AS_ORDINARY_USER (with WHOLE) runs the program as a user without root's powers,
# through tests/support/run-as-ordinary-user.sh; it skips (77) when none can be had.
# IN_DBUS_SESSION (with WHOLE) runs it in a D-Bus session bus of its own, never the
# desktop's of whoever runs the tests (tests/support/run-in-dbus-session.sh).
# In the Windows build the programs run under Wine (KETRA_WINE_ENV, set below); a
# program that needs what only POSIX has (POSIX_ONLY, with the reason) is not
# built there, and its entry skips, saying why, under the label posix-only.
include(GoogleTest)
if(WIN32)
  # The test programs' Wine: a prefix of the tests' own (made by
  # scripts/windows/test.sh before CTest runs, with TEMP on drive Z:, see
  # tests/support/HostProcess.h), the libraries' DLLs and Qt's plugins.
  set(KETRA_WINE_ENV "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all" "WINEARCH=win64"
                     "WINEDLLOVERRIDES=mscoree,mshtml=" "WINEPATH=Z:${KETRA_MINGW_PREFIX}/bin"
                     "QT_PLUGIN_PATH=Z:${KETRA_MINGW_PREFIX}/plugins"
                     # Qt's own Windows platform in Wine's X11 windows (Xvfb), where
                     # windows are shown and activated as on a desktop.
                     "QT_QPA_PLATFORM=windows")
endif()
function(ketra_add_test)
  cmake_parse_arguments(T "WHOLE;AS_ORDINARY_USER;IN_DBUS_SESSION" "NAME;LABEL;TIMEOUT;POSIX_ONLY" "SOURCES;LIBS;ENV" ${ARGN})
  if(WIN32 AND T_POSIX_ONLY)
    add_test(NAME ${T_NAME} COMMAND "${CMAKE_COMMAND}" -E echo "skipped on Windows: ${T_POSIX_ONLY}")
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL};posix-only" SKIP_REGULAR_EXPRESSION "skipped on Windows")
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ketra_options ketra_core GTest::gtest GTest::gmock
                                          GTest::gtest_main ${T_LIBS})
  # Helpers shared by the tests of several areas.
  target_include_directories(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen"
          "KETRA_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
          "KETRA_SAMPLES=${PROJECT_SOURCE_DIR}/../shared/samples"
          ${T_ENV} ${KETRA_WINE_ENV})
  set(wine)
  if(WIN32)
    set(wine wine)
  endif()
  if(T_WHOLE)
    set(command ${wine} $<TARGET_FILE:${T_NAME}>)
    if(T_IN_DBUS_SESSION)
      set(command /bin/sh "${PROJECT_SOURCE_DIR}/tests/support/run-in-dbus-session.sh" ${command})
    endif()
    if(T_AS_ORDINARY_USER)
      add_test(NAME ${T_NAME} COMMAND sh "${PROJECT_SOURCE_DIR}/tests/support/run-as-ordinary-user.sh"
                                     ${command})
    else()
      add_test(NAME ${T_NAME} COMMAND ${command})
    endif()
    set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  else()
    # The environment comes through `cmake -E env` in front of the program, for the
    # listing and for every case: this CMake's test discovery cannot pass a list
    # property. Listed when CTest runs, so that a build never runs test programs.
    set(emulator "${CMAKE_COMMAND}" -E env ${env} ${wine})
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
