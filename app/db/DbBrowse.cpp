/*
 * Turns what the user types into SQL conditions, pages through the matching rows and changes rows,
 * attachments and columns. DbBrowser::Query counts the rows and prepares the ordered select
 * forwards and backwards; GoToPage then reads one page through a page statement or a scrollable
 * cursor, and Fill turns it into cells. Fill also notes the item identifiers of that page in
 * items_, keyed by column name and CID, and deleting or replacing attachments depends on those
 * entries. Changes to several tables run under a DbTransaction, which rolls back unless committed,
 * and the column list in memory must stay in the table's column order.
 */
#include "app/db/DbBrowse.h"

#include "app/core/Profile.h"
#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace db {
namespace {

void WarnBrowse(const char* key) { ui::MessageBox(LoText(key), ui::Icon::Warning); }

// Gives back its target so that calls can be nested, the innermost piece going in first.
odbc::Sql& BrowseAppend(odbc::Sql& to, const QString& text) {
  to.text += U16(text);
  return to;
}
odbc::Sql& BrowseAppend(odbc::Sql& to, const odbc::Sql& part) {
  to.text += part.text;
  to.values.insert(to.values.end(), part.values.begin(), part.values.end());
  return to;
}

bool BrowseIsInteger(int type) { return type == kTypeSmallInt || type == kTypeInt || type == kTypeBigInt; }

// One typed value as a bound literal; for dates and timestamps one or two literals (a day, a
// month). Empty after a warning.
std::vector<odbc::Sql> BrowseValues(const DbColumn& column, const QString& text, int kind, int layout,
                                    const char* intWarning) {
  // Callers may rely on the number of pieces: one for numbers, one or two for dates, none after a
  // refusal. Each numeric piece binds exactly one value, an int64_t for integer columns and a
  // double for the others.
  const QString t = text.trimmed();
  if (BrowseIsInteger(column.type)) {
    int64_t v = 0;
    if (!DbParseInt64Text(t, v)) {
      WarnBrowse(intWarning);
      return {};
    }
    if (!DbCheckIntRange(column.type, v)) return {};
    return {odbc::Sql{u"?", {v}}};
  }
  if (column.type == kTypeTimestamp || column.type == kTypeDate) {
    std::vector<odbc::Sql> literals = DbParseDateTime(t, column.type, kind, layout);
    if (literals.empty()) WarnBrowse("ids_inputv");
    return literals;
  }
  if (!DbIsFloatText(t)) {
    WarnBrowse("ids_inputv");
    return {};
  }
  return {odbc::Sql{u"?", {t.toDouble()}}};
}

// "<op> value" with op one of = < <= > >= <>.
struct BrowseComparison {
  QString op;
  QString value;
};
std::optional<BrowseComparison> BrowseParseComparison(const QString& text) {
  // The two-character operators stand first; otherwise "<=5" would be taken as "<" with the value
  // "=5". Blanks around both parts are dropped, and an operator without a value does not match.
  static const QRegularExpression re(R"(^\s*(<=|>=|<>|=|<|>)\s*(\S.*?)\s*$)");
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return BrowseComparison{m.captured(1), m.captured(2)};
}

// "q op value": with a day or month of literals, = and <> become ranges, < and >= take its first
// instant, > and <= its last.
std::optional<odbc::Sql> BrowseComparisonClause(const DbColumn& column, const QString& q, const BrowseComparison& c,
                                          int kind, int layout) {
  std::vector<odbc::Sql> v = BrowseValues(column, c.value, kind, layout, "ids_inputv");
  if (v.empty()) return std::nullopt;
  odbc::Sql out;
  // Two literals are the first and last instant of a day or month, so "= 2024-05" asks for
  // everything between them and "<> 2024-05" for everything outside.
  if (v.size() == 2 && (c.op == "=" || c.op == "<>")) {
    BrowseAppend(out, QString(" AND %1 %2BETWEEN ").arg(q, c.op == "=" ? "" : "NOT "));
    BrowseAppend(BrowseAppend(BrowseAppend(out, v[0]), QString(" AND ")), v[1]);
    return out;
  }
  // Above a day means after its last instant, and up to a day includes it whole; the other
  // operators use its start. With a single literal front and back are the same.
  const odbc::Sql& value = (c.op == ">" || c.op == "<=") ? v.back() : v.front();
  BrowseAppend(out, QString(" AND %1 %2 ").arg(q, c.op));
  return BrowseAppend(out, value);
}

}  // namespace

// In a text search a star stands for any run of characters, and the SQL wildcards the user typed
// are taken literally. Other column types and SQL mode get the text untouched.
DbFindText DbPrepareFindText(const QString& text, int type, bool sqlMode) {
  DbFindText out{text, false};
  if (type != kTypeText || sqlMode) return out;
  QString t = text;
  if (t.contains('%') || t.contains('_') || t.contains('[')) {
    out.escaped = true;
    // The slash is doubled first, or the slashes added for the other signs would be doubled as
    // well.
    t.replace("/", "//").replace("%", "/%").replace("_", "/_").replace("[", "/[");
  }
  // Comes last so that the % made from a star is not escaped: "50%*" becomes "50/%%", a literal
  // percent sign and then anything. Without a star the whole text has to match.
  t.replace('*', '%');
  out.text = t;
  return out;
}

