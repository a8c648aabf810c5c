// The pyramid engine through its steps: geometry tables, borders, fusion and write-out.
#include "app/multi/edf/EdfEngine.h"
#include "platform/win/CpuFeatures.h"

#include "Recorder.h"
#include "StackGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using edf::EdfEngine;
using edftest::FocusStack;
using edftest::Image24;
using edftest::Recorder;
using edftest::SharpTexture;

namespace {

struct EngineRun {
  edf::RunFlag run{1};
  Recorder rec;
  EdfEngine engine;
  explicit EngineRun(int processors = 1) {
    engine.Init(&run, Recorder::Callback, rec.user());
    engine.SetProcessorCount(processors);
  }
};

// The whole engine path of one method, aligned at `align` (0 none); the result as an image.
Image24 FuseAligned(const std::vector<Image24>& stack, int method, int align, int p0 = 100, int p1 = 100, int p2 = 100,
                    int processors = 1, int* poolSize = nullptr) {
  EngineRun r(processors);
  const auto table = edftest::Table(stack);
  EXPECT_TRUE(r.engine.LoadImages(table.data(), int(table.size()), stack[0].w, stack[0].h));
  if (poolSize) *poolSize = r.engine.PoolSize();
  if (align) r.engine.Align(align, 10);
  r.engine.PrepareAccumulators();
  for (int i = 0; i < int(stack.size()); ++i)
    method == 0 ? r.engine.AccumulateImage(i) : r.engine.AccumulatePyramid(i);
  method == 0 ? r.engine.ComposeSharpest(p0, p1, p2) : r.engine.ComposeWeightedMean(p0, p1, p2);
  Image24 out(stack[0].w, stack[0].h);
  r.engine.WriteResult(out.bytes.data());
  EXPECT_EQ(r.engine.ImageCount(), int(stack.size()) + 1);
  r.engine.Shutdown();
  return out;
}

Image24 Fuse(const std::vector<Image24>& stack, int method, int p0 = 100, int p1 = 100, int p2 = 100, int processors = 1,
             int* poolSize = nullptr) {
  return FuseAligned(stack, method, 0, p0, p1, p2, processors, poolSize);
}

TEST(EdfGeometry, PaddedSizesAndPool) {
  const std::pair<int, int> sizes[] = {{100, 108}, {128, 144}, {640, 672},   {1000, 1024},
                                       {1024, 1152}, {1920, 2048}, {2592, 2688}, {4000, 4096}};
  for (auto [s, n] : sizes) EXPECT_EQ(edf::FftFriendlySize(s), n) << s;
  EXPECT_EQ(edf::FftFriendlySize(16381), 0);
  EXPECT_GT(edf::FftFriendlySize(16380), 0);

  struct PoolCase {
    int n, w, h, processors, pool;
  } pools[] = {
      {3, 2048, 2048, 8, 0}, {4, 2048, 2048, 4, 4}, {4, 2048, 2048, 8, 4}, {4, 2048, 2048, 2, 2},
      {4, 2048, 2048, 3, 2}, {4, 2048, 2048, 1, 0}, {4, 100, 2048, 4, 0},  {100, 127, 4000, 4, 0},
  };
  for (const PoolCase& c : pools) {
    const int W = edf::FftFriendlySize(c.w), H = edf::FftFriendlySize(c.h);
    EXPECT_EQ(edf::PoolSizeFor(c.n, c.w, c.h, W, H, c.processors), c.pool) << c.n << " " << c.processors;
  }
}

TEST(EdfGeometry, LevelTables) {
  edf::LevelTable t;
  t.Build(2048, 1152);
  EXPECT_EQ(t.L, 10);
  const int widths[] = {2052, 1028, 516, 260, 132, 68, 36, 20, 12, 8, 6, 6};
  const int heights[] = {1156, 580, 292, 148, 76, 40, 22, 14, 10, 8, 6, 6};
  for (int k = 0; k <= 11; ++k) {
    EXPECT_EQ(t.W[k], widths[k]) << k;
    EXPECT_EQ(t.H[k], heights[k]) << k;
  }
  EXPECT_EQ(t.T[2], int64_t(1028) * 580);
  EXPECT_EQ(t.S, t.T[11] + 36);
  t.Build(24, 24);
  EXPECT_EQ(t.L, 4);
  const int small[] = {28, 16, 10, 8, 6, 6};
  for (int k = 0; k <= 5; ++k) {
    EXPECT_EQ(t.W[k], small[k]);
    EXPECT_EQ(t.H[k], small[k]);
  }
}

TEST(EdfEngineFrame, PaddingBorderAndMirroring) {
  struct Case {
    int w, h, W, H, B;
  } cases[] = {{100, 100, 108, 108, 4}, {1000, 600, 1024, 640, 12}};
  for (const Case& c : cases) {
    Image24 im = Image24::From(SharpTexture(c.w, c.h));
    EngineRun r;
    const uint8_t* table[] = {im.bytes.data()};
    ASSERT_TRUE(r.engine.LoadImages(table, 1, c.w, c.h));
    EXPECT_EQ(r.engine.PaddedWidth(), c.W);
    EXPECT_EQ(r.engine.PaddedHeight(), c.H);
    EXPECT_EQ(r.engine.Border(), c.B);
    EXPECT_EQ(r.engine.PoolSize(), 0);
    if (c.w != 100) continue;
    // Columns 4..103 hold the image; 3 = 5, 0 = 8 and 104 = 102 in colour, the copies marked 16.
    const uint32_t* p = r.engine.SlotPixels(0);
    for (int y : {0, 2, 50, 103, 107}) {
      const uint32_t* row = p + y * 108;
      EXPECT_EQ(row[3] & 0xFFFFFF, row[5] & 0xFFFFFF);
      EXPECT_EQ(row[0] & 0xFFFFFF, row[8] & 0xFFFFFF);
      EXPECT_EQ(row[104] & 0xFFFFFF, row[102] & 0xFFFFFF);
      EXPECT_EQ(row[3] >> 24, 16u);
    }
    EXPECT_EQ(p[50 * 108 + 4] >> 24, 1u);
    EXPECT_EQ(p[50 * 108 + 4] & 0xFFFFFF, uint32_t(im.row(46)[0] | im.row(46)[1] << 8 | im.row(46)[2] << 16));
    // Rows mirror about the first and last image rows without repeating them.
    EXPECT_EQ(p[0 * 108 + 50] & 0xFFFFFF, p[8 * 108 + 50] & 0xFFFFFF);
    EXPECT_EQ(p[104 * 108 + 50] & 0xFFFFFF, p[102 * 108 + 50] & 0xFFFFFF);
  }
}

TEST(EdfEngineFrame, SidesOutOfRangeAreRefusedBeforeAllocating) {
  EngineRun r;
  std::vector<uint8_t> row(64);
  const uint8_t* table[] = {row.data()};
  EXPECT_FALSE(r.engine.LoadImages(table, 1, 16381, 1));
  EXPECT_EQ(r.rec.codes(), std::vector<int>{edf::kNoMemory});
  EXPECT_EQ(r.engine.SlotPixels(0), nullptr);
}

TEST(EdfPyramid, BorderRulesOnLevelsWithAndWithoutAnExtraColumn) {
  // A 1024-wide image pads to 1152: level 7 is 14 wide, one more than half of level 6 (22).
  Image24 im(1024, 8);
  EngineRun r;
  const uint8_t* table[] = {im.bytes.data()};
  ASSERT_TRUE(r.engine.LoadImages(table, 1, 1024, 8));
  r.engine.PrepareAccumulators();
  const edf::LevelTable& lv = r.engine.Levels();
  ASSERT_EQ(lv.W[6], 22);
  ASSERT_EQ(lv.W[7], 14);
  ASSERT_TRUE(lv.ExtraColumn(7));
  ASSERT_FALSE(lv.ExtraColumn(1));
  for (int k : {1, 7}) {
    const int W = lv.W[k], H = lv.H[k];
    std::vector<int32_t> plane(size_t(W) * size_t(H));
    auto fresh = [&] {
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = int32_t(i % size_t(W)) * 10 + int32_t(i / size_t(W)) * 1000;
    };
    auto at = [&](int x, int y) { return plane[size_t(y) * size_t(W) + size_t(x)]; };
    const bool extra = k == 7;
    fresh();
    r.engine.FillLevelBorder(plane.data(), k);
    for (int y = 0; y < H; ++y) {
      EXPECT_EQ(at(0, y), at(2, y));
      EXPECT_EQ(at(1, y), at(2, y));
      const int from = extra ? W - 4 : W - 3;
      for (int x = from + 1; x < W; ++x) EXPECT_EQ(at(x, y), at(from, y)) << k << " " << x;
      if (extra) {
        EXPECT_NE(at(W - 4, y), at(W - 5, y));
      }
    }
    fresh();
    r.engine.FillLevelEdge(plane.data(), k);
    for (int y = 0; y < H; ++y) {
      EXPECT_EQ(at(0, y), at(1, y));
      const int from = extra ? W - 3 : W - 2;
      for (int x = from + 1; x < W; ++x) EXPECT_EQ(at(x, y), at(from, y)) << k << " " << x;
    }
    for (int x = 0; x < W; ++x) {
      EXPECT_EQ(at(x, 0), at(x, 1));
      EXPECT_EQ(at(x, H - 1), at(x, H - 2));
    }
  }
}

TEST(EdfPyramid, FirstReductionIsTheRoundedBoxOfTheChannelAveragedInPairs) {
  // Wider than one stretch of the box's column sums, so the stretches must join seamlessly.
  const int w = 1500, h = 24;
  Image24 im = Image24::From(SharpTexture(w, h, 13));
  EngineRun r;
  const uint8_t* table[] = {im.bytes.data()};
  ASSERT_TRUE(r.engine.LoadImages(table, 1, w, h));
  r.engine.PrepareAccumulators();
  r.engine.ExtractChannel(0, EdfEngine::kGreen);
  r.engine.BuildChannelPyramid();
  const edf::LevelTable& lv = r.engine.Levels();
  const int PW = r.engine.PaddedWidth(), PH = r.engine.PaddedHeight(), W0 = lv.W[0], H0 = lv.H[0], W1 = lv.W[1];
  ASSERT_GT(W0, 1100);
  // Level 0 as the Part builds it: green x 16 at (x + 2, y + 2), its two-value border copied in.
  std::vector<int32_t> level0(size_t(W0) * size_t(H0));
  auto at = [&](int x, int y) -> int32_t& { return level0[size_t(y) * size_t(W0) + size_t(x)]; };
  const uint32_t* px = r.engine.SlotPixels(0);
  for (int y = 0; y < H0; ++y)
    for (int x = 0; x < W0; ++x) {
      const int sx = std::clamp(x, 2, W0 - 3) - 2, sy = std::clamp(y, 2, H0 - 3) - 2;
      at(x, y) = int32_t((px[size_t(sy) * size_t(PW) + size_t(sx)] >> 8 & 0xFF) * 16);
    }
  auto box = [&](int x, int y) {
    int32_t sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) sum += at(x + dx, y + dy);
    return (sum + 12) / 25;
  };
  const int32_t* g1 = r.engine.SlotValues(EdfEngine::kPyramid) + lv.S;  // low-pass copy of level 1
  int wrong = 0;
  for (int i = 2; i <= PH / 2 + 1; ++i)
    for (int j = 2; j <= PW / 2 + 1; ++j) {
      const int32_t want = (box(2 * j - 2, 2 * i - 2) + box(2 * j - 1, 2 * i - 2) + box(2 * j - 2, 2 * i - 1) + box(2 * j - 1, 2 * i - 1)) / 4;
      if (g1[size_t(i) * size_t(W1) + size_t(j)] != want && ++wrong < 5) ADD_FAILURE() << "level 1 at " << j << ", " << i;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(EdfFusion, FlatImagesComeBackUnchangedByBothMethods) {
  Image24 flat(90, 70);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x) flat.row(y)[3 * x] = 100, flat.row(y)[3 * x + 1] = 150, flat.row(y)[3 * x + 2] = 200;
  for (int method : {0, 1}) {
    Image24 out = Fuse({flat, flat, flat}, method);
    for (int y = 0; y < 70; y += 7)
      for (int x = 0; x < 90; x += 9)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.row(y)[3 * x + c], flat.row(y)[3 * x + c], 1) << method;
  }
}

