#!/usr/bin/env bash
# abi.sh LIBRARY HEADER_DIR BASELINE check|record
#
# check:  compares the ABI of LIBRARY (its exported functions and the types
#         of HEADER_DIR's public headers they use) with BASELINE, and fails
#         on any difference, added functions included, unless the soname
#         changed with it. Exits 77 (a skip) when LIBRARY has no debug
#         information to read types from.
# record: writes LIBRARY's ABI to BASELINE.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 LIBRARY HEADER_DIR BASELINE check|record" >&2; exit 2; }
lib=$1 headers=$2 baseline=$3 mode=$4

if ! readelf -S "$lib" | grep -q '\.debug_info'; then
  echo "$lib has no debug information: build it with -g (RelWithDebInfo or Debug)" >&2
  exit 77
fi

case $mode in
record)
  # Types the public headers do not define are opaque to applications and
  # stay out; source paths are kept relative to the tree.
  abidw --no-show-locs --no-corpus-path --no-comp-dir-path --drop-private-types \
    --headers-dir "$headers" "$lib" | sed "s|path='$(dirname "$(cd "$headers" && pwd)")/|path='|" >"$baseline"
  echo "recorded the ABI of $(basename "$lib") in $baseline"
  ;;
check)
  [ -f "$baseline" ] || { echo "no ABI baseline $baseline" >&2; exit 1; }
  soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
  recorded=$(sed -n "s/.*<abi-corpus .*soname='\([^']*\)'.*/\1/p" "$baseline" | head -1)
  if [ "$soname" != "$recorded" ]; then
    echo "soname $soname, the baseline is of $recorded: a new ABI; record it with the abi-baseline target"
    exit 0
  fi
  status=0
  abidiff --no-show-locs --headers-dir2 "$headers" "$baseline" "$lib" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "the ABI of $soname differs from $baseline (abidiff status $status): change the soname with it," \
      "or record it on purpose with the abi-baseline target" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: $0 LIBRARY HEADER_DIR BASELINE check|record" >&2
  exit 2
  ;;
esac
