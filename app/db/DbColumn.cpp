/*
 * Converts column data between the forms used by the database, the settings and the screen: type
 * codes to labels, value lists to one stored string, search texts to date literals, and result
 * cells to display text. One type table feeds both the list of types and their labels. Search
 * texts are split into pieces, checked against the calendar and widened to a first and last
 * moment, which DbParseDateTime then turns into SQL literals. The date layout and decimal format
 * are process-wide settings that cell formatting reads at each call, so a change shows up at the
 * next formatting.
 */
#include "app/db/DbColumn.h"

#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace db {
namespace {

int g_dbDateLayout = 0;
QString g_dbDecimalFormat = "%.2f";

struct TypeRow {
  int16_t code;
  const char* key;
};
// The row order is the order in which DbColumnTypes reports the types, and so the order of the
// type box in the column dialog. Text has to stay first, because that dialog preselects entry 0
// for a new column.
constexpr TypeRow kTypeRows[] = {{kTypeText, "ids_text"},     {kTypeSmallInt, "ids_smallint"}, {kTypeInt, "ids_int32"},
                                 {kTypeBigInt, "ids_bigint"}, {kTypeDouble, "ids_floatn"},     {kTypeDecimal, "ids_fixn"},
                                 {kTypeFile, "ids_file"},     {kTypeTimestamp, "ids_timestamp"}, {kTypeDate, "ids_date"},
                                 {kTypeBool, "ids_bool"}};

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Any month not named here counts as 31 days, 13 included, so the month must be checked before the
// call.
int DaysInMonth(int y, int m) {
  switch (m) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return LeapYear(y) ? 29 : 28;
    default: return 31;
  }
}

// Splits at any of the separators and drops empty pieces at the end.
QStringList SplitTrailing(const QString& text, const QString& separators) {
  // "2024-" gives one piece and "" gives none, but an empty piece at the front or in the middle
  // stays: "2024--5" gives "2024", "" and "5", which the callers then refuse.
  QStringList pieces;
  QString cur;
  for (QChar c : text) {
    if (separators.contains(c)) {
      pieces << cur;
      cur.clear();
    } else {
      cur += c;
    }
  }
  pieces << cur;
  while (!pieces.isEmpty() && pieces.back().isEmpty()) pieces.removeLast();
  return pieces;
}

QString Ymd(int y, int m, int d) {
  return QString::asprintf("%04d-%02d-%02d", y, m, d);
}

}  // namespace

const std::vector<int16_t>& DbColumnTypes() {
  static const std::vector<int16_t> types = [] {
    std::vector<int16_t> t;
    for (const TypeRow& r : kTypeRows) t.push_back(r.code);
    return t;
  }();
  return types;
}

bool DbTypeHasValues(int type) {
  return type == kTypeText || type == kTypeSmallInt || type == kTypeInt || type == kTypeBigInt || type == kTypeDouble ||
         type == kTypeDecimal;
}

QString DbTypeDisplayName(int type) {
  for (const TypeRow& r : kTypeRows)
    if (r.code == type) return LoText(r.key);
  // An unknown code is shown as text rather than with an empty label.
  return LoText("ids_text");
}

// Appends at the end, while the dialogs treat indexes 0 to 2 (kFixedColumns) as the fixed columns.
// The vector therefore has to be empty at the call, with the user's columns added afterwards.
void DbAddFixedColumns(std::vector<DbColumn>& columns) {
  struct Fixed {
    const char* name;
    int16_t type;
    const char* key;
    bool indexed;
    int position;
  };
  static const Fixed fixed[] = {{"CID", kTypeInt, "ids_id", true, 0},
                                {"CTIME", kTypeTimestamp, "ids_time", true, 1},
                                {"CIMAGE", kTypeText, "ids_imag", false, 2}};
  for (const Fixed& f : fixed) {
    DbColumn c;
    c.name = f.name;
    c.type = f.type;
    c.label = LoText(f.key);
    c.indexed = f.indexed;
    c.visible = true;
    c.position = f.position;
    // "~" means that the default is the last input, not a literal tilde.
    c.defaultText = "~";
    columns.push_back(c);
  }
}

