#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/package-test.sh [OUT_DIR]
#
# Builds the packages as a distribution does, from the release tarball of the
# tree as git sees it (tracked files with their changes, and new files not
# ignored; scripts/dist.sh), in a scratch folder so that nothing is written
# beside the repository, and checks them:
#   - Debian, source format 3.0 (quilt) with the tarball as the orig tarball:
#     revision -1 built with its tests (the library's unit tests and ABI
#     check run by dh_auto_test), and a binNMU (+b1) built with nocheck;
#     lintian --pedantic reports no error and no warning on the -1 upload,
#     blhc none on its build log, and the binNMU's packages carry their
#     version;
#   - RPM, from the tarball as Source0: %check runs the same tests; rpmlint
#     (with packaging/rpmlint.toml) reports no error on the spec file and on
#     the packages, signed with a key made for the run; kelvaron-libs provides its soname and
#     python3-kelvaron python3dist(kelvaron);
#   - the ABI check ran, and passed, inside both package builds;
#   - KELVARON-OUTLET-MIB passes smilint -l 6;
#   - every ELF file of both sets passes hardening-check for PIE, the stack
#     protector, fortified functions, read-only relocations and immediate
#     binding;
#   - each set, unpacked into a scratch root of its own, runs both shells'
#     help, carries a MIB module net-snmp loads, builds and runs a C program
#     with the packaged pkg-config file against the shared and the static
#     library, and imports the Python binding, with its metadata, with that
#     library;
#   - a program built against libkelvaron-dev gets its dependency on
#     libkelvaron1 from the symbols file;
#   - autopkgtest (debian/tests) passes on this machine (the null runner)
#     with the -1 packages, which are then upgraded to the binNMU's, and
#     removed at the end unless they were installed before.
# With OUT_DIR the binary packages are also copied there. The scratch folder
# is removed at the end, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=${1:-}
jobs=4

scratch=$(mktemp -d)
export GNUPGHOME=$scratch/gnupg
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
packages=(kelvaron-tools libkelvaron1 libkelvaron-dev python3-kelvaron)
installed_before=$(dpkg-query -W -f '${db:Status-Abbrev}${Package}\n' "${packages[@]}" 2>/dev/null | grep -c '^ii' || true)
installed_here=false
cleanup() {
  # The key agent gpg started for this run's keyring, and only that one.
  [ -S "$GNUPGHOME/S.gpg-agent" ] && gpgconf --kill gpg-agent
  if $installed_here; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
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
    tail -60 "$log" >&2
    echo "package-test: failed: $*" >&2
    exit 1
  fi
}

