// Windows bitmaps: our own reader and writer.
#include <cstring>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

// Run-length encodings of 8- and 4-bit bitmaps.
constexpr uint32_t kRle8 = 1, kRle4 = 2;

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Position of the lowest set bit and the width of a bit-field mask.
void MaskShape(uint32_t mask, int& shift, int& width) {
  shift = 0;
  width = 0;
  if (!mask) return;
  while (!(mask & 1)) mask >>= 1, ++shift;
  while (mask & 1) mask >>= 1, ++width;
}

uint8_t Expand(uint32_t v, uint32_t mask, int shift, int width) {
  if (!width) return 0;
  v = (v & mask) >> shift;
  if (width >= 8) return uint8_t(v >> (width - 8));
  return uint8_t(v * 255 / ((1u << width) - 1));
}

void PutIndex(BITMAPINFOHEADER* dib, unsigned bits, int64_t x, int64_t storedRow, unsigned index) {
  uint8_t* row = DibBits(dib) + size_t(storedRow) * DibStride(dib);
  if (bits == 8) {
    row[x] = uint8_t(index);
  } else {
    uint8_t& b = row[x / 2];
    b = x % 2 ? uint8_t((b & 0xF0) | (index & 15)) : uint8_t((b & 0x0F) | (index & 15) << 4);
  }
}

// Walks RLE8 or RLE4 data for an image of width x height; with a DIB (zeroed, bottom-up) it
// also writes the pixels. A run may fill a row up to its stored length (the row padded to 4
// bytes), as encoders pad rows with it; what lies past the width is dropped. Every run is
// checked against the row and the image; pixels the data skips keep index 0. False with `err`
// on damaged or cut data, and when the data ends before it reaches the last row: such a header
// claims more image than the data holds.
bool DecodeRle(const uint8_t* p, size_t n, unsigned bits, int64_t width, int64_t height, BITMAPINFOHEADER* dib,
               std::string& err) {
  const int64_t rowPixels = (width * bits + 31) / 32 * 32 / bits;
  int64_t x = 0, y = 0;  // y counts stored rows from the bottom
  size_t i = 0;
  auto damaged = [&err] {
    err = "The bitmap's compressed data is damaged.";
    return false;
  };
  auto truncated = [&err] {
    err = "The bitmap file is truncated.";
    return false;
  };
  auto put = [&](int64_t at, unsigned index) {
    if (dib && at < width) PutIndex(dib, bits, at, y, index);
  };
  while (true) {
    if (n - i < 2) {
      if (y >= height) return true;  // every row is there; only the end mark is missing
      return truncated();
    }
    const unsigned count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {
      if (y >= height || x + count > rowPixels) return damaged();
      for (unsigned k = 0; k < count; ++k) put(x + k, bits == 8 ? value : k % 2 ? value & 15 : value >> 4);
      x += count;
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return y >= height - 1 ? true : truncated();
    } else if (value == 2) {
      if (n - i < 2) return truncated();
      x += p[i];
      y += p[i + 1];
      i += 2;
      if (x > rowPixels || y > height) return damaged();
    } else {
      // Literal pixels, padded to a 16-bit boundary.
      const size_t bytes = bits == 8 ? value : (value + 1) / 2;
      const size_t padded = bytes + (bytes & 1);
      if (y >= height || x + value > rowPixels) return damaged();
      if (n - i < padded) return truncated();
      for (unsigned k = 0; k < value; ++k)
        put(x + k, bits == 8 ? p[i + k] : k % 2 ? p[i + k / 2] & 15 : p[i + k / 2] >> 4);
      x += value;
      i += padded;
    }
  }
}

}  // namespace

