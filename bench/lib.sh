# Sourced by the benchmarks of bench/.

# measure_for SECONDS WORK NAME COMMAND...: runs the command for SECONDS, then stops it with
# SIGINT (the services and gst-launch-1.0 -e end their files cleanly on it); prints
# "cpu_seconds peak_kib" of the command, user and system time together.
measure_for() {
  local seconds="$1" out="$2/$3.time"
  shift 3
  /usr/bin/time -f "%U %S %M" -o "$out" "$@" >/dev/null 2>&1 &
  local tpid=$!
  sleep "$seconds"
  pkill -INT -P "$tpid" 2>/dev/null || true
  wait "$tpid" || true
  # A command stopped by a signal may exit non-zero: time then writes a note line first.
  tail -n 1 "$out" | awk '{ printf "%.2f %d\n", $1 + $2, $3 }'
}

# bench_row ROW UNIT PROJECT PEER PEER_FIGURE: the line bench/run collects into its table.
bench_row() {
  echo "BENCH $1 $2 $3 $4 $5"
}
