#include "app/imaging/Geometry.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "app/core/HugePages.h"
#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"
#include "app/core/MulDiv.h"
#include "platform/graventa/Graventa.h"

using imaging::GetIndex;
using imaging::SetIndex;

namespace {

constexpr size_t kBand = 16, kTile = 256;

bool IsCoreBits(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

size_t TableBytes(const PackedDib* image) { return size_t(PackedDib::PaletteEntryCount(image)) * 4; }

// A new block with the header and colour table of `source`, the given size, zero pixels (or
// pixels the caller writes in full when not `cleared`).
PackedDib* NewLike(const PackedDib* source, int64_t width, int64_t height, bool cleared = true) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  BITMAPINFOHEADER h = *source;
  h.biWidth = LONG(width);
  h.biHeight = LONG(height);
  const uint64_t bytes = florix::DibBytesFor(h);
  if (!bytes) return nullptr;
  PackedDib* out = cleared ? PackedDib::Allocate(size_t(bytes)) : imaging::AllocateUncleared(size_t(bytes));
  if (!out) return nullptr;
  *static_cast<BITMAPINFOHEADER*>(out) = h;
  std::memcpy(out->Table(), source->Table(), TableBytes(source));
  imaging::AdviseHugePages(out->Bits(), out->PixelBytes());
  return out;
}

void Replace(PackedDibSlot slot, PackedDib* image) {
  PackedDib::Free(*slot);
  *slot = image;
}

// Bytes per pixel for byte-aligned formats; 0 for 1 and 4 bits.
size_t PixelBytes(unsigned bits) {
  if (florix::IsDeepColourBits(bits)) return 6;
  return bits >= 8 ? bits / 8 : 0;
}

// Copies pixel sx of a stored row to pixel dx of another row, any bit count.
inline void MovePixel(const uint8_t* src, size_t sx, uint8_t* dst, size_t dx, unsigned bits, size_t pb) {
  if (pb) std::memcpy(dst + dx * pb, src + sx * pb, pb);
  else SetIndex(dst, dx, bits, GetIndex(src, sx, bits));
}

}  // namespace

int DibFlipHorizontal(PackedDib* image) {
  if (!image) return 0;
  const unsigned bits = image->biBitCount;
  if (!IsCoreBits(bits) && bits != 32 && !florix::IsDeepColourBits(bits)) return 0;
  const size_t W = size_t(image->biWidth), stride = image->Stride(), pb = PixelBytes(bits);
  imaging::Scratch row(stride);
  if (!row) return 0;
  for (int64_t y = 0; y < image->biHeight; ++y) {
    uint8_t* r = imaging::StoredRow(image, size_t(y));
    std::memcpy(row.get(), r, stride);
    for (size_t j = 0; j < W; ++j) MovePixel(row.get(), j, r, W - 1 - j, bits, pb);
  }
  return 1;
}

int DibFlipVertical(PackedDib* image) {
  if (!image) return 0;
  const size_t H = size_t(image->biHeight), stride = image->Stride();
  imaging::Scratch row(stride);
  if (!row) return 0;
  for (size_t y = 0; y < H / 2; ++y) {
    uint8_t* a = imaging::StoredRow(image, y);
    uint8_t* b = imaging::StoredRow(image, H - 1 - y);
    std::memcpy(row.get(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.get(), stride);
  }
  return 1;
}

namespace {

int RightAngle(PackedDibSlot slot, int quarter) {
  if (!slot || !*slot) return 0;
  const PackedDib* src = *slot;
  const unsigned bits = src->biBitCount;
  // Whole pixels move: colour with alpha (32 bits) turns as 24-bit colour does.
  if (!IsCoreBits(bits) && bits != 32) return 0;
  const size_t W = size_t(src->biWidth), H = size_t(src->biHeight), pb = PixelBytes(bits);
  const bool swap = quarter != 2;
  PackedDib* dst = NewLike(src, swap ? int64_t(H) : int64_t(W), swap ? int64_t(W) : int64_t(H));
  if (!dst) return 0;
  const size_t newW = size_t(dst->biWidth), newH = size_t(dst->biHeight);
  imaging::ForEachRowBand(newH, kBand, [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      uint8_t* d = imaging::StoredRow(dst, i);
      if (quarter == 2) {
        const uint8_t* s = imaging::StoredRow(src, H - 1 - i);
        for (size_t j = 0; j < newW; ++j) MovePixel(s, W - 1 - j, d, j, bits, pb);
      } else if (quarter == 1) {
        for (size_t j = 0; j < newW; ++j) MovePixel(imaging::StoredRow(src, j), W - 1 - i, d, j, bits, pb);
      } else {
        for (size_t j = 0; j < newW; ++j) MovePixel(imaging::StoredRow(src, H - 1 - j), i, d, j, bits, pb);
      }
    }
  });
  Replace(slot, dst);
  return 1;
}

}  // namespace

int DibRotate90(PackedDibSlot slot) { return RightAngle(slot, 1); }
int DibRotate180(PackedDibSlot slot) { return RightAngle(slot, 2); }
int DibRotate270(PackedDibSlot slot) { return RightAngle(slot, 3); }

float BicubicWeight(float t) {
  const float a = std::fabs(t);
  if (a < 1) return 1 - 2 * t * t + a * a * a;
  if (a < 2) return 4 - 8 * a + 5 * t * t - a * a * a;
  return 0;
}

