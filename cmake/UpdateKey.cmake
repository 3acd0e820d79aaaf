# The configure step's check of the update signing key, the same rule the program
# applies when it runs (src/core/update/Signature.cpp): base64 of exactly 32
# bytes, written canonically, encoding a point with y below the field's prime that
# is not one of the points of small order (libsodium's list, sign bit ignored). For
# such a point anyone could make a signature that verifies.
#
#   ketra_update_key_problem(<key> <out>)   <out>: why the key is refused, or empty
#
# Runs as a script too, for the test of the rule:
#   cmake -DKEY=<key> -P UpdateKey.cmake    fails with the reason

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

# The 32 bytes of base64 `text` as 64 lower-case hex digits in `out`, or empty.
function(_ketra_base64_to_hex text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(${out} "" PARENT_SCOPE)
  string(LENGTH "${text}" length)
  if(NOT length EQUAL 44 OR NOT text MATCHES "^[A-Za-z0-9+/]+=$")
    return()
  endif()
  set(bits 0)
  set(count 0)
  set(hex "")
  foreach(i RANGE 42)
    string(SUBSTRING "${text}" ${i} 1 c)
    string(FIND "${alphabet}" "${c}" value)
    math(EXPR bits "(${bits} << 6) | ${value}")
    math(EXPR count "${count} + 6")
    if(count GREATER_EQUAL 8)
      math(EXPR count "${count} - 8")
      math(EXPR byte "(${bits} >> ${count}) & 255" OUTPUT_FORMAT HEXADECIMAL)
      math(EXPR bits "${bits} & ((1 << ${count}) - 1)")
      string(SUBSTRING "${byte}" 2 -1 byte)
      string(LENGTH "${byte}" n)
      if(n EQUAL 1)
        set(byte "0${byte}")
      endif()
      string(APPEND hex "${byte}")
    endif()
  endforeach()
  # Canonical: the bits left over after the 32nd byte are zero.
  if(NOT bits EQUAL 0)
    return()
  endif()
  string(TOLOWER "${hex}" hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(ketra_update_key_problem key out)
  set(${out} "" PARENT_SCOPE)
  if(key STREQUAL "")
    return()
  endif()
  _ketra_base64_to_hex("${key}" hex)
  if(hex STREQUAL "")
    set(${out} "is not the canonical base64 text of 32 bytes" PARENT_SCOPE)
    return()
  endif()
  # The sign bit (top bit of the last byte) cleared.
  string(SUBSTRING "${hex}" 62 2 last)
  math(EXPR last "0x${last} & 127" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${last}" 2 -1 last)
  string(LENGTH "${last}" n)
  if(n EQUAL 1)
    set(last "0${last}")
  endif()
  string(SUBSTRING "${hex}" 0 62 y)
  string(APPEND y "${last}")
  set(small_order
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0100000000000000000000000000000000000000000000000000000000000000"
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")
  # y >= p - 1 = 2^255 - 20 (p - 1 has order 2; p and above are not canonical).
  string(SUBSTRING "${y}" 0 2 first)
  string(SUBSTRING "${y}" 2 -1 rest)
  math(EXPR first "0x${first}")
  string(REPEAT "ff" 30 top)
  if(y IN_LIST small_order OR (rest STREQUAL "${top}7f" AND first GREATER_EQUAL 236))
    set(${out} "is a point of small order or not canonical: anyone could sign for it" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KEY)
  ketra_update_key_problem("${KEY}" problem)
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "the key ${problem}")
  endif()
endif()