// An empty statement means there is nothing to search for, while nullopt means the input was
// refused after a warning. Other results begin with " AND ", since they are appended to the time
// range.
std::optional<odbc::Sql> DbFindCondition(const DbColumn& column, const DbFindText& find, int kind, int layout) {
  odbc::Sql out;
  if (find.text.isEmpty()) return out;
  const QString q = DbColumnSqlName(column.name, kind);
  if (column.type == kTypeText) {
    BrowseAppend(out, QString(" AND %1 LIKE ?%2").arg(q, find.escaped ? " ESCAPE '/'" : ""));
    out.values.push_back(U16(find.text));
    return out;
  }
  const QString t = find.text.trimmed();
  const bool compares = t.contains('<') || t.contains('>');
  // Either sign separates two bounds, so "1,5" is read as the range from 1 to 5.
  const QStringList parts = t.split(QRegularExpression("[;,]"));
  if (parts.size() == 1) {
    if (compares) {
      std::optional<BrowseComparison> c = BrowseParseComparison(t);
      if (!c) {
        WarnBrowse("ids_inputv");
        return std::nullopt;
      }
      return BrowseComparisonClause(column, q, *c, kind, layout);
    }
    std::vector<odbc::Sql> v = BrowseValues(column, t, kind, layout, "ids_inputv");
    if (v.empty()) return std::nullopt;
    // A month, or another text that stands for two instants, needs no operator to be searched as a
    // range.
    if (v.size() == 2) {
      BrowseAppend(out, QString(" AND %1 BETWEEN ").arg(q));
      return BrowseAppend(BrowseAppend(BrowseAppend(out, v[0]), QString(" AND ")), v[1]);
    }
    BrowseAppend(out, QString(" AND %1 = ").arg(q));
    return BrowseAppend(out, v[0]);
  }
  if (parts.size() != 2 || parts[0].trimmed().isEmpty() || parts[1].trimmed().isEmpty()) {
    WarnBrowse("ids_inputv");
    return std::nullopt;
  }
  // If one part is a comparison both must be: ">=5;<10" gives two conditions joined by AND, while
  // "5;<10" is refused.
  if (compares) {
    std::optional<BrowseComparison> a = BrowseParseComparison(parts[0]), b = BrowseParseComparison(parts[1]);
    if (!a || !b) {
      WarnBrowse("ids_inputv");
      return std::nullopt;
    }
    std::optional<odbc::Sql> first = BrowseComparisonClause(column, q, *a, kind, layout);
    if (!first) return std::nullopt;
    std::optional<odbc::Sql> second = BrowseComparisonClause(column, q, *b, kind, layout);
    if (!second) return std::nullopt;
    return BrowseAppend(BrowseAppend(out, *first), *second);
  }
  if (column.type == kTypeTimestamp || column.type == kTypeDate) {
    std::vector<odbc::Sql> a = BrowseValues(column, parts[0], kind, layout, "ids_inputv");
    if (a.empty()) return std::nullopt;
    std::vector<odbc::Sql> b = BrowseValues(column, parts[1], kind, layout, "ids_inputv");
    if (b.empty()) return std::nullopt;
    BrowseAppend(out, QString(" AND %1 BETWEEN ").arg(q));
    // The start of the first and the end of the second: "2024-01;2024-03" runs from the beginning
    // of January to the end of March.
    return BrowseAppend(BrowseAppend(BrowseAppend(out, a.front()), QString(" AND ")), b.back());
  }
  std::vector<odbc::Sql> a = BrowseValues(column, parts[0], kind, layout, "ids_integerinvalid");
  if (a.empty()) return std::nullopt;
  std::vector<odbc::Sql> b = BrowseValues(column, parts[1], kind, layout, "ids_integerinvalid");
  if (b.empty()) return std::nullopt;
  odbc::Value lo = a[0].values[0], hi = b[0].values[0];
  const bool integer = BrowseIsInteger(column.type);
  // The type asked for must be the one BrowseValues bound, as std::get throws on the other. Bounds
  // typed in falling order are swapped, so "10;5" finds 5 to 10.
  const bool swap = integer ? std::get<int64_t>(hi) < std::get<int64_t>(lo) : std::get<double>(hi) < std::get<double>(lo);
  if (swap) std::swap(lo, hi);
  // Equal integer bounds are asked for with one plain comparison; equal fractions keep the range
  // form.
  if (integer && lo == hi) {
    BrowseAppend(out, QString(" AND %1 = ?").arg(q));
    out.values.push_back(lo);
    return out;
  }
  BrowseAppend(out, QString(" AND %1 >= ? AND %1 <= ?").arg(q));
  out.values.push_back(lo);
  out.values.push_back(hi);
  return out;
}

// A range that ends in the last second of a day is moved to the next midnight, so that a row
// stamped 23:59:59.5 is still found. Other end times stay as they are.
QDateTime DbRangeEnd(const QDateTime& to) {
  const QTime t = to.time();
  if (t.hour() == 23 && t.minute() == 59 && t.second() == 59) return QDateTime(to.date().addDays(1), QTime(0, 0, 0));
  return to;
}

// The time range is always there and opens the clause, which lets the search condition start with
// AND. A refused search comes back as nullopt, so no query is run with half of what was asked.
std::optional<odbc::Sql> DbBuildWhere(const std::vector<DbColumn>& columns, const QString& searchColumn,
                                      const DbFindText& find, const QDateTime& from, const QDateTime& to, int kind,
                                      int layout) {
  const QString format = "yyyy-MM-dd HH:mm:ss";
  odbc::Sql out{u"WHERE CTIME BETWEEN ", {}};
  BrowseAppend(out, DbDateTimeLiteral(from.toString(format), kind));
  BrowseAppend(out, QString(" AND "));
  BrowseAppend(out, DbDateTimeLiteral(DbRangeEnd(to).toString(format), kind));
  if (searchColumn.isEmpty() || find.text.isEmpty()) return out;
  auto it = std::find_if(columns.begin(), columns.end(), [&](const DbColumn& c) { return c.name == searchColumn; });
  // A search column that is no longer in the list is ignored, and the time range alone applies.
  if (it == columns.end()) return out;
  std::optional<odbc::Sql> condition = DbFindCondition(*it, find, kind, layout);
  if (!condition) return std::nullopt;
  return BrowseAppend(out, *condition);
}

// The comparison is exact, letter case included; names other than these three are quoted in the
// engine's way.
QString DbColumnSqlName(const QString& name, int kind) {
  if (name == "CID" || name == "CTIME" || name == "CIMAGE") return name;
  return DbQuoteIdentifier(name, kind);
}

bool DbIsSearchableType(int type) {
  switch (type) {
    case kTypeText:
    case kTypeSmallInt:
    case kTypeInt:
    case kTypeBigInt:
    case kTypeDecimal:
    case kTypeDouble:
    case kTypeTimestamp:
    case kTypeDate: return true;
    default: return false;
  }
}

// Gives the visible columns in display order and renumbers them from 0 without gaps. Visible
// positions 5, 2, 2 give the order 1, 2, 0, since equal ones keep table order, and the positions
// become 2, 0, 1. Hidden columns keep their old number.
std::vector<size_t> DbOrderListColumns(std::vector<DbColumn>& columns) {
  std::vector<size_t> order;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].visible) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return columns[a].position < columns[b].position; });
  for (size_t n = 0; n < order.size(); ++n) columns[order[n]].position = int32_t(n);
  return order;
}

int DbListColumnToDescriptor(const std::vector<DbColumn>& columns, int listColumn) {
  if (listColumn < 0) return -1;
  // A hidden column can carry the same position as a visible one, so visibility is tested too. The
  // answer fits the list as long as DbOrderListColumns has numbered the positions.
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].visible && columns[i].position == listColumn) return int(i);
  return -1;
}

namespace {
// The margin of 8 pixels grows with the resolution, to 12 at 144 dpi. A client width of 1000 with
// a scroll bar of 17 at 96 dpi leaves 975.
int BrowseAvailableWidth(int clientWidth, int scrollBar, int dpi) { return clientWidth - 8 * dpi / 96 - scrollBar; }
}  // namespace

