/*
 * Opens the image database over ODBC, describes its columns and stores, reads and creates what
 * lies in it. DbOpenConnection sets the engine kind and the database name first, because the SQL
 * built later depends on both. LoadColumns then fills the column list: the fixed columns lead, the
 * user columns follow in the order of SELECT *, and the insert pairs value k with column k +
 * kFixedColumns. Functions that take an odbc::Error leave the message to their caller; the others
 * show it through ShowDbException. An item's identifier is made before the row that refers to it,
 * so items are written ahead of rows.
 */
#include "app/db/Db.h"

#include "app/db/DbSql.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace db {
namespace {

odbc::Sql Text(const QString& s) { return {U16(s), {}}; }

// Appends a piece with its bound values.
void Append(odbc::Sql& to, const QString& text, const std::vector<odbc::Value>& values = {}) {
  // The values go in behind those already bound, so their order stays that of the question marks
  // in the text.
  to.text += U16(text);
  to.values.insert(to.values.end(), values.begin(), values.end());
}
void Append(odbc::Sql& to, const odbc::Sql& piece) {
  to.text += piece.text;
  to.values.insert(to.values.end(), piece.values.begin(), piece.values.end());
}

// No error reaches the caller: a field that can be read neither as a number nor as text gives 0,
// which looks the same as a stored 0.
int64_t FieldAsInt(odbc::Statement& st, int column) {
  odbc::Error e;
  int64_t v = 0;
  bool null = false;
  if (!st.GetInt64(column, v, null, e)) {
    // A text that does not convert reads as its leading number, like the runtime's conversion.
    std::u16string s;
    if (!st.GetText(column, s, null, e) || null) return 0;
    return Q(s).trimmed().toLongLong();
  }
  return v;
}

// A null, a failed read and an empty text all come back as an empty string, so callers test for
// empty alone.
QString FieldText(odbc::Statement& st, int column) {
  odbc::Error e;
  std::u16string s;
  bool null = false;
  if (!st.GetText(column, s, null, e) || null) return {};
  return Q(s);
}

}  // namespace

void ShowDbException(const odbc::Error& error) {
  QString text = Q(odbc::FormatError(error));
  // A link that failed after the login (a refused login is 08001): say what it means first.
  if (error.state == "08S01") text = LoText("ids_dblost") + "\r\n" + text;
  ui::MessageBox(text, ui::Icon::Warning);
}

// Kind and name are set before the attempt and stay set when it fails; whether the link stands is
// told by the result and by IsOpen. An empty user is replaced by the engine's default one.
bool DbOpenConnection(CDb& db, const QString& driver, const QString& server, const QString& user,
                      const QString& password, const QString& database, bool addDatabase) {
  db.kind_ = DbEngineKind(driver);
  db.name_ = database;
  const QString u = user.isEmpty() ? DbDefaultUser(db.kind_) : user;
  const QString s = DbConnectionString(db.kind_, driver, server, u, password, database, addDatabase);
  odbc::Error error;
  if (!db.connection_.Open(U16(s), kDbLoginTimeout, error)) {
    ShowDbException(error);
    return false;
  }
  return true;
}

bool DbConnectFromSettings(CDb& db, const DbSettings& s, bool addDatabase) {
  if (!s.Complete()) return false;
  return DbOpenConnection(db, s.driver, s.server, s.user, s.password, s.database, addDatabase);
}

// The version is kept even when the check fails. A failed query shows two boxes, the driver's
// error and then the version message; a missing row leaves the error blank and shows the second
// alone.
bool CDb::CheckSchemaVersion() {
  odbc::Error error;
  bool valid = false;
  if (auto st = connection_.Query(DbSchemaCheckQuery(), false, error)) {
    if (st->Fetch(error)) {
      version_ = int(FieldAsInt(*st, 0));
      // Just a negative number counts as a version: a first field of -3 with the right identifier
      // passes, 3 with the same identifier does not.
      valid = version_ < 0 && FieldText(*st, 1) == QLatin1String(kSchemaIdentifier);
    }
  }
  if (!error.message.empty() || !error.stateText.empty()) ShowDbException(error);
  if (!valid) ui::MessageBox(LoText("ids_dbver"), ui::Icon::Warning);
  return valid;
}

