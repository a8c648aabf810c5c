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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/MemoryCap.h"
#include "tests/florix/FlorixPictures.h"

#if defined(__SANITIZE_ADDRESS__)
// A request the size of a forged header fails at once instead of zeroing gigabytes.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }
#endif

namespace {

using namespace florixtest;

std::string ErrorOf(const FlorixOptions& o) { return win::Utf16ToUtf8(o.error); }

// ---- opening with bounded memory ----

struct BoundedOpen {
  bool opened = false;
  bool withinCap = false;  // the child's peak resident memory grew by the cap at most
  std::string error;
};

// Opens the file in a child process whose memory is measured; an image it gets has every page
// written, as showing it would.
BoundedOpen OpenWithin(const std::string& file, uint64_t cap) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int code = testutil::InChildWithin(cap, [&] {
    close(fds[0]);
    FlorixOptions o{};
    BITMAPINFOHEADER* image = Florix_OpenMemory(file.data(), file.size(), &o);
    if (image) testutil::TouchPages(image, size_t(florix::DibBytesFor(*image)));
    const std::string text = (image ? "1" : "0") + ErrorOf(o);
    Florix_Free(image);
    return write(fds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 4;
  });
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fds[0]);
  BoundedOpen r;
  EXPECT_NE(code, testutil::kCannotMeasure);
  r.withinCap = code == 0 && !text.empty();
  r.opened = !text.empty() && text[0] == '1';
  r.error = text.empty() ? std::string() : text.substr(1);
  return r;
}

// ---- files by hand ----

void PutBe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

std::string PngChunk(const char* type, const std::string& data) {
  std::string c(4, '\0');
  PutBe32(c, 0, uint32_t(data.size()));
  c += std::string(type, 4) + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
  std::string tail(4, '\0');
  PutBe32(tail, 0, uint32_t(crc));
  return c + tail;
}

// Rewrites the width and height of a PNG's header chunk (and its checksum).
void ForgePngSize(std::string& png, uint32_t w, uint32_t h) {
  ASSERT_EQ(png.compare(12, 4, "IHDR"), 0);
  PutBe32(png, 16, w);
  PutBe32(png, 20, h);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  PutBe32(png, 29, uint32_t(crc));
}

// Rewrites the frame size of a JPEG's baseline frame header.
void ForgeJpegSize(std::string& jpg, uint16_t w, uint16_t h) {
  const size_t sof = jpg.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  jpg[sof + 5] = char(h >> 8), jpg[sof + 6] = char(h);
  jpg[sof + 7] = char(w >> 8), jpg[sof + 8] = char(w);
}

// Puts an EXIF block holding only an orientation right after the JPEG's start marker.
std::string WithExifOrientation(const std::string& jpg, uint16_t orientation) {
  std::string app1("\xFF\xE1\x00\x22" "Exif\0\0" "II*\0\x08\0\0\0" "\x01\0" "\x12\x01\x03\0\x01\0\0\0", 28);
  app1 += char(orientation), app1 += std::string(3, '\0');  // value, padding
  app1 += std::string(4, '\0');                             // no next directory
  return jpg.substr(0, 2) + app1 + jpg.substr(2);
}

// Sets the orientation entry of the first directory of a little-endian TIFF.
void SetTiffOrientation(std::string& tif, uint16_t value) {
  uint32_t ifd;
  uint16_t count;
  std::memcpy(&ifd, &tif[4], 4);
  std::memcpy(&count, &tif[ifd], 2);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * size_t(i);
    uint16_t tag;
    std::memcpy(&tag, &tif[entry], 2);
    if (tag == TIFFTAG_ORIENTATION) {
      std::memcpy(&tif[entry + 8], &value, 2);
      return;
    }
  }
  ADD_FAILURE() << "no orientation entry";
}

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

// ---- PNG through libpng ----

struct PngSpec {
  int width, colourType, depth;
  std::string row;  // one row of samples as the file stores them
  std::vector<png_color> palette{};
  std::vector<png_byte> transAlpha{};  // palette transparency
  bool transColour = false;          // grey or RGB transparency: the value below
  png_color_16 trans{};
  int height = 1;  // `row` holds this many rows one after the other
};

void PngWrite(png_structp png, png_bytep data, png_size_t len) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}

std::string PngFile(const PngSpec& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test file";
    return std::string();
  }
  png_set_write_fn(png, &out, PngWrite, nullptr);
  png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.depth, s.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.transAlpha.empty()) png_set_tRNS(png, info, s.transAlpha.data(), int(s.transAlpha.size()), nullptr);
  if (s.transColour) png_set_tRNS(png, info, nullptr, 0, &s.trans);
  png_write_info(png, info);
  const size_t rowBytes = s.row.size() / size_t(s.height);
  for (int y = 0; y < s.height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(s.row.data() + size_t(y) * rowBytes));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A PNG file decoded by libpng's own simplified reader: 8-bit red, green, blue, alpha a pixel.
std::vector<uint8_t> PngAsRgba(const std::string& file, uint32_t* width = nullptr, uint32_t* height = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  if (width) *width = image.width;
  if (height) *height = image.height;
  return pixels;
}

// The alpha of pixel (x, y) of a 32-bit image.
unsigned Alpha(const BITMAPINFOHEADER* d, int x, int y) { return DibRow(d, y)[4 * x + 3]; }

// ---- forged sizes ----

constexpr uint64_t kCap = uint64_t(256) << 20;

