// Drawing interpolation and the pacing of the frame callback, on pushed frames.
#include "app/engine/Trelvo.h"
#include "tests/FakeClock.h"

#include "tests/sim/trelvo/FakeEngine.h"
#include "tests/app/engine/TestApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// A checkerboard of single black and white pixels written into every frame.
void Checker(void*, void* pixels, int w, int h, int) {
  // Rows are padded to a multiple of four bytes, so a width of 8 gives 24 bytes and a width of 5
  // would give 16.
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) static_cast<uint8_t*>(pixels)[stride * size_t(y) + 3 * size_t(x) + c] = ((x + y) % 2) * 255;
}

// Sets the mode on the source, then draws its current frame over the whole target, so two results
// differ only through the mode.
QImage Draw(TrelvoSource* s, int interp) {
  EXPECT_EQ(trelvo_put_interp(s, interp), 0);
  // 7.5 times: no mode can keep whole pixels.
  QImage target(60, 45, QImage::Format_RGB32);
  // The checkerboard holds no red, so a pixel the draw leaves uncovered fails the colour checks in
  // the test.
  target.fill(Qt::red);
  QPainter p(&target);
  const RECT d{0, 0, 60, 45};
  const TrelvoDrawRecord r{&d, &d, nullptr, 8, 6, 8, 1, 0};
  EXPECT_EQ(trelvo_draw_gdi(s, &p, &r, nullptr), 0);
  return target;
}

TEST(LiveDrawing, InterpolationModesGiveDistinctPixelsOnAScaledUpCheckerboard) {
  TestApp();
  TrelvoInit init{};
  ASSERT_EQ(trelvo_init(&init), 0);
  {
    trelvo::FakeEngine fake({8, 6});
    TrelvoSourceRecord rec{u"cam", u"Camera", 1, 0, nullptr};
    TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
    ASSERT_NE(s, nullptr);
    // The hook is attached before the frame is pushed, so the checkerboard replaces the pushed
    // black.
    ASSERT_EQ(trelvo_frame_pre(s, 1, &Checker, nullptr), 0);
    ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
    ASSERT_EQ(fake.PushFrame(0, 0, 0), 1);
    std::vector<QImage> shown;
    // The index is the mode plus one: shown[1] is mode 0 and shown[4] is mode 3.
    for (int mode = -1; mode <= 4; ++mode) shown.push_back(Draw(s, mode));
    // Nearest keeps pure black and white and no red shows anywhere.
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 60; ++x) {
        const QRgb px = shown[1].pixel(x, y);
        ASSERT_TRUE(px == qRgb(0, 0, 0) || px == qRgb(255, 255, 255)) << x << "," << y;
        // Blending black and white gives greys, where green equals red; the red fill would give 0
        // against 255.
        ASSERT_EQ(qGreen(shown[4].pixel(x, y)), qRed(shown[4].pixel(x, y)));
      }
    EXPECT_EQ(shown[0], shown[1]) << "-1 and 0 are both nearest";
    // Starts at 1 because shown[0] repeats mode 0; the five images left make ten pairs.
    for (size_t a = 1; a < shown.size(); ++a)
      for (size_t b = a + 1; b < shown.size(); ++b) EXPECT_NE(shown[a], shown[b]) << a - 1 << " vs " << b - 1;
    EXPECT_LT(trelvo_put_interp(s, 5), 0);
    EXPECT_LT(trelvo_put_interp(s, -2), 0);
    trelvo_free(s);
  }
  trelvo_fini();
}

std::atomic<int> g_paced{0};
void CountFrame(void*) { ++g_paced; }
void CountHook(void* ctx, void*, int, int, int) { ++*static_cast<int*>(ctx); }

TEST(LivePacing, PacedFrameCallbackKeepsToTheFrameRateWhileEveryFrameIsShown) {
  TestApp();
  EXPECT_EQ(trelvo_get_framerate(), 25u);
  EXPECT_LT(trelvo_set_framerate(0), 0);
  EXPECT_LT(trelvo_set_framerate(10001), 0);
  ASSERT_EQ(trelvo_set_framerate(10), 0);
  EXPECT_EQ(trelvo_get_framerate(), 10u);
  win::FakeClock clock;
  // The clock is a local of this test, so the default is reset at the end, before it goes out of
  // scope.
  win::SetDefaultClock(&clock);
  TrelvoInit init{};
  init.onFrame = &CountFrame;
  ASSERT_EQ(trelvo_init(&init), 0);
  {
    trelvo::FakeEngine fake;
    TrelvoSourceRecord rec{u"cam", u"Camera", 1, 0, nullptr};
    TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
    ASSERT_NE(s, nullptr);
    int hooked = 0;
    ASSERT_EQ(trelvo_frame_inout(s, &CountHook, &hooked, nullptr), 0);
    ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
    // Unpaced: every frame.
    g_paced = 0;
    for (int i = 0; i < 5; ++i, clock.AdvanceMs(10)) fake.PushFrame(1, 2, 3);
    EXPECT_EQ(g_paced.load(), 5);
    // Paced at 10 a second: 50 frames 10 ms apart over 500 ms call it 5 times.
    ASSERT_EQ(trelvo_control_framerate(s, 1), 0);
    g_paced = 0;
    // The clock moves only here, so the 50 frames span five periods of 100 ms, whatever the real
    // speed of the loop.
    for (int i = 0; i < 50; ++i, clock.AdvanceMs(10)) fake.PushFrame(1, 2, 3);
    EXPECT_EQ(g_paced.load(), 5);
    // 5 unpaced frames plus 50 paced ones.
    EXPECT_EQ(hooked, 55) << "frames in between still reach the hooks";
    ASSERT_EQ(trelvo_control_framerate(s, 0), 0);
    g_paced = 0;
    // The clock stands still here, so pacing left on could not let all three through.
    for (int i = 0; i < 3; ++i) fake.PushFrame(1, 2, 3);
    EXPECT_EQ(g_paced.load(), 3);
    trelvo_free(s);
  }
  trelvo_fini();
  win::SetDefaultClock(nullptr);
  // Puts back the rate this test expects at its start, since the setting is made without a source
  // and other tests share the process.
  ASSERT_EQ(trelvo_set_framerate(25), 0);
}

}  // namespace
