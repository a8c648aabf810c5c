// The main frame's toolbar boxes and its table of source requests, offscreen.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/camera/NosepieceInfo.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/frame/MdiTabGroups.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/shell/ToolbarLists.h"
#include "app/core/LengthUnits.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// A receiver that records what is posted to it.
class BoxMessageRecorder : public QWidget, public ui::MessageTarget {
 public:
  explicit BoxMessageRecorder(UINT m) {
    OnMessage(m, [this](ui::MessageEvent& e) {
      got.push_back({e.wParam, e.lParam});
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }
  std::vector<std::pair<WPARAM, LPARAM>> got;
};

class MainFrameBoxesTest : public ::testing::Test {
 protected:
  void Start(bool astronomy) {
    frame_ = MakeShownMainFrame(profile_, astronomy);
    ASSERT_TRUE(frame_);
    boxes_ = TheToolbarBoxes();
    ASSERT_NE(boxes_, nullptr);
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    TheToolbarLists() = ToolbarLists();
    ResetLengthUnitsForTest();
    frame_.reset();
    g_mainFrame = nullptr;
    g_activeCaptureFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  static void Microscopy() {
    ToolbarLists& l = TheToolbarLists();
    ResetLengthUnitsForTest();  // the ten built-in units, texts set here
    win::U16Copy(lengthUnits[0].name, 64, u"Pixel");
    win::U16Copy(lengthUnits[3].name, 64, u"Millimeter");
    win::U16Copy(lengthUnits[4].name, 64, u"Micrometer");
    l.magnifications = {{"4X", "um"}, {"10X", "mm"}, {"", "um"}, {"after the end", "um"}};
    l.currentMagnification = 1;
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  ToolbarBoxes* boxes_ = nullptr;
};

TEST_F(MainFrameBoxesTest, AstronomyTargetAndImageTypeSelections) {
  struct Case {
    QString target, imageType;
    int targetIndex, typeIndex;
  } cases[] = {
      {"M42", "Dark Frame", 1, 2},
      {"NA", "Light Frame", 2, 0},    // "NA" selects the last item
      {"M1", "no such type", 2, 0},   // not in the list: last item; unknown type: item 0
      {"m42", "dark frame", 2, 0},    // exact text only
  };
  for (const Case& c : cases) {
    profile_->WriteString("Settings", "ImageType", c.imageType);
    TearDown();
    TheToolbarLists().targets = {"M31", "M42"};
    TheToolbarLists().currentTarget = c.target;
    Start(true);
    QComboBox* target = boxes_->Box(31456);
    QComboBox* type = boxes_->Box(31022);
    ASSERT_TRUE(target && type);
    EXPECT_EQ(target->count(), 3);
    EXPECT_EQ(target->itemText(2), LoText("ids_na"));
    EXPECT_EQ(target->currentIndex(), c.targetIndex) << c.target.toStdString();
    EXPECT_EQ(type->count(), 5);
    EXPECT_EQ(type->currentIndex(), c.typeIndex) << c.imageType.toStdString();
  }
  // Choices go to the profile; the N/A item stores "NA".
  boxes_->OnTargetChosen(0);
  EXPECT_EQ(profile_->GetString("Settings", "Target", ""), "M31");
  boxes_->OnTargetChosen(2);
  EXPECT_EQ(profile_->GetString("Settings", "Target", ""), "NA");
  EXPECT_EQ(TheToolbarLists().currentTarget, "NA");
  boxes_->OnImageTypeChosen(3);
  EXPECT_EQ(profile_->GetString("Settings", "ImageType", ""), LoText("ids_flatf"));
  boxes_->OnImageTypeChosen(-1);
  EXPECT_EQ(profile_->GetString("Settings", "ImageType", ""), "NA");
  // A changed target list refills the box.
  TheToolbarLists().targets << "NGC 7000";
  TheToolbarLists().currentTarget = "NGC 7000";
  boxes_->FillTargetCombo();
  EXPECT_EQ(boxes_->Box(31456)->currentIndex(), 2);
  // The microscopy boxes are not built here; the go-to button has its menu.
  EXPECT_EQ(boxes_->Box(30232), nullptr);
  ASSERT_NE(boxes_->MenuButton(31457), nullptr);
  EXPECT_EQ(boxes_->MenuButton(31457)->menu()->actions().size(), 2);
}

TEST_F(MainFrameBoxesTest, MicroscopyUnitAndMagnificationBoxes) {
  Microscopy();
  Start(false);
  QComboBox* unit = boxes_->Box(30232);
  QComboBox* mag = boxes_->Box(31075);
  ASSERT_TRUE(unit && mag);
  // The used units; the pixel unit by name alone.
  EXPECT_EQ(unit->count(), 10);
  EXPECT_EQ(unit->itemText(0), "Pixel");
  EXPECT_EQ(unit->itemText(4), "Micrometer (um)");
  // Magnifications up to the first empty name, then N/A.
  ASSERT_EQ(mag->count(), 3);
  EXPECT_EQ(mag->itemText(2), LoText("ids_na"));
  EXPECT_EQ(mag->currentIndex(), 1);
  EXPECT_EQ(boxes_->Box(31456), nullptr);

  // Choosing a magnification selects its calibration unit and tells the live window.
  BoxMessageRecorder live(1138);
  g_activeCaptureFrame = &live;
  boxes_->OnMagnificationChosen(0);
  EXPECT_EQ(live.got, (std::vector<std::pair<WPARAM, LPARAM>>{{0, 1}}));
  g_activeCaptureFrame = nullptr;
  EXPECT_EQ(TheToolbarLists().currentMagnification, 0);
  EXPECT_EQ(currentLengthUnit, 4);
  EXPECT_EQ(unit->currentIndex(), 4);
  // "N/A" leaves no magnification.
  boxes_->OnMagnificationChosen(2);
  EXPECT_EQ(TheToolbarLists().currentMagnification, -1);
  boxes_->SelectMagnificationInCombo();
  EXPECT_EQ(mag->currentIndex(), 2);

  // With a nosepiece its objectives come first; choosing one selects it.
  const NosepieceInfo keptNosepiece = TheNosepieceInfo();
  TheNosepieceInfo() = NosepieceInfo{"ttyS0", "generic", true, {{0, "Obj 5X", "mm"}, {0, "Obj 20X", "um"}}};
  ui::Send(frame_.get(), msg::kMagnificationChanged, 1, 0);
  ASSERT_EQ(mag->count(), 5);
  EXPECT_EQ(mag->itemText(0), "Obj 5X");
  EXPECT_EQ(mag->currentIndex(), 4);  // no magnification: the N/A item
  boxes_->OnMagnificationChosen(0);
  EXPECT_EQ(TheToolbarLists().CurrentObjective(), 0);
  EXPECT_EQ(currentLengthUnit, 3);
  boxes_->OnMagnificationChosen(3);  // second magnification entry
  EXPECT_EQ(TheToolbarLists().currentMagnification, 1);
  TheNosepieceInfo() = keptNosepiece;

  // 1230 with code 17 refills the units, other codes only select.
  lengthUnits[10] = lengthUnits[4];
  lengthUnits[10].kind = 0;
  currentLengthUnit = 0;
  ui::Send(frame_.get(), msg::kUnitsChanged, 5, 0);
  EXPECT_EQ(unit->count(), 10);
  EXPECT_EQ(unit->currentIndex(), 0);
  ui::Send(frame_.get(), msg::kUnitsChanged, 17, 0);
  EXPECT_EQ(unit->count(), 11);

  // A rebuild replaces the boxes rather than adding more.
  boxes_->Rebuild();
  PumpEvents();
  EXPECT_EQ(frame_->MainToolBar()->findChildren<QComboBox*>("cmd_30232").size(), 1);
  ASSERT_NE(boxes_->Box(30232), nullptr);
  EXPECT_EQ(boxes_->Box(30232)->count(), 11);

  // A group button drops down its tools in place of the plain button.
  ASSERT_NE(boxes_->MenuButton(30849), nullptr);
  for (QAction* a : frame_->MainToolBar()->actions()) {
    if (a->data().toUInt() == 30849 && !a->property("replacement").toBool()) {
      EXPECT_FALSE(a->isVisible());
    }
  }
}

TEST_F(MainFrameBoxesTest, FolderCommandsAndGoTo) {
  Start(true);
  QTemporaryDir dir;
  std::vector<QString> opened;
  boxes_->openFolder = [&](const QString& f) {
    opened.push_back(f);
    return true;
  };
  const QString images = dir.filePath("auto/sub");
  boxes_->imageFolder = [&] { return images; };
  boxes_->recordFolder = [&] { return dir.filePath("rec"); };
  ui::Post(frame_.get(), msg::kCommand, 30501);
  PumpEvents();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], images);
  EXPECT_TRUE(QDir(images).exists());  // missing parents are made

  // Go-to: the record folder while recording, the image folder while a time lapse runs.
  bool rec = true, lapse = false;
  boxes_->recording = [&] { return rec; };
  boxes_->timeLapseRunning = [&] { return lapse; };
  QWidget live;
  g_activeCaptureFrame = &live;
  boxes_->OnGoTo();
  rec = false, lapse = true;
  boxes_->OnGoTo();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[1], dir.filePath("rec"));
  EXPECT_EQ(opened[2], images);
  g_activeCaptureFrame = nullptr;
}

TEST_F(MainFrameBoxesTest, CameraAndStreamRequestsOpenSourceWindows) {
  Start(false);
  auto request = [](QString id, QString name) {
    auto r = std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{id, name, 1, 0, nullptr});
    return r;
  };
  const int before = frame_->MdiArea()->subWindowList().size();
  // Incomplete requests open nothing.
  ui::Send(frame_.get(), msg::kCreateLiveWindow, 0, 0, request("", "Cam"));
  ui::Send(frame_.get(), msg::kCreateLiveWindow, 0, 0, request("id", ""));
  EXPECT_EQ(frame_->MdiArea()->subWindowList().size(), before);
  ui::Send(frame_.get(), msg::kCreateLiveWindow, 0, 0, request("usb-1", "Cam A"));
  ASSERT_EQ(frame_->MdiArea()->subWindowList().size(), before + 1);
  CScopeFrame* live = ActiveScopeFrame();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->Kind(), kLive);
  EXPECT_EQ(g_activeCaptureFrame, live);
  PumpEvents();
  EXPECT_EQ(frame_->FrameMode(), CMainFrame::kVideo);

  // While a live window runs, a video request opens nothing.
  ui::Send(frame_.get(), msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>("/v/a.avi"));
  EXPECT_EQ(frame_->MdiArea()->subWindowList().size(), before + 1);
  live->CloseFrame(false);
  PumpEvents();
  ASSERT_EQ(g_activeCaptureFrame, nullptr);
  // A file opens a playback window, a URL a live window.
  ui::Send(frame_.get(), msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>("/v/a.avi"));
  ASSERT_NE(ActiveScopeFrame(), nullptr);
  EXPECT_EQ(ActiveScopeFrame()->Kind(), kPlayback);
  ActiveScopeFrame()->CloseFrame(false);
  PumpEvents();
  ui::Send(frame_.get(), msg::kCreatePlaybackWindow, 0, 1, std::make_unique<ui::Boxed<QString>>("rtsp://h/s"));
  ASSERT_NE(ActiveScopeFrame(), nullptr);
  EXPECT_EQ(ActiveScopeFrame()->Kind(), kLive);
  ActiveScopeFrame()->CloseFrame(false);
  PumpEvents();

  // Messages of subsystems not present are taken and do nothing.
  for (UINT m : {1146u, 1152u, 1155u, 1426u, 2139u}) EXPECT_TRUE(frame_->Handles(m)) << m;
}

