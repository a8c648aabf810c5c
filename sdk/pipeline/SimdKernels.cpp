// Each kernel body is one template over the sample type and the vector width, written with
// the compiler's generic vectors; the exported wrappers instantiate it inside a function
// compiled for the wanted instruction set, so the body becomes AVX2 or SSE code.
#include "sdk/pipeline/SimdKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
// GCC 12 reports the undefined upper halves inside its AVX-512 headers as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#include <type_traits>

#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/SampleOps.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#define KI inline __attribute__((always_inline))
#define AVX2 __attribute__((target("avx2")))
#define SSE2 __attribute__((target("sse2")))
#define SSSE3 __attribute__((target("ssse3")))
#define SSE41 __attribute__((target("sse4.1")))
#define VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

template <typename T, int VB>
struct Vec {
  typedef T type __attribute__((vector_size(VB), may_alias));
};
template <typename T, int VB>
using V = typename Vec<T, VB>::type;

template <typename Vt>
KI Vt LoadU(const void* p) {
  Vt v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename Vt>
KI void StoreU(void* p, Vt v) {
  std::memcpy(p, &v, sizeof v);
}

// Splits a run into a scalar head up to the vector alignment, an aligned vector body and a
// scalar tail.
template <typename T, int VB, typename Op>
KI void Run(T* p, size_t n, const Op& op) {
  using Vt = V<T, VB>;
  uintptr_t s = uintptr_t(p), e = s + n * sizeof(T);
  uintptr_t a = (s + VB - 1) & ~uintptr_t(VB - 1), b = e & ~uintptr_t(VB - 1);
  if (a >= b) {
    for (size_t i = 0; i < n; ++i) p[i] = op.One(p[i]);
    return;
  }
  for (T* q = p; q < reinterpret_cast<T*>(a); ++q) *q = op.One(*q);
  for (Vt* v = reinterpret_cast<Vt*>(a); v < reinterpret_cast<Vt*>(b); ++v) *v = op.Vector(*v);
  for (T* q = reinterpret_cast<T*>(b); q < reinterpret_cast<T*>(e); ++q) *q = op.One(*q);
}

// One run when rows have no gap, else one run per row.
template <typename T, int VB, typename Op>
KI void RowsOrRun(T* buf, size_t n, size_t height, const Op& op) {
  size_t stride = RowStride<T>(n);
  if (stride == n) {
    Run<T, VB>(buf, n * height, op);
    return;
  }
  for (size_t r = 0; r < height; ++r) Run<T, VB>(buf + r * stride, n, op);
}

template <typename T, int VB>
struct NegOp {
  T m;
  KI T One(T x) const { return T(m - x); }
  KI V<T, VB> Vector(V<T, VB> x) const { return (V<T, VB>{} + m) - x; }
};
template <typename T, int VB>
struct SubConstOp {
  T v;
  KI T One(T x) const { return T(x - v); }
  KI V<T, VB> Vector(V<T, VB> x) const { return x - v; }
};
template <int VB>
struct ShlOp {
  int a;
  KI uint16_t One(uint16_t x) const { return uint16_t(x << a); }
  KI V<uint16_t, VB> Vector(V<uint16_t, VB> x) const { return x << a; }
};
template <int VB>
struct ShrOp {
  int a;
  KI uint16_t One(uint16_t x) const { return uint16_t(x >> a); }
  KI V<uint16_t, VB> Vector(V<uint16_t, VB> x) const { return x >> a; }
};
template <typename T, int VB>
struct ClipOp {
  T m;
  KI T One(T x) const { return x > m ? m : x; }
  KI V<T, VB> Vector(V<T, VB> x) const {
    V<T, VB> mv = V<T, VB>{} + m;
    return x > mv ? mv : x;
  }
};
template <typename T, int VB>
struct FloorOp {
  T v;
  KI T One(T x) const { return x > v ? T(x - v) : T(0); }
  KI V<T, VB> Vector(V<T, VB> x) const {
    V<T, VB> vv = V<T, VB>{} + v;
    return x > vv ? x - vv : V<T, VB>{};
  }
};

template <typename T, int VB>
KI void Negative(T* buf, int width, int height, int channels, int bits) {
  if (width <= 0 || height <= 0 || channels <= 0) return;
  RowsOrRun<T, VB>(buf, size_t(width) * channels, height, NegOp<T, VB>{T(MaxOfBits<T>(bits))});
}

template <typename T, int VB>
KI void SubConst(T* buf, int width, int height, int value) {
  if (width <= 0 || height <= 0) return;
  RowsOrRun<T, VB>(buf, size_t(width), height, SubConstOp<T, VB>{T(value)});
}

template <int VB>
KI void Shift16(uint16_t* buf, int width, int height, int amount) {
  if (width <= 0 || height <= 0 || amount == 0) return;
  if (amount > 0)
    RowsOrRun<uint16_t, VB>(buf, size_t(width), height, ShlOp<VB>{amount});
  else
    RowsOrRun<uint16_t, VB>(buf, size_t(width), height, ShrOp<VB>{-amount});
}

template <int VB>
KI void Clip16(uint16_t* buf, int width, int height, int channels, int bits) {
  if (width <= 0 || height <= 0 || channels <= 0) return;
  RowsOrRun<uint16_t, VB>(buf, size_t(width) * channels, height,
                          ClipOp<uint16_t, VB>{uint16_t(MaxOfBits<uint16_t>(bits))});
}

template <typename T, int VB>
KI void SubFloor(int width, int height, T* buf, T value) {
  if (width <= 0 || height <= 0) return;
  Run<T, VB>(buf, size_t(width) * size_t(height), FloorOp<T, VB>{value});
}

template <typename T, int VB>
KI bool SubFrame(int width, int height, T* frame, const T* dark) {
  if ((uintptr_t(frame) & (VB - 1)) != (uintptr_t(dark) & (VB - 1))) return false;
  if (width <= 0 || height <= 0) return true;
  using Vt = V<T, VB>;
  size_t n = size_t(width) * size_t(height);
  uintptr_t s = uintptr_t(frame), e = s + n * sizeof(T);
  uintptr_t a = (s + VB - 1) & ~uintptr_t(VB - 1), b = e & ~uintptr_t(VB - 1);
  if (a >= b) {
    PlainSubFrame(n, frame, dark);
    return true;
  }
  size_t head = (a - s) / sizeof(T), body = (b - a) / sizeof(T);
  PlainSubFrame(head, frame, dark);
  Vt* f = reinterpret_cast<Vt*>(frame + head);
  const Vt* d = reinterpret_cast<const Vt*>(dark + head);
  for (size_t i = 0; i < body * sizeof(T) / VB; ++i) f[i] = f[i] > d[i] ? f[i] - d[i] : Vt{};
  PlainSubFrame(n - head - body, frame + head + body, dark + head + body);
  return true;
}

// 16-bit to 8-bit, B samples per step over the largest multiple of `group` samples.
template <int B>
KI void To8Run(const uint16_t* src, uint8_t* dst, size_t n, unsigned sh, size_t group) {
  using V16 = V<uint16_t, 2 * B>;
  using V8 = V<uint8_t, B>;
  size_t body = n / group * group;
  for (size_t i = 0; i < body; i += B) {
    V16 x = LoadU<V16>(src + i) >> sh;
    StoreU(dst + i, __builtin_convertvector(x, V8));
  }
  for (size_t i = body; i < n; ++i) dst[i] = uint8_t(src[i] >> sh);
}

template <int B>
KI void To8(const uint16_t* src, uint8_t* dst, int width, int height, int channels, int bits,
            size_t group, bool allowRun) {
  if (width <= 0 || height <= 0 || channels <= 0) return;
  size_t n = size_t(width) * channels;
  size_t s16 = RowStride<uint16_t>(n), s8 = RowStride<uint8_t>(n);
  unsigned sh = unsigned(bits - 8);
  if (allowRun && s16 == n && s8 == n) {
    To8Run<B>(src, dst, n * height, sh, group);
    return;
  }
  for (size_t r = 0; r < size_t(height); ++r) To8Run<B>(src + r * s16, dst + r * s8, n, sh, group);
}

// Gain: widening and narrowing need the instructions of each level, so the body is one
// template over the sample type per level.
template <typename T>
AVX2 void GainAvx2(int width, int height, T* buf, uint32_t limit, const uint32_t* gain) {
  if (width <= 0 || height <= 0) return;
  constexpr size_t B = sizeof(T) == 1 ? 32 : 16;
  const size_t n = size_t(width) * size_t(height), body = n / B * B;
  const __m256i lim = _mm256_set1_epi32(int(limit));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (size_t i = 0; i < body; i += 8) {
    __m256i x;
    if constexpr (sizeof(T) == 1)
      x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + i)));
    else
      x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i)));
    __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gain + i));
    x = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(x, g), 12), lim);
    __m256i w = _mm256_packus_epi32(x, x);  // values fit 16 bits after the limit
    if constexpr (sizeof(T) == 1) {
      __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w), order);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + i), _mm256_castsi256_si128(b));
    } else {
      __m256i q = _mm256_permute4x64_epi64(w, 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm256_castsi256_si128(q));
    }
  }
  PlainGain(n - body, buf + body, gain + body, limit);
}

template <typename T>
SSE41 void GainSse41(int width, int height, T* buf, uint32_t limit, const uint32_t* gain) {
  if (width <= 0 || height <= 0) return;
  constexpr size_t B = sizeof(T) == 1 ? 16 : 8;
  const size_t n = size_t(width) * size_t(height), body = n / B * B;
  const __m128i lim = _mm_set1_epi32(int(limit));
  for (size_t i = 0; i < body; i += 4) {
    __m128i x;
    if constexpr (sizeof(T) == 1) {
      int32_t four;
      std::memcpy(&four, buf + i, 4);
      x = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    } else {
      x = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + i)));
    }
    __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + i));
    x = _mm_min_epu32(_mm_srli_epi32(_mm_mullo_epi32(x, g), 12), lim);
    __m128i w = _mm_packus_epi32(x, x);
    if constexpr (sizeof(T) == 1) {
      int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
      std::memcpy(buf + i, &out, 4);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + i), w);
    }
  }
  PlainGain(n - body, buf + body, gain + body, limit);
}

}  // namespace

