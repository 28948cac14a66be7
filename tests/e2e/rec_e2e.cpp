// The real orvane-rec recording a real SRT monitor stream (gst-launch-1.0, or the real
// orvane-transmit on the stand-ins) into segments; files judged by ffprobe, inventory and
// state.json read back as JSON.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;
namespace fs = std::filesystem;

namespace {

const std::string kStateDir = "/dev/shm/zelv-orvane/rec";
const std::string kState = kStateDir + "/state.json";
const std::string kRequest = kStateDir + "/cam1.rec";
const std::regex kSegmentName("^cam1_\\d{8}-\\d{6}_\\d{3}\\.ts$");

// Polls `f` every 100 ms until it gives a value, or nothing at the deadline.
template <typename F>
auto waitFor(F f, std::chrono::seconds within) -> decltype(f()) {
  const Deadline end = deadlineIn(within);
  for (;;) {
    if (auto v = f()) return v;
    if (Clock::now() >= end) return {};
    std::this_thread::sleep_for(100ms);
  }
}

class Rec : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tempDir() + "/recordings"; }

  void writeConfig(const std::string& extra = "") {
    ASSERT_TRUE(writeFile(config_, "DIR=" + dir_ + "\nSEGMENT_SECONDS=10\nSTOP_FREE_GB=1\n" + extra));
  }

  void startRec(const Env& env = {}) {
    ASSERT_TRUE(rec_.start({programPath("orvane-rec"), "--config", config_}, env)) << rec_.startError();
    expectLine("zelv-rec .* — enregistrement local \\(" + config_ + "\\)$");
  }

  void request(const std::string& text) { ASSERT_TRUE(writeFileAtomic(kRequest, text)); }

  Line expectLine(const std::string& pattern, std::chrono::seconds within = 30s, size_t from = 0) {
    auto line = rec_.waitLine(re(pattern), deadlineIn(within), from);
    EXPECT_TRUE(line) << "no line matching: " << pattern;
    return line ? *line : Line{};
  }

  std::string chanDir() const { return dir_ + "/cam1"; }

  // Inventory lines, each decoded.
  std::vector<nlohmann::json> inventory() const {
    std::vector<nlohmann::json> out;
    auto text = readFile(chanDir() + "/inventory.jsonl");
    if (!text) return out;
    size_t pos = 0;
    while (pos < text->size()) {
      size_t nl = text->find('\n', pos);
      EXPECT_NE(nl, std::string::npos) << "inventory without final newline";
      if (nl == std::string::npos) break;
      out.push_back(nlohmann::json::parse(text->substr(pos, nl - pos), nullptr, false));
      pos = nl + 1;
    }
    return out;
  }

  std::optional<std::vector<nlohmann::json>> waitInventory(size_t atLeast, std::chrono::seconds within) {
    return waitFor(
        [&]() -> std::optional<std::vector<nlohmann::json>> {
          auto inv = inventory();
          if (inv.size() >= atLeast) return inv;
          return std::nullopt;
        },
        within);
  }

  std::optional<nlohmann::json> state() const {
    auto text = readFile(kState);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }

  template <typename Pred>
  std::optional<nlohmann::json> waitState(Pred pred, std::chrono::seconds within = 15s) {
    return waitFor(
        [&]() -> std::optional<nlohmann::json> {
          auto j = state();
          if (j && pred(*j)) return j;
          return std::nullopt;
        },
        within);
  }

  // cam1 requested from a running source, until its first segment file holds data.
  void recordUntilTheFirstSegmentHoldsData() {
    ASSERT_TRUE(source_.start(9001));
    writeConfig();
    startRec();
    request("project");
    expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
    ASSERT_TRUE(waitFor([&] { return !segments().empty() && fileSize(chanDir() + "/" + segments()[0]) > 0; }, 20s));
  }

  // state.json is written again after this moment: the tick goes on.
  void expectStateKeepsBeingWritten() {
    struct stat before {};
    ASSERT_EQ(::stat(kState.c_str(), &before), 0);
    EXPECT_TRUE(waitFor([&] {
      struct stat now {};
      return ::stat(kState.c_str(), &now) == 0 && now.st_mtim.tv_sec * 1000000000LL + now.st_mtim.tv_nsec >
                                                        before.st_mtim.tv_sec * 1000000000LL + before.st_mtim.tv_nsec;
    }, 5s)) << "state.json no longer written";
  }

  // Segment files of the channel, sorted by name.
  std::vector<std::string> segments() const { return namesEndingIn(chanDir(), ".ts"); }

  // Every inventory line names an existing segment of the channel with its real size, once.
  void expectInventoryMatchesFiles(const std::vector<nlohmann::json>& inv) {
    std::vector<std::string> listed;
    for (const auto& line : inv) {
      ASSERT_TRUE(line.is_object()) << line.dump();
      const std::string file = line.value("file", "");
      EXPECT_TRUE(std::regex_match(file, kSegmentName)) << file;
      EXPECT_EQ(fileSize(chanDir() + "/" + file), line.value("bytes", int64_t{-1})) << file;
      EXPECT_TRUE(std::regex_match(line.value("start", ""), re("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$")))
          << line.dump();
      listed.push_back(file);
    }
    auto sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a segment listed twice";
    EXPECT_EQ(sorted, segments()) << "every segment file listed";
  }

  void stopCleanly() {
    ASSERT_TRUE(rec_.signal(SIGTERM));
    expectLine("signal reçu → finalisation des segments en cours");
    expectLine("arrêté proprement\\.$");
    EXPECT_EQ(rec_.waitExit(deadlineIn(30s)), 0);
  }

  // "h264" and, when asked, "opus", and the duration, as ffprobe reads the file.
  static void expectSegment(const std::string& path, bool sound, double seconds) {
    const auto streams = probeFile(path, "stream=codec_name");
    EXPECT_NE(std::find(streams.begin(), streams.end(), "h264"), streams.end()) << path;
    EXPECT_EQ(std::find(streams.begin(), streams.end(), "opus") != streams.end(), sound) << path;
    if (seconds > 0) {
      const auto fmt = probeFile(path, "format=duration");
      ASSERT_FALSE(fmt.empty()) << path;
      EXPECT_NEAR(std::stod(fmt.back()), seconds, 1.0) << path;
    }
  }

  std::string dir_;
  std::string config_ = tempDir() + "/rec.env";
  Process rec_;
  SrtSource source_;
};

