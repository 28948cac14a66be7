/*
 * Starts named threads with std::thread and turns the std::system_error of a refused start into a
 * log line and an empty result; startDetached reuses tryStartThread and detaches what it got.
 */
#include "common/threads.h"

#include <pthread.h>

#include <system_error>

#include "common/log.h"

namespace orvane {

std::optional<std::thread> tryStartThread(const std::string& name, std::function<void()> fn) {
  try {
    std::thread t(std::move(fn));
    // Linux limits a thread name to 16 bytes including the terminating NUL, hence the first 15.
    pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
    return t;
  } catch (const std::system_error& e) {
    logf(log::BrightRed, "fil %s non démarré : %s", log::escapeControl(name).c_str(), e.what());
    return std::nullopt;
  }
}

bool startDetached(const std::string& name, std::function<void()> fn) {
  auto t = tryStartThread(name, std::move(fn));
  if (!t) return false;
  t->detach();
  return true;
}

}  // namespace orvane
