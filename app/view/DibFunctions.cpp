/*
 * Checks clipboard DIB blocks against their own length and rewrites them as packed DIBs with
 * positive height, and holds small helpers for text, numbers and row order. DibFromClipboardBlock
 * is the general entry: it sends bit-field images through ConvertClipboardDib and then FlipDibRows
 * when the source is top-down, and copies plain RGB rows itself. Size checks use 64-bit arithmetic
 * and come before pixels are read or an output image is created. A null result means the input was
 * refused or the output could not be created.
 */
#include "app/view/DibFunctions.h"
#include "app/core/LittleEndian.h"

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

bool CopyTextToClipboard(const char16_t* text) {
  if (!text) return false;
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return false;
  cb->setText(QString::fromUtf16(text));
  return true;
}

PackedDib* ConvertClipboardDib(const BITMAPINFOHEADER* h, size_t bytes) {
  // The 52 bytes are a 40-byte header plus three 4-byte masks, so the mask copy below stays inside
  // the block.
  if (!h || bytes < 40 + 12 || h->biSize < 40 || h->biCompression != BI_BITFIELDS) return nullptr;
  if (h->biBitCount != 16 && h->biBitCount != 32) return nullptr;
  if (h->biWidth <= 0 || h->biHeight <= 0 || h->biPlanes != 1) return nullptr;
  const auto* base = reinterpret_cast<const uint8_t*>(h);
  uint32_t masks[3];
  std::memcpy(masks, base + 40, 12);
  // A 40-byte header is followed by the masks, so its rows start at 52; a longer header has the
  // masks inside it, and a 124-byte one has its rows at 124.
  const uint64_t off = uint64_t(h->biSize) + (h->biSize == 40 ? 12 : 0);
  const uint64_t stride = (uint64_t(h->biWidth) * h->biBitCount + 31) / 32 * 4;
  if (off > bytes || stride * uint64_t(h->biHeight) > bytes - off) return nullptr;
  PackedDib* out = PackedDib::Create(h->biWidth, h->biHeight, 24);
  if (!out) return nullptr;
  // Moves the masked bits down and scales them to 8 bits. Mask 0xF800 gives shift 11 and width 5,
  // so 31 becomes 255 and 16 becomes 131; channels of 8 or more bits keep their top 8.
  auto channel = [](uint32_t v, uint32_t mask) -> uint8_t {
    // The bit-counting builtins are undefined for zero, so an absent channel has to leave here.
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
      // The masks come in the order red, green, blue, while a 24-bit pixel stores blue first.
      d[3 * x] = channel(v, masks[2]);
      d[3 * x + 1] = channel(v, masks[1]);
      d[3 * x + 2] = channel(v, masks[0]);
    }
  }
  return out;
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
  // Stopping at half the height keeps rows from being swapped back; with 5 rows, 0 and 4 then 1
  // and 3 change places and row 2 stays.
  for (int32_t i = 0; i < image->biHeight / 2; ++i) {
    uint8_t* a = bits + size_t(i) * stride;
    uint8_t* b = bits + size_t(image->biHeight - 1 - i) * stride;
    std::memcpy(tmp.get(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, tmp.get(), stride);
  }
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
  // INT32_MIN is refused because its negation below would overflow.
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
  // A colour-used count of 0 means a full table; a smaller count shortens the table and moves the
  // rows forward, so 16 entries after a 40-byte header put them at 104.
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
    // The result gets a full-length table; clearing it first leaves entries beyond the source's
    // own at zero.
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

