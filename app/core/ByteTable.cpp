#include "app/core/ByteTable.h"

#include <immintrin.h>

#include <cstring>

#include "app/core/ImagingThreads.h"

namespace imaging {
namespace {

void MapPlain(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t map[256]) {
  size_t i = 0;
  // Eight lookups per 64-bit word keep the loads and stores few.
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    uint64_t r = 0;
    for (int b = 0; b < 8; ++b) r |= uint64_t(map[(v >> (8 * b)) & 255]) << (8 * b);
    std::memcpy(dst + i, &r, 8);
  }
  for (; i < n; ++i) dst[i] = map[src[i]];
}

#define IMAGING_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct Table512 {
  __m512i t0, t1, t2, t3;
};

// The whole table sits in four registers: two 128-entry byte permutes per 64 bytes, the top bit
// of each byte choosing between them.
IMAGING_VBMI inline __m512i Lookup(const Table512& t, __m512i v) {
  const __m512i low = _mm512_permutex2var_epi8(t.t0, v, t.t1), high = _mm512_permutex2var_epi8(t.t2, v, t.t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

IMAGING_VBMI void MapVbmi(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t map[256]) {
  const Table512 t{_mm512_loadu_si512(map), _mm512_loadu_si512(map + 64), _mm512_loadu_si512(map + 128),
                   _mm512_loadu_si512(map + 192)};
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m512i a = _mm512_loadu_si512(src + i), b = _mm512_loadu_si512(src + i + 64);
    _mm512_storeu_si512(dst + i, Lookup(t, a));
    _mm512_storeu_si512(dst + i + 64, Lookup(t, b));
  }
  for (; i < n; i += 64) {
    const size_t left = n - i;
    const __mmask64 m = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
    _mm512_mask_storeu_epi8(dst + i, m, Lookup(t, _mm512_maskz_loadu_epi8(m, src + i)));
  }
}

}  // namespace

void MapThroughTable(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t map[256]) {
  if (UseAvx512()) MapVbmi(dst, src, n, map);
  else MapPlain(dst, src, n, map);
}

}  // namespace imaging
