#include "eptz/crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane::eptz {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

struct Row {
  int64_t cw, ch;
  double pan, tilt, zoom;
  Margins want;
  int64_t winW, winH;
};

// Centre, zoom limits, the four corners, fractional positions and odd frame sides.
const Row Rows[] = {
    {3840, 2160, 0, 0, 100, {0, 0, 0, 0}, 3840, 2160},
    {3840, 2160, 0, 0, 50, {0, 0, 0, 0}, 3840, 2160},
    {3840, 2160, 0, 0, 200, {960, 540, 960, 540}, 1920, 1080},
    {3840, 2160, 0, 0, 300, {1280, 720, 1280, 720}, 1280, 720},
    {3840, 2160, 0, 0, 900, {1536, 864, 1536, 864}, 768, 432},
    {3840, 2160, 100, 100, 500, {3072, 0, 0, 1728}, 768, 432},
    {3840, 2160, -100, -100, 500, {0, 1728, 3072, 0}, 768, 432},
    {3840, 2160, 300, -300, 200, {1920, 1080, 0, 0}, 1920, 1080},
    {3840, 2160, 50, -50, 250, {1728, 972, 576, 324}, 1536, 864},
    {3840, 2160, -37.5, 12.5, 175, {514, 406, 1132, 520}, 2194, 1234},
    {1920, 1080, 0, 0, 150, {320, 180, 320, 180}, 1280, 720},
    {1920, 1080, 0, 0, 333, {672, 378, 672, 378}, 576, 324},
    {1280, 720, 33, 0, 120, {142, 60, 72, 60}, 1066, 600},
    {1921, 1080, 0, 0, 100, {0, 0, 0, 0}, 1921, 1080},
    {1921, 1080, 100, 0, 200, {961, 270, 0, 270}, 960, 540},
};

TEST(Crop, Table) {
  for (const Row& r : Rows) {
    SCOPED_TRACE(testing::Message() << r.cw << "x" << r.ch << " pan " << r.pan << " tilt " << r.tilt
                                    << " zoom " << r.zoom);
    const Margins m = Crop(r.cw, r.ch, r.pan, r.tilt, r.zoom);
    EXPECT_EQ(m.l, r.want.l);
    EXPECT_EQ(m.t, r.want.t);
    EXPECT_EQ(m.r, r.want.r);
    EXPECT_EQ(m.b, r.want.b);
    EXPECT_EQ(r.cw - m.l - m.r, r.winW);
    EXPECT_EQ(r.ch - m.t - m.b, r.winH);
  }
}

