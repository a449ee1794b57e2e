#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# statuses_test.sh PROGRAM STANDIN SOURCE_DIR NSS_WRAPPER: an example of the
# step interface (statuses: a poll loop; statuses_epoll: an edge-triggered
# epoll loop) against two stand-in servers at once; with one named by a host
# name of two addresses (through nss_wrapper), the first of which refuses, so
# that connecting goes on with a new socket; then with a third address that
# refuses.
set -euo pipefail
statuses=$1 standin=$2 source=$3 nss_wrapper=$4
# shellcheck source=../../testkit/standin.sh
. "$source/testkit/standin.sh"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
standin_start "$standin" node01 node02 node03
first=$standin_address; pids+=("$standin_pid")
standin_start "$standin" node01 node02
second=$standin_address; pids+=("$standin_pid")

out=$("$statuses" node01,node02 "$first" "$second" | sort)
expected=$(printf '%s\n' "$first node01 off" "$first node02 off" "$second node01 off" "$second node02 off" | sort)
[ "$out" = "$expected" ] || { echo "$statuses printed:"; echo "$out"; exit 1; } >&2

# two.kelvaron.test is 127.0.0.2, where nothing listens, then 127.0.0.1.
two=two.kelvaron.test:${second##*:}
out=$(env LD_PRELOAD="$nss_wrapper" NSS_WRAPPER_HOSTS="$source/libkelvaron/testdata/two-addresses.hosts" \
  ASAN_OPTIONS=verify_asan_link_order=0 "$statuses" node01,node02 "$first" "$two" | sort)
expected=$(printf '%s\n' "$first node01 off" "$first node02 off" "$two node01 off" "$two node02 off" | sort)
[ "$out" = "$expected" ] || { echo "$statuses with two addresses printed:"; echo "$out"; exit 1; } >&2

# A port nothing listens on: that server fails, the others answer.
refused=127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
out=$("$statuses" node03 "$first" "$refused" 2>/tmp/statuses_test.$$) || status=$?
err=$(cat /tmp/statuses_test.$$); rm -f /tmp/statuses_test.$$
[ "$status" = 1 ] && [ "$out" = "$first node03 off" ] && [[ "$err" == *"$refused: connect: connect failed"* ]] ||
  { echo "with a refusing server: status $status, printed: $out; errors: $err"; exit 1; } >&2