// In a stored piece "$$" stands for ";". A "$" that would run into such a pair (one followed by
// "$", ";" or "%") is written "$%", so that a value holding "$$" comes back as it was; every
// other "$" stays as it is, and lists written before read the same.
std::vector<QString> DbSplitValueList(const QString& text) {
  std::vector<QString> out;
  // Splitting an empty string would yield one empty piece, so no list at all is handled first.
  if (text.isEmpty()) return out;
  for (const QString& piece : text.split(';')) {
    QString value;
    for (qsizetype i = 0; i < piece.size(); ++i) {
      const QChar next = i + 1 < piece.size() ? piece[i + 1] : QChar();
      // Cutting at ";" before decoding works because an encoded piece holds no bare ";". For
      // example "a$$b;c" gives "a;b" and "c". The extra step of i skips the second character of
      // the pair, so it cannot start another pair.
      if (piece[i] == '$' && (next == '$' || next == '%')) {
        value += next == '$' ? QChar(';') : QChar('$');
        ++i;
      } else {
        value += piece[i];
      }
    }
    out.push_back(value);
  }
  return out;
}

QString DbJoinValueList(const std::vector<QString>& values) {
  QStringList parts;
  for (const QString& v : values) {
    QString piece;
    // Looks at the original next character, not the encoded one. The value "$$" becomes "$%$": the
    // first "$" is followed by another and is escaped, the last has nothing after it. Decoding
    // gives "$$" again.
    for (qsizetype i = 0; i < v.size(); ++i) {
      const QChar next = i + 1 < v.size() ? v[i + 1] : QChar();
      if (v[i] == ';') piece += "$$";
      else if (v[i] == '$' && (next == '$' || next == ';' || next == '%')) piece += "$%";
      else piece += v[i];
    }
    parts << piece;
  }
  return parts.join(';');
}

// Writes decimals for the two decimal codes alone; for the rest the caller's value stays
// untouched.
int16_t DbTypeFromSql(int sqlType, int scale, int32_t& decimals) {
  switch (sqlType) {
    case -7: return kTypeBool;
    case -5: return kTypeBigInt;
    case 2:
    case 3: decimals = scale; return kTypeDecimal;
    case 4: return kTypeInt;
    case 5: return kTypeSmallInt;
    case 6:
    case 7: return kTypeDouble;
    case 9:
    case 11:
    case 93: return kTypeTimestamp;
    case 12: return kTypeText;
    case 91: return kTypeDate;
    default: return 0;
  }
}

int DbDateLayout() { return g_dbDateLayout; }
void SetDbDateLayout(int layout) { g_dbDateLayout = std::clamp(layout, 0, 8); }
QString DbDecimalFormat() { return g_dbDecimalFormat; }
// The doubled "%%" leaves one literal percent sign, so 3 gives "%.3f". The clamp keeps the result
// a valid format for the one double that DbFormatCell passes to it.
void SetDbDecimalFormat(int decimals) { g_dbDecimalFormat = QString::asprintf("%%.%df", std::clamp(decimals, 0, 6)); }

QString FormatDbTimestamp(const odbc::Timestamp& t, bool withTime, int layout) {
  const int y = t.year, m = t.month, d = t.day, yy = t.year % 100;
  QString date;
  switch (layout) {
    case 0: date = QString::asprintf("%04d-%02d-%02d", y, m, d); break;
    case 1: date = QString::asprintf("%04d/%02d/%02d", y, m, d); break;
    case 2: date = QString::asprintf("%02d-%02d-%02d", yy, m, d); break;
    case 3: date = QString::asprintf("%02d/%02d/%02d", yy, m, d); break;
    case 4: date = QString::asprintf("%02d/%02d/%04d", m, d, y); break;
    case 5: date = QString::asprintf("%02d/%02d/%02d", m, d, yy); break;
    case 6: date = QString::asprintf("%04d.%02d.%02d", y, m, d); break;
    default: date = QString::asprintf("%02d.%02d.%02d", yy, m, d); break;
  }
  if (!withTime) return date;
  return date + QString::asprintf(" %02d:%02d:%02d", t.hour, t.minute, t.second);
}

