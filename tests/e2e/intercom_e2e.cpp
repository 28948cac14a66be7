// The real orvane-intercom on stand-in sound cards and headset nodes, against the control
// room's SRT server (srtroute), which records what the talk unit publishes and serves a short
// Opus stream to each listening unit; what arrived is judged by ffprobe.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "intercom_fixture.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;

namespace {

const std::string kVolFile = "/dev/shm/zelv-orvane/intercom.json";
const std::string kKept = "/var/lib/zelv-orvane/intercom-volume";
const std::string kLedOn("\x03\x01\x00", 3);
const std::string kLedOff("\x03\x00\x00", 3);
std::string hookReport(int byte1) { return std::string("\x03", 1) + static_cast<char>(byte1); }
std::string muteLed(bool lit) { return evdevRecord(0x11, 7, lit ? 1 : 0); }

// The loudest sample of a recorded file in dB, as ffmpeg's volumedetect measures it.
double maxVolumeDb(const std::string& file) {
  RunResult r = run({"ffmpeg", "-hide_banner", "-nostats", "-i", file, "-af", "volumedetect", "-f", "null", "-"});
  std::smatch m;
  static const std::regex maxRe(R"(max_volume: (-?[0-9.]+|-inf) dB)");
  if (!std::regex_search(r.err, m, maxRe)) return std::nan("");  // no measure: every comparison fails
  return m[1] == "-inf" ? -1000 : std::stod(m[1]);
}

// Escapes a literal text for a regular expression.
std::string lit(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// The standard bench: besides the headset (card 1), a duplex speakerphone that a camera
// transmitter claims (card 0) and a camera's capture-only microphone (card 2).
class Intercom : public IntercomTest {
 protected:
  void SetUp() override {
    IntercomTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(makeSoundCard("", "usb-AAA_Speakerphone_S1-00", 0));
    ASSERT_TRUE(makePcmNodes(0, true, true));
    ASSERT_TRUE(writeFile("/etc/zelv-transmit/cam1.env", "DEVICE=/dev/video0\nAUDIO=id:Speakerphone\n"));
    ASSERT_TRUE(makeSoundCard("pci-0000:00:14.0-usb-0:2:1.2", "usb-Cam_C920_X-02", 2));
    ASSERT_TRUE(makePcmNodes(2, true, false));
    ASSERT_TRUE(startPlayedList());
  }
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

  // The headset comes back with new input nodes under the same names: the mute LED's node is
  // opened again and shows the microphone's state at once; the hook reader finds its new node.
  ev_.reset();
  hid_.reset();
  mark = ic_.lineCount();
  plugHeadset();
  expectLine("poste : hw:1,0 ", 30s, mark);
  expectAllStarted(mark);
  EXPECT_TRUE(ev_->waitReceived(muteLed(true), deadlineIn(10s)));
  EXPECT_TRUE(hid_->waitReceived(kLedOff, deadlineIn(10s)));
  ASSERT_TRUE(hid_->send(hookReport(0x01)));
  expectLine("PTT jabra : DÉCROCHÉ \\(verrou\\)$", 10s, mark);
  EXPECT_TRUE(ev_->waitReceived(muteLed(false), deadlineIn(10s)));
  stopCleanly();
}

TEST_F(Intercom, TalkUnitRebuiltWhileOpenTalksAtOnce) {
  writeConfig();
  start();
  expectLine("\\] up: démarré$");
  sendDatagram(R"({"organ":"regie","event":"open"})");
  EXPECT_EQ(waitStateFile(stateText("lock", "regie")), stateText("lock", "regie"));
  // A new talk unit (another PUD) while the microphone stays open sends the voice, not silence.
  const size_t mark = ic_.lineCount();
  writeConfig("PUD=SITE2\n");
  expectLine("\\] up: démarré$", 30s, mark);
  const std::string mic = tempDir() + "/SITE2_MIC.ts";
  ASSERT_TRUE(waitFileSize(mic, 40000, deadlineIn(30s)));
  EXPECT_GT(maxVolumeDb(mic), -30.0);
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

TEST_F(Intercom, ToggleOpensTheTalkGateAndTheLights) {
  writeConfig();
  start();
  expectLine("\\] up: démarré$");
  // The first run: nothing open, muted, mute LED lit, hook LED dark.
  expectLine("micro muté$");
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  EXPECT_TRUE(ev_->waitReceived(muteLed(true), deadlineIn(10s)));
  auto hookFrom = hid_->waitReceived(kLedOff, deadlineIn(10s));
  ASSERT_TRUE(hookFrom);
  const size_t muteFrom = ev_->received().size();

  // Until the gate opens the control room gets silence.
  const std::string mic = tempDir() + "/SITE1_MIC.ts";
  ASSERT_TRUE(waitFileSize(mic, 20000, deadlineIn(30s)));
  EXPECT_LT(maxVolumeDb(mic), -60.0);

  const auto sent = Clock::now();
  sendDatagram(R"({"organ":"regie","event":"toggle"})");
  EXPECT_EQ(waitStateFile(stateText("lock", "regie")), stateText("lock", "regie"));
  EXPECT_LT(Clock::now() - sent, 1s) << "talk gate slow to open";
  expectLine("PTT regie : toggle$");
  expectLine("micro OUVERT par regie \\(lock\\) — half-duplex sur \\[A\\]$");
  EXPECT_TRUE(ev_->waitReceived(muteLed(false), deadlineIn(10s), muteFrom));
  EXPECT_TRUE(hid_->waitReceived(kLedOn, deadlineIn(10s), *hookFrom));

  // The tone now reaches the control room.
  const auto size = fileSize(mic).value_or(0);
  ASSERT_TRUE(waitFileSize(mic, size + 20000, deadlineIn(30s)));
  EXPECT_GT(maxVolumeDb(mic), -30.0);

  const size_t mark = ic_.lineCount();
  sendDatagram(R"({"organ":"regie","event":"toggle"})");
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  expectLine("micro muté$", 10s, mark);
  EXPECT_TRUE(ev_->waitReceived(muteLed(true), deadlineIn(10s), muteFrom));
  stopCleanly();
}

TEST_F(Intercom, TalkChannelIsDuckedUntil800MsAfterRelease) {
  const std::string soundLog = "/dev/snd/standin-sound";
  ASSERT_TRUE(writeFileAtomic(config_, "PCR=127.0.0.1\nPORT=" + std::to_string(port_) + "\nPUD=SITE1\nLISTEN=A\nTALK=A\n"));
  ASSERT_TRUE(writeFile(soundLog, ""));
  const auto soundLines = [&] {
    std::vector<std::string> out;
    std::istringstream in(readFile(soundLog).value_or(""));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  // The next line of the headset's sink after `from`, at the deadline nothing.
  const auto nextSound = [&](size_t from, std::chrono::milliseconds within) -> std::optional<std::string> {
    const auto deadline = deadlineIn(within);
    for (;;) {
      const auto lines = soundLines();
      if (lines.size() > from) return lines[from];
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  };
  start();
  expectLine("micro muté$");
  // A listening stream that has just started (its sink's first buffer): it plays for 4 s, long
  // enough for what follows.
  size_t from = soundLines().size();
  auto started = nextSound(from, 30s);
  ASSERT_EQ(started, "hw:1,0 sound");
  from += 1;

  sendDatagram(R"({"organ":"regie","event":"toggle"})");
  EXPECT_EQ(nextSound(from, 2000ms), "hw:1,0 silent");
  from += 1;
  const auto released = Clock::now();
  sendDatagram(R"({"organ":"regie","event":"toggle"})");
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  EXPECT_EQ(soundLines().size(), from) << "the channel came back before the hang-over";
  EXPECT_EQ(nextSound(from, 3000ms), "hw:1,0 sound");
  const auto back = Clock::now() - released;
  EXPECT_GE(back, 800ms);
  EXPECT_LT(back, 1500ms);

  // A channel taken out of TALK while ducked plays again at once, the microphone still open.
  from = soundLines().size();
  started = nextSound(from, 30s);
  ASSERT_EQ(started, "hw:1,0 sound");
  from += 1;
  sendDatagram(R"({"organ":"regie","event":"toggle"})");
  EXPECT_EQ(nextSound(from, 2000ms), "hw:1,0 silent");
  from += 1;
  ASSERT_TRUE(writeFileAtomic(config_, "PCR=127.0.0.1\nPORT=" + std::to_string(port_) + "\nPUD=SITE1\nLISTEN=A\nTALK=A,B\nTALK=B\n"));
  EXPECT_EQ(nextSound(from, 2500ms), "hw:1,0 sound");
  EXPECT_EQ(readFile(kStateFile), stateText("lock", "regie"));
  stopCleanly();
}

TEST_F(Intercom, HookSwitchLatchesKillsFlashesAndIgnoresEchoes) {
  writeConfig();
  start();
  expectLine("micro muté$");
  // The first report at level 0 changes nothing; off-hook latches.
  ASSERT_TRUE(hid_->send(hookReport(0x00)));
  size_t ledFrom = hid_->received().size();
  ASSERT_TRUE(hid_->send(hookReport(0x01)));
  Line opened = expectLine("PTT jabra : DÉCROCHÉ \\(verrou\\)$");
  EXPECT_TRUE(hid_->waitReceived(kLedOn, deadlineIn(5s), ledFrom));
  EXPECT_EQ(waitStateFile(stateText("lock", "jabra")), stateText("lock", "jabra"));
  expectLine("micro OUVERT par jabra \\(lock\\) — half-duplex sur \\[A\\]$", 10s, opened.index);

  // The latch falls back at once: re-asserted, nothing emitted, the microphone stays open.
  ASSERT_TRUE(hid_->send(hookReport(0x00)));
  expectLine("hidraw : latch raté \\(retombée [0-9]+ ms après le vert\\) — verrou ré-affirmé$", 10s, opened.index);
  // The headset answers the re-lit LED: an echo.
  ASSERT_TRUE(hid_->send(hookReport(0x01)));
  expectLine("hidraw : écho LED ignoré \\(hook=true\\)$", 10s, opened.index);
  // The second fall before a new off-hook is a real on-hook.
  size_t mark = ic_.lineCount();
  ASSERT_TRUE(hid_->send(hookReport(0x00)));
  expectLine("PTT jabra : RACCROCHÉ \\(coupure générale\\)$", 10s, mark);
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  // Off-hook again, then the flash (green key pressed again): a toggle, which closes the latch.
  mark = ic_.lineCount();
  ASSERT_TRUE(hid_->send(hookReport(0x01)));
  expectLine("PTT jabra : DÉCROCHÉ \\(verrou\\)$", 10s, mark);
  EXPECT_EQ(waitStateFile(stateText("lock", "jabra")), stateText("lock", "jabra"));
  ASSERT_TRUE(hid_->send(hookReport(0x11)));
  expectLine("PTT jabra : vert ré-appuyé \\(flash hook\\)$", 10s, mark);
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  EXPECT_EQ(countLines("PTT jabra : DÉCROCHÉ"), 2u);
  stopCleanly();
}

TEST_F(Intercom, MuteKeyTogglesAndPhoneButtonHolds) {
  writeConfig();
  start();
  expectLine("micro muté$");
  for (int value : {1, 2, 0}) ASSERT_TRUE(ev_->send(evdevRecord(1, 113, value)));
  Line toggled = expectLine("PTT jabra:mute : bascule mute$");
  EXPECT_EQ(waitStateFile(stateText("lock", "jabra:mute")), stateText("lock", "jabra:mute"));
  ASSERT_TRUE(ev_->send(evdevRecord(1, 113, 1)));
  expectLine("PTT jabra:mute : bascule mute$", 10s, toggled.index + 1);
  EXPECT_EQ(waitStateFile(kIdle), kIdle);

  const size_t mark = ic_.lineCount();
  ASSERT_TRUE(ev_->send(evdevRecord(4, 4, 9)));  // a scan code record: skipped
  ASSERT_TRUE(ev_->send(evdevRecord(1, 0x100, 1)));
  expectLine("PTT jabra:btn0 : bouton téléphone appuyé$", 10s, mark);
  EXPECT_EQ(waitStateFile(stateText("hold", "jabra:btn0")), stateText("hold", "jabra:btn0"));
  ASSERT_TRUE(ev_->send(evdevRecord(1, 0x100, 2)));
  ASSERT_TRUE(ev_->send(evdevRecord(1, 0x100, 0)));
  expectLine("PTT jabra:btn0 : bouton téléphone relâché$", 10s, mark);
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  EXPECT_EQ(countLines("PTT jabra:mute"), 2u);
  stopCleanly();
}

TEST_F(Intercom, UsbButtonsHoldAndToggle) {
  writeConfig("BUTTONS=Pedal:hold,Clicker\n");
  InputNode pedalKbd;
  InputNode pedal;
  InputNode clicker;
  // The pedal shows two nodes: the first in byte order whose name holds "event" is used.
  ASSERT_TRUE(pedalKbd.open("/dev/input/by-id/usb-Foot_Pedal-if01-kbd"));
  ASSERT_TRUE(pedal.open("/dev/input/by-id/usb-Foot_Pedal-if02-event-kbd"));
  ASSERT_TRUE(clicker.open("/dev/input/by-id/usb-Clicker_X-event-kbd"));
  start();
  expectLine("bouton USB Pedal : /dev/input/by-id/usb-Foot_Pedal-if02-event-kbd \\(mode hold\\)$");
  expectLine("bouton USB Clicker : /dev/input/by-id/usb-Clicker_X-event-kbd \\(mode toggle\\)$");
  expectLine("micro muté$");

  ASSERT_TRUE(pedal.send(evdevRecord(1, 30, 1) + evdevRecord(1, 30, 2)));
  expectLine("PTT usb:Pedal : appui$");
  EXPECT_EQ(waitStateFile(stateText("hold", "usb:Pedal")), stateText("hold", "usb:Pedal"));
  ASSERT_TRUE(pedal.send(evdevRecord(1, 30, 0)));
  expectLine("PTT usb:Pedal : relâché$");
  EXPECT_EQ(waitStateFile(kIdle), kIdle);

  // Two clicks 100 ms apart count once; the next, well after, closes again.
  ASSERT_TRUE(clicker.send(evdevRecord(1, 2, 1) + evdevRecord(1, 2, 0)));
  std::this_thread::sleep_for(100ms);  // a press within the debounce time, by design
  ASSERT_TRUE(clicker.send(evdevRecord(1, 2, 1) + evdevRecord(1, 2, 0)));
  EXPECT_EQ(waitStateFile(stateText("lock", "usb:Clicker")), stateText("lock", "usb:Clicker"));
  const Line firstClick = expectLine("PTT usb:Clicker : clic$");
  expectNoLine("PTT usb:Clicker : clic$", 2s, firstClick.index + 1);
  ASSERT_TRUE(clicker.send(evdevRecord(1, 2, 1)));
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  // The reader logs the click after the arbiter took it: the state file may show it first.
  expectLine("PTT usb:Clicker : clic$", 10s, firstClick.index + 1);
  EXPECT_EQ(countLines("PTT usb:Clicker : clic$"), 2u);
  EXPECT_EQ(countLines("bouton USB"), 2u);
  stopCleanly();
}

TEST_F(Intercom, LatchedMicrophoneTimesOut) {
  writeConfig("LOCK_TIMEOUT=2\n");
  start();
  expectLine("micro muté$");
  sendDatagram(R"({"organ":"regie","event":"open"})");
  Line opened = expectLine("micro OUVERT par regie \\(lock\\)");
  Line expired = expectLine("⏱ verrou parlé expiré \\(2 s\\) — micro fermé$", 10s, opened.index);
  expectLine("micro muté$", 10s, expired.index);
  EXPECT_EQ(waitStateFile(kIdle), kIdle);
  stopCleanly();
}

TEST_F(Intercom, ListeningVolumeIsKept) {
  // "PCM" is absent: the first control that shows a percentage is "Speaker".
  ASSERT_TRUE(setMixerLevel(1, "Speaker", 40));
  ASSERT_TRUE(writeFile(kKept, "92"));
  writeConfig();
  start();
  const std::string line = "poste : volume d'écoute \\(Speaker\\) ÉCRIT à 92 % — ";
  expectLine(line + "apparition du poste \\(plancher 85 %\\)$");
  EXPECT_EQ(mixerSwitch(1, "Speaker"), "on");
  const std::string vol92 = R"({"control":"Speaker","poste":"hw:1,0","volumePct":92})";
  EXPECT_EQ(waitFileText(kVolFile, vol92), vol92);
  {
    // The detour first, then the level with unmute, on the same card and control.
    const auto calls = mixerCalls();
    const auto detour = std::find(calls.begin(), calls.end(), "-M -c 1 sset Speaker 97%");
    ASSERT_NE(detour, calls.end());
    EXPECT_NE(std::find(detour, calls.end(), "-M -c 1 sset Speaker 92% unmute"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "-M -c 1 sget PCM"), calls.end());
  }
  // Stream starts that come while an application waits merge into it: either channel may name it.
  expectLine(line + "down_[AB] : flux d'écoute démarré \\(plancher 85 %\\)$");
  expectLine(line + "down_[AB] : flux \\+2 s \\(plancher 85 %\\)$");
  expectLine(line + "re-assertion 5s \\(plancher 85 %\\)$");

  // A level of 85 % or more set by hand becomes the kept level; a lower one never does. The
  // listening streams' own applications may set the kept level back before a storing pass
  // looks, so the operator sets it again as often as needed.
  const auto deadline = deadlineIn(60s);
  while (readFile(kKept) != "93" && Clock::now() < deadline) {
    if (mixerLevel(1, "Speaker") != 93) {
      ASSERT_TRUE(setMixerLevel(1, "Speaker", 93));
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(readFile(kKept), "93");
  const std::string vol93 = R"({"control":"Speaker","poste":"hw:1,0","volumePct":93})";
  EXPECT_EQ(waitFileText(kVolFile, vol93), vol93);
  size_t mark = ic_.lineCount();
  ASSERT_TRUE(setMixerLevel(1, "Speaker", 60));
  expectLine("ÉCRIT à 93 % — ", 40s, mark);
  EXPECT_EQ(readFile(kKept), "93");
  expectLine("ÉCRIT à 9[23] % — re-assertion 15s \\(plancher 85 %\\)$", 40s);
  expectLine("ÉCRIT à 9[23] % — re-assertion 30s \\(plancher 85 %\\)$", 40s);

  // A failing final setting writes no line and leaves intercom.json alone.
  ASSERT_TRUE(mixerMode("failset"));
  mark = ic_.lineCount();
  expectNoLine("ÉCRIT", 12s, mark);
  EXPECT_EQ(readFile(kVolFile), R"({"control":"Speaker","poste":"hw:1,0","volumePct":93})");
  stopCleanly();
}

// The stand-in mixer's runs that hang, oldest first.
std::vector<pid_t> hungMixers() {
  std::vector<pid_t> pids;
  std::istringstream in(readFile("/dev/snd/standin-mixer/hung.pids").value_or(""));
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// A mixer run that hangs and started after the `seen` first ones; nothing within the deadline.
std::optional<pid_t> nextHungMixer(size_t seen, std::chrono::seconds within = 30s) {
  const auto deadline = deadlineIn(within);
  for (;;) {
    const std::vector<pid_t> pids = hungMixers();
    if (pids.size() > seen) return pids.back();
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

// Alive and not a zombie.
bool processRuns(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(Intercom, HungMixerNeverFreezesPushToTalk) {
  ASSERT_TRUE(setMixerLevel(1, "PCM", 90));
  ASSERT_TRUE(mixerMode("hang"));
  writeConfig();
  start();
  // Pressed while the first mixer run hangs (each run is given 3 s, and the control probing
  // makes three): the press shows at the next 100 ms steps, not after the mixer.
  ASSERT_TRUE(nextHungMixer(0));
  sendDatagram(R"({"organ":"regie","event":"toggle"})");
  EXPECT_EQ(waitStateFile(stateText("lock", "regie"), 2s), stateText("lock", "regie"));
  expectNoLine("volume d'écoute", 3s);
  stopCleanly();
}

TEST_F(Intercom, StopEndsAHungMixerRun) {
  ASSERT_TRUE(setMixerLevel(1, "PCM", 90));
  ASSERT_TRUE(mixerMode("hang"));
  writeConfig();
  start();
  expectLine("micro muté$");
  // A run that has just begun: its 3 s limit is far from over when the stop comes.
  const auto pid = nextHungMixer(hungMixers().size());
  ASSERT_TRUE(pid);
  ASSERT_TRUE(processRuns(*pid));
  stopCleanly();
  for (pid_t p : hungMixers()) {
    EXPECT_FALSE(processRuns(p)) << "mixer run " << p << " outlived the intercom";
    if (processRuns(p)) ::kill(p, SIGKILL);
  }
}

// The inode of a file that is replaced whole, or 0.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A headset comes up at a level of its own. Plugged in again at 100 % in the reconcile pass that
// also stores the level (the tenth with a headset), while the mixer is busy, it gets the kept 90
// first, and 100 is never kept. The passes are counted on the hook-LED report that follows each
// one-second pass.
TEST_F(Intercom, ReplugInAStoringPassKeepsTheKeptLevel) {
  ASSERT_TRUE(setMixerLevel(1, "PCM", 90));
  ASSERT_TRUE(writeFile(kKept, "90"));
  start();  // no configuration: no unit, so no stream sets the volume
  expectLine("micro muté$");
  // Pass 1 (start-up) found the headset; the report of the first microphone step is behind us.
  size_t from = hid_->received().size();
  const auto passDone = [&] {
    const auto end = hid_->waitReceived(kLedOff, deadlineIn(10s), from);
    if (end) from = *end;
    return end.has_value();
  };
  expectLine("ÉCRIT à 90 % — apparition du poste");
  // The re-assertion 5 s after pass 1 then hangs in the mixer for up to 9 s (three control
  // probes), so that the work asked for at pass 11 waits.
  ASSERT_TRUE(mixerMode("hang"));
  ASSERT_TRUE(nextHungMixer(0));
  for (int pass = 2; pass <= 9; ++pass) ASSERT_TRUE(passDone()) << "pass " << pass;
  ASSERT_TRUE(removeSoundCard(1));
  ASSERT_TRUE(passDone());  // pass 10: no headset, not counted
  ASSERT_TRUE(setMixerLevel(1, "PCM", 100));
  const ino_t kept = inodeOf(kKept);
  const size_t mark = ic_.lineCount();
  plugHeadset();
  ASSERT_TRUE(passDone());  // pass 11, the tenth with the headset: its arrival and a storing pass
  ASSERT_TRUE(mixerMode(""));

  expectLine("poste : hw:1,0 ", 10s, mark);
  expectLine("ÉCRIT à [0-9]+ % — apparition du poste", 20s, mark);
  // The storing pass replaces the kept file (the first one always writes).
  const auto deadline = deadlineIn(20s);
  while (inodeOf(kKept) == kept && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_NE(inodeOf(kKept), kept) << "no storing pass";
  EXPECT_EQ(readFile(kKept), "90");
  EXPECT_EQ(mixerLevel(1, "PCM"), 90);
  EXPECT_EQ(countLines("ÉCRIT à 90 % — apparition du poste"), 2u);
  EXPECT_EQ(countLines("ÉCRIT à 100 %"), 0u);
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
