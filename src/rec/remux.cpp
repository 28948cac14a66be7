// Placeholder until the rewrap lands: the sub-command answers that it is not available yet.
#include "rec/remux.h"

#include <unistd.h>

namespace orvane::rec {

int runRemux(const std::string&, const std::string&) {
  static const char msg[] = "remux: pas encore disponible\n";
  [[maybe_unused]] ssize_t n = ::write(2, msg, sizeof msg - 1);
  return 1;
}

bool tsHasOpus(const std::string&) { return false; }

}  // namespace orvane::rec