AVX2 void SimdNegative8Avx2(uint8_t* b, int w, int h, int c) { Negative<uint8_t, 32>(b, w, h, c, 8); }
SSE2 void SimdNegative8Sse(uint8_t* b, int w, int h, int c) { Negative<uint8_t, 16>(b, w, h, c, 8); }
AVX2 void SimdNegative16Avx2(uint16_t* b, int w, int h, int c, int bits) { Negative<uint16_t, 32>(b, w, h, c, bits); }
SSE2 void SimdNegative16Sse(uint16_t* b, int w, int h, int c, int bits) { Negative<uint16_t, 16>(b, w, h, c, bits); }

AVX2 void SimdSubConst8Avx2(uint8_t* b, int w, int h, int8_t v) { SubConst<uint8_t, 32>(b, w, h, v); }
SSE2 void SimdSubConst8Sse(uint8_t* b, int w, int h, int8_t v) { SubConst<uint8_t, 16>(b, w, h, v); }
AVX2 void SimdSubConst16Avx2(uint16_t* b, int w, int h, int16_t v) { SubConst<uint16_t, 32>(b, w, h, v); }
SSE2 void SimdSubConst16Sse(uint16_t* b, int w, int h, int16_t v) { SubConst<uint16_t, 16>(b, w, h, v); }

AVX2 void SimdShift16Avx2(uint16_t* b, int w, int h, int16_t a) { Shift16<32>(b, w, h, a); }
SSE2 void SimdShift16Sse(uint16_t* b, int w, int h, int16_t a) { Shift16<16>(b, w, h, a); }

AVX2 bool SimdSubFrame8Avx2(int w, int h, uint8_t* f, const uint8_t* d) { return SubFrame<uint8_t, 32>(w, h, f, d); }
AVX2 bool SimdSubFrame16Avx2(int w, int h, uint16_t* f, const uint16_t* d) { return SubFrame<uint16_t, 32>(w, h, f, d); }
namespace {
SSE2 bool SubFrame8Sse(int w, int h, uint8_t* f, const uint8_t* d) { return SubFrame<uint8_t, 16>(w, h, f, d); }
SSE41 bool SubFrame16Sse41(int w, int h, uint16_t* f, const uint16_t* d) { return SubFrame<uint16_t, 16>(w, h, f, d); }
SSE2 bool SubFrame16Sse(int w, int h, uint16_t* f, const uint16_t* d) { return SubFrame<uint16_t, 16>(w, h, f, d); }
}  // namespace
bool SimdSubFrame8(int w, int h, uint8_t* f, const uint8_t* d) {
  return Cpu().avx2 ? SimdSubFrame8Avx2(w, h, f, d) : SubFrame8Sse(w, h, f, d);
}
bool SimdSubFrame16(int w, int h, uint16_t* f, const uint16_t* d) {
  if (Cpu().avx2) return SimdSubFrame16Avx2(w, h, f, d);
  return Cpu().sse41 ? SubFrame16Sse41(w, h, f, d) : SubFrame16Sse(w, h, f, d);
}

AVX2 void Simd16To8Avx2(const uint16_t* s, uint8_t* d, int w, int h, int c, int bits) { To8<32>(s, d, w, h, c, bits, 64, true); }
namespace {
SSSE3 void To8Ssse3(const uint16_t* s, uint8_t* d, int w, int h, int c, int bits) { To8<8>(s, d, w, h, c, bits, 16, false); }
}  // namespace
bool Simd16To8(const uint16_t* s, uint8_t* d, int w, int h, int c, int bits) {
  if (Cpu().avx2) {
    Simd16To8Avx2(s, d, w, h, c, bits);
    return true;
  }
  if (Cpu().ssse3) {
    To8Ssse3(s, d, w, h, c, bits);
    return true;
  }
  return false;
}

void SimdGain8Avx2(int w, int h, uint8_t* b, const uint32_t* g) { GainAvx2<uint8_t>(w, h, b, 255, g); }
void SimdGain8Sse(int w, int h, uint8_t* b, const uint32_t* g) { GainSse41<uint8_t>(w, h, b, 255, g); }
void SimdGain16Avx2(int w, int h, uint16_t* b, int bits, const uint32_t* g) { GainAvx2<uint16_t>(w, h, b, MaxOfBits<uint16_t>(bits), g); }
void SimdGain16Sse(int w, int h, uint16_t* b, int bits, const uint32_t* g) { GainSse41<uint16_t>(w, h, b, MaxOfBits<uint16_t>(bits), g); }

// Eight samples in 32-bit lanes pushed away from their blur where the difference passes the
// threshold (every lane when `always` is all ones).
AVX2 inline __m256i UsmLanes(__m256i sv, __m256i bv, __m256i amt, __m256i th, __m256i always) {
  const __m256i diff = _mm256_sub_epi32(sv, bv);
  const __m256i use = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_abs_epi32(diff), th), always);
  const __m256i pushed = _mm256_add_epi32(sv, _mm256_srai_epi32(_mm256_mullo_epi32(diff, amt), 7));
  return _mm256_blendv_epi8(sv, pushed, use);
}

// 32 samples per step in four vectors of 32-bit lanes; the packs saturate to int16 and then to
// 0..255, which clamps as the plain loop does.
// 16 samples in 16-bit lanes. With amount = 128·hi + lo (0 <= lo < 128), (diff·amount) >> 7 is
// diff·hi + ((diff·lo) >> 7) exactly, and for hi < 32 every term and the sum fit 16 bits.
AVX2 inline __m256i UsmLanes16(__m256i sv, __m256i bv, __m256i hi, __m256i lo, __m256i th, __m256i always) {
  const __m256i diff = _mm256_sub_epi16(sv, bv);
  const __m256i use = _mm256_or_si256(_mm256_cmpgt_epi16(_mm256_abs_epi16(diff), th), always);
  const __m256i push = _mm256_add_epi16(_mm256_mullo_epi16(diff, hi), _mm256_srai_epi16(_mm256_mullo_epi16(diff, lo), 7));
  return _mm256_blendv_epi8(sv, _mm256_add_epi16(sv, push), use);
}

AVX2 void SimdUsm8(const uint8_t* s, const uint8_t* b, uint8_t* d, int w, int h, int c, int32_t amount, int32_t thr) {
  if (w <= 0 || h <= 0 || c <= 0) return;
  const size_t n = size_t(w) * c, stride = RowStride<uint8_t>(n), body = n / 32 * 32;
  if (amount >= 0 && amount < 128 * 32 && thr >= 0 && thr < 32768) {
    const __m256i hi = _mm256_set1_epi16(int16_t(amount >> 7)), lo = _mm256_set1_epi16(int16_t(amount & 127));
    const __m256i th = _mm256_set1_epi16(int16_t(thr));
    const __m256i always = thr == 0 ? _mm256_set1_epi16(-1) : _mm256_setzero_si256();
    const __m256i fourth = c == 4 ? _mm256_set1_epi32(int32_t(0xFF000000u)) : _mm256_setzero_si256();
    for (size_t r = 0; r < size_t(h); ++r) {
      const uint8_t* sr = s + r * stride;
      const uint8_t* br = b + r * stride;
      uint8_t* dr = d + r * stride;
      for (size_t i = 0; i < body; i += 32) {
        __m256i res[2];
        for (int q = 0; q < 2; ++q) {
          const __m256i sv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sr + i + 16 * q)));
          const __m256i bv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 16 * q)));
          res[q] = UsmLanes16(sv, bv, hi, lo, th, always);
        }
        __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi16(res[0], res[1]), 0xD8);
        __m256i* dst = reinterpret_cast<__m256i*>(dr + i);
        if (c == 4) out = _mm256_blendv_epi8(out, _mm256_loadu_si256(dst), fourth);
        _mm256_storeu_si256(dst, out);
      }
      for (size_t i = body; i < n; ++i) {
        if (c == 4 && (i & 3) == 3) continue;
        dr[i] = UsmOne<uint8_t>(sr[i], br[i], amount, thr, 255);
      }
    }
    return;
  }
  const __m256i amt = _mm256_set1_epi32(amount), th = _mm256_set1_epi32(thr);
  const __m256i always = thr == 0 ? _mm256_set1_epi32(-1) : _mm256_setzero_si256();
  const __m256i fourth = c == 4 ? _mm256_set1_epi32(int32_t(0xFF000000u)) : _mm256_setzero_si256();
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (size_t r = 0; r < size_t(h); ++r) {
    const uint8_t* sr = s + r * stride;
    const uint8_t* br = b + r * stride;
    uint8_t* dr = d + r * stride;
    for (size_t i = 0; i < body; i += 32) {
      __m256i res[4];
      for (int q = 0; q < 4; ++q) {
        const __m256i sv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sr + i + 8 * q)));
        const __m256i bv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(br + i + 8 * q)));
        res[q] = UsmLanes(sv, bv, amt, th, always);
      }
      const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(res[0], res[1]), _mm256_packs_epi32(res[2], res[3]));
      __m256i out = _mm256_permutevar8x32_epi32(packed, order);
      __m256i* dst = reinterpret_cast<__m256i*>(dr + i);
      if (c == 4) out = _mm256_blendv_epi8(out, _mm256_loadu_si256(dst), fourth);
      _mm256_storeu_si256(dst, out);
    }
    for (size_t i = body; i < n; ++i) {
      if (c == 4 && (i & 3) == 3) continue;
      dr[i] = UsmOne<uint8_t>(sr[i], br[i], amount, thr, 255);
    }
  }
}
// 16 samples per step in two vectors of 32-bit lanes; the pack saturates to 0..65535, the
// minimum caps at the bit depth's maximum.
AVX2 void SimdUsm16(const uint16_t* s, const uint16_t* b, uint16_t* d, int w, int h, int c, int bits, int32_t amount, int32_t thr) {
  if (w <= 0 || h <= 0 || c <= 0) return;
  const int32_t max = int32_t(MaxOfBits<uint16_t>(bits));
  const size_t n = size_t(w) * c, stride = RowStride<uint16_t>(n), body = n / 16 * 16;
  const __m256i amt = _mm256_set1_epi32(amount), th = _mm256_set1_epi32(thr), top = _mm256_set1_epi16(int16_t(max));
  const __m256i always = thr == 0 ? _mm256_set1_epi32(-1) : _mm256_setzero_si256();
  const __m256i fourth = c == 4 ? _mm256_set1_epi64x(int64_t(0xFFFF000000000000ull)) : _mm256_setzero_si256();
  for (size_t r = 0; r < size_t(h); ++r) {
    const uint16_t* sr = s + r * stride;
    const uint16_t* br = b + r * stride;
    uint16_t* dr = d + r * stride;
    for (size_t i = 0; i < body; i += 16) {
      __m256i res[2];
      for (int q = 0; q < 2; ++q) {
        const __m256i sv = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sr + i + 8 * q)));
        const __m256i bv = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 8 * q)));
        res[q] = UsmLanes(sv, bv, amt, th, always);
      }
      __m256i out = _mm256_min_epu16(_mm256_permute4x64_epi64(_mm256_packus_epi32(res[0], res[1]), 0xD8), top);
      __m256i* dst = reinterpret_cast<__m256i*>(dr + i);
      if (c == 4) out = _mm256_blendv_epi8(out, _mm256_loadu_si256(dst), fourth);
      _mm256_storeu_si256(dst, out);
    }
    for (size_t i = body; i < n; ++i) {
      if (c == 4 && (i & 3) == 3) continue;
      dr[i] = UsmOne<uint16_t>(sr[i], br[i], amount, thr, max);
    }
  }
}

