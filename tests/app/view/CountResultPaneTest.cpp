// The count result pane in the shown main window: an image counted through Auto, the pane shown
// from the View menu's toggle, its rows, the header's sort, the refill after the measurement
// decimals change, the CSV export from its toolbar and a failed one, following the active view.
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/AppContext.h"
#include "app/core/CountRun.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/count/CountResultPane.h"
#include "app/count/SegmentationEngine.h"
#include "app/frame/MainFrame.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/FileSizeLimit.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/view/UnitIndices.h"

namespace {

// What the spreadsheet launcher was handed, and its answer.
QString paneBookOpened;
bool paneBookAnswer = true;

QByteArray PaneBookPart(const QString& book, const char* part) {
  QProcess unzip;
  unzip.start("unzip", {"-p", book, QString::fromLatin1(part)});
  unzip.waitForFinished(20000);
  return unzip.readAllStandardOutput();
}

// A light picture with `count` dark squares of growing sides in a row.
PackedDib* PaneSquaresPicture(int count) {
  const int w = 30 * count + 10, h = 60;
  PackedDib* image = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    for (int x = 0; x < w; ++x) {
      const int i = (x - 10) / 30, side = 6 + 2 * i;
      const bool dark = x >= 10 && (x - 10) % 30 < side && y >= 20 && y < 20 + side;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = dark ? 30 : 220;
    }
  }
  return image;
}

class CountResultPaneTest : public MainWindowTest {
 protected:
  void TearDown() override {
    measureDefaults.Decimal = 2;
    MainWindowTest::TearDown();
  }
  count::CCountResultPane* Pane() const {
    QDockWidget* dock = frame_->Pane(cmd::kCountResultPane);
    return dock ? dynamic_cast<count::CCountResultPane*>(dock->widget()) : nullptr;
  }
  // Counts the dark squares with an Otsu-dark class through the Auto dialog, which then closes.
  void CountDark(const QString& name = "Dark") {
    Command(cmd::kAutoCount);
    QDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_AUTO" && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    ASSERT_TRUE(dialog);
    auto* add = dialog->findChild<QPushButton*>("1092");
    ASSERT_TRUE(add && add->menu());
    for (QAction* a : add->menu()->actions())
      if (a->objectName() == "30257") a->trigger();
    PumpEvents();
    QDialog* method = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_COLORCUBE" && w->isVisible()) method = qobject_cast<QDialog*>(w);
    ASSERT_TRUE(method);
    method->findChild<QLineEdit*>("1057")->setText(name);
    method->findChild<QPushButton*>("1")->click();
    PumpEvents();
    dialog->close();
    PumpEvents();
  }
  static QAction* Button(count::CCountResultPane* pane, uint32_t id) {
    for (QAction* a : pane->ToolBar()->actions())
      if (a->data().toUInt() == id) return a;
    return nullptr;
  }
  static QString CellText(count::CCountResultPane* pane, int row, int column) {
    return pane->List()->model()->index(row, column).data().toString();
  }
};

