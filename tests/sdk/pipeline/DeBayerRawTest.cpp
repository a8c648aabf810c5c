/*
 * Converts small synthetic mosaics with DeBayerRaw and checks the colours of the result. Output
 * pixels are blue, green, red, with an optional fourth sample, and 24-bit rows are padded to a
 * multiple of four bytes. Other cases cover pattern codes, bit depths, refused arguments and the
 * pattern shift caused by a region's origin.
 */
#include "sdk/pipeline/DeBayerRaw.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/BayerScene.h"

namespace {

// Packs the first character into the lowest byte, so "RGGB" becomes 0x42474752. The uint8_t casts
// keep a negative char from spreading its sign into the higher bytes.
uint32_t Code(const char c[4]) {
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

TEST(DeBayerRaw, UniformMosaicToBgrBytes) {
  const auto raw = sim::FlatMosaic<uint8_t>(1, 8, 6, 200, 100, 50);
  std::vector<uint8_t> out(24 * 6, 0);
  EXPECT_EQ(DeBayerRaw(Code("RGGB"), 8, 6, raw.data(), out.data(), 8, 24), S_OK);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* px = &out[y * 24 + x * 3];
      ASSERT_EQ(px[0], 50);
      ASSERT_EQ(px[1], 100);
      ASSERT_EQ(px[2], 200);
    }
}

// Row 0 G R G R, row 1 B G B G is pattern 0 under the code GBRG; read as GRBG, red and blue
// trade places. Unknown codes read as GBRG.
TEST(DeBayerRaw, CodesNameTheCellColumnByColumn) {
  const auto raw = sim::FlatMosaic<uint8_t>(0, 6, 6, 240, 120, 16);
  for (const char* c : {"GBRG", "GRBG", "XXXX"}) {
    // Six pixels take 18 bytes, padded to 20 per row; the checks below look at pixel (3, 3).
    std::vector<uint8_t> out(20 * 6, 0);
    ASSERT_EQ(DeBayerRaw(Code(c), 6, 6, raw.data(), out.data(), 8, 24), S_OK);
    const bool swapped = c[1] == 'R';
    EXPECT_EQ(out[20 * 3 + 9 + 2], swapped ? 16 : 240) << c;
    EXPECT_EQ(out[20 * 3 + 9 + 0], swapped ? 240 : 16) << c;
  }
}

TEST(DeBayerRaw, TwelveBitInput) {
  const auto raw = sim::FlatMosaic<uint16_t>(2, 8, 4, 4095, 2048, 16);
  std::vector<uint8_t> out8(8 * 4 * 4, 1);
  ASSERT_EQ(DeBayerRaw(Code("BGGR"), 8, 4, raw.data(), out8.data(), 12, 32), S_OK);
  // Index 4 * 9 is pixel (1, 1), as a row holds 8 pixels of 4 samples.
  EXPECT_EQ(out8[4 * 9 + 0], 1);  // 16 >> 4
  EXPECT_EQ(out8[4 * 9 + 1], 128);
  EXPECT_EQ(out8[4 * 9 + 2], 255);
  EXPECT_EQ(out8[4 * 9 + 3], 255);  // the fourth byte is the maximum
  std::vector<uint16_t> out16(8 * 4 * 4, 7);
  ASSERT_EQ(DeBayerRaw(Code("BGGR"), 8, 4, raw.data(), out16.data(), 12, 64), S_OK);
  EXPECT_EQ(out16[4 * 9 + 2], 4095);
  EXPECT_EQ(out16[4 * 9 + 3], 7);  // not written
}

// Frames of 3 x 8 and 8 x 2 are too small to convert: they return S_OK but leave the output alone,
// like the refusals.
TEST(DeBayerRaw, RefusalsWriteNothing) {
  std::vector<uint16_t> raw(64, 100);
  std::vector<uint8_t> out(8 * 8 * 8, 9);
  struct Case {
    int in, outBits, w, h;
    HRESULT want;
  } cases[] = {{8, 48, 8, 8, E_INVALIDARG}, {7, 24, 8, 8, E_INVALIDARG}, {17, 24, 8, 8, E_INVALIDARG},
               {12, 16, 8, 8, E_INVALIDARG}, {8, 24, -8, 8, E_INVALIDARG}, {8, 24, 3, 8, S_OK},
               {12, 48, 8, 2, S_OK}};
  for (const Case& c : cases) {
    EXPECT_EQ(DeBayerRaw(Code("RGGB"), c.w, c.h, raw.data(), out.data(), c.in, c.outBits), c.want) << c.in << " " << c.outBits;
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 9));
  }
  EXPECT_EQ(DeBayerRaw(Code("RGGB"), 8, 8, nullptr, out.data(), 8, 24), E_POINTER);
}

TEST(DeBayerRaw, BayerOffset) {
  // An odd x flips bit 0 of the pattern and an odd y flips bit 1: 1 becomes 0 for x = 3, and 3 for
  // y = 1.
  EXPECT_EQ(PlBayerOffset(1, 3, 0), 0u);
  EXPECT_EQ(PlBayerOffset(1, 0, 1), 3u);
  EXPECT_EQ(PlBayerOffset(2, 1, 1), 1u);
  for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(PlBayerOffset(p, 100, 50), p);
}

}  // namespace
