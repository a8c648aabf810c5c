// The menus and status panes over a live camera window among others: the simulated network
// camera streams in one tab while the user switches between it, an image and the browser by the
// tab bar, Ctrl+Tab and a modal dialog. Each run is a fresh program (this binary started with
// "--child-live-tabs").
#include "app/frame/FoldersPane.h"
#include "app/frame/MainFrame.h"
#include "app/frame/StatusBar.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/core/CommandIds.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/DibHelpers.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the window in front should bring: the Process menu of a still image or not, and its panes.
bool ShowsItsOwnMode(CMainFrame& frame, const char* how) {
  QMdiSubWindow* current = frame.MdiArea()->currentSubWindow();
  if (!current) return false;
  bool wantProcess = false;
  std::vector<uint32_t> want;
  if (auto* f = dynamic_cast<CScopeFrame*>(current->widget())) {
    wantProcess = !IsLiveKind(f->Kind());
    want = wantProcess ? std::vector<uint32_t>{149, 154, 283, 152, 156, 31259, 158}
                       : std::vector<uint32_t>{140, 31263, 173, 147, 31262, 31259, 31260};
  } else if (dynamic_cast<CBrowseFrame*>(current->widget())) {
    want = {141, 144, 142};
  }
  bool process = false;
  for (QAction* a : frame.menuBar()->actions()) process |= a->text() == LoText("idm_process");
  const bool ok = process == wantProcess && frame.StatusBarEx()->PaneIds() == want;
  if (!ok) std::fprintf(stderr, "%s: %s shows the wrong menus or panes\n", how, current->widget()->metaObject()->className());
  return ok;
}

int LiveTabsSession() {
  SimCameraSession session;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.Open(1100, 800)) return failed;
  CMainFrame& frame = *session.frame;
  CHILD_CHECK(WaitFor([&] { return ShowsItsOwnMode(frame, "the new live window"); }, 20000), 10);
  CHILD_CHECK(OpenImageWindow(Image(64, 48, 24), nullptr, nullptr, false, 0, true, 1, 1, "*still"), 11);
  PumpEvents();
  CHILD_CHECK(ShowsItsOwnMode(frame, "the new image window"), 12);
  InstallFoldersPane(&frame);
  ui::Post(&frame, msg::kCommand, cmd::kBrowse);
  PumpEvents();
  CHILD_CHECK(TheBrowseFrame() && ShowsItsOwnMode(frame, "the browser"), 13);

  QTabBar* tabs = frame.MdiArea()->findChild<QTabBar*>();
  CHILD_CHECK(tabs && tabs->count() == 3, 20);
  for (int i : {0, 1, 0, 2, 1, 2, 0}) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    PumpEvents();
    CHILD_CHECK(ShowsItsOwnMode(frame, "a click on a tab"), 21);
  }
  for (int i = 0; i < 3; ++i) {
    QWidget* focused = QApplication::focusWidget();
    CHILD_CHECK(focused, 30);
    QTest::keyClick(focused, Qt::Key_Tab, Qt::ControlModifier);
    PumpEvents();
    CHILD_CHECK(ShowsItsOwnMode(frame, "Ctrl+Tab"), 31);
  }
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    PumpEvents();
    OnModal([](QDialog* d) { d->reject(); });
    ui::Post(&frame, msg::kCommand, cmd::kAppAbout);
    PumpEvents();
    CHILD_CHECK(ShowsItsOwnMode(frame, "the About box closed"), 40);
  }
  CHILD_CHECK(script.shown.empty(), 50);
  session.live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 90);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunLiveTabsChild() { return LiveTabsSession(); }

TEST(LiveTabs, MenusAndPanesFollowTheTabBetweenACameraAnImageAndTheBrowser) {
  EXPECT_EQ(RunSelfOffscreen({"--child-live-tabs"}, 120000), 0) << "the session crashed or did not end";
}
