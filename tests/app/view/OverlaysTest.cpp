// Overlays, calibration line, grey statistics and the small view commands, on still windows in
// the main frame (live cases are in MouseToolsTest.cpp with the live fixture).
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstring>

#include "app/core/LengthUnits.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/AppCommands.h"
#include "app/widgets/ColorButton.h"
#include "app/shell/GridManDlg.h"
#include "app/shell/GridPage.h"
#include "app/view/GridPresets.h"
#include "app/view/LiveOverlays.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/FakeClock.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/app/view/ModuleFakes.h"

namespace {

// Exercises what a view draws over its image and the commands around it: focus cell and label,
// calibration line, grey statistics, grid presets, status panes and the grid dialogs. The fixture
// opens windows in a real main frame on images whose bytes are all equal, so statistics can be
// worked out by hand, and a scripted prompter answers the message boxes. Tests without the fixture
// call free functions or build a frame, page or dialog themselves. The preset list, the current
// unit, the main frame pointer and the environment's profile are process-wide, so tests clear or
// restore them.
PackedDib* FilledImage(int w, int h, unsigned bits, uint8_t value) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  std::memset(d->Bits(), value, d->PixelBytes());
  return d;
}

class OverlaysTest : public ::testing::Test {
 protected:
  // The frame comes first because every test opens its windows in it; the scripted prompter is
  // then in force until TearDown.
  void SetUp() override {
    g_currentToolMode = 0;
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  // The order matters: image windows close while the main frame still exists, pending events run
  // before the frame is destroyed, and only then are the global pointers cleared. The profile
  // member outlives all of this, since members are destroyed after TearDown.
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    prompter_.reset();
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    g_currentToolMode = 0;
  }
  // Events are pumped so that the window's queued work is done before a test looks at the view.
  CScopeView* Window(PackedDib* image) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*t");
    PumpEvents();
    return v;
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  // Declared before the scoped prompter that uses it, so it is also destroyed after it.
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
};

// The region reaches far past the 80 x 40 clip, so its right and bottom edges are pulled in to
// column 79 and row 39, the last ones of the clip. Column 80 and row 40 must stay black, while the
// left edge keeps its own place at x = 10.
TEST(LiveOverlays, RegionFrameEndsOnePixelInsideTheClip) {
  QImage img(100, 50, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    DrawRegionFrame(p, QRect(0, 0, 80, 40), QColor(0, 255, 0), QString(), 10, 5, 500, 300);
  }
  EXPECT_EQ(img.pixel(79, 20), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(80, 20), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(50, 39), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(50, 40), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(10, 20), qRgb(0, 255, 0));
}

TEST(LiveOverlays, FocusCellsStateTextsAndReadoutPlacement) {
  // Cells are numbered row by row. With 3 columns, x = 999 of 1000 falls in column 999 * 3 / 1000
  // = 2; with 2 rows, y = 99 of 100 falls in row 1, so its first cell is 1 * 3 + 0 = 3. A grid
  // with no columns gives -1.
  EXPECT_EQ(FocusCellFromPoint(999, 0, 1000, 100, 3, 1), 2);
  EXPECT_EQ(FocusCellFromPoint(0, 99, 1000, 100, 3, 2), 3);
  EXPECT_EQ(FocusCellFromPoint(5, 5, 1000, 100, 0, 2), -1);
  // The text depends on the flag as well as the state number: 6 reads as focusing only with the
  // flag set, and 2 reads as focusing without it but as defocused with it. An unknown state such
  // as 9 gives no text.
  EXPECT_EQ(AfStateText(true, 6), LoText("ids_affocusing"));
  EXPECT_TRUE(AfStateText(false, 6).isEmpty());
  EXPECT_EQ(AfStateText(false, 2), LoText("ids_affocusing"));
  EXPECT_EQ(AfStateText(true, 2), LoText("ids_afdefocus"));
  EXPECT_TRUE(AfStateText(true, 9).isEmpty());

  const QRect image(0, 0, 400, 300);
  const QSize text(100, 40);
  // The readout starts 8 pixels right of the cursor and is centred on it vertically: 50 + 8 = 58
  // and 100 - 40 / 2 = 80.
  EXPECT_EQ(PlacePipetteReadout({50, 100}, text, image), QRect(58, 80, 100, 40));
  // Near the right edge the readout stands left of the cursor; near the bottom it moves up.
  const QRect right = PlacePipetteReadout({350, 100}, text, image);
  // On the right it would span 358 to 458, past the width of 400, so it flips to end 8 pixels
  // before the cursor.
  EXPECT_EQ(right.right(), 350 - 8);
  // Centring would put the top at 275 and the box past row 299, so it is shifted up until its last
  // row is 299. In the next check the top would be 2 - 20 = -18 and is held at 0.
  EXPECT_EQ(PlacePipetteReadout({50, 295}, text, image).bottom(), 299);
  EXPECT_EQ(PlacePipetteReadout({50, 2}, text, image).top(), 0);
}

