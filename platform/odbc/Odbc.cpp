/*
 * Wraps ODBC handles in objects that free them, and turns driver diagnostics into Error values.
 * Connections share one environment; Execute and ExecuteWithData run a statement on a short-lived
 * handle, while Query returns a Statement that keeps its handle for fetching. Values are bound by
 * BindValues before execution, and column values come back through SQLGetData after a fetch.
 * Failures are returned as false or null with the Error filled. Lengths need care throughout: ODBC
 * counts some in characters and others in bytes, and reports the full length even when it cut the
 * data.
 */
#include "platform/odbc/Odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

// Wm reinterprets char16_t storage as SQLWCHAR, which needs units of equal size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide ODBC text must be UTF-16");
static_assert(sizeof(SQLLEN) == sizeof(long), "length indicators are long");

namespace odbc {
namespace {

// ODBC takes non-const text pointers even for input, so callers pass a copy of a const text.
SQLWCHAR* Wm(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Widens byte by byte, which is right for ASCII text only.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The diagnostic records of a handle; the error text joins them as the framework does.
std::vector<DiagRecord> ReadDiag(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  if (!handle) return out;
  // Diagnostic records count from 1; the first number without a record ends the loop.
  for (SQLSMALLINT i = 1;; ++i) {
    // Five characters of SQLSTATE and the terminating zero.
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string message(1024, u'\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, Wm(message), SQLSMALLINT(message.size()), &length);
    if (!Ok(rc)) break;
    // The reported length is that of the full message, even if it was cut. For 1500 characters,
    // the 1023 that fit beside the terminator are kept.
    message.resize(std::min<size_t>(size_t(std::max<SQLSMALLINT>(length, 0)), message.size() - 1));
    DiagRecord record;
    for (SQLWCHAR c : state)
      if (c) record.state.push_back(char(c));
    record.native = native;
    record.message = std::move(message);
    out.push_back(std::move(record));
  }
  return out;
}

// The origin is the bracketed prefixes of a message ("[unixODBC][Driver]").
std::u16string OriginOf(const std::u16string& message) {
  size_t end = 0;
  while (end < message.size() && message[end] == u'[') {
    // A bracket that never closes ends the origin and stays in the message.
    const size_t close = message.find(u']', end);
    if (close == std::u16string::npos) break;
    end = close + 1;
  }
  return message.substr(0, end);
}

// Call it straight after the failure and before freeing the handle, since the next ODBC call on a
// handle discards its diagnostics.
void Fill(Error& error, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  error.Clear();
  error.rc = rc;
  for (const DiagRecord& record : ReadDiag(type, handle)) {
    const std::u16string origin = OriginOf(record.message);
    // The first record with text after its origin gives the message and state; stateText gets one
    // line for each record.
    if (error.message.empty()) {
      error.message = record.message.substr(origin.size());
      error.state = record.state;
    }
    if (!error.stateText.empty()) error.stateText += u"\n";
    char native[32];
    std::snprintf(native, sizeof native, "%d", record.native);
    error.stateText += u"State:" + Ascii(record.state) + u",Native:" + Ascii(native) + u",Origin:" + origin;
  }
}

// For failures found here rather than by the driver. It clears the error first, so a text that
// must survive has to be copied beforehand.
void FillPlain(Error& error, const char* state, const char* text) {
  error.Clear();
  error.rc = SQL_ERROR;
  error.state = state;
  error.message = Ascii(text);
  error.stateText = u"State:" + Ascii(state) + u",Native:0,Origin:";
}

// A driver that can't answer the question counts as alive.
bool LinkDead(SQLHDBC dbc) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return dbc && Ok(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

// A failed statement: its own diagnostics, unless the connection tells more. A lost link is often
// recorded on the connection only, with the statement saying something vaguer or nothing at all.
void FillStatementFailure(Error& error, SQLRETURN rc, SQLHSTMT stmt, SQLHDBC dbc) {
  Fill(error, rc, SQL_HANDLE_STMT, stmt);
  // SQLSTATE class 08 is the connection errors, so the statement has already told of a lost link
  // and nothing more needs asking.
  if (error.state.rfind("08", 0) == 0 || !dbc) return;
  Error link;
  Fill(link, rc, SQL_HANDLE_DBC, dbc);
  if (link.state.rfind("08", 0) == 0 || (error.message.empty() && !link.message.empty())) {
    error = link;
    return;
  }
  if (LinkDead(dbc)) {
    // Saved because FillPlain clears the error; the driver's own words are then appended to the
    // plain message.
    const std::u16string told = error.message;
    FillPlain(error, "08S01", "The connection to the server was lost.");
    if (!told.empty()) error.message += u" " + told;
  }
}

// The weak pointer lets the environment be freed with its last owner; the next connection then
// makes a new one.
std::weak_ptr<Environment>& SharedEnvironmentSlot() {
  static std::weak_ptr<Environment> slot;
  return slot;
}

std::shared_ptr<Environment> SharedEnvironment() {
  std::shared_ptr<Environment> env = SharedEnvironmentSlot().lock();
  if (!env) {
    env = std::make_shared<Environment>();
    SharedEnvironmentSlot() = env;
  }
  return env;
}

// Binds the values of a statement; the storage lives in the statement until it is freed.
struct Bindings {
  std::vector<Value> values;
  // In bytes, or a special indicator. One entry longer than values: the last belongs to the marker
  // that ExecuteWithData binds itself.
  std::vector<SQLLEN> lengths;
  size_t skip = 0;  // a marker left for the caller (1-based), 0 for none
};

// ODBC keeps the addresses of values and lengths and reads them at execution, so b must stay alive
// and unresized until then.
bool BindValues(SQLHSTMT stmt, Bindings& b, Error& error) {
  b.lengths.assign(b.values.size() + 1, 0);
  for (size_t i = 0; i < b.values.size(); ++i) {
    Value& v = b.values[i];
    // Steps over the skipped marker. With skip 2 and three values the markers are 1, 3 and 4.
    const SQLUSMALLINT n = SQLUSMALLINT(b.skip && i + 1 >= b.skip ? i + 2 : i + 1);
    SQLRETURN rc;
    if (auto* s = std::get_if<std::u16string>(&v)) {
      // The length is in bytes, the column size in characters: "abc" has length 6 and size 3.
      b.lengths[i] = SQLLEN(s->size() * sizeof(char16_t));
      // Column size: at least one, so an empty text is a text and not a zero-length type.
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<size_t>(s->size(), 1), 0,
                            Wm(*s), b.lengths[i], &b.lengths[i]);
    } else if (auto* n64 = std::get_if<int64_t>(&v)) {
      // A null indicator pointer tells ODBC that the value is present and of fixed size.
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, n64, 0, nullptr);
    } else if (auto* flag = std::get_if<bool>(&v)) {
      // SQL_C_BIT reads an SQLCHAR, not a C++ bool; static storage keeps the address good until
      // execution.
      static const SQLCHAR kBits[2] = {0, 1};
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, const_cast<SQLCHAR*>(&kBits[*flag ? 1 : 0]),
                            0, nullptr);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, d, 0, nullptr);
    } else {
      // The remaining alternative is bound as NULL; the indicator says so, and the type is just a
      // nominal one.
      b.lengths[i] = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &b.lengths[i]);
    }
    if (!Ok(rc)) {
      Fill(error, rc, SQL_HANDLE_STMT, stmt);
      return false;
    }
  }
  return true;
}

