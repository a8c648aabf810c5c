/*
 * Turns columns, names and values into SQL and ODBC connection strings for a numbered engine kind:
 * 1 SQL Server, 2 MySQL and its relatives, 3 PostgreSQL, 4 Oracle, 5 DB2, 0 unknown. DbEngineKind
 * picks the number from the driver name and the builders switch on it; nothing here executes a
 * statement. User data travels as values bound to "?" marks, while names, which cannot be bound,
 * go into the text. DbSchemaStatements fixes the order of creation, and DbUndoStatements relies on
 * it to take back a part.
 */
#include "app/db/DbSql.h"

#include "app/db/DbColumn.h"

namespace db {
namespace {

struct EngineName {
  const char* name;
  int kind;
};
// Searched in order; the first name found anywhere in the driver name wins, in any letter case:
// "PostgreSQL Unicode" contains "Postgre" and gives 3. Names that share a kind get the same SQL.
constexpr EngineName kEngineNames[] = {{"Sql Server", 1}, {"Azure Cosmos", 1}, {"MySql", 2}, {"MariaDB", 2},
                                       {"Aurora", 2},     {"PolarDB", 2},      {"Postgre", 3}, {"Oracle", 4},
                                       {"DB2", 5}};

odbc::Sql S(const QString& text, std::vector<odbc::Value> values = {}) { return {U16(text), std::move(values)}; }
odbc::Value V(const QString& text) { return U16(text); }

QString LongText(int kind) { return DbSqlTypeName(kind, kTypeText); }
QString Int32Type(int kind) { return DbSqlTypeName(kind, kTypeInt); }
QString TimestampType(int kind) { return DbSqlTypeName(kind, kTypeTimestamp); }

}  // namespace

int DbEngineKind(const QString& driverName) {
  for (const EngineName& e : kEngineNames)
    if (driverName.contains(QLatin1String(e.name), Qt::CaseInsensitive)) return e.kind;
  return 0;
}

bool DbNamesEngine(const QString& driverName) { return DbEngineKind(driverName) != 0; }

// A closing quote inside the name is doubled so that it cannot end the identifier: for kind 1, a]b
// becomes [a]]b]. Kinds 4, 5 and 0 leave the name bare, so the engine applies its own case
// folding.
QString DbQuoteIdentifier(const QString& name, int kind) {
  if (name.isEmpty()) return name;
  QString n = name;
  switch (kind) {
    case 1: return "[" + n.replace("]", "]]") + "]";
    case 2: return "`" + n.replace("`", "``") + "`";
    case 3: return "\"" + n.replace("\"", "\"\"") + "\"";
    default: return name;
  }
}

// Used both when a configuration row is written and when it is looked up, so kinds 3 and 4 find a
// column whatever case its name is given in.
QString DbIdentifierCase(const QString& name, int kind) {
  if (kind == 3) return name.toLower();
  if (kind == 4) return name.toUpper();
  return name;
}

// Creation and DbIndexQuery both take the name from here, because the catalogues are searched for
// its exact spelling. CTIME gives indexctime for kind 3, as PostgreSQL folds unquoted names to
// lower case, and INDEXCTIME for the rest.
QString DbIndexName(const QString& column, int kind) {
  const QString n = "INDEX" + column;
  return kind == 3 ? n.toLower() : n.toUpper();
}

QString DbShortTextType(int kind) {
  if (kind == 3) return "VARCHAR(256)";
  if (kind == 4) return "NVARCHAR2(256)";
  return "NVARCHAR(256)";
}

QString DbSqlTypeName(int kind, int code) {
  // Columns: kinds 1..5; kind 0 takes kind 5's except the timestamp.
  struct Row {
    int code;
    const char* names[5];
  };
  static const Row rows[] = {
      {kTypeBigInt, {"BIGINT", "BIGINT", "BIGINT", "NUMBER(19,0)", "BIGINT"}},
      {kTypeInt, {"INT", "INT", "INTEGER", "INT", "INT"}},
      {kTypeText, {"NVARCHAR(4000)", "NVARCHAR(768)", "VARCHAR(8000)", "NVARCHAR2(2000)", "NVARCHAR(4000)"}},
      {kTypeBool, {"BIT", "BOOLEAN", "BOOLEAN", "NUMBER(1,0)", "BOOLEAN"}},
      {kTypeBinary, {"VARBINARY(MAX)", "LONGBLOB", "BYTEA", "BLOB", "BLOB"}},
      {kTypeDecimal, {"DECIMAL", "DECIMAL", "DECIMAL", "DECIMAL", "DECIMAL"}},
      {kTypeSmallInt, {"SMALLINT", "SMALLINT", "SMALLINT", "SMALLINT", "SMALLINT"}},
      {kTypeDouble, {"DOUBLE PRECISION", "DOUBLE PRECISION", "DOUBLE PRECISION", "BINARY_DOUBLE", "DOUBLE PRECISION"}},
      {kTypeTimestamp, {"DATETIME", "DATETIME", "TIMESTAMP", "TIMESTAMP", "TIMESTAMP"}},
      {kTypeDate, {"DATE", "DATE", "DATE", "DATE", "DATE"}},
  };
  for (const Row& r : rows) {
    if (r.code != code) continue;
    // Kind 4 with kTypeDouble reads names[3], BINARY_DOUBLE. A code without a row ends in the
    // empty string below.
    if (kind >= 1 && kind <= 5) return r.names[kind - 1];
    return code == kTypeTimestamp ? "DATETIME" : r.names[4];
  }
  return {};
}

odbc::Sql DbDateTimeLiteral(const QString& text, int kind) {
  switch (kind) {
    case 1: return S("CONVERT(DATETIME, ?, 20)", {V(text)});
    case 2: return S("STR_TO_DATE(?, '%Y-%m-%d %H:%i:%s')", {V(text)});
    case 3: return S("TO_TIMESTAMP(?, 'YYYY-MM-DD HH24:MI:SS')", {V(text)});
    case 4: return S("TO_DATE(?, 'YYYY-MM-DD HH24:MI:SS')", {V(text)});
    default: return S("?", {V(text)});
  }
}

odbc::Sql DbDateLiteral(const QString& text, int kind) {
  switch (kind) {
    case 1: return S("CONVERT(DATE, ?, 20)", {V(text)});
    case 2: return S("STR_TO_DATE(?, '%Y-%m-%d')", {V(text)});
    case 3:
    case 4: return S("TO_DATE(?, 'YYYY-MM-DD')", {V(text)});
    default: return S("?", {V(text)});
  }
}

// The head opens the parenthesis with CID and CTIME; CIMAGE and the user's columns follow, and the
// last step closes it. Kinds 1 and 2 let the engine number the rows, while kinds 3 and 4 get their
// numbers from the sequence in DbRowPrefix.
odbc::Sql BuildCreateMainTable(const std::vector<DbColumn>& columns, int kind) {
  QString sql;
  switch (kind) {
    case 1: sql = QString("CREATE TABLE TBMAINZY (CID INT IDENTITY(1, 1) PRIMARY KEY, CTIME %1").arg(TimestampType(kind)); break;
    case 2: sql = QString("CREATE TABLE TBMAINZY (CID INT PRIMARY KEY AUTO_INCREMENT, CTIME %1").arg(TimestampType(kind)); break;
    case 3: sql = QString("CREATE TABLE TBMAINZY (CID %1 PRIMARY KEY, CTIME %2").arg(Int32Type(kind), TimestampType(kind)); break;
    case 4: sql = QString("CREATE TABLE TBMAINZY (CID INTEGER, CTIME %1").arg(TimestampType(kind)); break;
    // Kinds 5 and 0 have no settled head: the statement stays without one and the engine
    // refuses it.
    default: break;
  }
  sql += ", CIMAGE " + LongText(kind);
  for (size_t i = kFixedColumns; i < columns.size(); ++i) {
    const DbColumn& c = columns[i];
    const QString name = DbQuoteIdentifier(c.name, kind);
    // File columns hold short text and decimals need their own scale, so both are handled before
    // the type table is asked: a decimal with c.decimals 2 becomes DECIMAL(38, 2).
    if (c.type == kTypeFile) sql += QString(", %1 %2").arg(name, DbShortTextType(kind));
    else if (c.type == kTypeDecimal) sql += QString(", %1 DECIMAL(38, %2)").arg(name).arg(c.decimals);
    else sql += QString(", %1 %2").arg(name, DbSqlTypeName(kind, c.type));
  }
  sql += ")";
  return S(sql);
}

// The insert names no columns, so the nine values must follow the order of CREATE TABLE TBCFGPZ:
// CID, CNAME, CTYPE, CDEF, CORD, CVISIBLE, CWIDTH, CVLIST, CBENUM.
odbc::Sql BuildConfigInsert(const DbColumn& c, size_t position, int kind) {
  return S("INSERT INTO TBCFGPZ VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {V(DbIdentifierCase(c.name, kind)), V(c.label), int64_t(c.type), V(c.defaultText), int64_t(position),
            int64_t(c.visible ? 1 : 0), int64_t(c.width), V(c.valueList), int64_t(c.listOnly ? 1 : 0)});
}

