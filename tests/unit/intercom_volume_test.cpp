#include "intercom/volume.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

// A mixer that hangs until the test lets it go, recording the applications ("<dev> <motif>")
// and storing passes ("store <dev>") that reach it, in their order.
class HeldMixer {
 public:
  VolumeKeeper::ApplyFn fn() {
    return [this](const std::string& dev, const std::string& motif) { enter(dev + " " + motif); };
  }
  VolumeKeeper::StoreFn storeFn() {
    return [this](const std::string& dev) { enter("store " + dev); };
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
  bool waitCall(const std::string& call) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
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
  void enter(const std::string& call) {
    std::unique_lock<std::mutex> lock(mu_);
    calls_.push_back(call);
    ++inside_;
    maxInside_ = std::max(maxInside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }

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

// One request as a test posts it.
struct Ask {
  enum Kind { Arrive, Apply, Store } kind;
  const char* dev;
  const char* motif = "";
};

void post(VolumeKeeper& k, const Ask& a) {
  switch (a.kind) {
    case Ask::Arrive: k.arrive(a.dev, a.motif); break;
    case Ask::Apply: k.apply(a.dev, a.motif); break;
    case Ask::Store: k.store(a.dev); break;
  }
}

// While an application runs, the work asked for waits and then runs in the order asked: an
// application never passes a storing pass asked for earlier, a storing pass never passes a
// headset's arrival, and one waiting from before the arrival (asked for the headset as it was
// before the replug) is dropped. Repeated requests merge only where that order holds.
TEST(VolumeKeeper, WaitingWorkRunsInTheOrderAsked) {
  struct Case {
    const char* what;
    std::vector<Ask> asks;
    std::vector<std::string> expected;  // after "hw:1,0 first"
  } cases[] = {
      {"arrival, then a storing pass in the same reconcile pass",
       {{Ask::Arrive, "hw:1,0", "apparition du poste"}, {Ask::Store, "hw:1,0"}},
       {"hw:1,0 apparition du poste", "store hw:1,0"}},
      {"a storing pass from before the replug",
       {{Ask::Store, "hw:1,0"}, {Ask::Arrive, "hw:1,0", "apparition du poste"}, {Ask::Store, "hw:1,0"}},
       {"hw:1,0 apparition du poste", "store hw:1,0"}},
      {"applications and storing passes alternate",
       {{Ask::Apply, "hw:1,0", "a"},
        {Ask::Store, "hw:1,0"},
        {Ask::Apply, "hw:1,0", "b"},
        {Ask::Store, "hw:1,0"},
        {Ask::Apply, "hw:1,0", "c"}},
       {"hw:1,0 a", "store hw:1,0", "hw:1,0 b"}},
      {"another headset",
       {{Ask::Apply, "hw:1,0", "a"}, {Ask::Arrive, "hw:2,0", "apparition du poste"}, {Ask::Store, "hw:2,0"}},
       {"hw:1,0 a", "hw:2,0 apparition du poste", "store hw:2,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldMixer mixer;
    VolumeKeeper k(mixer.fn(), mixer.storeFn());
    k.apply("hw:1,0", "first");
    ASSERT_TRUE(mixer.waitCalls(1));
    for (const Ask& a : c.asks) post(k, a);
    mixer.open();
    ASSERT_TRUE(waitIdle(k));
    std::vector<std::string> expected{"hw:1,0 first"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(mixer.calls(), expected);
  }
}

// The reconcile pass asks for the arrival's application and a storing pass back to back while
// the worker is idle: the worker may wake before or after the second request, and either way the
// application comes first. Repeated, as the window is small.
TEST(VolumeKeeper, ArrivalRunsBeforeAStoringPassAskedRightAfter) {
  for (int i = 0; i < 300; ++i) {
    HeldMixer mixer;
    mixer.open();
    VolumeKeeper k(mixer.fn(), mixer.storeFn());
    k.arrive("hw:1,0", "apparition du poste");
    k.store("hw:1,0");
    ASSERT_TRUE(waitIdle(k));
    ASSERT_EQ(mixer.calls(), (std::vector<std::string>{"hw:1,0 apparition du poste", "store hw:1,0"})) << "trial " << i;
  }
}

// Work for a headset that is gone fills the list of later applications (a mixer that hangs
// while a headset flaps) or the waiting work; the headset plugged in next still gets its
// applications. Requests for the present headset beyond the bound are dropped with one line.
TEST(VolumeKeeper, FullListsGiveWayToThePresentHeadset) {
  struct Case {
    const char* what;
    void (*fill)(VolumeKeeper&);
    int dropLines;
  } cases[] = {
      {"re-assertions for the headset before",
       [](VolumeKeeper& k) {
         for (int i = 0; i < 70; ++i) k.apply("hw:1,0", "re-assertion", 1s + i * 300ms);
       },
       1},
      {"applications for headsets before",
       [](VolumeKeeper& k) {
         for (int i = 0; i < 20; ++i) k.apply("hw:" + std::to_string(10 + i) + ",0", "down_A : flux démarré");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldMixer mixer;
    testing::internal::CaptureStdout();
    {
      VolumeKeeper k(mixer.fn(), mixer.storeFn());
      k.arrive("hw:1,0", "apparition du poste");
      EXPECT_TRUE(mixer.waitCalls(1));  // no ASSERT while the output is captured
      c.fill(k);
      k.arrive("hw:2,0", "apparition du poste");
      k.apply("hw:2,0", "re-assertion 5s", 50ms);
      mixer.open();
      EXPECT_TRUE(mixer.waitCall("hw:2,0 re-assertion 5s"));
      const auto calls = mixer.calls();
      const auto arrival = std::find(calls.begin(), calls.end(), "hw:2,0 apparition du poste");
      EXPECT_NE(arrival, calls.end());
      EXPECT_NE(std::find(arrival, calls.end(), "hw:2,0 re-assertion 5s"), calls.end());
      EXPECT_LE(calls.size(), 3 + volQueueMax);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    int lines = 0;
    for (size_t at = 0; (at = out.find("abandonnée", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, c.dropLines) << out;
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
