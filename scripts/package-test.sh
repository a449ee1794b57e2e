#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/package-test.sh [OUT_DIR]
#
# Checks that the packaging's statements of the version agree with project()
# (scripts/versions.sh, with a table of the Debian versions it reads), then
# builds the packages as a distribution does, from the release tarball of the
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
#   - the ABI check ran, and passed, inside both package builds, and so did
#     the Python binding's tests;
#   - the Python sdist and wheel carry LICENSE and the README, and pass
#     twine check --strict;
#   - RPMs in 1.1.0's names are upgraded by these with rpm -U;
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

# The packaging's statements of the version agree with project()
# (scripts/versions.sh), which reads a Debian version as a distribution
# writes it; a tree where one of them differs fails the check.
scripts/versions.sh >/dev/null || fail "the versions of the tree differ"
while read -r debian upstream; do
  got=$(scripts/versions.sh --upstream "$debian")
  [ "$got" = "$upstream" ] || fail "versions.sh reads $debian as $got, not $upstream"
done <<'EOF'
1.2.0 1.2.0
1.2.0-1 1.2.0
1:1.2.0-1 1.2.0
1.2.0-1+b1 1.2.0
1.2.0-1~bpo12+1 1.2.0
12:1.2.0-3+deb12u1 1.2.0
1.2.0-0ubuntu1~22.04.1 1.2.0
1.2.0+dfsg-2 1.2.0
1.2.0+dfsg1-1+b2 1.2.0
1.3.0~rc1-1 1.3.0
1:1.3.0~rc1+ds-1~bpo12+1 1.3.0
1.2-3-4 1.2-3
EOF
mkdir -p "$scratch/versions/debian" "$scratch/versions/packaging" "$scratch/versions/python/kelvaron"
for file in CMakeLists.txt debian/changelog packaging/kelvaron.spec python/kelvaron/__init__.py; do
  cp "$file" "$scratch/versions/$file"
done
# A repacked pre-release, backported, in each file's own notation agrees.
sed -i "1s/([^)]*)/(1:$version~rc1+dfsg-3~bpo12+1)/" "$scratch/versions/debian/changelog"
sed -i "s/^\(Version: *\)$version\$/\1$version~rc1/" "$scratch/versions/packaging/kelvaron.spec"
sed -i "s/^__version__ = \"$version\"/__version__ = \"${version}rc1\"/" "$scratch/versions/python/kelvaron/__init__.py"
scripts/versions.sh "$scratch/versions" >/dev/null || fail "versions.sh: a repacked pre-release does not agree"
for file in debian/changelog packaging/kelvaron.spec python/kelvaron/__init__.py; do
  cp -r "$scratch/versions" "$scratch/differs"
  sed -i "s/$version\(~rc1\|rc1\)\?/$version.1/" "$scratch/differs/$file"
  scripts/versions.sh "$scratch/differs" >/dev/null 2>&1 && fail "versions.sh: $file at $version.1 agrees"
  rm -rf "$scratch/differs"
done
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

# The Python sdist and wheel, built offline from the release tarball: each
# carries the licence and the README, and twine finds them fit to upload.
mkdir "$scratch/python-dist"
tar -C "$scratch/python-dist" -xzf "$tarball"
run "$scratch/python-build.log" /usr/bin/python3 -m build --no-isolation --outdir "$scratch/python-dist/out" \
  "$scratch/python-dist/kelvaron-$version/python"
sdist=$scratch/python-dist/out/kelvaron-$version.tar.gz
wheel=$scratch/python-dist/out/kelvaron-$version-py3-none-any.whl
listing=$(tar -tzf "$sdist")
for file in LICENSE README.md; do
  grep -qx "kelvaron-$version/$file" <<<"$listing" || fail "the Python sdist has no $file"
done
listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$wheel")
grep -qx "kelvaron-$version.dist-info/LICENSE" <<<"$listing" || fail "the Python wheel has no LICENSE"
python3 -c 'import sys, zipfile; sys.exit("# kelvaron for Python" not in zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())' \
  "$wheel" "kelvaron-$version.dist-info/METADATA" || fail "the Python wheel's metadata carries no README"
twine_out=$(twine check --strict "$sdist" "$wheel" 2>&1) || fail "twine check --strict: $twine_out"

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
grep -q 'kelvaron_abi_planted .*Passed' "$scratch/debian.log" || fail "the Debian build did not check planted ABI values"
grep -q 'kelvaron_python .*Passed' "$scratch/debian.log" || fail "the Debian build ran no Python tests"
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
# Debian's rpm has no CMake macros: those of Fedora's cmake-rpm-macros, as
# the spec file uses them (the distribution's flags, its folders, a build
# folder of its own, ctest on it).
cat >>"$scratch/home/.rpmmacros" <<'EOF'
%__cmake /usr/bin/cmake
%__ctest /usr/bin/ctest
%__cmake_builddir redhat-linux-build
%cmake %{set_build_flags}\
  %{__cmake} -DCMAKE_C_FLAGS_RELEASE:STRING="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE:STRING="-DNDEBUG" -DCMAKE_VERBOSE_MAKEFILE:BOOL=ON -DCMAKE_INSTALL_DO_STRIP:BOOL=OFF -DCMAKE_INSTALL_PREFIX:PATH=%{_prefix} -DINCLUDE_INSTALL_DIR:PATH=%{_includedir} -DLIB_INSTALL_DIR:PATH=%{_libdir} -DSYSCONF_INSTALL_DIR:PATH=%{_sysconfdir} -DSHARE_INSTALL_PREFIX:PATH=%{_datadir} -DBUILD_SHARED_LIBS:BOOL=ON -S . -B "%{__cmake_builddir}"
