// Prints the transmitter's pipeline description for a configuration file, a capture fourcc and
// a sound device, so that the benchmark can hand the very same text to gst-launch-1.0.
// Usage: orvane-bench-desc CONFIG FOURCC [ALSA_DEVICE]
#include <gst/gst.h>

#include <cstdio>
#include <string>

#include "transmit/config.h"
#include "transmit/pipeline.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CONFIG FOURCC [ALSA_DEVICE]\n", argv[0]);
    return 2;
  }
  gst_init(nullptr, nullptr);
  orvane::transmit::Config cfg = orvane::transmit::Defaults();
  if (auto err = cfg.LoadEnvFile(argv[1])) {
    std::fprintf(stderr, "config %s : %s\n", argv[1], err->c_str());
    return 2;
  }
  std::string desc = orvane::transmit::buildPipelineDesc(cfg, argv[2], argc > 3 ? argv[3] : "",
                                                         orvane::transmit::gstRegistry());
  if (desc.empty()) return 1;
  std::printf("%s\n", desc.c_str());
  return 0;
}
