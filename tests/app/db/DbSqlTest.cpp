// Statement texts and their bound values per engine kind, connection strings, value lists and
// the search-text parsers: no server needed.
#include "app/db/Db.h"
#include "app/db/DbColumn.h"
#include "app/db/DbSql.h"
#include "platform/ui/Prompter.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace db;

namespace {

// Compares what the statement builders and parsers return with fixed expectations, mostly as
// tables of cases by engine kind. A statement is checked in two halves: its text, where a question
// mark holds the place of a value, and the list of values bound to it. The small helpers here turn
// plain test literals into that form and back, and one sample column set serves both the schema
// and the undo tests. The tests share no state, and the one that expects warnings catches them
// with a scripted prompter.
odbc::Value T(const char* s) { return QString(s).toStdU16String(); }
odbc::Value I(int64_t v) { return v; }
std::string Text(const odbc::Sql& s) { return QString::fromStdU16String(s.text).toStdString(); }

// Gives the three fixed columns plus two that try special paths. Price is indexed and has a scale,
// which shows up as DECIMAL(38, 4). Report asks for an index it must not get, and the apostrophe
// in its label would break a statement that pasted the text in instead of binding it.
std::vector<DbColumn> SampleColumns() {
  std::vector<DbColumn> c;
  DbAddFixedColumns(c);
  DbColumn price;
  price.name = "Price";
  price.label = "Price";
  price.type = kTypeDecimal;
  price.decimals = 4;
  price.indexed = true;
  DbColumn file;
  file.name = "Report";
  file.label = "Report's file";
  file.type = kTypeFile;
  file.indexed = true;  // never indexed
  c.push_back(price);
  c.push_back(file);
  return c;
}

// The kind picks the SQL dialect everywhere below: 1 for SQL Server, 2 for MySQL and MariaDB, 3
// for PostgreSQL, 5 for DB2, and 0 for a name that matches none. A name holding both Oracle and
// MySql has to come out as 2, so the order of the matching counts.
TEST(DbEngineKinds, FromDriverNames) {
  const std::pair<const char*, int> cases[] = {
      {"PostgreSQL Unicode", 3}, {"postgres", 3},        {"ODBC Driver 18 for SQL Server", 1},
      {"Oracle and MySql", 2},   {"MariaDB ODBC 3.1", 2}, {"IBM DB2 ODBC DRIVER", 5},
      {"Azure Cosmos DB", 1},    {"SQLite3", 0},          {"", 0}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(DbEngineKind(name), kind) << name;
}

TEST(DbEngineKinds, IdentifiersAndTypes) {
  EXPECT_EQ(DbQuoteIdentifier("Price", 1), "[Price]");
  EXPECT_EQ(DbQuoteIdentifier("Price", 2), "`Price`");
  EXPECT_EQ(DbQuoteIdentifier("Price", 3), "\"Price\"");
  // The quote character inside a name is doubled, so a"b becomes "a""b" and cannot end the
  // identifier early.
  EXPECT_EQ(DbQuoteIdentifier("a\"b", 3), "\"a\"\"b\"");
  // Kind 4 leaves names bare, and Oracle folds a bare name to upper case. That is why the same
  // name is expected as PRICE from DbIdentifierCase below.
  EXPECT_EQ(DbQuoteIdentifier("Price", 4), "Price");
  EXPECT_EQ(DbQuoteIdentifier("", 3), "");
  EXPECT_EQ(DbIndexName("CTIME", 3), "indexctime");
  EXPECT_EQ(DbIndexName("CTIME", 1), "INDEXCTIME");
  EXPECT_EQ(DbIdentifierCase("Price", 3), "price");
  EXPECT_EQ(DbIdentifierCase("Price", 4), "PRICE");
  EXPECT_EQ(DbIdentifierCase("Price", 2), "Price");
  EXPECT_EQ(DbSqlTypeName(4, kTypeBigInt), "NUMBER(19,0)");
  EXPECT_EQ(DbSqlTypeName(0, kTypeTimestamp), "DATETIME");
  EXPECT_EQ(DbSqlTypeName(0, kTypeText), "NVARCHAR(4000)");
  // A type that has no name for the kind gives an empty text.
  EXPECT_EQ(DbSqlTypeName(3, 4), "");
  EXPECT_EQ(DbShortTextType(4), "NVARCHAR2(256)");
}

// The bound value is the same text for each kind, and only the conversion around the placeholder
// differs. Kinds 0 and 5 leave the conversion to the engine or its driver. Kind 4 uses TO_DATE for
// the timestamp as well, since an Oracle DATE carries the time of day.
TEST(DbStatements, LiteralsWrapOneBoundValue) {
  struct Case {
    int kind;
    const char* timestamp;
    const char* date;
  };
  const Case cases[] = {{0, "?", "?"},
                        {1, "CONVERT(DATETIME, ?, 20)", "CONVERT(DATE, ?, 20)"},
                        {2, "STR_TO_DATE(?, '%Y-%m-%d %H:%i:%s')", "STR_TO_DATE(?, '%Y-%m-%d')"},
                        {3, "TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS')", "TO_DATE(?, 'YYYY-MM-DD')"},
                        {4, "TO_DATE(?, 'YYYY-MM-DD HH24:MI:SS')", "TO_DATE(?, 'YYYY-MM-DD')"},
                        {5, "?", "?"}};
  for (const Case& c : cases) {
    const odbc::Sql ts = DbDateTimeLiteral("2024-02-29 23:59:59", c.kind);
    EXPECT_EQ(Text(ts), c.timestamp) << c.kind;
    EXPECT_EQ(ts.values, std::vector<odbc::Value>{T("2024-02-29 23:59:59")});
    const odbc::Sql d = DbDateLiteral("2024-02-29", c.kind);
    EXPECT_EQ(Text(d), c.date) << c.kind;
    EXPECT_EQ(d.values, std::vector<odbc::Value>{T("2024-02-29")});
  }
}

// The statements come in the order they must run: the sequence for kinds 3 and 4, the main table,
// its indexes, the configuration table, the item table, and last the rows that fill the
// configuration table. Report is marked as indexed, yet no index for it may appear between Price's
// index and the configuration table.
TEST(DbStatements, SchemaPerKind) {
  const auto columns = SampleColumns();
  struct Case {
    int kind;
    std::vector<std::string> texts;
  };
  const std::string cfg1 =
      "CREATE TABLE TBCFGPZ (CID NVARCHAR(256) PRIMARY KEY, CNAME NVARCHAR(256) DEFAULT '', CTYPE INT DEFAULT 0, CDEF "
      "NVARCHAR(4000), CORD INT DEFAULT 0, CVISIBLE INT DEFAULT 0, CWIDTH INT DEFAULT 0, CVLIST NVARCHAR(4000), CBENUM "
      "INT DEFAULT 0)";
  // The texts are the leading statements of each kind, not the whole list. Only kind 1 is spelled
  // out through the item table.
  const Case cases[] = {
      {1,
       {"CREATE TABLE TBMAINZY (CID INT IDENTITY(1, 1) PRIMARY KEY, CTIME DATETIME, CIMAGE NVARCHAR(4000), [Price] "
        "DECIMAL(38, 4), [Report] NVARCHAR(256))",
        "CREATE INDEX INDEXCTIME ON TBMAINZY (CTIME)", "CREATE INDEX [INDEXPRICE] ON TBMAINZY ([Price])", cfg1,
        "CREATE TABLE TBIMGTX (CID NVARCHAR(256) PRIMARY KEY, CFNAME NVARCHAR(256), CVAL VARBINARY(MAX))"}},
      {2,
       {"CREATE TABLE TBMAINZY (CID INT PRIMARY KEY AUTO_INCREMENT, CTIME DATETIME, CIMAGE NVARCHAR(768), `Price` "
        "DECIMAL(38, 4), `Report` NVARCHAR(256))",
        "CREATE INDEX INDEXCTIME ON TBMAINZY (CTIME)", "CREATE INDEX `INDEXPRICE` ON TBMAINZY (`Price`)"}},
      {3,
       {"CREATE SEQUENCE SMAINXL INCREMENT BY 1 MINVALUE 1 NO MAXVALUE START WITH 1",
        "CREATE TABLE TBMAINZY (CID INTEGER PRIMARY KEY, CTIME TIMESTAMP, CIMAGE VARCHAR(8000), \"Price\" DECIMAL(38, "
        "4), \"Report\" VARCHAR(256))",
        "CREATE INDEX indexctime ON TBMAINZY (CTIME)", "CREATE INDEX \"indexprice\" ON TBMAINZY (\"Price\")"}},
      {4,
       {"CREATE SEQUENCE SMAINXL INCREMENT BY 1 START WITH 1 NOMAXVALUE NOCYCLE",
        "CREATE TABLE TBMAINZY (CID INTEGER, CTIME TIMESTAMP, CIMAGE NVARCHAR2(2000), Price DECIMAL(38, 4), Report "
        "NVARCHAR2(256))",
        "CREATE INDEX INDEXCTIME ON TBMAINZY (CTIME)", "CREATE INDEX INDEXPRICE ON TBMAINZY (Price)"}},
      // No settled head: the statement starts with the comma and the engine refuses it.
      {5, {", CIMAGE NVARCHAR(4000), Price DECIMAL(38, 4), Report NVARCHAR(256))", "CREATE INDEX INDEXCTIME ON TBMAINZY (CTIME)"}},
      {0, {", CIMAGE NVARCHAR(4000), Price DECIMAL(38, 4), Report NVARCHAR(256))", "CREATE INDEX INDEXCTIME ON TBMAINZY (CTIME)"}},
  };
  for (const Case& c : cases) {
    const auto s = DbSchemaStatements(columns, c.kind);
    // The size is checked first because the loop indexes the result by the number of expected
    // texts.
    ASSERT_GE(s.size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(Text(s[i]), c.texts[i]) << "kind " << c.kind << " statement " << i;
      EXPECT_TRUE(s[i].values.empty());
    }
    // Version row, then one row per column with every value bound.
    const size_t n = s.size();
    // Six inserts close the list: the version row and one for each of the five columns, three
    // fixed and two from the sample. With n statements the version row is therefore at n - 6 and
    // Report at n - 1, and another sample column would shift the first of these.
    ASSERT_EQ(Text(s[n - 6]), "INSERT INTO TBCFGPZ (CID, CORD, CDEF, CVLIST) VALUES (?, ?, ?, ?)");
    // The version row is an ordinary configuration row with a reserved name: CORD carries the
    // version number -1 and CVLIST the schema identifier.
    EXPECT_EQ(s[n - 6].values, (std::vector<odbc::Value>{T("@VER"), I(-1), T(""), T(kSchemaIdentifier)}));
    const odbc::Sql& file = s[n - 1];
    EXPECT_EQ(Text(file), "INSERT INTO TBCFGPZ VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The stored column name is folded as DbIdentifierCase does it, to lower case for kind 3 and
    // upper case for kind 4. Lookups have to fold it the same way.
    const char* name = c.kind == 3 ? "report" : c.kind == 4 ? "REPORT" : "Report";
    // The values follow the order of the table's columns. CTYPE is -1000 because the main table
    // holds a file column as plain text, so its real type is known only from this row. CORD counts
    // from 0: the fixed columns take 0 to 2, Price 3 and Report 4.
    EXPECT_EQ(file.values, (std::vector<odbc::Value>{T(name), T("Report's file"), I(-1000), T(""), I(4), I(1), I(0),
                                                     T(""), I(0)}));
  }
}

TEST(DbStatements, UndoWalksBackWhatWasMade) {
  const auto columns = SampleColumns();
  // Kind 4: sequence, main table, two indexes, configuration table made; the item table not.
  std::vector<std::string> texts;
  // The last argument is how many schema statements went through. Five for kind 4 end with the
  // configuration table. They are undone from the last to the first, and the two indexes need no
  // statement of their own because they go with their table.
  for (const auto& s : DbUndoStatements(columns, 4, 5)) texts.push_back(Text(s));
  EXPECT_EQ(texts, (std::vector<std::string>{"DROP TABLE TBCFGPZ", "DROP TABLE TBMAINZY", "DROP SEQUENCE SMAINXL"}));
}

// A prefix fills CID and CTIME and leaves the parenthesis open for the values that follow. Kind 1
// names no CID because SQL Server fills an identity column itself. Kinds 3 and 4 draw the number
// from the sequence, and the others pass NULL.
TEST(DbStatements, PrefixesIndexQueriesDropAndExists) {
  const std::pair<int, const char*> prefixes[] = {{0, "INSERT INTO TBMAINZY VALUES (NULL, NOW()"},
                                                  {1, "INSERT INTO TBMAINZY VALUES (GETDATE()"},
                                                  {2, "INSERT INTO TBMAINZY VALUES (NULL, NOW()"},
                                                  {3, "INSERT INTO TBMAINZY VALUES (NEXTVAL('SMAINXL'), NOW()"},
                                                  {4, "INSERT INTO TBMAINZY VALUES (SMAINXL.NEXTVAL, SYSDATE"},
                                                  {5, "INSERT INTO TBMAINZY VALUES (NULL, NOW()"}};
  for (const auto& [kind, prefix] : prefixes) EXPECT_EQ(DbRowPrefix(kind), prefix);

  auto q3 = DbIndexQuery("Price", "DIMAGE", 3);
  ASSERT_TRUE(q3);
  EXPECT_EQ(Text(*q3), "SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'tbmainzy' AND indexname = ?");
  // The bound name must be in the case in which DbIndexName created the index: lower for kind 3,
  // upper for kind 1.
  EXPECT_EQ(q3->values, std::vector<odbc::Value>{T("indexprice")});
  auto q2 = DbIndexQuery("Price", "DIMAGE", 2);
  ASSERT_TRUE(q2);
  // Kind 2 is asked by database and column, not by index name, so it binds two values and keeps
  // the column name as written.
  EXPECT_EQ(q2->values, (std::vector<odbc::Value>{T("DIMAGE"), T("Price")}));
  auto q1 = DbIndexQuery("Price", "DIMAGE", 1);
  ASSERT_TRUE(q1);
  EXPECT_EQ(Text(*q1), "SELECT COUNT(*) FROM sys.indexes WHERE name = ? AND object_id = OBJECT_ID('TBMAINZY')");
  EXPECT_EQ(q1->values, std::vector<odbc::Value>{T("INDEXPRICE")});
  // Kinds 5 and 0 have no such query, so the result is empty and a caller has to test it before
  // use.
  EXPECT_FALSE(DbIndexQuery("Price", "DIMAGE", 5));
  EXPECT_FALSE(DbIndexQuery("Price", "DIMAGE", 0));

  // Kind 3 has one statement more than kind 2 because its sequence is dropped besides the tables.
  EXPECT_EQ(DbDropStatements(3).size(), 4u);
  EXPECT_EQ(DbDropStatements(2).size(), 3u);
  EXPECT_EQ(Text(DbCreateDatabase("DIMAGE", 3)), "CREATE DATABASE \"DIMAGE\"");
  // State 42P04 is PostgreSQL's error for a database that already exists.
  EXPECT_EQ(DbExistsMarker(3), "State:42P04");
  EXPECT_EQ(DbExistsMarker(2), "State:S1000");
  EXPECT_EQ(DbExistsMarker(0), "State:37000");
  EXPECT_EQ(Text(DbConfigQuery("Price", 3)),
            "SELECT CNAME, CTYPE, CDEF, CVISIBLE, CWIDTH, CVLIST, CBENUM, CORD FROM TBCFGPZ WHERE CID = ?");
  // The column is looked up in folded form, since that is how the schema statements stored it for
  // kind 3.
  EXPECT_EQ(DbConfigQuery("Price", 3).values, std::vector<odbc::Value>{T("price")});
}

// Builds one row from the same seven values for each kind. The bound list must be equal
// throughout, so a difference between engines may show only in the statement text.
TEST(DbStatements, RowValuesAreBoundPerKind) {
  std::vector<DbColumn> columns;
  DbAddFixedColumns(columns);
  const std::pair<const char*, int16_t> user[] = {{"Price", kTypeDecimal}, {"Count", kTypeInt}, {"Note", kTypeText},
                                                  {"Done", kTypeBool},     {"Taken", kTypeTimestamp}, {"Day", kTypeDate},
                                                  {"Report", kTypeFile}};
  for (auto [name, type] : user) {
    DbColumn c;
    c.name = name;
    c.type = type;
    columns.push_back(c);
  }
  std::vector<DbInsertValue> values(7);
  values[0].value = "";  // an empty number: 0
  values[1].value = "42";
  // Text that looks like SQL has to arrive unchanged among the bound values and never in the
  // statement itself.
  values[2].value = "'; DROP TABLE TBIMGTX; --";
  values[3].value = true;
  values[4].value = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59));
  values[5].value = QDate(2024, 5, 6);
  values[6].value = "abc*O'Brien.tif";
  // The first value is the image list for CIMAGE, then come the user columns in order. Number
  // texts are converted before binding, so "42" becomes the integer 42 and the empty decimal 0.0.
  // The timestamp and the date travel as text, which the conversions in the statement expect.
  const std::vector<odbc::Value> bound = {T("id1;id2"), 0.0, I(42), T("'; DROP TABLE TBIMGTX; --"), odbc::Value(true),
                                          T("2024-02-29 23:59:59"), T("2024-05-06"), T("abc*O'Brien.tif")};
  const std::pair<int, const char*> kinds[] = {
      {0, "INSERT INTO TBMAINZY VALUES (NULL, NOW(), ?, ?, ?, ?, ?, ?, ?, ?)"},
      {1, "INSERT INTO TBMAINZY VALUES (GETDATE(), ?, ?, ?, ?, ?, CONVERT(DATETIME, ?, 20), CONVERT(DATE, ?, 20), ?)"},
      {2, "INSERT INTO TBMAINZY VALUES (NULL, NOW(), ?, ?, ?, ?, ?, STR_TO_DATE(?, '%Y-%m-%d %H:%i:%s'), "
          "STR_TO_DATE(?, '%Y-%m-%d'), ?)"},
      {3, "INSERT INTO TBMAINZY VALUES (NEXTVAL('SMAINXL'), NOW(), ?, ?, ?, ?, ?, TO_TIMESTAMP(?, 'YYYY-MM-DD "
          "HH24:MI:SS'), TO_DATE(?, 'YYYY-MM-DD'), ?)"},
      {4, "INSERT INTO TBMAINZY VALUES (SMAINXL.NEXTVAL, SYSDATE, ?, ?, ?, ?, ?, TO_DATE(?, 'YYYY-MM-DD HH24:MI:SS'), "
          "TO_DATE(?, 'YYYY-MM-DD'), ?)"},
      {5, "INSERT INTO TBMAINZY VALUES (NULL, NOW(), ?, ?, ?, ?, ?, ?, ?, ?)"},
  };
  for (const auto& [kind, text] : kinds) {
    const odbc::Sql row = DbBuildRowStatement(kind, columns, "id1;id2", values);
    EXPECT_EQ(Text(row), text) << kind;
    EXPECT_EQ(row.values, bound) << kind;
  }
}

TEST(DbConnectionStrings, TemplatesAndQuoting) {
  struct Case {
    int kind;
    const char *server, *user, *password, *database;
    bool add;
    const char* expected;
  };
  // Only kind 2 splits the port off: dbhost:3307 becomes SERVER=dbhost;PORT=3307, while kind 1
  // passes the server text on whole, odd colons included. Kind 4 joins server and database in Dbq.
  // A value with a semicolon, a brace or a leading space goes into braces, where only the closing
  // brace is doubled: a;b}c becomes {a;b}}c}.
  const Case cases[] = {
      {2, "dbhost:3307", "", "", "DIMAGE", true,
       "DRIVER={D};SERVER=dbhost;PORT=3307;UID=root;DYNAMIC_CURSOR=1;DATABASE=DIMAGE"},
      {1, ":3307", "u", "", "DB", false, "DRIVER={D};SERVER=:3307;UID=u"},
      {1, "dbhost:", "u", "", "DB", false, "DRIVER={D};SERVER=dbhost:;UID=u"},
      {1, "a:b:c", "", "p", "DB", false, "DRIVER={D};SERVER=a:b:c;UID=sa;PWD=p"},
      {4, "dbhost:1521", "", "", "ORCL", true, "DRIVER={D};Dbq=dbhost:1521/ORCL;UID=system;FWC=T"},
      {0, "file", "", "", "x.db", true, "DRIVER={D};SERVER=file;DATABASE=x.db"},
      {3, "h", "me", "a;b}c", "DIMAGE", true,
       "DRIVER={D};SERVER=h;UID=me;PWD={a;b}}c};DATABASE=DIMAGE;BoolsAsChar=0;UseDeclareFetch=1"},
      {3, "h", " lead", "{x", "DIMAGE", false, "DRIVER={D};SERVER=h;UID={ lead};PWD={{x};BoolsAsChar=0;UseDeclareFetch=1"},
  };
  for (const Case& c : cases) {
    // An empty user in the table stands for the default of the kind, such as root for 2, sa for 1
    // and system for 4.
    const QString user = QString(c.user).isEmpty() ? DbDefaultUser(c.kind) : QString(c.user);
    EXPECT_EQ(DbConnectionString(c.kind, "D", c.server, user, c.password, c.database, c.add).toStdString(), c.expected);
  }
  // A closing brace in the driver name is doubled too. An empty user or password leaves its key
  // out altogether.
  EXPECT_EQ(DbConnectionString(3, "Odd}Driver", "h", "", "", "d", false).toStdString(),
            "DRIVER={Odd}}Driver};SERVER=h;BoolsAsChar=0;UseDeclareFetch=1");
}

TEST(DbValueLists, SplitAndJoin) {
  // Values are separated by a semicolon, and $$ stands for a semicolon that belongs to a value.
  EXPECT_EQ(DbSplitValueList("a$$b;c"), (std::vector<QString>{"a;b", "c"}));
  EXPECT_EQ(DbSplitValueList("a;;b"), (std::vector<QString>{"a", "", "b"}));
  // An empty text is a list without values, not a list with one empty value.
  EXPECT_TRUE(DbSplitValueList("").empty());
  EXPECT_EQ(DbJoinValueList({"a;b", "c"}), "a$$b;c");
  // Values holding "$" next to "$", ";" or "%" come back as they were; a lone "$" is stored
  // as it is, so that lists read the same by programs of the plain form.
  const std::vector<std::vector<QString>> lists = {
      {"a;b$$c"}, {"$$", ";", "$;", "$%", "%$"}, {"US$", "$5", "a$b"}, {"", "$", ""}, {"x;;y$$$z;"}};
  for (const auto& values : lists) {
    const QString stored = DbJoinValueList(values);
    EXPECT_EQ(DbSplitValueList(stored), values) << stored.toStdString();
    // Joining must leave no bare semicolon inside a value, so separators plus one gives the number
    // of values.
    EXPECT_EQ(stored.count(';') + 1, qsizetype(values.size())) << "one piece per value";
  }
  EXPECT_EQ(DbJoinValueList({"US$", "$5"}), "US$;$5");
}

TEST(DbDates, RangesAndDateTimes) {
  struct Case {
    const char* text;
    int type;
    int layout;
    std::vector<const char*> values;
  };
  // A text that stops early means the whole period, given as its first and last second or day:
  // 2023-02 runs from the 1st to the 28th. 1900-02 also ends on the 28th, because a century is a
  // leap year only when 400 divides it. A complete value gives one bound, and a text that cannot
  // be read gives none, such as a time without a day. Layout 4 reads the month first, so
  // 05/06/2024 is the 6th of May.
  const Case cases[] = {
      {"2023-02", kTypeTimestamp, 0, {"2023-02-01 00:00:00", "2023-02-28 23:59:59"}},
      {"2024-02", kTypeTimestamp, 0, {"2024-02-01 00:00:00", "2024-02-29 23:59:59"}},
      {"1900-02", kTypeTimestamp, 0, {"1900-02-01 00:00:00", "1900-02-28 23:59:59"}},
      {"23", kTypeTimestamp, 0, {"2023-01-01 00:00:00", "2023-12-31 23:59:59"}},
      {"2024-05-06 14", kTypeTimestamp, 0, {"2024-05-06 14:00:00", "2024-05-06 14:59:59"}},
      {"2024-05-06 14:30", kTypeTimestamp, 0, {"2024-05-06 14:30:00", "2024-05-06 14:30:59"}},
      {"2024-05-06 14:30:15", kTypeTimestamp, 0, {"2024-05-06 14:30:15"}},
      {"2024-05 14:00", kTypeTimestamp, 0, {}},
      {"2024-05-06 1x", kTypeTimestamp, 0, {}},
      {"05/06/2024", kTypeTimestamp, 4, {"2024-05-06 00:00:00", "2024-05-06 23:59:59"}},
      {"2024.05.06", kTypeDate, 0, {"2024-05-06"}},
      {"2024-05-06-07", kTypeDate, 0, {}},
      {"2024-05-", kTypeDate, 0, {"2024-05-01", "2024-05-31"}},
      {"", kTypeDate, 0, {}},
  };
  for (const Case& c : cases) {
    const auto out = DbParseDateTime(c.text, c.type, 3, c.layout);
    ASSERT_EQ(out.size(), c.values.size()) << c.text;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].values, std::vector<odbc::Value>{T(c.values[i])}) << c.text;
  }
  int32_t v = 7;
  // The result does not report success. It is true for the trailing letter in "12a" but false for
  // both "" and "-12", which still set v to 0 and -12.
  EXPECT_FALSE(DbParseInt("", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(DbParseInt("12a", v));
  EXPECT_FALSE(DbParseInt("-12", v));
  EXPECT_EQ(v, -12);
}

// The one-digit month, day, minute and second show that each part is padded to two digits. Layouts
// 4 and 5 put the month first, and 7 and 8 give the same text. The loop bound has to match the
// number of expected texts.
TEST(DbDates, LayoutsFormat) {
  const odbc::Timestamp t{2024, 5, 6, 14, 3, 9, 0};
  const char* expected[] = {"2024-05-06 14:03:09", "2024/05/06 14:03:09", "24-05-06 14:03:09",
                            "24/05/06 14:03:09",   "05/06/2024 14:03:09", "05/06/24 14:03:09",
                            "2024.05.06 14:03:09", "24.05.06 14:03:09",   "24.05.06 14:03:09"};
  for (int layout = 0; layout <= 8; ++layout)
    EXPECT_EQ(FormatDbTimestamp(t, true, layout).toStdString(), expected[layout]) << layout;
  EXPECT_EQ(FormatDbTimestamp(t, false, 4), "05/06/2024");
}

// Each value out of range gives one message naming both bounds of the type, and a value within
// range gives none. The limits themselves are allowed, as -32768 and INT64_MAX show. Exactly two
// messages therefore remain to be checked.
TEST(DbIntRanges, WarnWithTheTypesBounds) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  EXPECT_FALSE(DbCheckIntRange(kTypeSmallInt, 40000));
  EXPECT_FALSE(DbCheckIntRange(kTypeInt, 3000000000LL));
  EXPECT_TRUE(DbCheckIntRange(kTypeSmallInt, -32768));
  EXPECT_TRUE(DbCheckIntRange(kTypeBigInt, INT64_MAX));
  ASSERT_EQ(prompter.shown.size(), 2u);
  EXPECT_TRUE(prompter.shown[0].text.contains("-32768") && prompter.shown[0].text.contains("32767"));
  EXPECT_TRUE(prompter.shown[1].text.contains("-2147483648") && prompter.shown[1].text.contains("2147483647"));
}

}  // namespace