TEST(FlorixForgedSize, HeaderBeyondTheLimitOrTheDataIsRefusedBeforeAllocating) {
  // 45 bytes claiming 2147483647 x 2147483647 RGB pixels.
  std::string ihdr(13, '\0');
  PutBe32(ihdr, 0, 0x7FFFFFFF);
  PutBe32(ihdr, 4, 0x7FFFFFFF);
  ihdr[8] = 8, ihdr[9] = 2;
  const std::string bomb = "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) + PngChunk("IDAT", "");
  ASSERT_EQ(bomb.size(), 45u);
  // Real files whose size fields were raised: 2.7 GB of PNG rows, 1.5 GB of JPEG pixels.
  DibPtr small(Pattern(64, 64, 24));
  std::string png = Encode(small.p, FLORIX_PNG);
  ForgePngSize(png, 30000, 30000);
  std::string jpg = Encode(small.p, FLORIX_JPEG);
  ForgeJpegSize(jpg, 65500, 8000);
  // A text chunk whose length field claims a gigabyte.
  std::string text = Encode(small.p, FLORIX_PNG);
  std::string claim(4, '\0');
  PutBe32(claim, 0, 0x40000000);
  text.insert(33, claim + "zTXtRaw profile");
  const struct {
    const char* name;
    const std::string& file;
    const char* error;
  } cases[] = {
      {"png bomb", bomb, "The PNG image is too large."},
      {"png raised", png, "The PNG file is truncated."},
      {"jpeg raised", jpg, "The JPEG file is truncated."},
      {"png text chunk", text, "The PNG file is truncated."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoundedOpen r = OpenWithin(c.file, kCap);
    EXPECT_TRUE(r.withinCap);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.error, c.error);
  }
}

// A tiled RGB TIFF of 680 bytes that claims 30000 x 30000 pixels: its 64 deflate tiles all
// point at the same 16 bytes.
std::string HandMadeTiledTiff() {
  std::string f("II*\0", 4);
  auto put16 = [&f](uint16_t v) { f.append(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&f](uint32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
  const uint32_t data = 8, ifd = 24, entries = 11, extra = ifd + 2 + 12 * entries + 4;
  const uint32_t bps = extra, offsets = bps + 6, counts = offsets + 64 * 4;
  put32(ifd);
  f += std::string(16, '\x5A');
  put16(uint16_t(entries));
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag), put16(type), put32(count);
    if (type == 3 && count == 1) put16(uint16_t(value)), put16(0);
    else put32(value);
  };
  entry(256, 4, 1, 30000);       // width
  entry(257, 4, 1, 30000);       // height
  entry(258, 3, 3, bps);         // 8 bits a sample
  entry(259, 3, 1, 8);           // deflate
  entry(262, 3, 1, 2);           // RGB
  entry(277, 3, 1, 3);           // samples a pixel
  entry(284, 3, 1, 1);           // contiguous
  entry(322, 4, 1, 4096);        // tile width
  entry(323, 4, 1, 4096);        // tile length
  entry(324, 4, 64, offsets);
  entry(325, 4, 64, counts);
  put32(0);
  put16(8), put16(8), put16(8);
  for (int i = 0; i < 64; ++i) put32(data);
  for (int i = 0; i < 64; ++i) put32(16);
  return f;
}

TEST(FlorixForgedSize, HandMadeHeadersAreRefusedWithinAHundredMegabytes) {
  // A run-length bitmap of 60000 x 60000 pixels whose data is only its end mark.
  BmpSpec rle;
  rle.width = rle.height = 60000;
  rle.compression = 1;
  rle.table.assign(256, 0);
  const struct {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"rle8 end mark only", BmpFile(rle, Bytes({0, 1})), "The bitmap file is truncated."},
      {"tiled tiff", HandMadeTiledTiff(), "The TIFF file is truncated."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoundedOpen r = OpenWithin(c.file, uint64_t(100) << 20);
    EXPECT_TRUE(r.withinCap);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.error, c.error);
  }
}

// A run-length bitmap of 36000 x 36000 pixels in about 2 KB: end-of-line and delta escapes
// walk it to its last row, with a few runs on the way.
std::string SparseRle8() {
  constexpr int kSide = 36000;
  BmpSpec rle;
  rle.width = rle.height = kSide;
  rle.compression = 1;
  rle.table.assign(256, 0);
  for (int i = 0; i < 256; ++i) rle.table[size_t(i)] = uint32_t(i) * 0x010101u;
  std::string data;
  int row = 0;
  while (row < kSide - 1) {
    data += Bytes({20, 200});  // a run
    data += Bytes({0, 0});     // end of the row
    ++row;
    const int step = std::min(255, kSide - 1 - row);
    if (step > 0) data += Bytes({0, 2, 0, step}), row += step;  // delta down
  }
  data += Bytes({255, 7, 0, 1});  // a run on the last row, then the end
  return BmpFile(rle, data);
}

