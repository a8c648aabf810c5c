// The SQL of the image database per engine kind: kinds, identifiers, types, literals, the schema
// statements, the row prefix, the index queries and the connection string. Pure functions; every
// value goes as a bound parameter, identifiers that come from users are quoted.
#pragma once

#include "platform/odbc/Odbc.h"

#include <QString>

#include <optional>
#include <vector>

namespace db {

struct DbColumn;

// Engine kinds: 0 unknown, 1 SQL Server family, 2 MySQL family, 3 PostgreSQL, 4 Oracle, 5 DB2.
int DbEngineKind(const QString& driverName);
// True when the driver name names one of the nine engines.
bool DbNamesEngine(const QString& driverName);

QString DbQuoteIdentifier(const QString& name, int kind);
QString DbIdentifierCase(const QString& name, int kind);
QString DbIndexName(const QString& column, int kind);
QString DbShortTextType(int kind);
QString DbSqlTypeName(int kind, int typeCode);

// Literals around one bound value ("?" alone where the kind has no conversion).
odbc::Sql DbDateTimeLiteral(const QString& text, int kind);
odbc::Sql DbDateLiteral(const QString& text, int kind);

// The schema statements in the order New runs them (sequence, main table, indexes, the two
// tables, the version row, one configuration row per column).
std::vector<odbc::Sql> DbSchemaStatements(const std::vector<DbColumn>& columns, int kind);
// What the schema statements create, in creation order, as the statements that remove them again
// (for kinds whose DDL commits by itself).
std::vector<odbc::Sql> DbUndoStatements(const std::vector<DbColumn>& columns, int kind, size_t executed);
odbc::Sql BuildCreateMainTable(const std::vector<DbColumn>& columns, int kind);
odbc::Sql BuildConfigInsert(const DbColumn& column, size_t position, int kind);
odbc::Sql DbCreateDatabase(const QString& name, int kind);
// The state text marker of "the database exists already".
QString DbExistsMarker(int kind);
std::vector<odbc::Sql> DbDropStatements(int kind);
QString DbRowPrefix(int kind);
// The stored item's column where it is read as character data, which these drivers hand out as
// the hex text they already hold (decoded by us: their own decoding of binary values is the slow
// part, and the engine's hex() would be one more copy); empty where the driver's binary read is
// used (dbmsName: the driver's SQL_DBMS_NAME).
QString DbItemHexColumn(int kind, const QString& dbmsName);
// The stored item's length in bytes on the engines DbItemHexColumn renders (empty elsewhere).
QString DbItemLengthColumn(int kind, const QString& dbmsName);
odbc::Sql DbSchemaCheckQuery();
odbc::Sql DbConfigQuery(const QString& name, int kind);
// The index existence query of a user column; none on kinds 5 and 0.
std::optional<odbc::Sql> DbIndexQuery(const QString& column, const QString& database, int kind);
odbc::Sql DbPacketSizeStatement();

// ODBC's quoting of one attribute value: braces (with "}" doubled) when it holds ";", "{", "}" or
// blanks at either end.
QString OdbcQuoteValue(const QString& value);
// The connection string of DbOpenConnection (user already defaulted).
QString DbConnectionString(int kind, const QString& driver, const QString& server, const QString& user,
                           const QString& password, const QString& database, bool addDatabase);
QString DbDefaultUser(int kind);

constexpr const char* kSchemaIdentifier = "{95d18874-dfec-44eb-82bb-927468e130d7}";

inline std::u16string U16(const QString& s) { return s.toStdU16String(); }
inline QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace db