TEST_F(MainFrameBoxesTest, TabGroupsSplitMoveAndClose) {
  Start(false);
  MdiTabGroups* g = frame_->TabGroups();
  auto command = [&](uint32_t id) {
    ui::Post(frame_.get(), msg::kCommand, id);
    PumpEvents();
  };
  auto image = [] { return OpenImageWindow(PackedDib::Create(64, 48, 24), nullptr, nullptr, false, 0, true, 1, 1, ""); };
  CScopeView* a = image();
  ASSERT_NE(a, nullptr);
  command(31435);  // a single window makes no group
  EXPECT_EQ(g->Count(), 1);
  CScopeView* b = image();
  CScopeView* c = image();
  ASSERT_TRUE(b && c);
  command(31435);  // the active window (c) goes to a new group below
  ASSERT_EQ(g->Count(), 2);
  EXPECT_EQ(g->Group(1)->subWindowList().size(), 1);
  EXPECT_EQ(ActiveScopeFrame()->View(), c);
  EXPECT_EQ(frame_->MdiArea(), g->Group(1));
  EXPECT_TRUE(frame_->IsViewOnActiveTab(c));
  // The first group keeps one current tab.
  EXPECT_NE(frame_->IsViewOnActiveTab(a), frame_->IsViewOnActiveTab(b));
  command(31436);  // not the other way while groups lie one above the other
  EXPECT_EQ(g->Count(), 2);
  // New windows open in the active group; moving back empties the second group, which goes.
  CScopeView* d = image();
  ASSERT_EQ(d->Frame()->SubWindow()->mdiArea(), g->Group(1));
  command(31437);  // no next group
  EXPECT_EQ(g->Count(), 2);
  command(31438);
  EXPECT_EQ(d->Frame()->SubWindow()->mdiArea(), g->Group(0));
  EXPECT_EQ(g->Count(), 2);
  frame_->MdiArea()->setActiveSubWindow(d->Frame()->SubWindow());
  command(31436);
  EXPECT_EQ(g->Count(), 2);  // still split horizontally
  // Close All reaches every group; the extra group goes with its last window.
  // Close All asks once for the unsaved images of every group; "No to All" closes them all.
  ui::ScriptedPrompter script;
  script.answers = {ui::IDNO};
  ui::ScopedPrompter prompter(script);
  command(30208);
  PumpEvents();
  EXPECT_EQ(script.shown.size(), 1u);
  EXPECT_TRUE(g->AllSubWindows().isEmpty());
  EXPECT_EQ(g->Count(), 1);
}

