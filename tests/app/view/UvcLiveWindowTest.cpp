// A USB video camera from the device menu to a live window, through the real capture engine
// against a simulated camera behind its video device nodes; a screenshot of it on a virtual
// screen (this binary started with "--child-uvc-shot png").
#include "tests/ChildProcess.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "app/view/ViewEnv.h"
#include "app/core/AppContext.h"
#include "app/view/ScopeView.h"
#include "tests/sim/v4l2/SimV4l2.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

int UvcWindowShot(const char* png) {
  auto cam = std::make_shared<trelvo::sim::SimV4l2Camera>();
  trelvo::sim::InstallV4l2({cam});
  char tmpl[] = "/tmp/quarvel-uvc.XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  int result = 0;
  {
    TempProfile profile;
    const std::filesystem::path library = NEMBRA_LIB_PATH;
    StartupContext ctx;
    ctx.exeDir = library.parent_path();
    ctx.identity.kestrix = QString::fromStdString(library.filename().string());
    ctx.oem.uvc = true;
    auto frame = std::make_unique<CMainFrame>(ctx);
    auto run = [&]() -> int {
      CHILD_CHECK(frame->Create(), 2);
      g_mainFrame = frame.get();
      Env().app->mainWindow = frame.get();
      frame->resize(1000, 700);
      frame->show();
      InstallImageWindows(frame.get(), profile.profile.get(), {false, 0, 0, -1, 8});
      // The camera is in the first device list, as a UVC camera of the engine.
      int index = -1;
      CHILD_CHECK(WaitFor([&] {
                    const auto& list = TheDeviceList().Entries();
                    for (size_t i = 0; i < list.size(); ++i)
                      if (list[i].kind == 3 && list[i].id == "usb-0000:00:14.0-1") index = int(i);
                    return index >= 0;
                  }),
                  3);
      ui::Post(frame.get(), msg::kCommand, kFirstCameraCommand + uint32_t(index));
      CScopeFrame* live = nullptr;
      CHILD_CHECK(WaitFor([&] {
                    live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
                    return live && live->EngineSource() && trelvo_get_state(live->EngineSource()) == 1;
                  }),
                  4);
      CHILD_CHECK(live->SourceKind() == 3, 5);
      CHILD_CHECK(WaitFor([&] { return cam->FramesDelivered() >= 15; }), 6);
      int w = 0, h = 0;
      CHILD_CHECK(trelvo_video_size(live->EngineSource(), &w, &h) && w == 640 && h == 480, 7);
      // The view paints the camera's picture: many colours in its live image rectangle.
      PumpEvents();
      const QRect rect = live->View()->LiveImageRect();
      CHILD_CHECK(rect.width() > 100 && rect.height() > 50, 8);
      const size_t colours = DistinctColours(live->View()->Render().copy(rect));
      if (colours < 64) std::fprintf(stderr, "live view: %zu colours\n", colours);
      CHILD_CHECK(colours >= 64, 9);
      if (png) CHILD_CHECK(frame->grab().toImage().save(QString::fromLocal8Bit(png), "PNG"), 10);
      live->CloseFrame(false);
      CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 11);
      return 0;
    };
    result = run();
    frame.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  std::filesystem::remove_all(dir);
  trelvo::sim::UseKernelV4l2();
  return result;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunUvcShotChild(const char* png) { return UvcWindowShot(png); }

TEST(UvcLiveWindow, ScreenshotOfAUvcCameraWindowOnAVirtualScreen) {
  const QString png = QString(QUARVEL_BUILD_DIR) + "/uvc-live-window.png";
  QFile::remove(png);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-uvc-shot", png}, 120000), 0);
  QImage shot(png);
  ASSERT_FALSE(shot.isNull()) << png.toStdString();
  EXPECT_GE(shot.width(), 600);
  EXPECT_GE(shot.height(), 400);
  // The camera's gradients fill the window: far more than the frame's flat colours.
  EXPECT_GE(DistinctColours(shot), 256u);
}
