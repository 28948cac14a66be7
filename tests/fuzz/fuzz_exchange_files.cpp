// The files the outside controllers write: bit-rate target, microphone gain and framing. The
// first byte picks the file; the rest is its content.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/numparse.h"
#include "transmit/exchange.h"

using namespace orvane::transmit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      if (const auto v = parseTargetText(text)) {
        const int64_t kbps = clampTarget(*v, 800, 6000);
        if (kbps < 800 || kbps > 6000) __builtin_trap();
      }
      break;
    case 1:
      if (const auto db = parseGainText(text)) {
        const double f = gainFactor(*db);
        if (!(f >= 0 && f <= VolumeMax)) __builtin_trap();
        (void)gainLine(*db);
      }
      break;
    default:
      if (const auto p = parsePtzText(orvane::num::trimBlanks(text))) {
        for (const auto& [cw, ch] : {std::pair<int64_t, int64_t>{3840, 2160}, {6, 4}, {2, 2}}) {
          const auto m = framingMargins(cw, ch, *p);
          // Margins never negative, and the window never below 2 x 2.
          if (m.l < 0 || m.r < 0 || m.t < 0 || m.b < 0) __builtin_trap();
          if (cw - m.l - m.r < 2 || ch - m.t - m.b < 2) __builtin_trap();
          (void)framingLine(cw, ch, m, *p);
        }
      }
      break;
  }
  return 0;
}
