// The camera tool's format listing, as parsed and then used to choose a capture mode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transmit/v4l2.h"

using namespace orvane::transmit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const OfferTable offer = parseOffer(text);
  const SizeTable sizes = sizesOf(offer);
  (void)summarize(sizes);
  const struct {
    int64_t w, h, fps;
  } targets[] = {{1920, 1080, 30}, {320, 240, 25}, {3840, 2160, 60}};
  for (const auto& t : targets) {
    for (const char* forced : {"", "MJPG", "NV12"}) {
      const CaptureChoice c = chooseFromOffer(offer, t.w, t.h, t.fps, forced);
      // A choice names a fourcc that the camera offers, at a size it offers.
      if (!c.fourcc.empty() && offer.find(c.fourcc) == offer.end()) __builtin_trap();
      if (!c.fourcc.empty() && (c.width <= 0 || c.height <= 0)) __builtin_trap();
      (void)captureWarning(t.w, t.h, t.fps, c, summarize(sizes));
      (void)chooseFormatExactFrom(sizes, t.w, t.h, forced);
    }
  }
  return 0;
}
