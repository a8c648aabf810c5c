#include "sdk/pipeline/ColorStep.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "sdk/base/GlobalConfig.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/ToneCurve.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"
#include "tests/sdk/pipeline/VectorLevels.h"

namespace {

std::vector<uint8_t> Band(int w, int ch, std::initializer_list<uint8_t> px) {
  std::vector<uint8_t> b(RowStride<uint8_t>(size_t(w) * ch), 0);
  size_t i = 0;
  for (uint8_t v : px) b[i++] = v;
  return b;
}

// One-row frames through the pipeline's own entry (PL_New8, PlProcessRgb8), which hands each
// band to the colour step (BandColour). The model has no tone curve and nothing else is set, so
// the colour step is what changes the pixels.
class FramePath {
 public:
  FramePath(int ch, bool bgr, int w = 4, uint64_t flags = 0) : model_(false, flags), w_(w), ch_(ch) {
    model_.model.curve = 0;
    PlNewParams p = MakePlParams(&model_.model, w, 1, 8, ch == 4 ? 2 : 0, &counts_);
    p.bgr = bgr;
    pl_.reset(PL_New8(p));
  }
  explicit operator bool() const { return bool(pl_); }
  // The pipeline as the frames find it (settings staged before the last frame taken over).
  Pipeline8& pl() { return *pl_; }
  // Settings as the owner changes them: staged, the colour and tone tables rebuilt.
  template <class Edit>
  void Set(Edit&& edit) {
    PlStage(*pl_, kPendColor | kPendTone, std::forward<Edit>(edit));
  }
  std::vector<uint8_t> Run(std::initializer_list<uint8_t> px) { return Run(Band(w_, ch_, px)); }
  std::vector<uint8_t> Run(std::vector<uint8_t> frame) {
    PlProcessRgb8(pl_.get(), frame.data(), nullptr, 1, frame.data(), nullptr, false);
    return frame;
  }

 private:
  PlTestModel model_;
  PlCallCounts counts_;
  PlPtr<uint8_t> pl_;
  int w_, ch_;
};

TEST(ColorStep, NeutralLeavesFrameUnchanged) {
  FramePath f(3, false);
  ASSERT_TRUE(f);
  const std::vector<uint8_t> in = Band(4, 3, {10, 20, 30, 255, 0, 128, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(f.Run(in), in);
  EXPECT_FALSE(f.pl().matrixActive);
}

TEST(ColorStep, SaturationZeroMixesToLuma) {
  FramePath f(4, false);
  ASSERT_TRUE(f);
  f.Set([](Pipeline8& s) { s.saturation = 0; });
  const std::vector<uint8_t> b = f.Run({255, 255, 255, 77, 128, 128, 128, 66});
  EXPECT_EQ(f.pl().mixCoef[0], 4898);
  EXPECT_EQ(f.pl().mixCoef[1], 9617);
  EXPECT_EQ(f.pl().mixCoef[2], 1867);
  EXPECT_EQ(f.pl().mixCoef[3], 4898);
  EXPECT_EQ(b[0], 254);
  EXPECT_EQ(b[2], 254);
  EXPECT_EQ(b[3], 77);  // fourth sample unchanged
  EXPECT_EQ(b[4], 127);
}

TEST(ColorStep, ToneOnlyAndNegativeMix) {
  FramePath f(3, true);
  ASSERT_TRUE(f);
  f.Set([](Pipeline8& s) { s.contrast = 100; });
  const std::vector<uint8_t> b = f.Run({10, 128, 250});
  ASSERT_NE(f.pl().colorToneLut[10], 10) << "the contrast makes a tone table";
  EXPECT_EQ(b[0], f.pl().colorToneLut[10]);
  EXPECT_EQ(b[2], f.pl().colorToneLut[250]);
  // A matrix that drives red negative gives red 0, through the tone table.
  f.Set([](Pipeline8& s) { s.colorMatrix[0] = -1; });
  const std::vector<uint8_t> c = f.Run({0, 0, 200});  // B,G,R: red 200
  EXPECT_TRUE(f.pl().matrixActive);
  EXPECT_EQ(c[2], f.pl().colorToneLut[0]);
}

TEST(ColorStep, GreyOutput) {
  FramePath f(3, false);
  ASSERT_TRUE(f);
  f.Set([](Pipeline8& s) { s.mono = 1; });
  const std::vector<uint8_t> b = f.Run({255, 255, 255, 1, 1, 1});
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[3], 0);  // truncated luma of grey 1
  // The truncated luma of grey v is v - 1 for 65 of the 256 values.
  FramePath all(3, false, 256);
  ASSERT_TRUE(all);
  all.Set([](Pipeline8& s) { s.mono = 1; });
  std::vector<uint8_t> greys = Band(256, 3, {});
  for (int v = 0; v < 256; ++v) greys[3 * v] = greys[3 * v + 1] = greys[3 * v + 2] = uint8_t(v);
  const std::vector<uint8_t> g = all.Run(greys);
  int lower = 0;
  for (int v = 0; v < 256; ++v) {
    lower += g[3 * v] == v - 1;
    ASSERT_EQ(g[3 * v + 1], g[3 * v]);
  }
  EXPECT_EQ(lower, 65);
  f.Set([](Pipeline8& s) { s.hue = 30; });
  const std::vector<uint8_t> c = f.Run({200, 200, 200});
  const Pipeline8& pl = f.pl();
  double w = double(int64_t((pl.lumaWeight[0][200] + pl.lumaWeight[1][200]) + pl.lumaWeight[2][200])) *
             (pl.hueSatMatrix[0] + pl.hueSatMatrix[1] + pl.hueSatMatrix[2]);
  EXPECT_EQ(c[0], uint8_t(w));
}

TEST(ColorStep, OnBoardColourAndSwitchOff) {
  FramePath chip(3, false, 4, FLAG_ISP);
  ASSERT_TRUE(chip);
  chip.Set([](Pipeline8& s) {
    s.mono = 1;
    s.cpuLut = 0;
  });
  const std::vector<uint8_t> b = chip.Run({255, 0, 0});
  EXPECT_EQ(b[0], 76);  // 255 * 0.299
  EXPECT_EQ(b[2], 76);
  g_cfg.PipelineMatrix = false;
  FramePath f(3, false);
  ASSERT_TRUE(f);
  f.Set([](Pipeline8& s) { s.saturation = 0; });
  const std::vector<uint8_t> in = Band(4, 3, {255, 0, 0});
  EXPECT_EQ(f.Run(in), in);
  g_cfg.PipelineMatrix = true;
}

// The colour step is chosen from the frame: its grey switch and the camera's on-board colour.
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
  const VectorFeatures plain = vector_levels::kPlain;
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
          const std::optional<VectorFeatures> levels[] = {std::nullopt, vector_levels::kAvx2};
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
