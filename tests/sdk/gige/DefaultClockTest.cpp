// The manager and the camera channels made without a clock of their own follow the default
// clock in force whenever they ask for the time, not the one in force when they were made: a
// test's clock installed later is taken, and one removed is no longer used.
#include <gtest/gtest.h>

#include "tests/FakeClock.h"
#include "tests/sdk/gige/GigeHarness.h"

TEST(GigeDefaultClock, ManagerAndChannelsTakeTheClockInForce) {
  gige::test::Rig rig;  // no clock of its own
  std::shared_ptr<gige::GCam> cam = rig.Find();
  ASSERT_NE(cam, nullptr);
  {
    win::FakeClock fake;
    win::SetDefaultClock(&fake);
    EXPECT_EQ(&rig.mngr->clock(), &fake);
    EXPECT_EQ(&cam->clock(), &fake);
    win::SetDefaultClock(nullptr);
  }
  EXPECT_EQ(&rig.mngr->clock(), &win::SystemClock());
  EXPECT_EQ(&cam->clock(), &win::SystemClock());
}
