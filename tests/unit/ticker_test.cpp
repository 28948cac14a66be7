#include "common/ticker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool waitReadable(int fd, std::chrono::milliseconds deadline) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(deadline.count())) == 1 && (p.revents & POLLIN);
}

TEST(Ticker, MissedExpirationsMergeIntoOneTick) {
  orvane::Ticker t(20ms);
  ASSERT_GE(t.fd(), 0);
  EXPECT_FALSE(t.consume());
  ASSERT_TRUE(waitReadable(t.fd(), 5000ms));
  ASSERT_TRUE(t.consume());

  // About ten expirations fall due unread; the wait ends mid-period, away from the next one.
  std::this_thread::sleep_for(210ms);
  EXPECT_TRUE(t.consume());
  EXPECT_FALSE(t.consume());

  // The ticker keeps running: the next expiration brings one tick again.
  ASSERT_TRUE(waitReadable(t.fd(), 5000ms));
  EXPECT_TRUE(t.consume());
}

TEST(Ticker, StopPreventsFurtherTicks) {
  orvane::Ticker t(20ms);
  ASSERT_TRUE(waitReadable(t.fd(), 5000ms));
  t.stop();
  EXPECT_FALSE(t.consume());
  // Ten periods pass without the descriptor becoming readable.
  EXPECT_FALSE(waitReadable(t.fd(), 200ms));
  EXPECT_FALSE(t.consume());
}

}  // namespace