std::vector<odbc::Sql> DbSchemaStatements(const std::vector<DbColumn>& columns, int kind) {
  std::vector<odbc::Sql> out;
  if (kind == 3) out.push_back(S("CREATE SEQUENCE SMAINXL INCREMENT BY 1 MINVALUE 1 NO MAXVALUE START WITH 1"));
  if (kind == 4) out.push_back(S("CREATE SEQUENCE SMAINXL INCREMENT BY 1 START WITH 1 NOMAXVALUE NOCYCLE"));
  out.push_back(BuildCreateMainTable(columns, kind));
  out.push_back(S(QString("CREATE INDEX %1 ON TBMAINZY (CTIME)").arg(DbIndexName("CTIME", kind))));
  for (size_t i = kFixedColumns; i < columns.size(); ++i) {
    const DbColumn& c = columns[i];
    if (!c.indexed || c.type == kTypeFile) continue;
    // The column was created quoted: the index names it the same way.
    out.push_back(S(QString("CREATE INDEX %1 ON TBMAINZY (%2)")
                        .arg(DbQuoteIdentifier(DbIndexName(c.name, kind), kind), DbQuoteIdentifier(c.name, kind))));
  }
  const QString st = DbShortTextType(kind), i32 = Int32Type(kind), lt = LongText(kind);
  out.push_back(S(QString("CREATE TABLE TBCFGPZ (CID %1 PRIMARY KEY, CNAME %1 DEFAULT '', CTYPE %2 DEFAULT 0, CDEF %3, "
                          "CORD %2 DEFAULT 0, CVISIBLE %2 DEFAULT 0, CWIDTH %2 DEFAULT 0, CVLIST %3, CBENUM %2 DEFAULT 0)")
                      .arg(st, i32, lt)));
  out.push_back(S(QString("CREATE TABLE TBIMGTX (CID %1 PRIMARY KEY, CFNAME %1, CVAL %2)").arg(st, DbSqlTypeName(kind, kTypeBinary))));
  // The version row shares the table with the column rows: its order of -1 stays clear of their
  // positions, which start at 0, and DbSchemaCheckQuery reads it back by @VER.
  out.push_back(S("INSERT INTO TBCFGPZ (CID, CORD, CDEF, CVLIST) VALUES (?, ?, ?, ?)",
                  {V("@VER"), int64_t(-1), V(""), V(kSchemaIdentifier)}));
  for (size_t i = 0; i < columns.size(); ++i) out.push_back(BuildConfigInsert(columns[i], i, kind));
  return out;
}

