// The real orvane-transmit on the stand-in camera, encoder and sound card, sending to a real
// SRT listener; what arrives is judged by ffprobe.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;

namespace {

const std::string kCam = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
// The camera's own microphone: same USB port (0:2), interface 1.2.
const std::string kMicByPath = "pci-0000:00:14.0-usb-0:2:1.2";
const std::string kConfig = "/etc/zelv-transmit/cam1.env";
const std::string kStat = "/dev/shm/zelv-transmit/cam1.stat";
const std::string kTarget = "/dev/shm/zelv-transmit/cam1.target";
const std::string kGain = "/dev/shm/zelv-transmit/cam1.gain";
const std::string kPtz = "/dev/shm/zelv-transmit/cam1.ptz";

class Transmit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standins_.ok()) << standins_.error();
    port_ = freePort();
    ASSERT_GT(port_, 0);
  }

  // Writes the channel's configuration file (small picture, quick timings) plus `extra` lines.
  void writeConfig(const std::string& extra = "") {
    std::string text = "device=" + kCam + "\nhost=127.0.0.1\nport=" + std::to_string(port_) +
                       "\nstreamid=publish:CAM1\nwidth=320\nheight=240\nbitrate=800\nbitrate_min=100\n"
                       "rebuild_delay=1\n" +
                       extra;
    ASSERT_TRUE(writeFile(kConfig, text));
  }

  // A control room that keeps listening, the configuration with `extra`, the transmitter.
  void launch(const std::string& extra = "", Encoders enc = Encoders::Both) {
    ASSERT_TRUE(room_.start(port_, received_, true));
    writeConfig(extra);
    start(enc);
  }

  void start(Encoders enc = Encoders::Both) {
    ASSERT_TRUE(tx_.start({programPath("orvane-transmit"), "--config", kConfig}, standins_.env(enc)))
        << tx_.startError();
  }

  Line expectLine(const std::string& pattern, std::chrono::seconds within = 30s, size_t from = 0) {
    auto line = tx_.waitLine(re(pattern), deadlineIn(within), from);
    EXPECT_TRUE(line) << "no line matching: " << pattern;
    return line ? *line : Line{};
  }

  void expectNoLine(const std::string& pattern, std::chrono::seconds during, size_t from = 0) {
    auto line = tx_.waitLine(re(pattern), deadlineIn(during), from);
    EXPECT_FALSE(line) << "unexpected line: " << (line ? line->text : "");
  }

  void stopCleanly() {
    ASSERT_TRUE(tx_.signal(SIGTERM));
    expectLine("signal reçu → arrêt");
    expectLine("arrêté proprement\\.");
    EXPECT_EQ(tx_.waitExit(deadlineIn(30s)), 0);
  }

  std::optional<nlohmann::json> readStat() {
    auto text = readFile(kStat);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }

  // Waits until the telemetry satisfies `pred`.
  template <typename Pred>
  std::optional<nlohmann::json> waitStat(Pred pred, std::chrono::seconds within) {
    Deadline end = deadlineIn(within);
    while (Clock::now() < end) {
      if (auto j = readStat(); j && pred(*j)) return j;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  // Stops the control room and lists the streams it recorded.
  std::vector<std::string> roomStreams() {
    room_.stop();
    return probeFile(received_);
  }

  static void expectStream(const std::vector<std::string>& streams, const std::string& stream) {
    EXPECT_NE(std::find(streams.begin(), streams.end(), stream), streams.end())
        << stream << " not in " << ::testing::PrintToString(streams);
  }

  // Mean of the encoder rate over the distinct telemetry objects published during `span`.
  double meanEncKbps(std::chrono::seconds span) {
    Deadline end = deadlineIn(span);
    double sum = 0;
    int n = 0;
    double lastTs = -1;
    while (Clock::now() < end) {
      if (auto j = readStat(); j && j->value("ts", -1.0) != lastTs) {
        lastTs = j->value("ts", -1.0);
        sum += j->value("enc_kbps", 0.0);
        ++n;
      }
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(n, 4);
    return n ? sum / n : 0;
  }

  StandinEnv standins_;
  SrtListener room_;
  std::string received_ = tempDir() + "/room.ts";
  Process tx_;
  int port_ = 0;
};

TEST_F(Transmit, SendsVideoAndSoundToControlRoomAndMonitor) {
  ASSERT_TRUE(makeCamera(kCam));
  ASSERT_TRUE(makeSoundCard(kMicByPath, "usb-Cam_Mic-02", 1));
  launch();

  expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] zelv-transmit — publish:CAM1 ← " + kCam + "$");
  expectLine("cible srt://127\\.0\\.0\\.1:" + std::to_string(port_) + "  fenêtre 200 ms");
  expectLine("démarré — NV12 320x240@30 → 800 kb/s \\+ audio hw:1,0 \\(128 kb/s OPUS\\) → publish:CAM1$");

  // The recorder's side: the local monitor listener of cam1 serves the same stream.
  auto monitor = probeSrtCaller(9001);
  expectStream(monitor, "h264,320,240");
  expectStream(monitor, "opus");

  ASSERT_TRUE(waitFileSize(received_, 100000, deadlineIn(30s)));
  stopCleanly();
  auto streams = roomStreams();
  expectStream(streams, "h264,320,240");
  expectStream(streams, "opus");
}

TEST_F(Transmit, WithoutHardwareEncoderGivesUp) {
  ASSERT_TRUE(makeCamera(kCam));
  writeConfig();
  start(Encoders::None);
  expectLine("aucun encodeur H\\.264 matériel — abandon");
  EXPECT_EQ(tx_.waitExit(deadlineIn(30s)), 2);
}

TEST_F(Transmit, LowPowerEncoderAloneIsUsed) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\n", Encoders::LowPowerOnly);
  expectLine("démarré — NV12 320x240@30 → 800 kb/s SANS AUDIO → publish:CAM1$");
  stopCleanly();
}

