// Layout and allocation of packed device-independent bitmaps: one heap block holding the
// 40-byte header, the colour table and bottom-up rows padded to 4 bytes. The block's byte size
// travels with it, so copies take exactly the bytes that were allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

namespace florix {

// Largest pixel block any reader or builder allocates (bytes, 4 GiB by default); sizes above
// it are refused. Fuzzing and tests lower it.
uint64_t MaxDibBytes();
void SetMaxDibBytes(uint64_t bytes);

// 30, 33, 36, 42, 48: three 16-bit samples per pixel, bit count / 3 significant bits each.
constexpr bool IsDeepColourBits(unsigned bits) {
  return bits == 30 || bits == 33 || bits == 36 || bits == 42 || bits == 48;
}
// 9..16: one 16-bit grey sample per pixel with that many significant bits.
constexpr bool IsGrey16Bits(unsigned bits) { return bits >= 9 && bits <= 16; }

// 2, 16 or 256 entries for 1, 4 and 8 bits; none otherwise.
constexpr uint32_t ColourTableEntries(unsigned bits) {
  return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

// Row stride in bytes, in 64-bit arithmetic so wide images cannot wrap.
constexpr uint64_t RowStride(uint64_t width, unsigned bits) {
  if (IsDeepColourBits(bits)) bits = 48;
  else if (IsGrey16Bits(bits)) bits = 16;
  return (width * bits + 31) / 32 * 4;
}

// Bit counts a packed DIB may have.
constexpr bool IsKnownBitCount(unsigned bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32 || IsDeepColourBits(bits) ||
         IsGrey16Bits(bits);
}

// Bytes of the whole block for a header (header + colour table + rows), or 0 when the header
// is not a valid uncompressed packed DIB or the pixel data would exceed MaxDibBytes().
uint64_t DibBytesFor(const BITMAPINFOHEADER& h);

// A zeroed block of `bytes` bytes (null when 0 or the heap is exhausted).
void* AllocBlock(size_t bytes);
void FreeBlock(void* block);
// The byte size the block was allocated with (0 for null).
size_t BlockSize(const void* block);

// A new block with a filled header (40, width, height, 1 plane, bits, BI_RGB) and zeroed
// table and rows; 8-bit images get the identity grey table. Null for bad sizes.
BITMAPINFOHEADER* NewDib(int32_t width, int32_t height, unsigned bits);

inline RGBQUAD* ColourTable(BITMAPINFOHEADER* h) { return reinterpret_cast<RGBQUAD*>(h + 1); }
inline const RGBQUAD* ColourTable(const BITMAPINFOHEADER* h) { return reinterpret_cast<const RGBQUAD*>(h + 1); }
inline uint8_t* DibBits(BITMAPINFOHEADER* h) {
  return reinterpret_cast<uint8_t*>(h + 1) + ColourTableEntries(h->biBitCount) * 4;
}
inline const uint8_t* DibBits(const BITMAPINFOHEADER* h) {
  return reinterpret_cast<const uint8_t*>(h + 1) + ColourTableEntries(h->biBitCount) * 4;
}
inline size_t DibStride(const BITMAPINFOHEADER* h) { return size_t(RowStride(uint64_t(h->biWidth), h->biBitCount)); }
// Stored row of picture row y (0 = top).
inline uint8_t* DibRow(BITMAPINFOHEADER* h, int64_t y) {
  return DibBits(h) + size_t(h->biHeight - 1 - y) * DibStride(h);
}
inline const uint8_t* DibRow(const BITMAPINFOHEADER* h, int64_t y) {
  return DibBits(h) + size_t(h->biHeight - 1 - y) * DibStride(h);
}

}  // namespace florix