// Rebuilds the creation list, so columns and kind must be those used for creating. Drops come out
// in reverse: for kind 3 with executed 2, the sequence and TBMAINZY were made, and the result
// drops TBMAINZY, then the sequence. A count beyond the list stops at its end.
std::vector<odbc::Sql> DbUndoStatements(const std::vector<DbColumn>& columns, int kind, size_t executed) {
  // Walk the creation statements that ran and name what each made; rows and indexes go with
  // their tables.
  const std::vector<odbc::Sql> made = DbSchemaStatements(columns, kind);
  std::vector<odbc::Sql> out;
  for (size_t i = 0; i < executed && i < made.size(); ++i) {
    const QString t = Q(made[i].text);
    if (t.startsWith("CREATE SEQUENCE")) out.push_back(S("DROP SEQUENCE SMAINXL"));
    else if (t.startsWith("CREATE TABLE TBMAINZY")) out.push_back(S("DROP TABLE TBMAINZY"));
    else if (t.startsWith("CREATE TABLE TBCFGPZ")) out.push_back(S("DROP TABLE TBCFGPZ"));
    else if (t.startsWith("CREATE TABLE TBIMGTX")) out.push_back(S("DROP TABLE TBIMGTX"));
  }
  return {out.rbegin(), out.rend()};
}

odbc::Sql DbCreateDatabase(const QString& name, int kind) {
  return S("CREATE DATABASE " + DbQuoteIdentifier(name, kind));
}

QString DbExistsMarker(int kind) {
  if (kind == 2) return "State:S1000";
  if (kind == 3) return "State:42P04";
  return "State:37000";
}

std::vector<odbc::Sql> DbDropStatements(int kind) {
  std::vector<odbc::Sql> out{S("DROP TABLE TBIMGTX"), S("DROP TABLE TBMAINZY"), S("DROP TABLE TBCFGPZ")};
  if (kind == 3 || kind == 4) out.push_back(S("DROP SEQUENCE SMAINXL"));
  return out;
}

// Returns an open VALUES list; CIMAGE and the other columns must follow in table order before it
// is closed. Kind 1 leaves CID out because the identity column fills itself; kind 2's NULL makes
// AUTO_INCREMENT assign the number; kinds 3 and 4 draw it from SMAINXL.
QString DbRowPrefix(int kind) {
  switch (kind) {
    case 1: return "INSERT INTO TBMAINZY VALUES (GETDATE()";
    case 3: return "INSERT INTO TBMAINZY VALUES (NEXTVAL('SMAINXL'), NOW()";
    case 4: return "INSERT INTO TBMAINZY VALUES (SMAINXL.NEXTVAL, SYSDATE";
    default: return "INSERT INTO TBMAINZY VALUES (NULL, NOW()";
  }
}

