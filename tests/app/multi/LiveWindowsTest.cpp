// The live focus-stacking and live stitching windows: their arithmetic in tables, then both
// windows opened from the menus over a camera window of the fake engine, frames pushed, frozen,
// stopped by the command, by an engine error and by the camera going.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/core/MultiImageWindows.h"
#include "app/core/Profile.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/frame/MiscPage.h"
#include "app/frame/OptionsTree.h"
#include "app/frame/PreferencesSheet.h"
#include "app/multi/LibraryCalls.h"
#include "app/view/live/LiveEdfView.h"
#include "app/view/live/LiveStitchView.h"
#include "app/view/live/LiveWindowGeometry.h"
#include "app/shell/SaveDlg.h"
#include "app/view/ViewSaving.h"
#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

// ---- arithmetic ---------------------------------------------------------------------------------

TEST(LiveWindowGeometry, StoredEdfValuesComeIntoTheirRanges) {
  struct Case {
    int stored, percent, corner, method;
  };
  const Case cases[] = {{0, 40, 1, 0},  {1, 35, 1, 1},  {3, 25, 3, 2},  {4, 20, 4, 2},
                        {6, 10, 4, 2},  {7, 25, 4, 2},  {9, 25, 4, 2},  {-1, 25, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(live::EdfInsetPercent(c.stored), c.percent) << c.stored;
    EXPECT_EQ(live::EdfCorner(c.stored), c.corner) << c.stored;
    EXPECT_EQ(live::EdfMethod(c.stored), c.method) << c.stored;
  }
}

TEST(LiveWindowGeometry, InsetOfEachCornerKeepsTheLiveAspect) {
  // Client 800 x 600, 25 %: 200 wide, 150 high for a 4:3 picture (MulDiv rounds).
  const live::Rect expected[] = {{0, 450, 200, 600}, {600, 450, 800, 600}, {0, 0, 200, 150}, {600, 0, 800, 150}};
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(live::EdfInsetRect(c, 800, 600, 25, 640, 480), expected[c - 1]) << c;
  EXPECT_EQ(live::EdfInsetRect(7, 800, 600, 25, 640, 480), expected[0]);
  EXPECT_EQ(live::EdfInsetRect(1, 801, 600, 25, 3, 2).Height(), 133);  // 200 * 2 / 3 rounded
  EXPECT_EQ(live::EdfCornerAt(700, 10, 1, 800, 600, 25, 640, 480), 4);
  EXPECT_EQ(live::EdfCornerAt(400, 300, 2, 800, 600, 25, 640, 480), 2);
}

TEST(LiveWindowGeometry, VisibleAndReadPartsOfTheCanvas) {
  struct Case {
    int num, den, px, py;
    live::Rect visible, read;
  };
  // Canvas 400 x 300 of 100 x 75 frames in a client of 200 x 150.
  const Case cases[] = {
      {1, 1, 0, 0, {0, 0, 200, 150}, {0, 0, 250, 187}},
      {1, 1, 100, 60, {100, 60, 300, 210}, {50, 23, 350, 247}},
      {1, 1, 250, 200, {200, 150, 400, 300}, {150, 113, 400, 300}},  // clamped at the far edges
      {2, 1, 300, 200, {150, 100, 250, 175}, {100, 63, 300, 212}},
      {1, 2, 0, 0, {0, 0, 400, 300}, {0, 0, 400, 300}},  // the whole canvas fits
  };
  for (const Case& c : cases) {
    live::StitchViewport v{c.num, c.den, c.px, c.py, 200, 150, 400, 300, 100, 75};
    const live::Rect visible = live::VisibleCanvasRect(v);
    EXPECT_EQ(visible, c.visible) << c.num << "/" << c.den << " at " << c.px << "," << c.py;
    EXPECT_EQ(live::ReadCanvasRect(v, visible), c.read) << c.num << "/" << c.den << " at " << c.px << "," << c.py;
  }
}

TEST(LiveWindowGeometry, FollowingTheFrame) {
  // Canvas 400 x 300, frame 100 x 75, client 200 x 150 at 1:1, scrolled to (0, 0).
  live::StitchViewport v{1, 1, 0, 0, 200, 150, 400, 300, 100, 75};
  int x = -1, y = -1;
  // Frame at (200, 150 from the bottom): top = 300 - 150 - 75 - 1 = 74; centred.
  live::FollowPosition(v, 200, 150, true, x, y);
  EXPECT_EQ(x, 200 - 50);
  EXPECT_EQ(y, 74 - 37);
  // Follow mode off: a frame still inside the client keeps the position.
  live::FollowPosition(v, 50, 200, false, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The whole canvas fits: 0.
  v.cw = 500, v.ch = 400;
  live::FollowPosition(v, 300, 10, true, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // Thresholds: 16 canvas pixels in follow mode, 0 without.
  EXPECT_FALSE(live::StitchFrameMoved(100, 100, 116, 84, true));
  EXPECT_TRUE(live::StitchFrameMoved(100, 100, 117, 100, true));
  EXPECT_TRUE(live::StitchFrameMoved(100, 100, 101, 100, false));
  EXPECT_FALSE(live::StitchFrameMoved(100, 100, 100, 100, false));
  // The frame rectangle in view coordinates at 1:2.
  v = {1, 2, 0, 0, 200, 150, 400, 300, 100, 75};
  EXPECT_EQ(live::StitchFrameRect(v, 200, 150), (live::Rect{100, 37, 150, 75}));
}

TEST(LiveWindowGeometry, ScoreTextHasOneDecimalAndNoneWithoutAScore) {
  EXPECT_EQ(live::StitchScoreText("Match", float(0.005 * 100.0)), "Match: 0.5%");
  EXPECT_EQ(live::StitchScoreText("Match", 87.24f), "Match: 87.2%");
  EXPECT_TRUE(live::StitchScoreText("Match", 0.0f).isEmpty());
  EXPECT_TRUE(live::StitchScoreText("Match", -1.0f).isEmpty());
}

// ---- the windows --------------------------------------------------------------------------------

class LiveWindowsTest : public MainWindowTest {
 protected:
  // Tools > Preferences (the sheet given) turned to its Misc page; null if the sheet has none.
  CMiscPage* ShowMiscPage(QDialog* sheet) {
    auto* prefs = dynamic_cast<CPreferencesSheet*>(sheet);
    if (!prefs) return nullptr;
    for (int i = 0; i < prefs->PageCount(); ++i) {
      if (prefs->PageClass(i) != "CMiscPage") continue;
      prefs->Navigation()->setCurrentRow(i);
      PumpEvents();
      return dynamic_cast<CMiscPage*>(prefs->Page(i));
    }
    return nullptr;
  }
  void SetUp() override {
    MainWindowTest::SetUp();
    TrelvoInit init{};
    init.msgFrameEvent = 1128;
    init.msgEngineEvent = 1131;
    init.msgRecordState = 1126;
    init.msgFrameReady = 2124;
    init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    fake_ = std::make_unique<trelvo::FakeEngine>();
    multi::InitImageLibrary();
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    MainWindowTest::TearDown();
    fake_.reset();
    trelvo_fini();
  }
  CScopeFrame* OpenCamera() {
    ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"cam-1", "Camera A", 1, 0, nullptr}));
    PumpEvents();
    auto* camera = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    if (camera) fake_->PushFrame(1, 2, 3);
    PumpEvents();
    return camera;
  }
  static QWidget* ActiveFrame() {
    QMdiSubWindow* sub = g_mainFrame->MdiArea()->activeSubWindow();
    return sub ? sub->widget() : nullptr;
  }
  // Pumps until the predicate holds (a long limit only against a hang).
  template <class Pred>
  static bool WaitFor(Pred pred, const std::function<void()>& each = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (each) each();
      PumpEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  static std::array<int, 3> FirstPixel(const CScopeView* v) {
    const PackedDib* d = v->Image();
    if (!d) return {-1, -1, -1};
    const uint8_t* p = d->Bits();
    return {p[0], p[1], p[2]};
  }
  Profile& Settings() { return *Env().profile; }

  std::unique_ptr<trelvo::FakeEngine> fake_;
};

TEST_F(LiveWindowsTest, EdfFromTheMenuStacksFreezesAndStopsWhenTheCameraGoes) {
  Settings().WriteInt("EDF", "Size", 0);
  Settings().WriteInt("EDF", "Pos", 9);
  Settings().WriteInt("EDF", "Method", 5);
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  EXPECT_TRUE(State(cmd::kEdf).enabled);
  Command(cmd::kEdf);
  auto* frame = dynamic_cast<CEdfFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CEdfView* v = frame->EdfView();
  ASSERT_TRUE(v->IsLive());
  EXPECT_EQ(g_mainFrame->FrameMode(), CMainFrame::kEdf);
  EXPECT_EQ(v->InsetPercent(), 40);
  EXPECT_EQ(v->Corner(), 4);
  EXPECT_EQ(v->Method(), 2);
  EXPECT_FALSE(v->HasImage());
  EXPECT_FALSE(v->CanEditImage());
  ASSERT_TRUE(v->Image());
  EXPECT_EQ(v->Image()->biWidth, 64);
  // The composite follows the frames.
  EXPECT_TRUE(WaitFor([&] { return FirstPixel(v) == (std::array<int, 3>{30, 60, 90}); },
                      [&] { fake_->PushFrame(30, 60, 90); }));
  // Freeze: enabled, checked while frozen; the composite stays while frames go on.
  CommandState s = State(cmd::kFreeze);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.checked);
  Command(cmd::kFreeze);
  EXPECT_FALSE(v->Running());
  EXPECT_TRUE(State(cmd::kFreeze).checked);
  for (int i = 0; i < 20; ++i) {
    fake_->PushFrame(200, 10, 10);
    PumpEvents();
  }
  EXPECT_EQ(FirstPixel(v), (std::array<int, 3>{30, 60, 90}));
  Command(cmd::kFreeze);
  EXPECT_TRUE(v->Running());
  // The inset is where the camera's picture is drawn: the top-right corner.
  QRect inset;
  EXPECT_EQ(v->GetLiveRegion(inset), 4);
  EXPECT_EQ(inset.right() + 1, v->viewport()->width());
  EXPECT_EQ(inset.top(), 0);
  // The camera window goes: stacking stops, the composite stays as a still that saves.
  camera->CloseFrame(false);
  PumpEvents();
  EXPECT_FALSE(v->IsLive());
  EXPECT_TRUE(v->HasImage());
  EXPECT_TRUE(v->NeedsSaving());
  s = State(cmd::kFreeze);
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(Settings().GetInt("EDF", "Pos", 0), 4);
}

