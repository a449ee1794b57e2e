# Debian packages, one per install component: `cpack -G DEB` in the build
# tree gives
#   kelvaron-tools   (tools)       the two shells and their manual pages
#   libkelvaron1     (runtime)     the shared library
#   libkelvaron-dev  (development) headers, libkelvaron.so, pkg-config and CMake
#                                  files, libkelvaron(3)
# all with the project's version, so every package, the library's SONAME
# version and the manual pages carry the same number.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaron)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kelvaron developers <devel@kelvaron.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Only the components this tree installs: each module adds its own once it is
# there.
get_cmake_property(installed_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component tools runtime development)
  if(component IN_LIST installed_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kelvaron-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "shells that operate power-control devices over HTTP and SNMP
webtoggle operates one device through its web interface, oidtoggle one
through its SNMP agent. Both are line-oriented shells driven through standard
input and output, by an operator or by a controlling program that waits for
each prompt.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkelvaron1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "client library for the kelvaron power-control server
Applications use it to query the power state of nodes, switch them on and
off, power-cycle them and list them, over one TCP connection per handle.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkelvaron-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "client library for the kelvaron power-control server (development files)
The C header kelvaron.h, the C++ header kelvaron.hpp, the link to the shared
library, its pkg-config file and CMake package configuration, and the manual
page libkelvaron(3).")
# Headers and the .so link are only of use with the very library they were
# built with.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Runtime dependencies of the binaries, found by dpkg-shlibdeps (dpkg-dev);
# libkelvaron1 states its own in a shlibs file and runs ldconfig.
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXECUTABLE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6, libstdc++6, libcurl4, libsnmp40")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

include(CPack)
