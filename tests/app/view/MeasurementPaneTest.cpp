// The Measurement pane of the shown main window: the rows of the active image, clicks, Delete
// and Ctrl+C on the list, every toolbar button, the header's column menu and the CSV log of
// deleted measurements.
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QToolBar>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CommandIds.h"
#include "app/core/UserDataPath.h"
#include "app/core/MeasurementServices.h"
#include "app/core/ReportGenerator.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/frame/MainFrame.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/list/MeasureLog.h"
#include "app/measure/list/ScriptBridge.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/view/MeasureList.h"
#include "app/view/MeasureSheet.h"
#include "app/view/MeasurementPane.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/DesktopOpenerSpy.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScopedService.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/view/ImageCommandsFixture.h"
#include "tests/FileSizeLimit.h"

namespace measurement_pane_test {
namespace {

using image_commands_test::Patterned;

// Stands in for the settings service while a ScopedService holds it. Asking for the settings then
// only notes the page number, so a test can check which page was requested without a dialog
// blocking it.
struct OptionsSpy : core::MeasurementPanes {
  void OpenSettings(int page) override { pages.push_back(page); }
  std::vector<int> pages;
};

// The list layout, the measuring defaults and the definition lists are globals that outlive a
// test, so SetUp and TearDown bring the shared ones back to a known state. The statistic switches
// and the script list are not among them: a test that changes those has to undo it itself.
class MeasurementPaneTest : public MainWindowTest {
 protected:
  // The two environment variables are set before the base class builds the window, so that
  // whatever is looked up during start-up already points to the temporary folders. The factory
  // layout is applied last, because the tests address columns by their factory slots.
  void SetUp() override {
    // Presets and definitions are written into a data folder of the test's own.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    qputenv("XDG_CACHE_HOME", cache_.path().toUtf8());
    MainWindowTest::SetUp();
    dock_ = frame_->Pane(cmd::kMeasurementSheetPane);
    ASSERT_NE(dock_, nullptr);
    pane_ = dynamic_cast<CMeasurementPane*>(dock_->widget());
    ASSERT_NE(pane_, nullptr);
    SetFactoryListLayout(measureListLayout);
    ResolveListLayoutHeaders();
    pane_->List()->SetupColumns();
  }
  // The order matters here: the module is taken off the profile while the base fixture still holds
  // that profile, and the list layout is put back only after the window is gone. ShowSubobj is set
  // after the module call, so its value cannot be changed by it.
  void TearDown() override {
    StopMeasureLog();
    StartMeasureLog({});
    // A test that started the module on its profile leaves no store behind that dies with it.
    InitMeasureModule(nullptr);
    measureDefaults.ShowSubobj = true;
    columnPresetList.reset();
    columnTypeList.reset();
    MainWindowTest::TearDown();
    SetFactoryListLayout(measureListLayout);
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CACHE_HOME");
  }
  // An image window whose set has one layer; the objects go into it.
  CLayerSet* Image() {
    // Yields null when the window or its layer set is missing, which is why each caller asserts on
    // the result first. The new window becomes the active one, and views_ remembers it so that a
    // test can go back to an earlier image.
    CScopeView* v = ImageWindow(Patterned(24, 64, 48));
    auto* layers = v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
    if (!layers) return nullptr;
    views_.push_back(v);
    CLayerSet& set = layers->Set();
    // A layer is added only when the set has no current one, since Line and Text dereference the
    // current layer without a check.
    if (!set.CurrentLayer()) set.AddLayer(nullptr);
    return &set;
  }
  // Adds a horizontal line from (1, 1) to (1 + length, 1). A length of 10 ends at x = 11, shows as
  // 10.00 in the length column and has its centre at (6.00, 1.00). The returned pointer is not
  // owned by the caller: the layer keeps the object, and the pointer is dead once the line is
  // deleted.
  static ::Rect* Line(CLayerSet* set, int length) {
    auto r = std::make_unique<::Rect>(kLine, QPoint(1, 1));
    r->rect = MRect{1, 1, 1 + length, 1};
    r->complete = true;
    ::Rect* raw = static_cast<::Rect*>(set->CurrentLayer()->AddObject(std::move(r)));
    PumpEvents();
    return raw;
  }
  // A text object goes into the layer but gets no row in the list. Tests add one first so that row
  // numbers and object positions differ: the first line is then object 1 but row 0.
  static void Text(CLayerSet* set) {
    auto t = std::make_unique<::Text>(QPoint(3, 3));
    t->complete = true;
    set->CurrentLayer()->AddObject(std::move(t));
    PumpEvents();
  }
  void Activate(CScopeView* v) {
    frame_->MdiArea()->setActiveSubWindow(v->Frame()->SubWindow());
    PumpEvents();
  }
  CMeasureList* List() const { return pane_->List(); }
  int Rows() const { return List()->model()->rowCount(); }
  // Takes a slot of the list layout, not a visible column number, because hiding a column shifts
  // those to its right. A slot that is not shown gives a text of its own, so that a missing column
  // cannot pass for an empty cell.
  QString CellOf(int row, int slot) const {
    for (int c = 0; c < List()->Model().columnCount(); ++c)
      if (List()->Model().SlotOf(c) == slot) return List()->Model().CellText(row, c);
    return "(no column)";
  }
  QAction* Button(uint32_t id) const { return pane_->ToolBar()->findChild<QAction*>(QString("cmd_%1").arg(id)); }
  // The assertion ends only this helper, not the calling test. Events are pumped after the trigger
  // so that queued updates have arrived before the caller looks at rows or files.
  void Press(uint32_t id) {
    QAction* a = Button(id);
    ASSERT_NE(a, nullptr) << id;
    a->trigger();
    PumpEvents();
  }
  // Replaces the selection instead of adding to it, so an empty list means that nothing is
  // selected. Going through the selection model allows rows that do not adjoin, such as 0 and 2,
  // without any mouse or modifier keys.
  void SelectRows(std::vector<int> rows) {
    List()->clearSelection();
    for (int r : rows) List()->selectionModel()->select(List()->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    PumpEvents();
  }
  // An item view receives its mouse events on the viewport, and visualRect is in viewport
  // coordinates, so both events go there and not to the list itself. The release names the left
  // button as the one that changed but reports no button as still held, as a real release does.
  void ClickRow(int row) {
    QWidget* w = List()->viewport();
    const QPoint p = List()->visualRect(List()->model()->index(row, 0)).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
    PumpEvents();
  }
  void Key(int key, Qt::KeyboardModifiers mods = {}) {
    List()->setFocus();
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(List(), &e);
    PumpEvents();
  }
  // Has to be called before the press that opens the dialog, because that press does not return
  // until the dialog is closed. The path is captured by value since the handler runs after this
  // function has returned.
  static void AnswerFile(const QString& path) {
    OnModal([path](QDialog* d) {
      auto* f = qobject_cast<QFileDialog*>(d);
      ASSERT_TRUE(f);
      EXPECT_EQ(d->objectName(), "FileDialog");
      f->selectFile(path);
      d->accept();
    });
  }
  // The column menu at a header position, its entry `id` picked when enabled.
  bool PickColumnMenu(QPoint at, uint32_t id) {
    bool enabled = false;
    QTimer::singleShot(0, [id, &enabled] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->objectName(), "menu_1603");
      auto* a = menu->findChild<QAction*>(QString("cmd_%1").arg(id));
      if (!a) a = menu->findChild<QMenu*>("menu_presets")->findChild<QAction*>(QString("cmd_%1").arg(id));
      ASSERT_NE(a, nullptr) << id;
      enabled = a->isEnabled();
      if (enabled) a->trigger();
      menu->close();
    });
    List()->OpenColumnMenu(at, List()->horizontalHeader()->mapToGlobal(at));
    PumpEvents();
    return enabled;
  }
  // A file that cannot be opened reads as empty, the same as a file without content. Tests that
  // need the file to exist must therefore check for content or assert separately.
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The toolbar's spreadsheet export with a launcher that only notes the workbooks it is given.
  QStringList ExportWorkbooks() {
    // The launcher captures nothing, so the list it writes to needs static storage. It then
    // outlives the call and has to be cleared before each export.
    static QStringList workbooks;
    workbooks.clear();
    // The comma operator notes the path first and then returns true, so the export takes the
    // workbook for opened although no program was started.
    const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) { return workbooks << p, true; });
    Press(kExportSpreadsheetCommand);
    SetSpreadsheetLauncher(before);
    return workbooks;
  }

  QDockWidget* dock_ = nullptr;
  CMeasurementPane* pane_ = nullptr;
  // In the order the images were opened, so views_[0] is the first one. The pointers are not
  // owned, and closing a window does not take its entry out.
  std::vector<CScopeView*> views_;
  QTemporaryDir dir_, data_, cache_;
};

