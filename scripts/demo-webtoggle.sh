#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows webtoggle at work: starts the stand-in device (a power strip of four
# outlets behind basic authentication) on loopback and drives the shell as a
# controlling program does, waiting for the prompt before each command.
# Usage: scripts/demo-webtoggle.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
shell=$build/webtoggle/webtoggle

work=$(mktemp -d)
device_pid=
shell_pid=
stop() {
  [ -n "$shell_pid" ] && kill "$shell_pid" 2>/dev/null
  [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

python3 "$here/testkit/http_device.py" --auth admin:s3cret >"$work/port" &
device_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url=http://127.0.0.1:$(cat "$work/port")
echo "device: power strip at $url (user admin)"
echo "\$ webtoggle --url $url"

coproc WEBTOGGLE { exec "$shell" --url "$url" 2>&1; }
shell_pid=$WEBTOGGLE_PID

# Prints what the shell writes up to its next prompt, the prompt included.
prompt='webtoggle> '
wait_prompt() {
  local out='' c
  while [ "${out: -${#prompt}}" != "$prompt" ]; do
    IFS= read -r -N 1 -t 10 c <&"${WEBTOGGLE[0]}" || { printf '%s\n(no prompt)\n' "$out"; return 1; }
    out+=$c
  done
  printf '%s' "$out"
}

wait_prompt
for command in "auth admin:s3cret" "get outlets" "post outlets/2 on" "put outlets/4 on" \
               "get outlets/7" "get outlets"; do
  echo "$command"
  printf '%s\n' "$command" >&"${WEBTOGGLE[1]}"
  wait_prompt
done
echo "quit"
printf 'quit\n' >&"${WEBTOGGLE[1]}"
wait "$shell_pid" || true
shell_pid=
echo