int DbWidthToPixels(int32_t millionths, int clientWidth, int scrollBar, int dpi) {
  // Multiplied in 64 bits, since a full-width column in a list of 2148 pixels or more would pass
  // the 32-bit limit. With 975 pixels available, 250000 millionths give 243.
  const int64_t px = int64_t(millionths) * BrowseAvailableWidth(clientWidth, scrollBar, dpi) / 1000000;
  return int(int16_t(px));
}

// Not an exact inverse, as both directions round down: with 975 pixels, 243 give 249230 and not
// the 250000 they came from. A list with no room gives 0 instead of dividing by it.
int32_t DbPixelsToWidth(int pixels, int clientWidth, int scrollBar, int dpi) {
  const int available = BrowseAvailableWidth(clientWidth, scrollBar, dpi);
  if (available <= 0) return 0;
  return int32_t(int64_t(pixels) * 1000000 / available);
}

// The newest text stands first. One already in the list, whatever its letter case, changes nothing
// and keeps its place.
bool DbAddFindHistory(QStringList& history, const QString& text) {
  if (text.isEmpty() || history.contains(text, Qt::CaseInsensitive)) return false;
  history.prepend(text);
  while (history.size() > kDbFindHistory) history.removeLast();
  return true;
}

QStringList DbLoadFindHistory(const Profile& profile) {
  QStringList history;
  // Read from the last slot down and put in front each time, so slot 0 ends up first. Of two equal
  // texts the one from the higher slot stays.
  for (int n = kDbFindHistory - 1; n >= 0; --n) {
    const QString text = profile.GetString("Db", QString("Findstr%1").arg(n).toUtf8().constData(), QString());
    if (!text.isEmpty() && !history.contains(text, Qt::CaseInsensitive)) history.prepend(text);
  }
  return history;
}

void DbSaveFindHistory(Profile& profile, const QStringList& history) {
  for (int n = 0; n < history.size() && n < kDbFindHistory; ++n)
    profile.WriteString("Db", QString("Findstr%1").arg(n).toUtf8().constData(), history[n]);
}

// A begin that fails is only noted; the caller decides whether to go on without a transaction.
DbTransaction::DbTransaction(CDb& db) : db_(db) {
  started_ = db_.Connection().BeginTransaction(beginError_);
}

// Every early return of the functions using this class ends here, which is why they need no
// rollback of their own.
DbTransaction::~DbTransaction() {
  if (!started_) return;
  odbc::Error ignored;
  db_.Connection().Rollback(ignored);
}

bool DbTransaction::Commit(odbc::Error& error) {
  // Without a transaction the statements have already taken effect one by one, so there is nothing
  // to commit.
  if (!started_) return true;
  // Cleared before the commit, so the destructor sends no rollback after it.
  started_ = false;
  return db_.Connection().Commit(error);
}

// No rows give no statement, since an empty IN list is not valid SQL. Three rows give "IN (?, ?,
// ?)" with the CIDs bound in the same order.
std::optional<odbc::Sql> DbDeleteRowsSql(const std::vector<int64_t>& cids) {
  if (cids.empty()) return std::nullopt;
  odbc::Sql sql;
  if (cids.size() == 1) sql.text = u"DELETE FROM TBMAINZY WHERE CID = ?";
  else {
    QStringList marks;
    for (size_t i = 0; i < cids.size(); ++i) marks << "?";
    sql.text = U16(QString("DELETE FROM TBMAINZY WHERE CID IN (%1)").arg(marks.join(", ")));
  }
  for (int64_t c : cids) sql.values.push_back(c);
  return sql;
}

std::optional<odbc::Sql> DbDeleteItemsSql(const std::vector<QString>& identifiers) {
  odbc::Sql sql;
  // Rows without an image or attachment contribute empty identifiers, which are skipped here; if
  // no others remain there is nothing to delete.
  for (const QString& id : identifiers)
    if (!id.isEmpty()) sql.values.push_back(U16(id));
  if (sql.values.empty()) return std::nullopt;
  if (sql.values.size() == 1) sql.text = u"DELETE FROM TBIMGTX WHERE CID = ?";
  else {
    QStringList marks;
    for (size_t i = 0; i < sql.values.size(); ++i) marks << "?";
    sql.text = U16(QString("DELETE FROM TBIMGTX WHERE CID IN (%1)").arg(marks.join(", ")));
  }
  return sql;
}

QString DbAttachmentFileName(const QString& cellName) {
  // Both kinds of slash separate, whatever the platform: "..\in/report.pdf" gives "report.pdf". A
  // name made only of dots or separators that would point at a folder is replaced.
  const QStringList parts = cellName.split(QRegularExpression("[/\\\\]"), Qt::SkipEmptyParts);
  const QString last = parts.isEmpty() ? QString() : parts.last();
  if (last.isEmpty() || last == "." || last == "..") return "attachment";
  return last;
}

bool DbWriteAttachmentCopy(const QByteArray& bytes, const QString& cellName, QString& path) {
  // Kept after the program ends, as report copies are: the program it was opened with may still
  // hold it, so it goes beside the process's own temporary folder (removed at exit), not in it.
  const QString product = QCoreApplication::applicationName();
  const QDir root(QDir(QDir::tempPath()).filePath(product.isEmpty() ? QString("quarvel") : product));
  // A new folder for every copy lets the file keep its own name without meeting an earlier copy of
  // the same name.
  const QString folder = root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (!QDir().mkpath(folder)) return false;
  // The user's temporary folder may be shared: the copy's folder is the user's alone.
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString file = QDir(folder).filePath(DbAttachmentFileName(cellName));
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The flush is part of the test because buffered bytes may fail to reach the disk only then. A
  // partial copy is removed, and the path is set just when the file is complete.
  if (out.write(bytes) != bytes.size() || !out.flush()) {
    out.close();
    out.remove();
    return false;
  }
  path = file;
  return true;
}

// Accepts a day, or for a timestamp a day and a time separated by blanks; other input gives an
// invalid value.
QDateTime DbCellDateTime(const QString& text, int type, int layout) {
  const QStringList pieces = text.trimmed().split(' ', Qt::SkipEmptyParts);
  if (pieces.isEmpty() || pieces.size() > 2 || (type == kTypeDate && pieces.size() != 1)) return {};
  const std::vector<QString> days = DbParseDateRange(pieces[0], layout);
  // A month or another span yields more than one day and is refused, as a cell holds one moment.
  if (days.size() != 1) return {};
  const QDate day = QDate::fromString(days[0], "yyyy-MM-dd");
  QTime time(0, 0, 0);
  if (pieces.size() == 2) {
    time = QTime::fromString(pieces[1], "HH:mm:ss");
    // Seconds may be left out: "14:30" is taken as 14:30:00.
    if (!time.isValid()) time = QTime::fromString(pieces[1], "HH:mm");
  }
  if (!day.isValid() || !time.isValid()) return {};
  return QDateTime(day, time);
}