// The first image holds three objects but only two rows, as its text is not listed. The second
// image is active as soon as it opens, so the list shows its single line of 30; activating the
// first one must bring back its own two rows.
TEST_F(MeasurementPaneTest, SheetCommandShowsTheRowsOfTheActiveImage) {
  dock_->hide();
  PumpEvents();
  Command(cmd::kShowMeasurementSheet);
  EXPECT_TRUE(dock_->isVisible());
  CLayerSet* first = Image();
  ASSERT_NE(first, nullptr);
  Text(first);
  Line(first, 10);
  Line(first, 20);
  CLayerSet* second = Image();
  ASSERT_NE(second, nullptr);
  Line(second, 30);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(CellOf(0, 5), "30.00");
  Activate(views_[0]);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(CellOf(1, 5), "20.00");
}

// Covers both directions of the link. The line is object 1 but row 0, so a mapping by plain
// position would select the text on a click, or mark the wrong row when the image's selection
// changes.
TEST_F(MeasurementPaneTest, ClicksSelectAndTheImageSelectionMarksTheRow) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Text(set);
  ::Rect* line = Line(set, 10);
  ASSERT_EQ(Rows(), 1);
  ClickRow(0);
  ASSERT_EQ(set->ViewState().selection.size(), 1u);
  EXPECT_EQ(set->ViewState().selection[0], line);
  // The click has already selected the line, so the selection is emptied first. The hot row
  // checked below then follows from a selection made on the image's side.
  set->ViewState().ClearSelection();
  set->ViewState().SetSelection(line, true, false, true);
  PumpEvents();
  EXPECT_EQ(List()->Model().hotRow, 0);
}