TEST_F(Rec, RecordsSegmentsWithSoundListsThemAndFinalisesOnSigterm) {
  // A directory with a format directive and a double quote is used as it stands.
  dir_ = tempDir() + "/rec %d \"x\" y";
  ASSERT_TRUE(source_.start(9001));
  writeConfig();
  startRec();
  request("project\n");
  expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: enregistrement démarré \\(catégorie project\\)$");

  auto inv = waitInventory(2, 40s);
  ASSERT_TRUE(inv) << "two segments not listed";
  auto st = waitState([](const nlohmann::json& j) {
    return j["channels"].contains("cam1") && j["channels"]["cam1"].value("segments", 0) >= 2;
  });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["full"], false);
  EXPECT_GT((*st)["diskTotalGb"].get<double>(), 0);
  EXPECT_EQ((*st)["channels"]["cam1"]["mode"], "project");
  // Listed bytes plus the open segment.
  const double listedGb = ((*inv)[0]["bytes"].get<double>() + (*inv)[1]["bytes"].get<double>()) / 1e9;
  EXPECT_GE((*st)["channels"]["cam1"]["gb"].get<double>(), listedGb);

  stopCleanly();
  inv = inventory();
  ASSERT_GE(inv->size(), 3u);
  expectInventoryMatchesFiles(*inv);
  for (size_t i = 0; i < inv->size(); ++i) {
    const std::string file = (*inv)[i]["file"];
    EXPECT_EQ(file.substr(file.size() - 7), (i < 10 ? "_00" : "_0") + std::to_string(i) + ".ts");
    EXPECT_EQ((*inv)[i]["category"], "project");
    expectSegment(chanDir() + "/" + file, true, i + 1 < inv->size() ? 10.0 : 0);
  }
}