// The limits are named when the type has a range; everything else gets the general message for
// numbers or for other values.
void DbShowCellValueError(int type, DbEditResult result) {
  int64_t min = 0, max = 0;
  if (result == DbEditResult::kOutOfRange && DbIntRange(type, min, max)) {
    ui::MessageBox(QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), int(min), int(max)), ui::Icon::Warning);
    return;
  }
  WarnBrowse(BrowseIsInteger(type) ? "ids_integerinvalid" : "ids_inputv");
}

// Refused input comes back as a result without a message, which DbShowCellValueError can then
// show; an error of the database is shown here. The statement is put together with the new value
// first and the CID last, in the order of their marks.
DbEditResult DbBrowser::EditCell(int64_t cid, size_t column, const QVariant& value, QString& display) {
  const std::vector<DbColumn>& columns = db_.Columns();
  if (!db_.IsOpen() || column < kFixedColumns || column >= columns.size() || columns[column].type == kTypeFile)
    return DbEditResult::kFailed;
  const DbColumn& c = columns[column];
  const QString q = DbColumnSqlName(c.name, db_.Kind());
  odbc::Sql sql{U16(QString("UPDATE TBMAINZY SET %1 = ").arg(q)), {}};
  const QString text = value.toString().trimmed();
  QString shown = text;
  switch (c.type) {
    case kTypeDecimal:
    case kTypeDouble:
      // An emptied number cell becomes null, not 0.
      if (text.isEmpty()) sql.values.push_back(std::monostate());
      else if (!DbIsFloatText(text)) return DbEditResult::kInvalid;
      else sql.values.push_back(text.toDouble());
      sql.text += u"?";
      break;
    case kTypeSmallInt:
    case kTypeInt:
    case kTypeBigInt: {
      int64_t v = 0;
      if (text.isEmpty()) sql.values.push_back(std::monostate());
      else if (!DbParseInt64Text(text, v)) return DbEditResult::kInvalid;
      else {
        int64_t min = 0, max = 0;
        if (DbIntRange(c.type, min, max) && (v < min || v > max)) return DbEditResult::kOutOfRange;
        sql.values.push_back(v);
      }
      sql.text += u"?";
      break;
    }
    case kTypeTimestamp:
    case kTypeDate: {
      const QDateTime t = value.toDateTime();
      if (!t.isValid()) return DbEditResult::kInvalid;
      const odbc::Sql literal = c.type == kTypeDate ? DbDateLiteral(t.toString("yyyy-MM-dd"), db_.Kind())
                                                    : DbDateTimeLiteral(t.toString("yyyy-MM-dd HH:mm:ss"), db_.Kind());
      BrowseAppend(sql, literal);
      const QDate d = t.date();
      const QTime tm = t.time();
      // The cell shows the parsed moment in the program's own form instead of the text that was
      // typed.
      shown = FormatDbTimestamp({int16_t(d.year()), uint16_t(d.month()), uint16_t(d.day()), uint16_t(tm.hour()),
                                 uint16_t(tm.minute()), uint16_t(tm.second()), 0},
                                c.type == kTypeTimestamp);
      break;
    }
    case kTypeBool:
      sql.text += u"?";
      sql.values.push_back(value.toBool());
      shown = LoText(value.toBool() ? "ids_true" : "ids_false");
      break;
    default:
      sql.text += u"?";
      sql.values.push_back(U16(text));
      break;
  }
  sql.text += u" WHERE CID = ?";
  sql.values.push_back(cid);
  odbc::Error error;
  if (!db_.Connection().Execute(sql, error)) {
    ShowDbException(error);
    return DbEditResult::kFailed;
  }
  if (c.type == kTypeDecimal && !text.isEmpty()) {
    // The engine may round to the column's number of decimals, so the stored value is read back
    // for display. If that fails the typed text stays, and the write still counts.
    auto st = db_.Connection().Query({U16(QString("SELECT %1 FROM TBMAINZY WHERE CID = ?").arg(q)), {cid}}, false, error);
    if (st && st->Fetch(error)) {
      const QString back = DbFormatCell(*st, 0, c.type);
      if (!back.isEmpty()) shown = back;
    }
  }
  display = shown;
  // The loaded page is corrected in place, which saves a new query; a row that is not on the page
  // needs nothing.
  if (DbListRow* r = MutableRow(cid)) r->cells[column] = shown;
  return DbEditResult::kWritten;
}

namespace {
bool BrowseRun(CDb& db, const odbc::Sql& sql, bool show = true) {
  odbc::Error error;
  if (db.Connection().Execute(sql, error)) return true;
  if (show) ShowDbException(error);
  return false;
}
// The field name goes into the text because a column name cannot be bound, and callers pass fixed
// names. The row is found by the column's name in the engine's letter case, the same key that
// renaming and deleting use.
odbc::Sql BrowseConfigUpdate(CDb& db, const char* field, odbc::Value value, size_t column) {
  return {U16(QString("UPDATE TBCFGPZ SET %1 = ? WHERE CID = ?").arg(field)),
          {value, U16(DbIdentifierCase(db.Columns()[column].name, db.Kind()))}};
}
odbc::Sql BrowseDropIndex(const QString& column, int kind) {
  const QString index = DbIndexName(column, kind);
  // On kinds 3 and 4 an index is dropped by its name alone; the others want the table as well.
  return {U16(kind == 3 || kind == 4 ? QString("DROP INDEX %1").arg(index) : QString("DROP INDEX %1 ON TBMAINZY").arg(index)), {}};
}
}  // namespace

bool DbSaveColumnWidth(CDb& db, size_t column) {
  return BrowseRun(db, BrowseConfigUpdate(db, "CWIDTH", int64_t(db.Columns()[column].width), column));
}

bool DbSaveColumnVisible(CDb& db, size_t column) {
  return BrowseRun(db, BrowseConfigUpdate(db, "CVISIBLE", int64_t(db.Columns()[column].visible ? 1 : 0), column));
}

// Stops at the first failure and shows nothing, so one broken link does not bring up a message for
// each column.
void DbSaveColumnOrder(CDb& db) {
  for (size_t i = 0; i < db.Columns().size(); ++i)
    if (!BrowseRun(db, BrowseConfigUpdate(db, "CORD", int64_t(db.Columns()[i].position), i), false)) return;
}

