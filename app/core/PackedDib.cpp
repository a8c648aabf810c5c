/*
 * Creates, copies, inspects and converts packed images. Memory comes from the florix allocator and
 * goes back through Free; functions returning a PackedDib pointer hand ownership to the caller and
 * report failure as null. Row() counts from the top of the picture, while ReduceDibRegion and the
 * source rectangle of DrawDib count from the bottom row. Bitmaps enter through DibFromBitmap,
 * where screen capture also ends, and leave through DibToQImage, which DrawDib uses after flipping
 * its rectangle. Allocate, Create and AllocateUncleared share one failure countdown.
 */
#include "app/core/PackedDib.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/florix/DibBlockUncleared.h"

namespace {
// Calls left until the forced failure, counting the failing one; 0 means off. Atomic because
// allocations may come from several threads.
std::atomic<int> g_failCountdown{0};

// True when the test switch says this allocation fails.
bool AllocationFails() {
  int n = g_failCountdown.load();
  while (n > 0) {
    // A failed exchange reloads n, so the loop tests the fresh value again. Starting from 3, the
    // calls move it to 2, 1 and 0, and only the one that takes it from 1 to 0 fails; after that
    // the switch stays off.
    if (g_failCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}
}  // namespace

void PackedDib::FailNthAllocation(int n) { g_failCountdown.store(n > 0 ? n : 0); }

PackedDib* PackedDib::Allocate(size_t bytes) {
  if (AllocationFails()) return nullptr;
  return static_cast<PackedDib*>(florix::AllocBlock(bytes));
}

PackedDib* PackedDib::Create(int32_t width, int32_t height, unsigned bits) {
  if (AllocationFails()) return nullptr;
  return static_cast<PackedDib*>(florix::NewDib(width, height, bits));
}

namespace imaging {
PackedDib* AllocateUncleared(size_t bytes) {
  if (AllocationFails()) return nullptr;
  return static_cast<PackedDib*>(florix::AllocBlockUncleared(bytes));
}
}  // namespace imaging

void PackedDib::Free(PackedDib* image) { florix::FreeBlock(image); }

size_t PackedDib::BlockSize(const PackedDib* image) { return florix::BlockSize(image); }

PackedDib* PackedDib::Copy(const PackedDib* image) {
  size_t n = BlockSize(image);
  // A size of 0 also covers a null image.
  if (!n) return nullptr;
  // Every byte is written by the copy: clearing first would write a large image twice.
  PackedDib* copy = imaging::AllocateUncleared(n);
  if (copy) std::memcpy(copy, image, n);
  return copy;
}

bool PackedDib::IsValidBlock(const void* block, size_t bytes) {
  if (!block || bytes < sizeof(BITMAPINFOHEADER)) return false;
  // The header is copied out because the block is an untyped pointer that need not be aligned for
  // it.
  BITMAPINFOHEADER h;
  std::memcpy(&h, block, sizeof h);
  uint64_t need = florix::DibBytesFor(h);
  // A need of 0 marks a header that describes no usable image. Surplus bytes after the pixels are
  // accepted.
  return need != 0 && need <= bytes;
}

int PackedDib::PaletteEntryCount(const PackedDib* image) {
  return image ? int(florix::ColourTableEntries(image->biBitCount)) : 0;
}

QVector<QRgb> PackedDib::CreatePalette(const PackedDib* image) {
  QVector<QRgb> palette;
  int n = PaletteEntryCount(image);
  palette.reserve(n);
  for (int i = 0; i < n; ++i) {
    const RGBQUAD& q = image->Table()[i];
    // Table entries store blue first, so the fields are picked by name; qRgb also sets alpha to
    // 255.
    palette.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
  }
  return palette;
}

bool PackedDib::IsIdentityGray8(const PackedDib* image) {
  if (!image || image->biBitCount != 8) return false;
  const RGBQUAD* t = image->Table();
  for (int i = 0; i < 256; ++i)
    if (t[i].rgbBlue != i || t[i].rgbGreen != i || t[i].rgbRed != i) return false;
  return true;
}

// Works on bytes and leaves the colour table alone. With an identity grey table this gives the
// negative: 0 becomes 255 and 200 becomes 55.
bool PackedDib::InvertBytes(PackedDib* image) {
  if (!image) return false;
  for (int64_t y = 0; y < image->biHeight; ++y) {
    uint8_t* row = image->Row(y);
    for (int32_t x = 0; x < image->biWidth; ++x) row[x] = uint8_t(~row[x]);
  }
  return true;
}

bool DibIsColor(const PackedDib* image) {
  if (!image) return false;
  int n = PackedDib::PaletteEntryCount(image);
  // Without a colour table the answer is true whatever the pixels hold, for they are not examined.
  if (n == 0) return true;
  for (int i = 0; i < n; ++i) {
    const RGBQUAD& q = image->Table()[i];
    if (q.rgbRed != q.rgbGreen || q.rgbGreen != q.rgbBlue) return true;
  }
  return false;
}

bool IsImage24OrGray8(const PackedDib* image) {
  return image && (image->biBitCount == 24 || PackedDib::IsIdentityGray8(image));
}

bool IsImageFormatForFilters(const PackedDib* image) {
  return image && (image->biBitCount > 8 || PackedDib::IsIdentityGray8(image));
}

namespace {

// Samples above the stated bit depth show as full scale.
inline uint32_t Clamp8(uint32_t v) { return v > 255 ? 255 : v; }

// The leftmost pixel sits in the highest bits. At 4 bits the byte 0xA3 gives 10 for x = 0 and 3
// for x = 1; at 1 bit, x = 10 reads bit 5 of byte 1.
unsigned IndexAt(const uint8_t* row, unsigned bits, int x) {
  if (bits == 8) return row[x];
  if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Clears the pixel's own bits and then sets them, so neighbours in the same byte survive: writing
// 5 at x = 1 turns 0xA3 into 0xA5. Any depth other than 4 is handled as 1 bit; callers store 8-bit
// pixels directly.
void PutIndex(uint8_t* row, unsigned bits, int x, unsigned v) {
  if (bits == 4) {
    int sh = x % 2 ? 0 : 4;
    row[x / 2] = uint8_t((row[x / 2] & ~(15 << sh)) | (v & 15) << sh);
  } else {
    int sh = 7 - x % 8;
    row[x / 8] = uint8_t((row[x / 8] & ~(1 << sh)) | (v & 1) << sh);
  }
}

}  // namespace

PackedDib* DibCopyRect(const PackedDib* src, int left, int top, int width, int height) {
  if (!src) return nullptr;
  const unsigned bits = src->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  PackedDib* dst = PackedDib::Create(width, height, bits);
  if (!dst) return nullptr;
  // Starts from the source header so that fields such as the resolution carry over, then replaces
  // what depends on the size.
  BITMAPINFOHEADER h = *src;
  h.biWidth = width;
  h.biHeight = height;
  // The source's size would describe the wrong rectangle; 0 is allowed for uncompressed bitmaps.
  h.biSizeImage = 0;
  *static_cast<BITMAPINFOHEADER*>(dst) = h;
  // Replaces the table Create made, since the copied indices refer to the source's colours. For 24
  // bits this copies nothing.
  std::memcpy(dst->Table(), src->Table(), florix::ColourTableEntries(bits) * 4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src->Row(top + y);
    uint8_t* d = dst->Row(y);
    // Pixels of 8 and 24 bits start on byte boundaries and copy as a run. Smaller ones may start
    // inside a byte: at 1 bit with left = 3, source bit 4 moves to destination bit 7, so they go
    // one by one.
    if (bits == 8) std::memcpy(d, s + left, size_t(width));
    else if (bits == 24) std::memcpy(d, s + 3 * size_t(left), 3 * size_t(width));
    else
      for (int x = 0; x < width; ++x) PutIndex(d, bits, x, IndexAt(s, bits, left + x));
  }
  return dst;
}

PackedDib* DibFromBitmap(const QImage& bitmap) {
  if (bitmap.isNull()) return nullptr;
  const int depth = bitmap.depth();
  // Depths above 8, such as 16 or 32, all become 24 bits.
  const unsigned bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : 24;
  PackedDib* dib = PackedDib::Create(bitmap.width(), bitmap.height(), bits);
  if (!dib) return nullptr;
  if (bits <= 8) {
    // The conversions leave one bit per pixel for Format_Mono and one byte per pixel for Indexed8,
    // with the colours in colorTable().
    QImage img = bitmap.format() == QImage::Format_Grayscale8 ? bitmap.convertToFormat(QImage::Format_Indexed8,
                                                                                       Qt::ThresholdDither)
                 : bits == 1 ? bitmap.convertToFormat(QImage::Format_Mono)
                             : bitmap.convertToFormat(QImage::Format_Indexed8);
    const QVector<QRgb> table = img.colorTable();
    const int n = PackedDib::PaletteEntryCount(dib);
    // Clears the table Create made, so entries beyond the bitmap's own colours are black: with 10
    // colours, entries 10 to 255.
    std::memset(dib->Table(), 0, size_t(n) * 4);
    for (int i = 0; i < table.size() && i < n; ++i)
      dib->Table()[i] = RGBQUAD{uint8_t(qBlue(table[i])), uint8_t(qGreen(table[i])), uint8_t(qRed(table[i])), 0};
    for (int y = 0; y < img.height(); ++y) {
      const uchar* s = img.constScanLine(y);
      uint8_t* d = dib->Row(y);
      // Format_Mono also keeps the leftmost pixel in the highest bit, so whole bytes can be
      // copied.
      if (bits == 1) std::memcpy(d, s, size_t((img.width() + 7) / 8));
      else
        for (int x = 0; x < img.width(); ++x) bits == 8 ? void(d[x] = s[x]) : PutIndex(d, 4, x, s[x]);
    }
    return dib;
  }
  // RGB32 gives one QRgb per pixel whatever the input format; alpha is not kept.
  QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    uint8_t* d = dib->Row(y);
    for (int x = 0; x < img.width(); ++x) {
      d[3 * x] = uint8_t(qBlue(s[x]));
      d[3 * x + 1] = uint8_t(qGreen(s[x]));
      d[3 * x + 2] = uint8_t(qRed(s[x]));
    }
  }
  return dib;
}

PackedDib* DibFromScreenRect(const QRect& rect) {
  if (rect.isEmpty()) return nullptr;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return nullptr;
  const QSize size = screen->size();
  const int left = std::max(rect.left(), 0), top = std::max(rect.top(), 0);
  // Uses left plus width because QRect::right() is one less than the exclusive edge needed here. A
  // rectangle at x = -10 with width 50 gives left 0 and right 40, so 40 columns.
  const int right = std::min(rect.left() + rect.width(), size.width());
  const int bottom = std::min(rect.top() + rect.height(), size.height());
  if (right <= left || bottom <= top) return nullptr;
  QPixmap shot = screen->grabWindow(0, left, top, right - left, bottom - top);
  QImage img = shot.toImage();
  if (img.isNull() || img.size() != QSize(right - left, bottom - top)) {
    // Platforms without screen capture give a black area of the right size.
    img = QImage(right - left, bottom - top, QImage::Format_RGB32);
    img.fill(Qt::black);
  }
  // RGB32 has depth 32, which makes DibFromBitmap choose 24 bits.
  return DibFromBitmap(img.convertToFormat(QImage::Format_RGB32));
}

QByteArray DibToGlobalMemory(const PackedDib* image) {
  size_t n = PackedDib::BlockSize(image);
  if (!n) return QByteArray();
  // QByteArray copies the bytes, so the caller still owns the image and may free it.
  return QByteArray(reinterpret_cast<const char*>(image), qsizetype(n));
}

QImage DibToQImage(const PackedDib* image) {
  if (!image) return QImage();
  return DibToQImage(image, QRect(0, 0, image->biWidth, image->biHeight));
}

bool DibHasAlpha(const PackedDib* image) {
  if (!image || image->biBitCount != 32) return false;
  const size_t w = size_t(image->biWidth);
  for (int y = 0; y < image->biHeight; ++y) {
    const uint8_t* row = image->Row(y);
    // One used byte settles the answer; an image without alpha is scanned to the end.
    for (size_t x = 0; x < w; ++x)
      if (row[4 * x + 3]) return true;
  }
  return false;
}

QImage DibToQImage(const PackedDib* image, const QRect& want, bool keepAlpha) {
  if (!image) return QImage();
  // Clipping here keeps the row and column arithmetic below inside the image.
  const QRect part = want & QRect(0, 0, image->biWidth, image->biHeight);
  if (part.isEmpty()) return QImage();
  if (keepAlpha && image->biBitCount == 32 && PackedDib::PaletteEntryCount(image) == 0) {
    QImage out(part.size(), QImage::Format_ARGB32);
    if (out.isNull()) return out;
    bool anyAlpha = false;
    for (int y = 0; y < part.height(); ++y) {
      const uint8_t* p = image->Row(part.y() + y) + size_t(part.x()) * 4;
      QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < part.width(); ++x, p += 4) {
        // Assembles the stored blue, green, red, alpha bytes into a QRgb and notes whether any
        // alpha is used.
        d[x] = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        anyAlpha |= p[3] != 0;
      }
    }
    // A part that is clear everywhere is either transparent or from an image without alpha.
    if (anyAlpha || DibHasAlpha(image)) return out;
    // The whole image has no alpha, so each pixel is made opaque. RGB32 expects 0xFF in the top
    // byte, and with that set the format can be changed in place.
    for (int y = 0; y < out.height(); ++y) {
      QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < out.width(); ++x) d[x] |= 0xFF000000u;
    }
    out.reinterpretAsFormat(QImage::Format_RGB32);
    return out;
  }
  QImage out(part.size(), QImage::Format_RGB32);
  if (out.isNull()) return out;
  const unsigned bits = image->biBitCount;
  // Only the first n entries are filled; IndexAt returns at most 1, 15 or 255 for the palette
  // depths, so it stays within them.
  QRgb table[256];
  const int n = PackedDib::PaletteEntryCount(image);
  for (int i = 0; i < n; ++i) {
    const RGBQUAD& q = image->Table()[i];
    table[i] = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  const int x0 = part.x(), w = part.width();
  for (int y = 0; y < part.height(); ++y) {
    const uint8_t* s = image->Row(part.y() + y);
    QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
    if (n) {
      for (int x = 0; x < w; ++x) d[x] = table[IndexAt(s, bits, x0 + x)];
    } else if (bits == 24 || bits == 32) {
      // Three or four bytes per pixel; the fourth is skipped and the result is opaque.
      const int step = int(bits / 8);
      const uint8_t* p = s + size_t(x0) * step;
      for (int x = 0; x < w; ++x, p += step) d[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    } else if (florix::IsDeepColourBits(bits)) {
      // Each sample has bits / 3 significant bits. For 36 bits the shift is 4, so 4095 becomes
      // 255, and a sample above 4095 is held at 255 by Clamp8.
      const unsigned sh = bits / 3 - 8;
      const uint16_t* p = reinterpret_cast<const uint16_t*>(s) + size_t(x0) * 3;
      for (int x = 0; x < w; ++x, p += 3)
        d[x] = 0xFF000000u | Clamp8(p[2] >> sh) << 16 | Clamp8(p[1] >> sh) << 8 | Clamp8(p[0] >> sh);
    } else if (florix::IsGrey16Bits(bits)) {
      // For 12 bits the shift is 4, so 2048 becomes grey 128.
      const unsigned sh = bits - 8;
      const uint16_t* p = reinterpret_cast<const uint16_t*>(s) + x0;
      for (int x = 0; x < w; ++x) {
        uint32_t v = Clamp8(p[x] >> sh);
        d[x] = 0xFF000000u | v << 16 | v << 8 | v;
      }
    }
  }
  return out;
}

// The source is flipped to top-down first: in an image 100 rows high, y = 10 with height 20
// becomes top row 70.
int DrawDib(const PackedDib* image, QPainter& painter, const QRect& dst, const QRect& src, const QColor& background) {
  if (!image || dst.isEmpty() || src.isEmpty()) return 0;
  // Source rows count from the bottom of the picture.
  const QRect topDown(src.x(), image->biHeight - src.y() - src.height(), src.width(), src.height());
  QImage part = DibToQImage(image, topDown, background.isValid());
  if (part.isNull()) return 0;
  // The painter's smoothing hint is saved here and put back after drawing, so the caller's setting
  // survives.
  const bool smooth = painter.renderHints() & QPainter::SmoothPixmapTransform;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Scale the whole source onto the destination even where it was clipped to the image.
  const QRect clipped = topDown & QRect(0, 0, image->biWidth, image->biHeight);
  // Scale factors come from the unclipped source. If it starts at x = -20, is 100 wide and goes to
  // a width of 200, sx is 2 and the picture begins 40 units into the destination.
  const double sx = double(dst.width()) / src.width(), sy = double(dst.height()) / src.height();
  QRectF target(dst.x() + (clipped.x() - topDown.x()) * sx, dst.y() + (clipped.y() - topDown.y()) * sy,
                clipped.width() * sx, clipped.height() * sy);
  // Only an ARGB32 part needs the colour beneath it; RGB32 parts cover the target fully.
  if (part.hasAlphaChannel()) painter.fillRect(target, background);
  painter.drawImage(target, part);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // Counts source rows after clipping, not rows on the painter.
  return clipped.height();
}

PackedDib* ReduceDibRegion(const PackedDib* image, const QRect& src) {
  if (!image) return nullptr;
  const unsigned bits = image->biBitCount;
  const bool deep = florix::IsDeepColourBits(bits);
  if (!deep && !florix::IsGrey16Bits(bits)) return nullptr;
  // A region reaching outside the image is refused, not clipped.
  if (src.isEmpty() || !QRect(0, 0, image->biWidth, image->biHeight).contains(src)) return nullptr;
  PackedDib* out = PackedDib::Create(src.width(), src.height(), deep ? 24 : 8);
  if (!out) return nullptr;
  const unsigned sh = deep ? bits / 3 - 8 : bits - 8;
  const int channels = deep ? 3 : 1;
  // Counts samples, not pixels. Blue, green and red keep their order, so one loop serves both
  // colour and grey.
  const size_t n = size_t(src.width()) * channels;
  for (int y = 0; y < src.height(); ++y) {
    // Bits() plus whole strides walks the stored rows on both sides, so the orientation is kept
    // and y = 0 is the bottom row.
    const uint16_t* s = reinterpret_cast<const uint16_t*>(image->Bits() + size_t(src.y() + y) * image->Stride()) +
                        size_t(src.x()) * channels;
    uint8_t* d = out->Bits() + size_t(y) * out->Stride();
    for (size_t i = 0; i < n; ++i) {
      const unsigned v = s[i] >> sh;
      d[i] = uint8_t(v > 255 ? 255 : v);
    }
  }
  return out;
}

bool IsHighBitColorDib(const BITMAPINFOHEADER* header) {
  return header && florix::IsDeepColourBits(header->biBitCount);
}

PackedDib* ConvertHighBitDibTo24(const PackedDib* image) {
  if (!IsHighBitColorDib(image)) return nullptr;
  PackedDib* out = ReduceDibRegion(image, QRect(0, 0, image->biWidth, image->biHeight));
  if (!out) return nullptr;
  // Keeps the source's other header fields, but the bit count and image size must describe the new
  // block, or its stride and rows would be worked out wrongly.
  BITMAPINFOHEADER h = *image;
  h.biBitCount = 24;
  h.biSizeImage = out->biSizeImage;
  *static_cast<BITMAPINFOHEADER*>(out) = h;
  return out;
}
