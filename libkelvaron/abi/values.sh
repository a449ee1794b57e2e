#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# values.sh HEADER VALUES check|record [CC]
#
# The values of the public codes, states and flags of HEADER: every
# enumerator (NAME = ...) and every macro with a number (#define NAME 1)
# whose name starts with KL_. They are part of the ABI, though no function's
# type shows them (kl_result and kl_power_state are int), so abidw does not
# see them.
#
# record: compiles and runs a program that prints each value, with CC
#         (default cc), and writes "NAME VALUE" lines to VALUES.
# check:  fails when HEADER names a constant VALUES lacks, or lacks one it
#         has, or when CC (also a cross compiler: nothing is run) finds a
#         value other than the recorded one, naming each.
set -euo pipefail
usage() { echo "usage: $0 HEADER VALUES check|record [CC]" >&2; exit 2; }
[ $# -ge 3 ] && [ $# -le 4 ] || usage
header=$1 values=$2 mode=$3 cc=${4:-${CC:-cc}}
case $mode in check | record) ;; *) usage ;; esac
[ -f "$header" ] || { echo "no header $header" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The names, in the header's order.
sed -n -E -e 's/^[[:space:]]*(KL_[A-Z0-9_]+)[[:space:]]*=.*/\1/p' \
  -e 's/^#[[:space:]]*define[[:space:]]+(KL_[A-Z0-9_]+)[[:space:]]+[-(0-9].*/\1/p' "$header" >"$tmp/names"
[ -s "$tmp/names" ] || { echo "$header names no KL_ constant" >&2; exit 1; }
include=$(cd "$(dirname "$header")" && pwd)/$(basename "$header")

case $mode in
record)
  {
    printf '#include "%s"\n#include <stdio.h>\nint main(void)\n{\n' "$include"
    while read -r name; do printf '    printf("%%s %%ld\\n", "%s", (long)(%s));\n' "$name" "$name"; done <"$tmp/names"
    printf '    return 0;\n}\n'
  } >"$tmp/print.c"
  "$cc" -std=c99 -o "$tmp/print" "$tmp/print.c"
  "$tmp/print" >"$tmp/values"
  mv "$tmp/values" "$values"
  echo "recorded $(wc -l <"$values") constants of $(basename "$header") in $values"
  ;;
check)
  [ -f "$values" ] || { echo "no recorded values $values" >&2; exit 1; }
  status=0
  cut -d' ' -f1 "$values" | sort >"$tmp/recorded"
  sort "$tmp/names" >"$tmp/declared"
  for name in $(comm -23 "$tmp/declared" "$tmp/recorded"); do
    echo "$name is new in $(basename "$header"): record the values on purpose with the abi-baseline target" >&2
    status=1
  done
  for name in $(comm -13 "$tmp/declared" "$tmp/recorded"); do
    echo "$name is gone from $(basename "$header")" >&2
    status=1
  done
  # Each value as the compiler sees it: a static assertion per constant,
  # whose message names the constant and its recorded value.
  {
    printf '#include "%s"\n' "$include"
    while read -r name value; do
      grep -qx "$name" "$tmp/names" &&
        printf '_Static_assert((%s) == (%s), "%s must be %s");\n' "$name" "$value" "$name" "$value"
    done <"$values"
  } >"$tmp/check.c"
  if ! "$cc" -std=c11 -fsyntax-only "$tmp/check.c" 2>"$tmp/cc.log"; then
    grep -o '"KL_[A-Z0-9_]* must be [-0-9]*"' "$tmp/cc.log" | tr -d '"' | awk '!seen[$0]++ { print $0 " (its recorded value)" }' >&2 ||
      cat "$tmp/cc.log" >&2
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "the constants of $(basename "$header") differ from $values" >&2
    exit 1
  fi
  echo "the $(wc -l <"$values") constants of $(basename "$header") have their recorded values"
  ;;
esac
