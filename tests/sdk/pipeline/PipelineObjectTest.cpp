#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <thread>

#include "sdk/base/Log.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/SampleOps.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"
#include "tests/sdk/pipeline/VectorLevels.h"

namespace {

// Settings that make every band step do work.
template <typename T>
void BusySettings(Pipeline<T>& pl) {
  const int32_t hsb[3] = {25, 170, 10};
  PL_SetHSB(pl, hsb);
  PL_SetContrastGamma(pl, 40, 130);
  PlStage(pl, kPendLevel | kPendVignet, [](Pipeline<T>& s) {
    s.levelLow[0] = 10;
    s.levelHigh[2] = 200;
    s.vignetEnable = 1;
    s.vignetAmount = 40;
  });
  pl.histogramRequest = 3;
}

template <typename T>
struct Run {
  std::vector<T> out;
  float hist[4][256];
};

template <typename T>
Run<T> ProcessWith(unsigned workers, int w, int h, uint8_t format, int bits, PlCallCounts* counts) {
  static PlTestModel model;
  PlPtr<T> pl(PL_New<T>(MakePlParams(&model.model, w, h, format, sizeof(T) == 1 ? 0 : 1, counts)));
  BusySettings(*pl);
  PlStartWorkers(pl.get(), workers);
  EXPECT_EQ(pl->workerCount, workers);
  auto raw = PlTestScene<T>(1, w, h, bits);
  Run<T> r;
  r.out.assign(PlOutSamples<T>(w, h, 3), 0);
  if constexpr (sizeof(T) == 1)
    PlProcessRaw8(pl.get(), raw.data(), r.out.data(), nullptr, nullptr, 1, false, nullptr);
  else
    PlProcessRaw16(pl.get(), raw.data(), r.out.data(), nullptr, nullptr, 1, false, nullptr);
  std::memcpy(r.hist, pl->histogramStore, sizeof(r.hist));
  return r;
}

template <typename T>
void ExpectSameWithWorkers(uint8_t format, int bits) {
  PlCallCounts counts;
  const int w = 64, h = 47;  // not divisible by 2 or 4: the frame thread's band takes the rest
  Run<T> r0 = ProcessWith<T>(0, w, h, format, bits, &counts);
  for (unsigned n : {1u, 3u}) {
    Run<T> r = ProcessWith<T>(n, w, h, format, bits, &counts);
    EXPECT_EQ(r.out, r0.out) << n << " workers";
    EXPECT_EQ(0, std::memcmp(r.hist, r0.hist, sizeof(r.hist))) << n << " workers";
  }
  for (int c = 0; c < 4; ++c) {
    double total = 0;
    for (float v : r0.hist[c]) total += v;
    EXPECT_EQ(total, double(w) * h) << "histogram " << c;
  }
}

// Black offsets with white balance: the frame equals the one made from the raw frame with the
// offsets taken off and the white-balance tables applied beforehand, sample by sample (samples
// at, below and above their offset and above the bit depth's maximum; an offset at the top of
// the range).
template <typename T>
void BlackThenWhiteBalance(uint8_t format, int bits, std::array<int32_t, 3> off,
                           std::array<int32_t, 3> gain = {300, 256, 350}) {
  static PlTestModel model;
  PlCallCounts counts;
  const int w = 64, h = 47;
  auto make = [&](bool balance) {
    PlPtr<T> pl(PL_New<T>(MakePlParams(&model.model, w, h, format, sizeof(T) == 1 ? 0 : 1, &counts)));
    BusySettings(*pl);
    PlStage(*pl, kPendWb, [&](Pipeline<T>& s) {
      for (int c = 0; c < 3; ++c) {
        s.wbGain[c] = balance ? gain[size_t(c)] : 256;
        s.blackBalance[c] = balance ? off[size_t(c)] : 0;
      }
    });
    return pl;
  };
  auto process = [&](Pipeline<T>* pl, std::vector<T> raw) {
    std::vector<T> out(PlOutSamples<T>(w, h, 3), 0);
    if constexpr (sizeof(T) == 1)
      PlProcessRaw8(pl, raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    else
      PlProcessRaw16(pl, raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    return out;
  };
  std::vector<T> raw = PlTestScene<T>(1, w, h, bits);
  const T top = T(MaxOfBits<T>(unsigned(bits)));
  raw[5] = top;
  raw[size_t(w) + 6] = T(top + 1);
  raw[size_t(3) * w + 17] = T(~T(0));
  PlPtr<T> both = make(true);
  const std::vector<T> got = process(both.get(), raw);
  PlBlackBalanceRaw<T>(both->bayerPattern, off.data(), w, h, raw.data(), false);
  PlWhiteBalanceRaw<T>(both->bayerPattern, both->wbLut[0].data(), both->wbLut[1].data(), both->wbLut[2].data(), w,
                       h, raw.data());
  PlPtr<T> neither = make(false);
  EXPECT_EQ(got, process(neither.get(), raw));
}

TEST(PipelineObject, BlackBalanceWithWhiteBalanceEqualsTheTwoStepsInTurn) {
  BlackThenWhiteBalance<uint8_t>(0, 8, {40, 25, 60});
  BlackThenWhiteBalance<uint8_t>(0, 8, {255, 1, 0});
  BlackThenWhiteBalance<uint16_t>(2, 12, {400, 250, 600});
  BlackThenWhiteBalance<uint16_t>(2, 12, {65535, 4095, 1});
  // Gains whose ratios are no short binary fractions, one far above the others, one a hair off
  // the others, at the AVX2 level too (the vector form of the products must give every entry).
  const std::optional<VectorFeatures> levels[] = {std::nullopt, vector_levels::kAvx2};
  for (const auto& level : levels) {
    SetCpuFeaturesForTest(level);
    for (std::array<int32_t, 3> gain : {std::array<int32_t, 3>{200, 256, 330}, {256, 255, 257}, {1000, 256, 256},
                                        {256, 256, 256}}) {
      SCOPED_TRACE(testing::Message() << gain[0] << " " << gain[1] << " " << gain[2] << " avx512 " << Cpu().avx512vbmi);
      BlackThenWhiteBalance<uint16_t>(2, 12, {0, 0, 0}, gain);
      BlackThenWhiteBalance<uint16_t>(2, 12, {400, 250, 600}, gain);
      BlackThenWhiteBalance<uint16_t>(4, 16, {9, 0, 3}, gain);
    }
  }
  SetCpuFeaturesForTest(std::nullopt);
}

// White balance of a 16-bit raw frame with no output asked for (in place, split like the bands)
// gives its tables' values sample for sample at every vector level, whichever computed form the
// gains and depth lead to: one multiply of the shifted value, the full product of two halves, or
// the double-precision factors. Rows of 67 and 5 samples leave tails beside whole vector steps;
// samples sit at and around the offsets, at the depth's maximum, where the product reaches it,
// and above it.
enum class WbForm { kOneMultiply, kTwoHalves, kFactors };
struct WbInPlaceCase {
  uint8_t format;
  std::array<int32_t, 3> gain, off;
  WbForm form;
};
const WbInPlaceCase kWbInPlaceCases[] = {
    {2, {300, 256, 350}, {0, 0, 0}, WbForm::kOneMultiply},   {2, {300, 256, 350}, {400, 250, 600}, WbForm::kOneMultiply},
    {1, {256, 255, 257}, {0, 7, 1023}, WbForm::kFactors}  , {3, {1024, 256, 256}, {0, 0, 0}, WbForm::kTwoHalves},
    {3, {1024, 256, 256}, {9, 0, 3}, WbForm::kTwoHalves},     {4, {300, 256, 350}, {5, 0, 0}, WbForm::kFactors},
    // A gain of 0 makes identity tables, which the multiplier gives too.
    {2, {0, 256, 300}, {0, 0, 0}, WbForm::kOneMultiply},      {4, {256, 0, 256}, {3, 2, 1}, WbForm::kTwoHalves}};

std::vector<uint16_t> WbInPlace(const WbInPlaceCase& c, int w, int h, std::vector<uint16_t> raw, bool tables) {
  static PlTestModel model;
  PlCallCounts counts;
  PlPtr<uint16_t> pl(PL_New16(MakePlParams(&model.model, w, h, c.format, 1, &counts)));
  PlStage(*pl, kPendWb, [&](Pipeline16& s) {
    for (int k = 0; k < 3; ++k) {
      s.wbGain[k] = c.gain[size_t(k)];
      s.blackBalance[k] = c.off[size_t(k)];
    }
  });
  PlStartWorkers(pl.get(), 3);
  if (!tables) {
    PlProcessRaw16(pl.get(), raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
    const Pipeline16::WbFactorCache& k = pl->wbFactorCache;
    if (Cpu().avx2) {
      const uint32_t top = MaxOfBits<uint16_t>(unsigned(kPixelFormats[c.format].bits));
      const WbForm form = !k.mulOk ? WbForm::kFactors
                          : (top << (16 - k.shift)) <= 0xFFFF ? WbForm::kOneMultiply
                                                               : WbForm::kTwoHalves;
      EXPECT_TRUE(k.ok);
      EXPECT_EQ(int(form), int(c.form));
    }
    return raw;
  }
  PlCommitPending(*pl);
  PlBlackBalanceRaw<uint16_t>(pl->bayerPattern, c.off.data(), w, h, raw.data(), false);
  PlWhiteBalanceRaw<uint16_t>(pl->bayerPattern, pl->wbLut[0].data(), pl->wbLut[1].data(), pl->wbLut[2].data(), w, h,
                              raw.data());
  return raw;
}

TEST(PipelineObject, RawWhiteBalanceInPlaceGivesItsTablesInEveryComputedForm) {
  const std::optional<VectorFeatures> levels[] = {std::nullopt, vector_levels::kAvx2,
                                                  vector_levels::kPlain};
  for (const WbInPlaceCase& c : kWbInPlaceCases) {
    const int bits = kPixelFormats[c.format].bits;
    const uint32_t top = MaxOfBits<uint16_t>(unsigned(bits));
    for (int w : {67, 5}) {
      const int h = 6;
      std::vector<uint16_t> raw = PlTestScene<uint16_t>(1, w, h, bits);
      const uint32_t g = uint32_t(std::max(1, std::min({c.gain[0], c.gain[1], c.gain[2]})));
      const uint32_t edges[] = {0, 1, top, top - 1, top + 1, 65535, top * g / uint32_t(std::max(1, c.gain[0])),
                                top * g / uint32_t(std::max(1, c.gain[2])) + 1};
      size_t i = 0;
      for (uint32_t e : edges)
        for (int32_t o : c.off)
          for (int d : {-1, 0, 1}) raw[(i++ * 7) % raw.size()] = uint16_t(std::clamp<int64_t>(int64_t(e) + o + d, 0, 65535));
      const std::vector<uint16_t> want = WbInPlace(c, w, h, raw, true);
      for (const auto& level : levels) {
        SetCpuFeaturesForTest(level);
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " gain " << c.gain[0] << " " << c.gain[1]
                                        << " " << c.gain[2] << " width " << w << " avx2 " << Cpu().avx2 << " avx512 "
                                        << Cpu().avx512vbmi);
        EXPECT_EQ(WbInPlace(c, w, h, raw, false), want);
      }
      SetCpuFeaturesForTest(std::nullopt);
    }
  }
}

// The 16-bit level ranges give exactly what their tables give, at the vector level (where the
// bands may compute the tables' form instead of reading them) and at the plain one: every depth,
// wide, narrow, one-step, reversed and grey-only ranges, both byte orders, samples at and above
// the depth's maximum, one and three samples a pixel.
struct LevelCase {
  uint8_t format;
  std::array<uint8_t, 4> low, high;
};
const LevelCase kLevelCases[] = {
    {1, {10, 0, 5, 0}, {200, 255, 250, 255}},    {2, {10, 0, 5, 0}, {200, 255, 250, 255}},
    {3, {10, 0, 5, 0}, {200, 255, 250, 255}},    {4, {10, 0, 5, 0}, {200, 255, 250, 255}},
    {2, {0, 37, 200, 0}, {1, 38, 10, 255}},      {4, {254, 100, 0, 0}, {255, 101, 3, 255}},
    {2, {1, 64, 17, 9}, {254, 192, 18, 200}},    {3, {0, 0, 0, 30}, {255, 255, 255, 90}},
    {1, {0, 127, 250, 0}, {255, 128, 251, 255}}, {4, {3, 7, 11, 0}, {193, 131, 97, 255}}};

std::vector<uint16_t> LevelFrame(const LevelCase& c, bool bgr, int w, int h) {
  static PlTestModel model;
  PlCallCounts counts;
  PlPtr<uint16_t> pl(PL_New16(MakePlParams(&model.model, w, h, c.format, 1, &counts)));
  PL_SetByteOrder(*pl, bgr);
  PlStage(*pl, kPendLevel, [&](Pipeline16& s) {
    std::copy(c.low.begin(), c.low.end(), s.levelLow);
    std::copy(c.high.begin(), c.high.end(), s.levelHigh);
  });
  const int bits = kPixelFormats[c.format].bits;
  auto raw = PlTestScene<uint16_t>(1, w, h, bits);
  const uint16_t top = uint16_t(MaxOfBits<uint16_t>(unsigned(bits)));
  for (size_t i = 0; i < raw.size(); i += 211) raw[i] = i % 3 ? top : uint16_t(top + (i & 0xFF));
  std::vector<uint16_t> out(PlOutSamples<uint16_t>(w, h, 3), 0);
  PlProcessRaw16(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  // A range of the common kind takes the computed form where the processor has it.
  if (Cpu().avx512vbmi && c.low[0] == 10 && c.high[0] == 200) {
    EXPECT_TRUE(pl->levelForm.ok[0]);
  }
  return out;
}

// Rows of one or three random samples through the level step, a few of them above the maximum.
std::vector<uint16_t> LevelRowsOf(const LevelCase& c, int channels) {
  static PlTestModel model;
  PlCallCounts counts;
  const int w = 61, h = 5;
  PlPtr<uint16_t> pl(PL_New16(MakePlParams(&model.model, w, h, c.format, 1, &counts)));
  PlStage(*pl, kPendLevel, [&](Pipeline16& s) {
    std::copy(c.low.begin(), c.low.end(), s.levelLow);
    std::copy(c.high.begin(), c.high.end(), s.levelHigh);
  });
  PlCommitPending(*pl);
  pl->channels = uint8_t(channels);
  pl->frameW = w;
  PlFindLevelForm(*pl);
  std::mt19937 rng(uint32_t(channels) * 7 + c.format);
  const uint32_t top = MaxOfBits<uint16_t>(unsigned(kPixelFormats[c.format].bits));
  std::vector<uint16_t> rows(RowStride<uint16_t>(size_t(w) * channels) * h);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = uint16_t(i % 53 ? rng() % (top + 1) : top + rng() % (65536 - top));
  PlLevelStep(*pl, rows.data(), uint32_t(h), 0, false);
  return rows;
}

TEST(PipelineObject, LevelRangesGiveTheirTablesAtEveryVectorLevel) {
  const VectorFeatures plain = vector_levels::kPlain;
  const uint32_t saved = PrivateFlags() & UseSimd;
  PrivateFlagOr(UseSimd);
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " low " << int(c.low[0]) << " " << int(c.low[1])
                                    << " " << int(c.low[2]) << " high " << int(c.high[0]) << " " << int(c.high[1])
                                    << " " << int(c.high[2]));
    for (bool bgr : {true, false}) {
      const std::vector<uint16_t> fast = LevelFrame(c, bgr, 67, 9);
      SetCpuFeaturesForTest(plain);
      const std::vector<uint16_t> slow = LevelFrame(c, bgr, 67, 9);
      SetCpuFeaturesForTest(std::nullopt);
      EXPECT_EQ(fast, slow) << "bgr " << bgr;
    }
    for (int channels : {1, 3}) {
      const std::vector<uint16_t> fast = LevelRowsOf(c, channels);
      SetCpuFeaturesForTest(plain);
      const std::vector<uint16_t> slow = LevelRowsOf(c, channels);
      SetCpuFeaturesForTest(std::nullopt);
      EXPECT_EQ(fast, slow) << channels << " samples a pixel";
    }
  }
  PrivateFlagPut(saved, UseSimd);
}

// Level ranges followed by the tone-mapping curve run as one pass through tables composed from
// both, and give what the two steps give in turn: the frame made without the curve, with the
// curve's table applied to every sample after it. Colour (both byte orders) and grey branches,
// several depths, with and without workers.
struct LevelCurveCase {
  uint8_t format;
  bool mono, bgr;
  unsigned workers;
};
const LevelCurveCase kLevelCurveCases[] = {{2, false, false, 0}, {2, false, true, 3}, {2, true, false, 3},
                                           {1, false, false, 3}, {3, true, false, 0}, {4, false, true, 3}};

TEST(PipelineObject, LevelRangesAndCurveInOnePassGiveTheTwoStepsInTurn) {
  const int w = 64, h = 9;
  for (const LevelCurveCase& c : kLevelCurveCases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " mono " << c.mono << " bgr " << c.bgr << " workers "
                                    << c.workers);
    const int bits = kPixelFormats[c.format].bits;
    auto frame = [&](bool curve, std::vector<uint16_t>* table) {
      PlTestModel model;
      model.model.curve = curve ? 1 : 0;
      PlCallCounts counts;
      PlPtr<uint16_t> pl(PL_New16(MakePlParams(&model.model, w, h, c.format, 1, &counts)));
      PL_SetByteOrder(*pl, c.bgr);
      PlStage(*pl, kPendLevel, [&](Pipeline16& s) {
        s.levelLow[0] = 10;
        s.levelHigh[2] = 200;
        s.levelLow[1] = 3;
        s.levelLow[3] = 5;
        s.levelHigh[3] = 240;
        s.mono = c.mono ? 1 : 0;
      });
      PlStartWorkers(pl.get(), c.workers);
      auto raw = PlTestScene<uint16_t>(1, w, h, bits);
      std::vector<uint16_t> out(PlOutSamples<uint16_t>(w, h, 3), 0);
      PlProcessRaw16(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
      if (curve) {
        EXPECT_TRUE(pl->levelCurveKey.valid);
        EXPECT_EQ(pl->levelCurveKey.curve, pl->linearLut);
        table->assign(pl->linearLut, pl->linearLut + Pipeline16::kTableSize);
      }
      return out;
    };
    std::vector<uint16_t> curve;
    const std::vector<uint16_t> joined = frame(true, &curve);
    std::vector<uint16_t> want = frame(false, nullptr);
    for (uint16_t& v : want) v = curve[v];
    EXPECT_EQ(joined, want);
  }
}

TEST(PipelineObject, WorkersGiveBitIdenticalOutputAndHistograms) {
  ExpectSameWithWorkers<uint8_t>(0, 8);
  ExpectSameWithWorkers<uint16_t>(2, 12);
}

TEST(PipelineObject, NewRefusesEmptyFrameAndLimitsTheSettingsBlock) {
  PlTestModel colour, mono(true);
  PlCallCounts c;
  EXPECT_EQ(PL_New8(MakePlParams(&colour.model, 0, 10, 0, 0, &c)), nullptr);
  PlSettings blk{};
  blk.saturation = -5;
  blk.gamma = 500;
  blk.hue = 40;
  blk.aeTarget = 5;
  PlNewParams p = MakePlParams(&colour.model, 16, 8, 0, 0, &c);
  p.settings = &blk;
  PlPtr<uint8_t> pl(PL_New8(p));
  ASSERT_TRUE(pl);
  EXPECT_EQ(pl->saturation, 0);
  EXPECT_EQ(pl->gamma, 180);
  EXPECT_EQ(pl->aeTarget, 16);
  EXPECT_EQ(pl->abbRect[0], 4000000u);  // empty black-balance rectangle replaced
  p.model = &mono.model;
  PlPtr<uint8_t> pm(PL_New8(p));
  EXPECT_EQ(pm->hue, 0);
  EXPECT_EQ(pm->saturation, 128);
  EXPECT_EQ(pm->mono, 1);
}

TEST(PipelineObject, StartStopRestart) {
  PlTestModel model;
  PlCallCounts c;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, 32, 16, 0, 0, &c)));
  auto raw = PlTestScene<uint8_t>(1, 32, 16, 8);
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(32, 16, 3)), ref;
  PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  ref = out;
  for (int round = 0; round < 3; ++round) {
    PlStartWorkers(pl.get(), 3);
    EXPECT_EQ(pl->workerCount, 3);
    raw = PlTestScene<uint8_t>(1, 32, 16, 8);
    PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    EXPECT_EQ(out, ref);
    PL_Stop(pl.get());
    PL_Stop(pl.get());  // second stop returns at once
    EXPECT_EQ(pl->workerCount, 0);
  }
}

