/*
 * Looks for a newer setup of the running product, fetches it and hands it over on request.
 * pelupdate_init comes first, as it stores the product and version that the other calls copy into
 * a Job. pelupdate_update checks the recorded setup on the calling thread, then starts a worker
 * that reads the manifest and downloads what is newer. The registry record links one check to the
 * next: a setup fetched now is announced by pelupdate_query only after a later pelupdate_update
 * finds it and the manifest offers nothing newer. pelupdate_execute verifies the same record
 * again.
 */
#include "app/shell/PelUpdate.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <curl/curl.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/core/Md5Digest.h"
#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"

namespace {

// Age up to which CheckExist accepts a recorded setup: 201600 / 3600 = 56 hours.
constexpr uint32_t kValiditySeconds = 201600;
constexpr uint64_t kManifestLimit = 1u << 20;
constexpr uint64_t kSetupLimit = uint64_t(4) << 30;

// The strings have no lock, so the worker gets copies in a Job. The two flags are atomic because
// the worker and the calling thread both touch them, and logMu guards the log, which both write.
struct ModuleState {
  QString product, current, existing;
  PelUpdateRecord ready{};
  std::atomic<bool> readyFlag{false};
  std::atomic<bool> abort{false};
  std::thread worker;
  std::mutex logMu;
  FILE* log = nullptr;
};
// A std::thread still joinable when this static is destroyed ends the process through
// std::terminate, so the worker has to be joined before exit, by WaitForUpdateCheck or
// ReleaseUpdateCheckState.
ModuleState& M() {
  static ModuleState s;
  return s;
}

// Drops the line when no log is open. The flush after each line keeps the log readable up to the
// last message if the process dies.
void Log(int tag, const QString& text) {
  const QByteArray line = QString("(%1): %2\n").arg(tag).arg(text.left(4095)).toUtf8();
  std::lock_guard<std::mutex> lock(M().logMu);
  if (M().log) {
    std::fwrite(line.constData(), 1, size_t(line.size()), M().log);
    std::fflush(M().log);
  }
}

// What the worker and the calls share: copies, never the module's own strings.
struct Job {
  QString product, current, existing, address;
  PelUpdateEnv env;
};

QString RecordKey(const QString& product) { return "Software\\Corvessa\\pelupdate\\" + product; }

// The record keeps its time as a registry DWORD, so the clock is cut to its low 32 bits here for
// both writing and comparing.
uint32_t NowLow32(const PelUpdateEnv& env) {
  const int64_t now = env.unixNow ? env.unixNow() : int64_t(std::time(nullptr));
  return uint32_t(uint64_t(now));
}

// An empty result means that there is no usable folder, and both callers stop on it. A folder set
// in the environment is taken as it is, without a product subfolder.
std::filesystem::path DownloadFolder(const Job& j, bool create) {
  std::filesystem::path folder = j.env.downloadFolder;
  if (folder.empty()) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return {};
    folder = std::filesystem::path(base.toStdString()) / "pelupdate" / j.product.toStdString();
  }
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {};
  }
  return folder;
}

// Hashes in 32 KiB pieces, so a large setup is never held in memory as a whole. A file that is
// missing or cannot be read counts as a mismatch.
bool FileMatches(const std::filesystem::path& path, const uint8_t digest[16]) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  MD5_CTX ctx;
  MD5Init(&ctx);
  std::vector<char> piece(32 * 1024);
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) MD5Update(&ctx, piece.data(), uint32_t(n));
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and it must be asked before fclose.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  uint8_t d[16];
  MD5Final(d, &ctx);
  return !readError && std::memcmp(d, digest, 16) == 0;
}

// Uses the store without a null test; CheckExist has made that test before it calls this.
std::optional<QString> ReadText(const Job& j, const char* name) {
  const auto v = j.env.store->Get(reg::Scope::User, RecordKey(j.product).toStdString(), name);
  if (!v || v->type != reg::Type::Sz) return std::nullopt;
  const auto s = v->AsString();
  if (!s) return std::nullopt;
  return QString::fromStdString(*s);
}

