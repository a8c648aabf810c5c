// The main window the window tests run in: created, shown, set as the program's main frame,
// with the image windows installed over the test's profile.
#pragma once

#include <QMdiArea>
#include <QMdiSubWindow>

#include <memory>

#include "app/view/ViewEnv.h"
#include "app/core/AppContext.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/count/CountModule.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/shell/StartupContext.h"
#include "app/view/ScopeFrame.h"
#include "tests/app/TestUtil.h"

// Null when the window cannot be created.
inline std::unique_ptr<CMainFrame> MakeShownMainFrame(TempProfile& profile, bool astronomy = false) {
  StartupContext ctx;
  ctx.exeDir = "/nonexistent/bin";
  ctx.astronomy = astronomy;
  // As start-up does, before the frame: the count windows (the result pane too) read and write
  // the same profile.
  if (Env().app) InitCountModule(Env().app->registry, profile.profile.get());
  // So do the measurement layers' export options.
  if (Env().app) InitMeasureLayers(Env().app->registry, profile.profile.get());
  auto frame = std::make_unique<CMainFrame>(ctx);
  if (!frame->Create()) return nullptr;
  g_mainFrame = frame.get();
  Env().app->mainWindow = frame.get();
  frame->resize(900, 700);
  frame->show();
  InstallImageWindows(frame.get(), profile.profile.get(), {astronomy, 0, 0, -1, 8});
  return frame;
}

// Closes every image and live window without asking (a null frame is left alone).
inline void CloseAllFrames(CMainFrame* frame) {
  if (!frame) return;
  for (QMdiSubWindow* s : frame->MdiArea()->subWindowList())
    if (CScopeFrame* f = FrameOf(s)) f->CloseFrame(false);
}
