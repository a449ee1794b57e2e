#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and shows each deliverable at work against
# its stand-in peer on loopback. Every process a part starts is stopped by
# that part, also when the demo is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

for part in webtoggle libkelvaron oidtoggle; do
  script=scripts/demo-$part.sh
  [ -f "$script" ] || continue
  printf '\n===== %s =====\n' "$part"
  bash "$script" build
done
