#include "app/imaging/NeighbourhoodFilters.h"

// GCC 12 reports the undefined upper halves inside its AVX-512 headers as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Vectors pass only between the inlined helpers of one body, never across a call between code
// built for different instruction sets.
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/imaging/Histograms.h"
#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"
#include "app/imaging/InPlaceRows.h"

using imaging::Clamp255;
using imaging::Scratch;

namespace {

bool IsFilterDepth(const PackedDib* image) {
  return image && (image->biBitCount == 8 || image->biBitCount == 24) && image->biWidth > 0 && image->biHeight > 0;
}

bool HasAvx2() { return imaging::UseAvx2(); }

// ---- Convolution ----

// A kernel prepared for one image: tap rows and byte offsets, and whether the vector path is
// exact for every sum the kernel can produce.
struct ConvPlan {
  std::vector<int64_t> dy, off;  // per tap: stored-row offset and byte offset
  std::vector<int32_t> w;
  std::vector<int16_t> lanes;      // per tap: the weight in 16 lanes
  std::vector<size_t> chunkEnds;   // taps summed in 16 bits before widening
  int32_t sum = 0, strength = 10, bias = 0;
  bool vector = false;
  float recipSum = 0, recipTen = 0;
};

// A reciprocal a little above 1 / d: |s| × it, truncated, is |s| / d truncated for every
// |s| + d below 2^20 (the product never falls under the true quotient and stays below the next
// integer).
float RecipAbove(int64_t d) {
  float r = 1.0f / float(d);
  r = std::nextafter(r, 2.0f);
  return std::nextafter(r, 2.0f);
}

ConvPlan PlanConvolution(const ConvolutionKernel* k, size_t ch, int strength) {
  ConvPlan p;
  p.strength = strength;
  p.bias = k->bias;
  int64_t absSum = 0, largest = 0, sum = 0;
  for (int32_t t = 0; t < k->count; ++t) {
    p.dy.push_back(k->offsets[2 * t + 1]);
    p.off.push_back(int64_t(k->offsets[2 * t]) * int64_t(ch));
    p.w.push_back(k->weights[t]);
    sum += k->weights[t];
    absSum += std::abs(int64_t(k->weights[t]));
    largest = std::max(largest, std::abs(int64_t(k->weights[t])));
  }
  p.sum = int32_t(sum);
  // 16-bit partial sums hold 255 × 128; the float steps below are exact under 2^20.
  const int64_t maxS = 255 * absSum, maxQ = sum ? maxS / std::abs(sum) + 1 : maxS;
  const int64_t maxT = std::abs(int64_t(strength)) * (maxQ + 255);
  p.vector = largest <= 128 && maxS + std::abs(sum) < (1 << 20) && maxT + 10 < (1 << 20) &&
             std::abs(int64_t(p.bias)) < (1 << 20) && sum == int64_t(p.sum);
  if (!p.vector) return p;
  int64_t chunk = 0;
  for (size_t t = 0; t < p.w.size(); ++t) {
    if (chunk + std::abs(p.w[t]) > 128) {
      p.chunkEnds.push_back(t);
      chunk = 0;
    }
    chunk += std::abs(p.w[t]);
    for (int l = 0; l < 16; ++l) p.lanes.push_back(int16_t(p.w[t]));
  }
  p.chunkEnds.push_back(p.w.size());
  p.recipSum = sum ? RecipAbove(std::abs(sum)) : 0;
  p.recipTen = RecipAbove(10);
  return p;
}

// The formula, one byte: 32-bit sum, division toward zero, strength, bias, limit.
inline uint8_t ConvolveOne(const ConvPlan& p, const uint8_t* const* src, size_t i, int32_t v) {
  uint32_t acc = 0;
  for (size_t t = 0; t < p.w.size(); ++t) acc += uint32_t(p.w[t]) * src[t][i];
  int64_t s = int32_t(acc);
  if (p.sum != 0) s /= p.sum;
  if (p.strength != 10) s = v + int64_t(p.strength) * (s - v) / 10;
  s += p.bias;
  return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

__attribute__((target("avx2"))) inline __m256i FinishAvx2(const ConvPlan& p, __m256i s, const uint8_t* centre) {
  if (p.sum != 0) {
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_abs_epi32(s)), _mm256_set1_ps(p.recipSum)));
    q = _mm256_sign_epi32(q, s);
    s = p.sum < 0 ? _mm256_sub_epi32(_mm256_setzero_si256(), q) : q;
  }
  if (p.strength != 10) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre)));
    const __m256i d = _mm256_mullo_epi32(_mm256_sub_epi32(s, v), _mm256_set1_epi32(p.strength));
    __m256i t = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_abs_epi32(d)), _mm256_set1_ps(p.recipTen)));
    s = _mm256_add_epi32(v, _mm256_sign_epi32(t, d));
  }
  return _mm256_add_epi32(s, _mm256_set1_epi32(p.bias));
}

