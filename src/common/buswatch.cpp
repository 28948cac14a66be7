// Bus watcher. The synchronous handler runs on whichever thread posts (streaming threads,
// the thread changing states); it only appends the message under a short lock. Answering
// GST_BUS_DROP hands the bus's reference to the handler: the queue keeps that one reference,
// and whatever is not handed over is released here, or the message would keep its source
// element, and with it the whole pipeline, alive for ever.
// The watcher thread hands the messages over one by one, holding `callMu` around each call so
// that cancel() can wait for a call in progress and be sure none starts after it returns.
#include "common/buswatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/gst_ptr.h"
#include "common/threads.h"

namespace orvane {

struct BusWatcher::State {
  BusPtr bus;
  Handler handler;
  bool attached = false;  // this watcher's handler is the bus's (set once, before the thread starts)

  std::mutex mu;  // guards the fields below
  std::condition_variable wake;
  std::deque<GstMessage*> pending;  // owned references, oldest first
  bool cancelled = false;

  std::mutex callMu;  // held by the watcher thread for each handler call
  std::thread thread;

  ~State() {
    for (GstMessage* m : pending) gst_message_unref(m);
  }
};

namespace {

// The watcher whose thread is the current one, so that cancel() called from the handler
// itself does not wait for the call it is part of.
thread_local const BusWatcher::State* t_currentWatcher = nullptr;

// Marks a bus that has a watcher, so that a second one is refused instead of silently taking
// the first one's place (and losing its handler when the first is destroyed).
GQuark watchedQuark() {
  static const GQuark q = g_quark_from_static_string("orvane-bus-watched");
  return q;
}
std::mutex g_claimMu;  // makes check-and-mark of the quark one step across threads

bool claimBus(GstBus* bus) {
  std::lock_guard<std::mutex> lock(g_claimMu);
  if (g_object_get_qdata(G_OBJECT(bus), watchedQuark()) != nullptr) return false;
  g_object_set_qdata(G_OBJECT(bus), watchedQuark(), GINT_TO_POINTER(1));
  return true;
}

void releaseBus(GstBus* bus) {
  std::lock_guard<std::mutex> lock(g_claimMu);
  g_object_set_qdata(G_OBJECT(bus), watchedQuark(), nullptr);
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  BusWatcher::State& st = **static_cast<std::shared_ptr<BusWatcher::State>*>(data);
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (!st.cancelled) {
      st.pending.push_back(message);  // the bus's reference, now the queue's
      message = nullptr;
    }
  }
  if (message) {
    gst_message_unref(message);
  } else {
    st.wake.notify_one();
  }
  return GST_BUS_DROP;
}

void freeHandlerData(gpointer data) { delete static_cast<std::shared_ptr<BusWatcher::State>*>(data); }

void watch(const std::shared_ptr<BusWatcher::State>& st) {
  t_currentWatcher = st.get();
  for (;;) {
    MessagePtr message;
    {
      std::unique_lock<std::mutex> lock(st->mu);
      st->wake.wait(lock, [&] { return st->cancelled || !st->pending.empty(); });
      if (st->cancelled) return;
      message.reset(st->pending.front());
      st->pending.pop_front();
    }
    std::lock_guard<std::mutex> call(st->callMu);
    {
      // Checked again under callMu: a cancel() that got here first has already returned.
      std::lock_guard<std::mutex> lock(st->mu);
      if (st->cancelled) return;
    }
    st->handler(message.get());
  }
}

}  // namespace

BusWatcher::BusWatcher(GstElement* pipeline, std::string threadName, Handler handler)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->bus.reset(pipeline ? gst_element_get_bus(pipeline) : nullptr);
  if (state_->bus && !claimBus(state_->bus.get())) return;  // refused: no handler, no thread
  if (state_->bus) {
    state_->attached = true;
    // The bus owns a reference to the state through the handler's data and drops it when the
    // handler is removed, after any call still running on a posting thread has returned.
    gst_bus_set_sync_handler(state_->bus.get(), onBusMessage, new std::shared_ptr<State>(state_),
                             freeHandlerData);
  }
  auto thread = tryStartThread(threadName, [st = state_] { watch(st); });
  if (!thread) {
    cancel();  // refused (logged): the bus goes back as it was and ok() is false
    return;
  }
  state_->thread = std::move(*thread);
}

BusWatcher::~BusWatcher() {
  cancel();
  if (!state_->thread.joinable()) return;
  if (t_currentWatcher == state_.get()) {
    // Destroyed from its own callback: the thread ends by itself after the call returns and
    // keeps the state alive until then.
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

bool BusWatcher::ok() const { return state_->thread.joinable(); }

void BusWatcher::cancel() {
  State& st = *state_;
  std::deque<GstMessage*> dropped;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    first = !st.cancelled;
    st.cancelled = true;
    dropped.swap(st.pending);
  }
  st.wake.notify_all();
  for (GstMessage* m : dropped) gst_message_unref(m);
  // Only the first cancel removes the handler: by a later one the bus may carry someone
  // else's. Once removed, later messages stay on the bus itself, which the pipeline flushes
  // when it reaches NULL.
  if (first && st.attached) {
    gst_bus_set_sync_handler(st.bus.get(), nullptr, nullptr, nullptr);
    releaseBus(st.bus.get());
  }
  // Wait for a handler call in progress, unless this is that call: the services never
  // cancel from their callback, but doing so must not deadlock.
  if (t_currentWatcher != &st) {
    std::lock_guard<std::mutex> call(st.callMu);
  }
}

}  // namespace orvane