TEST_F(LiveWindowsTest, EdfInsetDragsToAnotherCornerAndAKeyLeavesItInPlace) {
  Settings().WriteInt("EDF", "Pos", 1);
  Settings().WriteInt("EDF", "Size", 3);
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kEdf);
  auto* frame = dynamic_cast<CEdfFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CEdfView* v = frame->EdfView();
  const live::Rect bottomLeft = v->InsetRect(1), topRight = v->InsetRect(4);
  ASSERT_FALSE(bottomLeft.IsEmpty());
  const QPoint from(bottomLeft.left + 2, bottomLeft.bottom - 2), to(topRight.right - 2, topRight.top + 2);
  // A key during the drag gives it up.
  Press(v, from);
  EXPECT_TRUE(v->Dragging());
  Move(v, to);
  EXPECT_EQ(v->DragTarget(), 4);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, {});
  QApplication::sendEvent(v, &key);
  EXPECT_FALSE(v->Dragging());
  Release(v, to);
  EXPECT_EQ(v->Corner(), 1);
  // A drag to the top-right corner moves the inset there; the stop stores it.
  Press(v, from);
  Move(v, to);
  Release(v, to);
  EXPECT_EQ(v->Corner(), 4);
  EXPECT_FALSE(v->Dragging());
  // The Misc page's change of size reaches the window at once.
  Settings().WriteInt("EDF", "Size", 6);
  EnvService<core::MultiImageWindows>()->EdfSizeChanged();
  PumpEvents();
  EXPECT_EQ(v->InsetPercent(), 10);
  // The command again stops live stacking.
  Command(cmd::kEdf);
  EXPECT_FALSE(v->IsLive());
  EXPECT_EQ(Settings().GetInt("EDF", "Pos", 0), 4);
}

