/*
 * Tests ReportQueue, a bounded queue whose sends never wait and whose descriptor is readable
 * exactly while reports are waiting. trySend refuses a report once capacity is reached, and
 * tryReceive gives reports back in the order sent. Readiness is watched with poll on fd(),
 * including from a consumer thread racing four senders.
 */
#include "common/queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// A zero timeout makes poll only look at the descriptor, never wait.
bool readableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(ReportQueue, ReportBeyondCapacityIsDroppedAndOrderIsKept) {
  orvane::ReportQueue<std::string> q(8);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(q.trySend("r" + std::to_string(i)));
  // The ninth send finds the queue full and is refused, leaving the eight in place.
  EXPECT_FALSE(q.trySend("r8"));
  EXPECT_EQ(q.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    auto r = q.tryReceive();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "r" + std::to_string(i));
  }
  EXPECT_FALSE(q.tryReceive().has_value());
  // Room again once drained.
  EXPECT_TRUE(q.trySend("r9"));
  EXPECT_EQ(q.tryReceive().value_or(""), "r9");
}

TEST(ReportQueue, DescriptorIsReadableExactlyWhileReportsWait) {
  orvane::ReportQueue<int> q(8);
  ASSERT_GE(q.fd(), 0);
  EXPECT_FALSE(readableNow(q.fd()));
  for (int i = 0; i < 3; ++i) q.trySend(i);
  for (int left = 3; left > 0; --left) {
    EXPECT_TRUE(readableNow(q.fd())) << left << " waiting";
    ASSERT_TRUE(q.tryReceive().has_value());
  }
  EXPECT_FALSE(readableNow(q.fd()));
  // A dropped report adds no readiness: after the drop, eight receives leave nothing behind.
  for (int i = 0; i < 9; ++i) q.trySend(i);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(q.tryReceive().has_value());
  EXPECT_FALSE(readableNow(q.fd()));
  EXPECT_FALSE(q.tryReceive().has_value());
}

// Several senders against a slow consumer: no send waits, every accepted report arrives once,
// each sender's reports in its own order, and readiness ends with the last one.
TEST(ReportQueue, ConcurrentSendersNeverBlock) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 2000;
  orvane::ReportQueue<std::pair<int, int>> q(8);
  std::atomic<int> accepted{0};
  std::atomic<bool> sendersDone{false};

  std::vector<int> lastSeen(kSenders, -1);
  int received = 0;
  bool ordered = true;
  std::thread consumer([&] {
    for (;;) {
      pollfd p{q.fd(), POLLIN, 0};
      // done is read before poll, so a report sent just before sendersDone is set is still seen by
      // that poll. The loop quits only on a poll that finds nothing after all senders had ended.
      const bool done = sendersDone.load();
      if (poll(&p, 1, 10) == 1) {
        auto r = q.tryReceive();
        if (r) {
          ++received;
          // Each sender numbers its reports upward, so a number not above the last one seen from
          // that sender means a report came twice or out of order.
          if (r->second <= lastSeen[r->first]) ordered = false;
          lastSeen[r->first] = r->second;
        }
      } else if (done) {
        return;
      }
    }
  });

  std::vector<std::future<void>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::async(std::launch::async, [&, s] {
      for (int i = 0; i < kPerSender; ++i)
        if (q.trySend({s, i})) accepted.fetch_add(1);
    }));
  }
  for (auto& f : senders)
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a sender blocked";
  sendersDone = true;
  consumer.join();

  EXPECT_EQ(received, accepted.load());
  // With capacity eight and an empty queue at the start, at least the first eight sends must be
  // accepted.
  EXPECT_GE(accepted.load(), 8);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(readableNow(q.fd()));
}

}  // namespace
