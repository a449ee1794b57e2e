#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows oidtoggle operating the simulated outlets: starts snmpd on a free
# loopback UDP port, serving them through oidtoggle/testdata/outlets-pass.sh,
# runs a short dialogue and stops snmpd by its pid (also on interrupt).
# Usage: scripts/demo-oidtoggle.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR}
oidtoggle=$build/oidtoggle/oidtoggle

dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dir/agent/persist" "$dir/device" "$dir/client"
cat > "$dir/agent/snmpd.conf" <<CONF
rwcommunity demo-rw 127.0.0.1
sysName kelvaron-demo
pass .1.3.6.1.4.1.8072.9999.42 /bin/sh $PWD/oidtoggle/testdata/outlets-pass.sh $dir/device
CONF
echo "mibs :" > "$dir/client/snmp.conf"

SNMP_PERSISTENT_DIR=$dir/agent/persist SNMPCONFPATH=$dir/agent MIBS= \
  /usr/sbin/snmpd -f -Lf "$dir/agent/snmpd.log" -C -c "$dir/agent/snmpd.conf" \
  -p "$dir/agent/snmpd.pid" "udp:127.0.0.1:$port" &
pid=$!
for _ in $(seq 100); do
  grep -q 'NET-SNMP version' "$dir/agent/snmpd.log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'NET-SNMP version' "$dir/agent/snmpd.log" || { echo "snmpd did not start" >&2; exit 1; }
echo "snmpd (pid $pid) serves the simulated outlets on udp:127.0.0.1:$port"

commands=(
  "start_v2c demo-rw"
  "mib KELVARON-OUTLET-MIB"
  "get outletName.1"
  "get outletState.1"
  "set outletState.1 i 1"
  "get outletState.1"
  "mset outletState.2 i 1 outletState.3 i 1"
  "mget outletName.2 outletState.2 outletState.3"
  "getnext outletState.47"
  "finish"
)
output=$(printf '%s\n' "${commands[@]}" |
  SNMPCONFPATH=$dir/client SNMP_PERSISTENT_DIR=$dir/client/persist HOME=$dir/client \
  MIBDIRS=$PWD/oidtoggle/mibs "$oidtoggle" -h "udp:127.0.0.1:$port" 2>&1)

# The output holds one prompt before each command: show each command after it.
prompt='oidtoggle> '
rest=${output#"$prompt"}
for command in "${commands[@]}"; do
  printf '%s%s\n' "$prompt" "$command"
  printf '%s' "${rest%%"$prompt"*}"
  rest=${rest#*"$prompt"}
done
