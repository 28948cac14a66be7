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

ip link set lo up
for d in /dev/v4l /dev/snd /dev/shm/zelv-transmit /etc/zelv-transmit; do
  mkdir -p "$d"
  mount -t tmpfs tmpfs "$d"
done

# Stand-in camera on USB port 0:2 with its microphone on the same port.
cam=/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0
mkdir -p "$(dirname "$cam")" /dev/snd/by-path /dev/snd/by-id
: >"$cam"
: >/dev/snd/controlC1
ln -s ../controlC1 /dev/snd/by-path/pci-0000:00:14.0-usb-0:2:1.2
ln -s ../controlC1 /dev/snd/by-id/usb-Demo_Camera_Mic-02

# Private plugin directory: the system plugins without the real camera, sound and VA ones,
# plus the stand-ins.
bash tests/standins/plugin-dir.sh "$build" "$work/plugins"
export GST_PLUGIN_SYSTEM_PATH_1_0="$work/plugins" GST_PLUGIN_PATH="" GST_REGISTRY_1_0="$work/registry.bin"
export PATH="$root/tests/standins/bin:$PATH"

# The control room: a real SRT listener writing what it receives.
gst-launch-1.0 -q srtsrc uri="srt://127.0.0.1:8890?mode=listener" wait-for-connection=true ! queue ! \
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
sleep "$seconds"
kill -TERM "$tx"
wait "$tx" || true
echo "== the control room received $(stat -c %s "$work/received.ts" 2>/dev/null || echo 0) bytes:"
ffprobe -v quiet -show_entries stream=codec_name,width,height -of csv=p=0 "$work/received.ts" || true