TEST_F(OverlaysTest, FocusCellIsDrawnForThreeSeconds) {
  // Objects the main frame starts in the camera library keep the clock they were made with:
  // it is never freed, so it outlives them.
  static win::FakeClock& clock = *new win::FakeClock;
  win::SetDefaultClock(&clock);
  CScopeView* v = Window(FilledImage(20, 20, 24, 1));
  v->MarkFocusCell(1);
  // Both sides of the limit are tested: the cell is still shown at 2999 ms and gone at exactly
  // 3000 ms. Buffered painting is needed just as long as the cell is shown.
  clock.AdvanceMs(2999);
  EXPECT_TRUE(v->FocusCellShown());
  EXPECT_TRUE(v->NeedsBufferedPaint());
  clock.AdvanceMs(1);
  EXPECT_FALSE(v->FocusCellShown());
  EXPECT_FALSE(v->NeedsBufferedPaint());
}

TEST_F(OverlaysTest, FocusLabelWithoutLuminanceHasNoFocusValue) {
  CScopeView* v = Window(FilledImage(20, 20, 24, 1));
  EXPECT_EQ(v->FormatFocusLabel(), LoText("ids_focus"));
  // The luminance is the first argument. 1005 / 10 is 100.5, and the label shows 100 without the
  // fraction.
  v->SetFocusMeasurement(10, 1005);
  EXPECT_EQ(v->FormatFocusLabel(), LoText("ids_focus") + ": FV = 100, Lum = 10");
}

TEST_F(OverlaysTest, StillZoomBelowOneAsksWithAFractionalPercentage) {
  CScopeView* v = Window(FilledImage(300, 300, 24, 1));
  v->SetZoomRatio(1, 3);
  // The answer No makes StartCalibration give up and return false. The question must show 1/3 as
  // 33.333, not as a whole percentage.
  script_.answers = {ui::IDNO};
  EXPECT_FALSE(v->StartCalibration());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.contains("33.333")) << script_.shown[0].text.toStdString();
  EXPECT_EQ(script_.shown[0].buttons, ui::Buttons::YesNo);
  // At 1:1 nothing is asked; the line lies across the middle of the image.
  v->SetZoomRatio(1, 1);
  script_.shown.clear();
  v->InitCalibrationLine();
  const double* line = v->CalibrationLine();
  // The array holds x and y of one end, then x and y of the other, so equal entries 1 and 3 mean a
  // level line.
  EXPECT_EQ(line[1], line[3]);
  EXPECT_LT(line[0], line[2]);
}

TEST_F(OverlaysTest, GreyStatisticsTextAndWhichImagesHaveThem) {
  CScopeView* v = Window(FilledImage(30, 30, 24, 10));
  ASSERT_TRUE(v->CanSwitchGreyCalibration());
  v->OnGreyCalibration();
  ASSERT_TRUE(v->GreyCalibrationOn());
  EXPECT_TRUE(v->NeedsBufferedPaint());
  QString text;
  const QString gray = LoText("ids_toolbargray"), mean = LoText("ids_mean");
  const struct {
    // Bit 0 of the setting adds the sum and bit 1 the deviation; the mean is always there. With
    // all samples 10 the mean is 10.0 and the deviation 0.0. A sum of 1000 means that 100 pixels
    // are measured, not the 900 of the whole image.
    int bits;
    QString expected;
  } cases[] = {
      {0, QString("%1 (%2: 10.0)").arg(gray, mean)},
      {1, QString("%1 (%2: 10.0; %3: 1000)").arg(gray, mean, LoText("ids_sum"))},
      {2, QString("%1 (%2: 10.0; %3: 0.0)").arg(gray, mean, LoText("ids_sstd"))},
      {3, QString("%1 (%2: 10.0; %3: 1000; %4: 0.0)").arg(gray, mean, LoText("ids_sum"), LoText("ids_sstd"))},
  };
  for (const auto& c : cases) {
    // The text is built from the setting as it stands at each call, so no switching off and on is
    // needed between the cases.
    profile_->WriteInt("Settings", "GreyCalibration", c.bits);
    ASSERT_TRUE(v->FormatGreyCalibrationText(text));
    EXPECT_EQ(text, c.expected) << c.bits;
  }
  v->OnGreyCalibration();
  EXPECT_FALSE(v->GreyCalibrationOn());

  CScopeView* grey16 = Window(FilledImage(30, 30, 16, 10));
  EXPECT_FALSE(grey16->CanSwitchGreyCalibration());
  // The command itself must refuse too, not just the query that enables it.
  grey16->OnGreyCalibration();
  EXPECT_FALSE(grey16->GreyCalibrationOn());
}

