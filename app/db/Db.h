// The image database connection (CDb) and what runs on it: opening, the schema check, the column
// load, stored items, the insert of a record, the schema's creation and removal. No windows: the
// insert dialog's answers come in as values, and messages go through the prompter.
#pragma once

#include "app/core/ImageDatabase.h"
#include "app/db/DbColumn.h"
#include "platform/odbc/Odbc.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace db {

using core::DbBlob;

class CDb {
 public:
  CDb() = default;
  ~CDb() { Close(); }
  CDb(const CDb&) = delete;
  CDb& operator=(const CDb&) = delete;

  bool IsOpen() const { return connection_.IsOpen(); }
  void Close() { connection_.Close(); }
  odbc::Connection& Connection() { return connection_; }

  const QString& Name() const { return name_; }
  int Kind() const { return kind_; }
  int Version() const { return version_; }
  std::vector<DbColumn>& Columns() { return columns_; }
  const std::vector<DbColumn>& Columns() const { return columns_; }

  // LoadColumns, then on kind 2 the packet size (its error ignored).
  bool Connect();
  bool CheckSchemaVersion();
  bool LoadColumns();
  // The first field of the first row as an integer; 0 without a row or on an error (silent).
  int64_t CountRows(const odbc::Sql& sql);

 private:
  friend bool DbOpenConnection(CDb&, const QString&, const QString&, const QString&, const QString&, const QString&,
                               bool);
  odbc::Connection connection_;
  QString name_;
  int kind_ = 0;
  int version_ = 0;
  std::vector<DbColumn> columns_;
};

// The login time-out of every connection, in seconds.
constexpr uint32_t kDbLoginTimeout = 8000;

// Shows the error's text in a warning box.
void ShowDbException(const odbc::Error& error);

bool DbOpenConnection(CDb& db, const QString& driver, const QString& server, const QString& user,
                      const QString& password, const QString& database, bool addDatabase);

// The five connection values.
struct DbSettings {
  QString driver, server, user, password, database;
  bool Complete() const { return !driver.isEmpty() && !server.isEmpty() && !database.isEmpty(); }
};
// Opens when driver, server and database are all given; else leaves it closed and says nothing.
bool DbConnectFromSettings(CDb& db, const DbSettings& settings, bool addDatabase);

// Stored items.
bool DbInsertBlob(CDb& db, DbBlob& blob, odbc::Error& error);
// Replaces an item's bytes; a failure is shown and gives false.
bool DbUpdateImageBlob(CDb& db, const DbBlob& blob);
// Reads the item named by blob.identifier; no row leaves it unchanged. False (shown) on an error.
bool DbReadBlob(CDb& db, DbBlob& blob);

// One value of the insert dialog per user column: the value (for a file column the chosen path)
// and, for a file column, the file's bytes.
struct DbInsertValue {
  QVariant value;
  DbBlob blob;
};
// Stores the images, the attachments and the row in one transaction; the blobs get their
// identifiers. A failure is shown, everything rolled back and false given.
bool DbInsertRecord(CDb& db, std::vector<DbBlob>& blobs, std::vector<DbInsertValue>& values);
// The row statement (prefix, images, one value per user column), values bound.
odbc::Sql DbBuildRowStatement(int kind, const std::vector<DbColumn>& columns, const QString& images,
                              const std::vector<DbInsertValue>& values);

// CREATE DATABASE when missing (never on kind 4); an "exists" error is accepted.
bool CreateDatabaseIfMissing(const DbSettings& settings);
// The schema statements in one transaction; where DDL commits by itself what was made is removed
// again on a failure. The error is shown.
bool DbCreateSchema(CDb& db, const std::vector<DbColumn>& columns);
// The drop statements, each on its own; failures are shown.
void DbDropSchema(CDb& db);

}  // namespace db
