#!/usr/bin/env bash
# bench-libkelvaron.sh: builds the project in build-release/ and runs the
# library's benchmark against the stand-in server; the figures also go to
# bench/results/libkelvaron.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target libkelvaron_bench >/dev/null
mkdir -p bench/results
{
  echo "# $(date -u +%Y-%m-%dT%H:%MZ) $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(nproc) CPUs"
  build-release/bench/libkelvaron_bench --benchmark_color=false "$@"
} | tee bench/results/libkelvaron.txt