AVX2 void SimdClip16(uint16_t* b, int w, int h, int c, int bits) { Clip16<32>(b, w, h, c, bits); }
SSE41 void SimdClip16Sse41(uint16_t* b, int w, int h, int c, int bits) { Clip16<16>(b, w, h, c, bits); }
SSE2 void SimdClip16Sse(uint16_t* b, int w, int h, int c, int bits) { Clip16<16>(b, w, h, c, bits); }
void SimdClip16Best(uint16_t* b, int w, int h, int c, int bits) {
  if (Cpu().avx2)
    SimdClip16(b, w, h, c, bits);
  else if (Cpu().sse41)
    SimdClip16Sse41(b, w, h, c, bits);
  else
    SimdClip16Sse(b, w, h, c, bits);
}

namespace {
AVX2 void SubFloor8Avx2(int w, int h, uint8_t* b, uint8_t v) { SubFloor<uint8_t, 32>(w, h, b, v); }
SSE2 void SubFloor8Sse(int w, int h, uint8_t* b, uint8_t v) { SubFloor<uint8_t, 16>(w, h, b, v); }
AVX2 void SubFloor16Avx2(int w, int h, uint16_t* b, uint16_t v) { SubFloor<uint16_t, 32>(w, h, b, v); }
SSE41 void SubFloor16Sse41(int w, int h, uint16_t* b, uint16_t v) { SubFloor<uint16_t, 16>(w, h, b, v); }
}  // namespace
void SimdSubFloor8(int w, int h, uint8_t* b, uint8_t v) {
  if (Cpu().avx2)
    SubFloor8Avx2(w, h, b, v);
  else
    SubFloor8Sse(w, h, b, v);
}
bool SimdSubFloor16(int w, int h, uint16_t* b, uint16_t v) {
  if (Cpu().avx2) {
    SubFloor16Avx2(w, h, b, v);
    return true;
  }
  if (Cpu().sse41) {
    SubFloor16Sse41(w, h, b, v);
    return true;
  }
  return false;
}

SSE41 void SimdUnpack12(uint8_t* buf, int width, int height) {
  int64_t n64 = int64_t(width) * height;
  if (n64 <= 0) return;
  size_t remaining = size_t(n64);
  using V8 = V<uint8_t, 16>;
  using V16 = V<uint16_t, 16>;
  using S16 = V<int16_t, 16>;
  const V8 pick = {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11};
  const S16 evenLane = {-1, 0, -1, 0, -1, 0, -1, 0};
  auto expand = [&](V8 packed) __attribute__((always_inline, target("sse4.1"))) {
    V16 w = reinterpret_cast<V16>(_mm_shuffle_epi8(reinterpret_cast<__m128i>(packed), reinterpret_cast<__m128i>(pick)));
    V16 lo = w & 0x0FFF, hi = w >> 4;
    return evenLane ? lo : hi;
  };
  // Groups of 16 samples from the end: every read of a group happens before its writes, and
  // no write reaches bytes that a lower group still reads.
  while (remaining >= 16) {
    size_t first = remaining - 16;
    const uint8_t* src = buf + first / 2 * 3;
    // 16-byte loads: the four bytes past each 12-byte group lie inside the frame's 2N bytes
    // and are shuffled away.
    V8 a = LoadU<V8>(src), b = LoadU<V8>(src + 12);
    V16 wa = expand(a), wb = expand(b);
    StoreU(buf + 2 * first, wa);
    StoreU(buf + 2 * first + 16, wb);
    remaining = first;
  }
  for (size_t k = remaining / 2; k-- > 0;) {
    uint8_t b0 = buf[3 * k], b1 = buf[3 * k + 1], b2 = buf[3 * k + 2];
    uint16_t s0 = uint16_t((b1 & 0x0F) << 8 | b0), s1 = uint16_t(b2 << 4 | b1 >> 4);
    std::memcpy(buf + 4 * k, &s0, 2);
    std::memcpy(buf + 4 * k + 2, &s1, 2);
  }
}

// ---- Bilinear demosaic rows ----
namespace {

// pshufb masks that interleave three planes of 16 bytes (samples of S bytes) into pixels of CH
// samples: mask[block][plane]; keep marks the bytes of a fourth sample, which stay as they were.
template <int S, int CH>
struct InterleaveMasks {
  alignas(16) int8_t mask[CH][3][16];
  alignas(16) int8_t keep[CH][16];
  constexpr InterleaveMasks() : mask{}, keep{} {
    for (int j = 0; j < CH; ++j)
      for (int i = 0; i < 16; ++i) {
        int k = 16 * j + i, sample = k / S, pixel = sample / CH, c = sample % CH;
        for (int p = 0; p < 3; ++p) mask[j][p][i] = int8_t(c == p ? pixel * S + k % S : -128);
        keep[j][i] = int8_t(c == 3 ? -1 : 0);
      }
  }
};
template <int S, int CH>
constexpr InterleaveMasks<S, CH> kInterleave{};

template <int S, int CH>
SSSE3 KI void Interleave(__m128i p0, __m128i p1, __m128i p2, uint8_t* out) {
  const InterleaveMasks<S, CH>& k = kInterleave<S, CH>;
  auto m = [](const int8_t* a) { return _mm_load_si128(reinterpret_cast<const __m128i*>(a)); };
  for (int j = 0; j < CH; ++j) {
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p0, m(k.mask[j][0])),
                                          _mm_shuffle_epi8(p1, m(k.mask[j][1]))),
                             _mm_shuffle_epi8(p2, m(k.mask[j][2])));
    __m128i* dst = reinterpret_cast<__m128i*>(out + 16 * j);
    if constexpr (CH == 4) v = _mm_or_si128(v, _mm_and_si128(_mm_loadu_si128(dst), m(k.keep[j])));
    _mm_storeu_si128(dst, v);
  }
}

// P pixels per step, computed in lanes twice the sample width with the plain loop's sums and
// shifts, then stored interleaved 16 bytes per plane at a time. Marked SSSE3 so that it
// inlines into the SSSE3 and the AVX2 wrappers, which give it their instruction set.
template <typename T, int P, int CH>
SSSE3 KI int BilinearRow(const T* r0, const T* r1, const T* r2, T* o, int x0, int x1,
                   bool greenFirst, int xOut) {
  using U = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
  using Vt = V<T, P * sizeof(T)>;
  using Vu = V<U, P * sizeof(U)>;
  using Vm = V<std::make_signed_t<U>, P * sizeof(U)>;
  constexpr int Q = 16 / sizeof(T);  // pixels per 16-byte plane piece
  Vm green{};
  for (int l = 0; l < P; ++l) green[l] = ((l & 1) == 0) == greenFirst ? -1 : 0;
  int x = x0;
  for (; x + P <= x1; x += P) {
    auto ld = [&](const T* r, int dx) __attribute__((always_inline)) {
      return __builtin_convertvector(LoadU<Vt>(r + x + dx), Vu);
    };
    Vu c = ld(r1, 0), l = ld(r1, -1), r = ld(r1, 1), u = ld(r0, 0), d = ld(r2, 0);
    Vu ul = ld(r0, -1), ur = ld(r0, 1), dl = ld(r2, -1), dr = ld(r2, 1);
    Vt X = __builtin_convertvector(green ? (l + r) >> 1 : c, Vt);
    Vt G = __builtin_convertvector(green ? (c + ul) >> 1 : (u + d + l + r) >> 2, Vt);
    Vt Y = __builtin_convertvector(green ? (u + d) >> 1 : (ul + ur + dl + dr) >> 2, Vt);
    uint8_t* px = reinterpret_cast<uint8_t*>(o + size_t(x) * CH);
    for (int q = 0; q < P / Q; ++q) {
      __m128i xs = LoadU<__m128i>(reinterpret_cast<const uint8_t*>(&X) + 16 * q);
      __m128i gs = LoadU<__m128i>(reinterpret_cast<const uint8_t*>(&G) + 16 * q);
      __m128i ys = LoadU<__m128i>(reinterpret_cast<const uint8_t*>(&Y) + 16 * q);
      uint8_t* dst = px + 16 * CH * q;
      if (xOut == 0)
        Interleave<sizeof(T), CH>(xs, gs, ys, dst);
      else
        Interleave<sizeof(T), CH>(ys, gs, xs, dst);
    }
  }
  return x;
}

