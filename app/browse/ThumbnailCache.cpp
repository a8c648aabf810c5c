#include "app/browse/ThumbnailCache.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/Md5Digest.h"
#include "platform/ui/Message.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Utf.h"

namespace browse {

namespace {

std::string CacheNative(const QString& path) { return QFile::encodeName(path).toStdString(); }

void PutU16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void PutHeader(std::string& out, const Thumbnail& t, uint16_t kind, int32_t sw, int32_t sh, uint32_t bits) {
  PutU32(out, 40);
  PutU32(out, uint32_t(t.width));
  PutU32(out, uint32_t(t.height));
  PutU16(out, uint16_t(kind | 1));
  PutU16(out, 24);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, uint32_t(sw));
  PutU32(out, uint32_t(sh));
  PutU32(out, bits);
  PutU32(out, 0);
}

// One header and its rows at `at`; false when the bytes run out or a size lies outside 1..box.
bool ParseCachePart(const uint8_t* data, size_t size, size_t* at, int box, Thumbnail* t, const uint8_t** header) {
  if (size - *at < kCacheHeaderBytes) return false;
  const uint8_t* h = data + *at;
  const int64_t w = int32_t(GetU32(h + 4)), ht = int32_t(GetU32(h + 8));
  if (w < 1 || ht < 1 || w > box || ht > box) return false;
  const uint64_t bytes = uint64_t(ThumbStride(w)) * uint64_t(ht);
  *at += kCacheHeaderBytes;
  if (uint64_t(size - *at) < bytes) return false;
  t->width = int32_t(w);
  t->height = int32_t(ht);
  t->bits.assign(data + *at, data + *at + bytes);
  *at += size_t(bytes);
  *header = h;
  return true;
}

int64_t CacheNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

std::string EncodeThumbnailCache(const std::u16string& path, const Thumbnail& large, const Thumbnail& small, uint16_t kind,
                                 int32_t sw, int32_t sh, uint32_t bits) {
  std::string out;
  out.reserve(kCachePathBytes + 2 * kCacheHeaderBytes + large.bits.size() + small.bits.size());
  for (size_t i = 0; i < kCachePathUnits; ++i) PutU16(out, i < path.size() && i < kCachePathUnits - 1 ? uint16_t(path[i]) : 0);
  PutHeader(out, large, kind, sw, sh, bits);
  out.append(reinterpret_cast<const char*>(large.bits.data()), large.bits.size());
  PutHeader(out, small, kind, sw, sh, bits);
  out.append(reinterpret_cast<const char*>(small.bits.data()), small.bits.size());
  return out;
}

bool ParseThumbnailCache(const uint8_t* data, size_t size, const std::u16string* expectedPath, int largeBox, int smallBox,
                         CacheContents* out) {
  if (!data || size < kCachePathBytes) return false;
  std::u16string stored;
  for (size_t i = 0; i < kCachePathUnits; ++i) {
    const char16_t c = char16_t(GetU16(data + 2 * i));
    if (!c) break;
    stored.push_back(c);
  }
  if (stored.size() >= kCachePathUnits) return false;  // no terminator inside the field
  if (expectedPath && stored != *expectedPath) return false;
  size_t at = kCachePathBytes;
  auto large = std::make_unique<Thumbnail>(), small = std::make_unique<Thumbnail>();
  const uint8_t* h1 = nullptr;
  const uint8_t* h2 = nullptr;
  if (!ParseCachePart(data, size, &at, largeBox, large.get(), &h1)) return false;
  if (!ParseCachePart(data, size, &at, smallBox, small.get(), &h2)) return false;
  out->path = std::move(stored);
  out->large = std::move(large);
  out->small = std::move(small);
  out->kindField = GetU16(h1 + 12);
  out->sourceWidth = int32_t(GetU32(h1 + 24));
  out->sourceHeight = int32_t(GetU32(h1 + 28));
  out->sourceBitCount = GetU32(h1 + 32);
  return true;
}

bool CachePathUnits(const QString& source, std::u16string* units) {
  // A name whose bytes were not UTF-8 reads back with replacement characters: its exact units
  // are unknown.
  if (source.contains(QChar(0xFFFD))) return false;
  const QByteArray native = QFile::encodeName(source);
  const auto strict = win::Utf8ToUtf16Strict(std::string_view(native.constData(), size_t(native.size())));
  if (!strict || strict->size() > kCachePathUnits - 1) return false;
  if (win::Utf16ToUtf8(*strict) != std::string_view(native.constData(), size_t(native.size()))) return false;
  *units = *strict;
  return true;
}

bool ThumbnailCachePath(const QString& cacheRoot, const QString& source, CacheVolumeTest& volumes, QString* out) {
  std::u16string units;
  if (cacheRoot.isEmpty() || !source.startsWith('/') || !CachePathUnits(source, &units)) return false;
  if (!volumes.IsFixed(source)) return false;
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t c : units) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes.data(), uint32_t(bytes.size()));
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  QString name = cacheRoot + QString::asprintf("%02x/", digest[0]);
  for (int i = 1; i < 16; ++i) name += QString::asprintf("%02x", digest[i]);
  *out = name;
  return true;
}