TEST_F(Rec, ModeChangeRelabelsTakeChangeStartsNewFilesRemovalStops) {
  ASSERT_TRUE(source_.start(9001));
  writeConfig();
  startRec();
  request("project");
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  ASSERT_TRUE(waitFor([&] { return !segments().empty(); }, 20s));

  request(R"({"mode":"coupure"})");
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return j["channels"]["cam1"]["mode"] == "coupure"; }));
  const size_t mark = rec_.lineCount();
  request(R"({"MODE":"coupure","take":"t2"})");
  expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: nouvelle prise — segment finalisé, nouveau fichier$", 10s, mark);
  expectLine("cam1: enregistrement démarré \\(catégorie coupure\\)$", 10s, mark);
  auto inv = waitInventory(1, 5s);
  ASSERT_TRUE(inv);
  // The segment opened under "project" keeps that label.
  EXPECT_EQ((*inv)[0]["category"], "project");
  const std::string first = (*inv)[0]["file"];
  ASSERT_TRUE(waitFor([&] { return segments().size() >= 2; }, 20s)) << "no new file after the take change";

  ASSERT_TRUE(removeFile(kRequest));
  expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: enregistrement arrêté$", 10s, mark);
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return j["channels"].empty(); }));
  inv = inventory();
  ASSERT_EQ(inv->size(), 2u);
  EXPECT_EQ((*inv)[0]["file"], first);
  EXPECT_EQ((*inv)[1]["category"], "coupure");
  expectInventoryMatchesFiles(*inv);
  expectSegment(chanDir() + "/" + (*inv)[1]["file"].get<std::string>(), true, 0);
  stopCleanly();
}

TEST_F(Rec, FullFileSystemStopsRecordingAndItsReturnResumes) {
  // A file system of our own whose size the test changes: 3.2 GB free is usable with a 1 GB
  // threshold; shrunk to 600 MB it is full; grown back it clears the 2 GB band.
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=3200M"), 0) << strerror(errno);
  recordUntilTheFirstSegmentHoldsData();

  ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=600M"), 0) << strerror(errno);
  auto red = expectLine("🔴 disque PLEIN \\(0\\.6 GB libres < 1\\.0\\) — enregistrements ARRÊTÉS \\(jamais d'effacement auto\\)$");
  expectLine("cam1: enregistrement arrêté$", 5s, red.index);
  EXPECT_NE(red.raw.find("\x1b[91m"), std::string::npos);
  auto st = waitState([](const nlohmann::json& j) { return j["full"] == true; });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["channels"]["cam1"]["mode"], "full");
  auto inv = waitInventory(1, 5s);
  ASSERT_TRUE(inv) << "the open segment was not listed at the stop";
  const size_t before = segments().size();

  ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=3200M"), 0) << strerror(errno);
  auto green = expectLine("disque de nouveau exploitable \\(3\\.\\d GB libres\\) — reprise$", 10s, red.index);
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$", 5s, green.index);
  ASSERT_TRUE(waitFor([&] { return segments().size() > before; }, 20s)) << "recording did not resume";
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return j["full"] == false; }));
  stopCleanly();
  expectInventoryMatchesFiles(inventory());
  ::umount2(dir_.c_str(), MNT_DETACH);
}

