// Windows bitmaps: our own reader and writer.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/florix/Codecs.h"
#include "platform/florix/DibBlockUncleared.h"

namespace florix {

bool ReadFileAt(int fd, uint64_t offset, uint8_t* to, size_t bytes) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, to, std::min<size_t>(bytes, size_t(1) << 30), off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got, offset += uint64_t(got), bytes -= size_t(got);
  }
  return true;
}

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
               std::string& err, uint64_t* covered = nullptr) {
  if (covered) *covered = 0;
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
      if (covered) *covered += count;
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
      if (covered) *covered += value;
      i += padded;
    }
  }
}

// Walks run-length data before its image is allocated: false with `err` when it is damaged, or
// when the pixels its runs write are too few for the image its header claims. End-of-line and
// delta escapes skip pixels for a few bytes, so that a file of a kilobyte can name every row
// of a picture of gigabytes; a large image must have at least one pixel in 256 written.
bool CheckRle(const uint8_t* p, size_t n, unsigned bits, int64_t width, int64_t height, std::string& err) {
  uint64_t covered = 0;
  if (!DecodeRle(p, n, bits, width, height, nullptr, err, &covered)) return false;
  constexpr uint64_t kSparseFrom = uint64_t(16) << 20;  // pixels
  const uint64_t area = uint64_t(width) * uint64_t(height);
  if (area > kSparseFrom && area / 256 > covered) {
    err = "The bitmap's compressed data does not cover its size.";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// A bitmap's headers, checked against the file's size.
struct BmpLayout {
  int32_t width = 0, height = 0;
  bool topDown = false, fields = false, rle = false, keepAlpha = false;
  unsigned bits = 0, outBits = 0;
  uint32_t rMask = 0x7C00, gMask = 0x03E0, bMask = 0x001F, aMask = 0;
  uint32_t entries = 0, tableCount = 0;
  uint64_t tableStart = 0, srcStride = 0;
  uint32_t offBits = 0;
};

// Reads the headers from `d`, the first `have` bytes of a file of `n` bytes; `have` is all of
// the file or at least every byte a header or colour table may occupy. False with `err`.
bool ParseBmpLayout(const uint8_t* d, size_t have, uint64_t n, BmpLayout& l, std::string& err) {
  if (n < 14 + 16 || have < 14 + 16) {
    err = "The bitmap file is truncated.";
    return false;
  }
  l.offBits = U32(d + 10);
  const uint32_t hdrSize = U32(d + 14);
  if (hdrSize != 40 && hdrSize != 52 && hdrSize != 56 && hdrSize != 108 && hdrSize != 124) {
    err = "The bitmap header is not supported.";
    return false;
  }
  if (uint64_t(14) + hdrSize > n) {
    err = "The bitmap file is truncated.";
    return false;
  }
  const uint8_t* h = d + 14;
  int32_t width = int32_t(U32(h + 4));
  int32_t height = int32_t(U32(h + 8));
  const uint16_t planes = U16(h + 12), bits = U16(h + 14);
  const uint32_t compression = U32(h + 16), clrUsed = U32(h + 32);
  const bool topDown = height < 0;
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1) {
    err = "The bitmap has an invalid size.";
    return false;
  }
  if (topDown) height = -height;
  const bool fields = compression == BI_BITFIELDS && (bits == 16 || bits == 32);
  const bool rle = (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4);
  // Run-length data is always stored bottom-up.
  if ((!(compression == BI_RGB && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) &&
       !fields && !rle) ||
      (rle && topDown)) {
    err = "The bitmap compression or bit depth is not supported.";
    return false;
  }
  if (fields) {
    // Masks follow a 40-byte header, or lie inside the larger ones.
    if (uint64_t(14) + 40 + 12 > n) {
      err = "The bitmap file is truncated.";
      return false;
    }
    l.rMask = U32(h + 40);
    l.gMask = U32(h + 44);
    l.bMask = U32(h + 48);
    if (hdrSize >= 56) l.aMask = U32(h + 52);
  }
  l.entries = ColourTableEntries(bits);
  if (l.entries && clrUsed > l.entries) {
    err = "The bitmap's colour table is invalid.";
    return false;
  }
  l.tableCount = l.entries ? (clrUsed ? clrUsed : l.entries) : 0;
  l.tableStart = 14 + uint64_t(hdrSize) + (fields && hdrSize == 40 ? 12 : 0);
  if (l.tableStart + uint64_t(l.tableCount) * 4 > n) {
    err = "The bitmap file is truncated.";
    return false;
  }
  l.srcStride = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t need = rle ? 2 : l.srcStride * uint64_t(height);
  if (l.offBits < l.tableStart || uint64_t(l.offBits) > n || need > n - l.offBits) {
    err = "The bitmap file is truncated.";
    return false;
  }
  l.width = width;
  l.height = height;
  l.topDown = topDown;
  l.bits = bits;
  l.fields = fields;
  l.rle = rle;
  // 32-bit pixels with an alpha mask keep their alpha; other bit fields become 24-bit.
  l.keepAlpha = fields && bits == 32 && l.aMask != 0;
  l.outBits = l.keepAlpha ? 32 : bits == 16 || fields ? 24 : bits;
  return true;
}

// The image of a checked layout with its resolution and colour table. Run-length images come
// zeroed (pixels the data skips keep index 0); the others with unspecified rows, which the
// reader writes whole.
BITMAPINFOHEADER* NewBmpImage(const BmpLayout& l, const uint8_t* d, std::string& err) {
  BITMAPINFOHEADER* dib = l.rle ? NewDib(l.width, l.height, l.outBits) : NewDibUncleared(l.width, l.height, l.outBits);
  if (!dib) {
    err = "The bitmap is too large.";
    return nullptr;
  }
  const uint8_t* h = d + 14;
  dib->biXPelsPerMeter = int32_t(U32(h + 24));
  dib->biYPelsPerMeter = int32_t(U32(h + 28));
  if (l.entries) {
    std::memset(ColourTable(dib), 0, l.entries * 4);
    std::memcpy(ColourTable(dib), d + l.tableStart, size_t(l.tableCount) * 4);
    dib->biClrUsed = l.tableCount;
  }
  return dib;
}

// One bit-field channel to 8 bits: its shift, and either a right shift of the field (8 bits
// or wider) or a table of its values (narrower fields are stretched to 0..255).
struct BmpChannel {
  uint32_t mask = 0;
  int shift = 0, width = 0;
  uint8_t table[128] = {};
  explicit BmpChannel(uint32_t m) : mask(m) {
    MaskShape(m, shift, width);
    if (width > 0 && width < 8)
      for (uint32_t v = 0; v < (1u << width); ++v) table[v] = Expand(v << shift, m, shift, width);
  }
  uint8_t operator()(uint32_t v) const {
    if (!width) return 0;
    v = (v & mask) >> shift;
    if (width >= 8) return uint8_t(v >> (width - 8));
    // A mask with gaps leaves bits above the field's lowest run: worked out as Expand does.
    return v < (1u << width) ? table[v] : uint8_t(v * 255 / ((1u << width) - 1));
  }
};

// Converts the rows of a 16- or 32-bit file row by row: the fields become 24 bits, or 32 with
// the alpha kept.
class BmpFieldRows {
 public:
  explicit BmpFieldRows(const BmpLayout& l)
      : l_(l), r_(l.rMask), g_(l.gMask), b_(l.bMask), a_(l.aMask), step_(l.outBits / 8) {}
  // `dst` is a whole stored row of the image (its padding is zeroed).
  void Convert(const uint8_t* src, uint8_t* dst, size_t dstStride) const {
    const int32_t w = l_.width;
    if (l_.bits == 16) {
      for (int32_t x = 0; x < w; ++x, dst += 3) {
        const uint32_t v = U16(src + 2 * x);
        dst[0] = b_(v), dst[1] = g_(v), dst[2] = r_(v);
      }
    } else if (l_.keepAlpha) {
      for (int32_t x = 0; x < w; ++x, dst += 4) {
        const uint32_t v = U32(src + 4 * x);
        dst[0] = b_(v), dst[1] = g_(v), dst[2] = r_(v), dst[3] = a_(v);
      }
    } else {
      for (int32_t x = 0; x < w; ++x, dst += 3) {
        const uint32_t v = U32(src + 4 * x);
        dst[0] = b_(v), dst[1] = g_(v), dst[2] = r_(v);
      }
    }
    const size_t used = size_t(w) * step_;
    if (dstStride > used) std::memset(dst, 0, dstStride - used);
  }

 private:
  const BmpLayout& l_;
  BmpChannel r_, g_, b_, a_;
  size_t step_;
};

// Stored row of the image that file row i (in file order) lands in.
inline uint8_t* BmpTargetRow(const BmpLayout& l, BITMAPINFOHEADER* dib, int64_t i) {
  return DibBits(dib) + size_t(l.topDown ? l.height - 1 - i : i) * DibStride(dib);
}

// Reads `rows` file rows of `stride` bytes starting at file row `first` straight into their
// image rows, which run backwards in memory for a top-down file: up to IOV_MAX rows a call.
bool BmpReadRowsInto(int fd, const BmpLayout& l, BITMAPINFOHEADER* dib, int64_t first, int64_t rows) {
  const size_t stride = size_t(l.srcStride);
  uint64_t offset = l.offBits + uint64_t(first) * stride;
  if (!l.topDown) return ReadFileAt(fd, offset, BmpTargetRow(l, dib, first), size_t(rows) * stride);
  constexpr int kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec iov[kBatch];
  int64_t i = first;
  const int64_t end = first + rows;
  while (i < end) {
    const int count = int(std::min<int64_t>(kBatch, end - i));
    for (int k = 0; k < count; ++k) iov[k] = {BmpTargetRow(l, dib, i + k), stride};
    ssize_t got = ::preadv(fd, iov, count, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // Whole rows move on; a row cut short is finished by a plain read.
    const int64_t whole = int64_t(size_t(got) / stride);
    const size_t part = size_t(got) % stride;
    if (part && !ReadFileAt(fd, offset + uint64_t(got), BmpTargetRow(l, dib, i + whole) + part, stride - part))
      return false;
    const int64_t done = whole + (part ? 1 : 0);
    i += done;
    offset += uint64_t(done) * stride;
  }
  return true;
}

}  // namespace

BITMAPINFOHEADER* ReadBmp(const uint8_t* d, size_t n, FlorixOptions& o, std::string& err) {
  (void)o;
  BmpLayout l;
  if (!ParseBmpLayout(d, n, n, l, err)) return nullptr;
  // Run-length data is walked once before the image is allocated.
  if (l.rle && !CheckRle(d + l.offBits, n - l.offBits, l.bits, l.width, l.height, err)) return nullptr;
  BITMAPINFOHEADER* dib = NewBmpImage(l, d, err);
  if (!dib) return nullptr;
  if (l.rle) {
    if (!DecodeRle(d + l.offBits, n - l.offBits, l.bits, l.width, l.height, dib, err)) {
      FreeBlock(dib);
      return nullptr;
    }
    return dib;
  }
  const size_t dstStride = DibStride(dib);
  const uint8_t* pixels = d + l.offBits;
  if (l.outBits == l.bits && !l.fields) {
    // The file's rows are the image's rows (same stride).
    if (!l.topDown) {
      std::memcpy(DibBits(dib), pixels, size_t(l.srcStride) * size_t(l.height));
    } else {
      for (int64_t i = 0; i < l.height; ++i) std::memcpy(BmpTargetRow(l, dib, i), pixels + size_t(i) * l.srcStride, dstStride);
    }
    return dib;
  }
  const BmpFieldRows rows(l);
  for (int64_t i = 0; i < l.height; ++i) rows.Convert(pixels + size_t(i) * l.srcStride, BmpTargetRow(l, dib, i), dstStride);
  return dib;
}

BITMAPINFOHEADER* ReadBmpFile(int fd, uint64_t n, const uint8_t* head, size_t have, std::string& err) {
  BmpLayout l;
  if (!ParseBmpLayout(head, have, n, l, err)) return nullptr;
  auto cut = [&err](BITMAPINFOHEADER* dib) -> BITMAPINFOHEADER* {
    FreeBlock(dib);
    err = "The bitmap file is truncated.";
    return nullptr;
  };
  if (l.rle) {
    // Compressed data is walked twice (checked, then decoded): it is read whole first.
    const size_t bytes = size_t(n - l.offBits);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[bytes]);
    if (!data) {
      err = "The bitmap is too large.";
      return nullptr;
    }
    if (!ReadFileAt(fd, l.offBits, data.get(), bytes)) return cut(nullptr);
    if (!CheckRle(data.get(), bytes, l.bits, l.width, l.height, err)) return nullptr;
    BITMAPINFOHEADER* dib = NewBmpImage(l, head, err);
    if (!dib) return nullptr;
    if (!DecodeRle(data.get(), bytes, l.bits, l.width, l.height, dib, err)) {
      FreeBlock(dib);
      return nullptr;
    }
    return dib;
  }
  BITMAPINFOHEADER* dib = NewBmpImage(l, head, err);
  if (!dib) return nullptr;
  if (l.outBits == l.bits && !l.fields) {
    if (!BmpReadRowsInto(fd, l, dib, 0, l.height)) return cut(dib);
    return dib;
  }
  // Bit fields: bands of file rows through a buffer, each row converted into its image row.
  const size_t dstStride = DibStride(dib), stride = size_t(l.srcStride);
  const int64_t band = std::max<int64_t>(1, int64_t((size_t(1) << 20) / stride));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(std::min<int64_t>(band, l.height)) * stride]);
  if (!buffer) {
    FreeBlock(dib);
    err = "The bitmap is too large.";
    return nullptr;
  }
  const BmpFieldRows rows(l);
  for (int64_t first = 0; first < l.height; first += band) {
    const int64_t count = std::min<int64_t>(band, l.height - first);
    if (!ReadFileAt(fd, l.offBits + uint64_t(first) * stride, buffer.get(), size_t(count) * stride)) return cut(dib);
    for (int64_t k = 0; k < count; ++k) rows.Convert(buffer.get() + size_t(k) * stride, BmpTargetRow(l, dib, first + k), dstStride);
  }
  return dib;
}

