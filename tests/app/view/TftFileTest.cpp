// .tft files opened as a user opens them (by name into a new window): the three layouts written
// here with known bytes, bzip2 made with libbz2 and the JPEG made with libjpeg.
#include <QMdiArea>

#include <bzlib.h>
#include <jpeglib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/app/view/ModuleFakes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/TftFile.h"
#include "tests/TempDir.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace image_commands_test {
namespace {

using Bytes8 = std::vector<uint8_t>;

// Stores the low byte first, as BMP fields are laid out: 0x4D42 becomes 42 4D, the letters "BM".
// It overwrites bytes already there and never grows the vector, so `at + 1` must lie inside `b`.
void Put16(Bytes8& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
// Same byte order as Put16 for four bytes, also in place only: 1078 (0x436) is stored as 36 04 00
// 00.
void PutTft32(Bytes8& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Makes room first, because PutTft32 writes only into existing bytes.
void Append32(Bytes8& b, uint32_t v) {
  b.resize(b.size() + 4);
  PutTft32(b, b.size() - 4, v);
}

// "BM", file-size field, reserved words, pixel offset, then header, table and rows of the image.
Bytes8 BitmapPart(const PackedDib* d) {
  const Bytes8 block = Bytes(d);
  // The part of the block that belongs in the file: header, four bytes per colour and the rows. An
  // 8-bit image of 16 x 4 gives 40 + 1024 + 64 = 1128 bytes.
  const size_t body = sizeof(BITMAPINFOHEADER) + PackedDib::PaletteEntryCount(d) * 4 + d->PixelBytes();
  // All 14 bytes start as zero, so the reserved words at 6 and 8 need no write; the "reserved.tft"
  // case below sets one of them to spoil the file.
  Bytes8 b(14);
  Put16(b, 0, 0x4D42);
  // For the 16 x 4 image the size field is 14 + 1128 = 1142 and the pixel offset 1142 - 64 = 1078.
  // The size covers the bitmap alone; a measurement block appended later is not counted.
  PutTft32(b, 2, uint32_t(14 + body));
  PutTft32(b, 10, uint32_t(14 + body - d->PixelBytes()));
  b.insert(b.end(), block.begin(), block.begin() + body);
  return b;
}

Bytes8 Bzip2(const Bytes8& in) {
  // libbz2 asks for room for the input plus one percent plus 600 bytes, which is enough even for
  // data that does not shrink. The variable goes in as capacity and comes back as the length
  // written.
  unsigned int size = unsigned(in.size() + in.size() / 100 + 600);
  Bytes8 out(size);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     const_cast<char*>(reinterpret_cast<const char*>(in.data())), unsigned(in.size()), 9,
                                     0, 0),
            BZ_OK);
  // Cuts off the unused tail, so that the file ends where the bzip2 stream ends.
  out.resize(size);
  return out;
}

Bytes8 Jpeg(int w, int h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it. The standard handler ends the process on a fatal error, so no return codes are
  // checked here.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null pointer and size 0 libjpeg allocates the buffer itself and enlarges it as needed.
  // `mem` and `size` must outlive the compression, since the library writes the results back into
  // them.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h), c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    // Red rises by column and green by row, with blue constant. The casts would wrap from 32
    // pixels on; the sizes used here, 16 x 8 and 8 x 8, stay at 120 or below.
    for (int x = 0; x < w; ++x) row[3 * x] = uint8_t(x * 8), row[3 * x + 1] = uint8_t(c.next_scanline * 8), row[3 * x + 2] = 90;
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // Pointer and length are final only after jpeg_finish_compress has flushed the last bytes, so
  // the copy must not move above it.
  Bytes8 out(mem, mem + size);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not release the memory destination's buffer; that is left to
  // the caller.
  free(mem);
  return out;
}

// Eleven bytes, with a zero and 0xFF among them, so a reader that stops at a NUL or mistakes 0xFF
// for the end of the file would lose part of the block.
const Bytes8 kBlock = {'L', 'A', 'Y', 'E', 'R', 'S', 0, 1, 2, 3, 0xFF};

// Replaces the layer hooks that receive a measurement block, so a test can see whether an opened
// file handed one over and with which bytes. A block may arrive through an open FILE or as a
// buffer in memory; both hooks feed the same counter and the same copy.
class TftFileTest : public ImageCommandsTest {
 protected:
  void SetUp() override {
    ImageCommandsTest::SetUp();
    fakes::Layers& s = *layers_;
    // Takes everything from the current file position to the end, so the bytes match kBlock only
    // if the stream was left exactly behind the image. `c` is an int to keep the byte 0xFF apart
    // from EOF.
    s.readFromFile = [this](CScopeView*, FILE* f) {
      ++reads_;
      read_.clear();
      for (int c; (c = std::fgetc(f)) != EOF;) read_.push_back(uint8_t(c));
    };
    s.deserialize = [this](CScopeView*, const uint8_t* p, size_t n) {
      ++reads_;
      read_.assign(p, p + n);
    };
    // A value easy to recognise: it turns up as the view's calibration after a block has been
    // read.
    s.resolution = [](const CScopeView*) { return 5000.0; };
  }
  QString Write(const char* name, const Bytes8& bytes) {
    const std::string path = (dir_.path / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out for opening.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return QString::fromStdString(path);
  }
  int Windows() const { return int(frame_->MdiArea()->subWindowList().size()); }
  CScopeView* Open(const QString& path) { return OpenInView(path); }

  fakes::ProvidedLayers layers_;
  testutil::TempDir dir_;
  // Counts calls of either hook over the whole test and is not reset between files.
  int reads_ = 0;
  // Holds only the latest block, as each call replaces the previous one.
  Bytes8 read_;
};

// In the plain layout the block follows the rows directly. The compressed one puts a 32-bit block
// length between them and packs the whole with bzip2. The marked one has ten marker bytes, the
// JPEG's length, the JPEG and then the block.
TEST_F(TftFileTest, EachLayoutOpensWithItsVariantAndHandsOverTheBlock) {
  PackedDib* grey = Patterned(8, 13, 7);
  PackedDib* colour = Patterned(24, 9, 5);
  Bytes8 plain = BitmapPart(grey);
  plain.insert(plain.end(), kBlock.begin(), kBlock.end());
  Bytes8 packed = BitmapPart(colour);
  Append32(packed, uint32_t(kBlock.size()));
  packed.insert(packed.end(), kBlock.begin(), kBlock.end());
  packed = Bzip2(packed);
  const Bytes8 jpeg = Jpeg(16, 8);
  Bytes8 marked = {'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j'};
  Append32(marked, uint32_t(jpeg.size()));
  marked.insert(marked.end(), jpeg.begin(), jpeg.end());
  marked.insert(marked.end(), kBlock.begin(), kBlock.end());

  CScopeView* v = Open(Write("plain.tft", plain));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->TftVariant(), kTftPlain);
  // Colour table and rows as written (the header's colour count is filled in on opening).
  ASSERT_EQ(v->Image()->biWidth, 13);
  ASSERT_EQ(v->Image()->biHeight, 7);
  // Colour table and rows lie next to each other in a packed DIB, so one comparison from Table()
  // covers both: 256 entries of 4 bytes, then the pixels.
  EXPECT_EQ(0, std::memcmp(v->Image()->Table(), grey->Table(), 1024 + grey->PixelBytes()));
  EXPECT_EQ(read_, kBlock);
  EXPECT_TRUE(v->Flags() & CScopeView::kLoadedFromFile);