TEST(EdfFusion, OutputGainAndClamping) {
  Image24 flat(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) flat.row(y)[3 * x] = 40, flat.row(y)[3 * x + 1] = 100, flat.row(y)[3 * x + 2] = 200;
  for (int method : {0, 1}) {
    Image24 half = Fuse({flat, flat}, method, 50);
    Image24 bright = Fuse({flat, flat}, method, 200);
    EXPECT_NEAR(half.row(20)[3 * 30], 20, 1);
    EXPECT_NEAR(half.row(20)[3 * 30 + 2], 100, 1);
    EXPECT_NEAR(bright.row(20)[3 * 30], 80, 1);
    EXPECT_EQ(bright.row(20)[3 * 30 + 1], 200);
    EXPECT_EQ(bright.row(20)[3 * 30 + 2], 255);  // 400 clamped
  }
}

TEST(EdfFusion, EqualEnergyKeepsTheEarlierImage) {
  // Same grey, different colours: every focus energy ties, so method 0 keeps the first image.
  cv::Mat a = SharpTexture(96, 80, 3);
  cv::Mat b;
  cv::cvtColor(a, b, cv::COLOR_BGR2RGB);  // swaps blue and red: (B + G + R) / 3 is the same
  const Image24 ia = Image24::From(a), ib = Image24::From(b);
  const Image24 ab = Fuse({ia, ib}, 0), ba = Fuse({ib, ia}, 0);
  const cv::Rect inner(8, 8, 80, 64);
  EXPECT_GT(cv::PSNR(ab.mat()(inner), a(inner)), cv::PSNR(ab.mat()(inner), b(inner)) + 8);
  EXPECT_GT(cv::PSNR(ba.mat()(inner), b(inner)), cv::PSNR(ba.mat()(inner), a(inner)) + 8);
}

