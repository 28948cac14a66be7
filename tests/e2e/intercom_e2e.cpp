// The real orvane-intercom on stand-in sound cards and headset nodes, against the control
// room's SRT server (srtroute), which records what the talk unit publishes and serves a short
// Opus stream to each listening unit; what arrived is judged by ffprobe.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;

namespace {

const std::string kHeadsetId = "usb-GN_Jabra_Link_380_ABC123-00";
const std::string kEvent = "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC123-event-if03";
const std::string kHidraw = "/dev/input/by-id/usb-GN_Jabra_Link_380_ABC123-hidraw";
const std::string kSocket = "/dev/shm/zelv-orvane/intercom.sock";

std::regex re(const std::string& s) { return std::regex(s); }

// Escapes a literal text for a regular expression.
std::string lit(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

class Intercom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standins_.ok()) << standins_.error();
    port_ = freePort();
    ASSERT_GT(port_, 0);
    config_ = tempDir() + "/intercom.env";

    // A 4 s Opus stream in MPEG-TS for the listening units.
    const std::string source = tempDir() + "/listen.ts";
    RunResult made = run({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=200", "samplesperbuffer=960", "!",
                          "audio/x-raw,rate=48000,channels=1", "!", "opusenc", "bitrate=32000", "!", "mpegtsmux",
                          "alignment=7", "!", "filesink", "location=" + source});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(room_.start({buildDir() + "/standins/bin/srtroute", std::to_string(port_), tempDir(), source, "4000"}))
        << room_.startError();
    ASSERT_TRUE(room_.waitLine(re("^listening "), deadlineIn(20s)));

    // Card 0: a duplex speakerphone that a camera transmitter claims; card 1: the headset;
    // card 2: a camera's capture-only microphone.
    ASSERT_TRUE(makeSoundCard("", "usb-AAA_Speakerphone_S1-00", 0));
    ASSERT_TRUE(makePcmNodes(0, true, true));
    ASSERT_TRUE(writeFile("/etc/zelv-transmit/cam1.env", "DEVICE=/dev/video0\nAUDIO=id:Speakerphone\n"));
    plugHeadset();
    ASSERT_TRUE(makeSoundCard("pci-0000:00:14.0-usb-0:2:1.2", "usb-Cam_C920_X-02", 2));
    ASSERT_TRUE(makePcmNodes(2, true, false));
    ASSERT_TRUE(startPlayedList());
  }

  void plugHeadset() {
    ASSERT_TRUE(makeSoundCard("", kHeadsetId, 1));
    ASSERT_TRUE(makePcmNodes(1, true, true));
    ASSERT_TRUE(writeFile(kEvent, ""));
    ASSERT_TRUE(writeFile(kHidraw, ""));
  }

  void writeConfig(const std::string& extra = "") {
    ASSERT_TRUE(writeFileAtomic(config_, "PCR=127.0.0.1\nPORT=" + std::to_string(port_) +
                                             "\nPUD=SITE1\nLISTEN=A,B\nTALK=A\n" + extra));
  }

  void start() {
    ASSERT_TRUE(ic_.start({programPath("orvane-intercom"), "-config", config_}, standins_.env())) << ic_.startError();
  }

  Line expectLine(const std::string& pattern, std::chrono::seconds within = 30s, size_t from = 0) {
    auto line = ic_.waitLine(re(pattern), deadlineIn(within), from);
    EXPECT_TRUE(line) << "no line matching: " << pattern;
    return line ? *line : Line{};
  }

  void expectNoLine(const std::string& pattern, std::chrono::seconds during, size_t from = 0) {
    auto line = ic_.waitLine(re(pattern), deadlineIn(during), from);
    EXPECT_FALSE(line) << "unexpected line: " << (line ? line->text : "");
  }

  size_t countLines(const std::string& pattern) {
    const std::regex r = re(pattern);
    size_t n = 0;
    for (const std::string& raw : ic_.lines()) n += std::regex_search(stripColor(raw), r) ? 1 : 0;
    return n;
  }

  // Every unit of the standard configuration started, from line `from` on.
  void expectAllStarted(size_t from = 0) {
    for (const char* unit : {"up", "down_A", "down_B"}) expectLine(std::string("^\\[..:..:..\\] ") + unit + ": démarré$", 30s, from);
  }

  void stopCleanly() {
    ASSERT_TRUE(ic_.signal(SIGTERM));
    expectLine("signal reçu → arrêt$");
    expectLine("arrêté proprement\\.$");
    EXPECT_EQ(ic_.waitExit(deadlineIn(30s)), 0);
  }

  void sendDatagram(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, kSocket.c_str(), kSocket.size() + 1);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
    ::close(fd);
  }

  StandinEnv standins_;
  Process room_;
  Process ic_;
  int port_ = 0;
  std::string config_;
};