// Entry j of listColumnAt is the list column now shown at place j. The result tells whether
// anything moved, and so whether the order is worth saving.
bool DbApplyHeaderOrder(std::vector<DbColumn>& columns, const std::vector<int>& listColumnAt) {
  std::vector<std::pair<int, int>> moves;
  for (size_t j = 0; j < listColumnAt.size(); ++j) {
    const int k = listColumnAt[j];
    if (k == int(j)) continue;
    const int d = DbListColumnToDescriptor(columns, k);
    // Moves are collected first and applied afterwards, because the lookup goes by position. With
    // {1, 0} the first move would give two columns position 0, and the lookup of the second could
    // find the wrong one.
    if (d >= 0 && columns[size_t(d)].position != int(j)) moves.push_back({d, int(j)});
  }
  for (auto [d, j] : moves) columns[size_t(d)].position = j;
  return !moves.empty();
}

// The kinds differ in the words around the type; the precision stays 38 throughout and only the
// decimals vary, so 2 decimals give "(38, 2)".
odbc::Sql DbAlterDecimalsSql(const QString& name, int kind, int decimals) {
  const QString q = DbQuoteIdentifier(name, kind);
  const QString type = DbSqlTypeName(kind, kTypeDecimal);
  QString text;
  switch (kind) {
    case 3: text = QString("ALTER TABLE TBMAINZY ALTER COLUMN %1 TYPE %2(%3, %4)"); break;
    case 2: text = QString("ALTER TABLE TBMAINZY MODIFY COLUMN %1 %2(%3, %4)"); break;
    case 4: text = QString("ALTER TABLE TBMAINZY MODIFY (%1 %2(%3, %4))"); break;
    case 5: text = QString("ALTER TABLE TBMAINZY ALTER COLUMN %1 SET DATA TYPE %2(%3, %4)"); break;
    default: text = QString("ALTER TABLE TBMAINZY ALTER COLUMN %1 %2(%3, %4)"); break;
  }
  return {U16(text.arg(q, type).arg(38).arg(decimals)), {}};
}

bool DbAddColumn(CDb& db, const DbColumn& column) {
  DbTransaction transaction(db);
  const QString q = DbQuoteIdentifier(column.name, db.Kind());
  QString alter;
  // The table holds just the short "identifier*name" text for a file; its bytes lie in the item
  // table.
  if (column.type == kTypeFile) alter = QString("ALTER TABLE TBMAINZY ADD %1 %2").arg(q, DbShortTextType(db.Kind()));
  else if (column.type == kTypeDecimal)
    alter = QString("ALTER TABLE TBMAINZY ADD %1 %2(38, %3)").arg(q, DbSqlTypeName(db.Kind(), kTypeDecimal)).arg(column.decimals);
  else alter = QString("ALTER TABLE TBMAINZY ADD %1 %2").arg(q, DbSqlTypeName(db.Kind(), column.type));
  if (!BrowseRun(db, BuildConfigInsert(column, db.Columns().size(), db.Kind())) || !BrowseRun(db, {U16(alter), {}}))
    return false;
  odbc::Error error;
  if (!transaction.Commit(error)) {
    ShowDbException(error);
    return false;
  }
  // Added to the list after the commit, and at its end, where the table has its new column too.
  // That keeps list index and result column equal.
  db.Columns().push_back(column);
  return true;
}

bool DbDeleteColumn(CDb& db, size_t column) {
  if (column < kFixedColumns || column >= db.Columns().size()) return false;
  // A copy, so the descriptor stays usable whatever happens to the list.
  const DbColumn c = db.Columns()[column];
  DbTransaction transaction(db);
  // The index goes first, as some engines refuse to drop a column that one still uses.
  if (c.indexed && !BrowseRun(db, BrowseDropIndex(c.name, db.Kind()))) return false;
  if (!BrowseRun(db, {u"DELETE FROM TBCFGPZ WHERE CID = ?", {U16(DbIdentifierCase(c.name, db.Kind()))}})) return false;
  if (!BrowseRun(db, {U16(QString("ALTER TABLE TBMAINZY DROP COLUMN %1").arg(DbQuoteIdentifier(c.name, db.Kind()))), {}}))
    return false;
  odbc::Error error;
  if (!transaction.Commit(error)) {
    ShowDbException(error);
    return false;
  }
  // The later entries move down by one just as the table's columns do, so their indexes still
  // match.
  db.Columns().erase(db.Columns().begin() + std::ptrdiff_t(column));
  return true;
}

// The result is no sign of success: true says the number of decimals was changed, and false covers
// everything else, including a bad index.
bool DbModifyColumn(CDb& db, size_t index, const DbColumn& changed) {
  if (index >= db.Columns().size()) return false;
  DbColumn& c = db.Columns()[index];
  const odbc::Value key = U16(DbIdentifierCase(c.name, db.Kind()));
  // Of a fixed column just the label can be changed.
  if (index < kFixedColumns) {
    if (changed.label != c.label) {
      c.label = changed.label;
      BrowseRun(db, {u"UPDATE TBCFGPZ SET CNAME = ? WHERE CID = ?", {U16(c.label), key}});
    }
    return false;
  }
  // These four live in the configuration table alone and are written together; the table of rows
  // is not touched.
  if (changed.valueList != c.valueList || changed.listOnly != c.listOnly || changed.label != c.label ||
      changed.defaultText != c.defaultText) {
    c.valueList = changed.valueList;
    c.listOnly = changed.listOnly;
    c.label = changed.label;
    c.defaultText = changed.defaultText;
    BrowseRun(db, {u"UPDATE TBCFGPZ SET CVLIST = ?, CBENUM = ?, CNAME = ?, CDEF = ? WHERE CID = ?",
                   {U16(c.valueList), int64_t(c.listOnly ? 1 : 0), U16(c.label), U16(c.defaultText), key}});
  }
  bool reopen = false;
  if (c.type == kTypeDecimal && changed.decimals != c.decimals) {
    BrowseRun(db, DbAlterDecimalsSql(c.name, db.Kind(), changed.decimals));
    c.decimals = changed.decimals;
    reopen = true;
  }
  if (changed.indexed != c.indexed) {
    if (changed.indexed)
      BrowseRun(db, {U16(QString("CREATE INDEX %1 ON TBMAINZY (%2)")
                             .arg(DbIndexName(c.name, db.Kind()), DbQuoteIdentifier(c.name, db.Kind()))),
                     {}});
    else BrowseRun(db, BrowseDropIndex(c.name, db.Kind()));
    c.indexed = changed.indexed;
  }
  return reopen;
}

DbBrowser::~DbBrowser() = default;

