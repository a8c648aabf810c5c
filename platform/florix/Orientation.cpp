// Turning a decoded picture the way its EXIF orientation says it was taken.
#include <cstring>

#include "platform/florix/Codecs.h"

namespace florix {

namespace {

// Source pixel of the first pixel of output row `row`, and the step along that row.
struct Walk {
  // At most one of dx and dy is nonzero, and it is 1 or -1, so a walk follows a source row or a
  // source column.
  int64_t x, y, dx, dy;
};

// `w` and `h` are the source's size. Values 5 to 8 walk columns, so the output has `h` columns and
// `w` rows. With orientation 6 and a 3 by 2 source, row 0 visits (0,1) then (0,0): the left
// column, bottom to top.
Walk RowWalk(unsigned orientation, int64_t row, int64_t w, int64_t h) {
  switch (orientation) {
    case 2: return {w - 1, row, -1, 0};
    case 3: return {w - 1, h - 1 - row, -1, 0};
    case 4: return {0, h - 1 - row, 1, 0};
    case 5: return {row, 0, 0, 1};
    case 6: return {row, h - 1, 0, -1};
    case 7: return {w - 1 - row, h - 1, 0, -1};
    case 8: return {w - 1 - row, 0, 0, 1};
    default: return {0, row, 1, 0};
  }
}

// The leftmost pixel sits in the highest bits: at 1 bit, x = 5 is byte 0 shifted right by 2.
unsigned IndexAt(const BITMAPINFOHEADER* im, int64_t x, int64_t y) {
  const uint8_t* row = DibRow(im, y);
  return im->biBitCount == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
}

// The value is ORed in, so the pixel's bits must still be zero and each pixel may be set only
// once.
void SetIndex(BITMAPINFOHEADER* im, int64_t x, int64_t y, unsigned v) {
  uint8_t* row = DibRow(im, y);
  if (im->biBitCount == 4) row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4));
  else row[x / 8] |= uint8_t(v << (7 - x % 8));
}

template <size_t N>
void CopyRows(const BITMAPINFOHEADER* src, BITMAPINFOHEADER* dst, unsigned orientation) {
  const int64_t w = src->biWidth, h = src->biHeight;
  // One picture row down is one stored row back.
  const int64_t stride = int64_t(DibStride(src));
  for (int64_t r = 0; r < dst->biHeight; ++r) {
    const Walk k = RowWalk(orientation, r, w, h);
    const uint8_t* s = DibRow(src, k.y) + k.x * int64_t(N);
    const int64_t step = k.dx * int64_t(N) - k.dy * stride;
    uint8_t* d = DibRow(dst, r);
    for (int64_t c = 0; c < dst->biWidth; ++c) std::memcpy(d + c * int64_t(N), s + c * step, N);
  }
}

}  // namespace

// Takes over `src`: it is either returned unchanged or freed, also when allocation fails, so
// callers must keep only the result.
BITMAPINFOHEADER* Orient(BITMAPINFOHEADER* src, unsigned orientation) {
  if (!src || orientation < 2 || orientation > 8) return src;
  const bool turn = orientation >= 5;
  const unsigned bits = src->biBitCount;
  BITMAPINFOHEADER* dst = NewDib(turn ? src->biHeight : src->biWidth, turn ? src->biWidth : src->biHeight, bits);
  if (!dst) {
    FreeBlock(src);
    return nullptr;
  }
  std::memcpy(ColourTable(dst), ColourTable(src), ColourTableEntries(bits) * 4);
  dst->biClrUsed = src->biClrUsed;
  dst->biXPelsPerMeter = turn ? src->biYPelsPerMeter : src->biXPelsPerMeter;
  dst->biYPelsPerMeter = turn ? src->biXPelsPerMeter : src->biYPelsPerMeter;
  // Samples above 8 bits fill 16-bit words: 36-bit colour takes 6 bytes, where bits / 8 would give
  // 4. Packed 1 and 4-bit images give 0 and go pixel by pixel.
  const size_t bytes = IsDeepColourBits(bits) ? 6 : IsGrey16Bits(bits) ? 2 : bits / 8;
  switch (bytes) {
    case 1: CopyRows<1>(src, dst, orientation); break;
    case 2: CopyRows<2>(src, dst, orientation); break;
    case 3: CopyRows<3>(src, dst, orientation); break;
    case 4: CopyRows<4>(src, dst, orientation); break;
    case 6: CopyRows<6>(src, dst, orientation); break;
    default:
      for (int64_t r = 0; r < dst->biHeight; ++r) {
        const Walk k = RowWalk(orientation, r, src->biWidth, src->biHeight);
        for (int64_t c = 0; c < dst->biWidth; ++c) SetIndex(dst, c, r, IndexAt(src, k.x + c * k.dx, k.y + c * k.dy));
      }
      break;
  }
  FreeBlock(src);
  return dst;
}

}  // namespace florix
