#!/usr/bin/env bash
# Push-to-talk latency of orvane-intercom: sends a "toggle" datagram on the control socket and
# times (1) the talk gate opening, seen as the green "micro OUVERT" line that the microphone step
# writes right after setting the gate, and (2) intercom.state showing "talking":true; then
# closes again and waits for the file to show it. Over many presses it prints the median and
# the 99th percentile of both (goal: at most one 100 ms tick, median under 60 ms).
# Runs the real program on a stand-in headset (the stand-in GStreamer plugin) in a private mount
# and network namespace, so it needs root and a build in build/ (scripts/build.sh).
# Usage: bench/ptt_latency.sh [PRESSES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source "$root/scripts/standin-sandbox.sh"
in_private_namespaces "$0" "$@"

presses="${1:-200}"
build="$root/build"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The stand-in headset (a duplex card) and the stand-in GStreamer plugin.
standin_sandbox "$root" "$build" "$work" >/dev/null
printf 'PCR=127.0.0.1\nPORT=9000\nPUD=BENCH\nTALK=A\nLOCK_TIMEOUT=0\n' >"$work/intercom.env"
# The control room receives the talk stream, as in service (a talk unit without a peer fails and
# is rebuilt every few seconds, which would time the rebuilds instead).
"$build/standins/bin/srtroute" 9000 "$work" /dev/null 1000 >/dev/null 2>&1 &

python3 - "$build/orvane-intercom" "$work/intercom.env" "$presses" <<'PY'
import os, random, socket, statistics, subprocess, sys, time, selectors

prog, cfg, presses = sys.argv[1], sys.argv[2], int(sys.argv[3])
state = "/dev/shm/zelv-orvane/intercom.state"
proc = subprocess.Popen([prog, "-config", cfg], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
os.set_blocking(proc.stdout.fileno(), False)
sel = selectors.DefaultSelector()
sel.register(proc.stdout, selectors.EVENT_READ)
pending = b""

def wait_line(text, deadline):
    global pending
    while True:
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if text in line:
                return time.monotonic()
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        for _ in sel.select(min(left, 0.001)):
            pending += proc.stdout.read() or b""

def wait_state(talking, deadline):
    want = b'"talking":true' if talking else b'"talking":false'
    while time.monotonic() < deadline:
        try:
            with open(state, "rb") as f:
                if want in f.read():
                    return time.monotonic()
        except OSError:
            pass
        time.sleep(0.0005)
    return None

try:
    if wait_line("up: démarré".encode(), time.monotonic() + 30) is None:
        sys.exit("the talk unit did not start")
    wait_state(False, time.monotonic() + 10)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    gate, published = [], []
    rng = random.Random(10)
    for i in range(presses):
        sent = time.monotonic()
        sock.sendto(b'{"organ":"bench","event":"toggle"}', "/dev/shm/zelv-orvane/intercom.sock")
        t_file = wait_state(True, sent + 5)
        t_gate = wait_line("micro OUVERT".encode(), sent + 5)
        if t_file is None or t_gate is None:
            sys.exit(f"press {i}: the microphone did not open")
        gate.append((t_gate - sent) * 1000)
        published.append((t_file - sent) * 1000)
        sock.sendto(b'{"organ":"bench","event":"toggle"}', "/dev/shm/zelv-orvane/intercom.sock")
        if wait_state(False, time.monotonic() + 5) is None:
            sys.exit(f"press {i}: the microphone did not close")
        # Presses land at random phases of the 100 ms tick.
        time.sleep(rng.uniform(0, 0.1))

    def p99(v):
        s = sorted(v)
        return s[min(len(s) - 1, int(round(0.99 * (len(s) - 1))))]

    for name, v in (("datagram -> talk gate open", gate), ("datagram -> intercom.state", published)):
        print(f"{name:28s} median {statistics.median(v):6.1f} ms   p99 {p99(v):6.1f} ms   "
              f"min {min(v):5.1f} ms   ({len(v)} presses)")
    ok = statistics.median(published) < 60 and p99(published) <= 100
    print("goal (median < 60 ms, p99 <= one 100 ms tick):", "met" if ok else "NOT met")
    # For bench/run, in the form of bench_row: this benchmark's peer is its goal.
    print(f"BENCH ptt-state-median ms {statistics.median(published):.1f} goal-median 60")
    print(f"BENCH ptt-state-p99 ms {p99(published):.1f} goal-one-tick 100")
finally:
    proc.terminate()
    proc.wait(10)
PY
