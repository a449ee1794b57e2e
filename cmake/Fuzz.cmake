# SPDX-License-Identifier: MIT
# The fuzzing build (KELVARON_FUZZ, clang only; scripts/fuzz.sh makes it).
#
# Everything is compiled with libFuzzer's coverage instrumentation and runs
# under AddressSanitizer and UndefinedBehaviorSanitizer (any report is a
# finding), so the libraries a target links are fuzzed along with it. A
# module's fuzz/CMakeLists.txt declares its targets with kelvaron_add_fuzzer;
# scripts/fuzz.sh runs every one of them, with the corpus committed in
# <module>/fuzz/corpus/<name>/ and, when there is one, the dictionary
# <module>/fuzz/<name>.dict.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELVARON_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# kelvaron_add_fuzzer(<name> SOURCES <file>... [LIBRARIES <lib>...] [LINK_OPTIONS <opt>...])
# builds <module>/fuzz/<name> (target <module>_<name>) with libFuzzer's main.
# The name ends in _fuzz: that is how scripts/fuzz.sh finds it.
function(kelvaron_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "" "SOURCES;LIBRARIES;LINK_OPTIONS")
  if(NOT name MATCHES "_fuzz$")
    message(FATAL_ERROR "fuzz target ${name}: the name must end in _fuzz")
  endif()
  get_filename_component(module_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(module ${module_dir} NAME)
  set(target ${module}_${name})
  add_executable(${target} ${FUZZ_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${target} PRIVATE ${FUZZ_LIBRARIES})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer ${FUZZ_LINK_OPTIONS})
endfunction()
