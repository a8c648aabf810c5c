// The columns of the image database's main table: descriptors, the three fixed columns, value
// lists, type mapping from result sets, date layouts, parsing of search texts and integer ranges.
#pragma once

#include "platform/odbc/Odbc.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace db {

enum DbType : int16_t {
  kTypeBigInt = -25,
  kTypeInt = -16,
  kTypeText = -8,
  kTypeBool = -7,
  kTypeBinary = -2,
  kTypeDecimal = 3,
  kTypeSmallInt = 5,
  kTypeDouble = 8,
  kTypeTimestamp = 11,
  kTypeDate = 91,
  kTypeFile = -1000,
};

struct DbColumn {
  int16_t type = 0;
  QString name;
  QString label;
  QString defaultText;
  bool indexed = false;
  bool visible = true;
  bool listOnly = false;
  int32_t width = 0;
  int32_t position = -1;
  int32_t decimals = 0;
  QString valueList;
};

// The ten types in the column dialog's order.
const std::vector<int16_t>& DbColumnTypes();
// The types that take a value list and a default (text, the integers, double, decimal).
bool DbTypeHasValues(int type);
QString DbTypeDisplayName(int type);
void DbAddFixedColumns(std::vector<DbColumn>& columns);
constexpr size_t kFixedColumns = 3;

std::vector<QString> DbSplitValueList(const QString& text);
QString DbJoinValueList(const std::vector<QString>& values);

// The column type of a result-set column (0: unknown, the stored type decides); decimals set for
// decimals.
int16_t DbTypeFromSql(int sqlType, int scale, int32_t& decimals);

// Date layouts 0..8 (above 6 as 7).
int DbDateLayout();
void SetDbDateLayout(int layout);
// The decimal display format ("%.2f").
QString DbDecimalFormat();
void SetDbDecimalFormat(int decimals);
QString FormatDbTimestamp(const odbc::Timestamp& t, bool withTime, int layout);
QString FormatDbTimestamp(const odbc::Timestamp& t, bool withTime);

// Base-10 signed 32-bit; true when characters remain after the number (invalid input).
bool DbParseInt(const QString& text, int32_t& value);
std::vector<QString> DbParseDateRange(const QString& text, int layout);
std::vector<odbc::Sql> DbParseDateTime(const QString& text, int type, int kind, int layout);

// The range an integer type accepts; false for types without one.
bool DbIntRange(int type, int64_t& min, int64_t& max);
// True when the value fits; else the warning "ids_intminmax" and false.
bool DbCheckIntRange(int type, int64_t value);

// Checks of typed texts the dialogs share: a floating number with nothing after it; a base-10
// 64-bit integer with nothing after it.
bool DbIsFloatText(const QString& text);
bool DbParseInt64Text(const QString& text, int64_t& value);
// A name of letters and digits that does not start with a digit.
bool DbIsIdentifier(const QString& name);

// The display text of one cell of the current row.
QString DbFormatCell(odbc::Statement& statement, int column, int type);

}  // namespace db
