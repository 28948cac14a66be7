// The recording unit's pure parts: pipeline text, names, thinning and retry rules; and the
// real pipeline text accepted by GStreamer's parser for paths that must not change its structure.
#include "rec/unit.h"

#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/gst_ptr.h"
#include "testdir.h"

using namespace orvane::rec;
using orvane::testing::slurp;

TEST(RecUnitText, DescriptionWithAndWithoutSound) {
  EXPECT_EQ(recDesc(9001, 50, 120, "/var/lib/zelv-orvane/recordings/cam1/cam1_20250102-030405_%03d.ts", true),
            "srtsrc uri=\"srt://127.0.0.1:9001\" latency=50 wait-for-connection=false auto-reconnect=false ! "
            "tsdemux name=d d. ! queue ! h264parse config-interval=-1 ! mux.video "
            "d. ! queue max-size-time=20000000000 max-size-buffers=0 max-size-bytes=0 ! opusparse ! mux.audio_0 "
            "splitmuxsink name=mux muxer-factory=mpegtsmux "
            "location=\"/var/lib/zelv-orvane/recordings/cam1/cam1_20250102-030405_%03d.ts\" "
            "max-size-time=120000000000");
  EXPECT_EQ(recDesc(9012, 0, 10, "/r/cam12/cam12_x_%03d.ts", false),
            "srtsrc uri=\"srt://127.0.0.1:9012\" latency=0 wait-for-connection=false auto-reconnect=false ! "
            "tsdemux name=d d. ! queue ! h264parse config-interval=-1 ! mux.video "
            "splitmuxsink name=mux muxer-factory=mpegtsmux location=\"/r/cam12/cam12_x_%03d.ts\" "
            "max-size-time=10000000000");
  EXPECT_NE(recDesc(1, 0, 18446744073, "p", false).find("max-size-time=18446744073000000000"), std::string::npos);
  // The sound held while a key frame is awaited does not grow with the segment length: an hour's
  // segments hold 20 s, as do 10 s ones.
  for (const int64_t seconds : {10, 3600}) {
    EXPECT_NE(recDesc(1, 0, seconds, "p", true).find("queue max-size-time=20000000000 "), std::string::npos) << seconds;
  }
}

TEST(RecUnitText, NamesAndPatterns) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(stampText(t), "20250102-030405");
  EXPECT_EQ(segmentName("/r/cam1/cam1_20250102-030405", 0), "/r/cam1/cam1_20250102-030405_000.ts");
  EXPECT_EQ(segmentName("/r/cam1/cam1_s", 42), "/r/cam1/cam1_s_042.ts");
  EXPECT_EQ(segmentName("/r/cam1/cam1_s", 1000), "/r/cam1/cam1_s_1000.ts");
  EXPECT_EQ(locationPattern("/r/a%d/cam1_s"), "/r/a%%d/cam1_s_%03d.ts");
  EXPECT_EQ(escapeFormat("100%"), "100%%");
}

TEST(RecUnitText, ThinningAndRetryRules) {
  for (int64_t n : {0, 100, 200}) EXPECT_TRUE(showStartedLine(n)) << n;
  for (int64_t n : {1, 2, 99, 101}) EXPECT_FALSE(showStartedLine(n)) << n;
  for (int64_t n : {1, 100, 200}) EXPECT_TRUE(showFailureLine(n)) << n;
  for (int64_t n : {2, 50, 99, 101}) EXPECT_FALSE(showFailureLine(n)) << n;

  const auto t0 = SteadyClock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(retryDue(std::nullopt, t0));
  EXPECT_FALSE(retryDue(t0, t0 + std::chrono::seconds(3)));
  EXPECT_TRUE(retryDue(t0, t0 + std::chrono::seconds(3) + std::chrono::nanoseconds(1)));
}

// The parser reads the location back exactly, whatever the directory holds: the text keeps its
// structure (one splitmuxsink, no extra property) and the format directive stays the only one.
TEST(RecUnitText, AnyDirectoryStaysOneLocationValue) {
  gst_init(nullptr, nullptr);
  const char* dirs[] = {"/srv/rec", "/srv/a%d\"b", "/srv/x\" name=evil y=\"", "/srv/back\\slash", "/srv/%s%n"};
  for (const char* dir : dirs) {
    const std::string prefix = std::string(dir) + "/cam1/cam1_20250102-030405";
    const std::string desc = recDesc(9001, 50, 10, locationPattern(prefix), false);
    GError* raw = nullptr;
    orvane::ElementPtr pl(gst_parse_launch_full(desc.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw));
    orvane::ErrorPtr err(raw);
    ASSERT_FALSE(err) << dir << ": " << err->message;
    ASSERT_TRUE(pl) << dir;
    orvane::ElementPtr mux(gst_bin_get_by_name(GST_BIN(pl.get()), "mux"));
    ASSERT_TRUE(mux) << dir;
    gchar* loc = nullptr;
    g_object_get(mux.get(), "location", &loc, nullptr);
    orvane::GCharPtr owned(loc);
    ASSERT_TRUE(loc) << dir;
    EXPECT_EQ(std::string(loc), locationPattern(prefix)) << dir;
    // Formatting with an index gives back the literal directory.
    orvane::GCharPtr formatted(g_strdup_printf(loc, 3));
    EXPECT_EQ(std::string(formatted.get()).substr(0, prefix.size()), prefix) << dir;
  }
}

