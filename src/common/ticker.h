#pragma once
// Periodic ticker on the monotonic clock (timerfd). It keeps at most one pending tick:
// expirations that fall due while one waits are merged into it. Owned and read by the
// supervisor thread.
#include <chrono>

namespace orvane {

class Ticker {
 public:
  explicit Ticker(std::chrono::milliseconds period);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0 && err_ == 0; }
  int error() const { return err_; }  // errno of a failed creation or arming
  // Takes the pending tick; false when none was pending.
  bool consume();
  // Disarms the ticker; no further tick becomes pending.
  void stop();

 private:
  int fd_ = -1;
  int err_ = 0;
};

}  // namespace orvane
