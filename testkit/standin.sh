# SPDX-License-Identifier: MIT
# Sourced by the scripts that need the stand-in power-control server
# (kelvaron_standin). standin_start PROGRAM [NODE...] starts it in the
# background, waits for it to name its port and sets standin_pid and
# standin_address ("127.0.0.1:PORT"); standin_stop stops it by that process
# id, and may be called again, also when nothing was started.
standin_pid=
standin_address=

standin_start() {
  local program=$1 portfile
  shift
  portfile=$(mktemp)
  "$program" "$@" >"$portfile" &
  standin_pid=$!
  for _ in $(seq 100); do
    [ -s "$portfile" ] && break
    sleep 0.1
  done
  standin_address=127.0.0.1:$(head -1 "$portfile")
  rm -f "$portfile"
  [ "$standin_address" != 127.0.0.1: ] || { echo "the stand-in server did not start" >&2; return 1; }
}

standin_stop() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
    standin_pid=
  fi
  return 0
}