TEST(PipelineObject, SettingsChangedWhileStreamingTakeEffectAtAFrameBoundary) {
  PlTestModel model;
  PlCallCounts c;
  const int w = 96, h = 64;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  PlStartWorkers(pl.get(), 3);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      const int32_t hsb[3] = {i % 90, 100 + i % 50, i % 30};
      PL_SetHSB(*pl, hsb);
      PL_SetContrastGamma(*pl, i % 60, 80 + i % 40);
      PlSetVignet(*pl, double(i % 50), 0.1);
      PL_SetUSM(*pl, uint32_t(i % 100));
    }
  });
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(w, h, 3));
  for (int f = 0; f < 40; ++f) {
    auto raw = PlTestScene<uint8_t>(1, w, h, 8);
    PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  }
  stop = true;
  setter.join();
  // Final settings, then one more frame: equal to a fresh pipeline with those settings.
  const int32_t hsb[3] = {30, 140, 5};
  PL_SetHSB(*pl, hsb);
  PL_SetContrastGamma(*pl, 20, 110);
  PL_SetUSM(*pl, 0);
  auto raw = PlTestScene<uint8_t>(1, w, h, 8);
  PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  PlPtr<uint8_t> fresh(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  PL_SetHSB(*fresh, hsb);
  PL_SetContrastGamma(*fresh, 20, 110);
  PlSetVignet(*fresh, pl->vignetAmount, pl->vignetMidpoint);
  std::vector<uint8_t> ref(out.size());
  raw = PlTestScene<uint8_t>(1, w, h, 8);
  PlProcessRaw8(fresh.get(), raw.data(), ref.data(), nullptr, nullptr, 1, false, nullptr);
  EXPECT_EQ(out, ref);
}

