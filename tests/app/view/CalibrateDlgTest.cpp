// The calibration dialog on a shown image window: the view's Calibrate command opens it beside
// the line, OK keeps a magnification entry and calibrates the image.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/DibHelpers.h"

#include "app/camera/NosepieceInfo.h"
#include "app/core/LengthUnits.h"
#include "app/core/Profile.h"
#include "app/core/UserDataPath.h"
#include "app/shell/MagDlg.h"
#include "app/shell/Magnification.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/StatusBar.h"
#include "app/view/CalibrateDlg.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/view/MeasureList.h"
#include "app/view/MeasurementPane.h"
#include "platform/lokyra/Lokyra.h"

#include <QComboBox>
#include <QDockWidget>
#include <QTest>
#include <QFileDialog>
#include <QLabel>
#include <QToolBar>
#include <QTreeWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Drives the calibration dialog through the real main window, from the command or button that
// opens it to the calibration it leaves behind. A drawn line's length in pixels, divided by the
// actual length typed in the chosen unit, gives pixels per metre, which OK passes to the image and
// to the magnification table or a nosepiece objective. The tests share that global table, the
// current length unit and the per-user files, so SetUp and TearDown reset the table and units
// around each test and point the files at a temporary directory. Helpers open the dialog, set a
// line of known length and find a unit's place in the list; posted work must be pumped before its
// results are checked.
class CalibrateDlgTest : public MainWindowTest {
 protected:
  // The data directory is redirected before the units file is loaded, so that loading and later
  // saves use the test's own directory. The table is cleared last, which lets tests fill entries
  // from index 0 and count on exact totals.
  void SetUp() override {
    MainWindowTest::SetUp();
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    ResetLengthUnitsForTest();
    LoadUnitsFile();
    TheMagnificationTable().Clear();
  }
  void TearDown() override {
    TheMagnificationTable().Clear();
    ResetLengthUnitsForTest();
    qunsetenv("XDG_DATA_HOME");
    MainWindowTest::TearDown();
  }
  // The view's Calibrate command on a new image window and the dialog it opened.
  CCalibrateDlg* Calibrate(CScopeView*& view) {
    view = ImageWindow(Image(1000, 100, 24));
    if (!view) return nullptr;
    Command(cmd::kCalibrate);
    return CalibrationDialogOf(view);
  }
  // The line is level, so its length is exactly the difference of the x values: 500 gives the ends
  // (10, 20) and (510, 20). It goes straight to the dialog without the mouse.
  static void Line(CCalibrateDlg* dlg, double length) {
    const double line[4] = {10, 20, 10 + length, 20};
    dlg->SetCalibrationLine(line);
  }
  // The dialog's unit list leaves out unit 0, so unit u stands at index u - 1. The search stops at
  // the first unused unit, and an unknown abbreviation gives -1, which selects nothing in the
  // combo box.
  static int UnitIndex(const char* abbreviation) {
    for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u)
      if (LengthUnitText(lengthUnits[u].abbreviation, 16) == abbreviation) return u - 1;
    return -1;
  }

  // gtest builds a new fixture for each test, so each one starts with an empty directory, removed
  // again with the fixture.
  QTemporaryDir data_;
};

}  // namespace

