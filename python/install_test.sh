#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install_test.sh BUILD_DIR PYTHON_SOURCE STANDIN PYTHON VERSION [PRELOAD]:
# installs the library and the Python package from BUILD_DIR into a temporary
# prefix, and also pip-installs PYTHON_SOURCE into a virtual environment
# (offline, building with the system's setuptools); in both, the package must
# import from where it was installed, load the installed library through the
# library search path, and talk to the stand-in server, blocking and through
# kelvaron.aio. PRELOAD is loaded first into the interpreter (the sanitizer
# build's runtime).
set -euo pipefail
build=$1 source=$2 standin=$3 python=$4 version=$5 preload=${6:-}
tmp=$(mktemp -d "$build/python-install-test.XXXXXX")
# shellcheck source=../testkit/standin.sh
. "$source/../testkit/standin.sh"
cleanup() {
  standin_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "python install test: $*" >&2; exit 1; }

# A prefix the interpreter looks in: the package goes into one of its
# folders (on Debian /usr/lib/python3/dist-packages and
# /usr/local/lib/python3.X/dist-packages), with its metadata; or, where the
# build names the folder (KELVARON_PYTHON_DIR, as the RPM build does), there.
for system in /usr /usr/local; do
  DESTDIR=$tmp/staged cmake --install "$build" --prefix "$system" --component python >/dev/null
  init=$(find "$tmp/staged" -path '*/kelvaron/__init__.py' -print -quit)
  [ -n "$init" ] || fail "no package installed for the prefix $system"
  folder=$(dirname "$(dirname "${init#"$tmp/staged"}")")
  if [ -z "${KELVARON_PYTHON_DIR:-}" ]; then
    "$python" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$folder" ||
      fail "$python does not look in $folder, where the prefix $system got the package"
  else
    named=$KELVARON_PYTHON_DIR
    [[ $named == /* ]] || named=$system/$named
    [ "$folder" = "$named" ] || fail "the package went to $folder, not to KELVARON_PYTHON_DIR ($named)"
  fi
  [ -d "$tmp/staged$folder/kelvaron-$version.dist-info" ] || fail "no metadata in $folder"
  rm -rf "$tmp/staged"
done

# Staged (DESTDIR), since a folder the build names may lie outside the prefix.
prefix=$tmp/root
for component in runtime python; do
  DESTDIR=$prefix cmake --install "$build" --prefix "$tmp/prefix" --component "$component" >/dev/null
done
init=$(find "$prefix" -path '*/kelvaron/__init__.py' -print -quit)
package=$(dirname "$init")
[ -f "$init" ] && [ -f "$package/py.typed" ] || fail "no package under $prefix"
libdir=$(dirname "$(find "$prefix" -name libkelvaron.so.1 -print -quit)")

standin_start "$standin"
server=$standin_address

# check PYTHON PACKAGE_FOLDER: imports kelvaron, and uses it.
check() {
  local out expected="$2/__init__.py $(realpath "$libdir") ['node01', 'node02', 'node03', 'node04'] ON OFF ON"
  out=$(env -u KELVARON_LIBRARY LD_LIBRARY_PATH="$libdir" ${preload:+LD_PRELOAD="$preload"} "$1" -s -c '
import asyncio, os, sys, kelvaron, kelvaron.aio
loaded = {os.path.dirname(l.split()[-1]) for l in open("/proc/self/maps") if "libkelvaron" in l}
async def states():
    async with await kelvaron.aio.connect(sys.argv[1], timeout=10) as c:
        return [s.name for s in (await c.statuses("node01,node02")).values()]
with kelvaron.connect(sys.argv[1], timeout=10) as c:  # the stand-in serves one client at a time
    c.on("node02")
    seen = [kelvaron.__file__, *loaded, c.nodes(), c.status("node02").name]
print(*seen, *asyncio.run(states()))
' "$server" 2>&1) || fail "$1: $out"
  [ "$out" = "$expected" ] || fail "$(printf 'printed\n  %s\nnot\n  %s' "$out" "$expected")"
}
PYTHONPATH=$(dirname "$package") check "$python" "$package"

# Offline: setuptools and wheel for the build come from the system.
"$python" -m venv --system-site-packages "$tmp/venv"
cp -r "$source" "$tmp/source"   # a build writes into its source folder
"$tmp/venv/bin/python" -m pip install -q --no-index --no-build-isolation --disable-pip-version-check \
  "$tmp/source" >"$tmp/pip.log" 2>&1 || fail "pip install: $(cat "$tmp/pip.log")"
site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
check "$tmp/venv/bin/python" "$site/kelvaron"
[ -f "$site/kelvaron/py.typed" ] || fail "pip installed no py.typed"
installed=$(env -u KELVARON_LIBRARY LD_LIBRARY_PATH="$libdir" ${preload:+LD_PRELOAD="$preload"} "$tmp/venv/bin/python" \
  -c 'import importlib.metadata as m, kelvaron; print(m.version("kelvaron"), kelvaron.__version__)')
[ "$installed" = "$version $version" ] ||
  fail "the Python package has version and __version__ $installed, the project $version"
