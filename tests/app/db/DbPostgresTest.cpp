// The image database on a PostgreSQL server that the test program starts (engine kind 3).
#include "app/db/Db.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

using namespace db;

namespace {

// Exercises the functions beneath the database commands on a real server: creating database and
// schema, connecting, inserting, reading items back, scrolling and dropping. Create makes a test's
// database and schema; Open then logs in and calls Connect, which loads the column descriptions
// that inserts rely on. What the program writes is checked through dbtest::Psql, so that a mistake
// made alike in writing and reading still shows. The columns built here are the three fixed ones
// followed by ten of the user's, so Price is number 3 and Small number 12.
std::vector<DbColumn> PgColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  auto add = [&](const char* name, int16_t type, int decimals = 0, bool indexed = false) {
    DbColumn col;
    col.name = name;
    // Differs from the name, so a loaded label cannot be mistaken for the name.
    col.label = QString(name) + " label";
    col.type = type;
    col.decimals = decimals;
    col.indexed = indexed;
    c.push_back(col);
  };
  add("Price", kTypeDecimal, 4, true);
  add("Sample", kTypeText, 0, true);
  add("Done", kTypeBool);
  add("Report", kTypeFile, 0, true);
  add("Count", kTypeInt);
  add("Weight", kTypeDouble);
  add("Taken", kTypeTimestamp);
  add("Day", kTypeDate);
  add("Big", kTypeBigInt);
  add("Small", kTypeSmallInt);
  return c;
}

class PostgresDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const dbtest::PgServer& pg = dbtest::Postgres();
    ASSERT_TRUE(pg.running) << "the PostgreSQL server did not start: " << pg.error;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // server.
    ASSERT_TRUE(dbtest::Postgres().running);
    static int counter = 0;
    database = QString("Images%1").arg(++counter);
    settings = {dbtest::kPgDriver, dbtest::Postgres().Server(), "postgres", "", database};
  }
  // What New does after the wizard: the database, then the schema.
  void Create(const std::vector<DbColumn>& columns) {
    // The database comes first because the settings used for the login below name it. A failing
    // ASSERT here leaves Create alone, and the calling test runs on.
    ASSERT_TRUE(CreateDatabaseIfMissing(settings));
    CDb db;
    ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
    ASSERT_TRUE(DbCreateSchema(db, columns));
  }
  // Connect is skipped when the login fails. Without it the session is open but Columns() is not
  // loaded.
  bool Open(CDb& db) { return DbConnectFromSettings(db, settings, true) && db.Connect(); }
  std::string Psql(const std::string& sql) { return dbtest::Psql(database.toStdString(), sql); }

  QString database;
  DbSettings settings;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
};

TEST_F(PostgresDb, NewCreatesTheSchemaAndASecondNewGoesOn) {
  Create(PgColumns());
  EXPECT_TRUE(prompter.shown.empty());
  // The second New finds the database (42P04 accepted silently) and fails on the tables.
  EXPECT_TRUE(CreateDatabaseIfMissing(settings));
  EXPECT_TRUE(prompter.shown.empty());
  CDb db;
  ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
  EXPECT_FALSE(DbCreateSchema(db, PgColumns()));
  ASSERT_EQ(prompter.shown.size(), 1u);
  // The transaction undid the sequence the failed New made: the first schema is intact.
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBCFGPZ"), "14");
  // CTIME, Price and Sample have an index, and the primary key brings its own. Report asked for
  // one too and must not appear.
  EXPECT_EQ(Psql("SELECT indexname FROM pg_indexes WHERE tablename = 'tbmainzy' ORDER BY indexname"),
            "indexctime\nindexprice\nindexsample\ntbmainzy_pkey");
}

