# SPDX-License-Identifier: MIT
# Renders one manual page with mandoc and with groff (what man -l uses) and
# fails on any warning either of them reports.
#   cmake -DMANDOC=... -DGROFF=... -DPAGE=... -P lint.cmake
# Where mandoc or groff is not installed, says so and checks nothing (the
# test counts as skipped).
foreach(tool MANDOC GROFF)
  if(NOT ${tool} OR ${tool} MATCHES "-NOTFOUND$")
    string(TOLOWER ${tool} name)
    message("lint skipped: ${name} is not installed")
    return()
  endif()
endforeach()
foreach(command
    "${MANDOC}|-T|lint|-W|warning"
    "${GROFF}|-ww|-z|-mandoc")
  string(REPLACE "|" ";" command "${command}")
  execute_process(COMMAND ${command} ${PAGE}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    list(JOIN command " " shown)
    message(FATAL_ERROR "${shown} ${PAGE} (status ${status}):\n${output}")
  endif()
endforeach()
