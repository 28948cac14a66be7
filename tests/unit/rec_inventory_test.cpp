// The segment inventory: line form, time text, appends (whole lines only, failure episodes
// logged once) and the totals read back.
#include "rec/inventory.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "testdir.h"

using namespace orvane::rec;

namespace {
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::tm tmAt(int y, int mo, int d, int h, int mi, int s, long off) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_gmtoff = off;
  return t;
}

// Runs `f` with standard output captured.
template <typename F>
std::string captureStdout(F f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(RecInventory, LineHasFiveKeysInOrder) {
  EXPECT_EQ(inventoryLine({"cam1_20250102-030405_000.ts", "2025-01-02T03:04:05+01:00", "2025-01-02T03:06:05+01:00",
                           123456, "project"}),
            "{\"file\":\"cam1_20250102-030405_000.ts\",\"start\":\"2025-01-02T03:04:05+01:00\","
            "\"end\":\"2025-01-02T03:06:05+01:00\",\"bytes\":123456,\"category\":\"project\"}\n");
  EXPECT_EQ(inventoryLine({}), "{\"file\":\"\",\"start\":\"\",\"end\":\"\",\"bytes\":0,\"category\":\"\"}\n");
}

TEST(RecInventory, TimeTextWithLocalOffset) {
  EXPECT_EQ(timeText(tmAt(2025, 1, 2, 3, 4, 5, 0)), "2025-01-02T03:04:05Z");
  EXPECT_EQ(timeText(tmAt(2025, 7, 14, 23, 59, 58, 7200)), "2025-07-14T23:59:58+02:00");
  EXPECT_EQ(timeText(tmAt(2025, 12, 31, 0, 0, 0, -(3 * 3600 + 30 * 60))), "2025-12-31T00:00:00-03:30");
  EXPECT_EQ(timeText(tmAt(2025, 3, 1, 1, 2, 3, 5 * 3600 + 45 * 60)), "2025-03-01T01:02:03+05:45");
}

TEST(RecInventory, FirstAppendCreatesTheFileWithMode0644) {
  orvane::testing::TestDir tmp;
  ASSERT_EQ(::mkdir((tmp / "cam1").c_str(), 0755), 0);
  const mode_t old = ::umask(0);
  appendInventory(tmp.path(), "cam1", {"a.ts", "s", "e", 5, "project"});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "cam1/inventory.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  appendInventory(tmp.path() + "/", "cam1", {"b.ts", "s", "e", 6, "coupure"});
  EXPECT_EQ(slurp(tmp / "cam1/inventory.jsonl"),
            inventoryLine({"a.ts", "s", "e", 5, "project"}) + inventoryLine({"b.ts", "s", "e", 6, "coupure"}));
}

TEST(RecInventory, FailureEpisodeIsLoggedOncePerChannel) {
  orvane::testing::TestDir tmp;
  const SegmentInfo seg{"x.ts", "s", "e", 1, "project"};
  // The channel directory is missing: open fails.
  std::string out = captureStdout([&] {
    appendInventory(tmp.path(), "camA", seg);
    appendInventory(tmp.path(), "camA", seg);
    appendInventory(tmp.path(), "camA", seg);
  });
  const std::string path = tmp.path() + "/camA/inventory.jsonl";
  EXPECT_NE(out.find("🔴 camA : inventaire INÉCRIVABLE (open " + path + ": no such file or directory) — les "
                     "segments enregistrés deviennent INVISIBLES au rapatriement"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  // Another channel's episode is its own; camA recovering logs the green line once.
  ASSERT_EQ(::mkdir((tmp / "camA").c_str(), 0755), 0);
  out = captureStdout([&] {
    appendInventory(tmp.path(), "camB", seg);
    appendInventory(tmp.path(), "camA", seg);
    appendInventory(tmp.path(), "camA", seg);
  });
  EXPECT_NE(out.find("camB : inventaire INÉCRIVABLE (open "), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[92m"), std::string::npos);
  EXPECT_NE(out.find("camA : inventaire à nouveau écrivable"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(RecInventory, WriteFailingPartWayLeavesNoTornLine) {
  orvane::testing::TestDir tmp;
  const std::string path = tmp / "inventory.jsonl";
  const std::string first = inventoryLine({"a.ts", "s", "e", 1, "project"});
  ASSERT_EQ(appendLine(path, first), std::nullopt);

  // A file-size limit a few bytes past the first line: the next write stops part-way, then fails.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ign, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit lim = saved;
  lim.rlim_cur = first.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  auto err = appendLine(path, inventoryLine({"b.ts", "s", "e", 2, "project"}));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->rfind("write " + path + ": ", 0), 0u) << *err;
  EXPECT_EQ(slurp(path), first);
  EXPECT_EQ(totalsOfText(slurp(path)).segments, 1);
}

TEST(RecInventory, TotalsStopAtTheFirstValueThatIsNotASegment) {
  const std::string a = R"({"file":"a.ts","start":"s","end":"e","bytes":100,"category":"project"})";
  const std::string b = R"({"file":"b.ts","bytes":20})";
  struct Case {
    std::string text;
    int64_t segments, bytes;
  };
  const Case cases[] = {
      {"", 0, 0},
      {" \n\t", 0, 0},
      {a + "\n" + b + "\n", 2, 120},
      {a + " " + b, 2, 120},                                  // values need not sit on lines of their own
      {a + "\n" + b + "\n{\"file\":\"c.ts\",\"by", 2, 120},   // last line cut short
      {a + "\nnot json\n" + b + "\n", 1, 100},                 // damaged line in the middle
      {a + "\n{\"file\":\"x\"}\n", 2, 100},                    // missing bytes: a segment of 0 bytes
      {a + "\n{\"BYTES\":5}\n", 2, 105},                       // keys matched without regard to case
      {a + "\n[1]\n" + b, 1, 100},                             // not an object
      {a + "\nnull\n" + b, 1, 100},
      {a + "\n{\"bytes\":\"5\"}\n" + b, 1, 100},               // bytes as text
      {a + "\n{\"bytes\":1.5}\n" + b, 1, 100},                 // bytes with a fraction
      {a + "\n{\"bytes\":18446744073709551615}\n" + b, 1, 100},  // beyond 64 bits
      {a + "\n{\"file\":7}\n" + b, 1, 100},                    // file not a text
      {a + "\n{\"other\":[1,{}]}\n", 2, 100},                  // unknown keys ignored
      {"{\"bytes\":9223372036854775807}{\"bytes\":1}", 2, INT64_MAX},
  };
  for (const auto& c : cases) {
    const Totals t = totalsOfText(c.text);
    EXPECT_EQ(t.segments, c.segments) << c.text;
    EXPECT_EQ(t.bytes, c.bytes) << c.text;
  }
}

TEST(RecInventory, ChannelTotalsReadTheFileOrGiveZero) {
  orvane::testing::TestDir tmp;
  EXPECT_EQ(channelTotals(tmp.path(), "cam1").segments, 0);
  ASSERT_EQ(::mkdir((tmp / "cam1").c_str(), 0755), 0);
  tmp.write("cam1/inventory.jsonl", inventoryLine({"a.ts", "s", "e", 7, "project"}));
  const Totals t = channelTotals(tmp.path(), "cam1");
  EXPECT_EQ(t.segments, 1);
  EXPECT_EQ(t.bytes, 7);
  // Only plain names: ".." would read the inventory of another directory.
  tmp.write("inventory.jsonl", inventoryLine({"x.ts", "s", "e", 7, "project"}));
  EXPECT_EQ(channelTotals(tmp / "cam1", "..").segments, 0);
  EXPECT_EQ(channelTotals(tmp.path(), "").segments, 0);
  // A FIFO under the name is not waited for.
  ASSERT_EQ(::mkdir((tmp / "cam2").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((tmp / "cam2/inventory.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(channelTotals(tmp.path(), "cam2").segments, 0);
}
