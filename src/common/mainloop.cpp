// The GLib default main loop on its own thread, "glib-main". It serves whatever GLib and
// GStreamer attach to the default context; nothing ever quits it, so the loop object is kept
// for the life of the process and never released.
#include "common/mainloop.h"

#include <glib.h>

#include <mutex>

#include "common/threads.h"

namespace orvane {

void startDefaultMainLoopThread() {
  // A second loop thread would only park on the same context: one per process.
  static std::once_flag once;
  std::call_once(once, [] {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Without it the services still record and talk; only what GLib would dispatch there
    // waits. A refusal is logged by the starter.
    startDetached("glib-main", [loop] { g_main_loop_run(loop); });
  });
}

}  // namespace orvane