// Hex digits to bytes: n digits (even) at text into n / 2 bytes at out; false at a character
// that is not a hex digit. out may be text itself: every byte is written after the digits that
// make it, and behind any digit still to be read.
bool DecodeHexDigits(const char* text, size_t n, uint8_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/'), colon = _mm_set1_epi8(':'), zero = _mm_set1_epi8('0');
  const __m128i backtick = _mm_set1_epi8('`'), g = _mm_set1_epi8('g'), lower = _mm_set1_epi8(0x20);
  const __m128i letterBase = _mm_set1_epi8('a' - 10), lowByte = _mm_set1_epi16(0x00FF);
  // 16 characters to their digit values; a bit set in badMask for each one that is not a digit.
  auto values = [&](const char* p, int& badMask) {
    // Setting bit 0x20 folds capitals to small letters. It is applied to the letter test alone;
    // digits are tested on the original character. The compares are signed, so bytes from 0x80 up
    // are negative and fail both tests.
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i l = _mm_or_si128(c, lower);
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, slash), _mm_cmplt_epi8(c, colon));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(l, backtick), _mm_cmplt_epi8(l, g));
    badMask |= _mm_movemask_epi8(_mm_or_si128(digit, letter)) ^ 0xFFFF;
    // Each mask keeps its own kind's value and zeroes the other: 'C' folds to 'c', 99, less 87
    // gives 12.
    const __m128i v = _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(c, zero)),
                                   _mm_and_si128(letter, _mm_sub_epi8(l, letterBase)));
    // Each 16-bit lane holds a high digit in its low byte and a low digit in its high byte.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
  };
  int bad = 0;
  // Both halves are loaded before the store, so decoding in place does not overwrite digits still
  // unread. For "4F" the lane holds 4 and 15, which become 0x40 | 0x0F = 0x4F.
  for (; i + 32 <= n; i += 32) {
    const __m128i a = values(text + i, bad), b = values(text + i + 16, bad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2), _mm_packus_epi16(a, b));
  }
  // Checked once after the loop to keep it free of branches, so on failure out already holds
  // meaningless bytes and the caller must discard them.
  if (bad) return false;