version=$(sed -n 's/^project(kelvaron VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
revision=$(dpkg-parsechangelog -S Version)
[ "$revision" = "$version-1" ] || { echo "package-test: debian/changelog is at $revision, not $version-1" >&2; exit 1; }

# The tree as git sees it, as a commit of its own whose objects go to the
# scratch folder (the repository is only read), dated as HEAD so that the
# same tree gives the same tarball. Its author and committer are HEAD's, so
# that a machine with no git identity set up can make it too.
GIT_ALTERNATE_OBJECT_DIRECTORIES=$(git rev-parse --path-format=absolute --git-common-dir)/objects
mkdir "$scratch/objects"
export GIT_OBJECT_DIRECTORY=$scratch/objects GIT_ALTERNATE_OBJECT_DIRECTORIES
GIT_INDEX_FILE=$scratch/index git read-tree HEAD
GIT_INDEX_FILE=$scratch/index git add -A
tree=$(GIT_INDEX_FILE=$scratch/index git write-tree)
commit=$(GIT_AUTHOR_NAME=$(git log -1 --format=%an HEAD) GIT_AUTHOR_EMAIL=$(git log -1 --format=%ae HEAD) \
  GIT_AUTHOR_DATE=$(git log -1 --format=%aI HEAD) GIT_COMMITTER_NAME=$(git log -1 --format=%cn HEAD) \
  GIT_COMMITTER_EMAIL=$(git log -1 --format=%ce HEAD) GIT_COMMITTER_DATE=$(git log -1 --format=%cI HEAD) \
  git commit-tree -p HEAD -m "package test" "$tree")
tarball=$(scripts/dist.sh "$commit" "$scratch")
again=$(mktemp -d -p "$scratch")
cmp -s "$tarball" "$(scripts/dist.sh "$commit" "$again")" || fail "dist.sh: two tarballs of one commit differ"

# debian_build NAME DEB_BUILD_OPTIONS DPKG_BUILDPACKAGE_OPTIONS...: unpacks
# the tarball into NAME/ beside its orig tarball and builds there.
debian_build() {
  local name=$1 options=$2
  shift 2
  mkdir "$scratch/$name"
  cp "$tarball" "$scratch/$name/kelvaron_$version.orig.tar.gz"
  tar -C "$scratch/$name" -xzf "$tarball"
  # The packaging, which the release tarball leaves out (.gitattributes).
  GIT_INDEX_FILE=$scratch/index git ls-files -z debian |
    GIT_INDEX_FILE=$scratch/index xargs -0 git checkout-index --prefix="$scratch/$name/kelvaron-$version/" --
  if [ "$name" = binnmu ]; then
    (cd "$scratch/$name/kelvaron-$version" &&
      DEBFULLNAME="kelvaron package test" DEBEMAIL=test@localhost dch --bin-nmu "Rebuild for the package test.")
  fi
  (cd "$scratch/$name/kelvaron-$version" &&
    run "$scratch/$name.log" env DEB_BUILD_OPTIONS="$options parallel=$jobs" dpkg-buildpackage -us -uc "$@")
}

# Debian: the upload with its tests, then a binNMU of the architecture's
# packages without them, as a build daemon makes it.
debian_build debian "" -sa
debian_build binnmu nocheck -B
debs=("$scratch"/debian/*.deb)
lintian_out=$(lintian --pedantic --fail-on error,warning --tag-display-limit 0 "$scratch"/debian/*.changes 2>&1) ||
  fail "lintian: $lintian_out"
blhc_out=$(blhc --all "$scratch/debian.log" 2>&1) || fail "blhc: $blhc_out"
binnmu=$revision+b1
for deb in "$scratch"/binnmu/*.deb; do
  [[ "$(dpkg-deb -f "$deb" Version)" == "$binnmu" ]] || fail "$(basename "$deb") is not at version $binnmu"
done
depends=$(dpkg-deb -f "$scratch"/binnmu/libkelvaron-dev_"$binnmu"_*.deb Depends)
[[ "$depends" == *"libkelvaron1 (= $binnmu)"* ]] || fail "the binNMU's libkelvaron-dev depends on: $depends"
grep -q 'kelvaron_abi .*Passed' "$scratch/debian.log" || fail "the Debian build ran no ABI check"
grep -q 'kelvaron_abi' "$scratch/binnmu.log" && fail "the nocheck build ran the tests"

# RPM: built by rpmbuild from the tarball, signed with a key of this run that
# the scratch rpm database trusts, so that rpmlint also checks the
# signatures. Debian's brp-compress needs bash, and the build dependencies
# are Debian packages, unknown to rpm. CMake on a Debian host never looks in
# lib64, so the test of find_package in an RPM's layout cannot pass here.
mkdir -m 700 "$GNUPGHOME"
mkdir -p "$scratch/home" "$scratch/rpm/SOURCES"
cp "$tarball" "$scratch/rpm/SOURCES/"
key_name="kelvaron package test"
cat >"$scratch/home/.rpmmacros" <<EOF
%_topdir $scratch/rpm
%_dbpath $scratch/rpmdb
%_gpg_name $key_name
%__gpg $(command -v gpg)
%__brp_compress bash %{_rpmconfigdir}/brp-compress %{?_prefix}
%_smp_mflags -j$jobs
%kelvaron_ctest_args -E ^kelvaron_install_cmake\$
EOF
export HOME=$scratch/home
recipe=$scratch/debian/kelvaron-$version/packaging/kelvaron.spec
run "$scratch/rpmbuild.log" rpmbuild -bb --nodeps "$recipe"
grep -q 'kelvaron_abi .*Passed' "$scratch/rpmbuild.log" || fail "the RPM build ran no ABI check"
rpms=("$scratch"/rpm/RPMS/*/*.rpm)
run "$scratch/gpg.log" gpg --batch --passphrase '' --quick-gen-key "$key_name" rsa2048 sign never
gpg --batch --armor --export "$key_name" >"$scratch/key.asc"
run "$scratch/rpmdb.log" rpm --initdb
run "$scratch/rpmdb.log" rpm --import "$scratch/key.asc"
run "$scratch/rpmsign.log" rpmsign --addsign "${rpms[@]}"
rpmlint_out=$(rpmlint -c packaging/rpmlint.toml "$recipe" "${rpms[@]}" 2>&1) || true
if grep -q ': E: ' <<<"$rpmlint_out"; then
  fail "rpmlint: $(grep ': E: ' <<<"$rpmlint_out")"
fi
rpm -qp --provides "$scratch"/rpm/RPMS/*/kelvaron-libs-"$version"-*.rpm | grep -qx 'libkelvaron\.so\.1()(64bit)' ||
  fail "kelvaron-libs does not provide libkelvaron.so.1()(64bit)"
# The generator gives the version as Python normalises it (1.2.0 as 1.2).
rpm -qp --provides "$scratch"/rpm/RPMS/noarch/python3-kelvaron-"$version"-*.rpm |
  grep -qx "python3dist(kelvaron) = \($version\|$(sed 's/\(\.0\)*$//' <<<"$version")\)" ||
  fail "python3-kelvaron does not provide python3dist(kelvaron) = $version"

# The MIB module in a strict MIB compiler. Debian ships none of the SMI's
# own modules (their licence keeps them out), so smilint is given minimal
# ones that declare what the module imports; the module's own definitions
# are checked in full.
mkdir "$scratch/smi"
cat >"$scratch/smi/SNMPv2-SMI" <<'EOF'
SNMPv2-SMI DEFINITIONS ::= BEGIN
MODULE-IDENTITY MACRO ::= BEGIN END
OBJECT-TYPE MACRO ::= BEGIN END
Integer32 ::= INTEGER (-2147483648..2147483647)
END
EOF
cat >"$scratch/smi/SNMPv2-CONF" <<'EOF'
SNMPv2-CONF DEFINITIONS ::= BEGIN
OBJECT-GROUP MACRO ::= BEGIN END
MODULE-COMPLIANCE MACRO ::= BEGIN END
END
EOF
smilint_out=$(SMIPATH=$scratch/smi smilint -c /dev/null -s -m -l 6 oidtoggle/mibs/KELVARON-OUTLET-MIB.txt 2>&1) || true
[ -z "$smilint_out" ] || fail "smilint -l 6: $smilint_out"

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

# try_root NAME ROOT: the shells, the MIB module, the library, the client and the Python
# binding, unpacked into ROOT.
try_root() {
  local name=$1 root=$2 out pc libdir elf
  out=$(echo help | "$root/usr/bin/webtoggle" 2>&1) || fail "$name: webtoggle: status $? for help"
  [[ "$out" == *"Valid commands are:"* ]] || fail "$name: webtoggle help shows no command list: $out"
  out=$(echo help | "$root/usr/bin/oidtoggle" -h 127.0.0.1 2>&1) || fail "$name: oidtoggle: status $? for help"
  [[ "$out" == *"Valid commands are:"* ]] || fail "$name: oidtoggle help shows no command list: $out"
  out=$(MIBDIRS=$root/usr/share/snmp/mibs snmptranslate -m KELVARON-OUTLET-MIB -IR -On outletTable 2>&1)
  [ "$out" = .1.3.6.1.4.1.8072.9999.42.2 ] || fail "$name: the packaged MIB module does not load: $out"

  # Hardening of every ELF file but the debug symbols (a shared library is no
  # PIE, and says so).
  while IFS= read -r elf; do
    # (hardening-check's status counts the rows that cannot show yes here.)
    out=$({ hardening-check "$elf" || true; } | sed -n \
      -e '/^ Position Independent Executable: no, regular shared library (ignored)$/d' \
      -e '/^ \(Position Independent Executable\|Stack protected\|Fortify Source functions\|Read-only relocations\|Immediate binding\): no/p')
    [ -z "$out" ] || fail "$name: hardening-check ${elf#"$root"}:$out"
  done < <(find "$root/usr" -path "$root/usr/lib/debug" -prune -o -type f \
    -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' sh {} \; -print)

  pc=$(find "$root/usr" -name libkelvaron.pc -print -quit)
  [ -n "$pc" ] || { fail "$name: no libkelvaron.pc"; return; }
  libdir=$(dirname "$(dirname "$pc")")
  grep -qx 'prefix=/usr' "$pc" || fail "$name: libkelvaron.pc is not for /usr: $(head -3 "$pc")"
  # The command-line client, on the packaged library.
  out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/kelvaron" --version 2>&1) || fail "$name: kelvaron: status $? for --version"
  [[ "$out" == "kelvaron "* ]] || fail "$name: kelvaron --version printed: $out"
  # The packaged file as the packaged root would read it.
  local pkg=(env PKG_CONFIG_PATH="$(dirname "$pc")" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config)
  # shellcheck disable=SC2046
  if cc -o "$root/app" "$scratch/app.c" $("${pkg[@]}" --cflags --libs libkelvaron) 2>"$root/cc.log"; then
    out=$(LD_LIBRARY_PATH=$libdir "$root/app") || fail "$name: a C program linked with libkelvaron failed"
    [ "$out" = "connect failed" ] || fail "$name: a C program linked with libkelvaron printed: $out"
  else
    fail "$name: a C program does not build against the packaged library: $(cat "$root/cc.log")"
  fi
  # shellcheck disable=SC2046
  if cc -static -o "$root/app-static" "$scratch/app.c" $("${pkg[@]}" --static --cflags --libs libkelvaron) \
    2>"$root/cc.log"; then
    out=$("$root/app-static") || fail "$name: a C program linked with libkelvaron.a failed"
    [ "$out" = "connect failed" ] || fail "$name: a C program linked with libkelvaron.a printed: $out"
  else
    fail "$name: a C program does not link with pkg-config --static: $(cat "$root/cc.log")"
  fi
  echo '#include <kelvaron.hpp>' | c++ -std=c++20 -fsyntax-only -x c++ -I"$root/usr/include" - 2>"$root/cc.log" ||
    fail "$name: kelvaron.hpp does not compile on its own: $(cat "$root/cc.log")"

  # The Python binding imports from its package with the packaged library,
  # and its metadata gives the version.
  local package expected
  package=$(find "$root/usr" -path '*-packages/kelvaron/__init__.py' -print -quit)
  [ -n "$package" ] || { fail "$name: no Python package kelvaron"; return; }
  package=$(dirname "$package")
  expected="$package/__init__.py $(realpath "$libdir") connect failed $version"
  out=$(env -u KELVARON_LIBRARY PYTHONPATH="$(dirname "$package")" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -s -c '
import importlib.metadata, os, kelvaron
loaded = {os.path.dirname(l.split()[-1]) for l in open("/proc/self/maps") if "libkelvaron" in l}
print(kelvaron.__file__, *loaded, kelvaron.Error(3), importlib.metadata.version("kelvaron"))' 2>&1) ||
    { fail "$name: the Python binding does not import: $out"; return; }
  [ "$out" = "$expected" ] || fail "$name: the Python binding printed: $out, not: $expected"
}

mkdir "$scratch/deb-root" "$scratch/rpm-root"
for deb in "${debs[@]}"; do dpkg -x "$deb" "$scratch/deb-root"; done
for rpm in "${rpms[@]}"; do (cd "$scratch/rpm-root" && rpm2cpio "$rpm" | cpio -idm --quiet); done
try_root deb "$scratch/deb-root"
[ -f "$scratch/deb-root/usr/lib/python3/dist-packages/kelvaron/__init__.py" ] ||
  fail "python3-kelvaron: the package is not in /usr/lib/python3/dist-packages"
depends=$(dpkg-deb -f "$(echo "$scratch"/debian/python3-kelvaron_"$revision"_all.deb)" Depends)
[[ ", $depends," == *", libkelvaron1 (>= $revision),"* && ", $depends," == *", python3:any,"* ]] ||
  fail "python3-kelvaron does not depend on libkelvaron1 (>= $revision) and python3: $depends"
try_root rpm "$scratch/rpm-root"

# A package of a program that uses the library depends on libkelvaron1 at
# the version the symbols file gives the functions it calls.
mkdir -p "$scratch/consumer/debian" "$scratch/libkelvaron1"
printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >"$scratch/consumer/debian/control"
lib_deb=$(echo "$scratch"/debian/libkelvaron1_"$revision"_*.deb)
dpkg -x "$lib_deb" "$scratch/libkelvaron1"
dpkg-deb -e "$lib_deb" "$scratch/libkelvaron1/DEBIAN"
libdir=$(dirname "$(find "$scratch/libkelvaron1" -name libkelvaron.so.1 -print -quit)")
depends=$(cd "$scratch/consumer" &&
  dpkg-shlibdeps -O -S"$scratch/libkelvaron1" -l"$libdir" "$scratch/deb-root/app" 2>&1) ||
  fail "dpkg-shlibdeps: $depends"
[[ "$depends" == *"libkelvaron1 (>= 1.0.0)"* ]] ||
  fail "a program calling kl_strerror does not depend on libkelvaron1 (>= 1.0.0): $depends"

# autopkgtest on this machine with the -1 packages, installed by it through
# apt; then the binNMU's packages replace them, as an upgrade does.
[ "$installed_before" -eq 0 ] && installed_here=true
if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive autopkgtest "${debs[@]}" "$scratch/debian/kelvaron-$version/" \
  -- null >"$scratch/autopkgtest.log" 2>&1; then
  # Each test's result stands once after its output and once in the summary
  # at the end: the summary is what counts.
  passed=$(sed -n '/@@@@ summary$/,$p' "$scratch/autopkgtest.log" | grep -c -E '^(shells|mib|library) +PASS' || true)
  [ "$passed" -eq 3 ] ||
    fail "autopkgtest: $(tail -20 "$scratch/autopkgtest.log")"
else
  fail "autopkgtest: $(tail -40 "$scratch/autopkgtest.log")"
fi
upgrade=()
for p in "${packages[@]}"; do
  upgrade+=("$(find "$scratch/binnmu" "$scratch/debian" -name "${p}_*.deb" \( -name "*+b1_*" -o -name "*_all.deb" \) -print -quit)")
done
if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${upgrade[@]}" \
  >"$scratch/upgrade.log" 2>&1; then
  [ "$(dpkg-query -W -f '${Version}' libkelvaron1)" = "$binnmu" ] || fail "the upgrade left libkelvaron1 at" \
    "$(dpkg-query -W -f '${Version}' libkelvaron1)"
else
  fail "the upgrade to $binnmu: $(tail -20 "$scratch/upgrade.log")"
fi

if [ -n "$out_dir" ]; then
  mkdir -p "$out_dir"
  cp "${debs[@]}" "$scratch"/binnmu/*.deb "${rpms[@]}" "$out_dir"
fi
if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed" >&2
  exit 1
fi
echo "package-test: $(cd "$scratch/debian" && echo *.deb), the binNMU's, and" \
  "$(cd "$scratch/rpm/RPMS" && echo */*.rpm | sed 's|[^ ]*/||g'):" \
  "lintian, blhc, rpmlint, smilint and hardening-check clean, the ABI check in both builds," \
  "shells, MIB module, library (shared and static) and Python binding from scratch roots, autopkgtest"
