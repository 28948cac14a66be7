#!/usr/bin/env bash
# Fault and soak runs of the three services, side by side (each in its own sandbox):
#   tests/soak/run.sh short|long [BUILD_DIR]
# short (a few minutes, run by scripts/test.sh): 3 listener restarts, 1 camera freeze and unplug,
#   3 source kills, 1 disk fill, 3 random SIGTERMs, a 4 s datagram flood at 10,000/s, 1 headset
#   replug.
# long (by hand, about 40 minutes): 20 listener restarts, 10 freezes and unplugs, 20 source kills,
#   5 fills, 20 SIGTERMs, a 30 s flood, 5 replugs; then resident memory after 30 minutes of each
#   service against its value after 5 minutes.
# Needs root (private namespaces) and a build (scripts/build.sh). Prints the figures of the run
# and fails when any run fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
form="${1:-}"
case "$form" in
  short|long) ;;
  *) echo "usage: tests/soak/run.sh short|long [BUILD_DIR]" >&2; exit 2 ;;
esac
build="${2:-$root/build}"
out="$build/soak"
mkdir -p "$out"
export ORVANE_SOAK="$form"

started=$(date +%s)
pids=()
names=()
for run in soak_transmit soak_rec soak_intercom; do
  if [ ! -x "$build/$run" ]; then
    echo "soak: $build/$run is not built" >&2
    exit 1
  fi
  "$build/$run" >"$out/$run.log" 2>&1 &
  pids+=("$!")
  names+=("$run")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "soak ${names[$i]}: ok"
  else
    echo "soak ${names[$i]}: FAILED (log: $out/${names[$i]}.log)"
    tail -n 60 "$out/${names[$i]}.log"
    failed=$((failed + 1))
  fi
done
echo "soak ($form) took $(( $(date +%s) - started )) s; figures:"
cat "$out"/soak_*.log | grep -E '^SOAK ' | sed 's/^SOAK /  /' || true
[ "$failed" -eq 0 ]
