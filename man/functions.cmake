# SPDX-License-Identifier: MIT
# Every function named in FUNCTIONS (a list) is documented on PAGE: named in
# its NAME section (.Nm, which whatis and apropos read) and given with its
# arguments (.Fn NAME "...").
#   cmake -DPAGE=... -DFUNCTIONS=... -P functions.cmake
file(STRINGS ${PAGE} names REGEX "^\\.Nm ")
file(STRINGS ${PAGE} synopses REGEX "^\\.Fn [a-z0-9_]+ \"")
set(missing)
foreach(fn IN LISTS FUNCTIONS)
  set(named ${names})
  list(FILTER named INCLUDE REGEX "^\\.Nm ${fn}( ,)?$")
  set(given ${synopses})
  list(FILTER given INCLUDE REGEX "^\\.Fn ${fn} ")
  if(NOT named OR NOT given)
    list(APPEND missing ${fn})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PAGE} does not name (.Nm) and declare (.Fn) these functions of kelvaron.h: ${missing}")
endif()
list(LENGTH FUNCTIONS count)
message("${count} functions, each named and declared on ${PAGE}")
