#include "sdk/pipeline/UnsharpMask.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/pipeline/OwnDemosaic.h"
#include "tests/sdk/pipeline/StageFixture.h"

namespace {

TEST(UnsharpMask, GaussWeightsTablesAndLargerKernels) {
  double w[21];
  PlGaussWeights(w, 3);
  EXPECT_DOUBLE_EQ(w[0], 0.25);
  EXPECT_DOUBLE_EQ(w[1], 0.5);
  for (int k : {9, 21}) {
    PlGaussWeights(w, k);
    double sum = 0;
    for (int i = 0; i < k; ++i) sum += w[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(w[0], w[k - 1]);
    EXPECT_GT(w[k / 2], w[k / 2 - 1]);
  }
}

// Radius 1 at the first column uses [0.5, 0.25] renormalised to [2/3, 1/3].
TEST(UnsharpMask, OwnBlurRenormalisesAtTheBorder) {
  const uint8_t src[4] = {90, 0, 0, 0};  // one row of 4 grey pixels
  uint8_t blurred[4], mid[4];
  PlUsmBlur<uint8_t>(src, blurred, mid, 1, 4, 1, 3, false);
  EXPECT_EQ(blurred[0], 60);
  EXPECT_EQ(blurred[1], 23);  // 90 * 0.25 = 22.5 rounds up
  EXPECT_EQ(blurred[2], 0);
}

TEST(UnsharpMask, CombineClampsAndThresholds) {
  struct Case {
    int s, b, threshold, amount, want;
  } cases[] = {{200, 100, 0, 128, 255}, {10, 100, 0, 128, 0},  {110, 100, 10, 128, 110},
               {111, 100, 10, 128, 122}, {100, 100, 0, 640, 100}, {101, 100, 0, 64, 101},
               {99, 100, 0, 64, 98}};
  for (const Case& c : cases) {
    uint8_t src[4] = {static_cast<uint8_t>(c.s)}, dst[4] = {}, blur[4] = {static_cast<uint8_t>(c.b)};
    PlUsmApply<uint8_t>(src, dst, blur, nullptr, 1, 8, 1, 1, c.amount, 1, c.threshold, false);
    EXPECT_EQ(dst[0], c.want) << c.s << " " << c.b << " " << c.threshold;
  }
}

TEST(UnsharpMask, StepLeavesFlatFramesAndFourthSample) {
  for (int strength : {0, 1, 100, 500}) {
    auto pl = MakeStagePipeline<uint16_t>(8, 6, 4, false, 12);
    pl->usmStrength = static_cast<uint16_t>(strength);
    pl->usmRadius = 3;
    std::vector<uint16_t> frame(8 * 4 * 6);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 4321 : 1000;
    const auto before = frame;
    PlUsmStep(*pl, frame.data(), 8, 6);
    EXPECT_EQ(frame, before) << strength;
  }
}

// An edge is steepened, both byte orders alike, and 8-bit and 16-bit agree at 8 bits.
TEST(UnsharpMask, EdgeIsSteepenedAlikeInBothWidths) {
  auto p8 = MakeStagePipeline<uint8_t>(6, 4, 3, false, 8);
  auto p16 = MakeStagePipeline<uint16_t>(6, 4, 3, false, 8);
  p8->usmStrength = p16->usmStrength = 100;
  p8->usmRadius = p16->usmRadius = 1;
  std::vector<uint8_t> f8(20 * 4);
  std::vector<uint16_t> f16(18 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int k = 0; k < 3; ++k) {
        const int v = x < 3 ? 60 + 10 * k : 180;
        f8[y * 20 + x * 3 + k] = static_cast<uint8_t>(v);
        f16[y * 18 + x * 3 + k] = static_cast<uint16_t>(v);
      }
  PlUsmStep(*p8, f8.data(), 6, 4);
  PlUsmStep(*p16, f16.data(), 6, 4);
  EXPECT_LT(f8[2 * 3], 60);
  EXPECT_GT(f8[3 * 3], 180);
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 18; ++i) EXPECT_EQ(f8[y * 20 + i], f16[y * 18 + i]);
}

// The image-primitive blur (edge samples repeated) and the own blur (kernel cut at the edge)
// agree inside the frame and differ only within the radius of its border, for grey, three- and
// four-sample frames of both widths.
template <typename T>
void CompareBlurPaths(int channels) {
  SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, " << channels << " samples");
  const int w = 24, h = 16, r = 2;
  auto own = MakeStagePipeline<T>(w, h, channels, false, 8);
  auto prim = MakeStagePipeline<T>(w, h, channels, false, 8);
  for (auto* pl : {own.get(), prim.get()}) {
    pl->usmStrength = 200;
    pl->usmRadius = r;
  }
  prim->useIpp = 1;
  const size_t stride = PlOutStride<T>(w, channels);
  std::vector<T> a(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < std::min(channels, 3); ++k) a[y * stride + x * channels + k] = T(8 * x + 3 * y + 5 * k);
  std::vector<T> b = a;
  PlUsmStep(*own, a.data(), w, h);
  PlUsmStep(*prim, b.data(), w, h);
  int borderDiffers = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) {
        const size_t i = y * stride + x * channels + k;
        const bool inside = x >= r && x < w - r && y >= r && y < h - r;
        if (inside || k == 3) {
          ASSERT_NEAR(int(a[i]), int(b[i]), 1) << x << "," << y << "," << k;
        } else {
          borderDiffers += a[i] != b[i];
        }
      }
  EXPECT_GT(borderDiffers, 0);  // the primitive path ran
}

TEST(UnsharpMask, ImagePrimitiveBlurAgreesWithTheOwnInside) {
  for (int channels : {1, 3, 4}) {
    CompareBlurPaths<uint8_t>(channels);
    CompareBlurPaths<uint16_t>(channels);
  }
}

}  // namespace
