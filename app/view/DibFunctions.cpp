#include "app/view/DibFunctions.h"
#include "app/view/LittleEndian.h"
#include "app/view/ByteSources.h"
#include "app/view/DisplayCache.h"

#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/florix/Florix.h"

namespace {

// Largest preview any preview source may produce; the rows must also be present in the
// source, which a plain file checks against its size (`limit`, 0 = unknown).
constexpr uint64_t kMaxPreviewBytes = uint64_t(512) << 20;

// Reads "BM" + 40-byte header + table + rows (the 14 bytes of the file header already read).
PackedDib* ReadBmpBody(ByteSource& in, const uint8_t* fileHeader, uint64_t limit) {
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M' || ReadLe32(fileHeader + 6) != 0) return nullptr;
  BITMAPINFOHEADER h;
  if (!in.Read(&h, sizeof h)) return nullptr;
  if (h.biSize != 40 || h.biPlanes != 1 || h.biCompression != BI_RGB) return nullptr;
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return nullptr;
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
      const size_t at = body.size(), n = size_t(std::min(kPiece, table + pixels - at));
      body.resize(at + n);
      if (!in.Read(body.data() + at, n)) return nullptr;
    }
  }
  PackedDib* dib = PackedDib::Create(h.biWidth, h.biHeight, h.biBitCount);
  if (!dib) return nullptr;
  *static_cast<BITMAPINFOHEADER*>(dib) = h;
  if (!limit) {
    std::memcpy(dib->Table(), body.data(), body.size());
  } else if (!in.Read(dib->Table(), size_t(table + pixels))) {
    PackedDib::Free(dib);
    return nullptr;
  }
  return dib;
}

uint64_t FileSizeOf(FILE* f) {
  long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f);
  std::fseek(f, pos, SEEK_SET);
  return end > 0 ? uint64_t(end) : 0;
}

}  // namespace

PackedDib* ReadBzip2Bmp(FILE* file) {
  if (!file) return nullptr;
  Bzip2Source in(file);
  uint8_t fh[14];
  if (!in.Read(fh, sizeof fh)) return nullptr;
  return ReadBmpBody(in, fh, 0);
}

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

PackedDib* LoadPreviewDib(const QString& path) {
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!f) return nullptr;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  uint8_t fh[14];
  if (std::fread(fh, 1, 14, f) != 14) return nullptr;
  if (fh[0] == 'B' && fh[1] == 'M' && ReadLe32(fh + 6) == 0) {
    FileSource in(f);
    return ReadBmpBody(in, fh, FileSizeOf(f));
  }
  if (std::memcmp(fh, "pjpjpjpjpj", 10) == 0) {
    uint32_t length = ReadLe32(fh + 10);
    uint64_t size = FileSizeOf(f);
    if (uint64_t(length) > size - 14) return nullptr;
    return LoadEmbeddedJpeg(f, length, true);
  }
  std::rewind(f);
  return ReadBzip2Bmp(f);
}

bool CopyTextToClipboard(const char16_t* text) {
  if (!text) return false;
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return false;
  cb->setText(QString::fromUtf16(text));
  return true;
}

PackedDib* ConvertClipboardDib(const BITMAPINFOHEADER* h, size_t bytes) {
  if (!h || bytes < 40 + 12 || h->biSize < 40 || h->biCompression != BI_BITFIELDS) return nullptr;
  if (h->biBitCount != 16 && h->biBitCount != 32) return nullptr;
  if (h->biWidth <= 0 || h->biHeight <= 0 || h->biPlanes != 1) return nullptr;
  const auto* base = reinterpret_cast<const uint8_t*>(h);
  uint32_t masks[3];
  std::memcpy(masks, base + 40, 12);
  const uint64_t off = uint64_t(h->biSize) + (h->biSize == 40 ? 12 : 0);
  const uint64_t stride = (uint64_t(h->biWidth) * h->biBitCount + 31) / 32 * 4;
  if (off > bytes || stride * uint64_t(h->biHeight) > bytes - off) return nullptr;
  PackedDib* out = PackedDib::Create(h->biWidth, h->biHeight, 24);
  if (!out) return nullptr;
  auto channel = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t width = 32 - __builtin_clz(mask >> shift);
    uint32_t x = (v & mask) >> shift;
    if (width >= 8) return uint8_t(x >> (width - 8));
    return uint8_t(x * 255 / ((1u << width) - 1));
  };
  for (int64_t i = 0; i < h->biHeight; ++i) {
    const uint8_t* s = base + off + size_t(i) * stride;
    uint8_t* d = out->Bits() + size_t(i) * out->Stride();
    for (int32_t x = 0; x < h->biWidth; ++x) {
      uint32_t v = h->biBitCount == 16 ? uint32_t(s[2 * x] | s[2 * x + 1] << 8) : ReadLe32(s + 4 * x);
      d[3 * x] = channel(v, masks[2]);
      d[3 * x + 1] = channel(v, masks[1]);
      d[3 * x + 2] = channel(v, masks[0]);
    }
  }
  return out;
}