TEST_F(MeasurementPaneTest, DeleteAndCopyActOnTheSelectedRows) {
  // Changing a statistic switch is paired with EnsureBuiltinRowTypes, which brings the row types
  // in line with the switches. The same pair at the end of the test takes the count row out again
  // for the tests that follow.
  measureDefaults.StaCount = true;
  EnsureBuiltinRowTypes();
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Text(set);
  ::Rect* a = Line(set, 10);
  Line(set, 20);
  ::Rect* c = Line(set, 30);
  // Three object rows and the count row.
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(CellOf(3, 5), "3");
  // With nothing selected, Ctrl+C takes the whole list. Splitting gives 4 parts for three lines
  // and the count row; a line break after the last row would have made a fifth, empty part.
  SelectRows({});
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().split("\r\n").size(), 4);
  SelectRows({0, 2});
  Key(Qt::Key_C, Qt::ControlModifier);
  const QStringList copied = QApplication::clipboard()->text().split("\r\n");
  ASSERT_EQ(copied.size(), 2);
  // Fields are separated by tabs and the index counts from 1, so row 0 begins with 1 and a tab.
  // The second copied line must come from row 2, the line of length 30, and not from the
  // unselected row between them.
  EXPECT_TRUE(copied[0].startsWith("1\t")) << copied[0].toStdString();
  EXPECT_TRUE(copied[1].contains("\t30.00")) << copied[1].toStdString();
  // Delete asks: No keeps every row, Yes removes exactly the two lines.
  script_.answers = {ui::IDNO};
  // The selection of rows 0 and 2 is still in place from the copy. Answering No must leave it
  // alone too, because the second Delete acts on the same two rows without selecting them again.
  Key(Qt::Key_Delete);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(set->CurrentLayer()->Objects().size(), 4u);
  EXPECT_EQ(Rows(), 4);
  script_.answers = {ui::IDYES};
  Key(Qt::Key_Delete);
  ASSERT_EQ(script_.shown.size(), 2u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_removeitem"));
  EXPECT_EQ(script_.shown[1].text, LoText("ids_removeitem"));
  // Four objects less two leaves the text at position 0 and the line of 20 at position 1. The two
  // deleted lines are compared by address only, as their pointers must not be followed any more.
  // The list falls to 2 rows, one line and the count.
  const auto& objects = set->CurrentLayer()->Objects();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NE(objects[1].get(), a);
  EXPECT_NE(objects[1].get(), c);
  EXPECT_EQ(Rows(), 2);
  // No object rows: no statistic rows.
  SelectRows({0});
  Key(Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(Rows(), 0);
  measureDefaults.StaCount = false;
  EnsureBuiltinRowTypes();
}

// Scripts from a shared definition file cannot freeze the window: a pattern that backtracks for
// minutes and one that takes seconds each end within two seconds with the limit's error in their
// cells while a timer still fires; their text results are kept, so that the next paints, row
// clicks and statistic rows run no script again.
TEST_F(MeasurementPaneTest, BacktrackingPatternsEndInTimeAndTheirTextsAreKept) {
  const std::string column = "7a7a7a7a-1b1b-4c2c-8d3d-4e4e4e4e4e4e";
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({column, u"Pattern"});
  // No subject contains the b that its pattern ends with, so the matcher tries every way to share
  // out the characters before it gives up. For the second script, with 2000 characters and two
  // lazy items, that is about 2000 cubed over 6, or 1.3 thousand million attempts.
  struct Row {
    const char* what;
    const char* code;
  } const rows[] = {
      {"hanging", "function main(o) return string.find(string.rep('a', 40000), '.-.-.-.-.-b') end"},
      {"slow", "function main(o) local s = ('a'):rep(2000) return s:find('.-.-b') end"},
      {"slow gsub", "function main(o) return (('a'):rep(3000):gsub('a-a-a-b', 'x')) end"},
  };
  // The mean is switched on as well as the count because statistic rows draw on the cells of the
  // object rows. They would run the scripts again if the texts were not kept.
  measureDefaults.StaCount = measureDefaults.StaMean = true;
  EnsureBuiltinRowTypes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each pass replaces the script list, so only this pass's code is attached to the column. The
    // script finds its cells through the column's identifier and applies to lines only.
    scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
    ScriptObjectDefinition script;
    script.guid = "8b8b8b8b-1b1b-4c2c-8d3d-4e4e4e4e4e4e", script.column = column, script.drawType = MT_LINE;
    script.code = row.code;
    scriptObjectList->push_back(script);
    SetFactoryListLayout(measureListLayout);
    // Slot 13 is given over to the user column. Reference, heading and visibility have to be set
    // before SetupColumns, which builds the list's columns from the layout.
    measureListLayout.columns[13] = ListColumnRef{0, column};
    measureListLayout.headers[13] = u"Pattern";
    measureListLayout.visible[13] = 1;
    List()->SetupColumns();
    // A new image for each pass brings new objects, so no text kept from the previous script can
    // answer for this one.
    CLayerSet* set = Image();
    ASSERT_NE(set, nullptr);
    for (int length : {10, 20, 30}) Line(set, length);
    bool fired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    // The timer is due after 20 ms but can fire only once control is back in an event loop. A
    // script that held the window would delay it, and the clock, started just before, shows by how
    // much.
    timer.start(20);
    // repaint draws before it returns, whereas update would only queue the drawing. The time the
    // cells take is thus inside the measured span.
    List()->viewport()->repaint();  // every visible cell, as the window shows them
    ClickRow(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 2000)) << "the window went on answering";
    EXPECT_LT(clock.elapsed(), 2000);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(CellOf(r, 13).endsWith("limit reached")) << CellOf(r, 13).toStdString();
    // A click shows the object's script values in the Properties pane: once per object.
    ClickRow(0);
    ClickRow(2);
    // The clock has not been restarted, so the 4000 ms cover the first repaint, the wait and all
    // three clicks together.
    EXPECT_LT(clock.elapsed(), 4000);
    // Kept: repaints, clicks and the statistic rows run nothing again.
    const long runs = LuaScriptRunCount();
    List()->viewport()->repaint();
    ClickRow(0);
    ClickRow(2);
    // Rows() includes the count and mean rows, so the statistic cells of the script column are
    // read here too. The run counter must stay where it was before the repaint.
    for (int r = 0; r < Rows(); ++r) CellOf(r, 13);
    EXPECT_EQ(LuaScriptRunCount(), runs);
  }
  scriptObjectList.reset();
  columnTypeList.reset();
  measureDefaults.StaCount = measureDefaults.StaMean = false;
  EnsureBuiltinRowTypes();
}

TEST_F(MeasurementPaneTest, EveryToolbarButtonRuns) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  // With an image but no measurements there is nothing to export, so the three export buttons
  // start out disabled. They are checked again once two lines are there.
  for (uint32_t id : {kExportSpreadsheetCommand, kExportCsvCommand, kExportHtmlCommand}) {
    ASSERT_NE(Button(id), nullptr);
    EXPECT_FALSE(Button(id)->isEnabled()) << id;
  }
  Line(set, 10);
  Line(set, 20);
  pane_->UpdateToolBar();
  for (uint32_t id : {kExportSpreadsheetCommand, kExportCsvCommand, kExportHtmlCommand}) EXPECT_TRUE(Button(id)->isEnabled()) << id;

  const QString csv = dir_.filePath("sheet.csv");
  AnswerFile(csv);
  Press(kExportCsvCommand);
  // One heading line and two rows, each ended by a line break, make 3.
  EXPECT_EQ(Read(csv).count("\r\n"), 3);
  {
    DesktopOpenerSpy opener;
    Press(kExportHtmlCommand);
    ASSERT_EQ(opener.files.size(), 1);
    EXPECT_TRUE(Read(opener.files[0]).contains("<td>20.00</td>"));
  }
  static QStringList workbooks;
  const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) { return workbooks << p, true; });
  Press(kExportSpreadsheetCommand);
  SetSpreadsheetLauncher(before);
  ASSERT_EQ(workbooks.size(), 1);
  EXPECT_TRUE(QFile::exists(workbooks[0]));

  const QString log = dir_.filePath("log.csv");
  AnswerFile(log);
  // Turning the log on asks for a file, which the handler above answers. Turning it off asks
  // nothing, so the second press has no handler prepared.
  Press(kToggleLoggingCommand);
  EXPECT_TRUE(MeasureLoggingOn());
  EXPECT_TRUE(Button(kToggleLoggingCommand)->isChecked());
  Press(kToggleLoggingCommand);
  EXPECT_FALSE(MeasureLoggingOn());

  // Written at once: a restart of the module reads it back.
  InitMeasureModule(profile_.profile.get());
  ASSERT_TRUE(measureDefaults.ShowSubobj);
  Press(kToggleShowSubobjCommand);
  EXPECT_FALSE(measureDefaults.ShowSubobj);
  EXPECT_FALSE(Button(kToggleShowSubobjCommand)->isChecked());
  // Starts at 1, the opposite of the expected value, so that a read that leaves the variable
  // untouched cannot pass for a stored 0.
  uint32_t stored = 1;
  EXPECT_TRUE(RegReadDword("ShowSubobj", &stored, 1));
  EXPECT_EQ(stored, 0u);
  // The value in memory is turned against the stored one before the module restarts. If it is
  // false afterwards, it can only have come from the profile.
  measureDefaults.ShowSubobj = true;
  InitMeasureModule(profile_.profile.get());
  EXPECT_FALSE(measureDefaults.ShowSubobj);

  OptionsSpy spy;
  ScopedService<core::MeasurementPanes> scoped(spy);
  Press(kMeasureOptionsCommand);
  EXPECT_EQ(spy.pages, std::vector<int>{3});
}

