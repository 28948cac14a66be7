// The recorder's configuration file, request files and monitor-port rule.
#include "rec/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testdir.h"

using namespace orvane::rec;

// A missing file yields the built-in defaults for all four fields.
TEST(RecConfig, DefaultsWithoutFile) {
  const Config c = loadConfig("/nonexistent/zelv-rec.env");
  EXPECT_EQ(c.Dir, "/var/lib/zelv-orvane/recordings");
  EXPECT_EQ(c.SegmentSeconds, 120);
  EXPECT_EQ(c.StopFreeGb, 8);
  EXPECT_EQ(c.Latency, 50);
}

// Each case is a whole file text, and a key's last line decides its value. When that value fails
// its check the default comes back, even if an earlier line was valid, as the second case shows
// with 30 then abc.
TEST(RecConfig, LastValueOfEachKeyPassesItsTestOrKeepsTheDefault) {
  struct Case {
    const char* text;
    Config want;
  };
  // Config fields are given in the order Dir, SegmentSeconds, StopFreeGb, Latency.
  auto cfg = [](std::string dir, int64_t seg, double gb, int64_t lat) { return Config{dir, seg, gb, lat}; };
  const std::string D = "/var/lib/zelv-orvane/recordings";
  // Keys match without regard to case. SEGMENT_SECONDS needs at least 10: 18446744073 s is
  // 18446744073000000000 ns, below 2^64−1 = 18446744073709551615, while 18446744074 s is over it.
  // STOP_FREE_GB needs at least 1 and a dot as separator, and it takes inf but not nan. LATENCY
  // takes zero but not negatives. Double and single quotes around DIR are both stripped, text
  // after a value is kept, and lines without a key or an equals sign are skipped.
  const Case cases[] = {
      {"segment_seconds = 30\n", cfg(D, 30, 8, 50)},
      {"segment_seconds = 30\nSEGMENT_SECONDS=abc\n", cfg(D, 120, 8, 50)},
      {"SEGMENT_SECONDS=9", cfg(D, 120, 8, 50)},
      {"SEGMENT_SECONDS=10", cfg(D, 10, 8, 50)},
      {"SEGMENT_SECONDS=+10", cfg(D, 10, 8, 50)},
      {"SEGMENT_SECONDS=18446744073", cfg(D, 18446744073, 8, 50)},  // still fits in nanoseconds
      {"SEGMENT_SECONDS=18446744074", cfg(D, 120, 8, 50)},          // would not
      {"SEGMENT_SECONDS=99999999999999999999", cfg(D, 120, 8, 50)},
      {"STOP_FREE_GB=0.5", cfg(D, 120, 8, 50)},
      {"STOP_FREE_GB=1", cfg(D, 120, 1, 50)},
      {"STOP_FREE_GB=2.5", cfg(D, 120, 2.5, 50)},
      {"STOP_FREE_GB=2,5", cfg(D, 120, 8, 50)},
      {"STOP_FREE_GB=inf", cfg(D, 120, std::numeric_limits<double>::infinity(), 50)},
      {"STOP_FREE_GB=nan", cfg(D, 120, 8, 50)},
      {"LATENCY=-1", cfg(D, 120, 8, 50)},
      {"LATENCY=0", cfg(D, 120, 8, 0)},
      {"DIR=", cfg(D, 120, 8, 50)},
      {"DIR=\"'/srv/rec'\"", cfg("/srv/rec", 120, 8, 50)},
      {"DIR=/srv/rec # note", cfg("/srv/rec # note", 120, 8, 50)},
      {"   # DIR=/x\r\n", cfg(D, 120, 8, 50)},
      {"dir=/a\r\nDir=/b\r\n", cfg("/b", 120, 8, 50)},
      {"novalue\n=x\nOTHER=1", cfg(D, 120, 8, 50)},
  };
  for (const auto& c : cases) {
    const Config got = parseConfig(c.text);
    EXPECT_EQ(got.Dir, c.want.Dir) << c.text;
    EXPECT_EQ(got.SegmentSeconds, c.want.SegmentSeconds) << c.text;
    EXPECT_EQ(got.StopFreeGb, c.want.StopFreeGb) << c.text;
    EXPECT_EQ(got.Latency, c.want.Latency) << c.text;
  }
}

// A symlink to a regular file is followed. A FIFO must not make loadConfig wait for a writer; it
// gives the defaults instead.
TEST(RecConfig, FileIsReadThroughALinkButNeverFromAFifo) {
  orvane::testing::TestDir tmp;
  const std::string real = tmp.write("real.env", "LATENCY=7\n");
  ASSERT_EQ(::symlink(real.c_str(), (tmp / "link.env").c_str()), 0);
  EXPECT_EQ(loadConfig(tmp / "link.env").Latency, 7);
  ASSERT_EQ(::mkfifo((tmp / "fifo.env").c_str(), 0600), 0);
  EXPECT_EQ(loadConfig(tmp / "fifo.env").Latency, 50);  // returns at once with the defaults
}

