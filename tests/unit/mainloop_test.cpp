#include "common/mainloop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::string threadName;
  bool ran = false;
};

// The name of the thread that serves the default context (waits for it to serve once).
std::string servingThread() {
  Seen seen;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(s->mu);
        s->threadName = name;
        s->ran = true;
        s->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &seen);
  std::unique_lock<std::mutex> lock(seen.mu);
  if (!seen.cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.ran; })) return "(not served)";
  return seen.threadName;
}

TEST(MainLoop, DefaultContextIsServedOnGlibMainThread) {
  orvane::startDefaultMainLoopThread();
  EXPECT_EQ(servingThread(), "glib-main");
}

// Started twice, there is still one loop thread.
TEST(MainLoop, StartsOnce) {
  orvane::startDefaultMainLoopThread();
  orvane::startDefaultMainLoopThread();
  // Once the loop has served, every loop thread started so far has named itself.
  ASSERT_EQ(servingThread(), "glib-main");
  const auto loopThreads = [] {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "glib-main") ++n;
    }
    return n;
  };
  EXPECT_EQ(loopThreads(), 1);
}

}  // namespace
