/*
 * Turns messages into single stamped lines and sends each to the open log file or, failing that,
 * to standard error. The printing functions format into a fixed stack buffer and all end in
 * WriteLine, which picks the destination and the stamp. Writers take no lock: they load the file
 * pointer atomically, while the functions that open or close the file hold g_openMutex. The flag
 * word decides which message classes pass and which stamp is used, and is changed only by atomic
 * operations.
 */
#include "sdk/base/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"

extern "C" const char* DllPrefix();

std::atomic<uint32_t> g_privateFlag{0};

namespace {

constexpr size_t kBufSize = 2048;

// Once open, the log file stays open for the rest of the process.
std::atomic<FILE*> g_logFile{nullptr};
std::mutex g_openMutex;  // serialises the openers, never the writers
// Zero point of the elapsed-time stamps. LogStartupProbe sets it before it publishes the file;
// Nembra_log_File leaves it alone and switches wall-clock stamps on instead.
std::atomic<uint64_t> g_timeBaseMs{0};

unsigned ThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }

// Debugger output has a listener only when a log level asks for it or a debugger is attached;
// otherwise standard error of the host stays quiet, as debugger output is invisible unread.
bool DebugOutputWanted() {
  if (PrivateFlags() & LogLevelBits) return true;
  // Asked once and kept for the life of the process, so /proc is not read again for every line.
  static const bool traced = TracerAttached();
  return traced;
}

// One line: to the file with a flush, or to standard error in one write.
int WriteLine(const char* m) {
  const unsigned tid = ThreadId();
  // The acquire pairs with the release store of the openers: a thread that sees the file also sees
  // the time base and flags set before it.
  if (FILE* f = g_logFile.load(std::memory_order_acquire)) {
    if (PrivateFlags() & LogWallClock) {
      const win::WallTime w = win::LocalWallTime();
      fprintf(f, "[%02d%02d %02d:%02d:%02d.%03d][%u]%s%s", w.month, w.day, w.hour, w.minute, w.second,
              w.millisecond, tid, m, "\n");
    } else {
      // Elapsed milliseconds cut to 32 bits, so the stamp wraps after about 49.7 days. 3725004 ms
      // prints as 01:02:05.004.
      const uint32_t e = static_cast<uint32_t>(win::DefaultClock().NowMs() - g_timeBaseMs.load());
      fprintf(f, "[%02u:%02u:%02u.%03u][%u]%s%s", e / 3600000, e / 60000 % 60, e / 1000 % 60, e % 1000, tid, m,
              "\n");
    }
    return fflush(f);
  }
  if (!DebugOutputWanted()) return 0;
  const uint32_t c = static_cast<uint32_t>(win::DefaultClock().NowMs());
  char line[kBufSize];
  const int n = snprintf(line, sizeof line, "#:[%u:%02u:%02u.%03u][%u]%s\n", c / 3600000, c / 60000 % 60,
                         c / 1000 % 60, c % 1000, tid, m);
  if (n < 0) return 0;
  size_t len = static_cast<size_t>(n);
  // snprintf returns the length it wanted, not the length it stored. For n = 3000, len becomes
  // 2047 and byte 2046 is overwritten with the line break; the terminator is not written out.
  if (len >= sizeof line) {  // cut: keep the line break so lines stay apart
    len = sizeof line - 1;
    line[len - 1] = '\n';
  }
  ssize_t ignored = write(STDERR_FILENO, line, len);
  (void)ignored;
  return 0;
}

// The class masks nest: the verbose bit is in all three and the debug bit also turns errors on.
// Level 0 passes whatever the flags say, and anything above 2 counts as verbose.
bool ClassOn(uint32_t level) {
  switch (level) {
    case 0: return true;
    case 1: return LogErrorOn();
    case 2: return LogDebugOn();
    default: return LogVerboseOn();
  }
}

uint8_t LevelLogV(uint32_t level, const char* format, va_list args) {
  if (!format || !ClassOn(level)) return 0;
  // Narrowed to a byte: a failed flush (EOF, -1) becomes 255. A filtered message returns 0, just
  // as a written one does.
  return static_cast<uint8_t>(LogFormatV(format, args));
}

