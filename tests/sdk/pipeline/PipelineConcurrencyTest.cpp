// The threads that share one pipeline: the grab thread's automatic exposure, the frame thread
// taking staged settings over between frames, and a caller changing settings. scripts/test
// runs this binary under ThreadSanitizer, which reports any field two of them touch unlocked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sdk/pipeline/Intensity.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"

namespace {

TEST(PipelineThreads, AutoExposureOnTheGrabThreadWhileSettingsChange) {
  PlTestModel model;
  model.model.maxwidth = 64;
  model.model.maxheight = 48;
  model.model.autoexpostep = 1;  // every frame is evaluated
  PlCallCounts counts;
  PlNewParams params = MakePlParams(&model.model, 64, 48, 0, 0, &counts);
  std::atomic<int> applied{0};
  params.callbacks.applyExposure = [&](uint16_t) { ++applied; };
  PlPtr<uint8_t> pl(PL_New8(params));
  ASSERT_TRUE(pl);
  PlStage(*pl, 0, [](Pipeline8& s) { s.aeEnable = 1; });
  {
    std::lock_guard<std::mutex> lock(pl->settingsMutex);
    pl->aeEnable = 1;
  }
  // Auto exposure and settings changes keep going for as long as frames are processed, so the
  // frame thread's commits of staged settings overlap both.
  constexpr int kFrames = 200;
  std::atomic<bool> done{false};
  std::thread grab([&] {
    std::vector<uint8_t> frame(64 * 48);
    for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
      frame.assign(frame.size(), uint8_t(i % 2 ? 30 : 230));  // never settles
      PL_AutoExposure(*pl, frame.data(), nullptr, AeFrameInfo{});
    }
  });
  std::thread frames([&] {
    std::vector<uint8_t> out(PlOutSamples<uint8_t>(64, 48, 3));
    for (int i = 0; i < kFrames; ++i) {
      auto raw = PlTestScene<uint8_t>(1, 64, 48, 8, false, uint32_t(i));
      PlProcessRaw8(pl.get(), raw.data(), out.data(), nullptr, nullptr, 1, false, nullptr);
    }
    done = true;
  });
  for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
    PlStage(*pl, 0, [&](Pipeline8& s) {
      const uint32_t rect[4] = {uint32_t(1000000 + 10000 * (i % 100)), 2000000, 8000000, 9000000};
      std::copy(rect, rect + 4, s.aeRect);
      PlClipRect(s, &s.aeRectPx, s.aeRect);
      s.aePercent = uint8_t(i % 3 ? 0 : 10);
    });
    const int32_t hsb[3] = {i % 90, 128, 0};
    PL_SetHSB(*pl, hsb);
  }
  grab.join();
  frames.join();
  EXPECT_GT(applied.load(), 0);
}

}  // namespace
