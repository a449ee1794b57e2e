#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/versions.sh [TREE]
#        scripts/versions.sh --upstream DEBIAN_VERSION
#
# The suite's version is set in project() of the top-level CMakeLists.txt;
# debian/changelog (its first entry), the RPM spec file's Version: and the
# Python package's __version__ state it again for their tools. This checks
# that they agree (the build itself reads none of them): it prints the
# version, or each statement that differs, with status 1.
#
# Of a Debian version the upstream part counts: without the epoch ("1:"),
# the Debian revision after the last hyphen ("-1", a binNMU's "-1+b1", a
# backport's "-1~bpo12+1", a stable update's "-3+deb12u1"), a repack's
# suffix ("+dfsg", "+ds", "+repack", with a number or not) and a
# pre-release's ("~rc1", "~beta2"): 1.3.0~rc1-1 and 1.2.0+dfsg-1 are
# packages of 1.3.0 and 1.2.0. The spec file's Version may carry a pre-release
# suffix in the same way (1.3.0~rc1), and __version__ Python's (1.3.0rc1,
# 1.3.0b2, 1.3.0a1). --upstream prints what is compared of one Debian
# version.
set -euo pipefail

# upstream DEBIAN_VERSION: the version of the suite that it packages.
upstream() {
  local v=$1
  v=${v#[0-9]*:}
  [[ $v == *-* ]] && v=${v%-*}
  v=$(sed -E 's/\+(dfsg|ds|repack)[0-9.]*$//; s/~[^~]*$//' <<<"$v")
  printf '%s\n' "$v"
}

if [ "${1:-}" = --upstream ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --upstream DEBIAN_VERSION" >&2; exit 2; }
  upstream "$2"
  exit 0
fi

tree=${1:-$(dirname "$0")/..}
project=$(sed -n 's/^project(kelvaron VERSION \([0-9][0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
[ -n "$project" ] || { echo "versions: no project() version in $tree/CMakeLists.txt" >&2; exit 1; }
status=0
# same FILE VERSION: VERSION (as its file states it) is project()'s.
same() {
  if [ "$2" != "$project" ]; then
    echo "versions: $1 is at version '$2', project() at $project: give them the same version" >&2
    status=1
  fi
}
if [ -f "$tree/debian/changelog" ]; then
  debian=$(sed -n '1s/^kelvaron (\([^)]*\)).*/\1/p' "$tree/debian/changelog")
  same debian/changelog "$(upstream "$debian")"
fi
spec=$(sed -n 's/^Version:[ \t]*//p' "$tree/packaging/kelvaron.spec")
same packaging/kelvaron.spec "$(sed -E 's/~[^~]*$//' <<<"$spec")"
python=$(sed -n 's/^__version__ *= *"\([^"]*\)".*/\1/p' "$tree/python/kelvaron/__init__.py")
same python/kelvaron/__init__.py "$(sed -E 's/(a|b|rc)[0-9]+$//' <<<"$python")"
[ "$status" -eq 0 ] && echo "$project"
exit "$status"