// 1 with the version and the path of a verified setup newer than the running program; -1 else.
int CheckExist(const Job& j, QString& version, QString& path) {
  if (!j.env.store) return -1;
  const std::string key = RecordKey(j.product).toStdString();
  // Having no record is no failure, so it ends here without the clearing and logging further down.
  if (!j.env.store->KeyExists(reg::Scope::User, key)) return -1;
  const auto ver = ReadText(j, "version"), md5 = ReadText(j, "md5"), setup = ReadText(j, "setup");
  const auto time = j.env.store->Get(reg::Scope::User, key, "time");
  std::optional<uint32_t> stamp;
  if (time && time->type == reg::Type::Dword) stamp = time->AsDword();
  // Turns true only when all four values are present, the stamp is still valid, the name is plain
  // and the file has the recorded digest.
  bool kept = false;
  uint8_t digest[16];
  std::filesystem::path file;
  if (ver && md5 && md5->size() == 32 && setup && stamp) {
    const uint32_t now = NowLow32(j.env);
    // A stamp in the future counts as valid.
    const bool valid = *stamp > now || now - *stamp <= kValiditySeconds;
    if (valid) {
      Log(581, QString("[check_exist]: open registry ok, version = %1, md5 = %2, setup = %3").arg(*ver, *md5, *setup));
      const std::filesystem::path folder = DownloadFolder(j, false);
      // The name comes from the registry and is checked before it is joined, since the path
      // operator would let an absolute name replace the folder.
      if (!folder.empty() && IsPlainSetupName(*setup)) {
        file = folder / setup->toStdString();
        if (ParseDigestText(*md5, digest) && FileMatches(file, digest)) {
          kept = true;
        } else {
          Log(593, QString("[check_exist]: check md5 failed, %1").arg(QString::fromStdString(file.string())));
          std::error_code ec;
          // A bad file must go, because HttpDownloadFile appends to whatever already exists under
          // that name.
          std::filesystem::remove(file, ec);
        }
      }
    }
  }
  if (!kept) {
    j.env.store->DeleteKey(reg::Scope::User, key);
    Log(606, "[check_exist]: clear all");
    return -1;
  }
  // From here on ver, file and digest are known to be set, as kept implies them. A record that is
  // not newer than the running program gives -1 but is not deleted.
  if (!VersionOlder(j.current, *ver)) return -1;
  if (!FileMatches(file, digest)) return -1;
  const QString p = QString::fromStdString(file.string());
  Log(619, QString("[check_exist]: ok, %1").arg(p));
  version = *ver;
  path = p;
  return 1;
}

// ---- Transfers ------------------------------------------------------------------------------

struct Transfer {
  std::string* body = nullptr;  // manifest
  FILE* file = nullptr;         // setup
  // Both count the bytes of one request; what a resumed file already held is not included.
  uint64_t limit = 0, received = 0;
  bool overLimit = false;
  CURL* curl = nullptr;
};

// Returning less than n makes libcurl end the transfer with a write error. The limit is tested
// before anything is stored, so a manifest of exactly 1048576 bytes passes and one more byte stops
// it.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->received + n > t->limit) {
    t->overLimit = true;
    return 0;
  }
  t->received += n;
  if (t->body) t->body->append(data, n);
  if (t->file && std::fwrite(data, 1, n, t->file) != n) return 0;
  return n;
}

// A non-zero result makes libcurl abort. It also calls this while no data arrives, so
// ReleaseUpdateCheckState can end a stalled transfer.
int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return M().abort.load() ? 1 : 0; }

// The handle keeps a pointer to t, which must therefore outlive it. The caller owns the handle and
// cleans it up.
CURL* NewHandle(const QString& url, const PelUpdateEnv& env, Transfer& t) {
  CURL* c = curl_easy_init();
  if (!c) return nullptr;
  t.curl = c;
  // libcurl copies string options, so this buffer may go out of scope before the transfer runs.
  const QByteArray u = url.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, u.constData());
  // Transfers run on the worker thread, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "pelupdate");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status then fails the status tests of the callers.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!env.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, env.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without this libcurl never calls OnProgress, and the abort flag would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  return c;
}

bool GetHttpFile(const QString& url, const PelUpdateEnv& env, std::string& body) {
  Transfer t;
  t.body = &body;
  t.limit = kManifestLimit;
  bool ok = false;
  if (CURL* c = NewHandle(url, env, t)) {
    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The server has to state a length and deliver exactly that many bytes. A reply without
    // Content-Length leaves length at -1 and is refused, even if its status is 200.
    ok = rc == CURLE_OK && code == 200 && length > 0 && uint64_t(length) == body.size();
    curl_easy_cleanup(c);
  }
  Log(ok ? 75 : 78, QString("[get_http_file]: %1, url = %2").arg(QString(ok ? "ok" : "failed"), url));
  return ok;
}

