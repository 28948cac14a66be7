/*
 * Tests the transmitter's exchange layer. encodeTelemetry and nonFiniteTelemetry turn a Telemetry
 * sample into one JSON line or a refusal reason, and the parse and clamp helpers read the target,
 * gain and framing texts. framingMargins and framingLine turn pan, tilt and zoom into crop
 * margins, while setupExchange, readSmallFile, writeTelemetryFile and removeExchangeFiles manage
 * the per-channel files. Each file test builds in a fresh TempDir, so no test depends on another's
 * files, and the refusals of links, directories, FIFOs and oversized files are checked alongside
 * the normal path.
 */
#include "testdir.h"
#include "transmit/exchange.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orvane::transmit {
using orvane::testing::slurp;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using TempDir = orvane::testing::TestDir;

// Writes the bytes verbatim over any old content; an ASSERT in a void helper returns only from the
// helper, so the calling test keeps running.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  ASSERT_TRUE(f.good()) << path;
}

// Uses lstat so that a symbolic link counts as present even when its target is missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A baseline whose numbers are all finite, so nonFiniteTelemetry gives an empty reason for it;
// each case changes only the fields it tests.
Telemetry sample() {
  Telemetry t;
  t.capture = "";
  t.curKbps = 6000;
  t.dropped = 0;
  t.nack = 0;
  t.retrans = 0;
  t.rttMs = 0;
  t.encKbps = 0;
  t.wireKbps = 0;
  t.peerDownS = 0;
  t.maxKbps = 6000;
  t.minKbps = 800;
  t.streamid = "cam1";
  t.ts = 0.25;
  t.weight = 1;
  return t;
}

// ---------------------------------------------------------------- telemetry encoding

TEST(Telemetry, KeysInAscendingOrderWithoutLineEnd) {
  Telemetry t = sample();
  t.capture = "1280x720@30";
  t.curKbps = 4500;
  t.dropped = 3;
  t.nack = 7;
  t.retrans = 11;
  t.rttMs = 12.3456;
  t.encKbps = 5998.0;
  t.wireKbps = 6012.4;
  t.peerDownS = 0;
  t.ts = 12.75;
  const auto out = encodeTelemetry(t);
  ASSERT_TRUE(out);
  // Keys come out in alphabetical order, not field order, and rounding is per key: rtt_ms 12.3456
  // becomes 12.35, wire_kbps 6012.4 becomes 6012, and enc_kbps 5998.0 is written without a
  // fraction.
  EXPECT_EQ(*out,
            "{\"capture\":\"1280x720@30\",\"cur_kbps\":4500,\"dropped\":3,\"enc_kbps\":5998,"
            "\"max_kbps\":6000,\"min_kbps\":800,\"nack\":7,\"peer_down_s\":0,\"retrans\":11,"
            "\"rtt_ms\":12.35,\"streamid\":\"cam1\",\"ts\":12.75,\"weight\":1,\"wire_kbps\":6012}");
}

