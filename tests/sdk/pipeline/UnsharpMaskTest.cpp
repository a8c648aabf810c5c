#include "sdk/pipeline/UnsharpMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/SampleOps.h"
#include "tests/sdk/pipeline/StageFixture.h"
#include "tests/sdk/pipeline/VectorLevels.h"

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

// The image-primitive blur itself against a Gaussian computed here: sigma from the radius
// ((k - 1) / 2 - 1) * 0.3 + 0.8, edge samples repeated, on a curved scene (on a ramp every
// symmetric kernel gives the ramp back, so a wrong width would go unseen).
template <typename T>
void PrimitiveBlurIsTheGaussianOfItsRadius(int channels, int radius) {
  SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, " << channels << " samples, radius " << radius);
  const int w = 29, h = 19, k = 2 * radius + 1;
  auto pl = MakeStagePipeline<T>(w, h, channels, false, 8);
  pl->usmRadius = radius;
  PlUsmSetup(*pl, w, h, w, h);
  const size_t stride = PlOutStride<T>(w, channels);
  const int scale = sizeof(T) == 1 ? 1 : 200;
  std::vector<T> src(stride * h, 0), got(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        src[y * stride + x * channels + c] = T(scale * ((x * x * 7 + y * y * 13 + x * y * 5 + 40 * c) % 250));
  ASSERT_TRUE(PlUsmBlurIpp<T>(src.data(), got.data(), pl->stage.usm, channels, w, h));
  const float sigma = ((k - 1) * 0.5f - 1) * 0.3f + 0.8f;
  std::vector<double> wt(k);
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += wt[i] = std::exp(-double(i - radius) * (i - radius) / (2.0 * sigma * sigma));
  auto at = [&](int x, int y, int c) {
    return double(src[std::clamp(y, 0, h - 1) * stride + std::clamp(x, 0, w - 1) * channels + c]);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < std::min(channels, 3); ++c) {
        double v = 0;
        for (int j = 0; j < k; ++j)
          for (int i = 0; i < k; ++i) v += wt[i] * wt[j] * at(x + i - radius, y + j - radius, c);
        v /= sum * sum;
        ASSERT_NEAR(double(got[y * stride + x * channels + c]), v, 1.0 * scale) << x << "," << y << "," << c;
      }
}

TEST(UnsharpMask, ImagePrimitiveBlurIsTheGaussianOfItsRadius) {
  for (int channels : {1, 3, 4})
    for (int radius : {1, 2, 5}) {
      PrimitiveBlurIsTheGaussianOfItsRadius<uint8_t>(channels, radius);
      PrimitiveBlurIsTheGaussianOfItsRadius<uint16_t>(channels, radius);
    }
}

// The blur as it is defined, one sample at a time: along each line the kernel cut at the ends
// and renormalised, taps added in order in double precision, rounded half up; rows first.
template <typename T>
std::vector<T> BlurByDefinition(const std::vector<T>& src, int ch, int w, int h, int k, int samples) {
  double wt[21];
  PlGaussWeights(wt, k);
  const int e = k / 2;
  const size_t stride = RowStride<T>(size_t(w) * ch);
  std::vector<T> mid = src, out = src;
  auto line = [&](const T* in, T* o, int n, size_t step) {
    for (int j = 0; j < n; ++j) {
      double sum = 0, wsum = 0;
      for (int t = std::max(-e, -j); t <= std::min(e, n - 1 - j); ++t) {
        sum += in[(j + t) * step] * wt[t + e];
        wsum += wt[t + e];
      }
      o[j * step] = T(static_cast<long long>(sum / wsum + 0.5));
    }
  };
  for (int y = 0; y < h; ++y)
    for (int s = 0; s < samples; ++s) line(&src[y * stride + s], &mid[y * stride + s], w, ch);
  for (int x = 0; x < w; ++x)
    for (int s = 0; s < samples; ++s) line(&mid[size_t(x) * ch + s], &out[size_t(x) * ch + s], h, stride);
  return out;
}

// The row-wise blur (vector where the processor allows) gives the definition's samples exactly:
// odd sizes, kernels up to radius 10 (wider than some images), rows longer than one strip of the
// vector pass, 1, 3 and 4 samples, 8 and 16 bits.
template <typename T>
void BlurEqualsDefinition(uint32_t max) {
  std::mt19937 rng(3);
  for (int ch : {1, 3, 4})
    for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {23, 9}, {61, 17}, {133, 12}, {45, 47}, {3400, 23}})
      for (int k : {3, 7, 13, 21}) {
        SCOPED_TRACE(testing::Message() << ch << " " << w << "x" << h << " k" << k);
        const int samples = ch == 1 ? 1 : 3;
        std::vector<T> src(RowStride<T>(size_t(w) * ch) * h);
        for (T& v : src) v = T(rng() % (max + 1));
        const std::vector<T> want = BlurByDefinition(src, ch, w, h, k, samples);
        // Every processor level: AVX-512 where present, AVX2, plain.
        const std::optional<VectorFeatures> levels[] = {std::nullopt, vector_levels::kAvx2, vector_levels::kPlain};
        for (const auto& level : levels) {
          SetCpuFeaturesForTest(level);
          std::vector<T> blurred = src, mid = src;
          PlUsmBlur<T>(src.data(), blurred.data(), mid.data(), ch, w, h, k, ch != 1);
          EXPECT_EQ(blurred, want) << "avx512 " << Cpu().avx512vbmi << " avx2 " << Cpu().avx2;
        }
        SetCpuFeaturesForTest(std::nullopt);
      }
}

