#!/usr/bin/env bash
# Installs what is missing, builds, and runs the transmitter on the stand-in camera and sound
# card towards a local SRT receiver for DEMO_SECONDS (default 20), showing its log, then what
# the receiver got. Runs in a private mount and network namespace (needs root), so nothing
# outside is touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ "${ORVANE_DEMO_INSIDE:-}" != "1" ]; then
  bash scripts/setup.sh
  bash scripts/build.sh "$root/build"
  exec env ORVANE_DEMO_INSIDE=1 unshare --mount --net --propagation private bash "$0" "$@"
fi

seconds="${DEMO_SECONDS:-20}"
build="$root/build"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

source "$root/scripts/standin-sandbox.sh"
standin_sandbox "$root" "$build" "$work"

# The control room: a real SRT listener writing what it receives.
gst-launch-1.0 -q srtsrc uri="srt://127.0.0.1:8890?mode=listener" wait-for-connection=true keep-listening=true ! queue ! \
  filesink location="$work/received.ts" &

cat >/etc/zelv-transmit/cam1.env <<CONF
device=$cam
host=127.0.0.1
streamid=publish:DEMO1
width=640
height=360
bitrate=1500
stats_interval=5
CONF

echo "== orvane-transmit for ${seconds}s (config /etc/zelv-transmit/cam1.env)"
"$build/orvane-transmit" --config /etc/zelv-transmit/cam1.env &
tx=$!
# Show the telemetry as a rate controller reads it, and halfway through ask for a lower rate.
for ((t = 0; t < seconds; t += 4)); do
  sleep 4
  if [ "$t" -eq $(( seconds / 8 * 4 )) ]; then
    echo "== rate controller: cam1.target = 1000"
    echo 1000 >/dev/shm/zelv-transmit/cam1.target
  fi
  echo "== cam1.stat: $(cat /dev/shm/zelv-transmit/cam1.stat 2>/dev/null)"
done
kill -TERM "$tx"
wait "$tx" || true
echo "== the control room received $(stat -c %s "$work/received.ts" 2>/dev/null || echo 0) bytes:"
ffprobe -v quiet -show_entries stream=codec_name,width,height -of csv=p=0 "$work/received.ts" | grep . | sort -u || true