// A raw tile of `side` x `side` textured RGB pixels, compressed by libtiff.
std::string CompressedTile(uint32_t side, uint16_t compression) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("florix_tile_" + std::to_string(::getpid()) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
  TIFFSetField(t, TIFFTAG_TILELENGTH, side);
  std::vector<uint8_t> pixels(size_t(side) * side * 3);
  uint32_t noise = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    pixels[i] = uint8_t(i / 3 % side + (noise >> 28));
  }
  EXPECT_GE(TIFFWriteEncodedTile(t, 0, pixels.data(), tmsize_t(pixels.size())), 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  std::string raw(size_t(TIFFGetStrileByteCount(t, 0)), '\0');
  EXPECT_EQ(TIFFReadRawTile(t, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  TIFFClose(t);
  std::filesystem::remove(path);
  return raw;
}

// A tiled RGB TIFF of width x height pixels whose tiles all point at the one stream given.
std::string SharedTileTiff(uint32_t width, uint32_t height, uint32_t tile, uint16_t compression,
                           const std::string& stream) {
  std::string f("II*\0", 4);
  auto put16 = [&f](uint16_t v) { f.append(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&f](uint32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
  const uint32_t tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
  const uint32_t data = 8, entries = 11, ifd = data + uint32_t(stream.size()) + (stream.size() & 1);
  const uint32_t bps = ifd + 2 + 12 * entries + 4, offsets = bps + 6, counts = offsets + 4 * tiles;
  put32(ifd);
  f += stream;
  if (stream.size() & 1) f += '\0';
  put16(uint16_t(entries));
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag), put16(type), put32(count);
    if (type == 3 && count == 1) put16(uint16_t(value)), put16(0);
    else put32(value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 3, bps);
  entry(259, 3, 1, compression);
  entry(262, 3, 1, 2);  // RGB
  entry(277, 3, 1, 3);
  entry(284, 3, 1, 1);
  entry(322, 4, 1, tile);
  entry(323, 4, 1, tile);
  entry(324, 4, tiles, offsets);
  entry(325, 4, tiles, counts);
  put32(0);
  put16(8), put16(8), put16(8);
  for (uint32_t i = 0; i < tiles; ++i) put32(data);
  for (uint32_t i = 0; i < tiles; ++i) put32(uint32_t(stream.size()));
  return f;
}

TEST(FlorixForgedSize, KilobyteFilesThatNameGigabytesOpenWithin64MegabytesOrAreRefused) {
  // The image each names would take 1.2 GB and more; what their data holds is a few kilobytes.
  const std::string rle = SparseRle8();
  ASSERT_LT(rle.size(), 2500u);
  const std::string lzw = CompressedTile(256, COMPRESSION_LZW), deflate = CompressedTile(256, COMPRESSION_ADOBE_DEFLATE);
  ASSERT_FALSE(lzw.empty());
  ASSERT_FALSE(deflate.empty());
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"rle8 walked by deltas", rle},
      {"lzw tiles sharing one stream", SharedTileTiff(20480, 20480, 256, COMPRESSION_LZW, lzw)},
      {"deflate tiles sharing one stream", SharedTileTiff(20480, 20480, 256, COMPRESSION_ADOBE_DEFLATE, deflate)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoundedOpen r = OpenWithin(c.file, uint64_t(64) << 20);
    EXPECT_TRUE(r.withinCap);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.error.empty());
  }
  // The same tiles naming a picture their data can hold open: the shared stream is no fault.
  const std::string small = SharedTileTiff(512, 512, 256, COMPRESSION_LZW, lzw);
  const BoundedOpen r = OpenWithin(small, uint64_t(64) << 20);
  EXPECT_TRUE(r.withinCap);
  EXPECT_TRUE(r.opened) << r.error;
}

// ---- TIFF tiles and planes ----

struct TiffLayout {
  const char* name;
  uint16_t spp, bps, planar;
  uint32_t tile;  // tile side, or 0 for strips of 8 rows
  unsigned bits;  // of the image read
};

uint16_t TiffSample(uint32_t x, uint32_t y, uint16_t s, uint16_t bps) {
  const uint32_t v = x * 37 + y * 101 + s * 53u;
  return uint16_t(bps == 8 ? v & 0xFF : (v * 5 + s) & 0xFFFF);
}

// A deflate TIFF of w x h pixels in the layout, written with libtiff.
std::string TiffOf(const TiffLayout& l, uint32_t w, uint32_t h) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("florix_layout_" + std::to_string(::getpid()) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  const uint32_t bw = l.tile ? l.tile : w, bh = l.tile ? l.tile : 8;
  if (l.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  }
  const uint16_t perBlock = separate ? 1 : l.spp, sampleBytes = l.bps / 8;
  for (uint16_t plane = 0; plane < (separate ? l.spp : 1); ++plane)
    for (uint32_t y0 = 0; y0 < h; y0 += bh)
      for (uint32_t x0 = 0; x0 < w; x0 += bw) {
        const uint32_t rows = l.tile ? bh : std::min(bh, h - y0);
        std::vector<uint8_t> block(size_t(bw) * rows * perBlock * sampleBytes);
        for (uint32_t y = 0; y < rows; ++y)
          for (uint32_t x = 0; x < bw; ++x)
            for (uint16_t k = 0; k < perBlock; ++k) {
              const uint16_t v = TiffSample(x0 + x, y0 + y, uint16_t(separate ? plane : k), l.bps);
              std::memcpy(&block[((size_t(y) * bw + x) * perBlock + k) * sampleBytes], &v, sampleBytes);
            }
        const tmsize_t n = tmsize_t(block.size());
        if (l.tile)
          EXPECT_GE(TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, plane), block.data(), n), 0);
        else
          EXPECT_GE(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, plane), block.data(), n), 0);
      }
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

// Where the first strip or tile's compressed bytes lie in a TIFF file, as libtiff finds them.
void FirstBlockOf(const std::string& file, uint64_t& at, uint64_t& bytes) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("florix_block_" + std::to_string(::getpid()) + ".tif");
  std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  at = TIFFGetStrileOffset(t, 0);
  bytes = TIFFGetStrileByteCount(t, 0);
  TIFFClose(t);
  std::filesystem::remove(path);
}

TEST(FlorixTiff, TilesAndPlanesReadAtTheirDepthAndDamageInThemIsRefused) {
  // Each layout opens with its samples at their depth; 8 flipped bytes in the first strip or
  // tile refuse it, as in a striped file.
  const TiffLayout layouts[] = {
      {"striped rgb", 3, 8, PLANARCONFIG_CONTIG, 0, 24},
      {"tiled rgb", 3, 8, PLANARCONFIG_CONTIG, 16, 24},
      {"tiled grey 16", 1, 16, PLANARCONFIG_CONTIG, 16, 16},
      {"tiled rgb 16", 3, 16, PLANARCONFIG_CONTIG, 32, 48},
      {"planar rgb strips", 3, 8, PLANARCONFIG_SEPARATE, 0, 24},
      {"planar rgb 16 tiles", 3, 16, PLANARCONFIG_SEPARATE, 16, 48},
  };
  const uint32_t w = 40, h = 21;
  for (const TiffLayout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string file = TiffOf(l, w, h);
    ASSERT_FALSE(file.empty());
    FlorixOptions o{};
    DibPtr d(Florix_OpenMemory(file.data(), file.size(), &o));
    ASSERT_TRUE(d) << ErrorOf(o);
    EXPECT_EQ(d->biBitCount, l.bits);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const auto rgb = Rgb(d.p, int(x), int(y));
        for (uint16_t c = 0; c < 3; ++c)
          ASSERT_EQ(rgb[c], TiffSample(x, y, l.spp == 1 ? 0 : c, l.bps)) << x << "," << y << " sample " << c;
      }
    // The first block's compressed bytes, found through libtiff.
    uint64_t at = 0, bytes = 0;
    FirstBlockOf(file, at, bytes);
    ASSERT_GT(bytes, 16u);
    std::string damaged = file;
    for (uint64_t i = 0; i < 8; ++i) damaged[size_t(at + bytes / 2 + i)] ^= char(0xFF);
    FlorixOptions bad{};
    EXPECT_FALSE(DibPtr(Florix_OpenMemory(damaged.data(), damaged.size(), &bad)));
    EXPECT_EQ(ErrorOf(bad).rfind("The TIFF image data is damaged or truncated.", 0), 0u) << ErrorOf(bad);
  }
}

// Damage anywhere in a deflate strip or tile of a smooth, textured picture (where flipped bytes
// often still inflate to the block's size), and a stream cut before its end: every copy is
// refused.
TEST(FlorixTiff, DeflateBlocksThatDoNotInflateCleanlyToTheirEndAreRefused) {
  const TiffLayout layouts[] = {
      {"striped rgb", 3, 8, PLANARCONFIG_CONTIG, 0, 24},
      {"tiled rgb", 3, 8, PLANARCONFIG_CONTIG, 64, 24},
      {"planar rgb strips", 3, 8, PLANARCONFIG_SEPARATE, 0, 24},
      {"tiled grey 16", 1, 16, PLANARCONFIG_CONTIG, 64, 16},
  };
  for (const TiffLayout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string file = TiffOf(l, 256, 64);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(DibPtr(Florix_OpenMemory(file.data(), file.size(), nullptr)));
    uint64_t at = 0, bytes = 0;
    FirstBlockOf(file, at, bytes);
    ASSERT_GT(bytes, 64u);
    for (const uint64_t where : {bytes / 5, bytes / 2, bytes * 4 / 5, bytes - 12}) {
      std::string damaged = file;
      for (uint64_t i = 0; i < 8; ++i) damaged[size_t(at + where + i)] ^= char(0x5A);
      FlorixOptions o{};
      EXPECT_FALSE(DibPtr(Florix_OpenMemory(damaged.data(), damaged.size(), &o))) << "bytes flipped at " << where;
      EXPECT_EQ(ErrorOf(o).rfind("The TIFF image data is damaged or truncated.", 0), 0u) << ErrorOf(o);
    }
    // The block's stream without its last bytes (the checksum): its count says it ends there.
    std::string cut = file;
    uint32_t ifd = 0;
    uint16_t count = 0;
    std::memcpy(&ifd, &cut[4], 4);
    std::memcpy(&count, &cut[ifd], 2);
    bool patched = false;
    for (uint16_t i = 0; i < count && !patched; ++i) {
      const size_t entry = ifd + 2 + 12 * size_t(i);
      uint16_t tag, type;
      uint32_t n, value;
      std::memcpy(&tag, &cut[entry], 2);
      std::memcpy(&type, &cut[entry + 2], 2);
      std::memcpy(&n, &cut[entry + 4], 4);
      std::memcpy(&value, &cut[entry + 8], 4);
      if (tag != TIFFTAG_STRIPBYTECOUNTS && tag != TIFFTAG_TILEBYTECOUNTS) continue;
      const size_t size = type == 3 ? 2 : 4;
      const size_t first = n * size <= 4 ? entry + 8 : value;
      uint32_t v = 0;
      std::memcpy(&v, &cut[first], size);
      v -= 4;
      std::memcpy(&cut[first], &v, size);
      patched = true;
    }
    ASSERT_TRUE(patched);
    FlorixOptions o{};
    EXPECT_FALSE(DibPtr(Florix_OpenMemory(cut.data(), cut.size(), &o)));
    EXPECT_EQ(ErrorOf(o).rfind("The TIFF image data is damaged or truncated.", 0), 0u) << ErrorOf(o);
  }
}

// ---- JPEG damage ----

TEST(FlorixJpegDamage, CutFilesAreRefusedWithTheReason) {
  DibPtr src(Pattern(64, 48, 24));
  const std::string jpg = Encode(src.p, FLORIX_JPEG);
  for (size_t cut : {jpg.size() / 2, jpg.size() - 9}) {
    FlorixOptions o{};
    DibPtr back(Florix_OpenMemory(jpg.data(), cut, &o));
    EXPECT_FALSE(back) << cut;
    EXPECT_EQ(ErrorOf(o), "The JPEG file cannot be read: Premature end of JPEG file") << cut;
  }
  FlorixOptions whole{};
  DibPtr ok(Florix_OpenMemory(jpg.data(), jpg.size(), &whole));
  EXPECT_TRUE(ok) << ErrorOf(whole);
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
      // Rows filled by a run up to their stored length (5 pixels stored in 8 bytes), as encoders
      // pad them; a literal and a run end at that length too. The padding is not shown.
      {"rows padded by runs", 8, 1, 5, 2, Bytes({5, 1, 3, 9, 0, 0, 0, 3, 4, 5, 6, 0, 5, 8, 0, 0, 0, 1}),
       {{4, 5, 6, 8, 8}, {1, 1, 1, 1, 1}}},
      {"rle4 rows padded by runs", 4, 2, 5, 1, Bytes({5, 0x12, 3, 0x33, 0, 0, 0, 1}), {{1, 2, 1, 2, 1}}},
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
      {"end of bitmap before the last row", Bytes({4, 1, 0, 1}), truncated},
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

// Bytes that look like pixel data, the same on every run.
std::string BmpNoise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  return s;
}

// Run-length rows of single-pixel runs, each ended by a line end, then the end mark.
std::string Rle8Rows(int width, int height) {
  std::string s;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) s += Bytes({1, (x * 7 + y) & 255});
    s += Bytes({0, 0});
  }
  return s + Bytes({0, 1});
}

