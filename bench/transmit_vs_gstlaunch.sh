#!/usr/bin/env bash
# Runs orvane-transmit and gst-launch-1.0 with the same pipeline text on the stand-in camera,
# encoder and sound card for the same time, each towards a local SRT listener, and prints the
# ratio of their CPU time and peak memory (goal: within 1.05). Needs root (private mount and
# network namespace) and a build in build/ (scripts/build.sh).
# Usage: bench/transmit_vs_gstlaunch.sh [SECONDS] [WIDTHxHEIGHT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source "$root/scripts/standin-sandbox.sh"
source "$root/bench/lib.sh"
in_private_namespaces "$0" "$@"

seconds="${1:-20}"
size="${2:-1280x720}"
width="${size%x*}"
height="${size#*x}"
case "$size" in
  1920x1080 | 1280x720 | 640x480 | 320x240) ;;
  # Any other size makes the transmitter capture a larger mode and scale, so the two programs
  # would no longer run the same pipeline text.
  *) echo "size must be one the stand-in camera offers: 1920x1080 1280x720 640x480 320x240" >&2; exit 2 ;;
esac
build="$root/build"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

standin_sandbox "$root" "$build" "$work"

cat >"$work/cam1.env" <<CONF
device=$cam
host=127.0.0.1
streamid=publish:BENCH
width=$width
height=$height
bitrate=4000
chan=cam1
stats_interval=0
CONF

gst-launch-1.0 -q srtsrc uri="srt://127.0.0.1:8890?mode=listener" wait-for-connection=true keep-listening=true ! \
  fakesink sync=false &

# Build the plugin registry once, so neither run pays for the scan.
gst-inspect-1.0 vah264enc >/dev/null
desc="$("$build/orvane-bench-desc" "$work/cam1.env" NV12 hw:1,0)"

read -r tx_cpu tx_mem < <(measure_for "$seconds" "$work" transmit "$build/orvane-transmit" --config "$work/cam1.env")
read -r gl_cpu gl_mem < <(measure_for "$seconds" "$work" gstlaunch gst-launch-1.0 -q $desc)

echo "pipeline: $desc"
printf "orvane-transmit: cpu %6.2f s  peak %8d KiB\n" "$tx_cpu" "$tx_mem"
printf "gst-launch-1.0:  cpu %6.2f s  peak %8d KiB\n" "$gl_cpu" "$gl_mem"
awk -v a="$tx_cpu" -v b="$gl_cpu" -v c="$tx_mem" -v d="$gl_mem" \
  'BEGIN { printf "ratio cpu %.3f  ratio peak memory %.3f  (goal <= 1.05)\n", a / b, c / d }'
bench_row transmit-cpu s "$tx_cpu" gst-launch-1.0 "$gl_cpu"
bench_row transmit-peak-memory KiB "$tx_mem" gst-launch-1.0 "$gl_mem"
