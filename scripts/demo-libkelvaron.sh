#!/usr/bin/env bash
# demo-libkelvaron.sh BUILD_DIR: starts the stand-in server (a simulated
# cluster of four nodes) on loopback and runs the C example against it:
# connect, list the nodes, status, on, status, off, status. The server is
# stopped by its process id when the demo ends, also when it is interrupted.
set -euo pipefail
build=${1:?usage: demo-libkelvaron.sh BUILD_DIR}
standin=$build/testkit/kelvaron_standin
example=$build/libkelvaron/examples/status
portfile=$(mktemp)
pid=
stop() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -f "$portfile"
}
trap stop EXIT
trap 'exit 130' INT TERM

"$standin" >"$portfile" &
pid=$!
for _ in $(seq 100); do
  [ -s "$portfile" ] && break
  sleep 0.1
done
[ -s "$portfile" ] || { echo "demo-libkelvaron: the stand-in server did not start" >&2; exit 1; }
server=127.0.0.1:$(head -1 "$portfile")

echo "\$ status $server node03"
"$example" "$server" node03