template <typename T, int P>
SSSE3 KI int BilinearRowCh(const T* r0, const T* r1, const T* r2, T* o, int x0, int x1, int ch,
                     bool greenFirst, int xOut) {
  if (ch == 3) return BilinearRow<T, P, 3>(r0, r1, r2, o, x0, x1, greenFirst, xOut);
  return BilinearRow<T, P, 4>(r0, r1, r2, o, x0, x1, greenFirst, xOut);
}

// 16 pixels of 16 bits per step at the sample width, without widening: (a + b) >> 1 is the
// rounding-up average less the lost low bit, (a + b + c + d) >> 2 the average of the two pair
// averages, rounded up only when both pairs and the pair averages lost a bit.
AVX2 KI __m256i Half16(__m256i a, __m256i b) {
  return _mm256_sub_epi16(_mm256_avg_epu16(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi16(1)));
}
AVX2 KI __m256i Quarter16(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i p = Half16(a, b), q = Half16(c, d);
  const __m256i up = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)),
                                      _mm256_and_si256(_mm256_xor_si256(p, q), _mm256_set1_epi16(1)));
  return _mm256_add_epi16(Half16(p, q), up);
}

template <int CH>
AVX2 int BilinearRow16Avx2(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* o, int x0, int x1,
                           bool greenFirst, int xOut) {
  const __m256i green = greenFirst ? _mm256_set1_epi32(0x0000FFFF) : _mm256_set1_epi32(int32_t(0xFFFF0000u));
  auto ld = [](const uint16_t* p) __attribute__((always_inline, target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    const __m256i c = ld(r1 + x), l = ld(r1 + x - 1), r = ld(r1 + x + 1), u = ld(r0 + x), d = ld(r2 + x);
    const __m256i ul = ld(r0 + x - 1), ur = ld(r0 + x + 1), dl = ld(r2 + x - 1), dr = ld(r2 + x + 1);
    const __m256i X = _mm256_blendv_epi8(c, Half16(l, r), green);
    const __m256i G = _mm256_blendv_epi8(Quarter16(u, d, l, r), Half16(c, ul), green);
    const __m256i Y = _mm256_blendv_epi8(Quarter16(ul, ur, dl, dr), Half16(u, d), green);
    const __m256i p0 = xOut == 0 ? X : Y, p2 = xOut == 0 ? Y : X;
    uint8_t* px = reinterpret_cast<uint8_t*>(o + size_t(x) * CH);
    Interleave<2, CH>(_mm256_castsi256_si128(p0), _mm256_castsi256_si128(G), _mm256_castsi256_si128(p2), px);
    Interleave<2, CH>(_mm256_extracti128_si256(p0, 1), _mm256_extracti128_si256(G, 1), _mm256_extracti128_si256(p2, 1),
                      px + 16 * CH);
  }
  return x;
}

template <typename T>
AVX2 int BilinearRowAvx2(const T* r0, const T* r1, const T* r2, T* o, int x0, int x1, int ch,
                         bool greenFirst, int xOut) {
  if constexpr (sizeof(T) == 2)
    return ch == 3 ? BilinearRow16Avx2<3>(r0, r1, r2, o, x0, x1, greenFirst, xOut)
                   : BilinearRow16Avx2<4>(r0, r1, r2, o, x0, x1, greenFirst, xOut);
  return BilinearRowCh<T, 16 / sizeof(T)>(r0, r1, r2, o, x0, x1, ch, greenFirst, xOut);
}
// Rows in 64-byte vectors (64 pixels of 8 bits or 32 of 16 bits per step), at the sample width,
// without widening: (a + b) >> 1 is the rounding-up average less the lost low bit, and
// (a + b + c + d) >> 2 is the average of the two pair averages, rounded up only when both pairs
// and the pair averages lost a bit.
template <typename T>
struct Lanes512;
template <>
struct Lanes512<uint8_t> {
  using Mask = __mmask64;
  static VBMI KI __m512i Avg(__m512i a, __m512i b) { return _mm512_avg_epu8(a, b); }
  static VBMI KI __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi8(a, b); }
  static VBMI KI __m512i Sub(__m512i a, __m512i b) { return _mm512_sub_epi8(a, b); }
  static VBMI KI __m512i One() { return _mm512_set1_epi8(1); }
  static VBMI KI __m512i Blend(Mask m, __m512i a, __m512i b) { return _mm512_mask_blend_epi8(m, a, b); }
  static VBMI KI __m512i Two(__m512i a, __m512i i, __m512i b) { return _mm512_permutex2var_epi8(a, i, b); }
  static VBMI KI __m512i Pick(__m512i src, Mask m, __m512i i, __m512i a) { return _mm512_mask_permutexvar_epi8(src, m, i, a); }
};
template <>
struct Lanes512<uint16_t> {
  using Mask = __mmask32;
  static VBMI KI __m512i Avg(__m512i a, __m512i b) { return _mm512_avg_epu16(a, b); }
  static VBMI KI __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
  static VBMI KI __m512i Sub(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
  static VBMI KI __m512i One() { return _mm512_set1_epi16(1); }
  static VBMI KI __m512i Blend(Mask m, __m512i a, __m512i b) { return _mm512_mask_blend_epi16(m, a, b); }
  static VBMI KI __m512i Two(__m512i a, __m512i i, __m512i b) { return _mm512_permutex2var_epi16(a, i, b); }
  static VBMI KI __m512i Pick(__m512i src, Mask m, __m512i i, __m512i a) { return _mm512_mask_permutexvar_epi16(src, m, i, a); }
};

template <typename T>
VBMI KI __m512i Half(__m512i a, __m512i b) {
  using L = Lanes512<T>;
  return L::Sub(L::Avg(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), L::One()));
}
template <typename T>
VBMI KI __m512i Quarter(__m512i a, __m512i b, __m512i c, __m512i d) {
  using L = Lanes512<T>;
  const __m512i p = Half<T>(a, b), q = Half<T>(c, d);
  const __m512i up = _mm512_and_si512(_mm512_and_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(c, d)),
                                      _mm512_and_si512(_mm512_xor_si512(p, q), L::One()));
  return L::Add(Half<T>(p, q), up);
}

// Permutes that weave three planes of N samples into N pixels of CH samples: for output vector
// k, lo picks planes 0 and 1, hi plane 2 (lanes in hiMask), keepMask marks the fourth samples.
template <typename T, int CH>
struct WeaveTables {
  static constexpr int N = 64 / sizeof(T);
  alignas(64) T lo[CH][N];
  alignas(64) T hi[CH][N];
  uint64_t hiMask[CH], keepMask[CH];
  constexpr WeaveTables() : lo{}, hi{}, hiMask{}, keepMask{} {
    for (int k = 0; k < CH; ++k)
      for (int i = 0; i < N; ++i) {
        const int g = N * k + i, pixel = g / CH, c = g % CH;
        lo[k][i] = T(c == 1 ? N + pixel : pixel);
        hi[k][i] = T(pixel);
        if (c == 2) hiMask[k] |= uint64_t(1) << i;
        if (c == 3) keepMask[k] |= uint64_t(1) << i;
      }
  }
};
template <typename T, int CH>
constexpr WeaveTables<T, CH> kWeave{};

template <typename T, int CH>
VBMI int BilinearRowVbmi(const T* r0, const T* r1, const T* r2, T* o, int x0, int x1, bool greenFirst, int xOut) {
  using L = Lanes512<T>;
  using M = typename L::Mask;
  constexpr int N = 64 / sizeof(T);
  const WeaveTables<T, CH>& wt = kWeave<T, CH>;
  const M green = M(greenFirst ? 0x5555555555555555ull : 0xAAAAAAAAAAAAAAAAull);
  int x = x0;
  for (; x + N <= x1; x += N) {
    const __m512i c = _mm512_loadu_si512(r1 + x), l = _mm512_loadu_si512(r1 + x - 1),
                  r = _mm512_loadu_si512(r1 + x + 1), u = _mm512_loadu_si512(r0 + x),
                  d = _mm512_loadu_si512(r2 + x);
    const __m512i ul = _mm512_loadu_si512(r0 + x - 1), ur = _mm512_loadu_si512(r0 + x + 1),
                  dl = _mm512_loadu_si512(r2 + x - 1), dr = _mm512_loadu_si512(r2 + x + 1);
    const __m512i X = L::Blend(green, c, Half<T>(l, r));
    const __m512i G = L::Blend(green, Quarter<T>(u, d, l, r), Half<T>(c, ul));
    const __m512i Y = L::Blend(green, Quarter<T>(ul, ur, dl, dr), Half<T>(u, d));
    const __m512i p0 = xOut == 0 ? X : Y, p2 = xOut == 0 ? Y : X;
    T* px = o + size_t(x) * CH;
    for (int k = 0; k < CH; ++k) {
      __m512i v = L::Two(p0, _mm512_load_si512(wt.lo[k]), G);
      v = L::Pick(v, M(wt.hiMask[k]), _mm512_load_si512(wt.hi[k]), p2);
      if constexpr (CH == 4) v = L::Blend(M(wt.keepMask[k]), v, _mm512_loadu_si512(px + N * k));
      _mm512_storeu_si512(px + N * k, v);
    }
  }
  return x;
}

template <typename T>
int BilinearRowBest(const T* r0, const T* r1, const T* r2, T* o, int x0, int x1, int ch,
                    bool greenFirst, int xOut, int yOut) {
  if ((ch != 3 && ch != 4) || (x0 & 1) || xOut + yOut != 2 || xOut == 1) return x0;
  if (Cpu().avx512vbmi)
    x0 = ch == 3 ? BilinearRowVbmi<T, 3>(r0, r1, r2, o, x0, x1, greenFirst, xOut)
                 : BilinearRowVbmi<T, 4>(r0, r1, r2, o, x0, x1, greenFirst, xOut);
  // With SSSE3 alone the widened lanes take two registers and the plain loop is faster.
  if (Cpu().avx2) return BilinearRowAvx2<T>(r0, r1, r2, o, x0, x1, ch, greenFirst, xOut);
  return x0;
}

}  // namespace