TEST(PipelineObject, AllFiveEntriesRun) {
  PlTestModel colour, mono(true);
  PlCallCounts c;
  const int w = 40, h = 30;
  {
    PlPtr<uint8_t> pl(PL_New8(MakePlParams(&colour.model, w, h, 0, 2, &c)));
    auto raw = PlTestScene<uint8_t>(1, w, h, 8);
    std::vector<uint8_t> out(PlOutSamples<uint8_t>(w, h, 4), 0);
    PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    EXPECT_NE(std::count(out.begin(), out.end(), 0), long(out.size()));
  }
  {
    // 12-bit raw to 8-bit output through the intermediate frame, and a 16-bit second output.
    PlPtr<uint16_t> pl(PL_New16(MakePlParams(&colour.model, w, h, 2, 0, &c)));
    ASSERT_TRUE(pl->workFrame);
    auto raw = PlTestScene<uint16_t>(1, w, h, 12);
    std::vector<uint8_t> out(PlOutSamples<uint8_t>(w, h, 3), 0);
    std::vector<uint16_t> out16(PlOutSamples<uint16_t>(w, h, 3), 0);
    PlProcessRaw16(pl.get(), raw.data(), out.data(), out16.data(), nullptr, 1, false, nullptr);
    for (size_t i = 0; i < size_t(w) * 3; ++i) EXPECT_EQ(out[i], out16[i] >> 4);
  }
  {
    PlPtr<uint8_t> pl(PL_New8(MakePlParams(&colour.model, w, h, 8, 0, &c)));
    std::vector<uint8_t> img(PlOutSamples<uint8_t>(w, h, 3), 100);
    pl->histogramRequest = 1;
    PlProcessRgb8(pl.get(), img.data(), nullptr, 1, img.data(), nullptr, false);
    EXPECT_EQ(pl->histogramRequest.load(), 0u);
    EXPECT_EQ(pl->histogramStore[2][100], float(w * h));
  }
  {
    // Grey output: the first raw row becomes the last output row.
    PlPtr<uint8_t> pl(PL_New8(MakePlParams(&mono.model, 5, 3, 0, 3, &c)));
    std::vector<uint8_t> raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<uint8_t> out(8 * 3, 0xEE);
    PlProcessMono8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 21), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(out[5], 0xEE);  // row padding untouched
  }
  {
    PlPtr<uint16_t> pl(PL_New16(MakePlParams(&mono.model, 6, 2, 2, 4, &c)));
    std::vector<uint16_t> raw = {100, 200, 300, 400, 500, 600, 4095, 0, 1, 2, 3, 4};
    std::vector<uint16_t> out(6 * 2, 0);
    pl->histogramRequest = 1;
    PlProcessMono16(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    EXPECT_EQ(out[0], 4095);
    EXPECT_EQ(out[6], 100);
    EXPECT_EQ(pl->histogramStore[0][255], 1.0f);  // 4095 >> 4
  }
}

