// The readiness side of ReportQueue: an eventfd in semaphore mode carries one count per
// waiting report, so the consumer's poll sees the descriptor readable exactly while reports
// wait, and each receive takes away one count.
#include "common/queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvane {

ReportQueueBase::ReportQueueBase() : fd_(eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) err_ = errno;
}

ReportQueueBase::~ReportQueueBase() {
  if (fd_ >= 0) close(fd_);
}

// Called under the queue's lock right after an item was added. The counter cannot overflow
// (it never exceeds the queue's capacity), so the non-blocking write always succeeds.
void ReportQueueBase::signalOne() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

// Called under the queue's lock right after an item was taken; in semaphore mode a read
// lowers the counter by exactly one.
void ReportQueueBase::consumeOne() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  ssize_t n;
  do {
    n = ::read(fd_, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

}  // namespace orvane
