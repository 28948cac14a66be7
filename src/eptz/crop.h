#pragma once
// Crop arithmetic of the virtual pan/tilt/zoom: the four margins that the "crop" element cuts
// from the capture frame for a pan, tilt and zoom. Pure; any thread; a few float operations.
#include <cstdint>

namespace orvane::eptz {

inline constexpr int PanMin = -100, PanMax = 100, PanStep = 1;
inline constexpr int TiltMin = -100, TiltMax = 100, TiltStep = 1;
inline constexpr int ZoomMin = 100, ZoomMax = 500, ZoomStep = 1;

struct Margins {
  int64_t l = 0, t = 0, r = 0, b = 0;
  bool operator==(const Margins&) const = default;
};

// cw x ch: capture size; pan and tilt in -100..100 (limited), zoom in percent 100..500
// (limited; below 100 acts as 100).
Margins Crop(int64_t cw, int64_t ch, double pan, double tilt, double zoom);

}  // namespace orvane::eptz
