// The engine's frame rate property: frames a second over the last window of a second.
#include "tests/sim/trelvo/FakeEngine.h"
#include "app/engine/Trelvo.h"
#include "tests/FakeClock.h"
#include "platform/win/Utf.h"

#include "tests/app/engine/TestApp.h"

#include <gtest/gtest.h>

#include <string>

TEST(EngineFrameRate, FramesPerSecondOverTheLastSecond) {
  TestApp();
  TrelvoInit init{};
  ASSERT_EQ(trelvo_init(&init), 0);
  win::FakeClock clock;
  win::SetDefaultClock(&clock);
  trelvo::FakeEngine fake;
  TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  auto property = [s] {
    char16_t count[32] = {}, rate[32] = {};
    EXPECT_EQ(trelvo_get_property(s, count, rate), 0);
    return win::Utf16ToUtf8(count) + " " + win::Utf16ToUtf8(rate);
  };
  EXPECT_EQ(property(), "0 ");
  // 25 frames 40 ms apart: no rate before a full second, then 25 a second.
  for (int i = 0; i < 25; ++i, clock.AdvanceMs(40)) fake.PushFrame(1, 2, 3);
  EXPECT_EQ(property(), "25 ");
  fake.PushFrame(1, 2, 3);
  clock.AdvanceMs(40);
  EXPECT_EQ(property(), "26 25.0");
  // Then 8 frames a second (125 ms apart): the rate holds until the next window is full.
  clock.AdvanceMs(85);
  for (int i = 0; i < 7; ++i, clock.AdvanceMs(125)) fake.PushFrame(1, 2, 3);
  EXPECT_EQ(property(), "33 25.0");
  fake.PushFrame(1, 2, 3);
  EXPECT_EQ(property(), "34 8.0");
  trelvo_free(s);
  win::SetDefaultClock(nullptr);
  trelvo_fini();
}
