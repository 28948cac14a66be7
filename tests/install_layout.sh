#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what lands where: the three programs in
# bin/ (runnable: each prints its usage), and the deployment examples under share/orvane/examples:
# the three units, their example configuration, the tmpfiles.d entries and the udev rule.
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
ex="$prefix/share/orvane/examples"
for f in pc-transmitter/systemd/orvane-transmit@.service pc-transmitter/systemd/cam1.env.example \
         pc-recorder/systemd/orvane-rec.service pc-recorder/systemd/zelv-rec.env.example \
         pc-recorder/systemd/orvane-rec.tmpfiles.conf \
         pc-intercom/systemd/orvane-intercom.service pc-intercom/systemd/zelv-intercom.env.example \
         pc-intercom/systemd/orvane-intercom.tmpfiles.conf pc-intercom/systemd/70-orvane-headset.rules.example; do
  [ -f "$ex/$f" ] || { echo "missing: share/orvane/examples/$f"; fail=1; }
done
# Each unit starts its program where the default prefix puts it, with the configuration file the
# program reads by default.
check() {  # unit file, pattern that one of its lines must match, what is wrong otherwise
  [ -f "$1" ] || return 0
  grep -Eq "$2" "$1" || { echo "${1#$ex/}: $3"; fail=1; }
}
tx="$ex/pc-transmitter/systemd/orvane-transmit@.service"
rec="$ex/pc-recorder/systemd/orvane-rec.service"
ic="$ex/pc-intercom/systemd/orvane-intercom.service"
check "$tx" '^ExecStart=/usr/local/bin/orvane-transmit ' "does not run /usr/local/bin/orvane-transmit"
check "$rec" '^ExecStart=/usr/local/bin/orvane-rec --config /etc/zelv-rec\.env$' "does not run /usr/local/bin/orvane-rec on /etc/zelv-rec.env"
check "$ic" '^ExecStart=/usr/local/bin/orvane-intercom --config /etc/zelv-intercom\.env$' \
  "does not run /usr/local/bin/orvane-intercom on /etc/zelv-intercom.env"
for u in "$rec" "$ic"; do
  # One user and group for both, owner of the run-time and state directories; restarted always.
  check "$u" '^User=orvane$' "no User=orvane"
  check "$u" '^Group=orvane$' "no Group=orvane"
  check "$u" '^StateDirectory=zelv-orvane$' "no StateDirectory=zelv-orvane"
  check "$u" '^Restart=always$' "no Restart=always"
  check "$u" '^RestartSec=' "no RestartSec"
done
# The run-time directories come from the tmpfiles.d entries that each unit names before it starts.
check "$rec" '^ExecStartPre=\+/usr/bin/systemd-tmpfiles --create orvane-rec\.conf$' "does not make its run-time directories"
check "$ic" '^ExecStartPre=\+/usr/bin/systemd-tmpfiles --create orvane-intercom\.conf$' "does not make its run-time directory"
check "$ex/pc-recorder/systemd/orvane-rec.tmpfiles.conf" '^d +/dev/shm/zelv-orvane/rec +0775 +orvane +orvane ' \
  "no group-writable /dev/shm/zelv-orvane/rec"
check "$ex/pc-intercom/systemd/orvane-intercom.tmpfiles.conf" '^d +/dev/shm/zelv-orvane +0755 +orvane +orvane ' \
  "no /dev/shm/zelv-orvane"
# The intercom reaches the headset's sound card and input nodes through these groups.
check "$ic" '^SupplementaryGroups=audio input$' "no SupplementaryGroups=audio input"
# systemd's own check of the units, where it can run: only the programs' paths (not installed
# on this machine) may be missing, so they are pointed at the temporary prefix first.
if command -v systemd-analyze >/dev/null 2>&1; then
  vdir="$prefix/verify"
  mkdir -p "$vdir"
  for u in "$rec" "$ic" "$tx"; do
    [ -f "$u" ] && sed "s|/usr/local/bin/|$prefix/bin/|" "$u" >"$vdir/$(basename "$u")"
  done
  [ -f "$vdir/orvane-transmit@.service" ] && mv "$vdir/orvane-transmit@.service" "$vdir/orvane-transmit@cam1.service"
  if ! out="$(cd "$vdir" && systemd-analyze verify ./*.service 2>&1)" || [ -n "$out" ]; then
    echo "systemd-analyze verify:"; echo "$out"; fail=1
  fi
fi
[ "$fail" -eq 0 ] && echo "install layout ok"
exit "$fail"