#endif
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Takes the digits left after the blocks of 32, or the whole text without SSE2. It reads pairs,
  // hence the even n.
  for (; i < n; i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i / 2] = uint8_t(hi << 4 | lo);
  }
  return true;
}

// An asynchronous ODBC call is polled by repeating it with the same arguments, so the callable
// must make the same call each time.
SQLRETURN Retry(auto call) {
  SQLRETURN rc;
  do rc = call();
  while (rc == SQL_STILL_EXECUTING);
  return rc;
}

}  // namespace

// ---- environment ----

Environment::Environment() {
  SQLHENV env = nullptr;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
  // The version must be set before a connection can be allocated from the environment.
  if (!Ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return;
  }
  // Stored only after both steps succeeded, so a failed set-up never leaves a half-prepared handle
  // here.
  handle_ = env;
}

Environment::~Environment() {
  if (handle_) SQLFreeHandle(SQL_HANDLE_ENV, handle_);
}

// firstRc gets the result of the first call, which lets the caller tell an empty list
// (SQL_NO_DATA) from a failure.
std::vector<std::u16string> Environment::Drivers(int16_t& firstRc) const {
  std::vector<std::u16string> out;
  if (!handle_) {
    firstRc = SQL_INVALID_HANDLE;
    return out;
  }
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (bool first = true;; first = false) {
    std::u16string name(512, u'\0');
    std::u16string attributes(2048, u'\0');
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLRETURN rc = SQLDriversW(handle_, direction, Wm(name), SQLSMALLINT(name.size()), &nameLength, Wm(attributes),
                               SQLSMALLINT(attributes.size()), &attributesLength);
    if (first) firstRc = rc;
    if (!Ok(rc)) break;
    // A name longer than the buffer is cut to 511 characters, the room beside the terminator.
    name.resize(std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1));
    out.push_back(std::move(name));
    direction = SQL_FETCH_NEXT;
  }
  return out;
}

std::vector<DiagRecord> Environment::Diagnostics() const { return ReadDiag(SQL_HANDLE_ENV, handle_); }

// ---- connection ----

Connection::Connection() : env_(SharedEnvironment()) {}

// Close runs before env_ is released, so the connection handle is freed while its environment
// still exists.
Connection::~Connection() { Close(); }

// Closes an existing connection first. The members are set only on success, so a failed attempt
// leaves the object closed.
bool Connection::Open(const std::u16string& connectionString, uint32_t loginTimeout, Error& error) {
  Close();
  error.Clear();
  if (!env_->Valid()) {
    FillPlain(error, "HY000", "The ODBC environment could not be set up.");
    return false;
  }
  SQLHDBC dbc = nullptr;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env_->Handle(), &dbc);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_ENV, env_->Handle());
    return false;
  }
  // Has to be set before connecting; 0 leaves the driver's default. The result is ignored, so a
  // driver without the option still gets its chance to connect.
  if (loginTimeout)
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(uintptr_t(loginTimeout)), 0);
  std::u16string in = connectionString;
  std::u16string out(1024, u'\0');
  SQLSMALLINT outLength = 0;
  // With no prompt and no window, an incomplete connection string fails instead of opening a
  // dialog.
  rc = SQLDriverConnectW(dbc, nullptr, Wm(in), SQLSMALLINT(in.size()), Wm(out), SQLSMALLINT(out.size()), &outLength,
                         SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return false;
  }
  dbc_ = dbc;
  open_ = true;
  return true;
}