// Works in three passes: the columns as the table has them, then the settings stored for each in
// the configuration table, then defaults for what is still missing or out of range. The old list
// survives if the schema check refuses.
bool CDb::LoadColumns() {
  if (!CheckSchemaVersion()) return false;
  columns_.clear();
  DbAddFixedColumns(columns_);
  odbc::Error error;
  // Run for its column descriptions; no row is fetched from it.
  if (auto st = connection_.Query({u"SELECT * FROM TBMAINZY WHERE CID = 0", {}}, false, error)) {
    // Starts behind the fixed columns, which DbAddFixedColumns has already put in. Entry i of the
    // list must describe column i of SELECT *, since the browser reads its cells by that index.
    for (int i = int(kFixedColumns); i < st->ColumnCount(); ++i) {
      const odbc::ColumnInfo& info = st->Column(i);
      DbColumn c;
      c.name = Q(info.name);
      c.type = DbTypeFromSql(info.sqlType, info.scale, c.decimals);
      c.visible = true;
      c.position = i;
      columns_.push_back(c);
    }
  } else {
    ShowDbException(error);
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    DbColumn& c = columns_[i];
    auto st = connection_.Query(DbConfigQuery(c.name, kind_), false, error);
    if (!st) {
      ShowDbException(error);
      continue;
    }
    // A column without a configuration row keeps what the first pass gave it. A blank state text
    // marks that case and tells it from a real error.
    if (!st->Fetch(error)) {
      if (!error.stateText.empty()) ShowDbException(error);
      continue;
    }
    const QString label = FieldText(*st, 0);
    const int16_t ctype = int16_t(FieldAsInt(*st, 1));
    // A user column takes all its settings from the configuration row; a fixed one takes its
    // label, if there is one, besides visibility, width and position.
    if (i >= kFixedColumns) {
      c.label = label;
      // The type found in the table wins except where it says too little: no type recognised, a
      // file column (plain text in the table), a date, or on kind 4 a decimal that was set up as
      // one of the listed integer types or a bool.
      if (c.type == 0) c.type = ctype;
      else if (ctype == kTypeFile) c.type = kTypeFile;
      else if (ctype == kTypeDate) c.type = kTypeDate;
      else if (kind_ == 4 && c.type == kTypeDecimal && (ctype == kTypeSmallInt || ctype == kTypeBigInt || ctype == kTypeBool)) {
        c.type = ctype;
        c.decimals = 0;
      }
      c.defaultText = FieldText(*st, 2);
      c.valueList = FieldText(*st, 5);
      c.listOnly = FieldAsInt(*st, 6) != 0;
    } else if (!label.isEmpty()) {
      c.label = label;
    }
    c.visible = FieldAsInt(*st, 3) != 0;
    c.width = int32_t(FieldAsInt(*st, 4));
    c.position = int32_t(FieldAsInt(*st, 7));
  }
  // The equal share in millionths of the list's width: with 8 columns each gets 125000.
  const int32_t share = int32_t(1000000 / int64_t(columns_.size()));
  const auto& known = DbColumnTypes();
  for (size_t i = 0; i < columns_.size(); ++i) {
    DbColumn& c = columns_[i];
    // A width outside the list, or a type code this program does not know, read from the
    // database: an equal share, and the column handled as text.
    if (c.width < 0 || c.width > 1000000) c.width = 0;
    // A stored width of 0 ends here as well, so no column is left without a width.
    if (c.width == 0) c.width = share;
    if (std::find(known.begin(), known.end(), c.type) == known.end()) c.type = kTypeText;
    if (c.label.isEmpty()) c.label = c.name;
    if (i < kFixedColumns || c.type == kTypeFile) continue;
    const auto query = DbIndexQuery(c.name, name_, kind_);
    // CountRows is silent, so a failed query reads as not indexed, as does an engine with no query
    // for it. DbDeleteColumn later drops an index just where this flag is set.
    c.indexed = query && CountRows(*query) >= 1;
  }
  return true;
}