// 16 bytes at a time (n at least 16; the last block may overlap the one before, which is
// harmless since the output is not a source).
__attribute__((target("avx2"))) void ConvolveRowAvx2(const ConvPlan& p, const uint8_t* const* src,
                                                     const uint8_t* centre, uint8_t* out, size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const size_t chunks = p.chunkEnds.size();
  for (size_t i = 0;; i += 16) {
    if (i + 16 > n) i = n - 16;
    __m256i lo = zero, hi = zero;
    size_t t = 0;
    for (size_t c = 0; c < chunks; ++c) {
      __m256i acc = zero;
      for (const size_t end = p.chunkEnds[c]; t < end; ++t) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[t] + i)));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.lanes.data() + 16 * t));
        acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(v, w));
      }
      lo = _mm256_add_epi32(lo, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(acc)));
      hi = _mm256_add_epi32(hi, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(acc, 1)));
    }
    lo = FinishAvx2(p, lo, centre + i);
    hi = FinishAvx2(p, hi, centre + i + 8);
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    if (i + 16 == n) break;
  }
}

#define IMAGING_AVX512 __attribute__((target("avx512f,avx512bw")))

// The low and high 16 of 32 signed words, widened.
IMAGING_AVX512 inline __m512i WordsLow(__m512i w) { return _mm512_cvtepi16_epi32(_mm512_castsi512_si256(w)); }
IMAGING_AVX512 inline __m512i WordsHigh(__m512i w) { return _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(w, 1)); }

// The formula's steps after the sum on 16 lanes, as FinishAvx2; the constants live in registers
// for the row, since a row's stores may alias anything the plan holds.
struct Finish512 {
  __m512 recipSum, recipTen;
  __m512i strength, bias;
  int32_t sum;
  bool fullStrength;

  IMAGING_AVX512 explicit Finish512(const ConvPlan& p)
      : recipSum(_mm512_set1_ps(p.recipSum)),
        recipTen(_mm512_set1_ps(p.recipTen)),
        strength(_mm512_set1_epi32(p.strength)),
        bias(_mm512_set1_epi32(p.bias)),
        sum(p.sum),
        fullStrength(p.strength == 10) {}

  // |v| × r truncated, with v's sign (flipped where `flip`).
  static IMAGING_AVX512 inline __m512i Divide(__m512i v, __m512 r, bool flip) {
    const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_abs_epi32(v)), r));
    const __m512i zero = _mm512_setzero_si512();
    const __mmask16 negate = flip ? _mm512_cmpgt_epi32_mask(v, zero) : _mm512_cmplt_epi32_mask(v, zero);
    return _mm512_mask_sub_epi32(q, negate, zero, q);
  }

  // 16 sums to 16 bytes.
  IMAGING_AVX512 inline __m128i Bytes(__m512i s, const uint8_t* centre) const {
    if (sum != 0) s = Divide(s, recipSum, sum < 0);
    if (!fullStrength) {
      const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre)));
      s = _mm512_add_epi32(v, Divide(_mm512_mullo_epi32(_mm512_sub_epi32(s, v), strength), recipTen, false));
    }
    s = _mm512_max_epi32(_mm512_add_epi32(s, bias), _mm512_setzero_si512());
    return _mm512_cvtusepi32_epi8(s);
  }

  IMAGING_AVX512 inline void Store(__m512i acc, const uint8_t* centre, uint8_t* out) const {
    const __m512i lo = WordsLow(acc), hi = WordsHigh(acc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Bytes(lo, centre));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), Bytes(hi, centre + 16));
  }
};

IMAGING_AVX512 inline __m512i WidenBytes512(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// 32 bytes at a time (n at least 32; the last block may overlap the one before). Any kernel the
// vector path takes.
IMAGING_AVX512 void ConvolveRowAvx512(const ConvPlan& p, const uint8_t* const* src, const uint8_t* centre,
                                      uint8_t* out, size_t n) {
  const Finish512 finish(p);
  const size_t chunks = p.chunkEnds.size();
  for (size_t i = 0;; i += 32) {
    if (i + 32 > n) i = n - 32;
    __m512i lo = _mm512_setzero_si512(), hi = lo;
    size_t t = 0;
    for (size_t c = 0; c < chunks; ++c) {
      __m512i acc = _mm512_setzero_si512();
      for (const size_t end = p.chunkEnds[c]; t < end; ++t)
        acc = _mm512_add_epi16(acc, _mm512_mullo_epi16(WidenBytes512(src[t] + i), _mm512_set1_epi16(p.lanes[16 * t])));
      lo = _mm512_add_epi32(lo, WordsLow(acc));
      hi = _mm512_add_epi32(hi, WordsHigh(acc));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), finish.Bytes(lo, centre + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), finish.Bytes(hi, centre + i + 16));
    if (i + 32 == n) break;
  }
}

