#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# exports_test.sh LIBRARY HEADER: the shared library exports exactly the
# functions its header declares, and carries the SONAME libkelvaron.so.1.
set -euo pipefail
lib=$1 header=$2
expected=$(grep '^KL_API' "$header" | grep -o 'kl_[a-z_]*(' | tr -d '(' | sort)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ from the header's functions:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
objdump -p "$lib" | grep -q 'SONAME *libkelvaron\.so\.1$' || { echo "SONAME is not libkelvaron.so.1" >&2; exit 1; }
