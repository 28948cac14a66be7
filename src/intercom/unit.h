#pragma once
// The intercom's pipeline unit: one named pipeline ("up" for the talk unit, "down_<canal>" for
// a listening unit) built from its description text, watched by its own bus thread, rebuilt at
// most every 3 s after a failure, with its started and failure lines thinned to the 1st and
// every 100th.
//
// Threads: the supervisor (main thread) alone calls build, tick, fail and teardown and owns
// every field but `busErr` and `plays`. The bus watcher thread only offers reports to `busErr`
// (a queue safe between threads, never waiting). The first-buffer probe runs once per listening
// pipeline on the streaming thread that brings the first buffer to `asink`: it reads the shared
// headset device, bumps `plays` and posts the volume applications to the keeper's worker,
// so the media path never waits.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/busevent.h"
#include "common/buswatch.h"
#include "common/gst_ptr.h"
#include "common/queue.h"

namespace orvane::intercom {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline constexpr size_t unitQueueCapacity = 8;
inline constexpr std::chrono::seconds retryInterval{3};

// A text shared between threads, read and replaced whole.
class SharedText {
 public:
  void store(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
  }
  std::string load() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The headset's ALSA device found by the latest reconcile pass ("" when none): written by the
// pass, read by the first-buffer probes.
SharedText& currentAlsaDev();

// Pure decisions of the unit.
// The started line's text for a start at this failure count: "démarré" at 0, "reconstruit (#N)"
// at every multiple of 100, nothing otherwise.
std::optional<std::string> startedTag(int64_t rebuilds);
// Whether the failure that brought the count to `rebuilds` is logged (the 1st, every 100th).
bool failureLogged(int64_t rebuilds);
// Whether a stopped unit may be built again: never tried, or tried strictly more than 3 s ago.
bool retryDue(std::optional<TimePoint> lastRetry, TimePoint now);

struct Unit {
  Unit(std::string unitName, std::string text);
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Parses `desc`, starts the bus watcher, places the first-buffer probe on a listening unit's
  // `asink` and sets the pipeline to PLAYING. False (logged) on a parse error or a refused start.
  bool build();
  // Cancels the watcher, sets the pipeline to NULL and drops it; nothing logged, nothing waited.
  void teardown();
  // Counts a failure, logs it when due, tears down.
  void fail(const std::string& why);
  // Drains the reports (the first that concerns the running pipeline fails it), then rebuilds a
  // stopped unit when a retry is due.
  void tick(TimePoint now);

  const std::string name;
  const std::string desc;
  ElementPtr pipe;
  std::unique_ptr<BusWatcher> busCancel;
  int64_t gen = 0;
  // Unique over the process at each start, so the microphone step can tell a pipeline it has
  // not yet brought into line (a rebuilt unit, or a new unit under an old name).
  uint64_t buildSerial = 0;
  int64_t rebuilds = 0;
  std::optional<TimePoint> lastRetry;
  ReportQueue<busEvent> busErr{unitQueueCapacity};
  // First buffers that reached the headset, one per listening pipeline that played.
  std::shared_ptr<std::atomic<int64_t>> plays = std::make_shared<std::atomic<int64_t>>(0);
};

}  // namespace orvane::intercom
