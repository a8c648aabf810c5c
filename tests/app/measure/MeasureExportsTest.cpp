// The CSV, HTML and spreadsheet exports of the measurement table, read back from their files.
#include "TableFixture.h"

#include "app/core/CsvFields.h"
#include "app/core/SpreadsheetLauncher.h"
#include "app/measure/list/MeasureExports.h"
#include "app/measure/list/MeasureLog.h"
#include "tests/FileSizeLimit.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests start from the factory layout with resolved headers, so a slot number such as 3 for the
// diameter can be used directly. Exports take their rows either from a CMeasureTable built
// beforehand or straight from the layers and objects, and the tests read the written files back.
class MeasureExportsTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // Pages and workbooks go to the user's cache folder: the test's own.
    qputenv("XDG_CACHE_HOME", cache_.path().toUtf8());
    Start();
    // Start() fills the layout from the settings, so the factory layout is set after it. Headers
    // come last, because they belong to the columns the layout now holds.
    SetFactoryListLayout(measureListLayout);
    ResolveListLayoutHeaders();
  }
  void TearDown() override {
    // cache_ deletes its folder together with the fixture; without this line the variable would
    // still name that folder for whatever runs next in the process.
    qunsetenv("XDG_CACHE_HOME");
    TableTest::TearDown();
  }
  QTemporaryDir cache_;
  void SetBom(bool on) {
    // Goes straight to the store; WriteMeasurementCsv() follows the switch at its next call,
    // without another Start(). A failed assertion leaves this helper, not the calling test.
    ASSERT_EQ(store_->Set(reg::Scope::User, profile_->RegistryKey() + "\\Settings", "CSVUTF8", reg::Value::Dword(on)), 0);
  }
  QString Header(int slot) const { return QString::fromStdU16String(measureListLayout.headers[size_t(slot)]); }
  QString Path(const char* name) const { return dir_.filePath(name); }
  static QByteArray Read(const QString& path) {
    // A file that cannot be opened reads as empty, so missing and empty files look alike. Tests
    // that look for absent text therefore also look for text that must be present.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QString SheetXml(const QString& book) {
    // A workbook is a zip archive, and unzip -p prints one member to standard output. The wait has
    // no time limit; without an unzip program the result is an empty string.
    QProcess unzip;
    unzip.start("unzip", {"-p", book, "xl/worksheets/sheet1.xml"});
    unzip.waitForFinished(-1);
    return QString::fromUtf8(unzip.readAllStandardOutput());
  }
  // Layers of 3 and 2 named discs with the count row.
  void TwoLayers() {
    // The switch is set before EnsureBuiltinRowTypes(), which makes the row types from it. The
    // name index runs on over both loops: a, b, c get radii 1, 2, 3 in the first layer, d and e
    // get 4 and 5 in the second.
    measureDefaults.StaCount = true;
    EnsureBuiltinRowTypes();
    const char* names[] = {"a", "b", "c", "d", "e"};
    int i = 0;
    for (double r : {1.0, 2.0, 3.0}) AddDisc(r)->SetName(names[i++]);
    CLayer* second = set_->AddLayer(nullptr);
    for (double r : {4.0, 5.0}) AddDisc(r, second)->SetName(names[i++]);
  }
};

// A comma, a quote, a line feed or a carriage return puts a field in quotes, and quotes inside it
// are doubled. Plain and empty text stay as they are.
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
  // The formatted text is 5002 bytes long and must arrive whole, however it is buffered on the
  // way. This writer adds no quotes, while the wide one both quotes and converts to UTF-8: µ
  // becomes C2 B5.
  ASSERT_TRUE(CsvWriteFormatted(buffer, "%s|%d", std::string(5000, 'x').c_str(), 7));
  ASSERT_TRUE(CsvWriteWideField(buffer, u",µ"));
  EXPECT_EQ(buffer.data(), QByteArray(5000, 'x') + "|7" + "\",\xC2\xB5\"");
}