  // The upper-case extension checks that the file type is recognised regardless of case.
  v = Open(Write("packed.TFT", packed));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->TftVariant(), kTftCompressed);
  EXPECT_EQ(0, std::memcmp(v->Image()->Bits(), colour->Bits(), colour->PixelBytes()));
  EXPECT_EQ(read_, kBlock);
  EXPECT_EQ(v->Calibration(), 5000.0);

  v = Open(Write("marked.tft", marked));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->TftVariant(), kTftMarked);
  // Only size and depth are compared here: JPEG is lossy, so the pixels need not equal the rows
  // that went in.
  EXPECT_EQ(v->Image()->biWidth, 16);
  EXPECT_EQ(v->Image()->biHeight, 8);
  EXPECT_EQ(v->Image()->biBitCount, 24u);
  EXPECT_EQ(read_, kBlock);
  // Three files and three reads: each block was handed over once, through one hook only.
  EXPECT_EQ(reads_, 3);
  EXPECT_TRUE(prompter_.shown.empty());
  PackedDib::Free(grey);
  PackedDib::Free(colour);
}

// Every case spoils one copy of a good bitmap, and each must produce one warning with the exact
// text and leave no window behind.
TEST_F(TftFileTest, DamagedFilesShowTheReadersTextAndCloseTheWindow) {
  PackedDib* img = Patterned(8, 16, 4);
  const Bytes8 good = BitmapPart(img);
  PackedDib::Free(img);
  struct Case {
    const char* name;
    // Edits the file bytes in place. The info header starts at 14, so its size is at 14, width at
    // 18, height at 22, planes at 26 and bit count at 28; the file-size field is at 2.
    std::function<void(Bytes8&)> change;
    const char* text;
  } cases[] = {
      // The size field also counts the measurement block behind the rows.
      {"counted.tft", [](Bytes8& b) { PutTft32(b, 2, uint32_t(b.size() + kBlock.size())), b.insert(b.end(), kBlock.begin(), kBlock.end()); },
       "Invalid file size"},
      {"bits32.tft", [](Bytes8& b) { Put16(b, 28, 32); }, "BitCount not supported"},
      {"header.tft", [](Bytes8& b) { PutTft32(b, 14, 12); }, "Bad BITMAPINFOHEADER"},
      {"planes.tft", [](Bytes8& b) { Put16(b, 26, 2); }, "Bad BITMAPINFOHEADER"},
      // "BM" with a reserved word set is taken for a bzip2 stream, which it is not.
      {"reserved.tft", [](Bytes8& b) { Put16(b, 6, 1); }, "Failed to read file"},
      {"short.tft", [](Bytes8& b) { b.erase(b.end() - 3, b.end()); }, "Failed to read file"},
      {"tiny.tft", [](Bytes8& b) { b.resize(10); }, "Failed to read file"},
      // A negative height would size the rows negatively.
      {"negative.tft", [](Bytes8& b) { PutTft32(b, 22, uint32_t(-4)); }, "Bad BITMAPINFOHEADER"},
      {"zero.tft", [](Bytes8& b) { PutTft32(b, 18, 0); }, "Bad BITMAPINFOHEADER"},
      // 65536 x 65536 at 8 bits: rows of exactly 4 GiB, which a 32-bit sum would drop.
      {"wraps.tft", [](Bytes8& b) { PutTft32(b, 18, 65536), PutTft32(b, 22, 65536), PutTft32(b, 2, 54 + 1024); },
       "Invalid file size"},
      // Consistent sizes of a 256 MiB image in a file of a few bytes.
      {"huge.tft", [](Bytes8& b) { PutTft32(b, 18, 16384), PutTft32(b, 22, 16384), PutTft32(b, 2, 54 + 1024 + (1u << 28)); },
       "Failed to read file"},
  };
  for (const Case& c : cases) {
    // Starts again from the undamaged bytes, so the changes of one case do not carry over to the
    // next.
    Bytes8 b = good;
    c.change(b);
    prompter_.shown.clear();
    const int before = Windows();
    EXPECT_EQ(Open(Write(c.name, b)), nullptr) << c.name;
    EXPECT_EQ(Windows(), before) << c.name;
    // An assertion rather than an expectation, since the next lines index the first message.
    ASSERT_EQ(prompter_.shown.size(), 1u) << c.name;
    EXPECT_EQ(prompter_.shown[0].text, c.text) << c.name;
    EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Warning);
  }
  // "counted.tft" does carry a block, yet a refused image must not get as far as the layer hooks.
  EXPECT_EQ(reads_, 0);
}