// One request appending to the open file, continuing at `from` when it is above 0.
CURLcode Fetch(const QString& url, const PelUpdateEnv& env, FILE* f, long from, bool& ok) {
  Transfer t;
  t.file = f;
  t.limit = kSetupLimit;
  CURL* c = NewHandle(url, env, t);
  if (!c) return CURLE_FAILED_INIT;
  // Asks for the bytes from this offset on. If the server answers with the whole file instead,
  // libcurl reports CURLE_RANGE_ERROR, on which HttpDownloadFile starts over.
  if (from > 0) curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, curl_off_t(from));
  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Status 206 is accepted only for a continued request. The result code is returned separately
  // because the caller needs it to decide on the second attempt.
  ok = rc == CURLE_OK && (code == 200 || (code == 206 && from > 0)) && length > 0;
  curl_easy_cleanup(c);
  return rc;
}

// Continues a file already present under this name, for instance one left by a run that ended in
// mid-transfer. On failure, an abort included, the file is removed.
bool HttpDownloadFile(const QString& url, const std::filesystem::path& path, const PelUpdateEnv& env) {
  bool ok = false;
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f) {
    // The initial position of a stream opened for appending is implementation-defined, so it is
    // moved to the end before ftell gives the length.
    std::fseek(f, 0, SEEK_END);
    const long have = std::ftell(f);
    // A server that does not continue at the file's length sends the file anew.
    if (Fetch(url, env, f, have, ok) == CURLE_RANGE_ERROR && have > 0) {
      // The flush comes first so that no buffered bytes reach the file after it has been cut to
      // zero.
      if (std::fflush(f) == 0 && ftruncate(fileno(f), 0) == 0 && std::fseek(f, 0, SEEK_SET) == 0)
        Fetch(url, env, f, 0, ok);
    }
    // Closing writes the last buffered bytes, so a full disk may show up only here.
    if (std::fclose(f) != 0) ok = false;
  }
  const QString file = QString::fromStdString(path.string());
  if (ok) {
    Log(151, QString("[http_download_file]: ok, file = %1, url = %2").arg(file, url));
  } else {
    Log(155, QString("[http_download_file]: failed, file = %1, url = %2").arg(file, url));
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return ok;
}

// Refuses a bad digest text or setup name before any network access. The record is written last,
// after the digest has matched, so an interrupted download leaves none for its file.
void DownloadFile(const Job& j, const QString& setup, const QString& newVersion, const QString& md5,
                  const QString& base) {
  uint8_t digest[16];
  if (!ParseDigestText(md5, digest) || !IsPlainSetupName(setup)) return;
  const std::filesystem::path folder = DownloadFolder(j, true);
  if (folder.empty()) return;
  const std::filesystem::path path = folder / setup.toStdString();
  if (!HttpDownloadFile(base + setup, path, j.env)) return;
  if (!FileMatches(path, digest)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    Log(307, "[download_file]: bad md5");
    return;
  }
  // The time stored here starts the validity period that CheckExist measures. Without a store the
  // file stays on disk but is not recorded.
  const int rc = j.env.store ? j.env.store->SetValues(reg::Scope::User, RecordKey(j.product).toStdString(),
                                                      {{"version", reg::Value::String(newVersion.toStdString())},
                                                       {"md5", reg::Value::String(md5.toStdString())},
                                                       {"setup", reg::Value::String(setup.toStdString())},
                                                       {"time", reg::Value::Dword(NowLow32(j.env))}})
                             : -1;
  if (rc != 0) Log(316, "[download_file]: failed to create registry");
  else Log(324, "[download_file]: finished");
}