TEST(PipelineObject, GreyEntriesOnSimulatedFrames) {
  PlTestModel mono(true);
  PlCallCounts c;
  const int w = 48, h = 32;
  PlPtr<uint8_t> p8(PL_New8(MakePlParams(&mono.model, w, h, 0, 2, &c)));
  auto raw8 = PlTestScene<uint8_t>(0, w, h, 8, true, 3);
  const auto copy8 = raw8;
  std::vector<uint8_t> out8(PlOutSamples<uint8_t>(w, h, 4), 0);
  PlProcessMono8(p8.get(), raw8.data(), out8.data(), nullptr, nullptr, 1, false, nullptr);
  // Bottom-up grey expansion into four-sample pixels, fourth sample 0, then the curve-free
  // grey path leaves the samples as they came.
  const size_t last = size_t(h - 1) * w * 4;
  EXPECT_EQ(out8[last + 4 * 5], copy8[5]);
  EXPECT_EQ(out8[last + 4 * 5 + 2], copy8[5]);
  EXPECT_EQ(out8[last + 4 * 5 + 3], 0);
  PlPtr<uint16_t> p16(PL_New16(MakePlParams(&mono.model, w, h, 2, 0, &c)));
  auto raw16 = PlTestScene<uint16_t>(0, w, h, 12, true, 3);
  const auto copy16 = raw16;
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(w, h, 3), 0);
  PlProcessMono16(p16.get(), raw16.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  EXPECT_EQ(out[size_t(h - 1) * PlOutSamples<uint8_t>(w, 1, 3) + 3 * 7], copy16[7] >> 4);
}