bool CDb::Connect() {
  if (!LoadColumns()) return false;
  if (kind_ == 2) {
    odbc::Error ignored;
    connection_.Execute(DbPacketSizeStatement(), ignored);
  }
  return true;
}

// Serves as an existence test too: 0 is taken by LoadColumns as no index and by
// CreateDatabaseIfMissing as no such database.
int64_t CDb::CountRows(const odbc::Sql& sql) {
  odbc::Error error;
  auto st = connection_.Query(sql, false, error);
  if (!st || !st->Fetch(error)) return 0;
  return FieldAsInt(*st, 0);
}

// ---- stored items ----

bool DbInsertBlob(CDb& db, DbBlob& blob, odbc::Error& error) {
  // The identifier is made here and not by the database, so the row can name the item without
  // reading anything back.
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Two values are bound for three marks; the third mark is filled from the byte block passed to
  // ExecuteWithData, hence the 3.
  const odbc::Sql sql{u"INSERT INTO TBIMGTX VALUES (?, ?, ?)", {U16(id), U16(blob.fileName)}};
  if (!db.Connection().ExecuteWithData(sql, 3, reinterpret_cast<const uint8_t*>(blob.bytes.constData()),
                                       uint64_t(blob.bytes.size()), error))
    return false;
  // Set after the insert has worked, so a failed insert leaves the old identifier in place.
  blob.identifier = id;
  return true;
}

bool DbUpdateImageBlob(CDb& db, const DbBlob& blob) {
  odbc::Error error;
  // Here the bytes fill mark 1, and the one bound value goes to the mark after it.
  if (!db.Connection().ExecuteWithData({u"UPDATE TBIMGTX SET CVAL = ? WHERE CID = ?", {U16(blob.identifier)}}, 1,
                                       reinterpret_cast<const uint8_t*>(blob.bytes.constData()),
                                       uint64_t(blob.bytes.size()), error)) {
    ShowDbException(error);
    return false;
  }
  return true;
}

namespace {
// The item's bytes are read straight into the blob's own block: sized exactly when the length is
// known up front, doubled while pieces of unknown count come in.
class BlobSink final : public odbc::ByteSink {
 public:
  explicit BlobSink(QByteArray& bytes) : bytes_(bytes) {}
  // The pointer holds until the next call, which may move the block. From an empty block the first
  // request is reserved exactly; with a capacity of 1000 a request for 1001 reserves 2000, and one
  // for 5000 reserves 5000.
  uint8_t* Resize(size_t size) override {
    const qsizetype capacity = bytes_.capacity();
    if (qsizetype(size) > capacity) bytes_.reserve(std::max(qsizetype(size), 2 * capacity));
    bytes_.resize(qsizetype(size));
    return reinterpret_cast<uint8_t*>(bytes_.data());
  }

 private:
  QByteArray& bytes_;
};
}  // namespace

bool DbReadBlob(CDb& db, DbBlob& blob) {
  blob.bytes.clear();
  odbc::Error error;
  const QString dbms = Q(db.Connection().DbmsName());
  // An empty answer means the item is read as plain binary in column 1. Otherwise column 1 is its
  // length and column 2 its bytes as hex text, and the reads below use those indexes.
  const QString hex = DbItemHexColumn(db.Kind(), dbms);
  // The length first (columns are read in order): the item then comes in one call.
  const QString column = hex.isEmpty() ? QString("CVAL") : DbItemLengthColumn(db.Kind(), dbms) + ", " + hex;
  auto st = db.Connection().Query({U16("SELECT CFNAME, " + column + " FROM TBIMGTX WHERE CID = ?"), {U16(blob.identifier)}},
                                  false, error);
  if (!st) {
    ShowDbException(error);
    return false;
  }
  if (!st->Fetch(error)) {
    // No such row counts as success: the bytes are empty by now, while the file name keeps its
    // value.
    if (error.stateText.empty()) return true;
    ShowDbException(error);
    return false;
  }
  blob.fileName = FieldText(*st, 0);
  BlobSink sink(blob.bytes);
  bool null = false;
  bool ok;
  if (hex.isEmpty()) {
    ok = st->GetBinary(1, sink, null, error);
  } else {
    int64_t length = 0;
    odbc::Error ignored;
    // A length that is null, negative or unreadable does not end the read; it goes on as 0, and
    // its error is kept apart from the one shown below.
    if (!st->GetInt64(1, length, null, ignored) || null || length < 0) length = 0;
    ok = st->GetHexBinary(2, sink, null, error, uint64_t(length));
  }
  // The hex text needed twice the room: hand the rest back (shrinking in place).
  blob.bytes.squeeze();
  if (!ok) {
    ShowDbException(error);
    return false;
  }
  return true;
}