TEST_F(OverlaysTest, ViewCommandsAndPanes) {
  // Stored durations are held to the range 100 to 60000: 50 is raised, 70000 is lowered and 2000
  // passes unchanged. Without a profile the default is 2000.
  for (auto [stored, used] : {std::pair{50, 100}, {70000, 60000}, {2000, 2000}}) {
    profile_->WriteInt("Settings", "St4DlgDuration", stored);
    EXPECT_EQ(St4DialogDuration(profile_.profile.get()), used);
  }
  EXPECT_EQ(St4DialogDuration(nullptr), 2000);

  CScopeView* v = Window(FilledImage(300, 300, 24, 1));
  EXPECT_FALSE(v->CanRunSt4Test());
  v->SetZoomRatio(2, 1);
  v->horizontalScrollBar()->setValue(7);
  const QPoint scrolled = v->ScrollPosition();
  // Leaving full screen without having entered it changes nothing.
  v->SetFullScreenFit(false);
  EXPECT_EQ(v->ZoomNum(), 2);
  EXPECT_EQ(v->ScrollPosition(), scrolled);
  // Entering and leaving as a pair must bring back the 2:1 zoom that was set before.
  v->SetFullScreenFit(true);
  v->SetFullScreenFit(false);
  EXPECT_EQ(v->ZoomNum(), 2);
  EXPECT_EQ(v->ZoomDen(), 1);

  EXPECT_EQ(CalibrationPaneText(), LoText("ids_pixel") + ": " + LoText("ids_na"));
  EXPECT_TRUE(LiveSizePaneText(v->Frame()).isEmpty());
}

// The live calibration pane shows the current objective's calibration in the current unit once
// a module tells which entry is current.
TEST_F(OverlaysTest, CalibrationPaneShowsTheCurrentMagnification) {
  const QString none = LoText("ids_pixel") + ": " + LoText("ids_na");
  fakes::ProvidedMagnification magnification;
  EXPECT_EQ(CalibrationPaneText(), none);  // the module has no entry
  // The hook below captures this variable by reference, so a later assignment changes what the
  // pane reads.
  double calibration = 200000;
  magnification->current = [&](QString& name, double& pixelsPerMetre) {
    name = "10x";
    pixelsPerMetre = calibration;
    return true;
  };
  // The current unit is a global, so it is saved here and put back at the end of the test.
  const int unit = currentLengthUnit;
  const QString pixel = QString::fromUtf16(lengthUnits[0].name);
  currentLengthUnit = 0;  // pixels: per metre
  EXPECT_EQ(CalibrationPaneText(), "10x: 200000.00 " + pixel + "/m");
  currentLengthUnit = 3;  // millimetres
  // 200000 pixels per metre are 200 per millimetre. A calibration of zero counts as none, even
  // though the module still reports an entry.
  EXPECT_EQ(CalibrationPaneText(), "10x: 200.00 " + pixel + "/" + QString::fromUtf16(lengthUnits[3].name));
  calibration = 0;
  EXPECT_EQ(CalibrationPaneText(), none);
  currentLengthUnit = unit;
}

// The state a menu or toolbar button gets for a command of the active view.
CommandState Asked(uint32_t id) {
  CommandState s;
  EXPECT_TRUE(QueryCommandState(id, s)) << id;
  return s;
}