TEST(PipelineObject, DecimationAndRawOnlyFrames) {
  PlTestModel model;
  PlCallCounts c;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, 1000, 750, 0, 0, &c)));
  auto raw = PlTestScene<uint8_t>(1, 332, 250, 8);
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(332, 250, 3), 0);
  PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 3, false, nullptr);
  EXPECT_EQ(pl->frameW, 332);
  EXPECT_EQ(pl->frameH, 250);
  // Without an output the frame still serves a running capture.
  ASSERT_EQ(PlOnceFfc(pl.get(), nullptr), S_OK);
  auto full = PlTestScene<uint8_t>(1, 1000, 750, 8);
  PlProcessRaw8(pl.get(), full.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  EXPECT_EQ(c.ffc.load(), 1);
  EXPECT_EQ(pl->ffcCapturing, 0);  // a count of 0 captures exactly one frame
  EXPECT_EQ(pl->ffcReady, 1);
}

TEST(PipelineObject, SettingsOperations) {
  PlTestModel colour, mono(true);
  PlCallCounts c;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&colour.model, 16, 8, 0, 0, &c)));
  EXPECT_EQ(PL_SetContrastGamma(*pl, 300, 100), S_OK);
  EXPECT_EQ(PL_SetContrastGamma(*pl, 300, 100), S_FALSE);
  struct UsmCase {
    uint32_t value;
    HRESULT hr;
    uint16_t strength;
    uint32_t radius;
  };
  for (UsmCase u : {UsmCase{0x64, S_OK, 100, 2}, UsmCase{0x000B0001, E_INVALIDARG, 100, 2},
                    UsmCase{501, E_INVALIDARG, 100, 2}, UsmCase{0x10050010, S_OK, 16, 5}}) {
    EXPECT_EQ(PL_SetUSM(*pl, u.value), u.hr) << u.value;
    PlCommitPending(*pl);
    EXPECT_EQ(pl->usmStrength, u.strength);
    EXPECT_EQ(pl->usmRadius, u.radius);
  }
  EXPECT_EQ(PL_SetFfcStatus(*pl, 0xFF000000u), E_INVALIDARG);
  EXPECT_EQ(PL_SetFfcStatus(*pl, 0x12000001u), E_INVALIDARG);
  EXPECT_EQ(PL_SetFfcStatus(*pl, 1), E_UNEXPECTED);
  EXPECT_EQ(PL_SetFfcStatus(*pl, 0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(PL_SetFfcStatus(*pl, 0xFF000010u), S_OK);
  EXPECT_EQ(pl->ffcWanted, 16);
  EXPECT_EQ(PL_SetExpoTime(*pl, 0), S_OK);
  EXPECT_EQ(pl->expoTime, 10u);
  PL_SetAutoExpoRange(pl.get(), 5000000, 0, 0, 0);
  EXPECT_EQ(pl->aeMaxTime, 1000000u);
  // Brightness 255: input 0 stays 0, everything else goes to full scale (no division by 0).
  const int32_t hsb[3] = {0, 128, 255};
  PL_SetContrastGamma(*pl, 0, 100);
  PL_SetHSB(*pl, hsb);
  PlCommitPending(*pl);
  EXPECT_EQ(pl->colorToneLut[0], 0);
  EXPECT_EQ(pl->colorToneLut[1], 255);
  EXPECT_EQ(pl->colorToneLut[255], 255);
  PlPtr<uint8_t> pm(PL_New8(MakePlParams(&mono.model, 16, 8, 0, 3, &c)));
  EXPECT_EQ(PL_SetHSB(*pm, hsb), S_OK);
  PlCommitPending(*pm);
  EXPECT_EQ(pm->brightness, 0);
}

TEST(PipelineObject, ByteOrderSwapsRedAndBlue) {
  PlTestModel model;
  PlCallCounts c;
  const int w = 16, h = 8;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  auto flat = sim::FlatMosaic<uint8_t>(1, w, h, 200, 100, 30);
  std::vector<uint8_t> a(PlOutSamples<uint8_t>(w, h, 3)), b(a.size());
  auto raw = flat;
  PlProcessRaw8(pl.get(), raw.data(), a.data(), nullptr, nullptr, 1, false, nullptr);
  PL_SetByteOrder(*pl, false);
  raw = flat;
  PlProcessRaw8(pl.get(), raw.data(), b.data(), nullptr, nullptr, 1, false, nullptr);
  EXPECT_EQ(a[0], b[2]);
  EXPECT_EQ(a[2], b[0]);
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(pl->bayerTable[4], 0);  // red first in R,G,B order
}

}  // namespace