// ---- the insert ----

odbc::Sql DbBuildRowStatement(int kind, const std::vector<DbColumn>& columns, const QString& images,
                              const std::vector<DbInsertValue>& values) {
  // The statement grows from left to right, text and bound values together: prefix, image
  // identifiers, then one value for each user column in list order.
  odbc::Sql sql = Text(DbRowPrefix(kind));
  Append(sql, ", ?", {U16(images)});
  for (size_t i = kFixedColumns; i < columns.size(); ++i) {
    const DbColumn& c = columns[i];
    const size_t k = i - kFixedColumns;
    // A column beyond the given values gets an empty variant and still adds its value, so the
    // number of values fits the number of columns.
    const QVariant v = k < values.size() ? values[k].value : QVariant();
    switch (c.type) {
      case kTypeDecimal:
      case kTypeDouble: {
        // Empty text is stored as 0 here, whereas a cell emptied later in DbBrowser::EditCell
        // becomes null.
        const QString t = v.toString().trimmed();
        Append(sql, ", ?", {t.isEmpty() ? 0.0 : t.toDouble()});
        break;
      }
      case kTypeSmallInt:
      case kTypeInt:
      case kTypeBigInt: {
        const QString t = v.toString().trimmed();
        Append(sql, ", ?", {int64_t(t.isEmpty() ? 0 : t.toLongLong())});
        break;
      }
      case kTypeTimestamp: {
        const QDateTime d = v.toDateTime();
        Append(sql, ", ");
        Append(sql, DbDateTimeLiteral(d.toString("yyyy-MM-dd HH:mm:ss"), kind));
        break;
      }
      case kTypeDate: {
        // A plain date is taken as it is; other values go through a date and time, of which the
        // time is dropped: 2024-05-03 17:30 is stored as 2024-05-03.
        const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : v.toDateTime().date();
        Append(sql, ", ");
        Append(sql, DbDateLiteral(d.toString("yyyy-MM-dd"), kind));
        break;
      }
      case kTypeBool: Append(sql, ", ?", {v.toBool()}); break;
      // File columns come through here too, with the "identifier*name" text that DbInsertRecord
      // has put in place of the path.
      default: Append(sql, ", ?", {U16(v.toString())}); break;
    }
  }
  Append(sql, ")");
  return sql;
}

// Attachments go first, then images, then the row, because the row's text holds the identifiers of
// both. Where the connection cannot transact, each statement stands by itself.
bool DbInsertRecord(CDb& db, std::vector<DbBlob>& blobs, std::vector<DbInsertValue>& values) {
  odbc::Connection& c = db.Connection();
  odbc::Error error;
  const bool transact = c.CanTransact();
  // The message comes before the rollback, whose own error is dropped. The image identifiers are
  // cleared because the items they name are rolled back.
  auto fail = [&] {
    ShowDbException(error);
    odbc::Error ignored;
    c.Rollback(ignored);
    for (DbBlob& b : blobs) b.identifier.clear();
    return false;
  };
  if (transact && !c.BeginTransaction(error)) return fail();
  const auto& columns = db.Columns();
  for (size_t i = kFixedColumns; i < columns.size(); ++i) {
    const size_t k = i - kFixedColumns;
    if (columns[i].type != kTypeFile || k >= values.size()) continue;
    DbInsertValue& v = values[k];
    const QString path = v.value.toString();
    if (path.isEmpty() || v.blob.bytes.isEmpty()) continue;
    // The attachment's name is kept in the row's cell instead of with the item.
    v.blob.fileName.clear();
    if (!DbInsertBlob(db, v.blob, error)) return fail();
    // The folder is dropped: C:/in/report.pdf is stored as the identifier, a star and report.pdf.
    // The browser splits the cell at that star.
    v.value = v.blob.identifier + "*" + QFileInfo(path).fileName();
  }
  QStringList ids;
  for (DbBlob& b : blobs) {
    if (!DbInsertBlob(db, b, error)) return fail();
    ids << b.identifier;
  }
  // Image identifiers are joined with semicolons, and the browser counts images by those
  // separators: "a;b;c" is three.
  if (!c.Execute(DbBuildRowStatement(db.Kind(), db.Columns(), ids.join(';'), values), error)) return fail();
  if (transact && !c.Commit(error)) return fail();
  return true;
}

