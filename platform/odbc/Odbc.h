// A thin layer over unixODBC (ODBC 3, wide calls): the environment with its driver list, one
// connection, statements whose values are always bound, typed fetches and the diagnostics.
// Nothing here throws: every failing call answers false and fills an Error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace odbc {

// One failure: the call's return code, the first diagnostic record's message and SQL state,
// and the state text in the form "State:%s,Native:%ld,Origin:%s" joined for every record.
struct Error {
  int16_t rc = 0;
  std::u16string message;
  std::u16string stateText;
  std::string state;
  void Clear() { *this = Error(); }
};

// A value bound to one "?" of a statement. Text goes as wide characters, a bool as a bit.
using Value = std::variant<std::monostate, std::u16string, int64_t, double, bool>;

// A statement text and its bound values, in the order of their markers.
struct Sql {
  std::u16string text;
  std::vector<Value> values;
  bool operator==(const Sql&) const = default;
};

struct ColumnInfo {
  std::u16string name;
  int16_t sqlType = 0;
  int16_t scale = 0;
  uint64_t size = 0;
};

struct Timestamp {
  int16_t year = 0;
  uint16_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;
};

// A diagnostic record (ReportOdbcDiag).
struct DiagRecord {
  std::string state;
  int32_t native = 0;
  std::u16string message;
};

class Environment {
 public:
  // ODBC version 3 behaviour.
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  bool Valid() const { return handle_ != nullptr; }
  void* Handle() const { return handle_; }
  // Installed driver names in enumeration order. The first enumeration call's return code is
  // left in firstRc (0 success, 100 no data, -1 error, -2 invalid handle).
  std::vector<std::u16string> Drivers(int16_t& firstRc) const;
  // The environment's diagnostic records, in order.
  std::vector<DiagRecord> Diagnostics() const;

 private:
  void* handle_ = nullptr;
};

class Statement;

// Where a long binary value is read to: the reader sizes the block as it goes (keeping the bytes
// below the old size) and leaves it at the value's size, so that the value needs no copy.
class ByteSink {
 public:
  virtual uint8_t* Resize(size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens without ever prompting; the login time-out in seconds (0: the driver's).
  bool Open(const std::u16string& connectionString, uint32_t loginTimeout, Error& error);
  void Close();
  bool IsOpen() const { return dbc_ != nullptr && open_; }
  // The driver finds the link to the server gone (SQL_ATTR_CONNECTION_DEAD).
  bool Lost() const;

  // SQL_TXN_CAPABLE is not SQL_TC_NONE.
  bool CanTransact() const;
  // The engine's name as the driver reports it (SQL_DBMS_NAME); empty when it gives none.
  std::u16string DbmsName() const;
  bool BeginTransaction(Error& error);
  bool Commit(Error& error);
  bool Rollback(Error& error);
  bool InTransaction() const { return inTransaction_; }

  bool Execute(const Sql& sql, Error& error);
  // Executes a statement whose marker number dataMarker (1-based) takes the bytes, sent at
  // execution time in one piece; sql.values bind the other markers in order.
  bool ExecuteWithData(const Sql& sql, size_t dataMarker, const uint8_t* bytes, uint64_t size, Error& error);
  // A result set: forward-only and read-only, or scrollable (static, absolute moves).
  std::unique_ptr<Statement> Query(const Sql& sql, bool scrollable, Error& error);

 private:
  friend class Statement;
  void* dbc_ = nullptr;
  bool open_ = false;
  bool inTransaction_ = false;
  std::shared_ptr<Environment> env_;
};

class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int ColumnCount() const { return int(columns_.size()); }
  const ColumnInfo& Column(int index) const { return columns_[size_t(index)]; }
  // Next row: true with a row; false at the end (error empty) or on an error.
  bool Fetch(Error& error);
  // Absolute move on a scrollable statement (row 1 is the first).
  bool FetchAbsolute(int64_t row, Error& error);

  // Typed reads of the current row's column (0-based); null set when the value is NULL.
  bool GetText(int column, std::u16string& out, bool& null, Error& error);
  bool GetInt64(int column, int64_t& out, bool& null, Error& error);
  bool GetDouble(int column, double& out, bool& null, Error& error);
  bool GetTimestamp(int column, Timestamp& out, bool& null, Error& error);
  bool GetDate(int column, Timestamp& out, bool& null, Error& error);
  bool GetBit(int column, bool& out, bool& null, Error& error);
  // The whole binary value: the length is asked with a one-byte read first and the rest read
  // into an exactly sized block; a driver that cannot tell the length is read in chunks.
  bool GetBinary(int column, ByteSink& out, bool& null, Error& error);
  bool GetBinary(int column, std::vector<uint8_t>& out, bool& null, Error& error);
  // The whole binary value of a column read as hexadecimal text (a binary column as character
  // data, or the engine's hex rendering; digits in either case, bare or as an X'...' literal):
  // decoded here, which is many times faster than the drivers' own decoding of their hex
  // transfer. A character that is not a hex digit, or an odd count of them, fails with state 22018. expectedBytes (when known,
  // e.g. from an earlier column) sizes the first piece, so that the value comes in one call. The
  // text is read into the sink's own block and decoded where it lies.
  bool GetHexBinary(int column, ByteSink& out, bool& null, Error& error, uint64_t expectedBytes = 0);
  bool GetHexBinary(int column, std::vector<uint8_t>& out, bool& null, Error& error, uint64_t expectedBytes = 0);

 private:
  friend class Connection;
  Statement() = default;
  bool Prepare(Connection& connection, const Sql& sql, bool scrollable, Error& error);
  void* stmt_ = nullptr;
  std::vector<ColumnInfo> columns_;
};

// The framework's form of the error text: "message.\r\nstate text" (FormatDbError).
std::u16string FormatError(const Error& error);

}  // namespace odbc
