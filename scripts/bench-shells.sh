#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the shells against the bare libraries and the command-line tools:
# starts nginx (HTTP, and HTTPS over HTTP/1.1 and over HTTP/2 with certificates
# made by testkit/make_certs.sh)
# and snmpd on loopback, and a table of 10,000 outlets (testkit/hostile_agent.py),
# runs bench/shells_bench, and keeps the table in
# bench/results/shells.txt (or in $RESULTS). COUNT, REPS and STARTS
# set the commands per run, the repetitions and the start-ups per run of a start-up case.
# Usage: scripts/bench-shells.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
scripts/deps.sh nginx-light curl snmp openssl
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"; }
http_port=$(free_port SOCK_STREAM)
https_port=$(free_port SOCK_STREAM)
h2_port=$(free_port SOCK_STREAM)
snmp_port=$(free_port SOCK_DGRAM)

token=bench-token-6f1c2d9e8a7b4c3d
mkdir -p "$tmp/www" "$tmp/snmp" "$tmp/tls"
sh testkit/make_certs.sh "$tmp/tls"
chmod 755 "$tmp" "$tmp/www"   # nginx workers run as an unprivileged user
printf 'bench-strip outlet 1: on\n' > "$tmp/www/status"
cat > "$tmp/nginx.conf" <<EOC
daemon off;
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/nginx.err;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/body; proxy_temp_path $tmp/proxy; fastcgi_temp_path $tmp/fcgi;
  uwsgi_temp_path $tmp/uwsgi; scgi_temp_path $tmp/scgi;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$http_port; root $tmp/www;
    # A session service's login and logout, for the gets with a token.
    location ~ /sessions\$ {
      add_header X-Auth-Token $token always; add_header Location /sessions/1 always; return 201 '{"Id": "1"}';
    }
    location ~ /sessions/1\$ { return 204; }
  }
  server {
    listen 127.0.0.1:$https_port ssl; root $tmp/www;
    ssl_certificate $tmp/tls/device.crt; ssl_certificate_key $tmp/tls/device.key;
  }
  server {
    listen 127.0.0.1:$h2_port ssl http2; root $tmp/www;
    ssl_certificate $tmp/tls/device.crt; ssl_certificate_key $tmp/tls/device.key;
  }
}
EOC
nginx -c "$tmp/nginx.conf" &
pids+=($!)

cat > "$tmp/snmpd.conf" <<EOC
rocommunity bench 127.0.0.1
createUser bench-v3 SHA-256 "bench-auth-pass" AES-256-C "bench-priv-pass"
rouser bench-v3 priv
sysName bench-strip
EOC
mkdir -p "$tmp/agent-persist" "$tmp/client-persist/cert_indexes"
SNMPCONFPATH=$tmp/snmp SNMP_PERSISTENT_DIR=$tmp/agent-persist snmpd -f -Lf "$tmp/snmpd.log" -C -c "$tmp/snmpd.conf" \
  -p "$tmp/snmpd.pid" "udp:127.0.0.1:$snmp_port" &
pids+=($!)

# A table of 10,000 outlets for the walks and msets: the tests' stand-in
# agent, answering as an agent should.
table_oid=.1.3.6.1.4.1.8072.9999.42.2.1.3
python3 testkit/hostile_agent.py --mode good --rows 10000 --log /dev/null > "$tmp/table.port" &
pids+=($!)

# The clients read only this configuration: no MIB modules at start-up, as
# Debian's own client configuration has it (its IETF MIB files are not shipped).
echo 'mibs :' > "$tmp/snmp/snmp.conf"
export SNMPCONFPATH=$tmp/snmp SNMP_PERSISTENT_DIR=$tmp/client-persist
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$http_port/status" &&
    curl -sf -o /dev/null --cacert "$tmp/tls/ca.pem" "https://127.0.0.1:$https_port/status" &&
    curl -sf -o /dev/null --http2 --cacert "$tmp/tls/ca.pem" "https://127.0.0.1:$h2_port/status" &&
    snmpget -v2c -c bench "127.0.0.1:$snmp_port" .1.3.6.1.2.1.1.5.0 >/dev/null 2>&1 &&
    [ -s "$tmp/table.port" ] && break
  sleep 0.1
done

"$build/bench/shells_bench" --tmp "$tmp" \
  --url "http://127.0.0.1:$http_port/status" \
  --https-url "https://127.0.0.1:$https_port/status" --h2-url "https://127.0.0.1:$h2_port/status" \
  --cacert "$tmp/tls/ca.pem" --token "$token" \
  --agent "127.0.0.1:$snmp_port" --community bench --oid .1.3.6.1.2.1.1.5.0 --answer bench-strip \
  --v3-user bench-v3 --v3-pass bench-auth-pass --v3-priv-pass bench-priv-pass \
  --webtoggle "$build/webtoggle/webtoggle" --oidtoggle "$build/oidtoggle/oidtoggle" \
  --bare-curl "$build/bench/bare_curl" --bare-snmp "$build/bench/bare_snmp" \
  --prompt-only "$build/bench/prompt_only" --curl-floor "$build/bench/curl_floor" \
  --snmp-floor "$build/bench/snmp_floor" --curl "$(command -v curl)" --snmpget "$(command -v snmpget)" \
  --snmpbulkwalk "$(command -v snmpbulkwalk)" \
  --table-agent "127.0.0.1:$(cat "$tmp/table.port")" --table-oid "$table_oid" \
  --count "${COUNT:-2000}" --reps "${REPS:-5}" --starts "${STARTS:-100}" \
  --out "${RESULTS:-bench/results/shells.txt}"