TEST_F(OverlaysTest, ToolCommandsAndGridPresets) {
  CScopeView* v = Window(FilledImage(60, 40, 24, 1));
  // Object Select needs a layer: disabled, and the command changes nothing.
  EXPECT_FALSE(Asked(30864).enabled);
  // The command counts as handled although it leaves the tool mode alone.
  ASSERT_TRUE(v->OnToolCommand(30864));
  EXPECT_EQ(v->ToolMode(), 0);
  // The measurement tools need an image only.
  EXPECT_TRUE(Asked(30852).enabled);
  EXPECT_EQ(ToolKindOfCommand(31581), 43);
  // Image Select removes a selection even when already in mode 1.
  v->OnToolCommand(30774);
  v->OnToolCommand(30778);
  ASSERT_TRUE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_EQ(v->GetSelectionRect(), QRect(0, 0, 60, 40));
  v->OnToolCommand(30774);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_TRUE(Asked(30774).checked);

  std::vector<GridPreset>& presets = GridPresetList();
  // The list belongs to the whole process, so the test starts from an empty one and empties it
  // again at the end.
  presets.clear();
  const GuideLine divide{0x2, 4, 0}, lineA{0x1, 12, 0}, lineB{0x0, 30, 0};
  presets.push_back({"divide", {divide}});
  presets.push_back({"lines", {lineA, lineB}});
  // Preset commands count up from 30210, so this one takes preset 0 and 30211 takes preset 1. The
  // first preset leads to grid mode 3 and the second to mode 2.
  ASSERT_TRUE(v->OnToolCommand(30210));
  EXPECT_EQ(v->GridMode(), 3);
  ASSERT_EQ(v->GuideLines().size(), 1u);
  v->OnToolCommand(30211);
  EXPECT_EQ(v->GridMode(), 2);
  ASSERT_EQ(v->GuideLines().size(), 2u);
  EXPECT_EQ(v->GuideLines()[1].position, 30);
  EXPECT_EQ(profile_->GetInt("Ruler", "Grid", 0), 2);
  // The index is 30229 - 30210 = 19, beyond the two presets, and the lines in use must stay.
  v->OnToolCommand(30229);  // no such preset
  EXPECT_EQ(v->GuideLines().size(), 2u);

  // The records reach the profile whole and come back in a new view.
  const auto raw = profile_->GetBinary("Ruler", "GridLineV2");
  ASSERT_TRUE(raw);
  // Two guide lines of 16 bytes each.
  EXPECT_EQ(raw->size(), 32u);
  CScopeView* w = Window(FilledImage(10, 10, 24, 1));
  ASSERT_EQ(w->GuideLines().size(), 2u);
  EXPECT_EQ(w->GuideLines()[0].position, 12);
  EXPECT_EQ(w->GuideLines()[0].flags, 1u);

  // Saving: a taken name is refused and the dialog stays open; at 20 presets Save is off.
  EXPECT_TRUE(Asked(31522).enabled);
  // A taken name is refused (exact, case-sensitive).
  EXPECT_TRUE(GridPresetNameTaken(presets, "lines"));
  EXPECT_FALSE(GridPresetNameTaken(presets, "Lines"));
  while (presets.size() < 20) presets.push_back({QString::number(presets.size()), {lineA}});
  EXPECT_FALSE(Asked(31522).enabled);
  presets.clear();
}

TEST(FramePositionPane, ShowsIndexAndCount) {
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile, true);
  ASSERT_TRUE(frame);
  frame->StatusBarEx()->SetIndicators(frame->PaneSet(CMainFrame::kImage));
  QLabel* pane = frame->StatusBarEx()->Pane(159);
  ASSERT_NE(pane, nullptr);
  pane->setToolTip("old");
  // The index sent counts from zero, so 9 of 10 is shown as 10/10. The update also drops the old
  // tooltip.
  ui::Send(frame.get(), 1930, 9, 10);
  EXPECT_EQ(pane->text(), "10/10");
  EXPECT_TRUE(pane->toolTip().isEmpty());
  frame.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}

}  // namespace

