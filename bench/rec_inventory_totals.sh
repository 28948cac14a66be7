#!/usr/bin/env bash
# What the recorder pays for its state file's totals as the inventory grows: orvane-rec runs for
# the same time with one requested channel (no source: its unit retries) whose inventory holds
# 10 lines, then 262,800 lines (a year of 120 s segments, about 39 MB). Prints CPU time and peak
# memory of both runs (goal: at most twice the CPU and at most 10 MB more peak memory with the
# large inventory). Needs root (private mount namespace) and a build in build/.
# Usage: bench/rec_inventory_totals.sh [SECONDS] [LINES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source "$root/scripts/standin-sandbox.sh"
source "$root/bench/lib.sh"
in_private_namespaces "$0" "$@"

seconds="${1:-20}"
lines="${2:-262800}"
build="$root/build"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
mount -t tmpfs tmpfs /dev/shm
mkdir -p /dev/shm/zelv-orvane/rec
echo project >/dev/shm/zelv-orvane/rec/cam1.rec

# One inventory line as the recorder writes it, numbered.
inventory() {
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++)
      printf "{\"file\":\"cam1_20250101-000000_%03d.ts\",\"start\":\"2025-01-01T00:00:00+01:00\",\"end\":\"2025-01-01T00:02:00+01:00\",\"bytes\":%d,\"category\":\"project\"}\n", i, 150000000 + i
  }'
}

# run NAME LINES: the recorder on an inventory of LINES lines; prints "cpu peak" and checks that
# state.json counted every line.
run() {
  local dir="$work/$1"
  mkdir -p "$dir/cam1"
  inventory "$2" >"$dir/cam1/inventory.jsonl"
  printf 'DIR=%s\nSEGMENT_SECONDS=120\nSTOP_FREE_GB=0\n' "$dir" >"$work/$1.env"
  rm -f /dev/shm/zelv-orvane/rec/state.json
  local figures
  figures="$(measure_for "$seconds" "$work" "$1" "$build/orvane-rec" --config "$work/$1.env")"
  if ! grep -q "\"segments\":$2," /dev/shm/zelv-orvane/rec/state.json; then
    echo "rec_inventory_totals: state.json does not count the $2 lines:" >&2
    cat /dev/shm/zelv-orvane/rec/state.json >&2 || true
    exit 1
  fi
  echo "$figures"
}

read -r small_cpu small_mem < <(run small 10)
read -r big_cpu big_mem < <(run big "$lines")
printf "10 lines:      cpu %6.2f s  peak %8d KiB\n" "$small_cpu" "$small_mem"
printf "%d lines: cpu %6.2f s  peak %8d KiB\n" "$lines" "$big_cpu" "$big_mem"
awk -v a="$big_cpu" -v b="$small_cpu" -v c="$big_mem" -v d="$small_mem" \
  'BEGIN { printf "ratio cpu %.3f (goal <= 2)  peak memory %+d KiB (goal <= 10240)\n", a / b, c - d }'
bench_row rec-inventory-cpu s "$big_cpu" 10-line-inventory "$small_cpu"
bench_row rec-inventory-peak KiB "$big_mem" 10-line-inventory "$small_mem"
