// The recorder's KEY=VALUE configuration as read every second: whatever the text, the values
// that come out are ones the recording pipeline can take, and reading is stable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "rec/config.h"

using namespace orvane::rec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Config c = parseConfig(text);
  if (c.Dir.empty()) __builtin_trap();
  // The segment length goes to the segmenter in nanoseconds as an unsigned 64-bit value.
  if (c.SegmentSeconds < 10) __builtin_trap();
  if (static_cast<uint64_t>(c.SegmentSeconds) > std::numeric_limits<uint64_t>::max() / 1000000000ULL) __builtin_trap();
  if (std::isnan(c.StopFreeGb) || c.StopFreeGb < 1.0) __builtin_trap();
  if (c.Latency < 0) __builtin_trap();
  // The last value of a key wins: the same text read again after itself gives the same record.
  std::string twice(text);
  twice += '\n';
  twice += text;
  const Config d = parseConfig(twice);
  if (d.Dir != c.Dir || d.SegmentSeconds != c.SegmentSeconds || d.Latency != c.Latency) __builtin_trap();
  if (!(d.StopFreeGb == c.StopFreeGb)) __builtin_trap();
  return 0;
}
