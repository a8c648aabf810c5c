/*
 * Checks how the calibration stage captures correction tables from frames and applies them in
 * place. A test arms a capture through Start, feeds frames to PlCalAccumulate until the ready flag
 * rises, then sets the matching On switch and calls PlCalApply. Some tests call the per-sample
 * kernels directly, with and without vector code. The capture state, switches and tables all live
 * in the pipeline object, so the order of calls matters.
 */
#include "sdk/pipeline/Calibration.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/pipeline/DefectPixels.h"
#include "tests/sdk/pipeline/StageFixture.h"
#include "tests/sim/BayerScene.h"

namespace {

// Arms a capture by writing the pipeline fields directly. The count must go back to 0 so that a
// second capture on the same pipeline waits for its full number of frames. The ready flag is left
// as it was.
template <typename T>
void Start(Pipeline<T>& pl, CalCorrection which, uint8_t frames) {
  uint8_t& capturing = which == CalCorrection::kFlat ? pl.ffcCapturing
                       : which == CalCorrection::kDark ? pl.dfcCapturing : pl.fpncCapturing;
  uint8_t& wanted = which == CalCorrection::kFlat ? pl.ffcWanted : which == CalCorrection::kDark ? pl.dfcWanted : pl.fpncWanted;
  uint8_t& count = which == CalCorrection::kFlat ? pl.ffcCount : which == CalCorrection::kDark ? pl.dfcCount : pl.fpncCount;
  capturing = 1;
  wanted = frames;
  count = 0;
}

// Green twice as bright as red and blue: every gain is unity, in both widths and both orders.
TEST(Calibration, FlatFieldOfAnEvenMosaicIsUnityPerColourClass) {
  for (bool bgr : {false, true})
    for (unsigned p = 0; p < 4; ++p) {
      auto pl = MakeStagePipeline<uint16_t>(8, 6, 3, bgr, 12);
      int notified = 0;
      pl->callbacks.ffcNotify = [&] { ++notified; };
      Start(*pl, CalCorrection::kFlat, 2);
      // The mean over all samples is 750. Gains taken against it would be 6144 for red and blue
      // and 3072 for green, so 4096 everywhere proves that each colour is compared with its own
      // mean.
      const auto raw = sim::FlatMosaic<uint16_t>(p, 8, 6, 500, 1000, 500);
      PlCalAccumulate(*pl, CalCorrection::kFlat, raw.data(), 8, 6, CalKind::kRaw, static_cast<uint8_t>(p));
      EXPECT_EQ(pl->ffcReady, 0);
      PlCalAccumulate(*pl, CalCorrection::kFlat, raw.data(), 8, 6, CalKind::kRaw, static_cast<uint8_t>(p));
      // The callback runs for every summed frame, including the one that completes the capture.
      EXPECT_EQ(notified, 2);
      ASSERT_EQ(pl->ffcReady, 1);
      EXPECT_EQ(pl->ffcCapturing, 0);
      for (size_t i = 0; i < 48; ++i) ASSERT_EQ(pl->stage.cal.ffcGain[i], 4096u) << i;
    }
}

TEST(Calibration, FlatFieldGainsClampAndApply) {
  auto pl = MakeStagePipeline<uint16_t>(4, 4, 3, false, 12);
  std::vector<uint16_t> frame(16, 4000);
  frame[5] = 0;  // a dead pixel counts as 1: its gain is clamped to 2^20 - 1
  Start(*pl, CalCorrection::kFlat, 1);
  PlCalAccumulate(*pl, CalCorrection::kFlat, frame.data(), 4, 4, CalKind::kMono, 0);
  ASSERT_EQ(pl->ffcReady, 1);
  // The frame mean is about 3750, so the unclamped gain would be 3750 * 4096 / 1 = 15360000, far
  // above the limit of 1048575.
  EXPECT_EQ(pl->stage.cal.ffcGain[5], (1u << 20) - 1);

  // Plain and vector paths alike, on rows long enough for the vector kernels.
  for (bool simd : {false, true}) {
    std::vector<uint32_t> gains(64);
    std::vector<uint16_t> s(64, 4095);
    for (size_t i = 0; i < 64; ++i) gains[i] = i % 2 ? 2048 : 8192;
    PlFfcApply<uint16_t>(32, 2, s.data(), 12, gains.data(), simd);
    // A gain of 4096 is 1.0. At 2048, 4095 becomes 2047.5 and is truncated to 2047; at 8192 it
    // becomes 8190 and saturates at the 12-bit maximum, 4095.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(s[i], i % 2 ? 2047 : 4095) << simd << " " << i;
  }
}

TEST(Calibration, NoLightInOneColourBuildsNothing) {
  auto pl = MakeStagePipeline<uint8_t>(4, 4);
  const auto raw = sim::FlatMosaic<uint8_t>(1, 4, 4, 0, 100, 100);
  Start(*pl, CalCorrection::kFlat, 1);
  PlCalAccumulate(*pl, CalCorrection::kFlat, raw.data(), 4, 4, CalKind::kRaw, 1);
  // Red has a mean of 0, so no table is built, yet the capture still ends instead of waiting for
  // more frames.
  EXPECT_EQ(pl->ffcReady, 0);
  EXPECT_EQ(pl->ffcCapturing, 0);
}

TEST(Calibration, DarkAndPatternApply) {
  for (bool simd : {false, true}) {
    std::vector<uint16_t> s(96, 100), dark(96);
    // Subtraction stops at zero: 100 - 100 = 0, 100 - 150 gives 0 rather than wrapping, and 100 -
    // 40 = 60.
    for (size_t i = 0; i < 96; ++i) dark[i] = static_cast<uint16_t>(i % 3 == 0 ? 100 : i % 3 == 1 ? 150 : 40);
    PlDfcApply<uint16_t>(48, 2, s.data(), dark.data(), simd);
    for (size_t i = 0; i < 96; ++i) ASSERT_EQ(s[i], i % 3 == 2 ? 60 : 0) << simd << " " << i;
  }
  uint16_t f[3] = {65530, 10, 500};
  // Offsets are signed and subtracted, so both ends can overflow: 65530 + 10 saturates at 65535,
  // 10 - 20 at 0, and 500 - 100 = 400.
  const int32_t off[3] = {-10, 20, 100};
  PlFpncApply<uint16_t>(3, 1, f, off, 16);
  EXPECT_EQ(std::vector<int>(f, f + 3), (std::vector<int>{65535, 0, 400}));
}

TEST(Calibration, FixedPatternOffsetsFromTheClassMean) {
  auto pl = MakeStagePipeline<uint8_t>(4, 2, 3);
  std::vector<uint8_t> frame = {10, 20, 30, 40, 10, 20, 30, 40};
  Start(*pl, CalCorrection::kPattern, 2);
  PlCalAccumulate(*pl, CalCorrection::kPattern, frame.data(), 4, 2, CalKind::kMono, 0);
  PlCalAccumulate(*pl, CalCorrection::kPattern, frame.data(), 4, 2, CalKind::kMono, 0);
  ASSERT_EQ(pl->fpncReady, 1);
  // The mean is 25 and an offset is the pixel's average minus that mean, 10 - 25 = -15. Two equal
  // frames give the same offsets as one, because the sums are divided by the frame count.
  EXPECT_EQ(std::vector<int>(pl->stage.cal.fpncOffset.begin(), pl->stage.cal.fpncOffset.begin() + 4),
            (std::vector<int>{-15, -5, 5, 15}));
  pl->fpncOn = 1;
  EXPECT_TRUE(PlCalApply(*pl, CalCorrection::kPattern, frame.data(), 4, 2, CalKind::kMono));
  EXPECT_EQ(frame, std::vector<uint8_t>(8, 25));
}

// RGB frames: 4 bytes per pixel keep the fourth byte; 3 pixels of 3 bytes use rows of 12.
TEST(Calibration, RgbTablesPerChannel) {
  for (bool bgr : {false, true}) {
    auto pl = MakeStagePipeline<uint8_t>(3, 2, 3, bgr);
    std::vector<uint8_t> frame(24, 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        // Three pixels take 9 bytes, padded to 12, so row 1 starts at byte 12.
        uint8_t* px = &frame[y * 12 + x * 3];
        px[bgr ? 2 : 0] = 50;  // red
        px[1] = static_cast<uint8_t>(100 + (x == 1 ? 20 : 0));
        px[bgr ? 0 : 2] = 10;  // blue
      }
    frame[9] = frame[10] = frame[11] = 99;  // row padding is not read
    Start(*pl, CalCorrection::kDark, 1);
    PlCalAccumulate(*pl, CalCorrection::kDark, frame.data(), 3, 2, CalKind::kRgb, 0);
    ASSERT_EQ(pl->dfcReady, 1);
    // Tables are indexed by channel and then pixel, with red first whatever the byte order of the
    // frame.
    EXPECT_EQ(pl->stage.cal.darkRgb[0][0], 50);
    EXPECT_EQ(pl->stage.cal.darkRgb[1][1], 120);
    EXPECT_EQ(pl->stage.cal.darkRgb[2][2], 10);
    pl->dfcOn = 1;
    EXPECT_TRUE(PlCalApply(*pl, CalCorrection::kDark, frame.data(), 3, 2, CalKind::kRgb));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(frame[i], 0) << i;
    EXPECT_EQ(frame[9], 99);
  }
  // Both pixels have the same colour, so every gain is unity; only the fourth bytes, 7 and 9,
  // differ, and they must come through untouched.
  auto pl = MakeStagePipeline<uint8_t>(2, 1, 4);
  std::vector<uint8_t> frame = {40, 80, 120, 7, 40, 80, 120, 9};
  Start(*pl, CalCorrection::kFlat, 1);
  PlCalAccumulate(*pl, CalCorrection::kFlat, frame.data(), 2, 1, CalKind::kRgb, 0);
  pl->ffcOn = 1;
  EXPECT_TRUE(PlCalApply(*pl, CalCorrection::kFlat, frame.data(), 2, 1, CalKind::kRgb));
  EXPECT_EQ(frame, (std::vector<uint8_t>{40, 80, 120, 7, 40, 80, 120, 9}));
}

// Tables remember their frame: a region or binned frame switches the correction off
// instead of being read at the wrong places.
TEST(Calibration, OtherGeometrySwitchesTheCorrectionOff) {
  auto pl = MakeStagePipeline<uint16_t>(8, 8, 3, false, 12);
  std::vector<uint16_t> frame(64, 200);
  Start(*pl, CalCorrection::kFlat, 1);
  PlCalAccumulate(*pl, CalCorrection::kFlat, frame.data(), 8, 8, CalKind::kRaw, 0);
  pl->ffcOn = 1;
  std::vector<uint16_t> small(16, 300);
  EXPECT_FALSE(PlCalApply(*pl, CalCorrection::kFlat, small.data(), 4, 4, CalKind::kRaw));
  EXPECT_EQ(pl->ffcOn, 0);
  EXPECT_EQ(small, std::vector<uint16_t>(16, 300));
  // The refused call cleared the switch, so it is set again. Here the size matches and only the
  // frame kind differs, which is enough to refuse.
  pl->ffcOn = 1;
  EXPECT_FALSE(PlCalApply(*pl, CalCorrection::kFlat, frame.data(), 8, 8, CalKind::kMono));
  EXPECT_EQ(pl->ffcOn, 0);
  // A refusal clears only the switch. The table survives and works again for a matching frame.
  pl->ffcOn = 1;
  EXPECT_TRUE(PlCalApply(*pl, CalCorrection::kFlat, frame.data(), 8, 8, CalKind::kRaw));
  // Frames larger than the pipeline are never summed.
  std::vector<uint16_t> big(16 * 16, 1);
  Start(*pl, CalCorrection::kDark, 1);
  PlCalAccumulate(*pl, CalCorrection::kDark, big.data(), 16, 16, CalKind::kRaw, 0);
  EXPECT_EQ(pl->dfcReady, 0);
  // An oversized frame is skipped without ending the capture, which keeps waiting for one that
  // fits.
  EXPECT_EQ(pl->dfcCapturing, 1);
}

// A capture whose frame size changes starts again with the new size.
TEST(Calibration, CaptureRestartsWhenTheFrameChanges) {
  auto pl = MakeStagePipeline<uint8_t>(8, 8);
  std::vector<uint8_t> a(64, 10), b(16, 30);
  Start(*pl, CalCorrection::kDark, 2);
  PlCalAccumulate(*pl, CalCorrection::kDark, a.data(), 8, 8, CalKind::kMono, 0);
  // This frame discards the 8 x 8 sum and counts as the first of two, so one more is needed.
  // Without the restart the capture would finish here.
  PlCalAccumulate(*pl, CalCorrection::kDark, b.data(), 4, 4, CalKind::kMono, 0);
  EXPECT_EQ(pl->dfcReady, 0);
  PlCalAccumulate(*pl, CalCorrection::kDark, b.data(), 4, 4, CalKind::kMono, 0);
  ASSERT_EQ(pl->dfcReady, 1);
  EXPECT_EQ(pl->stage.cal.darkFrame[0], 30);
  EXPECT_EQ(pl->stage.cal.table[1].width, 4);
}

// The dark-field capture publishes the hot pixels of the mean dark frame.
TEST(Calibration, DarkFieldPublishesHotPixels) {
  auto pl = MakeStagePipeline<uint16_t>(12, 10, 3, false, 12);
  std::vector<uint16_t> dark(120, 40);
  dark[5 * 12 + 6] = 4000;
  dark[0 * 12 + 0] = 4000;  // border pixels are not listed
  Start(*pl, CalCorrection::kDark, 1);
  PlCalAccumulate(*pl, CalCorrection::kDark, dark.data(), 12, 10, CalKind::kRaw, 0);
  auto list = pl->stage.defects->defectList.Get();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->width, 12);
  // Coordinates are stored as x, y pairs: sample 5 * 12 + 6 is column 6, row 5.
  EXPECT_EQ(list->xy, (std::vector<uint16_t>{6, 5}));
  // A bright dark frame leaves the list as it was.
  std::vector<uint16_t> bright(120, 3000);
  Start(*pl, CalCorrection::kDark, 1);
  PlCalAccumulate(*pl, CalCorrection::kDark, bright.data(), 12, 10, CalKind::kMono, 0);
  // Comparing the pointers shows that no new list was published, not even one with equal contents.
  EXPECT_EQ(pl->stage.defects->defectList.Get(), list);
}

}  // namespace
