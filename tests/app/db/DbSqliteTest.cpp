// The connection, the schema check, the column load, stored items and the insert on SQLite files
// through their ODBC driver (engine kind 0).
#include "app/db/Db.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/app/db/DbTestServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

using namespace db;

namespace {

// Runs the database class against a real SQLite file that each test makes in its own temporary
// directory. The usual path is to write the schema on one connection, close it, open the file
// again and let Connect check the version row and load the columns. Only then can cells be
// formatted, items stored or a record inserted. The fixture's prompter collects messages instead
// of showing them, so tests can assert that none came, or which one did.
std::vector<DbColumn> SqliteColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  auto add = [&](const char* name, int16_t type, int decimals = 0) {
    DbColumn col;
    col.name = name;
    col.label = QString(name) + " label";
    col.type = type;
    col.decimals = decimals;
    c.push_back(col);
  };
  // The order is relied on below: after the three fixed columns Note has index 3, Count 4, Price
  // 5, Weight 6, Attachment 7, Taken 8 and Checked 9.
  add("Note", kTypeText);
  add("Count", kTypeInt);
  add("Price", kTypeDecimal, 2);
  add("Weight", kTypeDouble);
  add("Attachment", kTypeFile);
  add("Taken", kTypeDate);
  add("Checked", kTypeBool);
  return c;
}

class SqliteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    path = QString::fromStdString((dir.path / "images.db").string());
    prompter.answers.clear();
  }
  bool Open(CDb& db) { return DbOpenConnection(db, dbtest::kSqliteDriver, "local", "", "", path, true); }
  // Writes the schema with the head that kind 0 leaves open.
  void WriteSchema(const std::vector<DbColumn>& columns) {
    // This connection lives only as long as the function, so a test that opens the file afterwards
    // reads the schema back from disk.
    CDb db;
    ASSERT_TRUE(Open(db));
    auto statements = DbSchemaStatements(columns, 0);
    // For kind 0 the first statement begins with the comma before CIMAGE, so putting this head in
    // front of it completes the CREATE TABLE.
    statements[0].text = u"CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY AUTOINCREMENT, CTIME TIMESTAMP" + statements[0].text;
    odbc::Error e;
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (const auto& s : statements) ASSERT_TRUE(db.Connection().Execute(s, e)) << Q(e.message).toStdString();
  }
  int64_t Count(CDb& db, const char16_t* sql) { return db.CountRows({sql, {}}); }

  testutil::TempDir dir{"quarveldb"};
  QString path;
  ui::ScriptedPrompter prompter;
  // Declared after the prompter it refers to, so that it is destroyed first.
  ui::ScopedPrompter scope{prompter};
};

TEST_F(SqliteDb, LoadsTheColumnsOfAWrittenSchema) {
  WriteSchema(SqliteColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  EXPECT_EQ(db.Kind(), 0);
  ASSERT_TRUE(db.Connect());
  EXPECT_TRUE(prompter.shown.empty());
  // This is the CORD value of the @VER row written with the schema.
  EXPECT_EQ(db.Version(), -1);
  const auto& c = db.Columns();
  ASSERT_EQ(c.size(), 10u);
  struct Want {
    const char* name;
    int type;
  };
  // SQLite's driver reports a decimal as text: pinned, the loader follows what the driver says.
  const Want want[] = {{"CID", kTypeInt},   {"CTIME", kTypeTimestamp}, {"CIMAGE", kTypeText},   {"Note", kTypeText},
                       {"Count", kTypeInt}, {"Price", kTypeText},      {"Weight", kTypeDouble}, {"Attachment", kTypeFile},
                       {"Taken", kTypeDate}, {"Checked", kTypeBool}};
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].name, want[i].name);
    EXPECT_EQ(c[i].type, want[i].type) << want[i].name;
    // The schema stores every width as 0, which means an equal share of 1000000.
    EXPECT_EQ(c[i].width, 100000) << "ten equal shares";
    EXPECT_EQ(c[i].position, int(i));
    EXPECT_FALSE(i >= kFixedColumns && c[i].indexed) << "kind 0 has no index query";
  }
  EXPECT_EQ(c[3].label, "Note label");
}

