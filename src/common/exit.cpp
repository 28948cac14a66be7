#include "common/exit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/subprocess.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_LEAK_CHECK 1
#endif
#endif
#ifdef ORVANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane {

void exitProcess(int status) {
  // A tool child left behind (a hung amixer) would be handed to init and live on.
  endRunningTools(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef ORVANE_LEAK_CHECK
  // Reports (and, with the usual options, fails on) what is no longer reachable; what the
  // running threads and the objects still owned by main hold counts as reachable.
  __lsan_do_leak_check();
#endif
  _exit(status);
}

}  // namespace orvane