// ---- schema ----

bool CreateDatabaseIfMissing(const DbSettings& settings) {
  const int kind = DbEngineKind(settings.driver);
  if (kind == 4) return true;
  CDb temp;
  if (kind == 3) {
    // Without a database named, this driver picks the one named after the user, which an
    // ordinary role seldom has: the create step runs in the engine's maintenance database.
    DbSettings maintenance = settings;
    maintenance.database = "postgres";
    if (!DbConnectFromSettings(temp, maintenance, true) || !temp.IsOpen()) return false;
    // A database made for the user by the administrator is used as it is: the create would be
    // refused for a role without the right to create databases even where the database exists.
    if (temp.CountRows({u"SELECT COUNT(*) FROM pg_database WHERE datname = ?", {U16(settings.database)}}) > 0)
      return true;
  } else if (!DbConnectFromSettings(temp, settings, false) || !temp.IsOpen()) {
    return false;
  }
  odbc::Error error;
  if (temp.Connection().Execute(DbCreateDatabase(settings.database, kind), error)) return true;
  // Another program may have made it, or it was there all along: the engine's "exists" error
  // counts as success.
  if (Q(error.stateText).contains(DbExistsMarker(kind))) return true;
  // 42501 is PostgreSQL's state for a missing privilege. The message names the user that
  // DbOpenConnection really logged in with, so the same default is applied.
  if (kind == 3 && error.state == "42501") {
    const QString user = settings.user.isEmpty() ? DbDefaultUser(kind) : settings.user;
    ui::MessageBox(LoText("ids_dbnocreate").arg(user, settings.database), ui::Icon::Warning);
    return false;
  }
  ShowDbException(error);
  return false;
}

bool DbCreateSchema(CDb& db, const std::vector<DbColumn>& columns) {
  odbc::Connection& c = db.Connection();
  odbc::Error error;
  const bool transact = c.CanTransact();
  if (transact && !c.BeginTransaction(error)) {
    ShowDbException(error);
    return false;
  }
  const std::vector<odbc::Sql> statements = DbSchemaStatements(columns, db.Kind());
  // Counts the statements that went through and is also the index of the one that failed: if the
  // fourth fails it is 3, and the undo list is built for those three. A failed commit leaves it at
  // the full count.
  size_t done = 0;
  for (; done < statements.size(); ++done)
    if (!c.Execute(statements[done], error)) break;
  if (done == statements.size() && (!transact || c.Commit(error))) return true;
  ShowDbException(error);
  odbc::Error ignored;
  c.Rollback(ignored);
  // Where DDL commits by itself, remove what was made, newest first.
  if (db.Kind() == 2 || db.Kind() == 4)
    for (const odbc::Sql& undo : DbUndoStatements(columns, db.Kind(), done)) c.Execute(undo, ignored);
  return false;
}

// A failed drop does not stop the rest, so a schema that is only partly there is still removed as
// far as it goes.
void DbDropSchema(CDb& db) {
  odbc::Error error;
  for (const odbc::Sql& s : DbDropStatements(db.Kind()))
    if (!db.Connection().Execute(s, error)) ShowDbException(error);
}

}  // namespace db
