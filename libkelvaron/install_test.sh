#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install_test.sh c|cmake BUILD_DIR SOURCE_DIR STANDIN [FLAGS]: installs the
# library from BUILD_DIR into a temporary prefix, then builds an application
# against it, either the C example with cc and pkg-config (and the C++
# consumer with c++ and pkg-config) or the CMake consumer through
# find_package, and runs it against the stand-in server.
# FLAGS are added to the compiler's (the sanitizer build passes its own).
# KELVARON_VERSION in the environment is the project's version.
set -euo pipefail
mode=$1 build=$2 source=$3 standin=$4 flags=${5:-}
tmp=$(mktemp -d "$build/install-test-$mode.XXXXXX")
# shellcheck source=../testkit/standin.sh
. "$source/testkit/standin.sh"
cleanup() {
  standin_stop
  rm -rf "$tmp"
}
trap cleanup EXIT

prefix=$tmp/prefix
cmake --install "$build" --prefix "$tmp/runtime" --component runtime >/dev/null
cmake --install "$build" --prefix "$prefix" --component runtime >/dev/null
cmake --install "$build" --prefix "$prefix" --component development >/dev/null

# The runtime component is the versioned library alone.
runtime_files=$(cd "$tmp/runtime" && find . -type f -o -type l | sort | sed 's|.*/||' | tr '\n' ' ')
[ "$runtime_files" = "libkelvaron.so.1 libkelvaron.so.$KELVARON_VERSION " ] || { echo "runtime holds: $runtime_files" >&2; exit 1; }
for f in include/kelvaron.h include/kelvaron.hpp; do
  [ -f "$prefix/$f" ] || { echo "missing $f" >&2; exit 1; }
done
pc=$(find "$prefix" -name libkelvaron.pc)
libdir=$(dirname "$(dirname "$pc")")
[ -L "$libdir/libkelvaron.so" ] || { echo "missing libkelvaron.so link" >&2; exit 1; }

standin_start "$standin"
server=$standin_address

case $mode in
c)
  # shellcheck disable=SC2046,SC2086
  cc -std=c99 -Wall -Wextra -pedantic -Werror $flags "$source/libkelvaron/examples/status.c" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs libkelvaron) \
    -Wl,-rpath,"$libdir" -o "$tmp/status"
  # The same module serves a C++ application using the C++ layer.
  # shellcheck disable=SC2046,SC2086
  c++ -std=c++17 -Wall -Wextra -Werror $flags "$source/libkelvaron/examples/consumer/consumer.cpp" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs libkelvaron) \
    -Wl,-rpath,"$libdir" -o "$tmp/consumer"
  [ "$("$tmp/consumer" "$server" | head -1)" = "node01 off" ] || { echo "C++ consumer failed" >&2; exit 1; }
  out=$("$tmp/status" "$server" node02)
  expected="connected to $server
nodes: node01 node02 node03 node04
node02 is off
switched node02 on
node02 is on
switched node02 off
node02 is off"
  ;;
cmake)
  # Also against kelvaron::kelvaron_static: a program that needs no
  # libkelvaron.so at run time.
  cmake -S "$source/libkelvaron/examples/consumer" -B "$tmp/static" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DKELVARON_CONSUMER_STATIC=ON >/dev/null
  cmake --build "$tmp/static" >/dev/null
  ! readelf -d "$tmp/static/consumer" | grep -q 'NEEDED.*libkelvaron' ||
    { echo "the consumer linked with kelvaron::kelvaron_static needs libkelvaron.so" >&2; exit 1; }
  [ "$("$tmp/static/consumer" "$server" | head -1)" = "node01 off" ] ||
    { echo "the consumer linked with kelvaron::kelvaron_static failed" >&2; exit 1; }
  cmake -S "$source/libkelvaron/examples/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
  cmake --build "$tmp/consumer" >/dev/null
  out=$("$tmp/consumer/consumer" "$server")
  expected="node01 off
node02 off
node03 off
node04 off"
  ;;
esac
if [ "$out" != "$expected" ]; then
  printf 'output:\n%s\nexpected:\n%s\n' "$out" "$expected" >&2
  exit 1
fi
