// The manual count dialog in the shown main window: opened from the image window's command,
// categories added through the add dialog, marks clicked on the image at two zooms, erasing,
// the dialog moving between views with each view's own marks, the clipboard and image exports,
// presets applied from the menu and the remembered categories of a new dialog.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QToolBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "app/core/CountRun.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/count/CountManualDlg.h"
#include "app/frame/MainFrame.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeView.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/FileSizeLimit.h"
#include "tests/app/BurntText.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/ScreenshotUtil.h"

namespace {

QString manualBookOpened;

PackedDib* GreyManualPicture(int w, int h) {
  PackedDib* image = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) std::memset(florix::DibRow(image, y), 200, size_t(3 * w));
  return image;
}

class ManualCountDialogTest : public MainWindowTest {
 protected:
  static count::CCountManualDlg* Dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_MANUAL" && w->isVisible()) return dynamic_cast<count::CCountManualDlg*>(w);
    return nullptr;
  }
  // Add... answered with a name, size and shape.
  static void AddCategory(count::CCountManualDlg* d, const QString& name, int sizeIndex = 2, int shape = 0) {
    OnModal([name, sizeIndex, shape](QDialog* add) {
      EXPECT_EQ("IDD_COUNT_MANUAL_ADD", add->objectName());
      add->findChild<QLineEdit*>("1039")->setText(name);
      add->findChild<QComboBox*>("1143")->setCurrentIndex(sizeIndex);
      add->findChild<QComboBox*>("1639")->setCurrentIndex(shape);
      add->findChild<QPushButton*>("1")->click();
    });
    d->findChild<QPushButton*>("1092")->click();
    PumpEvents();
  }
  // A new dialog starts with the categories the last one had (a process-wide list): delete them.
  static void DeleteAll(count::CCountManualDlg* d) {
    while (!d->State().categories.empty()) {
      d->OnListClicked(d->List()->model()->index(0, 0));
      d->findChild<QPushButton*>("1101")->click();
    }
    PumpEvents();
  }
  static QString Cell(count::CCountManualDlg* d, int row, int column) {
    return d->List()->model()->index(row, column).data().toString();
  }
  void Click(CScopeView* v, QPoint pixel) {
    Press(v, ClientOf(v, pixel));
    Release(v, ClientOf(v, pixel));
    PumpEvents();
  }
  void Activate(CScopeView* v) {
    frame_->MdiArea()->setActiveSubWindow(v->Frame()->SubWindow());
    PumpEvents();
  }
  static int ColouredAround(const QImage& picture, QPoint centre, QRgb colour, int radius) {
    int n = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
      for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
        n += picture.valid(x, y) && picture.pixel(x, y) == colour;
    return n;
  }
};

