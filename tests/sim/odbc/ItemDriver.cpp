// A tiny ODBC driver for unixODBC that serves the item table of the image database and cannot tell
// an item's length: SQLGetData answers SQL_NO_TOTAL until the last piece. It holds no data: the
// item asked for by `SELECT ... FROM TBIMGTX WHERE CID = ?` has as many bytes as its identifier
// says (decimal), byte i being ItemByte(i), and is named "item.bin". The connection string's
// DATABASE value chooses how the last piece comes:
//   exact    SQL_SUCCESS with the piece's length once the rest fits the buffer;
//   late     a rest that fills the buffer exactly still answers SQL_NO_TOTAL, the end then comes
//            as SQL_NO_DATA on the next call;
//   fail:N   call N of the item (1 = the first) fails with state 08S01.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Serves one made-up item per query, with the connection, the statement and the row each adding
// state that later calls read. Connecting stores on the Dbc how reads will end; binding stores
// pointers on the Stmt, and executing follows them to turn the identifier into a size. SQLFetch
// then moves the statement onto its single row and rewinds the read position, and repeated
// SQLGetData calls advance that position until the size is reached. Calls out of this order get an
// error state or SQL_NO_DATA. Failures are queued on the handle they happened on and read back
// through the diagnostic calls.
#define ITEM_API extern "C" __attribute__((visibility("default")))

