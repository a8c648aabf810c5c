// The program as a user starts it: the whole start-up with the shipped, signed default vendor
// configuration and the camera libraries beside it, the simulated GigE camera on loopback, on a
// virtual X screen. The camera must be in the main frame's device list, open from its command and
// show live frames. Runs as this binary started with "--child-started-program" under Xvfb.
#include "TestPaths.h"
#include <QComboBox>  // ChildFrames.h keeps a pointer to one
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/frame/CameraList.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/App.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "tests/ChildProcess.h"
#include "tests/app/ProgramRoot.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

// The steps inside the running program: 0, or the number of the check that failed.
int DriveStartedProgram(gige::sim::SimGigeCamera& sim) {
  CHILD_CHECK(g_mainFrame != nullptr && g_mainFrame->isVisible(), 10);
  int index = -1;
  CHILD_CHECK(WaitFor([&] {
                const auto& list = TheDeviceList().Entries();
                for (size_t i = 0; i < list.size(); ++i)
                  if (list[i].id == "~SIMCAM1") index = int(i);
                return index >= 0;
              }),
              11);
  ui::Post(g_mainFrame, msg::kCommand, kFirstCameraCommand + uint32_t(index));
  CScopeFrame* live = nullptr;
  const bool running = WaitFor([&] {
    live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    return live && live->EngineSource() && trelvo_get_state(live->EngineSource()) == 1;
  });
  if (!running) PrintLiveState(live, sim);
  CHILD_CHECK(running, 12);
  CHILD_CHECK(WaitFor([&] { return sim.connected() && sim.streaming(); }), 13);
  FrameCounter frames(live->View());
  CHILD_CHECK(WaitFor([&] { return frames.frames >= 5; }), 14);

  // The window shows the camera's picture, not an empty or black rectangle.
  const QRect rect = live->View()->LiveImageRect();
  CHILD_CHECK(rect.width() > 100 && rect.height() > 50, 15);
  const QImage shown = live->View()->Render().copy(rect);
  std::set<QRgb> colours;
  uint64_t black = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb c = shown.pixel(x, y) & 0xFFFFFF;
      colours.insert(c);
      black += c == 0;
    }
  if (colours.size() < 16) std::fprintf(stderr, "live window: %zu colours\n", colours.size());
  CHILD_CHECK(colours.size() >= 16 && black * 2 < uint64_t(shown.width()) * uint64_t(shown.height()), 16);

  // Closing the window releases the camera before the program ends.
  live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 17);
  CHILD_CHECK(WaitFor([&] { return !sim.connected(); }), 18);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunStartedProgramChild() {
  QTemporaryDir root;
  CHILD_CHECK(root.isValid(), 2);
  QDir d(root.path());
  const int prepared = PrepareProgramRoot(d);
  CHILD_CHECK(prepared == 0, prepared);

  // The camera answers from a thread of this process, which a loaded machine can hold back for
  // longer than the library's default control time-out allows: the host waits as long as its
  // settings let it.
  CHILD_CHECK(gige::sim::WritePatientHostSettings(d.filePath("nembra/machine.ini").toStdString()), 6);
  // What scripts/run does: the simulated camera on a free loopback port, named to the library.
  gige::sim::SimGigeCamera sim{gige::sim::SimGigeCamera::Options{}};
  sim.SetAutoStream(true);
  qputenv("NEMBRA_GIGE_SIM", ("127.0.0.1:" + std::to_string(sim.discoveryPort())).c_str());

  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  int result = 1;
  {
    CApp app(d.filePath("bin/quarvel").toStdString());
    QTimer::singleShot(0, [&] {
      result = DriveStartedProgram(sim);
      QCoreApplication::quit();
    });
    CHILD_CHECK(app.Run({"quarvel"}) == 0, 4);
  }
  for (const auto& m : prompter.shown) std::fprintf(stderr, "message shown: %s\n", m.text.toUtf8().constData());
  CHILD_CHECK(prompter.shown.empty(), 5);
  return result;
}

TEST(StartedProgram, OpensTheSimulatedCameraFromItsDeviceListAndShowsItLive) {
  EXPECT_EQ(RunSelfUnderXvfb({"--child-started-program"}, 120000), 0);
}

// Entry of the child program that leaves by File > Exit with an edited image (see Main.cpp):
// answered "No", the program ends without saving. 0 when it ended that way.
int RunExitAnsweredNoChild() {
  QTemporaryDir root;
  CHILD_CHECK(root.isValid(), 2);
  QDir d(root.path());
  const int prepared = PrepareProgramRoot(d);
  CHILD_CHECK(prepared == 0, prepared);
  const QString png = d.filePath("grey8.png");
  QImage grey(16, 12, QImage::Format_Grayscale8);
  grey.fill(90);
  CHILD_CHECK(grey.save(png), 3);
  const QByteArray before = [&] {
    QFile f(png);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();

  ui::ScriptedPrompter prompter;
  prompter.answers = {ui::IDNO};
  ui::ScopedPrompter scoped(prompter);
  int steps = 1;
  {
    CApp app(d.filePath("bin/quarvel").toStdString());
    QTimer::singleShot(0, [&] {
      CScopeView* view = nullptr;
      OpenImageFile(png);
      if (!WaitFor([&] {
            CScopeFrame* f = ActiveScopeFrame();
            view = f ? f->View() : nullptr;
            return view && view->Image();
          }))
        return;
      ui::Post(g_mainFrame, msg::kCommand, 30895);  // Image > Invert
      if (!WaitFor([&] { return view->NeedsSaving(); })) return;
      // File > Exit from the menu bar.
      for (QAction* top : g_mainFrame->menuBar()->actions())
        for (QAction* a : top->menu() ? top->menu()->actions() : QList<QAction*>())
          if (a->data().toUInt() == 57665) {
            steps = 0;
            a->trigger();
            return;
          }
    });
    // Returns only when the program has ended.
    CHILD_CHECK(app.Run({"quarvel"}) == 0, 4);
  }
  CHILD_CHECK(steps == 0, 5);
  CHILD_CHECK(prompter.shown.size() == 1, 6);  // the one save question
  QFile f(png);
  CHILD_CHECK(f.open(QIODevice::ReadOnly) && f.readAll() == before, 7);  // nothing saved
  return 0;
}

TEST(StartedProgram, ExitAnsweredNoWithAnEditedImageEndsTheProgram) {
  EXPECT_EQ(RunSelfUnderXvfb({"--child-exit-no"}, 120000), 0);
}
