// The CSV, HTML and spreadsheet exports of the measurement table, read back from their files.
#include "TableFixture.h"

#include "app/core/CsvFields.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/measure/list/MeasureExports.h"
#include "tests/FileSizeLimit.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class MeasureExportsTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    Start();
    SetFactoryListLayout(measureListLayout);
    ResolveListLayoutHeaders();
  }
  void SetBom(bool on) {
    ASSERT_EQ(store_->Set(reg::Scope::User, profile_->RegistryKey() + "\\Settings", "CSVUTF8", reg::Value::Dword(on)), 0);
  }
  QString Header(int slot) const { return QString::fromStdU16String(measureListLayout.headers[size_t(slot)]); }
  QString Path(const char* name) const { return dir_.filePath(name); }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QString SheetXml(const QString& book) {
    QProcess unzip;
    unzip.start("unzip", {"-p", book, "xl/worksheets/sheet1.xml"});
    unzip.waitForFinished(-1);
    return QString::fromUtf8(unzip.readAllStandardOutput());
  }
  // Layers of 3 and 2 named discs with the count row.
  void TwoLayers() {
    measureDefaults.StaCount = true;
    EnsureBuiltinRowTypes();
    const char* names[] = {"a", "b", "c", "d", "e"};
    int i = 0;
    for (double r : {1.0, 2.0, 3.0}) AddDisc(r)->SetName(names[i++]);
    CLayer* second = set_->AddLayer(nullptr);
    for (double r : {4.0, 5.0}) AddDisc(r, second)->SetName(names[i++]);
  }
};

TEST_F(MeasureExportsTest, FieldsAreQuotedWhenReadersWouldSplitThem) {
  struct Case {
    QByteArray in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},        {"12,5", "\"12,5\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\rhere", "\"cr\rhere\""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvQuote(c.in), c.out) << c.in.constData();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(CsvWriteFormatted(buffer, "%s|%d", std::string(5000, 'x').c_str(), 7));
  ASSERT_TRUE(CsvWriteWideField(buffer, u",µ"));
  EXPECT_EQ(buffer.data(), QByteArray(5000, 'x') + "|7" + "\",\xC2\xB5\"");
}

TEST_F(MeasureExportsTest, CsvNumbersEachLayerAndLeavesEmptyColumnsOut) {
  TwoLayers();
  CMeasureTable table;
  BuildMeasureTable(*set_, table);
  for (bool bom : {false, true}) {
    SetBom(bom);
    const QString path = Path(bom ? "bom.csv" : "plain.csv");
    ASSERT_TRUE(WriteMeasurementCsv(table, path));
    const QByteArray expected = QByteArray(bom ? "\xEF\xBB\xBF" : "") +
                                (Header(0) + "," + Header(1) + "," + Header(3) + "," + Header(4)).toUtf8() + "\r\n" +
                                "1,a,2.00,3.14\r\n2,b,4.00,12.57\r\n3,c,6.00,28.27\r\n4," + LoText("ids_count").toUtf8() +
                                ",3,3\r\n1,d,8.00,50.27\r\n2,e,10.00,78.54\r\n3," + LoText("ids_count").toUtf8() + ",2,2\r\n";
    EXPECT_EQ(Read(path), expected) << bom;
  }
  // The distance column stays in the list.
  EXPECT_EQ(measureListLayout.visible[9], 1);
}

TEST_F(MeasureExportsTest, HtmlPageEscapesNamesAndSkipsLayersWithoutRows) {
  TwoLayers();
  set_->GetLayer(0)->SetName(u"<script>alert('x')</script>");
  set_->AddLayer(nullptr)->SetName(u"Empty");
  const QString path = WriteMeasurementHtml(*set_);
  ASSERT_FALSE(path.isEmpty());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const QString page = QString::fromUtf8(Read(path));
  EXPECT_FALSE(page.contains("<script>"));
  EXPECT_TRUE(page.contains("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"));
  EXPECT_TRUE(page.contains("<th rowspan=3>" + LoText("ids_noname") + "</th>"));
  EXPECT_TRUE(page.contains("<th rowspan=4>"));
  EXPECT_FALSE(page.contains("Empty"));
  EXPECT_FALSE(page.contains("<th>" + Header(9) + "</th>"));
  EXPECT_TRUE(page.contains("<th>" + Header(3) + "</th>"));
  EXPECT_TRUE(page.endsWith("</table></body></html>"));
}

