#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# abi.sh LIBRARY HEADER BASELINE check|record [CC]
#
# The library's ABI as abigail's abidw reads it from LIBRARY's debug
# information: its exported functions and the types of its public HEADER
# they use (a type the header only declares, such as a handle, is opaque: its
# members are not part of the ABI), without what differs between
# architectures, so that one baseline holds on every architecture: the ELF
# architecture, address and type sizes, alignments and member offsets, and
# the type behind the C library's typedefs whose type the architecture
# chooses (size_t is unsigned long on 64-bit Linux, unsigned int on i386;
# both are size_t to an application). Names, parameter and return types,
# typedefs, enumerators and members in their order are compared. Beside it,
# the values of HEADER's codes, states and flags, in the file constants next
# to BASELINE (values.sh, compiled with CC, default cc).
#
# check:  compares LIBRARY's ABI with BASELINE and fails on any difference,
#         added functions included, unless the soname changed with it; and
#         the constants' values with their file.
# record: writes LIBRARY's ABI to BASELINE, the constants to their file.
# Either fails, saying what is missing, when a tool or LIBRARY's debug
# information is missing: it never passes without comparing.
set -euo pipefail
usage() { echo "usage: $0 LIBRARY HEADER BASELINE check|record [CC]" >&2; exit 2; }
[ $# -ge 4 ] && [ $# -le 5 ] || usage
lib=$1 header=$2 baseline=$3 mode=$4 cc=${5:-${CC:-cc}}
constants=$(dirname "$baseline")/constants
case $mode in check | record) ;; *) usage ;; esac

for tool in abidw abidiff readelf; do
  command -v "$tool" >/dev/null ||
    { echo "the ABI check needs $tool (Debian: abigail-tools, binutils; Fedora: libabigail, binutils)" >&2; exit 1; }
done
[ -f "$lib" ] || { echo "no library $lib" >&2; exit 1; }
# The whole section list is read before it is searched (a reader that stops
# early would end readelf with SIGPIPE).
sections=$(readelf -S -W "$lib")
if [[ "$sections" != *" .debug_info "* ]]; then
  echo "$lib has no debug information (.debug_info) to read its types from:" \
    "build it with -g (the build types RelWithDebInfo or Debug)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The C library's typedefs whose type the architecture chooses.
arch_typedefs="size_t ssize_t ptrdiff_t intptr_t uintptr_t intmax_t uintmax_t int64_t uint64_t time_t off_t"

# abi LIBRARY: the library's ABI without its architecture. Types the public
# header does not define are opaque to applications and stay out; source
# paths are kept relative to the tree; each typedef of arch_typedefs names a
# type of its own ("size_t (architecture)") in place of the one the
# architecture gives it.
abi() {
  abidw --no-show-locs --no-corpus-path --no-comp-dir-path --drop-private-types \
    --header-file "$header" "$1" >"$tmp/abidw.xml"
  sed -E -e "s/ (architecture|address-size|size-in-bits|alignment-in-bits|layout-offset-in-bits)='[^']*'//g" \
    -e "s|path='$(dirname "$(cd "$(dirname "$header")" && pwd)")/|path='|" "$tmp/abidw.xml" |
    awk -v names="$arch_typedefs" -v q="'" '
      BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) arch[list[i]] = 1 }
      match($0, /<typedef-decl name=.[a-z0-9_]+. type-id=.[^ ]+./) {
        name = $0; sub(/.*<typedef-decl name=./, "", name); sub(/[^a-z0-9_].*/, "", name)
        if (name in arch) {
          id = "type-id-arch-" (++count)
          indent = $0; sub(/<.*/, "", indent)
          print indent "<type-decl name=" q name " (architecture)" q " id=" q id q "/>"
          sub(/ type-id=[^ ]+/, " type-id=" q id q)
        }
      }
      { print }'
}

case $mode in
record)
  abi "$lib" >"$tmp/new.abi"
  mv "$tmp/new.abi" "$baseline"
  echo "recorded the ABI of $(basename "$lib") in $baseline"
  "$(dirname "$0")/values.sh" "$header" "$constants" record "$cc"
  ;;
check)
  [ -f "$baseline" ] || { echo "no ABI baseline $baseline" >&2; exit 1; }
  soname=$(readelf -d -W "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
  recorded=$(sed -n "s/.*<abi-corpus .*soname='\([^']*\)'.*/\1/p" "$baseline" | head -1)
  if [ "$soname" != "$recorded" ]; then
    echo "soname $soname, the baseline is of $recorded: a new ABI; record it with the abi-baseline target"
    exit 0
  fi
  abi "$lib" >"$tmp/built.abi"
  status=0
  abidiff --no-show-locs "$baseline" "$tmp/built.abi" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "the ABI of $soname differs from $baseline (abidiff status $status): change the soname with it," \
      "or record it on purpose with the abi-baseline target" >&2
    exit 1
  fi
  echo "the ABI of $soname is the one in $(basename "$baseline")"
  "$(dirname "$0")/values.sh" "$header" "$constants" check "$cc"
  ;;
esac