TEST_F(PostgresDb, ConnectLoadsTheMeasuredTypes) {
  Create(PgColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  EXPECT_EQ(db.Kind(), 3);
  // Pinned result-set types of this driver with the options of the connection string.
  odbc::Error e;
  // Only the description of the result is examined, so no row is fetched.
  auto st = db.Connection().Query({u"SELECT * FROM TBMAINZY WHERE CID = 0", {}}, false, e);
  ASSERT_TRUE(st);
  // Texts come as wide long texts (the stored type decides), booleans as bits.
  const std::vector<int> sqlTypes = {4, 93, -10, 2, -10, -7, -10, 4, 6, 93, 91, -5, 5};
  ASSERT_EQ(st->ColumnCount(), int(sqlTypes.size()));
  for (int i = 0; i < st->ColumnCount(); ++i) EXPECT_EQ(st->Column(i).sqlType, sqlTypes[size_t(i)]) << i;
  EXPECT_EQ(st->Column(3).scale, 4);
  const auto& c = db.Columns();
  ASSERT_EQ(c.size(), 13u);
  // Columns 2, 4 and 6 all arrive from the driver as -10, yet 6 has to load as a file column: the
  // driver's type alone cannot tell them apart.
  const std::vector<int> types = {kTypeInt, kTypeTimestamp, kTypeText, kTypeDecimal, kTypeText, kTypeBool, kTypeFile,
                                  kTypeInt, kTypeDouble, kTypeTimestamp, kTypeDate, kTypeBigInt, kTypeSmallInt};
  for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].type, types[i]) << c[i].name.toStdString();
  EXPECT_EQ(c[3].decimals, 4);
  EXPECT_EQ(c[3].name, "Price");
  EXPECT_TRUE(c[3].indexed);
  EXPECT_TRUE(c[4].indexed);
  EXPECT_FALSE(c[5].indexed);
  EXPECT_FALSE(c[6].indexed) << "file columns get no index";
  EXPECT_EQ(c[4].label, "Sample label");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(PostgresDb, InsertStoresItemsAndRowInOneTransaction) {
  Create(PgColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  std::vector<DbBlob> images(2);
  // Bytes that differ along the item, so that a misplaced piece of the read shows.
  images[0].bytes.resize(3 << 20);
  for (qsizetype i = 0; i < images[0].bytes.size(); ++i) images[0].bytes[i] = char((i * 131) ^ (i >> 8));
  images[0].fileName = "O'Brien.tif";
  images[1].bytes = "second";
  // Values are numbered without the fixed columns: values[0] is Price (column 3) and values[3] is
  // Report (column 6). Weight (5) and Small (9) are left unset.
  std::vector<DbInsertValue> values(db.Columns().size() - kFixedColumns);
  values[0].value = "12.5";
  values[1].value = "'; DROP TABLE TBIMGTX; --";
  values[2].value = true;
  values[3].value = "/data/O'Brien notes.txt";
  values[3].blob.bytes = "attached bytes";
  values[4].value = "";  // empty numeric: 0
  values[6].value = QDateTime(QDate(2024, 5, 6), QTime(14, 3, 9));
  values[7].value = QDate(2024, 2, 29);
  values[8].value = "9223372036854775807";
  ASSERT_TRUE(DbInsertRecord(db, images, values)) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  // The two images and the attachment of Report.
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX"), "3");
  // DbInsertRecord has replaced the path in this value by the stored form, the item's identifier,
  // an asterisk and the file name without its folder.
  const std::string attachment = values[3].value.toString().toStdString();
  EXPECT_EQ(attachment.substr(attachment.find('*')), "*O'Brien notes.txt");
  const QString row = QString::fromStdString(Psql(
      "SELECT CIMAGE, \"Price\", \"Sample\", \"Done\", \"Report\", \"Count\", \"Taken\", \"Day\", \"Big\" FROM TBMAINZY"));
  // Psql separates the cells with a bar; none of the values inserted above contains one.
  const QStringList cells = row.split('|');
  ASSERT_EQ(cells.size(), 9) << row.toStdString();
  EXPECT_EQ(cells[0], images[0].identifier + ";" + images[1].identifier);
  // Filled up to the column's 4 decimals.
  EXPECT_EQ(cells[1], "12.5000");
  EXPECT_EQ(cells[2], "'; DROP TABLE TBIMGTX; --");
  EXPECT_EQ(cells[3], "t");
  EXPECT_EQ(cells[4].toStdString(), attachment);
  EXPECT_EQ(cells[5], "0");
  EXPECT_EQ(cells[6], "2024-05-06 14:03:09");
  EXPECT_EQ(cells[7], "2024-02-29");
  // The largest 64-bit integer. A detour through a double would round it to 9223372036854775808.
  EXPECT_EQ(cells[8], "9223372036854775807");
  // The attachment's item has no file name; the image keeps its own.
  const std::string id = attachment.substr(0, attachment.find('*'));
  EXPECT_EQ(Psql("SELECT CFNAME FROM TBIMGTX WHERE CID = '" + id + "'"), "");
  DbBlob back;
  back.identifier = images[0].identifier;
  ASSERT_TRUE(DbReadBlob(db, back));
  EXPECT_EQ(back.fileName, "O'Brien.tif");
  // Comparing hashes keeps a failure message short, where the items themselves are 3 MiB.
  EXPECT_EQ(QCryptographicHash::hash(back.bytes, QCryptographicHash::Sha256),
            QCryptographicHash::hash(images[0].bytes, QCryptographicHash::Sha256));
  // The same blob is used again, so the 3 MiB of the first item must give way entirely to the six
  // bytes of the second.
  back.identifier = images[1].identifier;
  ASSERT_TRUE(DbReadBlob(db, back));
  EXPECT_EQ(back.bytes, "second");
}

TEST_F(PostgresDb, AFailingRowLeavesNoneOfTheItems) {
  Create(PgColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  std::vector<DbBlob> images(2);
  images[0].bytes = "one";
  images[1].bytes = "two";
  std::vector<DbInsertValue> values(db.Columns().size() - kFixedColumns);
  values[3].value = "/x/a.txt";
  values[3].blob.bytes = "attached";
  // A 16-bit column ends at 32767.
  values[9].value = "70000";  // out of the 16-bit column's range: the server refuses the row
  EXPECT_FALSE(DbInsertRecord(db, images, values));
  EXPECT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX"), "0");
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBMAINZY"), "0");
  // The connection is usable afterwards.
  values[9].value = "7";
  // The same images and values go in again with one value corrected, so the failed call must have
  // left them fit for use. The count of 3 below also shows that nothing of the first try came
  // back.
  EXPECT_TRUE(DbInsertRecord(db, images, values));
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM TBIMGTX"), "3");
}

TEST_F(PostgresDb, LogsInWithAPasswordThatNeedsQuoting) {
  // Roles other than the superuser log in by password on this server.
  dbtest::Psql("postgres", "CREATE ROLE odd LOGIN PASSWORD 'pa;ss}word'");
  settings.user = "odd";
  settings.database = "postgres";
  // "pa" is what remains if the password is cut at its semicolon. The second has one character too
  // many. The third is the right password in braces, which would log in if the braces were taken
  // as quoting and not as part of the password.
  for (const char* wrong : {"pa", "pa;ss}wordx", "{pa;ss}word}"}) {
    CDb db;
    settings.password = wrong;
    EXPECT_FALSE(DbConnectFromSettings(db, settings, true)) << wrong;
    EXPECT_FALSE(db.IsOpen());
  }
  EXPECT_EQ(prompter.shown.size(), 3u) << "one message per refused login";
  prompter.shown.clear();
  CDb db;
  settings.password = "pa;ss}word";
  ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
  // Gives 1 only if the session really runs as odd.
  EXPECT_EQ(db.CountRows({u"SELECT COUNT(*) FROM pg_roles WHERE rolname = CURRENT_USER AND rolname = 'odd'", {}}), 1);
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(PostgresDb, ARefusedPortShowsOneMessage) {
  // A port nothing listens on (the server's own port plus one was free when it started, and
  // nothing here binds it).
  settings.server = QString("127.0.0.1:%1").arg(1);
  CDb db;
  EXPECT_FALSE(DbConnectFromSettings(db, settings, true));
  EXPECT_FALSE(db.IsOpen());
  ASSERT_EQ(prompter.shown.size(), 1u);
  // The state shows that the driver's own error reached the message.
  EXPECT_TRUE(prompter.shown[0].text.contains("State:"));
}

TEST_F(PostgresDb, ScrollableResultsMoveToAnyRowWhileTheConnectionWrites) {
  Create(PgColumns());
  // Count is set equal to CID, so the value read below tells which row the cursor stands on.
  Psql("INSERT INTO TBMAINZY (CID, CTIME, CIMAGE, \"Count\") SELECT g, NOW(), '', g FROM generate_series(1, 2000) g");
  CDb db;
  ASSERT_TRUE(Open(db));
  odbc::Error e;
  // The true asks for a scrollable result, needed for the jumps below.
  auto st = db.Connection().Query({u"SELECT CID, \"Count\" FROM TBMAINZY ORDER BY CID", {}}, true, e);
  ASSERT_TRUE(st) << Q(e.message).toStdString();
  // Forward and backward jumps, with the last row and the first among them.
  for (int64_t row : {1500, 3, 2000, 1}) {
    ASSERT_TRUE(st->FetchAbsolute(row, e)) << row << " " << Q(e.message).toStdString();
    int64_t v = 0;
    bool null = true;
    // Result columns are counted from 0, so 1 is Count.
    ASSERT_TRUE(st->GetInt64(1, v, null, e));
    EXPECT_EQ(v, row);
    // A write on the same connection while the cursor is open goes through.
    EXPECT_TRUE(db.Connection().Execute({u"UPDATE TBCFGPZ SET CWIDTH = ? WHERE CID = 'cid'", {row}}, e));
  }
  // False alone could mean either the end or a failure; the empty state tells them apart.
  EXPECT_FALSE(st->FetchAbsolute(2001, e));
  EXPECT_TRUE(e.stateText.empty()) << "past the end is no error";
  // The loop's last row was 1, so its write was the last to land.
  EXPECT_EQ(Psql("SELECT CWIDTH FROM TBCFGPZ WHERE CID = 'cid'"), "1");
}

TEST_F(PostgresDb, DropRemovesTablesAndSequence) {
  Create(PgColumns());
  CDb db;
  ASSERT_TRUE(Open(db));
  // Gives no result to test here, so a failure would show in the prompter or in the count below.
  DbDropSchema(db);
  EXPECT_TRUE(prompter.shown.empty());
  // pg_class lists sequences as well as tables, so one count covers all four names, in their
  // folded lower case.
  EXPECT_EQ(Psql("SELECT COUNT(*) FROM pg_class WHERE relname IN ('tbmainzy', 'tbcfgpz', 'tbimgtx', 'smainxl')"), "0");
}

}  // namespace