#include <boost/property_tree/ptree.hpp>

#include "sdk/base/CameraConfig.h"

namespace {

TEST(PipelineConfigKeys, ReadLimitsAndWriteBack) {
  PlTestModel model;
  CameraConfig cfg(&model.model);
  cfg.tree = std::make_unique<boost::property_tree::ptree>();
  cfg.temptint = false;
  cfg.tree->put("VideoDemosaic", "7");
  cfg.tree->put("AePercent", "100");
  cfg.tree->put("WBGainR", "-127");
  cfg.tree->put("ToneMapping", "1");
  cfg.tree->put("Rotate", "45");
  cfg.tree->put("PseudoStart", std::to_string(0x01FF0000u));
  cfg.tree->put("PseudoEnd", std::to_string(0x80123456u));
  cfg.tree->put("Saturation", "300");
  PlCallCounts c;
  PlNewParams p = MakePlParams(&model.model, 16, 8, 0, 0, &c);
  p.config = &cfg;
  PlPtr<uint8_t> pl(PL_New8(p));
  EXPECT_EQ(pl->videoDemosaic, 0);
  EXPECT_EQ(pl->aePercent, 0);
  EXPECT_EQ(pl->wbGain[0], 1);
  EXPECT_EQ(pl->flags & (kPlFlagToneBuiltin | kPlFlagToneComputed), uint32_t(kPlFlagToneBuiltin));
  EXPECT_EQ(pl->flags & (kPlFlagRotate90 | kPlFlagRotate180 | kPlFlagRotate270), 0u);
  EXPECT_EQ(pl->pseudoStart, 0u);
  EXPECT_EQ(pl->pseudoEnd, 0x80123456u);
  EXPECT_EQ(pl->saturation, 255);
  PlSaveSettings(*pl);
  EXPECT_EQ(cfg.Text("WBGainR"), "-127");
  EXPECT_EQ(cfg.Text("ToneMapping"), "1");
  EXPECT_EQ(cfg.Text("Rotate"), "0");
}

TEST(PipelineMeasurement, OneShotBlackBalanceAndAnEmptyColourClass) {
  PlTestModel model;
  PlCallCounts c;
  const int w = 20, h = 20;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  pl->bbOnce = true;
  auto raw = sim::FlatMosaic<uint8_t>(1, w, h, 10, 20, 30);
  PlProcessRaw8(pl.get(), raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  EXPECT_EQ(c.bb.load(), 1);
  EXPECT_EQ(pl->blackBalance[0], 10);
  EXPECT_EQ(pl->blackBalance[2], 30);
  EXPECT_EQ(raw[0], 0);  // measured offsets subtracted from the same frame on
  // A one-pixel white-balance rectangle has no red or blue sample: the gains stay.
  pl->wbGain[0] = 200;
  pl->awbRectPx = PlRect{4, 4, 5, 5};
  pl->wbOnce = true;
  raw = sim::FlatMosaic<uint8_t>(1, w, h, 50, 100, 150);
  PlProcessRaw8(pl.get(), raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  EXPECT_EQ(pl->wbGain[0], 200);
}

TEST(PipelineStill, GreyStillWithoutToneStepAndColourStill) {
  PlTestModel mono(true), colour;
  mono.model.curve = 0;  // no tone curve either
  PlCallCounts c;
  PlPtr<uint8_t> pm(PL_New8(MakePlParams(&mono.model, 8, 4, 0, 3, &c)));
  std::vector<uint8_t> raw(6 * 2);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(10 * i);
  std::vector<uint8_t> out(8 * 2, 0);
  EXPECT_TRUE(PlProcessStill(*pm, raw.data(), out.data(), 8, 6, 2));
  EXPECT_EQ(out[8], 0);   // first raw row is the last output row, no tone step
  EXPECT_EQ(out[13], 50);
  // A colour still at another size than the streaming one, with vignetting on.
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&colour.model, 16, 8, 0, 0, &c)));
  PlStage(*pl, kPendVignet, [](Pipeline8& s) {
    s.vignetEnable = 1;
    s.vignetAmount = 30;
  });
  auto still = PlTestScene<uint8_t>(1, 40, 30, 8);
  std::vector<uint8_t> img(PlOutSamples<uint8_t>(40, 30, 3), 0);
  EXPECT_TRUE(PlProcessStill(*pl, still.data(), img.data(), 24, 40, 30));
  EXPECT_NE(std::count(img.begin(), img.end(), 0), long(img.size()));
}