int SimdBilinearRow8(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* o,
                     int x0, int x1, int ch, bool greenFirst, int xOut, int yOut) {
  return BilinearRowBest(r0, r1, r2, o, x0, x1, ch, greenFirst, xOut, yOut);
}
int SimdBilinearRow16(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* o,
                      int x0, int x1, int ch, bool greenFirst, int xOut, int yOut) {
  return BilinearRowBest(r0, r1, r2, o, x0, x1, ch, greenFirst, xOut, yOut);
}

// ---- 8-bit tables by byte permutes ----
namespace {

// A 256-entry table in four 64-byte registers; the top index bit picks the upper pair.
VBMI KI __m512i Look(__m512i v, const __m512i* q) {
  __m512i lo = _mm512_permutex2var_epi8(q[0], v, q[1]);
  __m512i hi = _mm512_permutex2var_epi8(q[2], v, q[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

// One vector of samples: each table present replaces the lanes that belong to it (lanes[t]).
template <int P>
VBMI KI __m512i LookPhase(__m512i v, const __m512i (*q)[4], const bool* present, const __mmask64* lanes) {
  if constexpr (P == 1) return Look(v, q[0]);
  __m512i r = v;
  for (int t = 0; t < P; ++t)
    if (present[t]) r = _mm512_mask_blend_epi8(lanes[t], r, Look(v, q[t]));
  return r;
}

// 64 is a multiple of periods 1, 2 and 4, so every vector starts at phase 0; with period 3 the
// phases of consecutive vectors run 0, 1, 2, and a block of three vectors starts at phase 0.
// Whole vectors go through plain loads and stores; only the tail is masked.
template <int P>
VBMI void Lut8RowVbmiP(uint8_t* row, size_t n, const uint8_t* const* tables) {
  __m512i q[4][4];
  bool present[4] = {};
  __mmask64 lanes[3][4] = {};  // [phase of the vector's first sample][table]
  for (int t = 0; t < P; ++t) {
    present[t] = tables[t] != nullptr;
    if (present[t])
      for (int k = 0; k < 4; ++k) q[t][k] = _mm512_loadu_si512(tables[t] + 64 * k);
  }
  for (int ph = 0; ph < 3; ++ph)
    for (int j = 0; j < 64; ++j) lanes[ph][(ph + j) % P] |= __mmask64(1) << j;
  if (P == 1 && !present[0]) return;
  // Three vectors per step at every period (the loads of a step go ahead of its stores).
  size_t i = 0;
  for (; i + 192 <= n; i += 192) {
    uint8_t* p = row + i;
    const __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 64), v2 = _mm512_loadu_si512(p + 128);
    _mm512_storeu_si512(p, LookPhase<P>(v0, q, present, lanes[0]));
    _mm512_storeu_si512(p + 64, LookPhase<P>(v1, q, present, lanes[P == 3 ? 1 : 0]));
    _mm512_storeu_si512(p + 128, LookPhase<P>(v2, q, present, lanes[P == 3 ? 2 : 0]));
  }
  for (int ph = 0; i < n; i += 64, ph = P == 3 ? (ph + 1) % 3 : 0) {
    const size_t left = n - i;
    const __mmask64 live = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(live, row + i);
    _mm512_mask_storeu_epi8(row + i, live, LookPhase<P>(v, q, present, lanes[ph]));
  }
}

VBMI bool Lut8RowVbmi(uint8_t* row, size_t n, const uint8_t* const* tables, int period) {
  switch (period) {
    case 1: Lut8RowVbmiP<1>(row, n, tables); break;
    case 2: Lut8RowVbmiP<2>(row, n, tables); break;
    case 3: Lut8RowVbmiP<3>(row, n, tables); break;
    default: Lut8RowVbmiP<4>(row, n, tables); break;
  }
  return true;
}

}  // namespace

namespace {

#define AVX2BMI __attribute__((target("avx2,bmi")))

// Four samples loaded as one word go through tables a, b, c, d into the 64-bit lane L of x: the
// first two joined in a general register, the other two inserted from memory, which spreads the
// work over the integer and the vector ports. A null d keeps the fourth sample.
template <int L, bool KeepD>
AVX2BMI KI __m128i LookFour(__m128i x, uint64_t q, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                            const uint16_t* d) {
  const uint32_t pair = uint32_t(a[uint16_t(q)]) | uint32_t(b[_bextr_u64(q, 16, 16)]) << 16;
  x = _mm_insert_epi32(x, int(pair), 2 * L);
  x = _mm_insert_epi16(x, c[_bextr_u64(q, 32, 16)], 4 * L + 2);
  return _mm_insert_epi16(x, KeepD ? uint16_t(q >> 48) : d[q >> 48], 4 * L + 3);
}

KI uint64_t Word(const uint16_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Table lookups stay scalar (no vector form beats them for 65536-entry tables); what is saved is
// the per-sample load and store: samples are read four to a load and written eight to a store,
// and a step's loads go ahead of its stores. Blocks are whole periods, so each starts at phase 0.
// The lookups leave the processor too little room to keep enough reads of a long row in flight,
// so the row is fetched a few kilobytes ahead of the step (within the row only).
constexpr size_t kLut16Ahead = 2048;  // samples
template <int P, bool KeepFourth>
AVX2BMI void Lut16RowP(uint16_t* row, size_t n, const uint16_t* const* tables) {
  const uint16_t* t0 = tables[0];
  const uint16_t* t1 = tables[1 % P];
  const uint16_t* t2 = tables[2 % P];
  const uint16_t* t3 = tables[3 % P];
  size_t i = 0;
  if constexpr (P == 3) {
    for (; i + 24 <= n; i += 24) {
      uint16_t* p = row + i;
      if (i + kLut16Ahead < n) _mm_prefetch(reinterpret_cast<const char*>(p + kLut16Ahead), _MM_HINT_T0);
      const uint64_t q0 = Word(p), q1 = Word(p + 4), q2 = Word(p + 8), q3 = Word(p + 12), q4 = Word(p + 16),
                     q5 = Word(p + 20);
      __m128i x = _mm_setzero_si128(), y = _mm_setzero_si128(), z = _mm_setzero_si128();
      x = LookFour<0, false>(x, q0, t0, t1, t2, t0);
      x = LookFour<1, false>(x, q1, t1, t2, t0, t1);
      y = LookFour<0, false>(y, q2, t2, t0, t1, t2);
      y = LookFour<1, false>(y, q3, t0, t1, t2, t0);
      z = LookFour<0, false>(z, q4, t1, t2, t0, t1);
      z = LookFour<1, false>(z, q5, t2, t0, t1, t2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), y);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), z);
    }
  } else {
    // Periods 1, 2 and 4: every word starts at phase 0.
    for (; i + 16 <= n; i += 16) {
      uint16_t* p = row + i;
      if (i + kLut16Ahead < n) _mm_prefetch(reinterpret_cast<const char*>(p + kLut16Ahead), _MM_HINT_T0);
      const uint64_t q0 = Word(p), q1 = Word(p + 4), q2 = Word(p + 8), q3 = Word(p + 12);
      __m128i x = _mm_setzero_si128(), y = _mm_setzero_si128();
      x = LookFour<0, KeepFourth>(x, q0, t0, t1, t2, t3);
      x = LookFour<1, KeepFourth>(x, q1, t0, t1, t2, t3);
      y = LookFour<0, KeepFourth>(y, q2, t0, t1, t2, t3);
      y = LookFour<1, KeepFourth>(y, q3, t0, t1, t2, t3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), y);
    }
  }
  for (; i < n; ++i)
    if (const uint16_t* t = tables[i % P]) row[i] = t[row[i]];
}

}  // namespace

bool SimdLut16Row(uint16_t* row, size_t n, const uint16_t* const* tables, int period) {
  // Every AVX2 processor known has BMI1 too, but it is a separate feature bit.
  if (!Cpu().avx2 || !Cpu().bmi || period < 1 || period > 4 || !tables[0]) return false;
  for (int t = 1; t < std::min(period, 3); ++t)
    if (!tables[t]) return false;
  switch (period) {
    case 1: Lut16RowP<1, false>(row, n, tables); break;
    case 2: Lut16RowP<2, false>(row, n, tables); break;
    case 3: Lut16RowP<3, false>(row, n, tables); break;
    default:
      if (!tables[2]) return false;
      if (tables[3])
        Lut16RowP<4, false>(row, n, tables);
      else
        Lut16RowP<4, true>(row, n, tables);
  }
  return true;
}

namespace {

// Sixteen samples a step through a table of bytes held in 16-bit entries: the lookups of the
// 16-bit tables (their words insert faster than single bytes), then one saturating pack, which
// keeps every entry as it is.
AVX2BMI void Lut16To8Row(const uint16_t* src, uint8_t* dst, size_t n, const uint16_t* t) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint16_t* p = src + i;
    __m128i x = _mm_setzero_si128(), y = _mm_setzero_si128();
    x = LookFour<0, false>(x, Word(p), t, t, t, t);
    x = LookFour<1, false>(x, Word(p + 4), t, t, t, t);
    y = LookFour<0, false>(y, Word(p + 8), t, t, t, t);
    y = LookFour<1, false>(y, Word(p + 12), t, t, t, t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(x, y));
  }
  for (; i < n; ++i) dst[i] = uint8_t(t[src[i]]);
}

