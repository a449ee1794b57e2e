# SPDX-License-Identifier: MIT
# Hardened code for every program and library of the project, whatever flags
# the builder passes (a plain `cmake` build gets what Debian's dpkg-buildflags
# gives with hardening=+all, and a little more):
#   -fstack-protector-strong      canaries in functions with local arrays
#   -fstack-clash-protection      stack probes across the guard page
#   -fcf-protection (x86) or      control-flow marks for the CPU's shadow
#   -mbranch-protection=standard  stack and indirect-branch tracking
#   (arm64)
#   -D_FORTIFY_SOURCE=3, or 2     checked string and memory calls, in
#   when the compiler lacks       optimised builds only (the checks need
#   __builtin_dynamic_object_size the optimiser)
#   -Wl,-z,relro,-z,now           relocations read-only after start, all
#                                 symbols bound at start
#   PIE                           programs loaded at a random address
# KELVARON_HARDENING=OFF leaves all of it out (the benchmarks compare both),
# and so does the fuzzing build. The sanitizer build takes no
# _FORTIFY_SOURCE, whose checked calls would hide accesses from the
# sanitizers.
option(KELVARON_HARDENING "Build with stack protection, fortified calls, full RELRO and PIE" ON)
if(NOT KELVARON_HARDENING OR KELVARON_FUZZ)
  return()
endif()

include(CheckCCompilerFlag)
include(CheckCSourceCompiles)
include(CheckPIESupported)

add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "KELVARON_HAS${flag}" var)
  check_c_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

if(NOT KELVARON_SANITIZE)
  check_c_source_compiles("
    #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
    #error no dynamic object size
    #endif
    int main(void) { return 0; }" KELVARON_HAS_FORTIFY_3)
  if(KELVARON_HAS_FORTIFY_3)
    set(level 3)
  else()
    set(level 2)
  endif()
  # Optimised: a build type that optimises, or flags of the builder's own
  # (a distribution's, with the build type None) that name an -O level.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  if(type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$" OR
     " ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} " MATCHES " -O[1-3sgz]? " AND
     NOT " ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} " MATCHES " -O0 ")
    # The builder's own -D_FORTIFY_SOURCE, if any, is replaced, not redefined.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level})
  endif()
endif()

add_link_options(-Wl,-z,relro,-z,now)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
