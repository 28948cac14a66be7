#include "intercom/volume.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orvane::intercom;
using namespace std::chrono_literals;

namespace {

TEST(VolumeTarget, KeptTextToLevel) {
  struct Case {
    const char* raw;
    int64_t target;
  } cases[] = {
      {"92", 92},  {"", 85},   {"abc", 85}, {"0", 85},   {"-3", 85},        {"70", 85},
      {"150", 150}, {" \t88\n", 88}, {"+90", 90}, {"9 0", 85}, {"99999999999999999999", 85},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(volumeTarget(c.raw), c.target) << '"' << c.raw << '"';
}

TEST(VolumeTarget, Detour) {
  struct Case {
    int64_t target, detour;
  } cases[] = {{85, 90}, {92, 97}, {95, 100}, {96, 91}, {98, 93}, {150, 145}};
  for (const Case& c : cases) EXPECT_EQ(detourLevel(c.target), c.detour) << c.target;
  const int64_t big = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(detourLevel(big), big - 5);  // below the target, no overflow
}

TEST(MixerOutput, FirstPercentage) {
  const char* twoChannels =
      "Simple mixer control 'PCM',0\n  Capabilities: pvolume pswitch\n  Playback channels: Front Left - Front Right\n"
      "  Limits: Playback 0 - 37\n  Mono:\n  Front Left: Playback 30 [81%] [-7.00dB] [on]\n"
      "  Front Right: Playback 31 [84%] [-6.00dB] [on]\n";
  EXPECT_EQ(mixerPercent(twoChannels), 81);
  EXPECT_EQ(mixerPercent("Mono: Playback [100%] [on]"), 100);
  EXPECT_EQ(mixerPercent("Capabilities: pswitch\n  Mono: Playback [on]\n"), std::nullopt);
  EXPECT_EQ(mixerPercent("[%] [x%] [ 5%] [7 %] [12%]"), 12);
  EXPECT_EQ(mixerPercent("[99999999999999999999%]"), std::nullopt);
  EXPECT_EQ(mixerPercent(""), std::nullopt);
}

TEST(VolumeTexts, StateFileAndLine) {
  EXPECT_EQ(volStateText("hw:1,0", "PCM", 92), R"({"control":"PCM","poste":"hw:1,0","volumePct":92})");
  EXPECT_EQ(volStateText("hw:<1>&", "Speaker", 150), R"({"control":"Speaker","poste":"hw:\u003c1\u003e\u0026","volumePct":150})");
  EXPECT_EQ(volumeLine("PCM", 92, "apparition du poste"),
            "poste : volume d'écoute (PCM) ÉCRIT à 92 % — apparition du poste (plancher 85 %)");
}

// A mixer that hangs until the test lets it go, counting the applications that reach it.
class HeldMixer {
 public:
  VolumeKeeper::ApplyFn fn() {
    return [this](const std::string& dev, const std::string& motif) {
      std::unique_lock<std::mutex> lock(mu_);
      calls_.push_back(dev + " " + motif);
      ++inside_;
      maxInside_ = std::max(maxInside_, inside_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --inside_;
    };
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int maxInside() {
    std::lock_guard<std::mutex> lock(mu_);
    return maxInside_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  int inside_ = 0;
  int maxInside_ = 0;
  bool open_ = false;
};

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool waitIdle(const VolumeKeeper& k) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!k.idle()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Streams that restart every second while the mixer hangs: the requests never make threads,
// and once the mixer answers, the one waiting application runs, then the one later application
// that covers all the others (they were due together), not one per request.
TEST(VolumeKeeper, HungMixerKeepsOneApplicationRunningAndOneWaiting) {
  HeldMixer mixer;
  VolumeKeeper k(mixer.fn(), [](const std::string&) {});
  k.apply("hw:1,0", "apparition du poste");
  ASSERT_TRUE(mixer.waitCalls(1));
  const size_t threads = threadCount();
  for (int i = 0; i < 2000; ++i) {
    const std::string motif = "down_" + std::to_string(i % 3);
    k.apply("hw:1,0", motif + " : flux d'écoute démarré");
    k.apply("hw:1,0", motif + " : flux +2 s", std::chrono::milliseconds(i % 100));
  }
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(mixer.calls().size(), 1u);
  EXPECT_FALSE(k.idle());
  mixer.open();
  ASSERT_TRUE(waitIdle(k));
  EXPECT_EQ(k.applied(), 3);
  EXPECT_EQ(mixer.maxInside(), 1);
  EXPECT_EQ(mixer.calls(), (std::vector<std::string>{"hw:1,0 apparition du poste", "hw:1,0 down_0 : flux d'écoute démarré",
                                                      "hw:1,0 down_1 : flux +2 s"}));
}

// The waiting application keeps its motif when another for the same headset comes; one for
// another headset takes its place; a storing pass waits beside it and runs after.
TEST(VolumeKeeper, WaitingApplicationMergesOrGivesWayToAnotherHeadset) {
  struct Case {
    const char* secondDev;
    const char* expected;
  } cases[] = {{"hw:1,0", "hw:1,0 a"}, {"hw:2,0", "hw:2,0 b"}};
  for (const Case& c : cases) {
    HeldMixer mixer;
    std::vector<std::string> stores;
    VolumeKeeper k(mixer.fn(), [&stores](const std::string& dev) { stores.push_back(dev); });
    k.apply("hw:1,0", "first");
    ASSERT_TRUE(mixer.waitCalls(1));
    k.apply("hw:1,0", "a");
    k.store("hw:1,0");
    k.apply(c.secondDev, "b");
    k.store("hw:1,0");
    mixer.open();
    ASSERT_TRUE(waitIdle(k));
    EXPECT_EQ(mixer.calls(), (std::vector<std::string>{"hw:1,0 first", c.expected})) << c.secondDev;
    EXPECT_EQ(stores, std::vector<std::string>{"hw:1,0"});
    EXPECT_EQ(k.stored(), 1);
  }
}

// A later application comes after its delay; one due about then for the same headset is
// covered by it, one for another headset is not.
TEST(VolumeKeeper, DelayedApplications) {
  HeldMixer mixer;
  mixer.open();
  VolumeKeeper k(mixer.fn(), [](const std::string&) {});
  const auto start = std::chrono::steady_clock::now();
  k.apply("hw:1,0", "flux +2 s", 300ms);
  k.apply("hw:1,0", "re-assertion", 400ms);
  k.apply("hw:2,0", "autre poste", 400ms);
  ASSERT_TRUE(mixer.waitCalls(2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  ASSERT_TRUE(waitIdle(k));
  EXPECT_EQ(mixer.calls(), (std::vector<std::string>{"hw:1,0 flux +2 s", "hw:2,0 autre poste"}));
}

// Under a task limit the system refuses the worker: the refusal is logged, the process goes
// on, and the request runs once a thread can be had. Run in a child process of its own, under
// a user of its own (the limit does not hold for root).
void underThreadLimit() {
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the log line, where the death test looks
  const uid_t nobody = 64999;
  if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(10);
  rlimit lim{};
  getrlimit(RLIMIT_NPROC, &lim);
  lim.rlim_cur = 1;  // this process alone
  if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(11);

  std::atomic<int> applied{0};
  {
    VolumeKeeper k([&applied](const std::string&, const std::string&) { ++applied; }, [](const std::string&) {});
    k.apply("hw:1,0", "apparition du poste");
    k.apply("hw:1,0", "down_A : flux d'écoute démarré");
    if (applied.load() != 0 || k.idle()) _exit(12);

    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(13);
    k.apply("hw:1,0", "down_B : flux d'écoute démarré");
    if (!waitIdle(k)) _exit(14);
  }
  std::fflush(stdout);
  _exit(applied.load() == 1 ? 0 : 15);
}

TEST(VolumeKeeper, RefusedWorkerThreadIsLoggedAndTheProcessGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(underThreadLimit(), ::testing::ExitedWithCode(0), "fil volume non démarré");
}

}  // namespace
