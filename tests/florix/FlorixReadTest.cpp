// Files from other programs and damaged files: forged sizes, cut and corrupt data, run-length
// bitmaps, transparency and EXIF orientation, on files the tests write with libpng, libtiff,
// the library's own writers or by hand.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/florix/FlorixPictures.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
// A request the size of a forged header fails at once instead of zeroing gigabytes.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }
#endif

namespace {

using namespace florixtest;

std::string ErrorOf(const FlorixOptions& o) { return win::Utf16ToUtf8(o.error); }

// ---- files by hand ----

struct BmpSpec {
  int32_t width = 4, height = 2;
  uint16_t bits = 8;
  uint32_t compression = BI_RGB;
  uint32_t clrUsed = 0;
  uint32_t headerSize = 40;
  std::vector<uint32_t> table;  // written colour table (0x00RRGGBB)
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha (headers of 56 bytes and more)
};

std::string BmpFile(const BmpSpec& b, const std::string& pixels) {
  std::string h(size_t(b.headerSize), '\0');
  auto put = [&h](size_t at, uint32_t v) { std::memcpy(&h[at], &v, 4); };
  put(0, b.headerSize);
  put(4, uint32_t(b.width));
  put(8, uint32_t(b.height));
  h[12] = 1;
  h[14] = char(b.bits);
  put(16, b.compression);
  put(20, uint32_t(pixels.size()));
  put(32, b.clrUsed);
  if (b.headerSize >= 56)
    for (int i = 0; i < 4; ++i) put(40 + 4 * size_t(i), b.masks[size_t(i)]);
  std::string table(b.table.size() * 4, '\0');
  if (!table.empty()) std::memcpy(table.data(), b.table.data(), table.size());
  std::string f(14, '\0');
  f[0] = 'B', f[1] = 'M';
  const uint32_t off = uint32_t(14 + h.size() + table.size()), size = uint32_t(off + pixels.size());
  std::memcpy(&f[2], &size, 4);
  std::memcpy(&f[10], &off, 4);
  return f + h + table + pixels;
}

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

// ---- bitmaps ----

TEST(FlorixBitmap, ColourCountAbovePaletteSizeIsRefused) {
  for (auto [bits, count] : {std::pair{8, 257}, {4, 17}, {1, 3}}) {
    SCOPED_TRACE(bits);
    BmpSpec b;
    b.bits = uint16_t(bits);
    b.clrUsed = uint32_t(count);
    b.table.assign(size_t(count), 0x00808080);
    const std::string file = BmpFile(b, std::string(16, '\0'));
    FlorixOptions o{};
    EXPECT_EQ(Florix_OpenMemory(file.data(), file.size(), &o), nullptr);
    EXPECT_EQ(ErrorOf(o), "The bitmap's colour table is invalid.");
  }
}

// Palette index of a pixel of an 8- or 4-bit image (row 0 = top).
unsigned Index(const BITMAPINFOHEADER* d, int x, int y) {
  const uint8_t* row = florix::DibRow(d, y);
  return d->biBitCount == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
}

TEST(FlorixBitmap, RunLengthEncodedBitmapsDecode) {
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    int32_t width, height;
    std::string data;
    std::vector<std::vector<unsigned>> rowsTopDown;
  } cases[] = {
      // Run, literal with padding, line end; move; move up a row; run; end.
      {"rle8", 8, 1, 7, 3,
       Bytes({4, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 0, 2, 5, 0, 2, 1, 1, 2, 6, 0, 1}),
       {{0, 0, 0, 0, 0, 6, 6}, {0, 0, 5, 5, 0, 0, 0}, {1, 1, 1, 1, 2, 3, 4}}},
      // Run of alternating nibbles, even literal, line end; odd literal with padding, run; end.
      {"rle4", 4, 2, 7, 2,
       Bytes({3, 0x12, 0, 4, 0x34, 0x56, 0, 0, 0, 5, 0x78, 0x9A, 0xB0, 0, 2, 0xC0, 0, 1}),
       {{7, 8, 9, 10, 11, 12, 0}, {1, 2, 1, 3, 4, 5, 6}}},
      // The end mark may be missing once every row is there.
      {"no end mark", 8, 1, 4, 2, Bytes({4, 1, 0, 0, 4, 2, 0, 0}), {{2, 2, 2, 2}, {1, 1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec b;
    b.bits = c.bits;
    b.compression = c.compression;
    b.width = c.width;
    b.height = c.height;
    for (uint32_t i = 0; i < (1u << c.bits); ++i) b.table.push_back(i * 0x0A0B0C);
    const std::string file = BmpFile(b, c.data);
    FlorixOptions o{};
    DibPtr d(Florix_OpenMemory(file.data(), file.size(), &o));
    ASSERT_TRUE(d) << ErrorOf(o);
    EXPECT_EQ(d->biBitCount, c.bits);
    EXPECT_EQ(d->biCompression, BI_RGB);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        ASSERT_EQ(Index(d.p, x, y), c.rowsTopDown[size_t(y)][size_t(x)]) << x << "," << y;
        EXPECT_EQ(florix::ColourTable(d.p)[Index(d.p, x, y)].rgbBlue, uint8_t(Index(d.p, x, y) * 0x0C));
      }
  }
}

TEST(FlorixBitmap, RunsOutsideTheImageOrCutDataAreRefused) {
  const char* damaged = "The bitmap's compressed data is damaged.";
  const char* truncated = "The bitmap file is truncated.";
  const struct {
    const char* name;
    std::string data;
    const char* error;
    int32_t height = 2;
  } cases[] = {
      {"run past the row", Bytes({5, 1}), damaged},
      {"literal past the row", Bytes({2, 1, 0, 3, 1, 2, 3, 0}), damaged},
      {"move past the row", Bytes({0, 2, 5, 0}), damaged},
      {"move past the image", Bytes({0, 2, 0, 3}), damaged},
      {"pixels above the last row", Bytes({0, 0, 0, 0, 1, 1}), damaged},
      {"cut literal", Bytes({0, 4, 1, 2}), truncated},
      {"cut move", Bytes({0, 2, 1}), truncated},
      {"rows missing", Bytes({4, 1, 0, 0}), truncated},
      {"top-down", Bytes({4, 1, 0, 1}), "The bitmap compression or bit depth is not supported.", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec b;
    b.compression = 1;
    b.height = c.height;
    b.table.assign(256, 0);
    const std::string file = BmpFile(b, c.data);
    FlorixOptions o{};
    EXPECT_EQ(Florix_OpenMemory(file.data(), file.size(), &o), nullptr);
    EXPECT_EQ(ErrorOf(o), c.error);
  }
}

TEST(FlorixBitmap, AlphaMaskKeepsAlphaInA32BitImage) {
  BmpSpec b;
  b.width = 2;
  b.height = 1;
  b.bits = 32;
  b.compression = BI_BITFIELDS;
  b.headerSize = 124;
  b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  const std::string file = BmpFile(b, Bytes({30, 20, 10, 0x80, 60, 50, 40, 0xFF}));
  FlorixOptions o{};
  DibPtr d(Florix_OpenMemory(file.data(), file.size(), &o));
  ASSERT_TRUE(d) << ErrorOf(o);
  ASSERT_EQ(d->biBitCount, 32);
  const std::string want = Bytes({30, 20, 10, 0x80, 60, 50, 40, 0xFF});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(florix::DibRow(d.p, 0)), 8), want);
  // And a bitmap saved from it keeps it.
  const std::string saved = Encode(d.p, FLORIX_BMP);
  DibPtr again(Florix_OpenMemory(saved.data(), saved.size(), nullptr));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(florix::DibRow(again.p, 0)), 8), want);
}

}  // namespace