TEST(Telemetry, NumberForms) {
  struct Case {
    const char* what;
    void (*set)(Telemetry&);
    const char* expectFragment;
  };
  const Case cases[] = {
      {"weight 1 written whole", [](Telemetry& t) { t.weight = 1.0; }, "\"weight\":1,"},
      {"fractional weight as is", [](Telemetry& t) { t.weight = 0.1; }, "\"weight\":0.1,"},
      {"rtt to two decimals", [](Telemetry& t) { t.rttMs = 12.3456; }, "\"rtt_ms\":12.35,"},
      {"tiny rtt is 0", [](Telemetry& t) { t.rttMs = 0.004; }, "\"rtt_ms\":0,"},
      {"rtt half away from zero", [](Telemetry& t) { t.rttMs = 0.125; }, "\"rtt_ms\":0.13,"},
      {"enc half away from zero", [](Telemetry& t) { t.encKbps = 1234.5; }, "\"enc_kbps\":1235,"},
      {"enc 5998.0 whole", [](Telemetry& t) { t.encKbps = 5998.0; }, "\"enc_kbps\":5998,"},
      {"negative wire rate", [](Telemetry& t) { t.wireKbps = -812.5; }, "\"wire_kbps\":-813}"},
      {"small negative rounds to 0", [](Telemetry& t) { t.wireKbps = -0.2; }, "\"wire_kbps\":0}"},
      {"silence rounded", [](Telemetry& t) { t.peerDownS = 65.5; }, "\"peer_down_s\":66,"},
      {"counters truncated", [](Telemetry& t) { t.dropped = 9.99; }, "\"dropped\":9,"},
      {"negative counter toward zero", [](Telemetry& t) { t.nack = -2.7; }, "\"nack\":-2,"},
      {"non-finite counter is 0", [](Telemetry& t) { t.retrans = Inf; }, "\"retrans\":0,"},
      {"counter beyond int64 is 0", [](Telemetry& t) { t.retrans = 1e30; }, "\"retrans\":0,"},
      {"ts not rounded", [](Telemetry& t) { t.ts = 1.0000001; }, "\"ts\":1.0000001,"},
      {"tiny ts uses exponent", [](Telemetry& t) { t.ts = 1e-7; }, "\"ts\":1e-7,"},
      {"strings escaped", [](Telemetry& t) { t.streamid = "a<b>&\"c"; },
       "\"streamid\":\"a\\u003cb\\u003e\\u0026\\\"c\","},
  };
  for (const auto& c : cases) {
    Telemetry t = sample();
    c.set(t);
    const auto out = encodeTelemetry(t);
    ASSERT_TRUE(out) << c.what;
    // Each fragment includes the comma or brace that follows it, so it also shows the key's place;
    // wire_kbps ends with } because it is last.
    EXPECT_NE(out->find(c.expectFragment), std::string::npos) << c.what << ": " << *out;
    EXPECT_NE(out->back(), '\n') << c.what;
  }
}

// A sample with a number that is not finite is refused, and the reason names that number as
// it would have been published.
TEST(Telemetry, NonFiniteNumbersRefuseTheSample) {
  const struct {
    void (*set)(Telemetry&);
    const char* reason;
  } cases[] = {
      {[](Telemetry& t) { t.weight = Inf; }, "weight=inf"},
      {[](Telemetry& t) { t.weight = NaN; }, "weight=nan"},
      {[](Telemetry& t) { t.weight = -Inf; }, "weight=-inf"},
      {[](Telemetry& t) { t.ts = NaN; }, "ts=nan"},
      {[](Telemetry& t) { t.rttMs = NaN; }, "rtt_ms=nan"},
      {[](Telemetry& t) { t.encKbps = Inf; }, "enc_kbps=inf"},
      {[](Telemetry& t) { t.rttMs = 1e308; }, "rtt_ms=inf"},  // x100 overflows to infinity
      {[](Telemetry& t) { t.wireKbps = -Inf; }, "wire_kbps=-inf"},
      {[](Telemetry& t) { t.peerDownS = NaN; t.weight = Inf; }, "peer_down_s=nan"},  // the first in key order
  };
  for (const auto& c : cases) {
    Telemetry t = sample();
    c.set(t);
    // An empty result from encodeTelemetry is the refusal; the reason text comes separately from
    // nonFiniteTelemetry.
    EXPECT_FALSE(encodeTelemetry(t)) << c.reason;
    EXPECT_EQ(nonFiniteTelemetry(t), c.reason);
  }
  // A sample with nothing non-finite gives an empty reason.
  EXPECT_EQ(nonFiniteTelemetry(sample()), "");
}

// ---------------------------------------------------------------- target, gain, framing texts

TEST(Target, ClampTarget) {
  struct Case {
    double target;
    int64_t floor, ceiling, want;
  };
  // clampTarget truncates toward zero before bounding, so 4500.9 gives 4500 and -0.9 gives 0
  // inside -5..10. When the floor exceeds the ceiling the ceiling wins, NaN goes to the floor, and
  // values beyond int64 such as 9.3e18 go to the ceiling.
  const Case cases[] = {
      {4500.9, 800, 6000, 4500},  {0, 800, 6000, 800},        {-100, 800, 6000, 800},
      {799.99, 800, 6000, 800},   {6000.5, 800, 6000, 6000},  {99999, 800, 6000, 6000},
      {5000, 8000, 6000, 6000},   {100, 8000, 6000, 6000},    {NaN, 800, 6000, 800},
      {-Inf, 800, 6000, 800},     {Inf, 800, 6000, 6000},     {1e300, 800, 6000, 6000},
      {-1e300, 800, 6000, 800},   {9.3e18, 800, 6000, 6000},  {-0.9, -5, 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampTarget(c.target, c.floor, c.ceiling), c.want)
        << c.target << " in " << c.floor << ".." << c.ceiling;
  }
}

