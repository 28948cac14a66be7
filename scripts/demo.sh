#!/usr/bin/env bash
# Installs what is missing, builds, and shows the three services at work on the stand-in
# devices for DEMO_SECONDS (default 30): the transmitter sends the stand-in camera to a local
# SRT receiver; the recorder records its monitor stream in 10 s segments; the intercom plays
# the control room's listening channel on the stand-in headset and talks back when an outside
# organ presses push-to-talk. At the end one recorded segment is rewrapped as MP4. Runs in a
# private mount and network namespace (needs root), so nothing outside is touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source "$root/scripts/standin-sandbox.sh"
if [ "${ORVANE_SANDBOXED:-}" != "1" ]; then
  bash scripts/setup.sh
  bash scripts/build.sh "$root/build"
fi
in_private_namespaces "$0" "$@"

seconds="${DEMO_SECONDS:-30}"
build="$root/build"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

standin_sandbox "$root" "$build" "$work"

# The control room: a real SRT listener writing what the transmitter sends, and the test
# server that routes the intercom's streams by stream id (it plays a tone for every listening
# channel and keeps what the headset's microphone sends).
gst-launch-1.0 -q srtsrc uri="srt://127.0.0.1:8890?mode=listener" wait-for-connection=true keep-listening=true ! queue ! \
  filesink location="$work/received.ts" &
gst-launch-1.0 -q audiotestsrc num-buffers=2000 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=1 ! \
  opusenc bitrate=32000 ! mpegtsmux alignment=7 ! filesink location="$work/listen.ts"
"$build/standins/bin/srtroute" 8891 "$work" "$work/listen.ts" 10000 >"$work/room.log" &

cat >/etc/zelv-transmit/cam1.env <<CONF
device=$cam
host=127.0.0.1
streamid=publish:DEMO1
width=640
height=360
bitrate=1500
stats_interval=5
CONF

echo "== orvane-transmit (config /etc/zelv-transmit/cam1.env; monitor listener 127.0.0.1:9001)"
"$build/orvane-transmit" --config /etc/zelv-transmit/cam1.env &
tx=$!

echo "== orvane-rec (records what cam1.rec asks, from the monitor listener)"
printf 'DIR=%s\nSEGMENT_SECONDS=10\nSTOP_FREE_GB=1\n' "$work/recordings" >"$work/rec.env"
mkdir -p /dev/shm/zelv-orvane/rec
echo project >/dev/shm/zelv-orvane/rec/cam1.rec
"$build/orvane-rec" --config "$work/rec.env" &
rec=$!

echo "== orvane-intercom (stand-in headset, control-room test server on 8891)"
printf 'PCR=127.0.0.1\nPORT=8891\nPUD=DEMO\nLISTEN=A\nTALK=A\n' >"$work/intercom.env"
"$build/orvane-intercom" -config "$work/intercom.env" &
ic=$!

# Show the telemetry as a rate controller reads it and the recorder's state; halfway through,
# ask the transmitter for a lower rate and press push-to-talk from an outside organ.
for ((t = 0; t < seconds; t += 5)); do
  sleep 5
  if [ "$t" -eq $(( seconds / 10 * 5 )) ]; then
    echo "== rate controller: cam1.target = 1000; organ demo-ble: toggle"
    echo 1000 >/dev/shm/zelv-transmit/cam1.target
    printf '{"organ":"demo-ble","event":"toggle"}' | socat - UNIX-SENDTO:/dev/shm/zelv-orvane/intercom.sock
  fi
  echo "== cam1.stat: $(cat /dev/shm/zelv-transmit/cam1.stat 2>/dev/null)"
  echo "== rec state.json: $(cat /dev/shm/zelv-orvane/rec/state.json 2>/dev/null)"
  echo "== intercom.state: $(cat /dev/shm/zelv-orvane/intercom.state 2>/dev/null)"
done
kill -TERM "$ic" "$rec"
wait "$ic" "$rec" || true
kill -TERM "$tx"
wait "$tx" || true

echo "== the control room received $(stat -c %s "$work/received.ts" 2>/dev/null || echo 0) bytes from the transmitter:"
ffprobe -v quiet -show_entries stream=codec_name,width,height -of csv=p=0 "$work/received.ts" | grep . | sort -u || true
echo "== the recorder wrote:"
ls -l "$work/recordings/cam1"
cat "$work/recordings/cam1/inventory.jsonl"
echo "== the control-room test server saw:"
cat "$work/room.log"
echo "== the intercom's talk stream: $(stat -c %s "$work/DEMO_MIC.ts" 2>/dev/null || echo 0) bytes:"
ffprobe -v quiet -show_entries stream=codec_name -of csv=p=0 "$work/DEMO_MIC.ts" | grep . | sort -u || true
first="$(ls "$work/recordings/cam1/"*.ts 2>/dev/null | head -n 1)"
if [ -n "$first" ]; then
  echo "== orvane-rec remux $(basename "$first") → segment.mp4, as ffprobe sees it:"
  if "$build/orvane-rec" remux "$first" "$work/segment.mp4"; then
    ffprobe -v quiet -show_entries stream=codec_name,width,height:format=duration -of csv=p=0 "$work/segment.mp4" || true
  else
    echo "remux failed with status $?"
  fi
fi
