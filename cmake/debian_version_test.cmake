# SPDX-License-Identifier: MIT
# cmake -P cmake/debian_version_test.cmake: the upstream part of the Debian
# versions a distribution gives the package.
include(${CMAKE_CURRENT_LIST_DIR}/DebianVersion.cmake)
set(cases
  "1.2.0=1.2.0" "1.2.0-1=1.2.0" "1:1.2.0-1=1.2.0" "1.2.0-1+b1=1.2.0"
  "1.2.0-1~bpo12+1=1.2.0" "1.2.0-0ubuntu1~22.04.1=1.2.0" "12:1.2.0-3+deb12u1=1.2.0"
  "1.2.0~rc1-1=1.2.0~rc1" "1.2.0+dfsg-2=1.2.0+dfsg" "1.2-3-4=1.2-3")
foreach(case ${cases})
  string(REPLACE "=" ";" pair "${case}")
  list(GET pair 0 debian)
  list(GET pair 1 expected)
  kelvaron_upstream_version(got "${debian}")
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${debian}: upstream '${got}', not '${expected}'")
  endif()
endforeach()