TEST_F(MeasurementPaneTest, SelectInTheColumnMenuOpensTheSheetAtTheListPage) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  // These starting values stand for "no sheet appeared". The handler runs while the sheet is open,
  // carries its findings out through the two variables and then rejects the sheet, as the blocked
  // call would not return otherwise.
  int shown = -1;
  bool listPage = false;
  OnModal([&](QDialog* d) {
    if (auto* sheet = dynamic_cast<CDefOptionSheet*>(d)) {
      shown = sheet->CurrentPage();
      listPage = sheet->BuiltPage(3) && sheet->BuiltPage(3)->objectName() == "IDD_MEASURELIST";
    }
    d->reject();
  });
  QHeaderView* header = List()->horizontalHeader();
  // Three pixels past the left edge of section 1 is inside the second heading, so the menu opens
  // for a real column.
  EXPECT_TRUE(PickColumnMenu(QPoint(header->sectionViewportPosition(1) + 3, 5), kSelectColumnsCommand));
  PumpEvents();
  EXPECT_EQ(shown, 3);
  EXPECT_TRUE(listPage);
}

TEST_F(MeasurementPaneTest, TheColumnMenuHidesColumnsAndAppliesPresets) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  QHeaderView* header = List()->horizontalHeader();
  const int columns = List()->Model().columnCount();
  ASSERT_GT(columns, 3);
  // Right of the last header: "Hide" is disabled.
  EXPECT_FALSE(PickColumnMenu(QPoint(header->length() + 5, 5), kHideColumnCommand));
  // No column has been hidden yet, so section 2 is also slot 2. Hiding it must show up in the
  // model, with one column fewer, and in the layout that the model is built from.
  EXPECT_TRUE(PickColumnMenu(QPoint(header->sectionViewportPosition(2) + 3, 5), kHideColumnCommand));
  EXPECT_EQ(List()->Model().columnCount(), columns - 1);
  EXPECT_EQ(measureListLayout.visible[2], 0);

  // Presets: the third by its command; a damaged one refused; a missing user column added hidden.
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", u"Mine"});
  columnPresetList = std::make_unique<std::vector<ColumnPreset>>();
  const auto preset = [](const char16_t* name, std::vector<int> ids) {
    ColumnPreset p;
    p.name = name;
    for (int id : ids) p.columns.push_back({id, 80, 1, ""});
    return p;
  };
  // The damaged preset holds the same ids as the first one but in the order 0, 5, 1. The third
  // holds four ids, so a count of 4 shows that this one was applied.
  columnPresetList->push_back(preset(u"one", {0, 1, 5}));
  columnPresetList->push_back(preset(u"damaged", {0, 5, 1}));
  columnPresetList->push_back(preset(u"third", {0, 1, 4, 5}));
  // Preset commands count from zero, so adding 2 picks the third preset.
  EXPECT_TRUE(PickColumnMenu(QPoint(5, 5), kFirstPresetCommand + 2));
  ASSERT_EQ(List()->Model().columnCount(), 4);
  // Applying a preset renumbers the slots: its four columns take slots 0 to 3. The user column,
  // which the preset does not name, follows in slot 4 and stays hidden. Factory slot numbers no
  // longer hold after this point.
  EXPECT_EQ(List()->Model().SlotOf(3), 3);
  EXPECT_EQ(measureListLayout.columns[4].guid, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(measureListLayout.visible[4], 0);
  EXPECT_TRUE(PickColumnMenu(QPoint(5, 5), kFirstPresetCommand + 1));
  // The refusal is one message, and the four columns of the preset applied before stay as they
  // are.
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_inputv"));
  EXPECT_EQ(List()->Model().columnCount(), 4);

  // The manager works on a copy: the damaged preset removed and "one" renamed, kept on OK.
  OnModal([](QDialog* d) {
    ASSERT_EQ(d->objectName(), "IDD_COLPRESETMAN");
    auto* list = d->findChild<QTableWidget*>("1136");
    ASSERT_NE(list, nullptr);
    list->selectRow(1);
    d->findChild<QPushButton*>("1343")->click();
    list->selectRow(0);
    // The click on the next button opens the name dialog and returns only when that is closed, so
    // its handler has to be in place first. It runs nested inside the handler of the manager.
    OnModal([](QDialog* name) {
      name->findChild<QLineEdit*>()->setText("first");
      name->accept();
    });
    d->findChild<QPushButton*>("1340")->click();
    d->accept();
  });
  EXPECT_TRUE(PickColumnMenu(QPoint(5, 5), kManagePresetsCommand));
  ASSERT_EQ(columnPresetList->size(), 2u);
  EXPECT_EQ((*columnPresetList)[0].name, u"first");
  EXPECT_EQ((*columnPresetList)[1].name, u"third");
}

