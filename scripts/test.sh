#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: a plain build in build/ and an
# address/undefined-behaviour sanitizer build in build-asan/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
# End-to-end tests each start a GStreamer pipeline with a software encoder; keep them from
# starving each other on small machines.
test_jobs=$(( jobs > 2 ? jobs / 2 : 1 ))

echo "== plain build"
bash scripts/build.sh "$root/build" -DORVANE_WERROR=ON
(cd build && ctest --output-on-failure -j"$test_jobs" --timeout 600)

echo "== sanitizer build"
bash scripts/build.sh "$root/build-asan" -DORVANE_WERROR=ON -DORVANE_SANITIZE=ON
# GStreamer keeps process-lifetime allocations that the leak checker would report.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j"$test_jobs" --timeout 600)
