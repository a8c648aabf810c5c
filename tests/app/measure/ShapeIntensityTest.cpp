// Brightness statistics inside shapes on real image blocks of every bit count, and the row
// spans of polygons against the per-pixel winding test.
#include "app/core/PackedDib.h"
#include "app/measure/shapes/ShapeIntensity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>

namespace {

// The smart pointer releases an image through PackedDib::Free, the counterpart of Create, not
// through delete.
struct DibFree {
  void operator()(PackedDib* d) const { PackedDib::Free(d); }
};
using DibPtr = std::unique_ptr<PackedDib, DibFree>;

// An image of one value in every sample (8-bit samples for 1..32 bits, 16-bit ones above).
DibPtr FilledImage(int w, int h, unsigned bits, uint16_t value) {
  DibPtr d(PackedDib::Create(w, h, bits));
  for (int j = 0; j < h; ++j) {
    uint8_t* row = d->Row(j);
    // Depths 9..16 and those above 32 take the value as two bytes, low byte first, so 1000 is
    // stored as E8 03.
    if (bits > 32 || (bits >= 9 && bits <= 16)) {
      for (size_t k = 0; k + 1 < d->Stride(); k += 2) row[k] = uint8_t(value), row[k + 1] = uint8_t(value >> 8);
    } else if (bits >= 24) {
      std::memset(row, value, d->Stride());
    } else {
      std::memset(row, bits == 8 ? value : 0, d->Stride());
    }
  }
  // The samples of these depths are 0 and act as palette indexes, so the brightness has to come
  // from the palette. Giving each entry the same grey makes the result independent of the index.
  if (bits == 1 || bits == 4)
    for (int k = 0; k < PackedDib::PaletteEntryCount(d.get()); ++k) d->Table()[k] = {uint8_t(value), uint8_t(value), uint8_t(value), 0};
  return d;
}

// The expected figures fit weights of 0.299, 0.587 and 0.114, each product cut to a whole number
// before adding. For 255 that is 76 + 149 + 29 = 254, for 65535 it is 19594 + 38469 + 7470 =
// 65533, and a value of 1 falls to 0.
TEST(ShapeIntensity, PixelValuesOfEveryBitCount) {
  const struct {
    unsigned bits;
    uint16_t value;
    uint32_t intensity;
  } cases[] = {
      {8, 255, 254}, {24, 255, 254}, {32, 255, 254}, {24, 1, 0}, {1, 255, 254}, {4, 255, 254},
      {48, 65535, 65533}, {36, 65535, 65533},
      // A grey sample weighs as a grey colour pixel of the same value.
      {16, 65535, 65533}, {12, 1000, 299 + 587 + 114}, {16, 200, 59 + 117 + 22},
  };
  for (const auto& c : cases) {
    DibPtr d = FilledImage(6, 3, c.bits, c.value);
    // The last pixel is read singly, then the whole image as a half-open box of 6 * 3 = 18 pixels;
    // both paths have to give the same brightness.
    EXPECT_EQ(PixelIntensity(*d, 5, 2), c.intensity) << c.bits;
    IntensityStats s;
    ASSERT_TRUE(RectIntensity(*d, MRect{0, 0, 6, 3}, s)) << c.bits;
    EXPECT_EQ(s.count, 18);
    EXPECT_EQ(s.minimum, c.intensity);
    EXPECT_EQ(s.maximum, c.intensity);
    EXPECT_DOUBLE_EQ(s.mean, c.intensity);
    EXPECT_DOUBLE_EQ(s.deviation, 0);
  }
}

TEST(ShapeIntensity, RowsCountFromTheTopAndStatisticsUseBothPasses) {
  DibPtr d = FilledImage(4, 4, 8, 0);
  d->Row(0)[1] = 100;  // top row
  d->Row(0)[2] = 200;
  IntensityStats s;
  ASSERT_TRUE(RectIntensity(*d, MRect{1, 0, 3, 1}, s));
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.minimum, PixelIntensity(*d, 1, 0));
  EXPECT_EQ(s.maximum, PixelIntensity(*d, 2, 0));
  // Taking a and b from PixelIntensity keeps this test free of the colour weights. With a = 98 and
  // b = 198 the mean is 148, the deviation (divisor n) 50, and the sample deviation (divisor n -
  // 1) the root of 5000, about 70.7.
  const double a = PixelIntensity(*d, 1, 0), b = PixelIntensity(*d, 2, 0), m = (a + b) / 2;
  EXPECT_DOUBLE_EQ(s.mean, m);
  EXPECT_DOUBLE_EQ(s.deviation, std::fabs(a - m));
  EXPECT_DOUBLE_EQ(s.sampleDeviation, std::sqrt(2 * (a - m) * (a - m)));
  // The bottom row holds none of it.
  ASSERT_TRUE(RectIntensity(*d, MRect{1, 3, 3, 4}, s));
  EXPECT_EQ(s.maximum, 0u);
}

