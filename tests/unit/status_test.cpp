/*
 * Checks the transmitter's status arithmetic and text. statusFigures turns frame and byte totals
 * since the last line into fps and Mb/s, and statusLine formats them with the SRT figures, picking
 * red for a receiver alarm, yellow when there are no statistics and plain otherwise. statusDue,
 * roundedDownSeconds and peerDownFor decide when a line is printed and how long the peer has been
 * silent. frameSilenceBudget, frameSilence and stallReason measure a frame stall, kbpsOver gives a
 * rate between two byte counts, and statNum and srtFigures read numbers out of a GstStructure of
 * SRT statistics.
 */
#include "transmit/status.h"

#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/gst_ptr.h"
#include "common/log.h"

namespace orvane::transmit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 65 seconds down prints as 1m5s and 3725 as 1h2m5s (3600 + 120 + 5); 29.97 fps shows as 30,
// 5.9876 Mb/s as 5.99, and the 4000/6000 rate gap adds no note.
TEST(StatusLine, ReceiverAlarm) {
  // The alarm wins over statistics and carries no rate note.
  const StatusLine l = statusLine(29.97, 5.9876, SrtFigures{12.3, 1, 2, 3}, 4000, 6000, 65, "regie.local", 8890);
  EXPECT_EQ(l.color, log::Red);
  EXPECT_EQ(l.text,
            "  30 fps   5.99 Mb/s  ⚠ AUCUN RÉCEPTEUR depuis 1m5s — le flux ne va NULLE PART "
            "(cible srt://regie.local:8890)");
  EXPECT_EQ(statusLine(0, 0, std::nullopt, 6000, 6000, 3725, "10.0.0.9", 9000).text,
            "   0 fps   0.00 Mb/s  ⚠ AUCUN RÉCEPTEUR depuis 1h2m5s — le flux ne va NULLE PART "
            "(cible srt://10.0.0.9:9000)");
}

TEST(StatusLine, PlainWithStatistics) {
  struct Case {
    double fps, mbps;
    SrtFigures st;
    int64_t cur, bitrate;
    const char* want;
  };
  // The rate note appears only when the current rate differs from the configured one; fps fills
  // four places, Mb/s six with two decimals, RTT one decimal, and a loss of 1e6 prints as a whole
  // number.
  const Case cases[] = {
      {30, 6.0, {12.34, 3, 5, 0}, 4000, 6000,
       "  30 fps   6.00 Mb/s  RTT  12.3 ms  perdus 3  retrans 5  jetés 0  débit 4000kb"},
      {30, 6.0, {12.34, 3, 5, 0}, 6000, 6000, "  30 fps   6.00 Mb/s  RTT  12.3 ms  perdus 3  retrans 5  jetés 0"},
      {1234.4, 123.456, {1234.56, 1e6, 0, 42}, 6000, 6000,
       "1234 fps  123.46 Mb/s  RTT 1234.6 ms  perdus 1000000  retrans 0  jetés 42"},
  };
  for (const auto& c : cases) {
    const StatusLine l = statusLine(c.fps, c.mbps, c.st, c.cur, c.bitrate, 0, "regie.local", 8890);
    EXPECT_EQ(l.color, log::Plain);
    EXPECT_EQ(l.text, c.want);
  }
}

TEST(StatusLine, WithoutStatistics) {
  // Missing statistics turn the line yellow and also drop the rate note, although 4000 differs
  // from 6000.
  const StatusLine l = statusLine(25, 4.5, std::nullopt, 4000, 6000, 0, "regie.local", 8890);
  EXPECT_EQ(l.color, log::Yellow);
  EXPECT_EQ(l.text, "  25 fps   4.50 Mb/s  (srtsink sans statistiques)");
}

