// The auto-focus engine against a simulated lens: initialisation, manual mode, the search
// and the scene watch. The lens is also the engine's clock, so waits cost no real time.
#include "sdk/usb/AfEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "tests/sim/usb/SimLens.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int realMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Rig {
  explicit Rig(const sim::SimLens::Config& c = {}, bool network = false) : lens(c) {
    engine = std::make_unique<AfEngine>(network, &lens, &lens);
    lens.Connect([this](const uint8_t* m, size_t n) { engine->OnLensMessage(m, n); });
  }
  ~Rig() {
    lens.OnSample(nullptr);
    engine->Stop();
  }
  // Initialises the lens and waits until manual mode follows the wanted values.
  void Init() {
    engine->AF_Set_Mode(kAfModeInit, false, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return engine->ManualActive() && engine->StopsReady(); }));
  }
  // One search; the engine is back in manual mode when it ends.
  unsigned Search() {
    engine->AF_Set_Mode(kAfModeOnce, false, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return engine->Mode() == kAfModeManual; }));
    return engine->Result();
  }
  sim::SimLens lens;
  std::unique_ptr<AfEngine> engine;
};

TEST(AfEngine, InitialisationMeasuresTravelAndBuildsTheApertureStops) {
  Rig r;
  r.Init();
  AfLensRecord lens = r.engine->Lens();
  EXPECT_EQ(lens.lowerEnd, 0);
  EXPECT_EQ(lens.upperEnd, 5000);
  EXPECT_EQ(lens.position, 0);
  EXPECT_EQ(lens.focalMin, 18);
  EXPECT_EQ(lens.focalMax, 55);
  EXPECT_EQ(lens.focalCur, 35);
  EXPECT_EQ(lens.extra1, 0x1234);
  EXPECT_EQ(lens.aperture, 20);  // opened fully
  EXPECT_EQ(r.lens.Aperture(), 20);
  EXPECT_EQ(r.lens.Counter(), 0);

  // Widest 20 and narrowest 75: 20 (in place of 19), 22, 24, ..., 72, 75.
  ASSERT_EQ(r.engine->StopCount(), 22u);
  EXPECT_STREQ(r.engine->StopLabel(0), "1.6");
  EXPECT_STREQ(r.engine->StopLabel(2), "2");  // code 24, f/2
  EXPECT_STREQ(r.engine->StopLabel(21), "18");
  EXPECT_EQ(r.engine->StopLabel(22), nullptr);

  // The start-up sequence comes first and in order.
  auto w = r.lens.Writes();
  ASSERT_GE(w.size(), 6u);
  const unsigned order[] = {0x3001, 0x3002, 0x3004, 0x3005, 0x3006, 0x3007};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(w[i].first, order[i]) << i;
}

TEST(AfEngine, FNumbersOfApertureCodes) {
  EXPECT_NEAR(AfFNumber(24), 2.0, 0.01);  // shown as "2.2" by the stop table
  EXPECT_NEAR(AfFNumber(32), 2.83, 0.01);
  EXPECT_NEAR(AfFNumber(8), 1.0, 1e-9);
}

TEST(AfEngine, CompletionWaitGivesUpAfterFiveAnswersUnlessTheLensReportsReliably) {
  sim::SimLens::Config c;
  c.answersDone = false;
  {
    Rig r(c);
    r.Init();  // finishes although no command ever completes
    // At most five status polls per write, and five for each start-up command.
    EXPECT_LE(r.lens.Reads(0x3100), 5u * r.lens.Writes().size());
    EXPECT_GE(r.lens.Reads(0x3100), 5u * 5);
  }
  c.reliable = true;
  Rig r(c);
  r.engine->AF_Set_Mode(kAfModeInit, false, 0, 0);
  // The first start-up command now waits for completion as long as the engine runs.
  ASSERT_TRUE(WaitFor([&] { return r.lens.Reads(0x3100) > 50; }));
  EXPECT_EQ(r.lens.WritesTo(0x3002), 0u);
  EXPECT_EQ(r.engine->WorkerState(), unsigned(kAfModeInit));
  r.engine->Stop();  // ends the wait
}

