#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# musl.sh CXX SOURCE_DIR FILE...: each of the library's sources compiles
# (-fsyntax-only, warnings as errors) against musl's C headers in place of
# glibc's, with the compiler's own C++ headers: a source that uses what it
# does not include (timeval without <sys/time.h>, say) fails here, as it
# would on a musl system.
set -euo pipefail
cxx=$1 dir=$2
shift 2
musl=/usr/include/x86_64-linux-musl
# Skipped (77) where they are not installed, as in a package build;
# scripts/deps.sh installs them for the project's own test runs.
[ -f "$musl/stdlib.h" ] || { echo "musl's headers are missing (Debian package musl-dev)" >&2; exit 77; }
# The compiler's search list, without the system's C headers.
mapfile -t dirs < <("$cxx" -xc++ -E -v - </dev/null 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | sed '1d;$d;s/^ *//' |
  grep -v -e '^/usr/include$' -e '^/usr/local/include$' -e '^/usr/include/[^/]*-linux-gnu$')
flags=(-std=c++20 -fsyntax-only -fno-exceptions -fno-rtti -Wall -Wextra -Werror -nostdinc
       -D'__GLIBC_PREREQ(major,minor)=0' -DKELVARON_BUILDING -I"$dir")
for d in "${dirs[@]}"; do flags+=(-isystem "$d"); done
flags+=(-isystem "$musl")
status=0
for file in "$@"; do
  "$cxx" "${flags[@]}" "$dir/$file" || { echo "musl.sh: $file does not build against musl's headers" >&2; status=1; }
done
exit $status
