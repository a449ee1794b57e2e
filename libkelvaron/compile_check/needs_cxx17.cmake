# SPDX-License-Identifier: MIT
# kelvaron.hpp compiled before C++17, and as C, must stop with its one
# message: a single error, naming the standard it needs.
#   cmake -DCC=... -DCXX=... -DINCLUDE=dir -DWORK=dir -P needs_cxx17.cmake
set(program ${WORK}/needs_cxx17.cpp)
file(WRITE ${program} "#include <kelvaron.hpp>\nint main(void) { return 0; }\n")
foreach(standard c++98 c++11 c++14 c99)
  if(standard MATCHES "^c\\+\\+")
    set(command ${CXX} -x c++)
  else()
    set(command ${CC} -x c)
  endif()
  execute_process(
    COMMAND ${command} -std=${standard} -fsyntax-only -I${INCLUDE} ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX MATCHALL "error:" errors "${output}")
  list(LENGTH errors count)
  if(status EQUAL 0 OR NOT count EQUAL 1
     OR NOT output MATCHES "#error \"kelvaron.hpp needs C\\+\\+17 or later \\(-std=c\\+\\+17\\)")
    message(FATAL_ERROR "kelvaron.hpp as ${standard} (status ${status}, ${count} errors):\n${output}")
  endif()
endforeach()