// The same for kernels of N taps summed in one 16-bit chunk (the small kernels), with every tap
// row and weight held in registers for the row.
template <int N>
IMAGING_AVX512 void ConvolveRowFixedAvx512(const ConvPlan& p, const uint8_t* const* src, const uint8_t* centre,
                                           uint8_t* out, size_t n) {
  const Finish512 finish(p);
  const uint8_t* rows[N];
  __m512i w[N];
  for (int t = 0; t < N; ++t) {
    rows[t] = src[t];
    w[t] = _mm512_set1_epi16(int16_t(p.w[size_t(t)]));
  }
  for (size_t i = 0;; i += 32) {
    if (i + 32 > n) i = n - 32;
    __m512i acc = _mm512_mullo_epi16(WidenBytes512(rows[0] + i), w[0]);
#pragma GCC unroll 16
    for (int t = 1; t < N; ++t) acc = _mm512_add_epi16(acc, _mm512_mullo_epi16(WidenBytes512(rows[t] + i), w[t]));
    finish.Store(acc, centre + i, out + i);
    if (i + 32 == n) break;
  }
}

typedef void (*ConvolveRowFn)(const ConvPlan&, const uint8_t* const*, const uint8_t*, uint8_t*, size_t);

ConvolveRowFn ConvolveRowForAvx512(const ConvPlan& p) {
  static constexpr ConvolveRowFn kFixed[] = {
      nullptr,
      ConvolveRowFixedAvx512<1>,
      ConvolveRowFixedAvx512<2>,
      ConvolveRowFixedAvx512<3>,
      ConvolveRowFixedAvx512<4>,
      ConvolveRowFixedAvx512<5>,
      ConvolveRowFixedAvx512<6>,
      ConvolveRowFixedAvx512<7>,
      ConvolveRowFixedAvx512<8>,
      ConvolveRowFixedAvx512<9>,
  };
  const size_t taps = p.w.size();
  if (p.chunkEnds.size() == 1 && taps < std::size(kFixed) && kFixed[taps]) return kFixed[taps];
  return ConvolveRowAvx512;
}

// The computed area of a pass: stored rows [y0, y1) and pixel columns [x0, x1).
struct Area {
  int64_t x0, x1, y0, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

}  // namespace

int CompareBytes(uint8_t a, uint8_t b) { return a < b ? -1 : a > b ? 1 : 0; }

bool DibConvolve(PackedDib* image, const ConvolutionKernel* kernel, int passes, int strength) {
  if (!IsFilterDepth(image) || !kernel || kernel->count < 0 || (kernel->count && (!kernel->offsets || !kernel->weights)))
    return false;
  const int64_t W = image->biWidth, H = image->biHeight;
  const size_t ch = image->biBitCount / 8, stride = image->Stride();
  // The footprint given by size and anchor, narrowed to the taps so nothing is read outside.
  Area a{kernel->anchorX, W - (kernel->width - 1 - kernel->anchorX), kernel->height - 1 - kernel->anchorY,
         H - kernel->anchorY};
  int64_t down = 0, up = 0;
  for (int32_t t = 0; t < kernel->count; ++t) {
    int32_t dx = kernel->offsets[2 * t], dy = kernel->offsets[2 * t + 1];
    a.x0 = std::max<int64_t>(a.x0, -dx);
    a.x1 = std::min<int64_t>(a.x1, W - dx);
    a.y0 = std::max<int64_t>(a.y0, -dy);
    a.y1 = std::min<int64_t>(a.y1, H - dy);
    down = std::max<int64_t>(down, -dy);
    up = std::max<int64_t>(up, dy);
  }
  a.x0 = std::max<int64_t>(a.x0, 0);
  a.y0 = std::max<int64_t>(a.y0, 0);
  a.x1 = std::min(a.x1, W);
  a.y1 = std::min(a.y1, H);
  if (a.Empty() || passes <= 0) return true;
  imaging::InPlaceRows rows;
  if (!rows.Prepare(image->Bits(), stride, size_t(H), size_t(a.y0), size_t(a.y1), size_t(down), size_t(up)))
    return false;
  const ConvPlan plan = PlanConvolution(kernel, ch, strength);
  const bool avx2 = plan.vector && HasAvx2();
  const ConvolveRowFn avx512 = plan.vector && imaging::UseAvx512() ? ConvolveRowForAvx512(plan) : nullptr;
  const size_t n = size_t(a.x1 - a.x0) * ch, first = size_t(a.x0) * ch;
  for (int pass = 0; pass < passes; ++pass) {
    rows.Run([&](size_t y, const auto& source, uint8_t* out) {
      thread_local std::vector<const uint8_t*> taps;
      taps.resize(plan.w.size());
      for (size_t t = 0; t < taps.size(); ++t) taps[t] = source(size_t(int64_t(y) + plan.dy[t])) + first + plan.off[t];
      const uint8_t* centre = source(y) + first;
      out += first;
      if (avx512 && n >= 32) return avx512(plan, taps.data(), centre, out, n);
      if (avx2 && n >= 16) return ConvolveRowAvx2(plan, taps.data(), centre, out, n);
      for (size_t i = 0; i < n; ++i) out[i] = ConvolveOne(plan, taps.data(), i, centre[i]);
    });
  }
  return true;
}

