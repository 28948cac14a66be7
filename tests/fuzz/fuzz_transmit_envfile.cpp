// The transmitter's KEY=VALUE file as read at start, then the checks and the pipeline text that
// the values it accepts lead to. The file is handed over as a real descriptor, so the reader's
// own line splitting and limits are what is exercised.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transmit/config.h"
#include "transmit/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("envfile", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  orvane::transmit::Config cfg = orvane::transmit::Defaults();
  const auto err = cfg.LoadEnvFile("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (err) return 0;
  (void)cfg.captureSize();
  (void)cfg.monitorPort();
  if (orvane::transmit::checkPipelineValues(cfg)) return 0;
  const orvane::transmit::Registry everything = [](std::string_view) { return true; };
  for (const char* fourcc : {"NV12", "YUYV", "MJPG"}) {
    const std::string text = orvane::transmit::buildPipelineDesc(cfg, fourcc, "hw:1,0", everything);
    if (text.empty()) __builtin_trap();  // an encoder is always "present" here
  }
  return 0;
}