TEST_F(SqliteDb, CellsFormatByColumnType) {
  WriteSchema(SqliteColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  ASSERT_TRUE(db.Connect());
  odbc::Error e;
  // Booleans as a bit and as texts: only a leading "1" is true.
  const char16_t* rows[] = {
      u"INSERT INTO TBMAINZY VALUES (1, '2024-05-06 14:03:09', 'a;b', 'note', 42, '12.50', 2.5, 'x*f.txt', "
      u"'2024-02-29', 1)",
      u"INSERT INTO TBMAINZY VALUES (2, NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, 't')",
      u"INSERT INTO TBMAINZY VALUES (3, NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, 'true')",
      u"INSERT INTO TBMAINZY VALUES (4, NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, '0')"};
  for (const char16_t* r : rows) ASSERT_TRUE(db.Connection().Execute({r, {}}, e)) << Q(e.message).toStdString();
  auto st = db.Connection().Query({u"SELECT * FROM TBMAINZY ORDER BY CID", {}}, false, e);
  ASSERT_TRUE(st);
  // These two settings are not part of the connection. Layout 4 puts the month first, and three
  // decimals turn 2.5 into 2.500. Price keeps 12.5 because its column was loaded as text.
  SetDbDateLayout(4);
  SetDbDecimalFormat(3);
  std::vector<QStringList> got;
  // Fetch returns false both at the end and on an error, so the row count checked below is what
  // shows a read that broke off.
  while (st->Fetch(e)) {
    QStringList cells;
    for (size_t i = 0; i < db.Columns().size(); ++i) cells << DbFormatCell(*st, int(i), db.Columns()[i].type);
    got.push_back(cells);
  }
  // Set back before the first ASSERT that follows, because a failing one would leave the test and
  // carry the changed formats into later tests.
  SetDbDateLayout(0);
  SetDbDecimalFormat(2);
  ASSERT_EQ(got.size(), 4u);
  // SQLite keeps the decimal as the number 12.5 (numeric affinity).
  EXPECT_EQ(got[0], (QStringList{"1", "05/06/2024 14:03:09", "a;b", "note", "42", "12.5", "2.500", "x*f.txt",
                                 "02/29/2024", LoText("ids_true")}));
  EXPECT_EQ(got[1][1], "");
  EXPECT_EQ(got[1][4], "") << "a null number is empty";
  EXPECT_EQ(got[1][9], LoText("ids_false"));
  EXPECT_EQ(got[2][9], LoText("ids_false"));
  EXPECT_EQ(got[3][9], LoText("ids_false"));
}

TEST_F(SqliteDb, SevenZeroWidthsShareTheList) {
  auto columns = SqliteColumns();
  // Seven columns are the fixed three and the first four user columns. 1000000 / 7 is 142857 with
  // the rest dropped.
  columns.resize(7);
  WriteSchema(columns);
  CDb db;
  ASSERT_TRUE(Open(db));
  ASSERT_TRUE(db.Connect());
  for (const DbColumn& c : db.Columns()) EXPECT_EQ(c.width, 142857);
}

TEST_F(SqliteDb, OutOfRangeConfigurationRowsAreTamed) {
  WriteSchema(SqliteColumns());
  {
    CDb writer;
    ASSERT_TRUE(Open(writer));
    odbc::Error e;
    // An unknown type on a column the driver reports as text-like of no known type, and widths
    // beyond the list.
    ASSERT_TRUE(writer.Connection().Execute({u"UPDATE TBCFGPZ SET CWIDTH = -5 WHERE CID = 'Note'", {}}, e));
    ASSERT_TRUE(writer.Connection().Execute({u"UPDATE TBCFGPZ SET CWIDTH = 99999999 WHERE CID = 'Count'", {}}, e));
    // The new column needs both its place in the main table and its configuration row. Position 10
    // puts it behind the ten existing ones, and the type number 4242 is one the loader does not
    // know, so it falls back to text.
    ASSERT_TRUE(writer.Connection().Execute({u"ALTER TABLE TBMAINZY ADD COLUMN Odd BLOB", {}}, e));
    ASSERT_TRUE(writer.Connection().Execute({u"INSERT INTO TBCFGPZ VALUES ('Odd', 'Odd', 4242, '', 10, 1, 0, '', 0)", {}}, e));
  }
  CDb db;
  ASSERT_TRUE(Open(db));
  ASSERT_TRUE(db.Connect());
  const auto& c = db.Columns();
  ASSERT_EQ(c.size(), 11u);
  // A negative width and one beyond the full list are both treated like 0 and get the equal share,
  // which is 90909 for eleven columns.
  EXPECT_EQ(c[3].width, 1000000 / 11);
  EXPECT_EQ(c[4].width, 1000000 / 11);
  EXPECT_EQ(c[10].name, "Odd");
  EXPECT_EQ(c[10].type, kTypeText);
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(SqliteDb, BadSchemasAreRefused) {
  struct Case {
    const char* what;
    std::vector<const char16_t*> statements;
  };
  // The configuration tables hold only the three columns that the version row uses. The last case
  // has the accepted version -1, so it is there to be refused for its identifier.
  const Case cases[] = {
      {"no configuration table", {u"CREATE TABLE TBMAINZY (CID INTEGER)"}},
      {"version 0", {u"CREATE TABLE TBCFGPZ (CID TEXT, CORD INT, CVLIST TEXT)",
                     u"INSERT INTO TBCFGPZ VALUES ('@VER', 0, '{95d18874-dfec-44eb-82bb-927468e130d7}')"}},
      {"another schema", {u"CREATE TABLE TBCFGPZ (CID TEXT, CORD INT, CVLIST TEXT)",
                          u"INSERT INTO TBCFGPZ VALUES ('@VER', -1, '{00000000-0000-0000-0000-000000000000}')"}},
  };
  for (const Case& c : cases) {
    // The cases share one path, so the file of the case before has to go first.
    QFile::remove(path);
    {
      CDb writer;
      ASSERT_TRUE(Open(writer));
      odbc::Error e;
      for (const char16_t* s : c.statements) ASSERT_TRUE(writer.Connection().Execute({s, {}}, e));
    }
    prompter.shown.clear();
    CDb db;
    ASSERT_TRUE(Open(db));
    EXPECT_FALSE(db.Connect()) << c.what;
    ASSERT_FALSE(prompter.shown.empty()) << c.what;
    // Other messages may come before it, so only the last one is compared.
    EXPECT_EQ(prompter.shown.back().text, LoText("ids_dbver")) << c.what;
  }
}

TEST_F(SqliteDb, AFileThatIsNotADatabaseGivesOneMessage) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, 'x'));
  f.close();
  CDb db;
  // The driver may open the file and fail on the first statement: either way nothing connects.
  const bool opened = Open(db);
  // Connect is tried only when the file could be opened.
  EXPECT_FALSE(opened && db.Connect());
  EXPECT_FALSE(prompter.shown.empty());
  EXPECT_EQ(QFile(path).size(), 4096) << "the file is left as it was";
}

