// The application's in-memory image: one heap block laid out as a packed device-independent
// bitmap (40-byte header, colour table for 1, 4 and 8 bits, bottom-up rows padded to 4 bytes;
// deep colour 30..48 bits as three 16-bit samples blue, green, red; grey 9..16 bits as one
// 16-bit sample). The block's exact byte size travels with it (BlockSize).
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QVector>

#include <cstddef>
#include <cstdint>

#include "platform/florix/DibBlock.h"
#include "platform/win/WinTypes.h"

struct PackedDib : BITMAPINFOHEADER {
  // A zeroed block of exactly `bytes` bytes (header, table and rows are the caller's to fill).
  static PackedDib* Allocate(size_t bytes);
  // Test switch: the n-th call of Allocate or Create from now (1 = the next) fails as an
  // exhausted heap would; 0 turns the switch off.
  static void FailNthAllocation(int n);
  // A new image with header, zero pixels and, for 8 bits, the identity grey table; null when
  // the sizes are not positive, the bit count is unknown or the pixel data would be too large.
  static PackedDib* Create(int32_t width, int32_t height, unsigned bits);
  static void Free(PackedDib* image);
  // The allocated byte size of the block (0 for null).
  static size_t BlockSize(const PackedDib* image);
  // A byte copy of the whole block, or null.
  static PackedDib* Copy(const PackedDib* image);
  // Whether `bytes` bytes hold a complete, valid uncompressed image with this header.
  static bool IsValidBlock(const void* block, size_t bytes);

  // 2, 16 or 256 for 1, 4 and 8 bits; 0 otherwise.
  static int PaletteEntryCount(const PackedDib* image);
  // The colour table as a palette (one entry per table entry); empty for other bit counts.
  static QVector<QRgb> CreatePalette(const PackedDib* image);
  // 8 bits with entry i = (i, i, i) for all 256 entries.
  static bool IsIdentityGray8(const PackedDib* image);
  // Complements the first width bytes of every row.
  static bool InvertBytes(PackedDib* image);

  size_t Stride() const { return florix::DibStride(this); }
  RGBQUAD* Table() { return florix::ColourTable(this); }
  const RGBQUAD* Table() const { return florix::ColourTable(this); }
  uint8_t* Bits() { return florix::DibBits(this); }
  const uint8_t* Bits() const { return florix::DibBits(this); }
  // Picture row y, 0 = top.
  uint8_t* Row(int64_t y) { return florix::DibRow(this, y); }
  const uint8_t* Row(int64_t y) const { return florix::DibRow(this, y); }
  size_t PixelBytes() const { return Stride() * size_t(biHeight); }
};

// The owner's image pointer: workers that replace the block store the new one here.
using PackedDibSlot = PackedDib**;

namespace imaging {
// A new block for a worker that writes every byte of it (header, table, rows and their padding),
// so a heap block is not zeroed first; the same failure switch as PackedDib::Allocate.
PackedDib* AllocateUncleared(size_t bytes);
}  // namespace imaging

// False for null and for palette images whose entries all have red = green = blue.
bool DibIsColor(const PackedDib* image);
// 24 bits, or 8 bits with the identity grey table.
bool IsImage24OrGray8(const PackedDib* image);
// Deep colour, 24, any count above 8, or 8 bits with the identity grey table.
bool IsImageFormatForFilters(const PackedDib* image);
// A new image of the rectangle (top counted from the picture's top) for 1, 4, 8 and 24 bits;
// null otherwise. The rectangle is not clipped: it must lie inside the source.
PackedDib* DibCopyRect(const PackedDib* source, int left, int top, int width, int height);
// A 1-, 4-, 8- or 24-bit image of a bitmap (by its depth), or null.
PackedDib* DibFromBitmap(const QImage& bitmap);
// The screen area (clipped to the primary screen), 24 bits; null when empty.
PackedDib* DibFromScreenRect(const QRect& screenRect);
// A byte copy of the whole block, as the clipboard takes it; empty for null.
QByteArray DibToGlobalMemory(const PackedDib* image);

// The picture for display: 8-bit colour (RGB32) for every bit count; deep colour and 16-bit
// grey keep their top 8 bits. Null image for null.
QImage DibToQImage(const PackedDib* image);
// Same for a rectangle of the picture (top-down coordinates, clipped to the image). With
// keepAlpha a 32-bit image whose fourth byte is used gives ARGB32 with that byte as alpha.
QImage DibToQImage(const PackedDib* image, const QRect& part, bool keepAlpha = false);
// A 32-bit image whose fourth byte is not 0 everywhere (all 0: unused, not alpha).
bool DibHasAlpha(const PackedDib* image);

class QPainter;

// Draws the source rectangle of the image (DIB coordinates: y counted from the bottom row, as
// the stretch blit takes them) into the destination rectangle without smoothing. Returns the
// number of rows drawn; 0 for a null image or an empty rectangle. With a valid background, a
// 32-bit image with alpha is blended over that colour; without one its alpha is ignored.
int DrawDib(const PackedDib* image, QPainter& painter, const QRect& dst, const QRect& src,
            const QColor& background = QColor());

bool IsHighBitColorDib(const BITMAPINFOHEADER* header);
// 24-bit copy of a deep colour image (each sample shifted right by bits/3 - 8).
PackedDib* ConvertHighBitDibTo24(const PackedDib* image);
// Region of a deep colour (to 24 bits) or 9..16-bit grey image (to 8 bits, grey table) with
// each sample shifted down to its top 8 bits; null for other images. The region is in stored
// (bottom-up) coordinates.
PackedDib* ReduceDibRegion(const PackedDib* image, const QRect& src);