TEST_F(LiveWindowsTest, EdfEngineOutOfMemoryStopsAndRefusedCloseGoesOnStacking) {
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kEdf);
  auto* frame = dynamic_cast<CEdfFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CEdfView* v = frame->EdfView();
  // Refusing the save question leaves the window stacking.
  script_.answers = {2};  // Cancel
  frame->CloseFrame(true);
  PumpEvents();
  ASSERT_EQ(dynamic_cast<CEdfFrame*>(ActiveFrame()), frame);
  EXPECT_TRUE(v->IsLive());
  EXPECT_TRUE(WaitFor([&] { return FirstPixel(v) == (std::array<int, 3>{5, 6, 7}); },
                      [&] { fake_->PushFrame(5, 6, 7); }));
  // Error 2 from the engine: stopped, the out-of-memory warning, the composite kept.
  script_.shown.clear();
  ui::Post(v, CEdfView::kErrorMessage, 2);
  PumpEvents();
  EXPECT_FALSE(v->IsLive());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  EXPECT_TRUE(script_.shown[0].text == LoText("ids_memoryx86") || script_.shown[0].text == LoText("ids_memory"));
  EXPECT_EQ(FirstPixel(v), (std::array<int, 3>{5, 6, 7}));
  EXPECT_TRUE(v->HasImage());
  // A result or error after the stop is ignored.
  ui::Post(v, CEdfView::kErrorMessage, 3);
  ui::Post(v, CEdfView::kResultMessage);
  PumpEvents();
  EXPECT_EQ(script_.shown.size(), 1u);
}