TEST_F(MeasureExportsTest, CsvNumbersEachLayerAndLeavesEmptyColumnsOut) {
  TwoLayers();
  CMeasureTable table;
  BuildMeasureTable(*set_, table);
  // One table serves both runs, so the byte order mark at the start is the single difference
  // allowed between the files.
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

// The page is built from the layers, not from a table. rowspan counts a layer's rows together with
// its count row: 3 discs give 4, 2 discs give 3.
TEST_F(MeasureExportsTest, HtmlPageEscapesNamesAndSkipsLayersWithoutRows) {
  TwoLayers();
  set_->GetLayer(0)->SetName(u"<script>alert('x')</script>");
  set_->AddLayer(nullptr)->SetName(u"Empty");
  const QString path = WriteMeasurementHtml(*set_);
  ASSERT_FALSE(path.isEmpty());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
  // The mask drops the file type bits; 0700 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const QString page = QString::fromUtf8(Read(path));
  EXPECT_FALSE(page.contains("<script>"));
  EXPECT_TRUE(page.contains("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"));
  EXPECT_TRUE(page.contains("<th rowspan=3>" + LoText("ids_noname") + "</th>"));
  EXPECT_TRUE(page.contains("<th rowspan=4>"));
  EXPECT_FALSE(page.contains("Empty"));
  EXPECT_FALSE(page.contains("<th>" + Header(9) + "</th>"));
  EXPECT_TRUE(page.contains("<th>" + Header(3) + "</th>"));
  // The closing tags at the very end show that the page was written completely.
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
  // This header already holds an entity written out. Its ampersand must be escaped once more, or a
  // browser would show a bare ampersand in place of the user's text.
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
  // Each text must be absent in its raw form and present in its escaped one, so a name that was
  // simply dropped fails as well.
  for (const auto& t : texts) {
    EXPECT_FALSE(page.contains(t.raw)) << t.raw;
    EXPECT_TRUE(page.contains(t.escaped)) << t.escaped;
  }
  // Every "<" opens one of the page's own tags and every "&" starts an entity.
  EXPECT_FALSE(page.contains(QRegularExpression("<(?!/?(html|head|meta|body|br|table|tr|th|td|font)[\\s>])")));
  // nbsp is in the list because the page puts it into empty cells.
  EXPECT_FALSE(page.contains(QRegularExpression("&(?!(amp|lt|gt|quot|#39|nbsp);)")));
}

TEST_F(MeasureExportsTest, PagesAreNewFilesInAFolderOnlyTheOwnerEnters) {
  TwoLayers();
  // lstat() describes a link itself, where stat() would describe the folder behind it and let a
  // link pass as a folder.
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
  // The umask may reduce the permissions mkdir() gives, so 0777 is set explicitly. The folder has
  // to be open to writing, or its staying empty would prove nothing.
  ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
  // make() puts something at the folder's former name and returns false where the system does not
  // permit it. Lambdas without captures convert to this plain function pointer.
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
    // The name has to be free before something is planted there. A folder that is already gone
    // counts as removed, which is the case after a skipped plant.
    ASSERT_TRUE(QDir(folder).removeRecursively()) << p.what;
    const QByteArray at = QFile::encodeName(folder);
    // mkdir() may have succeeded before chown() failed, so a half-made folder is taken away and
    // the same name serves the next round.
    if (!p.make(at.constData(), QFile::encodeName(theirs).constData())) {
      ::rmdir(at.constData());
      continue;
    }
    const QString page = WriteMeasurementHtml(*set_);
    ASSERT_FALSE(page.isEmpty()) << p.what;
    const QString now = QFileInfo(page).absolutePath();
    // Whatever stands at the old name, the page goes to a different folder, which must again be a
    // real one, owned by the effective user and closed to others.
    EXPECT_NE(now.toStdString(), folder.toStdString()) << p.what;
    EXPECT_TRUE(QDir(theirs).isEmpty()) << p.what;
    ASSERT_TRUE(lstatOf(now, st)) << p.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << p.what;
    // For a link, QFile::remove() deletes the link itself; removeRecursively() would work on the
    // contents of the folder behind it.
    if (QFileInfo(folder).isSymLink()) QFile::remove(folder);
    else QDir(folder).removeRecursively();
    // The next plant then disturbs the folder that the latest page was written to.
    folder = now;
  }
}

