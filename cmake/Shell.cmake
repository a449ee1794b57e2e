# SPDX-License-Identifier: MIT
# The shells: each is declared by kelvaron_add_shell in its module's
# CMakeLists.txt, from the module's shell.cpp, main.cpp and endurance_test.cpp;
# a module adds further sources of its shell to <name>_shell (target_sources).
#
# The shells and their support code load no C++ runtime library: they are
# compiled without exceptions and RTTI, use no library feature that lives in
# libstdc++.so, and are linked --as-needed, so that neither libstdc++ nor
# libgcc_s is among their NEEDED entries (a test of each installed shell
# checks that).

# Compiles target without exceptions and RTTI.
function(kelvaron_without_cxx_runtime target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# kelvaron_add_shell(<name> LIBRARIES <lib>... [ENDURANCE_DEFINITIONS <def>...])
# declares, in the module <name>:
#   <name>_shell          the shell without its entry point (a static library
#                         of shell.cpp on support and LIBRARIES), linked into
#                         the program and its tests
#   <name>                the program (main.cpp), installed with the tools
#   <name>_failalloc      the same program with allocation fault injection
#                         (testkit/failalloc.h), in failalloc/ under the same
#                         name so that its reports begin as the real one's
#   <name>_endurance_test one long session and a peer that goes away, with the
#                         label endurance; <NAME>_PATH names the program, and
#                         ENDURANCE_DEFINITIONS are added
#   <name>_runtime_test   the installed program loads no C++ runtime library
# The last three come with KELVARON_TESTS only.
function(kelvaron_add_shell name)
  cmake_parse_arguments(PARSE_ARGV 1 SHELL "" "" "LIBRARIES;ENDURANCE_DEFINITIONS")
  string(TOUPPER ${name} upper)

  add_library(${name}_shell STATIC shell.cpp)
  target_include_directories(${name}_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_shell PUBLIC support ${SHELL_LIBRARIES})
  kelvaron_without_cxx_runtime(${name}_shell)

  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_shell)
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  kelvaron_without_cxx_runtime(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

  if(NOT KELVARON_TESTS)
    return()
  endif()
  add_executable(${name}_failalloc main.cpp)
  target_link_libraries(${name}_failalloc PRIVATE ${name}_shell testkit_failalloc)
  kelvaron_without_cxx_runtime(${name}_failalloc)
  set_target_properties(${name}_failalloc PROPERTIES
    OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/failalloc)

  # Under the sanitizers a tenth of the commands, and no memory figures:
  # ASan's quarantine holds freed blocks resident.
  add_executable(${name}_endurance_test endurance_test.cpp)
  target_link_libraries(${name}_endurance_test PRIVATE testkit_endurance GTest::gtest_main)
  if(KELVARON_SANITIZE)
    target_compile_definitions(${name}_endurance_test PRIVATE ENDURANCE_COMMANDS=10000 ENDURANCE_CHECK_RSS=0)
  else()
    target_compile_definitions(${name}_endurance_test PRIVATE ENDURANCE_COMMANDS=100000 ENDURANCE_CHECK_RSS=1)
  endif()
  target_compile_definitions(${name}_endurance_test PRIVATE
    ${upper}_PATH="$<TARGET_FILE:${name}>" ${SHELL_ENDURANCE_DEFINITIONS})
  add_dependencies(${name}_endurance_test ${name})
  gtest_discover_tests(${name}_endurance_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS endurance)

  # The sanitizer runtimes are C++ libraries of their own: the check is made
  # on the plain build, whose programs are the ones installed.
  if(NOT KELVARON_SANITIZE)
    add_test(NAME ${name}_runtime_test
      COMMAND ${PROJECT_SOURCE_DIR}/testkit/runtime_test.sh ${PROJECT_BINARY_DIR} ${name})
  endif()
endfunction()
