// The data side of the database window without any window: the search condition built from the
// find text (every value bound), the time range, two counts per query, pages near either end read
// by page statements and pages further inside by absolute moves of one scrollable SELECT, the sort, the order and widths of the list columns, the find
// history and the status texts. Messages go through the prompter.
#pragma once

#include "app/db/Db.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class Profile;

namespace db {

// A find text made ready for a column: text columns in the normal search mode escape "%", "_"
// and "[" with "/" and turn "*" into "%"; everything else stays as typed.
struct DbFindText {
  QString text;
  bool escaped = false;
};
DbFindText DbPrepareFindText(const QString& text, int type, bool sqlMode);

// The condition of a find text on one column, appended after the time range ("" and no values
// when the text is empty). Nothing is pasted: comparisons and ranges are parsed and their values
// bound. Input that does not parse gives no condition after one warning ("ids_inputv",
// "ids_integerinvalid" or the integer range).
std::optional<odbc::Sql> DbFindCondition(const DbColumn& column, const DbFindText& find, int kind, int layout);

// "WHERE CTIME BETWEEN <from> AND <to>" with the condition of the search column after it; none
// after a warning.
std::optional<odbc::Sql> DbBuildWhere(const std::vector<DbColumn>& columns, const QString& searchColumn,
                                      const DbFindText& find, const QDateTime& from, const QDateTime& to, int kind,
                                      int layout);
// The upper bound of the time range: 23:59:59 becomes the next day's 00:00:00.
QDateTime DbRangeEnd(const QDateTime& to);

// A column's name in a statement: the fixed columns bare (they were created unquoted), user
// columns quoted.
QString DbColumnSqlName(const QString& name, int kind);

// The columns the search box offers: text, numbers, decimal, double, date and timestamp.
bool DbIsSearchableType(int type);

// The visible descriptors in list order (stable by position); their positions are renumbered
// 0, 1, ... in that order.
std::vector<size_t> DbOrderListColumns(std::vector<DbColumn>& columns);
// The descriptor shown in list column i; -1 for none.
int DbListColumnToDescriptor(const std::vector<DbColumn>& columns, int listColumn);
// Pixels of a width in millionths of the available width (client less 8 scaled units and the
// scroll bar), and back.
int DbWidthToPixels(int32_t millionths, int clientWidth, int scrollBar, int dpi);
int32_t DbPixelsToWidth(int pixels, int clientWidth, int scrollBar, int dpi);

// The find history: at most 10 texts, newest first, no two that differ only in case.
constexpr int kDbFindHistory = 10;
bool DbAddFindHistory(QStringList& history, const QString& text);
QStringList DbLoadFindHistory(const Profile& profile);
void DbSaveFindHistory(Profile& profile, const QStringList& history);

// One transaction on the connection: begun by the constructor, rolled back by the destructor
// unless committed.
class DbTransaction {
 public:
  explicit DbTransaction(CDb& db);
  ~DbTransaction();
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;
  bool Started() const { return started_; }
  bool Commit(odbc::Error& error);
  const odbc::Error& BeginError() const { return beginError_; }

 private:
  CDb& db_;
  bool started_ = false;
  odbc::Error beginError_;
};

// The deletion statements, values bound: one CID or one IN list; none without CIDs.
std::optional<odbc::Sql> DbDeleteRowsSql(const std::vector<int64_t>& cids);
// The items' statement: one identifier or one IN list of the non-empty ones; none without any.
std::optional<odbc::Sql> DbDeleteItemsSql(const std::vector<QString>& identifiers);

// The name an attachment's copy is written under: the last path component of the cell's name,
// never "." or ".." (then "attachment").
QString DbAttachmentFileName(const QString& cellName);
// Writes the bytes under that name to a new folder (named by a UUID, the user's only) in the
// product's folder of the user's temporary folder, where it outlives the program; false (nothing
// written) when the folder cannot be made or on a write error.
bool DbWriteAttachmentCopy(const QByteArray& bytes, const QString& cellName, QString& path);

// A cell's date or timestamp as the list shows it in the given layout, read back; invalid when it
// does not read.
QDateTime DbCellDateTime(const QString& text, int type, int layout);

// The outcome of an edit: written, refused input (the cell value warning: 0 invalid, 1 out of
// range), or a database error (shown).
enum class DbEditResult { kWritten, kInvalid, kOutOfRange, kFailed };
// The cell value warning of a refused edit.
void DbShowCellValueError(int type, DbEditResult result);

// The configuration rows of the columns (addressed by the name in the engine's case): width,
// visibility, every position (stops silently at the first error). Errors of the first two are
// shown.
bool DbSaveColumnWidth(CDb& db, size_t column);
bool DbSaveColumnVisible(CDb& db, size_t column);
void DbSaveColumnOrder(CDb& db);
// The header's order after a drag (the list column shown at each place) as new positions; false
// when nothing moved.
bool DbApplyHeaderOrder(std::vector<DbColumn>& columns, const std::vector<int>& listColumnAt);
// The statement that changes a decimal column's decimals, in the form of the engine kind.
odbc::Sql DbAlterDecimalsSql(const QString& name, int kind, int decimals);
// Structure changes, each in one transaction (shown and rolled back on an error): a new user
// column (configuration row and column), a user column removed (its index, its row, the column).
bool DbAddColumn(CDb& db, const DbColumn& column);
bool DbDeleteColumn(CDb& db, size_t column);
// A changed column: its configuration (label; for user columns also value list, list-only and
// default), then for user columns the decimals and the index. Every statement's error is shown
// and the next step still runs. True when the decimals changed (the connection must be opened
// again).
bool DbModifyColumn(CDb& db, size_t index, const DbColumn& changed);

// How an engine reads one page of a result by itself: LIMIT/OFFSET, OFFSET/FETCH, or not at all
// (the pages then come from one scrollable cursor over the whole result, which the server may
// have to sort in full before the first row).
enum class DbPageForm { kCursor, kLimitOffset, kOffsetFetch };
DbPageForm DbPageFormOf(int kind, const QString& dbmsName);
// One page of an ordered SELECT: rows offset + 1 .. offset + rows, both bound.
odbc::Sql DbPageSql(const odbc::Sql& ordered, DbPageForm form, int64_t rows, int64_t offset);

// One listed row: its CID and the shown text of every descriptor (empty when hidden or NULL).
struct DbListRow {
  int64_t cid = 0;
  std::vector<QString> cells;
};

class DbBrowser {
 public:
  explicit DbBrowser(CDb& db) : db_(db) {}
  ~DbBrowser();