// Runs on the worker thread and works on its own Job; of the module state it sets only readyFlag,
// besides the log and the abort flag used further down.
void UpdateUrl(const Job& j) {
  Log(390, QString("[update_url]: url = %1, curversion = %2").arg(j.address, j.current));
  const qsizetype slash = j.address.lastIndexOf('/');
  if (slash < 0) return;
  // Setup names are relative to the manifest: an address ending in a/b/list.xml gives a base
  // ending in a/b/.
  const QString base = j.address.left(slash + 1);
  std::string body;
  if (!GetHttpFile(j.address, j.env, body)) {
    Log(404, "[update_url]: error");
    return;
  }
  // Cuts the text at the first zero byte, so the parser sees nothing behind a terminator the
  // server may have sent.
  body.resize(strnlen(body.data(), body.size()));
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) {
    Log(425, "[update_url]: failed to load xml");
    return;
  }
  QString ver, md5, setup, updSetup, updMd5;
  const pugi::xml_node root = doc.child("version");
  if (root) {
    ver = QString::fromUtf8(root.attribute("ver").value());
    md5 = QString::fromUtf8(root.attribute("md5").value());
    setup = QString::fromUtf8(root.attribute("setup").value());
    if (ver.isEmpty() || md5.size() != 32 || setup.isEmpty()) {
      Log(468, QString("[update_url]: error, newver = %1, wholesetup = %2").arg(ver, setup));
      return;
    }
    if (!VersionOlder(j.current, ver)) {
      Log(473, QString("[update_url]: need not, curversion = %1, newVer = %2").arg(j.current, ver));
      return;
    }
    // Looks for a setup made for the running version. With 3.2.1 running, a child whose ver is
    // 3.2.* fits. Later matches overwrite earlier ones, so the last one wins.
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      const QString p = QString::fromUtf8(n.attribute("ver").value());
      const QString m = QString::fromUtf8(n.attribute("md5").value());
      const QString s = QString::fromUtf8(n.attribute("setup").value());
      if (!p.isEmpty() && VersionPatternMatches(p, j.current) && m.size() == 32 && !s.isEmpty())
        updSetup = s, updMd5 = m;
    }
  } else {
    Log(518, QString("[update_url]: error, wholesetup = %1, newver = %2").arg(setup, ver));
    return;
  }
  if (!j.existing.isEmpty()) {
    if (!VersionOlder(j.existing, ver)) {
      // pelupdate_update filled the ready record before it started this thread, so setting the
      // flag is enough to let pelupdate_query hand it out.
      M().readyFlag.store(true);
      Log(527, QString("[update_url]: need not, existversion = %1, newver = %2").arg(j.existing, ver));
      return;
    }
    // The recorded setup is older than the offer, so its record goes before the download. If that
    // download fails, no record is left.
    if (j.env.store) j.env.store->DeleteKey(reg::Scope::User, RecordKey(j.product).toStdString());
  }
  if (!VersionOlder(j.current, ver)) {
    Log(538, QString("[update_url]: need not, curversion = %1, newver = %2").arg(j.current, ver));
    return;
  }
  // A setup matched to the running version takes precedence over the whole setup named at the
  // root.
  if (!updSetup.isEmpty() && updMd5.size() == 32) {
    Log(549, QString("[update_url]: update setup, setup = %1, newver = %2").arg(updSetup, ver));
    DownloadFile(j, updSetup, ver, updMd5, base);
  } else {
    Log(544, QString("[update_url]: whole setup, setup = %1, newver = %2").arg(setup, ver));
    DownloadFile(j, setup, ver, md5, base);
  }
}

// Called on the caller's thread, never by the worker. The environment is copied too, but its store
// remains a shared pointer and must outlive the worker.
Job CurrentJob() {
  Job j;
  j.product = M().product;
  j.current = M().current;
  j.existing = M().existing;
  j.env = ThePelUpdateEnv();
  return j;
}

// Does nothing when no worker was started or it has been joined already, so it can be called
// repeatedly.
void JoinWorker() {
  if (M().worker.joinable()) M().worker.join();
}

}  // namespace

PelUpdateEnv& ThePelUpdateEnv() {
  static PelUpdateEnv env;
  return env;
}

// Compares dot-separated fields as numbers, so 1.9 is older than 1.10. If the shared fields are
// equal, the longer version is newer: 1.2 is older than 1.2.0. Equal versions give false.
bool VersionOlder(const QString& a, const QString& b) {
  const QStringList x = a.split('.'), y = b.split('.');
  // Reads leading digits only: "3b" counts as 3, and a field that is empty or starts with a letter
  // counts as 0.
  auto number = [](const QString& s) {
    uint32_t v = 0;
    for (QChar c : s) {
      if (c < '0' || c > '9') break;
      v = v * 10 + uint32_t(c.unicode() - '0');
    }
    return v;
  };
  const qsizetype n = std::min(x.size(), y.size());
  for (qsizetype i = 0; i < n; ++i) {
    const uint32_t p = number(x[i]), q = number(y[i]);
    if (p != q) return p < q;
  }
  return y.size() > x.size();
}

