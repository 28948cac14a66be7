// The intercom under load and faults: a flood of control-socket datagrams (valid, malformed and
// oversized) while push-to-talk presses keep being taken, and the headset unplugged and plugged
// back during the flood. Every valid datagram gives its one "PTT" line, nothing else does, and
// a press shows in intercom.state within one step of the microphone however busy the socket is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "intercom_fixture.h"
#include "soak.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;
using orvane::soak::figure;
using orvane::soak::seconds;

namespace {

class IntercomSoak : public IntercomTest {
 protected:
  void SetUp() override {
    IntercomTest::SetUp();
    if (HasFatalFailure()) return;
    writeConfig();
  }

  void startAll() {
    start();
    expectAllStarted();
  }
};

TEST_F(IntercomSoak, DatagramFloodWithPressesAndHeadsetReplug) {
  startAll();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(waitStateFile(kIdle), kIdle);
  const int floodSeconds = orvane::soak::count(4, 30);
  const int replugs = orvane::soak::count(1, 5);
  constexpr int kPerSecond = 10000;

  // The flood: in every millisecond ten datagrams, in turn valid, malformed and oversized.
  std::atomic<bool> flooding{true};
  std::atomic<long> valid{0}, malformed{0}, oversized{0}, failedSends{0};
  std::thread flood([&] {
    ControlSender s;
    if (!s.ok()) {
      failedSends = -1;
      return;
    }
    // Valid but without effect on the microphone (the flood holds nothing), so the state file
    // shows the presses alone.
    const std::string good = R"({"organ":"flood","event":"holdEnd"})";
    // (Invalid UTF-8 inside a name is no fault: it decodes to U+FFFD, as standard JSON does.)
    const std::string bad[] = {R"({"organ":"flood","event":"toggle")", "toggle", R"({"organ":"flood","event":"Toggle"})",
                               std::string("{\"organ\":\"fl\x01\",\"event\":\"open\"}"), "", "[]",
                               R"({"organ":7,"event":"open"})", R"({"organ":"flood","event":"open"}{})",
                               std::string(R"({"organ":"flood","event":"open"})") + std::string("\0{}", 3)};
    // Valid JSON beyond the 512-byte buffer: cut on receipt, so it must never count.
    const std::string big = R"({"organ":"flood","event":"open","pad":")" + std::string(4000, 'p') + "\"}";
    auto next = Clock::now();
    long i = 0;
    while (flooding) {
      for (int k = 0; k < kPerSecond / 1000; ++k, ++i) {
        bool sent = false;
        switch (i % 3) {
          case 0:
            sent = s.send(good);
            if (sent) ++valid;
            break;
          case 1:
            sent = s.send(bad[(i / 3) % std::size(bad)]);
            if (sent) ++malformed;
            break;
          default:
            sent = s.send(big);
            if (sent) ++oversized;
            break;
        }
        if (!sent) ++failedSends;
      }
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
  });
  // Whatever assertion ends the test early, the flood stops and its thread is joined.
  struct StopFlood {
    std::atomic<bool>& flag;
    std::thread& t;
    ~StopFlood() {
      flag = false;
      if (t.joinable()) t.join();
    }
  } stopFlood{flooding, flood};

  // Presses from another sender, one every 250 ms: each must show in intercom.state within one
  // 100 ms step of the microphone (plus the state file's polling and the machine's scheduling).
  ControlSender presser;
  ASSERT_TRUE(presser.ok());
  constexpr double kOneStep = 0.2;
  int presses = 0;
  int slow = 0;
  double worst = 0;
  std::vector<double> delays;
  auto press = [&] {
    const bool down = presses % 2 == 0;
    const std::string kind = down ? "holdStart" : "holdEnd";
    const std::string want = down ? stateText("hold", "probe") : kIdle;
    const auto t0 = Clock::now();
    ASSERT_TRUE(presser.send(R"({"organ":"probe","event":")" + kind + "\"}"));
    ASSERT_EQ(waitStateFile(want), want) << "press " << presses << " (" << kind << ") never took effect";
    const double d = seconds(Clock::now() - t0);
    delays.push_back(d);
    worst = std::max(worst, d);
    slow += d > kOneStep ? 1 : 0;
    ++presses;
    std::this_thread::sleep_for(250ms);
  };