TEST(AfEngine, ManualModeFollowsTheWantedPositionAndAperture) {
  Rig r;
  r.Init();
  r.engine->SetPositionWanted(1234);
  ASSERT_TRUE(WaitFor([&] { return std::abs(r.lens.Counter() - 1234) <= 1; }));

  // A wanted position at the lower end drives there instead of stepping.
  r.lens.ClearLog();
  r.engine->SetPositionWanted(0);
  ASSERT_TRUE(WaitFor([&] { return r.lens.Counter() == 0; }));
  EXPECT_GE(r.lens.WritesTo(0x3013), 1u);

  // Stop index 3 is code 26; index 0 opens fully again.
  r.engine->SetStopWanted(3);
  ASSERT_TRUE(WaitFor([&] { return r.lens.Aperture() == 26; }));
  r.engine->SetStopWanted(0);
  ASSERT_TRUE(WaitFor([&] { return r.lens.Aperture() == 20; }));

  // Zooming changes the widest aperture: the stops are rebuilt.
  r.lens.SetWidest(24);
  ASSERT_TRUE(WaitFor([&] { return r.engine->StopCount() == 20; }));
  EXPECT_STREQ(r.engine->StopLabel(0), "2");
}

TEST(AfEngine, HandFocusLeavesFocusAndApertureAlone) {
  sim::SimLens::Config c;
  c.handFocus = true;
  Rig r(c);
  r.Init();
  r.lens.ClearLog();
  r.engine->SetPositionWanted(2000);
  r.engine->SetStopWanted(5);
  // Several passes of the manual loop: the lens values are refreshed, nothing moves.
  ASSERT_TRUE(WaitFor([&] { return r.lens.Reads(0x3116) > 10; }));
  EXPECT_EQ(r.lens.WritesTo(0x3015), 0u);
  EXPECT_EQ(r.lens.WritesTo(0x3012), 0u);
  EXPECT_EQ(r.lens.Counter(), 0);
}

TEST(AfEngine, OneShotSearchFindsThePeak) {
  struct Case {
    double peak;
    int travel;
  } cases[] = {{3000, 5000}, {1200, 5000}, {900, 1500}, {400, 800}};
  for (const Case& k : cases) {
    sim::SimLens::Config c;
    c.peak = k.peak;
    c.travel = k.travel;
    c.width = k.travel / 10.0;
    Rig r(c);
    r.Init();
    EXPECT_EQ(r.Search(), unsigned(kAfResultFocused)) << k.peak;
    EXPECT_NEAR(r.lens.Counter(), k.peak, k.travel / 40.0) << k.peak;
    // Back in manual mode, holding the focus found.
    EXPECT_NEAR(r.engine->Lens().positionWanted, r.lens.Counter(), 1);
  }
}

TEST(AfEngine, FixedWorkingDistanceWithoutALensCurveSearchesTheWholeRange) {
  Rig r;
  r.Init();
  r.engine->AF_Set_Mode(kAfModeOnce, true, 100, 200);
  ASSERT_TRUE(WaitFor([&] { return r.engine->Mode() == kAfModeManual; }));
  EXPECT_EQ(r.engine->Result(), unsigned(kAfResultFocused));
  EXPECT_NEAR(r.lens.Counter(), 3000, 125);
}

TEST(AfEngine, CoarseStepsFollowTheApertureAndTheEnds) {
  // f/2.8 (code 32) over 5000 steps: u = 78 is below the large step, so 150, halved near the ends.
  sim::SimLens::Config c;
  c.widest = 32;
  c.peak = 4000;
  Rig r(c);
  r.Init();
  r.lens.ClearLog();
  r.Search();
  std::vector<int> moves;
  for (const auto& w : r.lens.Writes())
    if (w.first == 0x3015) moves.push_back(w.second);
  ASSERT_GE(moves.size(), 3u);
  EXPECT_EQ(moves[0], 75);  // from the lower end
  EXPECT_EQ(moves[1], 75);
  EXPECT_EQ(moves[2], 150);
}