TEST_F(LiveWindowsTest, StitchFromTheMenuShowsTheFrameInTheCanvasAndStopsWithTheMosaic) {
  Settings().WriteInt("Stitch", "AutoCrop", 1);
  ASSERT_TRUE(OpenCamera());
  EXPECT_TRUE(State(cmd::kStitch).enabled);
  Command(cmd::kStitch);
  auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CStitchView* v = frame->StitchView();
  ASSERT_TRUE(v->IsLive());
  // A 4W x 4H canvas description with the frame at (2W, 2H) from the bottom, before any progress.
  EXPECT_EQ(v->CanvasWidth(), 256);
  EXPECT_EQ(v->CanvasHeight(), 192);
  ASSERT_TRUE(v->Image());
  EXPECT_EQ(v->Image()->biWidth, 256);
  EXPECT_EQ(v->Progress().frameX, 128);
  EXPECT_EQ(v->Progress().frameY, 96);
  EXPECT_FALSE(v->HasImage());
  EXPECT_FALSE(v->HasDrawableImage());
  EXPECT_TRUE(v->ScoreText().isEmpty());
  // The stitching mode's status panes: the canvas size and the zoom.
  EXPECT_EQ(g_mainFrame->FrameMode(), CMainFrame::kStitch);
  v->UpdateStitchStatus();
  ASSERT_TRUE(g_mainFrame->StatusBarEx()->Pane(152) && g_mainFrame->StatusBarEx()->Pane(154));
  EXPECT_EQ(g_mainFrame->StatusBarEx()->Pane(154)->text(), "256 " + LoText("ids_mul") + " 192");
  EXPECT_EQ(g_mainFrame->StatusBarEx()->Pane(152)->text(),
            QString("%1: %2%").arg(LoText("ids_zoom")).arg(v->ZoomNum() * 100 / v->ZoomDen()));
  // Frames of one picture are placed: state 1 and a score.
  EXPECT_TRUE(WaitFor([&] { return v->Progress().trackState == 1; }, [&] { fake_->PushPattern(false); }));
  EXPECT_GT(v->Progress().matchPercent, 0.0f);
  EXPECT_TRUE(v->ScoreText().startsWith(LoText("ids_srp") + ": "));
  const QImage shot = v->Render();
  EXPECT_FALSE(shot.isNull());
  // Freeze stops the hand-over.
  Command(cmd::kFreeze);
  EXPECT_FALSE(v->Running());
  EXPECT_TRUE(State(cmd::kFreeze).checked);
  Command(cmd::kFreeze);
  // The command again stops and keeps the mosaic, cropped to the placed frames.
  Command(cmd::kStitch);
  EXPECT_FALSE(v->IsLive());
  ASSERT_TRUE(v->HasImage());
  EXPECT_EQ(v->Image()->biWidth, 64);
  EXPECT_EQ(v->Image()->biHeight, 48);
  EXPECT_FALSE(State(cmd::kFreeze).enabled);
}

TEST_F(LiveWindowsTest, StitchWithoutAutoCropKeepsTheWholeCanvasAndStateZeroDrawsNoText) {
  Settings().WriteInt("Stitch", "AutoCrop", 0);
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kStitch);
  auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CStitchView* v = frame->StitchView();
  EXPECT_TRUE(WaitFor([&] { return v->Progress().trackState == 1; }, [&] { fake_->PushPattern(false); }));
  // Frozen: no frame is fed any more, but the engine may still report the one or two it had
  // (a busy machine); each record below is posted again until it is the last one the view took.
  Command(cmd::kFreeze);
  PumpEvents();
  CStitchView::OnState(v, 3);
  constexpr int32_t kMine = -7;  // the engine's records carry 0 there
  auto record = [&](int state, float score) {
    StitchProgressRecord r;
    r.frameX = v->Progress().frameX, r.frameY = v->Progress().frameY;
    r.trackState = state, r.matchPercent = score, r.reserved = kMine;
    ASSERT_TRUE(WaitFor(
        [&] {
          const StitchProgressRecord& last = v->Progress();
          return last.reserved == kMine && last.trackState == state && last.matchPercent == score;
        },
        [&] { ui::Post(v, CStitchView::kProgressMessage, 0, 0, std::make_unique<ui::Boxed<StitchProgressRecord>>(r)); }));
  };
  record(0, 50.0f);
  EXPECT_TRUE(v->ScoreText().isEmpty());
  EXPECT_TRUE(v->NoticeText().isEmpty());
  record(2, 0.5f);
  EXPECT_EQ(v->ScoreText(), LoText("ids_srp") + ": 0.5%");
  EXPECT_EQ(v->NoticeText(), LoText("ids_stitchexpand"));
  record(1, -1.0f);
  EXPECT_TRUE(v->ScoreText().isEmpty());
  Command(cmd::kFreeze);
  Command(cmd::kStitch);
  EXPECT_FALSE(v->IsLive());
  ASSERT_TRUE(v->HasImage());
  EXPECT_EQ(v->Image()->biWidth, 256);
  EXPECT_EQ(v->Image()->biHeight, 192);
}

TEST_F(LiveWindowsTest, ClosingTheStitchWindowKeepsNoResultAndFreesLateRecords) {
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kStitch);
  auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CStitchView* v = frame->StitchView();
  const int windows = int(g_mainFrame->MdiArea()->subWindowList().size());
  // Records still queued when the window goes are freed with their events (LeakSanitizer).
  for (int i = 0; i < 3; ++i)
    ui::Post(v, CStitchView::kProgressMessage, 0, 0,
             std::make_unique<ui::Boxed<StitchProgressRecord>>(StitchProgressRecord{}));
  frame->CloseFrame(false);
  PumpEvents();
  EXPECT_EQ(int(g_mainFrame->MdiArea()->subWindowList().size()), windows - 1);
  // Live stitching may start again on the camera.
  EXPECT_TRUE(State(cmd::kStitch).enabled);
}

// Tools > Preferences, the Misc page's stitching precision, OK: the next live stitching window
// starts its engine with it (the start-up copy of the values is not what it reads).
TEST_F(LiveWindowsTest, PrecisionFromTheMiscPageAppliesToTheNextStitchWindow) {
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  for (int precision : {4, 0}) {
    SCOPED_TRACE(precision);
    bool chosen = false;
    OnModal([&](QDialog* sheet) {
      CMiscPage* page = ShowMiscPage(sheet);
      ASSERT_TRUE(page);
      page->Tree()->SetRadioIndex(page->Item("ids_stitch/ids_precs"), precision);
      chosen = true;
      sheet->findChild<QPushButton*>("1")->click();
    });
    Command(cmd::kPreferences);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Settings().GetInt("Stitch", "Precision", -1), precision);
    g_mainFrame->ActivateDocumentWindow(camera);
    PumpEvents();
    Command(cmd::kStitch);
    auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->StitchView()->EnginePrecision(), precision);
    // The engine tracks with it.
    EXPECT_TRUE(WaitFor([&] { return frame->StitchView()->Progress().trackState == 1; },
                        [&] { fake_->PushPattern(false); }));
    frame->CloseFrame(false);
    PumpEvents();
  }
}

