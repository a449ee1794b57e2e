# SPDX-License-Identifier: MIT
# Compiles a program against kelvaron.h (-fsyntax-only, warnings as errors) in
# every standard the header promises: C99 and C11 with the C compiler, C++98
# to C++20 with the C++ compiler. A manual page as the source stands for the
# program of its EXAMPLES section.
#   cmake -DCC=... -DCXX=... -DINCLUDE=dir -DSOURCE=file -DWORK=dir -P check.cmake
set(program ${SOURCE})
if(SOURCE MATCHES "\\.3(\\.in)?$")
  file(READ ${SOURCE} page)
  string(FIND "${page}" "\n.Sh EXAMPLES\n" at)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${page}" ${at} -1 page)
    string(FIND "${page}" "\n.Bd -literal" at)
  endif()
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${page}" ${at} -1 page)
    string(REGEX REPLACE "^\n[^\n]*\n" "" page "${page}")
    string(FIND "${page}" "\n.Ed\n" at)
  endif()
  if(at LESS 0)
    message(FATAL_ERROR "no program in the EXAMPLES section of ${SOURCE}")
  endif()
  string(SUBSTRING "${page}" 0 ${at} text)
  string(REPLACE "\\e" "\\" text "${text}")
  set(program ${WORK}/manual_example.c)
  file(WRITE ${program} "${text}")
endif()
foreach(standard c99 c11 c++98 c++03 c++11 c++14 c++17 c++20)
  if(standard MATCHES "^c\\+\\+")
    set(command ${CXX} -x c++)
  else()
    set(command ${CC} -x c)
  endif()
  execute_process(
    COMMAND ${command} -std=${standard} -Wall -Wextra -pedantic -Werror -fsyntax-only -I${INCLUDE} ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${SOURCE} as ${standard}:\n${output}")
  endif()
endforeach()