TEST(DeviceChangeTimers, EveryEventAddsOneRescanPerDelay) {
  DeviceChangeTimers t;
  std::vector<std::pair<int, int>> started;
  std::vector<int> killed, rescans;
  t.startTimer = [&](int id, int ms) { started.push_back({id, ms}); };
  t.killTimer = [&](int id) { killed.push_back(id); };
  t.postRescan = [&](int id) { rescans.push_back(id); };

  t.OnDeviceChange(DeviceChangeTimers::kArrival);
  EXPECT_EQ(started, (std::vector<std::pair<int, int>>{{1168, 500}}));
  t.OnTimer(1168);
  EXPECT_EQ(rescans, std::vector<int>{1168});
  EXPECT_EQ(killed, std::vector<int>{1168});

  // Two removals in a row: the timers start once and each fires twice.
  started.clear(), rescans.clear(), killed.clear();
  t.OnDeviceChange(DeviceChangeTimers::kRemoveComplete);
  t.OnDeviceChange(DeviceChangeTimers::kNodesChanged);
  EXPECT_EQ(started, (std::vector<std::pair<int, int>>{{1164, 300}, {1165, 600}, {1166, 1200}}));
  EXPECT_EQ(t.Counter(1164), 2);
  t.OnTimer(1164);
  EXPECT_TRUE(killed.empty());
  t.OnTimer(1164);
  EXPECT_EQ(killed, std::vector<int>{1164});
  EXPECT_EQ(rescans, (std::vector<int>{1164, 1164}));
  // Other events and unknown timers do nothing.
  started.clear();
  t.OnDeviceChange(0x8001);
  t.OnTimer(99);
  EXPECT_TRUE(started.empty());
}

}  // namespace