// 16 samples per step: the offset by unsigned saturation, then the product in double precision
// exactly as the tables were made, capped at max and truncated. A step holding a value above max
// after the offset goes through the tables.
VBMI void WbRow16Vbmi(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd, uint16_t offEven,
                      uint16_t offOdd, double fEven, double fOdd, uint32_t max) {
  const __m256i off = _mm256_set1_epi32(int32_t(uint32_t(offEven) | uint32_t(offOdd) << 16));
  const __m256i top = _mm256_set1_epi16(int16_t(uint16_t(max)));
  const __m512d f = _mm512_setr_pd(fEven, fOdd, fEven, fOdd, fEven, fOdd, fEven, fOdd);
  const __m512d cap = _mm512_set1_pd(double(max));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(row + i);
    const __m256i x = _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), off);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(x, top), top)) != -1) {
      for (size_t k = i; k < i + 16; ++k) row[k] = ((k & 1) ? tabOdd : tabEven)[src[k]];
      continue;
    }
    const __m512i x32 = _mm512_cvtepu16_epi32(x);
    const __m512d a = _mm512_min_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(x32)), f), cap);
    const __m512d b = _mm512_min_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x32, 1)), f), cap);
    const __m512i r = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(a)), _mm512_cvttpd_epi32(b), 1);
    _mm256_storeu_si256(p, _mm512_cvtepi32_epi16(r));
  }
  for (; i < n; ++i) row[i] = ((i & 1) ? tabOdd : tabEven)[src[i]];
}

// The same with a 16-bit multiplier and a shift in place of the factor, where the caller has
// checked that they give the tables' values for every sample up to max: 16 samples per step.
AVX2 void WbRow16MulAvx2(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd, uint16_t offEven,
                         uint16_t offOdd, uint16_t mulEven, uint16_t mulOdd, int shift, uint32_t max) {
  const __m256i off = _mm256_set1_epi32(int32_t(uint32_t(offEven) | uint32_t(offOdd) << 16));
  const __m256i mul = _mm256_set1_epi32(int32_t(uint32_t(mulEven) | uint32_t(mulOdd) << 16));
  const __m256i top = _mm256_set1_epi16(int16_t(uint16_t(max)));
  const __m128i up = _mm_cvtsi32_si128(16 - shift), down = _mm_cvtsi32_si128(shift);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(row + i);
    const __m256i x = _mm256_subs_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), off);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(x, top), top)) != -1) {
      for (size_t k = i; k < i + 16; ++k) row[k] = ((k & 1) ? tabOdd : tabEven)[src[k]];
      continue;
    }
    // (x * mul) >> shift from the product's two halves.
    const __m256i r = _mm256_or_si256(_mm256_sll_epi16(_mm256_mulhi_epu16(x, mul), up),
                                      _mm256_srl_epi16(_mm256_mullo_epi16(x, mul), down));
    _mm256_storeu_si256(p, _mm256_min_epu16(r, top));
  }
  for (; i < n; ++i) row[i] = ((i & 1) ? tabOdd : tabEven)[src[i]];
}

// The same in 512-bit registers, 32 samples per step. Where every value up to max still fits 16
// bits after a shift left by 16 - shift, the high half of the product of the shifted value is
// (v · mul) >> shift already, and one multiply serves.
template <bool Narrow>
VBMI void WbRow16Mul512(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd,
                        uint16_t offEven, uint16_t offOdd, uint16_t mulEven, uint16_t mulOdd, int shift, uint32_t max) {
  const __m512i off = _mm512_set1_epi32(int32_t(uint32_t(offEven) | uint32_t(offOdd) << 16));
  const __m512i mul = _mm512_set1_epi32(int32_t(uint32_t(mulEven) | uint32_t(mulOdd) << 16));
  const __m512i top = _mm512_set1_epi16(int16_t(uint16_t(max)));
  const __m128i up = _mm_cvtsi32_si128(16 - shift), down = _mm_cvtsi32_si128(shift);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i x = _mm512_subs_epu16(_mm512_loadu_si512(src + i), off);
    if (_mm512_cmpgt_epu16_mask(x, top)) {
      for (size_t k = i; k < i + 32; ++k) row[k] = ((k & 1) ? tabOdd : tabEven)[src[k]];
      continue;
    }
    __m512i r;
    if constexpr (Narrow)
      r = _mm512_mulhi_epu16(_mm512_sll_epi16(x, up), mul);
    else
      r = _mm512_or_si512(_mm512_sll_epi16(_mm512_mulhi_epu16(x, mul), up), _mm512_srl_epi16(_mm512_mullo_epi16(x, mul), down));
    _mm512_storeu_si512(row + i, _mm512_min_epu16(r, top));
  }
  for (; i < n; ++i) row[i] = ((i & 1) ? tabOdd : tabEven)[src[i]];
}

// Level ranges in single precision, 16 samples per step: min(trunc(max(v - off, 0) · mul), max)
// with the constants of each sample's channel, in the order the check of the tables uses. A step
// holding a value above max goes through the tables. P channels (1 or 3), P steps a round so that
// each round starts at channel 0.
template <int P>
VBMI void LevelRow16Vbmi(uint16_t* row, size_t n, const float* off, const float* mul, uint16_t max,
                         const uint16_t* const* tables) {
  __m512 o[P], m[P];
  for (int s = 0; s < P; ++s) {
    alignas(64) float a[16], b[16];
    for (int j = 0; j < 16; ++j) {
      a[j] = off[(16 * s + j) % P];
      b[j] = mul[(16 * s + j) % P];
    }
    o[s] = _mm512_load_ps(a);
    m[s] = _mm512_load_ps(b);
  }
  const __m512 cap = _mm512_set1_ps(float(max)), zero = _mm512_setzero_ps();
  const __m256i top = _mm256_set1_epi16(int16_t(max));
  size_t i = 0;
  for (; i + 16 * P <= n; i += 16 * P) {
    for (int s = 0; s < P; ++s) {
      uint16_t* p = row + i + 16 * s;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(x, top), top)) != -1) {
        for (int k = 0; k < 16; ++k) p[k] = tables[(16 * s + k) % P][p[k]];
        continue;
      }
      const __m512 v = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(x));
      const __m512 r = _mm512_min_ps(_mm512_mul_ps(_mm512_max_ps(_mm512_sub_ps(v, o[s]), zero), m[s]), cap);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(r)));
    }
  }
  for (; i < n; ++i) row[i] = tables[i % P][row[i]];
}

}  // namespace

bool SimdLut16To8Row(const uint16_t* src, uint8_t* dst, size_t n, const uint16_t* table) {
  if (!Cpu().avx2 || !Cpu().bmi) return false;
  Lut16To8Row(src, dst, n, table);
  return true;
}

bool SimdWbRow16(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd,
                 uint16_t offEven, uint16_t offOdd, double fEven, double fOdd, uint32_t max) {
  if (!Cpu().avx512vbmi || max > 0xFFFF) return false;
  WbRow16Vbmi(src, row, n, tabEven, tabOdd, offEven, offOdd, fEven, fOdd, max);
  return true;
}

bool SimdWbRow16Mul(const uint16_t* src, uint16_t* row, size_t n, const uint16_t* tabEven, const uint16_t* tabOdd,
                    uint16_t offEven, uint16_t offOdd, uint16_t mulEven, uint16_t mulOdd, int shift, uint32_t max) {
  if (!Cpu().avx2 || max > 0xFFFF || shift < 1 || shift > 16) return false;
  if (Cpu().avx512vbmi) {
    if ((max << (16 - shift)) <= 0xFFFF)
      WbRow16Mul512<true>(src, row, n, tabEven, tabOdd, offEven, offOdd, mulEven, mulOdd, shift, max);
    else
      WbRow16Mul512<false>(src, row, n, tabEven, tabOdd, offEven, offOdd, mulEven, mulOdd, shift, max);
    return true;
  }
  WbRow16MulAvx2(src, row, n, tabEven, tabOdd, offEven, offOdd, mulEven, mulOdd, shift, max);
  return true;
}

bool SimdLevelRow16(uint16_t* row, size_t n, int period, const float* off, const float* mul, uint16_t max,
                    const uint16_t* const* tables) {
  if (!Cpu().avx512vbmi || (period != 1 && period != 3)) return false;
  if (period == 1)
    LevelRow16Vbmi<1>(row, n, off, mul, max, tables);
  else
    LevelRow16Vbmi<3>(row, n, off, mul, max, tables);
  return true;
}

bool SimdLut8Row(uint8_t* row, size_t n, const uint8_t* const* tables, int period) {
  if (!Cpu().avx512vbmi || period < 1 || period > 4) return false;
  return Lut8RowVbmi(row, n, tables, period);
}

// ---- Colour mix ----
namespace {

// pshufb masks that split CH-sample pixels (samples of S bytes) from CH blocks of 16 bytes into
// three planes of 16 bytes: mask[plane][block].
template <int S, int CH>
struct DeinterleaveMasks {
  alignas(16) int8_t mask[3][CH][16];
  constexpr DeinterleaveMasks() : mask{} {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < CH; ++j)
        for (int i = 0; i < 16; ++i) {
          int src = ((i / S) * CH + k) * S + i % S;
          mask[k][j][i] = int8_t(src / 16 == j ? src % 16 : -128);
        }
  }
};
template <int S, int CH>
constexpr DeinterleaveMasks<S, CH> kDeinterleave{};

template <int S, int CH>
SSSE3 KI __m128i Plane(const __m128i* blocks, int k) {
  const DeinterleaveMasks<S, CH>& d = kDeinterleave<S, CH>;
  __m128i v = _mm_setzero_si128();
  for (int j = 0; j < CH; ++j)
    v = _mm_or_si128(v, _mm_shuffle_epi8(blocks[j], _mm_load_si128(reinterpret_cast<const __m128i*>(d.mask[k][j]))));
  return v;
}