TEST_F(TftFileTest, CompressedAndMarkedFailuresAndTheirMeasurementParts) {
  PackedDib* img = Patterned(24, 6, 3);
  const Bytes8 part = BitmapPart(img);
  PackedDib::Free(img);
  const Bytes8 jpeg = Jpeg(8, 8);
  // Writes a declared length independently of how many bytes really follow it, before everything
  // is compressed.
  auto withLength = [&](uint32_t length, size_t present) {
    Bytes8 b = part;
    Append32(b, length);
    b.insert(b.end(), present, 7);
    return Bzip2(b);
  };
  // A measurement part that is too long for its data, or longer than any block may be, leaves
  // the image loaded and reaches nobody.
  for (uint32_t length : {100u, 0xFFFFFFF0u, 0u}) {
    CScopeView* v = Open(Write(("len" + std::to_string(length) + ".tft").c_str(), withLength(length, 40)));
    ASSERT_NE(v, nullptr) << length;
    EXPECT_EQ(v->TftVariant(), kTftCompressed);
  }
  EXPECT_EQ(reads_, 0);
  // The bitmap part inside the stream is checked like a plain file.
  Bytes8 bad = part;
  // Turns "BM" into "CM". The bzip2 stream itself stays intact, so the error comes from checking
  // the unpacked bytes.
  Put16(bad, 0, 0x4D43);
  Bytes8 huge = part;
  // Width, height and size field agree: 3 * 16384 * 16384 + 54 = 805306422 bytes. The size check
  // therefore has nothing to object to, and the failure comes from the missing rows.
  PutTft32(huge, 18, 16384), PutTft32(huge, 22, 16384), PutTft32(huge, 2, 54 + 3 * 16384 * 16384);
  Bytes8 bits = part;
  Put16(bits, 28, 32);
  const struct {
    const char* name;
    Bytes8 bytes;
    const char* text;
  } cases[] = {{"syntax.tft", Bzip2(bad), "Bad syntax"},
               {"hugez.tft", Bzip2(huge), "Failed to read file"},
               {"bitsz.tft", Bzip2(bits), "BitCount not supported"}};
  for (const auto& c : cases) {
    prompter_.shown.clear();
    EXPECT_EQ(Open(Write(c.name, c.bytes)), nullptr) << c.name;
    ASSERT_EQ(prompter_.shown.size(), 1u) << c.name;
    EXPECT_EQ(prompter_.shown[0].text, c.text);
  }
  // A marked file whose JPEG would reach past the end opens nothing and says nothing.
  Bytes8 marked = {'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j'};
  // One more than the bytes that follow, the smallest overrun there is.
  Append32(marked, uint32_t(jpeg.size() + 1));
  marked.insert(marked.end(), jpeg.begin(), jpeg.end());
  prompter_.shown.clear();
  const int before = Windows();
  EXPECT_EQ(Open(Write("cut.tft", marked)), nullptr);
  EXPECT_EQ(Windows(), before);
  EXPECT_TRUE(prompter_.shown.empty());
}