odbc::Sql DbSchemaCheckQuery() { return S("SELECT CORD, CVLIST FROM TBCFGPZ WHERE CID = ?", {V("@VER")}); }

odbc::Sql DbConfigQuery(const QString& name, int kind) {
  return S("SELECT CNAME, CTYPE, CDEF, CVISIBLE, CWIDTH, CVLIST, CBENUM, CORD FROM TBCFGPZ WHERE CID = ?",
           {V(DbIdentifierCase(name, kind))});
}

// Kind 2 searches by column and database; kinds 1, 3 and 4 look for the name made by DbIndexName.
// No value means that the kind has no query, which differs from a count of 0.
std::optional<odbc::Sql> DbIndexQuery(const QString& column, const QString& database, int kind) {
  switch (kind) {
    case 1:
      return S("SELECT COUNT(*) FROM sys.indexes WHERE name = ? AND object_id = OBJECT_ID('TBMAINZY')",
               {V(DbIndexName(column, kind))});
    case 2:
      return S("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND COLUMN_NAME = ?",
               {V(database), V(column)});
    case 3:
      return S("SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'tbmainzy' AND indexname = ?", {V(DbIndexName(column, kind))});
    case 4: return S("SELECT COUNT(*) FROM USER_INDEXES WHERE INDEX_NAME = ?", {V(DbIndexName(column, kind))});
    default: return std::nullopt;
  }
}

// The value is 1024 * 1024 * 1024 bytes, 1 GiB. MySQL applies a global value to connections opened
// afterwards, so the current one keeps its old limit.
odbc::Sql DbPacketSizeStatement() { return S("SET GLOBAL max_allowed_packet=1073741824"); }

// A semicolon would end the value and outer spaces could be lost, so such values go in braces with
// } doubled: a;b} becomes {a;b}}}. The isEmpty test keeps front and back off an empty string.
QString OdbcQuoteValue(const QString& value) {
  const bool needs = value.contains(';') || value.contains('{') || value.contains('}') ||
                     (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
  if (!needs) return value;
  QString v = value;
  return "{" + v.replace("}", "}}") + "}";
}

QString DbDefaultUser(int kind) {
  switch (kind) {
    case 1: return "sa";
    case 2: return "root";
    case 3: return "postgres";
    case 4: return "system";
    case 5: return "db2admin";
    default: return {};
  }
}

// SQLite is told by its DBMS name because kEngineNames has no entry for it. An empty result means
// no special expression for the engine.
QString DbItemHexColumn(int kind, const QString& dbmsName) {
  if (kind == 3) return "CVAL";
  // A value another program stored as text is read as its bytes, not taken for hex digits.
  if (dbmsName == "SQLite") return "CAST(CVAL AS BLOB)";
  return {};
}

QString DbItemLengthColumn(int kind, const QString& dbmsName) {
  if (kind == 3) return "octet_length(CVAL)";
  if (dbmsName == "SQLite") return "length(CVAL)";
  return {};
}

QString DbConnectionString(int kind, const QString& driver, const QString& server, const QString& user,
                           const QString& password, const QString& database, bool addDatabase) {
  QString d = driver;
  QString s = "DRIVER={" + d.replace("}", "}}") + "}";
  // Both arguments are put in at one pass, so a password containing %1 or %2 stays as typed.
  auto add = [&](const char* key, const QString& value) { s += QString(";%1=%2").arg(QLatin1String(key), OdbcQuoteValue(value)); };
  if (kind == 4) {
    add("Dbq", server + "/" + database);
    if (!user.isEmpty()) add("UID", user);
    if (!password.isEmpty()) add("PWD", password);
    return s + ";FWC=T";
  }
  // Exactly two non-empty parts become host and port: db1:3307 gives SERVER=db1;PORT=3307.
  // Anything else, such as an IPv6 address with several colons, stays whole.
  const QStringList parts = server.split(':');
  if (parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()) {
    add("SERVER", parts[0]);
    add("PORT", parts[1]);
  } else {
    add("SERVER", server);
  }
  if (!user.isEmpty()) add("UID", user);
  if (!password.isEmpty()) add("PWD", password);
  if (kind == 2) s += ";DYNAMIC_CURSOR=1";
  // Leaving the database out allows a connection before it exists, as DbCreateDatabase needs.
  if (addDatabase) add("DATABASE", database);
  // Booleans as SQL_BIT, and results read as they are fetched rather than whole.
  if (kind == 3) s += ";BoolsAsChar=0;UseDeclareFetch=1";
  return s;
}

}  // namespace db
