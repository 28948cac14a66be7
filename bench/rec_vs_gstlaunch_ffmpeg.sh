#!/usr/bin/env bash
# Records the same live SRT stream (H.264 and Opus in MPEG-TS, played by gst-launch-1.0 as the
# transmitter's monitor listener on 127.0.0.1:9001) for the same time with orvane-rec, with
# gst-launch-1.0 running the recorder's own pipeline text, and with ffmpeg's stream copy into
# segments; prints CPU time and peak memory and their ratios (goal: at most 1.05 against
# gst-launch-1.0, at most 1.0 against ffmpeg). Needs root (private mount and network namespace)
# and a build in build/ (scripts/build.sh).
# Usage: bench/rec_vs_gstlaunch_ffmpeg.sh [SECONDS] [WIDTHxHEIGHT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source "$root/scripts/standin-sandbox.sh"
source "$root/bench/lib.sh"
in_private_namespaces "$0" "$@"

seconds="${1:-30}"
size="${2:-1280x720}"
width="${size%x*}"
height="${size#*x}"
build="$root/build"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
# The recorder's fixed run-time directory, private to this namespace.
mount -t tmpfs tmpfs /dev/shm
mkdir -p /dev/shm/zelv-orvane/rec

gst-launch-1.0 -q videotestsrc is-live=true pattern=ball ! "video/x-raw,width=$width,height=$height,framerate=30/1" ! \
  x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=4000 ! h264parse ! \
  mpegtsmux name=m alignment=7 ! srtsink uri="srt://127.0.0.1:9001?mode=listener" wait-for-connection=false sync=false \
  audiotestsrc is-live=true ! audioconvert ! opusenc ! m. >/dev/null 2>&1 &
sleep 2

mkdir -p "$work/rec" "$work/gst/cam1" "$work/ffmpeg"
printf 'DIR=%s\nSEGMENT_SECONDS=10\nSTOP_FREE_GB=1\n' "$work/rec" >"$work/rec.env"
desc="$("$build/orvane-bench-rec-desc" cam1 "$work/rec.env" "$work/gst/cam1/cam1_bench")"

echo project >/dev/shm/zelv-orvane/rec/cam1.rec
read -r rec_cpu rec_mem < <(measure_for "$seconds" "$work" rec "$build/orvane-rec" --config "$work/rec.env")
sleep 1
read -r gl_cpu gl_mem < <(measure_for "$seconds" "$work" gstlaunch gst-launch-1.0 -q -e $desc)
sleep 1
read -r ff_cpu ff_mem < <(measure_for "$seconds" "$work" ffmpeg ffmpeg -nostdin -loglevel error -i "srt://127.0.0.1:9001" -map 0 -c copy \
  -f segment -segment_time 10 -segment_format mpegts "$work/ffmpeg/cam1_%03d.ts")

echo "pipeline: $desc"
echo "recorded: orvane-rec $(ls "$work/rec/cam1" | grep -c '\.ts$') segments, gst-launch-1.0 $(ls "$work/gst/cam1" | grep -c '\.ts$'), ffmpeg $(ls "$work/ffmpeg" | grep -c '\.ts$')"
printf "orvane-rec:      cpu %6.2f s  peak %8d KiB\n" "$rec_cpu" "$rec_mem"
printf "gst-launch-1.0:  cpu %6.2f s  peak %8d KiB\n" "$gl_cpu" "$gl_mem"
printf "ffmpeg:          cpu %6.2f s  peak %8d KiB\n" "$ff_cpu" "$ff_mem"
awk -v a="$rec_cpu" -v b="$gl_cpu" -v c="$rec_mem" -v d="$gl_mem" \
  'BEGIN { printf "vs gst-launch-1.0: ratio cpu %.3f  ratio peak memory %.3f  (goal <= 1.05)\n", a / b, c / d }'
awk -v a="$rec_cpu" -v b="$ff_cpu" -v c="$rec_mem" -v d="$ff_mem" \
  'BEGIN { printf "vs ffmpeg:         ratio cpu %.3f  ratio peak memory %.3f  (goal <= 1.0)\n", a / b, c / d }'
bench_row rec-cpu s "$rec_cpu" gst-launch-1.0 "$gl_cpu"
bench_row rec-peak-memory KiB "$rec_mem" gst-launch-1.0 "$gl_mem"
bench_row rec-cpu s "$rec_cpu" ffmpeg-segment "$ff_cpu"
bench_row rec-peak-memory KiB "$rec_mem" ffmpeg-segment "$ff_mem"