TEST_F(CalibrateDlgTest, CalibrateCommandOpensTheDialogAndOkCalibratesTheImage) {
  CScopeView* view = nullptr;
  CCalibrateDlg* dlg = Calibrate(view);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(dlg->ok->isEnabled());
  EXPECT_TRUE(dlg->apply->isVisibleTo(dlg)) << "a still image takes Apply";
  Line(dlg, 500);
  EXPECT_EQ(dlg->pixels->text(), "500.000");
  dlg->unit->setCurrentIndex(UnitIndex("mm"));
  dlg->actualLength->setText("2");
  // 500 pixels over 2 mm is 500 / 0.002 = 250000 pixels per metre.
  EXPECT_EQ(dlg->result->text(), FormatMagnificationResolution(250000));
  EXPECT_EQ(dlg->FormatLineLabel(), QString("500.000 %1, 2.000 mm").arg(LoText("ids_calibratedlgpixels")));
  EXPECT_FALSE(dlg->ok->isEnabled()) << "no magnification name yet";
  dlg->magnification->setEditText("40");
  ASSERT_TRUE(dlg->ok->isEnabled());
  // The guarded pointer turns null when the dialog is destroyed, which tells deletion from mere
  // hiding. After the events are pumped dlg itself must not be used.
  QPointer<CCalibrateDlg> alive(dlg);
  dlg->ok->click();
  PumpEvents();
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(CalibrationDialogOf(view), nullptr);
  const MagnificationTable& t = TheMagnificationTable();
  ASSERT_EQ(t.UsedCount(), 1);
  // Only "40" was typed; the X is added before the entry is kept.
  EXPECT_EQ(t.Name(0), "40X");
  EXPECT_DOUBLE_EQ(t.entries[0].calibration, 250000);
  EXPECT_EQ(MagnificationUnit(t.entries[0]), "mm");
  EXPECT_EQ(t.index, 0);
  EXPECT_DOUBLE_EQ(view->Document().Calibration(), 250000);
  // Kept in the per-user file.
  auto reread = std::make_unique<MagnificationTable>();
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".magn"));
  ASSERT_TRUE(LoadMagnificationFile(*reread, path));
  EXPECT_EQ(reread->Name(0), "40X");
}

// Calibrated as a microscopist does (20X at 0.5 um per pixel): the unit box, a line drawn
// afterwards with the mouse and the measurement list all show micrometres.
TEST_F(CalibrateDlgTest, OkSelectsTheCalibrationUnitForLabelsAndTheList) {
  QDockWidget* dock = frame_->Pane(cmd::kMeasurementSheetPane);
  ASSERT_NE(dock, nullptr);
  auto* pane = dynamic_cast<CMeasurementPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  // Labels and list as a fresh program shows them, whatever the suites before left.
  SetFactoryMeasureDefaults();
  SetFactoryListLayout(measureListLayout);
  ResolveListLayoutHeaders();
  pane->List()->SetupColumns();
  // Starting from unit 0 makes sure that a later value above 0 was set by OK.
  currentLengthUnit = 0;
  CScopeView* view = nullptr;
  CCalibrateDlg* dlg = Calibrate(view);
  ASSERT_NE(dlg, nullptr);
  // At 1:1 one image pixel is one screen pixel, so the mouse points below give whole pixel
  // lengths.
  view->SetZoomRatio(1, 1);
  Line(dlg, 500);
  dlg->unit->setCurrentIndex(UnitIndex("\u00b5m"));
  // Key clicks add to the text already there, so the field is emptied first.
  dlg->actualLength->clear();
  QTest::keyClicks(dlg->actualLength, "250");
  dlg->magnification->setFocus();
  QTest::keyClicks(dlg->magnification->lineEdit(), "20");
  ASSERT_TRUE(dlg->ok->isEnabled());
  QTest::mouseClick(dlg->ok, Qt::LeftButton);
  PumpEvents();
  ASSERT_EQ(TheMagnificationTable().UsedCount(), 1);
  // 500 pixels over 250 um is 500 / 0.00025 = 2000000 pixels per metre.
  EXPECT_DOUBLE_EQ(TheMagnificationTable().entries[0].calibration, 2000000);
  const QString um = QString::fromUtf8("\u00b5m");
  ASSERT_GT(currentLengthUnit, 0);
  EXPECT_EQ(LengthUnitText(lengthUnits[currentLengthUnit].abbreviation, 16), um);
  ToolbarBoxes* boxes = TheToolbarBoxes();
  ASSERT_NE(boxes, nullptr);
  // Unlike the dialog's list, the toolbar box has a place for unit 0, so its index equals the unit
  // number without a shift.
  EXPECT_EQ(boxes->Box(30232)->currentIndex(), currentLengthUnit);

  // A line of 300 pixels drawn with the line tool: 150 um.
  Command(31017);
  // The line is made with two separate clicks, one at each end, not with a drag. At 2000000 pixels
  // per metre its 300 pixels are 0.00015 m.
  for (QPoint p : {QPoint(100, 50), QPoint(400, 50)}) {
    const QPoint c = ClientOf(view, p);
    Move(view, c, false);
    Press(view, c);
    Release(view, c);
  }
  auto* layers = dynamic_cast<DocumentLayerSet*>(view->Document().Layers());
  ASSERT_NE(layers, nullptr);
  CLayer* layer = layers->Set().CurrentLayer();
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->Objects().size(), 1u);
  QString label;
  ASSERT_TRUE(layer->Objects()[0]->BuildLabelText(label));
  EXPECT_TRUE(label.contains("150.00" + um)) << label.toStdString();
  EXPECT_FALSE(label.contains("px")) << label.toStdString();
  PumpEvents();
  const MeasureListModel& model = pane->List()->Model();
  ASSERT_GE(model.rowCount(), 1);
  QString length;
  // The column is found by its slot, not by its position. If no column has slot 5, the text stays
  // empty and the check below fails.
  for (int c = 0; c < model.columnCount(); ++c)
    if (model.SlotOf(c) == 5) length = model.CellText(0, c);
  // The cell holds the bare number, while the label carries the unit as well.
  EXPECT_EQ(length, "150.00");
}

