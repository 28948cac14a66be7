// The supervisor's pure decisions: the disk guard and the state file's text.
#include "rec/supervisor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "testdir.h"

using namespace orvane::rec;

// With a threshold of 8 GB the guard has a band: a guard that is not full trips only when free
// space is strictly below 8 and the total is nonzero, while a full one clears only when free space
// is above 8 + 2 = 10, so 9.5 and 10.0 both stay full with no event.
TEST(RecGuard, TripsBelowThresholdAndClearsAboveTheBand) {
  struct Case {
    bool full;
    double freeGb, totalGb;
    GuardResult want;
  };
  // Each row is one step from a known state, and an event appears only on a change of state. The
  // last row shows that a full guard seeing nothing at all stays full rather than clearing.
  const Case cases[] = {
      {false, 7.99, 100, {true, GuardEvent::Trip}},
      {false, 8.0, 100, {false, GuardEvent::None}},   // equal does not trip
      {false, 7.0, 0, {false, GuardEvent::None}},     // statfs failed: total 0
      {true, 9.5, 100, {true, GuardEvent::None}},
      {true, 10.0, 100, {true, GuardEvent::None}},    // equal to threshold + 2 does not clear
      {true, 10.01, 100, {false, GuardEvent::Clear}},
      {true, 10.01, 0, {false, GuardEvent::Clear}},   // the total is not looked at
      {true, 0, 0, {true, GuardEvent::None}},
  };
  for (const auto& c : cases) {
    const GuardResult g = diskGuard(c.full, DiskSpace{c.freeGb, c.totalGb}, 8);
    // The messages print the starting state and the free space so that a failing row can be told
    // apart.
    EXPECT_EQ(g.full, c.want.full) << c.full << " " << c.freeGb;
    EXPECT_EQ(g.event, c.want.event) << c.full << " " << c.freeGb;
  }
}

TEST(RecState, CompactJsonWithSortedChannels) {
  RecState s;
  s.diskFreeGb = 84.346830848;
  s.diskTotalGb = 270.5;
  EXPECT_EQ(stateJson(s), "{\"diskFreeGb\":84.346830848,\"diskTotalGb\":270.5,\"full\":false,\"channels\":{}}\n");
  s.full = true;
  s.diskFreeGb = 0;
  s.channels["cam2"] = ChanState{"full", 3, 0.001742384};
  s.channels["cam1"] = ChanState{"full", 0, 0};
  s.channels["a<b"] = ChanState{"project", 1, 1e-7};
  EXPECT_EQ(stateJson(s),
            "{\"diskFreeGb\":0,\"diskTotalGb\":270.5,\"full\":true,\"channels\":{"
            "\"a\\u003cb\":{\"mode\":\"project\",\"segments\":1,\"gb\":1e-7},"
            "\"cam1\":{\"mode\":\"full\",\"segments\":0,\"gb\":0},"
            "\"cam2\":{\"mode\":\"full\",\"segments\":3,\"gb\":0.001742384}}}\n");
}

// The second, shorter write must leave exactly "{}\n", so no tail of "long text" may survive. A
// symlink or a FIFO gives a non-empty error result, and the link's target still holds "keep".
TEST(RecState, FileWrittenInPlaceNeverThroughALink) {
  orvane::testing::TestDir tmp;
  const std::string path = tmp / "state.json";
  ASSERT_EQ(writeStateFile(path, "long text\n"), std::nullopt);
  ASSERT_EQ(writeStateFile(path, "{}\n"), std::nullopt);
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "{}\n");

  const std::string target = tmp.write("target", "keep");
  ASSERT_EQ(::symlink(target.c_str(), (tmp / "link.json").c_str()), 0);
  EXPECT_NE(writeStateFile(tmp / "link.json", "x"), std::nullopt);
  ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
  EXPECT_NE(writeStateFile(tmp / "fifo.json", "x"), std::nullopt);
  std::ifstream t(target);
  std::string kept;
  t >> kept;
  EXPECT_EQ(kept, "keep");
}

// A failed query reports zero for both figures, which diskGuard reads as "do not trip". The root
// filesystem must report a positive total.
TEST(RecState, DiskFreeOfAMissingDirectoryIsZero) {
  const DiskSpace d = diskFree("/nonexistent/recordings");
  EXPECT_EQ(d.freeGb, 0);
  EXPECT_EQ(d.totalGb, 0);
  const DiskSpace here = diskFree("/");
  EXPECT_GT(here.totalGb, 0);
}