namespace {

using Text16 = std::basic_string<SQLWCHAR>;

// Depends on the offset alone, so any piece can be produced without keeping the item. The
// product's low byte repeats every 256 bytes; the shifted terms make later blocks differ: byte 0
// is 0, while byte 256 is 0 ^ 1 ^ 0 = 1.
inline uint8_t ItemByte(uint64_t i) { return uint8_t((i * 131) ^ (i >> 8) ^ (i >> 17)); }

struct Diag {
  std::string state, message;
};

// Base of all handles, so the diagnostic calls and SQLFreeHandle can work on one without knowing
// its kind. The virtual destructor is what lets SQLFreeHandle delete through this base.
struct Handle {
  SQLSMALLINT type;
  std::vector<Diag> diags;
  explicit Handle(SQLSMALLINT t) : type(t) {}
  virtual ~Handle() = default;
};

struct Env : Handle {
  Env() : Handle(SQL_HANDLE_ENV) {}
};

struct Dbc : Handle {
  Dbc() : Handle(SQL_HANDLE_DBC) {}
  std::string mode = "exact";
  // Number of the SQLGetData call on the item that fails, counted from 1 after each fetch; read
  // only in mode "fail".
  int failAt = 0;
};

struct Stmt : Handle {
  explicit Stmt(Dbc* d) : Handle(SQL_HANDLE_STMT), dbc(d) {}
  // Not owned: item reads take the mode through it, so the connection must outlive its statements.
  Dbc* dbc;
  // The identifier's binding.
  SQLSMALLINT idType = 0;
  // The caller's buffers, kept as pointers and read only when the statement executes, so they must
  // still be valid then.
  SQLPOINTER idValue = nullptr;
  SQLLEN* idLength = nullptr;
  // rowReady: executed with a row not yet fetched. onRow: the fetched row can be read. A fetch
  // turns the first into the second, so a second fetch finds nothing.
  bool rowReady = false, onRow = false;
  // Bytes in the item, and how many of them have been handed out since the fetch.
  uint64_t size = 0, sent = 0;
  int calls = 0;
  bool nameSent = false;
};

// Handles travel as void pointers to the derived object. The cast back to Handle holds because
// Handle is the sole base of each type; another base placed before it would shift the address.
Handle* H(SQLHANDLE h) { return static_cast<Handle*>(h); }

SQLRETURN Fail(Handle* h, const char* state, const char* message) {
  h->diags.push_back({state, message});
  return SQL_ERROR;
}

// length counts characters, not bytes, or is SQL_NTS for terminated text. Anything outside ASCII
// becomes '?', so it can't pass as a digit in an identifier.
std::string Narrow(const SQLWCHAR* s, SQLINTEGER length) {
  std::string out;
  if (!s) return out;
  if (length == SQL_NTS)
    for (length = 0; s[length]; ++length) {}
  for (SQLINTEGER i = 0; i < length; ++i) out += s[i] < 128 ? char(s[i]) : '?';
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The value of `key` in an ODBC connection string (braces for values holding ';').
std::string Attribute(const std::string& in, const std::string& key) {
  size_t at = 0;
  while (at < in.size()) {
    const size_t eq = in.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = Upper(in.substr(at, eq - at));
    std::string value;
    size_t end = eq + 1;
    // In a braced value a doubled brace stands for one and a semicolon is plain text: {a}}b;c}
    // gives a}b;c. A missing closing brace takes the rest of the string.
    if (end < in.size() && in[end] == '{') {
      for (++end; end < in.size(); ++end) {
        if (in[end] == '}' && end + 1 < in.size() && in[end + 1] == '}') value += '}', ++end;
        else if (in[end] == '}') break;
        else value += in[end];
      }
      end = in.find(';', end);
    } else {
      const size_t semi = in.find(';', end);
      value = in.substr(end, semi == std::string::npos ? std::string::npos : semi - end);
      end = semi;
    }
    // The first match wins, whatever the case of the key. With no match the result is empty, which
    // SQLDriverConnectW refuses as a mode.
    if (name == Upper(key)) return value;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// Reports the full length in bytes without the terminator, even when the copy is cut, so callers
// that owe a character count divide it. With 2-byte SQLWCHAR, "item.bin" reports 16, and a 10-byte
// buffer receives "item" and the terminator.
void CopyText16(const std::string& text, SQLPOINTER out, SQLLEN bytes, SQLLEN* length) {
  if (length) *length = SQLLEN(text.size() * sizeof(SQLWCHAR));
  auto* w = static_cast<SQLWCHAR*>(out);
  if (!w || bytes < SQLLEN(sizeof(SQLWCHAR))) return;
  const size_t n = std::min(text.size(), size_t(bytes) / sizeof(SQLWCHAR) - 1);
  for (size_t i = 0; i < n; ++i) w[i] = SQLWCHAR(text[i]);
  w[n] = 0;
}

// Shared by the narrow and wide entry points; wide changes only how text answers are written.
// Lengths are in bytes for both.
SQLRETURN GetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bytes, SQLSMALLINT* length, bool wide) {
  auto text = [&](const std::string& s) {
    SQLLEN n = 0;
    if (wide) {
      CopyText16(s, value, bytes, &n);
    } else {
      n = SQLLEN(s.size());
      if (value && bytes > 0) {
        const size_t k = std::min(s.size(), size_t(bytes) - 1);
        std::memcpy(value, s.data(), k);
        static_cast<char*>(value)[k] = 0;
      }
    }
    if (length) *length = SQLSMALLINT(n);
    return SQL_SUCCESS;
  };
  switch (type) {
    case SQL_DBMS_NAME: return text("ItemTest");
    case SQL_DBMS_VER: return text("01.00.0000");
    case SQL_DRIVER_ODBC_VER: return text("03.00");
    case SQL_DRIVER_NAME: return text("item_odbc.so");
    default: break;
  }
  (void)dbc;
  // Numbers the manager may ask for: none of the features.
  if (value && bytes >= 4) std::memset(value, 0, 4);
  else if (value && bytes >= 2) std::memset(value, 0, 2);
  if (length) *length = 0;
  return SQL_SUCCESS;
}

}  // namespace

ITEM_API SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (!output) return SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV: *output = new Env; return SQL_SUCCESS;
    case SQL_HANDLE_DBC: *output = new Dbc; return SQL_SUCCESS;
    case SQL_HANDLE_STMT: *output = new Stmt(static_cast<Dbc*>(H(input))); return SQL_SUCCESS;
    default: *output = nullptr; return SQL_ERROR;
  }
}