TEST_F(LiveWindowsTest, StopsRacingFramesOnTheEngineThreadAreClean) {
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop.load()) fake_->PushFrame(9, 8, 7);
  });
  for (int round = 0; round < 20; ++round) {
    Command(round % 2 ? cmd::kStitch : cmd::kEdf);
    QWidget* w = ActiveFrame();
    ASSERT_TRUE(dynamic_cast<CEdfFrame*>(w) || dynamic_cast<CStitchFrame*>(w));
    PumpEvents();
    static_cast<CScopeFrame*>(w)->CloseFrame(false);
    PumpEvents();
    g_mainFrame->ActivateDocumentWindow(camera);
    PumpEvents();
  }
  stop = true;
  frames.join();
}

// ---- reached from the menus, as a user reaches them ----------------------------------------------

// The menu bar a camera window shows carries both live windows under Image > Multi-image; each
// opens from its entry, and the live window's bar carries Freeze under Capture, checked while
// frozen.
TEST_F(LiveWindowsTest, LiveWindowsAndFreezeAreTriggeredFromTheMenusTheWindowsShow) {
  InstallCommandStateUpdates(frame_.get());
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  QMenuBar* bar = frame_->menuBar();
  const struct {
    uint32_t id;
    bool edf;
  } entries[] = {{cmd::kEdf, true}, {cmd::kStitch, false}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.id);
    g_mainFrame->ActivateDocumentWindow(camera);
    PumpEvents();
    QStringList path;
    QAction* open = ShowMenuEntry(ShowBarPopup(bar, "idm_image"), e.id, &path);
    ASSERT_TRUE(open);
    EXPECT_EQ(path, QStringList{"idm_multiimage"});
    EXPECT_TRUE(open->isEnabled());
    open->trigger();
    HideBarPopups(bar);
    QWidget* w = ActiveFrame();
    ASSERT_TRUE(e.edf ? dynamic_cast<CEdfFrame*>(w) != nullptr : dynamic_cast<CStitchFrame*>(w) != nullptr);
    auto running = [&] {
      return e.edf ? static_cast<CEdfFrame*>(w)->EdfView()->Running() : static_cast<CStitchFrame*>(w)->StitchView()->Running();
    };
    ASSERT_TRUE(running());
    // Freeze, from the Capture menu of the live window's bar, twice.
    for (bool frozen : {true, false}) {
      QAction* freeze = ShowMenuEntry(ShowBarPopup(bar, "idm_capture"), cmd::kFreeze);
      ASSERT_TRUE(freeze);
      EXPECT_TRUE(freeze->isEnabled());
      EXPECT_EQ(freeze->isChecked(), !frozen);
      freeze->trigger();
      HideBarPopups(bar);
      EXPECT_EQ(running(), !frozen);
    }
    static_cast<CScopeFrame*>(w)->CloseFrame(false);
    PumpEvents();
  }
}

// ---- live focus stacking ------------------------------------------------------------------------

// Frozen, the composite keeps its pixels while the inset goes on showing each new frame.
TEST_F(LiveWindowsTest, FrozenEdfKeepsTheCompositeWhileTheInsetFollowsTheFrames) {
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kEdf);
  auto* frame = dynamic_cast<CEdfFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CEdfView* v = frame->EdfView();
  ASSERT_TRUE(WaitFor([&] { return FirstPixel(v) == (std::array<int, 3>{30, 60, 90}); },
                      [&] { fake_->PushFrame(30, 60, 90); }));
  Command(cmd::kFreeze);
  ASSERT_FALSE(v->Running());
  QRect inset;
  ASSERT_NE(v->GetLiveRegion(inset), 0);
  const QPoint insetPoint = inset.center();
  const QPoint compositePoint = ClientOf(v, QPoint(v->Image()->biWidth / 2, std::abs(v->Image()->biHeight) / 2));
  ASSERT_FALSE(inset.contains(compositePoint));
  ASSERT_TRUE(v->viewport()->rect().contains(compositePoint));
  auto alike = [](QRgb got, QRgb want) {
    return std::abs(qRed(got) - qRed(want)) <= 2 && std::abs(qGreen(got) - qGreen(want)) <= 2 &&
           std::abs(qBlue(got) - qBlue(want)) <= 2;
  };
  // Frame bytes are blue, green, red.
  const struct {
    uint8_t b, g, r;
  } frames[] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
  for (const auto& f : frames) {
    const QRgb want = qRgb(f.r, f.g, f.b);
    QImage shot;
    EXPECT_TRUE(WaitFor(
        [&] {
          shot = v->Render();
          return alike(shot.pixel(insetPoint), want);
        },
        [&] { fake_->PushFrame(f.b, f.g, f.r); }))
        << std::hex << shot.pixel(insetPoint);
    EXPECT_TRUE(alike(shot.pixel(compositePoint), qRgb(90, 60, 30))) << std::hex << shot.pixel(compositePoint);
    EXPECT_EQ(FirstPixel(v), (std::array<int, 3>{30, 60, 90}));
  }
}