// Searches the loaded page only. The pointer holds until the next page replaces the rows.
const DbListRow* DbBrowser::Row(int64_t cid) const {
  for (const DbListRow& r : rows_)
    if (r.cid == cid) return &r;
  return nullptr;
}

DbListRow* DbBrowser::MutableRow(int64_t cid) {
  for (DbListRow& r : rows_)
    if (r.cid == cid) return &r;
  return nullptr;
}

bool DbBrowser::DeleteRows(const std::vector<int64_t>& cids, std::vector<odbc::Sql>* ran) {
  std::optional<odbc::Sql> rows = DbDeleteRowsSql(cids);
  if (!rows) return false;
  std::vector<QString> items;
  // The identifiers are collected before anything is deleted. They come from the loaded page's
  // item map, so the CIDs should be rows of that page; others would add no items.
  for (int64_t cid : cids) {
    for (const QString& id : ItemsOf("CIMAGE", cid).split(';', Qt::SkipEmptyParts)) items.push_back(id);
    const std::vector<DbColumn>& columns = db_.Columns();
    for (size_t i = kFixedColumns; i < columns.size(); ++i)
      if (columns[i].type == kTypeFile) items.push_back(ItemsOf(columns[i].name, cid));
  }
  std::optional<odbc::Sql> itemSql = DbDeleteItemsSql(items);
  DbTransaction transaction(db_);
  odbc::Error error;
  // A connection that cannot transact goes on without one, but if one that can fails to begin,
  // nothing is deleted.
  if (!transaction.Started() && db_.Connection().CanTransact()) {
    ShowDbException(transaction.BeginError());
    return false;
  }
  // Noted before it runs, so the caller's list also holds a statement that failed.
  if (ran) ran->push_back(*rows);
  if (!db_.Connection().Execute(*rows, error)) {
    ShowDbException(error);
    return false;
  }
  if (itemSql) {
    if (ran) ran->push_back(*itemSql);
    if (!db_.Connection().Execute(*itemSql, error)) {
      ShowDbException(error);
      return false;
    }
  }
  if (!transaction.Commit(error)) {
    ShowDbException(error);
    return false;
  }
  // Forgotten after the commit, since a rollback would leave the items in place. The rows
  // themselves stay in the loaded page until it is read again.
  for (int64_t cid : cids) {
    items_.erase(QString("CIMAGE%1").arg(cid));
    for (const DbColumn& c : db_.Columns())
      if (c.type == kTypeFile) items_.erase(c.name + QString::number(cid));
  }
  return true;
}

bool DbBrowser::DeleteAttachment(int64_t cid, size_t column) {
  const std::vector<DbColumn>& columns = db_.Columns();
  if (column >= columns.size() || columns[column].type != kTypeFile) return false;
  const QString key = columns[column].name + QString::number(cid);
  auto it = items_.find(key);
  // No entry means the cell has no attachment, or its row is not on the loaded page: nothing to
  // do, and no message.
  if (it == items_.end()) return false;
  DbTransaction transaction(db_);
  odbc::Error error;
  const odbc::Sql item{u"DELETE FROM TBIMGTX WHERE CID = ?", {U16(it->second)}};
  const odbc::Sql cell{U16(QString("UPDATE TBMAINZY SET %1 = '' WHERE CID = ?").arg(DbColumnSqlName(columns[column].name, db_.Kind()))),
                       {cid}};
  // Stops at the first failure, leaving its error to be shown; the return then rolls back what
  // went through.
  if (!db_.Connection().Execute(item, error) || !db_.Connection().Execute(cell, error) || !transaction.Commit(error)) {
    ShowDbException(error);
    return false;
  }
  items_.erase(it);
  if (DbListRow* r = MutableRow(cid)) r->cells[column].clear();
  return true;
}

bool DbBrowser::ReplaceAttachment(int64_t cid, size_t column, DbBlob& blob) {
  const std::vector<DbColumn>& columns = db_.Columns();
  if (column >= columns.size() || columns[column].type != kTypeFile) return false;
  const QString key = columns[column].name + QString::number(cid);
  DbTransaction transaction(db_);
  odbc::Error error;
  // The new item is stored first, then the old one removed and the cell pointed at the new one. A
  // cell without an old item skips the middle step, so this adds a first attachment too.
  bool ok = DbInsertBlob(db_, blob, error);
  auto it = items_.find(key);
  if (ok && it != items_.end()) ok = db_.Connection().Execute({u"DELETE FROM TBIMGTX WHERE CID = ?", {U16(it->second)}}, error);
  const QString text = blob.identifier + "*" + blob.fileName;
  if (ok)
    ok = db_.Connection().Execute(
        {U16(QString("UPDATE TBMAINZY SET %1 = ? WHERE CID = ?").arg(DbColumnSqlName(columns[column].name, db_.Kind()))),
         {U16(text), cid}},
        error);
  if (!ok || !transaction.Commit(error)) {
    ShowDbException(error);
    return false;
  }
  // Memory follows after the commit, and the new identifier is needed for the next replacement or
  // removal.
  items_[key] = blob.identifier;
  if (DbListRow* r = MutableRow(cid)) r->cells[column] = blob.fileName;
  return true;
}

int DbBrowser::PageCount() const {
  if (rowsPerPage <= 0 || matched_ <= 0) return 0;
  // Rounds up: 101 rows at 50 a page give 3 pages, 100 rows give 2.
  return int((matched_ + rowsPerPage - 1) / rowsPerPage);
}

QString DbBrowser::SortClause() const {
  if (sortColumn.isEmpty()) return {};
  return QString(" ORDER BY %1 %2").arg(DbColumnSqlName(sortColumn, db_.Kind()), sortDescending ? "DESC" : "ASC");
}

// CID is added as the last key so that rows with equal sort values have one fixed order; without
// it a row could appear on two pages or on none. The reversed form must be the exact mirror: a
// falling sort on CTIME reads "CTIME DESC, CID" forwards and "CTIME ASC, CID DESC" backwards.
QString DbBrowser::PageOrderClause(bool reversed) const {
  const char* cidOrder = reversed ? " DESC" : "";
  if (sortColumn.isEmpty()) return QString(" ORDER BY CID") + cidOrder;
  const QString clause = QString(" ORDER BY %1 %2")
                             .arg(DbColumnSqlName(sortColumn, db_.Kind()), sortDescending != reversed ? "DESC" : "ASC");
  if (sortColumn.compare("CID", Qt::CaseInsensitive) == 0) return clause;
  return clause + ", CID" + cidOrder;
}

