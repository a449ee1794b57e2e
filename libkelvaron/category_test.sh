#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# category_test.sh CXX LIBRARY_DIR SOURCE_DIR [FLAGS]: builds three plug-ins
# from category_plugin.cpp with CXX and -fvisibility=hidden against the
# library in LIBRARY_DIR, and a fourth, then runs category_host.cpp over the
# three, once as it is and once linked with the fourth: kelvaron.hpp's error category is one object
# across all of them, with a host that never uses it. FLAGS are added to the
# compiler's (the sanitizer build passes its own). 77 (skipped) when CXX is
# not installed.
set -euo pipefail
cxx=$1 libdir=$2 source=$3 flags=${4:-}
command -v "$cxx" >/dev/null || { echo "no $cxx" >&2; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2206
extra=($flags)
common=(-std=c++17 -Wall -Wextra -Werror -fPIC -fvisibility=hidden -fvisibility-inlines-hidden
        -I"$source" "${extra[@]}")
for name in a b c linked; do
  "$cxx" "${common[@]}" -shared -o "$tmp/libcategory_$name.so" "$source/category_plugin.cpp" \
    -L"$libdir" -lkelvaron -Wl,-rpath,"$libdir"
done
"$cxx" "${common[@]}" -o "$tmp/host" "$source/category_host.cpp" -ldl
"$cxx" "${common[@]}" -DLINKED -o "$tmp/host_linked" "$source/category_host.cpp" \
  -L"$tmp" -lcategory_linked -Wl,-rpath,"$tmp" -ldl
for host in host host_linked; do
  "$tmp/$host" "$tmp/libcategory_a.so" "$tmp/libcategory_b.so" "$tmp/libcategory_c.so"
done
