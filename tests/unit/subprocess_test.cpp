#include "testdir.h"
#include "common/subprocess.h"
#include "common/signals.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using orvane::runTool;

namespace {

std::optional<std::string> outputOf(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s) {
  auto r = runTool(argv, limit);
  if (!r) return std::nullopt;
  return r->out;
}

TEST(RunTool, ReturnsStandardOutputOfASuccessfulRun) {
  // Arguments travel as one vector: no shell splits or expands them.
  EXPECT_EQ(outputOf({"printf", "%s|%s", "one two", "$(id) `x` ;*"}), "one two|$(id) `x` ;*");
  EXPECT_EQ(outputOf({"cat"}), "");  // reads standard input to its end at once
}

TEST(RunTool, LargeOutputIsCollectedWhole) {
  auto out = outputOf({"head", "-c", "1000000", "/dev/zero"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 1000000u);
}

TEST(RunTool, StandardInputAndErrorAreDevNull) {
  EXPECT_EQ(outputOf({"readlink", "/proc/self/fd/0"}), "/dev/null\n");
  EXPECT_EQ(outputOf({"readlink", "/proc/self/fd/2"}), "/dev/null\n");
  EXPECT_EQ(outputOf({"sh", "-c", "echo err >&2; echo out"}), "out\n");
}

TEST(RunTool, FailuresGiveNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"false"},
      {"sh", "-c", "echo partial; exit 3"},
      {"sh", "-c", "echo partial; kill -9 $$"},
      {"/nonexistent/orvane-tool"},
      {"orvane-no-such-tool-anywhere"},
      {},
  };
  for (const auto& argv : cases) {
    EXPECT_FALSE(runTool(argv, 10s)) << (argv.empty() ? "(empty)" : argv.back());
  }
}

TEST(RunTool, HangingChildIsKilledAndReapedAtTheLimit) {
  orvane::testing::TestDir dir;
  const std::string pidFile = dir / "pid";

  const auto start = std::chrono::steady_clock::now();
  auto r = runTool({"sh", "-c", "echo $$ > \"$0\"; exec sleep 60", pidFile}, 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 300ms + 10s);

  std::ifstream in(pidFile);
  long pid = 0;
  ASSERT_TRUE(in >> pid);
  ASSERT_GT(pid, 0);
  // Reaped, not merely killed: a zombie would still answer kill(pid, 0).
  errno = 0;
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunTool, DescendantHoldingTheOutputOpenDoesNotOutlastTheLimit) {
  orvane::testing::TestDir dir;
  const std::string pidFile = dir / "pid";

  const auto start = std::chrono::steady_clock::now();
  auto r = runTool({"sh", "-c", "sleep 60 & echo $! > \"$0\"; echo done", pidFile}, 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r);
  EXPECT_LT(elapsed, 300ms + 10s);

  std::ifstream in(pidFile);
  long pid = 0;
  if (in >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);  // not ours to reap
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(RunTool, LeavesNoDescriptorBehind) {
  ASSERT_TRUE(runTool({"true"}, 10s));  // GLib's one-time set-up (worker thread, wakeups)
  const size_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(runTool({"echo", "x"}, 10s));
    EXPECT_FALSE(runTool({"false"}, 10s));
    EXPECT_FALSE(runTool({"sleep", "60"}, 20ms));
  }
  // GLib's worker thread may drop the last reference of a finished run a moment after the call
  // returns; a leak would leave dozens of descriptors open for good.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (openDescriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(openDescriptors(), before);
}

TEST(RunTool, WorksWhileTheDefaultMainLoopRunsOnAnotherThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread loopThread([loop] { g_main_loop_run(loop); });

  std::vector<std::optional<std::string>> results(4);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < results.size(); ++i) {
    callers.emplace_back([&results, i] { results[i] = outputOf({"printf", "%s", std::to_string(i)}); });
  }
  for (auto& t : callers) t.join();
  // A time limit also works with the default loop busy elsewhere.
  EXPECT_FALSE(runTool({"sleep", "60"}, 200ms));

  // Quit from inside the loop, so that it cannot be missed by a loop that has not started yet.
  g_idle_add(
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  loopThread.join();
  g_main_loop_unref(loop);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i));
}

// The services block SIGTERM and SIGINT and ignore SIGPIPE; a tool they start must not inherit
// either, or the service manager could not stop it and a closed pipe would not end it.
TEST(RunTool, ChildStartsWithDefaultSignalMaskAndSigpipe) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  struct sigaction oldPipe {};
  sigaction(SIGPIPE, nullptr, &oldPipe);
  orvane::prepareSignals();

  const auto status = outputOf({"cat", "/proc/self/status"});

  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(status);
  const auto field = [&](const std::string& name) {
    const size_t at = status->find("\n" + name + ":\t");
    if (at == std::string::npos) return std::string("?");
    const size_t from = at + name.size() + 3;
    return status->substr(from, status->find('\n', from) - from);
  };
  EXPECT_EQ(field("SigBlk"), "0000000000000000");
  const unsigned long long ignored = std::stoull(field("SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << field("SigIgn");
}

// The stop with a tool that hangs on another thread: the child is killed and reaped before
// endRunningTools returns, its caller gets nothing, and no tool starts afterwards. In a child
// process of its own, since the runner stays closed.
void stopWithAHungTool() {
  orvane::testing::TestDir dir;
  const std::string pidFile = dir / "pid";
  const std::string late = dir / "late";
  std::optional<orvane::ToolResult> result{orvane::ToolResult{}};
  std::thread caller([&] {
    result = runTool({"sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec sleep 60", pidFile}, 60s);
  });
  long pid = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(std::ifstream(pidFile) >> pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  if (pid <= 0) _exit(10);

  const auto start = std::chrono::steady_clock::now();
  orvane::endRunningTools(10s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Reaped, not merely killed: a zombie would still answer kill(pid, 0).
  errno = 0;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
    kill(static_cast<pid_t>(pid), SIGKILL);
    std::fprintf(stderr, "the tool still runs after the stop\n");
    _exit(11);
  }
  caller.join();
  if (result) _exit(12);
  if (elapsed > 5s) _exit(13);
  if (runTool({"touch", late}, 10s) || std::filesystem::exists(late)) _exit(14);
  _exit(0);
}

TEST(RunTool, StopKillsAndReapsRunningToolsAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stopWithAHungTool(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