TEST_F(Transmit, BusErrorRebuildsAfterTheDelay) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\nrebuild_delay=2\n");
  expectLine("démarré — ");
  ASSERT_TRUE(errorCamera(kCam));
  Line rebuilt = expectLine("⟲ reconstruction : erreur pipeline — stand-in camera error");
  auto seen = Clock::now();
  // The next pipeline must not fail the same way.
  ASSERT_TRUE(removeFile(kCam + ".error"));
  expectLine("reconstruit \\(#1\\) — NV12 320x240@30 → 800 kb/s SANS AUDIO", 30s, rebuilt.index);
  EXPECT_GE(Clock::now() - seen, 1800ms);
  stopCleanly();
}

TEST_F(Transmit, RefusedSoundFallsBackToVideoOnly) {
  ASSERT_TRUE(makeCamera(kCam));
  ASSERT_TRUE(makeSoundCard(kMicByPath, "usb-Cam_Mic-02", 1));
  ASSERT_TRUE(refuseSound("hw:1,0", true));
  launch("stats_interval=1\n");
  Line refused = expectLine("⚠ le pipeline refuse l'audio \\(hw:1,0\\) — on repart en VIDÉO SEULE");
  Line started = expectLine("démarré — NV12 320x240@30 → 800 kb/s SANS AUDIO → publish:CAM1$", 30s, refused.index);
  // The card still resolves, but it is the one just refused: no rebuild loop over it.
  expectLine("fps .*Mb/s", 30s, started.index);
  expectLine("fps .*Mb/s", 30s, started.index + 2);
  expectNoLine("reconstruction", 1s, started.index);
  // Once the card can be opened again (the program holding it let go), it is taken back
  // within about ten seconds.
  ASSERT_TRUE(refuseSound("hw:1,0", false));
  Line appeared = expectLine("⟲ reconstruction : l'entrée audio est apparue — on la reprend", 30s, started.index);
  expectLine("reconstruit \\(#1\\) — NV12 320x240@30 → 800 kb/s \\+ audio hw:1,0", 30s, appeared.index);
  stopCleanly();
}