TEST_F(Rec, SourceLossRebuildsWithoutTouchingListedSegments) {
  ASSERT_TRUE(source_.start(9001));
  writeConfig();
  startRec();
  request("project");
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  ASSERT_TRUE(waitFor([&] { return fileSize(chanDir() + "/" + (segments().empty() ? "x" : segments()[0])).value_or(0) > 100000; }, 20s));

  source_.stop();
  auto warn = expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: ⚠ .+ — reconstruction dans ≤3 s \\(#1\\)$", 30s);
  auto inv = waitInventory(1, 5s);
  ASSERT_TRUE(inv) << "the open segment was not listed at the failure";
  std::vector<std::pair<std::string, std::uintmax_t>> listed;
  for (const auto& l : *inv) listed.emplace_back(l["file"], l["bytes"].get<std::uintmax_t>());

  SrtSource again;
  ASSERT_TRUE(again.start(9001));
  // The rebuilt pipeline goes on with the next index under the same stamp.
  const std::string last = listed.back().first;
  const std::string stem = last.substr(0, last.size() - 7);
  ASSERT_TRUE(waitFor([&] {
    auto segs = segments();
    return segs.size() > listed.size() && fileSize(chanDir() + "/" + segs.back()).value_or(0) > 50000;
  }, 40s)) << "no new segment after the source came back";
  const auto segs = segments();
  EXPECT_EQ(segs.back().substr(0, stem.size()), stem);
  EXPECT_GT(segs.back(), last);
  for (const auto& [file, bytes] : listed) EXPECT_EQ(fileSize(chanDir() + "/" + file), bytes) << file;
  stopCleanly();
  expectInventoryMatchesFiles(inventory());
}

// Stops around the moment the first segment opens: a file cut before its first byte is no
// segment and is neither left behind nor listed; whatever was written is listed and readable.
class RecStopMoment : public Rec, public ::testing::WithParamInterface<int> {};

TEST_P(RecStopMoment, ListsNoEmptyFile) {
  ASSERT_TRUE(source_.start(9001));
  writeConfig();
  request("project");
  startRec();
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  stopCleanly();
  const auto inv = inventory();
  expectInventoryMatchesFiles(inv);
  for (const auto& line : inv) {
    EXPECT_GT(line.value("bytes", int64_t{0}), 0) << line.dump();
    expectSegment(chanDir() + "/" + line.value("file", ""), true, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(MillisecondsAfterStart, RecStopMoment, ::testing::Values(0, 300, 600, 900, 1200));

TEST_F(Rec, StreamWithoutOpusIsRecordedAsVideoWithOneLine) {
  ASSERT_TRUE(source_.start(9001, SourceSound::Aac));
  writeConfig();
  startRec();
  request(R"({"mode":"project","audio":true})");
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: pas de son Opus dans le flux — enregistrement sans son \\(vidéo seule\\)$");
  auto inv = waitInventory(1, 30s);
  ASSERT_TRUE(inv) << "the first segment never closed";
  expectSegment(chanDir() + "/" + (*inv)[0]["file"].get<std::string>(), false, 10.0);
  stopCleanly();
  const auto out = rec_.stdoutText();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n') >= 1, true);
  EXPECT_EQ(out.find("pas de son"), out.rfind("pas de son")) << "the no-sound line once";
}

// Key frames far apart: the segmenter holds the sound until a whole group of pictures has come,
// and the sound leg must hold that much without stopping the demuxer, whatever the segment
// length. Segments are cut at the first key frame after their length.
struct KeyInterval {
  int keySeconds;
  int segmentSeconds;
};
void PrintTo(const KeyInterval& k, std::ostream* os) {
  *os << "key frames every " << k.keySeconds << " s, segments of " << k.segmentSeconds << " s";
}
class RecKeyInterval : public Rec, public ::testing::WithParamInterface<KeyInterval> {};

TEST_P(RecKeyInterval, RecordsPictureAndSound) {
  const auto [seconds, segment] = GetParam();
  ASSERT_TRUE(source_.video(SourceVideo::H264, 25 * seconds).start(9001));
  writeConfig("SEGMENT_SECONDS=" + std::to_string(segment) + "\n");
  startRec();
  request("project");
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  auto inv = waitInventory(1, std::chrono::seconds(30 + 2 * seconds + segment));
  ASSERT_TRUE(inv) << "no segment closed with key frames every " << seconds << " s";
  stopCleanly();
  inv = inventory();
  ASSERT_GE(inv->size(), 2u);
  expectInventoryMatchesFiles(*inv);
  for (const auto& line : *inv) expectSegment(chanDir() + "/" + line["file"].get<std::string>(), true, 0);
  const auto first = probeFile(chanDir() + "/" + (*inv)[0]["file"].get<std::string>(), "format=duration");
  ASSERT_FALSE(first.empty());
  EXPECT_GE(std::stod(first.back()), segment - 1.0);
  EXPECT_EQ(rec_.stdoutText().find("⚠"), std::string::npos) << rec_.stdoutText();
}

INSTANTIATE_TEST_SUITE_P(Seconds, RecKeyInterval, ::testing::Values(KeyInterval{6, 10}, KeyInterval{10, 40}),
                         [](const auto& info) {
                           return "key" + std::to_string(info.param.keySeconds) + "s_segment" +
                                  std::to_string(info.param.segmentSeconds) + "s";
                         });

// Streaming threads stuck downstream: key frames a minute apart fill the sound leg's bound (20 s
// of sound) and the demuxer, and with it the SRT source's thread, blocks for good. Stopping such
// a unit must still end within about a second, while the other channels, the tick and state.json
// go on; SIGTERM must still end the process, with status 0.
TEST_F(Rec, BlockedSourceStopsInBoundedTime) {
  SrtSource second;
  ASSERT_TRUE(source_.video(SourceVideo::H264, 25 * 60).start(9001));
  ASSERT_TRUE(second.video(SourceVideo::H264, 25 * 60).start(9002));
  writeConfig();
  startRec();
  request("project");
  ASSERT_TRUE(writeFileAtomic(kStateDir + "/cam2.rec", "project"));
  expectLine("cam1: enregistrement démarré");
  expectLine("cam2: enregistrement démarré");
  // 20 s of sound fill the leg; a little more makes sure both pipelines are stuck.
  std::this_thread::sleep_for(26s);

  const size_t mark = rec_.lineCount();
  const auto removed = Clock::now();
  ASSERT_TRUE(removeFile(kRequest));
  expectLine("cam1: enregistrement arrêté$", 10s, mark);
  const auto stopTime = Clock::now() - removed;
  std::cout << "[ teardown ] blocked unit stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(stopTime).count()
            << " ms after its request was removed\n";
  // The removal is seen at the next tick (up to 1 s), then the teardown itself.
  EXPECT_LT(stopTime, 2500ms);
  // The tick goes on: state.json follows the removal, and keeps being written.
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return !j["channels"].contains("cam1") && j["channels"].contains("cam2"); }, 5s));
  expectStateKeepsBeingWritten();

  // cam2 is still stuck: SIGTERM ends the process within a few seconds all the same.
  const auto term = Clock::now();
  ASSERT_TRUE(rec_.signal(SIGTERM));
  EXPECT_EQ(rec_.waitExit(deadlineIn(10s)), 0);
  const auto exitTime = Clock::now() - term;
  std::cout << "[ teardown ] SIGTERM with a blocked unit: exit after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(exitTime).count() << " ms\n";
  EXPECT_LT(exitTime, 3s);
  expectLine("arrêté proprement\\.$", 1s);
  expectInventoryMatchesFiles(inventory());
}

// A recordings disk that stops answering writes: an ext4 image on a loop device, frozen with
// fsfreeze (reads and lstat still answer; writes wait until the thaw). Skipped where the tools or
// loop devices are missing.
class RecFrozenDisk : public Rec {
 protected:
  void SetUp() override {
    Rec::SetUp();
    for (const char* tool : {"fsfreeze", "mkfs.ext4", "mount"}) {
      if (run({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
        GTEST_SKIP() << tool << " is missing: the frozen-disk tests need it";
      }
    }
    const std::string image = tempDir() + "/disk.img";
    ASSERT_EQ(run({"truncate", "-s", "4G", image}).status, 0);
    ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", image}).status, 0);
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    const RunResult mounted = run({"mount", "-o", "loop", image, dir_});
    if (mounted.status != 0) GTEST_SKIP() << "no loop device to mount a file system image: " << mounted.err;
    mounted_ = true;
  }
  void TearDown() override {
    // Thawed first: a process with a thread held by the frozen disk cannot finish exiting.
    if (frozen_) freeze(false);
    rec_.kill();
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  void freeze(bool on) {
    ASSERT_EQ(run({"fsfreeze", on ? "-f" : "-u", dir_}).status, 0);
    frozen_ = on;
  }

  bool mounted_ = false;
  bool frozen_ = false;
};

// While the disk does not answer, the tick goes on: a removed request stops its unit within
// seconds, state.json stays fresh, a new request of the channel waits for the stuck pipeline, a
// channel never recorded before waits for its directory. After the thaw that pipeline lists its
// own segments, both channels record, a SIGTERM ends the process within seconds with status 0,
// and every segment file is listed exactly once.
TEST_F(RecFrozenDisk, HoldsUpNothingAndListsEverySegmentOnceAfterTheThaw) {
  SrtSource second;
  ASSERT_TRUE(second.start(9002));
  recordUntilTheFirstSegmentHoldsData();
  freeze(true);
  const size_t mark = rec_.lineCount();
  const auto removed = Clock::now();
  ASSERT_TRUE(removeFile(kRequest));
  expectLine("cam1: enregistrement arrêté$", 10s, mark);
  EXPECT_LT(Clock::now() - removed, 3s);
  expectLine("cam1: pipeline bloqué à l'arrêt — abandonné, ses segments seront listés à la fin de son arrêt$", 1s,
             mark);
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return !j["channels"].contains("cam1"); }, 5s));
  expectStateKeepsBeingWritten();
  request("coupure");
  ASSERT_TRUE(writeFileAtomic(kStateDir + "/cam2.rec", "project"));
  expectLine("cam1: pipeline précédent toujours bloqué à l'arrêt — reconstruction en attente$", 5s, mark);
  expectLine("cam2: mkdir " + dir_ + "/cam2 sans réponse du disque — enregistrement en attente$", 5s, mark);
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return j["channels"].contains("cam1") && j["channels"].contains("cam2"); }, 5s));
  expectStateKeepsBeingWritten();

  const size_t thaw = rec_.lineCount();
  freeze(false);
  expectLine("cam1: pipeline abandonné enfin arrêté — \\d+ segment\\(s\\) listé\\(s\\)$", 15s, thaw);
  expectLine("cam1: enregistrement démarré \\(catégorie coupure\\)$", 10s, thaw);
  expectLine("cam2: enregistrement démarré \\(catégorie project\\)$", 10s, thaw);
  const size_t before = segments().size();
  ASSERT_TRUE(waitFor([&] { return segments().size() > before && fileSize(chanDir() + "/" + segments().back()) > 0; }, 20s));
  const auto term = Clock::now();
  stopCleanly();
  EXPECT_LT(Clock::now() - term, 5s);
  expectInventoryMatchesFiles(inventory());
}

