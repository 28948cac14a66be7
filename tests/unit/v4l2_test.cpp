/*
 * Checks how capture settings are chosen from a camera's format listing. Three patterns pick the
 * format, size and rate out of each line, parseOffer builds a table of fourcc to sizes to rounded
 * rates, and sizesOf keeps the sizes alone. chooseFromOffer picks a fourcc, size and capture rate
 * for a target, captureWarning and summarize word the fallback, and chooseFormatExactFrom wants an
 * exact size. The last group runs the probing functions against a tool put first on PATH, which
 * reads files beside the device file to shape its answer and logs each run.
 */
#include "transmit/v4l2.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "transmit/patterns.h"

using namespace orvane::transmit;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Patterns

TEST(Patterns, CaptureTheirGroups) {
  // reFmt captures the fourcc between the quotes, reSize the WxH after Discrete, and reFps the
  // whole and fractional parts of a rate as two groups.
  auto fmt = reFmt().search("\t[12]: 'MJPG' (Motion-JPEG, compressed)");
  ASSERT_TRUE(fmt);
  EXPECT_EQ((*fmt)[1], "MJPG");
  auto size = reSize().search("\t\tSize: Discrete 1280x720");
  ASSERT_TRUE(size);
  EXPECT_EQ((*size)[1], "1280x720");
  auto fps = reFps().search("\t\t\tInterval: Discrete 0.033s (29.970 fps)");
  ASSERT_TRUE(fps);
  EXPECT_EQ((*fps)[1], "29");
  EXPECT_EQ((*fps)[2], "970");
  auto whole = reFps().search("(30fps)");
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)[1], "30");
  EXPECT_FALSE((*whole)[2]);  // no fraction: the group took no part
}