// Column letters go on after Z with AA and AB. The name is column 1 and script k is column k + 2,
// so script 26 lands in column 28, AB, and the three segments take AC to AE.
TEST_F(MeasureExportsTest, WorkbookColumnsRunPastZAndSegmentsFollowThem) {
  // Name and 27 script columns: 28 exported columns, "A" to "AB"; the segments from "AC".
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  for (int k = 0; k < 27; ++k) {
    // 10 + k runs from 10 to 36 and so has two digits throughout, which keeps the guids distinct
    // and equally long.
    const std::string guid = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + k);
    columnTypeList->push_back({guid, u"C" + QString::number(k).toStdU16String()});
    ScriptObjectDefinition s;
    s.guid = guid + "s", s.column = guid, s.drawType = MT_POLY;
    s.code = "function main() return " + std::to_string(k) + " end";
    scriptObjectList->push_back(s);
    // Script columns take over slots 2 to 28. Slots 0 and 1 stay, but the workbook leaves out the
    // index and begins with the name of slot 1.
    measureListLayout.columns[size_t(2 + k)] = ListColumnRef{0, guid};
    measureListLayout.visible[size_t(2 + k)] = 1;
    measureListLayout.headers[size_t(2 + k)] = columnTypeList->back().name;
  }
  // The remaining slots are hidden, so that the segments follow directly after the last script
  // column.
  for (int slot = 29; slot < kListPositions; ++slot) measureListLayout.visible[size_t(slot)] = 0;
  auto poly = std::make_unique<Poly>(kPolyPolygon, QPoint(0, 0), false);
  // The points are assigned directly, so the bounds have to be recomputed afterwards. The closed
  // shape has sides of 30 and 40 and, from (30, 40) back to (0, 0), one of 50.
  poly->points = {{0, 0}, {30, 0}, {30, 40}};
  poly->RecomputeBounds();
  poly->SetName("tri");
  Add(std::move(poly));
  CMeasureTable table;
  AppendTableRows(*layer_, table);
  const QString book = Path("book.xlsx");
  ASSERT_TRUE(WriteMeasurementWorkbook({&table}, book));
  const QString xml = SheetXml(book);
  // Takes the first text element found from the named cell on; without a match the capture is
  // empty and the comparison fails.
  const auto cell = [&](const char* name) {
    const QRegularExpression re(QStringLiteral("<c r=\"%1\"[^>]*>.*?<t[^>]*>([^<]*)</t>").arg(name));
    return re.match(xml).captured(1);
  };
  EXPECT_EQ(cell("A1"), Header(1));
  EXPECT_EQ(cell("AB1"), "C26");
  EXPECT_EQ(cell("A2"), "tri");
  // Script numbers and segment lengths are number cells.
  const auto number = [&](const char* name) {
    // Matches a cell without further attributes that holds a bare value, which is how number cells
    // differ here from text cells.
    return QRegularExpression(QStringLiteral("<c r=\"%1\"><v>([^<]*)</v>").arg(name)).match(xml).captured(1);
  };
  EXPECT_EQ(number("AB2"), "26");
  EXPECT_EQ(number("AC2"), "30");
  EXPECT_EQ(number("AD2"), "40");
  EXPECT_EQ(number("AE2"), "50");
  // Segment lengths stand without a heading in row 1.
  EXPECT_FALSE(xml.contains("r=\"AC1\""));
}

