#pragma once
// Child processes for the platform tools: an argument vector (never a shell), standard input
// and standard error on /dev/null, the default signal mask and SIGPIPE disposition, a time
// limit after which the child is killed and reaped.
// Blocks the calling thread for at most the time limit (plus the reaping of a killed child).
// Any thread: the wait runs on a private GLib context, never on the default main loop, which
// may be running on another thread meanwhile. SIGCHLD must not be blocked in every thread
// (GLib reaps children on its worker thread).
// The runs in progress are known to the process, so that its stop can end them: a child must
// not outlive the service that started it (endRunningTools, called by exitProcess).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ToolResult {
  std::string out;  // standard output
};

// Standard output of a run that exited with status 0 in time; nothing when the program
// cannot be started, exits otherwise, is killed by a signal, or runs past `limit`.
// Nothing as well, without starting the program, once endRunningTools has been called.
std::optional<ToolResult> runTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The stop: no run starts any more; every child still running is killed (SIGKILL) and waited
// for until it is reaped, for at most `limit`. The callers' runTool then return nothing. Any
// thread but one inside runTool; meant to be called once, just before the process ends.
void endRunningTools(std::chrono::milliseconds limit);

}  // namespace orvane