TEST(Target, ParseTargetText) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // Surrounding spaces, tabs and line ends are dropped and a sign and exponent are allowed, but a
  // comma decimal, an inner space, hex or a trailing unit refuses the whole text.
  const Case cases[] = {
      {"4500", 4500},          {" \t4500.9\r\n", 4500.9}, {"+3e3\n", 3000},     {"-12", -12},
      {"4500,5", std::nullopt}, {"", std::nullopt},       {" \n ", std::nullopt}, {"45 00", std::nullopt},
      {"abc", std::nullopt},   {"0x10", std::nullopt},    {"4500kb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTargetText(c.text), c.want) << '"' << c.text << '"';
  }
  // The number rule takes "inf" and "nan"; clampTarget then bounds them.
  ASSERT_TRUE(parseTargetText("inf"));
  EXPECT_TRUE(std::isinf(*parseTargetText("inf")));
  ASSERT_TRUE(parseTargetText("nan"));
  EXPECT_TRUE(std::isnan(*parseTargetText("nan")));
}

TEST(Gain, ParseGainText) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // Unlike a target, a gain must be finite: inf, nan and the overflowing 1e999 are all refused.
  const Case cases[] = {
      {"-6", -6},          {"  3.5\n", 3.5},         {"0", 0},                {"+1e1", 10},
      {"-6,5", std::nullopt}, {"", std::nullopt},    {"inf", std::nullopt},   {"-Infinity", std::nullopt},
      {"nan", std::nullopt},  {"1e999", std::nullopt}, {"6 dB", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseGainText(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(Gain, FactorAndLine) {
  // gainFactor is 10^(dB/20) with the input capped at 20 dB, so -6 gives about 0.501, 40 gives
  // exactly 10, NaN gives unity, and a huge cut stays non-negative.
  EXPECT_NEAR(gainFactor(-6), 0.501187, 1e-6);
  EXPECT_DOUBLE_EQ(gainFactor(0), 1.0);
  EXPECT_NEAR(gainFactor(20), 10.0, 1e-12);
  EXPECT_DOUBLE_EQ(gainFactor(40), 10.0);
  EXPECT_DOUBLE_EQ(gainFactor(NaN), 1.0);
  EXPECT_GE(gainFactor(-1e6), 0.0);

  EXPECT_EQ(gainLine(-6), "gain micro -6.0 dB appliqué à chaud");
  EXPECT_EQ(gainLine(0), "gain micro 0.0 dB appliqué à chaud");
  EXPECT_EQ(gainLine(40), "gain micro 20.0 dB appliqué à chaud");   // what the element really gets
  // A cut of -400 dB passes through unchanged.
  EXPECT_DOUBLE_EQ(appliedGainDb(-400), -400);
}

TEST(Framing, ParsePtzText) {
  struct Case {
    const char* text;
    std::optional<std::array<double, 3>> want;
  };
  using A = std::array<double, 3>;
  // Three numbers separated by spaces or tabs on one line are needed. Text after the third number
  // is ignored, even a partial exponent or a comma, but a newline between numbers, a comma
  // separator, junk attached to an earlier number, a lone minus or a non-finite value refuses the
  // text.
  const Case cases[] = {
      {"10 -20 200", A{10, -20, 200}},
      {"10\t-20\t200", A{10, -20, 200}},
      {"10   \t -20  200", A{10, -20, 200}},
      {"+1.5 -2.25e1 1E2", A{1.5, -22.5, 100}},
      {".5 5. 300", A{0.5, 5, 300}},
      {"1 2 3abc", A{1, 2, 3}},
      {"1 2 3 4", A{1, 2, 3}},
      {"1 2 3e", A{1, 2, 3}},
      {"1 2 3,5", A{1, 2, 3}},
      {"300 -300 200", A{300, -300, 200}},
      {"1 2", std::nullopt},
      {"1,2,3", std::nullopt},
      {"1, 2, 3", std::nullopt},
      {"1\n2\n3", std::nullopt},
      {"1 2\n3", std::nullopt},
      {"", std::nullopt},
      {"a b c", std::nullopt},
      {"1x 2 3", std::nullopt},
      {"1 - 3", std::nullopt},
      {"nan 0 100", std::nullopt},
      {"0 inf 100", std::nullopt},
      {"0 0 1e999", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parsePtzText(c.text);
    // For refusals only the absence of a value is checked.
    if (!c.want) {
      EXPECT_FALSE(got) << '"' << c.text << '"';
      continue;
    }
    ASSERT_TRUE(got) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(got->pan, (*c.want)[0]) << c.text;
    EXPECT_DOUBLE_EQ(got->tilt, (*c.want)[1]) << c.text;
    EXPECT_DOUBLE_EQ(got->zoom, (*c.want)[2]) << c.text;
  }
}

TEST(Framing, MarginsFollowCropAndKeepAWindow) {
  // Ordinary sizes: exactly the crop arithmetic.
  EXPECT_EQ(framingMargins(3840, 2160, {0, 0, 200}), (eptz::Margins{960, 540, 960, 540}));
  EXPECT_EQ(framingMargins(3840, 2160, {300, -300, 200}), (eptz::Margins{1920, 1080, 0, 0}));

  struct Case {
    int64_t cw, ch;
    Ptz p;
  };
  // Extreme zooms, tiny or odd sizes and NaN values must still leave a window at least 2 by 2 and
  // no negative margin.
  const Case cases[] = {
      {3840, 2160, {0, 0, 500}}, {4, 4, {0, 0, 500}},     {3, 3, {100, 100, 500}}, {2, 2, {-100, -100, 500}},
      {9, 7, {50, -50, 500}},    {5, 2, {100, -100, 500}}, {3840, 2160, {0, 0, NaN}}, {3, 3, {NaN, NaN, NaN}},
  };
  for (const auto& c : cases) {
    const eptz::Margins m = framingMargins(c.cw, c.ch, c.p);
    // The window is what remains on each axis after both margins.
    const int64_t w = c.cw - m.l - m.r;
    const int64_t h = c.ch - m.t - m.b;
    EXPECT_GE(w, 2) << c.cw << "x" << c.ch << " zoom " << c.p.zoom;
    EXPECT_GE(h, 2) << c.cw << "x" << c.ch << " zoom " << c.p.zoom;
    EXPECT_GE(m.l, 0);
    EXPECT_GE(m.t, 0);
    EXPECT_GE(m.r, 0);
    EXPECT_GE(m.b, 0);
  }
  // A capture smaller than 2 x 2 cannot hold such a window; the margins stay valid.
  const eptz::Margins tiny = framingMargins(1, 1, {0, 0, 500});
  EXPECT_GE(tiny.l, 0);
  EXPECT_GE(tiny.r, 0);
  EXPECT_LE(tiny.l + tiny.r, 1);
}

TEST(Framing, Line) {
  const Ptz p{300, -12.4, 250};
  const eptz::Margins m = framingMargins(3840, 2160, p);
  // Zoom 250 gives 3840/2.5 = 1536 by 2160/2.5 = 864; pan 300 puts the left edge at 3840-1536 =
  // 2304, and tilt -12.4 puts the top at 728, 80 below the centred 648, with the values printed as
  // whole numbers.
  EXPECT_EQ(framingLine(3840, 2160, m, p),
            "cadrage virtuel 1536x864+2304+728 (pan 300 tilt -12 zoom 250)");
}

// ---------------------------------------------------------------- files

TEST(Exchange, AbrDirFromEnvironment) {
  const char* saved = std::getenv("ZELV_ABR_DIR");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  ::setenv("ZELV_ABR_DIR", "/run/x", 1);
  EXPECT_EQ(abrDir(), "/run/x");
  ::setenv("ZELV_ABR_DIR", "", 1);
  // An empty value counts as unset and gives the default directory.
  EXPECT_EQ(abrDir(), "/dev/shm/zelv-transmit");
  ::unsetenv("ZELV_ABR_DIR");
  EXPECT_EQ(abrDir(), "/dev/shm/zelv-transmit");
  // Restores the caller's value so that later tests see the same environment.
  if (saved) ::setenv("ZELV_ABR_DIR", keep.c_str(), 1);
}

TEST(Exchange, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/shm/zelv-transmit/cam.stat", "/dev/shm/zelv-transmit/cam.stat"},
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"", "."},
      {"./", "."},
      {"///", "/"},
  };
  // The cleaning is lexical: repeated slashes and . are removed, .. cancels the part before it, ..
  // above / stays at /, leading .. of a relative path is kept, and an empty path gives ".".
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(Exchange, SetupCreatesNestedDirectoryAndNamesTheFiles) {
  TempDir tmp;
  const std::string dir = tmp / "x/y/z";
  // The messy spelling checks that the directory is cleaned before use and that every missing
  // parent is created.
  const auto r = setupExchange(tmp.path() + "//x/./y/z/", "cam1");
  // On failure the variant holds an error text, which is printed.
  ASSERT_TRUE(std::holds_alternative<ExchangePaths>(r)) << std::get<std::string>(r);
  const auto& p = std::get<ExchangePaths>(r);
  EXPECT_EQ(p.stat, dir + "/cam1.stat");
  EXPECT_EQ(p.target, dir + "/cam1.target");
  EXPECT_EQ(p.gain, dir + "/cam1.gain");
  EXPECT_EQ(p.ptz, dir + "/cam1.ptz");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A second set-up over the existing directory is accepted.
  EXPECT_TRUE(std::holds_alternative<ExchangePaths>(setupExchange(dir, "cam1")));
}

TEST(Exchange, SetupRefusals) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
  writeFile(tmp / "plain", "x");

  struct Case {
    std::string dir, chan;
  };
  // Refused are a directory given as a symbolic link, a plain file or a path under one, and any
  // channel name that is empty, . or .., or that contains a slash or an embedded NUL; the NUL name
  // is built with an explicit length so the byte is kept.
  const Case cases[] = {
      {tmp / "link", "cam1"},        // symbolic link to a directory
      {tmp / "plain", "cam1"},       // a plain file
      {tmp / "plain/sub", "cam1"},   // below a plain file
      {tmp / "real", "a/b"},         // not plain file names
      {tmp / "real", "."},
      {tmp / "real", ".."},
      {tmp / "real", ""},
      {tmp / "real", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    const auto r = setupExchange(c.dir, c.chan);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.dir << " / " << c.chan;
    // Every refusal carries a non-empty message.
    EXPECT_FALSE(std::get<std::string>(r).empty());
  }
  // A refused channel name creates nothing.
  EXPECT_TRUE(std::holds_alternative<std::string>(setupExchange(tmp / "fresh", "..")));
  EXPECT_FALSE(exists(tmp / "fresh"));
}

// The controller that made the shared directory first may be another user: it is used all
// the same.
TEST(Exchange, SetupAcceptsADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir tmp;
  const std::string dir = tmp / "theirs";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
  const auto r = setupExchange(dir, "cam1");
  ASSERT_TRUE(std::holds_alternative<ExchangePaths>(r)) << std::get<std::string>(r);
  EXPECT_EQ(std::get<ExchangePaths>(r).stat, dir + "/cam1.stat");
}

TEST(Exchange, ReadSmallFile) {
  TempDir tmp;
  writeFile(tmp / "target", " 4500\n");
  // Contents come back exactly, an empty file included; a missing file, a symbolic link even to a
  // good file, or a directory gives nullopt.
  EXPECT_EQ(readSmallFile(tmp / "target"), " 4500\n");
  writeFile(tmp / "empty", "");
  EXPECT_EQ(readSmallFile(tmp / "empty"), "");
  EXPECT_EQ(readSmallFile(tmp / "missing"), std::nullopt);

  ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
  EXPECT_EQ(readSmallFile(tmp / "link"), std::nullopt);

  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
  EXPECT_EQ(readSmallFile(tmp / "dir"), std::nullopt);

  // The default limit is 4096 bytes inclusive, and the second argument raises it.
  writeFile(tmp / "exact", std::string(4096, '7'));
  EXPECT_EQ(readSmallFile(tmp / "exact"), std::string(4096, '7'));
  writeFile(tmp / "big", std::string(4097, '7'));
  EXPECT_EQ(readSmallFile(tmp / "big"), std::nullopt);
  EXPECT_EQ(readSmallFile(tmp / "big", 8192), std::string(4097, '7'));
}

TEST(Exchange, ReadSmallFileDoesNotHangOnAFifo) {
  TempDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Run on another thread so that a blocking open shows up as the wait timing out; the FIFO is
  // refused like any file that is not regular.
  auto fut = std::async(std::launch::async, [&] { return readSmallFile(fifo); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "reading a FIFO without writer blocked";
  EXPECT_EQ(fut.get(), std::nullopt);
}

TEST(Exchange, WriteTelemetryReplacesTheFile) {
  TempDir tmp;
  const std::string stat = tmp / "cam1.stat";
  writeFile(stat, "old");
  // A leftover .tmp must not stop the replacement, and it is gone after the write.
  writeFile(stat + ".tmp", "stale leftover of a crash");
  ASSERT_EQ(writeTelemetryFile(stat, "{\"a\":1}"), std::nullopt);
  EXPECT_EQ(slurp(stat), "{\"a\":1}");
  EXPECT_FALSE(exists(stat + ".tmp"));

  struct stat st {};
  ASSERT_EQ(::lstat(stat.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0022, 0u) << "never writable by others";

  // A second write replaces the first in the same way.
  ASSERT_EQ(writeTelemetryFile(stat, "{\"a\":2}"), std::nullopt);
  EXPECT_EQ(slurp(stat), "{\"a\":2}");
}

TEST(Exchange, WriteTelemetryDoesNotFollowAPlantedLink) {
  TempDir tmp;
  const std::string stat = tmp / "cam1.stat";
  const std::string victim = tmp / "victim";
  writeFile(victim, "precious");
  // The temporary name is a symbolic link to another file; the write must replace the link rather
  // than write through it, so victim keeps its content and the stat file ends up regular.
  ASSERT_EQ(::symlink(victim.c_str(), (stat + ".tmp").c_str()), 0);
  ASSERT_EQ(writeTelemetryFile(stat, "{}"), std::nullopt);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(stat), "{}");
  struct stat st {};
  ASSERT_EQ(::lstat(stat.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Exchange, WriteTelemetryFailuresAreReported) {
  TempDir tmp;
  // The rename cannot replace a directory: the write counts as failed.
  const std::string stat = tmp / "cam1.stat";
  ASSERT_EQ(::mkdir(stat.c_str(), 0755), 0);
  const auto err = writeTelemetryFile(stat, "{}");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("rename"), std::string::npos) << *err;
  // The temporary file is removed after the failed rename.
  EXPECT_FALSE(exists(stat + ".tmp"));

  // A directory that is gone: the temporary file cannot be made.
  const auto err2 = writeTelemetryFile(tmp / "gone/cam1.stat", "{}");
  ASSERT_TRUE(err2);
  // The error names the temporary path that could not be created.
  EXPECT_NE(err2->find("gone/cam1.stat.tmp"), std::string::npos) << *err2;
}

TEST(Exchange, RemoveExchangeFilesLeavesGainAndFraming) {
  TempDir tmp;
  const auto r = setupExchange(tmp.path(), "cam1");
  ASSERT_TRUE(std::holds_alternative<ExchangePaths>(r));
  const auto& p = std::get<ExchangePaths>(r);
  // The .tmp is written too, to see that it is cleared along with stat and target.
  for (const auto& f : {p.stat, p.target, p.gain, p.ptz, p.stat + ".tmp"}) writeFile(f, "1");
  removeExchangeFiles(p);
  EXPECT_FALSE(exists(p.stat));
  EXPECT_FALSE(exists(p.target));
  EXPECT_FALSE(exists(p.stat + ".tmp"));
  EXPECT_TRUE(exists(p.gain));
  EXPECT_TRUE(exists(p.ptz));
  removeExchangeFiles(p);  // nothing left to remove: no harm
  // Repeating on a cleared set and on default-constructed paths must not fail or touch the kept
  // gain and framing files.
  removeExchangeFiles(ExchangePaths{});
  EXPECT_TRUE(exists(p.gain));
}

}  // namespace
}  // namespace orvane::transmit
