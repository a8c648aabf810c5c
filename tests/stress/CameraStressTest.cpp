// Start, stop, settings, triggers, snaps and pulls from several threads at once on one
// camera object. Built also under ThreadSanitizer (NEMBRA_TSAN) by scripts/test.
#include "tests/sdk/api/BaseImplFixture.h"

namespace {
class CameraStressTest : public BaseImplTest {};

// Body of each caller thread. Results are ignored because the calls race with Start and Stop, so
// their outcome depends on timing. Each thread has its own buffer of 12288 bytes, enough for 64x48
// pixels at 32 bits.
void PullLoop(ICam* cam, std::atomic<bool>& done, int t) {
  std::vector<uint8_t> buf(64 * 48 * 4);
  unsigned a, b, c;
  int mode;
  while (!done) {
    cam->WaitImage(0, buf.data(), t == 0 ? 32 : 24, 0, nullptr);
    cam->get_FrameRate(&a, &b, &c);
    cam->put_ExpoCallback(nullptr, &a);
    // Even and odd threads write different values, so the setting keeps changing under the other
    // callers.
    cam->put_RealTime(t % 2);
    cam->get_RealTime(&mode);
    cam->Trigger(1);
    if (t == 0) cam->Snap(0xFFFFFFFFu, 1, 0, 0);
    cam->WaitStillImage(0, buf.data(), 24, -1, nullptr);
    cam->Flush();
  }
}
}  // namespace

TEST_F(CameraStressTest, PullModeStartStopUnderConcurrentCallers) {
  Make();
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  // std::ref is needed because std::thread copies its arguments; the flag has to outlive the
  // threads, which the joins below ensure.
  for (int t = 0; t < 3; ++t) callers.emplace_back(PullLoop, cam, std::ref(done), t);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r,
                         nullptr, 0),
              S_OK);
    // Varies the running time over 1, 2 and 3 ms, so that Stop meets the callers at different
    // points.
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
    if (i % 4 == 0) cam->Pause(1), cam->Pause(0);
    cam->Stop(0);
  }
  // Must come before the joins, as the loops end only when they see it.
  done = true;
  for (auto& c : callers) c.join();
  EXPECT_FALSE(impl->Started());
}

TEST_F(CameraStressTest, PushAndTriggerModesUnderConcurrentCallers) {
  Make();
  // Set before the callers exist, so this write cannot race with them.
  impl->triggerMode_ = 1;  // software trigger: the grab thread waits for the callers' triggers
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) callers.emplace_back(PullLoop, cam, std::ref(done), t);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                         nullptr, 0),
              S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
    cam->Stop(0);
  }
  done = true;
  for (auto& c : callers) c.join();
  EXPECT_FALSE(impl->Started());
}
