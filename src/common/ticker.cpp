// Ticker on a timerfd: the kernel counts expirations and a read takes the whole count at
// once, which is exactly the "at most one pending tick" rule.
#include "common/ticker.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvane {

namespace {

timespec toTimespec(std::chrono::milliseconds d) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(d.count() / 1000);
  ts.tv_nsec = static_cast<long>((d.count() % 1000) * 1000000);
  return ts;
}

}  // namespace

Ticker::Ticker(std::chrono::milliseconds period)
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  // A period of zero or less would disarm the timer (or be refused): such a ticker never ticks.
  if (fd_ < 0) {
    err_ = errno;
    return;
  }
  if (period.count() <= 0) return;
  itimerspec spec{};
  spec.it_value = toTimespec(period);
  spec.it_interval = spec.it_value;
  if (timerfd_settime(fd_, 0, &spec, nullptr) != 0) err_ = errno;
}

Ticker::~Ticker() {
  if (fd_ >= 0) close(fd_);
}

bool Ticker::consume() {
  if (fd_ < 0) return false;
  uint64_t expirations = 0;
  ssize_t n;
  do {
    n = ::read(fd_, &expirations, sizeof expirations);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof expirations) && expirations >= 1;
}

void Ticker::stop() {
  if (fd_ < 0) return;
  // An all-zero setting disarms the timer; it also clears any expiration not yet read.
  const itimerspec off{};
  timerfd_settime(fd_, 0, &off, nullptr);
}

}  // namespace orvane