TEST_F(CountResultPaneTest, ShowsTheCountedObjectsSortsRefillsAndExportsCsv) {
  CScopeView* v = ImageWindow(PaneSquaresPicture(4));
  ASSERT_TRUE(v);
  QDockWidget* dock = frame_->Pane(cmd::kCountResultPane);
  ASSERT_TRUE(dock);
  dock->hide();
  Command(cmd::kShowCountPane);
  EXPECT_TRUE(dock->isVisible());
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  EXPECT_EQ(0, pane->List()->model()->rowCount());
  EXPECT_FALSE(Button(pane, 30230)->isEnabled());
  CountDark("=Dark");
  ASSERT_TRUE(v->Document().Count());
  ASSERT_EQ(4u, v->Document().Count()->Results().size());

  // Four objects, then the total and average rows; areas of the squares 36, 64, 100, 144.
  QAbstractItemModel* model = pane->List()->model();
  ASSERT_EQ(6, model->rowCount());
  ASSERT_EQ(7, model->columnCount());
  EXPECT_EQ("=Dark", CellText(pane, 0, 1));
  EXPECT_EQ("344.00", CellText(pane, 4, 4));
  EXPECT_EQ("86.00", CellText(pane, 5, 4));
  EXPECT_TRUE(Button(pane, 30230)->isEnabled());

  // The area column: ascending first, then descending.
  pane->List()->horizontalHeader()->sectionClicked(4);
  PumpEvents();
  EXPECT_EQ("36.00", CellText(pane, 0, 4));
  pane->List()->horizontalHeader()->sectionClicked(4);
  PumpEvents();
  EXPECT_EQ("144.00", CellText(pane, 0, 4));

  // The measurement decimals change: the list refills through message 1231.
  measureDefaults.Decimal = 0;
  RouteMeasureChange(20, nullptr);
  EXPECT_EQ("144", CellText(pane, 0, 4));

  // CSV from the toolbar through the save dialog: four rows of six fields, descending by area.
  QTemporaryDir dir;
  const QString path = dir.filePath("objects.csv");
  OnModal([path](QDialog* d) {
    auto* f = qobject_cast<QFileDialog*>(d);
    ASSERT_TRUE(f);
    f->selectFile(path);
    d->accept();
  });
  Button(pane, 30230)->trigger();
  PumpEvents();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = file.readAll().split('\n');
  ASSERT_EQ(4, rows.size());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i < 3) EXPECT_TRUE(rows[i].endsWith('\r'));
    EXPECT_TRUE(rows[i].startsWith("=Dark,\"("));
  }
  EXPECT_TRUE(rows[0].contains(",144,"));
  EXPECT_TRUE(rows[3].contains(",36,"));

  // A folder that cannot take the file: reported, nothing left behind.
  script_.shown.clear();
  const QString blocked = dir.filePath("missing/objects.csv");
  EXPECT_FALSE(pane->ExportCsvTo(blocked));
  EXPECT_EQ(1u, script_.shown.size());
  EXPECT_FALSE(QFile::exists(blocked));

  // The workbook: headers in row 1, rows from row 2, every cell a text (a name starting with "="
  // too), the picture anchored two rows under the data; the view's image is not touched.
  const auto pixels = [](const PackedDib* image) {
    QByteArray all;
    for (int y = 0; y < image->biHeight; ++y)
      all.append(reinterpret_cast<const char*>(florix::DibRow(image, y)), 3 * image->biWidth);
    return all;
  };
  // Resolutions that differ, so that a workbook setting one to the other would show.
  v->Document().Image()->biXPelsPerMeter = 3780;
  v->Document().Image()->biYPelsPerMeter = 2000;
  const QByteArray imageBefore = pixels(v->Image());
  const int32_t yResolution = v->Image()->biYPelsPerMeter;
  paneBookAnswer = true;
  const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) {
    paneBookOpened = p;
    return paneBookAnswer;
  });
  script_.shown.clear();
  Button(pane, 30209)->trigger();
  PumpEvents();
  ASSERT_TRUE(paneBookOpened.endsWith(".xlsx"));
  EXPECT_TRUE(script_.shown.empty());
  const QByteArray sheet = PaneBookPart(paneBookOpened, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.isEmpty()) << "no sheet (or unzip is missing: scripts/setup)";
  EXPECT_TRUE(sheet.contains("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                             LoText("ids_cate").toUtf8() + "</t>"))
      << sheet.toStdString();
  EXPECT_TRUE(sheet.contains("<c r=\"A5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">=Dark</t>"));
  EXPECT_FALSE(sheet.contains("A6"));
  EXPECT_FALSE(sheet.contains("<f>"));
  EXPECT_FALSE(sheet.contains("<v>"));
  EXPECT_TRUE(sheet.contains("<cols>"));
  const QByteArray drawing = PaneBookPart(paneBookOpened, "xl/drawings/drawing1.xml");
  EXPECT_TRUE(drawing.contains("<xdr:row>6</xdr:row>")) << drawing.toStdString();
  EXPECT_TRUE(PaneBookPart(paneBookOpened, "xl/media/image1.png").startsWith("\x89PNG"));
  EXPECT_EQ(imageBefore, pixels(v->Image()));
  EXPECT_EQ(yResolution, v->Image()->biYPelsPerMeter);
  EXPECT_EQ(3780, v->Image()->biXPelsPerMeter);
  if (const QString office = QStandardPaths::findExecutable("soffice"); !office.isEmpty()) {
    // An independent reader takes the workbook: its cells come back as written. It reads a copy
    // in a folder of the test's own, with a profile of its own: an office program confined to
    // the user's documents may not load from the cache folder, and then still answers 0.
    QTemporaryDir out;
    const QString copy = out.filePath("book.xlsx");
    ASSERT_TRUE(QFile::copy(paneBookOpened, copy));
    // A first start on a new profile can end before the conversion: a second try, then its words.
    QString said;
    for (int attempt = 0; attempt < 2 && !QFileInfo::exists(out.filePath("book.csv")); ++attempt) {
      QProcess convert;
      convert.setProcessChannelMode(QProcess::MergedChannels);
      convert.start(office, {"-env:UserInstallation=file://" + out.filePath("profile"), "--headless", "--convert-to",
                             "csv", "--outdir", out.path(), copy});
      ASSERT_TRUE(convert.waitForFinished(180000));
      said += QString::fromLocal8Bit(convert.readAll());
      EXPECT_EQ(0, convert.exitCode()) << said.toStdString();
    }
    QFile csv(out.filePath("book.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << said.toStdString();
    const QList<QByteArray> rows = csv.readAll().trimmed().split('\n');
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[0].startsWith(LoText("ids_cate").toUtf8())) << rows[0].toStdString();
    EXPECT_TRUE(rows[4].startsWith("=Dark")) << rows[4].toStdString();
  }
  // Without a program for spreadsheets the user is told, and where the workbook is.
  paneBookAnswer = false;
  Button(pane, 30209)->trigger();
  PumpEvents();
  ASSERT_EQ(1u, script_.shown.size());
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_noexcel"))) << script_.shown[0].text.toStdString();
  EXPECT_TRUE(script_.shown[0].text.contains(QDir::toNativeSeparators(paneBookOpened)));
  EXPECT_TRUE(QFileInfo::exists(paneBookOpened));
  // A workbook that cannot be written (the disk full for it) is reported as a write error, is
  // handed to no program and leaves no file, whole or partial, in the workbook folder.
  {
    const QDir folder = QFileInfo(paneBookOpened).dir();
    const QStringList filesBefore = folder.entryList(QDir::Files | QDir::Hidden);
    const int rowsBefore = model->rowCount();
    paneBookOpened.clear();
    paneBookAnswer = true;
    script_.shown.clear();
    {
      testutil::FileSizeLimit full(512);
      ASSERT_TRUE(full.Ok());
      Button(pane, 30209)->trigger();
    }
    PumpEvents();
    EXPECT_TRUE(paneBookOpened.isEmpty()) << paneBookOpened.toStdString();
    ASSERT_EQ(1u, script_.shown.size());
    EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_errwrite"))) << script_.shown[0].text.toStdString();
    EXPECT_EQ(filesBefore, folder.entryList(QDir::Files | QDir::Hidden));
    EXPECT_EQ(imageBefore, pixels(v->Image()));
    EXPECT_EQ(rowsBefore, model->rowCount());
  }
  SetSpreadsheetLauncher(before);

  // Layout switch to the categories: one row with the count 4.
  Button(pane, 31265)->trigger();
  PumpEvents();
  EXPECT_EQ(10, model->columnCount());
  ASSERT_EQ(1, model->rowCount());
  EXPECT_EQ("4", CellText(pane, 0, 1));
  EXPECT_EQ(0, profile_.profile->GetInt("CountResult", "Object", 1));
  {
    // In the category layout the count is the one number of the sheet.
    const SpreadsheetLauncher keep = SetSpreadsheetLauncher([](const QString& p) {
      paneBookOpened = p;
      return true;
    });
    Button(pane, 30209)->trigger();
    PumpEvents();
    SetSpreadsheetLauncher(keep);
    const QByteArray categories = PaneBookPart(paneBookOpened, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(categories.contains("<c r=\"B2\"><v>4</v></c>")) << categories.toStdString();
  }
  Button(pane, 31264)->trigger();
  PumpEvents();

  // The view goes: the pane lets go of it and empties.
  CloseAllFrames(frame_.get());
  PumpEvents();
  EXPECT_EQ(nullptr, pane->Attached());
  EXPECT_EQ(0, model->rowCount());
}

// Activating another counted view shows its objects; a view without a run shows none.
// The workbook's picture of a counted deep-colour image shows its colours at every depth: each
// sample's top eight significant bits, blue, green and red in their places.
TEST_F(CountResultPaneTest, WorkbookPictureOfEveryDeepColourDepth) {
  const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) {
    paneBookOpened = p;
    return true;
  });
  for (const unsigned bits : {24u, 30u, 33u, 36u, 42u, 48u}) {
    SCOPED_TRACE(bits);
    const int w = 130, h = 60, max = bits == 24 ? 255 : (1 << (bits / 3)) - 1;
    // Light background with a sideways ramp, three dark squares.
    const auto sample = [&](int x, int y, int c) {
      const bool dark = x >= 10 && (x - 10) % 40 < 20 && y >= 20 && y < 40;
      const double level = dark ? 0.08 : 0.55 + 0.4 * x / w;
      return int(level * max * (1.0 - 0.15 * c));
    };
    PackedDib* image = PackedDib::Create(w, h, int(bits));
    ASSERT_TRUE(image);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = florix::DibRow(image, y);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          if (bits == 24) row[3 * x + c] = uint8_t(sample(x, y, c));
          else reinterpret_cast<uint16_t*>(row)[3 * x + c] = uint16_t(sample(x, y, c));
        }
    }
    CScopeView* v = ImageWindow(image);
    ASSERT_TRUE(v);
    CountDark();
    count::CCountResultPane* pane = Pane();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(v->Document().Count());
    ASSERT_EQ(3u, v->Document().Count()->Results().size());
    paneBookOpened.clear();
    Button(pane, 30209)->trigger();
    PumpEvents();
    ASSERT_FALSE(paneBookOpened.isEmpty());
    const QImage picture = QImage::fromData(PaneBookPart(paneBookOpened, "xl/media/image1.png"), "PNG");
    ASSERT_FALSE(picture.isNull()) << "no picture in the workbook";
    ASSERT_EQ(picture.size(), QSize(w, h));
    const int shift = bits == 24 ? 0 : int(bits) / 3 - 8;
    int wrong = 0;
    for (int x = 0; x < w; ++x)
      for (const int y : {2, 10, 50}) {
        const QRgb p = picture.pixel(x, y);
        wrong += qBlue(p) != sample(x, y, 0) >> shift || qGreen(p) != sample(x, y, 1) >> shift ||
                 qRed(p) != sample(x, y, 2) >> shift;
      }
    EXPECT_EQ(wrong, 0);
    v->Frame()->CloseFrame(false);
    PumpEvents();
  }
  SetSpreadsheetLauncher(before);
}

// A 16-bit grey picture (a usual fluorescence file) is not one the count takes: Tools > Count >
// Auto... is greyed and says why, the pane's Auto is greyed with the same reason and sending it
// anyway opens nothing. A colour picture opened through File > Open makes the pane's Auto usable
// at once, without switching windows.
TEST_F(CountResultPaneTest, SixteenBitGreyShowsWhyItIsNotCountedAndOpenRefreshesThePane) {
  InstallCommandStateUpdates(frame_.get());
  PackedDib* grey = PackedDib::Create(64, 48, 16);
  for (int y = 0; y < 48; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(florix::DibRow(grey, y));
    for (int x = 0; x < 64; ++x) row[x] = uint16_t((x / 8 + y / 8) % 2 ? 52000 : 900);
  }
  CScopeView* v = ImageWindow(grey);
  ASSERT_TRUE(v);
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  const QString why = LoText("ids_countcolouronly");
  ASSERT_FALSE(why.isEmpty());
  QAction* entry = ShowMenuEntry(ShowBarPopup(frame_->menuBar(), "idm_tools"), cmd::kAutoCount);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->isEnabled());
  EXPECT_TRUE(entry->text().contains(why)) << entry->text().toStdString();
  HideBarPopups(frame_->menuBar());
  QAction* autoButton = Button(pane, cmd::kAutoCount);
  ASSERT_TRUE(autoButton);
  EXPECT_FALSE(autoButton->isEnabled());
  EXPECT_TRUE(autoButton->toolTip().contains(why)) << autoButton->toolTip().toStdString();
  autoButton->trigger();  // as a stale click would
  PumpEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->objectName() == "IDD_COUNT_AUTO" && w->isVisible());
  EXPECT_FALSE(v->Document().Count());

  QTemporaryDir dir;
  const QString path = dir.filePath("colour.bmp");
  QImage colour(80, 60, QImage::Format_RGB888);
  colour.fill(QColor(200, 180, 160));
  ASSERT_TRUE(colour.save(path, "BMP"));
  OnModal([path](QDialog* d) {
    auto* files = qobject_cast<QFileDialog*>(d);
    ASSERT_TRUE(files);
    files->selectFile(path);
    QMetaObject::invokeMethod(files, "accept");
  });
  Command(cmd::kFileOpen);
  CScopeView* opened = nullptr;
  for (CScopeView* w : OpenImageViews())
    if (w != v) opened = w;
  ASSERT_TRUE(opened);
  ASSERT_EQ(pane->Attached(), &opened->Document());
  EXPECT_TRUE(autoButton->isEnabled());
  EXPECT_EQ(LoText("ids_auto"), autoButton->toolTip());
  entry = ShowMenuEntry(ShowBarPopup(frame_->menuBar(), "idm_tools"), cmd::kAutoCount);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->isEnabled());
  EXPECT_EQ(LoText("idm_31672"), entry->text());
  HideBarPopups(frame_->menuBar());
}

