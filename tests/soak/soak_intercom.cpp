// The intercom under load and faults: a flood of control-socket datagrams (valid, malformed and
// oversized) while push-to-talk presses keep being taken, and the headset unplugged and plugged
// back during the flood. Every valid datagram gives its one "PTT" line, nothing else does, and
// a press is logged soon after it is sent however busy the socket is.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "soak.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;
using orvane::soak::figure;
using orvane::soak::seconds;

namespace {

const std::string kHeadsetId = "usb-GN_Jabra_Link_380_ABC123-00";
const std::string kEvent = "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC123-event-if03";
const std::string kHidraw = "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC123-hidraw";
const std::string kSocket = "/dev/shm/zelv-orvane/intercom.sock";

std::regex re(const std::string& s) { return std::regex(s); }

// A sending socket addressed to the intercom's control socket.
class Sender {
 public:
  Sender() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, kSocket.c_str(), kSocket.size() + 1);
  }
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  bool ok() const { return fd_ >= 0; }
  // A datagram socket blocks while the receiver's queue is full, so nothing sent is dropped.
  bool send(const std::string& bytes) {
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) ==
           static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  sockaddr_un addr_{};
};

class IntercomSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standins_.ok()) << standins_.error();
    port_ = freePort();
    ASSERT_GT(port_, 0);
    // The control room's server with a short Opus stream for the listening units.
    const std::string source = tempDir() + "/listen.ts";
    RunResult made = run({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=200", "samplesperbuffer=960", "!",
                          "audio/x-raw,rate=48000,channels=1", "!", "opusenc", "bitrate=32000", "!", "mpegtsmux",
                          "alignment=7", "!", "filesink", "location=" + source});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(room_.start({buildDir() + "/standins/bin/srtroute", std::to_string(port_), tempDir(), source, "4000"}))
        << room_.startError();
    ASSERT_TRUE(room_.waitLine(re("^listening "), deadlineIn(20s)));
    plugHeadset();
    ASSERT_TRUE(writeFileAtomic(tempDir() + "/intercom.env",
                                "PCR=127.0.0.1\nPORT=" + std::to_string(port_) + "\nPUD=SITE1\nLISTEN=A,B\nTALK=A\n"));
  }

  void plugHeadset() {
    ASSERT_TRUE(makeSoundCard("", kHeadsetId, 1));
    ASSERT_TRUE(makePcmNodes(1, true, true));
    ASSERT_TRUE(writeFile(kEvent, ""));
    ASSERT_TRUE(writeFile(kHidraw, ""));
  }

  void start() {
    ASSERT_TRUE(ic_.start({programPath("orvane-intercom"), "-config", tempDir() + "/intercom.env"}, standins_.env()))
        << ic_.startError();
    for (const char* unit : {"up", "down_A", "down_B"}) {
      ASSERT_TRUE(ic_.waitLine(re(std::string("\\] ") + unit + ": démarré$"), deadlineIn(30s))) << unit;
    }
  }

  size_t countLines(const std::regex& r) const {
    size_t n = 0;
    for (const std::string& raw : ic_.lines()) n += std::regex_search(stripColor(raw), r) ? 1 : 0;
    return n;
  }

  void stop() {
    ASSERT_TRUE(ic_.signal(SIGTERM));
    EXPECT_EQ(ic_.waitExit(deadlineIn(30s)), 0);
    EXPECT_TRUE(ic_.waitLine(re("arrêté proprement\\.$"), deadlineIn(1s)));
  }

  StandinEnv standins_;
  Process room_;
  Process ic_;
  int port_ = 0;
};