// 16 bytes of each plane per step: split, mix in 32-bit lanes, clamp, interleave back.
template <typename T, int CH, bool RedFirst>
AVX2 KI int MixRowVec(T* row, int width, const int32_t* coef, int32_t max) {
  constexpr int S = sizeof(T), P = 16 / S;
  using Vt = V<T, 16>;
  using Vi = V<int32_t, 4 * P>;
  using Vn = V<T, P * S>;
  Vi c[9];
  for (int i = 0; i < 9; ++i) c[i] = Vi{} + coef[i];
  const Vi top = Vi{} + max, zero = Vi{};
  int x = 0;
  for (; x + P <= width; x += P) {
    uint8_t* px = reinterpret_cast<uint8_t*>(row + size_t(x) * CH);
    __m128i blocks[CH];
    for (int j = 0; j < CH; ++j) blocks[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * j));
    auto wide = [](__m128i v) __attribute__((always_inline, target("avx2"))) {
      Vt t;
      std::memcpy(&t, &v, 16);
      return __builtin_convertvector(reinterpret_cast<Vn&>(t), Vi);
    };
    const __m128i pa = Plane<S, CH>(blocks, RedFirst ? 0 : 2), pg = Plane<S, CH>(blocks, 1),
                  pb = Plane<S, CH>(blocks, RedFirst ? 2 : 0);
    __m128i out[3];
    if constexpr (S == 1) {
      // 8-bit samples: two halves of 8 pixels in 32-bit lanes (a 16-lane generic vector here
      // compiles to scalar inserts and extracts).
      for (int q = 0; q < 3; ++q) {
        __m256i half[2];
        for (int k = 0; k < 2; ++k) {
          const __m256i a8 = _mm256_cvtepu8_epi32(k ? _mm_srli_si128(pa, 8) : pa);
          const __m256i g8 = _mm256_cvtepu8_epi32(k ? _mm_srli_si128(pg, 8) : pg);
          const __m256i b8 = _mm256_cvtepu8_epi32(k ? _mm_srli_si128(pb, 8) : pb);
          __m256i m = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a8, _mm256_set1_epi32(coef[3 * q])),
                                                        _mm256_mullo_epi32(g8, _mm256_set1_epi32(coef[3 * q + 1]))),
                                       _mm256_mullo_epi32(b8, _mm256_set1_epi32(coef[3 * q + 2])));
          m = _mm256_srai_epi32(m, 14);
          half[k] = _mm256_min_epi32(_mm256_max_epi32(m, _mm256_setzero_si256()), _mm256_set1_epi32(max));
        }
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(half[0], half[1]), 0xD8);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        out[q] = _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
      }
    } else {
      const Vi a = wide(pa), g = wide(pg), b = wide(pb);
      Vi v[3];
      for (int q = 0; q < 3; ++q) {
        Vi m = (c[3 * q] * a + c[3 * q + 1] * g + c[3 * q + 2] * b) >> 14;
        m = m < zero ? zero : m;
        v[q] = m > top ? top : m;
      }
      for (int q = 0; q < 3; ++q) {
        Vn n = __builtin_convertvector(v[q], Vn);
        std::memcpy(&out[q], &n, 16);
      }
    }
    if (RedFirst)
      Interleave<S, CH>(out[0], out[1], out[2], px);
    else
      Interleave<S, CH>(out[2], out[1], out[0], px);
  }
  return x;
}

// 16-bit samples and coefficients within signed 16 bits: each sum is two pairwise word products
// (vpmaddwd), exact in 32 bits for the sums the caller allows; below 0 goes to 0 by the
// saturating pack, above max to max. Eight pixels per step.
template <int CH, bool RedFirst>
AVX2 int MixRow16Madd(uint16_t* row, int width, const int32_t* coef, int32_t max) {
  __m256i pairs[3], lone[3];
  for (int q = 0; q < 3; ++q) {
    pairs[q] = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(coef[3 * q])) | uint32_t(uint16_t(coef[3 * q + 1])) << 16));
    lone[q] = _mm256_set1_epi32(int32_t(uint16_t(coef[3 * q + 2])));
  }
  const __m128i top = _mm_set1_epi16(int16_t(uint16_t(max)));
  int x = 0;
  {
    // Sixteen pixels a step first: the first eight in the low lanes, the next eight in the high
    // lanes, each split, mixed and joined as the eight-pixel step below does it.
    const DeinterleaveMasks<2, CH>& dm = kDeinterleave<2, CH>;
    const InterleaveMasks<2, CH>& im = kInterleave<2, CH>;
    auto both = [](const int8_t* m) __attribute__((always_inline, target("avx2"))) {
      return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
    };
    const __m256i top2 = _mm256_set1_epi16(int16_t(uint16_t(max))), zero = _mm256_setzero_si256();
    for (; x + 16 <= width; x += 16) {
      uint8_t* px = reinterpret_cast<uint8_t*>(row + size_t(x) * CH);
      __m256i blocks[CH];
      for (int j = 0; j < CH; ++j)
        blocks[j] = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * j)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * CH + 16 * j)));
      auto plane = [&](int k) __attribute__((always_inline, target("avx2"))) {
        __m256i v = zero;
        for (int j = 0; j < CH; ++j) v = _mm256_or_si256(v, _mm256_shuffle_epi8(blocks[j], both(dm.mask[k][j])));
        return v;
      };
      const __m256i r = plane(RedFirst ? 0 : 2), g = plane(1), b = plane(RedFirst ? 2 : 0);
      const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
      const __m256i bLo = _mm256_unpacklo_epi16(b, zero), bHi = _mm256_unpackhi_epi16(b, zero);
      __m256i out[3];
      for (int q = 0; q < 3; ++q) {
        const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgLo, pairs[q]), _mm256_madd_epi16(bLo, lone[q])), 14);
        const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgHi, pairs[q]), _mm256_madd_epi16(bHi, lone[q])), 14);
        out[q] = _mm256_min_epu16(_mm256_packus_epi32(lo, hi), top2);
      }
      const __m256i p0 = out[RedFirst ? 0 : 2], p1 = out[1], p2 = out[RedFirst ? 2 : 0];
      for (int j = 0; j < CH; ++j) {
        __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p0, both(im.mask[j][0])),
                                                    _mm256_shuffle_epi8(p1, both(im.mask[j][1]))),
                                    _mm256_shuffle_epi8(p2, both(im.mask[j][2])));
        if constexpr (CH == 4) v = _mm256_or_si256(v, _mm256_and_si256(blocks[j], both(im.keep[j])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16 * j), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16 * CH + 16 * j), _mm256_extracti128_si256(v, 1));
      }
    }
  }
  for (; x + 8 <= width; x += 8) {
    uint8_t* px = reinterpret_cast<uint8_t*>(row + size_t(x) * CH);
    __m128i blocks[CH];
    for (int j = 0; j < CH; ++j) blocks[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * j));
    const __m128i r = Plane<2, CH>(blocks, RedFirst ? 0 : 2), g = Plane<2, CH>(blocks, 1),
                  b = Plane<2, CH>(blocks, RedFirst ? 2 : 0);
    const __m256i rg = _mm256_setr_m128i(_mm_unpacklo_epi16(r, g), _mm_unpackhi_epi16(r, g));
    const __m256i b0 = _mm256_cvtepu16_epi32(b);
    __m128i out[3];
    for (int q = 0; q < 3; ++q) {
      const __m256i m = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, pairs[q]), _mm256_madd_epi16(b0, lone[q])), 14);
      out[q] = _mm_min_epu16(_mm_packus_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)), top);
    }
    if (RedFirst)
      Interleave<2, CH>(out[0], out[1], out[2], px);
    else
      Interleave<2, CH>(out[2], out[1], out[0], px);
  }
  return x;
}

template <typename T>
AVX2 int MixRowAvx2(T* row, int width, int ch, bool redFirst, const int32_t* coef, int32_t max) {
  if (ch == 3)
    return redFirst ? MixRowVec<T, 3, true>(row, width, coef, max) : MixRowVec<T, 3, false>(row, width, coef, max);
  return redFirst ? MixRowVec<T, 4, true>(row, width, coef, max) : MixRowVec<T, 4, false>(row, width, coef, max);
}

// 32 three-sample pixels of 16-bit samples per step in AVX-512: two-source word permutes split
// three vectors into planes and join them again; each sum is two pairwise word products
// (vpmaddwd), exact in 32 bits when the samples and the coefficients fit signed 16 bits.
struct Mix3Permutes {
  alignas(64) uint16_t split[3][2][32];  // plane k: from (v0, v1), then from (that, v2)
  alignas(64) uint16_t join[3][2][32];   // output vector j: from (plane 0, plane 1), then (that, plane 2)
  constexpr Mix3Permutes() : split{}, join{} {
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 32; ++p) {
        const int w = 3 * p + k;
        split[k][0][p] = uint16_t(w < 64 ? w : 0);
        split[k][1][p] = uint16_t(w < 64 ? p : 32 + (w - 64));
      }
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 32; ++i) {
        const int w = 32 * j + i, p = w / 3, q = w % 3;
        join[j][0][i] = uint16_t(q == 0 ? p : q == 1 ? 32 + p : 0);
        join[j][1][i] = uint16_t(q == 2 ? 32 + p : i);
      }
  }
};
constexpr Mix3Permutes kMix3{};

VBMI KI __m512i Idx(const uint16_t* v) { return _mm512_load_si512(v); }

