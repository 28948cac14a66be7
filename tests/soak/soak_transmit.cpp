// The transmitter under faults: the control room's listener killed and restarted, the camera
// frozen and unplugged. After each fault the stream must reach the control room again within
// rebuild_delay plus a few seconds, judged by what a GStreamer SRT listener writes to its file.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

const std::string kCam = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
const std::string kConfig = "/etc/zelv-transmit/cam1.env";
constexpr auto kRebuildDelay = 1s;
// What "a few seconds" allows beyond the rebuild delay: the caller's reconnection (about 0.5 s),
// a start attempt with its camera-tool runs, and the listener's 64 KB write buffer.
constexpr auto kSlack = 8s;
// The listener's file grows in steps of its write buffer; one step is proof of new data.
constexpr std::uintmax_t kStep = 64 * 1024;

class TransmitSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standins_.ok()) << standins_.error();
    port_ = freePort();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(makeCamera(kCam));
    ASSERT_TRUE(writeFile(kConfig, "device=" + kCam + "\nhost=127.0.0.1\nport=" + std::to_string(port_) +
                                       "\nstreamid=publish:CAM1\nwidth=320\nheight=240\nbitrate=800\n"
                                       "bitrate_min=100\naudio=none\nstall_timeout=2\nrebuild_delay=" +
                                       std::to_string(kRebuildDelay.count()) + "\n"));
  }

  void startTransmitter() {
    ASSERT_TRUE(tx_.start({programPath("orvane-transmit"), "--config", kConfig}, standins_.env())) << tx_.startError();
    ASSERT_TRUE(tx_.waitLine(re("démarré — "), deadlineIn(30s))) << "the transmitter did not start";
  }

  // A fresh control room on the channel's port writing to file number `n`.
  std::string startRoom(int n, bool keepListening) {
    room_ = std::make_unique<SrtListener>();
    const std::string file = tempDir() + "/room" + std::to_string(n) + ".ts";
    EXPECT_TRUE(room_->start(port_, file, keepListening));
    return file;
  }

  // Seconds from now until `file` holds `bytes` more than `from`; nothing past the deadline.
  static std::optional<double> timeToGrowth(const std::string& file, std::uintmax_t from, std::uintmax_t bytes,
                                            Clock::duration within) {
    const auto t0 = Clock::now();
    if (!waitFileSize(file, from + bytes, deadlineIn(within))) return std::nullopt;
    return seconds(Clock::now() - t0);
  }

  void stopTransmitter() {
    ASSERT_TRUE(tx_.signal(SIGTERM));
    EXPECT_EQ(tx_.waitExit(deadlineIn(30s)), 0);
    EXPECT_TRUE(tx_.waitLine(re("arrêté proprement\\.$"), deadlineIn(1s)));
  }

  StandinEnv standins_;
  std::unique_ptr<SrtListener> room_;
  Process tx_;
  int port_ = 0;
};

TEST_F(TransmitSoak, ListenerKilledAndRestarted) {
  const int cycles = orvane::soak::count(3, 20);
  std::string file = startRoom(0, false);
  startTransmitter();
  ASSERT_TRUE(waitFileSize(file, kStep, deadlineIn(30s))) << "no stream before the first fault";
  double worst = 0;
  for (int i = 1; i <= cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    room_->process().kill();  // the control room dies without a word
    // Long enough for the caller to see the connection gone.
    std::this_thread::sleep_for(2s);
    file = startRoom(i, false);
    const auto took = timeToGrowth(file, 0, kStep, kRebuildDelay + kSlack);
    ASSERT_TRUE(took) << "no stream within rebuild_delay + " << kSlack.count() << " s after restart " << i;
    worst = std::max(worst, *took);
    ASSERT_TRUE(tx_.running());
  }
  // The last file is a stream a receiver can read.
  room_->stop();
  const auto streams = probeFile(file);
  EXPECT_EQ(streams, (std::vector<std::string>{"h264,320,240"}));
  stopTransmitter();
  figure("transmit", "listener_restarts", cycles);
  figure("transmit", "listener_worst_s", worst);
}

TEST_F(TransmitSoak, CameraFrozenAndUnplugged) {
  const int cycles = orvane::soak::count(1, 10);
  const std::string file = startRoom(0, true);
  startTransmitter();
  ASSERT_TRUE(waitFileSize(file, kStep, deadlineIn(30s))) << "no stream before the first fault";
  double worstFrozen = 0;
  double worstUnplugged = 0;
  for (int i = 1; i <= cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    size_t mark = tx_.lineCount();
    ASSERT_TRUE(freezeCamera(kCam, true));
    ASSERT_TRUE(tx_.waitLine(re("⟲ reconstruction : aucune trame depuis"), deadlineIn(30s), mark));
    ASSERT_TRUE(freezeCamera(kCam, false));
    // The stall threshold is already spent: what remains is the rebuild and the reconnection.
    auto took = timeToGrowth(file, fileSize(file).value_or(0), kStep, kRebuildDelay + kSlack);
    ASSERT_TRUE(took) << "no stream after the camera thawed";
    worstFrozen = std::max(worstFrozen, *took);

    mark = tx_.lineCount();
    ASSERT_TRUE(removeCamera(kCam));
    ASSERT_TRUE(tx_.waitLine(re("⟲ reconstruction : périphérique disparu"), deadlineIn(30s), mark));
    ASSERT_TRUE(makeCamera(kCam));
    took = timeToGrowth(file, fileSize(file).value_or(0), kStep, kRebuildDelay + kSlack);
    ASSERT_TRUE(took) << "no stream after the camera came back";
    worstUnplugged = std::max(worstUnplugged, *took);
  }
  room_->stop();
  const auto streams = probeFile(file);
  EXPECT_EQ(streams, (std::vector<std::string>{"h264,320,240"}));
  stopTransmitter();
  figure("transmit", "freeze_unplug_cycles", cycles);
  figure("transmit", "thaw_worst_s", worstFrozen);
  figure("transmit", "replug_worst_s", worstUnplugged);
}

// Long form only: resident memory after 30 minutes of streaming stays within a few percent of
// its value after 5 minutes.
TEST_F(TransmitSoak, ResidentMemoryStaysFlat) {
  if (!orvane::soak::longForm()) GTEST_SKIP() << "long form only (ORVANE_SOAK=long)";
  const std::string file = startRoom(0, true);
  startTransmitter();
  orvane::soak::expectResidentFlat("transmit", tx_.pid(), [](std::chrono::seconds d) { std::this_thread::sleep_for(d); });
  stopTransmitter();
}

}  // namespace