// Kinds not listed go by the name the driver reports: SQLite takes LIMIT, and the rest are read
// through a scrollable cursor.
DbPageForm DbPageFormOf(int kind, const QString& dbmsName) {
  switch (kind) {
    case 2:
    case 3:
      return DbPageForm::kLimitOffset;
    case 1:
    case 4:
    case 5:
      return DbPageForm::kOffsetFetch;
    default:
      return dbmsName.compare("SQLite", Qt::CaseInsensitive) == 0 ? DbPageForm::kLimitOffset : DbPageForm::kCursor;
  }
}

// The two forms bind their numbers in opposite order, offset first in one and row count first in
// the other. The statement passed in must already be ordered, or the pages would have no fixed
// content.
odbc::Sql DbPageSql(const odbc::Sql& ordered, DbPageForm form, int64_t rows, int64_t offset) {
  odbc::Sql sql = ordered;
  if (form == DbPageForm::kOffsetFetch) {
    sql.text += u" OFFSET ? ROWS FETCH NEXT ? ROWS ONLY";
    sql.values.push_back(offset);
    sql.values.push_back(rows);
  } else if (form == DbPageForm::kLimitOffset) {
    sql.text += u" LIMIT ? OFFSET ?";
    sql.values.push_back(rows);
    sql.values.push_back(offset);
  }
  return sql;
}

// The old statement is replaced only after the new one has opened. Query must have set pageBase_
// before.
bool DbBrowser::OpenCursor(odbc::Error& error) {
  std::unique_ptr<odbc::Statement> st = db_.Connection().Query(pageBase_, true, error);
  if (!st) return false;
  statement_ = std::move(st);
  cursorOpen_ = true;
  return true;
}

bool DbBrowser::Query(bool keepPage) {
  if (!db_.IsOpen()) return false;
  total_ = db_.CountRows({u"SELECT COUNT(CID) FROM TBMAINZY", {}});
  std::optional<odbc::Sql> where =
      DbBuildWhere(db_.Columns(), searchColumn, find, from, to, db_.Kind(), DbDateLayout());
  // Refused search input leaves the rows now shown as they are.
  if (!where) return false;
  odbc::Sql count{u"SELECT COUNT(CID) FROM TBMAINZY ", {}};
  BrowseAppend(count, *where);
  odbc::Sql select{u"SELECT * FROM TBMAINZY ", {}};
  BrowseAppend(select, *where);
  odbc::Sql ordered = select, reversed = select;
  BrowseAppend(ordered, PageOrderClause(false));
  BrowseAppend(reversed, PageOrderClause(true));
  BrowseAppend(select, SortClause());
  const DbPageForm form =
      pageFormRefused_ ? DbPageForm::kCursor : DbPageFormOf(db_.Kind(), Q(db_.Connection().DbmsName()));
  std::unique_ptr<odbc::Statement> cursor;
  if (form == DbPageForm::kCursor) {
    odbc::Error error;
    // Opened before the old result is closed, so if it fails the list still has something to show.
    cursor = db_.Connection().Query(ordered, true, error);
    if (!cursor) {
      ShowDbException(error);
      return false;
    }
  }
  Close();
  lastSelect_ = select;
  pageBase_ = std::move(ordered);
  pageBaseReversed_ = std::move(reversed);
  pageForm_ = form;
  statement_ = std::move(cursor);
  cursorOpen_ = statement_ != nullptr;
  // SQLite reads every page with a page statement, those in the middle included.
  pagesOnly_ = form != DbPageForm::kCursor && db_.Connection().DbmsName() == u"SQLite";
  queryOpen_ = true;
  matched_ = db_.CountRows(count);
  const int keep = keepPage ? page_ : 0;
  page_ = 0;
  rows_.clear();
  items_.clear();
  // The kept page is limited to what is left: page index 7 becomes 4 when only 5 pages remain, and
  // 0 when nothing matches.
  return GoToPage(std::min(keep, std::max(PageCount() - 1, 0)));
}

// Pages within this many of either end are read by page statements; the cursor, once its
// whole result is ready, moves anywhere at the cost of one page.
constexpr int64_t kBrowseEdgePages = 20;

std::unique_ptr<odbc::Statement> DbBrowser::OpenPageStatement(int page, bool& reversed, odbc::Error& error) {
  const int64_t perPage = std::max(rowsPerPage, 1);
  const int64_t first = int64_t(page) * std::max(rowsPerPage, 0);
  // At least one row past the start is assumed, so the span is never empty even if nothing was
  // counted.
  const int64_t end = std::min(first + perPage, std::max(matched_, first + 1));
  const int64_t fromEnd = std::max<int64_t>(matched_ - end, 0);
  // Reads from whichever end is nearer, since skipped rows cost time. With 1005 rows at 50 a page,
  // page index 20 starts at row 1000, holds 5 rows and has none behind it: the reversed statement
  // asks for 5 rows at offset 0. The caller has to turn them round again.
  reversed = fromEnd < first;
  const odbc::Sql sql = reversed ? DbPageSql(pageBaseReversed_, pageForm_, end - first, fromEnd)
                                 : DbPageSql(pageBase_, pageForm_, perPage, first);
  return db_.Connection().Query(sql, false, error);
}