PackedDib* CopyLibraryImageToDib(BITMAPINFOHEADER* lib) {
  if (!lib) return nullptr;
  uint64_t n = florix::DibBytesFor(*lib);
  PackedDib* dib = nullptr;
  if (n && n <= florix::BlockSize(lib)) {
    dib = PackedDib::Allocate(size_t(n));
    if (dib) std::memcpy(dib, lib, size_t(n));
  }
  Florix_Free(lib);
  return dib;
}

DibTextRender BeginDibTextRender(PackedDib* image) {
  DibTextRender r;
  if (!image) return r;
  r.image = image;
  r.font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  r.font.setStyleStrategy(QFont::NoAntialias);
  r.valid = true;
  return r;
}

void DrawTextIntoDib(const QString& text, int x, int y, uint32_t colour, bool invert, PackedDib* image,
                     const DibTextRender& render) {
  if (!image || !render.valid || text.isEmpty()) return;
  const unsigned bits = image->biBitCount;
  if (bits != 24 && !florix::IsDeepColourBits(bits)) return;
  QFontMetrics fm(render.font);
  const QSize size(std::max(1, fm.horizontalAdvance(text)), std::max(1, fm.height()));
  QImage mask(size, QImage::Format_RGB32);
  mask.fill(Qt::black);
  {
    QPainter p(&mask);
    p.setFont(render.font);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  if (invert) colour = 0x00FFFFFF;
  const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
  const int left = x - size.width() / 2, top = y - size.height() / 2;
  const unsigned scale = florix::IsDeepColourBits(bits) ? 1u << (bits / 3 - 8) : 1;
  for (int my = 0; my < size.height(); ++my) {
    // The position is in stored row order, bottom row first: the glyph's top row is the
    // rectangle's last stored row.
    const int row = top + size.height() - 1 - my;
    if (row < 0 || row >= image->biHeight) continue;
    uint8_t* d = image->Bits() + size_t(row) * image->Stride();
    const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(my));
    for (int mx = 0; mx < size.width(); ++mx) {
      const int col = left + mx;
      if (col < 0 || col >= image->biWidth) continue;
      if (qRed(m[mx]) != 255 && qGreen(m[mx]) != 255 && qBlue(m[mx]) != 255) continue;
      if (bits == 24) {
        uint8_t* p = d + 3 * size_t(col);
        if (invert) p[0] ^= b, p[1] ^= g, p[2] ^= r;
        else p[0] = b, p[1] = g, p[2] = r;
      } else {
        uint16_t* p = reinterpret_cast<uint16_t*>(d) + 3 * size_t(col);
        const uint16_t v[3] = {uint16_t(b * scale), uint16_t(g * scale), uint16_t(r * scale)};
        for (int c = 0; c < 3; ++c) p[c] = invert ? uint16_t(p[c] ^ v[c]) : v[c];
      }
    }
  }
}