// A segment whose closing comes after the next opening, or that is still open at a teardown,
// is handed out once, never lost and never twice.
TEST(RecUnitSegments, EachOpenedSegmentIsListedOnce) {
  using std::chrono::system_clock;
  const auto t0 = system_clock::time_point{} + std::chrono::hours(500000);
  OpenSegments open;
  open.opened("/r/cam1/a_000.ts", t0, "project");
  open.opened("/r/cam1/a_001.ts", t0 + std::chrono::seconds(10), "coupure");
  EXPECT_FALSE(open.closed(""));
  EXPECT_FALSE(open.closed("/r/cam1/other.ts"));
  auto first = open.closed("/r/cam1/a_000.ts");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->openedAt, t0);
  EXPECT_EQ(first->category, "project");
  EXPECT_FALSE(open.closed("/r/cam1/a_000.ts"));
  EXPECT_EQ(open.locations(), std::vector<std::string>{"/r/cam1/a_001.ts"});

  // Opened again (name handed out, then the opened message): one record, the later time.
  open.opened("/r/cam1/a_002.ts", t0 + std::chrono::seconds(20), "project");
  open.opened("/r/cam1/a_002.ts", t0 + std::chrono::seconds(21), "project");
  auto all = open.takeAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "/r/cam1/a_001.ts");
  EXPECT_EQ(all[0].second.category, "coupure");
  EXPECT_EQ(all[1].first, "/r/cam1/a_002.ts");
  EXPECT_EQ(all[1].second.openedAt, t0 + std::chrono::seconds(21));
  EXPECT_TRUE(open.empty());
  EXPECT_TRUE(open.takeAll().empty());
}

namespace {

// Threads of this process whose name is `name`, and whether any of them sleeps in the kernel's
// nanosleep (what identity's sleep-time does in its streaming thread).
std::vector<std::string> taskFiles(const char* file) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / file);
    std::string text;
    std::getline(in, text);
    out.push_back(text);
  }
  return out;
}

bool someThreadSleeps() {
  for (const auto& sys : taskFiles("syscall")) {
    // nanosleep and clock_nanosleep on x86-64 and on aarch64
    const std::string nr = sys.substr(0, sys.find(' '));
    if (nr == "35" || nr == "230" || nr == "101" || nr == "115") return true;
  }
  return false;
}

int threadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& comm : taskFiles("comm")) n += comm == name;
  return n;
}

template <typename F>
bool waitUntil(F f, std::chrono::seconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

// A unit whose streaming thread sleeps `sleepUs` on every buffer before the segmenter, writing
// into <root>/hang.
std::string hangingDesc(const std::string& root, int64_t sleepUs) {
  return "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=25/1 ! x264enc tune=zerolatency "
         "key-int-max=5 ! h264parse ! identity sleep-time=" + std::to_string(sleepUs) +
         " ! mux.video splitmuxsink name=mux muxer-factory=mpegtsmux location=\"" + root +
         "/hang/hang_%03d.ts\" max-size-time=1000000000";
}

}  // namespace

