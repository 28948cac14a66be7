#pragma once
// Bus watcher: a synchronous bus handler takes every message from the posting thread into an
// unbounded queue and answers GST_BUS_DROP, so no streaming thread ever waits and nothing stays
// on the bus; a watcher thread hands the messages to the callback in posting order until it is
// cancelled. The handler is installed by the constructor, before the caller sets the pipeline
// to PLAYING. The callback runs on the watcher thread and must not block (it hands reports over
// through a ReportQueue or an atomic).
//
// One watcher per bus: a second watcher on a bus whose first is not cancelled yet is refused
// (ok() is false; it never sees a message) and leaves the first one untouched.
//
// Deadlock trap: cancel() waits for a callback in progress. A callback that takes a lock must
// never meet a canceller holding that same lock (e.g. a supervisor that cancels while holding
// the lock its callbacks take to record an open segment): cancel first, then lock.
#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

namespace orvane {

class BusWatcher {
 public:
  using Handler = std::function<void(GstMessage*)>;

  BusWatcher(GstElement* pipeline, std::string threadName, Handler handler);
  ~BusWatcher();  // cancels and joins
  BusWatcher(const BusWatcher&) = delete;
  BusWatcher& operator=(const BusWatcher&) = delete;

  // False when the watcher was refused: the bus already has a watcher, or there is no bus.
  bool ok() const;

  // Idempotent. Messages not yet handed over are discarded; the thread ends promptly. Once it
  // returns the callback is not running and will not run again (a call in progress is waited
  // for). Called from the callback itself it returns without waiting; the services never do so.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane
