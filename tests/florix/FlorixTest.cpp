/*
 * Checks the Florix image library from outside: pictures are encoded to memory or saved to disk,
 * opened again, and compared by pixels, depth, metadata, result codes and error texts.
 * FlorixOptions travels both ways, carrying the request in and bringing the format, page count,
 * metadata and error text back, so most steps start from a fresh zeroed one. Tests that need real
 * files share a fixture that makes a folder before each test and deletes it afterwards. The last
 * groups feed in cut, altered or oversized input and expect a null picture with a message.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"
#include "platform/win/Utf.h"
#include "tests/florix/FlorixPictures.h"

namespace {

using namespace florixtest;
using florix::DibRow;

// The lookup ignores case and takes a whole path, a dotted extension or a bare one; narrow and
// UTF-16 text both work. An unknown extension or a null pointer gives 0.
TEST(FlorixFormats, TableAndExtensions) {
  EXPECT_EQ(Florix_GetExtFmt("photo.PNG"), uint32_t(FLORIX_PNG));
  EXPECT_EQ(Florix_GetExtFmt(".tiff"), uint32_t(FLORIX_TIFF));
  EXPECT_EQ(Florix_GetExtFmt("jpeg"), uint32_t(FLORIX_JPEG));
  EXPECT_EQ(Florix_GetExtFmt(u"C:\\a\\b.Bmp"), uint32_t(FLORIX_BMP));
  // The last dot belongs to the folder here, so the file name itself has no extension.
  EXPECT_EQ(Florix_GetExtFmt("folder.png/file"), 0u);
  EXPECT_EQ(Florix_GetExtFmt("x.ser"), 0u);
  EXPECT_EQ(Florix_GetExtFmt(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(Florix_GetFmtInfo(0), nullptr);
  ASSERT_NE(Florix_GetFmtInfo(FLORIX_JPEG), nullptr);
  EXPECT_TRUE(Florix_GetFmtInfo(FLORIX_JPEG)->flags & kFlorixFlagMeasurements);
  int rows = 0;
  // The format table ends with a row whose id is 0, which is what stops this loop.
  for (const FlorixFmtInfo* f = Florix_FmtInfo(); f->id; ++f, ++rows) EXPECT_GE(f->capability, kFlorixCanWrite);
  EXPECT_EQ(rows, 4);
  EXPECT_TRUE(Florix_SupportExif(FLORIX_TIFF));
  EXPECT_FALSE(Florix_SupportExif(FLORIX_BMP));
}

// One round trip: bits is the depth saved and bitsBack the depth expected on reading. They differ
// only for PNG at 1 and 4 bits, which come back as 8.
struct Lossless {
  uint32_t fmt;
  unsigned bits;
  unsigned bitsBack;
};

TEST(FlorixRoundTrip, LosslessFormatsKeepEveryPixelAndDepth) {
  const Lossless cases[] = {
      {FLORIX_BMP, 1, 1},    {FLORIX_BMP, 4, 4},    {FLORIX_BMP, 8, 8},    {FLORIX_BMP, 24, 24},  {FLORIX_BMP, 32, 32},
      {FLORIX_PNG, 1, 8},    {FLORIX_PNG, 4, 8},    {FLORIX_PNG, 8, 8},    {FLORIX_PNG, 24, 24},  {FLORIX_PNG, 32, 32},
      {FLORIX_PNG, 30, 30},  {FLORIX_PNG, 33, 33},  {FLORIX_PNG, 36, 36},  {FLORIX_PNG, 42, 42},  {FLORIX_PNG, 48, 48},
      {FLORIX_PNG, 12, 12},  {FLORIX_PNG, 16, 16},  {FLORIX_TIFF, 1, 1},   {FLORIX_TIFF, 4, 4},   {FLORIX_TIFF, 8, 8},
      {FLORIX_TIFF, 24, 24}, {FLORIX_TIFF, 32, 32}, {FLORIX_TIFF, 30, 30}, {FLORIX_TIFF, 36, 36}, {FLORIX_TIFF, 48, 48},
      {FLORIX_TIFF, 12, 12}, {FLORIX_TIFF, 16, 16},
  };
  // With 37 pixels a 24-bit row holds 111 bytes and is padded to 112, and a 1-bit row uses 5 bytes
  // out of 8.
  for (const Lossless& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.fmt) + " bits " + std::to_string(c.bits));
    // Odd width so that row padding is exercised.
    DibPtr src(Pattern(37, 11, c.bits));
    ASSERT_TRUE(src);
    std::string file = Encode(src.p, c.fmt, Compression(2));
    FlorixOptions o{};
    DibPtr back(Florix_OpenMemory(file.data(), file.size(), &o));
    ASSERT_TRUE(back) << win::Utf16ToUtf8(o.error);
    EXPECT_EQ(o.format, c.fmt);
    EXPECT_EQ(back->biBitCount, c.bitsBack);
    // The two axes carry different resolutions, so swapping them on the way would show.
    EXPECT_EQ(back->biXPelsPerMeter, 3780);
    EXPECT_EQ(back->biYPelsPerMeter, 2000);
    ExpectSamePixels(src.p, back.p);
  }
}

TEST(FlorixRoundTrip, AlphaOf32BitImagesSurvivesPngAndTiff) {
  // A bitmap whose pixels carry alpha (the fourth byte), as the bitmap reader gives it.
  DibPtr src(Pattern(9, 5, 32));
  // The largest alpha is 8 * 29 + 4 * 3 = 244, so no value wraps, and the values vary along both
  // axes. Pixel (0, 0) gets alpha 0, which must survive as long as other pixels have some.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) DibRow(src.p, y)[4 * x + 3] = uint8_t(x * 29 + y * 3);
  // Going through a bitmap first makes the source for the later saves a picture the reader itself
  // produced.
  const std::string bmp = Encode(src.p, FLORIX_BMP);
  DibPtr read(Florix_OpenMemory(bmp.data(), bmp.size(), nullptr));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->biBitCount, 32);
  // A fourth byte that is 0 everywhere is no alpha: the image saves as colour alone.
  DibPtr unused(Pattern(9, 5, 32));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) DibRow(unused.p, y)[4 * x + 3] = 0;
  for (uint32_t fmt : {FLORIX_PNG, FLORIX_TIFF}) {
    SCOPED_TRACE(fmt);
    const std::string file = Encode(read.p, fmt);
    DibPtr back(Florix_OpenMemory(file.data(), file.size(), nullptr));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->biBitCount, 32);
    // Rows are compared as raw bytes, 36 for each, so that alpha is checked together with colour.
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(std::memcmp(DibRow(back.p, y), DibRow(read.p, y), 4 * 9), 0) << "row " << y;
    const std::string plain = Encode(unused.p, fmt);
    DibPtr colour(Florix_OpenMemory(plain.data(), plain.size(), nullptr));
    ASSERT_TRUE(colour);
    // Dropping the unused fourth byte shows in the depth: 32 bits go in and 24 come back.
    EXPECT_EQ(colour->biBitCount, 24);
    ExpectSamePixels(unused.p, colour.p);
  }
}

TEST(FlorixRoundTrip, JpegIsCloseAndGreyStaysGrey) {
  DibPtr src(florix::NewDib(64, 48, 24));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // The gradients peak at 63 * 4 = 252 and 47 * 5 = 235. Nothing wraps, so there are no sharp
      // edges for JPEG to blur.
      uint8_t* p = DibRow(src.p, y) + 3 * x;
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = 200;
    }
  std::string file = Encode(src.p, FLORIX_JPEG, Quality(95));
  DibPtr back(Florix_OpenMemory(file.data(), file.size(), nullptr));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->biBitCount, 24);
  // JPEG is lossy, so the test bounds the mean error: the sum over 64 * 48 * 3 = 9216 samples must
  // average less than 3 levels.
  double err = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) err += std::abs(int(Rgb(src.p, x, y)[c]) - int(Rgb(back.p, x, y)[c]));
  EXPECT_LT(err / (64 * 48 * 3), 3.0);

  DibPtr grey(Pattern(20, 20, 8));
  // A palette in which entry i is the grey level i makes the indexed picture a true grey one,
  // which should return with 8 bits.
  for (int i = 0; i < 256; ++i) florix::ColourTable(grey.p)[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  std::string g = Encode(grey.p, FLORIX_JPEG);
  DibPtr gb(Florix_OpenMemory(g.data(), g.size(), nullptr));
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb->biBitCount, 8);
  EXPECT_EQ(Rgb(gb.p, 0, 0)[0], Rgb(gb.p, 0, 0)[2]);

  // Deep colour is stored with its top 8 bits.
  DibPtr deep(florix::NewDib(8, 8, 36));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Samples are 12-bit values in 16-bit words, blue first. Dropping the low 4 bits turns
      // 0x0FF0 into 0xFF, 0x0800 into 0x80 and 0x0100 into 0x10; Rgb gives red first, so the
      // checks below run in the opposite order.
      uint16_t s[3] = {0x0FF0, 0x0800, 0x0100};
      std::memcpy(DibRow(deep.p, y) + 6 * x, s, 6);
    }
  std::string dj = Encode(deep.p, FLORIX_JPEG, Quality(100));
  DibPtr db(Florix_OpenMemory(dj.data(), dj.size(), nullptr));
  ASSERT_TRUE(db);
  auto px = Rgb(db.p, 3, 3);
  EXPECT_NEAR(int(px[0]), 0x10, 2);
  EXPECT_NEAR(int(px[1]), 0x80, 2);
  EXPECT_NEAR(int(px[2]), 0xFF, 2);
}

TEST(FlorixRoundTrip, MonochromeOptionStoresGreyImagesAsGrey) {
  DibPtr src(florix::NewDib(9, 4, 24));
  // Three equal bytes for each pixel make the 24-bit picture grey in content though not in format;
  // that is what lets the monochrome option store it in 8 bits without loss.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) std::memset(DibRow(src.p, y) + 3 * x, x * 20 + y, 3);
  FlorixOptions mono{};
  mono.monochrome = 1;
  for (uint32_t fmt : {FLORIX_PNG, FLORIX_TIFF}) {
    std::string file = Encode(src.p, fmt, mono);
    DibPtr back(Florix_OpenMemory(file.data(), file.size(), nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->biBitCount, 8);
    ExpectSamePixels(src.p, back.p);
  }
}

TEST(FlorixMetadata, CalibrationAndMeasurementBlockTravelInPngJpegAndTiff) {
  DibPtr src(Pattern(16, 16, 24));
  // At 300 bytes the block is too long for a length kept in one byte, and its first 256 values all
  // differ, so shifted or lost bytes are noticed.
  uint8_t block[300];
  for (int i = 0; i < 300; ++i) block[i] = uint8_t(i * 11);
  for (uint32_t fmt : {FLORIX_PNG, FLORIX_JPEG, FLORIX_TIFF}) {
    SCOPED_TRACE(fmt);
    FlorixOptions o{};
    o.calibration = 2.5e-6;
    o.measurement = block;
    o.measurementSize = sizeof block;
    std::string file = Encode(src.p, fmt, o);
    FlorixOptions in{};
    in.wantMeasurements = 1;
    DibPtr back(Florix_OpenMemory(file.data(), file.size(), &in));
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(in.calibration, 2.5e-6);
    ASSERT_EQ(in.measurementSize, sizeof block);
    EXPECT_EQ(std::memcmp(in.measurement, block, sizeof block), 0);
    // The block handed back belongs to the caller, who releases it with Florix_Free.
    Florix_Free(in.measurement);
    // Without wantMeasurements the block is not returned, but the calibration still is.
    FlorixOptions noAsk{};
    DibPtr again(Florix_OpenMemory(file.data(), file.size(), &noAsk));
    EXPECT_EQ(noAsk.measurement, nullptr);
    EXPECT_DOUBLE_EQ(noAsk.calibration, 2.5e-6);
    // A quick open still delivers the picture but leaves the calibration at 0.
    FlorixOptions quick{};
    quick.quick = 1;
    DibPtr image(Florix_OpenMemory(file.data(), file.size(), &quick));
    ASSERT_TRUE(image);
    EXPECT_EQ(quick.calibration, 0);
  }
  // A JPEG marker cannot hold more than one segment.
  std::vector<uint8_t> big(70000);
  // A JPEG segment states its length in 16 bits, so 70000 bytes cannot fit and the save has to
  // fail with a message.
  FlorixOptions o{};
  o.format = FLORIX_JPEG;
  o.measurement = big.data();
  o.measurementSize = uint32_t(big.size());
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(Florix_SaveMemory(src.p, &o, &data, &size), E_FAIL);
  EXPECT_NE(win::Utf16ToUtf8(o.error).find("too large"), std::string::npos);
}

TEST(FlorixMetadata, ExifFieldsRoundTrip) {
  DibPtr src(Pattern(16, 16, 24));
  for (uint32_t fmt : {FLORIX_JPEG, FLORIX_TIFF, FLORIX_PNG}) {
    SCOPED_TRACE(fmt);
    FlorixOptions o{};
    o.hasInfo = 1;
    std::strcpy(o.info.make, "Scope Works");
    std::strcpy(o.info.model, "M-12");
    std::strcpy(o.info.dateTime, "2026:12:13 08:30:00");
    // A quarter is exact both in binary and as the fraction 1/4, so storing it as a rational loses
    // nothing.
    o.info.exposureSeconds = 0.25;
    std::string file = Encode(src.p, fmt, o);
    FlorixOptions in{};
    DibPtr back(Florix_OpenMemory(file.data(), file.size(), &in));
    ASSERT_TRUE(back) << win::Utf16ToUtf8(in.error);
    ASSERT_TRUE(in.hasInfo);
    EXPECT_STREQ(in.info.make, "Scope Works");
    EXPECT_STREQ(in.info.model, "M-12");
    EXPECT_STREQ(in.info.dateTime, "2026:12:13 08:30:00");
    EXPECT_DOUBLE_EQ(in.info.exposureSeconds, 0.25);
    // Pixels are compared only for the lossless formats; JPEG changes them slightly.
    if (fmt != FLORIX_JPEG) ExpectSamePixels(src.p, back.p);
  }
}

// Gives each test an empty folder of its own. The process id in the name keeps test programs
// running at the same time apart; within one process the tests run in turn and can reuse the name.
class FlorixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("florix_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the path as UTF-16, as the Florix file calls take it. Calling c_str() on the result is
  // valid only within the same full expression, since the temporary string dies at its end.
  std::u16string Path(const char* name) { return win::Utf8ToUtf16((dir_ / name).string()); }
  std::filesystem::path dir_;
};

TEST_F(FlorixFiles, SaveByExtensionAndOpenFromDisk) {
  DibPtr src(Pattern(21, 7, 48));
  // No format is set, so the extension decides it, in upper case as well.
  for (const char* name : {"a.png", "b.TIF"}) {
    FlorixOptions o{};
    ASSERT_EQ(Florix_Save(Path(name).c_str(), src.p, &o), S_OK) << win::Utf16ToUtf8(o.error);
    FlorixOptions in{};
    DibPtr back(Florix_Open(Path(name).c_str(), &in));
    ASSERT_TRUE(back);
    ExpectSamePixels(src.p, back.p);
  }
  FlorixOptions o{};
  // A 48-bit picture is refused for a bitmap before any file is created, as the exists check
  // confirms.
  EXPECT_EQ(Florix_Save(Path("c.bmp").c_str(), src.p, &o), E_INVALIDARG);
  EXPECT_FALSE(win::Utf16ToUtf8(o.error).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c.bmp"));
  EXPECT_EQ(Florix_Save(Path("d.xyz").c_str(), src.p, &o), E_INVALIDARG);
  FlorixOptions missing{};
  EXPECT_EQ(Florix_Open(Path("none.png").c_str(), &missing), nullptr);
  EXPECT_EQ(win::Utf16ToUtf8(missing.error), "The file cannot be opened.");
}

TEST_F(FlorixFiles, TiffPagesAppendAndSelect) {
  // The pages differ in size and depth, so a mix-up of the two cannot pass the pixel comparison.
  DibPtr p0(Pattern(10, 5, 24)), p1(Pattern(6, 9, 16));
  FlorixOptions o{};
  ASSERT_EQ(Florix_Save(Path("m.tif").c_str(), p0.p, &o), S_OK);
  o.appendPage = 1;
  ASSERT_EQ(Florix_Save(Path("m.tif").c_str(), p1.p, &o), S_OK) << win::Utf16ToUtf8(o.error);
  FlorixOptions in{};
  // Pages count from 0, so this is the appended one; options left at zero select the first page.
  in.page = 1;
  DibPtr back(Florix_Open(Path("m.tif").c_str(), &in));
  ASSERT_TRUE(back);
  EXPECT_EQ(in.pageCount, 2u);
  ExpectSamePixels(p1.p, back.p);
  FlorixOptions first{};
  DibPtr front(Florix_Open(Path("m.tif").c_str(), &first));
  ASSERT_TRUE(front);
  ExpectSamePixels(p0.p, front.p);
  FlorixOptions far{};
  far.page = 5;
  EXPECT_EQ(Florix_Open(Path("m.tif").c_str(), &far), nullptr);
  EXPECT_EQ(win::Utf16ToUtf8(far.error), "The TIFF page does not exist.");
}

// Reads a whole file in binary mode, so no line ends are translated. A file that cannot be opened
// gives an empty string.
std::string FileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A TIFF is written straight into its file: the same bytes the memory encoder gives.
TEST_F(FlorixFiles, TiffFileHoldsTheBytesOfTheMemoryEncoding) {
  for (unsigned bits : {8u, 16u, 24u, 48u})
    for (uint8_t info : {0, 1}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, info " << int(info));
      DibPtr src(Pattern(23, 9, bits));
      FlorixOptions o{};
      // With 0 the fields below are still filled in but flagged as absent, and both ways of
      // writing must treat that alike.
      o.hasInfo = info;
      std::strcpy(o.info.model, "M-12");
      std::strcpy(o.info.dateTime, "2026:12:13 08:30:00");
      o.info.exposureSeconds = 0.25;
      o.info.isoSpeed = 400;
      o.format = FLORIX_TIFF;
      ASSERT_EQ(Florix_Save(Path("s.tif").c_str(), src.p, &o), S_OK) << win::Utf16ToUtf8(o.error);
      EXPECT_EQ(FileBytes(dir_ / "s.tif"), Encode(src.p, FLORIX_TIFF, o));
    }
}

// Each page keeps its own information; adding one leaves the first page's as it was.
TEST_F(FlorixFiles, AppendedTiffPageCarriesItsOwnInformation) {
  DibPtr p0(Pattern(10, 5, 24)), p1(Pattern(6, 9, 24));
  FlorixOptions o{};
  o.hasInfo = 1;
  std::strcpy(o.info.model, "First");
  ASSERT_EQ(Florix_Save(Path("m.tif").c_str(), p0.p, &o), S_OK);
  o.appendPage = 1;
  std::strcpy(o.info.model, "Second");
  // Only the second page has a speed, so a value other than 0 on the first would mean that
  // appending had altered it.
  o.info.isoSpeed = 800;
  ASSERT_EQ(Florix_Save(Path("m.tif").c_str(), p1.p, &o), S_OK) << win::Utf16ToUtf8(o.error);
  FlorixOptions in{};
  DibPtr front(Florix_Open(Path("m.tif").c_str(), &in));
  ASSERT_TRUE(front);
  EXPECT_EQ(in.pageCount, 2u);
  EXPECT_STREQ(in.info.model, "First");
  EXPECT_EQ(in.info.isoSpeed, 0u);
  // The second page is read with libtiff directly, which checks the stored tag without relying on
  // the Florix reader.
  TIFF* tif = TIFFOpen((dir_ / "m.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_TRUE(TIFFSetDirectory(tif, 1));
  char* model = nullptr;
  // The text belongs to the TIFF handle, so it has to be compared before TIFFClose.
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MODEL, &model));
  EXPECT_STREQ(model, "Second");
  TIFFClose(tif);
}

// A page that cannot be added leaves the file as it was and no temporary file behind.
TEST_F(FlorixFiles, FailedTiffPageLeavesTheFileAsItWas) {
  {
    // The enclosing block closes the stream, so the text is on disk before the save looks at it.
    std::ofstream f(dir_ / "x.tif", std::ios::binary);
    f << "not a TIFF file";
  }
  DibPtr src(Pattern(6, 4, 24));
  FlorixOptions o{};
  o.appendPage = 1;
  EXPECT_EQ(Florix_Save(Path("x.tif").c_str(), src.p, &o), E_FAIL);
  EXPECT_FALSE(win::Utf16ToUtf8(o.error).empty());
  EXPECT_EQ(FileBytes(dir_ / "x.tif"), "not a TIFF file");
  int entries = 0;
  // Counts the regular files: a total of 1 means that x.tif is alone and no temporary file stayed.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
  FlorixOptions missing{};
  EXPECT_EQ(Florix_Save(Path("no-folder/y.tif").c_str(), src.p, &missing), E_FAIL);
  EXPECT_FALSE(win::Utf16ToUtf8(missing.error).empty());
}

TEST(FlorixDamage, TruncatedAndCorruptFilesFailCleanly) {
  DibPtr src(Pattern(40, 30, 24));
  for (uint32_t fmt : {FLORIX_BMP, FLORIX_PNG, FLORIX_JPEG, FLORIX_TIFF}) {
    SCOPED_TRACE(fmt);
    std::string file = Encode(src.p, fmt);
    // The cuts run from inside the signature or header to just 9 bytes short of the end; even the
    // last must give an error and not a partial picture.
    for (size_t cut : {size_t(3), size_t(20), size_t(60), file.size() / 2, file.size() - 9}) {
      FlorixOptions o{};
      DibPtr back(Florix_OpenMemory(file.data(), cut, &o));
      EXPECT_FALSE(back) << cut;
      EXPECT_FALSE(win::Utf16ToUtf8(o.error).empty()) << cut;
    }
    for (size_t i = 0; i < file.size(); i += 7) {
      std::string bad = file;
      // XOR with a value other than 0 always changes the byte. The change may hit plain pixel data
      // and leave the file readable, so success is accepted, but a failed open must explain
      // itself.
      bad[i] = char(bad[i] ^ 0xA5);
      FlorixOptions o{};
      DibPtr back(Florix_OpenMemory(bad.data(), bad.size(), &o));
      if (!back) {
        EXPECT_FALSE(win::Utf16ToUtf8(o.error).empty());
      }
    }
  }
}

TEST(FlorixDamage, HeaderSizesAreCheckedAgainstTheData) {
  // A bitmap header that claims 30000 x 30000 pixels in a 100-byte file.
  uint8_t bmp[100] = {'B', 'M'};
  // Pixels start at 54, after the 14-byte file header and the 40-byte info header. The claimed
  // size needs 30000 * 3 = 90000 bytes a row and 2.7 billion in total, beyond a signed 32-bit
  // number, while only 46 bytes follow the headers.
  uint32_t off = 54, hs = 40;
  int32_t w = 30000, h = 30000;
  uint16_t planes = 1, bits = 24;
  std::memcpy(bmp + 10, &off, 4);
  std::memcpy(bmp + 14, &hs, 4);
  std::memcpy(bmp + 18, &w, 4);
  std::memcpy(bmp + 22, &h, 4);
  std::memcpy(bmp + 26, &planes, 2);
  std::memcpy(bmp + 28, &bits, 2);
  FlorixOptions o{};
  EXPECT_EQ(Florix_OpenMemory(bmp, sizeof bmp, &o), nullptr);
  EXPECT_EQ(win::Utf16ToUtf8(o.error), "The bitmap file is truncated.");
  // Compressed formats are bounded by the pixel limit.
  DibPtr src(Pattern(64, 64, 24));
  std::string png = Encode(src.p, FLORIX_PNG);
  // The limit outlives this test, so the old value is kept and put back. The picture is encoded
  // before the limit drops; it needs 64 * 64 * 3 = 12288 bytes against 4096. The checks in between
  // are EXPECTs, which do not leave the test early, so the restore is always reached after a
  // failed one.
  uint64_t old = florix::MaxDibBytes();
  florix::SetMaxDibBytes(4096);
  FlorixOptions p{};
  EXPECT_EQ(Florix_OpenMemory(png.data(), png.size(), &p), nullptr);
  EXPECT_EQ(win::Utf16ToUtf8(p.error), "The PNG image is too large.");
  florix::SetMaxDibBytes(old);
  FlorixOptions unknown{};
  EXPECT_EQ(Florix_OpenMemory("GIF89a", 6, &unknown), nullptr);
  EXPECT_EQ(win::Utf16ToUtf8(unknown.error), "The file format is not supported.");
}

}  // namespace

TEST(FlorixMetadata, FineCalibrationsInPixelsPerMetreSurviveAndBadOnesAreDropped) {
  DibPtr src(Pattern(8, 8, 24));
  // 2e7 pixels per metre is 50 nm per pixel.
  struct Case {
    // The value saved and the value expected on reading, where 0 means no calibration: the tiny
    // 1e-300 and infinity are both dropped.
    double stored, read;
  } cases[] = {{2e7, 2e7}, {0.5, 0.5}, {1e12, 1e12}, {1e-300, 0}, {std::numeric_limits<double>::infinity(), 0}};
  for (const Case& c : cases) {
    FlorixOptions o{};
    o.calibration = c.stored;
    std::string file = Encode(src.p, FLORIX_PNG, o);
    FlorixOptions in{};
    DibPtr back(Florix_OpenMemory(file.data(), file.size(), &in));
    ASSERT_TRUE(back);
    // The comparison is exact, so the calibration must come through PNG without rounding.
    EXPECT_EQ(in.calibration, c.read) << c.stored;
  }
}
