/*
 * Checks the bitmap helpers by building small images or files byte by byte, passing them to one
 * function and comparing the result with values worked out by hand. The preview tests write files
 * into a temporary folder and load them back, covering plain, truncated, boxed JPEG and bzip2
 * input. The others work on images in memory: reducing deep pixels to eight bits, flipping rows,
 * converting clipboard data, and drawing images and text. The last test writes integers of chosen
 * size and byte order to a file stream and reads the bytes back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <bzlib.h>

#include <cstring>
#include <fstream>

#include "app/view/DibFunctions.h"
#include "platform/florix/Florix.h"
#include "tests/app/view/DibHelpers.h"

namespace {

// Builds a file as 14 bytes of file header, 40 of info header, the colour table filled with 0x11
// and the rows filled with 0x22, so a test can tell table bytes from pixels. The other file header
// fields stay zero.
std::string BmpFile(unsigned bits, uint32_t compression = BI_RGB, int32_t width = 4, int32_t height = 3) {
  BITMAPINFOHEADER h{40, width, height, 1, uint16_t(bits), compression, 0, 0, 0, 0, 0};
  uint64_t table = florix::ColourTableEntries(bits) * 4;
  // Rows are padded to four bytes: 4 pixels at 24 bits are 96 bits, so 12 bytes a row and 36 for
  // three rows.
  uint64_t rows = (uint64_t(width) * bits + 31) / 32 * 4 * uint64_t(height);
  std::string s(14, '\0');
  s[0] = 'B', s[1] = 'M';
  uint32_t off = uint32_t(54 + table);
  std::memcpy(&s[10], &off, 4);
  s.append(reinterpret_cast<const char*>(&h), 40);
  s.append(size_t(table), '\x11');
  // Rows totalling 4096 bytes or more are left out, which lets a test claim a huge image with a
  // tiny file.
  if (rows < 4096) s.append(size_t(rows), '\x22');
  return s;
}

void WriteBytes(const QString& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next load. Opening it also truncates what an earlier step left under the same path.
  std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(DibPreview, BitmapsContainersAndBzip2) {
  QTemporaryDir dir;
  const QString p = dir.filePath("a.bmp");
  WriteBytes(p, BmpFile(24));
  Owned ok(LoadPreviewDib(p));
  ASSERT_NE(ok.p, nullptr);
  EXPECT_EQ(ok.p->biWidth, 4);
  EXPECT_EQ(ok.p->Row(0)[0], 0x22);
  // 16 or 32 bits per pixel, or compression: no preview.
  for (auto bad : {BmpFile(16), BmpFile(32), BmpFile(8, 1)}) {
    WriteBytes(p, bad);
    EXPECT_EQ(LoadPreviewDib(p), nullptr);
  }
  // A header that claims more rows than the file holds is refused before allocating.
  WriteBytes(p, BmpFile(24, BI_RGB, 20000, 20000));
  // The claim is 60,000 bytes a row times 20,000 rows, against a file of 54 bytes.
  EXPECT_EQ(LoadPreviewDib(p), nullptr);
  std::string cut = BmpFile(8);
  // The three rows take 12 bytes; with 5 gone, the last row is missing and the middle one is cut.
  cut.resize(cut.size() - 5);
  WriteBytes(p, cut);
  EXPECT_EQ(LoadPreviewDib(p), nullptr);

  // Embedded JPEG: "pj" five times, length, JPEG bytes.
  Owned src(PackedDib::Create(16, 8, 24));
  FlorixOptions o{};
  o.format = FLORIX_JPEG;
  void* jpg = nullptr;
  size_t jpgSize = 0;
  ASSERT_EQ(Florix_SaveMemory(src.p, &o, &jpg, &jpgSize), S_OK);
  std::string box = "pjpjpjpjpj";
  uint32_t len = uint32_t(jpgSize);
  box.append(reinterpret_cast<const char*>(&len), 4);
  box.append(static_cast<const char*>(jpg), jpgSize);
  Florix_Free(jpg);
  WriteBytes(p, box);
  Owned j(LoadPreviewDib(p));
  ASSERT_NE(j.p, nullptr);
  EXPECT_EQ(j.p->biWidth, 16);
  {
    // The embedded JPEG is read from memory: no temporary folder is needed.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.filePath("no-such-folder").toUtf8());
    Owned again(LoadPreviewDib(p));
    // The variable is restored before the assertion below, which would leave the test at once on
    // failure. A null value means it was unset, which differs from set but empty.
    if (saved.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", saved);
    ASSERT_NE(again.p, nullptr);
    EXPECT_EQ(again.p->biHeight, 8);
  }
  // A length beyond the file is refused.
  len = 1u << 30;
  // The length field sits right after the ten marker bytes, so only it changes and the JPEG data
  // stays valid.
  std::memcpy(&box[10], &len, 4);
  WriteBytes(p, box);
  EXPECT_EQ(LoadPreviewDib(p), nullptr);

  // bzip2-compressed bitmap.
  std::string plain = BmpFile(8);
  std::vector<char> packed(plain.size() * 2 + 600);
  unsigned packedSize = unsigned(packed.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, plain.data(), unsigned(plain.size()), 9, 0, 0), BZ_OK);
  WriteBytes(p, std::string(packed.data(), packedSize));
  Owned b(LoadPreviewDib(p));
  ASSERT_NE(b.p, nullptr);
  EXPECT_EQ(b.p->biBitCount, 8);
  WriteBytes(p, "neither bitmap nor anything");
  EXPECT_EQ(LoadPreviewDib(p), nullptr);
  EXPECT_EQ(LoadPreviewDib(dir.filePath("missing.bmp")), nullptr);
}

TEST(DibPreview, ABzip2BitmapIsHeldOnlyAsFarAsItsDataGoes) {
  // The header claims 10000 x 10000 at 8 bits (about 100 MB); a hundred bytes of rows follow.
  std::string plain = BmpFile(8, BI_RGB, 10000, 10000);
  // The helper omits rows this large, so these 100 bytes are the only pixel data.
  plain.append(100, '\x22');
  std::vector<char> packed(plain.size() * 2 + 600);
  unsigned packedSize = unsigned(packed.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, plain.data(), unsigned(plain.size()), 9, 0, 0), BZ_OK);
  QTemporaryDir dir;
  const QString p = dir.filePath("claim.bmp");
  WriteBytes(p, std::string(packed.data(), packedSize));
  // The load must run between arming the failure and the probe: an image allocated by the loader
  // would use the failure up, and the probe would then succeed.
  PackedDib::FailNthAllocation(1);
  EXPECT_EQ(LoadPreviewDib(p), nullptr);
  // No image was made for the claim: the armed failure still waits for the next allocation.
  Owned probe(PackedDib::Create(1, 1, 24));
  PackedDib::FailNthAllocation(0);
  EXPECT_EQ(probe.p, nullptr);
}

TEST(DibConversion, DeepAndGreyReduceToEightBits) {
  Owned d48(PackedDib::Create(2, 1, 48));
  // Each 16-bit sample keeps its high byte without rounding: 0xABCD becomes 0xAB and 0x00FF
  // becomes 0.
  uint16_t s48[6] = {0xABCD, 0x1234, 0xFFFF, 0, 0x00FF, 0x0100};
  std::memcpy(d48.p->Row(0), s48, 12);
  d48.p->biXPelsPerMeter = 99;
  Owned c48(ConvertHighBitDibTo24(d48.p));
  ASSERT_NE(c48.p, nullptr);
  EXPECT_EQ(c48.p->biBitCount, 24);
  EXPECT_EQ(c48.p->biXPelsPerMeter, 99);
  const uint8_t want48[6] = {0xAB, 0x12, 0xFF, 0, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(c48.p->Row(0), want48, 6), 0);
  Owned d36(PackedDib::Create(1, 1, 36));
  // Samples here hold 12 bits in 16-bit words, so the result is the value shifted right by four:
  // 0x0123 gives 0x12.
  uint16_t s36[3] = {0x0FFF, 0x0123, 0x0010};
  std::memcpy(d36.p->Row(0), s36, 6);
  Owned c36(ConvertHighBitDibTo24(d36.p));
  const uint8_t want36[3] = {0xFF, 0x12, 0x01};
  EXPECT_EQ(std::memcmp(c36.p->Row(0), want36, 3), 0);
  // An image already at 24 bits gives null, not a copy.
  EXPECT_EQ(ConvertHighBitDibTo24(c36.p), nullptr);

  Owned g(PackedDib::Create(3, 1, 12));
  uint16_t gs[3] = {0x0FFF, 0x0800, 0x0010};
  std::memcpy(g.p->Row(0), gs, 6);
  Owned g8(ConvertGrey16DibTo8(g.p));
  ASSERT_NE(g8.p, nullptr);
  EXPECT_TRUE(PackedDib::IsIdentityGray8(g8.p));
  EXPECT_EQ(g8.p->Row(0)[0], 0xFF);
  EXPECT_EQ(g8.p->Row(0)[1], 0x80);
  EXPECT_EQ(g8.p->Row(0)[2], 0x01);
  EXPECT_TRUE(IsHighBitColorDib(d36.p));
  // Twelve-bit grey does not count as high-bit colour, deep though it is.
  EXPECT_FALSE(IsHighBitColorDib(g.p));
}

TEST(DibConversion, FlipClipboardAndLibraryHandOver) {
  // With an odd height the middle row must stay in place while the outer two swap.
  Owned odd(PackedDib::Create(1, 3, 8));
  for (int y = 0; y < 3; ++y) odd.p->Row(y)[0] = uint8_t(10 + y);
  FlipDibRows(odd.p);
  EXPECT_EQ(odd.p->Row(0)[0], 12);
  EXPECT_EQ(odd.p->Row(1)[0], 11);
  EXPECT_EQ(odd.p->Row(2)[0], 10);

  // 32-bit bit-field DIB: masks red 0xFF0000, green 0xFF00, blue 0xFF.
  std::string blob(40 + 12 + 8, '\0');
  BITMAPINFOHEADER h{40, 2, 1, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
  std::memcpy(&blob[0], &h, 40);
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  std::memcpy(&blob[40], masks, 12);
  uint32_t px[2] = {0x00112233, 0x00AABBCC};
  std::memcpy(&blob[52], px, 8);
  Owned c(ConvertClipboardDib(reinterpret_cast<const BITMAPINFOHEADER*>(blob.data()), blob.size()));
  ASSERT_NE(c.p, nullptr);
  // Output is in blue, green, red order: 0x00112233 becomes 33, 22, 11.
  const uint8_t want[6] = {0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA};
  EXPECT_EQ(std::memcmp(c.p->Row(0), want, 6), 0);
  // One byte short of the 60 needed for header, masks and pixels is refused.
  EXPECT_EQ(ConvertClipboardDib(reinterpret_cast<const BITMAPINFOHEADER*>(blob.data()), blob.size() - 1), nullptr);

  BITMAPINFOHEADER* lib = florix::NewDib(3, 2, 4);
  Owned taken(CopyLibraryImageToDib(lib));
  ASSERT_NE(taken.p, nullptr);
  // Header 40, sixteen colours of four bytes, and two rows of 3 pixels at 4 bits, each padded to
  // four bytes.
  EXPECT_EQ(PackedDib::BlockSize(taken.p), 40u + 64u + 8u);
  EXPECT_EQ(CopyLibraryImageToDib(nullptr), nullptr);
}

TEST(DibDrawing, DrawDibAndTextIntoImages) {
  QImage canvas(8, 8, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  Owned dib(PackedDib::Create(2, 2, 24));
  dib.p->Row(0)[2] = 255;  // top-left red
  {
    QPainter p(&canvas);
    EXPECT_EQ(DrawDib(nullptr, p, QRect(0, 0, 8, 8), QRect(0, 0, 2, 2)), 0);
    EXPECT_EQ(DrawDib(dib.p, p, QRect(0, 0, 8, 8), QRect(0, 0, 2, 2)), 2);
  }
  // Each source pixel covers a 4 x 4 block, so (1, 1) lies in the red one and (6, 6) in the
  // opposite corner.
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(6, 6), qRgb(0, 0, 0));
  // Source rows count from the bottom: (0, 1, 1, 1) is the top row.
  canvas.fill(Qt::black);
  {
    QPainter p(&canvas);
    DrawDib(dib.p, p, QRect(0, 0, 4, 4), QRect(0, 1, 1, 1));
  }
  EXPECT_EQ(canvas.pixel(2, 2), qRgb(255, 0, 0));

  Owned target(PackedDib::Create(40, 20, 24));
  DibTextRender r = BeginDibTextRender(target.p);
  ASSERT_TRUE(r.valid);
  // The colour has red in its low byte, while pixels store red third, hence the offset of 2 in the
  // checks.
  DrawTextIntoDib("XX", 0, 0, 0x0000FF, false, target.p, r);
  int lit = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) lit += target.p->Bits()[y * target.p->Stride() + 3 * x + 2] == 255;
  EXPECT_GT(lit, 0);
  // Only the quarter inside the image was drawn: nothing right of the text's half width.
  for (int x = 30; x < 40; ++x) EXPECT_EQ(target.p->Bits()[3 * x + 2], 0);
  Owned deep(PackedDib::Create(30, 20, 36));
  DrawTextIntoDib("W", 15, 10, 0x000080, false, deep.p, BeginDibTextRender(deep.p));
  bool found = false;
  for (int y = 0; y < 20 && !found; ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(deep.p->Bits() + y * deep.p->Stride());
    // An eight-bit colour level is scaled by 16 to twelve bits, so 0x80 is stored as 0x800.
    for (int x = 0; x < 30; ++x) found |= row[3 * x + 2] == 0x80 * 16;
  }
  EXPECT_TRUE(found);
}

TEST(DibFiles, WriteSizedValues) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(WriteSizedValue(f, 2, true, 0x1234));
  EXPECT_TRUE(WriteSizedValue(f, 4, false, 0xA1B2C3D4));
  // Only the low byte of a value too wide for its size is written, here 0xFF.
  EXPECT_TRUE(WriteSizedValue(f, 1, true, 0x1FF));
  // Size 3 reports success but writes nothing, which is why the read below gets 2 + 4 + 1 = 7
  // bytes.
  EXPECT_TRUE(WriteSizedValue(f, 3, true, 7));
  // A stream needs repositioning between writing and reading.
  std::rewind(f);
  uint8_t b[8] = {};
  EXPECT_EQ(std::fread(b, 1, 8, f), 7u);
  const uint8_t want[7] = {0x12, 0x34, 0xD4, 0xC3, 0xB2, 0xA1, 0xFF};
  EXPECT_EQ(std::memcmp(b, want, 7), 0);
  std::fclose(f);
}

}  // namespace
