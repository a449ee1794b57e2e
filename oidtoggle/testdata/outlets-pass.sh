#!/bin/sh
# SPDX-License-Identifier: MIT
# A simulated power device behind snmpd's "pass" directive:
#   pass .1.3.6.1.4.1.8072.9999.42 /bin/sh outlets-pass.sh STATE_DIR
# snmpd runs it once per request as "... STATE_DIR -g OID",
# "... STATE_DIR -n OID" (GETNEXT: the first object after OID) or
# "... STATE_DIR -s OID TYPE VALUE". Outlet states live in STATE_DIR/outlet.N
# (0 off, 1 on), so a SET is seen by later GETs.
#
# .42.2.1.2.N  outletName.N   OCTET STRING          (N = 1 to 48)
# .42.2.1.3.N  outletState.N  INTEGER, writable 0/1
# .42.9.1.0    46-byte OCTET STRING without a zero byte
# .42.9.2.0    OCTET STRING "AB", zero byte, "CD" (5 bytes)
# .42.9.3.0 Counter32  .42.9.4.0 Gauge32  .42.9.5.0 TimeTicks
# .42.9.6.0 IpAddress  .42.9.7.0 OBJECT IDENTIFIER
# .42.9.8.0 INTEGER -42, whose SET the device refuses (notWritable)
base=.1.3.6.1.4.1.8072.9999.42
state=$1
op=$2
oid=$3

state_of() {
  cat "$state/outlet.$1" 2>/dev/null || echo 0
}

outlets=48

# Every object, in the order of their OIDs.
objects() {
  for column in 2 3; do
    n=1
    while [ $n -le $outlets ]; do echo "$base.2.1.$column.$n"; n=$((n + 1)); done
  done
  for n in 1 2 3 4 5 6 7 8; do echo "$base.9.$n.0"; done
}

# The first object after $1, arc by arc.
next_of() {
  objects | awk -v after="$1" '
    function later(a, b,   x, y, n, m, i) {
      n = split(substr(a, 2), x, "."); m = split(substr(b, 2), y, ".")
      for (i = 1; i <= n && i <= m; i++)
        if (x[i] + 0 != y[i] + 0) return x[i] + 0 > y[i] + 0
      return n > m
    }
    later($0, after) { print; exit }'
}

answer() {
  case $1 in
    $base.2.1.2.1) printf '%s\nstring\nbench supply\n' "$1" ;;
    $base.2.1.2.2) printf '%s\nstring\nsoldering station\n' "$1" ;;
    $base.2.1.2.[1-9] | $base.2.1.2.[1-4][0-9])
      n=${1##*.}; [ "$n" -le $outlets ] || return 1
      printf '%s\nstring\noutlet %s\n' "$1" "$n" ;;
    $base.2.1.3.[1-9] | $base.2.1.3.[1-4][0-9])
      n=${1##*.}; [ "$n" -le $outlets ] || return 1
      printf '%s\ninteger\n%s\n' "$1" "$(state_of "$n")" ;;
    $base.9.1.0) printf '%s\nstring\nkelvaron outlet controller, firmware 4.2.0-rc7\n' "$1" ;;
    $base.9.2.0) printf '%s\noctet\n41 42 00 43 44\n' "$1" ;;
    $base.9.3.0) printf '%s\ncounter\n4000000000\n' "$1" ;;
    $base.9.4.0) printf '%s\ngauge\n230\n' "$1" ;;
    $base.9.5.0) printf '%s\ntimeticks\n8640000\n' "$1" ;;
    $base.9.6.0) printf '%s\nipaddress\n192.0.2.7\n' "$1" ;;
    $base.9.7.0) printf '%s\nobjectid\n.1.3.6.1.4.1.8072.9999.42.2.1.3.1\n' "$1" ;;
    $base.9.8.0) printf '%s\ninteger\n-42\n' "$1" ;;
    *) return 1 ;;
  esac
}

case $op in
  -g) answer "$oid" ;;
  -n) next=$(next_of "$oid"); [ -n "$next" ] && answer "$next" ;;
  -s)
    type=$4 value=$5
    case $oid in
      $base.2.1.3.[1-9] | $base.2.1.3.[1-4][0-9])
        n=${oid##*.}
        if [ "$n" -gt $outlets ]; then echo not-writable
        elif [ "$type" != integer ]; then echo wrong-type
        elif [ "$value" != 0 ] && [ "$value" != 1 ]; then echo wrong-value
        else echo "$value" > "$state/outlet.$n"
        fi ;;
      *) echo not-writable ;;
    esac ;;
esac
