#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets (build-fuzz/, clang-14, libFuzzer under ASan and
# UBSan) and runs each of them: first over its committed corpus, then
# fuzzing for SECONDS (default 30). Fails on any finding, and tells where the
# input that shows it was written. Usage: scripts/fuzz.sh [SECONDS]
#
# A target is an executable <module>/fuzz/<name>_fuzz of the build (see
# cmake/Fuzz.cmake); its corpus is <module>/fuzz/corpus/<name>_fuzz/, its
# dictionary <module>/fuzz/<name>_fuzz.dict when there is one. New inputs
# found while fuzzing stay in build-fuzz/fuzz/ for the next run; an input
# that made a target fail belongs in its corpus, once fixed, as a regression
# case.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz
scripts/deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DKELVARON_FUZZ=ON -DKELVARON_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

mapfile -t targets < <(cd "$build" && find . -path ./CMakeFiles -prune -o \
  -path '*/fuzz/*_fuzz' -type f -executable -print | sed 's|^\./||' | sort)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets in $build" >&2; exit 1; }

failed=()
for target in "${targets[@]}"; do
  module=${target%%/fuzz/*}
  name=${target##*/}
  corpus=$module/fuzz/corpus/$name
  work=$build/fuzz/$module/$name   # inputs found so far (kept), findings and log (per run)
  rm -rf "$work/findings"
  mkdir -p "$corpus" "$work/corpus" "$work/findings"
  options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/findings/")
  [ -f "$module/fuzz/$name.dict" ] && options+=(-dict="$module/fuzz/$name.dict")

  echo "fuzz: $module/$name: corpus of $(find "$corpus" -type f | wc -l), then ${seconds} s" >&2
  log=$work/findings/log
  # New inputs go to the first folder: the committed corpus is only read.
  if "$build/$target" "${options[@]}" -runs=0 "$corpus" >"$log" 2>&1 &&
     "$build/$target" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       "$work/corpus" "$corpus" >>"$log" 2>&1; then
    grep -h '^stat::number_of_executed_units' "$log" | sed "s|^|fuzz: $module/$name: |" >&2 || true
  else
    tail -n 60 "$log" >&2
    echo "fuzz: $module/$name FAILED; the input is in $work/findings/ (crash-*, leak-*, timeout-*)" >&2
    failed+=("$module/$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings"