TEST_F(IntercomSoak, DatagramFloodWithPressesAndHeadsetReplug) {
  start();
  const int floodSeconds = orvane::soak::count(4, 30);
  const int replugs = orvane::soak::count(1, 5);
  constexpr int kPerSecond = 10000;

  // The flood: in every millisecond ten datagrams, in turn valid, malformed and oversized.
  std::atomic<bool> flooding{true};
  std::atomic<long> valid{0}, malformed{0}, oversized{0}, failedSends{0};
  std::thread flood([&] {
    Sender s;
    if (!s.ok()) {
      failedSends = -1;
      return;
    }
    const std::string good = R"({"organ":"flood","event":"toggle"})";
    const std::string bad[] = {R"({"organ":"flood","event":"toggle")", "toggle", R"({"organ":"flood","event":"Toggle"})",
                               std::string("{\"organ\":\"fl\xff\xfe\",\"event\":\"open\"}"), "", "[]",
                               R"({"organ":7,"event":"open"})", R"({"organ":"flood","event":"open"}{})"};
    // Valid JSON beyond the 512-byte buffer: cut on receipt, so it must never count.
    const std::string big = R"({"organ":"flood","event":"toggle","pad":")" + std::string(4000, 'p') + "\"}";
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

  // Presses from another sender, one every 250 ms, each awaited in the log.
  Sender presser;
  ASSERT_TRUE(presser.ok());
  int presses = 0;
  double worst = 0;
  std::vector<double> delays;
  auto press = [&] {
    const std::string kind = presses % 2 == 0 ? "holdStart" : "holdEnd";
    const size_t mark = ic_.lineCount();
    const auto t0 = Clock::now();
    ASSERT_TRUE(presser.send(R"({"organ":"probe","event":")" + kind + "\"}"));
    ASSERT_TRUE(ic_.waitLine(re("PTT probe : " + kind + "$"), deadlineIn(10s), mark))
        << "press " << presses << " never logged";
    const double d = seconds(Clock::now() - t0);
    delays.push_back(d);
    worst = std::max(worst, d);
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
  const std::regex floodLine("PTT flood : toggle$");
  const Deadline end = deadlineIn(30s);
  while (countLines(floodLine) < static_cast<size_t>(valid.load()) && Clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(countLines(floodLine), static_cast<size_t>(valid.load()));
  EXPECT_EQ(countLines(re("PTT ")), static_cast<size_t>(valid.load() + presses));
  // Generous against a loaded machine; the figure printed below is the one to read.
  EXPECT_LT(worst, 1.0) << "a press took " << worst << " s to be taken";
  stop();

  std::sort(delays.begin(), delays.end());
  const long sent = valid + malformed + oversized;
  figure("intercom", "flood_s", floodFor);
  figure("intercom", "datagrams", sent);
  figure("intercom", "datagrams_per_s", static_cast<long>(sent / floodFor));
  figure("intercom", "valid", valid.load());
  figure("intercom", "malformed", malformed.load());
  figure("intercom", "oversized", oversized.load());
  figure("intercom", "presses", presses);
  figure("intercom", "press_median_ms", delays.empty() ? 0 : delays[delays.size() / 2] * 1000);
  figure("intercom", "press_worst_ms", worst * 1000);
  figure("intercom", "replugs", replugs);
}

// Long form only: resident memory after 30 minutes stays within a few percent of its value
// after 5 minutes, with a press every second.
TEST_F(IntercomSoak, ResidentMemoryStaysFlat) {
  if (!orvane::soak::longForm()) GTEST_SKIP() << "long form only (ORVANE_SOAK=long)";
  start();
  Sender presser;
  ASSERT_TRUE(presser.ok());
  auto runFor = [&](std::chrono::minutes m) {
    const Deadline end = deadlineIn(m);
    for (int i = 0; Clock::now() < end; ++i) {
      presser.send(std::string(R"({"organ":"probe","event":")") + (i % 2 ? "holdEnd" : "holdStart") + "\"}");
      std::this_thread::sleep_for(1s);
    }
  };
  orvane::soak::expectResidentFlat("intercom", ic_.pid(), runFor);
  stop();
}

}  // namespace