TEST(ShapeIntensity, PixelSetsOfRectanglesAndEllipses) {
  DibPtr d = FilledImage(64, 64, 24, 255);
  const struct {
    const char* what;
    MRect box;
    bool ellipse;
    int count;  // -1: not available
  } cases[] = {
      {"half-open box", {10, 10, 20, 20}, false, 100},
      {"one pixel", {5, 5, 6, 6}, false, -1},
      {"two pixels", {5, 5, 7, 6}, false, 2},
      {"empty", {5, 5, 5, 9}, false, -1},
      {"partly outside", {-5, 60, 3, 70}, false, 3 * 4},
      {"wholly outside", {70, 0, 80, 10}, false, -1},
      {"ellipse 4x4", {0, 0, 4, 4}, true, 1 + 3 + 4 + 3},
      {"flat ellipse", {0, 0, 10, 0}, true, -1},
  };
  // Fewer than two pixels after clipping make the call return false. The partly outside box is cut
  // to columns 0..2 and rows 60..63, which leaves 12. In the 4x4 ellipse, centre (2, 2) and radius
  // 2, row 0 is touched at column 2 alone, rows 1 and 3 take columns 1..3, and row 2 takes 0..3.
  for (const auto& c : cases) {
    IntensityStats s;
    const bool ok = c.ellipse ? EllipseIntensity(*d, c.box, s) : RectIntensity(*d, c.box, s);
    EXPECT_EQ(ok, c.count >= 0) << c.what;
    if (ok) {
      EXPECT_EQ(s.count, c.count) << c.what;
    }
  }
  // The ellipse's pixels are exactly those of its inside test.
  const MRect box{3, 7, 40, 22};
  // Centre and radii follow from the box edges: (3 + 40) / 2 = 21.5 and (40 - 3) / 2 = 18.5,
  // likewise 14.5 and 7.5 vertically. The test below includes the border line.
  const double cx = 21.5, cy = 14.5, rx = 18.5, ry = 7.5;
  int expected = 0;
  for (int j = 7; j < 22; ++j)
    for (int i = 3; i < 40; ++i) expected += (j - cy) * (j - cy) / (ry * ry) + (i - cx) * (i - cx) / (rx * rx) <= 1;
  IntensityStats s;
  ASSERT_TRUE(EllipseIntensity(*d, box, s));
  EXPECT_EQ(s.count, expected);
}

// The reference set for BySpans: it asks PointInPolygon about each integer point of the w by h
// window.
std::set<std::pair<int, int>> PerPixel(const std::vector<QPoint>& p, int w, int h) {
  std::set<std::pair<int, int>> out;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (PointInPolygon(p.data(), p.size(), i, j)) out.emplace(i, j);
  return out;
}

// Expands half-open spans into pixels so that both ways compare as sets. The vector is reused
// between rows, so PolygonRowSpans has to replace its content. Spans that touch, such as 3..5 and
// 5..8, have to arrive as one.
std::set<std::pair<int, int>> BySpans(const std::vector<QPoint>& p, int w, int h) {
  std::set<std::pair<int, int>> out;
  std::vector<std::pair<int, int>> spans;
  for (int j = 0; j < h; ++j) {
    PolygonRowSpans(p.data(), p.size(), j, 0, w, spans);
    for (size_t k = 0; k < spans.size(); ++k) {
      EXPECT_LT(spans[k].first, spans[k].second);
      if (k) {
        EXPECT_LT(spans[k - 1].second, spans[k].first);  // ordered, apart
      }
      for (int i = spans[k].first; i < spans[k].second; ++i) out.emplace(i, j);
    }
  }
  return out;
}