// Statements made by Query should be destroyed first, because SQLDisconnect frees the statement
// handles of the connection.
void Connection::Close() {
  if (!dbc_) return;
  if (inTransaction_) {
    // ODBC refuses to disconnect while a transaction is open, so pending work is rolled back
    // first.
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    inTransaction_ = false;
  }
  if (open_) SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
  open_ = false;
}

// Also false when the connection is closed or the driver doesn't answer.
bool Connection::CanTransact() const {
  if (!IsOpen()) return false;
  SQLUSMALLINT capable = SQL_TC_NONE;
  if (!Ok(SQLGetInfo(dbc_, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr))) return false;
  return capable != SQL_TC_NONE;
}

bool Connection::Lost() const { return IsOpen() && LinkDead(dbc_); }

std::u16string Connection::DbmsName() const {
  if (!IsOpen()) return {};
  SQLWCHAR name[128] = {};
  SQLSMALLINT length = 0;
  // This call takes the buffer size in bytes, hence sizeof rather than the number of characters.
  if (!Ok(SQLGetInfoW(dbc_, SQL_DBMS_NAME, name, sizeof name, &length))) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(name));
  return out;
}

// ODBC has no begin call: with autocommit off, the next statement starts the transaction, which
// lasts until Commit or Rollback.
bool Connection::BeginTransaction(Error& error) {
  if (!IsOpen()) {
    FillPlain(error, "08003", "The connection is not open.");
    return false;
  }
  SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_DBC, dbc_);
    return false;
  }
  inTransaction_ = true;
  return true;
}

// Without a transaction there is nothing to do and it succeeds. On failure the transaction stays
// marked as open, so the caller can still roll back.
bool Connection::Commit(Error& error) {
  if (!inTransaction_) return true;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_DBC, dbc_);
    return false;
  }
  inTransaction_ = false;
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return true;
}

bool Connection::Rollback(Error& error) {
  if (!inTransaction_) return true;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  // Cleared whatever the driver answered, unlike in Commit.
  inTransaction_ = false;
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_DBC, dbc_);
    return false;
  }
  return true;
}