namespace {

TEST(GridPage, WidthEntriesAndAutomaticColour) {
  TempProfile profile;
  profile->WriteInt("Ruler", "GridPixel", 0);
  profile->WriteInt("Ruler", "clrGrid", 0x0000FF);
  QWidget root;
  CGridPage page(profile.profile.get(), false, &root);
  EXPECT_EQ(page.WidthCombo()->currentIndex(), 0);
  EXPECT_EQ(page.GridColour()->Color(), 0x0000FFu);
  // The page is not shown on screen, so the check asks whether the button would be visible if the
  // page were.
  EXPECT_FALSE(page.ReticuleColour()->isVisibleTo(&page));
  page.WidthCombo()->setCurrentIndex(2);
  page.StyleCombo()->setCurrentIndex(3);
  EXPECT_TRUE(page.IsModified());
  ASSERT_TRUE(page.OnApply());
  // The stored width is the list index plus one: entry 2 is stored as 3 and entry 1, further down,
  // as 2. A stored 0 selects the first entry. The style is stored as its plain index.
  EXPECT_EQ(profile->GetInt("Ruler", "GridPixel", -1), 3);
  EXPECT_EQ(profile->GetInt("Ruler", "GridStyle", -1), 3);
  EXPECT_EQ(profile->GetInt("Ruler", "clrGrid", -1), 0x0000FF);
  page.WidthCombo()->setCurrentIndex(1);
  page.OnApply();
  EXPECT_EQ(profile->GetInt("Ruler", "GridPixel", -1), 2);
}

}  // namespace

namespace {

std::vector<GridPreset> ThreePresets() {
  const GuideLine line{0x1, 5, 0};
  return {{"a", {line}}, {"b", {line}}, {"c", {line}}};
}

// Buttons are checked with one preset and with three, then a row is moved, renames are tried and
// an import fails. The steps share one dialog, so later checks rely on the order b, a, c that the
// move leaves behind.
TEST(GridManager, ButtonsMovesRenamesAndFailedImport) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  {
    CGridManDlg one(std::vector<GridPreset>{GridPreset{"only", {}}});
    one.List()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(one.Button(1340)->isEnabled());
    EXPECT_FALSE(one.Button(1346)->isEnabled());
    EXPECT_FALSE(one.Button(1350)->isEnabled());
  }
  CGridManDlg dlg(ThreePresets());
  dlg.FillList(0);
  EXPECT_TRUE(dlg.Button(1346)->isEnabled());
  dlg.OnMove(true);  // the first row stays
  EXPECT_EQ(dlg.Working()[0].name, "a");
  // Moving down swaps a with b, and the selection has to follow the moved preset to row 1.
  dlg.OnMove(false);
  EXPECT_EQ(dlg.Working()[1].name, "a");
  EXPECT_TRUE(dlg.List()->topLevelItem(1)->isSelected());
  EXPECT_EQ(dlg.List()->topLevelItem(0)->text(1), "b");

  // Own name accepted; another preset's name refused.
  CGridPresetRenameDlg same("a", dlg.Working(), nullptr);
  same.accept();
  EXPECT_EQ(same.result(), QDialog::Accepted);
  CGridPresetRenameDlg other("a", dlg.Working(), nullptr);
  other.Edit()->setText("c");
  other.accept();
  EXPECT_NE(other.result(), QDialog::Accepted);
  // One message so far shows that accepting the unchanged name raised none.
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_errsamename"));
  CGridPresetRenameDlg reserved("a", dlg.Working(), nullptr);
  // This text is reserved, so it is refused although no preset in the list bears it.
  reserved.Edit()->setText(LoText("ids_fset"));
  reserved.accept();
  EXPECT_NE(reserved.result(), QDialog::Accepted);

  // A failed import (-3) keeps rows and list.
  auto old = CGridManDlg::Reader();
  CGridManDlg::Reader() = [](const QString&, std::vector<GridPreset>& list) {
    list.clear();
    return -3;
  };
  script.shown.clear();
  dlg.ImportFrom("/nonexistent/x.grid");
  CGridManDlg::Reader() = old;
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_errfileformat"));
  EXPECT_EQ(dlg.Working().size(), 3u);
  EXPECT_EQ(dlg.List()->topLevelItemCount(), 3);
  // Removal acts on the selected row, so a count of 2 also shows that the selection outlived the
  // failed import.
  dlg.OnRemove();
  EXPECT_EQ(dlg.Working().size(), 2u);
}

TEST(GridManager, CancelLeavesTheApplicationsPresets) {
  GridPresetList() = ThreePresets();
  // The handler has to be in place before the manager runs, since that call returns only after the
  // dialog closes. It removes a preset and then cancels, so the removal must stay in the dialog's
  // working copy.
  OnModal([](QDialog* d) {
    auto* m = dynamic_cast<CGridManDlg*>(d);
    ASSERT_NE(m, nullptr);
    m->FillList(0);
    m->OnRemove();
    m->reject();
  });
  EXPECT_FALSE(RunGridPresetManager(nullptr));
  EXPECT_EQ(GridPresetList().size(), 3u);
  GridPresetList().clear();
}

}  // namespace
