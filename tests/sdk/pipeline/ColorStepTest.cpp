#include "sdk/pipeline/ColorStep.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "sdk/base/GlobalConfig.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/ToneCurve.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"

namespace {

std::unique_ptr<Pipeline8> Make(int ch, bool bgr) {
  auto pl = std::make_unique<Pipeline8>();
  pl->channels = uint8_t(ch);
  pl->bgr = bgr;
  pl->width = 4;
  pl->frameW = 4;  // the dispatcher works on the frame in flight
  pl->hue = 0;
  pl->saturation = 128;
  pl->gamma = 100;
  PlInitColorTables(*pl);
  PlColorStep(*pl);
  CalcLut8(pl->colorToneLut.data(), 8, false, 0, 0, 100, nullptr);
  return pl;
}

std::vector<uint8_t> Band(int ch, std::initializer_list<uint8_t> px) {
  std::vector<uint8_t> b(RowStride<uint8_t>(4 * size_t(ch)), 0);
  size_t i = 0;
  for (uint8_t v : px) b[i++] = v;
  return b;
}

TEST(ColorStep, NeutralLeavesBandUnchanged) {
  auto pl = Make(3, false);
  auto b = Band(3, {10, 20, 30, 255, 0, 128, 1, 2, 3, 4, 5, 6}), c = b;
  PlColorStepRun(*pl, false, 1, b.data());
  EXPECT_EQ(b, c);
  EXPECT_FALSE(pl->matrixActive);
}

TEST(ColorStep, SaturationZeroMixesToLuma) {
  auto pl = Make(4, false);
  pl->saturation = 0;
  PlColorStep(*pl);
  EXPECT_EQ(pl->mixCoef[0], 4898);
  EXPECT_EQ(pl->mixCoef[1], 9617);
  EXPECT_EQ(pl->mixCoef[2], 1867);
  EXPECT_EQ(pl->mixCoef[3], 4898);
  auto b = Band(4, {255, 255, 255, 77, 128, 128, 128, 66});
  PlColorStepRun(*pl, false, 1, b.data());
  EXPECT_EQ(b[0], 254);
  EXPECT_EQ(b[2], 254);
  EXPECT_EQ(b[3], 77);  // fourth sample unchanged
  EXPECT_EQ(b[4], 127);
}

TEST(ColorStep, ToneOnlyAndNegativeMix) {
  auto pl = Make(3, true);
  pl->contrast = 100;
  CalcLut8(pl->colorToneLut.data(), 8, false, 100, 0, 100, nullptr);
  auto b = Band(3, {10, 128, 250});
  PlColorStepRun(*pl, false, 1, b.data());
  EXPECT_EQ(b[0], pl->colorToneLut[10]);
  EXPECT_EQ(b[2], pl->colorToneLut[250]);
  // A matrix that drives red negative gives red 0, through the tone table.
  pl->colorMatrix[0] = -1;
  PlColorStep(*pl);
  EXPECT_TRUE(pl->matrixActive);
  auto c = Band(3, {0, 0, 200});  // B,G,R: red 200
  PlColorStepRun(*pl, false, 1, c.data());
  EXPECT_EQ(c[2], pl->colorToneLut[0]);
}

TEST(ColorStep, GreyOutput) {
  auto pl = Make(3, false);
  pl->bandMono = 1;
  auto b = Band(3, {255, 255, 255, 1, 1, 1});
  PlColorStepRun(*pl, false, 1, b.data());
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[3], 0);  // truncated luma of grey 1
  // The truncated luma of grey v is v - 1 for 65 of the 256 values.
  int lower = 0;
  for (int v = 0; v < 256; ++v) {
    auto g = Band(3, {uint8_t(v), uint8_t(v), uint8_t(v)});
    PlColorStepRun(*pl, false, 1, g.data());
    lower += g[0] == v - 1;
    ASSERT_EQ(g[1], g[0]);
  }
  EXPECT_EQ(lower, 65);
  pl->hue = 30;
  PlColorStep(*pl);
  auto c = Band(3, {200, 200, 200});
  PlColorStepRun(*pl, false, 1, c.data());
  double w = double(int64_t((pl->lumaWeight[0][200] + pl->lumaWeight[1][200]) + pl->lumaWeight[2][200])) * (pl->hueSatMatrix[0] + pl->hueSatMatrix[1] + pl->hueSatMatrix[2]);
  EXPECT_EQ(c[0], uint8_t(w));
}

TEST(ColorStep, OnBoardColourAndSwitchOff) {
  auto pl = Make(3, false);
  pl->bandMono = 1;
  pl->cpuLut = 0;
  auto b = Band(3, {255, 0, 0});
  PlColorStepRun(*pl, true, 1, b.data());
  EXPECT_EQ(b[0], 76);  // 255 * 0.299
  EXPECT_EQ(b[2], 76);
  g_cfg.PipelineMatrix = false;
  pl->saturation = 0;
  PlColorStep(*pl);
  auto c = Band(3, {255, 0, 0}), d = c;
  PlColorStepRun(*pl, false, 1, c.data());
  EXPECT_EQ(c, d);
  g_cfg.PipelineMatrix = true;
}

