#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench-python.sh: builds the project in build-release/ and runs the Python
# binding's benchmark (bench/python_bench.py) against the stand-in server:
# COUNT (default 20000) status calls through the binding vs the same from C,
# and through kelvaron.aio vs the binding, REPS (default 9) times; then 100
# asyncio connections of 100 calls each against a stand-in that answers 10 ms
# late. The figures also go to bench/results/python.txt (or $RESULTS).
# KELVARON_BENCH_CPUS (a taskset CPU list) pins client and servers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target kelvaron kelvaron_standin status_loop >/dev/null
pin=()
if [[ -n "${KELVARON_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$KELVARON_BENCH_CPUS")
fi
# shellcheck source=../testkit/standin.sh
. testkit/standin.sh
trap standin_stop EXIT
trap 'exit 130' INT TERM
standin_start "${pin[@]}" build-release/testkit/kelvaron_standin
mkdir -p bench/results
{
  echo "# $(date -u +%Y-%m-%dT%H:%MZ) $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(nproc) CPUs${KELVARON_BENCH_CPUS:+, pinned to CPU $KELVARON_BENCH_CPUS}"
  KELVARON_LIBRARY=build-release/libkelvaron/libkelvaron.so.1 PYTHONPATH=python PYTHONDONTWRITEBYTECODE=1 \
    "${pin[@]}" /usr/bin/python3 bench/python_bench.py "$standin_address" build-release/bench/status_loop \
    "${COUNT:-20000}" "${REPS:-9}"
} | tee "${RESULTS:-bench/results/python.txt}"