VBMI int MixRow16Vbmi(uint16_t* row, int width, bool redFirst, const int32_t* coef, int32_t max) {
  __m512i pairs[3], lone[3];
  for (int q = 0; q < 3; ++q) {
    pairs[q] = _mm512_set1_epi32(int32_t(uint32_t(uint16_t(coef[3 * q])) | uint32_t(uint16_t(coef[3 * q + 1])) << 16));
    lone[q] = _mm512_set1_epi32(int32_t(uint16_t(coef[3 * q + 2])));
  }
  const __m512i top = _mm512_set1_epi16(int16_t(uint16_t(max))), zero = _mm512_setzero_si512();
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    uint16_t* px = row + size_t(x) * 3;
    const __m512i v0 = _mm512_loadu_si512(px), v1 = _mm512_loadu_si512(px + 32), v2 = _mm512_loadu_si512(px + 64);
    __m512i plane[3];
    for (int k = 0; k < 3; ++k)
      plane[k] = _mm512_permutex2var_epi16(_mm512_permutex2var_epi16(v0, Idx(kMix3.split[k][0]), v1),
                                           Idx(kMix3.split[k][1]), v2);
    const __m512i r = plane[redFirst ? 0 : 2], g = plane[1], b = plane[redFirst ? 2 : 0];
    const __m512i rgLo = _mm512_unpacklo_epi16(r, g), rgHi = _mm512_unpackhi_epi16(r, g);
    const __m512i bLo = _mm512_unpacklo_epi16(b, zero), bHi = _mm512_unpackhi_epi16(b, zero);
    __m512i out[3];
    for (int q = 0; q < 3; ++q) {
      const __m512i lo = _mm512_srai_epi32(
          _mm512_add_epi32(_mm512_madd_epi16(rgLo, pairs[q]), _mm512_madd_epi16(bLo, lone[q])), 14);
      const __m512i hi = _mm512_srai_epi32(
          _mm512_add_epi32(_mm512_madd_epi16(rgHi, pairs[q]), _mm512_madd_epi16(bHi, lone[q])), 14);
      // Below 0 to 0 (the pack saturates), above max to max.
      out[q] = _mm512_min_epu16(_mm512_packus_epi32(lo, hi), top);
    }
    const __m512i p0 = out[redFirst ? 0 : 2], p1 = out[1], p2 = out[redFirst ? 2 : 0];
    for (int j = 0; j < 3; ++j)
      _mm512_storeu_si512(px + 32 * j, _mm512_permutex2var_epi16(_mm512_permutex2var_epi16(p0, Idx(kMix3.join[j][0]), p1),
                                                                  Idx(kMix3.join[j][1]), p2));
  }
  return x;
}

template <typename T>
bool MixRow(T* row, int width, int ch, int ri, int bi, const int32_t* coef, int32_t max) {
  if (!Cpu().avx2 || (ch != 3 && ch != 4) || ri + bi != 2 || ri == 1) return false;
  const int done = MixRowAvx2(row, width, ch, ri == 0, coef, max);
  for (int i = done; i < width; ++i) {
    T* p = row + size_t(i) * ch;
    const int32_t r = p[ri], g = p[1], b = p[bi];
    int32_t v[3];
    for (int q = 0; q < 3; ++q) {
      int32_t m = (coef[3 * q] * r + coef[3 * q + 1] * g + coef[3 * q + 2] * b) >> 14;
      v[q] = m < 0 ? 0 : m > max ? max : m;
    }
    p[ri] = T(v[0]);
    p[1] = T(v[1]);
    p[bi] = T(v[2]);
  }
  return true;
}

}  // namespace

bool SimdMixRow8(uint8_t* row, int w, int ch, int ri, int bi, const int32_t* coef, int32_t max) {
  return MixRow(row, w, ch, ri, bi, coef, max);
}
bool SimdMixRow16(uint16_t* row, int w, int ch, int ri, int bi, const int32_t* coef, int32_t max) {
  return MixRow(row, w, ch, ri, bi, coef, max);
}

int SimdMixToneRow16(uint16_t* row, int w, int ch, int ri, int bi, const int32_t* coef, int32_t max,
                     const uint16_t* tone) {
  if (ri + bi != 2 || ri == 1 || max < 0 || w <= 0) return 0;
  bool narrow = max <= 32767;
  for (int k = 0; k < 9; ++k) narrow &= coef[k] >= -32768 && coef[k] <= 32767;
  if (!Cpu().avx2 || !narrow || (ch != 3 && ch != 4)) return 0;
  int done;
  if (Cpu().avx512vbmi && ch == 3)
    done = MixRow16Vbmi(row, w, ri == 0, coef, max);
  else if (ch == 3)
    done = ri == 0 ? MixRow16Madd<3, true>(row, w, coef, max) : MixRow16Madd<3, false>(row, w, coef, max);
  else
    done = ri == 0 ? MixRow16Madd<4, true>(row, w, coef, max) : MixRow16Madd<4, false>(row, w, coef, max);
  // The tone table as a pass of its own over the mixed pixels: reading it inside the mix loop
  // is slower (the lookups and the mix's multiplies compete for the same ports, and vector
  // gathers of a 16-bit table are slower than scalar reads on processors of this kind).
  const uint16_t* tables[4] = {tone, tone, tone, nullptr};
  if (tone && done > 0 && !SimdLut16Row(row, size_t(done) * ch, tables, ch == 3 ? 1 : 4))
    for (uint16_t* p = row; p < row + size_t(done) * ch; p += ch) {
      p[0] = tone[p[0]];
      p[1] = tone[p[1]];
      p[2] = tone[p[2]];
    }
  return done;
}

// ---- Black level of mosaic rows ----
namespace {

template <typename T>
KI void FloorPairsTail(T* row, size_t i, size_t n, T even, T odd) {
  for (; i < n; ++i) {
    const T o = (i & 1) ? odd : even;
    row[i] = row[i] > o ? T(row[i] - o) : T(0);
  }
}

// The row starts at a pair, and every vector holds a whole number of pairs.
template <typename T>
AVX2 void FloorPairsAvx2(T* row, size_t n, T even, T odd) {
  constexpr size_t B = 32 / sizeof(T);
  const __m256i off = sizeof(T) == 1 ? _mm256_set1_epi16(int16_t(uint16_t(even | odd << 8)))
                                     : _mm256_set1_epi32(int32_t(uint32_t(even) | uint32_t(odd) << 16));
  size_t i = 0;
  for (; i + B <= n; i += B) {
    __m256i* p = reinterpret_cast<__m256i*>(row + i);
    __m256i v = _mm256_loadu_si256(p);
    _mm256_storeu_si256(p, sizeof(T) == 1 ? _mm256_subs_epu8(v, off) : _mm256_subs_epu16(v, off));
  }
  FloorPairsTail(row, i, n, even, odd);
}
template <typename T>
SSE2 void FloorPairsSse2(T* row, size_t n, T even, T odd) {
  constexpr size_t B = 16 / sizeof(T);
  const __m128i off = sizeof(T) == 1 ? _mm_set1_epi16(int16_t(uint16_t(even | odd << 8)))
                                     : _mm_set1_epi32(int32_t(uint32_t(even) | uint32_t(odd) << 16));
  size_t i = 0;
  for (; i + B <= n; i += B) {
    __m128i* p = reinterpret_cast<__m128i*>(row + i);
    __m128i v = _mm_loadu_si128(p);
    _mm_storeu_si128(p, sizeof(T) == 1 ? _mm_subs_epu8(v, off) : _mm_subs_epu16(v, off));
  }
  FloorPairsTail(row, i, n, even, odd);
}

// Rows of 3- or 4-sample pixels: three vectors hold a whole number of pixels at either width,
// so the offsets are laid out once for a block of three and the block repeats.
template <typename T, int VB>
KI void FloorPixelsPattern(T (&pat)[3 * VB / sizeof(T)], int ch, const T* off) {
  for (size_t i = 0; i < 3 * VB / sizeof(T); ++i) pat[i] = int(i % size_t(ch)) < 3 ? off[i % size_t(ch)] : T(0);
}
template <typename T>
KI void FloorPixelsTail(T* row, size_t i, size_t n, int ch, const T* off) {
  for (; i < n; ++i) {
    const size_t c = i % size_t(ch);
    if (c < 3) row[i] = row[i] > off[c] ? T(row[i] - off[c]) : T(0);
  }
}
template <typename T>
AVX2 void FloorPixelsAvx2(T* row, size_t n, int ch, const T* off) {
  alignas(32) T pat[3 * 32 / sizeof(T)];
  FloorPixelsPattern<T, 32>(pat, ch, off);
  __m256i o[3];
  for (int k = 0; k < 3; ++k) o[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pat) + k);
  constexpr size_t B = 3 * 32 / sizeof(T);
  size_t i = 0;
  for (; i + B <= n; i += B)
    for (int k = 0; k < 3; ++k) {
      __m256i* p = reinterpret_cast<__m256i*>(row + i) + k;
      const __m256i v = _mm256_loadu_si256(p);
      _mm256_storeu_si256(p, sizeof(T) == 1 ? _mm256_subs_epu8(v, o[k]) : _mm256_subs_epu16(v, o[k]));
    }
  FloorPixelsTail(row, i, n, ch, off);
}
template <typename T>
SSE2 void FloorPixelsSse2(T* row, size_t n, int ch, const T* off) {
  alignas(16) T pat[3 * 16 / sizeof(T)];
  FloorPixelsPattern<T, 16>(pat, ch, off);
  __m128i o[3];
  for (int k = 0; k < 3; ++k) o[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(pat) + k);
  constexpr size_t B = 3 * 16 / sizeof(T);
  size_t i = 0;
  for (; i + B <= n; i += B)
    for (int k = 0; k < 3; ++k) {
      __m128i* p = reinterpret_cast<__m128i*>(row + i) + k;
      const __m128i v = _mm_loadu_si128(p);
      _mm_storeu_si128(p, sizeof(T) == 1 ? _mm_subs_epu8(v, o[k]) : _mm_subs_epu16(v, o[k]));
    }
  FloorPixelsTail(row, i, n, ch, off);
}

}  // namespace

void SimdSubFloorPixels8(uint8_t* row, size_t n, int ch, const uint8_t* off) {
  Cpu().avx2 ? FloorPixelsAvx2(row, n, ch, off) : FloorPixelsSse2(row, n, ch, off);
}
void SimdSubFloorPixels16(uint16_t* row, size_t n, int ch, const uint16_t* off) {
  Cpu().avx2 ? FloorPixelsAvx2(row, n, ch, off) : FloorPixelsSse2(row, n, ch, off);
}

void SimdSubFloorPairs8(uint8_t* row, size_t n, uint8_t even, uint8_t odd) {
  Cpu().avx2 ? FloorPairsAvx2(row, n, even, odd) : FloorPairsSse2(row, n, even, odd);
}
void SimdSubFloorPairs16(uint16_t* row, size_t n, uint16_t even, uint16_t odd) {
  Cpu().avx2 ? FloorPairsAvx2(row, n, even, odd) : FloorPairsSse2(row, n, even, odd);
}
