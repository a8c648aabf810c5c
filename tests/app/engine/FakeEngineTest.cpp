/*
 * Drives the engine's C interface with a simulated source and checks what a caller gets back. A
 * pushed frame passes through the engine's image modes, and the tests follow it by a pixel read,
 * by messages to a Qt object and by a draw into an image. The message counts are read after
 * processEvents has run the queued events. Both tests call trelvo_init first, create the fake
 * before opening a source, and free the source before trelvo_fini.
 */
#include "tests/sim/trelvo/FakeEngine.h"
#include "platform/ui/Message.h"

#include "tests/app/engine/TestApp.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class Sink : public QObject, public ui::MessageTarget {
 public:
  Sink() {
    // The comma expression counts the message and makes 0 the handler's result.
    for (UINT m : {2124u, 2125u, 1131u}) OnMessage(m, [this, m](ui::MessageEvent&) { return ++counts[m], 0; });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::map<UINT, int> counts;
};

TEST(FakeEngine, PushedFramesReachHooksViewAndDrawing) {
  TestApp();
  TrelvoInit init{};
  init.msgEngineEvent = 1131;
  init.msgFrameReady = 2124;
  init.msgCaptureDone = 2125;
  ASSERT_EQ(trelvo_init(&init), 0);
  int cameraStandIn = 0;
  trelvo::FakeEngine fake({8, 6, &cameraStandIn});
  Sink view;
  TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, ui::HandleOf(&view), 0, &rec);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(fake.Opened(), std::vector<std::u16string>{u"cam-1"});
  EXPECT_EQ(trelvo_get_interface(s, nullptr), &cameraStandIn);
  EXPECT_EQ(fake.PushFrame(1, 2, 3), 0);  // not started yet
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);

  // The engine's image modes apply to pushed frames too.
  ASSERT_EQ(trelvo_put_negative(s, 1), 0);
  // The arguments are blue, green, red: inverted, 30 gives rgb[0] = 225 and 10 gives rgb[2] = 245.
  EXPECT_EQ(fake.PushFrame(10, 20, 30), 1);
  EXPECT_EQ(fake.PushFrame(10, 20, 30), 1);
  uint16_t rgb[3];
  ASSERT_EQ(trelvo_get_pixel(s, 7, 5, rgb), 0);
  EXPECT_EQ(rgb[0], 225);
  EXPECT_EQ(rgb[2], 245);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.counts[1131], 1);
  EXPECT_EQ(view.counts[2124], 2);  // one per frame

  QImage target(16, 12, QImage::Format_RGB32);
  // Starts black so that a corner the draw missed cannot pass for the frame's colour.
  target.fill(Qt::black);
  {
    // The painter's block ends before the image's pixels are read.
    QPainter p(&target);
    RECT dst{0, 0, 16, 12};
    TrelvoDrawRecord r{&dst, &dst, nullptr, 8, 6, 2, 1, 0};
    EXPECT_EQ(trelvo_draw_gdi(s, &p, &r, nullptr), 0);
  }
  EXPECT_EQ(QColor(target.pixel(15, 11)), QColor(225, 235, 245));
  EXPECT_EQ(fake.PushFrame(10, 20, 30), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.counts[2124], 3);

  ASSERT_GE(trelvo_grab_still(s, 0, 1), 0);
  EXPECT_EQ(fake.PushStill(0, 0, 0), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.counts[2125], 1);
  trelvo_free(s);
  EXPECT_EQ(fake.PushFrame(1, 2, 3), 0);
  trelvo_fini();
}

TEST(FakeEngine, FailedOpenAndStartAreReported) {
  TestApp();
  TrelvoInit init{};
  ASSERT_EQ(trelvo_init(&init), 0);
  {
    trelvo::FakeEngine::Options o;
    o.failOpen = true;
    trelvo::FakeEngine fake(o);
    EXPECT_EQ(trelvo_file(nullptr, nullptr, 0, u"/x/y.avi"), nullptr);
    // The attempt is recorded even though the open returned null.
    EXPECT_EQ(fake.Opened(), std::vector<std::u16string>{u"/x/y.avi"});
  }
  {
    trelvo::FakeEngine::Options o;
    o.startResult = E_ACCESSDENIED;
    trelvo::FakeEngine fake(o);
    TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, u"/x/y.avi");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(trelvo_start(s, 4, 3, 0), E_ACCESSDENIED);
    // A refused start hands back the fake's own result and leaves the state at 0.
    EXPECT_EQ(trelvo_get_state(s), 0);
    trelvo_free(s);
  }
  trelvo_fini();
}

}  // namespace