%cmake_build %{__cmake} --build "%{__cmake_builddir}" %{?_smp_mflags} --verbose
%cmake_install DESTDIR="%{buildroot}" %{__cmake} --install "%{__cmake_builddir}"
%ctest %{__ctest} --test-dir "%{__cmake_builddir}" --output-on-failure --force-new-ctest-process %{?_smp_mflags}
EOF
export HOME=$scratch/home
recipe=$scratch/debian/kelvaron-$version/packaging/kelvaron.spec
run "$scratch/rpmbuild.log" rpmbuild -bb --nodeps "$recipe"
grep -q 'kelvaron_abi .*Passed' "$scratch/rpmbuild.log" || fail "the RPM build ran no ABI check"
grep -q 'kelvaron_python .*Passed' "$scratch/rpmbuild.log" || fail "the RPM build ran no Python tests"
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
# An upgrade from 1.1.0, whose packages had other names (kelvaron-tools,
# libkelvaron1, libkelvaron-devel): packages of those names at 1.1.0-1 that
# own the same files are replaced by these through rpm -U, in a scratch root,
# with no conflict and none of the old names left.
mkdir -p "$scratch/old" "$scratch/upgrade"
renamed=("tools kelvaron" "-n libkelvaron1 kelvaron-libs" "-n libkelvaron-devel kelvaron-devel"
  "-n python3-kelvaron python3-kelvaron")
# files NAME: the files (not folders or links) of this build's package NAME.
files() {
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$scratch"/rpm/RPMS/*/"$1-$version"-*.rpm |
    sed -n 's|^-[^ ]* \(/usr/.*\)|\1|p' | grep -v -e '^/usr/share/licenses/' -e '^/usr/share/doc/'
}
{
  printf 'Name: kelvaron\nVersion: 1.1.0\nRelease: 1\nSummary: 1.1.0 names\nLicense: MIT\n'
  printf '%%description\n1.1.0 names, for the upgrade test.\n'
  for p in "${renamed[@]}"; do
    printf '%%package %s\nSummary: 1.1.0 names\n%%description %s\n1.1.0 names.\n' "${p% *}" "${p% *}"
  done
  printf '%%install\n'
  for p in "${renamed[@]}"; do
    files "${p##* }" | sed 's|.*|mkdir -p "%{buildroot}$(dirname &)"; echo 1.1.0 >"%{buildroot}&"|'
  done
  for p in "${renamed[@]}"; do
    printf '%%files %s\n' "${p% *}"
    files "${p##* }"
  done
} >"$scratch/old/kelvaron-1.1.0.spec"
run "$scratch/old.log" rpmbuild -bb --nodeps --define "_topdir $scratch/old" --define "_build_id_links none" \
  --define "__os_install_post %{nil}" --define "debug_package %{nil}" "$scratch/old/kelvaron-1.1.0.spec"
upgrade_rpm=(rpm --root "$scratch/upgrade" --define "_dbpath /rpmdb")
run "$scratch/upgrade.log" "${upgrade_rpm[@]}" --initdb
run "$scratch/upgrade.log" "${upgrade_rpm[@]}" -i --nodeps --noscripts "$scratch"/old/RPMS/*/*.rpm
if "${upgrade_rpm[@]}" -U --nodeps --noscripts "${rpms[@]}" >>"$scratch/upgrade.log" 2>&1; then
  left=$("${upgrade_rpm[@]}" -qa --qf '%{NAME}-%{VERSION}\n' | grep -e '-1\.1\.0$' || true)
  [ -z "$left" ] || fail "rpm -U over 1.1.0 left: $left"
else
  fail "rpm -U over 1.1.0: $(tail -20 "$scratch/upgrade.log")"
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
  # net-snmp's tools announce the persistent folder they make on a first run
  # ("Created directory: ..."): snmptranslate gets one of its own, made here.
  mkdir -p "$scratch/snmp-$name/cert_indexes"
  out=$(SNMP_PERSISTENT_DIR=$scratch/snmp-$name MIBDIRS=$root/usr/share/snmp/mibs \
    snmptranslate -m KELVARON-OUTLET-MIB -IR -On outletTable 2>&1)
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
  "versions agree, Python sdist and wheel pass twine, lintian, blhc, rpmlint, smilint and hardening-check" \
  "clean, the ABI check and the Python tests in both builds, rpm -U over the 1.1.0 names," \
  "shells, MIB module, library (shared and static) and Python binding from scratch roots, autopkgtest"