// Frames through the pipeline's own entry: the colour step is chosen from the frame (its grey
// switch, the camera's on-board colour) by the one dispatcher the band tests above call.
TEST(ColorStep, FramesTakeTheStepOfTheirGreySwitchAndCamera) {
  const int w = 4, h = 2;
  PlCallCounts counts;
  auto run = [&](PlTestModel& model, bool grey) {
    PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 8, 0, &counts)));
    EXPECT_TRUE(pl);
    std::vector<uint8_t> img(PlOutSamples<uint8_t>(w, h, 3), 0);
    if (!pl) return img;
    if (grey) PlStage(*pl, 0, [](Pipeline8& s) { s.mono = 1; });
    for (size_t i = 0; i + 2 < img.size(); i += 3) img[i] = 50, img[i + 1] = 100, img[i + 2] = 200;  // B, G, R
    PlProcessRgb8(pl.get(), img.data(), nullptr, 1, img.data(), nullptr, false);
    return img;
  };
  PlTestModel colour, onBoard(false, FLAG_ISP);
  // Colour output: the pixel stays coloured (the default tone curve still applies).
  const std::vector<uint8_t> plain = run(colour, false);
  ASSERT_GE(plain.size(), 3u);
  EXPECT_LT(plain[0], plain[1]);
  EXPECT_LT(plain[1], plain[2]);
  // Grey output: one luminance in all three samples, between the darkest and brightest channel.
  const std::vector<uint8_t> grey = run(colour, true);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_GT(grey[0], plain[0]);
  EXPECT_LT(grey[0], plain[2]);
  // On-board colour cameras take the camera's step, grey as well under the grey switch.
  const std::vector<uint8_t> chip = run(onBoard, true);
  EXPECT_EQ(chip[0], chip[1]);
  EXPECT_EQ(chip[1], chip[2]);
}

TEST(ColorStep, IdentityMatrixAndCameraHistogram) {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(PlIsIdentityMatrix(m));
  m[4] = 1 + 1e-7;
  EXPECT_TRUE(PlIsIdentityMatrix(m));
  m[4] = 1 + 2e-7;
  EXPECT_FALSE(PlIsIdentityMatrix(m));
  std::vector<uint8_t> block(2100, 0);
  block[8 * 5] = 42;
  float h[4][256];
  for (auto& a : h)
    for (float& v : a) v = -1;
  PlIspHistogramMono(block.data(), h[0], h[1], h[2], h[3]);
  EXPECT_EQ(h[0][5], -1);  // flag clear: nothing written
  block[2064] = 1;
  PlIspHistogramMono(block.data(), h[0], h[1], h[2], h[3]);
  EXPECT_EQ(h[3][5], 42);
  EXPECT_EQ(h[1][0], 0);
}

// The vector mix gives the tables' results exactly: random bands at odd widths, 8 and 16 bits,
// 3 and 4 samples, both orders, with and without tone, hue and saturation that make negative
// and large coefficients, and a 16-bit matrix whose sums leave 32 bits (the tables then run).
template <typename T>
void VectorMixEqualsTables(unsigned bits, double gain) {
  std::mt19937 rng(11);
  const VectorFeatures plain{false, false, false, false};
  for (int ch : {3, 4})
    for (bool bgr : {false, true})
      for (bool tone : {false, true}) {
        auto pl = std::make_unique<Pipeline<T>>();
        pl->channels = uint8_t(ch);
        pl->bgr = bgr;
        pl->bitDepth = uint8_t(bits);
        pl->hue = 40;
        pl->saturation = 200;
        for (int i = 0; i < 9; ++i) pl->colorMatrix[i] = (i % 4 == 0 ? gain : -0.3 * gain);
        PlColorStep(*pl);
        for (size_t i = 0; i < pl->colorToneLut.size(); ++i) pl->colorToneLut[i] = T(rng() % (MaxOfBits<T>(bits) + 1));
        for (int w : {1, 7, 17, 33, 61, 97}) {
          SCOPED_TRACE(testing::Message() << ch << bgr << " " << w << " " << tone);
          const int rows = 3;
          std::vector<T> band(RowStride<T>(size_t(w) * ch) * rows);
          for (T& v : band) v = T(rng() % (MaxOfBits<T>(bits) + 1));
          std::vector<T> slow = band;
          auto run = [&](std::vector<T>& b) {
            if (bgr)
              PlColorMix<T, true>(tone, pl->colorToneLut.data(), pl->mixTables, w, rows, b.data(), bits, ch);
            else
              PlColorMix<T, false>(tone, pl->colorToneLut.data(), pl->mixTables, w, rows, b.data(), bits, ch);
          };
          SetCpuFeaturesForTest(plain);
          run(slow);
          // Every processor level: AVX-512 where present, AVX2.
          const std::optional<VectorFeatures> levels[] = {std::nullopt, VectorFeatures{true, true, true, false}};
          for (const auto& level : levels) {
            SetCpuFeaturesForTest(level);
            std::vector<T> fast = band;
            run(fast);
            EXPECT_EQ(fast, slow) << "avx512 " << Cpu().avx512vbmi;
          }
          SetCpuFeaturesForTest(std::nullopt);
        }
      }
}

TEST(ColorStep, VectorMixEqualsTables) {
  VectorMixEqualsTables<uint8_t>(8, 1.5);
  VectorMixEqualsTables<uint16_t>(12, 1.5);
  VectorMixEqualsTables<uint16_t>(12, 0.5);  // coefficients within 16 bits
  VectorMixEqualsTables<uint16_t>(15, 0.5);  // samples up to the signed 16-bit limit
  VectorMixEqualsTables<uint16_t>(16, 0.3);
  VectorMixEqualsTables<uint16_t>(16, 40);
}

}  // namespace