TEST(FlorixBitmap, FilesOnDiskReadAsTheirBytesInMemory) {
  // Files beyond the first 64 KiB are read from disk straight into the image's rows: every
  // layout, also cut short or with a damaged header, gives what the same bytes give in memory.
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression = BI_RGB;
    int32_t height = 0;  // 0: just above 64 KiB of rows; negative: top-down
    uint32_t headerSize = 40;
    std::array<uint32_t, 4> masks{};
    uint32_t clrUsed = 0;
  };
  const Case cases[] = {
      {"1-bit", 1},
      {"4-bit, five colours", 4, BI_RGB, 0, 40, {}, 5},
      {"8-bit", 8},
      {"8-bit top-down", 8, BI_RGB, -400},
      {"16-bit 5-5-5", 16},
      {"16-bit 5-6-5 fields", 16, BI_BITFIELDS, 0, 56, {0xF800, 0x07E0, 0x001F, 0}},
      {"24-bit", 24},
      {"24-bit top-down over two batches of rows", 24, BI_RGB, -1100},
      {"32-bit top-down", 32, BI_RGB, -100},
      {"32-bit fields with alpha over two bands", 32, BI_BITFIELDS, -1100, 124,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
      {"32-bit narrow fields with gaps", 32, BI_BITFIELDS, 0, 56, {0x0000001C, 0x000F0300, 0x3FF00000, 0}},
      {"rle8", 8, 1, 120},
  };
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("florix_disk_" + std::to_string(::getpid()) + ".bmp");
  constexpr int kWidth = 333;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec b;
    b.width = kWidth;
    b.bits = c.bits;
    b.compression = c.compression;
    b.headerSize = c.headerSize;
    b.masks = c.masks;
    b.clrUsed = c.clrUsed;
    const uint32_t entries = florix::ColourTableEntries(c.bits);
    for (uint32_t i = 0; i < (c.clrUsed ? c.clrUsed : entries); ++i) b.table.push_back(i * 0x010203u + 7);
    const size_t stride = (size_t(kWidth) * c.bits + 31) / 32 * 4;
    b.height = c.height ? c.height : int32_t(70000 / stride + 1);
    const std::string pixels = c.compression == 1 ? Rle8Rows(kWidth, b.height)
                                                  : BmpNoise(stride * size_t(std::abs(b.height)), uint32_t(c.bits));
    const std::string whole = BmpFile(b, pixels);
    ASSERT_GT(whole.size(), size_t(70000));
    std::string badDepth = whole;
    badDepth[28] = 7;
    const struct {
      const char* name;
      std::string bytes;
    } variants[] = {
        {"whole", whole},
        {"one byte short", whole.substr(0, whole.size() - 1)},
        {"cut in a row", whole.substr(0, whole.size() - stride * 5 / 2)},
        {"cut after 66 000 bytes", whole.substr(0, 66000)},
        {"unknown depth", badDepth},
    };
    for (const auto& v : variants) {
      SCOPED_TRACE(v.name);
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(v.bytes.data(), std::streamsize(v.bytes.size()));
      }
      FlorixOptions fromDisk{}, fromMemory{};
      DibPtr disk(Florix_Open(path.u16string().c_str(), &fromDisk));
      DibPtr memory(Florix_OpenMemory(v.bytes.data(), v.bytes.size(), &fromMemory));
      ASSERT_EQ(bool(disk), bool(memory)) << ErrorOf(fromDisk) << " / " << ErrorOf(fromMemory);
      EXPECT_EQ(ErrorOf(fromDisk), ErrorOf(fromMemory));
      EXPECT_EQ(fromDisk.format, fromMemory.format);
      if (!disk) continue;
      const uint64_t n = florix::DibBytesFor(*disk.p);
      ASSERT_EQ(n, florix::DibBytesFor(*memory.p));
      EXPECT_EQ(std::memcmp(disk.p, memory.p, size_t(n)), 0) << "header, table and rows with their padding";
    }
  }
  std::filesystem::remove(path);
  // What is not a readable regular file is refused by its open.
  FlorixOptions dir{};
  EXPECT_EQ(Florix_Open(std::filesystem::temp_directory_path().u16string().c_str(), &dir), nullptr);
  EXPECT_EQ(ErrorOf(dir), "The file cannot be opened.");
}

// ---- transparency ----

TEST(FlorixTransparency, TransparencyIsKeptAsAlphaAndOpaqueSixteenBitsKeepTheirDepth) {
  const struct Case {
    const char* name;
    PngSpec png;
    unsigned bits;
    std::vector<std::array<unsigned, 3>> want;  // per pixel, in the image's sample scale
    std::vector<unsigned> alpha;                 // per pixel, for a 32-bit image
  } cases[] = {
      // Colour, grey, palette entries and keys of 8 bits or fewer keep their alpha in a 32-bit
      // image, their colour as stored.
      {"rgba", {3, PNG_COLOR_TYPE_RGB_ALPHA, 8, Bytes({200, 100, 0, 0, 200, 100, 0, 255, 0, 0, 0, 128})}, 32,
       {{200, 100, 0}, {200, 100, 0}, {0, 0, 0}}, {0, 255, 128}},
      {"grey+alpha", {3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Bytes({50, 0, 50, 255, 0, 128})}, 32,
       {{50, 50, 50}, {50, 50, 50}, {0, 0, 0}}, {0, 255, 128}},
      {"palette", {3, PNG_COLOR_TYPE_PALETTE, 8, Bytes({0, 1, 2}), {{200, 100, 0}, {0, 0, 0}, {10, 20, 30}}, {0, 128}},
       32, {{200, 100, 0}, {0, 0, 0}, {10, 20, 30}}, {0, 128, 255}},
      {"grey key", {3, PNG_COLOR_TYPE_GRAY, 8, Bytes({50, 60, 0}), {}, {}, true, {0, 0, 0, 0, 50}}, 32,
       {{50, 50, 50}, {60, 60, 60}, {0, 0, 0}}, {0, 255, 255}},
      {"rgb key", {2, PNG_COLOR_TYPE_RGB, 8, Bytes({200, 100, 0, 200, 100, 1}), {}, {}, true, {0, 200, 100, 0, 0}}, 32,
       {{200, 100, 0}, {200, 100, 1}}, {0, 255}},
      // 16-bit samples with transparency have no image form that keeps both their depth and
      // their alpha: the alpha is kept in a 32-bit image, samples and alpha rounded to 8 bits
      // (0x1234 / 257 = 18.1, 0x5678 / 257 = 86.1, 0x8000 / 257 = 127.5).
      {"rgba 16", {2, PNG_COLOR_TYPE_RGB_ALPHA, 16, Bytes({0x12, 0x34, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0xFF, 0xFF})},
       32, {{18, 0, 0}, {18, 0, 0}}, {0, 255}},
      {"grey+alpha 16", {2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, Bytes({0x12, 0x34, 0, 0, 0x56, 0x78, 0x80, 0x00})}, 32,
       {{18, 18, 18}, {86, 86, 86}}, {0, 128}},
      {"grey key 16", {2, PNG_COLOR_TYPE_GRAY, 16, Bytes({0x12, 0x34, 0x56, 0x78}), {}, {}, true, {0, 0, 0, 0, 0x1234}}, 32,
       {{18, 18, 18}, {86, 86, 86}}, {0, 255}},
      {"rgb key 16", {2, PNG_COLOR_TYPE_RGB, 16, Bytes({0, 1, 0, 2, 0, 3, 0x56, 0x78, 0, 2, 0, 3}), {}, {}, true,
                      {0, 1, 2, 3, 0}},
       32, {{0, 0, 0}, {86, 0, 0}}, {0, 255}},
      // Every pixel opaque: nothing to keep but the samples, at their full depth.
      {"opaque rgba 16", {2, PNG_COLOR_TYPE_RGB_ALPHA, 16,
                          Bytes({0x12, 0x34, 0xAB, 0xCD, 0, 1, 0xFF, 0xFF, 0xFE, 0xDC, 0, 0, 0x80, 0x01, 0xFF, 0xFF})},
       48, {{0x1234, 0xABCD, 0x0001}, {0xFEDC, 0, 0x8001}}, {}},
      {"opaque grey+alpha 16", {2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, Bytes({0x12, 0x34, 0xFF, 0xFF, 0xFE, 0xDC, 0xFF, 0xFF})},
       16, {{0x1234, 0x1234, 0x1234}, {0xFEDC, 0xFEDC, 0xFEDC}}, {}},
      {"grey key 16 that no pixel has", {2, PNG_COLOR_TYPE_GRAY, 16, Bytes({0x12, 0x34, 0x56, 0x78}), {}, {}, true,
                                         {0, 0, 0, 0, 0x1235}},
       16, {{0x1234, 0x1234, 0x1234}, {0x5678, 0x5678, 0x5678}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = PngFile(c.png);
    FlorixOptions o{};
    DibPtr d(Florix_OpenMemory(file.data(), file.size(), &o));
    ASSERT_TRUE(d) << ErrorOf(o);
    EXPECT_EQ(d->biBitCount, c.bits);
    for (size_t x = 0; x < c.want.size(); ++x) {
      const auto got = Rgb(d.p, int(x), 0);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], c.want[x][k]) << "pixel " << x;
      if (!c.alpha.empty()) {
        EXPECT_EQ(Alpha(d.p, int(x), 0), c.alpha[x]) << "pixel " << x;
      }
    }
  }
}

TEST(FlorixTransparency, NoTransparencyIsLaidOverTheGivenBackground) {
  // Background red 30, green 60, blue 90: kept alpha is the caller's to draw, the colour stays
  // as stored, at 16 bits too.
  const struct Case {
    const char* name;
    PngSpec png;
    std::vector<std::array<unsigned, 3>> want;
  } cases[] = {
      {"rgba", {2, PNG_COLOR_TYPE_RGB_ALPHA, 8, Bytes({200, 100, 0, 0, 0, 0, 0, 128})}, {{200, 100, 0}, {0, 0, 0}}},
      {"grey+alpha", {3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Bytes({50, 0, 50, 255, 0, 128})},
       {{50, 50, 50}, {50, 50, 50}, {0, 0, 0}}},
      {"rgba 16", {1, PNG_COLOR_TYPE_RGB_ALPHA, 16, Bytes({0x12, 0x34, 0, 0, 0, 0, 0, 0})}, {{18, 0, 0}}},
      {"palette", {2, PNG_COLOR_TYPE_PALETTE, 8, Bytes({0, 1}), {{200, 100, 0}, {0, 0, 0}}, {0, 128}},
       {{200, 100, 0}, {0, 0, 0}}},
      {"rgb key", {2, PNG_COLOR_TYPE_RGB, 8, Bytes({200, 100, 0, 200, 100, 1}), {}, {}, true, {0, 200, 100, 0, 0}},
       {{200, 100, 0}, {200, 100, 1}}},
      {"grey 2-bit key", {2, PNG_COLOR_TYPE_GRAY, 2, Bytes({0x40}), {}, {}, true, {0, 0, 0, 0, 1}},
       {{85, 85, 85}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = PngFile(c.png);
    FlorixOptions o{};
    o.hasBackground = 1;
    o.background = 30u | 60u << 8 | 90u << 16;
    DibPtr d(Florix_OpenMemory(file.data(), file.size(), &o));
    ASSERT_TRUE(d) << ErrorOf(o);
    for (size_t x = 0; x < c.want.size(); ++x) {
      const auto got = Rgb(d.p, int(x), 0);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], c.want[x][k]) << "pixel " << x;
    }
  }
}

// Textured transparent PNGs written by libpng, opened as the image view opens them (with its
// background) and saved again as PNG, plain and as grey: libpng's own reader finds every
// pixel's colour and alpha as the original file has them.
TEST(FlorixTransparency, TransparentPngsSavedAgainKeepTheirAlphaExactly) {
  constexpr int w = 37, h = 11;
  std::string paletteRows, greyAlphaRows, rgbaRows;
  std::vector<png_color> palette(256);
  std::vector<png_byte> paletteAlpha(256);
  for (int i = 0; i < 256; ++i) {
    palette[size_t(i)] = png_color{png_byte(i * 7), png_byte(255 - i), png_byte(i * 13 + 5)};
    paletteAlpha[size_t(i)] = png_byte(i % 3 == 0 ? 0 : i * 29);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = x * 31 + y * 17;
      paletteRows += char(uint8_t(v * 5 + (x ^ y)));
      greyAlphaRows += char(uint8_t(v)), greyAlphaRows += char(uint8_t(v % 4 == 0 ? 0 : v * 3));
      for (int k : {v, v * 3 + 1, v * 7 + 2, (x + y) % 5 == 0 ? 0 : v * 11}) rgbaRows += char(uint8_t(k));
    }
  PngSpec paletteSpec{w, PNG_COLOR_TYPE_PALETTE, 8, paletteRows, palette, paletteAlpha};
  paletteSpec.height = h;
  PngSpec greySpec{w, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlphaRows};
  greySpec.height = h;
  PngSpec rgbaSpec{w, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgbaRows};
  rgbaSpec.height = h;
  const struct {
    const char* name;
    const PngSpec& spec;
  } cases[] = {{"palette", paletteSpec}, {"grey+alpha", greySpec}, {"rgba", rgbaSpec}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = PngFile(c.spec);
    const std::vector<uint8_t> want = PngAsRgba(file);
    ASSERT_EQ(want.size(), size_t(w) * h * 4);
    size_t transparent = 0;
    for (size_t i = 3; i < want.size(); i += 4) transparent += want[i] == 0;
    ASSERT_GT(transparent, 10u) << "a picture with transparent pixels";
    FlorixOptions open{};
    open.hasBackground = 1;
    open.background = 171u | 171u << 8 | 171u << 16;
    DibPtr d(Florix_OpenMemory(file.data(), file.size(), &open));
    ASSERT_TRUE(d) << ErrorOf(open);
    for (const bool grey : {false, true}) {
      SCOPED_TRACE(grey ? "saved as grey" : "saved as it is");
      FlorixOptions save{};
      save.monochrome = grey ? 1 : 0;
      const std::string again = Encode(d.p, FLORIX_PNG, save);
      uint32_t gw = 0, gh = 0;
      const std::vector<uint8_t> got = PngAsRgba(again, &gw, &gh);
      ASSERT_EQ(gw, uint32_t(w));
      ASSERT_EQ(gh, uint32_t(h));
      ASSERT_EQ(got.size(), want.size());
      size_t differ = 0;
      for (size_t i = 0; i < want.size(); ++i) differ += got[i] != want[i];
      EXPECT_EQ(differ, 0u);
    }
  }
}