// ---- Rank filter ----

namespace {

// Batcher's odd-even merge sort on a power of two of wires, the wires past M holding the largest
// value: comparators that meet them are moves, and moves are renamings. What is left works on
// the M real values; out[k] is the register that ends up holding the k-th smallest. With K >= 0
// only the comparators that the K-th smallest depends on are kept, each writing only the sides
// that are read later (bit 0: the smaller value, bit 1: the larger).
template <int M, int K>
struct SortNetwork {
  static constexpr int N = M <= 16 ? 16 : M <= 32 ? 32 : 64;
  std::array<std::array<uint8_t, 3>, 640> ops{};
  int count = 0;
  std::array<uint8_t, M> out{};

  constexpr SortNetwork() {
    std::array<int, N> reg{};
    for (int w = 0; w < N; ++w) reg[size_t(w)] = w;
    for (int p = 1; p < N; p <<= 1)
      for (int k = p; k >= 1; k >>= 1)
        for (int j = k % p; j + k < N; j += 2 * k)
          for (int i = 0; i < k && i + j + k < N; ++i) {
            const int a = i + j, b = i + j + k;
            if ((a / (2 * p)) != (b / (2 * p))) continue;
            if (reg[size_t(b)] >= M) continue;  // the larger side already holds the largest value
            if (reg[size_t(a)] >= M) {
              std::swap(reg[size_t(a)], reg[size_t(b)]);
              continue;
            }
            ops[size_t(count++)] = {uint8_t(reg[size_t(a)]), uint8_t(reg[size_t(b)]), 3};
          }
    for (int k = 0; k < M; ++k) out[size_t(k)] = uint8_t(reg[size_t(k)]);
    if (K < 0) return;
    uint64_t needed = uint64_t(1) << out[size_t(K)];
    int kept = 0;
    for (int i = count; i-- > 0;) {
      const uint64_t a = uint64_t(1) << ops[size_t(i)][0], b = uint64_t(1) << ops[size_t(i)][1];
      const uint8_t sides = uint8_t(((needed & a) ? 1 : 0) | ((needed & b) ? 2 : 0));
      if (!sides) {
        ops[size_t(i)][2] = 0;
        continue;
      }
      ops[size_t(i)][2] = sides;
      needed |= a | b;
      ++kept;
    }
    int w = 0;
    for (int i = 0; i < count; ++i)
      if (ops[size_t(i)][2]) ops[size_t(w++)] = ops[size_t(i)];
    count = kept;
  }
};

constexpr SortNetwork<9, -1> kSort9{};
constexpr SortNetwork<25, -1> kSort25{};
constexpr SortNetwork<9, 4> kMedian9{};
constexpr SortNetwork<25, 12> kMedian25{};
constexpr SortNetwork<49, -1> kSort49{};
constexpr SortNetwork<49, 24> kMedian49{};

typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint8_t Bytes32Unaligned __attribute__((vector_size(32), aligned(1), may_alias));
typedef uint8_t Bytes64 __attribute__((vector_size(64)));

template <const auto& Net, class V, size_t... I>
inline __attribute__((always_inline)) void SortAll(V* v, std::index_sequence<I...>) {
  // A braced list runs its elements in order, like a comma fold, without clang's fold nesting limit.
  (void)std::initializer_list<int>{(
      [&] {
        constexpr auto op = Net.ops[I];
        const V a = v[op[0]], b = v[op[1]];
        if constexpr ((op[2] & 1) != 0) v[op[0]] = a < b ? a : b;
        if constexpr ((op[2] & 2) != 0) v[op[1]] = a < b ? b : a;
      }(),
      0)...};
}

// The k-th smallest of each window for sizeof(V) bytes at a time (n at least that; the last block
// may overlap the one before, which is harmless since the output is not a source).
template <int Size, const auto& Net, class V = Bytes32>
inline __attribute__((always_inline)) void RankRow(const uint8_t* const* rows, size_t ch, size_t n, int k,
                                                   uint8_t* out) {
  constexpr int r = Size / 2;
  constexpr size_t B = sizeof(V);
  const int reg = Net.out[size_t(k)];
  for (size_t i = 0;; i += B) {
    if (i + B > n) i = n - B;
    V v[Size * Size];
    for (int dy = 0; dy < Size; ++dy)
      for (int dx = 0; dx < Size; ++dx)
        std::memcpy(&v[dy * Size + dx], rows[dy] + i + size_t(dx) * ch - size_t(r) * ch, B);
    SortAll<Net>(v, std::make_index_sequence<size_t(Net.count)>{});
    std::memcpy(out + i, &v[reg], B);
    if (i + B == n) break;
  }
}

template <int Size, const auto& Net>
__attribute__((target("avx2"))) void RankRowAvx2(const uint8_t* const* rows, size_t ch, size_t n, int k,
                                                 uint8_t* out) {
  RankRow<Size, Net>(rows, ch, n, k, out);
}

template <int Size, const auto& Net>
__attribute__((target("avx512f,avx512bw"))) void RankRowAvx512(const uint8_t* const* rows, size_t ch, size_t n,
                                                               int k, uint8_t* out) {
  if (n < 64) return RankRowAvx2<Size, Net>(rows, ch, n, k, out);
  RankRow<Size, Net, Bytes64>(rows, ch, n, k, out);
}

template <int Size, const auto& Net>
void RankRowPlain(const uint8_t* const* rows, size_t ch, size_t n, int k, uint8_t* out) {
  RankRow<Size, Net>(rows, ch, n, k, out);
}

// The median of a 3 × 3 window from its columns sorted: it is the median of the largest of the
// three smallest, the median of the three middles and the smallest of the three largest. Columns
// are sorted once, a chunk of the row at a time into small buffers that stay in the first-level
// cache; n at least 32, and the last block of a chunk may overlap the one before.
inline __attribute__((always_inline)) void Median3Body(const uint8_t* const* rows, size_t ch, size_t n,
                                                       uint8_t* out) {
  auto load = [](const uint8_t* p) { return *reinterpret_cast<const Bytes32Unaligned*>(p); };
  auto store = [](uint8_t* p, Bytes32 v) { *reinterpret_cast<Bytes32Unaligned*>(p) = v; };
  auto min = [](Bytes32 a, Bytes32 b) { return a < b ? a : b; };
  auto max = [](Bytes32 a, Bytes32 b) { return a < b ? b : a; };
  constexpr size_t kChunk = 512, kColumns = kChunk + 32;
  alignas(32) uint8_t lo[kColumns], mid[kColumns], hi[kColumns];
  for (size_t c0 = 0; c0 < n; c0 += kChunk) {
    size_t start = c0, len = std::min(kChunk, n - c0);
    if (len < 32) start = n - 32, len = 32;
    const size_t m = len + 2 * ch;
    const uint8_t* r0 = rows[0] + start - ch;
    const uint8_t* r1 = rows[1] + start - ch;
    const uint8_t* r2 = rows[2] + start - ch;
    for (size_t i = 0;; i += 32) {
      if (i + 32 > m) i = m - 32;
      const Bytes32 a = load(r0 + i), b = load(r1 + i), c = load(r2 + i);
      const Bytes32 l = min(a, b), h = max(a, b), l2 = min(h, c);
      store(lo + i, min(l, l2));
      store(mid + i, max(l, l2));
      store(hi + i, max(h, c));
      if (i + 32 == m) break;
    }
    uint8_t* o = out + start;
    for (size_t i = 0;; i += 32) {
      if (i + 32 > len) i = len - 32;
      const Bytes32 largestLow = max(max(load(lo + i), load(lo + i + ch)), load(lo + i + 2 * ch));
      const Bytes32 smallestHigh = min(min(load(hi + i), load(hi + i + ch)), load(hi + i + 2 * ch));
      const Bytes32 m0 = load(mid + i), m1 = load(mid + i + ch), m2 = load(mid + i + 2 * ch);
      const Bytes32 middle = max(min(m0, m1), min(max(m0, m1), m2));
      store(o + i, max(min(largestLow, middle), min(max(largestLow, middle), smallestHigh)));
      if (i + 32 == len) break;
    }
  }
}
__attribute__((target("avx2"))) void Median3Avx2(const uint8_t* const* rows, size_t ch, size_t n, uint8_t* out) {
  Median3Body(rows, ch, n, out);
}
void Median3Plain(const uint8_t* const* rows, size_t ch, size_t n, uint8_t* out) { Median3Body(rows, ch, n, out); }

// A sliding histogram per channel along the row gives the same k-th value as sorting.
void RankRowHistogram(const uint8_t* const* rows, int size, size_t ch, size_t W, int k, uint8_t* out) {
  const int64_t r = size / 2;
  for (size_t c = 0; c < ch; ++c) {
    uint16_t hist[256] = {};
    for (int dy = 0; dy < size; ++dy)
      for (int64_t dx = 0; dx < size; ++dx) ++hist[rows[dy][size_t(dx) * ch + c]];
    int m = 0, below = 0;  // below = values smaller than m
    for (int64_t x = r;; ++x) {
      while (below > k) below -= hist[--m];
      while (below + hist[m] <= k) below += hist[m++];
      out[size_t(x) * ch + c] = uint8_t(m);
      if (x + r + 1 >= int64_t(W)) break;
      for (int dy = 0; dy < size; ++dy) {
        const uint8_t gone = rows[dy][size_t(x - r) * ch + c], come = rows[dy][size_t(x + r + 1) * ch + c];
        --hist[gone];
        below -= gone < m;
        ++hist[come];
        below += come < m;
      }
    }
  }
}

}  // namespace