TEST_F(MeasurementPaneTest, TheLogTakesDeletedAndClosedMeasurements) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  for (int length : {10, 20, 30, 40, 50}) Line(set, length);
  // An existing log without a byte-order mark goes on without one.
  measureListLayout.visible[4] = 0;
  const QString log = dir_.filePath("log.csv");
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old\r\n");
  }
  StartMeasureLog(log);
  // Two deleted: two rows without index and name, and no question.
  SelectRows({0, 1});
  Key(Qt::Key_Delete);
  EXPECT_TRUE(script_.shown.empty());
  // Splitting at the line feed gives the old line, the two new rows and an empty part after the
  // last break, 4 in all. The old line coming first shows that the log was appended to and not
  // started over.
  const QList<QByteArray> lines = Read(log).split('\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "old\r");
  // The name column is gone: the line's centre comes first.
  EXPECT_TRUE(lines[1].startsWith("\"(6.00, 1.00)\",")) << lines[1].constData();
  EXPECT_TRUE(lines[2].contains(",20.00,")) << lines[2].constData();
  // A cut appends nothing.
  auto* layers = dynamic_cast<DocumentLayerSet*>(views_[0]->Document().Layers());
  // With the lines of 10 and 20 gone, object 0 is the line of 30. Cutting it leaves 40 and 50, the
  // two that are still to be logged when the image closes.
  set->ViewState().SetSelection(set->CurrentLayer()->Objects()[0].get(), true, false, true);
  script_.answers = {ui::IDYES};
  layers->DeleteSelected(true, true);
  EXPECT_EQ(Read(log).count('\n'), 3);
  // Closing the image logs the two that are left.
  CloseAllFrames(frame_.get());
  PumpEvents();
  // Three line ends from before the close and one for each of the two remaining lines.
  EXPECT_EQ(Read(log).count('\n'), 5);
  EXPECT_FALSE(Read(log).startsWith("\xEF\xBB\xBF"));

  // A folder in place of the log: the user is told, logging stops, nothing else happens.
  QDir(dir_.path()).mkdir("folder.csv");
  CLayerSet* other = Image();
  ASSERT_NE(other, nullptr);
  Line(other, 5);
  StartMeasureLog(dir_.filePath("folder.csv"));
  // Counted after StartMeasureLog, so the one extra message has to come from the Delete and not
  // from choosing the log.
  const size_t shown = script_.shown.size();
  SelectRows({0});
  Key(Qt::Key_Delete);
  EXPECT_FALSE(MeasureLoggingOn());
  EXPECT_EQ(script_.shown.size(), shown + 1);
}

// The list has two single-line members, their group and a third line, which makes 4 rows with the
// group at row 2. With the members hidden, the group moves up to row 0 and the free line to row 1.
TEST_F(MeasurementPaneTest, ShowSubobjOffHidesGroupMembersAtOnceAndStaysOffAfterARestart) {
  InitMeasureModule(profile_.profile.get());
  ASSERT_TRUE(measureDefaults.ShowSubobj);
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  ::Rect* a = Line(set, 10);
  ::Rect* b = Line(set, 20);
  Line(set, 30);
  // The group keeps a pointer to this string and not a copy, so the string has to live at least as
  // long as the group in the layer.
  static const std::string key = "5a5a5a5a-6b6b-4c7c-8d8d-9e9e9e9e9e9e";
  CMobjGroup group;
  group.combinationKey = &key;
  group.showLabel = 1;
  group.name = u"Pair";
  group.members = {a, b};
  set->CurrentLayer()->Groups().push_back(group);
  // The group was put straight into the layer's vector, which tells nobody. This call lets the
  // list learn of it.
  NotifyMeasureChanged(kChangeObjectAdded, set, nullptr);
  PumpEvents();
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(CellOf(2, 1), "Pair");
  // The members leave the list with the press itself, before any event is handled.
  Button(kToggleShowSubobjCommand)->trigger();
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(CellOf(0, 1), "Pair");
  EXPECT_EQ(CellOf(1, 5), "30.00");
  // A restart of the module reads the switch back off; the list stays without the members.
  measureDefaults.ShowSubobj = true;
  InitMeasureModule(profile_.profile.get());
  EXPECT_FALSE(measureDefaults.ShowSubobj);
  List()->Reload();
  EXPECT_EQ(Rows(), 2);
  EXPECT_FALSE(Button(kToggleShowSubobjCommand)->isChecked());
  Button(kToggleShowSubobjCommand)->trigger();
  EXPECT_EQ(Rows(), 4);
}

TEST_F(MeasurementPaneTest, ClosingAnImageLogsEachOfItsMeasurements) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  const int lengths[] = {10, 20, 30, 40, 50};
  for (int length : lengths) Line(set, length);
  const QString log = dir_.filePath("closed.csv");
  StartMeasureLog(log);
  CloseAllFrames(frame_.get());
  PumpEvents();
  // A new log: no byte-order mark, no header, one line per object in list order.
  const QByteArray bytes = Read(log);
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
  // Five lines, each ended by a break, split into 6 parts with the last one empty.
  QList<QByteArray> lines = bytes.split('\n');
  ASSERT_EQ(lines.size(), 6) << bytes.constData();
  EXPECT_TRUE(lines[5].isEmpty());
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(lines[i].endsWith('\r')) << i;
    // The commas on both sides make the match cover a whole field. The loop index ties each log
    // line to the line drawn at the same place, so a changed order would fail as well.
    EXPECT_TRUE(lines[i].contains("," + QByteArray::number(lengths[i]) + ".00,")) << lines[i].constData();
  }
}

TEST_F(MeasurementPaneTest, StoredPresetsNamingVanishedColumnsAreRefusedAndTheOthersStay) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", u"Mine"});
  const auto preset = [](const char16_t* name, std::vector<ColumnPresetItem> items) { return ColumnPreset{name, std::move(items)}; };
  const ColumnPresetItem index{0, 80, 1, ""}, name{1, 80, 1, ""}, length{5, 80, 1, ""};
  columnPresetList = std::make_unique<std::vector<ColumnPreset>>();
  columnPresetList->push_back(preset(u"good", {index, name, length}));
  // A user column nobody defines any more, and a built-in id no list has: both leave too few.
  columnPresetList->push_back(preset(u"gone user column", {index, {128, 80, 1, "dddddddd-0000-4000-8000-000000000000"}}));
  columnPresetList->push_back(preset(u"gone built-in column", {index, {40, 80, 1, ""}, length}));
  columnPresetList->push_back(preset(u"twice the length", {index, name, length, length}));
  ASSERT_TRUE(SaveColumnPresets());
  std::filesystem::path file;
  ASSERT_TRUE(GetUserDataPath(file, u".jct"));
  const QByteArray stored = Read(QString::fromStdString(file.string()));
  ASSERT_FALSE(stored.isEmpty());
  // Read back from the file as at start-up.
  columnPresetList.reset();
  LoadColumnPresetsFile();
  ASSERT_TRUE(columnPresetList);
  ASSERT_EQ(columnPresetList->size(), 4u);

  EXPECT_TRUE(PickColumnMenu(QPoint(5, 5), kFirstPresetCommand));
  ASSERT_EQ(List()->Model().columnCount(), 3);
  ASSERT_TRUE(script_.shown.empty());
  // A copy taken after the good preset was applied. Each refused pick has to leave the layout
  // equal to it, not merely with the same number of columns.
  const auto columns = measureListLayout.columns;
  for (int k = 1; k < 4; ++k) {
    EXPECT_TRUE(PickColumnMenu(QPoint(5, 5), kFirstPresetCommand + uint32_t(k)));
    // The k-th refused preset brings the total to k messages, so each pick reports exactly once.
    ASSERT_EQ(script_.shown.size(), size_t(k)) << k;
    EXPECT_EQ(script_.shown.back().text, LoText("ids_inputv"));
    EXPECT_EQ(List()->Model().columnCount(), 3) << k;
    EXPECT_EQ(measureListLayout.columns, columns) << k;
  }
  ASSERT_EQ(columnPresetList->size(), 4u);
  EXPECT_EQ((*columnPresetList)[0].name, u"good");
  EXPECT_EQ((*columnPresetList)[3].columns.size(), 4u);
  // The file must be byte for byte what was saved: refusing a preset neither drops it from the
  // list nor writes the file again.
  EXPECT_EQ(Read(QString::fromStdString(file.string())), stored);
  // The good one still applies.
  EXPECT_TRUE(PickColumnMenu(QPoint(5, 5), kFirstPresetCommand));
  EXPECT_EQ(script_.shown.size(), 3u);
}

