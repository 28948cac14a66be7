#include "common/buswatch.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/gst_ptr.h"

namespace {

using namespace std::chrono_literals;
using orvane::BusWatcher;
using orvane::ElementPtr;

// What a handler saw, readable from the test thread with a deadline.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> errors;
  std::vector<std::string> threadNames;
  int calls = 0;

  void record(GstMessage* m) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    threadNames.push_back(name);
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      orvane::ErrorPtr owned(err);
      errors.push_back(owned ? owned->message : "");
    }
    cv.notify_all();
  }
  bool waitErrors(size_t n, std::chrono::milliseconds deadline = 10s) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, deadline, [&] { return errors.size() >= n; });
  }
  int callCount() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
};

class BusWatcherTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  static ElementPtr barePipeline() {
    GstElement* p = gst_pipeline_new("watched");
    gst_object_ref_sink(p);
    return ElementPtr(p);
  }
  static ElementPtr launch(const char* text) {
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(text, &err);
    orvane::ErrorPtr owned(err);
    if (p) gst_object_ref_sink(p);
    ElementPtr pipeline(p);
    return owned ? ElementPtr() : std::move(pipeline);
  }
  static void postError(GstElement* pipeline, const std::string& text) {
    GError* err = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text.c_str());
    orvane::ErrorPtr owned(err);
    gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), owned.get(), nullptr));
  }
};

TEST_F(BusWatcherTest, ErrorsArriveInPostingOrderOnTheNamedThread) {
  ElementPtr pipeline = barePipeline();
  Seen seen;
  BusWatcher watcher(pipeline.get(), "bus-watcher-with-a-long-name", [&](GstMessage* m) { seen.record(m); });
  std::vector<std::string> posted;
  for (int i = 0; i < 50; ++i) {
    posted.push_back("failure " + std::to_string(i));
    postError(pipeline.get(), posted.back());
  }
  ASSERT_TRUE(seen.waitErrors(posted.size()));
  std::lock_guard<std::mutex> lock(seen.mu);
  EXPECT_EQ(seen.errors, posted);
  for (const auto& n : seen.threadNames) EXPECT_EQ(n, "bus-watcher-wit");
  // Every message was taken off the bus by the watcher.
  GstBus* bus = gst_element_get_bus(pipeline.get());
  orvane::BusPtr ownedBus(bus);
  EXPECT_FALSE(gst_bus_have_pending(bus));
}

// A pipeline whose source fails inside the change to PLAYING posts its ERROR at once; the
// watcher made before the change sees it.
TEST_F(BusWatcherTest, ErrorDuringStartIsDelivered) {
  ElementPtr pipeline = launch("filesrc location=/nonexistent/orvane-input ! fakesink");
  ASSERT_TRUE(pipeline);
  Seen seen;
  {
    BusWatcher watcher(pipeline.get(), "start-watch", [&](GstMessage* m) { seen.record(m); });
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    EXPECT_TRUE(seen.waitErrors(1));
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// cancel() waits for a call in progress and discards what is still queued; nothing reaches the
// handler afterwards, and the bus is free for another watcher.
TEST_F(BusWatcherTest, NoCallbackAfterCancelReturns) {
  ElementPtr pipeline = barePipeline();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<int> calls{0};
  std::atomic<bool> inCall{false};
  BusWatcher watcher(pipeline.get(), "cancel-watch", [&](GstMessage*) {
    inCall = true;
    calls.fetch_add(1);
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    inCall = false;
  });

  for (int i = 0; i < 5; ++i) postError(pipeline.get(), "queued " + std::to_string(i));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  std::atomic<bool> callRunningAtReturn{true};
  std::thread canceller([&] {
    watcher.cancel();
    callRunningAtReturn = inCall.load();
  });
  // Give cancel() time to be waiting before the call is let go; a cancel that did not wait
  // would return meanwhile with the call still running.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  canceller.join();
  EXPECT_FALSE(callRunningAtReturn.load());
  EXPECT_EQ(calls.load(), 1);

  // Messages posted after cancel() reach nobody; a second watcher on the same bus gets its
  // own and serves as the sync point.
  for (int i = 0; i < 1000; ++i) postError(pipeline.get(), "late");
  Seen second;
  BusWatcher next(pipeline.get(), "next-watch", [&](GstMessage* m) { second.record(m); });
  postError(pipeline.get(), "for the second");
  ASSERT_TRUE(second.waitErrors(1));
  EXPECT_EQ(second.errors.front(), "for the second");
  EXPECT_EQ(calls.load(), 1);
  watcher.cancel();  // idempotent, and leaves the second watcher's handler alone
  postError(pipeline.get(), "still the second");
  EXPECT_TRUE(second.waitErrors(2));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(BusWatcherTest, CancelFromTheHandlerDoesNotDeadlock) {
  ElementPtr pipeline = barePipeline();
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  std::atomic<int> calls{0};
  std::unique_ptr<BusWatcher> watcher;
  std::atomic<BusWatcher*> self{nullptr};
  watcher = std::make_unique<BusWatcher>(pipeline.get(), "self-cancel", [&](GstMessage*) {
    calls.fetch_add(1);
    if (BusWatcher* w = self.load()) w->cancel();
    std::lock_guard<std::mutex> lock(mu);
    returned = true;
    cv.notify_all();
  });
  self = watcher.get();
  for (int i = 0; i < 3; ++i) postError(pipeline.get(), "x");
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return returned; }));
  }
  watcher.reset();
  EXPECT_EQ(calls.load(), 1);
}