bool DibRankFilter(PackedDib* image, int windowSize, int passes, int rank) {
  if (!IsFilterDepth(image) || (windowSize != 3 && windowSize != 5 && windowSize != 7) || rank < 0 || rank > 100)
    return false;
  const int64_t W = image->biWidth, H = image->biHeight, r = (windowSize - 1) / 2;
  const size_t ch = image->biBitCount / 8, stride = image->Stride();
  const int k = rank * (windowSize * windowSize - 1) / 100;  // index in the ascending window
  if (W <= 2 * r || H <= 2 * r || passes <= 0) return true;
  imaging::InPlaceRows rows;
  if (!rows.Prepare(image->Bits(), stride, size_t(H), size_t(r), size_t(H - r), size_t(r), size_t(r))) return false;
  const size_t first = size_t(r) * ch, n = size_t(W - 2 * r) * ch;
  using RowFn = void (*)(const uint8_t* const*, size_t, size_t, int, uint8_t*);
  RowFn vector = nullptr;
  const bool avx2 = HasAvx2(), median = rank == 50;
  if (windowSize == 3)
    vector = median ? (avx2 ? RankRowAvx2<3, kMedian9> : RankRowPlain<3, kMedian9>)
                    : (avx2 ? RankRowAvx2<3, kSort9> : RankRowPlain<3, kSort9>);
  if (windowSize == 5)
    vector = median ? (avx2 ? RankRowAvx2<5, kMedian25> : RankRowPlain<5, kMedian25>)
                    : (avx2 ? RankRowAvx2<5, kSort25> : RankRowPlain<5, kSort25>);
  // With AVX-512 the networks work on 64 bytes in 32 registers. 49 values fit a network only
  // there: with fewer registers they spill and the sliding histogram is as fast.
  if (imaging::UseAvx512()) {
    if (windowSize == 3) vector = median ? RankRowAvx512<3, kMedian9> : RankRowAvx512<3, kSort9>;
    if (windowSize == 5) vector = median ? RankRowAvx512<5, kMedian25> : RankRowAvx512<5, kSort25>;
    if (windowSize == 7) vector = median ? RankRowAvx512<7, kMedian49> : RankRowAvx512<7, kSort49>;
  }
  if (n < 32) vector = nullptr;
  const auto median3 = vector && windowSize == 3 && k == 4 ? (avx2 ? Median3Avx2 : Median3Plain) : nullptr;
  for (int pass = 0; pass < passes; ++pass) {
    rows.Run([&](size_t y, const auto& source, uint8_t* out) {
      const uint8_t* window[7];
      for (int64_t dy = -r; dy <= r; ++dy) window[dy + r] = source(size_t(int64_t(y) + dy));
      if (!vector) return RankRowHistogram(window, windowSize, ch, size_t(W), k, out);
      const uint8_t* centred[7];
      for (int i = 0; i < windowSize; ++i) centred[i] = window[i] + first;
      if (median3) return median3(centred, ch, n, out + first);
      vector(centred, ch, n, k, out + first);
    });
  }
  return true;
}

