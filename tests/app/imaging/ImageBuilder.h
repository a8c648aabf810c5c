// Small hand-made images of every bit count and a comparator that names the first differing pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/ImagingThreads.h"
#include "app/core/PackedDib.h"
#include "platform/win/CpuFeatures.h"

namespace imaging_test {

struct DibDeleter {
  void operator()(PackedDib* p) const { PackedDib::Free(p); }
};
using Dib = std::unique_ptr<PackedDib, DibDeleter>;

// An image whose picture rows are given top-down. Palette images take indices; 24/32-bit take
// (b, g, r[, x]) bytes per pixel; deep colour takes (b, g, r) samples. The 8-bit table is the
// identity grey unless `table` is given.
inline Dib Make(int width, int height, unsigned bits, const std::vector<uint32_t>& values,
                const std::vector<RGBQUAD>& table = {}) {
  Dib d(PackedDib::Create(width, height, bits));
  if (!d) return d;
  if (!table.empty()) std::memcpy(d->Table(), table.data(), table.size() * sizeof(RGBQUAD));
  const int per = bits == 32 ? 4 : (bits == 24 || florix::IsDeepColourBits(bits)) ? 3 : 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = d->Row(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < per; ++c) {
        size_t k = (size_t(y) * width + x) * per + c;
        uint32_t v = k < values.size() ? values[k] : 0;
        if (bits == 1) row[x >> 3] = uint8_t((row[x >> 3] & ~(0x80 >> (x & 7))) | ((v & 1) ? (0x80 >> (x & 7)) : 0));
        else if (bits == 4) row[x >> 1] = uint8_t((x & 1) ? (row[x >> 1] & 0xF0) | (v & 15) : (row[x >> 1] & 0x0F) | ((v & 15) << 4));
        else if (per == 3 && bits != 24) reinterpret_cast<uint16_t*>(row)[x * 3 + c] = uint16_t(v);
        else row[x * per + c] = uint8_t(v);
      }
    }
  }
  return d;
}

// A grey 8-bit image filled by f(x, y) over picture coordinates.
inline Dib Grey(int width, int height, const std::function<int(int, int)>& f) {
  std::vector<uint32_t> v;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) v.push_back(uint32_t(f(x, y)));
  return Make(width, height, 8, v);
}

// Random 8-bit grey (identity table) or 24-bit image.
inline Dib Random(int width, int height, unsigned bits, uint32_t seed) {
  Dib d(PackedDib::Create(width, height, bits));
  std::mt19937 rng(seed);
  uint8_t* p = d->Bits();
  for (size_t i = 0; i < d->PixelBytes(); ++i) p[i] = uint8_t(rng());
  return d;
}

// A picture with structure: diagonal ramps of different slopes per channel under noise, so
// interpolation, resampling and equalisation all have edges and gradients to work on.
inline Dib Textured(int width, int height, unsigned bits, uint32_t seed) {
  Dib d(PackedDib::Create(width, height, bits));
  std::mt19937 rng(seed);
  const size_t per = bits / 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = d->Bits() + size_t(y) * d->Stride();
    for (size_t x = 0; x < size_t(width); ++x)
      for (size_t c = 0; c < per; ++c)
        row[x * per + c] = uint8_t((x * (3 + c) + size_t(y) * (2 + 2 * c) + (x / 37 + size_t(y) / 29) % 2 * 90 + (rng() & 31)) & 255);
  }
  return d;
}

// FNV-1a of a whole block: header, colour table, pixels and row padding.
inline uint64_t BlockDigest(const PackedDib* d) {
  uint64_t hash = 1469598103934665603ull;
  const auto* p = reinterpret_cast<const uint8_t*>(d);
  for (size_t i = 0, n = PackedDib::BlockSize(d); i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// Runs f at one imaging thread, at every core and at an odd count in between.
inline void AtEachThreadCount(const std::function<void()>& f) {
  for (unsigned n : {1u, 0u, 3u}) {
    SCOPED_TRACE(n == 0 ? std::string("every core") : std::to_string(n) + " threads");
    imaging::SetImagingThreads(n);
    f();
  }
  imaging::SetImagingThreads(0);
}

// Value of channel c of picture pixel (x, y): palette index, byte or 16-bit sample.
inline uint32_t At(const PackedDib* d, int x, int y, int c = 0) {
  const uint8_t* row = d->Row(y);
  switch (d->biBitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    case 8: return row[x];
    case 24: return row[3 * x + c];
    case 32: return row[4 * x + c];
    default: return reinterpret_cast<const uint16_t*>(row)[3 * x + c];
  }
}

// Compares the pixels (first width pixels of every row) and names the first difference.
inline ::testing::AssertionResult SamePixels(const PackedDib* a, const PackedDib* b) {
  if (!a || !b) return ::testing::AssertionFailure() << "null image";
  if (a->biWidth != b->biWidth || a->biHeight != b->biHeight || a->biBitCount != b->biBitCount)
    return ::testing::AssertionFailure() << "layout " << a->biWidth << "x" << a->biHeight << "x" << a->biBitCount
                                         << " vs " << b->biWidth << "x" << b->biHeight << "x" << b->biBitCount;
  const int per = a->biBitCount == 32 ? 4 : a->biBitCount <= 8 ? 1 : 3;
  for (int y = 0; y < a->biHeight; ++y)
    for (int x = 0; x < a->biWidth; ++x)
      for (int c = 0; c < per; ++c)
        if (At(a, x, y, c) != At(b, x, y, c))
          return ::testing::AssertionFailure() << "first difference at picture (" << x << ", " << y << ") channel " << c
                                               << ": " << At(a, x, y, c) << " vs " << At(b, x, y, c);
  return ::testing::AssertionSuccess();
}

// Pixels and colour tables equal.
inline ::testing::AssertionResult SameImage(const PackedDib* a, const PackedDib* b) {
  auto r = SamePixels(a, b);
  if (!r) return r;
  int n = PackedDib::PaletteEntryCount(a);
  if (n && std::memcmp(a->Table(), b->Table(), size_t(n) * 4) != 0) return ::testing::AssertionFailure() << "colour tables differ";
  return ::testing::AssertionSuccess();
}

inline std::vector<RGBQUAD> GreyTable(int n) {
  std::vector<RGBQUAD> t;
  for (int i = 0; i < n; ++i) {
    uint8_t v = uint8_t(n == 2 ? i * 255 : n == 16 ? i * 17 : i);
    t.push_back(RGBQUAD{v, v, v, 0});
  }
  return t;
}

// Runs f with the workers' AVX2 variants and again with their plain ones; first with the
// AVX-512 variants too for workers that have them (where the processor has them).
inline void AtEachVectorLevel(const std::function<void()>& f, bool avx512 = false) {
  if (avx512 && imaging::UseAvx512()) {
    SCOPED_TRACE("AVX-512 variants");
    f();
  }
  win::VectorFeatures level = win::CpuDetected();
  level.avx512vbmi = false;
  for (bool avx2 : {true, false}) {
    SCOPED_TRACE(avx2 ? "AVX2 variants" : "plain variants");
    level.avx2 = avx2;
    win::SetCpuFeaturesForTest(level);
    f();
  }
  win::SetCpuFeaturesForTest(std::nullopt);
}

}  // namespace imaging_test
