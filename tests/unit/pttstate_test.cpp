/*
 * Drives the PTT Arbiter through scripted sequences of events from named organs. After each step
 * it checks whether the state changed, whether the channel is open, its mode, its owner and the
 * list of holders. Each script starts from New() and moves the clock one second per step. Separate
 * tests cover CheckTimeout: a latched channel closes only once strictly more than the timeout has
 * passed since the last Open, and a timeout of zero or less turns timing out off. A held channel
 * never times out, and extreme values must give false.
 */
#include "pttstate/arbiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace orvane::pttstate;
using namespace std::chrono_literals;

namespace {

// A start well past the clock's epoch, so an OpenedAt equal to TimePoint{} can only mean closed,
// never a real opening time.
const TimePoint t0 = TimePoint{} + 1000s;

// One event and what must follow it. The rows show that changed is true only when Open flips: a
// second holder, a replaced owner or a switch from Hold to Lock all give false.
struct Step {
  std::string organ;
  Kind kind;
  bool changed;
  bool open;
  Mode mode;
  std::string owner;
  std::vector<std::string> holders;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

class ArbiterScripts : public ::testing::TestWithParam<Script> {};

TEST_P(ArbiterScripts, FollowTheTable) {
  Arbiter a = New();
  TimePoint now = t0;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& s = GetParam().steps[i];
    now += 1s;
    auto [st, changed] = a.Apply(s.organ, s.kind, now);
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(changed, s.changed);
    EXPECT_EQ(st.Open, s.open);
    EXPECT_EQ(st.Mode, s.mode);
    EXPECT_EQ(st.Owner, s.owner);
    // The state returned by Apply must equal what state() reports afterward, so the two cannot
    // drift apart.
    EXPECT_EQ(st, a.state());
    // A closed state must also clear OpenedAt; this is checked on every closed step of every
    // script.
    if (!st.Open) {
      EXPECT_EQ(st.OpenedAt, TimePoint{});
    }
    // holders() is copied into a vector so that the order of holders, oldest first in these
    // scripts, is compared as well.
    EXPECT_EQ(std::vector<std::string>(a.holders().begin(), a.holders().end()), s.holders);
  }
}

const auto L = Mode::Lock;
const auto H = Mode::Hold;

// The scripts show that a HoldEnd from an organ that holds nothing is ignored and holds are
// ignored while latched. Open or Toggle over a hold drops every holder, Close and Kill close the
// channel whoever sends them, and kinds outside the enum change nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ArbiterScripts,
    ::testing::Values(
        Script{"toggle_opens_and_closes",
               {{"A", Kind::Toggle, true, true, L, "A", {}}, {"B", Kind::Toggle, true, false, L, "", {}}}},
        Script{"two_holders",
               {{"A", Kind::HoldStart, true, true, H, "A", {"A"}},
                {"B", Kind::HoldStart, false, true, H, "A", {"A", "B"}},
                {"A", Kind::HoldEnd, false, true, H, "A", {"B"}},
                {"B", Kind::HoldEnd, true, false, L, "", {}}}},
        Script{"holdend_from_stranger",
               {{"A", Kind::HoldStart, true, true, H, "A", {"A"}}, {"X", Kind::HoldEnd, false, true, H, "A", {"A"}}}},
        Script{"hold_while_latched_ignored",
               {{"A", Kind::Toggle, true, true, L, "A", {}},
                {"B", Kind::HoldStart, false, true, L, "A", {}},
                {"B", Kind::HoldEnd, false, true, L, "A", {}}}},
        Script{"open_while_held_latches",
               {{"A", Kind::HoldStart, true, true, H, "A", {"A"}},
                {"B", Kind::Open, false, true, L, "B", {}},
                {"A", Kind::HoldEnd, false, true, L, "B", {}}}},
        Script{"open_twice_replaces_owner",
               {{"A", Kind::Open, true, true, L, "A", {}}, {"B", Kind::Open, false, true, L, "B", {}}}},
        Script{"toggle_while_held_drops_holders",
               {{"A", Kind::HoldStart, true, true, H, "A", {"A"}},
                {"B", Kind::HoldStart, false, true, H, "A", {"A", "B"}},
                {"C", Kind::Toggle, true, false, L, "", {}},
                {"B", Kind::HoldEnd, false, false, L, "", {}}}},
        Script{"close_and_kill",
               {{"A", Kind::Close, false, false, L, "", {}},
                {"A", Kind::Kill, false, false, L, "", {}},
                {"A", Kind::HoldStart, true, true, H, "A", {"A"}},
                {"Z", Kind::Kill, true, false, L, "", {}},
                {"A", Kind::Open, true, true, L, "A", {}},
                {"Z", Kind::Close, true, false, L, "", {}}}},
        Script{"unknown_kinds",
               {{"A", static_cast<Kind>(6), false, false, L, "", {}},
                {"A", static_cast<Kind>(-1), false, false, L, "", {}},
                {"A", Kind::Toggle, true, true, L, "A", {}},
                {"A", static_cast<Kind>(99), false, true, L, "A", {}}}},
        Script{"holdend_while_closed",
               {{"A", Kind::HoldEnd, false, false, L, "", {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Arbiter, NewIsClosed) {
  Arbiter a = New();
  EXPECT_EQ(a.state(), State{});
  // Even with a one-nanosecond timeout and a time far later, a closed arbiter reports no timeout.
  EXPECT_FALSE(a.CheckTimeout(t0 + 1000000s, 1ns));
}

TEST(Arbiter, OpenRestartsOpenedAt) {
  Arbiter a = New();
  a.Apply("A", Kind::Open, t0);
  auto [st, changed] = a.Apply("B", Kind::Open, t0 + 100s);
  EXPECT_FALSE(changed);
  EXPECT_EQ(st.OpenedAt, t0 + 100s);
  EXPECT_FALSE(a.CheckTimeout(t0 + 220s, 120s));  // 120 s after the second Open, not the first
  EXPECT_TRUE(a.CheckTimeout(t0 + 220s + 1ns, 120s));
}

TEST(Arbiter, LockTimeoutIsStrict) {
  Arbiter a = New();
  a.Apply("A", Kind::Toggle, t0);
  // Exactly the timeout after opening is not yet past it; one nanosecond more closes the channel
  // and returns it to the default State.
  EXPECT_FALSE(a.CheckTimeout(t0 + 120s, 120s));
  EXPECT_TRUE(a.state().Open);
  EXPECT_TRUE(a.CheckTimeout(t0 + 120s + 1ns, 120s));
  EXPECT_EQ(a.state(), State{});
  EXPECT_FALSE(a.CheckTimeout(t0 + 500s, 120s));  // already closed
}

TEST(Arbiter, TimeoutOffAndHeldNeverTimeOut) {
  Arbiter latched = New();
  latched.Apply("A", Kind::Toggle, t0);
  // Zero and negative timeouts both mean no timeout at all, however long the channel stays
  // latched.
  EXPECT_FALSE(latched.CheckTimeout(t0 + 100000s, 0s));
  EXPECT_FALSE(latched.CheckTimeout(t0 + 100000s, -5s));
  EXPECT_TRUE(latched.state().Open);

  Arbiter held = New();
  held.Apply("A", Kind::HoldStart, t0);
  EXPECT_FALSE(held.CheckTimeout(t0 + 100000s, 1s));
  EXPECT_TRUE(held.state().Open);
}

TEST(Arbiter, SaturatedTimeoutNeverOverflows) {
  Arbiter a = New();
  a.Apply("A", Kind::Toggle, t0);
  // The largest time point with the largest duration must still give false rather than a wrapped
  // result that reads as expired.
  EXPECT_FALSE(a.CheckTimeout(TimePoint::max(), std::chrono::nanoseconds::max()));
}

}  // namespace
