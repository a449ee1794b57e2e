#!/usr/bin/env bash
# Usage: scripts/package-test.sh [OUT_DIR]
#
# Builds the Debian packages (dpkg-buildpackage, from debian/) and the RPM
# packages (rpmbuild, from packaging/kelvaron.spec) out of a copy of the tree
# in a scratch folder, so that nothing is written beside the repository, and
# checks them:
#   - lintian reports no error and no warning on any .deb;
#   - rpmlint reports no error on any .rpm, signed with a key made for the
#     run, and libkelvaron provides its soname;
#   - a program built against libkelvaron-dev gets its dependency on
#     libkelvaron1 from the symbols file;
#   - each set, unpacked into a scratch root of its own, runs both shells'
#     help, carries a MIB module net-snmp loads, builds and runs a C program
#     with the packaged pkg-config file and library, and imports the Python
#     binding with that library; python3-kelvaron depends on libkelvaron1.
# With OUT_DIR the packages are also copied there. The scratch folder is
# removed at the end, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=${1:-}

scratch=$(mktemp -d)
export GNUPGHOME=$scratch/gnupg
cleanup() {
  # The key agent gpg started for this run's keyring, and only that one.
  [ -S "$GNUPGHOME/S.gpg-agent" ] && gpgconf --kill gpg-agent
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "package-test: $*" >&2; failures=$((failures + 1)); }
# run LOG COMMAND...: runs COMMAND with its output in LOG, shown on failure.
run() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "package-test: failed: $*" >&2
    exit 1
  fi
}

version=$(dpkg-parsechangelog -S Version)
jobs=$(nproc)

# The tree as git sees it (tracked files and new ones not ignored), without
# build folders.
src=$scratch/kelvaron-$version
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp -a --parents -t "$src"
mkdir -p "$scratch/rpm/SOURCES"
tar -C "$scratch" -czf "$scratch/rpm/SOURCES/kelvaron-$version.tar.gz" "kelvaron-$version"

# Debian: the packages land in the copy's parent folder, the scratch folder.
(cd "$src" && run "$scratch/dpkg.log" env DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  dpkg-buildpackage -us -uc -b)
debs=("$scratch"/*.deb)
lintian_out=$(lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" 2>&1) ||
  fail "lintian: $lintian_out"

# RPM: built by rpmbuild, signed with a key of this run that the scratch rpm
# database trusts, so that rpmlint also checks the signatures. Debian's
# brp-compress needs bash, and the build dependencies are Debian packages,
# unknown to rpm.
mkdir -m 700 "$GNUPGHOME"
mkdir "$scratch/home"
key_name="kelvaron package test"
cat >"$scratch/home/.rpmmacros" <<EOF
%_topdir $scratch/rpm
%_dbpath $scratch/rpmdb
%_gpg_name $key_name
%__gpg $(command -v gpg)
%__brp_compress bash %{_rpmconfigdir}/brp-compress %{?_prefix}
EOF
export HOME=$scratch/home
run "$scratch/rpmbuild.log" rpmbuild -bb --nodeps "$src/packaging/kelvaron.spec"
rpms=("$scratch"/rpm/RPMS/*/*.rpm)
run "$scratch/gpg.log" gpg --batch --passphrase '' --quick-gen-key "$key_name" rsa2048 sign never
gpg --batch --armor --export "$key_name" >"$scratch/key.asc"
run "$scratch/rpmdb.log" rpm --initdb
run "$scratch/rpmdb.log" rpm --import "$scratch/key.asc"
run "$scratch/rpmsign.log" rpmsign --addsign "${rpms[@]}"
rpmlint_out=$(rpmlint "${rpms[@]}" 2>&1) || true
if grep -q ': E: ' <<<"$rpmlint_out"; then
  fail "rpmlint: $(grep ': E: ' <<<"$rpmlint_out")"