namespace {
// Frees the handle on each return path of the function that owns it.
struct StmtHandle {
  SQLHSTMT h = nullptr;
  ~StmtHandle() {
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

// A statement handle on an open connection, or the reason there is none.
bool NewStatement(bool open, SQLHDBC dbc, StmtHandle& stmt, Error& error) {
  if (!open) {
    FillPlain(error, "08003", "The connection is not open.");
    return false;
  }
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt.h);
  if (!Ok(rc)) {
    // No statement exists yet, so the diagnostics of a failed allocation lie on the connection.
    Fill(error, rc, SQL_HANDLE_DBC, dbc);
    return false;
  }
  return true;
}
}  // namespace

bool Connection::Execute(const Sql& sql, Error& error) {
  error.Clear();
  StmtHandle stmt;
  if (!NewStatement(IsOpen(), dbc_, stmt, error)) return false;
  // A copy, because binding needs non-const addresses of the values.
  Bindings b{sql.values, {}, 0};
  if (!BindValues(stmt.h, b, error)) return false;
  std::u16string text = sql.text;
  SQLRETURN rc = Retry([&] { return SQLExecDirectW(stmt.h, Wm(text), SQLINTEGER(text.size())); });
  // A statement that touches no row answers "no data"; that is not an error.
  if (!Ok(rc) && rc != SQL_NO_DATA) {
    FillStatementFailure(error, rc, stmt.h, dbc_);
    return false;
  }
  return true;
}

// Executes a statement whose item at dataMarker (1-based) is sent after execution starts;
// sql.values holds the other markers' values in order. The sequence is bind, execute, SQLParamData
// to open the item, SQLPutData for the bytes, and SQLParamData again to finish the execution.
bool Connection::ExecuteWithData(const Sql& sql, size_t dataMarker, const uint8_t* bytes, uint64_t size, Error& error) {
  error.Clear();
  StmtHandle stmt;
  if (!NewStatement(IsOpen(), dbc_, stmt, error)) return false;
  if (size > uint64_t(INT32_MAX)) {
    FillPlain(error, "22001", "The item is too large to be stored.");
    return false;
  }
  // The item adds one marker to those of the values: with three values, 1 to 4 are valid.
  if (dataMarker < 1 || dataMarker > sql.values.size() + 1) {
    FillPlain(error, "07009", "The item's marker is not in the statement.");
    return false;
  }
  Bindings b{sql.values, {}, dataMarker};
  if (!BindValues(stmt.h, b, error)) return false;
  SQLLEN& indicator = b.lengths.back();
  // Announces the item's size and that its bytes come later. ODBC encodes this as a negative
  // number: 500 bytes give -600. It uses the spare last entry, which BindValues left unbound.
  indicator = SQL_LEN_DATA_AT_EXEC(SQLLEN(size));
  const SQLUSMALLINT marker = SQLUSMALLINT(dataMarker);
  // The token handed back by SQLParamData; any non-null pointer does.
  static char token;
  SQLRETURN rc = SQLBindParameter(stmt.h, marker, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, SQLULEN(size), 0, &token, 0,
                        &indicator);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_STMT, stmt.h);
    return false;
  }
  std::u16string text = sql.text;
  rc = Retry([&] { return SQLExecDirectW(stmt.h, Wm(text), SQLINTEGER(text.size())); });
  auto fail = [&](SQLRETURN r) {
    FillStatementFailure(error, r, stmt.h, dbc_);
    // If the driver ran the statement without asking for data, there may be no diagnostic at all,
    // so a plain text stands in.
    if (error.message.empty()) FillPlain(error, "HY000", "The driver did not ask for the item's bytes.");
    // Ends the state of waiting for data. It comes after the diagnostics are read, as the call
    // would discard them.
    SQLCancel(stmt.h);
    return false;
  };
  if (rc != SQL_NEED_DATA) return fail(rc);
  SQLPOINTER which = nullptr;
  // There is a single item to send, so the returned token needs no comparison.
  rc = Retry([&] { return SQLParamData(stmt.h, &which); });
  if (rc != SQL_NEED_DATA) return fail(rc);
  // The whole item goes in one call; a null item is replaced by a non-null pointer, since the
  // driver may refuse null.
  rc = Retry([&] { return SQLPutData(stmt.h, const_cast<uint8_t*>(bytes ? bytes : reinterpret_cast<const uint8_t*>("")), SQLLEN(size)); });
  if (!Ok(rc)) return fail(rc);
  rc = Retry([&] { return SQLParamData(stmt.h, &which); });
  // The statement is executed at this point, so "no data" again means that no row was touched.
  if (!Ok(rc) && rc != SQL_NO_DATA) return fail(rc);
  return true;
}

// Null means failure. A statement that fails half-way is destroyed here, and its destructor frees
// the handle.
std::unique_ptr<Statement> Connection::Query(const Sql& sql, bool scrollable, Error& error) {
  error.Clear();
  if (!IsOpen()) {
    FillPlain(error, "08003", "The connection is not open.");
    return nullptr;
  }
  std::unique_ptr<Statement> s(new Statement);
  if (!s->Prepare(*this, sql, scrollable, error)) return nullptr;
  return s;
}

// ---- statement ----

Statement::~Statement() {
  if (stmt_) {
    SQLCloseCursor(stmt_);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
}

bool Statement::Prepare(Connection& connection, const Sql& sql, bool scrollable, Error& error) {
  SQLHSTMT stmt = nullptr;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc_, &stmt);
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_DBC, connection.dbc_);
    return false;
  }
  // Stored at once so that the destructor frees it if a later step fails.
  stmt_ = stmt;
  // The cursor type must be chosen before execution. FetchAbsolute needs the static, scrollable
  // one; the other reads forward only.
  if (scrollable) {
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
  } else {
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
  }
  // The values are read while SQLExecDirectW runs, so local storage is enough for this one
  // execution.
  Bindings bindings{sql.values, {}, 0};
  if (!BindValues(stmt, bindings, error)) return false;
  std::u16string text = sql.text;
  rc = Retry([&] { return SQLExecDirectW(stmt, Wm(text), SQLINTEGER(text.size())); });
  if (!Ok(rc) && rc != SQL_NO_DATA) {
    FillStatementFailure(error, rc, stmt, connection.dbc_);
    return false;
  }
  SQLSMALLINT count = 0;
  // A statement without a result set gives 0 and leaves columns_ empty. ODBC numbers columns from
  // 1, while the Get methods take them from 0 and add one.
  SQLNumResultCols(stmt, &count);
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    std::u16string name(256, u'\0');
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    rc = SQLDescribeColW(stmt, SQLUSMALLINT(i), Wm(name), SQLSMALLINT(name.size()), &nameLength, &type, &size, &digits,
                         &nullable);
    if (!Ok(rc)) {
      Fill(error, rc, SQL_HANDLE_STMT, stmt);
      return false;
    }
    name.resize(std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1));
    columns_.push_back({std::move(name), type, digits, uint64_t(size)});
  }
  return true;
}

