/*
 * Checks auto exposure first in single steps on hand-set pipeline state, then in closed loops
 * against a simulated scene. Rig plays the camera: the controller writes the new time and gain
 * into the pipeline and calls applyExposure, which copies them into camTime and camGain, and these
 * describe the next frame. A frame whose settings differ from the pipeline's is skipped, so a test
 * that starts from another exposure must set both copies.
 */
#include "sdk/pipeline/AeController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "sdk/base/DeviceModel.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/PipelineObject.h"
#include "tests/sim/AeScene.h"
#include "tests/FakeClock.h"

namespace {

// The callbacks capture this, so a Rig must stay where it was built; moving it would leave them
// pointing at the old object.
struct Rig {
  std::unique_ptr<Pipeline8> pl = std::make_unique<Pipeline8>();
  DeviceModel model{};
  int realCalls = 0;
  std::vector<uint32_t> events;
  uint32_t camTime = 0;
  uint16_t camGain = 0;

  // lightFrequency 1 puts times on a 10000 us grid, 0 on one of 8333.3 us, and 2 uses no grid.
  // Gains are in percent, 100 being unity.
  Rig(uint8_t lightFrequency, uint8_t policy) {
    model.mingain = 100;
    model.maxgain = 1000;
    model.flag = 0;
    PipelineCore& p = *pl;
    p.model = &model;
    p.width = 32;
    p.height = 24;
    p.aeRectPx = {0, 0, 32, 24};
    p.pixelFormat = kFmtRaw8;
    p.bitDepth = 8;
    p.lightFrequency = lightFrequency;
    p.aePolicy = policy;
    p.aeTarget = 120;
    p.aeThreshold = 5;
    p.aeThldTrigger = 5;
    p.aeThresholdLive = 5;
    p.hwMinTime = 100;
    p.hwMaxTime = 1'000'000;
    p.aeMinTime = 100;
    p.aeMaxTime = 1'000'000;
    p.aeMinGain = 100;
    p.aeMaxGain = 1000;
    p.aeEnable = 1;
    p.expoTime = 10000;
    p.gain = 100;
    p.aeTimeApplied = 10000;
    p.aeGainApplied = 100;
    camTime = 10000;
    camGain = 100;
    // Returns the time unchanged, so a quantised result is the controller's own work; the counter
    // shows whether the callback was consulted.
    p.callbacks.realExpoTime = [this](uint32_t t) {
      ++realCalls;
      return t;
    };
    // Only the gain is passed in. The time is read from the pipeline, so the controller must store
    // it before this call.
    p.callbacks.applyExposure = [this](uint16_t g) {
      camTime = pl->expoTime;
      camGain = g;
    };
    p.callbacks.event = [this](uint32_t e) { events.push_back(e); };
  }
  AeFrameInfo Info() const { return {camTime, camGain, 0, 0}; }
  // Feeds a brightness directly, without measuring a frame. The result is 1 when on target, 0
  // after an adjustment and -2 for a skipped frame.
  int Step(int b) { return AutoExposure(*pl, pl->callbacks, b, Info()); }
};

TEST(AeController, Quantiser) {
  Rig r(1, 0);
  const PlCallbacks& cb = r.pl->callbacks;
  // Halves round up: 1.4999 periods give one, 1.5 give two. Less than half a period still gives
  // one, never zero.
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 14999), 10000u);
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 15000), 20000u);
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 4999), 10000u);
  r.pl->hwMaxTime = 25000;
  // 26000 would round to 30000, above the limit of 25000, so the longest whole number of periods
  // that fits is used.
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 26000), 20000u);
  r.pl->lightFrequency = 0;
  r.pl->hwMaxTime = 1'000'000;
  // 12500 is 1.5 periods of 8333.3 us, so two periods, 16666.7, cut to 16666.
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 12500), 16666u);
  int before = r.realCalls;
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 1), 8333u);
  EXPECT_EQ(r.realCalls, before);
  r.pl->lightFrequency = 2;
  EXPECT_EQ(AeQuantizeExpoTime(r.pl.get(), cb, 12345), 12345u);
  EXPECT_EQ(r.realCalls, before + 1);
  EXPECT_EQ(AeQuantizeExpoTime(nullptr, cb, 777), 777u);
}

