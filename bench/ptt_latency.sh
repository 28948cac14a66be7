#!/usr/bin/env bash
# Push-to-talk latency of orvane-intercom: sends a "toggle" datagram on the control socket and
# times (1) the talk gate opening, seen as the mute-LED record (EV_LED, LED_MUTE, 0) that the
# microphone step writes to the headset's event node right after setting the gate, and
# (2) intercom.state showing "talking":true; then closes again and waits for both to show it.
# Over many presses it prints the median and the 99th percentile of both (goal: at most one
# 100 ms tick, median under 60 ms).
# The control room (srtroute) receives the talk stream as in service: a talk unit without a peer
# fails and is rebuilt every few seconds, holding the main loop each time, so the figures would
# time the rebuilds instead. The bench stops with an error when the control room does not run,
# when the talk unit does not connect to it, or when it connects again during the presses.
# Runs the real program on a stand-in headset (the stand-in GStreamer plugin; its event node is a
# pseudo-terminal whose other side the bench reads) in a private mount and network namespace, so
# it needs root and a build in build/ (scripts/build.sh), or in ORVANE_BUILD.
# Usage: bench/ptt_latency.sh [PRESSES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source "$root/scripts/standin-sandbox.sh"
in_private_namespaces "$0" "$@"

presses="${1:-200}"
build="${ORVANE_BUILD:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

room="$build/standins/bin/srtroute"
[ -x "$room" ] || { echo "ptt_latency: $room missing (it needs libsrt's development files)" >&2; exit 1; }

# The stand-in headset (a duplex card) and the stand-in GStreamer plugin.
standin_sandbox "$root" "$build" "$work" >/dev/null
printf 'PCR=127.0.0.1\nPORT=9000\nPUD=BENCH\nTALK=A\nLOCK_TIMEOUT=0\n' >"$work/intercom.env"
# The control room's source for listening units: one second of Opus in MPEG-TS (the bench listens
# to nothing, but the server serves no one without it).
gst-launch-1.0 -q audiotestsrc num-buffers=50 ! opusenc ! mpegtsmux ! filesink location="$work/source.ts" >/dev/null
[ -s "$work/source.ts" ] || { echo "ptt_latency: could not make the control room's source" >&2; exit 1; }

python3 - "$build/orvane-intercom" "$work/intercom.env" "$presses" "$room" "$work" \
  /dev/input/by-id/usb-Demo_Headset_H1-event-if03 <<'PY'
import os, random, selectors, socket, statistics, subprocess, sys, time, tty

prog, cfg, presses, room_prog, work, event_link = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
state = "/dev/shm/zelv-orvane/intercom.state"
ctl = "/dev/shm/zelv-orvane/intercom.sock"
published_file = os.path.join(work, "BENCH_MIC.ts")

def led_record(value):
    # struct input_event with a zero time stamp: EV_LED (0x11), LED_MUTE (7), value.
    return bytes(16) + bytes([0x11, 0, 7, 0, value, 0, 0, 0])
LED_OPEN, LED_MUTED = led_record(0), led_record(1)

sel = selectors.DefaultSelector()

class Lines:
    """The lines a child writes on a pipe, read without blocking."""
    def __init__(self, name, pipe):
        self.name, self.pipe, self.pending, self.lines = name, pipe, b"", []
        os.set_blocking(pipe.fileno(), False)
        sel.register(pipe, selectors.EVENT_READ, self)
    def take(self):
        data = self.pipe.read()
        if data == b"":  # the child ended
            sel.unregister(self.pipe)
        self.pending += data or b""
        *done, self.pending = self.pending.split(b"\n")
        self.lines += [l.decode(errors="replace") for l in done]
    def count(self, text):
        return sum(text in l for l in self.lines)
    def tail(self):
        return "\n".join(f"  {self.name}: {l}" for l in self.lines[-15:])

class Node:
    """The master side of the headset's event node: what the program writes there (LED records)."""
    def __init__(self, fd):
        self.fd, self.got = fd, b""
        sel.register(fd, selectors.EVENT_READ, self)
    def take(self):
        self.got += os.read(self.fd, 4096)

def pump(timeout):
    """Reads whatever the children and the node have; returns when something came or at timeout."""
    for key, _ in sel.select(timeout):
        key.data.take()

def fail(why):
    print(f"ptt_latency: {why}", file=sys.stderr)
    for src in (intercom, room):
        if src is not None:
            print(src.tail(), file=sys.stderr)
    sys.exit(1)

def wait_for(cond, seconds, why):
    deadline = time.monotonic() + seconds
    while not cond():
        if time.monotonic() >= deadline:
            fail(why)
        pump(0.01)