  CDb& Db() { return db_; }

  // Query input.
  QString searchColumn;
  DbFindText find;
  QDateTime from, to;
  // The sort: a column name, or empty for none.
  QString sortColumn;
  bool sortDescending = false;
  // Rows that fit the list; 0 before the list has a height.
  int rowsPerPage = 0;

  // Counts and builds the statements (opening the cursor where the engine has no page form);
  // with keepPage the current page (or the last one
  // that still exists) is shown, else page 0. False when it did not run (warned or failed); the
  // rows then stay as they were.
  bool Query(bool keepPage);
  bool GoToPage(int page);
  bool First() { return GoToPage(0); }
  bool Previous() { return page_ > 0 && GoToPage(page_ - 1); }
  bool Next() { return page_ + 1 < PageCount() && GoToPage(page_ + 1); }
  bool Last() { return PageCount() > 0 && GoToPage(PageCount() - 1); }
  // The go-to box: a positive number other than the current page, within the page count.
  bool GoToText(const QString& text);
  // A changed rows-per-page count refills the page that now holds the shown page's first row
  // (the last page that exists at most).
  void SetRowsPerPage(int rows);

  bool IsOpen() const { return queryOpen_; }
  // Closes the result (the rows stay shown): a table with an open cursor cannot be altered.
  void Close() {
    statement_.reset();
    queryOpen_ = cursorOpen_ = false;
  }
  int64_t Matched() const { return matched_; }
  int64_t Total() const { return total_; }
  int Page() const { return page_; }
  int PageCount() const;
  const std::vector<DbListRow>& Rows() const { return rows_; }
  // Per shown row: "CIMAGE<cid>" to the row's image identifiers, "<file column><cid>" to the
  // cell's attachment identifier.
  const std::map<QString, QString>& Items() const { return items_; }
  QString ItemsOf(const QString& column, int64_t cid) const;
  // The last statement run (text and values), for the golden tests.
  const odbc::Sql& LastSelect() const { return lastSelect_; }

  // Deletes the rows and the items they reference (from the item map) in one transaction; a
  // failure is shown and leaves both. The statements run are added to ran when given.
  bool DeleteRows(const std::vector<int64_t>& cids, std::vector<odbc::Sql>* ran = nullptr);
  // The attachment of a file cell: removed (item and cell text), or replaced by a new item of
  // the blob's bytes and file name, each in one transaction; the cell and map follow at once.
  bool DeleteAttachment(int64_t cid, size_t column);
  bool ReplaceAttachment(int64_t cid, size_t column, DbBlob& blob);
  // Writes one user column of a row with one UPDATE (value bound; an emptied number stores NULL)
  // and shows the display text in the row: booleans as their texts, decimals as read back,
  // dates and timestamps in the list's layout, everything else as typed. The value: a text, a
  // bool for boolean columns, a QDateTime for dates and timestamps.
  DbEditResult EditCell(int64_t cid, size_t column, const QVariant& value, QString& display);
  // The shown row of a CID; null when it is not on the page.
  const DbListRow* Row(int64_t cid) const;

  // The status texts of the panes 563 and 566.
  QString CountText() const;
  QString PageText() const;

  // The sort clause, " ORDER BY <quoted name> ASC|DESC", or empty.
  QString SortClause() const;
  // The order pages are read in: the sort with CID after it (alone without a sort), so that rows
  // of equal sort values fall on the same page every time; reversed, the exact opposite order
  // (every engine puts NULLs at opposite ends for ASC and DESC).
  QString PageOrderClause(bool reversed = false) const;

 private:
  bool Fill();
  DbListRow* MutableRow(int64_t cid);
  CDb& db_;
  std::unique_ptr<odbc::Statement> statement_;
  int64_t matched_ = 0, total_ = 0;
  int page_ = 0;
  std::vector<DbListRow> rows_;
  std::map<QString, QString> items_;
  odbc::Sql lastSelect_;
  // Where the engine reads pages by itself, a page near either end of the result is its own
  // forward-only SELECT (from the far end in reversed order), closed once read: the first and
  // the last page cost one page, not a sort of the whole result. Pages further inside come from
  // one scrollable cursor opened on the first such move, which then serves every page of the
  // query. An engine that refuses the page form keeps to the cursor for the browser's life.
  bool queryOpen_ = false;
  bool cursorOpen_ = false;
  bool pageFormRefused_ = false;
  // SQLite's driver reads a whole result for a scrollable cursor: there every page is a statement.
  bool pagesOnly_ = false;
  bool pageFormAccepted_ = false;
  DbPageForm pageForm_ = DbPageForm::kCursor;
  odbc::Sql pageBase_, pageBaseReversed_;
  std::unique_ptr<odbc::Statement> OpenPageStatement(int page, bool& reversed, odbc::Error& error);
  bool OpenCursor(odbc::Error& error);
};

}  // namespace db