// Over a grid of frame sizes, positions and zooms: margins never negative, the window never
// larger than the frame and within one rounding step of frame / zoom, its size independent of
// the position, even frames giving even numbers throughout, and the edge positions touching
// their edge.
TEST(Crop, GridProperties) {
  const std::vector<std::pair<int64_t, int64_t>> sizes = {
      {3840, 2160}, {1920, 1080}, {1280, 720}, {640, 480}, {1921, 1081}, {7, 5}, {2, 2}, {1, 1}};
  const std::vector<double> zooms = {-10, 0, 99.9, 100, 101, 137.5, 175, 199.99, 250, 333, 499.5, 500, 1e9};
  for (auto [cw, ch] : sizes) {
    for (double zoom : zooms) {
      const double zf = std::min(std::max(zoom, 100.0), 500.0) / 100.0;
      const Margins centre = Crop(cw, ch, 0, 0, zoom);
      const int64_t w = cw - centre.l - centre.r, h = ch - centre.t - centre.b;
      ASSERT_LE(w, cw);
      ASSERT_LE(h, ch);
      ASSERT_LE(std::abs(static_cast<double>(w) - cw / zf), 1.0) << cw << " zoom " << zoom;
      ASSERT_LE(std::abs(static_cast<double>(h) - ch / zf), 1.0) << ch << " zoom " << zoom;
      for (double pan = -150; pan <= 150; pan += 12.5) {
        for (double tilt = -150; tilt <= 150; tilt += 12.5) {
          SCOPED_TRACE(testing::Message() << cw << "x" << ch << " pan " << pan << " tilt " << tilt
                                          << " zoom " << zoom);
          const Margins m = Crop(cw, ch, pan, tilt, zoom);
          ASSERT_GE(m.l, 0);
          ASSERT_GE(m.t, 0);
          ASSERT_GE(m.r, 0);
          ASSERT_GE(m.b, 0);
          ASSERT_EQ(m.l + m.r, cw - w);
          ASSERT_EQ(m.t + m.b, ch - h);
          if (cw % 2 == 0 && ch % 2 == 0) {
            ASSERT_EQ(w % 2, 0);
            ASSERT_EQ(h % 2, 0);
            ASSERT_EQ(m.l % 2, 0);
            ASSERT_EQ(m.t % 2, 0);
            ASSERT_EQ(m.r % 2, 0);
            ASSERT_EQ(m.b % 2, 0);
          }
          if (pan <= -100) {
            ASSERT_EQ(m.l, 0);
          }
          if (pan >= 100 && cw % 2 == 0) {
            ASSERT_EQ(m.r, 0);
          }
          if (tilt >= 100) {
            ASSERT_EQ(m.t, 0);
          }
          if (tilt <= -100 && ch % 2 == 0) {
            ASSERT_EQ(m.b, 0);
          }
        }
      }
      if (zoom <= 100 && cw % 2 == 0 && ch % 2 == 0) {
        EXPECT_EQ(centre, (Margins{0, 0, 0, 0}));
      }
    }
  }
}

// Values that are not numbers or are infinite: a NaN pan or tilt acts as the left or top
// edge, a NaN zoom leaves no window, infinities act as the nearest limit.
TEST(Crop, NonFiniteInputs) {
  struct Case {
    double pan, tilt, zoom;
    Margins want;
  };
  const Case cases[] = {
      {NaN, 0, 200, {0, 540, 1920, 540}},
      {0, NaN, 200, {960, 0, 960, 1080}},
      {0, 0, NaN, {1920, 1080, 1920, 1080}},
      {NaN, NaN, NaN, {0, 0, 3840, 2160}},
      {Inf, -Inf, 200, {1920, 1080, 0, 0}},
      {-Inf, Inf, 200, {0, 0, 1920, 1080}},
      {0, 0, Inf, {1536, 864, 1536, 864}},
      {0, 0, -Inf, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan " << c.pan << " tilt " << c.tilt << " zoom " << c.zoom);
    EXPECT_EQ(Crop(3840, 2160, c.pan, c.tilt, c.zoom), c.want);
  }
}

// Frame sides at the ends of the integer range: the results stay consistent (the
// conversions saturate instead of leaving the integer range).
TEST(Crop, ExtremeFrameSizes) {
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  constexpr int64_t Min = std::numeric_limits<int64_t>::min();
  for (int64_t side : {Max, Max - 1, int64_t{1} << 62, Min, int64_t{-1}, int64_t{0}}) {
    for (double zoom : {100.0, 300.0, 500.0}) {
      for (double pan : {-100.0, 0.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << "side " << side << " zoom " << zoom << " pan " << pan);
        const Margins m = Crop(side, side, pan, -pan, zoom);
        EXPECT_GE(m.l, 0);
        EXPECT_GE(m.t, 0);
        EXPECT_GE(m.r, 0);
        EXPECT_GE(m.b, 0);
        if (side <= 0) {
          EXPECT_EQ(m, (Margins{0, 0, 0, 0}));
        } else {
          // The window, side - l - r, computed without overflow, lies in 0..side.
          EXPECT_LE(m.l, side - m.r);
          EXPECT_LE(m.t, side - m.b);
        }
      }
    }
  }
  // Zoom 100 on the largest even side keeps the whole frame.
  EXPECT_EQ(Crop(Max - 1, Max - 1, 0, 0, 100), (Margins{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvane::eptz