// Nothing on this desktop opens web pages (the offscreen platform has no opener): the user is
// told where the page was kept instead of the export seeming to work.
// The workbook as a spreadsheet program reads it: lengths and areas are numbers that sums take
// (openpyxl sees floats, a headless office program sums them), names and types stay text, and
// the type column shows the names the menus show.
TEST_F(MeasurementPaneTest, WorkbookHoldsNumbersInNumericCellsAndTypesByTheirNames) {
  // The type column is switched on in the layout, and SetupColumns then makes the list show it, so
  // that the export has a type to write.
  measureListLayout.visible[26] = 1;
  List()->SetupColumns();
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  for (int length : {10, 20, 35}) Line(set, length);
  pane_->UpdateToolBar();
  EXPECT_EQ(CellOf(0, 26), LoText("ids_line")) << "the list's type column";
  const QStringList workbooks = ExportWorkbooks();
  ASSERT_EQ(workbooks.size(), 1);
  const QString book = workbooks[0];
  // The reading script needs this Python module. Checking for it first makes a missing package
  // fail with a clear text instead of an odd comparison further down.
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1"), 0) << "python3-openpyxl is missing";
  QTemporaryDir work;
  const QString script = work.filePath("read.py"), summed = work.filePath("summed.xlsx");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script finds the length and type columns by their headings in row 1, prints kind and
    // value for rows 2 to 4, and saves a copy with a sum formula in A10. The copy goes to a path
    // of its own, so the exported workbook stays unchanged.
    f.write("import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]\n"
            "head = [c.value for c in ws[1]]\n"
            "length = head.index(sys.argv[3]) + 1; kind = head.index(sys.argv[4]) + 1\n"
            "def kind_of(v): return 'number' if isinstance(v, (int, float)) else type(v).__name__\n"
            "for r in range(2, 5): print(kind_of(ws.cell(r, length).value), float(ws.cell(r, length).value), "
            "kind_of(ws.cell(r, kind).value), ws.cell(r, kind).value)\n"
            "col = openpyxl.utils.get_column_letter(length)\n"
            "ws['A10'] = '=SUM(%s2:%s4)' % (col, col)\n"
            "wb.save(sys.argv[2])\n");
  }
  QProcess python;
  // The headings are passed in from the program's own texts, so the script does not depend on the
  // language in use.
  python.start("/usr/bin/python3", {script, book, summed, LoText("ids_sheet5"), LoText("ids_type")});
  ASSERT_TRUE(python.waitForFinished(60000));
  // Error output is appended to the normal output, so a Python traceback breaks the comparison and
  // appears in the failure message.
  const QString out = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
  const QString line = LoText("ids_line");
  EXPECT_EQ(out, QString("number 10.0 str %1\nnumber 20.0 str %1\nnumber 35.0 str %1\n").arg(line)) << out.toStdString();
  // A headless office program computes the sum over those cells: 65.
  if (const QString office = QStandardPaths::findExecutable("soffice"); !office.isEmpty()) {
    QProcess convert;
    // A profile folder inside the temporary directory keeps the conversion apart from the settings
    // of the user who runs the test.
    convert.start(office, {"-env:UserInstallation=file://" + work.filePath("profile"), "--headless", "--convert-to", "csv",
                           "--outdir", work.path(), summed});
    ASSERT_TRUE(convert.waitForFinished(120000));
    const QList<QByteArray> rows = Read(work.filePath("summed.csv")).split('\n');
    // The formula sits in A10, which is the tenth CSV line and so index 9. The check on the number
    // of lines keeps that access in range. The expected sum is 10 + 20 + 35 = 65.
    ASSERT_GE(rows.size(), 10) << Read(work.filePath("summed.csv")).toStdString();
    EXPECT_TRUE(rows[9].startsWith("65")) << rows[9].toStdString();
  }
  QFile::remove(book);
}

TEST_F(MeasurementPaneTest, AnHtmlPageNothingCanOpenIsReportedWithWhereItIs) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  pane_->UpdateToolBar();
  // No opener spy is installed here, so the export meets the desktop as it is.
  const size_t shown = script_.shown.size();
  Press(kExportHtmlCommand);
  ASSERT_EQ(script_.shown.size(), shown + 1);
  EXPECT_EQ(script_.shown.back().icon, ui::Icon::Warning);
  const QString text = script_.shown.back().text;
  // Takes the absolute path out of the message, up to the html ending and without spaces. Reading
  // that file proves that the page is really where the user was told it is.
  const QRegularExpressionMatch m = QRegularExpression("(/\\S+\\.html)").match(text);
  ASSERT_TRUE(m.hasMatch()) << text.toStdString();
  EXPECT_TRUE(Read(m.captured(1)).startsWith("<html>")) << m.captured(1).toStdString();
  QFile::remove(m.captured(1));
}