namespace {

// Interpolates channel values fetched by `at(row, column, channel)` over `channels` channels at
// integer position (x0, y0) with fractions fx, fy; results clamped and truncated into out.
template <class At>
void Interpolate(At at, int64_t W, int64_t H, int64_t x0, int64_t y0, float fx, float fy, bool bicubic, int channels,
                 int out[3]) {
  if (!bicubic) {
    const int64_t c0 = std::max<int64_t>(0, std::min(x0, W - 2)), r0 = std::max<int64_t>(0, std::min(y0, H - 2));
    const int64_t c1 = std::min(c0 + 1, W - 1), r1 = std::min(r0 + 1, H - 1);
    const float w00 = (1 - fy) * (1 - fx), w10 = fy * (1 - fx), w01 = (1 - fy) * fx, w11 = fy * fx;
    for (int c = 0; c < channels; ++c) {
      float v = w00 * at(r0, c0, c) + w10 * at(r1, c0, c) + w01 * at(r0, c1, c) + w11 * at(r1, c1, c);
      out[c] = int(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return;
  }
  int64_t cols[4], rows[4];
  float wx[4] = {BicubicWeight(1 + fx), BicubicWeight(fx), BicubicWeight(1 - fx), BicubicWeight(2 - fx)};
  float wy[4] = {BicubicWeight(1 + fy), BicubicWeight(fy), BicubicWeight(1 - fy), BicubicWeight(2 - fy)};
  for (int k = 0; k < 4; ++k) {
    cols[k] = std::clamp<int64_t>(x0 + k - 1, 0, W - 1);
    rows[k] = std::clamp<int64_t>(y0 + k - 1, 0, H - 1);
  }
  for (int c = 0; c < channels; ++c) {
    float v = 0;
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) v += wy[r] * wx[k] * at(rows[r], cols[k], c);
    out[c] = int(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

void InterpolateInto(const PackedDib* source, int64_t x0, int64_t y0, float fx, float fy, bool bicubic,
                     uint8_t* dstRow, size_t dstX, imaging::NearestPaletteIndex* nearest) {
  const unsigned bits = source->biBitCount;
  const int64_t W = source->biWidth, H = source->biHeight;
  const uint8_t* base = source->Bits();
  const size_t stride = source->Stride();
  int v[3];
  if (bits == 24) {
    auto at = [&](int64_t r, int64_t c, int ch) { return float(base[size_t(r) * stride + size_t(c) * 3 + size_t(ch)]); };
    Interpolate(at, W, H, x0, y0, fx, fy, bicubic, 3, v);
    for (int c = 0; c < 3; ++c) dstRow[dstX * 3 + size_t(c)] = uint8_t(v[c]);
    return;
  }
  const RGBQUAD* t = source->Table();
  auto at = [&](int64_t r, int64_t c, int ch) {
    const RGBQUAD& q = t[GetIndex(base + size_t(r) * stride, size_t(c), bits)];
    return float(ch == 0 ? q.rgbRed : ch == 1 ? q.rgbGreen : q.rgbBlue);
  };
  Interpolate(at, W, H, x0, y0, fx, fy, bicubic, 3, v);
  SetIndex(dstRow, dstX, bits, unsigned((*nearest)(v[0], v[1], v[2])));
}

thread_local imaging::NearestPaletteIndex* t_nearest = nullptr;

// Calls f(stored row, i, j) for every destination pixel, rows in bands; palette lookups of a band
// share one cache of nearest entries.
template <class F>
void ForEachDestinationPixel(const PackedDib* src, PackedDib* dst, F f) {
  imaging::ForEachRowBand(size_t(dst->biHeight), kBand, [&](size_t i0, size_t i1) {
    imaging::NearestPaletteIndex nearest(src->Table(), PackedDib::PaletteEntryCount(src));
    t_nearest = &nearest;
    const size_t width = size_t(dst->biWidth);
    for (size_t j0 = 0; j0 < width; j0 += kTile)  // in tiles, as RotateBilinear24 does
      for (size_t i = i0; i < i1; ++i) {
        uint8_t* row = imaging::StoredRow(dst, i);
        for (size_t j = j0; j < std::min(width, j0 + kTile); ++j) f(row, i, j);
      }
    t_nearest = nullptr;
  });
}

// An 8-bit image whose table is the full identity grey scale: every tap reads its index as the
// grey, and the nearest entry of an interpolated grey is that grey, so the indices are resampled
// directly with the same arithmetic and no table search.
bool IsIdentityGrey(const PackedDib* d) {
  if (d->biBitCount != 8 || PackedDib::PaletteEntryCount(d) != 256) return false;
  const RGBQUAD* t = d->Table();
  for (int i = 0; i < 256; ++i)
    if (t[i].rgbRed != i || t[i].rgbGreen != i || t[i].rgbBlue != i) return false;
  return true;
}

// Eight pixels from their four taps, weighted and summed in the per-pixel path's order (no fused
// multiply-add), clamped to 0..255 and stored as bytes.
__attribute__((target("avx2"), always_inline)) inline void StoreBilinear8(__m256 va, __m256 vb, __m256 vc, __m256 vd,
                                                                         const float* fx, const float* gx, __m256 vfy,
                                                                         __m256 vgy, uint8_t* out) {
  const __m256 vgx = _mm256_loadu_ps(gx), vfx = _mm256_loadu_ps(fx);
  const __m256 w00 = _mm256_mul_ps(vgy, vgx), w10 = _mm256_mul_ps(vfy, vgx);
  const __m256 w01 = _mm256_mul_ps(vgy, vfx), w11 = _mm256_mul_ps(vfy, vfx);
  __m256 v = _mm256_add_ps(_mm256_mul_ps(w00, va), _mm256_mul_ps(w10, vb));
  v = _mm256_add_ps(v, _mm256_mul_ps(w01, vc));
  v = _mm256_add_ps(v, _mm256_mul_ps(w11, vd));
  const __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Eight pixels of a bilinear row at a time, with the per-pixel path's operations in its order
// (no fused multiply-add); returns how many pixels it wrote. Columns up to n read c1 + 3 inside
// the row.
__attribute__((target("avx2"))) size_t BilinearRowAvx2(const uint8_t* top, const uint8_t* bottom, const int32_t* c0,
                                                       const int32_t* c1, const float* fx, const float* gx, float fy,
                                                       float gy, uint8_t* out, size_t n) {
  const __m256 vfy = _mm256_set1_ps(fy), vgy = _mm256_set1_ps(gy);
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    // Four bytes are read at each column: the caller keeps them inside the row.
    const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c0 + j));
    const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + j));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    auto t = reinterpret_cast<const int*>(top);
    auto u = reinterpret_cast<const int*>(bottom);
    const __m256 va = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(t, i0, 1), byte));
    const __m256 vb = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(u, i0, 1), byte));
    const __m256 vc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(t, i1, 1), byte));
    const __m256 vd = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(u, i1, 1), byte));
    StoreBilinear8(va, vb, vc, vd, fx + j, gx + j, vfy, vgy, out + j);
  }
  return j;
}

