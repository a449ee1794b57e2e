#!/usr/bin/env bash
# fuzz-libkelvaron.sh [SECONDS]: builds the library's libFuzzer target with
# clang-14 (ASan and UBSan) in build-fuzz/, replays the kept corpus, then
# fuzzes for SECONDS (default 60). Fails on any finding; the input that found
# it is left in build-fuzz/ (copy it into libkelvaron/fuzz/corpus/ with the fix).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CXX=clang++-14 cmake -S libkelvaron/fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
fuzzer=build-fuzz/kelvaron_fuzz
"$fuzzer" -runs=0 libkelvaron/fuzz/corpus 2>build-fuzz/replay.log || { cat build-fuzz/replay.log >&2; exit 1; }
mkdir -p build-fuzz/corpus
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus libkelvaron/fuzz/corpus 2>build-fuzz/fuzz.log \
  || { tail -50 build-fuzz/fuzz.log >&2; exit 1; }
grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz.log || true
