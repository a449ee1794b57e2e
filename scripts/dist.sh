#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/dist.sh [COMMIT [OUT_DIR]]
#
# Writes the release tarball OUT_DIR/kelvaron-VERSION.tar.gz (default: the
# tree's folder) of COMMIT (default HEAD): the committed files under the
# folder kelvaron-VERSION/, VERSION being project()'s in that commit. The
# tarball is the same byte for byte whenever it is made from the same commit:
# git archive lists the files in git's order, with the commit's time as
# every file's time and fixed owners and modes, and gzip -n stores no name or
# time of its own. Prints the tarball's path.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
out_dir=${2:-.}
version=$(git show "$commit:CMakeLists.txt" |
  sed -n 's/^project(kelvaron VERSION \([0-9][0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "dist.sh: no project() version in $commit" >&2; exit 1; }
tarball=$out_dir/kelvaron-$version.tar.gz
git -c tar.umask=022 archive --format=tar --prefix="kelvaron-$version/" "$commit" | gzip -n -9 >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