TEST(AfEngine, SearchOutcomesWithoutAClearPeak) {
  {
    // Best focus hard against the lower end.
    sim::SimLens::Config c;
    c.peak = 5;
    Rig r(c);
    r.Init();
    EXPECT_EQ(r.Search(), unsigned(kAfResultAtLower));
  }
  {
    sim::SimLens::Config c;
    c.peak = 4995;
    Rig r(c);
    r.Init();
    EXPECT_EQ(r.Search(), unsigned(kAfResultAtUpper));
  }
  {
    // Nearly constant sharpness: noise makes local maxima but none is a peak.
    sim::SimLens::Config c;
    c.height = 0;
    c.noise = 20;
    Rig r(c);
    r.Init();
    EXPECT_EQ(r.Search(), unsigned(kAfResultNoPeak));
  }
  {
    // A motor that does not move.
    sim::SimLens::Config c;
    c.stalled = true;
    Rig r(c);
    r.engine->AF_Set_Mode(kAfModeInit, false, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return r.engine->Mode() == kAfModeManual; }));
    EXPECT_EQ(r.Search(), unsigned(kAfResultNoPeak));
  }
}

TEST(AfEngine, RegionChangeRestartsAOneShotSearch) {
  Rig r;
  r.Init();
  std::atomic<bool> changed{false};
  r.lens.OnSample([&](uint32_t) {
    if (!changed && r.engine->Result() == kAfResultSearching && r.engine->RoiState() == 2 &&
        r.lens.WritesTo(0x3015) > 3) {
      changed = true;
      r.engine->SetWindow(64, 64, 100, 100);
      r.engine->UseWindow();
    }
  });
  r.lens.ClearLog();
  r.engine->AF_Set_Mode(kAfModeOnce, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return changed && r.engine->Mode() == kAfModeManual; }));
  EXPECT_EQ(r.engine->Result(), unsigned(kAfResultFocused));
  // Each search starts by driving to the nearer end: two searches ran.
  EXPECT_EQ(r.lens.WritesTo(0x3013) + r.lens.WritesTo(0x3014), 2u);
  EXPECT_NEAR(r.lens.Counter(), 3000, 125);
}

TEST(AfEngine, ModeChangeAbandonsTheSearch) {
  Rig r;
  r.Init();
  std::atomic<bool> stopped{false};
  r.lens.OnSample([&](uint32_t) {
    if (!stopped && r.engine->Result() == kAfResultSearching && r.lens.WritesTo(0x3015) > 3) {
      stopped = true;
      r.engine->AF_Set_Mode(kAfModeStop, false, 0, 0);
    }
  });
  r.lens.ClearLog();
  r.engine->AF_Set_Mode(kAfModeOnce, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return stopped && r.engine->Mode() == kAfModeManual; }));
  EXPECT_EQ(r.engine->Result(), unsigned(kAfResultAbandoned));
}

TEST(AfEngine, ContinuousModeFocusesAgainWhenTheSceneChanges) {
  Rig r;
  r.Init();
  r.engine->AF_Set_Mode(kAfModeContinuous, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return r.engine->Result() == kAfResultFocused; }));
  EXPECT_NEAR(r.lens.Counter(), 3000, 125);
  // Once the scene watch runs (it reads the focal length on every pass), move the peak.
  unsigned passes = r.lens.Reads(0x3110);
  ASSERT_TRUE(WaitFor([&] { return r.lens.Reads(0x3110) >= passes + 2; }));
  r.lens.SetPeak(1500);
  ASSERT_TRUE(WaitFor([&] { return std::abs(r.lens.Counter() - 1500) < 125 && r.engine->Result() == kAfResultFocused; }));
  EXPECT_EQ(r.engine->Mode(), unsigned(kAfModeContinuous));
  r.engine->AF_Set_Mode(kAfModeStop, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return r.engine->Mode() == kAfModeManual; }));
}

TEST(AfEngine, MalformedLensMessagesAreIgnored) {
  Rig r;
  const uint8_t shortStatus[] = {3, 0, 1};
  const uint8_t shortSample[] = {4, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t dark[17] = {4, 0xFF};  // brightness 0
  r.engine->OnLensMessage(nullptr, 5);
  r.engine->OnLensMessage(shortStatus, sizeof shortStatus);
  r.engine->OnLensMessage(shortSample, sizeof shortSample);
  r.engine->OnLensMessage(dark, sizeof dark);
  r.Init();  // the engine still works
  EXPECT_EQ(r.engine->Lens().upperEnd, 5000);
}

}  // namespace
