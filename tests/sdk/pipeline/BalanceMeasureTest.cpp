#include "sdk/pipeline/BalanceMeasure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/FakeClock.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "tests/sdk/pipeline/StageFixture.h"
#include "tests/sim/BayerScene.h"

namespace {

// Rectangle (100, 50, 301, 151) with binning 2 is measured as (50, 24, 150, 74) of the binned
// frame; the buffer is bottom-up.
TEST(BalanceMeasure, BinnedRectangle) {
  auto pl = MakeStagePipeline<uint16_t>(400, 300, 3, false, 12);
  pl->abbRectPx = {100, 50, 301, 151};
  const int fw = 200, fh = 150;
  std::vector<uint16_t> frame(fw * fh, 1000);
  for (int y = 24; y < 74; ++y)
    for (int x = 50; x < 150; ++x) frame[(fh - 1 - y) * fw + x] = 10;
  BBInit(*pl, BalanceFrame::kMono, frame.data(), nullptr, 2, 0, nullptr);
  EXPECT_EQ(pl->blackLevel[0], 10);
  EXPECT_EQ(pl->blackLevel[2], 10);
}

// The same raw frame measured with either byte order gives the same red, green, blue offsets.
TEST(BalanceMeasure, BothOrdersGiveTheSameSums) {
  for (bool bgr : {false, true}) {
    auto pl = MakeStagePipeline<uint8_t>(8, 8, 3, bgr);
    pl->abbRectPx = {0, 0, 8, 8};
    // Bottom-up buffer of an 8-row frame: buffer row j has the parity of image row 7 - j.
    const auto raw = sim::FlatMosaic<uint8_t>(1, 8, 8, 30, 20, 10);
    BBInit(*pl, BalanceFrame::kRaw, raw.data(), nullptr, 0, 1, nullptr);
    EXPECT_EQ(pl->blackLevel[0], 30) << bgr;
    EXPECT_EQ(pl->blackLevel[1], 20);
    EXPECT_EQ(pl->blackLevel[2], 10);
  }
}

TEST(BalanceMeasure, RgbFrameMeansAndCameraLevels) {
  auto pl = MakeStagePipeline<uint8_t>(3, 2, 4, true);
  pl->abbRectPx = {0, 0, 3, 2};
  pl->hwBlackBalance = 0;
  std::vector<uint8_t> frame = {1, 2, 3, 9, 3, 4, 5, 9, 5, 6, 7, 9, 1, 2, 3, 9, 3, 4, 5, 9, 5, 6, 7, 9};
  BBInit(*pl, BalanceFrame::kRgb, frame.data(), nullptr, 0, 0, nullptr);
  EXPECT_EQ(pl->blackLevel[0], 5);  // red is byte 2
  EXPECT_EQ(pl->blackLevel[1], 4);
  EXPECT_EQ(pl->blackLevel[2], 3);
  // The camera measures: its sums and the rectangle's area, whatever the layout.
  pl->hwBlackBalance = 1;
  uint16_t sent[3] = {};
  pl->callbacks.ispBlackLevels = [&](const uint16_t v[3]) { std::memcpy(sent, v, sizeof sent); };
  uint8_t stats[72] = {};
  const int64_t sums[3] = {600, 1200, 1800};
  std::memcpy(stats + 48, sums, sizeof sums);
  BBInit(*pl, BalanceFrame::kRgb, frame.data(), nullptr, 0, 0, stats);
  EXPECT_EQ(pl->blackLevel[0], 100);
  EXPECT_EQ(pl->blackLevel[2], 300);
  EXPECT_EQ(sent[1], 200);
}

// Means (100, 200, 50) give the gains (512, 256, 1024): adopted in gain mode as (64, 32, 128).
// A channel without samples gives the neutral balance.
TEST(BalanceMeasure, WhiteBalanceFromMeans) {
  CameraConfig cfg(nullptr);
  cfg.temptint = false;
  auto pl = MakeStagePipeline<uint8_t>(4, 4);
  pl->config = &cfg;
  const double sums[3] = {1000, 2000, 500};
  const uint32_t counts[3] = {10, 10, 10};
  PlSetWhiteBalanceFromMeans(*pl, sums, counts);
  EXPECT_EQ(pl->wbGain[0], 64);
  EXPECT_EQ(pl->wbGain[1], 32);
  EXPECT_EQ(pl->wbGain[2], 128);
  const uint32_t none[3] = {0, 10, 10};
  PlSetWhiteBalanceFromMeans(*pl, sums, none);
  EXPECT_EQ(pl->wbGain[0], 128);
  EXPECT_EQ(pl->wbGain[2], 128);
  // The camera's sums from the block after a raw frame (on-board processing).
  DeviceModel model{};
  model.flag = FLAG_ISP;
  pl->model = &model;
  pl->awbRectPx = {0, 0, 4, 4};
  std::vector<uint8_t> frame(16 + 72, 0);
  const int64_t wb[3] = {100, 400, 200};
  std::memcpy(frame.data() + 16 + 24, wb, sizeof wb);
  WBInit(*pl, BalanceFrame::kRaw, frame.data(), nullptr, 0, 0, nullptr, frame.size() - 1);
  EXPECT_EQ(pl->wbGain[1], 128);  // a buffer one byte short holds no block: unchanged
  WBInit(*pl, BalanceFrame::kRaw, frame.data(), nullptr, 0, 0, nullptr, frame.size());
  EXPECT_EQ(pl->wbGain[0], 128);  // (1024, 256, 512) scaled to the largest
  EXPECT_EQ(pl->wbGain[1], 32);
  EXPECT_EQ(pl->wbGain[2], 64);
}

TEST(BalanceMeasure, RectangleOutsideTheRegionChangesNothing) {
  auto pl = MakeStagePipeline<uint8_t>(100, 100, 3);
  pl->abbRectPx = {10, 10, 60, 60};
  pl->blackLevel[0] = 7;
  std::vector<uint8_t> frame(40 * 40, 50);
  const PlRect roi{20, 20, 60, 60};
  BBInit(*pl, BalanceFrame::kMono, frame.data(), &roi, 0, 0, nullptr);
  EXPECT_EQ(pl->blackLevel[0], 7);
  const PlRect inside{0, 0, 60, 60};
  std::vector<uint8_t> big(60 * 60, 50);
  BBInit(*pl, BalanceFrame::kMono, big.data(), &inside, 0, 0, nullptr);
  EXPECT_EQ(pl->blackLevel[0], 50);
}

TEST(BalanceMeasure, IntervalsAndOneShot) {
  auto pl = MakeStagePipeline<uint8_t>(4, 4);
  pl->awbContinuous = -3;
  std::vector<bool> due;
  for (int i = 0; i < 7; ++i) due.push_back(PlWbIntervalDue(*pl));
  EXPECT_EQ(due, (std::vector<bool>{true, true, false, true, true, false, true}));
  pl->awbContinuous = -1;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(PlWbIntervalDue(*pl));
  pl->wbOnce = true;
  EXPECT_TRUE(PlWbIntervalDue(*pl));
  EXPECT_EQ(pl->wbTick, 0u);
  EXPECT_FALSE(pl->wbOnce);

  win::FakeClock clock;
  win::SetDefaultClock(&clock);
  pl->awbContinuous = 500;
  pl->wbTick = static_cast<uint32_t>(clock.NowMs());
  clock.AdvanceMs(500);
  EXPECT_FALSE(PlWbIntervalDue(*pl));
  clock.AdvanceMs(1);
  EXPECT_TRUE(PlWbIntervalDue(*pl));
  EXPECT_FALSE(PlWbIntervalDue(*pl));
  pl->awbContinuous = 0;
  clock.AdvanceMs(10000);
  EXPECT_FALSE(PlWbIntervalDue(*pl));
  win::SetDefaultClock(nullptr);
}

}  // namespace
