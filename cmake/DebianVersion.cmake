# SPDX-License-Identifier: MIT
# kelvaron_upstream_version(<out> <debian-version>): the upstream part of a
# Debian version, without the epoch ("1:") before it and the Debian revision
# after its last hyphen ("-1", a binNMU's "-1+b1", a backport's
# "-1~bpo12+1"). A version with no hyphen is taken as it is.
function(kelvaron_upstream_version out version)
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()