// ---- Sobel and Roberts ----

namespace {

inline __attribute__((always_inline)) void SobelRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                                    uint8_t* out, size_t n, size_t channels) {
  // up = stored row y + 1, down = stored row y - 1. Signed offsets: the left neighbour of the
  // first sample lies before the row pointers.
  const ptrdiff_t ch = ptrdiff_t(channels);
  for (ptrdiff_t i = 0; i < ptrdiff_t(n); ++i) {
    int gx = 2 * (mid[i + ch] - mid[i - ch]) + down[i + ch] + up[i + ch] - down[i - ch] - up[i - ch];
    int gy = 2 * (down[i] - up[i]) + down[i - ch] + down[i + ch] - up[i - ch] - up[i + ch];
    int q = gx * gx + gy * gy;
    // Below 255^2 a single-precision root truncates like the double one.
    out[i] = q >= 65025 ? 255 : uint8_t(int(std::sqrt(float(q))));
  }
}
// sqrt(q) truncated and limited to 255 for 16 sums of squares given as the pairs (a, b) of two
// 16-bit vectors: below 255² the single-precision root truncates like the double one.
__attribute__((target("avx2"))) inline __m128i RootsOfSquares(__m256i a, __m256i b) {
  const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
  auto root = [](__m256i pairs) __attribute__((target("avx2"))) {
    const __m256i q = _mm256_madd_epi16(pairs, pairs);
    return _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(q))), _mm256_set1_epi32(255));
  };
  // unpacklo/hi take elements 0-3 and 8-11, 4-7 and 12-15: packing them back gives 0-15 in order.
  const __m256i words = _mm256_packs_epi32(root(lo), root(hi));
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