// A SIGTERM while the disk still hangs: the process says, once for the channel, how many lines
// could not be written and which files they name, then ends; its exit completes at the thaw.
TEST_F(RecFrozenDisk, SigtermWhileItHangsNamesTheLinesNotWritten) {
  recordUntilTheFirstSegmentHoldsData();
  freeze(true);
  const auto term = Clock::now();
  ASSERT_TRUE(rec_.signal(SIGTERM));
  const Line said = expectLine(
      "🔴 cam1 : (\\d+) ligne\\(s\\) d'inventaire non écrite\\(s\\) à l'arrêt \\((cam1_\\d{8}-\\d{6}_\\d{3}\\.ts)"
      "( … cam1_\\d{8}-\\d{6}_\\d{3}\\.ts)?\\) — segments INVISIBLES au rapatriement$",
      10s);
  expectLine("arrêté proprement\\.$", 5s);
  EXPECT_LT(Clock::now() - term, 6s);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said.text, m, re("\\((cam1_[^ )]+\\.ts)")));
  const std::string first = m[1];
  EXPECT_GT(fileSize(chanDir() + "/" + first).value_or(0), 0u) << first;

  freeze(false);
  EXPECT_EQ(rec_.waitExit(deadlineIn(15s)), 0);
  const std::string out = rec_.stdoutText();
  EXPECT_EQ(out.find("non écrite(s) à l'arrêt"), out.rfind("non écrite(s) à l'arrêt")) << "said once";
  for (const auto& line : inventory()) EXPECT_NE(line.value("file", ""), first) << "named as not written, yet listed";
}