TEST(EdfFusion, SharpRegionIsTakenFromTheSharperImage) {
  const cv::Mat sharp = SharpTexture(120, 100, 11);
  cv::Mat blurred;
  cv::GaussianBlur(sharp, blurred, cv::Size(), 3);
  cv::Mat partly = blurred.clone();
  const cv::Rect region(30, 30, 50, 40);
  sharp(region).copyTo(partly(region));
  const cv::Rect core(36, 36, 38, 28);
  for (int method : {0, 1}) {
    for (bool sharpFirst : {false, true}) {
      std::vector<Image24> stack{Image24::From(blurred), Image24::From(partly)};
      if (sharpFirst) std::swap(stack[0], stack[1]);
      const cv::Mat out = Fuse(stack, method).mat();
      EXPECT_GT(cv::PSNR(out(core), sharp(core)), cv::PSNR(blurred(core), sharp(core)) + 6) << method;
    }
  }
}

TEST(EdfFusion, GeneratedStacksComeCloseToTheTruth) {
  const cv::Mat truth = SharpTexture(256, 192, 5);
  const auto stack = FocusStack(truth, 5, 5, 2.5);
  const cv::Rect area(8, 8, 240, 176);
  double bestPsnr = 0, bestSsim = 0;
  for (const Image24& im : stack) {
    bestPsnr = std::max(bestPsnr, cv::PSNR(im.mat()(area), truth(area)));
    bestSsim = std::max(bestSsim, edftest::Ssim(im.mat()(area), truth(area)));
  }
  for (int method : {0, 1}) {
    const cv::Mat out = Fuse(stack, method).mat();
    EXPECT_GT(cv::PSNR(out(area), truth(area)), bestPsnr + 4) << "method " << method << " best single " << bestPsnr;
    EXPECT_GT(edftest::Ssim(out(area), truth(area)), bestSsim + 0.25) << "method " << method << " best single " << bestSsim;
  }
}

