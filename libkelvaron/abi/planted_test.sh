#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# planted_test.sh HEADER CC: the check of the constants' values (values.sh)
# passes on HEADER as it is and fails on each change planted in a copy of
# it, naming the constant: states swapped, error codes swapped, a flag
# changed, a constant added, one removed.
set -euo pipefail
header=$1 cc=$2
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$here/values.sh" "$header" "$here/constants" check "$cc" >/dev/null
failures=0
while IFS='|' read -r what script named; do
  sed -E "$script" "$header" >"$tmp/kelvaron.h"
  if cmp -s "$header" "$tmp/kelvaron.h"; then
    echo "planting \"$what\" changed nothing in $header" >&2
    failures=$((failures + 1))
  elif "$here/values.sh" "$tmp/kelvaron.h" "$here/constants" check "$cc" >/dev/null 2>"$tmp/err"; then
    echo "the check passed with $what" >&2
    failures=$((failures + 1))
  elif ! grep -q "^$named " "$tmp/err"; then
    echo "with $what the check did not name $named: $(cat "$tmp/err")" >&2
    failures=$((failures + 1))
  fi
done <<'PLANTED'
KL_POWER_OFF and KL_POWER_ON swapped|s/(KL_POWER_OFF = )1/\12/; s/(KL_POWER_ON = )2/\11/|KL_POWER_OFF
two error codes swapped|s/(KL_ERR_LOOKUP = )2/\13/; s/(KL_ERR_CONNECT_FAILED = )3/\12/|KL_ERR_LOOKUP
KL_WANT_READ changed|s/(#define KL_WANT_READ )1/\18/|KL_WANT_READ
a server code changed|s/(KL_ERR_SRV_NO_SUCH_NODES = )209/\1210/|KL_ERR_SRV_NO_SUCH_NODES
a constant added|s/^(#define KL_USE_IPV6 1)$/\1\n#define KL_USE_IPV4 2/|KL_USE_IPV4
a constant removed|/^#define KL_USE_IPV6 1$/d|KL_USE_IPV6
PLANTED
[ "$failures" -eq 0 ] || exit 1
echo "the check fails on each planted change of $(basename "$header")'s constants"