// Page 0 is always allowed, so that an empty result can be loaded too. On failure the page number
// and the rows stay as they were.
bool DbBrowser::GoToPage(int page) {
  if (!IsOpen() || page < 0) return false;
  if (page > 0 && (rowsPerPage <= 0 || page >= PageCount())) return false;
  odbc::Error error;
  bool moved = false;
  const int64_t first = int64_t(page) * std::max(rowsPerPage, 0);
  const int64_t edge = kBrowseEdgePages * std::max(rowsPerPage, 1);
  // At 50 rows a page the edge is 1000 rows: of 100000 rows, pages starting at row 1000 or before,
  // or at 99000 or later, use page statements. Once a cursor is open it serves the edge pages as
  // well.
  const bool edgePage = first <= edge || matched_ - first <= edge || pagesOnly_;
  if (!cursorOpen_ && pageForm_ != DbPageForm::kCursor && edgePage) {
    bool reversed = false;
    std::unique_ptr<odbc::Statement> st = OpenPageStatement(page, reversed, error);
    // Only before a page statement has ever worked is a failure blamed on its form; later ones are
    // real errors and are shown.
    if (!st && !pageFormAccepted_) {
      // An engine version without the page form: the scrollable cursor from now on.
      odbc::Error cursorError;
      if (!OpenCursor(cursorError)) {
        ShowDbException(cursorError);
        return false;
      }
      pageFormRefused_ = true;
      pageForm_ = DbPageForm::kCursor;
      // Goes round once at most, because the cursor is open now and the other branch is taken.
      return GoToPage(page);
    }
    if (!st) {
      ShowDbException(error);
      return false;
    }
    pageFormAccepted_ = true;
    // A page statement is closed once read: its open cursor would hold the server's transaction
    // and keep the table from being altered.
    statement_ = std::move(st);
    moved = statement_->Fetch(error);
    if (moved) {
      // Fill reads from statement_ and expects it on the first row, hence the fetch before it.
      const bool filled = Fill();
      statement_.reset();
      if (!filled) return false;
      if (reversed) std::reverse(rows_.begin(), rows_.end());
      page_ = page;
      return true;
    }
    statement_.reset();
    if (!error.message.empty() || !error.stateText.empty()) {
      ShowDbException(error);
      return false;
    }
  } else {
    if (!cursorOpen_ && !OpenCursor(error)) {
      ShowDbException(error);
      return false;
    }
    // Cursor rows count from 1: page index 3 at 50 rows a page starts at row 151.
    moved = statement_->FetchAbsolute(first + 1, error);
    if (moved) {
      const int old = page_;
      page_ = page;
      if (!Fill()) {
        page_ = old;
        return false;
      }
      return true;
    }
    if (!error.message.empty() || !error.stateText.empty()) {
      ShowDbException(error);
      return false;
    }
  }
  if (matched_ > 0) {
    // A counted row that cannot be reached: the driver may answer "no data" for a lost
    // connection, so a plain statement tells the reason.
    std::unique_ptr<odbc::Statement> probe =
        db_.Connection().Query({u"SELECT COUNT(CID) FROM TBMAINZY", {}}, false, error);
    if (!probe || !probe->Fetch(error)) {
      if (error.message.empty() && error.stateText.empty()) error.message = U16(LoText("ids_errgeneric"));
      ShowDbException(error);
      return false;
    }
  }
  // An empty result.
  page_ = 0;
  rows_.clear();
  items_.clear();
  return true;
}

// Takes the page number as shown, counting from 1. The page already on display, a leading plus
// sign and numbers past the end are all turned down without a message.
bool DbBrowser::GoToText(const QString& text) {
  const QString t = text.trimmed();
  bool ok = false;
  const uint n = t.toUInt(&ok);
  if (!ok || t.startsWith('+') || n == 0 || int64_t(n) == int64_t(page_) + 1 || int64_t(n) > PageCount()) return false;
  return GoToPage(int(n - 1));
}

void DbBrowser::SetRowsPerPage(int rows) {
  if (rows == rowsPerPage) return;
  const int64_t firstRow = int64_t(page_) * std::max(rowsPerPage, 0);
  rowsPerPage = rows;
  if (!IsOpen() || rows <= 0) return;
  // Keeps the first visible row in view: page index 4 at 50 rows starts at row 200, and at 30 rows
  // a page that row lies on page index 6, which covers 180 to 209.
  const int page = int(std::min<int64_t>(firstRow / rows, std::max(PageCount() - 1, 0)));
  page_ = -1;  // refill even when the number stays
  // If the read fails, the number still has to be a valid one, not the -1 set above.
  if (!GoToPage(page)) page_ = std::min(page, std::max(PageCount() - 1, 0));
}

// Reads the page from the cursor, which stands on its first row. On an error the rows stay as
// they were and the error is shown once.
bool DbBrowser::Fill() {
  // Rows and items are gathered in locals and swapped in together at the end, so a failure halfway
  // leaves a consistent page.
  std::vector<DbListRow> rows;
  std::map<QString, QString> items;
  const std::vector<DbColumn>& columns = db_.Columns();
  odbc::Error error;
  bool ok = true;
  for (int n = 0; n < rowsPerPage; ++n) {
    // The first row is already fetched. Later a fetch may fail because the data has ended, which
    // leaves the error blank and simply gives a shorter page.
    if (n > 0 && !statement_->Fetch(error)) {
      ok = error.message.empty() && error.stateText.empty();
      break;
    }
    DbListRow row;
    bool null = false;
    if (!statement_->GetInt64(0, row.cid, null, error)) {
      ok = false;
      break;
    }
    row.cells.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const DbColumn& c = columns[i];
      // The image list is read even when its column is hidden, because deleting the row needs the
      // identifiers. The cell shows their number, separators plus one: "a;b;c" gives 3.
      if (i == 2) {
        std::u16string images;
        if (!statement_->GetText(2, images, null, error)) {
          ok = false;
          break;
        }
        int count = 0;
        if (!images.empty()) {
          count = int(std::count(images.begin(), images.end(), u';')) + 1;
          items[QString("CIMAGE%1").arg(row.cid)] = Q(images);
        }
        if (c.visible) row.cells[i] = QString::number(count);
        continue;
      }
      // The CID was read above, ahead of the other columns, and is not asked for a second time.
      if (i == 0) {
        if (c.visible) row.cells[i] = QString::number(row.cid);
        continue;
      }
      if (c.type == kTypeFile) {
        std::u16string text;
        if (!statement_->GetText(int(i), text, null, error)) {
          ok = false;
          break;
        }
        const QStringList parts = Q(text).split('*');
        // Text that is not exactly an identifier and a name around one star counts as no
        // attachment: the cell stays empty and no item is noted.
        if (parts.size() == 2) {
          items[c.name + QString::number(row.cid)] = parts[0];
          if (c.visible) row.cells[i] = parts[1];
        }
        continue;
      }
      if (c.visible) row.cells[i] = DbFormatCell(*statement_, int(i), c.type);
    }
    // The breaks above leave only the loop over the columns, so the failure is tested again to end
    // the loop over the rows.
    if (!ok) break;
    rows.push_back(std::move(row));
  }
  if (!ok) {
    ShowDbException(error);
    return false;
  }
  rows_ = std::move(rows);
  items_ = std::move(items);
  return true;
}

// The key is name and number run together, such as CIMAGE12, and must be built the same way as in
// Fill. Rows outside the loaded page give an empty text.
QString DbBrowser::ItemsOf(const QString& column, int64_t cid) const {
  auto it = items_.find(column + QString::number(cid));
  return it == items_.end() ? QString() : it->second;
}

QString DbBrowser::CountText() const {
  if (!IsOpen() || matched_ < 0 || total_ < 0) return {};
  // One number when everything matches, otherwise matches and total, such as 40/1000.
  if (matched_ == total_) return QString("%1: %2").arg(LoText("ids_total")).arg(matched_);
  return QString("%1: %2/%3").arg(LoText("ids_total")).arg(matched_).arg(total_);
}

QString DbBrowser::PageText() const {
  if (rowsPerPage <= 0 || !IsOpen() || matched_ < 0) return {};
  return QString("%1: %2/%3").arg(LoText("ids_page")).arg(page_ + 1).arg(PageCount());
}

}  // namespace db