QString FormatDbTimestamp(const odbc::Timestamp& t, bool withTime) { return FormatDbTimestamp(t, withTime, g_dbDateLayout); }

// Values beyond 32 bits are clamped and still count as parsed, so "9999999999" gives 2147483647
// and the caller's range check must reject it. Empty text gives 0 and returns false, which is why
// callers test for empty pieces first.
bool DbParseInt(const QString& text, int32_t& value) {
  const QByteArray bytes = text.toUtf8();
  const char* s = bytes.constData();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  value = int32_t(std::clamp<long long>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  return end && *end != '\0';
}

// Returns nothing for invalid text, one date for a full date, and first and last day for a year or
// a month. "24-2" becomes year 2024, month 2, and gives 2024-02-01 and 2024-02-29.
std::vector<QString> DbParseDateRange(const QString& text, int layout) {
  const QStringList pieces = SplitTrailing(text, "-/.");
  if (pieces.isEmpty() || pieces.size() > 3) return {};
  int32_t v[3] = {};
  for (int i = 0; i < pieces.size(); ++i)
    if (pieces[i].isEmpty() || DbParseInt(pieces[i], v[i])) return {};
  int year, month = 1, day = 1;
  if (pieces.size() == 3) {
    // The layout matters just for three pieces; with one or two, the year is expected first.
    if (layout == 4 || layout == 5) {
      month = v[0], day = v[1], year = v[2];
    } else {
      year = v[0], month = v[1], day = v[2];
    }
  } else {
    year = v[0];
    if (pieces.size() == 2) month = v[1];
  }
  if (year < 100) year += 2000;
  // A month or day outside the calendar names no date.
  if (month < 1 || month > 12 || year < 1 || year > 9999) return {};
  if (pieces.size() == 3) {
    if (day < 1 || day > DaysInMonth(year, month)) return {};
    return {Ymd(year, month, day)};
  }
  if (pieces.size() == 1) return {Ymd(year, 1, 1), Ymd(year, 12, 31)};
  return {Ymd(year, month, 1), Ymd(year, month, DaysInMonth(year, month))};
}

// Gives one literal for an exact moment or day and two for the bounds of a span. An empty result
// means the text could not be read.
std::vector<odbc::Sql> DbParseDateTime(const QString& text, int type, int kind, int layout) {
  std::vector<odbc::Sql> out;
  if (type == kTypeDate) {
    for (const QString& d : DbParseDateRange(text, layout)) out.push_back(DbDateLiteral(d, kind));
    return out;
  }
  const QStringList pieces = SplitTrailing(text, " ");
  if (pieces.isEmpty()) return out;
  const std::vector<QString> dates = DbParseDateRange(pieces[0], layout);
  if (dates.empty()) return out;
  std::vector<QString> texts;
  if (pieces.size() >= 2) {
    // A time belongs to one day only.
    if (dates.size() != 1) return out;
    const QStringList t = SplitTrailing(pieces[1], ":");
    if (t.isEmpty() || t.size() > 3) return out;
    int32_t hms[3] = {};
    for (int i = 0; i < t.size(); ++i)
      if (t[i].isEmpty() || DbParseInt(t[i], hms[i])) return out;
    const QString& d = dates[0];
    // Missing parts widen the time to a span: "2024-05-01 13:20" gives 13:20:00 to 13:20:59, and
    // "2024-05-01 13" gives 13:00:00 to 13:59:59.
    if (t.size() == 3) texts = {d + QString::asprintf(" %02d:%02d:%02d", hms[0], hms[1], hms[2])};
    else if (t.size() == 2)
      texts = {d + QString::asprintf(" %02d:%02d:00", hms[0], hms[1]), d + QString::asprintf(" %02d:%02d:59", hms[0], hms[1])};
    else texts = {d + QString::asprintf(" %02d:00:00", hms[0]), d + QString::asprintf(" %02d:59:59", hms[0])};
  } else {
    // With a single day, front and back are the same date, so the span covers that whole day.
    texts = {dates.front() + " 00:00:00", dates.back() + " 23:59:59"};
  }
  for (const QString& t : texts) out.push_back(DbDateTimeLiteral(t, kind));
  return out;
}

bool DbIntRange(int type, int64_t& min, int64_t& max) {
  if (type == kTypeSmallInt) {
    min = -32768, max = 32767;
    return true;
  }
  if (type == kTypeInt) {
    min = std::numeric_limits<int32_t>::min(), max = std::numeric_limits<int32_t>::max();
    return true;
  }
  return false;
}

bool DbCheckIntRange(int type, int64_t value) {
  int64_t min, max;
  // Types without a range, such as the 64-bit integer, pass here without a message.
  if (!DbIntRange(type, min, max) || (value >= min && value <= max)) return true;
  // The casts to int lose nothing, because both ranges that DbIntRange reports fit in 32 bits.
  ui::MessageBox(QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), int(min), int(max)), ui::Icon::Warning);
  return false;
}

