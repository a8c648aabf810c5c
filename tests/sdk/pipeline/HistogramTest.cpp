/*
 * Checks the two histogram paths and the blinking exposure marker on small hand-made frames. The
 * raw histogram keeps the full sample depth and hands its bins to a callback, while the 8-bit one
 * fills four caller arrays and, when asked, also publishes them as floats in the pipeline. The
 * colour tables have to be initialised before the 8-bit histogram is used on a colour frame, as
 * these tests do. The marker is drawn into the frame itself and depends on a counter kept in the
 * pipeline between calls.
 */
#include "sdk/pipeline/Histogram.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/pipeline/ColorStep.h"
#include "sdk/pipeline/SampleOps.h"

namespace {

struct Captured {
  std::vector<uint32_t> bins;
  uint32_t flags = 0;
  size_t count = 0;
};

// The callback receives no bin count, so the test must set count before the call: 768 for three
// colours of 256 bins, 256 for a single histogram, 4096 at 12 bits. The bins are copied so they
// can be checked after the call returns.
void Capture(const uint32_t* bins, uint32_t flags, void* ctx) {
  auto* c = static_cast<Captured*>(ctx);
  c->flags = flags;
  c->bins.assign(bins, bins + c->count);
}

TEST(Histogram, FullDepthBinsAndFlags) {
  auto pl = std::make_unique<Pipeline8>();
  pl->channels = 3;
  std::vector<uint8_t> f(RowStride<uint8_t>(4 * 3) * 2, 0);
  f[0] = 10;  // B,G,R order: blue of pixel 0
  f[2] = 200;
  Captured c;
  c.count = 768;
  PlRawHistogram<uint8_t, true>(*pl, f.data(), 4, 2, false, Capture, &c);
  // The low part of the flags is the bit depth, and 0x8000 is added when the fifth argument is
  // true: 8, then 0x8008, and 0x800C for 12 bits.
  EXPECT_EQ(c.flags, 8u);
  EXPECT_EQ(c.bins[200], 1u);       // red
  EXPECT_EQ(c.bins[512 + 10], 1u);  // blue
  EXPECT_EQ(c.bins[256 + 0], 8u);   // green
  c.count = 256;
  PlRawHistogram<uint8_t, true>(*pl, f.data(), 4, 2, true, Capture, &c);
  EXPECT_EQ(c.flags, 0x8008u);

  auto p16 = std::make_unique<Pipeline16>();
  p16->channels = 1;
  p16->bitDepth = 12;
  std::vector<uint16_t> g = {5000, 4095, 7, 7};  // a sample above the depth stays in range
  Captured d;
  d.count = 4096;
  PlRawHistogram<uint16_t, false>(*p16, g.data(), 4, 1, true, Capture, &d);
  EXPECT_EQ(d.flags, 0x800Cu);
  // 5000 is counted in the top bin together with the real 4095, hence two.
  EXPECT_EQ(d.bins[4095], 2u);
  EXPECT_EQ(d.bins[7], 2u);
}

TEST(Histogram, EightBitBinsAndPublish) {
  auto pl = std::make_unique<Pipeline16>();
  pl->bitDepth = 12;
  pl->channels = 3;
  PlInitColorTables(*pl);
  std::vector<uint16_t> f(RowStride<uint16_t>(2 * 3), 0);
  f[0] = 4095;  // red (R,G,B order)
  f[1] = 1600;
  f[2] = 16;
  uint32_t h[4][256];
  PlHistogram<uint16_t, false>(*pl, false, f.data(), 2, 1, true, h[0], h[1], h[2], h[3]);
  // 12-bit samples are divided by 16 to reach 256 bins: 4095 gives 255, 1600 gives 100 and 16
  // gives 1.
  EXPECT_EQ(h[1][255], 1u);
  EXPECT_EQ(h[2][100], 1u);
  EXPECT_EQ(h[3][1], 1u);
  EXPECT_EQ(pl->histogramStore[1][255], 1.0f);
  // A monochrome frame fills all four stored histograms alike.
  pl->channels = 1;
  std::vector<uint16_t> m = {32, 32, 4000, 0};
  PlHistogram<uint16_t, false>(*pl, true, m.data(), 4, 1, true, h[0], h[1], h[2], h[3]);
  for (int k = 0; k < 4; ++k) {
    // 32 / 16 = 2 occurs twice and 4000 / 16 = 250 once.
    EXPECT_EQ(pl->histogramStore[k][2], 2.0f);
    EXPECT_EQ(pl->histogramStore[k][250], 1.0f);
  }
}

TEST(Histogram, GreyPixelLandsInItsBinOrBelow) {
  auto pl = std::make_unique<Pipeline8>();
  pl->channels = 3;
  PlInitColorTables(*pl);
  for (int v = 0; v < 256; ++v) {
    uint8_t px[4] = {uint8_t(v), uint8_t(v), uint8_t(v), 0};
    uint32_t h[4][256];
    PlHistogram<uint8_t, true>(*pl, false, px, 1, 1, false, h[0], h[1], h[2], h[3]);
    // The weighted sum of three equal samples may land one bin low. The v > 0 test keeps the index
    // from becoming -1 for black.
    EXPECT_TRUE(h[0][v] == 1 || (v > 0 && h[0][v - 1] == 1)) << v;
  }
}

TEST(Histogram, MarkerBlinksThreeOfFour) {
  auto pl = std::make_unique<Pipeline8>();
  pl->width = 8;
  pl->height = 4;
  pl->channels = 4;
  pl->aeRectPx = {2, 1, 4, 2};
  std::vector<uint8_t> f(8 * 4 * 4, 10);
  int unmarked = 0;
  for (int i = 0; i < 4; ++i) {
    // Marking inverts samples in place, 255 - 10 = 245. Without the refill a second marking would
    // restore 10 and be counted as an unmarked frame.
    std::fill(f.begin(), f.end(), 10);
    PlBlinkAeRect(*pl, f.data());
    // Rectangle row 1 is buffer row 2 (bottom-up).
    size_t at = (2 * 8 + 2) * 4;
    if (f[at] == 10) {
      ++unmarked;
      EXPECT_EQ(pl->aeMarkerCount % 4, 1u);
    } else {
      EXPECT_EQ(f[at], 245);
      EXPECT_EQ(f[at + 3], 10);  // fourth sample untouched
      // Buffer row 1 is image row 2, just below the rectangle, so it keeps its value.
      EXPECT_EQ(f[(1 * 8 + 2) * 4], 10);
    }
  }
  EXPECT_EQ(unmarked, 1);
  // A rectangle reaching past the frame never writes outside it.
  pl->channels = 1;
  pl->aeRectPx = {6, 0, 20, 9};
  std::vector<uint8_t> g(8 * 4, 1);
  // Starting at 5 avoids the one call in four that leaves the frame unmarked.
  pl->aeMarkerCount = 5;
  PlBlinkAeRect(*pl, g.data());
  // The last buffer sample is column 7 of image row 0, inside the clipped rectangle: 255 - 1 =
  // 254.
  EXPECT_EQ(g.back(), 254);
}

}  // namespace
