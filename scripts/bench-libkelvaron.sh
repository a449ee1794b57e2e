#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench-libkelvaron.sh: builds the project in build-release/ and runs the
# library's benchmark against the stand-in server; the figures also go to
# bench/results/libkelvaron.txt (or $RESULTS). KELVARON_BENCH_CPUS (a taskset CPU list, for
# instance "3") pins the run, client and server thread alike, which takes the
# cost of waking a thread on another CPU out of the round trips.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target libkelvaron_bench >/dev/null
pin=()
if [[ -n "${KELVARON_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$KELVARON_BENCH_CPUS")
fi
mkdir -p bench/results
{
  echo "# $(date -u +%Y-%m-%dT%H:%MZ) $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(nproc) CPUs${KELVARON_BENCH_CPUS:+, pinned to CPU $KELVARON_BENCH_CPUS}"
  "${pin[@]}" build-release/bench/libkelvaron_bench --benchmark_color=false "$@"
} | tee "${RESULTS:-bench/results/libkelvaron.txt}"