// Fails, while it lives, the image allocations of one geometry that the library makes off the
// test's thread, as an exhausted memory would.
class EdfOutOfMemory : public cv::MatAllocator {
 public:
  EdfOutOfMemory(int rows, int cols, int type)
      : rows_(rows), cols_(cols), type_(type), before_(cv::Mat::getDefaultAllocator()) {
    cv::Mat::setDefaultAllocator(this);
  }
  ~EdfOutOfMemory() override { cv::Mat::setDefaultAllocator(before_); }
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    if (!data && dims == 2 && sizes[0] == rows_ && sizes[1] == cols_ && CV_MAT_TYPE(type) == type_ &&
        std::this_thread::get_id() != test_) {
      failures.fetch_add(1);
      CV_Error(cv::Error::StsNoMem, "no memory for the test");
    }
    return before_->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return before_->allocate(u, flags, usage);
  }
  void deallocate(cv::UMatData* u) const override { before_->deallocate(u); }
  mutable std::atomic<int> failures{0};

 private:
  const int rows_, cols_, type_;
  cv::MatAllocator* const before_;
  const std::thread::id test_ = std::this_thread::get_id();
};

// The engine runs out of memory on its own thread: stacking stops with the out-of-memory
// warning and the composite stays as a still image that saves to a file.
TEST_F(LiveWindowsTest, EdfEngineOutOfMemoryLeavesACompositeThatSaves) {
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kEdf);
  auto* frame = dynamic_cast<CEdfFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CEdfView* v = frame->EdfView();
  ASSERT_TRUE(v->IsLive());
  script_.shown.clear();
  {
    // The focus score of a 64 x 48 frame.
    EdfOutOfMemory noMemory(48, 64, CV_32FC1);
    ASSERT_TRUE(WaitFor([&] { return !v->IsLive(); }, [&] { fake_->PushFrame(5, 6, 7); }));
    EXPECT_GT(noMemory.failures.load(), 0);
  }
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  EXPECT_TRUE(script_.shown[0].text == LoText("ids_memoryx86") || script_.shown[0].text == LoText("ids_memory"));
  // Nothing was stacked: the composite is the camera's frame the window started from.
  ASSERT_TRUE(v->HasImage());
  EXPECT_TRUE(v->NeedsSaving());
  EXPECT_EQ(FirstPixel(v), (std::array<int, 3>{1, 2, 3}));
  // Frames after the stop change nothing.
  for (int i = 0; i < 5; ++i) fake_->PushFrame(50, 60, 70);
  PumpEvents();
  EXPECT_EQ(FirstPixel(v), (std::array<int, 3>{1, 2, 3}));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("composite.bmp");
  TheSaveDialogs().saveAs = nullptr;
  OnModal([&](QDialog* d) {
    auto* s = dynamic_cast<CSaveDlg*>(d);
    if (!s) return d->reject();
    ASSERT_TRUE(s->SelectTypeForExtension("bmp"));
    s->OnTypeChange();
    s->selectFile(path);
    s->accept();
  });
  ASSERT_TRUE(v->SaveAs());
  EXPECT_FALSE(v->NeedsSaving());
  FlorixOptions o{};
  BITMAPINFOHEADER* back = Florix_Open(path.toStdU16String().c_str(), &o);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->biWidth, 64);
  EXPECT_EQ(std::abs(back->biHeight), 48);
  ASSERT_EQ(back->biBitCount, 24);
  const uint8_t* p = florix::DibRow(back, 0);
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{1, 2, 3}));
  Florix_Free(back);
}

// Tools > Preferences, the Misc page's inset size, Apply: the live window's inset takes the new
// size while the sheet is still open.
TEST_F(LiveWindowsTest, MiscPageApplyResizesTheInsetAtOnce) {
  Settings().WriteInt("EDF", "Size", 3);
  ASSERT_TRUE(OpenCamera());
  Command(cmd::kEdf);
  auto* frame = dynamic_cast<CEdfFrame*>(ActiveFrame());
  ASSERT_TRUE(frame);
  CEdfView* v = frame->EdfView();
  ASSERT_EQ(v->InsetPercent(), 25);
  const int widthBefore = v->InsetRect(v->Corner()).Width();
  bool applied = false;
  OnModal([&](QDialog* sheet) {
    auto* prefs = dynamic_cast<CPreferencesSheet*>(sheet);
    CMiscPage* page = ShowMiscPage(sheet);
    ASSERT_TRUE(page);
    page->Tree()->SetRadioIndex(page->Item("ids_edf/ids_edfsize"), 6);  // 10 %
    PumpEvents();
    ASSERT_TRUE(prefs->ApplyButton()->isEnabled());
    prefs->ApplyButton()->click();
    PumpEvents();
    applied = v->InsetPercent() == 10;
    sheet->findChild<QPushButton*>("2")->click();
  });
  Command(cmd::kPreferences);
  EXPECT_TRUE(applied);
  EXPECT_EQ(v->InsetPercent(), 10);
  EXPECT_EQ(Settings().GetInt("EDF", "Size", -1), 6);
  EXPECT_LT(v->InsetRect(v->Corner()).Width(), widthBefore);
}

