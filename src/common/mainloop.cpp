// The GLib default main loop on its own thread, "glib-main". It serves whatever GLib and
// GStreamer attach to the default context; nothing ever quits it, so the loop object is kept
// for the life of the process and never released.
#include "common/mainloop.h"

#include <glib.h>
#include <pthread.h>

#include <mutex>
#include <thread>

namespace orvane {

void startDefaultMainLoopThread() {
  // A second loop thread would only park on the same context: one per process.
  static std::once_flag once;
  std::call_once(once, [] {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread loopThread([loop] { g_main_loop_run(loop); });
    // Named by the starter, so that the name stands once this call returns.
    pthread_setname_np(loopThread.native_handle(), "glib-main");
    loopThread.detach();
  });
}

}  // namespace orvane
