/*
 * Tests the intercom env-file reader: loadConfig reads a path and falls back to the defaults when
 * it is missing, parseConfig applies the line rules to text, and lockTimeoutDuration turns a lock
 * timeout in seconds into nanoseconds without overflowing.
 */
#include "intercom/config.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "testdir.h"

using namespace orvane::intercom;
using namespace std::chrono_literals;

namespace {

TEST(IntercomConfig, DefaultsForMissingFile) {
  // A missing file is not an error; it gives exactly the default Config.
  const Config c = loadConfig("/nonexistent-orvane/zelv-intercom.env");
  EXPECT_EQ(c, Config{});
  EXPECT_EQ(c.Port, 8890);
  EXPECT_EQ(c.Latency, 200);
  EXPECT_EQ(c.LockTimeout, 120);
}

TEST(IntercomConfig, ReadsFileWithLineRules) {
  orvane::testing::TestDir dir;
  const std::string path = dir.write("i.env",
                                     "# comment\r\n"
                                     "pcr = \"studio.example\"\r\n"
                                     "PUD='SITE1'\n"
                                     "=ignored\n"
                                     "no equals sign\n"
                                     "AUDIO=id:Jabra # not a comment\n"
                                     "LISTEN= a , ,b,,\n"
                                     "TALK=a,a\n"
                                     "UNKNOWN=1");
  // Lines are trimmed and CRLF endings accepted, one pair of quotes is removed, a # starts a
  // comment only at the start of a line, and lines without a key or an = are skipped; list items
  // are trimmed and empties dropped, but duplicates are kept.
  const Config c = loadConfig(path);
  EXPECT_EQ(c.Pcr, "studio.example");
  EXPECT_EQ(c.Pud, "SITE1");
  EXPECT_EQ(c.Audio, "id:Jabra # not a comment");
  EXPECT_EQ(c.Listen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.Talk, (std::vector<std::string>{"a", "a"}));
}

struct NumCase {
  std::string text;
  int64_t port, latency, lock;
};

TEST(IntercomConfig, NumbersKeepDefaultWhenBad) {
  // Zero is accepted for latency and lock timeout but not for the port. Negative, non-integer,
  // empty and out-of-range values leave the default, a leading + is allowed, and the largest int64
  // is still a valid lock timeout.
  const NumCase cases[] = {
      {"PORT=0\nLATENCY=0\nLOCK_TIMEOUT=0", 8890, 0, 0},
      {"PORT=-1\nLATENCY=-1\nLOCK_TIMEOUT=-5", 8890, 200, 120},
      {"PORT=word\nLATENCY=1.5\nLOCK_TIMEOUT=", 8890, 200, 120},
      {"PORT=+9000\nLATENCY=+50\nLOCK_TIMEOUT=+30", 9000, 50, 30},
      {"PORT=65535", 65535, 200, 120},
      {"PORT=70000", 8890, 200, 120},  // no port above 16 bits
      {"PORT=9000\nPORT=word", 8890, 200, 120},  // only the last value is judged
      {"LOCK_TIMEOUT=9223372036854775807", 8890, 200, std::numeric_limits<int64_t>::max()},
      {"LOCK_TIMEOUT=9223372036854775808", 8890, 200, 120},
  };
  for (const NumCase& nc : cases) {
    const Config c = parseConfig(nc.text);
    EXPECT_EQ(c.Port, nc.port) << nc.text;
    EXPECT_EQ(c.Latency, nc.latency) << nc.text;
    EXPECT_EQ(c.LockTimeout, nc.lock) << nc.text;
  }
}

TEST(IntercomConfig, ButtonsSplitAtLastColon) {
  // Items are trimmed and empties dropped, then split at the last colon; only a non-empty name
  // followed by exactly hold or toggle is split, and anything else keeps the whole item as the
  // name with mode toggle.
  const Config c = parseConfig("BUTTONS=foot:hold, desk ,pedal:Hold,:hold,a:b:hold,x:toggle,y:,,");
  const std::vector<usbButton> want = {{"foot", "hold"}, {"desk", "toggle"}, {"pedal:Hold", "toggle"},
                                       {":hold", "toggle"}, {"a:b", "hold"},  {"x", "toggle"},
                                       {"y:", "toggle"}};
  EXPECT_EQ(c.Buttons, want);
}

TEST(IntercomConfig, LockTimeoutSaturates) {
  EXPECT_EQ(lockTimeoutDuration(120), 120s);
  EXPECT_EQ(lockTimeoutDuration(0), 0s);
  EXPECT_EQ(lockTimeoutDuration(std::numeric_limits<int64_t>::max()), std::chrono::nanoseconds::max());
  // 9223372036 s is the last whole second that fits in int64 nanoseconds; one more second
  // saturates to the maximum.
  EXPECT_EQ(lockTimeoutDuration(9223372036), std::chrono::nanoseconds(9223372036000000000));
  EXPECT_EQ(lockTimeoutDuration(9223372037), std::chrono::nanoseconds::max());
}

}  // namespace
