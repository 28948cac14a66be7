#pragma once
// Ending the process with the status its design gives, whatever threads still run (bus
// watchers, the GLib loop, reader threads): the platform tools still running are killed and
// reaped (at most 2 s), so that none outlives the service; standard output and error are
// flushed, then _exit.
// In a leak-checking build the leak check runs first, since _exit skips the one at exit.
// Main thread, once.
namespace orvane {

[[noreturn]] void exitProcess(int status);

}  // namespace orvane