// A textured 16-bit RGBA PNG, interlaced as many writers store it, opened as the view opens it
// and saved again as PNG: every pixel's colour and alpha come back as the file's samples rounded
// to 8 bits, transparent pixels keep their own colour.
TEST(FlorixTransparency, SixteenBitAlphaSavedAgainKeepsEveryPixelRoundedToEightBits) {
  constexpr int w = 29, h = 13;
  std::string file;
  std::vector<uint16_t> samples;  // red, green, blue, alpha a pixel
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k : {x * 2311 + y * 97, y * 4099 + x * 13 + 1, (x * y * 977) ^ 0x5A5A, (x + 2 * y) % 7 == 0 ? 0 : x * 1733 + y * 5003})
        samples.push_back(uint16_t(k));
  {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_set_write_fn(png, &file, PngWrite, nullptr);
    png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> big(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) big[2 * i] = uint8_t(samples[i] >> 8), big[2 * i + 1] = uint8_t(samples[i]);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[size_t(y)] = big.data() + size_t(y) * w * 8;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
  }
  FlorixOptions open{};
  open.hasBackground = 1;
  open.background = 171u | 171u << 8 | 171u << 16;
  DibPtr d(Florix_OpenMemory(file.data(), file.size(), &open));
  ASSERT_TRUE(d) << ErrorOf(open);
  ASSERT_EQ(d->biBitCount, 32u);
  const std::vector<uint8_t> got = PngAsRgba(Encode(d.p, FLORIX_PNG));
  ASSERT_EQ(got.size(), samples.size());
  size_t differ = 0, transparent = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    differ += got[i] != uint8_t(std::lround(samples[i] * 255.0 / 65535.0));
    transparent += i % 4 == 3 && samples[i] == 0;
  }
  EXPECT_GT(transparent, 10u);
  EXPECT_EQ(differ, 0u);
}

// A 32-bit image with alpha written as a bitmap: the header says so as other readers look for
// it (a 108-byte header, bit fields, an alpha mask), the pixels follow as stored, and the
// bitmap reads back with its alpha.
TEST(FlorixBitmap, AlphaIsWrittenWithAnAlphaMaskOtherReadersSee) {
  constexpr int w = 5, h = 3;
  DibPtr src(florix::NewDib(w, h, 32));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = DibRow(src.p, y) + 4 * x;
      p[0] = uint8_t(x * 40), p[1] = uint8_t(y * 90), p[2] = uint8_t(x + y * 7), p[3] = uint8_t(x * 60 + y);
    }
  const std::string bmp = Encode(src.p, FLORIX_BMP);
  auto u32 = [&bmp](size_t at) {
    uint32_t v;
    std::memcpy(&v, bmp.data() + at, 4);
    return v;
  };
  auto u16 = [&bmp](size_t at) {
    uint16_t v;
    std::memcpy(&v, bmp.data() + at, 2);
    return v;
  };
  ASSERT_EQ(bmp.substr(0, 2), "BM");
  const uint32_t pixelsAt = 14 + 108;
  EXPECT_EQ(u32(2), pixelsAt + uint32_t(w * h * 4));  // file size
  EXPECT_EQ(u32(10), pixelsAt);                       // where the pixels start
  EXPECT_EQ(u32(14), 108u);                           // header size
  EXPECT_EQ(int32_t(u32(18)), w);
  EXPECT_EQ(int32_t(u32(22)), h);  // bottom-up rows
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 32u);
  EXPECT_EQ(u32(30), 3u);  // bit fields
  EXPECT_EQ(u32(54), 0x00FF0000u);  // red
  EXPECT_EQ(u32(58), 0x0000FF00u);  // green
  EXPECT_EQ(u32(62), 0x000000FFu);  // blue
  EXPECT_EQ(u32(66), 0xFF000000u);  // alpha
  ASSERT_EQ(bmp.size(), size_t(pixelsAt) + size_t(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = DibRow(src.p, y) + 4 * x;
      const uint32_t stored = u32(pixelsAt + size_t(h - 1 - y) * w * 4 + size_t(x) * 4);
      EXPECT_EQ(stored, uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0] | uint32_t(p[3]) << 24) << x << "," << y;
    }
  DibPtr back(Florix_OpenMemory(bmp.data(), bmp.size(), nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->biBitCount, 32u);
  for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(DibRow(back.p, y), DibRow(src.p, y), 4 * w), 0) << "row " << y;
}

// ---- orientation ----

// Where a stored picture's first row and first column are shown, for each EXIF orientation.
struct Sides {
  char row0, col0;  // 'T', 'B', 'L' or 'R'
};
constexpr Sides kSides[9] = {{}, {'T', 'L'}, {'T', 'R'}, {'B', 'R'}, {'B', 'L'},
                             {'L', 'T'}, {'R', 'T'}, {'R', 'B'}, {'L', 'B'}};