// The same for blocks of eight columns whose taps lie within sixteen bytes of the block's first
// tap: one load and one byte shuffle per source row instead of four gathers.
__attribute__((target("avx2"))) size_t BilinearRowShuffleAvx2(const uint8_t* top, const uint8_t* bottom,
                                                              const int32_t* first, const uint8_t* masks,
                                                              const float* fx, const float* gx, float fy, float gy,
                                                              uint8_t* out, size_t blocks) {
  const __m256 vfy = _mm256_set1_ps(fy), vgy = _mm256_set1_ps(gy);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t j = b * 8;
    // Bytes 0-7: the eight c0 taps, bytes 8-15: the eight c1 taps.
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + b * 16));
    const __m128i t = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + first[b])), mask);
    const __m128i u = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + first[b])), mask);
    const __m256 va = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(t));
    const __m256 vb = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(u));
    const __m256 vc = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(t, 8)));
    const __m256 vd = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(u, 8)));
    StoreBilinear8(va, vb, vc, vd, fx + j, gx + j, vfy, vgy, out + j);
  }
  return blocks * 8;
}

void ResizeIdentityGrey(const PackedDib* src, PackedDib* dst, float scaleX, float scaleY, bool bicubic) {
  const int64_t W = src->biWidth, H = src->biHeight;
  const size_t width = size_t(dst->biWidth);
  const uint8_t* base = src->Bits();
  const size_t stride = src->Stride();
  // Per column: the first tap as the general path limits it (x0 for bicubic, c0 and c1 for
  // bilinear), and the fraction of the unlimited position with its complement.
  std::vector<int64_t> x0s(width);
  std::vector<int32_t> c0s(width), c1s(width);
  std::vector<float> fxs(width), gxs(width);
  for (size_t j = 0; j < width; ++j) {
    const float x = float(j) * scaleX, fx0 = std::floor(x);
    x0s[j] = std::clamp<int64_t>(int64_t(fx0), 0, W - 1);
    fxs[j] = x - fx0;
    gxs[j] = 1 - fxs[j];
    const int64_t c0 = std::max<int64_t>(0, std::min(x0s[j], W - 2));
    c0s[j] = int32_t(c0);
    c1s[j] = int32_t(std::min(c0 + 1, W - 1));
  }
  const bool avx2 = imaging::UseAvx2();
  size_t inside = width;  // leading columns whose four-byte reads stay inside the source row
  while (inside > 0 && int64_t(c1s[inside - 1]) + 3 >= W) --inside;
  // Leading blocks of eight columns whose taps a sixteen-byte load inside the row covers.
  std::vector<int32_t> firsts;
  std::vector<uint8_t> masks;
  for (size_t j = 0; j + 8 <= width; j += 8) {
    const int32_t f = c0s[j];
    if (int64_t(f) + 16 > W || c1s[j + 7] - f > 15) break;
    firsts.push_back(f);
    for (size_t k = 0; k < 8; ++k) masks.push_back(uint8_t(c0s[j + k] - f));
    for (size_t k = 0; k < 8; ++k) masks.push_back(uint8_t(c1s[j + k] - f));
  }
  imaging::ForEachRowBand(size_t(dst->biHeight), kBand, [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const float y = float(i) * scaleY, fy0 = std::floor(y);
      const int64_t y0 = std::clamp<int64_t>(int64_t(fy0), 0, H - 1);
      const float fy = y - fy0;
      uint8_t* out = imaging::StoredRow(dst, i);
      std::memset(out + width, 0, dst->Stride() - width);
      if (bicubic) {
        auto at = [&](int64_t r, int64_t c, int) { return float(base[size_t(r) * stride + size_t(c)]); };
        for (size_t j = 0; j < width; ++j) {
          int v[3];
          Interpolate(at, W, H, x0s[j], y0, fxs[j], fy, true, 1, v);
          out[j] = uint8_t(v[0]);
        }
        continue;
      }
      const int64_t r0 = std::max<int64_t>(0, std::min(y0, H - 2)), r1 = std::min(r0 + 1, H - 1);
      const uint8_t* top = base + size_t(r0) * stride;
      const uint8_t* bottom = base + size_t(r1) * stride;
      const float gy = 1 - fy;
      size_t j = 0;
      if (avx2) {
        j = BilinearRowShuffleAvx2(top, bottom, firsts.data(), masks.data(), fxs.data(), gxs.data(), fy, gy, out,
                                   firsts.size());
        if (j < inside)
          j += BilinearRowAvx2(top, bottom, c0s.data() + j, c1s.data() + j, fxs.data() + j, gxs.data() + j, fy, gy,
                               out + j, inside - j);
      }
      for (; j < width; ++j) {
        const float w00 = gy * gxs[j], w10 = fy * gxs[j], w01 = gy * fxs[j], w11 = fy * fxs[j];
        const float v = w00 * float(top[c0s[j]]) + w10 * float(bottom[c0s[j]]) + w01 * float(top[c1s[j]]) +
                        w11 * float(bottom[c1s[j]]);
        out[j] = uint8_t(int(v < 0 ? 0 : v > 255 ? 255 : v));
      }
    }
  });
}

}  // namespace

