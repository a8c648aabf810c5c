// The camera pane in the real main frame: the options command opens the preferences sheet at
// the general options page of the edition, a style change reaches the sections' colours, and a
// live view's engine events reach the sections that re-read.
#include <QAbstractButton>
#include <QApplication>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraPane.h"
#include "app/camera/TaskGroupPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/PreferencesSheet.h"
#include "app/widgets/Styles.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

class CameraPaneFrameTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_, GetParam());
    ASSERT_TRUE(frame_);
    pane_ = TheCameraPaneObject();
    ASSERT_NE(pane_, nullptr);
  }
  void TearDown() override {
    InstallUiStyle(0);
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  TempProfile profile_;
  ui::ScriptedPrompter script_;
  ui::ScopedPrompter scope_{script_};
  std::unique_ptr<CMainFrame> frame_;
  CCameraPane* pane_ = nullptr;
};

TEST_P(CameraPaneFrameTest, OptionsCommandOpensTheSheetAtTheGeneralOptionsOverTheMainFrame) {
  QString shownClass;
  int shownIndex = -1;
  QWidget* parent = nullptr;
  QTimer::singleShot(0, [&] {
    auto* sheet = dynamic_cast<CPreferencesSheet*>(QApplication::activeModalWidget());
    if (!sheet) return;
    shownIndex = sheet->Pages()->currentIndex();
    shownClass = sheet->PageClass(shownIndex);
    parent = sheet->parentWidget();
    sheet->reject();
  });
  pane_->OnContextMenuCommand(30242);
  EXPECT_EQ(shownIndex, GetParam() ? 8 : 7);
  EXPECT_EQ(shownClass, "CMiscPage");
  EXPECT_EQ(parent, frame_.get());
}

TEST_P(CameraPaneFrameTest, StyleChangeGivesEverySectionAndItsButtonsTheNewFaceColour) {
  InstallUiStyle(0);
  frame_->ApplyStyleColors();
  // The sections of the pane's groups (the layout of a fresh profile).
  std::vector<QWidget*> sections;
  for (int g = 1; g < pane_->Tasks()->GroupCount(); ++g)
    if (QWidget* w = pane_->Tasks()->GroupWindow(g)) sections.push_back(w);
  ASSERT_FALSE(sections.empty());
  const QColor light = FromColorRef(GetStyleFaceColor());

  InstallUiStyle(kStyleObsidianBlack);
  const QColor dark = FromColorRef(GetStyleFaceColor());
  ASSERT_NE(dark, light);
  frame_->ApplyStyleColors();
  int buttons = 0;
  for (QWidget* s : sections) {
    EXPECT_EQ(s->palette().color(QPalette::Window), dark) << s->objectName().toStdString();
    for (QAbstractButton* b : s->findChildren<QAbstractButton*>()) {
      EXPECT_EQ(b->palette().color(QPalette::Window), dark) << s->objectName().toStdString();
      ++buttons;
    }
  }
  EXPECT_GT(buttons, 0);
}

// The engine's correction and level events of an SDK camera's live view: each reaches the one
// section that re-reads, and the level event reads the levels before it shows them; a sam
// device's event bits reach the pane.
TEST(CameraPaneFrameEvents, EngineEventsOfALiveViewReachTheSectionsThatReRead) {
  using namespace panetest;
  Registration reg;  // test sections under every class name, made by the main frame's pane
  TempProfile profile;
  auto main = MakeShownMainFrame(profile);
  ASSERT_TRUE(main);
  CCameraPane* pane = TheCameraPaneObject();
  ASSERT_NE(pane, nullptr);
  const std::pair<const char*, int> sections[] = {{"CCameraFfcDlg", 1565}, {"CCameraDfcDlg", 1348},
                                                  {"CCameraFpncDlg", 1744}, {"CCameraHistogramDlg", 127},
                                                  {"CCameraWBTemptintDlg", 1357}, {"CCameraWBRgbgainDlg", 1357},
                                                  {"CCameraWBSamDlg", 1647}};
  for (const auto& [cls, templateId] : sections) ASSERT_NE(RefreshedSection(*pane, cls, templateId), nullptr) << cls;
  TrelvoInit init{};
  ASSERT_EQ(trelvo_init(&init), 0);
  auto engine = std::make_unique<trelvo::FakeEngine>();
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_NE(live, nullptr);
  TrelvoSourceRecord rec{u"cam-1", u"Cam", 1, 0, nullptr};
  live->engineSource = trelvo_device(nullptr, nullptr, 0, &rec);
  live->sourceKind = 1;

  const struct {
    int code;
    bool levelsReadable;
    std::vector<std::string> calls;
  } cases[] = {
      {9, true, {"CCameraFfcDlg.UpdateState"}},
      {10, true, {"CCameraDfcDlg.UpdateState"}},
      {15, true, {"CCameraFpncDlg.UpdateState"}},
      {2, true, {"CCameraWBTemptintDlg.UpdateState"}},
      {6, true, {"CCameraWBRgbgainDlg.UpdateState"}},
      {12, true, {"CCameraHistogramDlg.ReadLevels", "CCameraHistogramDlg.ShowLevels"}},
      {12, false, {"CCameraHistogramDlg.ReadLevels"}},
      {11, true, {}},
  };
  for (const auto& c : cases) {
    static_cast<TestSection*>(pane->Section("CCameraHistogramDlg"))->levelsReadable = c.levelsReadable;
    CallLog().clear();
    ui::Send(live->View(), 1128, WPARAM(c.code), 0);
    EXPECT_EQ(CallLog(), c.calls) << "code " << c.code;
  }
  // A sam device's event bits (2138) reach the pane, which handles them in table order.
  CallLog().clear();
  ui::Send(live->View(), 2138, 0x2 | 0x1, 0);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraWBSamDlg.UpdateState", "CCameraFfcDlg.UpdateState"}));

  trelvo_free(live->engineSource);
  live->engineSource = nullptr;
  CloseAllFrames(main.get());
  PumpEvents();
  engine.reset();
  trelvo_fini();
  main.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Editions, CameraPaneFrameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Astronomy" : "Microscopy"; });

}  // namespace