TEST_F(CalibrateDlgTest, ActualLengthProblemsShowInTheResultField) {
  CScopeView* view = nullptr;
  CCalibrateDlg* dlg = Calibrate(view);
  ASSERT_NE(dlg, nullptr);
  Line(dlg, 500);
  // With a valid name and line in place, only the actual length decides whether OK is enabled.
  dlg->magnification->setEditText("10X");
  struct Case {
    const char* typed;
    // A length of 0 or 1e-300 makes pixels per metre too large, a negative one makes it too small,
    // and text that is not a plain number leaves the result empty.
    const char* shown;  // null: cleared
  } cases[] = {{"0", "ids_calibratedlgtoobig"}, {"-1", "ids_calibratedlgtoosmall"}, {"2 mm", nullptr},
               {"", nullptr}, {"1e-300", "ids_calibratedlgtoobig"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A valid length first enables OK again, so each case proves its own effect and also that the
    // dialog recovers from the case before.
    dlg->actualLength->setText("2");
    ASSERT_TRUE(dlg->ok->isEnabled());
    dlg->actualLength->setText(c.typed);
    EXPECT_EQ(dlg->result->text(), c.shown ? LoText(c.shown) : QString());
    EXPECT_FALSE(dlg->ok->isEnabled());
    EXPECT_FALSE(dlg->apply->isEnabled());
  }
  dlg->reject();
}

// A current unit above 0 wins over the stored one: current 5 with stored 2 gives index 4. With no
// current unit, stored 2 gives index 1, nothing stored gives index 3, and 99, beyond the list,
// gives the last entry. The stored value stays in the profile between cases, so the case with none
// must come first.
TEST_F(CalibrateDlgTest, UnitListStartsAtTheCurrentOrLastUsedUnit) {
  struct Case {
    int current;
    int stored;  // Man2DlgCombo, 0: none
    // -2 stands for the last entry, whose index depends on how many units are loaded.
    int index;
  } cases[] = {{0, 0, 3}, {0, 2, 1}, {5, 2, 4}, {0, 99, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current * 100 + c.stored);
    currentLengthUnit = c.current;
    // Written before the dialog opens, since the starting unit is chosen at that point.
    if (c.stored) Env().profile->WriteInt("Settings", "Man2DlgCombo", c.stored);
    CScopeView* view = nullptr;
    CCalibrateDlg* dlg = Calibrate(view);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->unit->currentIndex(), c.index == -2 ? dlg->unit->count() - 1 : c.index);
    dlg->reject();
    PumpEvents();
  }
  currentLengthUnit = 0;
}

