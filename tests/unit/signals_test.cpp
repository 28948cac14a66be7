#include "common/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

class TerminationSignalsTest : public testing::TestWithParam<int> {
 protected:
  // Blocked before anything could be delivered, as main() does before starting threads.
  static void SetUpTestSuite() { orvane::blockTermination(); }
};

TEST_P(TerminationSignalsTest, SignalIsReadFromTheDescriptor) {
  const int sig = GetParam();
  orvane::TerminationSignals s;
  ASSERT_GE(s.fd(), 0);
  EXPECT_FALSE(s.read().has_value());

  ASSERT_EQ(kill(getpid(), sig), 0);
  pollfd p{s.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(s.read(), std::optional<int>(sig));
  EXPECT_FALSE(s.read().has_value());
}

INSTANTIATE_TEST_SUITE_P(BothSignals, TerminationSignalsTest, testing::Values(SIGTERM, SIGINT));

TEST(BlockTermination, MasksBothSignalsInTheCallingThread) {
  orvane::blockTermination();
  sigset_t current;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &current), 0);
  EXPECT_TRUE(sigismember(&current, SIGTERM));
  EXPECT_TRUE(sigismember(&current, SIGINT));
}

}  // namespace
