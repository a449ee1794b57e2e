#!/usr/bin/env bash
# Usage: scripts/package-test.sh BUILD_DIR
#
# Builds the Debian packages of an already built tree with CPack, unpacks each
# one into a scratch folder of its own and into one shared scratch root, and
# checks that every file lands in its package, that all of them carry the
# project's version, that the dependencies are stated, and that the shells and
# the library work from the scratch root. Nothing is installed on the system;
# the scratch folders are removed at the end, also on failure.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "package-test: $*" >&2; failures=$((failures + 1)); }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || { echo "package-test: no CPack version in $build" >&2; exit 1; }

if ! (cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "package-test: cpack failed" >&2
  exit 1
fi

# The .deb of a package, its control field, and its files.
deb_of() {
  local deb
  for deb in "$scratch/out/$1"_*.deb; do
    [ -e "$deb" ] && echo "$deb"
    return 0
  done
}
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
expect_files() {
  local package=$1 pattern
  shift
  for pattern in "$@"; do
    [ -n "$(find "$scratch/pkg/$package" -path "$scratch/pkg/$package/$pattern" -print -quit)" ] ||
      fail "$package: no $pattern"
  done
}

packages=(kelvaron-tools libkelvaron1 libkelvaron-dev)
mkdir -p "$scratch/root"
for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  if [ -z "$deb" ]; then
    fail "no package $package"
    continue
  fi
  mkdir -p "$scratch/pkg/$package"
  dpkg -x "$deb" "$scratch/pkg/$package"
  dpkg -x "$deb" "$scratch/root"
  [ "$(field "$package" Version)" = "$version" ] ||
    fail "$package: version $(field "$package" Version), not $version"
done
[ "$failures" -eq 0 ] || exit 1

expect_files kelvaron-tools usr/bin/webtoggle usr/bin/oidtoggle \
  usr/share/man/man1/webtoggle.1 usr/share/man/man1/oidtoggle.1
expect_files libkelvaron1 "usr/lib*/libkelvaron.so.1" "usr/lib*/libkelvaron.so.$version"
expect_files libkelvaron-dev usr/include/kelvaron.h usr/include/kelvaron.hpp \
  "usr/lib*/libkelvaron.so" "usr/lib*/pkgconfig/libkelvaron.pc" \
  "usr/lib*/cmake/kelvaron/*onfig.cmake" \
  usr/share/man/man3/libkelvaron.3 usr/share/man/man3/kl_connect.3

depends=$(field kelvaron-tools Depends)
for library in libcurl4 libsnmp40; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "kelvaron-tools does not depend on $library: $depends"
done
[[ "$(field libkelvaron-dev Depends)" == *"libkelvaron1 (= $version)"* ]] ||
  fail "libkelvaron-dev does not depend on libkelvaron1 (= $version): $(field libkelvaron-dev Depends)"

# One version everywhere: the manual pages and the pkg-config file. The .pc
# file must point at the packaged prefix, not at the build's install prefix.
root=$scratch/root
for page in man1/webtoggle.1 man1/oidtoggle.1 man3/libkelvaron.3; do
  grep -q "^\.Os kelvaron $version\$" "$root/usr/share/man/$page" || fail "$page does not carry version $version"
done
pc=$(find "$root/usr" -name libkelvaron.pc -print -quit)
if [ -n "$pc" ]; then
  grep -q "^Version: $version\$" "$pc" || fail "libkelvaron.pc does not carry version $version"
  grep -Eq '^prefix=(/usr|\$\{pcfiledir\}.*)$' "$pc" || fail "libkelvaron.pc: $(grep '^prefix=' "$pc"), not /usr"
fi

# The shells, run from the scratch root.
out=$(echo help | "$root/usr/bin/webtoggle" 2>&1) || fail "webtoggle: status $? for help"
[[ "$out" == *"Valid commands are:"* ]] || fail "webtoggle: help shows no command list: $out"
status=0
out=$("$root/usr/bin/oidtoggle" 2>&1 </dev/null) || status=$?
[ "$status" -eq 1 ] || fail "oidtoggle without -h: status $status, not 1"
[[ "$out" == *"Usage: oidtoggle -h hostname"* ]] || fail "oidtoggle without -h shows no usage message: $out"

# The library, linked from the scratch root as an application would link it.
libdir=$(dirname "$(find "$root/usr" -name libkelvaron.so -print -quit)")
readelf -d "$libdir/libkelvaron.so.1" | grep -q 'SONAME.*\[libkelvaron\.so\.1\]' || fail "libkelvaron.so.1 has another SONAME"
cat >"$scratch/app.c" <<'EOF'
#include <stdio.h>
#include <kelvaron.h>

int main(void)
{
    char msg[32] = "";
    puts(kl_strerror(KL_ERR_CONNECT_FAILED, msg, sizeof msg));
    return 0;
}
EOF
if cc -o "$scratch/app" "$scratch/app.c" -I"$root/usr/include" -L"$libdir" -lkelvaron 2>"$scratch/cc.log"; then
  out=$(LD_LIBRARY_PATH=$libdir "$scratch/app") || fail "a C program linked with libkelvaron failed"
  [ "$out" = "connect failed" ] || fail "a C program linked with libkelvaron printed: $out"
else
  fail "a C program does not build against libkelvaron-dev: $(cat "$scratch/cc.log")"
fi
echo '#include <kelvaron.hpp>' | c++ -std=c++20 -fsyntax-only -x c++ -I"$root/usr/include" - 2>"$scratch/cc.log" ||
  fail "kelvaron.hpp does not compile on its own: $(cat "$scratch/cc.log")"

if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed" >&2
  exit 1
fi
echo "package-test: ${packages[*]} $version: files, dependencies and programs as expected"