bool WriteSizedValue(FILE* file, int size, bool bigEndian, uint32_t value) {
  uint8_t b[4];
  if (size == 1) {
    b[0] = uint8_t(value);
  } else if (size == 2) {
    b[0] = uint8_t(bigEndian ? value >> 8 : value);
    b[1] = uint8_t(bigEndian ? value : value >> 8);
  } else if (size == 4) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(value >> (bigEndian ? 24 - 8 * i : 8 * i));
  } else {
    return true;
  }
  return file && std::fwrite(b, 1, size_t(size), file) == size_t(size);
}

void FlipDibRows(PackedDib* image) {
  if (!image) return;
  const size_t stride = image->Stride();
  std::unique_ptr<uint8_t[]> tmp(new uint8_t[stride]);
  uint8_t* bits = image->Bits();
  for (int32_t i = 0; i < image->biHeight / 2; ++i) {
    uint8_t* a = bits + size_t(i) * stride;
    uint8_t* b = bits + size_t(image->biHeight - 1 - i) * stride;
    std::memcpy(tmp.get(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, tmp.get(), stride);
  }
}

PackedDib* ConvertGrey16DibTo8(const PackedDib* image) {
  if (!image || !florix::IsGrey16Bits(image->biBitCount)) return nullptr;
  PackedDib* out = ReduceDibRegion(image, QRect(0, 0, image->biWidth, image->biHeight));
  if (!out) return nullptr;
  out->biXPelsPerMeter = image->biXPelsPerMeter;
  out->biYPelsPerMeter = image->biYPelsPerMeter;
  return out;
}

// ---- Clipboard and messages ----------------------------------------------------------------

const char* const kDibMime = "application/x-qt-windows-mime;value=\"DeviceIndependentBitmap\"";

void FixColourCount(PackedDib* image) {
  if (image && image->biClrUsed == 0) image->biClrUsed = uint32_t(PackedDib::PaletteEntryCount(image));
}

PackedDib* DibFromClipboardBlock(const void* data, size_t size) {
  if (!data || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  if (h.biSize < 40 || h.biSize > size || h.biPlanes != 1) return nullptr;
  const bool topDown = h.biHeight < 0;
  const int32_t height = topDown ? -h.biHeight : h.biHeight;
  const uint64_t stride = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biBitCount != 16 && h.biBitCount != 32) return nullptr;
    const uint64_t off = uint64_t(h.biSize) + (h.biSize == 40 ? 12 : 0);
    if (off > size || stride * uint64_t(height) > size - off) return nullptr;
    // Rendered on a copy with a positive height, so that the flip below applies to the result.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + off + stride * height);
    reinterpret_cast<BITMAPINFOHEADER*>(copy.data())->biHeight = height;
    PackedDib* out = ConvertClipboardDib(reinterpret_cast<const BITMAPINFOHEADER*>(copy.data()), copy.size());
    if (out && topDown) FlipDibRows(out);
    return out;
  }
  if (h.biCompression != BI_RGB) return nullptr;
  const unsigned bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
  const uint32_t entries = florix::ColourTableEntries(bits);
  if (h.biClrUsed > entries) return nullptr;
  const uint32_t tableCount = entries ? (h.biClrUsed ? h.biClrUsed : entries) : 0;
  const uint64_t rowsAt = uint64_t(h.biSize) + uint64_t(tableCount) * 4;
  if (rowsAt > size || stride * uint64_t(height) > size - rowsAt) return nullptr;
  const uint8_t* base = static_cast<const uint8_t*>(data);
  const unsigned outBits = bits == 32 ? 24 : bits;
  PackedDib* out = PackedDib::Create(h.biWidth, height, outBits);
  if (!out) return nullptr;
  out->biXPelsPerMeter = h.biXPelsPerMeter;
  out->biYPelsPerMeter = h.biYPelsPerMeter;
  if (entries) {
    std::memset(out->Table(), 0, entries * 4);
    std::memcpy(out->Table(), base + h.biSize, size_t(tableCount) * 4);
    out->biClrUsed = entries;
  }
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* s = base + rowsAt + size_t(i) * stride;
    uint8_t* d = out->Bits() + size_t(topDown ? height - 1 - i : i) * out->Stride();
    if (bits == 32)
      for (int32_t x = 0; x < h.biWidth; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
    else
      std::memcpy(d, s, out->Stride());
  }
  return out;
}