// Focus energy is measured on grey: a picture whose grey is the same everywhere has none, so
// neither method takes any detail of it and only the rebuilt coarse part remains.
TEST(EdfFusion, WithoutFocusEnergyOnlyTheCoarsePartRemains) {
  const cv::Mat texture = SharpTexture(96, 80, 14);
  Image24 colour(96, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) {
      const int d = texture.at<cv::Vec3b>(y, x)[1] - 128;
      uint8_t* p = colour.row(y) + 3 * x;
      p[0] = uint8_t(128 + d / 2), p[1] = 129, p[2] = uint8_t(128 - d / 2);  // B + G + R = 385
    }
  cv::Mat detailIn;
  cv::Laplacian(colour.mat(), detailIn, CV_32F);
  for (int method : {0, 1}) {
    cv::Mat detailOut;
    cv::Laplacian(Fuse({colour, colour}, method).mat(), detailOut, CV_32F);
    EXPECT_LT(cv::norm(detailOut), 0.05 * cv::norm(detailIn)) << method;
  }
}

// The result joins the stack as image N (mark 1); with a full table of 512 images the result slot
// itself is that image and no input is overwritten.
TEST(EdfFusion, TheResultBecomesImageNPlusOne) {
  const Image24 a = Image24::From(SharpTexture(24, 16, 8)), b = Image24::From(SharpTexture(24, 16, 9));
  for (int n : {3, int(edf::kMaxImages)}) {
    std::vector<const uint8_t*> table;
    for (int i = 0; i < n; ++i) table.push_back((i % 2 ? b : a).bytes.data());
    EngineRun r;
    ASSERT_TRUE(r.engine.LoadImages(table.data(), n, 24, 16));
    const int W = r.engine.PaddedWidth(), B = r.engine.Border();
    const std::vector<uint32_t> first(r.engine.SlotPixels(0), r.engine.SlotPixels(0) + W * r.engine.PaddedHeight());
    r.engine.PrepareAccumulators();
    for (int i = 0; i < n; ++i) r.engine.AccumulateImage(i);
    r.engine.ComposeSharpest(100, 100, 100);
    Image24 out(24, 16);
    r.engine.WriteResult(out.bytes.data());
    EXPECT_EQ(r.engine.ImageCount(), n + 1) << n;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), r.engine.SlotPixels(0))) << n;
    const uint32_t* result = r.engine.SlotPixels(n);
    ASSERT_TRUE(result) << n;
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        const uint32_t v = result[(B + y) * W + B + x];
        const uint8_t* o = out.row(y) + 3 * x;
        wrong += v >> 24 != 1 || (v & 0xFFFFFF) != uint32_t(o[0] | o[1] << 8 | o[2] << 16);
      }
    EXPECT_EQ(wrong, 0) << n;
    EXPECT_GT(cv::norm(out.mat(), cv::NORM_L1), 0) << n;
  }
}