def state_shows(talking):
    want = b'"talking":true' if talking else b'"talking":false'
    try:
        with open(state, "rb") as f:
            return want in f.read()
    except OSError:
        return False

# The headset's event node: a pseudo-terminal in raw mode; the by-id link points at its slave.
master, slave = os.openpty()
tty.setraw(slave)
os.unlink(event_link)
os.symlink(os.ttyname(slave), event_link)
node = Node(master)

intercom = room = None
procs = []
try:
    room_proc = subprocess.Popen([room_prog, "9000", work, os.path.join(work, "source.ts"), "1000"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    procs.append(room_proc)
    room = Lines("srtroute", room_proc.stdout)
    wait_for(lambda: room.count("listening 9000") or room_proc.poll() is not None, 30,
             "the control room did not start listening")
    if room_proc.poll() is not None:
        fail(f"the control room ended at start (status {room_proc.returncode})")

    proc = subprocess.Popen([prog, "-config", cfg], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    procs.append(proc)
    intercom = Lines("intercom", proc.stdout)
    wait_for(lambda: intercom.count("up: démarré") or proc.poll() is not None, 30, "the talk unit did not start")
    if proc.poll() is not None:
        fail(f"orvane-intercom ended at start (status {proc.returncode})")
    wait_for(lambda: room.count("publish BENCH_MIC connected"), 30,
             "the control room did not accept the talk unit's connection")
    # The first microphone step: closed, mute LED lit, state file written.
    wait_for(lambda: LED_MUTED in node.got, 10, "no mute-LED record on the headset's event node")
    wait_for(lambda: state_shows(False), 10, "intercom.state does not show the closed microphone")

    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    gate, published = [], []
    rng = random.Random(10)
    for i in range(presses):
        seen = len(node.got)
        sent = time.monotonic()
        sock.sendto(b'{"organ":"bench","event":"toggle"}', ctl)
        t_gate = t_file = None
        while t_gate is None or t_file is None:
            now = time.monotonic()
            if now - sent > 5:
                fail(f"press {i}: the microphone did not open (gate {t_gate}, state file {t_file})")
            pump(0.0005)
            now = time.monotonic()
            if t_gate is None and node.got.find(LED_OPEN, seen) >= 0:
                t_gate = now
            if t_file is None and state_shows(True):
                t_file = now
        gate.append((t_gate - sent) * 1000)
        published.append((t_file - sent) * 1000)
        seen = len(node.got)
        sock.sendto(b'{"organ":"bench","event":"toggle"}', ctl)
        wait_for(lambda: node.got.find(LED_MUTED, seen) >= 0 and state_shows(False), 5,
                 f"press {i}: the microphone did not close")
        # Presses land at random phases of the 100 ms tick.
        pause = time.monotonic() + rng.uniform(0, 0.1)
        while time.monotonic() < pause:
            pump(max(0.0, pause - time.monotonic()))

    # The talk unit kept its one connection: no rebuild was timed.
    pump(0)
    if room_proc.poll() is not None:
        fail(f"the control room ended during the presses (status {room_proc.returncode})")
    if room.count("publish BENCH_MIC connected") != 1 or room.count("publish BENCH_MIC closed"):
        fail("the talk unit reconnected during the presses: the figures would time its rebuilds")
    if any("up: ⚠" in l for l in intercom.lines):
        fail("the talk unit failed during the presses")
    if not os.path.exists(published_file) or os.path.getsize(published_file) == 0:
        fail("the control room received nothing from the talk unit")

    def p99(v):
        s = sorted(v)
        return s[min(len(s) - 1, int(round(0.99 * (len(s) - 1))))]

    for name, v in (("datagram -> talk gate open", gate), ("datagram -> intercom.state", published)):
        print(f"{name:28s} median {statistics.median(v):6.1f} ms   p99 {p99(v):6.1f} ms   "
              f"min {min(v):5.1f} ms   ({len(v)} presses)")
    ok = all(statistics.median(v) < 60 and p99(v) <= 100 for v in (gate, published))
    print("goal (median < 60 ms, p99 <= one 100 ms tick):", "met" if ok else "NOT met")
    # For bench/run, in the form of bench_row: this benchmark's peer is its goal.
    print(f"BENCH ptt-gate-median ms {statistics.median(gate):.1f} goal-median 60")
    print(f"BENCH ptt-gate-p99 ms {p99(gate):.1f} goal-one-tick 100")
    print(f"BENCH ptt-state-median ms {statistics.median(published):.1f} goal-median 60")
    print(f"BENCH ptt-state-p99 ms {p99(published):.1f} goal-one-tick 100")
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
PY