TEST_F(Transmit, MissingCameraIsAwaitedSilently) {
  launch("audio=none\n");
  expectLine("cible srt://");
  // A few watchdog ticks pass without a word about the absent camera.
  expectNoLine(".", 3s, 2);
  ASSERT_TRUE(makeCamera(kCam));
  Line started = expectLine("démarré — NV12 320x240@30");
  EXPECT_EQ(started.index, 2u) << ::testing::PrintToString(tx_.lines());
  stopCleanly();
}

TEST_F(Transmit, MissingSoundCardGivesVideoOnly) {
  ASSERT_TRUE(makeCamera(kCam));
  launch();
  expectLine("⚠ audio demandé \\(auto\\) mais introuvable — vidéo seule");
  expectLine("démarré — NV12 320x240@30 → 800 kb/s SANS AUDIO");
  stopCleanly();
}

TEST_F(Transmit, CapturesLargerModeAndScales) {
  // Only MJPG at 640x480 and 1280x720 (30 fps): the smallest covering mode of the same ratio wins.
  ASSERT_TRUE(makeCamera(kCam,
                         "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n\n"
                         "\t[0]: 'MJPG' (Motion-JPEG, compressed)\n"
                         "\t\tSize: Discrete 1280x720\n\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"
                         "\t\tSize: Discrete 640x480\n\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"));
  launch("audio=none\n");
  expectLine("⚠ 320x240@30 non offert — capture MJPG 640x480@30 → scale 320x240 \\(offre : MJPG:1280x720,640x480\\)");
  expectLine("démarré — MJPG 640x480 scale→ 320x240@30 → 800 kb/s SANS AUDIO");
  ASSERT_TRUE(waitFileSize(received_, 50000, deadlineIn(30s)));
  stopCleanly();
  auto streams = roomStreams();
  expectStream(streams, "h264,320,240");
}

TEST_F(Transmit, FrozenCameraIsRebuiltAfterStallTimeout) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\nstall_timeout=2\nstats_interval=1\n");
  Line started = expectLine("démarré — ");
  // Frames flow first, so the stall budget (not the start budget) applies.
  expectLine("^\\[[0-9:]+\\] +[1-9][0-9]* fps", 30s, started.index);
  ASSERT_TRUE(freezeCamera(kCam, true));
  Line stalled = expectLine(
      "⟲ reconstruction : aucune trame depuis [23] s \\(seuil 2 s\\) — caméra gelée ou pipeline calé", 30s,
      started.index);
  ASSERT_TRUE(freezeCamera(kCam, false));
  expectLine("reconstruit \\(#1\\) — NV12", 30s, stalled.index);
  stopCleanly();
}

TEST_F(Transmit, VanishedDeviceIsRebuiltWhenItReturns) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\n");
  Line started = expectLine("démarré — ");
  ASSERT_TRUE(removeCamera(kCam));
  Line gone = expectLine("⟲ reconstruction : périphérique disparu", 30s, started.index);
  // While the path is absent the attempts stay silent.
  expectNoLine(".", 3s, gone.index + 1);
  ASSERT_TRUE(makeCamera(kCam));
  expectLine("reconstruit \\(#1\\) — NV12", 30s, gone.index);
  stopCleanly();
}