// Stored index along the axis that starts at `side` for shown pixel (x, y) of a w x h picture.
int64_t FromSide(char side, int64_t x, int64_t y, int64_t w, int64_t h) {
  switch (side) {
    case 'T': return y;
    case 'B': return h - 1 - y;
    case 'L': return x;
    default: return w - 1 - x;
  }
}

// Checks `shown` against `stored` as the orientation places it, at every `probe`-th pixel.
void ExpectOriented(const BITMAPINFOHEADER* stored, const BITMAPINFOHEADER* shown, unsigned orientation,
                    unsigned slack = 0, int probe = 1) {
  const bool turned = orientation >= 5;
  ASSERT_EQ(shown->biWidth, turned ? stored->biHeight : stored->biWidth);
  ASSERT_EQ(shown->biHeight, turned ? stored->biWidth : stored->biHeight);
  const Sides s = kSides[orientation];
  const int64_t w = shown->biWidth, h = shown->biHeight;
  for (int64_t y = probe / 2; y < h; y += probe)
    for (int64_t x = probe / 2; x < w; x += probe) {
      const auto want = Rgb(stored, int(FromSide(s.col0, x, y, w, h)), int(FromSide(s.row0, x, y, w, h)));
      const auto got = Rgb(shown, int(x), int(y));
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(double(got[k]), double(want[k]), slack) << "orientation " << orientation << " at " << x << "," << y;
    }
}

TEST(FlorixOrientation, JpegPhotosOpenTheWayTheyWereTaken) {
  // Four 16 x 16 blocks of distinct colours, so that the lossy round trip keeps them apart.
  DibPtr stored(florix::NewDib(32, 48, 24));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = florix::DibRow(stored.p, y) + 3 * x;
      const int block = (y / 16) * 2 + x / 16;
      p[0] = uint8_t(block * 50), p[1] = uint8_t(block % 2 ? 220 : 30), p[2] = uint8_t(255 - block * 40);
    }
  const std::string jpg = Encode(stored.p, FLORIX_JPEG, Quality(100));
  DibPtr plain(Florix_OpenMemory(jpg.data(), jpg.size(), nullptr));
  ASSERT_TRUE(plain);
  for (unsigned orientation = 1; orientation <= 8; ++orientation) {
    const std::string file = WithExifOrientation(jpg, uint16_t(orientation));
    for (uint8_t quick : {0, 1}) {
      FlorixOptions o{};
      o.quick = quick;
      DibPtr shown(Florix_OpenMemory(file.data(), file.size(), &o));
      ASSERT_TRUE(shown) << ErrorOf(o);
      ExpectOriented(plain.p, shown.p, orientation);
    }
  }
  // Saved again, the turned picture is not turned a second time.
  FlorixOptions o{};
  const std::string six = WithExifOrientation(jpg, 6);
  DibPtr turned(Florix_OpenMemory(six.data(), six.size(), &o));
  ASSERT_TRUE(turned);
  o.hasInfo = 1;
  std::strcpy(o.info.make, "Scope Works");
  const std::string saved = Encode(turned.p, FLORIX_JPEG, o);
  FlorixOptions in{};
  DibPtr again(Florix_OpenMemory(saved.data(), saved.size(), &in));
  ASSERT_TRUE(again);
  EXPECT_TRUE(in.hasInfo);
  ExpectOriented(turned.p, again.p, 1, 12, 8);
}

TEST(FlorixOrientation, TiffPagesOfEveryDepthOpenTurned) {
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 48u}) {
    DibPtr stored(Pattern(7, 4, bits));
    const std::string tif = Encode(stored.p, FLORIX_TIFF);
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE("bits " + std::to_string(bits));
      std::string file = tif;
      SetTiffOrientation(file, uint16_t(orientation));
      FlorixOptions o{};
      DibPtr shown(Florix_OpenMemory(file.data(), file.size(), &o));
      ASSERT_TRUE(shown) << ErrorOf(o);
      EXPECT_EQ(shown->biBitCount, stored->biBitCount);
      ExpectOriented(stored.p, shown.p, orientation);
      EXPECT_EQ(shown->biXPelsPerMeter, orientation >= 5 ? 2000 : 3780);
    }
  }
}

TEST(FlorixOrientation, TiledTiffOpensTurned) {
  DibPtr stored(Pattern(20, 12, 24));
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("florix_tiled_" + std::to_string(::getpid()) + ".tif");
  for (unsigned orientation : {1u, 3u, 6u, 7u}) {
    SCOPED_TRACE(orientation);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 12);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    for (uint32_t tx = 0; tx < 20; tx += 16) {
      std::vector<uint8_t> tile(16 * 16 * 3);
      for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = tx; x < 20 && x < tx + 16; ++x) {
          const auto rgb = Rgb(stored.p, int(x), int(y));
          for (int k = 0; k < 3; ++k) tile[(y * 16 + (x - tx)) * 3 + size_t(k)] = uint8_t(rgb[size_t(k)]);
        }
      ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, 0, 0, 0), 0);
    }
    TIFFClose(t);
    FlorixOptions o{};
    DibPtr shown(Florix_Open(win::Utf8ToUtf16(path.string()).c_str(), &o));
    ASSERT_TRUE(shown) << ErrorOf(o);
    ExpectOriented(stored.p, shown.p, orientation);
  }
  std::filesystem::remove(path);
}

// ---- resolution ----

TEST(FlorixResolution, JpegDensityComesBackAsStored) {
  const struct {
    int32_t x, y, backX, backY;
  } cases[] = {
      {3780, 3780, 3780, 3780},      // 96 dots per inch
      {11811, 11811, 11811, 11811},  // 300 dots per inch
      {2000, 2000, 2000, 2000},      // 20 dots per centimetre
      {3780, 2000, 3780, 2008},      // one unit for both: the closer one
      {10000000, 10000000, 0, 0},    // beyond what the format holds: none rather than a wrong one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    DibPtr src(Pattern(8, 8, 24));
    src->biXPelsPerMeter = c.x;
    src->biYPelsPerMeter = c.y;
    const std::string jpg = Encode(src.p, FLORIX_JPEG);
    DibPtr back(Florix_OpenMemory(jpg.data(), jpg.size(), nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->biXPelsPerMeter, c.backX);
    EXPECT_EQ(back->biYPelsPerMeter, c.backY);
  }
}

}  // namespace