TEST_F(CalibrateDlgTest, OkRefusesTakenNamesAndTellsAFullList) {
  MagnificationTable& t = TheMagnificationTable();
  const char16_t name[] = u"40X";
  // The end of the array includes the terminating zero, so the copied name is complete.
  std::copy(std::begin(name), std::end(name), t.entries[0].name);
  t.entries[0].calibration = 1;
  CScopeView* view = nullptr;
  CCalibrateDlg* dlg = Calibrate(view);
  ASSERT_NE(dlg, nullptr);
  Line(dlg, 500);
  dlg->unit->setCurrentIndex(UnitIndex("mm"));
  dlg->actualLength->setText("2");
  // Names are compared without regard to case, so "40x" clashes with the stored "40X".
  dlg->magnification->setEditText("40x");
  script_.shown.clear();
  dlg->ok->click();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_calibratedlgmagnificationexists").replace("%s", "40X"));
  EXPECT_EQ(t.UsedCount(), 1);
  ASSERT_EQ(CalibrationDialogOf(view), dlg) << "the dialog stays";

  // Every entry in use: the user hears of it and the image is calibrated all the same.
  for (int i = 1; i < MagnificationTable::kRoom; ++i) {
    const std::u16string n = u"E" + QString::number(i).toStdU16String();
    // No terminator is copied here; the name ends at the zeros already in the cleared entry.
    std::copy(n.begin(), n.end(), t.entries[size_t(i)].name);
  }
  // A name not yet in the table gets past the duplicate check and so reaches the check for room.
  dlg->magnification->setEditText("63X");
  script_.shown.clear();
  dlg->ok->click();
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_magnificationfull"));
  // The last entry keeps its name, so the new magnification has not overwritten it.
  EXPECT_EQ(t.Name(MagnificationTable::kRoom - 1), "E1023");
  EXPECT_DOUBLE_EQ(view->Document().Calibration(), 250000);
}

TEST_F(CalibrateDlgTest, EndPointChoiceIsWrittenAtOnce) {
  CScopeView* view = nullptr;
  CCalibrateDlg* dlg = Calibrate(view);
  ASSERT_NE(dlg, nullptr);
  QMenu* menu = dlg->endPoint->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  menu->actions()[1]->trigger();
  // The default is the opposite of the expected value here and below, so a missing key would fail
  // the check. Both reads come before the dialog is closed, so the choice does not wait for OK.
  EXPECT_EQ(Env().profile->GetInt("Settings", "EndPoint", 0), 1);
  menu->actions()[0]->trigger();
  EXPECT_EQ(Env().profile->GetInt("Settings", "EndPoint", 1), 0);
  dlg->reject();
}

TEST_F(CalibrateDlgTest, MagnificationCommandOpensTheListAndOkSavesIt) {
  MagnificationTable& t = TheMagnificationTable();
  const char16_t name[] = u"20X";
  std::copy(std::begin(name), std::end(name), t.entries[0].name);
  t.entries[0].calibration = 80000;
  QStringList shown;
  // The handler must be set before the command is sent, because the command does not return until
  // the modal dialog has closed.
  OnModal([&](QDialog* d) {
    auto* mag = dynamic_cast<CMagDlg*>(d);
    ASSERT_NE(mag, nullptr);
    for (int i = 0; i < mag->list->topLevelItemCount(); ++i) shown << mag->list->topLevelItem(i)->text(0);
    mag->Entries().entries[0].calibration = 90000;
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMagnification);
  EXPECT_EQ(shown, QStringList{"20X"});
  EXPECT_DOUBLE_EQ(t.entries[0].calibration, 90000);
  // Reading into a fresh table shows that the file holds the change, not just the table in memory.
  auto reread = std::make_unique<MagnificationTable>();
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".magn"));
  ASSERT_TRUE(LoadMagnificationFile(*reread, path));
  EXPECT_DOUBLE_EQ(reread->entries[0].calibration, 90000);
}

