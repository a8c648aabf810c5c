/*
 * Ties each source image to a small file on disk that keeps its two thumbnails, and sweeps out
 * files whose source has gone. Reading and writing both start from ThumbnailCachePath, which
 * refuses a source whose path does not survive conversion or whose volume is not fixed, and
 * otherwise hashes the path into a bucket folder and a file name. A cache file counts while it is
 * newer than its source and parses against the same path; otherwise the read deletes it. Clean-up
 * works from the path stored inside each file, because the hash cannot be turned back. The volume
 * test answers from a copy of the mount table that it shares between threads under a mutex.
 */
#include "app/browse/ThumbnailCache.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/core/Md5Digest.h"
#include "platform/ui/Message.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/Utf.h"

namespace browse {

namespace {

std::string CacheNative(const QString& path) { return QFile::encodeName(path).toStdString(); }

uint16_t CacheU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Folds seconds and nanoseconds into one number, so two file times can be compared with a plain
// greater-than.
int64_t CacheNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

bool CachePathUnits(const QString& source, std::u16string* units) {
  // A name whose bytes were not UTF-8 reads back with replacement characters: its exact units
  // are unknown.
  if (source.contains(QChar(0xFFFD))) return false;
  const QByteArray native = QFile::encodeName(source);
  const auto strict = win::Utf8ToUtf16Strict(std::string_view(native.constData(), size_t(native.size())));
  // One unit of the path field is reserved for the terminating zero, so 259 units fit and 260 do
  // not.
  if (!strict || strict->size() > kCachePathUnits - 1) return false;
  // The round trip must give back the same bytes, because CheckCacheFile later converts the stored
  // units to a file name and would delete the file if that name led nowhere.
  if (win::Utf16ToUtf8(*strict) != std::string_view(native.constData(), size_t(native.size()))) return false;
  *units = *strict;
  return true;
}

// Tests run before the hash, and `out` is set only on success. The root is joined to the bucket
// without a separator, so it has to end in a slash.
bool ThumbnailCachePath(const QString& cacheRoot, const QString& source, CacheVolumeTest& volumes, QString* out) {
  std::u16string units;
  if (cacheRoot.isEmpty() || !source.startsWith('/') || !CachePathUnits(source, &units)) return false;
  if (!volumes.IsFixed(source)) return false;
  std::string bytes;
  bytes.reserve(units.size() * 2);
  // The digest covers the UTF-16 units low byte first, whatever the machine's byte order: 'A'
  // contributes 41 00. Changing this would orphan every existing cache file.
  for (char16_t c : units) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes.data(), uint32_t(bytes.size()));
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  // The first digest byte names one of 256 bucket folders and the other 15 name the file: a digest
  // beginning 3f a0 07 becomes "3f/a007...".
  QString name = cacheRoot + QString::asprintf("%02x/", digest[0]);
  for (int i = 1; i < 16; ++i) name += QString::asprintf("%02x", digest[i]);
  *out = name;
  return true;
}

// False means the caller gets no thumbnails from the cache. The source's modification time is
// stored in the item before the cache is consulted, so it is set on a miss too.
bool ReadThumbnailCache(BrowseModule& module, BrowseItem& item) {
  struct stat st {};
  // For a shortcut the link itself must exist as well; this result is then overwritten by the stat
  // of the source, whose times are the ones used.
  if (item.IsShortcut() && ::lstat(CacheNative(item.Path()).c_str(), &st) != 0) return false;
  if (::stat(CacheNative(item.Source()).c_str(), &st) != 0) return false;
  const int64_t modified = CacheNs(st.st_mtim), changed = CacheNs(st.st_ctim);
  item.sourceTime.store(modified);
  QString cachePath;
  if (!ThumbnailCachePath(module.CacheRoot(), item.Source(), module.VolumeTest(), &cachePath)) return false;
  std::u16string units;
  // The result needs no check: ThumbnailCachePath has just accepted the same source through the
  // same conversion.
  CachePathUnits(item.Source(), &units);
  const std::string native = CacheNative(cachePath);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A copy with an old modification time still has a new status-change time: the later of the
  // two decides whether the cache file is fresh.
  bool valid = false;
  CacheContents contents;
  struct stat cs {};
  // The largest size a valid file can have with the present boxes: path field, two headers and two
  // full squares of rows. It bounds the allocation below; a large box of 96 adds 288 * 96 = 27648
  // bytes.
  const size_t most = kCachePathBytes + 2 * kCacheHeaderBytes + ThumbStride(module.layout.largeBox) * size_t(module.layout.largeBox) +
                      ThumbStride(module.layout.smallBox) * size_t(module.layout.smallBox);
  // The comparison is strict, so a cache file stamped at the same instant as the source counts as
  // stale.
  if (::fstat(fd, &cs) == 0 && CacheNs(cs.st_mtim) > std::max(modified, changed) && uint64_t(cs.st_size) <= most) {
    std::vector<uint8_t> bytes(size_t(cs.st_size));
    size_t got = 0;
    // A read may return fewer bytes than asked, so it is repeated; an early end or an error leaves
    // `got` short and the file is treated as invalid.
    while (got < bytes.size()) {
      const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    valid = got == bytes.size() &&
            ParseThumbnailCache(bytes.data(), bytes.size(), &units, module.layout.largeBox, module.layout.smallBox, &contents);
  }
  ::close(fd);
  // Stale, oversized, unreadable and damaged files all end here and are removed, which leaves the
  // name free for a new one.
  if (!valid) {
    ::unlink(native.c_str());
    return false;
  }
  item.sourceWidth.store(contents.sourceWidth, std::memory_order_relaxed);
  item.sourceHeight.store(contents.sourceHeight, std::memory_order_relaxed);
  item.sourceBitCount.store(contents.sourceBitCount, std::memory_order_relaxed);
  // Bit 0 is set in every stored kind and is stripped here: 5 becomes 4. A stored 1 carries no
  // kind at all, so the item keeps the one it has.
  const uint16_t kind = contents.kindField != 1 ? uint16_t(contents.kindField & ~1u) : item.kind.load();
  item.Publish(std::move(contents.large), std::move(contents.small), kind);
  return true;
}

// Returns whether there was at least one thumbnail to publish, not whether a cache file was
// written. The item's source size and bit count must be set before the call, as they go into the
// file.
bool WriteThumbnailCache(BrowseModule& module, BrowseItem& item, ThumbnailMaker::Result& made) {
  const bool any = made.large || made.small;
  std::string bytes;
  QString cachePath;
  if (made.large && made.small && ThumbnailCachePath(module.CacheRoot(), item.Source(), module.VolumeTest(), &cachePath)) {
    std::u16string units;
    CachePathUnits(item.Source(), &units);
    // The bytes are encoded before Publish, since the thumbnails are moved into that call and may
    // not be read afterwards.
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

// Judges a file by its path field alone; the thumbnails behind it are not read. A file that cannot
// be opened is left alone.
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
  // A file shorter than the path field skips this block and is deleted.
  if (got == sizeof field) {
    std::u16string stored;
    // Collects units up to the first zero one. A field with no zero yields all 260 units and fails
    // the length test below, as does an empty path.
    for (size_t i = 0; i < kCachePathUnits && (field[2 * i] || field[2 * i + 1]); ++i)
      stored.push_back(char16_t(CacheU16(field + 2 * i)));
    struct stat st {};
    keep = !stored.empty() && stored.size() < kCachePathUnits &&
           ::stat(win::Utf16ToUtf8(stored).c_str(), &st) == 0;
  }
  if (!keep) ::unlink(native.c_str());
}

// Visiting one random bucket at a time spreads the clean-up over many calls. The bucket number is
// returned even when there is no cache root and nothing was checked.
int CacheGarbageVisit(BrowseModule& module) {
  const int bucket = int(module.Random()() & 0xFF);
  if (module.CacheRoot().isEmpty()) return bucket;
  const QString dir = module.CacheRoot() + QString::asprintf("%02x", bucket);
  std::error_code ec;
  std::filesystem::directory_iterator it(CacheNative(dir), ec), end;
  // Both the constructor and increment report through `ec` instead of throwing, so a missing
  // bucket or a failed step just ends the visit.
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
    // A bucket that was never created sets `ec`, and the loop moves on to the next number.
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
  // The device number from the mount table: the key of the remembered answers and the way into
  // /sys/dev/block.
  unsigned major = 0, minor = 0;
};

// The kernel writes blanks and backslashes in mount points as a backslash and three octal digits:
// \040 is 0 * 64 + 4 * 8 + 0 = 32, a space. Without decoding, such a mount point would match no
// path.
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

// The mount table is read once and again only when the kernel tells of a mount or unmount (the
// file polls with a priority event then), not for every thumbnail; the answers per device are
// kept with it.
class MountInfoVolumeTest : public CacheVolumeTest {
 public:
  ~MountInfoVolumeTest() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Finds the mount that holds the path and says whether its device is fixed. A path covered by no
  // mount, as when the table could not be read, counts as not fixed and so gets no cache file.
  bool IsFixed(const QString& path) override {
    const std::string p = CacheNative(path);
    // Held to the end, because `best` points into the list that Refresh replaces.
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    const CacheMount* best = nullptr;
    for (const CacheMount& m : mounts_) {
      // The character after the prefix must be a slash, so /data covers /data/x but not
      // /database/x.
      const bool covers = m.point == "/" || p == m.point ||
                          (p.size() > m.point.size() && p.compare(0, m.point.size(), m.point) == 0 && p[m.point.size()] == '/');
      // On equal length the later entry wins, since a later mount on the same point hides the
      // earlier one.
      if (covers && (!best || m.point.size() >= best->point.size())) best = &m;
    }
    if (!best) return false;
    const auto key = std::make_pair(best->major, best->minor);
    const auto known = devices_.find(key);
    // The type is compared too, so an answer is not reused for the same device number under
    // another file system.
    if (known != devices_.end() && known->second.type == best->type) return known->second.fixed;
    const bool fixed = MountIsFixed(*best);
    devices_[key] = {best->type, fixed};
    return fixed;
  }

 private:
  struct DeviceAnswer {
    std::string type;
    bool fixed = false;
  };

  // Runs with mutex_ held. If the table cannot be opened, the next call tries again.
  void Refresh() {
    bool changed = !loaded_;
    if (fd_ < 0) {
      fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      changed = true;
    } else {
      // A zero timeout makes this a pure query that does not block the thumbnail thread.
      pollfd poll{fd_, POLLPRI, 0};
      if (::poll(&poll, 1, 0) > 0 && (poll.revents & (POLLPRI | POLLERR))) changed = true;
    }
    if (!changed || fd_ < 0) return;
    std::string text;
    char buf[16384];
    ssize_t n;
    ::lseek(fd_, 0, SEEK_SET);
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    mounts_.clear();
    // A device number can be given to another disk after a remount, so the answers go together
    // with the table they came from.
    devices_.clear();
    loaded_ = true;
    size_t at = 0;
    while (at < text.size()) {
      size_t eol = text.find('\n', at);
      if (eol == std::string::npos) eol = text.size();
      const std::string line = text.substr(at, eol - at);
      at = eol + 1;
      // id parent major:minor root point options [optional...] - type source superoptions
      char root[4096], point[4096];
      unsigned ma = 0, mi = 0;
      // The starred fields are skipped and not counted, hence 4. The widths leave room for the
      // terminator in the buffers.
      if (std::sscanf(line.c_str(), "%*u %*u %u:%u %4095s %4095s", &ma, &mi, root, point) != 4) continue;
      // The number of optional fields varies, so the type is found from the separator. Blanks
      // inside paths are escaped, so a path cannot contain it.
      const size_t dash = line.find(" - ");
      if (dash == std::string::npos) continue;
      char type[256];
      if (std::sscanf(line.c_str() + dash + 3, "%255s", type) != 1) continue;
      mounts_.push_back({CacheUnescapeMount(point), type, ma, mi});
    }
  }

  static bool MountIsFixed(const CacheMount& best) {
    const std::string& t = best.type;
    static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "sshfs", "davfs"};
    for (const char* r : kRemote)
      if (t == r) return false;
    // Matches by prefix, so "fuse", "fuseblk" and "fuse.name" are all taken as not fixed.
    if (t.rfind("fuse", 0) == 0) return false;
    // A block device: its disk's removable flag (a partition's disk is the folder above it).
    char sys[128];
    // Device 8:1 gives /sys/dev/block/8:1, a link that canonical resolves to the device's real
    // folder, such as .../sda/sda1.
    std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u", best.major, best.minor);
    std::error_code ec;
    std::filesystem::path dev = std::filesystem::canonical(sys, ec);
    if (ec) return true;  // no block device behind it (tmpfs, overlay): local
    // The first round looks in the device's own folder, the second in its parent; `continue` still
    // steps up. With no flag in either, the device counts as fixed.
    for (int up = 0; up < 2; ++up, dev = dev.parent_path()) {
      FILE* r = std::fopen((dev / "removable").c_str(), "re");
      if (!r) continue;
      const int c = std::fgetc(r);
      std::fclose(r);
      return c != '1';
    }
    return true;
  }

  std::mutex mutex_;
  // Stays open between calls, because the change event is reported on this descriptor.
  int fd_ = -1;
  bool loaded_ = false;
  std::vector<CacheMount> mounts_;
  std::map<std::pair<unsigned, unsigned>, DeviceAnswer> devices_;
};

}  // namespace

std::shared_ptr<CacheVolumeTest> MakeStandardVolumeTest() { return std::make_shared<MountInfoVolumeTest>(); }

}  // namespace browse
