// A polygon's segment lengths or vertex angles sent to the clipboard, a CSV file and a real
// workbook handed to a recording opener; failures say why and leave nothing behind.
#include "LayerFixture.h"

#include "app/imaging/SegmentExport.h"
#include "app/measure/shapes/PolyObject.h"
#include "platform/lokyra/Lokyra.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>


namespace {

// Three segment values, the second without a value.
class GappedSegments : public Mobj {
 public:
  GappedSegments() : Mobj(6) {}
  int GetMeasureType() const override { return MT_POLY; }
  void Draw(QPainter&, bool) override {}
  uint32_t GetSegmentCount() const override { return 3; }
  bool GetSegmentLength(int i, double& v) const override { return i == 1 ? false : (v = 1.5 + i, true); }
};

// The export with its dialog answered and its opener recorded.
class RecordingExporter : public SegmentListExporter {
 public:
  QString csvPath;
  bool opens = true;
  QStringList opened;
  QString AskCsvPath(QWidget*) override { return csvPath; }
  bool OpenSpreadsheet(const QString& path) override {
    opened << path;
    return opens;
  }
};

QString SheetXml(const QString& book) {
  QProcess unzip;
  unzip.start("unzip", {"-p", book, "xl/worksheets/sheet1.xml"});
  unzip.waitForFinished(-1);
  return QString::fromUtf8(unzip.readAllStandardOutput());
}

class SegmentExportTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    qputenv("XDG_CACHE_HOME", dir_.filePath("cache").toUtf8());
    measureDefaults.Decimal = 2;
  }
};

TEST_F(SegmentExportTest, GappedValuesToClipboardCsvAndWorkbook) {
  GappedSegments object;
  EXPECT_EQ(SegmentListText(SegmentListValues(object, SegmentList::kLengths)), "1.50,3.50");
  RecordingExporter exporter;
  ASSERT_TRUE(exporter.Export(object, SegmentList::kLengths, SegmentTarget::kClipboard, nullptr));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1.50,3.50");

  exporter.csvPath = dir_.filePath("list.csv");
  ASSERT_TRUE(exporter.Export(object, SegmentList::kLengths, SegmentTarget::kCsv, nullptr));
  QFile csv(exporter.csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll(), "1.50,3.50");  // one line, no line end

  ASSERT_TRUE(exporter.Export(object, SegmentList::kLengths, SegmentTarget::kSpreadsheet, nullptr));
  ASSERT_EQ(exporter.opened.size(), 1);
  const QString book = exporter.opened[0];
  EXPECT_TRUE(book.startsWith(dir_.filePath("cache")));
  EXPECT_TRUE(book.endsWith(".xlsx"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(book).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const QString xml = SheetXml(book);
  EXPECT_TRUE(xml.contains("r=\"A1\"")) << xml.toStdString();
  EXPECT_TRUE(xml.contains("1.50"));
  EXPECT_FALSE(xml.contains("r=\"A2\""));
  EXPECT_TRUE(xml.contains("r=\"A3\""));
  EXPECT_TRUE(xml.contains("3.50"));
  EXPECT_TRUE(QFile::exists(book));  // left to the spreadsheet program
}

TEST_F(SegmentExportTest, AnglesOfTheAngleRow) {
  Poly square(kPolyPolygon);
  square.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  angleUnit = 1;
  RecordingExporter exporter;
  ASSERT_TRUE(exporter.Export(square, SegmentList::kAngles, SegmentTarget::kSpreadsheet, nullptr));
  const QString xml = SheetXml(exporter.opened.value(0));
  EXPECT_TRUE(xml.contains("90.00"));
  EXPECT_FALSE(xml.contains("10.00"));  // no lengths
  ASSERT_TRUE(exporter.Export(square, SegmentList::kLengths, SegmentTarget::kClipboard, nullptr));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "10.00,10.00,10.00,10.00");
}

TEST_F(SegmentExportTest, FailuresSayWhyAndLeaveNothing) {
  GappedSegments object;
  RecordingExporter exporter;
  // No program opens the workbook: the message shows and the file goes.
  exporter.opens = false;
  EXPECT_FALSE(exporter.Export(object, SegmentList::kLengths, SegmentTarget::kSpreadsheet, nullptr));
  ASSERT_EQ(exporter.opened.size(), 1);
  EXPECT_FALSE(QFile::exists(exporter.opened[0]));
  ASSERT_FALSE(prompter_.shown.empty());
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_noexcel"));

  // A CSV target in a folder that cannot be written (a plain file stands where the folder
  // belongs, which refuses even the superuser the tests run as): the reason shows, no file, the
  // clipboard keeps what it held.
  QGuiApplication::clipboard()->setText("kept");
  const QString locked = dir_.filePath("locked");
  {
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  exporter.csvPath = locked + "/list.csv";
  const size_t boxes = prompter_.shown.size();
  EXPECT_FALSE(exporter.Export(object, SegmentList::kLengths, SegmentTarget::kCsv, nullptr));
  EXPECT_EQ(prompter_.shown.size(), boxes + 1);
  EXPECT_FALSE(QFile::exists(exporter.csvPath));
  EXPECT_EQ(QFileInfo(locked).size(), 0) << "the file in the way is left as it was";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");

  // A folder of workbooks that cannot be made: a plain file stands where it belongs.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  QDir(cache).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(cache));
  QFile blocker(cache + "/sheets");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  exporter.opened.clear();
  const size_t before = prompter_.shown.size();
  EXPECT_FALSE(exporter.Export(object, SegmentList::kLengths, SegmentTarget::kSpreadsheet, nullptr));
  EXPECT_TRUE(exporter.opened.isEmpty());
  EXPECT_EQ(prompter_.shown.size(), before + 1);
  // An empty list sends nothing to the clipboard.
  Poly empty(kPolyPolygon);
  EXPECT_FALSE(exporter.Export(empty, SegmentList::kLengths, SegmentTarget::kClipboard, nullptr));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

}  // namespace