TEST_F(CountResultPaneTest, FollowsTheActiveView) {
  // Without a view a layout switch shows its columns at once.
  count::CCountResultPane* empty = Pane();
  ASSERT_TRUE(empty);
  // Every toolbar button shows its own 16 x 16 picture.
  std::set<QByteArray> pictures;
  for (uint32_t id : {31672u, 30260u, 31266u, 31264u, 31265u, 30209u, 30230u, 31670u}) {
    SCOPED_TRACE(id);
    QAction* button = Button(empty, id);
    ASSERT_TRUE(button);
    const QImage picture = button->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(QSize(16, 16), picture.size());
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) drawn += qAlpha(picture.pixel(x, y)) > 0;
    EXPECT_GT(drawn, 40);
    pictures.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()), int(picture.sizeInBytes())));
  }
  EXPECT_EQ(8u, pictures.size());
  Button(empty, 31265)->trigger();
  EXPECT_EQ(10, empty->List()->model()->columnCount());
  Button(empty, 31264)->trigger();
  EXPECT_EQ(7, empty->List()->model()->columnCount());
  CScopeView* first = ImageWindow(PaneSquaresPicture(3));
  ASSERT_TRUE(first);
  CountDark();
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  EXPECT_EQ(&first->Document(), pane->Attached());
  EXPECT_EQ(5, pane->List()->model()->rowCount());
  CScopeView* second = ImageWindow(PaneSquaresPicture(2));
  ASSERT_TRUE(second);
  EXPECT_EQ(&second->Document(), pane->Attached());
  EXPECT_EQ(0, pane->List()->model()->rowCount());
  CountDark();
  EXPECT_EQ(4, pane->List()->model()->rowCount());

  // Back and forth: each activation shows that view's own objects (three squares, then two,
  // then three), and closing the active view empties the pane.
  const struct {
    CScopeView* view;
    int rows;
  } returns[] = {{first, 5}, {second, 4}, {first, 5}};
  for (const auto& r : returns) {
    SCOPED_TRACE(r.rows);
    frame_->MdiArea()->setActiveSubWindow(r.view->Frame()->SubWindow());
    PumpEvents();
    EXPECT_EQ(&r.view->Document(), pane->Attached());
    EXPECT_EQ(r.rows, pane->List()->model()->rowCount());
  }
  const core::ImageDocument* closed = &first->Document();
  first->Frame()->CloseFrame(false);
  PumpEvents();
  EXPECT_NE(closed, pane->Attached());
  EXPECT_EQ(pane->Attached() ? 4 : 0, pane->List()->model()->rowCount());
}