bool DbIsFloatText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return false;
  char* end = nullptr;
  std::strtod(bytes.constData(), &end);
  // The first test refuses text with no number at all, such as "abc"; the second refuses
  // leftovers, as in "1.5x".
  return end != bytes.constData() && *end == '\0';
}

bool DbParseInt64Text(const QString& text, int64_t& value) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number. On failure value keeps what the caller had.
  errno = 0;
  const long long v = std::strtoll(bytes.constData(), &end, 10);
  if (end == bytes.constData() || *end != '\0' || errno == ERANGE) return false;
  value = v;
  return true;
}

bool DbIsIdentifier(const QString& name) {
  if (name.isEmpty() || name.front().isDigit()) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// A null cell and a failed read both come back as an empty string, so the caller cannot tell them
// apart.
QString DbFormatCell(odbc::Statement& st, int column, int type) {
  odbc::Error error;
  bool null = false;
  switch (type) {
    // Decimals are read as text, which keeps the digits the database delivers; the decimal display
    // format applies to doubles alone.
    case kTypeDecimal:
    case kTypeText:
    case kTypeFile: {
      std::u16string s;
      if (!st.GetText(column, s, null, error) || null) return {};
      return Q(s);
    }
    case kTypeSmallInt:
    case kTypeInt:
    case kTypeBigInt: {
      int64_t v = 0;
      if (!st.GetInt64(column, v, null, error) || null) return {};
      return QString::number(v);
    }
    case kTypeDouble: {
      double v = 0;
      if (!st.GetDouble(column, v, null, error) || null) return {};
      return QString::asprintf(g_dbDecimalFormat.toUtf8().constData(), v);
    }
    case kTypeTimestamp:
    case kTypeDate: {
      odbc::Timestamp t;
      if (!st.GetTimestamp(column, t, null, error) || null) return {};
      return FormatDbTimestamp(t, type == kTypeTimestamp);
    }
    case kTypeBool: {
      // Read as text: a bit comes as "1" or "0", and a text value is true only when it starts
      // with "1".
      std::u16string s;
      if (!st.GetText(column, s, null, error) || null) return {};
      return LoText(!s.empty() && s[0] == u'1' ? "ids_true" : "ids_false");
    }
    default: return {};
  }
}

}  // namespace db
