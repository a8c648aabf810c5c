// The thumbnail cache on real files: the exact byte layout, freshness against the source's times,
// damaged files deleted and made again, sources without a cache, the clean-up and the clear command.
#include "tests/app/browse/BrowseFixture.h"

#include <QCryptographicHash>
#include <QDir>

#include "app/browse/ThumbnailCache.h"

using namespace browsetest;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const QString& path) {
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t U16At(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

class ThumbnailCacheTest : public BrowseModuleFixture {
 protected:
  QString CacheOf(const QString& name) {
    QString p;
    EXPECT_TRUE(browse::ThumbnailCachePath(M().CacheRoot(), Folder() + name, *volumes, &p));
    return p;
  }
  int MadeCount() { return int(maker->Made().size()); }
};

}  // namespace

TEST_F(ThumbnailCacheTest, GoldenBytesOfAFiftyByTwentyImage) {
  PackedDib* d = GradientDib(50, 20, 8);  // identity grey: kind bit 1
  ASSERT_TRUE(SaveDib(dir.path / "g.bmp", d));
  ASSERT_TRUE(ShowAndPass(Folder()));
  const QString path = CacheOf("g.bmp");
  // The name: the MD5 of the path's UTF-16LE code units, two hex digits, "/", thirty more.
  {
    const std::u16string units = (Folder() + "g.bmp").toStdU16String();
    QByteArray le;
    for (char16_t c : units) le.append(char(c & 0xFF)).append(char(c >> 8));
    const QString hex = QCryptographicHash::hash(le, QCryptographicHash::Md5).toHex();
    EXPECT_EQ(path, M().CacheRoot() + hex.left(2) + "/" + hex.mid(2));
  }
  const std::string b = ReadBytes(path);
  const size_t s1 = 152 * 20, s2 = 96 * 12;  // strides of 50 and 32 pixels
  ASSERT_EQ(b.size(), 560 + s1 + 40 + s2);
  const std::u16string units = (Folder() + "g.bmp").toStdU16String();
  for (size_t i = 0; i < 260; ++i) ASSERT_EQ(U16At(b, 2 * i), i < units.size() ? units[i] : 0) << i;
  for (size_t h : {size_t(520), 560 + s1}) {
    const bool first = h == 520;
    EXPECT_EQ(U32At(b, h), 40u);
    EXPECT_EQ(U32At(b, h + 4), first ? 50u : 32u);
    EXPECT_EQ(U32At(b, h + 8), first ? 20u : 12u);
    EXPECT_EQ(U16At(b, h + 12), 3u) << "grey kind with bit 0";
    EXPECT_EQ(U16At(b, h + 14), 24u);
    EXPECT_EQ(U32At(b, h + 16), 0u);
    EXPECT_EQ(U32At(b, h + 20), 0u);
    EXPECT_EQ(U32At(b, h + 24), 50u);
    EXPECT_EQ(U32At(b, h + 28), 20u);
    EXPECT_EQ(U32At(b, h + 32), 8u);
    EXPECT_EQ(U32At(b, h + 36), 0u);
  }
  // The large rows are the image itself (it fits), grey in all three channels, padding zero.
  for (int x = 0; x < 50; ++x) {
    const uint8_t v = uint8_t(x * 7 + 19 * 13);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(uint8_t(b[560 + 3 * x + c]), v) << x;
  }
  EXPECT_EQ(b[560 + 150], 0);
  EXPECT_EQ(b[560 + 151], 0);
  // Loaded back by another module: no decoding, the same sizes and kind.
  Start(false);
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_EQ(MadeCount(), 0);
  browse::BrowseItem* item = Find("g.bmp");
  EXPECT_EQ(item->Large()->width, 50);
  EXPECT_EQ(item->Small()->height, 12);
  EXPECT_EQ(item->sourceBitCount.load(), 8u);
  EXPECT_EQ(item->kind.load(), browse::kKindGray8);
}

TEST_F(ThumbnailCacheTest, StaleCacheIsRebuilt) {
  testutil::TempDir backup("browsebackup");
  ASSERT_TRUE(WriteImage(dir.path / "s.png", 40, 20));
  SetMTime(dir.path / "s.png", 1500000000);
  ASSERT_TRUE(ShowAndPass(Folder()));
  ASSERT_EQ(MadeCount(), 1);
  const QString cache = CacheOf("s.png");
  ASSERT_TRUE(QFile::exists(cache));

  // Untouched: loaded from the cache.
  Start(false);
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_EQ(MadeCount(), 0);

  // Touched: a newer modification time makes it again.
  Start(false);
  ::utimensat(AT_FDCWD, (dir.path / "s.png").c_str(), nullptr, 0);
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_EQ(MadeCount(), 1);

  // Replaced by an older copy that keeps its time (cp -p): its status-change time is new.
  ASSERT_TRUE(WriteImage(backup.path / "s.png", 60, 20));
  SetMTime(backup.path / "s.png", 1400000000);
  Start(false);
  fs::copy_file(backup.path / "s.png", dir.path / "s.png", fs::copy_options::overwrite_existing);
  SetMTime(dir.path / "s.png", 1400000000);
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_EQ(MadeCount(), 1);
  EXPECT_EQ(Find("s.png")->sourceWidth.load(), 60);
}

TEST_F(ThumbnailCacheTest, DamagedCacheFilesAreDeletedAndMadeAgain) {
  ASSERT_TRUE(WriteImage(dir.path / "d.png", 50, 20));
  SetMTime(dir.path / "d.png", 1500000000);
  ASSERT_TRUE(ShowAndPass(Folder()));
  const QString cache = CacheOf("d.png");
  const std::string good = ReadBytes(cache);
  ASSERT_EQ(good.size(), 560u + 152 * 20 + 40 + 96 * 12);
  auto with32 = [&](size_t at, uint32_t v) {
    std::string b = good;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  std::string otherPath = good;
  otherPath[2 * (Folder().size() + 0)] = 'D';  // "D.png": another file of the folder
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"path field only", good.substr(0, 520)},
      {"cut in the large rows", good.substr(0, 1000)},
      {"cut in the small rows", good.substr(0, good.size() - 1)},
      {"another stored path", otherPath},
      {"large width beyond the box", with32(524, 97)},
      {"small height beyond the box", with32(560 + 152 * 20 + 8, 33)},
      {"width overflowing 32 bits", with32(524, 0x40000001)},
      {"negative height", with32(528, 0xFFFFFFF0u)},
      {"zero width", with32(524, 0)},
      {"no terminator in the path field", std::string(520, 'a') + good.substr(520)},
  };
  for (const auto& c : cases) {
    WriteText(QFile::encodeName(cache).toStdString(), c.bytes);
    SetMTime(QFile::encodeName(cache).toStdString(), 1600000000);
    Start(false);
    ASSERT_TRUE(ShowAndPass(Folder())) << c.what;
    EXPECT_EQ(MadeCount(), 1) << c.what;
    EXPECT_EQ(ReadBytes(cache), good) << c.what << ": written again";
    EXPECT_EQ(Find("d.png")->Large()->width, 50) << c.what;
  }
  // The parser alone agrees.
  for (const auto& c : cases) {
    browse::CacheContents out;
    EXPECT_FALSE(browse::ParseThumbnailCache(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), nullptr, 96, 32, &out) &&
                 out.path == (Folder() + "d.png").toStdU16String())
        << c.what;
  }
}