void DibResamplePixel(const PackedDib* source, float x, float y, bool bicubic, uint8_t* dstRow, size_t dstX) {
  const int64_t W = source->biWidth, H = source->biHeight;
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const int64_t x0 = std::clamp<int64_t>(int64_t(fx0), 0, W - 1), y0 = std::clamp<int64_t>(int64_t(fy0), 0, H - 1);
  if (t_nearest) return InterpolateInto(source, x0, y0, x - fx0, y - fy0, bicubic, dstRow, dstX, t_nearest);
  imaging::NearestPaletteIndex local(source->Table(), PackedDib::PaletteEntryCount(source));
  InterpolateInto(source, x0, y0, x - fx0, y - fy0, bicubic, dstRow, dstX, &local);
}

void DibRotatePixel(const PackedDib* source, int newWidth, int newHeight, float c, float s, size_t i, size_t j,
                    bool bicubic, uint8_t* dstRow) {
  const int W = source->biWidth, H = source->biHeight;
  const float dx = float(int64_t(j) - newWidth / 2), dy = float(newHeight / 2 - int64_t(i));
  const float sx = float(W / 2) + dx * c + dy * s;
  const float sy = float(H / 2) - (dy * c - dx * s);
  const int64_t ix = int64_t(sx), iy = int64_t(sy);
  if (ix < 0 || ix >= W || iy < 0 || iy >= H) return;
  if (t_nearest) return InterpolateInto(source, ix, iy, sx - float(ix), sy - float(iy), bicubic, dstRow, j, t_nearest);
  imaging::NearestPaletteIndex local(source->Table(), PackedDib::PaletteEntryCount(source));
  InterpolateInto(source, ix, iy, sx - float(ix), sy - float(iy), bicubic, dstRow, j, &local);
}

namespace {

struct Rotation {
  int W, H, newW, newH;
  float c, s;
  const uint8_t* base;
  size_t stride;
};

// DibRotatePixel of a 24-bit bilinear rotation, the same operations in the same order without the
// per-pixel call; pixels outside the source are filled white here.
inline __attribute__((always_inline)) void RotateBilinearPixel24(const Rotation& g, float dy, size_t j, uint8_t* row) {
  const int W = g.W, H = g.H;
  const float dx = float(int64_t(j) - g.newW / 2);
  const float sx = float(W / 2) + dx * g.c + dy * g.s;
  const float sy = float(H / 2) - (dy * g.c - dx * g.s);
  const int64_t ix = int64_t(sx), iy = int64_t(sy);
  if (ix < 0 || ix >= W || iy < 0 || iy >= H) {
    std::memset(row + j * 3, 0xFF, 3);  // the fill
    return;
  }
  const float fx = sx - float(ix), fy = sy - float(iy);
  const int64_t c0 = std::max<int64_t>(0, std::min<int64_t>(ix, W - 2)), r0 = std::max<int64_t>(0, std::min<int64_t>(iy, H - 2));
  const int64_t c1 = std::min<int64_t>(c0 + 1, W - 1), r1 = std::min<int64_t>(r0 + 1, H - 1);
  const float w00 = (1 - fy) * (1 - fx), w10 = fy * (1 - fx), w01 = (1 - fy) * fx, w11 = fy * fx;
  const uint8_t* p00 = g.base + size_t(r0) * g.stride + size_t(c0) * 3;
  const uint8_t* p10 = g.base + size_t(r1) * g.stride + size_t(c0) * 3;
  const uint8_t* p01 = g.base + size_t(r0) * g.stride + size_t(c1) * 3;
  const uint8_t* p11 = g.base + size_t(r1) * g.stride + size_t(c1) * 3;
  for (int ch = 0; ch < 3; ++ch) {
    const float v = w00 * float(p00[ch]) + w10 * float(p10[ch]) + w01 * float(p01[ch]) + w11 * float(p11[ch]);
    row[j * 3 + size_t(ch)] = uint8_t(int(v < 0 ? 0 : v > 255 ? 255 : v));
  }
}

// Source position of the eight destination pixels j..j+7 of a row, in the per-pixel order of
// operations, and a mask of those that fall outside the source (one bit per pixel).
struct EightSources {
  __m256 sx, sy;
  __m256i ix, iy;
  int outside;
};
__attribute__((target("avx2"))) inline EightSources SourcesAvx2(const Rotation& g, float dy, size_t j) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), zero = _mm256_setzero_si256();
  const __m256 dx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int(j) - g.newW / 2), lane));
  EightSources e;
  e.sx = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(float(g.W / 2)), _mm256_mul_ps(dx, _mm256_set1_ps(g.c))),
                       _mm256_set1_ps(dy * g.s));
  e.sy = _mm256_sub_ps(_mm256_set1_ps(float(g.H / 2)),
                       _mm256_sub_ps(_mm256_set1_ps(dy * g.c), _mm256_mul_ps(dx, _mm256_set1_ps(g.s))));
  e.ix = _mm256_cvttps_epi32(e.sx);
  e.iy = _mm256_cvttps_epi32(e.sy);
  // Inside: 0 <= ix < W and 0 <= iy < H.
  const __m256i out =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, e.ix), _mm256_cmpgt_epi32(zero, e.iy)),
                      _mm256_or_si256(_mm256_cmpgt_epi32(e.ix, _mm256_set1_epi32(g.W - 1)),
                                      _mm256_cmpgt_epi32(e.iy, _mm256_set1_epi32(g.H - 1))));
  e.outside = _mm256_movemask_ps(_mm256_castsi256_ps(out));
  return e;
}

