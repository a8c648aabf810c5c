// Scratch memory of the pixel workers. It comes from the same allocator as the image blocks,
// so the tests' allocation-failure switch reaches every buffer a worker needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

namespace imaging {

class Scratch {
 public:
  Scratch() = default;
  explicit Scratch(size_t bytes) { Reset(bytes); }
  ~Scratch() { PackedDib::Free(reinterpret_cast<PackedDib*>(p_)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // False when the heap is exhausted. Memory comes zeroed.
  bool Reset(size_t bytes) {
    PackedDib::Free(reinterpret_cast<PackedDib*>(p_));
    p_ = reinterpret_cast<uint8_t*>(PackedDib::Allocate(bytes ? bytes : 1));
    size_ = p_ ? bytes : 0;
    return p_ != nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }
  uint8_t* get() const { return p_; }
  template <class T>
  T* as() const { return reinterpret_cast<T*>(p_); }
  size_t size() const { return size_; }

 private:
  uint8_t* p_ = nullptr;
  size_t size_ = 0;
};

// A new block with the source's header and the given bit count, colours used and table size.
inline PackedDib* NewWithBits(const PackedDib* source, unsigned bits, uint32_t coloursUsed) {
  BITMAPINFOHEADER h = *source;
  h.biBitCount = WORD(bits);
  h.biClrUsed = coloursUsed;
  h.biClrImportant = 0;
  const uint64_t bytes = florix::DibBytesFor(h);
  if (!bytes) return nullptr;
  PackedDib* out = PackedDib::Allocate(size_t(bytes));
  if (out) *static_cast<BITMAPINFOHEADER*>(out) = h;
  return out;
}

inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline bool IsPaletteBits(unsigned bits) { return bits == 1 || bits == 4 || bits == 8; }

// Stored (bottom-up memory) row y of an image.
inline uint8_t* StoredRow(PackedDib* image, size_t y) { return image->Bits() + y * image->Stride(); }
inline const uint8_t* StoredRow(const PackedDib* image, size_t y) { return image->Bits() + y * image->Stride(); }

// Palette index of pixel x in a 1-, 4- or 8-bit row (leftmost pixel in the high bits).
inline unsigned GetIndex(const uint8_t* row, size_t x, unsigned bits) {
  if (bits == 8) return row[x];
  if (bits == 4) return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void SetIndex(uint8_t* row, size_t x, unsigned bits, unsigned index) {
  if (bits == 8) {
    row[x] = uint8_t(index);
  } else if (bits == 4) {
    unsigned shift = (x & 1) ? 0 : 4;
    row[x >> 1] = uint8_t((row[x >> 1] & ~(15u << shift)) | ((index & 15) << shift));
  } else {
    unsigned shift = 7 - (x & 7);
    row[x >> 3] = uint8_t((row[x >> 3] & ~(1u << shift)) | ((index & 1) << shift));
  }
}

// The palette entry nearest to a colour: smallest squared distance over red, green and blue,
// the lowest index on a tie. Keeps the last few answers, since it runs per pixel.
class NearestPaletteIndex {
 public:
  NearestPaletteIndex(const RGBQUAD* table, int entries) : table_(table), n_(entries) {}
  int operator()(int red, int green, int blue) {
    // Greys (every query of a grey table) keep their answers in a direct table.
    const bool grey = red == green && green == blue && unsigned(red) < 256;
    if (grey && greys_[red]) return greys_[red] - 1;
    const uint32_t key = uint32_t(red & 255) << 16 | uint32_t(green & 255) << 8 | uint32_t(blue & 255);
    for (int i = 0; i < kCache; ++i)
      if (keys_[i] == key) return values_[i];
    int best = 0;
    int64_t bestD = INT64_MAX;
    for (int i = 0; i < n_; ++i) {
      int64_t dr = red - table_[i].rgbRed, dg = green - table_[i].rgbGreen, db = blue - table_[i].rgbBlue;
      int64_t d = dr * dr + dg * dg + db * db;
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    }
    if (grey) {
      greys_[red] = uint16_t(best + 1);
      return best;
    }
    keys_[next_] = key;
    values_[next_] = best;
    next_ = (next_ + 1) % kCache;
    return best;
  }

 private:
  static constexpr int kCache = 8;
  const RGBQUAD* table_;
  int n_;
  uint32_t keys_[kCache] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  int values_[kCache] = {};
  int next_ = 0;
  uint16_t greys_[256] = {};  // index + 1; 0 while unknown
};

}  // namespace imaging