TEST_F(ManualCountDialogTest, CategoriesMarksErasingAndExports) {
  CScopeView* v = ImageWindow(GreyManualPicture(120, 90));
  ASSERT_TRUE(v);
  EXPECT_TRUE(State(cmd::kManualCount).enabled);
  Command(cmd::kManualCount);
  count::CCountManualDlg* d = Dialog();
  ASSERT_TRUE(d);
  DeleteAll(d);
  QAbstractItemModel* list = d->List()->model();

  // One, two, back to one category: the total row comes and goes.
  AddCategory(d, "  Cells ");
  ASSERT_EQ(1, list->rowCount());
  EXPECT_EQ("Cells", Cell(d, 0, 1));
  AddCategory(d, "", 2, 1);
  ASSERT_EQ(3, list->rowCount());
  EXPECT_EQ(LoText("ids_noname"), Cell(d, 1, 1));
  EXPECT_EQ(LoText("ids_total"), Cell(d, 2, 1));
  EXPECT_TRUE(d->findChild<QPushButton*>("1101")->isEnabled());
  d->findChild<QPushButton*>("1101")->click();  // the new, current one
  PumpEvents();
  ASSERT_EQ(1, list->rowCount());
  EXPECT_FALSE(d->findChild<QPushButton*>("1101")->isEnabled());
  Click(v, QPoint(10, 10));  // no current category: no mark
  EXPECT_EQ("0", Cell(d, 0, 3));

  // The check box makes a category current; clicks add marks at the image pixel.
  d->OnListClicked(list->index(0, 0));
  AddCategory(d, "Nuclei", 2, 1);
  d->OnListClicked(list->index(0, 0));
  Click(v, QPoint(20, 20));
  Click(v, QPoint(60, 40));
  d->OnListClicked(list->index(1, 0));
  Click(v, QPoint(22, 22));
  const core::ManualCountState& state = d->State();
  ASSERT_EQ(2u, state.categories.size());
  EXPECT_EQ((std::vector<QPoint>{{20, 20}, {60, 40}}), state.categories[0].marks);
  EXPECT_EQ("2", Cell(d, 0, 3));
  EXPECT_EQ("66.67%", Cell(d, 0, 4));
  EXPECT_EQ("3", Cell(d, 2, 3));
  EXPECT_EQ("100%", Cell(d, 2, 4));

  // Marks keep their image pixels under zoom; the view draws them where the zoom puts them.
  v->SetZoomRatio(2, 1);
  PumpEvents();
  Click(v, QPoint(40, 70));
  EXPECT_EQ(QPoint(40, 70), state.categories[1].marks.back());
  const QImage shown = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(ColouredAround(shown, ClientOf(v, QPoint(60, 40)), qRgb(255, 0, 0), 3), 4);
  v->SetZoomRatio(1, 1);
  PumpEvents();

  // An erase click near marks of both categories removes one of each.
  d->findChild<QPushButton*>("1063")->click();
  EXPECT_TRUE(state.deleteMode);
  EXPECT_EQ(-1, state.current);
  Click(v, QPoint(21, 21));
  EXPECT_EQ((std::vector<QPoint>{{60, 40}}), state.categories[0].marks);
  EXPECT_EQ((std::vector<QPoint>{{40, 70}}), state.categories[1].marks);
  d->findChild<QPushButton*>("1063")->click();

  // Three categories with a mark each around one point: one erase click removes one of each and
  // leaves the marks elsewhere.
  AddCategory(d, "Debris", 2, 2);  // the new category is the current one
  ASSERT_EQ(3u, state.categories.size());
  Click(v, QPoint(100, 80));
  d->OnListClicked(list->index(0, 0));
  Click(v, QPoint(99, 79));
  d->OnListClicked(list->index(1, 0));
  Click(v, QPoint(101, 81));
  ASSERT_EQ(2u, state.categories[0].marks.size());
  ASSERT_EQ(2u, state.categories[1].marks.size());
  ASSERT_EQ(1u, state.categories[2].marks.size());
  d->findChild<QPushButton*>("1063")->click();
  Click(v, QPoint(100, 80));
  d->findChild<QPushButton*>("1063")->click();
  EXPECT_EQ((std::vector<QPoint>{{60, 40}}), state.categories[0].marks);
  EXPECT_EQ((std::vector<QPoint>{{40, 70}}), state.categories[1].marks);
  EXPECT_TRUE(state.categories[2].marks.empty());
  // The third goes again: the exports below take the first two.
  d->OnListClicked(list->index(2, 0));
  d->findChild<QPushButton*>("1101")->click();
  PumpEvents();
  ASSERT_EQ(2u, state.categories.size());

  // Clipboard: the header, two categories and the total line without a line end.
  d->OnExportMenu(31563);
  EXPECT_EQ(LoText("ids_type") + "\t" + LoText("ids_count") + "\t" + LoText("ids_perct") +
                "\r\nCells\t1\t50.00%\r\nNuclei\t1\t50.00%\r\n" + LoText("ids_total") + "\t2\t100%",
            QApplication::clipboard()->text());

  // The spreadsheet: written and handed to the program; one that cannot be written is reported,
  // handed to nothing and leaves no file in the workbook folder.
  {
    const SpreadsheetLauncher keep = SetSpreadsheetLauncher([](const QString& p) {
      manualBookOpened = p;
      return true;
    });
    script_.shown.clear();
    d->OnExportMenu(31562);
    ASSERT_TRUE(manualBookOpened.endsWith(".xlsx"));
    EXPECT_TRUE(QFileInfo(manualBookOpened).size() > 0);
    EXPECT_TRUE(script_.shown.empty());
    const QDir folder = QFileInfo(manualBookOpened).dir();
    const QStringList filesBefore = folder.entryList(QDir::Files | QDir::Hidden);
    manualBookOpened.clear();
    {
      testutil::FileSizeLimit full(512);
      ASSERT_TRUE(full.Ok());
      d->OnExportMenu(31562);
    }
    EXPECT_TRUE(manualBookOpened.isEmpty());
    ASSERT_EQ(1u, script_.shown.size());
    EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_errwrite"))) << script_.shown[0].text.toStdString();
    EXPECT_EQ(filesBefore, folder.entryList(QDir::Files | QDir::Hidden));
    EXPECT_EQ(2u, state.categories.size());
    // Written, but no program takes it: the user is told.
    SetSpreadsheetLauncher([](const QString&) { return false; });
    script_.shown.clear();
    d->OnExportMenu(31562);
    ASSERT_EQ(1u, script_.shown.size());
    EXPECT_EQ(LoText("ids_noexcel"), script_.shown[0].text);
    SetSpreadsheetLauncher(keep);
    script_.shown.clear();
  }

  // The image export: options at 400 %, the marks burned into a new window; the view's image
  // stays as it was.
  const PackedDib* before = v->Image();
  const std::vector<uint8_t> original(florix::DibRow(before, 0), florix::DibRow(before, 0) + 3 * 120);
  OnModal([](QDialog* options) {
    EXPECT_EQ("IDD_EXPORTOPTIONS", options->objectName());
    options->findChild<QSlider*>("1409")->setValue(400);
    options->findChild<QPushButton*>("1")->click();
  });
  const size_t windows = OpenImageViews().size();
  d->OnExportMenu(31589);
  PumpEvents();
  ASSERT_EQ(windows + 1, OpenImageViews().size());
  CScopeView* burned = nullptr;
  for (CScopeView* o : OpenImageViews())
    if (o != v) burned = o;
  ASSERT_TRUE(burned);
  const PackedDib* out = burned->Image();
  ASSERT_TRUE(out);
  // Base 90 x 100 / 1024 = 8 %, 32 % at 400: half-size 3 x 32 / 100 = 1, a square of 2 x 2 pixels
  // ending at (60, 40).
  const uint8_t* mark = florix::DibRow(out, 40) + 3 * 60;
  EXPECT_EQ(255, mark[2]);
  EXPECT_EQ(0, mark[1]);
  EXPECT_EQ(std::vector<uint8_t>(florix::DibRow(v->Image(), 0), florix::DibRow(v->Image(), 0) + 3 * 120), original);
  EXPECT_FALSE(burned->Calibration() > 0);
}