// A running pipeline's own messages after cancel() are not delivered, and its change to NULL
// leaves nothing behind on the bus.
TEST_F(BusWatcherTest, StopAfterCancelLeavesNothing) {
  ElementPtr pipeline = launch("fakesrc is-live=true num-buffers=-1 ! fakesink sync=false");
  ASSERT_TRUE(pipeline);
  Seen seen;
  BusWatcher watcher(pipeline.get(), "run-watch", [&](GstMessage* m) { seen.record(m); });
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstState state = GST_STATE_NULL;
  ASSERT_EQ(gst_element_get_state(pipeline.get(), &state, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  watcher.cancel();
  const int before = seen.callCount();
  ASSERT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(seen.callCount(), before);
  orvane::BusPtr bus(gst_element_get_bus(pipeline.get()));
  EXPECT_FALSE(gst_bus_have_pending(bus.get()));
}

TEST_F(BusWatcherTest, DestructorJoinsPromptly) {
  ElementPtr pipeline = barePipeline();
  std::atomic<int> calls{0};
  auto watcher = std::make_unique<BusWatcher>(pipeline.get(), "join-watch", [&](GstMessage*) { calls.fetch_add(1); });
  for (int i = 0; i < 10000; ++i) postError(pipeline.get(), "flood");
  const auto start = std::chrono::steady_clock::now();
  watcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const int atDestruction = calls.load();
  postError(pipeline.get(), "after");
  EXPECT_EQ(calls.load(), atDestruction);
}

// Every message handed over is released once handled: the messages hold their source element,
// so a single reference too many keeps the whole pipeline alive.
TEST_F(BusWatcherTest, HandledMessagesAreReleased) {
  ElementPtr pipeline = barePipeline();
  ASSERT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline.get()), 1);
  Seen seen;
  {
    BusWatcher watcher(pipeline.get(), "release-watch", [&](GstMessage* m) { seen.record(m); });
    ASSERT_TRUE(watcher.ok());
    for (int i = 0; i < 50; ++i) postError(pipeline.get(), "one of many");
    ASSERT_TRUE(seen.waitErrors(50));
  }
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline.get()), 1);
}

// Messages still queued when the watcher is cancelled are released too.
TEST_F(BusWatcherTest, QueuedMessagesAreReleasedOnCancel) {
  ElementPtr pipeline = barePipeline();
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  std::atomic<int> calls{0};
  {
    BusWatcher watcher(pipeline.get(), "queued-watch", [&](GstMessage*) {
      calls.fetch_add(1);
      std::lock_guard<std::mutex> wait(gate);  // blocks the watcher inside its first call
    });
    for (int i = 0; i < 20; ++i) postError(pipeline.get(), "queued");
    // The watcher must be inside its first call before the cancel, or nothing is in progress.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (calls.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(calls.load(), 1);
    std::thread canceller([&] { watcher.cancel(); });
    // cancel() drops what waits in the queue at once, then waits for the call in progress.
    hold.unlock();
    canceller.join();
  }
  EXPECT_GE(calls.load(), 1);
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline.get()), 1);
}

// A second watcher on a watched bus is refused and leaves the first one working, also after
// the refused one is gone.
TEST_F(BusWatcherTest, SecondWatcherOnABusIsRefused) {
  ElementPtr pipeline = barePipeline();
  Seen first;
  BusWatcher watcher(pipeline.get(), "first-watch", [&](GstMessage* m) { first.record(m); });
  ASSERT_TRUE(watcher.ok());
  std::atomic<int> secondCalls{0};
  {
    BusWatcher second(pipeline.get(), "second-watch", [&](GstMessage*) { secondCalls.fetch_add(1); });
    EXPECT_FALSE(second.ok());
    postError(pipeline.get(), "for the first");
    ASSERT_TRUE(first.waitErrors(1));
  }
  postError(pipeline.get(), "still the first");
  ASSERT_TRUE(first.waitErrors(2));
  EXPECT_EQ(first.errors.back(), "still the first");
  EXPECT_EQ(secondCalls.load(), 0);
}

}  // namespace
