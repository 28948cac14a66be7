#include "common/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/log.h"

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

// Runs `body` in a forked child with its standard error on a pipe; the child's wait status and
// what it wrote there. The tests of this file start no thread, so forking is safe.
struct ChildResult {
  int status = -1;
  std::string err;
};
template <typename F>
ChildResult inChild(F body) {
  int errPipe[2];
  if (pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    close(errPipe[0]);
    close(errPipe[1]);
    body();
    _exit(0);
  }
  close(errPipe[1]);
  ChildResult r;
  char buf[256];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

// A log line written to a standard output whose reader is gone fails with EPIPE and the
// process goes on.
TEST(PrepareSignals, ClosedStandardOutputDoesNotKill) {
  const ChildResult r = inChild([] {
    orvane::prepareSignals();
    int out[2];
    if (pipe(out) != 0) _exit(3);
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    orvane::logf(orvane::log::Plain, "nobody reads this");
    orvane::logf(orvane::log::Plain, "nor this");
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

// A descriptor the loop needs that cannot be made ends start-up, saying which and why.
TEST(RequireReady, MissingDescriptorEndsStartUpWithItsReason) {
  const ChildResult r = inChild([] {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const rlimit few{3, 3};  // standard input, output and error only
    setrlimit(RLIMIT_NOFILE, &few);
    orvane::TerminationSignals signals;
    orvane::requireReady(signals.ok(), "signalfd", signals.error());
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.err, "signalfd : Too many open files\n");
}

}  // namespace