// False means either the end of the rows or a failure; at the end the error stays cleared, which
// tells them apart.
bool Statement::Fetch(Error& error) {
  error.Clear();
  SQLRETURN rc = Retry([&] { return SQLFetch(stmt_); });
  if (rc == SQL_NO_DATA) return false;
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_STMT, stmt_);
    return false;
  }
  return true;
}

// Rows count from 1, and a negative row counts from the end. The statement must have been made
// scrollable; a row outside the result gives false with the error cleared.
bool Statement::FetchAbsolute(int64_t row, Error& error) {
  error.Clear();
  SQLRETURN rc = Retry([&] { return SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, SQLLEN(row)); });
  if (rc == SQL_NO_DATA) return false;
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_STMT, stmt_);
    return false;
  }
  return true;
}

namespace {
// Reads a value of fixed size in one call. For NULL the driver leaves out unwritten and sets the
// indicator, so callers put in their own default.
template <class T>
bool GetFixed(SQLHSTMT stmt, int column, SQLSMALLINT ctype, T& out, bool& null, Error& error) {
  SQLLEN indicator = 0;
  SQLRETURN rc = Retry([&] { return SQLGetData(stmt, SQLUSMALLINT(column + 1), ctype, &out, sizeof out, &indicator); });
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_STMT, stmt);
    return false;
  }
  null = indicator == SQL_NULL_DATA;
  return true;
}
}  // namespace

bool Statement::GetText(int column, std::u16string& out, bool& null, Error& error) {
  out.clear();
  null = false;
  // Read in pieces: the driver may not know the length of a long text in advance.
  std::u16string piece(2048, u'\0');
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = Retry([&] {
      // The buffer size is in bytes and includes the terminating zero that the driver writes after
      // each piece.
      return SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_WCHAR, Wm(piece), SQLLEN(piece.size() * 2), &indicator);
    });
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) {
      Fill(error, rc, SQL_HANDLE_STMT, stmt_);
      return false;
    }
    if (indicator == SQL_NULL_DATA) {
      null = true;
      return true;
    }
    const size_t room = piece.size() - 1;
    // The indicator is the bytes left before this call. With 3000 characters the first call
    // reports 6000 and yields 2047; the second reports 1906 and yields the last 953.
    const size_t got = (indicator == SQL_NO_TOTAL || size_t(indicator) / 2 > room) ? room : size_t(indicator) / 2;
    out.append(piece.data(), got);
    if (rc == SQL_SUCCESS) break;
    // With info but complete: the truncation record is missing, stop.
    if (indicator != SQL_NO_TOTAL && size_t(indicator) / 2 <= room) break;
  }
  return true;
}

// NULL gives 0 with null set; the other typed getters likewise give false or an empty value.
bool Statement::GetInt64(int column, int64_t& out, bool& null, Error& error) {
  SQLBIGINT v = 0;
  if (!GetFixed(stmt_, column, SQL_C_SBIGINT, v, null, error)) return false;
  out = null ? 0 : int64_t(v);
  return true;
}

bool Statement::GetDouble(int column, double& out, bool& null, Error& error) {
  SQLDOUBLE v = 0;
  if (!GetFixed(stmt_, column, SQL_C_DOUBLE, v, null, error)) return false;
  out = null ? 0 : v;
  return true;
}

bool Statement::GetBit(int column, bool& out, bool& null, Error& error) {
  SQLCHAR v = 0;
  if (!GetFixed(stmt_, column, SQL_C_BIT, v, null, error)) return false;
  out = !null && v != 0;
  return true;
}

