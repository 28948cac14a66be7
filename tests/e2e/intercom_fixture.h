#pragma once
// What the intercom's end-to-end tests and its fault run share: the stand-in headset (its sound
// card and its input nodes), the control room's test server (srtroute) serving a short Opus
// stream to each listening unit, the configuration, the control socket, intercom.state and the
// waits on the intercom's log. Test thread only.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace orvane::e2e {

inline const std::string kHeadsetId = "usb-GN_Jabra_Link_380_ABC123-00";
inline const std::string kEvent = "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC123-event-if03";
inline const std::string kHidraw = "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC123-hidraw";
inline const std::string kSocket = "/dev/shm/zelv-orvane/intercom.sock";
inline const std::string kStateFile = "/dev/shm/zelv-orvane/intercom.state";
// intercom.state with nothing open, for the standard configuration (TALK=A).
inline const std::string kIdle = R"({"channels":["A"],"mode":"","source":"","talking":false})" "\n";

// intercom.state while `source` holds the microphone open in `mode` ("lock" or "hold").
inline std::string stateText(const std::string& mode, const std::string& source) {
  return R"({"channels":["A"],"mode":")" + mode + R"(","source":")" + source + R"(","talking":true})" "\n";
}

// A sending socket addressed to the intercom's control socket, kept open for many datagrams.
class ControlSender {
 public:
  ControlSender() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, kSocket.c_str(), kSocket.size() + 1);
  }
  ~ControlSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  ControlSender(const ControlSender&) = delete;
  ControlSender& operator=(const ControlSender&) = delete;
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

class IntercomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standins_.ok()) << standins_.error();
    port_ = freePort();
    ASSERT_GT(port_, 0);
    config_ = tempDir() + "/intercom.env";

    // A 4 s Opus stream in MPEG-TS for the listening units, played over `listenMs_`: each
    // listening unit's stream ends and the unit is rebuilt every few seconds.
    const std::string source = tempDir() + "/listen.ts";
    RunResult made = run({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=200", "samplesperbuffer=960", "!",
                          "audio/x-raw,rate=48000,channels=1", "!", "opusenc", "bitrate=32000", "!", "mpegtsmux",
                          "alignment=7", "!", "filesink", "location=" + source});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(room_.start({buildDir() + "/standins/bin/srtroute", std::to_string(port_), tempDir(), source, std::to_string(listenMs_)}))
        << room_.startError();
    ASSERT_TRUE(room_.waitLine(re("^listening "), deadlineIn(std::chrono::seconds(20))));
    plugHeadset();
  }

  // The headset: its sound card (card 1) and its input nodes (pseudo-terminals that stay across
  // unplugs unless the test drops them).
  void plugHeadset() {
    ASSERT_TRUE(makeSoundCard("", kHeadsetId, 1));
    ASSERT_TRUE(makePcmNodes(1, true, true));
    if (!ev_) {
      ev_ = std::make_unique<InputNode>();
      hid_ = std::make_unique<InputNode>();
      ASSERT_TRUE(ev_->open(kEvent));
      ASSERT_TRUE(hid_->open(kHidraw));
    }
  }

  // The standard configuration (listening to A and B, talking on A) plus `extra` lines.
  void writeConfig(const std::string& extra = "") {
    ASSERT_TRUE(writeFileAtomic(config_, "PCR=127.0.0.1\nPORT=" + std::to_string(port_) +
                                             "\nPUD=SITE1\nLISTEN=A,B\nTALK=A\n" + extra));
  }

  void start() {
    ASSERT_TRUE(ic_.start({programPath("orvane-intercom"), "-config", config_}, standins_.env())) << ic_.startError();
  }

  Line expectLine(const std::string& pattern, std::chrono::seconds within = std::chrono::seconds(30), size_t from = 0) {
    auto line = ic_.waitLine(re(pattern), deadlineIn(within), from);
    EXPECT_TRUE(line) << "no line matching: " << pattern;
    return line ? *line : Line{};
  }

  void expectNoLine(const std::string& pattern, std::chrono::seconds during, size_t from = 0) {
    auto line = ic_.waitLine(re(pattern), deadlineIn(during), from);
    EXPECT_FALSE(line) << "unexpected line: " << (line ? line->text : "");
  }

  size_t countLines(const std::string& pattern) const {
    const std::regex r = re(pattern);
    size_t n = 0;
    for (const std::string& raw : ic_.lines()) n += std::regex_search(stripColor(raw), r) ? 1 : 0;
    return n;
  }

  // Every unit of the standard configuration started, from line `from` on.
  void expectAllStarted(size_t from = 0) {
    for (const char* unit : {"up", "down_A", "down_B"})
      expectLine(std::string("^\\[..:..:..\\] ") + unit + ": démarré$", std::chrono::seconds(30), from);
  }

  void stopCleanly() {
    ASSERT_TRUE(ic_.signal(SIGTERM));
    expectLine("signal reçu → arrêt$");
    expectLine("arrêté proprement\\.$");
    EXPECT_EQ(ic_.waitExit(deadlineIn(std::chrono::seconds(30))), 0);
  }

  void sendDatagram(const std::string& bytes) {
    ControlSender s;
    ASSERT_TRUE(s.ok()) << std::strerror(errno);
    EXPECT_TRUE(s.send(bytes)) << std::strerror(errno);
  }

  // The state file's (or another file's) text once it holds `want`; the last text seen otherwise.
  std::string waitStateFile(const std::string& want, std::chrono::seconds within = std::chrono::seconds(10)) {
    return waitFileText(kStateFile, want, within);
  }
  static std::string waitFileText(const std::string& path, const std::string& want,
                                  std::chrono::seconds within = std::chrono::seconds(10)) {
    const auto deadline = deadlineIn(within);
    std::string text;
    for (;;) {
      text = readFile(path).value_or("");
      if (text == want || Clock::now() >= deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  StandinEnv standins_;
  std::unique_ptr<InputNode> ev_;
  std::unique_ptr<InputNode> hid_;
  Process room_;
  Process ic_;
  int port_ = 0;
  std::string config_;
  int listenMs_ = 4000;
};

}  // namespace orvane::e2e
