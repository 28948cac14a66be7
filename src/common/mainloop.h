#pragma once
// Runs the GLib default main loop on a thread of its own for the rest of the process.
namespace orvane {

void startDefaultMainLoopThread();

}  // namespace orvane