ITEM_API SQLRETURN SQLFreeHandle(SQLSMALLINT, SQLHANDLE handle) {
  delete H(handle);
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

ITEM_API SQLRETURN SQLGetEnvAttr(SQLHENV, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  if (attribute == SQL_ATTR_ODBC_VERSION && value) *static_cast<SQLINTEGER*>(value) = SQL_OV_ODBC3;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
ITEM_API SQLRETURN SQLSetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

ITEM_API SQLRETURN SQLDriverConnectW(SQLHDBC dbc, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                     SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT) {
  auto* d = static_cast<Dbc*>(H(dbc));
  d->diags.clear();
  const std::string text = Narrow(in, inLength);
  const std::string mode = Attribute(text, "DATABASE");
  if (mode == "exact" || mode == "late") {
    d->mode = mode;
  } else if (mode.rfind("fail:", 0) == 0 && std::atoi(mode.c_str() + 5) > 0) {
    d->mode = "fail";
    d->failAt = std::atoi(mode.c_str() + 5);
  } else {
    return Fail(d, "08001", "Unknown way of serving items");
  }
  SQLLEN n = 0;
  // The connection string is handed back as the completed one, with its length in characters.
  CopyText16(text, out, SQLLEN(outMax) * SQLLEN(sizeof(SQLWCHAR)), &n);
  if (outLength) *outLength = SQLSMALLINT(n / SQLLEN(sizeof(SQLWCHAR)));
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLDisconnect(SQLHDBC) { return SQL_SUCCESS; }

ITEM_API SQLRETURN SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bytes, SQLSMALLINT* length) {
  return GetInfo(dbc, type, value, bytes, length, false);
}

ITEM_API SQLRETURN SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bytes, SQLSMALLINT* length) {
  return GetInfo(dbc, type, value, bytes, length, true);
}

ITEM_API SQLRETURN SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) { return SQL_SUCCESS; }

