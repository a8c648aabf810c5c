/*
 * Turns preview pictures from disk into packed DIBs, paints DIBs with a QPainter, and lowers deep
 * colour or 16-bit grey images to 8 bits per sample. LoadPreviewDib picks a reader from the first
 * 14 bytes; plain and bzip2 bitmaps share ReadPreviewBmpBody, while an embedded JPEG goes through
 * the library and CopyLibraryImageToDib. The whole-image converters rest on ReduceDibRegion and
 * then carry header fields over. Loaders and converters return null on failure, otherwise a new
 * block that the caller releases.
 */
#include "app/core/DibPreview.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/core/ByteSources.h"
#include "app/core/LittleEndian.h"
#include "platform/florix/Florix.h"

namespace {

// Largest preview any preview source may produce; the rows must also be present in the
// source, which a plain file checks against its size (`limit`, 0 = unknown).
constexpr uint64_t kMaxPreviewBytes = uint64_t(512) << 20;

// Reads "BM" + 40-byte header + table + rows (the 14 bytes of the file header already read).
PackedDib* ReadPreviewBmpBody(ByteSource& in, const uint8_t* fileHeader, uint64_t limit) {
  // Bytes 6 to 9 are the reserved fields, zero in a plain bitmap. LoadPreviewDib has tested this
  // already, but the bzip2 path arrives here unchecked.
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M' || ReadLe32(fileHeader + 6) != 0) return nullptr;
  BITMAPINFOHEADER h;
  if (!in.Read(&h, sizeof h)) return nullptr;
  if (h.biSize != 40 || h.biPlanes != 1 || h.biCompression != BI_RGB) return nullptr;
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return nullptr;
  // A negative height would mean rows stored from the top; such bitmaps are refused, as the code
  // here counts rows from the bottom.
  if (h.biWidth <= 0 || h.biHeight <= 0) return nullptr;
  const uint64_t table = uint64_t(florix::ColourTableEntries(h.biBitCount)) * 4;
  const uint64_t pixels = florix::RowStride(uint64_t(h.biWidth), h.biBitCount) * uint64_t(h.biHeight);
  if (pixels > kMaxPreviewBytes) return nullptr;
  if (limit && 14 + 40 + table + pixels > limit) return nullptr;
  std::vector<uint8_t> body;
  if (!limit) {
    // A stream of unknown length (bzip2): the bytes are read in pieces first, so what is held
    // follows the data that really arrives, not the header's claim.
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    while (body.size() < table + pixels) {
      // The last piece is whatever remains: 2.5 MiB is read as 1, 1 and 0.5 MiB.
      const size_t at = body.size(), n = size_t(std::min(kPiece, table + pixels - at));
      body.resize(at + n);
      if (!in.Read(body.data() + at, n)) return nullptr;
    }
  }
  PackedDib* dib = PackedDib::Create(h.biWidth, h.biHeight, h.biBitCount);
  if (!dib) return nullptr;
  *static_cast<BITMAPINFOHEADER*>(dib) = h;
  // Colour table and rows lie back to back in the file and in the block, so one copy or read
  // starting at the table fills both.
  if (!limit) {
    std::memcpy(dib->Table(), body.data(), body.size());
  } else if (!in.Read(dib->Table(), size_t(table + pixels))) {
    PackedDib::Free(dib);
    return nullptr;
  }
  return dib;
}

// Restores the read position, so the caller can go on reading after its 14 bytes. The result is 0
// on failure, which ReadPreviewBmpBody takes as an unknown length.
uint64_t PreviewFileSize(FILE* f) {
  long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f);
  std::fseek(f, pos, SEEK_SET);
  return end > 0 ? uint64_t(end) : 0;
}

}  // namespace

// Returns the number of source rows that lie inside the image, 0 when nothing was drawn.
int DrawDib(const PackedDib* image, QPainter& painter, const QRect& dst, const QRect& src, const QColor& background) {
  if (!image || dst.isEmpty() || src.isEmpty()) return 0;
  // Source rows count from the bottom of the picture.
  const QRect topDown(src.x(), image->biHeight - src.y() - src.height(), src.width(), src.height());
  // With 100 rows, a source at y 10 and 20 high becomes rows 70 to 89 from the top.
  QImage part = DibToQImage(image, topDown, background.isValid());
  if (part.isNull()) return 0;
  const bool smooth = painter.renderHints() & QPainter::SmoothPixmapTransform;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Scale the whole source onto the destination even where it was clipped to the image.
  const QRect clipped = topDown & QRect(0, 0, image->biWidth, image->biHeight);
  // The scale comes from the unclipped source. A source 100 wide starting at x -20, drawn 200
  // wide, scales by 2: the 80 columns that exist land 40 pixels in and cover 160.
  const double sx = double(dst.width()) / src.width(), sy = double(dst.height()) / src.height();
  QRectF target(dst.x() + (clipped.x() - topDown.x()) * sx, dst.y() + (clipped.y() - topDown.y()) * sy,
                clipped.width() * sx, clipped.height() * sy);
  // The background goes only under the part that is drawn, not the whole destination.
  if (part.hasAlphaChannel()) painter.fillRect(target, background);
  painter.drawImage(target, part);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  return clipped.height();
}

PackedDib* ReadBzip2Bmp(FILE* file) {
  if (!file) return nullptr;
  Bzip2Source in(file);
  uint8_t fh[14];
  if (!in.Read(fh, sizeof fh)) return nullptr;
  return ReadPreviewBmpBody(in, fh, 0);
}

