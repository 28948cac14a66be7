#!/usr/bin/env bash
# Rewraps one 120 s segment (720p H.264 at a constant 4 Mb/s and Opus, cut by splitmuxsink over
# mpegtsmux the way the recorder writes them) into an MP4 with `orvane-rec remux` and with
# `ffmpeg -i src.ts -c copy -movflags +faststart dst.mp4`, with a plain `cp` of the segment as the
# floor, and prints wall and CPU time of each and the ratios remux/ffmpeg (goal: at most 1.0).
# Needs a build in build/ (scripts/build.sh).
# Usage: bench/remux_vs_ffmpeg.sh [SECONDS] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
seconds="${1:-120}"
runs="${2:-5}"
build="$root/build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

frames=$((seconds * 30))
buffers=$((seconds * 50))  # 20 ms Opus frames of 960 samples at 48 kHz
gst-launch-1.0 -q -e \
  videotestsrc num-buffers="$frames" pattern=smpte horizontal-speed=3 ! video/x-raw,width=1280,height=720,framerate=30/1 ! \
  x264enc speed-preset=ultrafast pass=cbr bitrate=4000 key-int-max=60 ! h264parse config-interval=-1 ! mux.video \
  audiotestsrc num-buffers="$buffers" samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! opusparse ! mux.audio_0 \
  splitmuxsink name=mux muxer-factory=mpegtsmux location="$work/seg_%03d.ts" max-size-time=$(((seconds + 60) * 1000000000))
src="$work/seg_000.ts"
echo "segment: $(stat -c %s "$src") bytes; $(ffprobe -v quiet -show_entries stream=codec_name:format=duration -of csv=p=0 "$src" | sort -u | tr '\n' ' ')"

# measure NAME COMMAND...: runs the command $runs times (the output removed before each run);
# prints "wall_seconds cpu_seconds" summed over the runs.
measure() {
  local name="$1"
  shift
  local wall=0 cpu=0 i
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out.$name"
    /usr/bin/time -f "%e %U %S" -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" ||
      { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
    read -r w u s <"$work/$name.time"
    wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { print a + b }')
    cpu=$(awk -v a="$cpu" -v b="$u" -v c="$s" 'BEGIN { print a + b + c }')
  done
  echo "$wall $cpu"
}

# Read the segment once so that no run pays for the disk alone.
cat "$src" >/dev/null
read -r cp_wall cp_cpu < <(measure cp cp "$src" "$work/out.cp")
read -r rx_wall rx_cpu < <(measure remux "$build/orvane-rec" remux "$src" "$work/out.remux")
read -r ff_wall ff_cpu < <(measure ffmpeg ffmpeg -nostdin -loglevel error -y -i "$src" -c copy -movflags +faststart -f mp4 "$work/out.ffmpeg")

echo "MP4 streams: remux $(ffprobe -v quiet -show_entries stream=codec_name -of csv=p=0 "$work/out.remux" | tr '\n' ' ')," \
  "ffmpeg $(ffprobe -v quiet -show_entries stream=codec_name -of csv=p=0 "$work/out.ffmpeg" | tr '\n' ' ')"
printf "%d runs each          wall      cpu\n" "$runs"
printf "cp (floor):       %7.2f s %7.2f s\n" "$cp_wall" "$cp_cpu"
printf "orvane-rec remux: %7.2f s %7.2f s\n" "$rx_wall" "$rx_cpu"
printf "ffmpeg -c copy:   %7.2f s %7.2f s\n" "$ff_wall" "$ff_cpu"
awk -v a="$rx_wall" -v b="$ff_wall" -v c="$rx_cpu" -v d="$ff_cpu" \
  'BEGIN { printf "ratio remux/ffmpeg: wall %.3f  cpu %.3f  (goal <= 1.0)\n", a / b, c / d }'
# Summed over the runs.
bench_row remux-wall s "$rx_wall" ffmpeg-faststart "$ff_wall"
bench_row remux-cpu s "$rx_cpu" ffmpeg-faststart "$ff_cpu"
bench_row remux-wall s "$rx_wall" cp "$cp_wall"
