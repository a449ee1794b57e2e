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

# The client library's fuzz target: its kept corpus, then a bounded run.
bash scripts/fuzz-libkelvaron.sh 60