fi
rpm -qp --provides "$scratch"/rpm/RPMS/*/libkelvaron1-"$version"-*.rpm | grep -qx 'libkelvaron\.so\.1()(64bit)' ||
  fail "libkelvaron1.rpm does not provide libkelvaron.so.1()(64bit)"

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

# try_root NAME ROOT: the shells, the MIB module and the library, unpacked
# into ROOT.
try_root() {
  local name=$1 root=$2 out pc libdir
  out=$(echo help | "$root/usr/bin/webtoggle" 2>&1) || fail "$name: webtoggle: status $? for help"
  [[ "$out" == *"Valid commands are:"* ]] || fail "$name: webtoggle help shows no command list: $out"
  out=$(echo help | "$root/usr/bin/oidtoggle" -h 127.0.0.1 2>&1) || fail "$name: oidtoggle: status $? for help"
  [[ "$out" == *"Valid commands are:"* ]] || fail "$name: oidtoggle help shows no command list: $out"
  out=$(MIBDIRS=$root/usr/share/snmp/mibs snmptranslate -m KELVARON-OUTLET-MIB -IR -On outletTable 2>&1) ||
    fail "$name: the packaged MIB module does not load: $out"

  pc=$(find "$root/usr" -name libkelvaron.pc -print -quit)
  [ -n "$pc" ] || { fail "$name: no libkelvaron.pc"; return; }
  libdir=$(dirname "$(dirname "$pc")")
  # shellcheck disable=SC2046
  if cc -o "$root/app" "$scratch/app.c" $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs libkelvaron) \
    2>"$root/cc.log"; then
    out=$(LD_LIBRARY_PATH=$libdir "$root/app") || fail "$name: a C program linked with libkelvaron failed"
    [ "$out" = "connect failed" ] || fail "$name: a C program linked with libkelvaron printed: $out"
  else
    fail "$name: a C program does not build against the packaged library: $(cat "$root/cc.log")"
  fi
  echo '#include <kelvaron.hpp>' | c++ -std=c++20 -fsyntax-only -x c++ -I"$root/usr/include" - 2>"$root/cc.log" ||
    fail "$name: kelvaron.hpp does not compile on its own: $(cat "$root/cc.log")"

  # The Python binding imports from its package with the packaged library.
  local package expected
  package=$(find "$root/usr" -path '*-packages/kelvaron/__init__.py' -print -quit)
  [ -n "$package" ] || { fail "$name: no Python package kelvaron"; return; }
  package=$(dirname "$package")
  expected="$package/__init__.py $(realpath "$libdir") connect failed"
  out=$(env -u KELVARON_LIBRARY PYTHONPATH="$(dirname "$package")" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -s -c '
import os, kelvaron
loaded = {os.path.dirname(l.split()[-1]) for l in open("/proc/self/maps") if "libkelvaron" in l}
print(kelvaron.__file__, *loaded, kelvaron.Error(3))' 2>&1) || { fail "$name: the Python binding does not import: $out"; return; }
  [ "$out" = "$expected" ] || fail "$name: the Python binding printed: $out, not: $expected"
}

mkdir "$scratch/deb-root" "$scratch/rpm-root"
for deb in "${debs[@]}"; do dpkg -x "$deb" "$scratch/deb-root"; done
for rpm in "${rpms[@]}"; do (cd "$scratch/rpm-root" && rpm2cpio "$rpm" | cpio -idm --quiet); done
try_root deb "$scratch/deb-root"
[ -f "$scratch/deb-root/usr/lib/python3/dist-packages/kelvaron/__init__.py" ] ||
  fail "python3-kelvaron: the package is not in /usr/lib/python3/dist-packages"
depends=$(dpkg-deb -f "$(echo "$scratch"/python3-kelvaron_"$version"_all.deb)" Depends)
[[ ", $depends," == *", libkelvaron1 (>= $version),"* && ", $depends," == *", python3:any,"* ]] ||
  fail "python3-kelvaron does not depend on libkelvaron1 (>= $version) and python3: $depends"
try_root rpm "$scratch/rpm-root"

# A package of a program that uses the library depends on libkelvaron1 at
# the version the symbols file gives the functions it calls.
mkdir -p "$scratch/consumer/debian" "$scratch/libkelvaron1"
printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >"$scratch/consumer/debian/control"
lib_deb=$(echo "$scratch"/libkelvaron1_"$version"_*.deb)
dpkg -x "$lib_deb" "$scratch/libkelvaron1"
dpkg-deb -e "$lib_deb" "$scratch/libkelvaron1/DEBIAN"
libdir=$(dirname "$(find "$scratch/libkelvaron1" -name libkelvaron.so.1 -print -quit)")
depends=$(cd "$scratch/consumer" &&
  dpkg-shlibdeps -O -S"$scratch/libkelvaron1" -l"$libdir" "$scratch/deb-root/app" 2>&1) ||
  fail "dpkg-shlibdeps: $depends"
[[ "$depends" == *"libkelvaron1 (>= 1.0.0)"* ]] ||
  fail "a program calling kl_strerror does not depend on libkelvaron1 (>= 1.0.0): $depends"

if [ -n "$out_dir" ]; then
  mkdir -p "$out_dir"
  cp "${debs[@]}" "${rpms[@]}" "$out_dir"
fi
if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed" >&2
  exit 1
fi
echo "package-test: $(cd "$scratch" && echo *.deb) and $(cd "$scratch/rpm/RPMS" && echo */*.rpm | sed 's|[^ ]*/||g'):" \
  "lintian and rpmlint clean, shells, MIB module, library and Python binding work from scratch roots"