TEST(AeController, StabilityAndReadiness) {
  Rig r(2, 0);
  // The comparison is strict: a distance of 4 is below the threshold of 5, a distance of 5 is not.
  EXPECT_EQ(r.Step(116), 1);
  EXPECT_NE(r.Step(115), 1);
  // A frame taken with other settings is skipped, every third one evaluated.
  Rig s(2, 0);
  s.pl->aeStable = 1;
  AeFrameInfo other{5000, 100, 0, 0};
  std::vector<uint8_t> frame(32 * 24, 60);
  EXPECT_EQ(AutoExposure(*s.pl, s.pl->callbacks, 60, other), -2);
  // With a step of 3, one mismatched frame in three is evaluated anyway, so six frames give two
  // evaluations.
  s.model.autoexpostep = 3;
  int evaluated = 0;
  for (int i = 0; i < 6; ++i) evaluated += AutoExposure(*s.pl, s.pl->callbacks, 60, other) != -2;
  EXPECT_EQ(evaluated, 2);
  s.model.autoexpostep = 0;
  s.pl->aeStable = 1;
  AeController::Run(*s.pl, s.pl->callbacks, s.pl->settingsMutex, frame.data(), nullptr, other);
  EXPECT_EQ(s.pl->aeStable, 1);  // unchanged by a skipped frame
}

TEST(AeController, BrightnessZeroCountsAsOne) {
  Rig r(2, 0);
  // Taken as 0, the distance would be 4, which is not below 4, and the step would not report
  // stable.
  r.pl->aeTarget = 4;
  r.pl->aeThresholdLive = 4;
  EXPECT_EQ(r.Step(0), 1);  // |1 - 4| < 4
}

TEST(AeController, OverExposureDropsAtOnce) {
  Rig r(2, 1);
  r.pl->expoTime = r.camTime = 50000;
  r.pl->gain = r.camGain = 400;
  // At twice the target, one step takes both time and gain to their minimum and clears the search
  // status.
  EXPECT_EQ(r.Step(240), 0);
  EXPECT_EQ(r.pl->expoTime, 100u);
  EXPECT_EQ(r.pl->gain, 100);
  EXPECT_EQ(r.pl->aeStatus, 0u);
}

TEST(AeController, ThresholdHysteresis) {
  Rig r(2, 0);
  // Once stable, the live threshold widens from 5 to 12, so a drift to 110 would not restart the
  // search. Brightness 60 is outside both, so the narrow threshold returns.
  r.pl->aeThldTrigger = 12;
  std::vector<uint8_t> frame(32 * 24, 118);
  EXPECT_EQ(AeController::Run(*r.pl, r.pl->callbacks, r.pl->settingsMutex, frame.data(), nullptr, r.Info()),
            kAeEventStable);
  EXPECT_EQ(r.pl->aeThresholdLive, 12u);
  EXPECT_EQ(r.pl->aeStable, 1);
  frame.assign(frame.size(), 60);
  AeController::Run(*r.pl, r.pl->callbacks, r.pl->settingsMutex, frame.data(), nullptr, r.Info());
  EXPECT_EQ(r.pl->aeThresholdLive, 5u);
  EXPECT_EQ(r.pl->aeStable, 0);
}

TEST(AeController, OnceMode) {
  Rig r(2, 0);
  r.pl->aeEnable = 2;
  std::vector<uint8_t> frame(32 * 24, 120);
  EXPECT_EQ(AeController::Run(*r.pl, r.pl->callbacks, r.pl->settingsMutex, frame.data(), nullptr, r.Info()),
            kAeEventStable);
  EXPECT_EQ(r.pl->aeEnable, 0u);
  Rig d(2, 0);
  d.pl->aeEnable = 2;
  // The time is already at its maximum and the frame far too dark, so this run ends in failure.
  // Once mode switches itself off on either outcome.
  d.pl->expoTime = d.camTime = 1'000'000;
  frame.assign(frame.size(), 20);
  EXPECT_EQ(AeController::Run(*d.pl, d.pl->callbacks, d.pl->settingsMutex, frame.data(), nullptr, d.Info()),
            kAeEventOnceFailed);
  EXPECT_EQ(d.pl->aeEnable, 0u);
}

