/*
 * Tests the microphone logic: `micStep` turns the push-to-talk `State`, the last release time and
 * what was last applied into target mic and duck states, a flag to apply them, and a flag for the
 * mic. The helpers render the mode, the JSON state file and the log lines.
 */
#include "intercom/mic.h"

#include <gtest/gtest.h>

using namespace orvane::intercom;
using orvane::pttstate::Mode;
using orvane::pttstate::State;

namespace {

// Times are in nanoseconds, so `now` is 500 s.
constexpr int64_t ms = 1000000;
const int64_t now = 500000 * ms;

State open(Mode m, const std::string& owner) { return State{true, m, owner, {}}; }

// `mic` follows whether the state is open. `duck` stays on for 800 ms after release (on at 799 ms,
// off at 800 ms). `apply` is set on the first run or when either value differs from what was
// applied. `micBlock` is set on the first run or when `mic` changes.
TEST(MicStep, Table) {
  struct Case {
    const char* name;
    State st;
    int64_t lastRelease;
    bool micApplied, duckApplied, first;
    MicStep want;
  } cases[] = {
      {"first run, nothing open", State{}, 0, false, false, true, {false, false, true, true}},
      {"idle", State{}, 0, false, false, false, {false, false, false, false}},
      {"opens", open(Mode::Lock, "jabra"), 0, false, false, false, {true, true, true, true}},
      {"stays open", open(Mode::Hold, "x"), 0, true, true, false, {true, true, false, false}},
      {"released now", State{}, now, true, true, false, {false, true, true, true}},
      {"hang-over", State{}, now - 799 * ms, false, true, false, {false, true, false, false}},
      {"hang-over ends", State{}, now - 800 * ms, false, true, false, {false, false, true, false}},
      {"long after", State{}, now - 5000 * ms, false, false, false, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    const MicStep s = micStep(c.st, c.lastRelease, now, c.micApplied, c.duckApplied, c.first);
    EXPECT_EQ(s.mic, c.want.mic) << c.name;
    EXPECT_EQ(s.duck, c.want.duck) << c.name;
    EXPECT_EQ(s.apply, c.want.apply) << c.name;
    EXPECT_EQ(s.micBlock, c.want.micBlock) << c.name;
  }
}

// The mode text is empty when nothing is talking.
TEST(MicStep, ModeText) {
  EXPECT_EQ(micMode(open(Mode::Hold, "a"), true), "hold");
  EXPECT_EQ(micMode(open(Mode::Lock, "a"), true), "lock");
  EXPECT_EQ(micMode(State{}, false), "");
}

TEST(MicStateFile, Text) {
  EXPECT_EQ(micStateText({}, "", "", false), "{\"channels\":null,\"mode\":\"\",\"source\":\"\",\"talking\":false}\n");
  EXPECT_EQ(micStateText({"A", "B<&>"}, "lock", "usb:\"Foot\"", true),
            "{\"channels\":[\"A\",\"B\\u003c\\u0026\\u003e\"],\"mode\":\"lock\",\"source\":\"usb:\\\"Foot\\\"\","
            "\"talking\":true}\n");
}

// Control bytes in the owner are written as `\x1b`, and the lock time is given in seconds.
TEST(MicLines, Texts) {
  EXPECT_EQ(micOpenLine("jabra", "lock", {"A", "B"}), "micro OUVERT par jabra (lock) — half-duplex sur [A,B]");
  EXPECT_EQ(micOpenLine("ble\x1b", "hold", {}), "micro OUVERT par ble\\x1b (hold) — half-duplex sur []");
  EXPECT_EQ(lockExpiredLine(120), "⏱ verrou parlé expiré (120 s) — micro fermé");
}

}  // namespace
