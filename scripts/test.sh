#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs the whole test suite twice: in a
# plain build, and under AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds and checks the Debian and RPM packages (scripts/package-test.sh), and
# runs every fuzz target over its corpus and then for FUZZ_SECONDS (default
# 20).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

for variant in build build-asan; do
  # Both test builds are kept free of warnings.
  flags=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
  [ "$variant" = build-asan ] && flags+=(-DKELVARON_SANITIZE=ON)
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ctest --output-on-failure -j "$jobs" --timeout 300)
done

scripts/package-test.sh

scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
