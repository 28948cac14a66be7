/*
 * Checks durationText against a table: under a minute only seconds, then minutes and seconds, then
 * hours with no larger unit, a leading minus for negatives, and both int64 extremes.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

TEST(DurationTextTest, Table) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0s"},
      {1, "1s"},
      {45, "45s"},
      {59, "59s"},
      {60, "1m0s"},
      {125, "2m5s"},
      {3599, "59m59s"},
      {3600, "1h0m0s"},
      {3607, "1h0m7s"},
      {3661, "1h1m1s"},
      {90000, "25h0m0s"},
      {-45, "-45s"},
      {-3607, "-1h0m7s"},
      {std::numeric_limits<int64_t>::max(), "2562047788015215h30m7s"},
      {std::numeric_limits<int64_t>::min(), "-2562047788015215h30m8s"},
  };
  // The min case ends in 8s and the max in 7s because min's magnitude is one more than max's.
  for (const auto& [secs, want] : cases) EXPECT_EQ(orvane::durationText(secs), want) << secs;
}

}  // namespace
