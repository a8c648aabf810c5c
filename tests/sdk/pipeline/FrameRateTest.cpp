/*
 * Exercises the frame counter, which keeps arrivals in a ring of timed entries and can hold frames
 * to a maximum rate. Arrivals enter through Start with an explicit time, called here with the
 * object's mutex held, or through OnFrame, called without it, which tells whether the frame
 * passes. Look-ups and reports then work from those entries.
 */
#include "sdk/pipeline/FrameRate.h"
#include "tests/FakeClock.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameRate, SnapshotsMergeWithinTenMilliseconds) {
  CFrameRate fr;
  std::lock_guard lock(fr.mutex());
  fr.Start(5000);
  EXPECT_EQ(fr.startMs, 5000u);
  ASSERT_EQ(fr.size(), 1u);
  EXPECT_EQ(fr.at(0).arrived, 1u);
  fr.Start(5008);
  EXPECT_EQ(fr.arrived, 2u);
  EXPECT_EQ(fr.size(), 1u);
  fr.Start(5010);
  ASSERT_EQ(fr.size(), 2u);
  EXPECT_EQ(fr.at(1).timeMs, 5010u);
  EXPECT_EQ(fr.at(1).arrived, 3u);
  EXPECT_EQ(fr.at(1).passed, 0u);
}

TEST(FrameRate, RingHoldsOneHundredAndOne) {
  CFrameRate fr;
  std::lock_guard lock(fr.mutex());
  // Steps of 20 ms are too far apart to merge, so each call makes an entry. The 102nd pushes out
  // the one at 1000 and leaves 1020 as the oldest.
  for (uint32_t i = 0; i < 102; ++i) fr.Start(1000 + 20 * i);
  EXPECT_EQ(fr.size(), 101u);
  EXPECT_EQ(fr.at(0).timeMs, 1020u);
}

TEST(FrameRate, LimitOnTheInjectableClock) {
  win::FakeClock clock(1000 * 1000);
  CFrameRate fr(&clock);
  fr.SetMaxFrameRate(10);
  std::vector<uint32_t> passed;
  for (int i = 0; i < 30; ++i) {
    if (fr.OnFrame()) passed.push_back(uint32_t(clock.NowMs()));
    // At 10 frames per second the spacing is 100 ms, so with 20 ms steps one frame in five passes:
    // 1000, 1100, 1200.
    clock.AdvanceMs(20);
  }
  ASSERT_GE(passed.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(passed[i], 1000 + 100 * i);
  EXPECT_EQ(fr.arrived, 30u);
  EXPECT_EQ(fr.passed, uint32_t(passed.size()));
}

TEST(FrameRate, NoLimitPassesEverything) {
  win::FakeClock clock(1000 * 1000);
  CFrameRate fr(&clock);
  fr.limitOff = 1;
  fr.SetMaxFrameRate(3);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(fr.OnFrame());
    clock.AdvanceMs(1);
  }
  EXPECT_EQ(fr.passed, 10u);
  std::lock_guard lock(fr.mutex());
  // 1020 - 666 = 354 lies before the first arrival, so the oldest entry is returned.
  EXPECT_EQ(fr.FindSince(1020, 2000 / 3)->timeMs, 1000u);  // window 666 ms
}

TEST(FrameRate, Report) {
  CFrameRate fr;
  auto none = fr.GetReport(777);
  EXPECT_EQ(none.frames, 0u);
  EXPECT_EQ(none.timeMs, 1u);
  {
    std::lock_guard lock(fr.mutex());
    for (uint32_t t = 1000; t <= 3000; t += 50) fr.Start(t);
  }
  auto early = fr.GetReport(1300);
  EXPECT_EQ(early.timeMs, 300u);  // within 500 ms of the start: whole time since the start
  auto r = fr.GetReport(3000);
  EXPECT_EQ(r.total, 41u);
  EXPECT_EQ(r.timeMs, 950u);  // oldest entry after 2000 is 2050
  // The entry at 2050 is the 22nd arrival, (2050 - 1000) / 50 + 1, which leaves 19 frames after
  // it.
  EXPECT_EQ(r.frames, 41u - 22u);
  fr.Reset();
  EXPECT_EQ(fr.size(), 0u);
  EXPECT_EQ(fr.arrived, 0u);
}

}  // namespace