TEST(Patterns, ClassesAreAscii) {
  // Arabic-Indic three, full-width two, e-acute, vertical tab, no-break space.
  EXPECT_FALSE(reFps().search("(\xd9\xa3" "0.000 fps)"));
  EXPECT_FALSE(reSize().search("Size: Discrete \xef\xbc\x92" "0x1080"));
  EXPECT_FALSE(reFmt().search("[0]: 'MJP\xc3\xa9'"));
  EXPECT_FALSE(reFmt().search("\v[0]: 'MJPG'"));
  EXPECT_FALSE(reFmt().search("\xc2\xa0[0]: 'MJPG'"));
  // The white space the class does take: blank, tab, carriage return, form feed.
  EXPECT_TRUE(reFmt().search(" \t\r\f[0]:\t'MJPG'"));
  EXPECT_TRUE(reFps().search("(30.000\r\f fps)"));
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(ParseOffer, FollowsTheLineRules) {
  // Rates are rounded to integers, kept once each in the order first met (30, 15, then 7.5 rounded
  // up to 8) with 0 left out, and a line whose fourcc does not match leaves the previous format
  // current.
  const std::string out =
      "ioctl: VIDIOC_ENUM_FMT\n"
      "\tType: Video Capture\n"
      "\t\tSize: Discrete 800x600\n"                          // before any format: ignored
      "\n"
      "\t[0]: 'MJPG' (Motion-JPEG, compressed)\n"
      "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"        // before any size: ignored
      "\t\tSize: Discrete 1920x1080\n"
      "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"
      "\t\t\tInterval: Discrete 0.033s (29.970 fps)\n"        // rounds to 30 again
      "\t\t\tInterval: Discrete 0.067s (15.000 fps)\n"
      "\t\t\tInterval: Discrete 0.133s (7.500 fps)\n"         // 8
      "\t\t\tInterval: Discrete 0.067s (14.985 fps)\n"        // 15 again
      "\t\t\tInterval: Discrete 2.500s (0.400 fps)\n"         // 0: dropped
      "\t\tSize: Discrete 640x480\n"                          // no rate at all
      "\t\tSize: Discrete  800x600\n"                         // two blanks: not a size line
      "\n"
      "\t[1]: 'YUYV' (YUYV 4:2:2)\n"
      "\t\tSize: Stepwise 16x16 - 1920x1080 with step 1/1\n"  // no size recorded
      "\t[2]: 'BA8 ' (8-bit Bayer)\n"                         // not a fourcc: YUYV goes on
      "\t\tSize: Discrete 320x240\r\n"
      "\t\t\tInterval: Discrete 0.033s (30 fps)\r\n";
  // 640x480 stays with an empty rate list, and YUYV gets the 320x240 listed after the rejected
  // format line, read through its CRLF ends.
  const OfferTable want = {
      {"MJPG", {{"1920x1080", {30, 15, 8}}, {"640x480", {}}}},
      {"YUYV", {{"320x240", {30}}}},
  };
  EXPECT_EQ(parseOffer(out), want);
}

TEST(ParseOffer, EdgeCases) {
  struct Case {
    const char* name;
    std::string out;
    OfferTable want;
  };
  // A repeated fourcc replaces its earlier sizes, a vertical-tab line is no format so its size
  // joins MJPG, a rate with a foreign digit is skipped while 5.5 rounds to 6, a last line without
  // a newline is read, and a rate beyond int64 is dropped.
  const std::vector<Case> cases = {
      {"empty output", "", {}},
      {"no format line", "\t\tSize: Discrete 640x480\n\t\t\tInterval: Discrete 0.033s (30.000 fps)\n", {}},
      {"a fourcc listed again loses its first listing",
       "[0]: 'MJPG'\nSize: Discrete 1920x1080\n[1]: 'NV12'\nSize: Discrete 640x480\n[2]: 'MJPG'\n"
       "Size: Discrete 320x240\n",
       {{"MJPG", {{"320x240", {}}}}, {"NV12", {{"640x480", {}}}}}},
      {"format without sizes", "[0]: 'H264' (H.264, compressed)\n", {{"H264", {}}}},
      {"vertical tab is not white space",
       "[0]: 'MJPG'\nSize: Discrete 1920x1080\n\v[1]: 'NV12'\nSize: Discrete 640x480\n",
       {{"MJPG", {{"1920x1080", {}}, {"640x480", {}}}}}},
      {"rate with a non-ASCII digit", "[0]: 'MJPG'\nSize: Discrete 640x480\n(\xd9\xa3" "0.000 fps)\n(5.5 fps)\n",
       {{"MJPG", {{"640x480", {6}}}}}},
      {"last line without a newline", "[0]: 'MJPG'\nSize: Discrete 640x480\n(25.000 fps)", {{"MJPG", {{"640x480", {25}}}}}},
      {"rate beyond int64 is ignored", "[0]: 'MJPG'\nSize: Discrete 640x480\n(99999999999999999999 fps)\n",
       {{"MJPG", {{"640x480", {}}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOffer(c.out), c.want) << c.name;
}

// Sizes without any rate and formats without any size are both kept.
TEST(SizesOf, KeepsSizesWithoutRates) {
  const OfferTable offer = {{"MJPG", {{"1920x1080", {30}}, {"640x480", {}}}}, {"H264", {}}};
  const SizeTable want = {{"MJPG", {"1920x1080", "640x480"}}, {"H264", {}}};
  EXPECT_EQ(sizesOf(offer), want);
}

// ---------------------------------------------------------------------------------------------
// Choice

// An offer in a fixed listing order, to build both the table and the tool's text.
struct Fmt {
  std::string fourcc;
  // A vector keeps the listing order that toolTextOf writes out; tableOf goes through the table's
  // own indexing instead.
  std::vector<std::pair<std::string, std::vector<int64_t>>> sizes;
};

OfferTable tableOf(const std::vector<Fmt>& offer) {
  OfferTable t;
  for (const auto& f : offer) {
    auto& sizes = t[f.fourcc];
    for (const auto& [size, rates] : f.sizes) sizes[size] = rates;
  }
  return t;
}

// Writes the listing in the layout parseOffer reads; the interval figure is always 0.001s, since
// only the rate in parentheses is read.
std::string toolTextOf(const std::vector<Fmt>& offer) {
  std::string out = "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n\n";
  int index = 0;
  for (const auto& f : offer) {
    out += "\t[" + std::to_string(index++) + "]: '" + f.fourcc + "' (some description)\n";
    for (const auto& [size, rates] : f.sizes) {
      out += "\t\tSize: Discrete " + size + "\n";
      for (int64_t r : rates) out += "\t\t\tInterval: Discrete 0.001s (" + std::to_string(r) + ".000 fps)\n";
    }
    out += "\n";
  }
  return out;
}

struct ExampleRow {
  const char* name;
  std::vector<Fmt> offer;
  CaptureChoice want;
  // Compared with captureWarning's text directly and also looked for in what chooseCapture prints.
  std::string warning;  // the message, empty when nothing is logged
};

// Target 1920x1080 at 30, no forced format.
const std::vector<ExampleRow>& exampleRows() {
  // The last field is the capture rate, where 0 means the target rate is used (offered exactly or
  // within one, as 29 is); NV12 wins over an equal MJPG even when listed after it.
  static const std::vector<ExampleRow> rows = {
      {"NV12 and MJPG both exact",
       {{"MJPG", {{"1920x1080", {30}}}}, {"NV12", {{"1920x1080", {30}}}}},
       {"NV12", 1920, 1080, 0},
       ""},
      {"earlier fourcc wins the tie",
       {{"MJPG", {{"1920x1080", {30}}, {"3840x2160", {30}}}}, {"YUYV", {{"1920x1080", {5}}}}},
       {"MJPG", 1920, 1080, 0},
       ""},
      {"smallest covering size of the same ratio",
       {{"MJPG", {{"3840x2160", {30}}, {"2560x1440", {30}}}}},
       {"MJPG", 2560, 1440, 0},
       "\xe2\x9a\xa0 1920x1080@30 non offert \xe2\x80\x94 capture MJPG 2560x1440@30 \xe2\x86\x92 scale 1920x1080 "
       "(offre : MJPG:2560x1440,3840x2160)"},
      {"largest of the same ratio below the target",
       {{"MJPG", {{"1280x720", {30}}, {"640x480", {30}}}}},
       {"MJPG", 1280, 720, 0},
       "\xe2\x9a\xa0 1920x1080@30 non offert \xe2\x80\x94 capture MJPG 1280x720@30 \xe2\x86\x92 scale 1920x1080 "
       "(offre : MJPG:1280x720,640x480)"},
      {"highest rate below the target",
       {{"MJPG", {{"1920x1080", {15, 25, 60}}}}},
       {"MJPG", 1920, 1080, 25},
       "\xe2\x9a\xa0 1920x1080@30 non offert \xe2\x80\x94 capture MJPG 1920x1080@25 (cible 30 indisponible) "
       "\xe2\x86\x92 scale 1920x1080 (offre : MJPG:1920x1080)"},
      {"only a higher rate",
       {{"MJPG", {{"1920x1080", {60}}}}},
       {"MJPG", 1920, 1080, 60},
       "\xe2\x9a\xa0 1920x1080@30 non offert \xe2\x80\x94 capture MJPG 1920x1080@60 (cible 30 indisponible) "
       "\xe2\x86\x92 scale 1920x1080 (offre : MJPG:1920x1080)"},
      {"a rate within one of the target", {{"MJPG", {{"1920x1080", {29}}}}}, {"MJPG", 1920, 1080, 0}, ""},
  };
  return rows;
}

// A warning is only computed for rows that expect one, with the offer text from summarize over the
// sizes of the same table.
TEST(ChooseFromOffer, ExamplesTable) {
  for (const auto& row : exampleRows()) {
    const OfferTable table = tableOf(row.offer);
    const CaptureChoice got = chooseFromOffer(table, 1920, 1080, 30, "");
    EXPECT_EQ(got, row.want) << row.name;
    if (!row.warning.empty()) {
      EXPECT_EQ(captureWarning(1920, 1080, 30, got, summarize(sizesOf(table))), row.warning) << row.name;
    }
  }
}

TEST(ChooseFromOffer, SizeRules) {
  struct Case {
    const char* name;
    OfferTable offer;
    std::string forced;
    CaptureChoice want;
  };
  // A forced format is matched case-sensitively and is honoured even outside the preferred
  // fourccs; a size with a zero side or an overflowing number is skipped, a covering size beats a
  // smaller one, and among covering sizes the target ratio beats the smaller area.
  const std::vector<Case> cases = {
      {"tool failed: nothing", {}, "", {}},
      {"forced format under another case: nothing", {{"MJPG", {{"1920x1080", {30}}}}}, "mjpg", {}},
      {"forced format outside the preferred ones is honoured",
       {{"H264", {{"1280x720", {30}}}}, {"NV12", {{"1920x1080", {30}}}}},
       "H264",
       {"H264", 1280, 720, 0}},
      {"no preferred fourcc offered", {{"GREY", {{"1920x1080", {30}}}}}, "", {}},
      {"YUYV when it is the only preferred one",
       {{"GREY", {{"1920x1080", {30}}}}, {"YUYV", {{"640x480", {30}}}}},
       "",
       {"YUYV", 640, 480, 0}},
      {"size without rates uses the target rate", {{"MJPG", {{"1920x1080", {}}}}}, "", {"MJPG", 1920, 1080, 0}},
      {"unusable size texts are skipped",
       {{"MJPG", {{"0x1080", {30}}, {"1920x0", {30}}, {"99999999999999999999x1080", {30}}, {"640x480", {30}}}}},
       "",
       {"MJPG", 640, 480, 0}},
      {"only unusable sizes: nothing", {{"MJPG", {{"0x0", {30}}}}}, "", {}},
      {"covering beats the ratio",
       {{"MJPG", {{"1280x720", {30}}, {"1920x1200", {30}}}}},
       "",
       {"MJPG", 1920, 1200, 0}},
      {"the ratio beats the area among covering sizes",
       {{"MJPG", {{"1920x1200", {30}}, {"2560x1440", {30}}}}},
       "",
       {"MJPG", 2560, 1440, 0}},
      {"largest below when nothing covers, ratio first",
       {{"MJPG", {{"1600x1000", {30}}, {"1280x720", {30}}, {"640x360", {30}}}}},
       "",
       {"MJPG", 1280, 720, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseFromOffer(c.offer, 1920, 1080, 30, c.forced), c.want) << c.name;
  // A failed probe (no table at all) gives the empty choice.
  EXPECT_EQ(chooseFromOffer(std::nullopt, 1920, 1080, 30, ""), CaptureChoice{});
}

TEST(ChooseFromOffer, RateRules) {
  struct Case {
    std::vector<int64_t> rates;
    int64_t want;
  };
  // Against 30: within one gives 0, else the highest rate below (20 of 10, 20, 50; 24 of 24, 5,
  // 15), else the lowest above (60 of 120, 60); 32 and 28 lie beyond one.
  const std::vector<Case> cases = {
      {{31}, 0},           {{5, 29}, 0},      {{10, 20, 50}, 20}, {{60, 120}, 60},
      {{120, 60}, 60},     {{24, 5, 15}, 24}, {{32}, 32},         {{28}, 28},
  };
  for (const auto& c : cases) {
    const OfferTable offer = {{"NV12", {{"1920x1080", c.rates}}}};
    EXPECT_EQ(chooseFromOffer(offer, 1920, 1080, 30, "").capFps, c.want) << ::testing::PrintToString(c.rates);
  }
}

// The offer text is copied after the colon as given, even when empty; the unavailable-rate note
// appears only for a nonzero capture rate, otherwise the target 50 is shown.
TEST(CaptureWarning, ExactBytes) {
  EXPECT_EQ(captureWarning(1280, 720, 50, {"YUYV", 640, 480, 0}, "MJPG:1280x720  YUYV:640x480"),
            "\xe2\x9a\xa0 1280x720@50 non offert \xe2\x80\x94 capture YUYV 640x480@50 \xe2\x86\x92 scale 1280x720 "
            "(offre : MJPG:1280x720  YUYV:640x480)");
  EXPECT_EQ(captureWarning(1920, 1080, 30, {"MJPG", 1920, 1080, 15}, ""),
            "\xe2\x9a\xa0 1920x1080@30 non offert \xe2\x80\x94 capture MJPG 1920x1080@15 (cible 30 indisponible) "
            "\xe2\x86\x92 scale 1920x1080 (offre : )");
}

TEST(ChooseFormatExactFrom, PreferenceAndForced) {
  const SizeTable sizes = {
      {"MJPG", {"1920x1080", "1280x720"}},
      {"NV12", {"1920x1080"}},
      {"YUYV", {"640x480"}},
      {"H264", {"3840x2160"}},
  };
  struct Case {
    int64_t w, h;
    std::string forced;
    std::string want;
  };
  // Only an exact size counts; with 1920x1080 in both, NV12 is taken over MJPG, H264 only when
  // forced, a lower-case forced name matches nothing, and no table gives an empty name.
  const std::vector<Case> cases = {
      {1920, 1080, "", "NV12"}, {1280, 720, "", "MJPG"}, {640, 480, "", "YUYV"}, {3840, 2160, "", ""},
      {3840, 2160, "H264", "H264"}, {1920, 1080, "MJPG", "MJPG"}, {1920, 1080, "mjpg", ""}, {800, 600, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseFormatExactFrom(sizes, c.w, c.h, c.forced), c.want) << c.w << "x" << c.h << " " << c.forced;
  }
  EXPECT_EQ(chooseFormatExactFrom(std::nullopt, 1920, 1080, ""), "");
}

TEST(Summarize, Examples) {
  struct Case {
    const char* name;
    std::optional<SizeTable> sizes;
    std::string want;
  };
  // Each fourcc keeps its first three sizes sorted as text (1280x720 before 1920x1080 before
  // 320x240), and the parts, joined by two blanks, are sorted as whole texts, so AB1:2x2 comes
  // before AB:1x1 because 1 sorts before the colon.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, ""},
      {"empty", SizeTable{}, ""},
      {"first three in text order",
       SizeTable{{"MJPG", {"3840x2160", "1920x1080", "1280x720", "640x480", "320x240"}}},
       "MJPG:1280x720,1920x1080,320x240"},
      {"every fourcc, parts sorted, two blanks",
       SizeTable{{"YUYV", {"640x480"}}, {"MJPG", {"1920x1080"}}, {"H264", {}}},
       "H264:  MJPG:1920x1080  YUYV:640x480"},
      {"parts sorted as whole texts", SizeTable{{"AB", {"1x1"}}, {"AB1", {"2x2"}}}, "AB1:2x2  AB:1x1"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize(c.sizes), c.want) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Probing through the stand-in tool

class StandInTool : public ::testing::Test {
 protected:
  // PATH is changed for the whole suite so the probing functions find the tests' tool first; an
  // unset PATH falls back to /usr/bin:/bin.
  static void SetUpTestSuite() {
    const char* old = std::getenv("PATH");
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/standins/bin:" + (old ? old : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
  }

  // Each test gets a fresh directory with an empty file standing for the device; the tests below
  // put .formats and .mode files beside it and read the runs back from its .v4l2-ctl.log.
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-v4l2-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    device_ = dir_ + "/video0";
    write(device_, "");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  // The tool's runs so far, one argument line each.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream f(device_ + ".v4l2-ctl.log");
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }

  std::string dir_;
  std::string device_;
};

// With no .formats file the tool gives its default offer, in a single run with the listing
// argument.
TEST_F(StandInTool, DefaultOffer) {
  const auto offer = probeFormatsFps(device_);
  const std::map<std::string, std::vector<int64_t>> sizes = {
      {"1920x1080", {30}}, {"1280x720", {30}}, {"640x480", {30}}, {"320x240", {30}}};
  const OfferTable want = {{"MJPG", sizes}, {"NV12", sizes}};
  EXPECT_EQ(offer, want);
  EXPECT_EQ(runs(), std::vector<std::string>{"-d " + device_ + " --list-formats-ext"});
}

TEST_F(StandInTool, FormatsFileAndSizeTable) {
  // Each of the three probes runs the tool once, and a forced NV12 that is not offered gives an
  // empty name.
  write(device_ + ".formats", toolTextOf({{"YUYV", {{"640x480", {30, 15}}, {"320x240", {}}}}}));
  const auto sizes = probeFormats(device_);
  EXPECT_EQ(sizes, (SizeTable{{"YUYV", {"640x480", "320x240"}}}));
  EXPECT_EQ(chooseFormatExact(device_, 320, 240, ""), "YUYV");
  EXPECT_EQ(chooseFormatExact(device_, 640, 480, "NV12"), "");
  EXPECT_EQ(runs().size(), 3u);  // one run per probe
}

// The run log is cleared for each row; an exact choice prints nothing after one run, while a
// fallback prints one line with yellow before the warning and runs the tool a second time for the
// summary.
TEST_F(StandInTool, ExamplesTableThroughChooseCapture) {
  for (const auto& row : exampleRows()) {
    std::filesystem::remove(device_ + ".v4l2-ctl.log");
    write(device_ + ".formats", toolTextOf(row.offer));
    ::testing::internal::CaptureStdout();
    const CaptureChoice got = chooseCapture(device_, 1920, 1080, 30, "");
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, row.want) << row.name;
    if (row.warning.empty()) {
      EXPECT_EQ(logged, "") << row.name;
      EXPECT_EQ(runs().size(), 1u) << row.name;
    } else {
      const size_t colour = logged.find(orvane::log::Yellow);
      const size_t message = logged.find(row.warning);
      EXPECT_NE(colour, std::string::npos) << row.name << ": " << logged;
      EXPECT_NE(message, std::string::npos) << row.name << ": " << logged;
      EXPECT_LT(colour, message) << row.name;
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << row.name;
      EXPECT_EQ(runs().size(), 2u) << row.name;  // the summary asks the camera again
    }
  }
}

TEST_F(StandInTool, FailuresGiveNothing) {
  const std::string missing = dir_ + "/video9";
  EXPECT_FALSE(probeFormatsFps(missing));
  EXPECT_EQ(chooseFormatExact(missing, 1920, 1080, ""), "");

  // In fail mode chooseCapture returns the empty choice and prints nothing, and the two runs
  // counted are its probe and the later probeFormats.
  write(device_ + ".mode", "fail\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(chooseCapture(device_, 1920, 1080, 30, ""), CaptureChoice{});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // nothing of its own is logged
  EXPECT_FALSE(probeFormats(device_));
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(StandInTool, HangingToolIsCutAtFiveSeconds) {
  // In hang mode the probe gives nothing after at least five seconds, with ten seconds allowed for
  // slack.
  write(device_ + ".mode", "hang\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probeFormatsFps(device_));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 5s + 10s);
}

}  // namespace