bool WriteBmp(const BITMAPINFOHEADER* image, const FlorixOptions&, std::string& out, std::string& err) {
  uint64_t block = DibBytesFor(*image);
  // Pixels with alpha get the 108-byte header with the channels' masks, alpha among them: a
  // plain bitmap's fourth byte is no alpha to other readers.
  const bool alpha = HasAlpha(image);
  const uint32_t headerBytes = alpha ? 108 : 40;
  if (block == 0 || block + 14 + (headerBytes - 40) > 0xFFFFFFFFu) {
    err = "The image is too large for a bitmap file.";
    return false;
  }
  uint32_t entries = ColourTableEntries(image->biBitCount);
  uint8_t fh[14] = {'B', 'M'};
  uint32_t fileSize = uint32_t(block + 14 + (headerBytes - 40)), off = 14 + headerBytes + entries * 4;
  std::memcpy(fh + 2, &fileSize, 4);
  std::memcpy(fh + 10, &off, 4);
  BITMAPINFOHEADER h = *image;
  h.biSize = headerBytes;
  h.biClrUsed = entries;
  h.biClrImportant = 0;
  h.biSizeImage = uint32_t(block - 40 - entries * 4);
  if (alpha) h.biCompression = BI_BITFIELDS;
  out.append(reinterpret_cast<const char*>(fh), 14);
  out.append(reinterpret_cast<const char*>(&h), 40);
  if (alpha) {
    // Red, green, blue and alpha masks of the blue-green-red-alpha pixels, the sRGB colour
    // space, and its unused end points and gammas.
    uint8_t v4[68] = {};
    const uint32_t masks[5] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0x73524742u};
    std::memcpy(v4, masks, sizeof masks);
    out.append(reinterpret_cast<const char*>(v4), sizeof v4);
  }
  out.append(reinterpret_cast<const char*>(image + 1), size_t(block - 40));
  return true;
}

}  // namespace florix