TEST_F(ThumbnailCacheTest, RemovableSourcesAndUnwritableCacheKeepThumbnailsInMemory) {
  ASSERT_TRUE(WriteImage(dir.path / "r.png", 20, 20));
  volumes->removablePrefix = Folder();
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_TRUE(Find("r.png")->Large());
  QString none;
  EXPECT_FALSE(browse::ThumbnailCachePath(M().CacheRoot(), Folder() + "r.png", *volumes, &none));
  EXPECT_TRUE(QDir(M().CacheRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

  // A cache root that cannot take files (a plain file stands where it was): the same
  // thumbnails, no file, no failure.
  volumes->removablePrefix.clear();
  Start(false);
  fs::remove_all(cache.path);
  WriteText(cache.path, "in the way");
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_TRUE(Find("r.png")->Large());
  fs::remove(cache.path);
  fs::create_directory(cache.path);
}

TEST_F(ThumbnailCacheTest, LongAndUnconvertiblePathsGetNoCacheFile) {
  QString out;
  EXPECT_FALSE(browse::ThumbnailCachePath(M().CacheRoot(), "/" + QString(259, 'a'), *volumes, &out));
  EXPECT_TRUE(browse::ThumbnailCachePath(M().CacheRoot(), "/" + QString(258, 'a'), *volumes, &out));
  // A name whose bytes are not UTF-8 has no exact UTF-16 form.
  const QString bad = QFile::decodeName(QByteArray("/tmp/x\xff\xfe.png"));
  EXPECT_FALSE(browse::ThumbnailCachePath(M().CacheRoot(), bad, *volumes, &out));
  // Names that differ in case are two files with two cache files.
  QString lower, upper;
  ASSERT_TRUE(browse::ThumbnailCachePath(M().CacheRoot(), "/d/a.png", *volumes, &lower));
  ASSERT_TRUE(browse::ThumbnailCachePath(M().CacheRoot(), "/d/A.png", *volumes, &upper));
  EXPECT_NE(lower, upper);
}

TEST_F(ThumbnailCacheTest, CleanUpDeletesOrphansAndClearKeepsBuckets) {
  ASSERT_TRUE(WriteImage(dir.path / "keep.png", 20, 20));
  ASSERT_TRUE(WriteImage(dir.path / "gone.png", 20, 20));
  ASSERT_TRUE(ShowAndPass(Folder()));
  const QString keep = CacheOf("keep.png"), gone = CacheOf("gone.png");
  ASSERT_TRUE(QFile::exists(keep));
  ASSERT_TRUE(QFile::exists(gone));
  fs::remove(dir.path / "gone.png");
  // Both files moved into the bucket the next visit picks, plus a short stray file.
  M().Random().seed(7);
  std::mt19937 copy = M().Random();
  const QString bucket = M().CacheRoot() + QString::asprintf("%02x", int(copy() & 0xFF));
  QDir().mkpath(bucket);
  const QString keep2 = bucket + "/k", gone2 = bucket + "/g", stray = bucket + "/s";
  QFile::rename(keep, keep2);
  QFile::rename(gone, gone2);
  WriteText(QFile::encodeName(stray).toStdString(), "short");
  EXPECT_EQ(browse::CacheGarbageVisit(M()), QStringView(bucket).right(2).toInt(nullptr, 16));
  EXPECT_TRUE(QFile::exists(keep2));
  EXPECT_FALSE(QFile::exists(gone2));
  EXPECT_FALSE(QFile::exists(stray));

  browse::ClearThumbnailCache(M().CacheRoot());
  EXPECT_FALSE(QFile::exists(keep2));
  EXPECT_TRUE(QDir(bucket).exists());
  EXPECT_TRUE(Find("keep.png")->Large()) << "thumbnails in memory stay";
}
