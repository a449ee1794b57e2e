# SPDX-License-Identifier: MIT
# The suite's version is set in project(); the Debian changelog, the RPM spec
# file and the Python package's __version__ (which its pyproject.toml reads)
# state it again, because their tools read it from there. A tree in which
# they disagree does not configure.
function(kelvaron_same_version file version)
  if(NOT version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file} is at version '${version}', project() at ${PROJECT_VERSION}: "
      "give them the same version")
  endif()
endfunction()

# debian/changelog gives a Debian version, whose upstream part is compared
# (cmake/DebianVersion.cmake). The release tarball has no debian/: the
# Debian packaging comes beside it.
include(${CMAKE_CURRENT_LIST_DIR}/DebianVersion.cmake)
if(EXISTS ${PROJECT_SOURCE_DIR}/debian/changelog)
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog entry LIMIT_COUNT 1)
  string(REGEX REPLACE "^kelvaron \\(([^)]*)\\).*" "\\1" version "${entry}")
  kelvaron_upstream_version(version "${version}")
  kelvaron_same_version(debian/changelog "${version}")
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/kelvaron.spec version REGEX "^Version:")
string(REGEX REPLACE "^Version:[ \t]*" "" version "${version}")
kelvaron_same_version(packaging/kelvaron.spec "${version}")

file(STRINGS ${PROJECT_SOURCE_DIR}/python/kelvaron/__init__.py version REGEX "^__version__ *=")
string(REGEX REPLACE "^__version__ *= *\"([^\"]*)\".*" "\\1" version "${version}")
kelvaron_same_version(python/kelvaron/__init__.py "${version}")