// A request is either a bare mode word, trimmed of surrounding blanks and matched with exact case,
// or one JSON object with mode, audio and take. Audio defaults to true and take to empty, and mode
// is required.
TEST(RecRequest, ModeWordOrJsonObject) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool accepted;
    RecWant want;
  };
  // Invalid UTF-8 in a text becomes U+FFFD for each of the two bad bytes, and numbers of any size
  // are fine in unknown members. A member of the wrong type rejects the request even after a good
  // value for it, and anything after the object rejects it.
  const Case cases[] = {
      {"project\n", true, {"project", true, ""}},
      {"  coupure  ", true, {"coupure", true, ""}},
      {"Project", false, {}},
      {"PROJECT", false, {}},
      {"", false, {}},
      {R"({"mode":"coupure","audio":false,"take":"t2"})", true, {"coupure", false, "t2"}},
      {R"({"MODE":"coupure"})", true, {"coupure", true, ""}},
      // Members in turn: the last one for a field wins, whatever its case; null leaves the field.
      {R"({"Mode":"coupure","mode":"project"})", true, {"project", true, ""}},
      {R"({"mode":"project","MODE":"coupure"})", true, {"coupure", true, ""}},
      {R"({"mode":null,"Mode":"project"})", true, {"project", true, ""}},
      {R"({"mode":"project","audio":false,"take":"t","MODE":null,"Audio":null,"TAKE":null})", true,
       {"project", false, "t"}},
      {R"({"mode":"project","audio":null,"take":null})", true, {"project", true, ""}},
      {R"({"mo\u0064e":"proj\u0065ct"})", true, {"project", true, ""}},
      {"{\"mode\":\"project\",\"take\":\"t\xff\xc3\"}", true, {"project", true, "t\xef\xbf\xbd\xef\xbf\xbd"}},
      {R"({"mode":"project","other":1e400})", true, {"project", true, ""}},
      {R"({"mode":"project","take":"a","take":5})", false, {}},
      {R"({"mode":"project","audio":"false"})", false, {}},
      {R"({"mode":"project"})" "\0"s, false, {}},  // the bytes after a NUL count too
      {R"({"mode":"project","other":[1,2]})", true, {"project", true, ""}},
      {R"({"mode":" project"})", false, {}},  // no trimming inside JSON
      {R"({"mode":"project","take":5})", false, {}},
      {R"({"audio":true})", false, {}},
      {R"({"mode":"project"} x)", false, {}},
      {R"({"mode":"project"}{})", false, {}},
      {R"({"mode":"project")", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parseRequest(c.text);
    EXPECT_EQ(got.has_value(), c.accepted) << c.text;
    // Field checks run only when a request was both expected and returned; a mismatch in
    // acceptance is already reported above.
    if (!got || !c.accepted) continue;
    EXPECT_EQ(got->Mode, c.want.Mode) << c.text;
    EXPECT_EQ(got->Audio, c.want.Audio) << c.text;
    EXPECT_EQ(got->Take, c.want.Take) << c.text;
  }
}

// Only regular files named with a .rec suffix count, with the suffix removed once: .rec gives the
// empty name and cam2.rec.rec gives cam2.rec. A bad mode, another suffix, an oversized file, a
// directory, a symlink and a FIFO are all left out, and names come back in sorted order.
TEST(RecRequest, ChannelNamesFromRequestFiles) {
  orvane::testing::TestDir tmp;
  tmp.write("cam1.rec", "project\n");
  tmp.write("cam2.rec.rec", "coupure");
  tmp.write(".rec", "project");
  tmp.write("cam3.rec", "bogus");
  tmp.write("cam4.txt", "project");
  tmp.write("big.rec", "project" + std::string(70000, ' '));
  ASSERT_EQ(::mkdir((tmp / "dir.rec").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((tmp / "cam1.rec").c_str(), (tmp / "link.rec").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo.rec").c_str(), 0600), 0);

  const auto wants = wantedModes(tmp.path());
  std::vector<std::string> names;
  for (const auto& [name, w] : wants) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "cam1", "cam2.rec"}));
  EXPECT_EQ(wants.at("cam2.rec").Mode, "coupure");
  // A missing directory gives an empty result rather than an error.
  EXPECT_TRUE(wantedModes(tmp / "missing").empty());
}

// The port is 9000 plus the number in a name of cam followed by digits, or of digits alone with an
// optional plus. Leading zeros are allowed, while zero or a result past 65535 gives 0: cam56535 is
// 9000 + 56535 = 65535, and cam56536 gives 0.
TEST(RecRequest, LocalPort) {
  const std::pair<const char*, int64_t> cases[] = {
      {"cam1", 9001},  {"cam01", 9001},  {"1", 9001},       {"cam12", 9012},  {"cam100", 9100},
      {"cam0", 0},     {"Cam1", 0},      {"camera1", 0},    {"cam1a", 0},     {"cam-2", 0},
      {"cam1.rec", 0}, {"", 0},          {"cam", 0},        {"+5", 9005},     {"cam56535", 65535},
      {"cam56536", 0}, {"cam9223372036854775807", 0},
  };
  for (const auto& [name, port] : cases) EXPECT_EQ(localPortOf(name), port) << name;
}

// The state directory must be a real directory, not a link to one, and owned by the user running
// the process. The ownership case runs only as root, which alone can hand a directory to uid
// 12345.
TEST(RecRequest, StateDirMustBeARealDirectoryOfOurs) {
  orvane::testing::TestDir tmp;
  EXPECT_TRUE(stateDirUsable(tmp.path()));
  ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp / "link").c_str()), 0);
  EXPECT_FALSE(stateDirUsable(tmp / "link"));
  tmp.write("file", "");
  EXPECT_FALSE(stateDirUsable(tmp / "file"));
  EXPECT_FALSE(stateDirUsable(tmp / "missing"));
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir((tmp / "other").c_str(), 0755), 0);
    ASSERT_EQ(::chown((tmp / "other").c_str(), 12345, 12345), 0);
    EXPECT_FALSE(stateDirUsable(tmp / "other"));
  }
}