// A stream without H.264 picture cannot be recorded: said once for the unit and counted as its
// failure, rebuilt at the usual pace, its lines thinned; never a silent stall.
struct NoPicture {
  const char* name;
  SourceVideo video;
  SourceSound sound;
  const char* request;
};
void PrintTo(const NoPicture& c, std::ostream* os) { *os << c.name; }
class RecNoPicture : public Rec, public ::testing::WithParamInterface<NoPicture> {};

TEST_P(RecNoPicture, IsTheUnitsFailure) {
  const NoPicture& c = GetParam();
  ASSERT_TRUE(source_.video(c.video).start(9001, c.sound));
  writeConfig();
  startRec();
  request(c.request);
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  auto said = expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: pas de vidéo H\\.264 dans le flux — rien n'est enregistré$");
  EXPECT_NE(said.raw.find("\x1b[93m"), std::string::npos);
  expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: ⚠ pas de vidéo H\\.264 dans le flux — reconstruction dans ≤3 s \\(#1\\)$",
             10s, said.index);
  // Two more rebuilds (retries lie more than 3 s apart), each found wanting again: neither line
  // is repeated.
  std::this_thread::sleep_for(9s);
  const auto out = rec_.stdoutText();
  EXPECT_EQ(out.find("pas de vidéo H.264 dans le flux — rien"), out.rfind("pas de vidéo H.264 dans le flux — rien"));
  EXPECT_EQ(out.find("(#1)"), out.rfind("(#1)"));
  EXPECT_EQ(out.find("(#2)"), std::string::npos) << "failure lines are thinned";
  EXPECT_TRUE(segments().empty());
  stopCleanly();
  EXPECT_TRUE(inventory().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RecNoPicture,
    ::testing::Values(NoPicture{"H265WithSound", SourceVideo::H265, SourceSound::Opus, "project"},
                      NoPicture{"SoundOnly", SourceVideo::None, SourceSound::Opus, "project"},
                      NoPicture{"SoundOnlyWithoutSoundLeg", SourceVideo::None, SourceSound::Opus,
                                R"({"mode":"project","audio":false})"}),
    [](const ::testing::TestParamInfo<NoPicture>& i) { return std::string(i.param.name); });

TEST_F(Rec, RecordsTheRealTransmittersMonitorStream) {
  StandinEnv standins;
  ASSERT_TRUE(standins.ok()) << standins.error();
  const std::string cam = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
  ASSERT_TRUE(makeCamera(cam));
  ASSERT_TRUE(makeSoundCard("pci-0000:00:14.0-usb-0:2:1.2", "usb-Cam_Mic-02", 1));
  const int roomPort = freePort();
  ASSERT_GT(roomPort, 0);
  SrtListener room;  // the transmitter's control room, so that its pipeline runs undisturbed
  ASSERT_TRUE(room.start(roomPort, tempDir() + "/room.ts", true));
  ASSERT_TRUE(writeFile("/etc/zelv-transmit/cam1.env",
                        "device=" + cam + "\nhost=127.0.0.1\nport=" + std::to_string(roomPort) +
                            "\nstreamid=publish:CAM1\nwidth=320\nheight=240\nbitrate=800\nbitrate_min=100\n"));
  Process tx;
  ASSERT_TRUE(tx.start({programPath("orvane-transmit"), "--config", "/etc/zelv-transmit/cam1.env"}, standins.env()))
      << tx.startError();
  ASSERT_TRUE(tx.waitLine(re("démarré — "), deadlineIn(30s)));

  writeConfig();
  startRec();
  request("coupure");
  expectLine("cam1: enregistrement démarré \\(catégorie coupure\\)$");
  auto inv = waitInventory(1, 40s);
  ASSERT_TRUE(inv);
  EXPECT_EQ((*inv)[0]["category"], "coupure");
  expectSegment(chanDir() + "/" + (*inv)[0]["file"].get<std::string>(), true, 10.0);
  stopCleanly();
  expectInventoryMatchesFiles(inventory());
  tx.signal(SIGTERM);
  tx.waitExit(deadlineIn(20s));
}

TEST_F(Rec, NeverWritesOverAnExistingSegmentName) {
  // Files of an earlier run under every stamp of the coming seconds: whichever stamp the new
  // unit gets, its first name is taken already.
  ASSERT_TRUE(source_.start(9001));
  writeConfig();
  std::vector<std::string> planted;
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < 8; ++i) {
    const std::time_t t = now + i;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    planted.push_back(chanDir() + "/cam1_" + stamp + "_000.ts");
    ASSERT_TRUE(writeFile(planted.back(), "earlier segment"));
  }
  startRec();
  request("project");
  expectLine("cam1: enregistrement démarré \\(catégorie project\\)$");
  auto fresh = waitFor(
      [&]() -> std::optional<std::string> {
        for (const auto& name : segments()) {
          if (name.substr(name.size() - 7) != "_000.ts" && fileSize(chanDir() + "/" + name).value_or(0) > 0) return name;
        }
        return std::nullopt;
      },
      20s);
  ASSERT_TRUE(fresh) << "no new segment";
  EXPECT_EQ(fresh->substr(fresh->size() - 7), "_001.ts");
  for (const auto& path : planted) EXPECT_EQ(readFile(path), "earlier segment") << path;
  stopCleanly();
  for (const auto& line : inventory()) EXPECT_NE(line["file"].get<std::string>().substr(21), "000.ts");
}