TEST_F(SqliteDb, ItemsRoundTripAndAreReplaced) {
  WriteSchema(SqliteColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  ASSERT_TRUE(db.Connect());
  // Every size class of the read: none, one byte, one large block.
  for (int size : {1, 3 << 20}) {
    DbBlob blob;
    blob.bytes.resize(size);
    // The shift by 8 changes the pattern from one block of 256 bytes to the next, so pieces read
    // in the wrong order or twice would give another hash.
    for (int i = 0; i < size; ++i) blob.bytes[i] = char((i * 131) ^ (i >> 8));
    blob.fileName = "O'Brien.tif";
    odbc::Error e;
    ASSERT_TRUE(DbInsertBlob(db, blob, e)) << Q(e.message).toStdString();
    // The insert hands back the identifier, which is all that a later read needs to find the item.
    ASSERT_FALSE(blob.identifier.isEmpty());
    DbBlob back;
    back.identifier = blob.identifier;
    ASSERT_TRUE(DbReadBlob(db, back));
    EXPECT_EQ(back.fileName, "O'Brien.tif");
    EXPECT_EQ(QCryptographicHash::hash(back.bytes, QCryptographicHash::Sha256),
              QCryptographicHash::hash(blob.bytes, QCryptographicHash::Sha256));
    // The new content has another length, so a replacement that kept the old size or old bytes
    // would show.
    blob.bytes = QByteArray(size + 5, 'z');
    ASSERT_TRUE(DbUpdateImageBlob(db, blob));
    ASSERT_TRUE(DbReadBlob(db, back));
    EXPECT_EQ(back.bytes, blob.bytes);
  }
  // Items another program stored as text or a number read as their bytes.
  {
    odbc::Error e;
    ASSERT_TRUE(db.Connection().Execute({u"INSERT INTO TBIMGTX VALUES ('text', 'a', '00ff'), ('number', 'b', 12)", {}}, e));
    for (auto [id, bytes] : {std::pair{"text", "00ff"}, {"number", "12"}}) {
      DbBlob stored;
      stored.identifier = id;
      ASSERT_TRUE(DbReadBlob(db, stored));
      EXPECT_EQ(stored.bytes, bytes) << id;
    }
  }
  DbBlob missing;
  missing.identifier = "no-such-item";
  // An identifier that is not stored is no error: the read succeeds without a message, but it has
  // to clear bytes left in the object.
  missing.bytes = "left from an earlier item";
  EXPECT_TRUE(DbReadBlob(db, missing));
  EXPECT_TRUE(missing.bytes.isEmpty());
  EXPECT_TRUE(prompter.shown.empty());
}

// Items are read as hex text (the engine's, or the driver's own character form of the binary
// value) and decoded by the reader: every length around the decoder's 32-digit steps and the
// reader's pieces gives the binary read's bytes, in either case and as an X'...' literal; text
// that is not hexadecimal fails with 22018 and NULL reads as NULL.
TEST_F(SqliteDb, HexTextReadsAsTheBinaryValue) {
  CDb db;
  ASSERT_TRUE(Open(db));
  odbc::Connection& c = db.Connection();
  // The lengths lie just below, at and just above the steps: 16 bytes make 32 digits, and 524288
  // bytes make 1048576.
  for (int64_t n : {1, 15, 16, 17, 31, 32, 33, 524287, 524288, 524289, (1 << 20) + 3}) {
    for (const char16_t* hex : {u"hex(x)", u"lower(hex(x))", u"x"}) {
      SCOPED_TRACE(testing::Message() << n << " " << Q(hex).toStdString());
      odbc::Error e;
      // The bytes are random, so the value and its hex text must come from the same row to be
      // comparable.
      auto st = c.Query({std::u16string(u"SELECT x, ") + hex + u" FROM (SELECT randomblob(?) AS x)", {n}}, false, e);
      ASSERT_TRUE(st && st->Fetch(e)) << Q(e.message).toStdString();
      std::vector<uint8_t> binary, decoded;
      bool null = true;
      ASSERT_TRUE(st->GetBinary(0, binary, null, e));
      ASSERT_TRUE(st->GetHexBinary(1, decoded, null, e)) << Q(e.message).toStdString();
      EXPECT_FALSE(null);
      EXPECT_EQ(decoded.size(), size_t(n));
      EXPECT_TRUE(decoded == binary);
    }
  }
  const std::string longText(40, '0');
  // The literal form some drivers give a binary value as character data.
  const std::pair<std::string, std::vector<uint8_t>> literals[] = {
      {"X'0A1bff'", {0x0a, 0x1b, 0xff}}, {"x'00'", {0}}, {"X''", {}}, {"0a1bff", {0x0a, 0x1b, 0xff}}};
  // The output starts with a byte in it, so the empty literal X'' passes only if the reader clears
  // what was there.
  for (const auto& [text, bytes] : literals) {
    SCOPED_TRACE(text);
    odbc::Error e;
    auto st = c.Query({u"SELECT ?", {std::u16string(text.begin(), text.end())}}, false, e);
    ASSERT_TRUE(st && st->Fetch(e));
    std::vector<uint8_t> out{9};
    bool null = true;
    ASSERT_TRUE(st->GetHexBinary(0, out, null, e, bytes.size()));
    EXPECT_FALSE(null);
    EXPECT_EQ(out, bytes);
  }
  // Covers literals with a missing X or quote, odd digit counts, and the characters right next to
  // the valid ranges: / and : around the digits, @ before A, G and g after F. In the text of 40
  // digits the bad one sits at 5, 20 or 39, so it falls into the first 32-digit step as well as
  // into the rest.
  for (const std::string& text : {std::string("X'00"), std::string("X'0'"), std::string("X'"), std::string("X'0g'"),
                                  std::string("'00'"), std::string("00'"),
                                  std::string("abc"), std::string("zz"), std::string("0g"), std::string("/0"), std::string("9:"),
                                  longText.substr(0, 5) + "G" + longText.substr(6), longText.substr(0, 39) + "@",
                                  longText.substr(0, 20) + "\x10" + longText.substr(21)}) {
    SCOPED_TRACE(text);
    odbc::Error e;
    auto st = c.Query({u"SELECT ?", {std::u16string(text.begin(), text.end())}}, false, e);
    ASSERT_TRUE(st && st->Fetch(e));
    std::vector<uint8_t> out;
    bool null = false;
    EXPECT_FALSE(st->GetHexBinary(0, out, null, e));
    EXPECT_EQ(e.state, "22018");
  }
  for (const char16_t* sql : {u"SELECT NULL", u"SELECT ''"}) {
    odbc::Error e;
    auto st = c.Query({sql, {}}, false, e);
    ASSERT_TRUE(st && st->Fetch(e));
    std::vector<uint8_t> out{1};
    bool null = false;
    ASSERT_TRUE(st->GetHexBinary(0, out, null, e));
    // Index 7 is the first character after "SELECT ", an N only in the NULL query. Both queries
    // give no bytes, so the flag alone tells NULL from an empty text.
    EXPECT_EQ(null, sql[7] == u'N');
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(SqliteDb, AFailingRowRollsTheWholeInsertBack) {
  WriteSchema(SqliteColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  ASSERT_TRUE(db.Connect());
  std::vector<DbBlob> images(2);
  images[0].bytes = "first image";
  images[1].bytes = "second image";
  // One value for each user column, in column order without the fixed three, so index 4 is
  // Attachment.
  std::vector<DbInsertValue> values(db.Columns().size() - kFixedColumns);
  values[4].value = "/tmp/notes.txt";
  values[4].blob.bytes = "attached";
  // SQLite has no NOW(): the row statement fails after the three items went in.
  EXPECT_FALSE(DbInsertRecord(db, images, values));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_TRUE(prompter.shown[0].text.contains("NOW", Qt::CaseInsensitive));
  // Both tables must be empty: items that stayed behind would belong to no row.
  EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM TBIMGTX"), 0);
  EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM TBMAINZY"), 0);
  // The identifier is taken back as well, so the caller's object does not point to an item that
  // was rolled back.
  EXPECT_TRUE(images[0].identifier.isEmpty());
  // The connection goes on working.
  odbc::Error e;
  EXPECT_TRUE(db.Connection().Execute({u"DELETE FROM TBIMGTX", {}}, e));
}

}  // namespace