bool Statement::GetTimestamp(int column, Timestamp& out, bool& null, Error& error) {
  SQL_TIMESTAMP_STRUCT v{};
  if (!GetFixed(stmt_, column, SQL_C_TYPE_TIMESTAMP, v, null, error)) return false;
  // The fraction is passed on as ODBC gives it, in billionths of a second.
  out = null ? Timestamp{} : Timestamp{v.year, v.month, v.day, v.hour, v.minute, v.second, v.fraction};
  return true;
}

bool Statement::GetDate(int column, Timestamp& out, bool& null, Error& error) {
  SQL_DATE_STRUCT v{};
  if (!GetFixed(stmt_, column, SQL_C_TYPE_DATE, v, null, error)) return false;
  // A date has no time of day, so those fields are 0.
  out = null ? Timestamp{} : Timestamp{v.year, v.month, v.day, 0, 0, 0, 0};
  return true;
}

namespace {
// Lets the vector overloads share the ByteSink code. It only refers to the caller's vector, which
// must outlive it.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& v) : v_(v) {}
  // Growing may move the storage, so pointers from an earlier call are no longer good; contents up
  // to the smaller size are kept.
  uint8_t* Resize(size_t size) override {
    v_.resize(size);
    return v_.data();
  }

 private:
  std::vector<uint8_t>& v_;
};
}  // namespace

bool Statement::GetBinary(int column, std::vector<uint8_t>& out, bool& null, Error& error) {
  VectorSink sink(out);
  return GetBinary(column, sink, null, error);
}

bool Statement::GetHexBinary(int column, std::vector<uint8_t>& out, bool& null, Error& error, uint64_t expectedBytes) {
  VectorSink sink(out);
  return GetHexBinary(column, sink, null, error, expectedBytes);
}

// Reads one byte first, because that call also reports the full length. The sink can then be sized
// once and the rest read straight into it. An empty value gives size 0 with null false.
bool Statement::GetBinary(int column, ByteSink& out, bool& null, Error& error) {
  out.Resize(0);
  null = false;
  uint8_t first = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = Retry([&] { return SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_BINARY, &first, 1, &indicator); });
  if (rc == SQL_NO_DATA) return true;
  if (!Ok(rc)) {
    Fill(error, rc, SQL_HANDLE_STMT, stmt_);
    return false;
  }
  if (indicator == SQL_NULL_DATA) {
    null = true;
    return true;
  }
  if (indicator == 0) return true;
  if (indicator != SQL_NO_TOTAL) {
    // The length includes the byte already read: for 5, one byte is stored from the probe and 4
    // are read behind it.
    uint8_t* bytes = out.Resize(size_t(indicator));
    bytes[0] = first;
    if (indicator == 1) return true;
    SQLLEN rest = 0;
    rc = Retry([&] {
      return SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_BINARY, bytes + 1, SQLLEN(indicator - 1), &rest);
    });
    if (!Ok(rc)) {
      out.Resize(0);
      Fill(error, rc, SQL_HANDLE_STMT, stmt_);
      return false;
    }
    return true;
  }
  // The driver cannot tell the length: read in chunks until it has no more.
  constexpr size_t kChunk = size_t(1) << 20;
  // Counts the valid bytes, beginning with the probe's; the sink is kept larger while reading.
  size_t have = 1;
  out.Resize(kChunk + 1)[0] = first;
  for (;;) {
    SQLLEN got = 0;
    // The address is taken anew in each round, since Resize may have moved the bytes.
    uint8_t* at = out.Resize(have + kChunk) + have;
    rc = Retry([&] { return SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_BINARY, at, SQLLEN(kChunk), &got); });
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) {
      out.Resize(0);
      Fill(error, rc, SQL_HANDLE_STMT, stmt_);
      return false;
    }
    // While more data remains, the driver reports an unknown length or one above the chunk; in
    // both cases the chunk was filled, as binary data has no terminator.
    have += (got == SQL_NO_TOTAL || got > SQLLEN(kChunk)) ? kChunk : size_t(got);
    if (rc == SQL_SUCCESS) break;
  }
  // Cuts off the unused part of the last chunk.
  out.Resize(have);
  return true;
}