// Writes eight pixels whose channel ch sits in bits 8 ch of each lane as 24 bytes.
__attribute__((target("avx2"))) inline void StorePixels24Avx2(uint8_t* o, __m256i pixels) {
  // Bytes 0-2 of each 32-bit lane in the order of the pixels, four pixels per half.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(pixels, pack);
  const __m128i first = _mm256_castsi256_si128(packed), second = _mm256_extracti128_si256(packed, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
  const int firstTail = _mm_extract_epi32(first, 2), secondTail = _mm_extract_epi32(second, 2);
  std::memcpy(o + 8, &firstTail, 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), second);
  std::memcpy(o + 20, &secondTail, 4);
}

inline long long LoadQword(const uint8_t* p) {
  long long v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Eight pixels of a row at a time, the per-pixel operations in their order (no fused
// multiply-add). Blocks with pixels on both sides of the source's edge go pixel by pixel. Each
// tap is read as part of a load that ends with its pixel (the header before the pixels is still
// inside the block), so the byte offsets must fit in 32 bits.
__attribute__((target("avx2"))) size_t RotateBilinearRowAvx2(const Rotation& g, float dy, uint8_t* row, size_t j,
                                                             size_t end) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lastC = _mm256_set1_epi32(g.W - 2), lastR = _mm256_set1_epi32(g.H - 2);
  const __m256i maxC = _mm256_set1_epi32(g.W - 1), maxR = _mm256_set1_epi32(g.H - 1);
  const __m256i stride = _mm256_set1_epi32(int(g.stride)), three = _mm256_set1_epi32(3), onei = _mm256_set1_epi32(1);
  const __m256 lo = _mm256_setzero_ps(), hi = _mm256_set1_ps(255.0f);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const int* taps = reinterpret_cast<const int*>(g.base - 1);
  for (; j + 8 <= end; j += 8) {
    const auto [sx, sy, ix, iy, outside] = SourcesAvx2(g, dy, j);
    if (outside == 0xFF) {
      std::memset(row + j * 3, 0xFF, 24);
      continue;
    }
    if (outside != 0) {
      for (size_t k = 0; k < 8; ++k) RotateBilinearPixel24(g, dy, j + k, row);
      continue;
    }
    const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix)), fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
    const __m256i c0 = _mm256_max_epi32(zero, _mm256_min_epi32(ix, lastC));
    const __m256i r0 = _mm256_max_epi32(zero, _mm256_min_epi32(iy, lastR));
    const __m256i c1 = _mm256_min_epi32(_mm256_add_epi32(c0, onei), maxC);
    const __m256i r1 = _mm256_min_epi32(_mm256_add_epi32(r0, onei), maxR);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    const __m256 w00 = _mm256_mul_ps(gy, gx), w10 = _mm256_mul_ps(fy, gx);
    const __m256 w01 = _mm256_mul_ps(gy, fx), w11 = _mm256_mul_ps(fy, fx);
    // Byte offsets of the taps, read from the byte before: the tap's bytes are bytes 1-3.
    const __m256i row0 = _mm256_mullo_epi32(r0, stride), row1 = _mm256_mullo_epi32(r1, stride);
    const __m256i col0 = _mm256_mullo_epi32(c0, three), col1 = _mm256_mullo_epi32(c1, three);
    __m256i result = zero;
    if (g.W >= 2 && g.H >= 2) {
      // Then c1 = c0 + 1 and r1 = r0 + 1: one eight-byte load per source row holds both taps of
      // the row (bytes 2-4 and 5-7 of the load from two bytes before the first tap), where
      // gathers of single taps cost the most of a pixel.
      alignas(32) int32_t at[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(row0, col0));
      const uint8_t* first = g.base - 2;
      const size_t below = g.stride;
      auto load = [&](size_t k, size_t down) { return LoadQword(first + size_t(at[k]) + down); };
      // Pixels 0, 1, 4, 5 and 2, 3, 6, 7: the low and high halves then interleave in order.
      auto both = [&](size_t down, __m256i& low, __m256i& high) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_setr_epi64x(load(0, down), load(1, down), load(4, down), load(5, down));
        const __m256i b = _mm256_setr_epi64x(load(2, down), load(3, down), load(6, down), load(7, down));
        low = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
        high = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xDD));
      };
      __m256i top0, top1, bottom0, bottom1;  // bytes 0-3 and 4-7 of each load
      both(0, top0, top1);
      both(below, bottom0, bottom1);
      // Channel ch of the first tap is byte 2 + ch of the load, of the second byte 5 + ch.
      auto channel = [&](__m256i low, __m256i high, int ch, bool second) __attribute__((target("avx2"))) {
        const int b = (second ? 5 : 2) + ch;
        const __m256i word = b < 4 ? low : high;
        const int shift = 8 * (b & 3);
        return _mm256_cvtepi32_ps(shift == 24 ? _mm256_srli_epi32(word, 24)
                                              : _mm256_and_si256(_mm256_srli_epi32(word, shift), byte));
      };
      for (int ch = 0; ch < 3; ++ch) {
        __m256 v = _mm256_add_ps(_mm256_mul_ps(w00, channel(top0, top1, ch, false)),
                                 _mm256_mul_ps(w10, channel(bottom0, bottom1, ch, false)));
        v = _mm256_add_ps(v, _mm256_mul_ps(w01, channel(top0, top1, ch, true)));
        v = _mm256_add_ps(v, _mm256_mul_ps(w11, channel(bottom0, bottom1, ch, true)));
        const __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, lo), hi));
        result = _mm256_or_si256(result, _mm256_slli_epi32(q, 8 * ch));
      }
    } else {
      const __m256i t00 = _mm256_i32gather_epi32(taps, _mm256_add_epi32(row0, col0), 1);
      const __m256i t10 = _mm256_i32gather_epi32(taps, _mm256_add_epi32(row1, col0), 1);
      const __m256i t01 = _mm256_i32gather_epi32(taps, _mm256_add_epi32(row0, col1), 1);
      const __m256i t11 = _mm256_i32gather_epi32(taps, _mm256_add_epi32(row1, col1), 1);
      for (int ch = 0; ch < 3; ++ch) {
        const int shift = 8 * (ch + 1);
        auto at = [&](__m256i t) __attribute__((target("avx2"))) {
          return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, shift), byte));
        };
        __m256 v = _mm256_add_ps(_mm256_mul_ps(w00, at(t00)), _mm256_mul_ps(w10, at(t10)));
        v = _mm256_add_ps(v, _mm256_mul_ps(w01, at(t01)));
        v = _mm256_add_ps(v, _mm256_mul_ps(w11, at(t11)));
        const __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, lo), hi));
        result = _mm256_or_si256(result, _mm256_slli_epi32(q, 8 * ch));
      }
    }
    StorePixels24Avx2(row + j * 3, result);
  }
  return j;
}