__attribute__((target("avx2"))) inline __m256i Widen(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 16 bytes at a time (n at least 16; the last block may overlap the one before).
__attribute__((target("avx2"))) void SobelRowAvx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                                  uint8_t* out, size_t n, size_t ch) {
  for (size_t i = 0;; i += 16) {
    if (i + 16 > n) i = n - 16;
    const __m256i ul = Widen(up + i - ch), uc = Widen(up + i), ur = Widen(up + i + ch);
    const __m256i ml = Widen(mid + i - ch), mr = Widen(mid + i + ch);
    const __m256i dl = Widen(down + i - ch), dc = Widen(down + i), dr = Widen(down + i + ch);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(two, _mm256_sub_epi16(mr, ml)), _mm256_add_epi16(dr, ur)),
                                        _mm256_add_epi16(dl, ul));
    const __m256i gy = _mm256_sub_epi16(_mm256_add_epi16(_mm256_mullo_epi16(two, _mm256_sub_epi16(dc, uc)), _mm256_add_epi16(dl, dr)),
                                        _mm256_add_epi16(ul, ur));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RootsOfSquares(gx, gy));
    if (i + 16 == n) break;
  }
}

inline __attribute__((always_inline)) void RobertsRow(const uint8_t* row, const uint8_t* below, uint8_t* out,
                                                      size_t n, size_t ch) {
  for (size_t i = 0; i < n; ++i) {
    int a = below[i] - row[i + ch], b = row[i] - below[i + ch];
    int q = a * a + b * b;
    out[i] = q >= 65025 ? 255 : uint8_t(int(std::sqrt(float(q))));
  }
}
__attribute__((target("avx2"))) void RobertsRowAvx2(const uint8_t* row, const uint8_t* below, uint8_t* out, size_t n,
                                                    size_t ch) {
  for (size_t i = 0;; i += 16) {
    if (i + 16 > n) i = n - 16;
    const __m256i a = _mm256_sub_epi16(Widen(below + i), Widen(row + i + ch));
    const __m256i b = _mm256_sub_epi16(Widen(row + i), Widen(below + i + ch));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), RootsOfSquares(a, b));
    if (i + 16 == n) break;
  }
}

}  // namespace

bool DibSobelEdge(PackedDib* image) {
  if (!image) return false;
  if (!IsFilterDepth(image) || image->biWidth < 3 || image->biHeight < 3) return true;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), ch = image->biBitCount / 8;
  const size_t stride = image->Stride();
  imaging::InPlaceRows rows;
  if (!rows.Prepare(image->Bits(), stride, H, 1, H - 1, 1, 1)) return false;
  const bool avx2 = HasAvx2();
  rows.Run([&](size_t y, const auto& source, uint8_t* o) {
    const uint8_t *up = source(y + 1) + ch, *mid = source(y) + ch, *down = source(y - 1) + ch;
    if (avx2 && (W - 2) * ch >= 16) SobelRowAvx2(up, mid, down, o + ch, (W - 2) * ch, ch);
    else SobelRow(up, mid, down, o + ch, (W - 2) * ch, ch);
    std::memcpy(o, o + ch, ch);
    std::memcpy(o + (W - 1) * ch, o + (W - 2) * ch, ch);
  });
  const size_t bytes = W * ch;
  std::memcpy(image->Bits(), image->Bits() + stride, bytes);
  std::memcpy(image->Bits() + (H - 1) * stride, image->Bits() + (H - 2) * stride, bytes);
  return true;
}