// A camera that fails every pipeline at once makes the channel rebuild every two seconds;
// whatever a pipeline holds (descriptors, threads, memory) must go with it.
TEST_F(Transmit, RebuildsLeaveResourcesFlat) {
  ASSERT_TRUE(makeCamera(kCam));
  ASSERT_TRUE(room_.start(port_, received_, true));
  writeConfig("audio=none\n");
  // Under the address sanitizer freed memory waits in a quarantine that grows the resident size
  // by itself; without it the figure means the same as in a plain build.
  Env env = standins_.env();
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  // As shipped: the program caps its allocator's arenas itself, and no operator's value overrides it.
  env["MALLOC_ARENA_MAX"] = std::nullopt;
  ASSERT_TRUE(tx_.start({programPath("orvane-transmit"), "--config", kConfig}, env)) << tx_.startError();
  Line started = expectLine("démarré — ");
  ASSERT_TRUE(errorCamera(kCam));  // every new pipeline posts one error
  // Resources at each rebuild up to the 36th: descriptors and threads as their lowest figure
  // over the four rebuilds up to the 20th (when GStreamer's caches have settled and the capped
  // arenas are nearly full) and over the four up to the 36th, since a sample may fall while the
  // new pipeline's threads start or the old one's end (on two cores, 15 then 19 threads at
  // rebuilds next to each other); the resident size as its highest figure so far. Anything left
  // behind at every rebuild still raises the lowest figure 16 times over.
  constexpr size_t kNone = SIZE_MAX;
  ProcessResources base{kNone, kNone, 0}, after{kNone, kNone, 0};
  size_t peakAtBase = 0, peak = 0;
  size_t from = started.index;
  for (int rebuild = 1; rebuild <= 36; ++rebuild) {
    Line l = expectLine("reconstruit \\(#" + std::to_string(rebuild) + "\\) — ", 60s, from);
    from = l.index;
    auto r = processResources(tx_.pid());
    ASSERT_TRUE(r);
    peak = std::max(peak, r->residentKb);
    if (rebuild > 16 && rebuild <= 20) {
      base.descriptors = std::min(base.descriptors, r->descriptors);
      base.threads = std::min(base.threads, r->threads);
    }
    if (rebuild == 20) peakAtBase = peak;
    if (rebuild > 32) {
      after.descriptors = std::min(after.descriptors, r->descriptors);
      after.threads = std::min(after.threads, r->threads);
    }
  }
  ASSERT_TRUE(removeFile(kCam + ".error"));
  std::cout << "rebuilds 17 to 20: at least " << base.descriptors << " fds, " << base.threads << " threads, "
            << peakAtBase << " kB at most; 33 to 36: at least " << after.descriptors << " fds, " << after.threads
            << " threads, " << peak << " kB at most\n";
  EXPECT_LE(after.descriptors, base.descriptors + 2);
  EXPECT_LE(after.threads, base.threads + 2);
  // The resident size moves up and down by up to 4 MB from one rebuild to the next (freed memory
  // goes back to the system or stays in the arenas, as the allocator decides), and the capped
  // arenas fill until the 20th to 30th rebuild (earlier, its highest figure rose by 4.5 MB from
  // the 10th to the 26th): from the 20th, that figure rises by 2 MB at most (not at all under
  // the address sanitizer). Memory left behind at every rebuild adds to it 16 times over: 256 kB
  // a rebuild raised it by 4.3 MB.
  EXPECT_LE(peak, peakAtBase + 3 * 1024);
  stopCleanly();
}

TEST_F(Transmit, SilentReceiverRaisesTheAlarm) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\nstats_interval=1\npeer_timeout=3\n");
  Line started = expectLine("démarré — ");
  Line plain = expectLine("fps .* Mb/s  RTT .* ms  perdus \\d+  retrans \\d+  jetés \\d+$", 30s, started.index);
  room_.stop();
  expectLine("fps .* Mb/s  ⚠ AUCUN RÉCEPTEUR depuis \\d+s — le flux ne va NULLE PART \\(cible srt://127\\.0\\.0\\.1:" +
                 std::to_string(port_) + "\\)$",
             60s, plain.index);
  stopCleanly();
}

