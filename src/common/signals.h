#pragma once
// SIGTERM and SIGINT read through a signalfd. prepareSignals() must run first in main(), before
// any thread starts, so that every thread inherits the blocked mask and only the signalfd
// sees the signals. It also ignores SIGPIPE: a closed standard output or a vanished reader
// must end a write with EPIPE, never the service.
#include <optional>
#include <string>

namespace orvane {

// Blocks SIGTERM and SIGINT in the calling thread and ignores SIGPIPE for the process.
void prepareSignals();
// Only the blocking part (tests that must not touch the process's dispositions use it too).
void blockTermination();

// What a child process must start with: the default signal mask and the default disposition
// of SIGPIPE (an ignored signal stays ignored across exec). Async-signal-safe, for the child's
// set-up between fork and exec.
void restoreChildSignals();

// Ends start-up when a descriptor the loop depends on could not be made: "<what> : <reason>"
// on standard error, status 1. A service without its signals, ticks or reports would run on
// silently deaf.
void requireReady(bool ready, const char* what, int err);

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int error() const { return err_; }  // errno of a failed creation
  // The pending signal number, or nothing.
  std::optional<int> read();

 private:
  int fd_ = -1;
  int err_ = 0;
};

}  // namespace orvane