// A white-balanced still of 16-bit raw samples equals the still made, balance off, from the raw
// frame with the white-balance tables applied beforehand (samples at and above the maximum).
TEST(PipelineStill, WhiteBalancedStillEqualsTheTablesAppliedFirst) {
  static PlTestModel model;
  PlCallCounts counts;
  const int w = 64, h = 47;
  auto make = [&](bool balance) {
    PlPtr<uint16_t> pl(PL_New16(MakePlParams(&model.model, w, h, 2, 1, &counts)));
    PlStage(*pl, kPendWb, [&](Pipeline16& s) {
      s.wbGain[0] = balance ? 300 : 256;
      s.wbGain[1] = 256;
      s.wbGain[2] = balance ? 350 : 256;
    });
    return pl;
  };
  auto still = [&](Pipeline16& pl, std::vector<uint16_t> raw) {
    std::vector<uint16_t> out(PlOutSamples<uint16_t>(w, h, 3), 0);
    EXPECT_TRUE(PlProcessStill(pl, raw.data(), out.data(), 48, w, h));
    return out;
  };
  std::vector<uint16_t> raw = PlTestScene<uint16_t>(1, w, h, 12);
  raw[5] = 4095;
  raw[size_t(w) + 6] = 4096;
  raw[size_t(3) * w + 17] = 0xFFFF;
  PlPtr<uint16_t> balanced = make(true);
  const Pipeline16& s = *balanced->staging;  // stills run on the settings being prepared
  ASSERT_TRUE(s.wbActive);
  const std::vector<uint16_t> got = still(*balanced, raw);
  PlWhiteBalanceRaw<uint16_t>(s.bayerPattern, s.wbLut[0].data(), s.wbLut[1].data(), s.wbLut[2].data(), w, h,
                              raw.data());
  EXPECT_EQ(got, still(*make(false), raw));
}