// DibRotatePixel of a 24-bit bicubic rotation, eight pixels at a time with the per-pixel
// operations in their order (no fused multiply-add); blocks with pixels on both sides of the
// source's edge go through the per-pixel function, blocks wholly outside keep the fill. Taps are
// read as in RotateBilinearRowAvx2.
__attribute__((target("avx2"))) size_t RotateBicubicRowAvx2(const PackedDib* src, const Rotation& g, size_t i,
                                                            float dy, uint8_t* row, size_t j, size_t end) {
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f);
  const __m256 five = _mm256_set1_ps(5.0f), eight = _mm256_set1_ps(8.0f);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxC = _mm256_set1_epi32(g.W - 1), maxR = _mm256_set1_epi32(g.H - 1);
  const __m256i stride = _mm256_set1_epi32(int(g.stride)), three = _mm256_set1_epi32(3);
  const __m256 lo = _mm256_setzero_ps(), hi = _mm256_set1_ps(255.0f);
  const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const int* taps = reinterpret_cast<const int*>(g.base - 1);
  // BicubicWeight: 1 - 2t² + |t|³ below 1, 4 - 8|t| + 5t² - |t|³ below 2, else 0.
  auto weight = [&](__m256 t) __attribute__((target("avx2"))) {
    const __m256 a = _mm256_and_ps(t, signless), a3 = _mm256_mul_ps(_mm256_mul_ps(a, a), a);
    const __m256 nearW = _mm256_add_ps(_mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(two, t), t)), a3);
    const __m256 farW = _mm256_sub_ps(
        _mm256_add_ps(_mm256_sub_ps(four, _mm256_mul_ps(eight, a)), _mm256_mul_ps(_mm256_mul_ps(five, t), t)), a3);
    const __m256 w = _mm256_blendv_ps(_mm256_setzero_ps(), farW, _mm256_cmp_ps(a, two, _CMP_LT_OQ));
    return _mm256_blendv_ps(w, nearW, _mm256_cmp_ps(a, one, _CMP_LT_OQ));
  };
  for (; j + 8 <= end; j += 8) {
    const auto [sx, sy, ix, iy, outside] = SourcesAvx2(g, dy, j);
    if (outside == 0xFF) continue;
    if (outside != 0) {
      for (size_t k = 0; k < 8; ++k) DibRotatePixel(src, g.newW, g.newH, g.c, g.s, i, j + k, true, row);
      continue;
    }
    const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix)), fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
    const __m256 wx[4] = {weight(_mm256_add_ps(one, fx)), weight(fx), weight(_mm256_sub_ps(one, fx)),
                          weight(_mm256_sub_ps(two, fx))};
    const __m256 wy[4] = {weight(_mm256_add_ps(one, fy)), weight(fy), weight(_mm256_sub_ps(one, fy)),
                          weight(_mm256_sub_ps(two, fy))};
    __m256i cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i d = _mm256_set1_epi32(k - 1);
      cols[k] = _mm256_mullo_epi32(_mm256_max_epi32(zero, _mm256_min_epi32(_mm256_add_epi32(ix, d), maxC)), three);
      rows[k] = _mm256_mullo_epi32(_mm256_max_epi32(zero, _mm256_min_epi32(_mm256_add_epi32(iy, d), maxR)), stride);
    }
    __m256 v[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const __m256i t = _mm256_i32gather_epi32(taps, _mm256_add_epi32(rows[r], cols[k]), 1);
        const __m256 w = _mm256_mul_ps(wy[r], wx[k]);
        v[0] = _mm256_add_ps(v[0], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, 8), byte))));
        v[1] = _mm256_add_ps(v[1], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, 16), byte))));
        v[2] = _mm256_add_ps(v[2], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_srli_epi32(t, 24))));
      }
    __m256i result = zero;
    for (int ch = 0; ch < 3; ++ch) {
      const __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v[ch], lo), hi));
      result = _mm256_or_si256(result, _mm256_slli_epi32(q, 8 * ch));
    }
    StorePixels24Avx2(row + j * 3, result);
  }
  return j;
}

