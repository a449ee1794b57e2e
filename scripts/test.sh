#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in a
# plain build, and under AddressSanitizer and UndefinedBehaviorSanitizer.
# Then every fuzz target runs for a short while (scripts/fuzz.sh; FUZZ_SECONDS
# per target, 20 by default).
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
  [ "$variant" = build ] || continue

  # The Debian packages, once the tree builds everything they hold.
  targets=$(cmake --build build --target help || true)
  missing=()
  for target in webtoggle oidtoggle kelvaron; do
    grep -qx "\.\.\. $target" <<<"$targets" || missing+=("$target")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    scripts/package-test.sh build
  else
    echo "package test skipped: no target ${missing[*]} in build/ yet" >&2
  fi
done

scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