TEST_F(Transmit, TelemetryCarriesRatesAndTargetLowersTheEncoder) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\nchan=cam1\nbitrate=1200\nbitrate_min=100\nweight=2.5\n");
  expectLine("démarré — ");
  auto flowing = waitStat(
      [](const nlohmann::json& j) { return j.value("enc_kbps", 0.0) > 0 && j.value("wire_kbps", 0.0) > 0; }, 30s);
  ASSERT_TRUE(flowing) << readFile(kStat).value_or("<no telemetry>");
  std::vector<std::string> keys;
  for (auto it = flowing->begin(); it != flowing->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"capture", "cur_kbps", "dropped", "enc_kbps", "max_kbps", "min_kbps",
                                             "nack", "peer_down_s", "retrans", "rtt_ms", "streamid", "ts", "weight",
                                             "wire_kbps"}));
  EXPECT_EQ((*flowing)["cur_kbps"], 1200);
  EXPECT_EQ((*flowing)["max_kbps"], 1200);
  EXPECT_EQ((*flowing)["min_kbps"], 100);
  EXPECT_EQ((*flowing)["weight"], 2.5);
  EXPECT_EQ((*flowing)["streamid"], "publish:CAM1");
  EXPECT_EQ((*flowing)["peer_down_s"], 0);
  EXPECT_NE(readFile(kStat)->back(), '\n');

  double before = meanEncKbps(3s);
  EXPECT_GT(before, 900);

  ASSERT_TRUE(writeFileAtomic(kTarget, "300.9\n"));
  ASSERT_TRUE(waitStat([](const nlohmann::json& j) { return j.value("cur_kbps", 0) == 300; }, 30s));
  // The encoder really produces less once its rate control has caught up.
  ASSERT_TRUE(waitStat([](const nlohmann::json& j) { return j.value("enc_kbps", 1e9) < 450; }, 30s));
  double after = meanEncKbps(3s);
  EXPECT_LT(after, 450);
  EXPECT_GT(after, 150);

  ASSERT_TRUE(writeFile(kGain, "-6\n"));
  ASSERT_TRUE(writeFile(kPtz, "0 0 200\n"));
  stopCleanly();
  EXPECT_FALSE(readFile(kStat));
  EXPECT_FALSE(readFile(kTarget));
  EXPECT_FALSE(readFile(kStat + ".tmp"));
  EXPECT_TRUE(readFile(kGain));
  EXPECT_TRUE(readFile(kPtz));
}

TEST_F(Transmit, GainAndFramingAreAppliedLive) {
  ASSERT_TRUE(makeCamera(kCam));
  ASSERT_TRUE(makeSoundCard(kMicByPath, "usb-Cam_Mic-02", 1));
  launch("chan=cam1\neptz=1\ncapture_width=640\ncapture_height=480\n");
  Line started = expectLine("démarré — NV12 640x480 ePTZ→ 320x240@30 → 800 kb/s \\+ audio hw:1,0");
  ASSERT_TRUE(writeFileAtomic(kGain, "-6\n"));
  expectLine("gain micro -6\\.0 dB appliqué à chaud", 30s, started.index);
  ASSERT_TRUE(writeFileAtomic(kGain, "40\n"));
  // Beyond the volume element's range: the factor is held at 10, and the line says so.
  expectLine("gain micro 20\\.0 dB appliqué à chaud", 30s, started.index);
  ASSERT_TRUE(writeFileAtomic(kPtz, "0 0 200\n"));
  expectLine("cadrage virtuel 320x240\\+160\\+120 \\(pan 0 tilt 0 zoom 200\\)", 30s, started.index);
  ASSERT_TRUE(writeFileAtomic(kPtz, "100 100 0,5\n"));  // unparsable: ignored
  ASSERT_TRUE(writeFileAtomic(kPtz, "300 -100 400\n"));
  ASSERT_TRUE(waitFileSize(received_, 100000, deadlineIn(30s)));
  stopCleanly();
  // Framing lines are thinned to one per 2 s; the second change may or may not be logged,
  // but the stream must still be whole.
  auto streams = roomStreams();
  expectStream(streams, "h264,320,240");
}

TEST_F(Transmit, SoundCardPluggedLaterIsTakenUp) {
  ASSERT_TRUE(makeCamera(kCam));
  launch();
  Line started = expectLine("démarré — NV12 320x240@30 → 800 kb/s SANS AUDIO");
  ASSERT_TRUE(makeSoundCard(kMicByPath, "usb-Cam_Mic-02", 1));
  Line appeared = expectLine("⟲ reconstruction : l'entrée audio est apparue — on la reprend", 30s, started.index);
  expectLine("reconstruit \\(#1\\) — NV12 320x240@30 → 800 kb/s \\+ audio hw:1,0 \\(128 kb/s OPUS\\)", 30s,
             appeared.index);
  stopCleanly();
}