// Runs with the same hooks as TftFileTest but under another main frame, to show that the edition
// decides whether blocks are read.
class TftAstronomyTest : public TftFileTest {
 protected:
  void SetUp() override {
    TftFileTest::SetUp();
    // The astronomy edition's main frame and view settings.
    CloseAllFrames(frame_.get());
    frame_.reset();
    // 7 lies outside the known layouts on purpose. It is stored before the new main frame exists,
    // so every view opened in the test meets it.
    profile_.profile->WriteInt("Settings", "TftCompress", 7);
    frame_ = MakeShownMainFrame(profile_, true);
    ASSERT_TRUE(frame_);
  }
};

// Both files are built as in the test of the three layouts, with correct lengths, so damage cannot
// be the reason for a skipped block.
TEST_F(TftAstronomyTest, MeasurementPartsAreSkipped) {
  PackedDib* img = Patterned(24, 6, 3);
  Bytes8 packed = BitmapPart(img);
  PackedDib::Free(img);
  Append32(packed, uint32_t(kBlock.size()));
  packed.insert(packed.end(), kBlock.begin(), kBlock.end());
  const Bytes8 jpeg = Jpeg(8, 8);
  Bytes8 marked = {'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j', 'p', 'j'};
  Append32(marked, uint32_t(jpeg.size()));
  marked.insert(marked.end(), jpeg.begin(), jpeg.end());
  marked.insert(marked.end(), kBlock.begin(), kBlock.end());
  // A new view starts with the stored layout, clamped.
  CScopeView* fresh = OpenImageWindow(Patterned(8), nullptr, nullptr, false, 0, true, 1, 1, "*t");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->TftVariant(), kTftMarked);
  CScopeView* v = Open(Write("packed.tft", Bzip2(packed)));
  ASSERT_NE(v, nullptr);
  // The layout found in the file replaces the one the new view took from the settings.
  EXPECT_EQ(v->TftVariant(), kTftCompressed);
  // The resolution hook would still answer 5000; the calibration stays 0 because no block was
  // taken over.
  EXPECT_EQ(v->Calibration(), 0.0);
  v = Open(Write("marked.tft", marked));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->TftVariant(), kTftMarked);
  EXPECT_EQ(reads_, 0);
}

}  // namespace
}  // namespace image_commands_test
