#!/usr/bin/env bash
# Smoke test of the stand-in GStreamer plugin, run through gst-launch-1.0 and
# gst-inspect-1.0 with the private plugin directory the e2e tests use.
# Usage: smoke.sh <build-dir>
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)

tmp=$(mktemp -d)
bg_pid=""
cleanup() {
  if [ -n "$bg_pid" ] && kill -0 "$bg_pid" 2>/dev/null; then
    kill -KILL "$bg_pid" 2>/dev/null || true
    wait "$bg_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for <seconds> <command...>: polls the condition until it holds or the deadline passes.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      return 1
    fi
    sleep 0.1
  done
}

bash "$here/plugin-dir.sh" "$build" "$tmp/plugins"
export GST_PLUGIN_SYSTEM_PATH_1_0="$tmp/plugins"
unset GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0 ORVANE_STANDIN_ENCODERS
export GST_REGISTRY_1_0="$tmp/registry-all.bin"
export GST_DEBUG_NO_COLOR=1

# launch <log> <description>: runs one description (split at blanks, never
# globbed) to its end of stream, within a generous upper bound.
launch() {
  local log=$1 words
  read -r -a words <<<"$2"
  timeout -k 10 60 gst-launch-1.0 -e "${words[@]}" >"$log" 2>&1
}

probe() {
  ffprobe -v quiet -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$1" | head -n 1
}

# The stand-in, not a real element, answers to each device name.
for name in v4l2src alsasrc alsasink vah264enc vah264lpenc; do
  gst-inspect-1.0 "$name" >"$tmp/inspect.log" 2>&1 || fail "$name is not registered"
  grep -q 'orvanestandins' "$tmp/inspect.log" || fail "$name does not come from the stand-in plugin"
done

cam="$tmp/video0"
: >"$cam"

# 1-2. The transmitter's video chain for each capture form the stand-in camera offers.
declare -A capture=(
  [mjpg]='image/jpeg,width=320,height=240,framerate=[ 29/1, 31/1 ] ! identity eos-after=30 ! jpegdec'
  [nv12]='video/x-raw,format=NV12,width=640,height=480,framerate=[ 24/1, 26/1 ] ! identity eos-after=30'
  [yuy2]='video/x-raw,format=YUY2,width=320,height=240,framerate=[ 29/1, 31/1 ] ! identity eos-after=30'
)
declare -A encoder=([mjpg]='vah264enc' [nv12]='vah264lpenc' [yuy2]='vah264enc')
declare -A cpb=([mjpg]='' [nv12]='cpb-size=1000 ' [yuy2]='cpb-size=250 ')
for form in mjpg nv12 yuy2; do
  out="$tmp/$form.ts"
  launch "$tmp/$form.log" "v4l2src device=$cam ! ${capture[$form]} ! videoconvert ! videoscale ! video/x-raw,width=320,height=240 ! ${encoder[$form]} name=venc bitrate=500 rate-control=cbr key-int-max=15 b-frames=0 ${cpb[$form]}! h264parse config-interval=-1 ! mpegtsmux alignment=7 ! filesink location=$out" ||
    { cat "$tmp/$form.log" >&2; fail "$form pipeline did not run to its end"; }
  IFS=, read -r codec width height frames <<<"$(probe "$out")"
  [ "$codec,$width,$height" = "h264,320,240" ] || fail "$form: file holds '$codec,$width,$height'"
  [[ "$frames" =~ ^[0-9]+$ ]] && ((frames >= 20)) || fail "$form: only '$frames' frames"
done

# 3. Microphone and headset.
launch "$tmp/mic.log" 'alsasrc device=hw:9,0 provide-clock=false ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! opusenc ! fakesink num-buffers=20' ||
  { cat "$tmp/mic.log" >&2; fail "alsasrc pipeline did not run"; }
launch "$tmp/sink.log" 'audiotestsrc is-live=true num-buffers=10 ! audioconvert ! alsasink device=hw:9,0 sync=true' ||
  { cat "$tmp/sink.log" >&2; fail "alsasink pipeline did not run"; }

# 4. A missing camera refuses to start.
if launch "$tmp/missing.log" "v4l2src device=$tmp/absent ! fakesink"; then
  fail "v4l2src started on a missing device"
fi
grep -q "Cannot identify device '$tmp/absent'." "$tmp/missing.log" || fail "no device error message"

# Controls: <device>.error posts a bus error.
: >"$cam.error"
if launch "$tmp/error.log" "v4l2src device=$cam ! fakesink"; then
  fail "the .error control did not stop the pipeline"