// An AHD still is made with the working blocks the stream already has: the staging copy it
// runs on never gets a second set (hundreds of megabytes at the largest resolutions).
TEST(PipelineStill, AhdStillBorrowsTheStreamsWorkingBlocks) {
  PlTestModel colour;
  colour.model.maxwidth = 64;
  colour.model.maxheight = 48;
  PlCallCounts c;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&colour.model, 64, 48, 0, 0, &c)));
  PlStage(*pl, 0, [](Pipeline8& s) {
    s.videoDemosaic = s.stillDemosaic = 3;
    s.usmStrength = 100;
  });
  auto frame = PlTestScene<uint8_t>(1, 64, 48, 8);
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(64, 48, 3), 0);
  PlProcessRaw8(pl.get(), frame.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
  ASSERT_TRUE(pl->stage.ahd.horz);
  ASSERT_TRUE(pl->stage.usm.source);
  const void* ahd = pl->stage.ahd.horz.get();
  const void* usm = pl->stage.usm.source.data();
  auto still = PlTestScene<uint8_t>(1, 64, 48, 8);
  std::vector<uint8_t> img(out.size(), 0);
  EXPECT_TRUE(PlProcessStill(*pl, still.data(), img.data(), 24, 64, 48));
  EXPECT_EQ(img, out);  // same frame, same steps
  EXPECT_EQ(pl->stage.ahd.horz.get(), ahd);
  EXPECT_EQ(pl->stage.usm.source.data(), usm);
  EXPECT_FALSE(pl->staging->stage.ahd.horz);
  EXPECT_FALSE(pl->staging->stage.usm.source);
}

TEST(PipelineCalibration, HotPixelsAndPlanesFollowTheFrameSize) {
  PlTestModel model;
  PlCallCounts c;
  const int w = 32, h = 24;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  ASSERT_EQ(PlOnceDfc(pl.get(), nullptr), S_OK);
  std::vector<uint8_t> dark(size_t(w) * h, 2);
  dark[size_t(10) * w + 12] = 200;  // hot pixel
  PlProcessRaw8(pl.get(), dark.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  ASSERT_EQ(pl->dfcReady, 1);
  ASSERT_EQ(PL_SetDfcStatus(*pl, 1), S_OK);
  // A smaller region: planes and list were made for the full frame and are not applied to it.
  const PlRect region{4, 4, 20, 16};
  std::vector<uint8_t> small(16 * 12, 50);
  PlProcessRaw8(pl.get(), small.data(), nullptr, nullptr, &region, 1, false, nullptr);
  EXPECT_EQ(small[0], 50);
  // Restarting a running capture zeroes the sums.
  ASSERT_EQ(PlOnceDfc(pl.get(), nullptr), S_OK);
  ASSERT_EQ(PlOnceDfc(pl.get(), nullptr), S_OK);
  EXPECT_EQ(pl->dfcCount, 0);
  EXPECT_EQ(pl->dfcCapturing, 1);
  EXPECT_EQ(PlOnceFfc(nullptr, nullptr), E_UNEXPECTED);
}

}  // namespace
