// The intercom's pipeline unit against real GStreamer core and base elements (no device).
#include "intercom/unit.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvane::intercom;
using namespace std::chrono_literals;

namespace {

class UnitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  // Waits until the unit's queue holds `n` reports.
  static bool waitReports(Unit& u, size_t n, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (u.busErr.size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

constexpr const char* ShortStream = "audiotestsrc num-buffers=3 ! audioconvert ! fakesink name=asink";

TEST(UnitRules, Thinning) {
  EXPECT_EQ(startedTag(0), "démarré");
  EXPECT_EQ(startedTag(1), std::nullopt);
  EXPECT_EQ(startedTag(99), std::nullopt);
  EXPECT_EQ(startedTag(100), "reconstruit (#100)");
  EXPECT_EQ(startedTag(200), "reconstruit (#200)");
  for (int64_t n : {1, 100, 200, 1000}) EXPECT_TRUE(failureLogged(n)) << n;
  for (int64_t n : {2, 50, 99, 101, 199}) EXPECT_FALSE(failureLogged(n)) << n;
}

TEST(UnitRules, RetryStrictlyAfterThreeSeconds) {
  const TimePoint t = TimePoint{} + 1000s;
  EXPECT_TRUE(retryDue(std::nullopt, t));
  EXPECT_FALSE(retryDue(t, t + 3s));
  EXPECT_TRUE(retryDue(t, t + 3s + 1ns));
}

TEST_F(UnitTest, ParseErrorIsRefusedAndCountsNothing) {
  Unit u("down_A", "nosuchelement-orvane ! fakesink");
  EXPECT_FALSE(u.build());
  EXPECT_FALSE(u.pipe);
  EXPECT_EQ(u.gen, 0);
  EXPECT_EQ(u.rebuilds, 0);
}

TEST_F(UnitTest, RefusedStartKeepsGeneration) {
  Unit u("up", "fakesrc ! filesink location=/nonexistent-orvane/dir/file");
  EXPECT_FALSE(u.build());
  EXPECT_FALSE(u.pipe);
  EXPECT_EQ(u.gen, 1);
  EXPECT_EQ(u.rebuilds, 0);
}

TEST_F(UnitTest, EndOfStreamFailsAndRebuildsPaced) {
  Unit u("down_A", ShortStream);
  ASSERT_TRUE(u.build());
  ASSERT_TRUE(waitReports(u, 1));
  EXPECT_GE(u.plays->load(), 1);  // the first buffer reached `asink`

  const TimePoint t = Clock::now();
  u.tick(t);  // fails the pipeline, and the first retry comes at once
  EXPECT_EQ(u.rebuilds, 1);
  EXPECT_EQ(u.gen, 2);
  ASSERT_TRUE(u.pipe);
  EXPECT_EQ(u.lastRetry, t);

  ASSERT_TRUE(waitReports(u, 1));
  u.tick(t + 1s);
  EXPECT_EQ(u.rebuilds, 2);
  EXPECT_FALSE(u.pipe);  // the last retry is only 1 s back
  u.tick(t + 3s);
  EXPECT_FALSE(u.pipe);
  u.tick(t + 3s + 1ms);
  EXPECT_TRUE(u.pipe);
  EXPECT_EQ(u.gen, 3);
  ASSERT_TRUE(waitReports(u, 1));
  EXPECT_GE(u.plays->load(), 3);  // every build places a new probe
}

TEST_F(UnitTest, ReportsOfReplacedPipelinesAreDropped) {
  Unit u("down_B", "audiotestsrc is-live=true ! fakesink name=asink");
  ASSERT_TRUE(u.build());
  const int64_t live = u.gen;
  ASSERT_TRUE(u.busErr.trySend(orvane::busEvent{live - 1, "ancienne"}));
  u.tick(Clock::now());
  EXPECT_EQ(u.rebuilds, 0);
  EXPECT_TRUE(u.pipe);

  // Nine reports of the live pipeline: eight fit, one fails it, the rest are dropped.
  int accepted = 0;
  for (int i = 0; i < 9; ++i) accepted += u.busErr.trySend(orvane::busEvent{live, "boum"}) ? 1 : 0;
  EXPECT_EQ(accepted, 8);
  u.lastRetry = Clock::now();  // keep the rebuild out of this tick
  u.tick(Clock::now());
  EXPECT_EQ(u.rebuilds, 1);
  EXPECT_FALSE(u.pipe);
  EXPECT_EQ(u.busErr.size(), 0u);
}

TEST_F(UnitTest, TalkUnitGetsNoProbe) {
  Unit u("up", ShortStream);
  ASSERT_TRUE(u.build());
  ASSERT_TRUE(waitReports(u, 1));
  EXPECT_EQ(u.plays->load(), 0);
}

TEST_F(UnitTest, TeardownIsQuietAndIdempotent) {
  Unit u("down_C", "audiotestsrc is-live=true ! fakesink name=asink");
  ASSERT_TRUE(u.build());
  u.teardown();
  EXPECT_FALSE(u.pipe);
  EXPECT_FALSE(u.busCancel);
  u.teardown();
  EXPECT_EQ(u.gen, 1);
  EXPECT_EQ(u.rebuilds, 0);
}

}  // namespace