fi
grep -q 'stand-in camera error' "$tmp/error.log" || fail "no stand-in camera error on the bus"
rm -f "$cam.error"

# Controls: <device>.freeze holds the frames back. A second, free camera in the
# same pipeline shows that time passed while the frozen one delivered nothing
# (the sinks do not wait for each other's first frame: async=false).
frozen="$tmp/frozen"
free="$tmp/free"
mkdir "$frozen.d" "$free.d"
: >"$frozen"
: >"$frozen.freeze"
: >"$free"
frames_in() { local n; n=$(find "$1" -type f | wc -l); ((n >= $2)); }
read -r -a words <<<"v4l2src device=$frozen ! image/jpeg,width=160,height=120,framerate=[ 29/1, 31/1 ] ! multifilesink async=false location=$frozen.d/%05d.jpg  v4l2src device=$free ! image/jpeg,width=160,height=120,framerate=[ 29/1, 31/1 ] ! multifilesink async=false location=$free.d/%05d.jpg"
# On SIGINT, -e lets both files end cleanly. Without --foreground, timeout passes a signal to its
# child and then to its whole process group: gst-launch-1.0 would get SIGINT twice, and the second,
# arriving once its handler is gone (its main loop ran in between on a loaded machine), kills it
# with status 130. --foreground passes it to the child alone.
timeout --foreground -k 30 90 gst-launch-1.0 -e "${words[@]}" >"$tmp/freeze.log" 2>&1 &
bg_pid=$!
wait_for 30 frames_in "$free.d" 15 || fail "the free camera delivered no frames"
frames_in "$frozen.d" 1 && fail "the frozen camera delivered frames"
rm -f "$frozen.freeze"
wait_for 30 frames_in "$frozen.d" 1 || fail "the camera did not thaw"
kill -INT "$bg_pid"
wait "$bg_pid" || fail "the freeze pipeline did not end cleanly (status $?): $(tail -n 5 "$tmp/freeze.log")"
bg_pid=""

# 5. Encoder registration follows ORVANE_STANDIN_ENCODERS (one registry per variant).
if ORVANE_STANDIN_ENCODERS= GST_REGISTRY_1_0="$tmp/registry-none.bin" gst-inspect-1.0 vah264enc >/dev/null 2>&1; then
  fail "vah264enc registered with an empty encoder list"
fi
ORVANE_STANDIN_ENCODERS= GST_REGISTRY_1_0="$tmp/registry-none.bin" gst-inspect-1.0 v4l2src >/dev/null 2>&1 ||
  fail "v4l2src missing with an empty encoder list"
ORVANE_STANDIN_ENCODERS=vah264lpenc GST_REGISTRY_1_0="$tmp/registry-lp.bin" gst-inspect-1.0 vah264lpenc >/dev/null 2>&1 ||
  fail "vah264lpenc not registered when listed"
if ORVANE_STANDIN_ENCODERS=vah264lpenc GST_REGISTRY_1_0="$tmp/registry-lp.bin" gst-inspect-1.0 vah264enc >/dev/null 2>&1; then
  fail "vah264enc registered when only vah264lpenc is listed"
fi

# 6. A device listed in /dev/snd/standin-refuse is refused, in a private mount
# namespace so the machine's /dev/snd is left alone. The list is re-read at
# every start: the same device works before it is listed.
cat >"$tmp/refuse.sh" <<'EOF'
set -eu
mkdir -p /dev/snd
mount -t tmpfs tmpfs /dev/snd
: >/dev/snd/standin-refuse
run() { timeout -k 10 60 gst-launch-1.0 -e alsasrc device=hw:7,0 provide-clock=false ! audioconvert ! fakesink num-buffers=5 >"$1" 2>&1; }
run "$TMPDIR_SMOKE/refuse-before.log" || { echo "alsasrc refused an unlisted device" >&2; exit 1; }
printf 'hw:3,0\nhw:7,0\n' >/dev/snd/standin-refuse
if run "$TMPDIR_SMOKE/refuse-after.log"; then echo "alsasrc started on a refused device" >&2; exit 1; fi
grep -q "Could not open audio device 'hw:7,0'" "$TMPDIR_SMOKE/refuse-after.log" || { echo "no refusal message" >&2; exit 1; }
EOF
TMPDIR_SMOKE="$tmp" unshare -m bash "$tmp/refuse.sh" || fail "alsasrc refusal"

echo "standins smoke: ok"
