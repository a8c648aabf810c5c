/*
 * Checks how events are consumed and clocks are read: an auto-reset event lets one wait through
 * for each Set, a manual-reset one stays signalled until Reset, and the default clock can be
 * replaced and then put back with null.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/FakeClock.h"
#include "platform/win/Event.h"

using win::Event;

TEST(Event, AutoResetIsConsumedByOneWait) {
  Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.TryWait());
  EXPECT_FALSE(e.TryWait());
}

TEST(Event, ManualResetStaysUntilReset) {
  Event e(true, false);
  EXPECT_FALSE(e.Wait(1));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitAnyPicksLowestSignalledAndWakesFromOtherThread) {
  Event a, b(true), c;
  b.Set();
  c.Set();
  Event* list[] = {&a, &b, &c};
  EXPECT_EQ(Event::WaitAny(list, 0), 1);
  // b is manual-reset, so the wait above left it signalled; without this Reset the next call would
  // return 1 again instead of reaching c.
  b.Reset();
  EXPECT_EQ(Event::WaitAny(list, 0), 2);
  EXPECT_EQ(Event::WaitAny(list, 0), -1);  // c was auto-reset and consumed
  std::thread t([&] { a.Set(); });
  EXPECT_EQ(Event::WaitAny(list, win::kInfinite), 0);
  t.join();
}

TEST(Clock, FakeClockAdvancesOnlyWhenAskedAndDefaultCanBeSwapped) {
  win::FakeClock fake(5'000'000);
  EXPECT_EQ(fake.NowMs(), 5000u);
  fake.SleepMs(60'000);
  EXPECT_EQ(fake.NowMs(), 65'000u);
  win::SetDefaultClock(&fake);
  EXPECT_EQ(&win::DefaultClock(), &fake);
  win::SetDefaultClock(nullptr);
  EXPECT_EQ(&win::DefaultClock(), &win::SystemClock());
  const auto t0 = win::SystemClock().NowUs();
  EXPECT_GE(win::SystemClock().NowUs(), t0);
}
