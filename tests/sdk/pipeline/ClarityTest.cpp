#include "sdk/pipeline/Clarity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Clarity, VarianceOfSmallRectangles) {
  const uint8_t img8[8] = {0, 0, 0, 0, 10, 10, 0, 0};  // 2 x 2 in rows of 4 bytes
  EXPECT_DOUBLE_EQ(CalcClarityFactor(img8, 8, 2, 2, 0, 0, 2, 2), 25.0);
  const uint8_t flat[8] = {7, 7, 0, 0, 7, 7, 0, 0};
  EXPECT_DOUBLE_EQ(CalcClarityFactor(flat, 8, 2, 2, 0, 0, 2, 2), 0.0);
}

TEST(Clarity, RefusedInput) {
  const uint8_t img[64] = {};
  EXPECT_EQ(CalcClarityFactor(nullptr, 8, 4, 4, 0, 0, 2, 2), -1);
  EXPECT_EQ(CalcClarityFactor(img, 8, 4, 4, 3, 0, 2, 2), -1);  // one column beyond
  EXPECT_EQ(CalcClarityFactor(img, 8, 4, 4, 0, 0, 1, 2), -1);
  EXPECT_EQ(CalcClarityFactor(img, 12, 4, 4, 0, 0, 2, 2), -1);
  EXPECT_EQ(CalcClarityFactor(img, 8, 4, 4, 0xffffffffu, 0, 2, 2), -1);  // no wrap-around
}

TEST(Clarity, LuminanceOfColourPixels) {
  // 24-bit: white has luminance 254; one white and three black pixels.
  uint8_t img24[16] = {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const double m = 254.0 / 4;
  const double want = (3 * m * m + (254 - m) * (254 - m)) / 4;
  EXPECT_DOUBLE_EQ(CalcClarityFactor(img24, 24, 2, 2, 0, 0, 2, 2), want);
  // 48-bit: B 1000, G 2000, R 3000 has luminance 2185.
  std::vector<uint16_t> img48 = {1000, 2000, 3000, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 2 x 2, rows of 6
  const double m48 = 2185.0 / 4;
  EXPECT_DOUBLE_EQ(CalcClarityFactor(img48.data(), 48, 2, 2, 0, 0, 2, 2),
                   (3 * m48 * m48 + (2185 - m48) * (2185 - m48)) / 4);
  EXPECT_DOUBLE_EQ(CalcClarityFactor(img48.data(), 36, 2, 2, 0, 0, 2, 2),
                   CalcClarityFactor(img48.data(), 48, 2, 2, 0, 0, 2, 2));
}

TEST(Clarity, CentreFifthExport) {
  // 1000 x 800: the rectangle is x 400, y 320, 200 x 160; one bright pixel inside it.
  std::vector<uint8_t> img(1000 * 800, 0);
  img[320 * 1000 + 400] = 100;
  const double n = 200.0 * 160;
  const double m = 100 / n;
  const double want = ((n - 1) * m * m + (100 - m) * (100 - m)) / n;
  EXPECT_NEAR(Nembra_calc_ClarityFactor(img.data(), 8, 1000, 800), want, 1e-9);
  img[320 * 1000 + 399] = 100;  // just outside: no change
  EXPECT_NEAR(Nembra_calc_ClarityFactor(img.data(), 8, 1000, 800), want, 1e-9);
  EXPECT_NEAR(Nembra_calc_ClarityFactorV2(img.data(), 8, 1000, 800, 400, 320, 200, 160), want, 1e-9);
}

}  // namespace
