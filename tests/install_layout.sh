#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what lands where: the three programs in
# bin/ (runnable: each prints its usage), and the deployment examples under share/orvane/examples.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for prog in orvane-transmit orvane-rec orvane-intercom; do
  if [ ! -x "$prefix/bin/$prog" ]; then echo "missing: bin/$prog"; fail=1; continue; fi
  "$prefix/bin/$prog" -h >/dev/null 2>&1 || { echo "bin/$prog -h failed"; fail=1; }
done
unit="$prefix/share/orvane/examples/pc-transmitter/systemd/orvane-transmit@.service"
[ -f "$unit" ] || { echo "missing: ${unit#$prefix/}"; fail=1; }
[ -f "$prefix/share/orvane/examples/pc-transmitter/systemd/cam1.env.example" ] || { echo "missing: cam1.env.example"; fail=1; }
# The unit starts the program where the default prefix puts it.
grep -q '^ExecStart=/usr/local/bin/orvane-transmit ' "$unit" || { echo "unit does not run /usr/local/bin/orvane-transmit"; fail=1; }
[ "$fail" -eq 0 ] && echo "install layout ok"
exit "$fail"