TEST_F(CalibrateDlgTest, ToolbarButtonLaysALineAcrossTheImageAndTheDialogShowsItsLength) {
  CScopeView* view = ImageWindow(Image(200, 100, 24), 1, 1);
  ASSERT_NE(view, nullptr);
  ASSERT_GE(view->viewport()->width(), 200) << "the whole image is shown";
  QAction* button = nullptr;
  // The button is recognised by the command number kept in its action's data.
  for (QAction* a : frame_->MainToolBar()->actions())
    if (a->data().toUInt() == cmd::kCalibrate) button = a;
  ASSERT_NE(button, nullptr);
  // Triggering a disabled action does nothing, so the button states are brought up to date first.
  UpdateToolbarCommandStates(frame_.get());
  ASSERT_TRUE(button->isEnabled());
  button->trigger();
  PumpEvents();
  CCalibrateDlg* dlg = CalibrationDialogOf(view);
  ASSERT_NE(dlg, nullptr);
  // The line spans the middle eight tenths of the image, level.
  const double* line = view->CalibrationLine();
  EXPECT_DOUBLE_EQ(line[0], 20);
  EXPECT_DOUBLE_EQ(line[2], 180);
  EXPECT_DOUBLE_EQ(line[1], line[3]);
  // One tenth of the 200 pixels is left free at each side: 180 - 20 = 160.
  EXPECT_EQ(dlg->pixels->text(), "160.000");
  UpdateToolbarCommandStates(frame_.get());
  EXPECT_FALSE(button->isEnabled()) << "one dialog per view";
  Line(dlg, 500);
  EXPECT_EQ(dlg->pixels->text(), "500.000");
  dlg->reject();
  PumpEvents();
}

TEST_F(CalibrateDlgTest, CalibrationPaneDoubleClickOpensTheListAndOkSavesIt) {
  MagnificationTable& t = TheMagnificationTable();
  const char16_t name[] = u"20X";
  std::copy(std::begin(name), std::end(name), t.entries[0].name);
  t.entries[0].calibration = 80000;
  // The calibration pane shows in the live window's set of panes.
  ui::Send(frame_.get(), msg::kKindVideo, 1, 0);
  QLabel* pane = frame_->StatusBarEx()->Pane(cmd::kStatusPaneCalibration);
  ASSERT_NE(pane, nullptr);
  QStringList shown;
  OnModal([&](QDialog* d) {
    auto* mag = dynamic_cast<CMagDlg*>(d);
    // Another kind of dialog is turned away so that its modal loop ends; the list of names then
    // stays empty and the test fails instead of hanging.
    if (!mag) return d->reject();
    for (int i = 0; i < mag->list->topLevelItemCount(); ++i) shown << mag->list->topLevelItem(i)->text(0);
    mag->Entries().entries[0].calibration = 90000;
    d->findChild<QPushButton*>("1")->click();
  });
  // The event goes to the status bar, not to the label, so its position is the pane's centre in
  // the bar's coordinates and the bar has to find the pane under it.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(pane->geometry().center()),
                  QPointF(pane->mapToGlobal(QPoint(2, 2))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(frame_->StatusBarEx(), &dbl);
  PumpEvents();
  EXPECT_EQ(shown, QStringList{"20X"});
  EXPECT_DOUBLE_EQ(t.entries[0].calibration, 90000);
  auto reread = std::make_unique<MagnificationTable>();
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".magn"));
  ASSERT_TRUE(LoadMagnificationFile(*reread, path));
  EXPECT_DOUBLE_EQ(reread->entries[0].calibration, 90000);
}