void RotateBicubic24(const PackedDib* src, PackedDib* dst, float c, float s) {
  const Rotation g{src->biWidth, src->biHeight, dst->biWidth, dst->biHeight, c, s, src->Bits(), src->Stride()};
  const size_t width = size_t(g.newW);
  imaging::ForEachRowBand(size_t(g.newH), kBand, [&](size_t i0, size_t i1) {
    // The white fill of the band's rows, padding included, while they are in the cache.
    std::memset(imaging::StoredRow(dst, i0), 0xFF, (i1 - i0) * dst->Stride());
    for (size_t j0 = 0; j0 < width; j0 += kTile) {
      const size_t j1 = std::min(width, j0 + kTile);
      for (size_t i = i0; i < i1; ++i) {
        uint8_t* row = imaging::StoredRow(dst, i);
        const size_t j = RotateBicubicRowAvx2(src, g, i, float(g.newH / 2 - int64_t(i)), row, j0, j1);
        for (size_t k = j; k < j1; ++k) DibRotatePixel(src, g.newW, g.newH, c, s, i, k, true, row);
      }
    }
  });
}

void RotateBilinear24(const PackedDib* src, PackedDib* dst, float c, float s) {
  const Rotation g{src->biWidth, src->biHeight, dst->biWidth, dst->biHeight, c, s, src->Bits(), src->Stride()};
  // The vector path reads taps at 32-bit byte offsets.
  const bool avx2 = imaging::UseAvx2() && src->PixelBytes() < (size_t(1) << 31) - 4;
  const size_t width = size_t(g.newW);
  imaging::ForEachRowBand(size_t(g.newH), kBand, [&](size_t i0, size_t i1) {
    // A band in tiles of columns: a tile's taps lie in a small patch of the source, which stays
    // in the cache while the band's rows pass over it.
    for (size_t j0 = 0; j0 < width; j0 += kTile) {
      const size_t j1 = std::min(width, j0 + kTile);
      for (size_t i = i0; i < i1; ++i) {
        uint8_t* row = imaging::StoredRow(dst, i);
        const float dy = float(g.newH / 2 - int64_t(i));
        size_t j = j0;
        if (avx2) j = RotateBilinearRowAvx2(g, dy, row, j0, j1);
        for (; j < j1; ++j) RotateBilinearPixel24(g, dy, j, row);
        if (j1 == width) std::memset(row + width * 3, 0xFF, dst->Stride() - width * 3);
      }
    }
  });
}

}  // namespace

namespace {

// Resampling knows colour and grey, not alpha: a 32-bit image goes through `op` as its colour
// (24 bits) and its alpha (8-bit grey), which are put together again. 0 when either fails.
int WithAlphaApart(PackedDibSlot slot, const std::function<int(PackedDibSlot)>& op) {
  const PackedDib* src = *slot;
  const int32_t w = src->biWidth, h = src->biHeight;
  PackedDib* colour = PackedDib::Create(w, h, 24);
  PackedDib* alpha = PackedDib::Create(w, h, 8);
  const auto done = [&](int result) {
    PackedDib::Free(colour);
    PackedDib::Free(alpha);
    return result;
  };
  if (!colour || !alpha) return done(0);
  colour->biXPelsPerMeter = alpha->biXPelsPerMeter = src->biXPelsPerMeter;
  colour->biYPelsPerMeter = alpha->biYPelsPerMeter = src->biYPelsPerMeter;
  RGBQUAD* table = alpha->Table();
  for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = src->Row(y);
    uint8_t* c = colour->Row(y);
    uint8_t* a = alpha->Row(y);
    for (int32_t x = 0; x < w; ++x, p += 4) c[3 * x] = p[0], c[3 * x + 1] = p[1], c[3 * x + 2] = p[2], a[x] = p[3];
  }
  if (!op(&colour) || !op(&alpha) || colour->biWidth != alpha->biWidth || colour->biHeight != alpha->biHeight)
    return done(0);
  PackedDib* out = NewLike(src, colour->biWidth, colour->biHeight, false);
  if (!out) return done(0);
  out->biXPelsPerMeter = colour->biXPelsPerMeter;
  out->biYPelsPerMeter = colour->biYPelsPerMeter;
  for (int32_t y = 0; y < out->biHeight; ++y) {
    const uint8_t* c = colour->Row(y);
    const uint8_t* a = alpha->Row(y);
    uint8_t* d = out->Row(y);
    for (int32_t x = 0; x < out->biWidth; ++x, d += 4) d[0] = c[3 * x], d[1] = c[3 * x + 1], d[2] = c[3 * x + 2], d[3] = a[x];
  }
  Replace(slot, out);
  return done(1);
}

}  // namespace

