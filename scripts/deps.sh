#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, testing and the demo need, when
# any of them is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  # build
  gcc g++ make cmake pkg-config
  # the shells' libraries (OpenSSL for webtoggle's TLS settings of old devices)
  libcurl4-openssl-dev libsnmp-dev libssl-dev
  # tests: GoogleTest, a real SNMP agent and its client tools, python3 for
  # the stand-in device, openssl for its certificates, clang for the fuzz
  # targets, valgrind for the bytes a SET sends
  googletest libgtest-dev snmpd snmp python3 openssl clang-14 libclang-rt-14-dev valgrind
  # an SNMPv3 agent that is not net-snmp's, and recorded devices served by
  # snmpsim, for oidtoggle's tests
  python3-pysnmp4 snmpsim
  # TLS servers for webtoggle's tests: nginx (nginx-light has HTTP/2),
  # gnutls-serv
  nginx-light gnutls-bin
  # digest authentication as a web server does it, for webtoggle's tests
  lighttpd
  # the Python binding's tests: pytest, mypy for its type hints; venv, pip,
  # setuptools and wheel for installing it offline
  python3-pytest python3-mypy python3-venv python3-setuptools python3-wheel
  # event loops for the library's tests: libuv; nss_wrapper gives a test's
  # host name two addresses
  libuv1-dev libnss-wrapper
  # manual page checks
  mandoc groff-base
  # the library's sources checked against musl's headers
  musl-dev
  # packages: Debian's built by debhelper and checked by lintian, blhc,
  # hardening-check (devscripts, which also gives dch for the binNMU) and
  # autopkgtest, RPM ones built, signed and checked with rpm, gpg and rpmlint;
  # the library's ABI recorded and compared with abigail's abidw and abidiff;
  # the MIB module checked by smilint (smitools); git makes the release
  # tarball
  git build-essential dpkg-dev debhelper dh-python lintian blhc devscripts autopkgtest
  file rpm rpmlint gpg gpg-agent cpio abigail-tools smitools
  # the Python sdist and wheel, built offline and checked by twine
  python3-build twine
  # benchmarks: Google Benchmark, hyperfine for the kelvaron program's
  libbenchmark-dev hyperfine
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