TEST(UnsharpMask, OwnBlurEqualsItsDefinition) {
  BlurEqualsDefinition<uint8_t>(255);
  BlurEqualsDefinition<uint16_t>(65535);
}

}  // namespace

// Blur and combine in one call give the blurred image's combine sample by sample, at every level,
// with the destination apart from the source (the combine may follow the blur row by row) and in
// place: rows longer than one strip, 1, 3 and 4 samples (the fourth and the row padding are
// not written), with and without a threshold.
TEST(UnsharpMask, SharpeningEqualsTheCombineOfTheBlurredImage) {
  std::mt19937 rng(11);
  const std::optional<VectorFeatures> levels[] = {std::nullopt, vector_levels::kAvx2, vector_levels::kPlain};
  for (int ch : {1, 3, 4})
    for (auto [w, h] : {std::pair{61, 17}, {3400, 23}})
      for (auto [radius, threshold, amount] : {std::tuple{1, 0, 128}, {6, 9, 640}, {10, 0, 64}}) {
        SCOPED_TRACE(testing::Message() << ch << " " << w << "x" << h << " r" << radius << " t" << threshold);
        const size_t size = RowStride<uint8_t>(size_t(w) * ch) * h;
        std::vector<uint8_t> src(size), before(size);
        for (auto& v : src) v = uint8_t(rng());
        for (auto& v : before) v = uint8_t(rng());
        std::vector<uint8_t> blurred(size), mid(size);
        PlUsmBlur<uint8_t>(src.data(), blurred.data(), mid.data(), ch, w, h, 2 * radius + 1, ch != 1);
        std::vector<uint8_t> want = before, inPlaceWant = src;
        PlainUsm<uint8_t>(src.data(), blurred.data(), want.data(), w, h, ch, 8, amount, threshold);
        PlainUsm<uint8_t>(src.data(), blurred.data(), inPlaceWant.data(), w, h, ch, 8, amount, threshold);
        for (const auto& level : levels) {
          SetCpuFeaturesForTest(level);
          std::vector<uint8_t> dst = before, frame = src, b(size), work(size);
          PlUsmApply<uint8_t>(src.data(), dst.data(), b.data(), work.data(), ch, 8, w, h, amount, radius, threshold,
                              true);
          EXPECT_EQ(dst, want) << "avx512 " << Cpu().avx512vbmi << " avx2 " << Cpu().avx2;
          PlUsmApply<uint8_t>(frame.data(), frame.data(), b.data(), work.data(), ch, 8, w, h, amount, radius,
                              threshold, true);
          EXPECT_EQ(frame, inPlaceWant) << "in place, avx512 " << Cpu().avx512vbmi << " avx2 " << Cpu().avx2;
        }
        SetCpuFeaturesForTest(std::nullopt);
      }
}

// Sharpening at radius 5 and 6 gives, byte for byte, the definition's blur pushed away by the
// combine's own formula, on a textured frame (smooth ramps, edges and noise) two strips wide:
// grey, three and four samples, with and without a threshold. The fourth sample and the row
// padding keep what the destination held.
TEST(UnsharpMask, RadiusFiveAndSixGiveTheDefinitionsBytes) {
  std::mt19937 rng(5);
  const int w = 4000, h = 29;
  for (int ch : {1, 3, 4})
    for (int radius : {5, 6})
      for (auto [threshold, amount] : {std::pair{0, 128}, {7, 200}}) {
        SCOPED_TRACE(testing::Message() << ch << " samples, r" << radius << " t" << threshold << " a" << amount);
        const size_t stride = RowStride<uint8_t>(size_t(w) * ch);
        std::vector<uint8_t> src(stride * h), before(stride * h);
        for (int y = 0; y < h; ++y)
          for (size_t i = 0; i < stride; ++i) {
            const int x = int(i / size_t(ch));
            const int ramp = (x * 3 + y * 5) % 256, edge = (x / 37 + y / 7) % 2 ? 60 : -60;
            src[y * stride + i] = uint8_t(std::clamp(ramp / 2 + 64 + edge + int(rng() % 9) - 4, 0, 255));
            before[y * stride + i] = uint8_t(rng());
          }
        const std::vector<uint8_t> blur = BlurByDefinition(src, ch, w, h, 2 * radius + 1, ch == 1 ? 1 : 3);
        std::vector<uint8_t> want = before;
        for (int y = 0; y < h; ++y)
          for (size_t i = 0; i < size_t(w) * ch; ++i) {
            if (ch == 4 && i % 4 == 3) continue;
            const size_t at = y * stride + i;
            const int s = src[at], d = s - blur[at];
            const int r = threshold == 0 || std::abs(d) > threshold ? s + ((d * amount) >> 7) : s;
            want[at] = uint8_t(std::clamp(r, 0, 255));
          }
        std::vector<uint8_t> dst = before, b(src.size()), work(src.size());
        PlUsmApply<uint8_t>(src.data(), dst.data(), b.data(), work.data(), ch, 8, w, h, amount, radius, threshold,
                            true);
        EXPECT_EQ(dst, want);
      }
}