// Phase fractions (scenario 2) from the pane's settings button: each phase's share of the image
// and the remainder row, whose shares add up to exactly 100; the workbook puts the remainder row
// right after the phases, at n + 2, with the list's own texts.
TEST_F(CountResultPaneTest, AreaShareWorkbookEndsWithTheRemainderRow) {
  CScopeView* v = ImageWindow(PaneSquaresPicture(3));
  ASSERT_TRUE(v);
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  CountDark(QString::fromUtf8("K\u00f6rner"));
  ASSERT_EQ(3u, v->Document().Count()->Results().size());
  // A sort of the object layout, dropped when the scenario changes.
  pane->List()->horizontalHeader()->sectionClicked(4);
  PumpEvents();
  ASSERT_TRUE(pane->List()->horizontalHeader()->isSortIndicatorShown());
  // The engine outlives the window: its scenario goes back for the tests after this one.
  auto* engine = dynamic_cast<count::SegmentationEngine*>(Env().app->registry.Service<core::CountEngine>());
  ASSERT_TRUE(engine);
  struct Restore {
    count::SegmentationEngine* engine;
    count::CountGlobalSettings settings;
    ~Restore() { engine->SetSettings(settings); }
  } restore{engine, engine->Settings()};
  OnModal([](QDialog* d) {
    auto* scenario = d->findChild<QComboBox*>("1143");
    ASSERT_TRUE(scenario);
    scenario->setCurrentIndex(2);
    d->findChild<QPushButton*>("1")->click();
  });
  Button(pane, 31670)->trigger();
  PumpEvents();
  EXPECT_EQ(2, profile_.profile->GetInt("CountGlobal", "scene", 0));
  EXPECT_FALSE(pane->List()->horizontalHeader()->isSortIndicatorShown());
  QAbstractItemModel* model = pane->List()->model();
  ASSERT_EQ(3, model->columnCount());
  // One row a phase (the class's squares together), then the remainder.
  const int n = model->rowCount() - 1;
  ASSERT_EQ(1, n);
  EXPECT_EQ("200.00", CellText(pane, 0, 1));
  EXPECT_EQ(LoText("ids_oth"), CellText(pane, n, 0));
  int64_t hundredths = 0;
  for (int r = 0; r <= n; ++r) {
    const QString share = CellText(pane, r, 2);
    ASSERT_TRUE(share.contains('.')) << share.toStdString();
    hundredths += QString(share).remove('.').toLongLong();
  }
  EXPECT_EQ(10000, hundredths);

  // CSV with and without the Misc page's UTF-8 switch: the byte-order mark alone differs; the
  // category and the remainder label are UTF-8 either way.
  QTemporaryDir dir;
  QByteArray csv[2];
  for (int utf8 : {0, 1}) {
    profile_->WriteInt("Settings", "CSVUTF8", utf8);
    const QString path = dir.filePath(QString("shares%1.csv").arg(utf8));
    ASSERT_TRUE(pane->ExportCsvTo(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    csv[utf8] = file.readAll();
  }
  EXPECT_EQ("\xEF\xBB\xBF" + csv[0], csv[1]);
  EXPECT_TRUE(csv[0].startsWith(QString::fromUtf8("K\u00f6rner,").toUtf8())) << csv[0].toStdString();
  EXPECT_TRUE(csv[0].contains("\r\n" + LoText("ids_oth").toUtf8() + ",")) << csv[0].toStdString();
  EXPECT_EQ(n, csv[0].count("\r\n"));
  // A disk that fills during the write: reported, and neither the file nor a temporary one stays.
  {
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    script_.shown.clear();
    bool written = true;
    {
      testutil::FileSizeLimit full(16);
      ASSERT_TRUE(full.Ok());
      written = pane->ExportCsvTo(dir.filePath("full.csv"));
    }
    EXPECT_FALSE(written);
    ASSERT_EQ(1u, script_.shown.size());
    EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_errwrite")));
    EXPECT_EQ(filesBefore, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }

  const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) {
    paneBookOpened = p;
    return true;
  });
  paneBookOpened.clear();
  script_.shown.clear();
  Button(pane, 30209)->trigger();
  PumpEvents();
  SetSpreadsheetLauncher(before);
  ASSERT_TRUE(paneBookOpened.endsWith(".xlsx"));
  EXPECT_TRUE(script_.shown.empty());
  const QByteArray sheet = PaneBookPart(paneBookOpened, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(sheet.isEmpty());
  const auto cell = [](const char* ref, const QString& text) {
    return "<c r=\"" + QByteArray(ref) + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text.toUtf8() + "</t>";
  };
  EXPECT_TRUE(sheet.contains(cell("A1", LoText("ids_cate")))) << sheet.toStdString();
  EXPECT_TRUE(sheet.contains(cell("C1", LoText("ids_perct"))));
  for (int r = 0; r <= n; ++r)
    for (int c = 0; c < 3; ++c) {
      const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r + 2);
      EXPECT_TRUE(sheet.contains(cell(ref.constData(), CellText(pane, r, c)))) << ref.toStdString();
    }
  EXPECT_TRUE(sheet.contains(cell(("A" + QByteArray::number(n + 2)).constData(), LoText("ids_oth"))));
  EXPECT_FALSE(sheet.contains("r=\"A" + QByteArray::number(n + 3) + "\""));
  EXPECT_FALSE(sheet.contains("<v>"));
  const QByteArray drawing = PaneBookPart(paneBookOpened, "xl/drawings/drawing1.xml");
  EXPECT_TRUE(drawing.contains("<xdr:row>" + QByteArray::number(n + 2) + "</xdr:row>")) << drawing.toStdString();
}

// A length unit chosen from the ruler's menu: the counted objects' sizes in the pane follow it at
// once (areas of the squares 36, 64 and 100 pixels at ten pixels a millimetre), and so do the
// area labels drawn into the image; back in pixels, the image is as it was.
TEST_F(CountResultPaneTest, ALengthUnitChosenFromTheRulerRecountsThePane) {
  SetMeasureChangeHook([](int code, QWidget* view, void*) { RouteMeasureChange(code, view); });
  auto* engine = dynamic_cast<count::SegmentationEngine*>(Env().app->registry.Service<core::CountEngine>());
  ASSERT_TRUE(engine);
  struct Restore {
    count::SegmentationEngine* engine;
    count::CountGlobalSettings settings;
    ~Restore() {
      engine->SetSettings(settings);
      SetMeasureChangeHook(nullptr);
      ResetLengthUnitsForTest();
    }
  } restore{engine, engine->Settings()};
  CScopeView* v = ImageWindow(PaneSquaresPicture(3));
  ASSERT_TRUE(v);
  v->SetCalibration(1e4);  // pixels per metre
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  CountDark();
  ASSERT_EQ(5, pane->List()->model()->rowCount());
  EXPECT_EQ("200.00", CellText(pane, 3, 4));
  // The labels show each object's area (the pane's settings button, label type "area").
  OnModal([](QDialog* d) {
    auto* type = d->findChild<QComboBox*>("1072");
    ASSERT_TRUE(type);
    type->setCurrentIndex(1);
    d->accept();
  });
  Button(pane, 31670)->trigger();
  PumpEvents();
  ASSERT_EQ(1, engine->Settings().labeltype);
  const auto pixels = [v] {
    const PackedDib* image = v->Image();
    QByteArray all;
    for (int y = 0; y < image->biHeight; ++y)
      all.append(reinterpret_cast<const char*>(florix::DibRow(image, y)), 3 * image->biWidth);
    return all;
  };
  const QByteArray inPixels = pixels();
  // The ruler's context menu, its unit list, the entry of a unit.
  auto choose = [&](int unit) {
    QTimer::singleShot(0, [unit] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->actions().front()->menu()) return;
      menu->setActiveAction(menu->actions().front());
      QTest::keyClick(menu, Qt::Key_Right);
      QTimer::singleShot(0, [unit] {
        auto* units = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!units) return;
        for (QAction* a : units->actions())
          if (a->data().toUInt() == cmd::kFirstLengthUnit + uint32_t(unit)) units->setActiveAction(a);
        QTest::keyClick(units, Qt::Key_Return);
      });
    });
    QTest::mousePress(v->Frame()->Ruler(1), Qt::RightButton, {}, QPoint(5, 40));
    PumpEvents();
  };
  auto areas = [&] {
    std::set<QString> objects;
    for (int r = 0; r < 3; ++r) objects.insert(CellText(pane, r, 4));
    return std::make_tuple(objects, CellText(pane, 3, 4), CellText(pane, 4, 4));
  };
  choose(kMm);
  ASSERT_EQ(kMm, currentLengthUnit);
  EXPECT_EQ(areas(), std::make_tuple(std::set<QString>{"0.36", "0.64", "1.00"}, QString("2.00"), QString("0.67")));
  EXPECT_NE(pixels(), inPixels);
  choose(0);
  ASSERT_EQ(0, currentLengthUnit);
  EXPECT_EQ(areas(), std::make_tuple(std::set<QString>{"36.00", "64.00", "100.00"}, QString("200.00"), QString("66.67")));
  EXPECT_EQ(pixels(), inPixels);
}