// ---- live stitching -----------------------------------------------------------------------------

class LiveStitchWindowTest : public LiveWindowsTest {
 protected:
  // A live stitching window over the camera, tracking (state 1), then frozen so that only the
  // records a test posts reach it.
  CStitchView* TrackingThenFrozen() {
    if (!OpenCamera()) return nullptr;
    Command(cmd::kStitch);
    auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
    if (!frame) return nullptr;
    CStitchView* v = frame->StitchView();
    if (!WaitFor([&] { return v->Progress().trackState == 1; }, [&] { fake_->PushPattern(false); })) return nullptr;
    Command(cmd::kFreeze);
    PumpEvents();
    return v->Running() ? nullptr : v;
  }
  static void Post(CStitchView* v, int state, int x, int y, float score = 50.0f) {
    StitchProgressRecord r;
    r.canvasWidth = v->CanvasWidth(), r.canvasHeight = v->CanvasHeight();
    r.frameX = x, r.frameY = y;
    r.trackState = state, r.matchPercent = score;
    ui::Post(v, CStitchView::kProgressMessage, 0, 0, std::make_unique<ui::Boxed<StitchProgressRecord>>(r));
    PumpEvents();
  }
};

// The outline around the live picture takes the colour of the tracking state; state 0 draws
// neither outline nor text, even with the canvas-growing notice. The camera's test pattern has
// no pure green, yellow or red, so any such pixel is the outline or its texts.
TEST_F(LiveStitchWindowTest, OutlineColourFollowsTheStateAndStateZeroDrawsNothing) {
  CStitchView* v = TrackingThenFrozen();
  ASSERT_TRUE(v);
  const QRgb green = qRgb(0, 255, 0), yellow = qRgb(255, 255, 0), red = qRgb(255, 0, 0);
  const struct {
    int state;
    QRgb outline;  // 0: none
  } cases[] = {{1, green}, {2, yellow}, {3, red}, {4, yellow}, {0, 0}};
  const int x = v->Progress().frameX, y = v->Progress().frameY;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // A frame the engine was still working on when frozen may report after this record: post
    // it again until it is the one the view holds.
    Post(v, c.state, x, y);
    ASSERT_TRUE(WaitFor([&] { return v->Progress().trackState == c.state; }, [&] { Post(v, c.state, x, y); }));
    CStitchView::OnState(v, 3);
    const QImage shot = v->Render().convertToFormat(QImage::Format_RGB32);
    const live::Rect f = live::StitchFrameRect(v->Viewport(), x, y);
    const QPoint s = v->ScrollPosition();
    const QRect frameRect(f.left - s.x(), f.top - s.y(), f.Width(), f.Height());
    ASSERT_TRUE(shot.rect().adjusted(2, 2, -2, -2).contains(frameRect));
    // Just outside each side of the live picture.
    const QPoint ring[] = {{frameRect.left() - 1, frameRect.center().y()}, {frameRect.right() + 1, frameRect.center().y()},
                           {frameRect.center().x(), frameRect.top() - 1}, {frameRect.center().x(), frameRect.bottom() + 1}};
    if (c.outline) {
      for (QPoint p : ring) EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, c.outline & 0xFFFFFF) << p.x() << "," << p.y();
      continue;
    }
    int marked = 0;
    for (int py = 0; py < shot.height(); ++py)
      for (int px = 0; px < shot.width(); ++px) {
        const QRgb q = shot.pixel(px, py) & 0xFFFFFF;
        marked += q == (green & 0xFFFFFF) || q == (yellow & 0xFFFFFF) || q == (red & 0xFFFFFF);
      }
    EXPECT_EQ(marked, 0);
  }
}

// Frozen, a frame reported far away scrolls nothing; running again, it is followed.
TEST_F(LiveStitchWindowTest, FreezeStopsTheScrolling) {
  CStitchView* v = TrackingThenFrozen();
  ASSERT_TRUE(v);
  // At 4:1 the canvas overflows the client while a frame fits inside it (a frame larger than
  // the client is not followed).
  v->SetZoomRatio(4, 1);
  PumpEvents();
  ASSERT_GE(v->viewport()->width(), 64 * 4);
  ASSERT_GE(v->viewport()->height(), 48 * 4);
  ASSERT_GT(v->horizontalScrollBar()->maximum(), 0);
  ASSERT_GT(v->verticalScrollBar()->maximum(), 0);
  const QPoint before = v->ScrollPosition();
  // The canvas's bottom-left and top-right corners, in turn.
  const QPoint far[] = {{0, 0}, {v->CanvasWidth() - 64, v->CanvasHeight() - 48}};
  for (QPoint p : far) {
    Post(v, 1, p.x(), p.y());
    EXPECT_EQ(v->ScrollPosition(), before);
  }
  Command(cmd::kFreeze);
  ASSERT_TRUE(v->Running());
  // Running, each far frame is followed: towards the bottom-left, then the top-right.
  Post(v, 1, 0, 0);
  const QPoint bottomLeft = v->ScrollPosition();
  EXPECT_NE(bottomLeft, before);
  EXPECT_LE(bottomLeft.x(), before.x());
  EXPECT_GE(bottomLeft.y(), before.y());
  Post(v, 1, far[1].x(), far[1].y());
  EXPECT_GT(v->ScrollPosition().x(), bottomLeft.x());
  EXPECT_LT(v->ScrollPosition().y(), bottomLeft.y());
}