// Accepts bare hex digits or a literal X'...', and gives the bytes they stand for. expectedBytes
// is a hint for the first buffer; a wrong one costs extra calls or memory, not a wrong result.
bool Statement::GetHexBinary(int column, ByteSink& out, bool& null, Error& error, uint64_t expectedBytes) {
  out.Resize(0);
  null = false;
  // A first piece tells the length; the rest then comes in as few calls as memory allows, since
  // the drivers walk the whole remaining text on every call. Pieces are even, so that no byte is
  // split between two calls (the driver ends each with a terminating zero of its own). Each
  // piece lands behind the bytes decoded so far and is decoded where it lies: the value costs
  // one block of its text's size and no copy. The first piece has room for a literal's X'' too.
  constexpr size_t kFirstDigits = size_t(1) << 16, kMostDigits = size_t(1) << 26, kUnknownDigits = size_t(1) << 20;
  // Capped before doubling, so a huge hint can neither overflow nor ask for an excessive block. A
  // hint of 100000 bytes gives room for 200004 characters.
  const uint64_t expected = std::min<uint64_t>(expectedBytes, kMostDigits / 2);
  size_t room = std::max<size_t>(kFirstDigits, size_t(expected) * 2 + 4);
  size_t have = 0;
  bool literal = false;
  auto notHex = [&] {
    out.Resize(0);
    FillPlain(error, "22018", "The stored value is not hexadecimal text.");
    return false;
  };
  for (bool first = true;; first = false) {
    // One character more than room for the terminating zero. The next piece starts at the end of
    // the decoded bytes and overwrites the used digit text.
    uint8_t* at = out.Resize(have + room + 1) + have;
    char* text = reinterpret_cast<char*>(at);
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        Retry([&] { return SQLGetData(stmt_, SQLUSMALLINT(column + 1), SQL_C_CHAR, text, SQLLEN(room + 1), &indicator); });
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) {
      out.Resize(0);
      Fill(error, rc, SQL_HANDLE_STMT, stmt_);
      return false;
    }
    if (indicator == SQL_NULL_DATA) {
      // Only the first call can report NULL for the value.
      null = first;
      break;
    }
    // The length left before this call, when the driver knows it; the whole of it came when it fits.
    const bool known = indicator != SQL_NO_TOTAL;
    const size_t got = known && size_t(indicator) <= room ? size_t(indicator) : room;
    size_t skip = 0, digits = got;
    if (first && got >= 2 && (text[0] == 'X' || text[0] == 'x') && text[1] == '\'') {
      literal = true;
      skip = 2;
      digits -= 2;
    }
    // SQL_SUCCESS marks the last piece, which must end with the closing quote. For X'4F' got is 5,
    // the prefix leaves 3 and the quote 2 digits, so one byte results.
    if (literal && rc == SQL_SUCCESS) {
      if (digits == 0 || text[skip + digits - 1] != '\'') return notHex();
      --digits;
    }
    // Decodes onto the text itself; after a literal's prefix the digits start two characters ahead
    // of the output, which keeps them clear of it.
    if (digits % 2 || !DecodeHexDigits(text + skip, digits, at)) return notHex();
    have += digits / 2;
    if (rc == SQL_SUCCESS) break;
    // With 1000000 digits and room for 65536, 934464 are left, so room grows to that and the
    // second call finishes. It is rounded up to even and never shrinks.
    const size_t left = known && size_t(indicator) > got ? size_t(indicator) - got : kUnknownDigits;
    room = std::max(room, std::min(kMostDigits, (left + 1) & ~size_t(1)));
  }
  out.Resize(have);
  return true;
}

// Puts the message, closed with a full stop if it has none, above the state lines. If the driver
// gave no message, the state lines stand alone.
std::u16string FormatError(const Error& error) {
  if (!error.message.empty()) {
    const char16_t last = error.message.back();
    if (last == u'\n' || last == u'.') return error.message + u"\r\n" + error.stateText;
    return error.message + u".\r\n" + error.stateText;
  }
  if (!error.stateText.empty()) return error.stateText;
  // Without any diagnostics the return code is all there is to show, such as "ODBC: -1".
  char buf[32];
  std::snprintf(buf, sizeof buf, "ODBC: %hd", error.rc);
  return Ascii(buf);
}

}  // namespace odbc