TEST(EdfFusion, DetailGainRaisesFineContrast) {
  const cv::Mat truth = SharpTexture(128, 96, 9);
  const auto stack = FocusStack(truth, 3, 3);
  for (int method : {0, 1}) {
    const cv::Mat plain = Fuse(stack, method).mat(), raised = Fuse(stack, method, 100, 160).mat();
    cv::Mat lp, lr;
    cv::Laplacian(plain, lp, CV_32F), cv::Laplacian(raised, lr, CV_32F);
    const double ratio = cv::norm(lr) / cv::norm(lp);
    EXPECT_GT(ratio, 1.3) << method;
    EXPECT_LT(ratio, 1.7) << method;
  }
}

// p1 = 160 raises the fused detail of levels 2, 1 and 0 by 45, 50 and 55 %: each rebuilt level of
// the blue channel (level 0 in slot 543, levels 1 ... L in the working copy, slot 540) is its fused
// detail with the gain plus the smoothed expansion of the rebuilt level above it. Method 0's
// detail is the kept coefficient times the gain; method 1's is the weighted sum divided by its
// weight sum over the gain (the weight sums sit behind the sums of the pyramid). Method 1 is in
// whole grey levels, so its quotient and smoothing round to nearest.
TEST(EdfFusion, DetailGainOfTheThreeFinestLevels) {
  const auto stack = FocusStack(SharpTexture(256, 192, 10), 3, 3);
  const auto table = edftest::Table(stack);
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    EngineRun r;
    ASSERT_TRUE(r.engine.LoadImages(table.data(), 3, 256, 192));
    r.engine.PrepareAccumulators();
    for (int i = 0; i < 3; ++i) method ? r.engine.AccumulatePyramid(i) : r.engine.AccumulateImage(i);
    method ? r.engine.ComposeWeightedMean(100, 160, 100) : r.engine.ComposeSharpest(100, 160, 100);
    const edf::LevelTable& lv = r.engine.Levels();
    const int32_t* work = r.engine.SlotValues(EdfEngine::kLevel0);
    const int32_t* acc = r.engine.SlotValues(EdfEngine::kAccPyramid + 2);
    auto rebuilt = [&](int k) { return k == 0 ? r.engine.SlotValues(EdfEngine::kScratch) : work + lv.T[k]; };
    auto coefficients = [&](int k) { return k == 0 ? r.engine.SlotValues(EdfEngine::kAccLevel0 + 2) : acc + lv.T[k]; };
    auto weights = [&](int k) { return k == 0 ? r.engine.SlotValues(EdfEngine::kWeight0 + 2) : acc + 2 * lv.S + lv.T[k]; };
    // The fused detail of a value with a gain in percent.
    auto detail = [&](int k, size_t p, int gain) -> int32_t {
      if (method == 0) return coefficients(k)[p] * gain / 100;
      const int64_t l = int64_t(weights(k)[p]) * 100 / gain;
      if (l == 0) return 0;
      const double q = double(coefficients(k)[p]) / double(l);
      return int32_t(q >= 0 ? std::floor(q + 0.5) : -std::floor(-q + 0.5));
    };
    for (auto [k, gain] : {std::pair{2, 145}, std::pair{1, 150}, std::pair{0, 155}}) {
      const int W = lv.W[k], H = lv.H[k], Wc = lv.W[k + 1], Hc = lv.H[k + 1];
      // Level k + 1 expanded (each value to its 2 x 2 block), bordered, smoothed and edged.
      std::vector<int32_t> up(size_t(W) * size_t(H)), sm(up.size());
      const int32_t* coarse = rebuilt(k + 1);
      for (int i = 2; i < Hc; ++i)
        for (int j = 2; j < Wc; ++j)
          for (int y = 2 * i - 2; y <= 2 * i - 1 && y < H; ++y)
            for (int x = 2 * j - 2; x <= 2 * j - 1 && x < W; ++x) up[size_t(y) * size_t(W) + size_t(x)] = coarse[i * Wc + j];
      r.engine.FillLevelBorder(up.data(), k);
      auto at = [&](int x, int y) { return up[size_t(y) * size_t(W) + size_t(x)]; };
      for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
          const int32_t sum = at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1) + 2 * at(x - 1, y) + 4 * at(x, y) +
                              2 * at(x + 1, y) + at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1);
          sm[size_t(y) * size_t(W) + size_t(x)] = method == 0 ? sum / 16 : int32_t(std::nearbyint(sum / 16.0));  // halves to even
        }
      r.engine.FillLevelEdge(sm.data(), k);
      int wrong = 0, raised = 0;
      for (size_t p = 0; p < sm.size(); ++p) {
        wrong += rebuilt(k)[p] != detail(k, p, gain) + sm[p];
        raised += detail(k, p, gain) != detail(k, p, 100);
      }
      EXPECT_EQ(wrong, 0) << "level " << k;
      EXPECT_GT(raised, int(sm.size()) / 4) << "level " << k << ": the gain changes most of its detail";
    }
  }
}