TEST_F(MeasureExportsTest, HtmlPageEscapesEveryTextItWrites) {
  // Layer, object and group names from a file received from elsewhere, and a header of the
  // user's: each lands in the page as text, never as markup.
  layer_->SetName(u"<script>alert(\"x\")</script> & co");
  Disc* a = AddDisc(1);
  Disc* b = AddDisc(2);
  a->SetName("Tom & \"Jerry\" <i>");
  Group({a, b}, true, u"<g>'pair'</g>");
  measureListLayout.headers[3] = u"D <b>&amp;</b>";
  const QString path = WriteMeasurementHtml(*set_);
  ASSERT_FALSE(path.isEmpty());
  const QString page = QString::fromUtf8(Read(path));
  const struct {
    const char* raw;
    const char* escaped;
  } texts[] = {
      {"<script>alert(\"x\")</script> & co", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co"},
      {"Tom & \"Jerry\" <i>", "Tom &amp; &quot;Jerry&quot; &lt;i&gt;"},
      {"<g>'pair'</g>", "&lt;g&gt;&#39;pair&#39;&lt;/g&gt;"},
      {"D <b>&amp;</b>", "D &lt;b&gt;&amp;amp;&lt;/b&gt;"},
  };
  for (const auto& t : texts) {
    EXPECT_FALSE(page.contains(t.raw)) << t.raw;
    EXPECT_TRUE(page.contains(t.escaped)) << t.escaped;
  }
  // Every "<" opens one of the page's own tags and every "&" starts an entity.
  EXPECT_FALSE(page.contains(QRegularExpression("<(?!/?(html|head|meta|body|br|table|tr|th|td|font)[\\s>])")));
  EXPECT_FALSE(page.contains(QRegularExpression("&(?!(amp|lt|gt|quot|#39|nbsp);)")));
}

TEST_F(MeasureExportsTest, PagesAreNewFilesInAFolderOnlyTheOwnerEnters) {
  TwoLayers();
  const auto lstatOf = [](const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
  };
  const QString first = WriteMeasurementHtml(*set_);
  ASSERT_FALSE(first.isEmpty());
  const QByteArray firstPage = Read(first);
  struct stat st {};
  ASSERT_TRUE(lstatOf(first, st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each export makes a file of its own beside the last one, which stays as it was.
  const QString second = WriteMeasurementHtml(*set_);
  EXPECT_NE(second, first);
  EXPECT_EQ(QFileInfo(second).absolutePath(), QFileInfo(first).absolutePath());
  EXPECT_EQ(Read(first), firstPage);

  // The folder was cleaned away and another user put something of theirs at its name: pages
  // never go there, nor through it.
  const QString theirs = Path("theirs");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("theirs"));
  ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
  struct Plant {
    const char* what;
    bool (*make)(const char* at, const char* theirs);
  };
  const Plant plants[] = {
      {"a link to their folder", [](const char* at, const char* to) { return ::symlink(to, at) == 0; }},
      {"a folder open to all", [](const char* at, const char*) { return ::mkdir(at, 0777) == 0 && ::chmod(at, 0777) == 0; }},
      // Only the superuser can give a folder to another user.
      {"a folder of another user",
       [](const char* at, const char*) { return ::mkdir(at, 0700) == 0 && ::chown(at, 65534, 65534) == 0; }},
  };
  QString folder = QFileInfo(second).absolutePath();
  for (const Plant& p : plants) {
    ASSERT_TRUE(QDir(folder).removeRecursively()) << p.what;
    const QByteArray at = QFile::encodeName(folder);
    if (!p.make(at.constData(), QFile::encodeName(theirs).constData())) {
      ::rmdir(at.constData());
      continue;
    }
    const QString page = WriteMeasurementHtml(*set_);
    ASSERT_FALSE(page.isEmpty()) << p.what;
    const QString now = QFileInfo(page).absolutePath();
    EXPECT_NE(now.toStdString(), folder.toStdString()) << p.what;
    EXPECT_TRUE(QDir(theirs).isEmpty()) << p.what;
    ASSERT_TRUE(lstatOf(now, st)) << p.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << p.what;
    if (QFileInfo(folder).isSymLink()) QFile::remove(folder);
    else QDir(folder).removeRecursively();
    folder = now;
  }
}

TEST_F(MeasureExportsTest, WorkbookColumnsRunPastZAndSegmentsFollowThem) {
  // Name and 27 script columns: 28 exported columns, "A" to "AB"; the segments from "AC".
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  for (int k = 0; k < 27; ++k) {
    const std::string guid = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + k);
    columnTypeList->push_back({guid, u"C" + QString::number(k).toStdU16String()});
    ScriptObjectDefinition s;
    s.guid = guid + "s", s.column = guid, s.drawType = MT_POLY;
    s.code = "function main() return " + std::to_string(k) + " end";
    scriptObjectList->push_back(s);
    measureListLayout.columns[size_t(2 + k)] = ListColumnRef{0, guid};
    measureListLayout.visible[size_t(2 + k)] = 1;
    measureListLayout.headers[size_t(2 + k)] = columnTypeList->back().name;
  }
  for (int slot = 29; slot < kListPositions; ++slot) measureListLayout.visible[size_t(slot)] = 0;
  auto poly = std::make_unique<Poly>(kPolyPolygon, QPoint(0, 0), false);
  poly->points = {{0, 0}, {30, 0}, {30, 40}};
  poly->RecomputeBounds();
  poly->SetName("tri");
  Add(std::move(poly));
  CMeasureTable table;
  AppendTableRows(*layer_, table);
  const QString book = Path("book.xlsx");
  ASSERT_TRUE(WriteMeasurementWorkbook({&table}, book));
  const QString xml = SheetXml(book);
  const auto cell = [&](const char* name) {
    const QRegularExpression re(QStringLiteral("<c r=\"%1\"[^>]*>.*?<t[^>]*>([^<]*)</t>").arg(name));
    return re.match(xml).captured(1);
  };
  EXPECT_EQ(cell("A1"), Header(1));
  EXPECT_EQ(cell("AB1"), "C26");
  EXPECT_EQ(cell("A2"), "tri");
  EXPECT_EQ(cell("AB2"), "26.00");
  EXPECT_EQ(cell("AC2"), "30.00");
  EXPECT_EQ(cell("AD2"), "40.00");
  EXPECT_EQ(cell("AE2"), "50.00");
  EXPECT_FALSE(xml.contains("r=\"AC1\""));
}

TEST_F(MeasureExportsTest, FailuresSayWhyAndLeaveNothing) {
  TwoLayers();
  CMeasureTable table;
  BuildMeasureTable(*set_, table);
  // Targets that nobody can write, the superuser included: a folder in place of the file, a
  // file in place of a folder on the way, the kernel's own file system. Refused, told, and
  // nothing made or changed.
  QDir(dir_.path()).mkdir("taken.csv");
  {
    QFile notes(Path("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("notes");
  }
  const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QString& target : {Path("taken.csv"), Path("notes.txt/new.csv"), QStringLiteral("/proc/measurements.csv")}) {
    const size_t told = prompter_.shown.size();
    EXPECT_FALSE(WriteMeasurementCsv(table, target)) << target.toStdString();
    EXPECT_EQ(prompter_.shown.size(), told + 1) << target.toStdString();
  }
  EXPECT_TRUE(QFileInfo(Path("taken.csv")).isDir());
  EXPECT_TRUE(QDir(Path("taken.csv")).isEmpty());
  EXPECT_EQ(Read(Path("notes.txt")), "notes");
  EXPECT_FALSE(QFileInfo::exists("/proc/measurements.csv"));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
  // An old file in a folder its owner may not write stays as it was (the superuser may).
  QDir(dir_.path()).mkdir("locked");
  QFile old(Path("locked/old.csv"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner);
  if (::access(QFile::encodeName(Path("locked")).constData(), W_OK) != 0) {
    EXPECT_FALSE(WriteMeasurementCsv(table, Path("locked/old.csv")));
    EXPECT_EQ(Read(Path("locked/old.csv")), "old");
  }
  QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // A disk that fills during the write (root meets it too): refused, told, and the old file
  // stays whole instead of being replaced by a cut one.
  {
    QFile kept(Path("kept.csv"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("old");
    kept.close();
    const size_t told = prompter_.shown.size();
    bool written = true;
    {
      testutil::FileSizeLimit full(16);
      ASSERT_TRUE(full.Ok());
      written = WriteMeasurementCsv(table, Path("kept.csv"));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(prompter_.shown.size(), told + 1);
    EXPECT_EQ(Read(Path("kept.csv")), "old");
  }

  // A workbook or a page that cannot be written on a full disk: told, nothing opened, and
  // nothing half written left in the folder of exported sheets and pages.
  static QString opened;
  const SpreadsheetLauncher launcher = SetSpreadsheetLauncher([](const QString& path) { return opened = path, false; });
  {
    const QString exported = QFileInfo(NewWorkbookPath(QStringLiteral("probe"))).absolutePath();
    const QStringList kept = QDir(exported).entryList(QDir::Files | QDir::Hidden);
    const size_t told = prompter_.shown.size();
    QString page = QStringLiteral("not tried");
    {
      testutil::FileSizeLimit full(16);
      ASSERT_TRUE(full.Ok());
      ExportTablesToSpreadsheet({&table}, nullptr);
      page = WriteMeasurementHtml(*set_);
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.toStdString();
    ASSERT_EQ(prompter_.shown.size(), told + 1);
    EXPECT_EQ(prompter_.shown.back().text, LoText("ids_errwrite"));
    EXPECT_TRUE(page.isEmpty()) << page.toStdString();
    EXPECT_EQ(QDir(exported).entryList(QDir::Files | QDir::Hidden), kept);
  }

  // No spreadsheet program: the message, and the workbook does not stay behind.
  const size_t asked = prompter_.shown.size();
  ExportTablesToSpreadsheet({&table}, nullptr);
  SetSpreadsheetLauncher(launcher);
  ASSERT_FALSE(opened.isEmpty());
  EXPECT_FALSE(QFile::exists(opened));
  ASSERT_EQ(prompter_.shown.size(), asked + 1);
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_nospreadsheet"));
}

}  // namespace
