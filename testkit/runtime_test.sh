#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# runtime_test.sh BUILD_DIR SHELL: installs the tools from BUILD_DIR into a
# temporary prefix and fails when the installed SHELL needs a C++ runtime
# library (libstdc++ or libgcc_s among the NEEDED entries of readelf -d).
set -euo pipefail
build=$1 shell=$2
tmp=$(mktemp -d "$build/runtime-test-$shell.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp" --component tools >/dev/null
program=$(find "$tmp" -type f -name "$shell" -perm -u+x)
[ -n "$program" ] || { echo "$shell not installed" >&2; exit 1; }
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$shell needs: $(echo $needed)"
if grep -E '^(libstdc\+\+|libgcc_s)' <<<"$needed"; then
  echo "$shell loads a C++ runtime library" >&2
  exit 1
fi
