#pragma once
// Runs the GLib default main loop on a thread of its own for the rest of the process. Starts it
// once: later calls return without starting another.
namespace orvane {

void startDefaultMainLoopThread();

}  // namespace orvane
