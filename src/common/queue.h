#pragma once
// Bounded report queue: producers (bus watchers) never wait; a report that finds the queue
// full is dropped. The consumer polls fd() (an eventfd, readable while reports wait) together
// with its other sources. Any thread may send; one thread receives.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace orvane {

class ReportQueueBase {
 protected:
  ReportQueueBase();
  ~ReportQueueBase();
  void signalOne();
  void consumeOne();
  int fd_ = -1;
  int err_ = 0;

 public:
  ReportQueueBase(const ReportQueueBase&) = delete;
  ReportQueueBase& operator=(const ReportQueueBase&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int error() const { return err_; }  // errno of a failed creation
};

template <typename T>
class ReportQueue : public ReportQueueBase {
 public:
  explicit ReportQueue(size_t capacity) : capacity_(capacity) {}

  // Non-blocking; false when the queue is full (the report is dropped).
  bool trySend(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    signalOne();
    return true;
  }

  // Non-blocking; the oldest report, or nothing.
  std::optional<T> tryReceive() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    consumeOne();
    return v;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> items_;
};

}  // namespace orvane