TEST_F(Rec, ChannelDirectoryThatCannotBeMadeIsReportedEachTick) {
  ASSERT_TRUE(writeFile(tempDir() + "/plain", "not a directory"));
  dir_ = tempDir() + "/plain/recordings";
  writeConfig();
  startRec();
  request("project");
  auto first = expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] cam1: mkdir " + chanDir() + " : mkdir " + chanDir() +
                          ": not a directory$");
  expectLine("cam1: mkdir ", 5s, first.index + 1);
  auto st = waitState([](const nlohmann::json& j) { return j["channels"].contains("cam1"); });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["channels"]["cam1"]["mode"], "project");
  stopCleanly();
}

// A state file left by another user cannot be written by the service's user: readers would
// take its old content for the current state. The episode is said once, and so is its end.
TEST_F(Rec, StateFileThatCannotBeWrittenIsSaidOnceAndItsRecovery) {
  ASSERT_EQ(::mkdir(kStateDir.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(kState, "old\n"));
  ASSERT_EQ(::chmod(kState.c_str(), 0644), 0);
  constexpr uid_t kNobody = 65534;
  // The service runs as nobody; the state directory belongs to root, which it accepts.
  ASSERT_TRUE(rec_.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", programPath("orvane-rec"),
                          "--config", "/nonexistent/rec.env"}))
      << rec_.startError();
  auto red = expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] 🔴 state\\.json INÉCRIVABLE \\(open " + kState +
                        ": permission denied\\) — l'état publié n'est plus à jour$");
  EXPECT_NE(red.raw.find("\x1b[91m"), std::string::npos);
  // Three more ticks fail silently.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(readFile(kState), "old\n");
  ASSERT_EQ(::chown(kState.c_str(), kNobody, kNobody), 0);
  auto green = expectLine("^\\[\\d\\d:\\d\\d:\\d\\d\\] state\\.json à nouveau écrivable$", 5s, red.index);
  EXPECT_NE(green.raw.find("\x1b[92m"), std::string::npos);
  ASSERT_TRUE(waitState([](const nlohmann::json& j) { return j.contains("channels"); }, 5s));
  const std::string out = rec_.stdoutText();
  EXPECT_EQ(out.find("INÉCRIVABLE"), out.rfind("INÉCRIVABLE")) << out;
  stopCleanly();
}