TEST(ShapeIntensity, RowSpansTakeExactlyThePixelsOfTheWindingTest) {
  // The fixed seed makes a failure repeatable. Coordinates from -8 to 56 reach past both sides of
  // the 48-pixel window, so spans are also cut at its edges.
  std::mt19937 rng(86);
  std::uniform_int_distribution<int> coord(-8, 56);
  std::vector<QPoint> random;
  for (int k = 0; k < 40; ++k) random.emplace_back(coord(rng), coord(rng));
  const struct {
    const char* what;
    std::vector<QPoint> p;
  } cases[] = {
      {"bow tie", {{2, 2}, {40, 30}, {40, 2}, {2, 30}}},
      {"pentagram wound twice", {{24, 0}, {38, 44}, {0, 16}, {48, 16}, {10, 44}}},
      {"horizontal and collinear edges", {{4, 4}, {20, 4}, {30, 4}, {30, 20}, {30, 30}, {4, 30}}},
      {"vertices on pixel centres, slanted", {{5, 1}, {33, 9}, {21, 39}, {1, 22}}},
      {"steep thin sliver", {{10, 0}, {11, 47}, {12, 0}}},
      {"coordinates near the 16-bit limits", {{-32767, -32767}, {32767, 3}, {20, 32767}}},
      {"reversed orientation", {{40, 2}, {2, 2}, {2, 40}}},
      {"random self-intersecting", random},
  };
  for (const auto& c : cases) EXPECT_EQ(BySpans(c.p, 48, 48), PerPixel(c.p, 48, 48)) << c.what;
}

// The square holds columns and rows 10..19: its edges at 10 count and those at 20 do not. Polygons
// without a pixel in the image, or with two points, are refused.
TEST(ShapeIntensity, PolygonsCountWoundRegionsOnce) {
  DibPtr d = FilledImage(64, 64, 8, 255);
  IntensityStats s;
  const QPoint square[4] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  ASSERT_TRUE(PolygonIntensity(*d, square, 4, s));
  EXPECT_EQ(s.count, 100);
  // The square traced twice winds twice and still counts each pixel once.
  const QPoint twice[8] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 20}, {10, 20}};
  ASSERT_TRUE(PolygonIntensity(*d, twice, 8, s));
  EXPECT_EQ(s.count, 100);
  const QPoint outside[3] = {{-30, -30}, {-10, -30}, {-20, -10}};
  EXPECT_FALSE(PolygonIntensity(*d, outside, 3, s));
  EXPECT_FALSE(PolygonIntensity(*d, square, 2, s));
}

TEST(ShapeIntensity, TurnedRectangleAndFittedEllipseUseStrictTests) {
  DibPtr d = FilledImage(64, 64, 8, 255);
  IntensityStats s;
  // Axis-parallel corners (10, 10), (20, 10), (20, 20): the border lines do not count.
  ASSERT_TRUE(RotatedRectIntensity(*d, {10, 10}, {20, 10}, {20, 20}, 0, s));
  // With borders at 10 and 20 the strict test leaves 11..19, nine in each direction.
  EXPECT_EQ(s.count, 9 * 9);
  // A turned one counts what its strict test takes.
  const QPoint p0{10, 30}, p1{30, 10}, p2{40, 20};
  const double t = 3.14159265358979323846 / 4;
  ASSERT_TRUE(RotatedRectIntensity(*d, p0, p1, p2, t, s));
  const double c = std::cos(t), sn = std::sin(t);
  // p0 and p2 are opposite corners, so their turned coordinates bound the rectangle without p1. At
  // 45 degrees u runs from about -14.1 to 14.1 and v from 28.3 to 42.4.
  const double u0 = p0.x() * c - p0.y() * sn, u2 = p2.x() * c - p2.y() * sn;
  const double v0 = p0.y() * c + p0.x() * sn, v2 = p2.y() * c + p2.x() * sn;
  int expected = 0;
  for (int j = 0; j < 64; ++j)
    for (int i = 0; i < 64; ++i) {
      const double u = i * c - j * sn, v = j * c + i * sn;
      expected += u > std::min(u0, u2) && u < std::max(u0, u2) && v > std::min(v0, v2) && v < std::max(v0, v2);
    }
  EXPECT_EQ(s.count, expected);

  const QPoint corners[3] = {{8, 8}, {40, 24}, {32, 40}};
  EllipseFit fit;
  ASSERT_TRUE(FitEllipseFrom3Points(corners, fit));
  ASSERT_TRUE(FittedEllipseIntensity(*d, fit, s));
  // A point is inside when its distances to the two foci add up to less than 2 * a; a point on the
  // curve is left out.
  expected = 0;
  for (int j = 0; j < 64; ++j)
    for (int i = 0; i < 64; ++i)
      expected += std::hypot(i - fit.focus1.x(), j - fit.focus1.y()) + std::hypot(i - fit.focus2.x(), j - fit.focus2.y()) <
                  2 * fit.a;
  EXPECT_EQ(s.count, expected);
}

}  // namespace
