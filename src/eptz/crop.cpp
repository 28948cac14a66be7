#include "eptz/crop.h"

#include <cmath>

namespace orvane::eptz {
namespace {

// Strict comparisons in this order, so a NaN passes through unchanged and is turned into 0
// by `even` further on.
double clamp(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Nearest even whole number, odd ones rounding up; never negative. videocrop margins and
// window sizes must stay even for the chroma planes of NV12 and YUY2.
//
// The cast below only ever sees a value in [1, 2^62): NaN and everything below 1 give 0
// (the halved value truncates to 0 or to a negative number), and values from 2^62 on saturate
// at the largest even int64, so no conversion outside the integer range can happen.
int64_t even(double v) {
  const double half = v * 0.5 + 0.5;
  if (std::isnan(half) || half < 1.0) return 0;
  constexpr double Limit = 0x1p62;  // 2 * 2^62 would leave int64
  if (half >= Limit) return INT64_MAX - 1;
  return 2 * static_cast<int64_t>(std::trunc(half));
}

}  // namespace

Margins Crop(int64_t cw, int64_t ch, double pan, double tilt, double zoom) {
  const double zf = clamp(zoom, ZoomMin, ZoomMax) / 100.0;

  int64_t w = even(static_cast<double>(cw) / zf);
  int64_t h = even(static_cast<double>(ch) / zf);
  // Rounding up to even overshoots an odd frame side.
  if (w > cw) w = cw;
  if (h > ch) h = ch;

  const double fx = clamp((pan - PanMin) / double(PanMax - PanMin), 0, 1);
  const double fy = clamp((tilt - TiltMin) / double(TiltMax - TiltMin), 0, 1);

  // 0 <= w <= cw (or w == cw for a negative side), so the free travel never overflows.
  const int64_t freeX = cw - w;
  const int64_t freeY = ch - h;
  Margins m;
  m.l = even(fx * static_cast<double>(freeX));
  m.t = even((1 - fy) * static_cast<double>(freeY));  // positive tilt looks up
  if (m.l > freeX) m.l = freeX;
  if (m.t > freeY) m.t = freeY;
  m.r = freeX - m.l;
  m.b = freeY - m.t;
  return m;
}

}  // namespace orvane::eptz