TEST(EdfPool, ResultsAreByteIdenticalWhateverThePoolSize) {
  // Four 1920 x 1920 images pad to 2048 x 2048: q = 4, enough for a pool of four.
  std::vector<Image24> stack;
  cv::RNG rng(4);
  for (int i = 0; i < 4; ++i) {
    cv::Mat m(1920, 1920, CV_8UC3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    stack.push_back(Image24::From(m));
  }
  // The kernels' plain copies too (forced on a processor with AVX2) give the same bytes.
  struct Case {
    int method, processors, pool;
    bool plain;
  } cases[] = {{0, 1, 0, false}, {0, 2, 2, false}, {0, 4, 4, false}, {0, 4, 4, true},
               {1, 1, 0, false}, {1, 4, 4, false}, {1, 1, 0, true}};
  std::vector<uint8_t> first[2];
  for (const Case& c : cases) {
    int pool = -1;
    if (c.plain) win::SetCpuFeaturesForTest(win::VectorFeatures{});
    const Image24 out = Fuse(stack, c.method, 120, 140, 90, c.processors, &pool);
    win::SetCpuFeaturesForTest(std::nullopt);
    EXPECT_EQ(pool, c.pool);
    if (first[c.method].empty()) first[c.method] = out.bytes;
    else EXPECT_TRUE(out.bytes == first[c.method]) << "method " << c.method << " pool " << c.pool << " plain " << c.plain;
  }
}

}  // namespace