// Reads count bytes from the current file position; a truncated file or a length too large to
// allocate gives null.
PackedDib* LoadEmbeddedJpeg(FILE* file, uint32_t count, bool quick) {
  if (!file || count == 0) return nullptr;
  // Read from memory: no temporary file to leave behind or to fail on.
  std::vector<char> bytes;
  try {
    bytes.resize(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (std::fread(bytes.data(), 1, count, file) != count) return nullptr;
  FlorixOptions o{};
  o.quick = quick ? 1 : 0;
  return CopyLibraryImageToDib(Florix_OpenMemory(bytes.data(), bytes.size(), &o));
}

// Tells three layouts apart: a plain bitmap, a ten-byte tag followed by a four-byte JPEG length,
// and anything else, which is tried as bzip2.
PackedDib* LoadPreviewDib(const QString& path) {
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!f) return nullptr;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  uint8_t fh[14];
  if (std::fread(fh, 1, 14, f) != 14) return nullptr;
  if (fh[0] == 'B' && fh[1] == 'M' && ReadLe32(fh + 6) == 0) {
    FileSource in(f);
    return ReadPreviewBmpBody(in, fh, PreviewFileSize(f));
  }
  if (std::memcmp(fh, "pjpjpjpjpj", 10) == 0) {
    uint32_t length = ReadLe32(fh + 10);
    uint64_t size = PreviewFileSize(f);
    if (uint64_t(length) > size - 14) return nullptr;
    return LoadEmbeddedJpeg(f, length, true);
  }
  // The bzip2 reader must see the stream from its first byte, and 14 have been consumed.
  std::rewind(f);
  return ReadBzip2Bmp(f);
}

// Takes over the library's block and frees it whether or not the copy succeeds; null passes
// through as null.
PackedDib* CopyLibraryImageToDib(BITMAPINFOHEADER* lib) {
  if (!lib) return nullptr;
  uint64_t n = florix::DibBytesFor(*lib);
  PackedDib* dib = nullptr;
  // The size worked out from the header must fit in the block the library really allocated, or the
  // copy would read past its end.
  if (n && n <= florix::BlockSize(lib)) {
    dib = PackedDib::Allocate(size_t(n));
    if (dib) std::memcpy(dib, lib, size_t(n));
  }
  Florix_Free(lib);
  return dib;
}

bool IsHighBitColorDib(const BITMAPINFOHEADER* header) {
  return header && florix::IsDeepColourBits(header->biBitCount);
}

PackedDib* ConvertHighBitDibTo24(const PackedDib* image) {
  if (!IsHighBitColorDib(image)) return nullptr;
  PackedDib* out = ReduceDibRegion(image, QRect(0, 0, image->biWidth, image->biHeight));
  if (!out) return nullptr;
  // The source header keeps fields such as the resolution, but depth and image size must describe
  // the new, smaller rows.
  BITMAPINFOHEADER h = *image;
  h.biBitCount = 24;
  h.biSizeImage = out->biSizeImage;
  *static_cast<BITMAPINFOHEADER*>(out) = h;
  return out;
}

PackedDib* ConvertGrey16DibTo8(const PackedDib* image) {
  if (!image || !florix::IsGrey16Bits(image->biBitCount)) return nullptr;
  PackedDib* out = ReduceDibRegion(image, QRect(0, 0, image->biWidth, image->biHeight));
  if (!out) return nullptr;
  // Only the resolution is carried over; the other header fields stay as set for the 8-bit block.
  out->biXPelsPerMeter = image->biXPelsPerMeter;
  out->biYPelsPerMeter = image->biYPelsPerMeter;
  return out;
}

// Region of a deep colour or 16-bit grey image reduced to 8 bits per sample; `src` in stored
// (bottom-up) coordinates.
PackedDib* ReduceDibRegion(const PackedDib* image, const QRect& src) {
  if (!image) return nullptr;
  const unsigned bits = image->biBitCount;
  const bool deep = florix::IsDeepColourBits(bits);
  if (!deep && !florix::IsGrey16Bits(bits)) return nullptr;
  // Unlike DrawDib, nothing is clipped: a region reaching outside the image is refused, so the
  // loops below need no bounds checks.
  if (src.isEmpty() || !QRect(0, 0, image->biWidth, image->biHeight).contains(src)) return nullptr;
  PackedDib* out = PackedDib::Create(src.width(), src.height(), deep ? 24 : 8);
  if (!out) return nullptr;
  // The shift drops the bits above 8 per sample: 36-bit colour has 12 per sample, so it shifts by
  // 4 and 4095 becomes 255.
  const unsigned sh = deep ? bits / 3 - 8 : bits - 8;
  const int channels = deep ? 3 : 1;
  const size_t n = size_t(src.width()) * channels;
  for (int y = 0; y < src.height(); ++y) {
    // Each sample fills a 16-bit word whatever its depth. The stride counts bytes, so it is added
    // before the cast, and the column offset counts samples, so after it. Both images run
    // bottom-up, so rows are copied without flipping.
    const uint16_t* s = reinterpret_cast<const uint16_t*>(image->Bits() + size_t(src.y() + y) * image->Stride()) +
                        size_t(src.x()) * channels;
    uint8_t* d = out->Bits() + size_t(y) * out->Stride();
    for (size_t i = 0; i < n; ++i) {
      const unsigned v = s[i] >> sh;
      // A word may hold more than its depth allows: at 12 bits, 5000 shifts to 312, which would
      // wrap to 56 without the limit.
      d[i] = uint8_t(v > 255 ? 255 : v);
    }
  }
  return out;
}
