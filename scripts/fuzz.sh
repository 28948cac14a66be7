#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour sanitizers) in
# build-fuzz/ and runs each for SECONDS (default 60) on a copy of its seed corpus. A crash, a
# sanitizer report or a leak fails the run; the input that caused it is left in
# build-fuzz/findings/<target>/ to become a unit-test case.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true

bash scripts/setup.sh
dir="$root/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON >/dev/null
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for src in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

# Leaks inside GLib's and GStreamer's own process-lifetime allocations are named in the
# suppression file; everything else fails.
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
total_execs=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="$dir/corpus/$name"
  findings="$dir/findings/$name"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$work/"; fi
  log="$dir/$t.log"
  if "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" >"$log" 2>&1; then
    execs="$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)"
    total_execs=$((total_execs + execs))
    echo "fuzz $t: ok, $execs executions in ${seconds}s"
  else
    echo "fuzz $t: FAILED (see $log; input in $findings/)"
    tail -n 40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzzing: ${#targets[@]} targets, $total_execs executions in all"
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