TEST_F(Transmit, TelemetryWriteFailuresAreReportedOncePerEpisode) {
  ASSERT_TRUE(makeCamera(kCam));
  // A directory where the temporary telemetry file belongs: every write fails until it goes.
  ASSERT_TRUE(writeFile(kStat + ".tmp/blocker", "x"));
  launch("audio=none\nchan=cam1\n");
  Line started = expectLine("démarré — ");
  Line first = expectLine("⚠ télémétrie ABR inécrivable \\(.+\\) — canal invisible du contrôleur", 30s, started.index);
  expectNoLine("télémétrie ABR", 2s, first.index + 1);
  ASSERT_EQ(std::filesystem::remove_all(kStat + ".tmp"), 2u);
  ASSERT_TRUE(waitStat([](const nlohmann::json&) { return true; }, 30s));
  // A new episode is reported again.
  ASSERT_TRUE(writeFile(kStat + ".tmp/blocker", "x"));
  expectLine("⚠ télémétrie ABR inécrivable", 30s, first.index + 1);
  stopCleanly();
}

TEST_F(Transmit, WeightThatIsNoNumberIsReportedOnce) {
  ASSERT_TRUE(makeCamera(kCam));
  launch("audio=none\nchan=cam1\nweight=inf\n");
  Line started = expectLine("démarré — ");
  Line warned = expectLine(
      "⚠ télémétrie ABR inécrivable \\(weight=inf n'est pas un nombre fini\\) — canal invisible du contrôleur", 30s,
      started.index);
  expectNoLine("télémétrie ABR", 2s, warned.index + 1);
  EXPECT_FALSE(readFile(kStat));
  // The target is still applied (nothing else depends on the telemetry).
  ASSERT_TRUE(writeFileAtomic(kTarget, "400"));
  ASSERT_TRUE(tx_.signal(SIGTERM));
  expectLine("arrêté proprement\\.");
  EXPECT_EQ(tx_.waitExit(deadlineIn(30s)), 0);
}

struct ExchangeRefusal {
  const char* name;
  std::string abrDir;  // ZELV_ABR_DIR, empty = default
  std::string chan;
  std::string prepare;  // a regular file to create first, if any
};

class TransmitExchangeRefused : public Transmit, public ::testing::WithParamInterface<ExchangeRefusal> {};

TEST_P(TransmitExchangeRefused, KeepsTheExchangeOffAndSaysWhy) {
  const ExchangeRefusal& c = GetParam();
  ASSERT_TRUE(makeCamera(kCam));
  if (!c.prepare.empty()) {
    ASSERT_TRUE(writeFile(c.prepare, "not a directory"));
  }
  ASSERT_TRUE(room_.start(port_, received_, true));
  writeConfig("audio=none\nchan=" + c.chan + "\n");
  Env env = standins_.env();
  if (!c.abrDir.empty()) env["ZELV_ABR_DIR"] = c.abrDir;
  ASSERT_TRUE(tx_.start({programPath("orvane-transmit"), "--config", kConfig}, env));
  std::string dir = c.abrDir.empty() ? "/dev/shm/zelv-transmit" : c.abrDir;
  Line warned = expectLine("⚠ ABR_DIR " + dir + " inaccessible \\(.+\\) — débit figé");
  expectLine("démarré — ", 30s, warned.index);
  stopCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitExchangeRefused,
    ::testing::Values(ExchangeRefusal{"DirectoryIsAFile", "/dev/shm/zelv-transmit/file", "cam1",
                                      "/dev/shm/zelv-transmit/file"},
                      ExchangeRefusal{"ChannelWithSlash", "", "a/b", ""},
                      ExchangeRefusal{"ChannelDotDot", "", "..", ""}),
    [](const ::testing::TestParamInfo<ExchangeRefusal>& info) { return std::string(info.param.name); });

}  // namespace