int DibRotate(PackedDibSlot slot, int quality, float angle) {
  if (!slot || !*slot) return 0;
  angle = angle - 360 * float(int64_t(angle) / 360);
  if (std::fabs(angle) < 0.01f) return 0;
  if (std::fabs(angle - 90) < 0.01f) return DibRotate90(slot);
  if (std::fabs(angle - 180) < 0.01f) return DibRotate180(slot);
  if (std::fabs(angle - 270) < 0.01f) return DibRotate270(slot);
  const PackedDib* src = *slot;
  if (src->biBitCount == 32)
    return WithAlphaApart(slot, [&](PackedDibSlot part) { return DibRotate(part, quality, angle); });
  // Other bit counts would come out as a blank image.
  if (!IsCoreBits(src->biBitCount)) return 0;
  const double radians = double(angle) / 180 * 3.14159265358979323846;
  const float c = float(std::cos(radians)), s = float(std::sin(radians));
  const float W = float(src->biWidth), H = float(src->biHeight);
  const int64_t newW = int64_t(std::max(std::fabs(W * c + H * s), std::fabs(W * c - H * s)) + 0.5f);
  const int64_t newH = int64_t(std::max(std::fabs(W * s + H * c), std::fabs(H * c - W * s)) + 0.5f);
  // Every path writes all pixel bytes and row padding: the white fill, then the pixels.
  PackedDib* dst = NewLike(src, newW, newH, false);
  if (!dst) return 0;
  const bool bicubic = quality != 0;
  if (src->biBitCount == 24 && !bicubic) {
    RotateBilinear24(src, dst, c, s);  // writes every byte, the white fill with it
  } else if (src->biBitCount == 24 && imaging::UseAvx2() && src->PixelBytes() < (size_t(1) << 31) - 4) {
    RotateBicubic24(src, dst, c, s);  // fills each band before writing its pixels
  } else {
    std::memset(dst->Bits(), 0xFF, dst->PixelBytes());
    ForEachDestinationPixel(src, dst, [&](uint8_t* row, size_t i, size_t j) {
      DibRotatePixel(src, int(newW), int(newH), c, s, i, j, bicubic, row);
    });
  }
  Replace(slot, dst);
  return 1;
}

int DibResize(PackedDibSlot slot, int width, int height, int method) {
  if (!slot || !*slot || width <= 0 || height <= 0) return 0;
  const PackedDib* src = *slot;
  if (width == src->biWidth && height == src->biHeight) return 0;
  const unsigned bits = src->biBitCount;
  const bool deep = florix::IsDeepColourBits(bits);
  if (bits == 32)
    return WithAlphaApart(slot, [&](PackedDibSlot part) { return DibResize(part, width, height, method); });
  if (!IsCoreBits(bits) && !deep) return 0;
  // Every path below writes all pixel bytes and row padding.
  PackedDib* dst = NewLike(src, width, height, false);
  if (!dst) return 0;
  dst->biSizeImage = DWORD(std::min<size_t>(dst->PixelBytes(), 0xFFFFFFFFu));
  dst->biXPelsPerMeter = MulDiv(src->biXPelsPerMeter, width, src->biWidth);
  dst->biYPelsPerMeter = MulDiv(src->biYPelsPerMeter, height, src->biHeight);
  if ((bits == 24 || deep) && graventa_resizeV1(src, dst, method) >= 0) {
    const size_t used = size_t(width) * PixelBytes(bits), stride = dst->Stride();
    if (used < stride)
      for (size_t y = 0; y < size_t(height); ++y) std::memset(imaging::StoredRow(dst, y) + used, 0, stride - used);
    Replace(slot, dst);
    return 1;
  }
  if (deep) {  // the own resampler has no deep-colour path
    PackedDib::Free(dst);
    return 0;
  }
  const float scaleX = float(src->biWidth) / float(width), scaleY = float(src->biHeight) / float(height);
  const bool bicubic = method != 1;
  if (IsIdentityGrey(src)) {
    ResizeIdentityGrey(src, dst, scaleX, scaleY, bicubic);  // writes every byte of every row
  } else {
    std::memset(dst->Bits(), 0, dst->PixelBytes());
    ForEachDestinationPixel(src, dst, [&](uint8_t* row, size_t i, size_t j) {
      DibResamplePixel(src, float(j) * scaleX, float(i) * scaleY, bicubic, row, j);
    });
  }
  Replace(slot, dst);
  return 1;
}

int DibCrop(PackedDibSlot slot, const RECT& rect) {
  if (!slot || !*slot) return 0;
  const PackedDib* src = *slot;
  const unsigned bits = src->biBitCount;
  // Whole pixels are copied: colour with alpha (32 bits) is cut as any other.
  if (!IsCoreBits(bits) && bits != 32 && !florix::IsDeepColourBits(bits)) return 0;
  if (rect.left < 0 || rect.top < 0 || rect.right < rect.left || rect.bottom < rect.top ||
      rect.right >= src->biWidth || rect.bottom >= src->biHeight)
    return 0;
  const int64_t W = int64_t(rect.right) - rect.left + 1, H = int64_t(rect.bottom) - rect.top + 1;
  PackedDib* dst = NewLike(src, W, H);
  if (!dst) return 0;
  const size_t first = size_t(src->biHeight - 1 - rect.bottom), pb = PixelBytes(bits);
  for (size_t r = 0; r < size_t(H); ++r) {
    const uint8_t* s = imaging::StoredRow(src, first + r);
    uint8_t* d = imaging::StoredRow(dst, r);
    if (pb) std::memcpy(d, s + size_t(rect.left) * pb, size_t(W) * pb);
    else
      for (size_t x = 0; x < size_t(W); ++x) SetIndex(d, x, bits, GetIndex(s, size_t(rect.left) + x, bits));
  }
  Replace(slot, dst);
  return 1;
}