bool DibRobertsEdge(PackedDib* image) {
  if (!image) return false;
  if (!IsFilterDepth(image) || image->biWidth < 3 || image->biHeight < 3) return true;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), ch = image->biBitCount / 8;
  const size_t stride = image->Stride();
  imaging::InPlaceRows rows;
  if (!rows.Prepare(image->Bits(), stride, H, 1, H, 1, 0)) return false;
  const bool avx2 = HasAvx2();
  rows.Run([&](size_t y, const auto& source, uint8_t* o) {
    const uint8_t *row = source(y), *below = source(y - 1);
    if (avx2 && (W - 1) * ch >= 16) RobertsRowAvx2(row, below, o, (W - 1) * ch, ch);
    else RobertsRow(row, below, o, (W - 1) * ch, ch);
    std::memcpy(o + (W - 1) * ch, o + (W - 2) * ch, ch);
  });
  std::memcpy(image->Bits(), image->Bits() + stride, W * ch);
  return true;
}

namespace {

const ConvolutionKernel* Sized(const char* stem, int sizeIndex, int base = 3) {
  if (sizeIndex < 0 || sizeIndex > 2) return nullptr;
  int n = base + 2 * sizeIndex;
  std::string name = std::string(stem) + " " + std::to_string(n) + "x" + std::to_string(n);
  std::u16string wide(name.begin(), name.end());
  return BuiltinKernelByName(wide.c_str());
}

bool ConvolveWith(PackedDib* image, const ConvolutionKernel* kernel, int passes, int strength) {
  return kernel && DibConvolve(image, kernel, passes, strength);
}

}  // namespace

bool DibEdgeFilter(PackedDib* image, int sizeIndex, int passes, int strength, int kind) {
  if (!IsFilterDepth(image)) return false;
  switch (kind) {
    case 0: return DibSobelEdge(image);
    case 1: return DibRobertsEdge(image);
    case 2: return ConvolveWith(image, BuiltinKernelByName(u"sculpt "), passes, strength);
    case 3: return ConvolveWith(image, Sized("laplace", sizeIndex), passes, strength);
    case 5: return ConvolveWith(image, Sized("horzedge", sizeIndex), passes, strength);
    case 6: return ConvolveWith(image, Sized("vertedge", sizeIndex), passes, strength);
    default: return false;  // 4 Variance and unknown kinds
  }
}

bool DibEnhanceFilter(PackedDib* image, int sizeIndex, int passes, int strength, int windowSize, int rank,
                      int kind, int local, int mapping) {
  if (!IsFilterDepth(image)) return false;
  const int window = (sizeIndex >= 0 && sizeIndex <= 2) ? 3 + 2 * sizeIndex : 0;
  switch (kind) {
    case 0: return ConvolveWith(image, Sized("lopass", sizeIndex), passes, strength);
    case 1: return ConvolveWith(image, Sized("hipass", sizeIndex), passes, strength);
    case 2: return ConvolveWith(image, Sized("gauss", sizeIndex), passes, strength);
    case 3: return ConvolveWith(image, Sized("higauss", sizeIndex, 5), passes, strength);
    case 4:
      if (local == 0) {
        switch (mapping) {
          case 0: return DibEqualizeLinear(image);
          case 1: return DibEqualizeLog(image);
          case 2: return DibEqualizeExp(image);
          case 3: return DibBestFit(image);
          default: return false;
        }
      }
      switch (mapping) {
        case 0: return DibLocalEqualizeLinear(image, windowSize);
        case 1: return DibLocalEqualizeLog(image, windowSize);
        case 2: return DibLocalEqualizeExp(image, windowSize);
        case 3: return DibLocalBestFit(image, windowSize);
        default: return false;
      }
    case 5: return ConvolveWith(image, Sized("unsharp", sizeIndex), passes, strength);
    case 7: return window && DibRankFilter(image, window, passes, 50);
    case 8: return window && DibRankFilter(image, window, passes, rank);
    default: return false;  // 6 Flatten and unknown kinds
  }
}