TEST(AeController, OnePointProposals) {
  struct Case {
    int target, ref;
    uint32_t want;
  } cases[] = {{120, 30, 4000}, {120, 5, 10000}, {16, 255, 100}};
  // With one reference point the time scales by target / brightness: 1000 x 120 / 30 = 4000. 120 /
  // 5 asks for 24000 but gets 10000, ten times the reference. 16 / 255 asks for 63 but gets 100.
  for (const Case& c : cases) {
    Rig r(2, 0);
    r.pl->aeTarget = uint8_t(c.target);
    r.pl->aeStatus = 1;
    r.pl->aeRefBri[0] = c.ref;
    r.pl->aeRefTime[0] = 1000;
    uint32_t t = 0;
    uint16_t g = 0;
    AeController::Adjust(*r.pl, r.pl->callbacks, &t, &g, 0, 1);
    EXPECT_EQ(t, c.want) << c.target << "/" << c.ref;
  }
}

TEST(AeController, BracketInterpolation) {
  // Two points are interpolated linearly: target 120 lies halfway from 100 to 140, so 1000 + 400 /
  // 2 = 1200. With 240 as the upper point the line gives 1057, but the result is 1100, a quarter
  // of the way into the bracket.
  for (auto [b1, want] : {std::pair{140, 1200u}, {240, 1100u}}) {
    Rig r(2, 0);
    r.pl->aeStatus = 2;
    r.pl->aeRefBri[0] = 100;
    r.pl->aeRefTime[0] = 1000;
    r.pl->aeRefBri[1] = b1;
    r.pl->aeRefTime[1] = 1400;
    uint32_t t = 0;
    uint16_t g = 0;
    AeController::Adjust(*r.pl, r.pl->callbacks, &t, &g, 0, 1);
    EXPECT_EQ(t, want);
  }
}

TEST(AeController, DampingAndTransfers) {
  Rig r(2, 0);
  // Damping of 500 goes half the way to the proposal: 1000 + (4000 - 1000) / 2 = 2500.
  r.pl->expoTimeDamp = 500;
  r.pl->expoTime = r.camTime = 1000;
  r.pl->aeMinTime = 100;
  EXPECT_EQ(r.Step(30), 0);  // status 0 -> 1, proposal 4000
  EXPECT_EQ(r.pl->expoTime, 2500u);
  // Policy 1: the gain moves into the time before anything else.
  Rig p(2, 1);
  // Gain 200 at 10000 us becomes gain 100 at 20000 us. The product is unchanged, so this step only
  // trades gain for time, though the frame is too dark.
  p.pl->gain = p.camGain = 200;
  EXPECT_EQ(p.Step(60), 0);
  EXPECT_EQ(p.pl->expoTime, 20000u);
  EXPECT_EQ(p.pl->gain, 100);
  EXPECT_EQ(p.pl->aeStatus, 0u);
  // Long exposures: the product of gain and time exceeds 32 bits.
  Rig l(2, 1);
  l.pl->aeMaxTime = l.pl->hwMaxTime = 4'000'000'000u;
  // 30000000 x 1000 is 3 x 10^10, while a 32-bit product ends near 4.29 x 10^9.
  l.pl->expoTime = l.camTime = 30'000'000;
  l.pl->gain = l.camGain = 1000;
  l.Step(60);
  EXPECT_EQ(l.pl->expoTime, 300'000'000u);
  EXPECT_EQ(l.pl->gain, 100);
}

TEST(AeController, GainFromResetIsClamped) {
  Rig r(2, 3);
  r.pl->aeStatus = 1;
  r.pl->aeRefBri[0] = 30;
  // Moving this time into the gain would ask for 500 x 100000 = 50000000, so the limit must apply
  // before the value is narrowed to 16 bits.
  r.pl->expoTime = 10'000'000;  // 100 000 times the minimum time
  r.pl->gain = 500;
  ASSERT_TRUE(AeController::ResetOnChange(*r.pl, r.pl->callbacks, 200, 3, 1));
  EXPECT_EQ(r.pl->gain, 1000);  // not a wrapped 16-bit value
  EXPECT_EQ(r.pl->expoTime, 100u);
}

