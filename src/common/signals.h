#pragma once
// SIGTERM and SIGINT read through a signalfd. blockTermination() must run in main() before
// any thread starts, so that every thread inherits the blocked mask and only the signalfd
// sees the signals.
#include <optional>

namespace orvane {

void blockTermination();

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  int fd() const { return fd_; }
  // The pending signal number, or nothing.
  std::optional<int> read();

 private:
  int fd_ = -1;
};

}  // namespace orvane
