// Screenshots of the live focus-stacking window with its inset and of the live stitching window
// during a pan, over a camera window of the fake engine, drawn on a virtual screen.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/core/CommandIds.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/multi/LibraryCalls.h"
#include "app/view/live/LiveEdfView.h"
#include "app/view/live/LiveStitchView.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Message.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "tests/sim/trelvo/PanScene.h"

namespace {

QWidget* LiveShotActiveFrame(CMainFrame* main) {
  QMdiSubWindow* sub = main->MdiArea()->activeSubWindow();
  return sub ? sub->widget() : nullptr;
}

// Frames until the predicate holds (a long limit only against a hang).
template <class Pred>
bool LiveShotFrames(trelvo::FakeEngine& fake, Pred pred) {
  for (int i = 0; i < 4000 && !pred(); ++i) {
    fake.PushPattern(false);
    PumpEvents();
  }
  return pred();
}

// Frames cut from the pan scene at (left, top) until the live stitching window has placed one
// there: the canvas position (from the bottom) moved by the pan from the first frame's place.
bool LiveShotPanTo(trelvo::FakeEngine& fake, CStitchView* v, int left, int top, int expectX, int expectY) {
  for (int i = 0; i < 4000; ++i) {
    const StitchProgressRecord& p = v->Progress();
    if (p.trackState == 1 && std::abs(p.frameX - expectX) <= 2 && std::abs(p.frameY - expectY) <= 2) return true;
    trelvo::PushPanFrame(fake, left, top);
    PumpEvents();
  }
  return false;
}

}  // namespace

int RunLiveWindowShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> main = MakeShownMainFrame(profile);
  if (!main) return 2;
  main->resize(1000, 760);
  TrelvoInit init{};
  init.msgFrameEvent = 1128;
  init.msgEngineEvent = 1131;
  init.msgRecordState = 1126;
  init.msgFrameReady = 2124;
  init.msgCaptureDone = 2125;
  if (trelvo_init(&init) != 0) return 3;
  int rc = 0;
  {
    trelvo::FakeEngine::Options options;
    options.width = 320, options.height = 240;
    trelvo::FakeEngine fake(options);
    multi::InitImageLibrary();
    ui::Post(main.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"cam-1", "Camera A", 1, 0, nullptr}));
    PumpEvents();
    fake.PushPattern(false);
    PumpEvents();
    ui::Post(main.get(), msg::kCommand, cmd::kEdf);
    PumpEvents();
    auto* edf = dynamic_cast<CEdfFrame*>(LiveShotActiveFrame(main.get()));
    if (!edf) rc = 4;
    else if (!LiveShotFrames(fake, [&] { return edf->EdfView()->Image() && edf->EdfView()->Image()->Bits()[3] != 0; }))
      rc = 5;
    else if (!edf->grab().save(dir + "/live-edf.png")) rc = 6;
    if (edf) edf->CloseFrame(false);
    PumpEvents();
    if (rc == 0) {
      if (QWidget* camera = g_activeCaptureFrame) g_mainFrame->ActivateDocumentWindow(camera);
      PumpEvents();
      ui::Post(main.get(), msg::kCommand, cmd::kStitch);
      PumpEvents();
      auto* stitch = dynamic_cast<CStitchFrame*>(LiveShotActiveFrame(main.get()));
      if (!stitch) rc = 7;
      else {
        // A pan to the right, then up the slide: the mosaic grows as the stage moves.
        const int w = 320, h = 240, left = 400, top = 600;
        CStitchView* v = stitch->StitchView();
        if (!LiveShotPanTo(fake, v, left, top, 2 * w, 2 * h)) rc = 8;
        for (int step = 1; step <= 6 && rc == 0; ++step)
          if (!LiveShotPanTo(fake, v, left + 64 * step, top, 2 * w + 64 * step, 2 * h)) rc = 10;
        for (int step = 1; step <= 4 && rc == 0; ++step)
          if (!LiveShotPanTo(fake, v, left + 384, top - 48 * step, 2 * w + 384, 2 * h + 48 * step)) rc = 11;
        // The canvas grew to the right and upwards.
        if (rc == 0 && (v->CanvasWidth() <= 4 * w || v->CanvasHeight() <= 4 * h)) rc = 12;
      }
      if (rc == 0) {
        for (int i = 0; i < 10; ++i) PumpEvents();
        if (!stitch->grab().save(dir + "/live-stitch.png")) rc = 9;
      }
    }
    CloseAllFrames(main.get());
    PumpEvents();
  }
  trelvo_fini();
  main.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
  return rc;
}

TEST(LiveWindowShots, FocusStackingWithItsInsetAndStitchingAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-live-window-shots", dir.path()}, 120000), 0);
  for (const char* name : {"live-edf.png", "live-stitch.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 200);
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
}
