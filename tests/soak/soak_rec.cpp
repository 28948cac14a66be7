// The recorder under faults: its source killed and restarted while recording, its file system
// filled and freed, SIGTERM at random moments (and a restart after each). Through all of it:
// every segment file is listed exactly once in the inventory, every listed file is valid for
// ffprobe, no listed file is ever rewritten, and there are as many inventory lines as files.
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "soak.h"

using namespace std::chrono_literals;
using namespace orvane::e2e;
using orvane::soak::figure;
namespace fs = std::filesystem;

namespace {

const std::string kRequest = "/dev/shm/zelv-orvane/rec/cam1.rec";
constexpr int kSourcePort = 9001;  // cam1's monitor port

class RecSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tempDir() + "/recordings";
    ASSERT_TRUE(writeFile(config_, "DIR=" + dir_ + "\nSEGMENT_SECONDS=10\nSTOP_FREE_GB=1\n"));
    ASSERT_TRUE(writeFileAtomic(kRequest, "project"));
  }

  void TearDown() override {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  void startRec() {
    rec_ = std::make_unique<Process>();
    ASSERT_TRUE(rec_->start({programPath("orvane-rec"), "--config", config_})) << rec_->startError();
    ASSERT_TRUE(waitLine("cam1: enregistrement démarré \\(catégorie project\\)$", 30s));
  }

  std::optional<Line> waitLine(const std::string& pattern, std::chrono::seconds within, size_t from = 0) {
    auto l = rec_->waitLine(re(pattern), deadlineIn(within), from);
    EXPECT_TRUE(l) << "no line matching: " << pattern;
    return l;
  }

  void stopRec() {
    ASSERT_TRUE(rec_->signal(SIGTERM));
    EXPECT_EQ(rec_->waitExit(deadlineIn(30s)), 0);
    EXPECT_TRUE(rec_->waitLine(re("arrêté proprement\\.$"), deadlineIn(1s)));
  }

  std::string chanDir() const { return dir_ + "/cam1"; }

  std::vector<std::string> segmentFiles() const { return namesEndingIn(chanDir(), ".ts"); }

  std::vector<std::string> listedFiles() const {
    std::vector<std::string> out;
    const auto text = readFile(chanDir() + "/inventory.jsonl");
    if (!text) return out;
    size_t pos = 0;
    while (pos < text->size()) {
      const size_t nl = text->find('\n', pos);
      EXPECT_NE(nl, std::string::npos) << "inventory ends inside a line";
      if (nl == std::string::npos) break;
      const auto j = nlohmann::json::parse(text->substr(pos, nl - pos), nullptr, false);
      EXPECT_TRUE(j.is_object() && j.contains("file") && j["file"].is_string()) << text->substr(pos, nl - pos);
      out.push_back(j.is_object() ? j.value("file", "") : "");
      pos = nl + 1;
    }
    return out;
  }

  // The invariants. `stopped`: no segment may be open, so files and lines must match one to one;
  // while recording one open segment may still be unlisted.
  void checkInvariants(bool stopped) {
    const auto files = segmentFiles();
    auto listed = listedFiles();
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a segment listed twice";
    for (const std::string& f : sorted) {
      EXPECT_TRUE(std::binary_search(files.begin(), files.end(), f)) << "listed but absent: " << f;
    }
    std::vector<std::string> unlisted;
    std::set_difference(files.begin(), files.end(), sorted.begin(), sorted.end(), std::back_inserter(unlisted));
    if (stopped) {
      EXPECT_TRUE(unlisted.empty()) << "segment files not listed: " << ::testing::PrintToString(unlisted);
      EXPECT_EQ(listed.size(), files.size()) << "inventory lines and segment files";
    } else {
      EXPECT_LE(unlisted.size(), 1u) << "unlisted besides the open one: " << ::testing::PrintToString(unlisted);
    }
    for (const std::string& f : sorted) {
      const auto content = readFile(chanDir() + "/" + f);
      ASSERT_TRUE(content) << f;
      const uint64_t sum = orvane::soak::checksum(*content);
      auto [it, fresh] = sums_.emplace(f, sum);
      EXPECT_EQ(it->second, sum) << "listed file rewritten: " << f;
      if (fresh) {
        // Judged once, when first listed; the checksum then proves it stays as judged.
        const auto streams = probeFile(chanDir() + "/" + f, "stream=codec_name");
        const bool valid = std::find(streams.begin(), streams.end(), "h264") != streams.end();
        EXPECT_TRUE(valid) << "not valid for ffprobe: " << f << " (" << content->size() << " bytes)";
        if (!valid) keepForInspection(chanDir() + "/" + f);
      }
    }
  }

  template <typename F>
  static bool waitUntil(F f, std::chrono::seconds within) {
    const Deadline end = deadlineIn(within);
    for (;;) {
      if (f()) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
    }
  }

  // A copy of a file that failed a check, beside the run's log, for whoever reads the failure.
  static void keepForInspection(const std::string& path) {
    std::error_code ec;
    const fs::path kept = fs::path(buildDir()) / "soak" / fs::path(path).filename();
    fs::create_directories(kept.parent_path(), ec);
    fs::copy_file(path, kept, fs::copy_options::overwrite_existing, ec);
    std::cout << "kept " << kept.string() << (ec ? " (copy failed: " + ec.message() + ")" : "") << std::endl;
  }

  // Waits until the newest segment file has grown past `bytes`.
  bool recording(std::uintmax_t bytes = 50000, std::chrono::seconds within = 40s) {
    const Deadline end = deadlineIn(within);
    while (Clock::now() < end) {
      const auto files = segmentFiles();
      if (!files.empty() && fileSize(chanDir() + "/" + files.back()).value_or(0) > bytes) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::string dir_;
  std::string config_ = tempDir() + "/rec.env";
  std::unique_ptr<Process> rec_;
  SrtSource source_;
  std::map<std::string, uint64_t> sums_;  // listed file -> checksum when first seen
  bool mounted_ = false;
};

TEST_F(RecSoak, FaultsLoseNothingAndRewriteNothing) {
  // A file system of its own, to be filled and freed: 3.2 GB is usable with a 1 GB threshold,
  // shrunk to 600 MB it is full.
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=3200M"), 0) << std::strerror(errno);
  mounted_ = true;

  const int sourceKills = orvane::soak::count(3, 20);
  const int fills = orvane::soak::count(1, 5);
  const int terms = orvane::soak::count(3, 20);
  // ORVANE_SOAK_SEED replays the moments of an earlier run.
  const char* seedText = std::getenv("ORVANE_SOAK_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
  std::mt19937 rng(seed);
  std::cout << "random seed " << seed << std::endl;

  auto source = std::make_unique<SrtSource>();
  ASSERT_TRUE(source->start(kSourcePort));
  startRec();
  ASSERT_TRUE(recording());

  for (int i = 1; i <= sourceKills; ++i) {
    SCOPED_TRACE("source kill " + std::to_string(i));
    // Only the first failure of a unit is logged; the teardown that lists the open segment is
    // what every failure shows.
    const size_t listed = listedFiles().size();
    source->stop();
    ASSERT_TRUE(waitUntil([&] { return listedFiles().size() > listed; }, 40s)) << "the open segment was not listed";
    checkInvariants(false);
    source = std::make_unique<SrtSource>();
    ASSERT_TRUE(source->start(kSourcePort));
    const size_t before = segmentFiles().size();
    ASSERT_TRUE(waitUntil([&] { return segmentFiles().size() > before; }, 40s)) << "no new segment";
    ASSERT_TRUE(recording()) << "no recording after the source came back";
    // Some seconds of recording, cut at a different place each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 6000)(rng)));
    checkInvariants(false);
  }

  for (int i = 1; i <= fills; ++i) {
    SCOPED_TRACE("fill " + std::to_string(i));
    const size_t mark = rec_->lineCount();
    ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=600M"), 0) << std::strerror(errno);
    ASSERT_TRUE(waitLine("🔴 disque PLEIN", 15s, mark));
    ASSERT_TRUE(waitLine("cam1: enregistrement arrêté$", 15s, mark));
    checkInvariants(true);
    const size_t before = segmentFiles().size();
    ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=3200M"), 0) << std::strerror(errno);
    ASSERT_TRUE(waitLine("disque de nouveau exploitable", 15s, mark));
    ASSERT_TRUE(waitUntil([&] { return segmentFiles().size() > before; }, 40s)) << "no new segment";
    ASSERT_TRUE(recording()) << "no recording after the disk was freed";
    checkInvariants(false);
  }

  for (int i = 1; i <= terms; ++i) {
    SCOPED_TRACE("SIGTERM " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 12000)(rng)));
    stopRec();
    checkInvariants(true);
    // The next SIGTERM may come at any moment, before the first byte of the new segment too.
    startRec();
  }

  stopRec();
  checkInvariants(true);
  const auto files = segmentFiles();
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fileSize(chanDir() + "/" + f).value_or(0);
  figure("rec", "source_kills", sourceKills);
  figure("rec", "disk_fills", fills);
  figure("rec", "sigterms", terms);
  figure("rec", "segments", files.size());
  figure("rec", "bytes", bytes);
  figure("rec", "lost_or_rewritten", ::testing::Test::HasFailure() ? "yes" : "0");
}

// Long form only: resident memory after 30 minutes of recording stays within a few percent of
// its value after 5 minutes.
TEST_F(RecSoak, ResidentMemoryStaysFlat) {
  if (!orvane::soak::longForm()) GTEST_SKIP() << "long form only (ORVANE_SOAK=long)";
  ASSERT_TRUE(source_.start(kSourcePort));
  startRec();
  orvane::soak::expectResidentFlat("rec", rec_->pid(), [](std::chrono::seconds d) { std::this_thread::sleep_for(d); });
  stopRec();
  checkInvariants(true);
}

}  // namespace