// The pattern has to cover the whole version; '?' stands for one character and '*' for any run,
// even an empty one.
bool VersionPatternMatches(const QString& pattern, const QString& version) {
  // Iterative wildcard match with one back-track point for the last '*'.
  qsizetype p = 0, v = 0, star = -1, mark = 0;
  while (v < version.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == version[v])) {
      ++p, ++v;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = v;
    } else if (star >= 0) {
      p = star + 1;
      v = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Takes exactly 32 hex digits in either case. On false, out may already be partly written.
bool ParseDigestText(const QString& text, uint8_t out[16]) {
  if (text.size() != 32) return false;
  auto nibble = [](QChar c) -> int {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
  };
  for (int i = 0; i < 16; ++i) {
    const int h = nibble(text[2 * i]), l = nibble(text[2 * i + 1]);
    if (h < 0 || l < 0) return false;
    // The first digit is the high half: "3f" gives 3 * 16 + 15 = 63.
    out[i] = uint8_t(h << 4 | l);
  }
  return true;
}

// A zero character is refused as well, since C functions such as fopen would end the name there.
bool IsPlainSetupName(const QString& name) {
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
         !name.contains(QChar(0));
}

void pelupdate_init(const char16_t* product, const char* version) {
  // The worker must be gone before the state is reset. This waits for it to finish by itself, as
  // abort is not raised here.
  JoinWorker();
  ModuleState& m = M();
  m.ready = {};
  m.readyFlag.store(false);
  // ReleaseUpdateCheckState leaves abort set; without this reset each later transfer would stop at
  // once.
  m.abort.store(false);
  m.existing.clear();
  m.product = QString::fromUtf16(product ? product : u"");
  m.current = QString::fromUtf8(version ? version : "");
  {
    std::lock_guard<std::mutex> lock(m.logMu);
    if (m.log) std::fclose(m.log), m.log = nullptr;
    std::filesystem::path folder = ThePelUpdateEnv().logFolder;
    if (folder.empty()) {
      const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      if (!docs.isEmpty()) folder = std::filesystem::path(docs.toStdString()) / m.product.toStdString();
    }
    const std::filesystem::path file = folder / "pelupdate.log";
    std::error_code ec;
    // Logging is on only if pelupdate.log already exists as a regular file. Opening it with "w"
    // empties it at each start.
    if (!folder.empty() && std::filesystem::is_regular_file(file, ec)) m.log = std::fopen(file.c_str(), "w");
  }
  // Must stay outside the block above: Log takes the same non-recursive mutex and would deadlock.
  Log(692, QString("[pelupdate_init]: %1, %2").arg(m.product, m.current));
}

void pelupdate_update(const char16_t* address) {
  const QString a = address ? QString::fromUtf16(address) : QString();
  Log(657, QString("[pelupdate_update]: %1").arg(a));
  if (!address || a.startsWith('0') || a.isEmpty()) return;
  Job j = CurrentJob();
  QString version, path;
  if (CheckExist(j, version, path) == 1) {
    // Fills the record but does not announce it; the worker sets readyFlag once the manifest has
    // shown that nothing newer is offered.
    M().existing = version;
    win::U16Copy(M().ready.version, 32, version.toStdU16String());
    win::U16Copy(M().ready.setup, 260, path.toStdU16String());
  }
  static std::once_flag curlOnce;
  std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
  // The job was copied before CheckExist ran, so the version found there has to be added.
  j.existing = M().existing;
  j.address = a;
  // Assigning to a std::thread that is still joinable would call std::terminate.
  JoinWorker();
  M().worker = std::thread([j = std::move(j)] { UpdateUrl(j); });
}

// Gives an empty record until the worker has set readyFlag.
void pelupdate_query(PelUpdateRecord* record) {
  if (!record) return;
  *record = {};
  if (M().readyFlag.load()) *record = M().ready;
}

// Does not depend on readyFlag: the record and the file's digest are checked afresh right before
// opening.
void pelupdate_execute() {
  Job j = CurrentJob();
  QString version, path;
  if (CheckExist(j, version, path) != 1) return;
  Log(641, QString("[pelupdate_execute]: begin to execute, %1").arg(path));
  // The verified setup goes to the desktop's opener; it is never started as a program here.
  const bool opened = j.env.openFile ? j.env.openFile(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  if (!opened) return;
  Log(646, QString("[pelupdate_execute]: execute ok, %1").arg(path));
  // Once opened, the setup is not offered again. If the opener fails, the record stays for another
  // try.
  if (j.env.store) j.env.store->DeleteKey(reg::Scope::User, RecordKey(j.product).toStdString());
}

void WaitForUpdateCheck() { JoinWorker(); }

// Abort is raised before the join, which would otherwise last until the transfer had finished. The
// log is closed only after the worker, which writes to it, has ended.
void ReleaseUpdateCheckState() {
  M().abort.store(true);
  JoinWorker();
  M().product.clear();
  std::lock_guard<std::mutex> lock(M().logMu);
  if (M().log) std::fclose(M().log), M().log = nullptr;
}