// One dialog follows the active view: each view keeps its own marks; a new dialog starts with
// the remembered categories; a preset replaces the categories and their marks.
TEST_F(ManualCountDialogTest, TheDialogMovesBetweenViewsAndRemembersCategories) {
  CScopeView* first = ImageWindow(GreyManualPicture(60, 40));
  CScopeView* second = ImageWindow(GreyManualPicture(60, 40));
  ASSERT_TRUE(first && second);
  Activate(first);
  Command(cmd::kManualCount);
  count::CCountManualDlg* d = Dialog();
  ASSERT_TRUE(d);
  DeleteAll(d);
  AddCategory(d, "Cells");
  Click(first, QPoint(5, 5));
  EXPECT_EQ(1u, d->State().categories[0].marks.size());

  Activate(second);
  ASSERT_EQ(d, Dialog());
  EXPECT_EQ(&second->Document(), d->Document());
  ASSERT_EQ(1u, d->State().categories.size());  // the remembered category, no marks
  EXPECT_TRUE(d->State().categories[0].marks.empty());
  EXPECT_EQ(0, d->State().current);  // the current category stays current
  Click(second, QPoint(7, 7));
  Click(second, QPoint(9, 9));

  Activate(first);
  EXPECT_EQ(&first->Document(), d->Document());
  ASSERT_EQ(1u, d->State().categories.size());
  EXPECT_EQ((std::vector<QPoint>{{5, 5}}), d->State().categories[0].marks);
  Activate(second);
  EXPECT_EQ(2u, d->State().categories[0].marks.size());

  // A preset saved and applied: the marks go at once.
  OnModal([](QDialog* name) {
    name->findChild<QLineEdit*>()->setText("One");
    name->accept();
  });
  d->OnPresetMenu(31528);
  PumpEvents();
  ASSERT_EQ(1u, d->Presets().size());
  EXPECT_TRUE(profile_.profile->GetBinary("CountManual", "save").has_value());
  d->OnPresetMenu(31529);
  EXPECT_TRUE(d->State().categories[0].marks.empty());

  // Closing and opening again on a view whose categories were handed back keeps them.
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();
  EXPECT_FALSE(Dialog());
  Command(cmd::kManualCount);
  d = Dialog();
  ASSERT_TRUE(d);
  ASSERT_EQ(1u, d->State().categories.size());
  EXPECT_EQ("Cells", d->State().categories[0].name);

  // A view the dialog has never seen starts with the remembered categories and no marks.
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();
  CScopeView* third = ImageWindow(GreyManualPicture(60, 40));
  ASSERT_TRUE(third);
  Activate(third);
  Command(cmd::kManualCount);
  d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(&third->Document(), d->Document());
  ASSERT_EQ(1u, d->State().categories.size());
  EXPECT_EQ("Cells", d->State().categories[0].name);
  EXPECT_TRUE(d->State().categories[0].marks.empty());
}

