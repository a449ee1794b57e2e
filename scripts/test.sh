#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in a
# plain build, and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

for variant in build build-asan; do
  flags=()
  [ "$variant" = build-asan ] && flags=(-DKELVARON_SANITIZE=ON)
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ctest --output-on-failure -j "$jobs" --timeout 300)
  # The Debian packages, unpacked into a scratch root and tried there.
  if [ "$variant" = build ]; then
    scripts/package-test.sh build
  fi
done

# The client library's fuzz target: its kept corpus, then a bounded run.
bash scripts/fuzz-libkelvaron.sh 60