TEST_F(CalibrateDlgTest, ADamagedListImportedThroughTheCommandIsToldAndChangesNothing) {
  MagnificationTable& t = TheMagnificationTable();
  const char16_t name[] = u"20X";
  std::copy(std::begin(name), std::end(name), t.entries[0].name);
  t.entries[0].calibration = 80000;
  const QString bad = data_.filePath("damaged.magn");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the import reads it.
  std::ofstream(bad.toStdString(), std::ios::binary) << std::string(300, 'x');
  QStringList shown;
  OnModal([&](QDialog* d) {
    auto* mag = dynamic_cast<CMagDlg*>(d);
    if (!mag) return d->reject();
    script_.answers = {ui::IDYES};  // replace the list
    // Importing opens a file dialog inside the list dialog, so a second handler is set before the
    // button is clicked. If accepting leaves the file dialog open, it is rejected so that the
    // click can return.
    OnModal([bad](QDialog* files) {
      if (auto* f = qobject_cast<QFileDialog*>(files)) f->selectFile(bad);
      files->accept();
      if (files->isVisible()) files->reject();
    });
    mag->importButton->click();
    for (int i = 0; i < mag->list->topLevelItemCount(); ++i) shown << mag->list->topLevelItem(i)->text(0);
    // Closing with OK matters: any damaged entries that had reached the dialog would now be saved
    // to the table.
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMagnification);
  EXPECT_EQ(shown, QStringList{"20X"});
  ASSERT_FALSE(script_.shown.empty());
  // The question about replacing the list is shown earlier, so the failure is the last message.
  EXPECT_EQ(script_.shown.back().text, LoText("ids_magimportfailed"));
  EXPECT_EQ(t.Name(0), "20X");
  EXPECT_DOUBLE_EQ(t.entries[0].calibration, 80000);
  EXPECT_EQ(t.UsedCount(), 1);
}

TEST_F(CalibrateDlgTest, NosepieceCalibrateActionStoresPixelsPerMetreInTheObjective) {
  // The program's description for this test, put back afterwards.
  struct NoseGuard {
    NosepieceInfo saved = TheNosepieceInfo();
    ~NoseGuard() {
      g_activeCaptureFrame = nullptr;
      TheNosepieceInfo() = saved;
    }
  } guard;
  // This is a reference to the shared description, so the assignments below change what the
  // program itself uses.
  NosepieceInfo& info = TheNosepieceInfo();
  info = NosepieceInfo();
  info.com = "/dev/ttyS9";
  info.vendor = "fake";
  info.objectives = {{0, "10X", ""}, {0, "40X", ""}};
  CScopeView* view = ImageWindow(Image(1000, 100, 24));
  ASSERT_NE(view, nullptr);
  // The active capture frame has to be the scope frame around the view, so the parents are climbed
  // until one is found.
  QWidget* frame = view;
  while (frame && !dynamic_cast<CScopeFrame*>(frame)) frame = frame->parentWidget();
  ASSERT_NE(frame, nullptr);
  g_activeCaptureFrame = frame;
  ASSERT_TRUE(NoseCalibrationSeam());
  // Objectives out of range open nothing.
  NoseCalibrationSeam()(2, TheNosepieceInfo());
  EXPECT_EQ(CalibrationDialogOf(view), nullptr);

  // Index 1 is the second of the two objectives. Its name fills the magnification box, which is
  // locked, so only the line and the actual length are left to give.
  NoseCalibrationSeam()(1, TheNosepieceInfo());
  CCalibrateDlg* dlg = CalibrationDialogOf(view);
  ASSERT_NE(dlg, nullptr);
  EXPECT_FALSE(dlg->magnification->isEnabled());
  EXPECT_EQ(dlg->magnification->currentText(), "40X");
  const double line[4] = {10, 20, 510, 20};
  dlg->SetCalibrationLine(line);
  dlg->unit->setCurrentIndex(UnitIndex("mm"));
  dlg->actualLength->setText("2");
  ASSERT_TRUE(dlg->ok->isEnabled());
  dlg->ok->click();
  PumpEvents();
  EXPECT_EQ(CalibrationDialogOf(view), nullptr);
  const nosepiece::NoseObjective& o = TheNosepieceInfo().objectives[1];
  EXPECT_DOUBLE_EQ(o.calibration, 250000);
  EXPECT_EQ(o.unit, "mm");
  // The other objective keeps its 0, so only the chosen one was calibrated.
  EXPECT_DOUBLE_EQ(TheNosepieceInfo().objectives[0].calibration, 0);
  // The still image takes it too, and the description's file holds it.
  EXPECT_DOUBLE_EQ(view->Document().Calibration(), 250000);
  std::filesystem::path path;
  ASSERT_TRUE(GetUserDataPath(path, u".jnose"));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The value in memory is wiped first, so the 250000 found after parsing can only come from the
  // file.
  TheNosepieceInfo().objectives[1].calibration = 0;
  ASSERT_TRUE(ParseNosepieceFile(bytes));
  EXPECT_DOUBLE_EQ(TheNosepieceInfo().objectives[1].calibration, 250000);
}
