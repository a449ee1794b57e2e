#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench-kelvaron.sh [BUILD_DIR]: the kelvaron program against its floors
# (bench/status_floor.c), process start included, measured with hyperfine
# against the stand-in server on loopback:
#   `kelvaron status` of 10,000 nodes / a minimal C program making the same
#   request through the library and printing the same lines;
#   `kelvaron status` of one node / a C program that only connects, asks and
#   exits, and / the first floor for that node (which disconnects as kelvaron
#   does: "quit" and its answer).
# ROUNDS rounds of each pair (15; the order of the two commands alternating),
# RUNS runs of each command per round (100): many short rounds, since the
# machines are shared and a long run of one command drifts against the
# other's. The figure is the median of the rounds' ratios of medians. The
# table goes to bench/results/kelvaron.txt (or $RESULTS).
# KELVARON_BENCH_CPUS (a taskset CPU list) pins the commands and the server.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
scripts/deps.sh hyperfine python3
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvaron_program status_floor kelvaron_standin >/dev/null
rounds=${ROUNDS:-15} runs=${RUNS:-100}
pin=()
if [[ -n "${KELVARON_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$KELVARON_BENCH_CPUS")
fi

tmp=$(mktemp -d)
# shellcheck source=../testkit/standin.sh
. testkit/standin.sh
trap 'standin_stop; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mapfile -t nodes < <(seq -f 'node%05g' 1 10000)
standin_start "${pin[@]}" "$build/testkit/kelvaron_standin" "${nodes[@]}"
server=$standin_address
kelvaron=$build/kelvaron/kelvaron floor=$build/bench/status_floor

# pair NAME COMMAND FLOOR: ROUNDS rounds of hyperfine over both, and one line
# of the medians over the rounds: of each command's median, and of the
# rounds' ratios, with the lowest and highest ratio.
pair() {
  local name=$1 command=$2 floor=$3 round
  rm -f "$tmp"/round-*.json
  for round in $(seq "$rounds"); do
    local order=("$command" "$floor")
    ((round % 2)) || order=("$floor" "$command")
    "${pin[@]}" hyperfine -N --warmup 10 --runs "$runs" --export-json "$tmp/round-$round.json" "${order[@]}" \
      >/dev/null 2>&1
  done
  python3 - "$name" "$command" "$tmp"/round-*.json <<'EOP'
import json, statistics, sys
name, command, files = sys.argv[1], sys.argv[2], sys.argv[3:]
ours, floors, ratios = [], [], []
for f in files:
    median = {r["command"]: r["median"] for r in json.load(open(f))["results"]}
    ours.append(median.pop(command))
    floors.append(next(iter(median.values())))
    ratios.append(ours[-1] / floors[-1])
print(f"{name:<28} {statistics.median(ours) * 1e3:8.3f} ms {statistics.median(floors) * 1e3:8.3f} ms"
      f" {statistics.median(ratios):6.3f} ({min(ratios):.3f} to {max(ratios):.3f})")
EOP
}

mkdir -p bench/results
{
  echo "# $(date -u +%Y-%m-%dT%H:%MZ) $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(nproc) CPUs${KELVARON_BENCH_CPUS:+, pinned to CPU $KELVARON_BENCH_CPUS}; $rounds rounds of $runs runs"
  printf '%-28s %11s %11s %6s\n' case kelvaron floor "ratio (range over the rounds)"
  pair "status of 10,000 nodes" "$kelvaron -s $server status node[00001-10000]" "$floor $server node[00001-10000]"
  pair "status of one node" "$kelvaron -s $server status node00001" "$floor --ask $server node00001"
  # Where the difference of the last pair lies: the same floor, ending with
  # kl_disconnect (a quit and its answer), as kelvaron ends.
  pair "one node, floor disconnects" "$kelvaron -s $server status node00001" "$floor $server node00001"
} | tee "${RESULTS:-bench/results/kelvaron.txt}"