// Tools > Count > Manual..., the toolbar's count button and Ctrl+Shift+M in the image window each
// open the manual count for the active image; the entry is greyed while one is open.
TEST_F(ManualCountDialogTest, OpenedFromTheToolsMenuTheToolbarAndTheKey) {
  InstallCommandStateUpdates(frame_.get());
  CScopeView* v = ImageWindow(GreyManualPicture(80, 60));
  ASSERT_TRUE(v);
  Activate(v);
  const auto closeDialog = [] {
    if (count::CCountManualDlg* d = Dialog()) d->findChild<QPushButton*>("2")->click();
    PumpEvents();
    ASSERT_FALSE(Dialog());
  };
  QMenuBar* bar = frame_->menuBar();
  QStringList path;
  QAction* manual = ShowMenuEntry(ShowBarPopup(bar, "idm_tools"), cmd::kManualCount, &path);
  ASSERT_TRUE(manual);
  EXPECT_EQ(QStringList{"idm_count"}, path);
  EXPECT_EQ(LoText("idm_30237"), manual->text());
  EXPECT_EQ("&Manual...", manual->text());
  EXPECT_TRUE(manual->isEnabled());
  manual->trigger();
  HideBarPopups(bar);
  ASSERT_TRUE(Dialog());
  EXPECT_EQ(&v->Document(), Dialog()->Document());
  closeDialog();

  QAction* button = nullptr;
  for (QAction* a : frame_->MainToolBar()->actions())
    if (a->data().toUInt() == cmd::kManualCount) button = a;
  ASSERT_TRUE(button);
  button->trigger();
  PumpEvents();
  ASSERT_TRUE(Dialog());
  closeDialog();

  QApplication::setActiveWindow(frame_.get());
  v->setFocus();
  PumpEvents();
  QTest::keyClick(v->viewport(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  PumpEvents();
  ASSERT_TRUE(Dialog());
  EXPECT_EQ(&v->Document(), Dialog()->Document());
  closeDialog();
}

// The manual count's marks with their numbers (the dialog's check box), exported as an image:
// the seventh mark's number reads the right way up beside it.
TEST_F(ManualCountDialogTest, ManualCountMarkNumbersInTheExportedImage) {
  CScopeView* v = ImageWindow(burnt_text::Textured(480, 1024), 1, 4);
  ASSERT_TRUE(v);
  const PackedDib* original = v->Image();
  Command(cmd::kManualCount);
  count::CCountManualDlg* d = Dialog();
  ASSERT_TRUE(d);
  DeleteAll(d);
  AddCategory(d, "Cells", 2, 0);  // the new category is the current one
  auto* numbers = d->findChild<QCheckBox*>("1059");
  ASSERT_TRUE(numbers);
  numbers->setChecked(true);
  // The marks' size follows the picture's height: at 1024 rows, the size the dialog lists.
  const QPoint seventh(60, 600);
  for (const QPoint& p : {QPoint(40, 100), QPoint(200, 100), QPoint(360, 100), QPoint(40, 300), QPoint(200, 300),
                          QPoint(360, 300), seventh})
    Click(v, p);
  ASSERT_EQ(d->State().categories[0].marks.size(), 7u);
  OnModal([](QDialog* options) { options->findChild<QPushButton*>("1")->click(); });
  const std::vector<CScopeView*> before = OpenImageViews();
  d->OnExportMenu(31589);
  PumpEvents();
  CScopeView* burned = nullptr;
  for (CScopeView* o : OpenImageViews())
    if (std::find(before.begin(), before.end(), o) == before.end()) burned = o;
  ASSERT_TRUE(burned && burned->Image());
  const PackedDib* out = burned->Image();
  // Right of the mark: past the mark's own square and the gap after it, the number.
  const auto changed = [&](int x, int y) { return burnt_text::Differs(florix::DibRow(out, y) + 3 * x, florix::DibRow(original, y) + 3 * x); };
  int x = seventh.x();
  while (x < out->biWidth && changed(x, seventh.y())) ++x;  // the square
  const auto column = [&](int cx) {
    for (int y = seventh.y() - 80; y < seventh.y() + 80; ++y)
      if (changed(cx, y)) return true;
    return false;
  };
  while (x < out->biWidth && column(x)) ++x;
  while (x < out->biWidth && !column(x)) ++x;  // the gap
  ASSERT_LT(x, out->biWidth - 4);
  const QRect area(x, seventh.y() - 80, 120, 160);
  const burnt_text::Ink burnt = burnt_text::BurntInk(out, area, [&](const uint8_t*, int px, int py) { return changed(px, py); });
  QFont font = QApplication::font();
  font.setPixelSize(std::max(1, burnt.h));
  burnt_text::ExpectReadsUpright(burnt, "7", font, false);
}

}  // namespace