// Any stored "AutoCrop" other than 0 crops the kept mosaic to the placed frames.
TEST_F(LiveWindowsTest, AutoCropOtherThanZeroAndOneCrops) {
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  for (int stored : {5, -1}) {
    SCOPED_TRACE(stored);
    Settings().WriteInt("Stitch", "AutoCrop", stored);
    g_mainFrame->ActivateDocumentWindow(camera);
    PumpEvents();
    Command(cmd::kStitch);
    auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
    ASSERT_TRUE(frame);
    CStitchView* v = frame->StitchView();
    ASSERT_TRUE(WaitFor([&] { return v->Progress().trackState == 1; }, [&] { fake_->PushPattern(false); }));
    Command(cmd::kStitch);
    ASSERT_FALSE(v->IsLive());
    ASSERT_TRUE(v->HasImage());
    EXPECT_EQ(v->Image()->biWidth, 64);
    EXPECT_EQ(v->Image()->biHeight, 48);
    frame->CloseFrame(false);
    PumpEvents();
  }
}

// Stored "Stitch" values out of range come into theirs when a window starts: the precision the
// engine tracks with, and the background of the canvas outside the frames.
TEST_F(LiveWindowsTest, StoredStitchValuesOutOfRangeAreClamped) {
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  Settings().WriteInt("Stitch", "AutoCrop", 0);
  const struct {
    int precision, background, threshold, scrollMode;
    int enginePrecision, fill;
  } cases[] = {{9, 7, 99, 5, 4, 128}, {-3, -4, -2, -1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.precision);
    Settings().WriteInt("Stitch", "Precision", c.precision);
    Settings().WriteInt("Stitch", "Background", c.background);
    Settings().WriteInt("Stitch", "Threshold", c.threshold);
    Settings().WriteInt("Stitch", "ScrollMode", c.scrollMode);
    g_mainFrame->ActivateDocumentWindow(camera);
    PumpEvents();
    Command(cmd::kStitch);
    auto* frame = dynamic_cast<CStitchFrame*>(ActiveFrame());
    ASSERT_TRUE(frame);
    CStitchView* v = frame->StitchView();
    EXPECT_EQ(v->EnginePrecision(), c.enginePrecision);
    ASSERT_TRUE(WaitFor([&] { return v->Progress().trackState == 1; }, [&] { fake_->PushPattern(false); }));
    Command(cmd::kStitch);
    ASSERT_TRUE(v->HasImage());
    ASSERT_EQ(v->Image()->biWidth, 256);
    // A corner of the whole canvas lies outside the frames.
    const uint8_t* corner = v->Image()->Bits();
    EXPECT_EQ((std::array<int, 3>{corner[0], corner[1], corner[2]}), (std::array<int, 3>{c.fill, c.fill, c.fill}));
    frame->CloseFrame(false);
    PumpEvents();
  }
}

// No active camera any more: the live window stops and keeps what it made (one live window runs
// at a time, so each in turn).
TEST_F(LiveWindowsTest, NoActiveCameraStopsTheLiveWindows) {
  CScopeFrame* camera = OpenCamera();
  ASSERT_TRUE(camera);
  for (uint32_t id : {cmd::kEdf, cmd::kStitch}) {
    SCOPED_TRACE(id);
    SetActiveCaptureFrame(camera);
    g_mainFrame->ActivateDocumentWindow(camera);
    PumpEvents();
    ASSERT_TRUE(State(id).enabled);
    Command(id);
    CScopeView* v = nullptr;
    if (auto* edf = dynamic_cast<CEdfFrame*>(ActiveFrame())) {
      ASSERT_TRUE(edf->EdfView()->IsLive());
      v = edf->EdfView();
    } else {
      auto* stitch = dynamic_cast<CStitchFrame*>(ActiveFrame());
      ASSERT_TRUE(stitch);
      ASSERT_TRUE(WaitFor([&] { return stitch->StitchView()->Progress().trackState == 1; },
                          [&] { fake_->PushPattern(false); }));
      v = stitch->StitchView();
    }
    SetActiveCaptureFrame(nullptr);
    PumpEvents();
    const bool live = id == cmd::kEdf ? static_cast<CEdfView*>(v)->IsLive() : static_cast<CStitchView*>(v)->IsLive();
    EXPECT_FALSE(live);
    ASSERT_TRUE(v->HasImage());
    EXPECT_EQ(v->Image()->biWidth, 64);
    EXPECT_TRUE(camera->isVisible());
    v->Frame()->CloseFrame(false);
    PumpEvents();
  }
}

}  // namespace