TEST(StatusLine, Figures) {
  // Over the nominal interval, from the totals at the previous line.
  auto [fps, mbps] = statusFigures(1900, 1000, 30'000'000, 7'500'000, 30);
  EXPECT_DOUBLE_EQ(fps, 30.0);
  EXPECT_DOUBLE_EQ(mbps, 6.0);
  std::tie(fps, mbps) = statusFigures(0, 0, 0, 0, 30);
  EXPECT_DOUBLE_EQ(fps, 0.0);
  EXPECT_DOUBLE_EQ(mbps, 0.0);
  std::tie(fps, mbps) = statusFigures(100, 0, 100, 0, 0);
  EXPECT_DOUBLE_EQ(fps, 0.0);
  EXPECT_DOUBLE_EQ(mbps, 0.0);
}

TEST(StatusLine, Schedule) {
  struct Case {
    int64_t secs, interval;
    bool due;
  };
  // A line is due only when the seconds are positive and a whole multiple of a positive interval:
  // 30, 60 and 90 are due, 0 and 31 are not, and a zero or negative interval or negative seconds
  // are never due.
  const Case cases[] = {
      {0, 30, false}, {29, 30, false}, {30, 30, true},  {31, 30, false}, {60, 30, true},
      {90, 30, true}, {1, 1, true},    {5, 0, false},   {0, 0, false},   {30, -30, false},
      {-30, 30, false},
  };
  for (const auto& c : cases) EXPECT_EQ(statusDue(c.secs, c.interval), c.due) << c.secs << " / " << c.interval;
}

