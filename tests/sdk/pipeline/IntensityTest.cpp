/*
 * Checks the brightness measurements that feed on a rectangle of a frame: plain means, means of
 * the brightest share of samples, luma means of YUV formats, and averages taken from sums stored
 * behind the pixels. Results are on a 0 to 255 scale whatever the sample depth, and -1 reports
 * that nothing could be measured. Rectangles count rows from the top while the mono buffers store
 * the bottom row first, so expected values are computed with flipped rows. The last test covers
 * the conversion of relative rectangles to pixels.
 */
#include "sdk/pipeline/Intensity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/ColorStep.h"

namespace {

RECT R(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

TEST(Intensity, ClippingAndBadRectangles) {
  std::vector<uint8_t> f(10 * 10, 50);
  // Right and bottom are exclusive, so a rectangle starting at column 10 of a 10-wide frame, or
  // ending at column 0, covers no pixel.
  EXPECT_EQ(AvgIntensityByte(10, 10, R(10, 0, 12, 5), f.data()), -1);
  EXPECT_EQ(AvgIntensityByte(10, 10, R(-5, 0, 0, 5), f.data()), -1);
  // Rows are bottom-up: rectangle row 0 is the last buffer row.
  for (int x = 0; x < 10; ++x) f[9 * 10 + x] = 250;
  EXPECT_EQ(AvgIntensityByte(10, 10, R(-3, -3, 20, 1), f.data()), 250);
  // One row of 250 and one of 50 average to 150, which shows that only the top row was changed.
  EXPECT_EQ(AvgIntensityByte(10, 10, R(0, 0, 10, 2), f.data()), 150);
}

TEST(Intensity, SixteenBitScaling) {
  std::vector<uint16_t> a(16, 4095), b(16, 65535);
  // The mean is brought down to 8 bits: 4095 / 16 and 65535 / 256 both truncate to 255.
  EXPECT_EQ(AvgIntensityUshort(4, 4, R(0, 0, 4, 4), 12, a.data()), 255);
  EXPECT_EQ(AvgIntensityUshort(4, 4, R(0, 0, 4, 4), 16, b.data()), 255);
}

// Rectangles of every shape give the exact mean: wide rows with odd edges, and narrow tall ones
// (a 640 x 480 frame's centre) whose rows are read far ahead of the one being added. Long rows of
// bright samples do not wrap.
TEST(Intensity, WideRowsSumExactly) {
  struct Case {
    int w, h;
    RECT rc;
  };
  const Case cases[] = {{203, 7, R(5, 1, 198, 6)}, {640, 480, R(256, 192, 384, 288)}, {640, 480, R(3, 0, 9, 480)},
                        {64, 300, R(0, 17, 64, 299)}};
  for (const Case& c : cases) {
    std::vector<uint8_t> f(size_t(c.w) * c.h);
    // The value changes along the row and from row to row, so a shifted column or a wrong row
    // changes the sum.
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 37 + (i >> 3) + i / size_t(c.w) * 11);
    int64_t sum = 0;
    for (int y = c.rc.top; y < c.rc.bottom; ++y)
      for (int x = c.rc.left; x < c.rc.right; ++x) sum += f[size_t(c.h - 1 - y) * c.w + x];
    const int64_t n = int64_t(c.rc.right - c.rc.left) * (c.rc.bottom - c.rc.top);
    EXPECT_EQ(AvgIntensityByte(c.w, c.h, c.rc, f.data()), int32_t(sum / n)) << c.w << " x " << c.h;
    std::vector<uint16_t> f16(f.size());
    // The addition may wrap at 16 bits for bright samples. That does no harm, because the expected
    // sum is built from the stored values.
    for (size_t i = 0; i < f.size(); ++i) f16[i] = uint16_t(f[i] * 257 + i % 251);
    int64_t sum16 = 0;
    for (int y = c.rc.top; y < c.rc.bottom; ++y)
      for (int x = c.rc.left; x < c.rc.right; ++x) sum16 += f16[size_t(c.h - 1 - y) * c.w + x];
    EXPECT_EQ(AvgIntensityUshort(c.w, c.h, c.rc, 16, f16.data()), int32_t(sum16 / n / 256)) << c.w << " x " << c.h;
  }
  // 2^25 samples of 255 add up to 8,556,380,160 in a single row, past what 32 bits hold. The
  // 70,000 deep samples below reach 4,587,450,000, also past it.
  std::vector<uint8_t> bright(size_t(1) << 25, 255);
  EXPECT_EQ(AvgIntensityByte(int(bright.size()), 1, R(0, 0, int(bright.size()), 1), bright.data()), 255);
  std::vector<uint16_t> deep(70000, 65535);
  EXPECT_EQ(AvgIntensityUshort(70000, 1, R(0, 0, 70000, 1), 16, deep.data()), 255);
}

TEST(Intensity, PeakAverage) {
  std::vector<uint8_t> f(100, 10);
  for (int i = 0; i < 10; ++i) f[i] = 200;
  uint32_t hist[256];
  EXPECT_EQ(PeakAverageIntensityByte(10, 10, 10, R(0, 0, 10, 10), f.data(), hist), 200);
  // 20 % of 100 samples takes the ten at 200 and ten at 10: (2000 + 100) / 20 = 105.
  EXPECT_EQ(PeakAverageIntensityByte(20, 10, 10, R(0, 0, 10, 10), f.data(), hist), 105);
  std::vector<uint8_t> five = {1, 9, 3, 4, 2};
  // 10 % of five samples is less than one, yet the brightest sample is still used, giving 9.
  EXPECT_EQ(PeakAverageIntensityByte(10, 5, 1, R(0, 0, 5, 1), five.data(), hist), 9);
  std::vector<uint16_t> w(64, 4000);
  std::vector<uint32_t> h16(4096);
  EXPECT_EQ(PeakAverageIntensityUshort(50, 8, 8, R(0, 0, 8, 8), 12, w.data(), h16.data()), 250);
}

TEST(Intensity, PeakAverageCountsLargeRectanglesIn64Bits) {
  // 5000 x 5000 samples at 99 %: the product of count and percentage exceeds 32 bits.
  const int w = 5000, h = 5000;
  std::vector<uint8_t> f(size_t(w) * h, 100);
  uint32_t hist[256];
  // 25,000,000 * 99 = 2,475,000,000, above the 2,147,483,647 a signed 32-bit integer can hold.
  EXPECT_EQ(PeakAverageIntensityByte(99, w, h, R(0, 0, w, h), f.data(), hist), 100);
}

TEST(Intensity, YuvAndGmcy) {
  auto pl = std::make_unique<Pipeline8>();
  PlInitColorTables(*pl);
  // The table is signed and runs past 255 at the top, so limiting to the 8-bit range is left to
  // the code that uses it.
  EXPECT_EQ(pl->lumaTable[0], -18);
  EXPECT_EQ(pl->lumaTable[235], 254);
  EXPECT_EQ(pl->lumaTable[255], 278);
  for (uint8_t y : {16, 235, 0}) {
    std::vector<uint8_t> uyvy(8 * 4 * 2);
    // UYVY holds a luma sample in every second byte. The VUYY buffer below carries two chroma
    // bytes and then two lumas for each pair of pixels.
    for (size_t i = 0; i < uyvy.size(); i += 2) {
      uyvy[i] = 128;
      uyvy[i + 1] = y;
    }
    // Black at 16 maps to 0. A luma of 0 maps to -18 in the table, but the measured mean is
    // limited to 0.
    int want = y == 16 ? 0 : y == 235 ? 254 : 0;
    EXPECT_EQ(AvgIntensityYuv(8, 4, R(0, 0, 8, 4), uyvy.data(), pl->lumaTable, kFmtUyvy), want);
    std::vector<uint8_t> vuyy(uyvy.size());
    for (size_t i = 0; i < vuyy.size(); i += 4) {
      vuyy[i] = 128;
      vuyy[i + 1] = 128;
      vuyy[i + 2] = y;
      vuyy[i + 3] = y;
    }
    EXPECT_EQ(AvgIntensityYuv(8, 4, R(2, 0, 6, 4), vuyy.data(), pl->lumaTable, kFmtVuyy), want);
  }
  std::vector<uint8_t> g(16, 100), g2(16, 200);
  EXPECT_EQ(AvgIntensityGmcy(4, 4, R(0, 0, 4, 4), g.data()), 150);
  // 100 gives 150, a factor of 1.5, so 200 would give 300 and is limited to 255.
  EXPECT_EQ(AvgIntensityGmcy(4, 4, R(0, 0, 4, 4), g2.data()), 255);
  // This format gives 0, not the -1 used for an empty rectangle.
  EXPECT_EQ(AvgIntensityYuv(4, 4, R(0, 0, 4, 4), g.data(), pl->lumaTable, kFmtYuv411), 0);
}

TEST(Intensity, IspBlockOffsets) {
  EXPECT_EQ(PlIspStatsOffset(640, 480, kFmtRgb888), 921600u);
  EXPECT_EQ(PlIspStatsOffset16(640, 480, kFmtRaw8), 614400u);
  struct Case {
    // The offset is the size of the pixel data for 307,200 pixels: 1.5 bytes each for 12-bit
    // packed, 1.25 for 10-bit packed, 3 for RGB and 2 when wide.
    uint8_t format;
    bool wide;
    size_t offset;
  } cases[] = {{kFmtRaw12Pack, false, 460800}, {kFmtRaw10Pack, false, 384000},
               {kFmtRgb888, false, 921600},    {kFmtRaw8, true, 614400}};
  for (const Case& c : cases) {
    std::vector<uint8_t> frame(c.offset + 24, 0);
    // Three 64-bit sums, 24 bytes, sit directly behind the pixels. Each is 100 times the pixel
    // count, so the average comes back near 100 although the pixels are all zero.
    int64_t sums[3] = {int64_t(100) * 640 * 480, int64_t(100) * 640 * 480, int64_t(100) * 640 * 480};
    std::memcpy(frame.data() + c.offset, sums, 24);
    RECT rc = R(0, 0, 640, 480);
    auto measure = [&](uint64_t bytes) {
      return c.wide ? GetAverageIntensityIsp16(640, 480, rc, 8, frame.data(), bytes, c.format)
                    : GetAverageIntensityIsp8(640, 480, rc, 8, frame.data(), bytes, c.format);
    };
    EXPECT_NEAR(measure(frame.size()), 100, 1) << int(c.format);
    // A buffer that ends inside the sums gives no measurement instead of a read past it.
    EXPECT_EQ(measure(frame.size() - 1), -1) << int(c.format);
  }
}

TEST(Intensity, RelativeRectanglesAndRounding) {
  auto pl = std::make_unique<Pipeline8>();
  pl->width = 1000;
  pl->height = 500;
  PlRect px;
  // Coordinates are in ten-millionths of the frame size: 4000000 of a width of 1000 is 400, and of
  // a height of 500 is 200.
  const uint32_t centre[4] = {4000000, 4000000, 6000000, 6000000};
  PlClipRect8(*pl, &px, centre);
  EXPECT_EQ(px.left, 400);
  EXPECT_EQ(px.right, 600);
  EXPECT_EQ(px.top, 200);
  // A left edge of 10000000 would be column 1000, outside the frame, so it is held at 999 before
  // the edges are put in order.
  const uint32_t edge[4] = {10000000, uint32_t(-5), 3000000, 0};
  PlClipRect8(*pl, &px, edge);
  EXPECT_EQ(px.left, 300);  // 999 and 300 swapped
  EXPECT_EQ(px.right, 999);
  EXPECT_EQ(px.top, 0);
  const uint32_t swapped[4] = {7000000, 0, 3000000, 0};
  PlClipRect8(*pl, &px, swapped);
  EXPECT_EQ(px.left, 300);
  EXPECT_EQ(px.right, 700);
  EXPECT_EQ(PlRoundMilli(1000, 1500), 1500u);
  EXPECT_EQ(PlRoundMilli(65535, 4294967295u), 0u);
}

}  // namespace
