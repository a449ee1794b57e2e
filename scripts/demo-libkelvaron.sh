#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# demo-libkelvaron.sh BUILD_DIR: starts the stand-in server (a simulated
# cluster of four nodes) on loopback and runs the C example against it
# (connect, list the nodes, status, on, status, off, status), the kelvaron
# program (nodes, statuses, on and off with a wait, JSON, an unknown node), then the Python
# example of the README with the server's address put in. The server is
# stopped by its process id when the demo ends, also when it is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: demo-libkelvaron.sh BUILD_DIR}
example=$build/libkelvaron/examples/status
# shellcheck source=../testkit/standin.sh
. testkit/standin.sh
trap standin_stop EXIT
trap 'exit 130' INT TERM
standin_start "$build/testkit/kelvaron_standin"
server=$standin_address

echo "\$ status $server node03"
"$example" "$server" node03

# The command-line client, as a script uses it.
kelvaron=$build/kelvaron/kelvaron
for args in "nodes" "status node[01-04]" "--wait 10 on node01 node03" "--json status node[01-04]" \
  "--json --wait 10 off node03" "status node05"; do
  # shellcheck disable=SC2086 # the words of each line are the arguments
  echo "\$ kelvaron -s $server $args"
  set +e -f
  "$kelvaron" -s "$server" $args
  echo "(exit status $?)"
  set -e +f
done

# The README's example: the first python block after its "Python" heading.
python=$(awk '/^## .*Python/ { section = 1 } section && /^```python$/ { inside = 1; next }
              inside && /^```$/ { exit } inside { print }' README.md | sed "s/ctl1:10101/$server/")
[ -n "$python" ] || { echo "demo-libkelvaron: no Python example in README.md" >&2; exit 1; }
printf '\n$ python3 <<EOF\n%s\nEOF\n' "$python"
KELVARON_LIBRARY=$build/libkelvaron/libkelvaron.so.1 PYTHONPATH=python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c "$python"
