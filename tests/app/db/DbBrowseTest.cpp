// The database window's data side without a window: search conditions as text and bound values,
// the search, paging, sorting and counts on a SQLite file and on the PostgreSQL test server, the
// list column order and widths, and the find history.
#include "app/core/Profile.h"
#include "app/db/DbBrowse.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/app/db/DbTestServer.h"
#include "tests/app/db/DbTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace db;

namespace {

// The column set shared by the SQL text tests and both engines. The fixed columns CID, CTIME and
// CIMAGE come first, so Note has index 3 and Report index 7. AddRows inserts without a column list
// and the cell checks use these indexes, so a new column or another order must be followed there
// too.
std::vector<DbColumn> BrowseColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  auto add = [&](const char* name, int16_t type) {
    DbColumn col;
    col.name = name;
    col.label = QString(name) + " label";
    col.type = type;
    c.push_back(col);
  };
  add("Note", kTypeText);
  add("Small", kTypeSmallInt);
  add("Weight", kTypeDouble);
  add("Taken", kTypeTimestamp);
  add("Report", kTypeFile);
  return c;
}

// The start of the searched day. The tests use it as the lower bound of CTIME.
const QDateTime kDay(QDate(2024, 5, 6), QTime(0, 0, 0));

TEST(DbBrowseSql, FindTextsBecomeBoundConditions) {
  std::vector<DbColumn> columns = BrowseColumns();
  const QDateTime to(QDate(2024, 5, 6), QTime(23, 59, 59));
  struct Case {
    const char* column;
    const char* typed;
    std::u16string text;
    std::vector<odbc::Value> values;
  };
  const std::u16string ts = u"TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS')";
  const std::u16string head = u"WHERE CTIME BETWEEN " + ts + u" AND " + ts;
  // The end time passed in is 23:59:59, but the bound upper value is the following midnight.
  // BETWEEN includes both ends, so a row stamped exactly 2024-05-07 00:00:00 still counts as part
  // of the day. SearchesFindTheExpectedRows relies on this for its row 10.
  const std::vector<odbc::Value> range{u"2024-05-06 00:00:00", u"2024-05-07 00:00:00"};
  // A star becomes the wildcard %, while a typed % or _ gets a slash before it; the ESCAPE clause
  // appears just in the case that needs it. Range ends are put in ascending order, so "10;5" binds
  // 5 and then 10, and equal ends become one equality. A date without a time covers its whole
  // span: "2023-03" as the upper end reaches 2023-03-31 23:59:59.
  const Case cases[] = {
      {"Note", "", u"", {}},
      {"Note", "50%_off*", u" AND \"Note\" LIKE ? ESCAPE '/'", {u"50/%/_off%"}},
      {"Note", "a*b", u" AND \"Note\" LIKE ?", {u"a%b"}},
      {"Note", "O'Neil", u" AND \"Note\" LIKE ?", {u"O'Neil"}},
      {"Small", "10;5", u" AND \"Small\" >= ? AND \"Small\" <= ?", {int64_t(5), int64_t(10)}},
      {"Small", "5;5", u" AND \"Small\" = ?", {int64_t(5)}},
      {"Small", ">=9", u" AND \"Small\" >= ?", {int64_t(9)}},
      {"Weight", "2.5,1", u" AND \"Weight\" >= ? AND \"Weight\" <= ?", {1.0, 2.5}},
      {"Weight", ">2.5", u" AND \"Weight\" > ?", {2.5}},
      {"Weight", ">1;<=2", u" AND \"Weight\" > ? AND \"Weight\" <= ?", {1.0, 2.0}},
      {"Taken", "2024-05-06", u" AND \"Taken\" BETWEEN " + ts + u" AND " + ts,
       {u"2024-05-06 00:00:00", u"2024-05-06 23:59:59"}},
      {"Taken", "2023-01;2023-03", u" AND \"Taken\" BETWEEN " + ts + u" AND " + ts,
       {u"2023-01-01 00:00:00", u"2023-03-31 23:59:59"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The result is dereferenced without a check for end, so each case must name a column that
    // BrowseColumns creates.
    const DbColumn& col = *std::find_if(columns.begin(), columns.end(), [&](auto& d) { return d.name == c.column; });
    std::optional<odbc::Sql> where =
        DbBuildWhere(columns, c.column, DbPrepareFindText(c.typed, col.type, false), kDay, to, 3, 0);
    ASSERT_TRUE(where);
    EXPECT_EQ(Q(where->text).toStdString(), Q(head + c.text).toStdString());
    // Values are bound by position: the two CTIME limits belong to the first two question marks,
    // and those of the typed condition follow in the order of the text.
    std::vector<odbc::Value> want = range;
    want.insert(want.end(), c.values.begin(), c.values.end());
    EXPECT_TRUE(where->values == want);
  }
  // The SQL search mode binds the pattern as typed.
  std::optional<odbc::Sql> sql = DbBuildWhere(columns, "Note", DbPrepareFindText("a_%'", kTypeText, true), kDay, to, 3, 0);
  ASSERT_TRUE(sql);
  // The pattern is the last value, after the two times. Its % and _ stay active as wildcards, and
  // the quote needs no doubling because the text is bound and does not become part of the
  // statement.
  EXPECT_TRUE(sql->values.back() == odbc::Value(u"a_%'"));
}

TEST(DbBrowseSql, InputThatDoesNotParseWarnsAndBuildsNothing) {
  std::vector<DbColumn> columns = BrowseColumns();
  struct Case {
    const char* column;
    const char* typed;
    const char* warning;  // the key, or empty for the integer range
  };
  // 70000 is a well-formed number but too large for a 16-bit column, so its message names the
  // limit 32767. The invalid pieces differ by place: "5x" fails as a single value, while "5;x" has
  // a good first end and fails at the second, which gives the other key. "5;" has no second end at
  // all.
  const Case cases[] = {
      {"Small", "70000", ""},
      {"Small", "5x", "ids_inputv"},
      {"Small", "5;x", "ids_integerinvalid"},
      {"Small", "1;2;3", "ids_inputv"},
      {"Small", "5; DELETE FROM TBMAINZY", "ids_integerinvalid"},
      {"Small", "> 1 OR 1=1", "ids_inputv"},
      {"Small", "5;", "ids_inputv"},
      {"Weight", "2.5'", "ids_inputv"},
      {"Weight", ">2.5) --", "ids_inputv"},
      {"Taken", "tomorrow", "ids_inputv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new prompter for each case makes the count of one message below belong to this input
    // alone. The scope must be declared after it, so that it ends first.
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    // The typed text is passed as it stands, without DbPrepareFindText, so parsing in DbBuildWhere
    // has to refuse it.
    EXPECT_FALSE(DbBuildWhere(columns, c.column, {c.typed, false}, kDay, kDay, 3, 0));
    ASSERT_EQ(prompter.shown.size(), 1u);
    if (*c.warning) EXPECT_EQ(prompter.shown[0].text, LoText(c.warning));
    else EXPECT_TRUE(prompter.shown[0].text.contains("32767"));
  }
}

// Each engine reads one page by itself where it can; an unknown engine pages a scrollable cursor.
TEST(DbBrowseSql, PageStatementsPerEngineKind) {
  // The statement already carries a bound value. The page values must be added after it, because
  // their question marks stand at the end of the text.
  const odbc::Sql ordered{u"SELECT * FROM TBMAINZY WHERE CID > ? ORDER BY CID", {int64_t(7)}};
  struct Case {
    int kind;
    const char* dbms;
    DbPageForm form;
    std::u16string tail;
    std::vector<odbc::Value> values;
  };
  // The two forms take their numbers in opposite order: LIMIT binds the row count 40 and then the
  // offset 80, OFFSET FETCH binds 80 and then 40. Kind 0 appears with two engine names and two
  // forms, so the kind alone does not decide. The cursor form leaves both text and values as they
  // were.
  const Case cases[] = {
      {3, "PostgreSQL", DbPageForm::kLimitOffset, u" LIMIT ? OFFSET ?", {int64_t(7), int64_t(40), int64_t(80)}},
      {2, "MySQL", DbPageForm::kLimitOffset, u" LIMIT ? OFFSET ?", {int64_t(7), int64_t(40), int64_t(80)}},
      {0, "SQLite", DbPageForm::kLimitOffset, u" LIMIT ? OFFSET ?", {int64_t(7), int64_t(40), int64_t(80)}},
      {1, "Microsoft SQL Server", DbPageForm::kOffsetFetch, u" OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
       {int64_t(7), int64_t(80), int64_t(40)}},
      {4, "Oracle", DbPageForm::kOffsetFetch, u" OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
       {int64_t(7), int64_t(80), int64_t(40)}},
      {5, "DB2/LINUXX8664", DbPageForm::kOffsetFetch, u" OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
       {int64_t(7), int64_t(80), int64_t(40)}},
      {0, "ACCESS", DbPageForm::kCursor, u"", {int64_t(7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbms);
    ASSERT_EQ(DbPageFormOf(c.kind, c.dbms), c.form);
    // 40 rows after skipping 80, which is the third page of 40.
    const odbc::Sql page = DbPageSql(ordered, c.form, 40, 80);
    EXPECT_EQ(page.text, ordered.text + c.tail);
    EXPECT_EQ(page.values, c.values);
  }
}

TEST(DbBrowseSql, ListColumnsOrderWidthsAndHistory) {
  std::vector<DbColumn> columns(9);
  // Positions with gaps and ties, for the seven visible columns. The remaining two are hidden and
  // share position 1, which must not push them into the list.
  const int positions[] = {0, 2, 2, 5, 6, 9, 9};
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = QString("c%1").arg(i);
    columns[i].visible = i < 7;
    columns[i].position = i < 7 ? positions[i] : 1;
  }
  std::swap(columns[1], columns[2]);  // equal positions keep vector order
  const std::vector<size_t> order = DbOrderListColumns(columns);
  ASSERT_EQ(order.size(), 7u);
  QStringList names;
  for (size_t i : order) names << columns[i].name;
  EXPECT_EQ(names, (QStringList{"c0", "c2", "c1", "c3", "c4", "c5", "c6"}));
  // Ordering also writes the positions back as 0 to 6 without gaps or ties, so 0, 2, 2, 5, 6, 9, 9
  // does not survive the call.
  for (int n = 0; n < 7; ++n) EXPECT_EQ(columns[order[size_t(n)]].position, n);
  EXPECT_EQ(DbListColumnToDescriptor(columns, 1), 1);
  // Seven columns are shown, so 6 is the last valid list index and 7 already has no column behind
  // it.
  EXPECT_EQ(DbListColumnToDescriptor(columns, 7), -1);
  EXPECT_EQ(DbListColumnToDescriptor(columns, -1), -1);

  // Widths are stored in millionths of the usable list width, and both results fit 975 usable
  // pixels out of 1000: 250000 * 975 / 1000000 = 243.75, cut to 243, and 250 * 1000000 / 975 =
  // 256410.26, cut to 256410. Since both directions cut the fraction, converting back and forth
  // can lose a pixel.
  EXPECT_EQ(DbWidthToPixels(250000, 1000, 17, 96), 243);
  EXPECT_EQ(DbPixelsToWidth(250, 1000, 17, 96), 256410);

  dbtest::TestProfile p;
  p.profile.WriteString("Db", "Findstr0", "a");
  p.profile.WriteString("Db", "Findstr1", "b");
  p.profile.WriteString("Db", "Findstr2", "A");
  // Entries that differ only in case count as the same text. Of "a" and "A" the later one stays,
  // which leaves two of the three stored values.
  QStringList history = DbLoadFindHistory(p.profile);
  EXPECT_EQ(history, (QStringList{"b", "A"}));
  // The result is false because "A" is already in the list. New texts go to the front, and the
  // list is cut to kDbFindHistory entries, so after twelve additions the last one, "t11", leads.
  EXPECT_FALSE(DbAddFindHistory(history, "a"));
  for (int i = 0; i < 12; ++i) DbAddFindHistory(history, QString("t%1").arg(i));
  EXPECT_EQ(history.size(), kDbFindHistory);
  EXPECT_EQ(history.front(), "t11");
  DbSaveFindHistory(p.profile, history);
  EXPECT_EQ(DbLoadFindHistory(p.profile), history);
}

// The same rows on both engines: row i has Small = i, Weight = i / 2 and the texts and times
// below; CTIME is 2024-05-06 10:00 except row 10 (the next day at 00:00:00).
const char* const kNotes[] = {"50%_off sale", "50x_off", "a-mid-b", "ab", "O'Neil", "plain", "acb", "x", "y", "z"};
// The times sit on the edges of the searched spans. Row 2 is still on 6 May, while row 3 is at the
// midnight that ends it; row 5 is inside March 2023, while row 6 is the first second of April.
const char* const kTaken[] = {"2024-05-06 08:00:00", "2024-05-06 23:30:00", "2024-05-07 00:00:00",
                              "2023-01-10 00:00:00", "2023-03-31 12:00:00", "2023-04-01 00:00:00",
                              "2020-01-01 00:00:00", "2020-01-01 00:00:00", "2020-01-01 00:00:00",
                              "2020-01-01 00:00:00"};

// Runs the same tests on each engine, with the engine kind as the parameter: 3 is the PostgreSQL
// server, 0 a SQLite file. Each test starts with an empty table of BrowseColumns, and the scripted
// prompter collects messages so that tests can count them.
class BrowseEngine : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == 3) {
      const dbtest::PgServer& pg = dbtest::Postgres();
      ASSERT_TRUE(pg.running) << pg.error;
      // The server is shared by the tests, so each one gets a database name of its own. With a
      // common name the CIDs of one test would meet the rows of another.
      static int counter = 0;
      database = QString("Browse%1").arg(++counter);
      settings = {dbtest::kPgDriver, pg.Server(), "postgres", "", database};
      ASSERT_TRUE(CreateDatabaseIfMissing(settings));
      // This local connection hides the member of the same name. It serves only to create the
      // tables and ends with the branch; the member connects after that.
      CDb db;
      ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
      ASSERT_TRUE(DbCreateSchema(db, BrowseColumns()));
    } else {
      settings = {dbtest::kSqliteDriver, "local", "", "", QString::fromStdString((dir.path / "b.db").string())};
      CDb db;
      ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
      auto statements = DbSchemaStatements(BrowseColumns(), 0);
      // For kind 0 the first statement lacks its beginning, so the table name and the CID and
      // CTIME columns are put in front of it before it can run.
      statements[0].text = u"CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY AUTOINCREMENT, CTIME TIMESTAMP" +
                           statements[0].text;
      odbc::Error e;
      for (const auto& s : statements) ASSERT_TRUE(db.Connection().Execute(s, e)) << Q(e.message).toStdString();
    }
    ASSERT_TRUE(DbConnectFromSettings(db, settings, true) && db.Connect());
  }
  // PostgreSQL gets a typed literal. SQLite keeps the plain text, whose fixed layout from year to
  // second sorts in time order.
  QString Time(const char* text) const {
    return GetParam() == 3 ? QString("TIMESTAMP '%1'").arg(text) : QString("'%1'").arg(text);
  }
  // Rows first..last with CTIME at the given time (the search rows when with texts).
  void AddRows(int first, int last, const char* ctime, bool texts) {
    // A failed ASSERT in here leaves only this helper, not the test that called it, so later
    // checks in that test still run against an incomplete table.
    odbc::Error e;
    for (int i = first; i <= last; ++i) {
      const QString note = texts ? QString(kNotes[(i - 1) % 10]).replace("'", "''") : QString("n%1").arg(i);
      const char* taken = texts ? kTaken[(i - 1) % 10] : "2020-01-01 00:00:00";
      // Row 3 gets the images "i3;j3" and row 4 the file "f4*r4.txt", an identifier and a file
      // name joined by a star. Odd rows have no file, and rows not divisible by 3 have no image.
      // The arg calls after the note scan the text again, so a note must not contain a percent
      // sign followed by a digit; "50%_off" is fine.
      const QString sql = QString("INSERT INTO TBMAINZY VALUES (%1, %2, '%3', '%4', %5, %6, %7, %8)")
                              .arg(i)
                              .arg(Time(ctime), i % 3 ? "" : QString("i%1;j%1").arg(i), note)
                              .arg(i)
                              .arg(i / 2.0)
                              .arg(Time(taken), i % 2 ? "NULL" : QString("'f%1*r%1.txt'").arg(i));
      ASSERT_TRUE(db.Connection().Execute({U16(sql), {}}, e)) << Q(e.message).toStdString();
    }
  }
  // One day, ordered by CID, with a page large enough for the ten search rows. Tests change single
  // fields afterwards and then query again.
  void Browse(DbBrowser& b) {
    b.from = kDay;
    b.to = QDateTime(kDay.date(), QTime(23, 59, 59));
    b.sortColumn = "CID";
    b.rowsPerPage = 100;
  }
  // Returns the CIDs in the order shown, or {-1} when the query did not run. That value cannot be
  // mistaken for a row, since the CIDs in these tests start at 1.
  std::vector<int64_t> Find(DbBrowser& b, const char* column, const char* text) {
    const DbColumn& c = *std::find_if(db.Columns().begin(), db.Columns().end(), [&](auto& d) { return d.name == column; });
    b.searchColumn = column;
    b.find = DbPrepareFindText(text, c.type, false);
    std::vector<int64_t> cids;
    if (!b.Query(false)) return {-1};
    for (const DbListRow& r : b.Rows()) cids.push_back(r.cid);
    return cids;
  }

  // Members are destroyed in reverse order, so the directory outlives the connection that has its
  // SQLite file open.
  testutil::TempDir dir{"quarvelbrowse"};
  QString database;
  DbSettings settings;
  CDb db;
  ui::ScriptedPrompter prompter;
  // Declared after the prompter it installs, so that it is gone before the prompter is.
  ui::ScopedPrompter scope{prompter};
};

TEST_P(BrowseEngine, SearchesFindTheExpectedRows) {
  AddRows(1, 9, "2024-05-06 10:00:00", true);
  AddRows(10, 10, "2024-05-07 00:00:00", true);
  DbBrowser b(db);
  Browse(b);
  struct Case {
    const char* column;
    const char* text;
    std::vector<int64_t> cids;  // {-1}: warned, nothing run
  };
  // "a*b" must match the whole text, and the star may stand for nothing, so "ab" is found along
  // with "a-mid-b" and "acb". The escaped % keeps "50x_off" out. Weight is half the CID, so 1 to
  // 2.5 gives rows 2 to 5.
  const Case cases[] = {
      {"Note", "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"Note", "50%_off*", {1}},
      {"Note", "a*b", {3, 4, 7}},
      {"Note", "O'Neil", {5}},
      {"Small", "70000", {-1}},
      {"Small", "10;5", {5, 6, 7, 8, 9, 10}},
      {"Small", "5;5", {5}},
      {"Small", "5x", {-1}},
      {"Small", "5;x", {-1}},
      {"Small", ">2;<5", {3, 4}},
      {"Weight", "2.5,1", {2, 3, 4, 5}},
      {"Weight", ">2.5", {6, 7, 8, 9, 10}},
      {"Taken", "2024-05-06", {1, 2}},
      {"Taken", "2023-01;2023-03", {4, 5}},
      {"Small", "1;2;3", {-1}},
      {"Small", "5; DELETE FROM TBMAINZY", {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text);
    // The fixture's prompter lives for the whole test, so messages of the previous case are
    // dropped before counting.
    prompter.shown.clear();
    EXPECT_EQ(Find(b, c.column, c.text), c.cids);
    EXPECT_EQ(prompter.shown.size(), c.cids == std::vector<int64_t>{-1} ? 1u : 0u)
        << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
  }
  // All ten rows are still there after the searches, including the one whose text contained a
  // DELETE.
  EXPECT_EQ(db.CountRows({u"SELECT COUNT(*) FROM TBMAINZY", {}}), 10);

  // Cells: the image count, file names, NULL as empty; the map holds the identifiers.
  prompter.shown.clear();
  // Without a search column only the time range applies, so with the order by CID the row at index
  // n has CID n + 1.
  b.searchColumn.clear();
  ASSERT_TRUE(b.Query(false));
  const DbListRow& third = b.Rows()[2];
  EXPECT_EQ(third.cells[2], "2");
  EXPECT_EQ(b.ItemsOf("CIMAGE", 3), "i3;j3");
  EXPECT_EQ(b.Rows()[3].cells[7], "r4.txt");
  EXPECT_EQ(b.ItemsOf("Report", 4), "f4");
  EXPECT_EQ(b.Rows()[0].cells[7], "");
  EXPECT_EQ(b.ItemsOf("Report", 1), "");

  // The sort by a mixed-case column.
  b.sortColumn = "Small";
  // Small equals the CID here, so row 10 comes first. PostgreSQL folds unquoted names to lower
  // case, so this sort works there only if the statement quotes the name.
  b.sortDescending = true;
  ASSERT_TRUE(b.Query(false));
  EXPECT_EQ(b.Rows().front().cid, 10);
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_P(BrowseEngine, PagesCountsAndTheGoToBox) {
  // 35 rows lie inside the searched day and 65 after it. The count text therefore shows both
  // numbers, and just the total once the range covers all 100. Page texts count from 1, while
  // Page() counts from 0.
  AddRows(1, 35, "2024-05-06 10:00:00", false);
  AddRows(36, 100, "2024-05-08 10:00:00", false);
  DbBrowser b(db);
  Browse(b);
  b.rowsPerPage = 10;
  ASSERT_TRUE(b.Query(false));
  EXPECT_EQ(b.CountText(), LoText("ids_total") + ": 35/100");
  EXPECT_EQ(b.PageText(), LoText("ids_page") + ": 1/4");
  b.to = QDateTime(QDate(2024, 5, 9), QTime(0, 0));
  ASSERT_TRUE(b.Query(false));
  EXPECT_EQ(b.CountText(), LoText("ids_total") + ": 100");
  EXPECT_EQ(b.PageText(), LoText("ids_page") + ": 1/10");

  struct Case {
    int matching;
    int64_t first, last;
  };
  // 25 matches leave a last page of five rows. 30 matches fill three pages exactly and must not
  // produce an empty fourth one.
  for (Case c : {Case{25, 21, 25}, Case{30, 21, 30}}) {
    b.to = QDateTime(kDay.date(), QTime(23, 59, 59));
    b.searchColumn = "Small";
    b.find = {QString("1;%1").arg(c.matching), false};
    ASSERT_TRUE(b.Query(false));
    EXPECT_EQ(b.PageCount(), 3);
    ASSERT_TRUE(b.Last());
    ASSERT_FALSE(b.Rows().empty());
    EXPECT_EQ(b.Rows().front().cid, c.first);
    EXPECT_EQ(b.Rows().back().cid, c.last);
    EXPECT_EQ(b.Page(), 2);
  }
  // "3" is the page already shown, as index 2, so going there is refused like numbers outside 1 to
  // 3 and text that is not a number.
  for (const char* typed : {"0", "3x", "3", "9", "-1"}) {
    SCOPED_TRACE(typed);
    EXPECT_FALSE(b.GoToText(typed));
    EXPECT_EQ(b.Page(), 2);
  }
  ASSERT_TRUE(b.GoToText(" 2 "));
  EXPECT_EQ(b.Rows().front().cid, 11);
  ASSERT_TRUE(b.Previous());
  EXPECT_EQ(b.Rows().front().cid, 1);
  EXPECT_FALSE(b.Previous());
  ASSERT_TRUE(b.Next());
  EXPECT_EQ(b.Rows().front().cid, 11);

  // Rows of the last page deleted: a query that keeps the page shows the last page that exists.
  ASSERT_TRUE(b.Last());
  odbc::Error e;
  ASSERT_TRUE(db.Connection().Execute({u"DELETE FROM TBMAINZY WHERE CID > 20", {}}, e));
  ASSERT_TRUE(b.Query(true));
  // Twenty matching rows are left, which make two pages, so the kept page 2 falls back to index 1.
  EXPECT_EQ(b.Page(), 1);
  EXPECT_EQ(b.Rows().front().cid, 11);
  // A taller list shows more rows from the page that holds the shown first row.
  b.SetRowsPerPage(15);
  // The first row shown was at index 10, and 10 / 15 is page 0, so the list now starts at CID 1.
  EXPECT_EQ(b.Page(), 0);
  EXPECT_EQ(b.Rows().size(), 15u);
  // Nothing matching: page 0 and no rows.
  b.find = {"5000;6000", false};
  ASSERT_TRUE(b.Query(true));
  EXPECT_EQ(b.Page(), 0);
  EXPECT_TRUE(b.Rows().empty());
  EXPECT_EQ(b.PageText(), LoText("ids_page") + ": 1/0");
  // Refused page numbers, the ends of the list and an empty result are all silent.
  EXPECT_TRUE(prompter.shown.empty());
}

// Pages near either end are statements of their own (the far end read in reverse), pages further
// inside come from a cursor: rows of one sort value are ordered by CID, so walking forward or
// back shows every row once whichever way each page was read, and no page read by a statement
// leaves a cursor that would hold the table.
TEST_P(BrowseEngine, PagesOfEqualSortValuesNeitherRepeatNorSkipRows) {
  AddRows(1, 100, "2024-05-06 10:00:00", false);
  DbBrowser b(db);
  Browse(b);
  b.rowsPerPage = 2;
  b.sortColumn = "Taken";  // the same time in every row
  std::vector<int64_t> all(100);
  std::iota(all.begin(), all.end(), 1);
  // The expected CIDs are the same for both directions: descending applies to the sort column,
  // while ties stay in ascending CID order.
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    b.sortDescending = descending;
    ASSERT_TRUE(b.Query(false));
    ASSERT_EQ(b.PageCount(), 50);
    std::vector<int64_t> seen;
    // The query has already loaded the first page, so its rows are collected before the first
    // move.
    do {
      for (const DbListRow& r : b.Rows()) seen.push_back(r.cid);
    } while (b.Next());
    EXPECT_EQ(seen, all);
    ASSERT_TRUE(b.Query(false));
    ASSERT_TRUE(b.Last());
    seen.clear();
    do {
      for (auto r = b.Rows().rbegin(); r != b.Rows().rend(); ++r) seen.push_back(r->cid);
    } while (b.Previous());
    EXPECT_EQ(seen, std::vector<int64_t>(all.rbegin(), all.rend()));
  }
  // A last page of one row read in reverse.
  b.rowsPerPage = 3;
  ASSERT_TRUE(b.Query(false));
  ASSERT_TRUE(b.Last());
  // 100 rows in threes make 33 full pages and one row. Reading from the far end must take that
  // single row, not the last three.
  EXPECT_EQ(b.Page(), 33);
  ASSERT_EQ(b.Rows().size(), 1u);
  EXPECT_EQ(b.Rows().front().cid, 100);
  ASSERT_TRUE(b.GoToPage(2));
  EXPECT_EQ(b.Rows().front().cid, 7);
  EXPECT_TRUE(b.IsOpen());
  // ALTER TABLE needs an exclusive lock, which even a reading transaction left open would block.
  // The lock timeout turns such a wait into an error after 20 seconds, so the test cannot hang
  // there.
  if (GetParam() == 3) {
    // Another session alters the table at once (it would wait for an open cursor's lock).
    int status = 0;
    dbtest::Psql(database.toStdString(), "SET lock_timeout = '20s'; ALTER TABLE TBMAINZY ADD COLUMN Extra INTEGER",
                 &status);
    EXPECT_EQ(status, 0);
  }
  // Paging goes on after the table has gained a column: page 3 starts at CID 10.
  ASSERT_TRUE(b.Next());
  EXPECT_EQ(b.Rows().front().cid, 10);
  EXPECT_TRUE(prompter.shown.empty());
}

// The values are the engine kinds that SetUp and Time test for, and the lambda turns them into
// readable test names.
INSTANTIATE_TEST_SUITE_P(Engines, BrowseEngine, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 3 ? "Postgres" : "Sqlite"; });

TEST(DbBrowsePostgres, AServerThatGoesAwayWhilePagingShowsOneMessageAndKeepsTheRows) {
  const dbtest::PgServer& pg = dbtest::Postgres();
  ASSERT_TRUE(pg.running) << pg.error;
  const DbSettings settings{dbtest::kPgDriver, pg.Server(), "postgres", "", "BrowseGone"};
  ASSERT_TRUE(CreateDatabaseIfMissing(settings));
  {
    CDb db;
    ASSERT_TRUE(DbConnectFromSettings(db, settings, true));
    ASSERT_TRUE(DbCreateSchema(db, BrowseColumns()));
  }
  // 5000 rows at 20 a page make 250 pages, so the last page is not among the rows already loaded
  // and needs the server.
  dbtest::Psql("BrowseGone",
               "INSERT INTO TBMAINZY (CID, CTIME, CIMAGE) SELECT g, TIMESTAMP '2024-05-06 10:00', '' FROM "
               "generate_series(1, 5000) g");
  CDb db;
  ASSERT_TRUE(DbConnectFromSettings(db, settings, true) && db.Connect());
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  DbBrowser b(db);
  b.from = kDay;
  b.to = QDateTime(kDay.date(), QTime(23, 59, 59));
  b.sortColumn = "CID";
  b.rowsPerPage = 20;
  ASSERT_TRUE(b.Query(false));
  ASSERT_EQ(b.Rows().size(), 20u);
  // Run from the postgres database, so the command ends the browser's session without matching its
  // own.
  dbtest::Psql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'BrowseGone'");
  // The failed move must leave the state alone: page number and rows may change only once the new
  // page has been read.
  EXPECT_FALSE(b.Last());
  EXPECT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(b.Page(), 0);
  ASSERT_EQ(b.Rows().size(), 20u);
  EXPECT_EQ(b.Rows().front().cid, 1);
}

}  // namespace
