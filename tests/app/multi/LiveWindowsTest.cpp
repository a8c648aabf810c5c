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

#include <gtest/gtest.h>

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
#include "app/multi/LiveEdfView.h"
#include "app/multi/LiveStitchView.h"
#include "app/multi/LiveWindowGeometry.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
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
  // Frozen, so only the records below reach the view.
  Command(cmd::kFreeze);
  PumpEvents();
  CStitchView::OnState(v, 3);
  auto record = [&](int state, float score) {
    StitchProgressRecord r;
    r.frameX = v->Progress().frameX, r.frameY = v->Progress().frameY;
    r.trackState = state, r.matchPercent = score;
    ui::Post(v, CStitchView::kProgressMessage, 0, 0, std::make_unique<ui::Boxed<StitchProgressRecord>>(r));
    PumpEvents();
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
      auto* prefs = dynamic_cast<CPreferencesSheet*>(sheet);
      ASSERT_TRUE(prefs);
      int row = -1;
      for (int i = 0; i < prefs->PageCount(); ++i)
        if (prefs->PageClass(i) == "CMiscPage") row = i;
      ASSERT_GE(row, 0);
      prefs->Navigation()->setCurrentRow(row);
      PumpEvents();
      auto* page = dynamic_cast<CMiscPage*>(prefs->Page(row));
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

}  // namespace