bool ReadThumbnailCache(BrowseModule& module, BrowseItem& item) {
  struct stat st {};
  if (item.IsShortcut() && ::lstat(CacheNative(item.Path()).c_str(), &st) != 0) return false;
  if (::stat(CacheNative(item.Source()).c_str(), &st) != 0) return false;
  const int64_t modified = CacheNs(st.st_mtim), changed = CacheNs(st.st_ctim);
  item.sourceTime.store(modified);
  QString cachePath;
  if (!ThumbnailCachePath(module.CacheRoot(), item.Source(), module.VolumeTest(), &cachePath)) return false;
  std::u16string units;
  CachePathUnits(item.Source(), &units);
  const std::string native = CacheNative(cachePath);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A copy with an old modification time still has a new status-change time: the later of the
  // two decides whether the cache file is fresh.
  bool valid = false;
  CacheContents contents;
  struct stat cs {};
  const size_t most = kCachePathBytes + 2 * kCacheHeaderBytes + ThumbStride(module.layout.largeBox) * size_t(module.layout.largeBox) +
                      ThumbStride(module.layout.smallBox) * size_t(module.layout.smallBox);
  if (::fstat(fd, &cs) == 0 && CacheNs(cs.st_mtim) > std::max(modified, changed) && uint64_t(cs.st_size) <= most) {
    std::vector<uint8_t> bytes(size_t(cs.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    valid = got == bytes.size() &&
            ParseThumbnailCache(bytes.data(), bytes.size(), &units, module.layout.largeBox, module.layout.smallBox, &contents);
  }
  ::close(fd);
  if (!valid) {
    ::unlink(native.c_str());
    return false;
  }
  item.sourceWidth.store(contents.sourceWidth, std::memory_order_relaxed);
  item.sourceHeight.store(contents.sourceHeight, std::memory_order_relaxed);
  item.sourceBitCount.store(contents.sourceBitCount, std::memory_order_relaxed);
  const uint16_t kind = contents.kindField != 1 ? uint16_t(contents.kindField & ~1u) : item.kind.load();
  item.Publish(std::move(contents.large), std::move(contents.small), kind);
  return true;
}

bool WriteThumbnailCache(BrowseModule& module, BrowseItem& item, ThumbnailMaker::Result& made) {
  const bool any = made.large || made.small;
  std::string bytes;
  QString cachePath;
  if (made.large && made.small && ThumbnailCachePath(module.CacheRoot(), item.Source(), module.VolumeTest(), &cachePath)) {
    std::u16string units;
    CachePathUnits(item.Source(), &units);
    bytes = EncodeThumbnailCache(units, *made.large, *made.small, made.kind, item.sourceWidth.load(), item.sourceHeight.load(),
                                 item.sourceBitCount.load());
  }
  item.Publish(std::move(made.large), std::move(made.small), made.kind);
  if (!bytes.empty()) {
    // The bucket is made on first use; a file that cannot be written leaves the thumbnails in memory.
    const QString bucket = cachePath.left(cachePath.lastIndexOf('/'));
    if (QDir().mkpath(bucket)) win::WriteFileAtomic(CacheNative(cachePath), bytes, win::FileSync::WhenReplacing);
  }
  if (!any) return false;
  return true;
}

void CheckCacheFile(const QString& path) {
  const std::string native = CacheNative(path);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t field[kCachePathBytes];
  size_t got = 0;
  while (got < sizeof field) {
    const ssize_t r = ::read(fd, field + got, sizeof field - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  bool keep = false;
  if (got == sizeof field) {
    std::u16string stored;
    for (size_t i = 0; i < kCachePathUnits && (field[2 * i] || field[2 * i + 1]); ++i)
      stored.push_back(char16_t(GetU16(field + 2 * i)));
    struct stat st {};
    keep = !stored.empty() && stored.size() < kCachePathUnits &&
           ::stat(win::Utf16ToUtf8(stored).c_str(), &st) == 0;
  }
  if (!keep) ::unlink(native.c_str());
}

int CacheGarbageVisit(BrowseModule& module) {
  const int bucket = int(module.Random()() & 0xFF);
  if (module.CacheRoot().isEmpty()) return bucket;
  const QString dir = module.CacheRoot() + QString::asprintf("%02x", bucket);
  std::error_code ec;
  std::filesystem::directory_iterator it(CacheNative(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    CheckCacheFile(QFile::decodeName(QByteArray::fromStdString(it->path().string())));
  }
  return bucket;
}

void ClearThumbnailCache(const QString& cacheRoot) {
  if (cacheRoot.isEmpty()) return;
  for (int b = 0; b < 256; ++b) {
    std::error_code ec;
    std::filesystem::directory_iterator it(CacheNative(cacheRoot + QString::asprintf("%02x", b)), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!it->is_directory(e2)) std::filesystem::remove(it->path(), e2);
    }
  }
}

}  // namespace browse

namespace browse {

namespace {

// Mount table entry of the file system holding a path (longest mount point that prefixes it).
struct CacheMount {
  std::string point, type;
  unsigned major = 0, minor = 0;
};

std::string CacheUnescapeMount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

class MountInfoVolumeTest : public CacheVolumeTest {
 public:
  bool IsFixed(const QString& path) override {
    const std::string p = CacheNative(path);
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return false;
    CacheMount best;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
      // id parent major:minor root point options [optional...] - type source superoptions
      char root[4096], point[4096];
      unsigned ma = 0, mi = 0;
      if (std::sscanf(line, "%*u %*u %u:%u %4095s %4095s", &ma, &mi, root, point) != 4) continue;
      const char* dash = std::strstr(line, " - ");
      if (!dash) continue;
      char type[256];
      if (std::sscanf(dash + 3, "%255s", type) != 1) continue;
      const std::string mp = CacheUnescapeMount(point);
      const bool covers = mp == "/" || p == mp || (p.size() > mp.size() && p.compare(0, mp.size(), mp) == 0 && p[mp.size()] == '/');
      if (covers && mp.size() >= best.point.size()) best = {mp, type, ma, mi};
    }
    std::free(line);
    std::fclose(f);
    if (best.point.empty()) return false;
    const std::string& t = best.type;
    static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "sshfs", "davfs"};
    for (const char* r : kRemote)
      if (t == r) return false;
    if (t.rfind("fuse", 0) == 0) return false;
    // A block device: its disk's removable flag (a partition's disk is the folder above it).
    char sys[128];
    std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u", best.major, best.minor);
    std::error_code ec;
    std::filesystem::path dev = std::filesystem::canonical(sys, ec);
    if (ec) return true;  // no block device behind it (tmpfs, overlay): local
    for (int up = 0; up < 2; ++up, dev = dev.parent_path()) {
      FILE* r = std::fopen((dev / "removable").c_str(), "re");
      if (!r) continue;
      const int c = std::fgetc(r);
      std::fclose(r);
      return c != '1';
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<CacheVolumeTest> MakeStandardVolumeTest() { return std::make_shared<MountInfoVolumeTest>(); }

}  // namespace browse