// A table of every kind of cell: numbers, texts beyond ASCII that need quoting, a script text
// cut at the cell's limit, cells empty for one shape and filled for another, a listed group,
// script numbers, and the six statistic rows beside a user statistic row (the stand-in discs
// give its script no result: "Type mismatch"). Every export writes exactly these bytes.
TEST_F(MeasureExportsTest, MixedTableExportsKeepTheirBytes) {
  // Has to come first: rowTypeList is used below without a check, and the user's row must be
  // appended behind the six built-in ones, the order the expected files show.
  EnableStatistics();
  const std::string column = "0d0d0d0d-1111-4222-8333-444444444444";
  const std::string userRow = "0e0e0e0e-1111-4222-8333-444444444444";
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({column, u"Größe"});
  rowTypeList->push_back({userRow, u"Σ user"});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  // The list size as last digit keeps the guids distinct. With a row type the script fills the
  // cell of that statistic row; without one it runs for shapes of the given type.
  const auto script = [&](MeasureType type, const char* code, const std::string& row = {}) {
    ScriptObjectDefinition s;
    s.guid = "0f0f0f0f-1111-4222-8333-44444444444" + std::to_string(scriptObjectList->size());
    s.column = column, s.drawType = type, s.rowType = row, s.code = code;
    scriptObjectList->push_back(s);
  };
  // The line of length 50 gets the text, the one of length 5 gets 2.5. The text combines a comma,
  // quotes, a line break and a character of two UTF-16 units, and its 120 trailing letters make it
  // longer than a cell holds.
  script(MT_LINE, "function main(o) return o[1].length > 10 and 'µm 😀, \"x\"\\nzwei' .. string.rep('é', 120) or 2.5 end");
  script(MT_NONE, "function main(o) return 'n=' .. #o end", userRow);
  // Slot 13 is hidden in the factory layout, so it has to be switched on as well as given its
  // column and heading.
  measureListLayout.columns[13] = ListColumnRef{0, column};
  measureListLayout.visible[13] = 1;
  measureListLayout.headers[13] = u"Größe";

  Disc* a = AddDisc(1);
  a->SetName(QString::fromUtf8("Zelle ä €"));
  Disc* b = AddDisc(2);
  b->SetName("a,b \"q\"");
  AddLine({0, 0}, {30, 40})->SetName(QString(130, QChar(0xE9)));
  Group({a, b}, true, u"Paar 😀");
  CLayer* second = set_->AddLayer(nullptr);
  second->SetName(u"Zweite Ebene");
  AddLine({3, 4}, {6, 8}, second);

  CMeasureTable table;
  BuildMeasureTable(*set_, table);
  const QString csvPath = Path("mixed.csv");
  ASSERT_TRUE(WriteMeasurementCsv(table, csvPath));
  const QByteArray csv = Read(csvPath);
  QByteArray log;
  {
    QBuffer out(&log);
    out.open(QIODevice::WriteOnly);
    std::vector<Mobj*> objects;
    for (const auto& o : layer_->Objects()) objects.push_back(o.get());
    ASSERT_TRUE(WriteLogRows(out, objects));
  }
  const QString page = WriteMeasurementHtml(*set_);
  ASSERT_FALSE(page.isEmpty());
  const QByteArray html = Read(page);
  const QString book = Path("mixed.xlsx");
  ASSERT_TRUE(WriteMeasurementWorkbook({&table}, book));
  const QString xml = SheetXml(book);
  QStringList sheet;
  // Text cells as "A1=text", number cells as "C2=#2" (the number as a reader takes it).
  for (const auto& m : QRegularExpression("<col [^>]*>|<c r=\"([A-Z]+[0-9]+)\"><v>([^<]*)</v>|"
                                          "<c r=\"([A-Z]+[0-9]+)\"[^>]*t=\"inlineStr\"[^>]*>.*?<t[^>]*>([^<]*)</t>")
                           .globalMatch(xml)) {
    const QRegularExpressionMatch match = m;
    if (!match.captured(1).isEmpty()) sheet << match.captured(1) + "=#" + QString::number(match.captured(2).toDouble(), 'g', 15);
    else if (!match.captured(3).isEmpty()) sheet << match.captured(3) + "=" + match.captured(4);
    else sheet << match.captured(0);
  }
  // Names keep 63 units; the script's text is cut at the cell's 127 units.
  const QByteArray kName = QString(63, QChar(0xE9)).toUtf8();
  // The script's text has 15 units before the repeated letter: 7 up to the space after the comma,
  // the emoji counting as two, 3 for the quoted x, 1 for the line break and 4 for "zwei". 127 - 15
  // leaves 112 letters. The limit counts UTF-16 units, not the UTF-8 bytes written to the files.
  const QByteArray kCut = QString(112, QChar(0xE9)).toUtf8();
  // Diameters 2 and 4 give mean 3, standard deviation 1 and sample deviation 1.41. A single length
  // has deviation 0 and an empty sample deviation, which would divide by 0. Script text is not
  // counted: the last column's count is empty in the first layer, but 1 in the second, where the
  // script gave the number 2.50.
  const QByteArray csvLines[] = {
      "Index,Name,Center,Diameter,Area,Length,Angle,First Point,Second Point,Größe",
      "1,Zelle ä €,,2.00,3.14,,,,,",
      "2,\"a,b \"\"q\"\"\",,4.00,12.57,,,,,",
      "3,Paar 😀,,,,,,,,",
      "4," + kName + ",\"(15.00, 20.00)\",,,50.00,126.87,\"(30.00, 40.00)\",\"(0.00, 0.00)\",\"µm 😀, \"\"x\"\"\nzwei" + kCut + "\"",
      "5,Count,,2,2,1,1,,,",
      "6,Mean,,3.00,7.85,50.00,126.87,,,",
      "7,Maximum,,4.00,12.57,50.00,126.87,,,",
      "8,Minimum,,2.00,3.14,50.00,126.87,,,",
      "9,Standard Deviation,,1.00,4.71,0.00,0.00,,,",
      "10,Sample Standard Deviation,,1.41,6.66,,,,,",
      "11,Σ user,,,,,,,,Type mismatch",
      "1,L1,\"(4.50, 6.00)\",,,5.00,126.87,\"(6.00, 8.00)\",\"(3.00, 4.00)\",2.50",
      "2,Count,,,,1,1,,,1",
      "3,Mean,,,,5.00,126.87,,,2.50",
      "4,Maximum,,,,5.00,126.87,,,2.50",
      "5,Minimum,,,,5.00,126.87,,,2.50",
      "6,Standard Deviation,,,,0.00,0.00,,,0.00",
      "7,Sample Standard Deviation,,,,,,,,",
      "8,Σ user,,,,,,,,n=1",
  };

  // Log rows carry no heading, index or name and keep their empty fields, twelve fields to a row.
  // They cover the two discs and the line; the group and the statistic rows do not appear.
  const QByteArray logLines[] = {
      ",2.00,3.14,,,,,,,,,",
      ",4.00,12.57,,,,,,,,,",
      "\"(15.00, 20.00)\",,,50.00,126.87,\"(30.00, 40.00)\",\"(0.00, 0.00)\",,,,,\"µm 😀, \"\"x\"\"\nzwei" + kCut + "\"",
  };

  // The first rowspan is 11: four rows for shapes and group, six statistic rows and the user's
  // row. The second layer has 1 + 7 = 8. The last row spans 11 cells, the layer heading and ten
  // columns. The line break in the script's text stays as it is.
  const QByteArray pageLines[] = {
      "<html><head>",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
      "</head><body><br>",
      "<table border=\"1\" align=\"center\" width=\"100%\">",
      "<tr align=\"center\"><th>Layer</th><th>Index</th><th>Name</th><th>Center</th><th>Diameter</th><th>Area</th><th>Length</th><th>Angle</th><th>First Point</th><th>Second Point</th><th>Größe</th></tr>",
      "<tr align=\"center\"><th rowspan=11>(no name)</th><td>1</td><td>Zelle ä €</td><td>&nbsp;</td><td>2.00</td><td>3.14</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>2</td><td>a,b &quot;q&quot;</td><td>&nbsp;</td><td>4.00</td><td>12.57</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>3</td><td>Paar 😀</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>4</td><td>" + kName + "</td><td>(15.00, 20.00)</td><td>&nbsp;</td><td>&nbsp;</td><td>50.00</td><td>126.87</td><td>(30.00, 40.00)</td><td>(0.00, 0.00)</td><td>µm 😀, &quot;x&quot;\nzwei" + kCut + "</td></tr>",
      "<tr align=\"center\"><td>5</td><td>Count</td><td>&nbsp;</td><td>2</td><td>2</td><td>1</td><td>1</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>6</td><td>Mean</td><td>&nbsp;</td><td>3.00</td><td>7.85</td><td>50.00</td><td>126.87</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>7</td><td>Maximum</td><td>&nbsp;</td><td>4.00</td><td>12.57</td><td>50.00</td><td>126.87</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>8</td><td>Minimum</td><td>&nbsp;</td><td>2.00</td><td>3.14</td><td>50.00</td><td>126.87</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>9</td><td>Standard Deviation</td><td>&nbsp;</td><td>1.00</td><td>4.71</td><td>0.00</td><td>0.00</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>10</td><td>Sample Standard Deviation</td><td>&nbsp;</td><td>1.41</td><td>6.66</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>11</td><td>Σ user</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>Type mismatch</td></tr>",
      "<tr align=\"center\"><th rowspan=8>Zweite Ebene</th><td>1</td><td>L1</td><td>(4.50, 6.00)</td><td>&nbsp;</td><td>&nbsp;</td><td>5.00</td><td>126.87</td><td>(6.00, 8.00)</td><td>(3.00, 4.00)</td><td>2.50</td></tr>",
      "<tr align=\"center\"><td>2</td><td>Count</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>1</td><td>1</td><td>&nbsp;</td><td>&nbsp;</td><td>1</td></tr>",
      "<tr align=\"center\"><td>3</td><td>Mean</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>5.00</td><td>126.87</td><td>&nbsp;</td><td>&nbsp;</td><td>2.50</td></tr>",
      "<tr align=\"center\"><td>4</td><td>Maximum</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>5.00</td><td>126.87</td><td>&nbsp;</td><td>&nbsp;</td><td>2.50</td></tr>",
      "<tr align=\"center\"><td>5</td><td>Minimum</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>5.00</td><td>126.87</td><td>&nbsp;</td><td>&nbsp;</td><td>2.50</td></tr>",
      "<tr align=\"center\"><td>6</td><td>Standard Deviation</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>0.00</td><td>0.00</td><td>&nbsp;</td><td>&nbsp;</td><td>0.00</td></tr>",
      "<tr align=\"center\"><td>7</td><td>Sample Standard Deviation</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>",
      "<tr align=\"center\"><td>8</td><td>Σ user</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>n=1</td></tr>",
      "<tr><td align=\"right\" colspan=11><font size=-2>Length Unit:Pixel, Angle Unit:degrees</font></td></tr>",
      "</table></body></html>",
  };

  // Each width is the column's longest entry plus 2: 63 + 2 for names, 14 + 2 for a point such as
  // (15.00, 20.00), 8 + 2 for the heading Diameter. Rows run on over both layers: heading in row
  // 1, first layer in 2 to 12, second in 13 to 20. The text of I5 takes two entries here because
  // its own line break equals the separator used for joining.
  const QByteArray sheetItems[] = {
      "<col min=\"1\" max=\"1\" width=\"65\" customWidth=\"1\"/>",
      "<col min=\"2\" max=\"2\" width=\"16\" customWidth=\"1\"/>",
      "<col min=\"3\" max=\"3\" width=\"10\" customWidth=\"1\"/>",
      "<col min=\"4\" max=\"4\" width=\"7\" customWidth=\"1\"/>",
      "<col min=\"5\" max=\"5\" width=\"8\" customWidth=\"1\"/>",
      "<col min=\"6\" max=\"6\" width=\"10\" customWidth=\"1\"/>",
      "<col min=\"7\" max=\"7\" width=\"16\" customWidth=\"1\"/>",
      "<col min=\"8\" max=\"8\" width=\"14\" customWidth=\"1\"/>",
      "<col min=\"9\" max=\"9\" width=\"129\" customWidth=\"1\"/>",
      "A1=Name",
      "B1=Center",
      "C1=Diameter",
      "D1=Area",
      "E1=Length",
      "F1=Angle(°)",
      "G1=First Point",
      "H1=Second Point",
      "I1=Größe",
      "A2=Zelle ä €",
      "C2=#2",
      "D2=#3.14",
      "A3=a,b \"q\"",
      "C3=#4",
      "D3=#12.57",
      "A4=Paar 😀",
      "A5=" + kName,
      "B5=(15.00, 20.00)",
      "E5=#50",
      "F5=#126.87",
      "G5=(30.00, 40.00)",
      "H5=(0.00, 0.00)",
      "I5=µm 😀, \"x\"",
      "zwei" + kCut,
      "A6=Count",
      "C6=#2",
      "D6=#2",
      "E6=#1",
      "F6=#1",
      "A7=Mean",
      "C7=#3",
      "D7=#7.85",
      "E7=#50",
      "F7=#126.87",
      "A8=Maximum",
      "C8=#4",
      "D8=#12.57",
      "E8=#50",
      "F8=#126.87",
      "A9=Minimum",
      "C9=#2",
      "D9=#3.14",
      "E9=#50",
      "F9=#126.87",
      "A10=Standard Deviation",
      "C10=#1",
      "D10=#4.71",
      "E10=#0",
      "F10=#0",
      "A11=Sample Standard Deviation",
      "C11=#1.41",
      "D11=#6.66",
      "A12=Σ user",
      "I12=Type mismatch",
      "A13=L1",
      "B13=(4.50, 6.00)",
      "E13=#5",
      "F13=#126.87",
      "G13=(6.00, 8.00)",
      "H13=(3.00, 4.00)",
      "I13=#2.5",
      "A14=Count",
      "E14=#1",
      "F14=#1",
      "I14=#1",
      "A15=Mean",
      "E15=#5",
      "F15=#126.87",
      "I15=#2.5",
      "A16=Maximum",
      "E16=#5",
      "F16=#126.87",
      "I16=#2.5",
      "A17=Minimum",
      "E17=#5",
      "F17=#126.87",
      "I17=#2.5",
      "A18=Standard Deviation",
      "E18=#0",
      "F18=#0",
      "I18=#0",
      "A19=Sample Standard Deviation",
      "A20=Σ user",
      "I20=n=1",
  };
  // The CSV file and the log end with a separator, the page and the list of cells do not; for
  // those the last one is chopped off again.
  const auto joined = [](const auto& items, const char* separator, bool endsWithIt) {
    QByteArray out;
    for (const QByteArray& item : items) out += item + separator;
    if (!endsWithIt) out.chop(qsizetype(std::strlen(separator)));
    return out;
  };
  EXPECT_EQ(csv, joined(csvLines, "\r\n", true));
  EXPECT_EQ(log, joined(logLines, "\r\n", true));
  EXPECT_EQ(html, joined(pageLines, "\r\n", false));
  EXPECT_EQ(sheet.join('\n').toUtf8(), joined(sheetItems, "\n", false));
}