// Strips a shared-object tail (".so", ".so.31", ".so.31.2") from a file name; npos when the
// name has none.
size_t SharedObjectTail(const std::string& name) {
  // Tries the last ".so" first and moves left until only ".digits" groups follow it:
  // "libnembra.so.31.2" gives 9. A match at position 0 is refused, which also keeps pos - 1 from
  // wrapping.
  for (size_t pos = name.rfind(".so"); pos != std::string::npos && pos > 0; pos = name.rfind(".so", pos - 1)) {
    size_t i = pos + 3;
    bool ok = true;
    while (i < name.size() && ok) {
      if (name[i] != '.' || i + 1 >= name.size() || name[i + 1] < '0' || name[i + 1] > '9') {
        ok = false;
        break;
      }
      ++i;
      while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    }
    if (ok) return pos;
  }
  return std::string::npos;
}

}  // namespace

void PrivateFlagOr(uint32_t bits) { g_privateFlag.fetch_or(bits); }

void PrivateFlagClear(uint32_t bits) { g_privateFlag.fetch_and(~bits); }

void PrivateFlagPut(uint32_t value, uint32_t bits) {
  uint32_t old = g_privateFlag.load();
  // A failed exchange reloads old, so the new word is rebuilt from the current value. Bits of
  // value outside the mask are set too: 0x300 with mask 0x100 over 0x8000 gives 0x8300.
  while (!g_privateFlag.compare_exchange_weak(old, value | (old & ~bits))) {
  }
}

uint32_t PrivateFlagSetLevel(uint32_t levelBit, uint32_t extraSet, uint32_t extraClear) {
  uint32_t old = g_privateFlag.load();
  // Clearing comes before setting, so a bit named in both extraSet and extraClear ends up set.
  while (!g_privateFlag.compare_exchange_weak(old, ((old & ~(LogLevelBits | extraClear)) | levelBit | extraSet))) {
  }
  return old;
}

int LogFormatV(const char* format, va_list args) {
  char m[kBufSize];
  // A format failure gives an empty line instead of an uninitialised buffer. On standard error the
  // stamp shares a buffer of the same size, so a long message may be cut a second time there.
  if (vsnprintf(m, sizeof m, format, args) < 0) m[0] = '\0';
  return WriteLine(m);
}

void LogPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatV(format, args);
  va_end(args);
}

// The text reaches the printf calls only as a %s argument, so percent signs in it are harmless.
// Null logs an empty line.
int LogRaw(const char* text) { return WriteLine(text ? text : ""); }

int LogRawFormat(const char* format, ...) {
  char m[kBufSize];
  va_list args;
  va_start(args, format);
  if (vsnprintf(m, sizeof m, format, args) < 0) m[0] = '\0';
  va_end(args);
  return LogRaw(m);
}

void LogApiCall(const char* name, const char* format, ...) {
  char a[kBufSize];
  va_list args;
  va_start(args, format);
  if (vsnprintf(a, sizeof a, format, args) < 0) a[0] = '\0';
  va_end(args);
  // Swaps the part before the first underscore for the library's prefix: "Kestrix_put_Speed" keeps
  // "_put_Speed". A name without an underscore is logged as it is.
  if (const char* u = strchr(name, '_'))
    LogPrint("%s%s: arg = (%s)", DllPrefix(), u, a);
  else
    LogPrint("%s: arg = (%s)", name, a);
}

// Declared with the C interface's barrier (ExportsCommon.h).
void LogBarrier(const char* what) {
  if (LogErrorOn()) LogPrint("%s: %s", "exception", what ? what : "");
}

std::string LibrarySiblingPath(const std::string& libraryPath, const std::string& ext) {
  // Only the file name is searched for a tail, so dots in folders do not count:
  // "/opt/v1.2/libnembra.so.31" with "alog" gives "/opt/v1.2/libnembra.alog".
  const size_t slash = libraryPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = libraryPath.substr(nameStart);
  size_t cut = SharedObjectTail(name);
  if (cut == std::string::npos) cut = name.rfind('.');
  if (cut == std::string::npos) return {};
  return libraryPath.substr(0, nameStart + cut) + "." + ext;
}