// Closed loop against the simulated scene: every policy converges at 50 Hz and 60 Hz under
// flickering mains light, and without mains light, and stays converged.
TEST(AeController, ClosedLoopConvergesForEveryPolicyAndMains) {
  struct Mode {
    uint8_t lightFrequency;
    double mainsHz, quantum;
  } modes[] = {{1, 50, 10000}, {0, 60, 25000.0 / 3}, {2, 0, 10000}};
  for (const Mode& m : modes)
    for (uint8_t policy = 0; policy < 4; ++policy) {
      SCOPED_TRACE(testing::Message() << "mode " << int(m.lightFrequency) << " policy " << int(policy));
      win::FakeClock clock;
      // The scene reaches 120 at four quanta and unity gain, so the start at two quanta needs
      // twice the exposure, in time or in gain.
      sim::AeScene scene{clock, 120 / (4 * m.quantum), m.mainsHz};
      Rig r(m.lightFrequency, policy);
      uint32_t q = uint32_t(m.quantum);
      r.pl->aeMinTime = q;
      r.pl->aeMaxTime = 20 * q;
      // Gain only: the time stays where it is, half of what the target needs.
      r.pl->expoTime = r.camTime = AeQuantizeExpoTime(r.pl.get(), r.pl->callbacks, 2 * q);
      r.pl->aeTimeApplied = r.camTime;
      std::vector<uint8_t> frame(32 * 24);
      int stableFrames = 0, firstStable = -1;
      for (int i = 0; i < 80; ++i) {
        int b = scene.Brightness(r.camTime, r.camGain);
        frame.assign(frame.size(), uint8_t(b));
        PL_AutoExposure(*r.pl, frame.data(), nullptr, r.Info());
        if (r.pl->aeStable == 1) {
          ++stableFrames;
          if (firstStable < 0) firstStable = i;
        }
        scene.NextFrame();
      }
      ASSERT_GE(firstStable, 0);
      EXPECT_LT(firstStable, 40);
      // After the first stable frame, at most two of the remaining frames may be unstable.
      EXPECT_GE(stableFrames, 80 - firstStable - 2);
      int final = scene.Brightness(r.camTime, r.camGain);
      EXPECT_NEAR(final, 120, 12);
      if (m.mainsHz > 0) {
        double periods = r.camTime / m.quantum;
        // The tolerance absorbs the cut to whole microseconds: 16666 / 8333.33 is 1.99992 periods.
        EXPECT_NEAR(periods, std::round(periods), 0.001) << r.camTime;
      }
      EXPECT_FALSE(r.events.empty());
    }
}

// Time first, then gain, with the target between two grid times: the controller brackets the
// target by one flicker quantum and finishes with the gain.
TEST(AeController, ClosedLoopFinishesWithGainBetweenGridTimes) {
  for (auto [lf, hz, quantum] : {std::tuple{uint8_t(1), 50.0, 10000.0}, {uint8_t(0), 60.0, 25000.0 / 3}}) {
    SCOPED_TRACE(hz);
    win::FakeClock clock;
    // Four quanta give about 107 and five about 133, both outside the threshold of 5, so time
    // alone cannot finish.
    sim::AeScene scene{clock, 120 / (4.5 * quantum), hz};
    Rig r(lf, 1);
    r.pl->aeMinTime = uint32_t(quantum);
    r.pl->aeMaxTime = uint32_t(20 * quantum);
    r.pl->expoTime = r.camTime = r.pl->aeTimeApplied = AeQuantizeExpoTime(r.pl.get(), r.pl->callbacks, 10000);
    std::vector<uint8_t> frame(32 * 24);
    bool sawGainBracket = false;
    for (int i = 0; i < 80; ++i) {
      frame.assign(frame.size(), uint8_t(scene.Brightness(r.camTime, r.camGain)));
      PL_AutoExposure(*r.pl, frame.data(), nullptr, r.Info());
      // Status 3 or more means the search has moved on to the gain. It is collected over the whole
      // run because the status may change again later.
      sawGainBracket |= r.pl->aeStatus >= 3;
      scene.NextFrame();
    }
    EXPECT_TRUE(sawGainBracket);
    EXPECT_EQ(r.pl->aeStable, 1);
    // Five quanta are too bright even at the lowest gain, so the loop must settle on a shorter
    // time with the gain raised: at four quanta, about 112.
    EXPECT_GT(r.camGain, 100);
    EXPECT_NEAR(scene.Brightness(r.camTime, r.camGain), 120, 6);
    double periods = r.camTime / quantum;
    EXPECT_NEAR(periods, std::round(periods), 0.001);
  }
}

}  // namespace