BITMAPINFOHEADER* ReadBmp(const uint8_t* d, size_t n, FlorixOptions& o, std::string& err) {
  if (n < 14 + 16) {
    err = "The bitmap file is truncated.";
    return nullptr;
  }
  uint32_t offBits = U32(d + 10);
  uint32_t hdrSize = U32(d + 14);
  if (hdrSize != 40 && hdrSize != 52 && hdrSize != 56 && hdrSize != 108 && hdrSize != 124) {
    err = "The bitmap header is not supported.";
    return nullptr;
  }
  if (uint64_t(14) + hdrSize > n) {
    err = "The bitmap file is truncated.";
    return nullptr;
  }
  const uint8_t* h = d + 14;
  int32_t width = int32_t(U32(h + 4));
  int32_t height = int32_t(U32(h + 8));
  uint16_t planes = U16(h + 12), bits = U16(h + 14);
  uint32_t compression = U32(h + 16), clrUsed = U32(h + 32);
  bool topDown = height < 0;
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1) {
    err = "The bitmap has an invalid size.";
    return nullptr;
  }
  if (topDown) height = -height;
  bool fields = compression == BI_BITFIELDS && (bits == 16 || bits == 32);
  const bool rle = (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4);
  // Run-length data is always stored bottom-up.
  if ((!(compression == BI_RGB && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) &&
       !fields && !rle) ||
      (rle && topDown)) {
    err = "The bitmap compression or bit depth is not supported.";
    return nullptr;
  }
  uint32_t rMask = 0x7C00, gMask = 0x03E0, bMask = 0x001F, aMask = 0;
  if (fields) {
    // Masks follow a 40-byte header, or lie inside the larger ones.
    if (uint64_t(14) + 40 + 12 > n) {
      err = "The bitmap file is truncated.";
      return nullptr;
    }
    rMask = U32(h + 40);
    gMask = U32(h + 44);
    bMask = U32(h + 48);
    if (hdrSize >= 56) aMask = U32(h + 52);
  }
  uint32_t entries = ColourTableEntries(bits);
  if (entries && clrUsed > entries) {
    err = "The bitmap's colour table is invalid.";
    return nullptr;
  }
  uint32_t tableCount = entries ? (clrUsed ? clrUsed : entries) : 0;
  uint64_t tableStart = 14 + uint64_t(hdrSize) + (fields && hdrSize == 40 ? 12 : 0);
  if (tableStart + uint64_t(tableCount) * 4 > n) {
    err = "The bitmap file is truncated.";
    return nullptr;
  }
  uint64_t srcStride = (uint64_t(width) * bits + 31) / 32 * 4;
  uint64_t need = rle ? 2 : srcStride * uint64_t(height);
  if (offBits < tableStart || uint64_t(offBits) > n || need > n - offBits) {
    err = "The bitmap file is truncated.";
    return nullptr;
  }
  // Run-length data is walked once before the image is allocated.
  if (rle && !DecodeRle(d + offBits, n - offBits, bits, width, height, nullptr, err)) return nullptr;
  // 32-bit pixels with an alpha mask keep their alpha; other bit fields become 24-bit.
  const bool keepAlpha = fields && bits == 32 && aMask != 0;
  unsigned outBits = keepAlpha ? 32 : bits == 16 || fields ? 24 : bits;
  BITMAPINFOHEADER* dib = NewDib(width, height, outBits);
  if (!dib) {
    err = "The bitmap is too large.";
    return nullptr;
  }
  dib->biXPelsPerMeter = int32_t(U32(h + 24));
  dib->biYPelsPerMeter = int32_t(U32(h + 28));
  if (entries) {
    std::memset(ColourTable(dib), 0, entries * 4);
    std::memcpy(ColourTable(dib), d + tableStart, size_t(tableCount) * 4);
    dib->biClrUsed = tableCount;
  }
  if (rle) {
    if (!DecodeRle(d + offBits, n - offBits, bits, width, height, dib, err)) {
      FreeBlock(dib);
      return nullptr;
    }
    return dib;
  }
  const size_t dstStride = DibStride(dib);
  int rs, rw, gs, gw, bs, bw, as, aw;
  MaskShape(rMask, rs, rw);
  MaskShape(gMask, gs, gw);
  MaskShape(bMask, bs, bw);
  MaskShape(aMask, as, aw);
  const size_t step = outBits / 8;
  for (int64_t i = 0; i < height; ++i) {
    const uint8_t* src = d + offBits + size_t(i) * srcStride;
    // Stored row i of a bottom-up file is stored row i of the DIB.
    uint8_t* dst = DibBits(dib) + size_t(topDown ? height - 1 - i : i) * dstStride;
    if (outBits == bits && !fields) {
      std::memcpy(dst, src, size_t(srcStride < dstStride ? srcStride : dstStride));
      continue;
    }
    for (int32_t x = 0; x < width; ++x, dst += step) {
      uint32_t v = bits == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
      dst[0] = Expand(v, bMask, bs, bw);
      dst[1] = Expand(v, gMask, gs, gw);
      dst[2] = Expand(v, rMask, rs, rw);
      if (keepAlpha) dst[3] = Expand(v, aMask, as, aw);
    }
  }
  (void)o;
  return dib;
}

bool WriteBmp(const BITMAPINFOHEADER* image, const FlorixOptions&, std::string& out, std::string& err) {
  uint64_t block = DibBytesFor(*image);
  if (block == 0 || block + 14 > 0xFFFFFFFFu) {
    err = "The image is too large for a bitmap file.";
    return false;
  }
  uint32_t entries = ColourTableEntries(image->biBitCount);
  uint8_t fh[14] = {'B', 'M'};
  uint32_t fileSize = uint32_t(block + 14), off = 14 + 40 + entries * 4;
  std::memcpy(fh + 2, &fileSize, 4);
  std::memcpy(fh + 10, &off, 4);
  BITMAPINFOHEADER h = *image;
  h.biClrUsed = entries;
  h.biClrImportant = 0;
  h.biSizeImage = uint32_t(block - 40 - entries * 4);
  out.append(reinterpret_cast<const char*>(fh), 14);
  out.append(reinterpret_cast<const char*>(&h), 40);
  out.append(reinterpret_cast<const char*>(image + 1), size_t(block - 40));
  return true;
}

}  // namespace florix