TEST_F(Intercom, HeadsetUnitsReachTheControlRoomAndPlay) {
  writeConfig();
  start();
  expectLine("zelv-intercom .* — endpoint Jabra \\(" + lit(config_) + "\\)$");
  // The claimed speakerphone sorts first and the camera's card is capture-only: the headset wins.
  expectLine("poste : hw:1,0 \\(evdev " + lit(kEvent) + " · hidraw " + lit(kHidraw) + "\\)$");
  expectAllStarted();

  EXPECT_TRUE(room_.waitLine(re("^publish SITE1_MIC connected$"), deadlineIn(30s)));
  EXPECT_TRUE(room_.waitLine(re("^read A connected$"), deadlineIn(30s)));
  EXPECT_TRUE(room_.waitLine(re("^read B connected$"), deadlineIn(30s)));

  // The listening streams reach the headset's sink (its first-buffer probe point).
  const auto deadline = deadlineIn(30s);
  while (playedDevices().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(playedDevices(), (std::vector<std::string>{"hw:1,0", "hw:1,0"}));

  // What the talk unit published is Opus in MPEG-TS.
  ASSERT_TRUE(waitFileSize(tempDir() + "/SITE1_MIC.ts", 20000, deadlineIn(30s)));
  EXPECT_EQ(probeFile(tempDir() + "/SITE1_MIC.ts", "stream=codec_name"), (std::vector<std::string>{"opus"}));

  // The 4 s stream ends: the unit fails once, logged, and is rebuilt; the server sees it again.
  Line failed = expectLine("^\\[..:..:..\\] down_A: ⚠ erreur pipeline — .+ — reconstruction dans ≤3 s \\(#1\\)$", 40s);
  EXPECT_TRUE(room_.waitLine(re("^read A connected$"), deadlineIn(30s), 0));
  auto second = room_.waitLine(re("^read A done$"), deadlineIn(30s));
  ASSERT_TRUE(second);
  EXPECT_TRUE(room_.waitLine(re("^read A connected$"), deadlineIn(30s), second->index + 1)) << "no rebuild";
  // Later failures are counted without a line until the 100th.
  expectNoLine("down_A: ⚠ .*\\(#2\\)", 6s, failed.index);

  stopCleanly();
}

TEST_F(Intercom, LatencyEditReplacesEveryUnit) {
  writeConfig();
  start();
  expectAllStarted();
  const size_t mark = ic_.lineCount();
  writeConfig("LATENCY=300\n");
  for (const char* unit : {"up", "down_A", "down_B"}) expectLine(std::string(unit) + ": retiré \\(reconfiguration\\)$", 30s, mark);
  expectAllStarted(mark);
  stopCleanly();
}

TEST_F(Intercom, EditsTouchOnlyTheUnitsWhoseTextChanges) {
  writeConfig();
  start();
  expectAllStarted();
  struct Edit {
    std::string config;              // replaces the standard PUD/LISTEN/TALK lines
    std::vector<std::string> gone;   // units logged as removed
    std::vector<std::string> made;   // units logged as started
  };
  const Edit edits[] = {
      {"PUD=SITE1\nLISTEN=A,B\nTALK=B\n", {}, {}},  // other TALK names: the talk unit stays
      {"PUD=SITE2\nLISTEN=A,B\nTALK=B\n", {"up"}, {"up"}},
      {"PUD=SITE2\nLISTEN=A,C\nTALK=B\n", {"down_B"}, {"down_C"}},
      {"PUD=SITE2\nLISTEN=A,C\nTALK=\n", {"up"}, {}},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.config);
    const size_t mark = ic_.lineCount();
    ASSERT_TRUE(writeFileAtomic(config_, "PCR=127.0.0.1\nPORT=" + std::to_string(port_) + "\n" + e.config));
    for (const std::string& u : e.gone) expectLine("\\] " + u + ": retiré \\(reconfiguration\\)$", 30s, mark);
    for (const std::string& u : e.made) expectLine("\\] " + u + ": démarré$", 30s, mark);
    // Nothing else is removed or started (the listening streams' own ends are failures, not these).
    std::this_thread::sleep_for(2500ms);
    size_t gone = 0;
    size_t made = 0;
    const auto lines = ic_.lines();
    for (size_t i = mark; i < lines.size(); ++i) {
      gone += lines[i].find("retiré (reconfiguration)") != std::string::npos ? 1 : 0;
      made += lines[i].find(": démarré") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(gone, e.gone.size());
    EXPECT_EQ(made, e.made.size());
  }
  stopCleanly();
}

TEST_F(Intercom, RefusedMicrophoneIsRetriedUntilItStarts) {
  ASSERT_TRUE(refuseSound("hw:1,0", true));
  writeConfig();
  start();
  Line first = expectLine("\\] up: refuse de démarrer$");
  expectLine("\\] down_A: démarré$");
  // Refusals are logged at every attempt and count no failure.
  Line again = expectLine("\\] up: refuse de démarrer$", 30s, first.index + 1);
  expectNoLine("up: ⚠|up: démarré", 3s);
  const size_t mark = ic_.lineCount();
  ASSERT_TRUE(refuseSound("hw:1,0", false));
  expectLine("\\] up: démarré$", 30s, mark);  // count still 0: the first start says so
  EXPECT_GT(again.index, first.index);
  stopCleanly();
}

TEST_F(Intercom, UnplugRemovesEveryUnitWithOneWarning) {
  writeConfig();
  start();
  expectAllStarted();
  size_t mark = ic_.lineCount();
  ASSERT_TRUE(removeSoundCard(1));
  for (const char* unit : {"up", "down_A", "down_B"}) expectLine(std::string(unit) + ": retiré \\(reconfiguration\\)$", 30s, mark);
  expectLine("⚠ aucun poste audio duplex \\(\"\"\\) — intercom en veille \\(re-scan au tick\\)$", 30s, mark);
  expectNoLine("démarré|poste :", 4s, mark);
  EXPECT_EQ(countLines("aucun poste audio duplex"), 1u);

  mark = ic_.lineCount();
  plugHeadset();
  expectLine("poste : hw:1,0 ", 30s, mark);
  expectAllStarted(mark);
  stopCleanly();
}

TEST_F(Intercom, ControlSocketEvents) {
  writeConfig();
  start();
  expectLine("poste : hw:1,0 ");
  struct stat st {};
  ASSERT_EQ(::lstat(kSocket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Malformed or unknown: dropped without a line.
  for (const std::string& bad :
       {std::string("toggle"), std::string(R"({"organ":"x","event":"Toggle"})"), std::string(R"({"event":"open"})"),
        std::string(R"({"organ":"","event":"open"})"), std::string(R"({"organ":"x","event":"open"}{})"),
        std::string(R"({"organ":"x","event":"open","pad":")") + std::string(600, 'p') + "\"}"})
    sendDatagram(bad);
  sendDatagram(R"({"organ":"ble1","event":"toggle"})");
  sendDatagram(R"({"Organ":"ble2","EVENT":"holdStart","ts":17})");
  sendDatagram("{\"organ\":\"evil\\u001b[2J\",\"event\":\"kill\"}");
  Line first = expectLine("PTT ble1 : toggle$");
  expectLine("PTT ble2 : holdStart$", 30s, first.index);
  expectLine("PTT evil\\\\x1b\\[2J : kill$", 30s, first.index);
  EXPECT_EQ(countLines("PTT "), 3u);
  for (const std::string& raw : ic_.lines()) EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  stopCleanly();
}

TEST_F(Intercom, WithoutHeadsetOrWithUnsafeNames) {
  ASSERT_TRUE(removeSoundCard(1));
  ASSERT_TRUE(writeFileAtomic(config_, "PCR=127.0.0.1\nPORT=" + std::to_string(port_) +
                                           "\nPUD=SITE 1\nLISTEN=A,B\"x\nTALK=A\n"));
  start();
  expectLine("⚠ aucun poste audio duplex \\(\"\"\\) — intercom en veille \\(re-scan au tick\\)$");
  expectLine("⚠ PUD « SITE 1 » refusé");
  expectLine("⚠ LISTEN « B\"x » refusé");
  size_t mark = ic_.lineCount();
  plugHeadset();
  expectLine("poste : hw:1,0 ", 30s, mark);
  expectLine("^\\[..:..:..\\] down_A: démarré$", 30s, mark);
  expectNoLine("up: |down_B|refusé", 4s, mark);  // no talk unit, no unsafe unit, no repeated refusal
  stopCleanly();
}

TEST_F(Intercom, MissingConfigThenWrittenAndUnusableSocketDirectory) {
  // A run-time directory that is not the service's own gets no socket; the rest runs on.
  ASSERT_EQ(::chown("/dev/shm/zelv-orvane", 4321, 4321), 0);
  start();
  expectLine("endpoint Jabra \\(" + lit(config_) + "\\)$");
  expectLine("⚠ socket organes KO \\(.*4321.*\\) — PTT BLE/manager indisponibles$");
  expectLine("poste : hw:1,0 ");
  expectNoLine("démarré", 3s);  // no PCR yet
  const size_t mark = ic_.lineCount();
  writeConfig();
  expectAllStarted(mark);
  stopCleanly();
}

TEST(IntercomOptions, HelpAndBadOption) {
  RunResult help = run({programPath("orvane-intercom"), "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("fichier de configuration KEY=VALUE"), std::string::npos) << help.err;
  RunResult bad = run({programPath("orvane-intercom"), "--nosuch"});
  EXPECT_EQ(bad.status, 2);
  RunResult noValue = run({programPath("orvane-intercom"), "-config"});
  EXPECT_EQ(noValue.status, 2);
}

}  // namespace