TEST_F(MeasurementPaneTest, AnHtmlPageThatCannotBeWrittenIsReportedAndNothingOpens) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  Line(set, 20);
  pane_->UpdateToolBar();
  ASSERT_TRUE(Button(kExportHtmlCommand)->isEnabled());
  // The folder of exported pages is gone and cannot be made again: the user's cache folder is
  // one where nobody, not even the superuser, makes folders.
  const QString folder = QFileInfo(NewWorkbookPath(QStringLiteral("probe"))).absolutePath();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_TRUE(folder.startsWith(cache_.path())) << "the user's own cache folder, not the shared temporary one";
  // The folder grants neither reading nor writing to the group or to others, so exported
  // measurements stay private to the user.
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
  // The folder is renamed and not deleted, so that it can be put back afterwards with whatever it
  // holds.
  ASSERT_TRUE(QDir().rename(folder, folder + "-away"));
  const QByteArray tmp = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", "/proc");
  const size_t shown = script_.shown.size();
  QStringList opened;
  {
    DesktopOpenerSpy opener;
    Press(kExportHtmlCommand);
    // Copied out because the spy ends with this block, while the check comes after the environment
    // has been restored.
    opened = opener.files;
  }
  // Environment and folder are put back before the checks. A failed ASSERT leaves the test at once
  // and would otherwise skip this.
  if (tmp.isEmpty()) qunsetenv("XDG_CACHE_HOME");
  else qputenv("XDG_CACHE_HOME", tmp);
  QDir().rename(folder + "-away", folder);
  EXPECT_TRUE(opened.isEmpty()) << opened.join(",").toStdString();
  ASSERT_EQ(script_.shown.size(), shown + 1);
  EXPECT_EQ(script_.shown.back().icon, ui::Icon::Warning);
  EXPECT_FALSE(script_.shown.back().text.isEmpty());
  EXPECT_TRUE(QDir("/proc").entryList({"quarvel-*"}, QDir::Dirs).isEmpty());
  // The list and its layer are as they were.
  EXPECT_EQ(set->CurrentLayer()->Objects().size(), 2u);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(CellOf(1, 5), "20.00");
}

TEST_F(MeasurementPaneTest, AColumnEmptyInEveryRowLeavesEveryExportAndStaysInTheList) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  Line(set, 20);
  // Lines have no area: the column is shown and empty in each row.
  const int area = 4;
  const QString header = QString::fromStdU16String(measureListLayout.headers[area]);
  ASSERT_FALSE(header.isEmpty());
  ASSERT_EQ(CellOf(0, area), "");
  ASSERT_EQ(CellOf(1, area), "");

  // The three exports of the toolbar, each file read back.
  struct {
    QByteArray csv, page, sheet;
  } out;
  const QString csv = dir_.filePath("empty.csv");
  AnswerFile(csv);
  Press(kExportCsvCommand);
  out.csv = Read(csv);
  {
    DesktopOpenerSpy opener;
    Press(kExportHtmlCommand);
    ASSERT_EQ(opener.files.size(), 1);
    out.page = Read(opener.files[0]);
  }
  const QStringList workbooks = ExportWorkbooks();
  ASSERT_EQ(workbooks.size(), 1);
  QProcess unzip;
  unzip.start("unzip", {"-p", workbooks[0], "xl/worksheets/sheet1.xml"});
  // A timeout of -1 waits without limit until unzip has ended, so the output read next is
  // complete.
  ASSERT_TRUE(unzip.waitForFinished(-1));
  out.sheet = unzip.readAllStandardOutput();

  // The CSV's header line, the page's header cells and the sheet's first row.
  const QStringList csvHeaders = QString::fromUtf8(out.csv.left(out.csv.indexOf("\r\n"))).split(',');
  // The length heading must be found first. Otherwise a header line that was cut out wrongly would
  // also lack the area heading, and the next check would pass for nothing.
  ASSERT_TRUE(csvHeaders.contains(QString::fromStdU16String(measureListLayout.headers[5])));
  EXPECT_FALSE(csvHeaders.contains(header));
  ASSERT_TRUE(out.page.contains("<td>20.00</td>"));
  EXPECT_FALSE(out.page.contains("<th>" + header.toUtf8() + "</th>"));
  // The lazy group stops at the first closing row tag, so only the heading row is searched and not
  // the data below it.
  const QRegularExpression firstRow("<row r=\"1\"[^>]*>(.*?)</row>");
  const QString sheetHeaders = firstRow.match(QString::fromUtf8(out.sheet)).captured(1);
  ASSERT_TRUE(sheetHeaders.contains(QString::fromStdU16String(measureListLayout.headers[5])));
  // With the angle brackets around it, only a cell whose whole text is the heading counts, not a
  // longer heading that contains the word.
  EXPECT_FALSE(sheetHeaders.contains(">" + header + "<"));
  // The list keeps the column.
  int column = -1;
  for (int c = 0; c < List()->Model().columnCount(); ++c)
    if (List()->Model().SlotOf(c) == area) column = c;
  ASSERT_GE(column, 0);
  EXPECT_EQ(List()->Model().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), header);
  EXPECT_EQ(measureListLayout.visible[area], 1);
}

TEST_F(MeasurementPaneTest, ExportsOntoAFullDiskAreReportedAndLeaveTheListAlone) {
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  Line(set, 20);
  pane_->UpdateToolBar();
  const QString csv = dir_.filePath("old.csv");
  {
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  const QString exported = QFileInfo(NewWorkbookPath(QStringLiteral("probe"))).absolutePath();
  // Hidden files are listed too, so a temporary file left behind by a failed export would show up
  // in the later comparison.
  const QStringList kept = QDir(exported).entryList(QDir::Files | QDir::Hidden);
  static QStringList workbooks;
  workbooks.clear();
  const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) { return workbooks << p, true; });
  for (uint32_t id : {kExportCsvCommand, kExportHtmlCommand, kExportSpreadsheetCommand}) {
    ASSERT_TRUE(Button(id)->isEnabled()) << id;
    if (id == kExportCsvCommand)
      OnModal([csv](QDialog* d) {
        auto* f = qobject_cast<QFileDialog*>(d);
        ASSERT_TRUE(f);
        f->selectFile(csv);
        // The dialog asks before it names a file that is there.
        OnModal([](QDialog* box) {
          auto* question = qobject_cast<QMessageBox*>(box);
          ASSERT_TRUE(question);
          question->button(QMessageBox::Yes)->click();
        });
        d->accept();
      });
    const size_t shown = script_.shown.size();
    QStringList opened;
    {
      DesktopOpenerSpy opener;
      // The limit makes writing fail part of the way, as a full disk would. It covers only the
      // press, so that the checks after the block run without it.
      testutil::FileSizeLimit full(16);
      ASSERT_TRUE(full.Ok());
      Press(id);
      opened = opener.files;
    }
    EXPECT_EQ(script_.shown.size(), shown + 1) << id;
    EXPECT_TRUE(opened.isEmpty()) << id;
    // Nothing half written anywhere, the old file whole, the list as it was.
    EXPECT_EQ(Read(csv), "old") << id;
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.csv"}) << id;
    EXPECT_EQ(QDir(exported).entryList(QDir::Files | QDir::Hidden), kept) << id;
    EXPECT_EQ(set->CurrentLayer()->Objects().size(), 2u) << id;
    ASSERT_EQ(Rows(), 2) << id;
    EXPECT_EQ(CellOf(1, 5), "20.00") << id;
  }
  SetSpreadsheetLauncher(before);
  EXPECT_TRUE(workbooks.isEmpty());
}

