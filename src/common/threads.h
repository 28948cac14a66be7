#pragma once
// Starting the services' own threads without letting a refusal end the process. Under a task
// limit (a service manager's TasksMax, `ulimit -u`) the system may refuse a new thread; that is
// logged and the caller carries on without the thread. Any thread; not on the media path.
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace orvane {

// Starts `fn` on a new thread named `name` (the first 15 bytes), named before this returns.
// Nothing, after a log line naming `name`, when the system refuses the thread.
std::optional<std::thread> tryStartThread(const std::string& name, std::function<void()> fn);

// The same for a thread nobody joins. False when it was refused (logged).
bool startDetached(const std::string& name, std::function<void()> fn);

}  // namespace orvane