  const auto floodStart = Clock::now();
  while (Clock::now() - floodStart < std::chrono::seconds(floodSeconds) && !HasFatalFailure()) press();
  ASSERT_FALSE(HasFatalFailure());

  // The headset leaves and comes back while the flood goes on; the presses still get through.
  for (int i = 1; i <= replugs; ++i) {
    SCOPED_TRACE("replug " + std::to_string(i));
    size_t mark = ic_.lineCount();
    ASSERT_TRUE(removeSoundCard(1));
    for (const char* unit : {"up", "down_A", "down_B"}) {
      ASSERT_TRUE(ic_.waitLine(re(std::string("\\] ") + unit + ": retiré \\(reconfiguration\\)$"), deadlineIn(30s), mark));
    }
    press();
    ASSERT_FALSE(HasFatalFailure());
    mark = ic_.lineCount();
    plugHeadset();
    ASSERT_TRUE(ic_.waitLine(re("poste : hw:1,0 "), deadlineIn(30s), mark));
    for (const char* unit : {"up", "down_A", "down_B"}) {
      ASSERT_TRUE(ic_.waitLine(re(std::string("\\] ") + unit + ": démarré$"), deadlineIn(30s), mark)) << unit;
    }
    press();
  }
  flooding = false;
  flood.join();
  ASSERT_FALSE(HasFatalFailure());
  const double floodFor = seconds(Clock::now() - floodStart);

  ASSERT_TRUE(ic_.running());
  EXPECT_EQ(failedSends.load(), 0);
  // Every valid datagram, and only those, gives its line (the reader may still be draining).
  const std::string floodLine = "PTT flood : holdEnd$";
  const Deadline end = deadlineIn(30s);
  while (countLines(floodLine) < static_cast<size_t>(valid.load()) && Clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(countLines(floodLine), static_cast<size_t>(valid.load()));
  EXPECT_EQ(countLines("PTT "), static_cast<size_t>(valid.load() + presses));
  // Most presses within one step; a loaded machine may delay a few, never by seconds.
  std::sort(delays.begin(), delays.end());
  ASSERT_FALSE(delays.empty());
  EXPECT_LE(delays[delays.size() / 2], kOneStep) << "the median press took longer than one step";
  EXPECT_LT(worst, 1.0) << "a press took " << worst << " s to take effect";
  stopCleanly();

  const long sent = valid + malformed + oversized;
  figure("intercom", "flood_s", floodFor);
  figure("intercom", "datagrams", sent);
  figure("intercom", "datagrams_per_s", static_cast<long>(sent / floodFor));
  figure("intercom", "valid", valid.load());
  figure("intercom", "malformed", malformed.load());
  figure("intercom", "oversized", oversized.load());
  figure("intercom", "presses", presses);
  figure("intercom", "press_median_ms", delays[delays.size() / 2] * 1000);
  figure("intercom", "press_worst_ms", worst * 1000);
  figure("intercom", "presses_over_200ms", slow);
  figure("intercom", "replugs", replugs);
}

// Long form only: resident memory after 30 minutes stays within a few percent of its value
// after 5 minutes, with a press every second.
TEST_F(IntercomSoak, ResidentMemoryStaysFlat) {
  if (!orvane::soak::longForm()) GTEST_SKIP() << "long form only (ORVANE_SOAK=long)";
  startAll();
  ControlSender presser;
  ASSERT_TRUE(presser.ok());
  long pressed = 0;
  auto runFor = [&](std::chrono::seconds d) {
    const Deadline end = deadlineIn(d);
    for (; Clock::now() < end; ++pressed) {
      presser.send(std::string(R"({"organ":"probe","event":")") + (pressed % 2 ? "holdEnd" : "holdStart") + "\"}");
      std::this_thread::sleep_for(1s);
    }
  };
  orvane::soak::expectResidentFlat("intercom", ic_.pid(), runFor);
  stopCleanly();
}

}  // namespace