TEST_F(Rec, SubCommandOnlyAsFirstArgumentAndEmptyState) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"remux"}, {"remux", "a.ts"}, {"remux", "a", "b", "c"}}) {
    std::vector<std::string> argv = {programPath("orvane-rec")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv, {}, 20s);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: orvane-rec remux <src.ts> <dst.mp4>\n");
    EXPECT_TRUE(r.out.empty());
  }
  // After an option, "remux" is an ignored argument: the service starts.
  writeConfig();
  ASSERT_TRUE(rec_.start({programPath("orvane-rec"), "--config", config_, "remux", "a.ts", "b.mp4"}))
      << rec_.startError();
  expectLine("zelv-rec .* — enregistrement local");
  auto st = waitState([](const nlohmann::json&) { return true; });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["full"], false);
  EXPECT_TRUE((*st)["channels"].is_object() && (*st)["channels"].empty());
  EXPECT_EQ(readFile(kState)->back(), '\n');
  // A request whose name gives no port is listed but not recorded.
  ASSERT_TRUE(writeFileAtomic(kStateDir + "/studio.rec", "project"));
  st = waitState([](const nlohmann::json& j) { return j["channels"].contains("studio"); });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["channels"]["studio"], nlohmann::json({{"mode", "project"}, {"segments", 0}, {"gb", 0}}));
  stopCleanly();
  EXPECT_FALSE(fs::exists(dir_ + "/studio"));
}

}  // namespace