// A streaming thread that does not come back (a write to a disk that hangs, played here by
// identity sleeping 4 s on each buffer) holds the change to NULL for as long. The teardown still
// ends within about a second and says so. The pipeline given up is the only one of its channel
// until its stop ends: neither the unit nor a new unit of the channel builds another beside it,
// so threads stay bounded whatever the rounds. When its stop ends it lists its own segments,
// each once with its final size, removes an empty one, and the channel builds again.
TEST(RecUnitStop, GivenUpPipelineIsTheChannelsOnlyOneAndListsItsSegmentsWhenItEnds) {
  gst_init(nullptr, nullptr);
  orvane::testing::TestDir tmp;  // of its own: another run of the test may be going on
  const std::string root = tmp.path();
  std::filesystem::create_directories(root + "/hang");
  RecUnit unit("hang", "project", "", hangingDesc(root, 4000000), root + "/hang/hang", false);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(unit.build());
  ASSERT_TRUE(waitUntil(someThreadSleeps, std::chrono::seconds(20))) << "the streaming thread never hung";

  const auto t0 = std::chrono::steady_clock::now();
  unit.teardown();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_FALSE(unit.running());
  const int threads = static_cast<int>(taskFiles("comm").size());
  // Rounds of rebuild and teardown while it is stuck: nothing new is built.
  RecUnit next("hang", "project", "take2", hangingDesc(root, 0), root + "/hang/hang", false);
  for (int round = 0; round < 3; ++round) {
    unit.tick(std::chrono::steady_clock::now() + std::chrono::hours(round + 1));
    EXPECT_FALSE(unit.running());
    EXPECT_FALSE(next.build());
    next.teardown();
  }
  EXPECT_LE(static_cast<int>(taskFiles("comm").size()), threads);
  EXPECT_LE(threadsNamed("rec-stop"), 1);

  // The thread left behind finishes the change and lists the pipeline's segments.
  EXPECT_TRUE(waitUntil([] { return threadsNamed("rec-stop") == 0; }, std::chrono::seconds(20)));
  EXPECT_TRUE(inventoryWriter().flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("hang: pipeline bloqué à l'arrêt — abandonné, ses segments seront listés à la fin de son arrêt"),
            std::string::npos)
      << out;
  EXPECT_EQ(countOf(out, "hang: pipeline précédent toujours bloqué à l'arrêt — reconstruction en attente"), 1) << out;
  EXPECT_NE(out.find("hang: pipeline abandonné enfin arrêté — "), std::string::npos) << out;
  const std::string inventory = slurp(root + "/hang/inventory.jsonl");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(root + "/hang")) {
    if (e.path().extension() != ".ts") continue;
    const std::string name = e.path().filename();
    files.push_back(name);
    EXPECT_GT(e.file_size(), 0u) << name << ": an empty segment stays";
    EXPECT_EQ(countOf(inventory, "\"file\":\"" + name + "\""), 1) << name << "\n" << inventory;
    EXPECT_NE(inventory.find("\"file\":\"" + name + "\",\"start\""), std::string::npos);
    EXPECT_NE(inventory.find("\"bytes\":" + std::to_string(e.file_size()) + ","), std::string::npos)
        << name << " not listed with its final size\n" << inventory;
  }
  EXPECT_EQ(countOf(inventory, "\n"), static_cast<int>(files.size())) << inventory;

  // The stop has ended: the channel builds again.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(next.build());
  next.teardown();
  ::testing::internal::GetCapturedStdout();
}

namespace {

// Under a task limit the system refuses the end-of-stream and stop threads: the teardown still
// returns at once, gives the pipeline up and says so, and the stop runs once a thread can be
// had. In a child process under a user of its own (the limit does not hold for root).
// The child's directory, named after the test process that starts it (and removes it).
std::string limitRoot(pid_t testProcess) { return "/tmp/orvane-limit-" + std::to_string(testProcess); }

void teardownUnderThreadLimit() {
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the log lines, where the death test looks
  gst_init(nullptr, nullptr);
  const std::string root = limitRoot(getppid());
  std::filesystem::create_directories(root + "/hang");
  {
    RecUnit unit("hang", "project", "", hangingDesc(root, 600000000), root + "/hang/hang", false);
    if (!unit.build()) _exit(12);
    if (!waitUntil(someThreadSleeps, std::chrono::seconds(20))) _exit(13);
    const uid_t nobody = 64998;
    if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(10);
    rlimit lim{};
    getrlimit(RLIMIT_NPROC, &lim);
    const rlim_t max = lim.rlim_max;
    lim.rlim_cur = 1;
    if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(14);
    const auto t0 = std::chrono::steady_clock::now();
    unit.teardown();
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(1500)) _exit(15);
    if (unit.running() || unit.build()) _exit(16);
    lim.rlim_cur = max;
    if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(17);
    retryRefusedStops();
    if (!waitUntil([] { return threadsNamed("rec-stop") == 1; }, std::chrono::seconds(10))) _exit(18);
  }
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

TEST(RecUnitStop, RefusedStopThreadNeverHoldsTheSupervisor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(teardownUnderThreadLimit(), ::testing::ExitedWithCode(0),
              "fil rec-stop non démarré.*hang: arrêt du pipeline reporté faute de fil — nouvel essai chaque "
              "seconde.*hang: pipeline précédent toujours bloqué");
  std::filesystem::remove_all(limitRoot(getpid()));
}