// prompter_.shown collects the messages. Steps that expect one note its size beforehand, so that
// exactly one new message can be required.
TEST_F(MeasureExportsTest, FailuresSayWhyAndLeaveNothing) {
  TwoLayers();
  CMeasureTable table;
  BuildMeasureTable(*set_, table);
  // Targets that nobody can write, the superuser included: a folder in place of the file, a
  // file in place of a folder on the way, the kernel's own file system. Refused, told, and
  // nothing made or changed.
  QDir(dir_.path()).mkdir("taken.csv");
  {
    // The enclosing braces close the file, so its bytes are written before the listing is taken
    // and the exports run.
    QFile notes(Path("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("notes");
  }
  // Hidden entries are listed too, so a temporary file left beside a target would show up in the
  // comparison.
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
  // access() asks the system itself, which also covers the superuser, for whom the folder's
  // permission bits do not hold; the check is skipped then.
  if (::access(QFile::encodeName(Path("locked")).constData(), W_OK) != 0) {
    EXPECT_FALSE(WriteMeasurementCsv(table, Path("locked/old.csv")));
    EXPECT_EQ(Read(Path("locked/old.csv")), "old");
  }
  // Write permission is given back so that the temporary folder can be emptied at the end of the
  // test.
  QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // A disk that fills during the write (root meets it too): refused, told, and the old file
  // stays whole instead of being replaced by a cut one.
  {
    QFile kept(Path("kept.csv"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("old");
    kept.close();
    const size_t told = prompter_.shown.size();
    // Starts as true, so a call that was not reached cannot pass as a refusal. The limit ends with
    // the inner block, before the results are read.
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
  // opened is static, so the lambda reaches it without a capture. It records the path and, through
  // the comma, returns false, as if no program had started. The earlier launcher is kept to be put
  // back.
  const SpreadsheetLauncher launcher = SetSpreadsheetLauncher([](const QString& path) { return opened = path, false; });
  {
    // The probe name serves just to learn the folder, whose entries are noted before the exports
    // run.
    const QString exported = QFileInfo(NewWorkbookPath(QStringLiteral("probe"))).absolutePath();
    const QStringList kept = QDir(exported).entryList(QDir::Files | QDir::Hidden);
    const size_t told = prompter_.shown.size();
    // The start value is not empty, so an empty result must come from the export itself.
    QString page = QStringLiteral("not tried");
    {
      testutil::FileSizeLimit full(16);
      ASSERT_TRUE(full.Ok());
      ExportTablesToSpreadsheet({&table}, nullptr);
      page = WriteMeasurementHtml(*set_);
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.toStdString();
    // The two failed exports add a single message between them; the page's failure also shows in
    // its empty path.
    ASSERT_EQ(prompter_.shown.size(), told + 1);
    EXPECT_EQ(prompter_.shown.back().text, LoText("ids_errwrite"));
    EXPECT_TRUE(page.isEmpty()) << page.toStdString();
    EXPECT_EQ(QDir(exported).entryList(QDir::Files | QDir::Hidden), kept);
  }

  // No spreadsheet program: the message, and the workbook does not stay behind.
  const size_t asked = prompter_.shown.size();
  // With the limit gone the workbook is written and reaches the launcher, whose false leads to the
  // message and to the removal of the file.
  ExportTablesToSpreadsheet({&table}, nullptr);
  // Put back before the assertions, since a failing one would leave the test early and keep the
  // stand-alone lambda installed for later tests.
  SetSpreadsheetLauncher(launcher);
  ASSERT_FALSE(opened.isEmpty());
  EXPECT_FALSE(QFile::exists(opened));
  ASSERT_EQ(prompter_.shown.size(), asked + 1);
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_nospreadsheet"));
}

}  // namespace