ITEM_API SQLRETURN SQLSetStmtAttr(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
ITEM_API SQLRETURN SQLSetStmtAttrW(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

ITEM_API SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT, SQLSMALLINT cType, SQLSMALLINT,
                                    SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN, SQLLEN* length) {
  auto* s = static_cast<Stmt*>(H(stmt));
  if (number != 1) return Fail(s, "07009", "Only the identifier is bound");
  s->idType = cType, s->idValue = value, s->idLength = length;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  auto* s = static_cast<Stmt*>(H(stmt));
  s->diags.clear();
  // Drops any earlier result first, so a refused statement leaves no old row to fetch.
  s->rowReady = s->onRow = false;
  const std::string sql = Narrow(text, length);
  if (sql.find("FROM TBIMGTX WHERE CID = ?") == std::string::npos || sql.find("CVAL") == std::string::npos)
    return Fail(s, "42000", "Only items are served");
  if (s->idType != SQL_C_WCHAR || !s->idValue || !s->idLength) return Fail(s, "07002", "No identifier bound");
  // The bound length is in bytes and Narrow wants characters. SQL_NTS must pass undivided;
  // SQL_NULL_DATA (-1) divides to 0 and gives an empty identifier, hence no row.
  const std::string id = Narrow(static_cast<SQLWCHAR*>(s->idValue),
                                *s->idLength == SQL_NTS ? SQL_NTS : SQLINTEGER(*s->idLength / SQLLEN(sizeof(SQLWCHAR))));
  // An identifier that is no number names no item: the result is empty.
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return SQL_SUCCESS;
  // The identifier is itself the size: "1000" makes an item of 1000 bytes, "0" an empty one that
  // still has a row.
  s->size = std::stoull(id);
  s->rowReady = true;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLNumResultCols(SQLHSTMT, SQLSMALLINT* count) {
  if (count) *count = 2;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT nameMax,
                                   SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                   SQLSMALLINT* nullable) {
  if (column < 1 || column > 2) return Fail(H(stmt), "07009", "No such column");
  SQLLEN n = 0;
  CopyText16(column == 1 ? "CFNAME" : "CVAL", name, SQLLEN(nameMax) * SQLLEN(sizeof(SQLWCHAR)), &n);
  if (nameLength) *nameLength = SQLSMALLINT(n / SQLLEN(sizeof(SQLWCHAR)));
  if (type) *type = column == 1 ? SQL_WVARCHAR : SQL_LONGVARBINARY;
  // A fixed upper figure for the item, so the description doesn't give away its real length.
  if (size) *size = column == 1 ? 260 : 0x7FFFFFFF;
  if (digits) *digits = 0;
  if (nullable) *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLFetch(SQLHSTMT stmt) {
  auto* s = static_cast<Stmt*>(H(stmt));
  s->diags.clear();
  if (!s->rowReady) {
    s->onRow = false;
    return SQL_NO_DATA;
  }
  s->rowReady = false, s->onRow = true;
  // The call count restarts with the row, so "fail:N" counts from each fetch.
  s->sent = 0, s->calls = 0, s->nameSent = false;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bytes,
                              SQLLEN* length) {
  auto* s = static_cast<Stmt*>(H(stmt));
  s->diags.clear();
  if (!s->onRow) return Fail(s, "24000", "No row");
  if (column == 1) {
    if (cType != SQL_C_WCHAR) return Fail(s, "HY003", "The name is read as wide text");
    if (s->nameSent) return SQL_NO_DATA;
    s->nameSent = true;
    CopyText16("item.bin", value, bytes, length);
    return SQL_SUCCESS;
  }
  if (column != 2) return Fail(s, "07009", "No such column");
  if (cType != SQL_C_BINARY) return Fail(s, "HY003", "The item is read as bytes");
  ++s->calls;
  const Dbc& d = *s->dbc;
  // Checked before any byte is copied and before the end test: sent stays put, and N may also hit
  // the call that would have answered SQL_NO_DATA.
  if (d.mode == "fail" && s->calls == d.failAt) return Fail(s, "08S01", "Communication link failure while reading the item");
  const uint64_t rest = s->size - s->sent;
  // An empty item's first call must get through to answer SQL_SUCCESS with length 0; only the next
  // one reports the end.
  if (rest == 0 && s->calls > 1) return SQL_NO_DATA;
  if (bytes < 0 || (bytes == 0 && rest > 0)) return Fail(s, "HY090", "Invalid buffer length");
  const uint64_t piece = std::min<uint64_t>(rest, uint64_t(bytes));
  auto* out = static_cast<uint8_t*>(value);
  for (uint64_t i = 0; i < piece; ++i) out[i] = ItemByte(s->sent + i);
  s->sent += piece;
  // With an 8-byte buffer, 20 bytes come as 8, 8 and 4, the last with SQL_SUCCESS. For 16 bytes
  // the second piece fills the buffer exactly: "exact" ends there with length 8, while "late"
  // answers SQL_NO_TOTAL again and the third call finds rest 0 and returns SQL_NO_DATA.
  const bool more = rest > uint64_t(bytes) || (d.mode == "late" && rest == uint64_t(bytes) && rest > 0);
  if (more) {
    if (length) *length = SQL_NO_TOTAL;
    s->diags.push_back({"01004", "String data, right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  if (length) *length = SQLLEN(piece);
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLCloseCursor(SQLHSTMT stmt) {
  auto* s = static_cast<Stmt*>(H(stmt));
  s->rowReady = s->onRow = false;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  auto* s = static_cast<Stmt*>(H(stmt));
  // Closing drops the row but keeps the binding, so the statement can execute again with a new
  // identifier in the same buffer; SQL_RESET_PARAMS does the reverse.
  if (option == SQL_CLOSE) s->rowReady = s->onRow = false;
  if (option == SQL_RESET_PARAMS) s->idType = 0, s->idValue = nullptr, s->idLength = nullptr;
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLCancel(SQLHSTMT) { return SQL_SUCCESS; }

ITEM_API SQLRETURN SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state, SQLINTEGER* native,
                                  SQLWCHAR* message, SQLSMALLINT messageMax, SQLSMALLINT* messageLength) {
  const Handle* h = H(handle);
  // Records count from 1, oldest first; running past the last one is how a caller's loop ends.
  if (!h || record < 1 || size_t(record) > h->diags.size()) return SQL_NO_DATA;
  const Diag& d = h->diags[size_t(record) - 1];
  // A state is five characters, so the buffer is taken to hold six with the terminator.
  if (state) CopyText16(d.state, state, 6 * SQLLEN(sizeof(SQLWCHAR)), nullptr);
  if (native) *native = 0;
  SQLLEN n = 0;
  CopyText16(d.message, message, SQLLEN(messageMax) * SQLLEN(sizeof(SQLWCHAR)), &n);
  if (messageLength) *messageLength = SQLSMALLINT(n / SQLLEN(sizeof(SQLWCHAR)));
  return SQL_SUCCESS;
}

ITEM_API SQLRETURN SQLGetDiagFieldW(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                    SQLPOINTER value, SQLSMALLINT, SQLSMALLINT*) {
  const Handle* h = H(handle);
  if (!h) return SQL_INVALID_HANDLE;
  // Record 0 is the header, and its record count is the one field answered.
  if (record == 0 && field == SQL_DIAG_NUMBER) {
    if (value) *static_cast<SQLINTEGER*>(value) = SQLINTEGER(h->diags.size());
    return SQL_SUCCESS;
  }
  return SQL_NO_DATA;
}
