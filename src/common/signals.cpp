// Termination signals as a readable descriptor: with SIGTERM and SIGINT blocked in every
// thread they stay pending until the supervisor reads them from the signalfd.
#include "common/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvane {

namespace {

// One set serves both the blocking and the signalfd, so the descriptor reads exactly the signals
// held pending.
sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void blockTermination() {
  const sigset_t set = terminationSet();
  // Affects only the calling thread; threads created afterwards inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void prepareSignals() {
  blockTermination();
  ::signal(SIGPIPE, SIG_IGN);
}

void restoreChildSignals() {
  sigset_t none;
  sigemptyset(&none);
  // Empties the whole mask, undoing the blocked termination signals the child inherited through
  // fork.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

void requireReady(bool ready, const char* what, int err) {
  if (ready) return;
  const std::string line = std::string(what) + " : " + std::strerror(err) + "\n";
  // Written directly, not through stdio, which _exit below does not flush; a failed write is
  // ignored.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  std::fflush(stdout);
  _exit(1);
}

TerminationSignals::TerminationSignals() {
  const sigset_t set = terminationSet();
  // Non-blocking, so read() returns nothing instead of waiting when no signal is pending.
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) err_ = errno;
}

TerminationSignals::~TerminationSignals() {
  if (fd_ >= 0) close(fd_);
}

std::optional<int> TerminationSignals::read() {
  if (fd_ < 0) return std::nullopt;
  signalfd_siginfo info{};
  ssize_t n;
  do {
    n = ::read(fd_, &info, sizeof info);
  } while (n < 0 && errno == EINTR);
  // A short read, or EAGAIN with nothing pending, yields nothing.
  if (n != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace orvane