TEST_F(MeasurementPaneTest, CurrentReportHandsTheTableToTheReportWriter) {
  // Takes the place of the report writer. The records arrive by reference, so they are copied to
  // be still there after the call; the pictures are ignored.
  struct Recording : core::ReportGenerator {
    std::vector<core::MeasurementRecord> records;
    void Generate(std::vector<PackedDib*>&, std::vector<core::MeasurementRecord>& r, const QString&) override {
      records = r;
    }
  } reports;
  ScopedService<core::ReportGenerator> scoped(reports);
  CLayerSet* set = Image();
  ASSERT_NE(set, nullptr);
  Line(set, 10);
  Line(set, 20);
  // The report's picture asks the export options first.
  QString asked;
  OnModal([&asked](QDialog* d) {
    asked = d->objectName();
    d->accept();
  });
  Command(cmd::kCurrentReport);
  EXPECT_EQ(asked, "IDD_EXPORTOPTIONS");
  ASSERT_EQ(reports.records.size(), 1u);
  const auto& rows = reports.records[0].rows;
  // One record for the active image, with one row of texts per line. Position 0 holds the index
  // counted from 1 and position 5 the length.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[1][5], "20.00");
}

}  // namespace
}  // namespace measurement_pane_test

// ---- a screenshot on a virtual screen -----------------------------------------------------------

// The child: the Measurement pane docked under an image of three lines and a user-defined
// object of two of them, with a script column and the six statistic rows.
int RunMeasureSheetShotChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  frame->resize(1200, 800);
  QDockWidget* dock = frame->Pane(cmd::kMeasurementSheetPane);
  if (!dock) return 3;
  dock->show();
  dock->raise();
  SetFactoryListLayout(measureListLayout);
  ResolveListLayoutHeaders();
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
  measureTypeList->push_back({"1a1a1a1a-2b2b-4c3c-8d4d-5e5e5e5e5e5e", u"Pair", {MT_LINE, MT_LINE}, {}, true});
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({"6f6f6f6f-7a7a-4b8b-8c9c-0d0d0d0d0d0d", u"Twice"});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  ScriptObjectDefinition twice;
  twice.guid = "2e2e2e2e-3f3f-4a4a-8b5b-6c6c6c6c6c6c", twice.column = columnTypeList->back().guid, twice.drawType = MT_LINE;
  twice.code = "function main(o) return o[1].length * 2 end";
  scriptObjectList->push_back(twice);
  // Copied from the first script to keep the same column. With no shape type and the measure type
  // set instead, it applies to the pair: a single line shows twice its length, the pair the sum of
  // its two lengths.
  ScriptObjectDefinition sum = twice;
  sum.guid = "3e3e3e3e-3f3f-4a4a-8b5b-6c6c6c6c6c6c", sum.drawType = MT_NONE, sum.measureType = measureTypeList->back().guid;
  sum.code = "function main(o) return o[1].length + o[2].length end";
  scriptObjectList->push_back(sum);
  measureListLayout.columns[13] = ListColumnRef{0, columnTypeList->back().guid};
  measureListLayout.headers[13] = u"Twice";
  measureListLayout.visible[13] = 1;
  measureDefaults.StaCount = measureDefaults.StaMean = measureDefaults.StaPopulation = true;
  measureDefaults.StaMin = measureDefaults.StaMax = measureDefaults.StaSample = true;
  EnsureBuiltinRowTypes();
  if (auto* pane = dynamic_cast<CMeasurementPane*>(dock->widget())) pane->List()->SetupColumns();
  PackedDib* image = PackedDib::Create(480, 360, 24);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 480; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      // A diagonal grey ramp. x + y runs from 0 to 838, so the grey goes from 60 to 60 + 104 =
      // 164, which fits a byte and gives far more shades than the 16 colours the test asks for.
      p[0] = p[1] = p[2] = uint8_t(60 + (x + y) / 8);
    }
  CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*lines");
  auto* layers = v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
  if (!layers) return 4;
  CLayerSet& set = layers->Set();
  set.AddLayer(nullptr);
  std::vector<Mobj*> lines;
  for (int i = 0; i < 3; ++i) {
    auto r = std::make_unique<::Rect>(kLine, QPoint(40, 60 + 80 * i));
    r->rect = MRect{40, 60 + 80 * i, 200 + 60 * i, 90 + 80 * i};
    r->complete = true;
    lines.push_back(set.AddObjectToCurrentLayer(std::move(r)));
  }
  CMobjGroup group;
  // Points into the measure type list, so that list must neither be reset nor grow while the group
  // exists.
  group.combinationKey = &measureTypeList->back().guid;
  group.showLabel = 1;
  group.name = u"Pair 1";
  group.members = {lines[0], lines[1]};
  set.CurrentLayer()->Groups().push_back(group);
  NotifyMeasureChanged(kChangeObjectAdded, &set, nullptr);
  // Several rounds, because handling one event, such as a layout change, can queue others, such as
  // a repaint, that the picture needs.
  for (int i = 0; i < 20; ++i) PumpEvents();
  const int rc = frame->grab().save(dir + "/measure-sheet.png") ? 0 : 5;
  // Windows and frame go first and the definition lists last, since the group in the image still
  // points into the measure type list until its window is closed.
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  scriptObjectList.reset();
  columnTypeList.reset();
  measureTypeList.reset();
  return rc;
}

TEST(MeasureSheetShots, ObjectGroupScriptAndStatisticRows) {
  QTemporaryDir dir;
  // The test program starts itself again on a virtual screen with the child's switch and allows it
  // 60 seconds. A result other than 0 is the child's own code or a failed start.
  ASSERT_EQ(RunSelfUnderXvfb({"--child-measure-sheet-shot", dir.path()}, 60000), 0);
  const QImage shot = QImage(dir.filePath("measure-sheet.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  // The window was asked to be 1200 wide; the lower bound leaves some room for a different size on
  // the virtual screen.
  EXPECT_GE(shot.width(), 1100);
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}