namespace {

// One textured picture, and several identical copies of it, come back as they were through both
// methods with neutral gains, aligned or not: no band is counted twice, no level rounds away
// brightness and no detail is lost for want of focus energy. The colour texture holds detail that
// grey does not see (its channels vary apart), which the grey focus energy cannot keep: it is
// held to 44 dB.
TEST(EdfFusion, TexturedPicturesComeBackAsTheyWere) {
  const struct {
    cv::Mat picture;
    double psnr;
  } pictures[] = {{edftest::Micrograph(320, 240), 45}, {edftest::FilteredTexture(320, 240), 44}};
  for (const auto& pic : pictures) {
    const Image24 im = Image24::From(pic.picture);
    const double mean = edftest::MeanGrey(pic.picture);
    for (int copies : {1, 6})
      for (int method : {0, 1})
        for (int align : {0, 1, 2}) {
          SCOPED_TRACE(testing::Message() << "copies " << copies << " method " << method << " align " << align);
          const cv::Mat out = FuseAligned(std::vector<Image24>(size_t(copies), im), method, align).mat();
          EXPECT_NEAR(edftest::MeanGrey(out), mean, 0.5);
          EXPECT_GE(cv::PSNR(out, pic.picture), pic.psnr);
        }
  }
}

// Ten images of 512 x 384 focused through a smooth depth map, with the wizard's default gains:
// well above the best single input in PSNR and SSIM over the area every input covers, and the
// truth's brightness.
TEST(EdfFusion, GeneratedStackQualityAgainstItsTruth) {
  for (bool micrograph : {true, false}) {
    edftest::StackSpec spec;
    spec.micrograph = micrograph;
    const edftest::GeneratedStack s = edftest::MakeStack(spec);
    double bestPsnr = 0, bestSsim = 0;
    for (const cv::Mat& m : s.mats) {
      bestPsnr = std::max(bestPsnr, cv::PSNR(m(s.common), s.truth(s.common)));
      bestSsim = std::max(bestSsim, edftest::Ssim(m(s.common), s.truth(s.common)));
    }
    const double truthMean = edftest::MeanGrey(s.truth(s.common));
    for (int method : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "micrograph " << micrograph << " method " << method);
      const cv::Mat out = Fuse(s.images, method, 100, 125, 100).mat();
      EXPECT_GT(cv::PSNR(out(s.common), s.truth(s.common)), bestPsnr + 5);
      EXPECT_GT(edftest::Ssim(out(s.common), s.truth(s.common)), bestSsim + 0.05);
      EXPECT_NEAR(edftest::MeanGrey(out(s.common)), truthMean, 1.0);
    }
  }
}

}  // namespace