// The region button without a selection keeps the whole image counted and hands the user the
// rectangle selection tool; the split button switches the view's split tool.
TEST_F(CountResultPaneTest, RegionAndSplitButtonsReachTheView) {
  CScopeView* v = ImageWindow(PaneSquaresPicture(3));
  ASSERT_TRUE(v);
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  EXPECT_FALSE(Button(pane, 30260)->isEnabled());
  CountDark();
  pane->UpdateActions();
  ASSERT_TRUE(Button(pane, 31266)->isEnabled());
  ASSERT_NE(1, v->ToolMode());
  Button(pane, 31266)->trigger();
  PumpEvents();
  EXPECT_TRUE(Button(pane, 31266)->isChecked());
  EXPECT_EQ(1, v->ToolMode());
  EXPECT_EQ(3u, v->Document().Count()->Results().size());
  EXPECT_EQ(5, pane->List()->model()->rowCount());
  ASSERT_TRUE(Button(pane, 30260)->isEnabled());
  Button(pane, 30260)->trigger();
  EXPECT_TRUE(v->ObjectSplitMode());
  EXPECT_TRUE(Button(pane, 30260)->isChecked());
}

// With a selection the region button counts only what lies in it (the first two of four squares);
// pressed again, the whole image is counted.
TEST_F(CountResultPaneTest, RegionButtonCountsTheSelectedPart) {
  CScopeView* v = ImageWindow(PaneSquaresPicture(4));
  ASSERT_TRUE(v);
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  CountDark();
  pane->UpdateActions();
  ASSERT_EQ(4u, v->Document().Count()->Results().size());
  v->SetSelection(0, 0, 65, 60);
  Button(pane, 31266)->trigger();
  PumpEvents();
  EXPECT_TRUE(Button(pane, 31266)->isChecked());
  EXPECT_EQ(2u, v->Document().Count()->Results().size());
  EXPECT_EQ(4, pane->List()->model()->rowCount());
  Button(pane, 31266)->trigger();
  PumpEvents();
  EXPECT_FALSE(Button(pane, 31266)->isChecked());
  EXPECT_EQ(4u, v->Document().Count()->Results().size());
  EXPECT_EQ(6, pane->List()->model()->rowCount());
}

