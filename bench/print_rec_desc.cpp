// Prints the recorder's pipeline text for a channel, a configuration file and a segment prefix,
// so that the benchmark can hand the very same text to gst-launch-1.0.
// Usage: orvane-bench-rec-desc CHANNEL CONFIG PREFIX
#include <cstdio>
#include <string>

#include "rec/config.h"
#include "rec/unit.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CHANNEL CONFIG PREFIX\n", argv[0]);
    return 2;
  }
  const int64_t port = orvane::rec::localPortOf(argv[1]);
  if (port == 0) {
    std::fprintf(stderr, "%s: no local port\n", argv[1]);
    return 2;
  }
  const orvane::rec::Config cfg = orvane::rec::loadConfig(argv[2]);
  std::printf("%s\n", orvane::rec::recDesc(port, cfg.Latency, cfg.SegmentSeconds,
                                           orvane::rec::locationPattern(argv[3]), true)
                          .c_str());
  return 0;
}