TEST(StatusLine, RoundedDownSeconds) {
  struct Case {
    std::chrono::nanoseconds d;
    int64_t want;
  };
  // Halves go away from zero: 500 ms gives 1 and 64.5 s gives 65, while -500 ms gives -1, -1.5 s
  // gives -2 and -1.499 s gives -1.
  const Case cases[] = {
      {0ns, 0},        {499'999'999ns, 0}, {500ms, 1},    {64'500ms, 65}, {64'499'999'999ns, 64},
      {65s, 65},       {-500ms, -1},       {-1'499ms, -1}, {-1'500ms, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(roundedDownSeconds(c.d), c.want) << c.d.count();
}

TEST(PeerDown, Table) {
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  struct Case {
    const char* what;
    bool running;
    Clock::time_point wireOkAt, now;
    int64_t timeout;
    std::chrono::nanoseconds want;
  };
  // The silence since wireOkAt is returned once it reaches the timeout (20 s exactly counts), else
  // zero; zero also when nothing runs, wireOkAt is unset, the timeout is not positive, the clock
  // is before wireOkAt, or the timeout is the int64 maximum.
  const Case cases[] = {
      {"heard recently", true, t0, t0 + 19s, 20, 0ns},
      {"just below the timeout", true, t0, t0 + 20s - 1ns, 20, 0ns},
      {"exactly the timeout counts", true, t0, t0 + 20s, 20, 20s},
      {"long silence", true, t0, t0 + 65s + 300ms, 20, 65s + 300ms},
      {"no pipeline", false, t0, t0 + 65s, 20, 0ns},
      {"wireOkAt unset", true, Clock::time_point{}, t0 + 65s, 20, 0ns},
      {"timeout 0 means never", true, t0, t0 + 65s, 0, 0ns},
      {"negative timeout means never", true, t0, t0 + 65s, -5, 0ns},
      {"clock before wireOkAt", true, t0, t0 - 5s, 1, 0ns},
      {"absurd timeout never reached", true, t0, t0 + 65s, std::numeric_limits<int64_t>::max(), 0ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peerDownFor(c.running, c.wireOkAt, c.now, c.timeout), c.want) << c.what;
  }
}

TEST(FrameSilence, BudgetAndReason) {
  // The first argument picks the budget: 0 gives the longer one (20), any positive count the
  // shorter one (5).
  EXPECT_DOUBLE_EQ(frameSilenceBudget(0, 5, 20), 20.0);  // nothing encoded yet in this process
  EXPECT_DOUBLE_EQ(frameSilenceBudget(1, 5, 20), 5.0);
  EXPECT_DOUBLE_EQ(frameSilenceBudget(123456, 5, 20), 5.0);

  // Arguments are nanosecond times, now then last frame: (21.5e9 - 1e9) ns gives 20.5 s, and a
  // single nanosecond gives 1e-9.
  EXPECT_DOUBLE_EQ(frameSilence(21'500'000'000, 1'000'000'000), 20.5);
  EXPECT_DOUBLE_EQ(frameSilence(1'000'000'001, 1'000'000'000), 1e-9);

  // The silence is rounded to whole seconds in the text: 20.6 shows as 21, 5.2 as 5.
  EXPECT_EQ(stallReason(20.6, 20),
            "aucune trame depuis 21 s (seuil 20 s) — caméra gelée ou pipeline calé");
  EXPECT_EQ(stallReason(5.2, 5), "aucune trame depuis 5 s (seuil 5 s) — caméra gelée ou pipeline calé");
}

TEST(Rate, KbpsOver) {
  struct Case {
    int64_t now, before;
    double dt, want;
  };
  // Bytes times 8 over 1000 over dt: 750000 bytes in 1 s give 6000, 187500 in 0.25 s give 6000, a
  // drop of 100000 gives -3200, and a zero, negative or NaN dt gives 0.
  const Case cases[] = {
      {750'000, 0, 1.0, 6000},         {1'187'500, 1'000'000, 0.25, 6000}, {1'000'000, 1'000'000, 0.25, 0},
      {0, 100'000, 0.25, -3200},       {750'000, 0, 0, 0},                 {750'000, 0, -0.1, 0},
      {750'000, 0, std::nan(""), 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(kbpsOver(c.now, c.before, c.dt), c.want) << c.now << " " << c.before << " " << c.dt;
  }
}

TEST(StatNum, FieldTypes) {
  gst_init(nullptr, nullptr);
  // Each GLib integer or double type is read as a double (2^40 becomes 1099511627776); a string, a
  // boolean, an absent field and a null structure all give 0.
  StructurePtr s(gst_structure_new("application/x-srt-statistics",                     //
                                   "bytes-sent-total", G_TYPE_UINT64, guint64{1} << 40,  //
                                   "packets-sent", G_TYPE_INT64, gint64{-5'000'000'000},  //
                                   "packets-sent-lost", G_TYPE_INT, -3,                 //
                                   "some-uint", G_TYPE_UINT, 4'000'000'000u,            //
                                   "rtt-ms", G_TYPE_DOUBLE, 12.5,                       //
                                   "label", G_TYPE_STRING, "x",                         //
                                   "flag", G_TYPE_BOOLEAN, TRUE,                        //
                                   nullptr));
  ASSERT_TRUE(s);
  struct Case {
    const char* field;
    double want;
  };
  const Case cases[] = {
      {"bytes-sent-total", 1099511627776.0},
      {"packets-sent", -5e9},
      {"packets-sent-lost", -3},
      {"some-uint", 4e9},
      {"rtt-ms", 12.5},
      {"label", 0},
      {"flag", 0},
      {"absent", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(statNum(s.get(), c.field), c.want) << c.field;
  EXPECT_DOUBLE_EQ(statNum(nullptr, "rtt-ms"), 0.0);
}

TEST(SrtFigures, TakesTheFourStatusFieldsOrZeros) {
  gst_init(nullptr, nullptr);
  // Only rtt-ms, packets-sent-lost, packets-retransmitted and packets-sent-dropped are taken;
  // packet-nack-received is left out, and a null structure gives four zeros.
  StructurePtr s(gst_structure_new("application/x-srt-statistics",           //
                                   "rtt-ms", G_TYPE_DOUBLE, 1.5,               //
                                   "packets-sent-lost", G_TYPE_INT, 2,         //
                                   "packets-retransmitted", G_TYPE_INT, 3,     //
                                   "packets-sent-dropped", G_TYPE_INT, 4,      //
                                   "packet-nack-received", G_TYPE_INT, 99,     //
                                   nullptr));
  SrtFigures f = srtFigures(s.get());
  EXPECT_EQ(std::vector<double>({f.rttMs, f.lost, f.retrans, f.dropped}), std::vector<double>({1.5, 2, 3, 4}));
  SrtFigures none = srtFigures(nullptr);
  EXPECT_EQ(std::vector<double>({none.rttMs, none.lost, none.retrans, none.dropped}), std::vector<double>(4, 0.0));
}

}  // namespace
}  // namespace orvane::transmit
