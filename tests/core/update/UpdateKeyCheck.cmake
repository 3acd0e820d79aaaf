# The configure step's check of KETRA_UPDATE_PUBLIC_KEY (cmake/UpdateKey.cmake),
# over the keys the program refuses at run time (SignatureTest.cpp) and a few it
# takes:  cmake -DSOURCE_DIR=<project> -P UpdateKeyCheck.cmake
cmake_policy(VERSION 3.25)
include("${SOURCE_DIR}/cmake/UpdateKey.cmake")

# hex of the 32 bytes, then "weak" or "ok"
set(rows
  "0000000000000000000000000000000000000000000000000000000000000000 weak"
  "0000000000000000000000000000000000000000000000000000000000000080 weak"
  "0100000000000000000000000000000000000000000000000000000000000000 weak"
  "0100000000000000000000000000000000000000000000000000000000000080 weak"
  "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05 weak"
  "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85 weak"
  "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a weak"
  "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa weak"
  "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f weak"
  "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff weak"
  "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f weak"
  "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f weak"
  "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f weak"
  "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff weak"
  "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f ok"
  "61ecc9a6506b9c802e051d6c2d0f7f2590b60b899b314fdb2e9663611d92228e ok")

set(failures "")
foreach(row IN LISTS rows)
  separate_arguments(parts UNIX_COMMAND "${row}")
  list(GET parts 0 hex)
  list(GET parts 1 expected)
  # Base64 through a file: CMake has no encoder of its own.
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  execute_process(COMMAND bash -c "printf '${escaped}' | base64 -w0" OUTPUT_VARIABLE key RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "base64 failed")
  endif()
  ketra_update_key_problem("${key}" problem)
  if(problem STREQUAL "")
    set(got ok)
  else()
    set(got weak)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failures "\n  ${hex} (${key}): ${got}, expected ${expected}")
  endif()
endforeach()
foreach(key "" "AAAA" "YezJplBrnIAuBR1sLQ9/JZC2C4mbMU/bLpZjYR2SIo5=" "YezJplBrnIAuBR1sLQ9/JZC2C4mbMU/bLpZjYR2SIo4==")
  ketra_update_key_problem("${key}" problem)
  if(key STREQUAL "" AND NOT problem STREQUAL "")
    string(APPEND failures "\n  the empty key (no key) was refused")
  elseif(NOT key STREQUAL "" AND problem STREQUAL "")
    string(APPEND failures "\n  \"${key}\" was taken")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "the configure step's key check:${failures}")
endif()