// A light picture with one dark bar (x 5..34, y 10..17), both a little textured.
PackedDib* PaneBarPicture() {
  const int w = 40, h = 30;
  PackedDib* image = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = florix::DibRow(image, h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const bool dark = x >= 5 && x < 35 && y >= 10 && y < 18;
      const int grain = (x * 7 + y * 13) % 9 - 4;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t((dark ? 30 : 220) + grain);
    }
  }
  return image;
}

// The split tool from the pane's button: a drag across the bar on the view cuts it in two, one
// part on either side of the cut, with its undo step; undo joins the bar again and redo cuts it
// again. Turning the tool off gives the drag back to the view's own tool.
TEST_F(CountResultPaneTest, ASplitDragCutsTheObjectInTwoAndUndoJoinsIt) {
  InitUndoRegistry();
  CScopeView* v = ImageWindow(PaneBarPicture(), 2, 1);
  ASSERT_TRUE(v);
  count::CCountResultPane* pane = Pane();
  ASSERT_TRUE(pane);
  CountDark();
  pane->UpdateActions();
  ASSERT_TRUE(v->Document().Count());
  ASSERT_EQ(1u, v->Document().Count()->Results().size());
  EXPECT_EQ(1, pane->List()->model()->rowCount());  // one object: no total or average rows
  Button(pane, cmd::kObjectSplit)->trigger();
  PumpEvents();
  ASSERT_TRUE(v->ObjectSplitMode());

  // Down column 20 from above the bar to below it, a segment per move.
  Press(v, ClientOf(v, {20, 4}) + QPoint(1, 1));
  for (int y : {8, 12, 16, 20, 26}) Move(v, ClientOf(v, {20, y}) + QPoint(1, 1));
  Release(v, ClientOf(v, {20, 26}) + QPoint(1, 1));
  PumpEvents();
  auto sides = [v] {
    std::vector<int> left, right;
    for (const core::CountResultRecord& r : v->Document().Count()->Results()) (r.x < 20 ? left : right).push_back(r.id);
    return std::make_pair(left.size(), right.size());
  };
  ASSERT_EQ(2u, v->Document().Count()->Results().size());
  EXPECT_EQ(std::make_pair(size_t(1), size_t(1)), sides());
  EXPECT_EQ(4, pane->List()->model()->rowCount());
  ASSERT_TRUE(State(cmd::kUndoBackward).enabled);

  Command(cmd::kUndoBackward);
  EXPECT_EQ(1u, v->Document().Count()->Results().size());
  EXPECT_EQ(1, pane->List()->model()->rowCount());  // one object: no total or average rows
  Command(cmd::kUndoForward);
  EXPECT_EQ(2u, v->Document().Count()->Results().size());
  EXPECT_EQ(4, pane->List()->model()->rowCount());

  // Off again: the same drag is the view's, and the count stays.
  Button(pane, cmd::kObjectSplit)->trigger();
  PumpEvents();
  ASSERT_FALSE(v->ObjectSplitMode());
  Press(v, ClientOf(v, {10, 4}) + QPoint(1, 1));
  Move(v, ClientOf(v, {10, 26}) + QPoint(1, 1));
  Release(v, ClientOf(v, {10, 26}) + QPoint(1, 1));
  PumpEvents();
  EXPECT_EQ(2u, v->Document().Count()->Results().size());
}

class AstronomyCountResultPaneTest : public CountResultPaneTest {
 protected:
  AstronomyCountResultPaneTest() { astronomy_ = true; }
};

TEST_F(AstronomyCountResultPaneTest, TheAstronomyEditionHasNoPane) {
  EXPECT_FALSE(frame_->Pane(cmd::kCountResultPane));
  EXPECT_FALSE(Pane());
}

}  // namespace
