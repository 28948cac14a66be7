#pragma once
// Ending the process with the status its design gives, whatever threads still run (bus
// watchers, the GLib loop, reader threads): standard output and error are flushed, then _exit.
// In a leak-checking build the leak check runs first, since _exit skips the one at exit.
// Main thread, once.
namespace orvane {

[[noreturn]] void exitProcess(int status);

}  // namespace orvane