bool LogStartupProbe(const std::string& libraryPath) {
  static const char* const kSuffixes[] = {"",   "a",  "g",  "l",   "ag",  "al",  "ga",  "gl",
                                          "la", "lg", "agl", "alg", "gal", "gla", "lag", "lga"};
  std::lock_guard<std::mutex> lock(g_openMutex);
  if (g_logFile.load()) return false;
  for (const char* s : kSuffixes) {
    const std::string path = LibrarySiblingPath(libraryPath, std::string(s) + "log");
    if (path.empty()) return false;
    // Opening for writing would create the file, so a missing one is skipped first. The first
    // suffix in table order that exists and opens wins; without an "a" in the suffix its old
    // content is dropped.
    if (access(path.c_str(), F_OK) != 0) continue;
    const bool append = strchr(s, 'a') != nullptr;
    FILE* f = fopen(path.c_str(), append ? "a" : "w");
    if (!f) continue;
    const uint32_t set = (strchr(s, 'g') ? LogTrace : 0) | (strchr(s, 'l') ? LogWallClock : 0) | LogVerbose;
    // Clears the other levels and the two options before setting the new ones, while unrelated
    // switches such as UseSimd survive.
    uint32_t old = g_privateFlag.load();
    while (!g_privateFlag.compare_exchange_weak(
        old, set | (old & ~(LogError | LogDebug | LogTrace | LogWallClock)))) {
    }
    g_timeBaseMs = win::DefaultClock().NowMs();
    g_logFile.store(f, std::memory_order_release);
    return true;
  }
  return false;
}

void LogResetForTest() {
  std::lock_guard<std::mutex> lock(g_openMutex);
  // No other thread may be logging here: a writer holds no lock and could still be using the
  // pointer being closed.
  if (FILE* f = g_logFile.exchange(nullptr)) fclose(f);
  g_timeBaseMs = 0;
  g_privateFlag = 0;
}

NEMBRA_EXPORT HRESULT DllputPrivateFlag(uint32_t value, uint32_t bits) {
  PrivateFlagPut(value, bits);
  return S_OK;
}

NEMBRA_EXPORT uint32_t DllgetPrivateFlag() { return PrivateFlags(); }

NEMBRA_EXPORT HRESULT Nembra_log_Level(uint32_t level) {
  uint32_t bit;
  switch (level) {
    case 0: bit = 0; break;
    case 1: bit = LogError; break;
    case 2: bit = LogDebug; break;
    case 3:
    case 4: bit = LogVerbose; break;
    default: return E_INVALIDARG;
  }
  // Only the level bits are compared, so S_FALSE means exactly this level was already in force.
  // Levels 3 and 4 are the same.
  const uint32_t before = PrivateFlagSetLevel(bit) & LogLevelBits;
  return before == bit ? S_FALSE : S_OK;
}

NEMBRA_EXPORT HRESULT Nembra_log_File(const char16_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(g_openMutex);
  if (g_logFile.load()) return E_UNEXPECTED;
  const std::string p = win::Utf16ToUtf8(path);
  FILE* f = fopen(p.c_str(), "w");
  if (!f) {
    switch (errno) {
      case ENOENT:
      case EEXIST:
      case EINVAL: return E_INVALIDARG;
      case EACCES: return E_ACCESSDENIED;
      default: return E_FAIL;
    }
  }
  // Set before the file is published, so its first line already carries a wall-clock stamp. The
  // level bits stay as they were.
  PrivateFlagOr(LogWallClock);
  g_logFile.store(f, std::memory_order_release);
  return S_OK;
}

NEMBRA_EXPORT uint8_t Nembra_log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const uint8_t r = LevelLogV(level, format, args);
  va_end(args);
  return r;
}

// A variadic function cannot pass its arguments on to another one, so the second name is an alias
// of the same code.
NEMBRA_EXPORT uint8_t Dlllog(uint32_t level, const char* format, ...) __attribute__((alias("Nembra_log")));

NEMBRA_EXPORT uint8_t Nembra_log_str(uint32_t level, const char* text) {
  if (!text || !ClassOn(level)) return 0;
  return static_cast<uint8_t>(LogRaw(text));
}

NEMBRA_EXPORT uint8_t Dlllogstr(uint32_t level, const char* text) __attribute__((alias("Nembra_log_str")));

// The kernel reports the tracer's process id in the status file, 0 for none. An unreadable file
// counts as no tracer.
bool TracerAttached() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  long pid = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "TracerPid: %ld", &pid) == 1) break;
  fclose(f);
  return pid != 0;
}
