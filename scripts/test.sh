#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: a plain build in build/ and an
# address/undefined-behaviour sanitizer build in build-asan/; runs the short form of the fault
# and soak runs after the plain tests; then runs every fuzz target for FUZZ_SECONDS (default 30)
# each.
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

echo "== fault and soak runs (short form)"
bash tests/soak/run.sh short "$root/build"

echo "== sanitizer build"
bash scripts/build.sh "$root/build-asan" -DORVANE_WERROR=ON -DORVANE_SANITIZE=ON
# Leaks are checked, in the test binaries at their exit and in the services before their final
# _exit. GLib's slice allocator would hide a leaked object inside its own slabs, so every
# allocation goes through malloc; full stacks let the suppressions name library frames.
export G_SLICE=always-malloc
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j"$test_jobs" --timeout 600)

echo "== fuzzing"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
