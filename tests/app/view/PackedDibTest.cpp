/*
 * Checks packed bitmaps, each one block of a 40-byte header, a colour table and padded rows, and
 * the functions that work on them. The tests build small blocks with Create, write through Row or
 * Table, then compare copies, format tests and QImage conversions with values worked out by hand.
 * The last test goes the other way, from QImages and the screen to blocks, so it needs a running
 * application with a primary screen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <cstring>

#include "app/core/PackedDib.h"
#include "app/widgets/WindowPicture.h"
#include "tests/app/view/DibHelpers.h"

namespace {

TEST(PackedDibLayout, StridesAndSizesByBitCount) {
  // Rows round up to 4 bytes: 33 one-bit pixels need 5 bytes and get 8. At 30 and 36 bits each of
  // the three samples fills 16 bits, so 3 pixels take 18 bytes and get 20.
  struct Case {
    int width;
    unsigned bits;
    size_t stride;
    int table;
  } cases[] = {{20, 1, 4, 2}, {33, 1, 8, 2}, {3, 4, 4, 16}, {5, 8, 8, 256}, {1, 24, 4, 0}, {3, 32, 12, 0},
               {3, 36, 20, 0}, {3, 30, 20, 0}, {1, 48, 8, 0}, {3, 12, 8, 0}, {2, 16, 4, 0}};
  for (const Case& c : cases) {
    Owned d(PackedDib::Create(c.width, 2, c.bits));
    ASSERT_NE(d.p, nullptr) << c.bits;
    EXPECT_EQ(d.p->Stride(), c.stride) << c.bits;
    EXPECT_EQ(PackedDib::PaletteEntryCount(d.p), c.table);
    EXPECT_EQ(PackedDib::BlockSize(d.p), 40 + size_t(c.table) * 4 + c.stride * 2);
    EXPECT_EQ(d.p->biSize, 40u);
    EXPECT_EQ(d.p->biPlanes, 1);
  }
  // Wide images: the stride does not wrap at 16 bits.
  Owned wide(PackedDib::Create(50000, 1, 48));
  ASSERT_NE(wide.p, nullptr);
  // 50000 pixels of 6 bytes; cut to 16 bits this would read 37856.
  EXPECT_EQ(wide.p->Stride(), 300000u);
  EXPECT_EQ(PackedDib::Create(0, 5, 24), nullptr);
  EXPECT_EQ(PackedDib::Create(5, 5, 7), nullptr);
  // A size beyond the pixel limit is refused, not wrapped.
  EXPECT_EQ(PackedDib::Create(0x7FFFFFFF, 0x7FFFFFFF, 48), nullptr);
}

TEST(PackedDibLayout, CopyRectPacksBitsFromAnyLeftEdge) {
  // The byte checks below rely on Create returning zeroed pixels, since only three bits are set
  // here.
  Owned src(PackedDib::Create(20, 3, 1));
  // Row 1 (from the top): columns 3, 5, 11 set.
  for (int x : {3, 5, 11}) src.p->Row(1)[x / 8] |= uint8_t(0x80 >> (x % 8));
  src.p->biXPelsPerMeter = 1234;
  Owned part(DibCopyRect(src.p, 3, 1, 9, 1));
  ASSERT_NE(part.p, nullptr);
  EXPECT_EQ(part.p->Stride(), 4u);
  EXPECT_EQ(part.p->biWidth, 9);
  EXPECT_EQ(part.p->biSizeImage, 0u);
  EXPECT_EQ(part.p->biXPelsPerMeter, 1234);
  // Columns 3, 5 and 11 become 0, 2 and 8.
  EXPECT_EQ(part.p->Row(0)[0], 0xA0);
  // The highest bit is the leftmost pixel, so columns 0 and 2 give 0x80 | 0x20 = 0xA0 and column 8
  // opens the second byte.
  EXPECT_EQ(part.p->Row(0)[1], 0x80);

  Owned rgb(PackedDib::Create(6, 4, 24));
  // Green of the pixel at (4, 2), the corner of the cut, so it lands in byte 1 of the copy's first
  // row.
  rgb.p->Row(2)[3 * 4 + 1] = 77;
  Owned cut(DibCopyRect(rgb.p, 4, 2, 2, 2));
  ASSERT_NE(cut.p, nullptr);
  EXPECT_EQ(cut.p->Row(0)[1], 77);
  for (unsigned bits : {32u, 36u, 48u}) {
    Owned other(PackedDib::Create(4, 4, bits));
    EXPECT_EQ(DibCopyRect(other.p, 0, 0, 2, 2), nullptr) << bits;
  }
  EXPECT_EQ(DibCopyRect(nullptr, 0, 0, 1, 1), nullptr);
}

TEST(PackedDibLayout, ColourAndGreyTests) {
  Owned grey24(PackedDib::Create(2, 2, 24));
  EXPECT_TRUE(DibIsColor(grey24.p));
  Owned inverted(PackedDib::Create(2, 2, 8));
  // Every entry is grey, but entry i holds 255 - i, so the image is not colour and yet its bytes
  // cannot be read directly as brightness.
  for (int i = 0; i < 256; ++i) inverted.p->Table()[i] = RGBQUAD{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
  EXPECT_FALSE(DibIsColor(inverted.p));
  EXPECT_FALSE(PackedDib::IsIdentityGray8(inverted.p));
  EXPECT_FALSE(IsImageFormatForFilters(inverted.p));
  // Create fills an 8-bit table with the identity ramp, so no setup is needed.
  Owned identity(PackedDib::Create(2, 2, 8));
  EXPECT_TRUE(PackedDib::IsIdentityGray8(identity.p));
  EXPECT_TRUE(IsImage24OrGray8(identity.p));
  Owned c32(PackedDib::Create(2, 2, 32));
  EXPECT_TRUE(IsImageFormatForFilters(c32.p));
  EXPECT_FALSE(IsImage24OrGray8(c32.p));
  EXPECT_FALSE(DibIsColor(nullptr));
  identity.p->Table()[7].rgbRed = 1;
  EXPECT_TRUE(DibIsColor(identity.p));
  EXPECT_EQ(PackedDib::CreatePalette(identity.p).size(), 256);
  EXPECT_TRUE(PackedDib::CreatePalette(c32.p).isEmpty());
  identity.p->Row(0)[1] = 0x0F;
  EXPECT_TRUE(PackedDib::InvertBytes(identity.p));
  EXPECT_EQ(identity.p->Row(0)[1], 0xF0);
}

TEST(PackedDibLayout, DeepColourSamplesAndDisplayConversion) {
  Owned deep(PackedDib::Create(3, 2, 36));
  ASSERT_EQ(deep.p->Stride(), 20u);
  uint16_t px[3] = {4095, 2048, 0};  // blue, green, red
  // Byte 6 starts the second pixel. Going from 12 to 8 bits, 4095 shows as 255 and 2048 as 128;
  // qRgb takes red first, so the order turns round.
  std::memcpy(deep.p->Row(0) + 6, px, 6);
  QImage img = DibToQImage(deep.p);
  ASSERT_EQ(img.size(), QSize(3, 2));
  EXPECT_EQ(img.pixel(1, 0), qRgb(0, 128, 255));
  // A sample above the bit depth shows as full scale instead of wrapping.
  uint16_t over[3] = {0xFFFF, 0, 0};
  std::memcpy(deep.p->Row(1), over, 6);
  EXPECT_EQ(DibToQImage(deep.p).pixel(0, 1), qRgb(0, 0, 255));

  Owned g12(PackedDib::Create(2, 1, 12));
  uint16_t s[2] = {4095, 16};
  std::memcpy(g12.p->Row(0), s, 4);
  QImage gi = DibToQImage(g12.p);
  EXPECT_EQ(gi.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(gi.pixel(1, 0), qRgb(1, 1, 1));
}

TEST(PackedDibCapture, BitmapScreenAndWindow) {
  QImage mono(10, 2, QImage::Format_Mono);
  mono.fill(0);
  mono.setPixel(3, 0, 1);
  Owned m(DibFromBitmap(mono));
  ASSERT_NE(m.p, nullptr);
  EXPECT_EQ(m.p->biBitCount, 1);
  QImage rgb(4, 3, QImage::Format_RGB32);
  rgb.fill(qRgb(10, 20, 30));
  Owned r(DibFromBitmap(rgb));
  ASSERT_EQ(r.p->biBitCount, 24);
  EXPECT_EQ(r.p->Row(2)[0], 30);
  EXPECT_EQ(r.p->Row(2)[2], 10);

  QSize screen = QGuiApplication::primaryScreen()->size();
  // Only the part on the screen is captured: 20 of the 50 columns lie left of it, leaving 30.
  Owned s(DibFromScreenRect(QRect(-20, 0, 50, 10)));
  ASSERT_NE(s.p, nullptr);
  EXPECT_EQ(s.p->biWidth, 30);
  EXPECT_EQ(s.p->biHeight, 10);
  EXPECT_EQ(DibFromScreenRect(QRect(screen.width() + 5, 0, 10, 10)), nullptr);
  EXPECT_EQ(DibFromScreenRect(QRect()), nullptr);
  EXPECT_EQ(DibFromWindowClient(nullptr), nullptr);
  QByteArray bytes = DibToGlobalMemory(r.p);
  EXPECT_EQ(size_t(bytes.size()), PackedDib::BlockSize(r.p));
  EXPECT_TRUE(DibToGlobalMemory(nullptr).isEmpty());
}

}  // namespace
