#include "app/imaging/Morphology.h"

// Vectors pass only between the inlined helpers of one body, never across a call between code
// built for different instruction sets.
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"
#include "app/imaging/InPlaceRows.h"
#include "app/imaging/NeighbourhoodFilters.h"

using imaging::Scratch;

namespace {

constexpr size_t kBand = 32;

// A horizontal run of taps in one element row: columns dx .. dx + len - 1 of stored row + dy.
struct Run {
  int64_t dy, dx, len;
};

// The element as runs, without taps that can never fall inside a W × H image.
std::vector<Run> Runs(const int32_t* offsets, int count, int64_t W, int64_t H) {
  std::map<int64_t, std::vector<int64_t>> rows;
  for (int t = 0; t < count; ++t) {
    int64_t dx = offsets[2 * t], dy = offsets[2 * t + 1];
    if (dx <= -W || dx >= W || dy <= -H || dy >= H) continue;
    rows[dy].push_back(dx);
  }
  std::vector<Run> runs;
  for (auto& [dy, xs] : rows) {
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    for (size_t i = 0; i < xs.size();) {
      size_t j = i + 1;
      while (j < xs.size() && xs[j] == xs[j - 1] + 1) ++j;
      runs.push_back(Run{dy, xs[i], int64_t(j - i)});
      i = j;
    }
  }
  return runs;
}

// Byte vectors of B bytes, and the same for loads and stores at any address.
template <size_t B>
struct ByteVec;
template <>
struct ByteVec<32> {
  typedef uint8_t V __attribute__((vector_size(32)));
  typedef uint8_t U __attribute__((vector_size(32), aligned(1), may_alias));
};
template <>
struct ByteVec<64> {
  typedef uint8_t V __attribute__((vector_size(64)));
  typedef uint8_t U __attribute__((vector_size(64), aligned(1), may_alias));
};

#define MORPH_AVX2 __attribute__((target("avx2")))
#define MORPH_AVX512 __attribute__((target("avx512f,avx512bw")))

// Loads, stores and the fold of a body working on vectors of B bytes.
#define MORPH_VECTOR_OPS(B)                                                                         \
  typedef typename ByteVec<B>::V V;                                                                 \
  typedef typename ByteVec<B>::U U;                                                                 \
  auto load = [](const uint8_t* p) { return *reinterpret_cast<const U*>(p); };                      \
  auto store = [](uint8_t* p, V v) { *reinterpret_cast<U*>(p) = v; };                              \
  auto fold = [](V a, V b) { return kMin ? (a < b ? a : b) : (a < b ? b : a); }

// The extreme over `count` rows (at least one) of every byte, written where it is not `keep`
// (erosion keeps the pixel where the minimum is 255, dilation where the maximum is 0); all rows
// are folded in registers, four blocks of B bytes side by side so the folds do not wait on each
// other. The last block may overlap the one before: a byte computed twice gets the same value, and
// where it was kept the second write keeps it again.
template <bool kMin, size_t B>
inline __attribute__((always_inline)) void FoldWriteBody(uint8_t* out, const uint8_t* const* rows, size_t count,
                                                         uint8_t keep, size_t n) {
  MORPH_VECTOR_OPS(B);
  const V k = V{} + keep;
  auto write = [&](uint8_t* p, V v) { store(p, v != k ? v : load(p)); };
  if (n < B) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t v = rows[0][i];
      for (size_t r = 1; r < count; ++r) v = kMin ? std::min(v, rows[r][i]) : std::max(v, rows[r][i]);
      if (v != keep) out[i] = v;
    }
    return;
  }
  size_t i = 0;
  for (; i + 4 * B <= n; i += 4 * B) {
    const uint8_t* p = rows[0] + i;
    V v0 = load(p), v1 = load(p + B), v2 = load(p + 2 * B), v3 = load(p + 3 * B);
    for (size_t r = 1; r < count; ++r) {
      p = rows[r] + i;
      v0 = fold(v0, load(p));
      v1 = fold(v1, load(p + B));
      v2 = fold(v2, load(p + 2 * B));
      v3 = fold(v3, load(p + 3 * B));
    }
    write(out + i, v0);
    write(out + i + B, v1);
    write(out + i + 2 * B, v2);
    write(out + i + 3 * B, v3);
  }
  while (i < n) {
    if (i + B > n) i = n - B;
    V v = load(rows[0] + i);
    for (size_t r = 1; r < count; ++r) v = fold(v, load(rows[r] + i));
    write(out + i, v);
    i += B;
  }
}

// out[i] = the extreme of src[i + t * step] over t < len, for i < n (n at least B; the last
// block may overlap the one before).
template <bool kMin, size_t B>
inline __attribute__((always_inline)) void RunExtremeBody(uint8_t* out, const uint8_t* src, size_t step, size_t len,
                                                          size_t n) {
  MORPH_VECTOR_OPS(B);
  size_t i = 0;
  for (; i + 2 * B <= n; i += 2 * B) {
    const uint8_t* p = src + i;
    // A row is read here first, from memory: ask for it a little ahead.
    __builtin_prefetch(p + 1024);
    __builtin_prefetch(p + 1024 + 64);
    V v0 = load(p), v1 = load(p + B);
    for (size_t t = 1; t < len; ++t) {
      p += step;
      v0 = fold(v0, load(p));
      v1 = fold(v1, load(p + B));
    }
    store(out + i, v0);
    store(out + i + B, v1);
  }
  while (i < n) {
    if (i + B > n) i = n - B;
    const uint8_t* p = src + i;
    V v = load(p);
    for (size_t t = 1; t < len; ++t) v = fold(v, load(p += step));
    store(out + i, v);
    i += B;
  }
}

// Two output rows whose windows share all rows but their first and last: the shared extreme
// once, then the first row written as FoldWriteBody does and the second row's extremes kept in
// `next`. n at least B; the last block may overlap the one before.
template <bool kMin, size_t B>
inline __attribute__((always_inline)) void FoldPairBody(uint8_t* out, uint8_t* next, const uint8_t* const* rows,
                                                        size_t count, const uint8_t* first, const uint8_t* last,
                                                        uint8_t keep, size_t n) {
  MORPH_VECTOR_OPS(B);
  const V k = V{} + keep;
  auto finish = [&](size_t i, V c) {
    const V v = fold(c, load(first + i));
    store(out + i, v != k ? v : load(out + i));
    store(next + i, fold(c, load(last + i)));
  };
  size_t i = 0;
  for (; i + 2 * B <= n; i += 2 * B) {
    V c0 = load(rows[0] + i), c1 = load(rows[0] + i + B);
    for (size_t r = 1; r < count; ++r) {
      c0 = fold(c0, load(rows[r] + i));
      c1 = fold(c1, load(rows[r] + i + B));
    }
    finish(i, c0);
    finish(i + B, c1);
  }
  while (i < n) {
    if (i + B > n) i = n - B;
    V c = load(rows[0] + i);
    for (size_t r = 1; r < count; ++r) c = fold(c, load(rows[r] + i));
    finish(i, c);
    i += B;
  }
}

template <bool kMin>
inline __attribute__((always_inline)) void CombineBody(uint8_t* acc, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] = kMin ? std::min(a[i], b[i]) : std::max(a[i], b[i]);
}

// Each body at three levels: plain (vectors of 32 bytes in general registers), AVX2 and AVX-512;
// the AVX-512 variants hand rows shorter than one of their vectors to the AVX2 ones.
template <bool kMin>
void FoldWritePlain(uint8_t* out, const uint8_t* const* rows, size_t count, uint8_t keep, size_t n) {
  FoldWriteBody<kMin, 32>(out, rows, count, keep, n);
}
template <bool kMin>
MORPH_AVX2 void FoldWriteAvx2(uint8_t* out, const uint8_t* const* rows, size_t count, uint8_t keep, size_t n) {
  FoldWriteBody<kMin, 32>(out, rows, count, keep, n);
}
template <bool kMin>
MORPH_AVX512 void FoldWriteAvx512(uint8_t* out, const uint8_t* const* rows, size_t count, uint8_t keep, size_t n) {
  if (n < 64) return FoldWriteAvx2<kMin>(out, rows, count, keep, n);
  FoldWriteBody<kMin, 64>(out, rows, count, keep, n);
}
template <bool kMin>
void RunExtremePlain(uint8_t* out, const uint8_t* src, size_t step, size_t len, size_t n) {
  RunExtremeBody<kMin, 32>(out, src, step, len, n);
}
template <bool kMin>
MORPH_AVX2 void RunExtremeAvx2(uint8_t* out, const uint8_t* src, size_t step, size_t len, size_t n) {
  RunExtremeBody<kMin, 32>(out, src, step, len, n);
}
// The same in registers for runs whose taps all lie within 64 bytes of the first: each byte's
// extreme over its run is built by doubling, min(v(p), v(p + s)) for shifts of 1, 2, 4 ... taps,
// then one shift for the rest of the run, the shifted vectors taken from two neighbouring ones by
// byte permutes. One load a vector instead of one per tap; for runs longer than 8 taps the loads
// measured faster. The source is read up to byte n + (len - 1) × step, never further.
template <bool kMin>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void RunExtremeShifts(uint8_t* out, const uint8_t* src,
                                                                             size_t step, size_t len, size_t n) {
  __m512i shift[8];
  int levels = 0;
  size_t covered = 1;
  const __m512i lanes = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                        43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
                                        23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (; covered * 2 <= len; covered *= 2) shift[levels++] = _mm512_add_epi8(lanes, _mm512_set1_epi8(char(covered * step)));
  if (covered < len) shift[levels++] = _mm512_add_epi8(lanes, _mm512_set1_epi8(char((len - covered) * step)));
  const size_t end = n + (len - 1) * step;  // bytes of the source that are read
  for (size_t i = 0;; i += 64) {
    if (i + 64 > n) i = n - 64;
    const size_t rest = end - (i + 64);
    const __mmask64 tail = rest >= 64 ? ~__mmask64(0) : (__mmask64(1) << rest) - 1;
    __m512i lo = _mm512_loadu_si512(src + i), hi = _mm512_maskz_loadu_epi8(tail, src + i + 64);
    for (int l = 0; l + 1 < levels; ++l) {
      const __m512i a = _mm512_permutex2var_epi8(lo, shift[l], hi);
      const __m512i b = _mm512_permutex2var_epi8(hi, shift[l], hi);  // bytes past the run are not used
      lo = kMin ? _mm512_min_epu8(lo, a) : _mm512_max_epu8(lo, a);
      hi = kMin ? _mm512_min_epu8(hi, b) : _mm512_max_epu8(hi, b);
    }
    const __m512i a = _mm512_permutex2var_epi8(lo, shift[levels - 1], hi);
    lo = kMin ? _mm512_min_epu8(lo, a) : _mm512_max_epu8(lo, a);
    _mm512_storeu_si512(out + i, lo);
    if (i + 64 == n) break;
  }
}

template <bool kMin>
MORPH_AVX512 void RunExtremeAvx512(uint8_t* out, const uint8_t* src, size_t step, size_t len, size_t n) {
  if (n < 64) return RunExtremeAvx2<kMin>(out, src, step, len, n);
  if (len >= 2 && len <= 8 && (len - 1) * step <= 64) return RunExtremeShifts<kMin>(out, src, step, len, n);
  RunExtremeBody<kMin, 64>(out, src, step, len, n);
}
template <bool kMin>
void FoldPairPlain(uint8_t* out, uint8_t* next, const uint8_t* const* rows, size_t count, const uint8_t* first,
                   const uint8_t* last, uint8_t keep, size_t n) {
  FoldPairBody<kMin, 32>(out, next, rows, count, first, last, keep, n);
}
template <bool kMin>
MORPH_AVX2 void FoldPairAvx2(uint8_t* out, uint8_t* next, const uint8_t* const* rows, size_t count,
                             const uint8_t* first, const uint8_t* last, uint8_t keep, size_t n) {
  FoldPairBody<kMin, 32>(out, next, rows, count, first, last, keep, n);
}
template <bool kMin>
MORPH_AVX512 void FoldPairAvx512(uint8_t* out, uint8_t* next, const uint8_t* const* rows, size_t count,
                                 const uint8_t* first, const uint8_t* last, uint8_t keep, size_t n) {
  if (n < 64) return FoldPairAvx2<kMin>(out, next, rows, count, first, last, keep, n);
  FoldPairBody<kMin, 64>(out, next, rows, count, first, last, keep, n);
}
template <bool kMin>
void CombinePlain(uint8_t* acc, const uint8_t* a, const uint8_t* b, size_t n) {
  CombineBody<kMin>(acc, a, b, n);
}
template <bool kMin>
MORPH_AVX2 void CombineAvx2(uint8_t* acc, const uint8_t* a, const uint8_t* b, size_t n) {
  CombineBody<kMin>(acc, a, b, n);
}
template <bool kMin>
MORPH_AVX512 void CombineAvx512(uint8_t* acc, const uint8_t* a, const uint8_t* b, size_t n) {
  CombineBody<kMin>(acc, a, b, n);
}

template <bool kMin>
struct RowOps {
  void (*combine)(uint8_t*, const uint8_t*, const uint8_t*, size_t);
  void (*foldWrite)(uint8_t*, const uint8_t* const*, size_t, uint8_t, size_t);
  void (*runExtreme)(uint8_t*, const uint8_t*, size_t, size_t, size_t);
  void (*foldPair)(uint8_t*, uint8_t*, const uint8_t* const*, size_t, const uint8_t*, const uint8_t*, uint8_t, size_t);
};

template <bool kMin>
RowOps<kMin> ChooseRowOps() {
  if (imaging::UseAvx512())
    return {CombineAvx512<kMin>, FoldWriteAvx512<kMin>, RunExtremeAvx512<kMin>, FoldPairAvx512<kMin>};
  if (imaging::UseAvx2()) return {CombineAvx2<kMin>, FoldWriteAvx2<kMin>, RunExtremeAvx2<kMin>, FoldPairAvx2<kMin>};
  return {CombinePlain<kMin>, FoldWritePlain<kMin>, RunExtremePlain<kMin>, FoldPairPlain<kMin>};
}

// Running extremes of the source rows a band has reached, kept by each thread between rows: the
// rows of a band come in order, so each new output row adds one source row.
struct RunRows {
  uint64_t pass = 0;
  int64_t lastY = -2;
  std::vector<uint8_t> ext, a, b;
  std::vector<const uint8_t*> rows;
};
std::atomic<uint64_t> g_morphPasses{0};

// Per-thread rows of a rectangular element (see RectMorph).
struct RectRows {
  uint64_t pass = 0;
  int64_t lastY = -2, extended = -2, nextY = -2;
  std::vector<uint8_t> storage;
  uint8_t* base = nullptr;
  size_t pitch = 0;
  std::vector<const uint8_t*> rows;
};

// An element that is one run of the same columns in each of a band of consecutive rows is
// separable: the extreme along each source row once, then across the rows. Rows of run extremes
// are kept aligned, so the fold across rows reads whole vectors.
bool IsRectangle(const std::vector<Run>& runs) {
  if (runs.empty() || runs.front().len > 32) return false;
  for (size_t i = 1; i < runs.size(); ++i)
    if (runs[i].dx != runs[0].dx || runs[i].len != runs[0].len || runs[i].dy != runs[i - 1].dy + 1) return false;
  return true;
}

// Output rows go in pairs where they can (see FoldPairBody): one more row of run extremes is
// kept, and the rows are read one row further ahead.
bool RectPairs(const std::vector<Run>& runs, size_t rowBytes) {
  return runs.back().dy >= 0 && runs.size() >= 2 && rowBytes >= 32;
}

template <bool kMin>
void RectMorph(imaging::InPlaceRows& rows, const std::vector<Run>& runs, int64_t W, int64_t H, size_t ch,
               const RowOps<kMin>& ops) {
  const uint8_t ident = kMin ? 255 : 0;
  const int64_t dx = runs.front().dx, len = runs.front().len, dyLo = runs.front().dy, dyHi = runs.back().dy;
  const size_t span = runs.size(), rowBytes = size_t(W) * ch;
  const bool pairs = RectPairs(runs, rowBytes);
  const size_t ring = span + 1;
  // Bytes whose taps all fall inside the row.
  const size_t inLo = size_t(std::clamp<int64_t>(-dx, 0, W)) * ch;
  const size_t inHi = std::max(inLo, size_t(std::clamp<int64_t>(W - dx - len + 1, 0, W)) * ch);
  const uint64_t id = ++g_morphPasses;
  rows.Run(
      [&](size_t y, const auto& source, uint8_t* out) {
        thread_local RectRows cache;
        RectRows& m = cache;
        auto extend = [&](int64_t sy) {
          if (sy < 0 || sy >= H) return;
          const uint8_t* src = source(size_t(sy));
          uint8_t* h = m.base + (size_t(sy) % ring) * m.pitch;
          auto scalar = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
              const int64_t x = int64_t(i / ch);
              const size_t c = i % ch;
              uint8_t v = ident;
              for (int64_t t = std::max<int64_t>(0, -(x + dx)); t < len && x + dx + t < W; ++t) {
                const uint8_t s = src[size_t(x + dx + t) * ch + c];
                v = kMin ? std::min(v, s) : std::max(v, s);
              }
              h[i] = v;
            }
          };
          if (inHi - inLo >= 32) {
            scalar(0, inLo);
            ops.runExtreme(h + inLo, src + int64_t(inLo) + dx * int64_t(ch), ch, size_t(len), inHi - inLo);
            scalar(inHi, rowBytes);
          } else {
            scalar(0, rowBytes);
          }
        };
        const int64_t yy = int64_t(y);
        if (m.pass != id || m.lastY + 1 != yy) {
          m.pass = id;
          m.pitch = (rowBytes + 63) & ~size_t(63);
          m.storage.resize((ring + 1) * m.pitch + 64);
          m.base = m.storage.data() + ((64 - reinterpret_cast<uintptr_t>(m.storage.data()) % 64) % 64);
          m.extended = yy + dyLo - 1;
          m.nextY = -2;
        }
        m.lastY = yy;
        uint8_t* next = m.base + ring * m.pitch;
        if (m.nextY == yy) {  // computed with the row before
          const uint8_t* kept[1] = {next};
          return ops.foldWrite(out, kept, 1, ident, rowBytes);
        }
        // Both rows of a pair need their whole windows inside the image.
        const bool pair = pairs && yy + dyLo >= 0 && yy + dyHi + 1 < H;
        for (const int64_t to = yy + dyHi + (pair ? 1 : 0); m.extended < to;) extend(++m.extended);
        auto at = [&](int64_t sy) { return m.base + (size_t(sy) % ring) * m.pitch; };
        m.rows.clear();
        if (pair) {
          for (int64_t sy = yy + dyLo + 1; sy <= yy + dyHi; ++sy) m.rows.push_back(at(sy));
          ops.foldPair(out, next, m.rows.data(), m.rows.size(), at(yy + dyLo), at(yy + dyHi + 1), ident, rowBytes);
          m.nextY = yy + 1;
          return;
        }
        for (int64_t sy = std::max<int64_t>(0, yy + dyLo); sy <= std::min(H - 1, yy + dyHi); ++sy) m.rows.push_back(at(sy));
        if (!m.rows.empty()) ops.foldWrite(out, m.rows.data(), m.rows.size(), ident, rowBytes);
      },
      dyHi < 0);
}

template <bool kMin>
bool Morph(PackedDib* image, unsigned bits, const int32_t* offsets, int count, int passes) {
  if (!image || image->biBitCount != bits || image->biWidth <= 0 || image->biHeight <= 0) return false;
  if (count < 0 || (count > 0 && !offsets)) return false;
  if (passes <= 0) return true;
  const int64_t W = image->biWidth, H = image->biHeight;
  const size_t ch = bits / 8, stride = image->Stride(), rowBytes = size_t(W) * ch;
  const uint8_t ident = kMin ? 255 : 0;
  const std::vector<Run> runs = Runs(offsets, count, W, H);
  int64_t pad = 0, dyLo = 0, dyHi = 0;
  std::vector<int64_t> lengths;
  for (const Run& r : runs) {
    pad = std::max({pad, -r.dx, r.dx + r.len - 1});
    dyLo = std::min(dyLo, r.dy);
    dyHi = std::max(dyHi, r.dy);
    if (std::find(lengths.begin(), lengths.end(), r.len) == lengths.end()) lengths.push_back(r.len);
  }
  imaging::InPlaceRows rows;
  if (!rows.Prepare(image->Bits(), stride, size_t(H), 0, size_t(H), size_t(-dyLo), size_t(dyHi))) return false;
  if (runs.empty()) return true;  // no tap ever lands inside: every result is the start value
  std::sort(lengths.begin(), lengths.end());
  const size_t padded = size_t(W + 2 * pad) * ch, lead = size_t(pad) * ch, span = size_t(dyHi - dyLo + 1);
  std::vector<int> slotOf(size_t(lengths.back()) + 1, -1);
  for (size_t i = 0; i < lengths.size(); ++i) slotOf[size_t(lengths[i])] = int(i);
  const RowOps<kMin> ops = ChooseRowOps<kMin>();
  if (IsRectangle(runs)) {
    if (RectPairs(runs, rowBytes) &&
        !rows.Prepare(image->Bits(), stride, size_t(H), 0, size_t(H), size_t(-dyLo), size_t(dyHi + 1)))
      return false;
    for (int pass = 0; pass < passes; ++pass) RectMorph<kMin>(rows, runs, W, H, ch, ops);
    return true;
  }

  for (int pass = 0; pass < passes; ++pass) {
    const uint64_t id = ++g_morphPasses;
    rows.Run([&](size_t y, const auto& source, uint8_t* out) {
      thread_local RunRows cache;
      RunRows& m = cache;
      // The extremes of every run length along source row sy, in its slot of the ring.
      auto extend = [&](int64_t sy) {
        if (sy < 0 || sy >= H) return;
        const uint8_t* src = source(size_t(sy));
        std::memset(m.a.data(), ident, lead);
        std::memcpy(m.a.data() + lead, src, rowBytes);
        std::memset(m.a.data() + lead + rowBytes, ident, padded - lead - rowBytes);
        // a holds runs of length p (a power of two), built by doubling.
        int64_t p = 1;
        for (size_t li = 0; li < lengths.size(); ++li) {
          const int64_t L = lengths[li];
          while (p * 2 <= L) {
            const size_t shift = size_t(p) * ch;
            ops.combine(m.b.data(), m.a.data(), m.a.data() + shift, padded - shift);
            std::fill(m.b.begin() + std::ptrdiff_t(padded - shift), m.b.end(), ident);
            m.a.swap(m.b);
            p *= 2;
          }
          uint8_t* dst = m.ext.data() + ((size_t(sy) % span) * lengths.size() + li) * padded;
          const size_t shift = size_t(L - p) * ch;
          ops.combine(dst, m.a.data(), m.a.data() + shift, padded - shift);
          std::fill(dst + (padded - shift), dst + padded, ident);
        }
      };
      const int64_t yy = int64_t(y);
      if (m.pass != id || m.lastY + 1 != yy) {
        m.pass = id;
        m.ext.resize(span * lengths.size() * padded);
        m.a.resize(padded);
        m.b.resize(padded);
        for (int64_t sy = yy + dyLo; sy < yy + dyHi; ++sy) extend(sy);
      }
      extend(yy + dyHi);
      m.lastY = yy;
      m.rows.clear();
      for (const Run& r : runs) {
        const int64_t sy = yy + r.dy;
        if (sy < 0 || sy >= H) continue;
        m.rows.push_back(m.ext.data() + ((size_t(sy) % span) * lengths.size() + size_t(slotOf[size_t(r.len)])) * padded +
                         lead + r.dx * int64_t(ch));
      }
      if (!m.rows.empty()) ops.foldWrite(out, m.rows.data(), m.rows.size(), ident, rowBytes);
    }, dyHi < 0);
  }
  return true;
}

const ConvolutionKernel* Named(const char16_t* name) { return BuiltinKernelByName(name); }

}  // namespace

bool DibErode8(PackedDib* image, const int32_t* offsets, int count, int passes) {
  return Morph<true>(image, 8, offsets, count, passes);
}
bool DibDilate8(PackedDib* image, const int32_t* offsets, int count, int passes) {
  return Morph<false>(image, 8, offsets, count, passes);
}
bool DibErode24(PackedDib* image, const int32_t* offsets, int count, int passes) {
  return Morph<true>(image, 24, offsets, count, passes);
}
bool DibDilate24(PackedDib* image, const int32_t* offsets, int count, int passes) {
  return Morph<false>(image, 24, offsets, count, passes);
}
bool DibErode8ByKernel(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return k && DibErode8(image, k->offsets, k->count, passes);
}
bool DibDilate8ByKernel(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return k && DibDilate8(image, k->offsets, k->count, passes);
}
bool DibErode24ByKernel(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return k && DibErode24(image, k->offsets, k->count, passes);
}
bool DibDilate24ByKernel(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return k && DibDilate24(image, k->offsets, k->count, passes);
}
bool DibOpening8(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return DibErode8ByKernel(image, k, passes) && DibDilate8ByKernel(image, k, passes);
}
bool DibOpening24(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return DibErode24ByKernel(image, k, passes) && DibDilate24ByKernel(image, k, passes);
}
bool DibClosing8(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return DibDilate8ByKernel(image, k, passes) && DibErode8ByKernel(image, k, passes);
}
bool DibClosing24(PackedDib* image, const ConvolutionKernel* k, int passes) {
  return DibDilate24ByKernel(image, k, passes) && DibErode24ByKernel(image, k, passes);
}

namespace {

bool IsGrey8(const PackedDib* image) {
  return image && image->biBitCount == 8 && image->biWidth > 0 && image->biHeight > 0;
}

// sign +1: dilation, mirrored taps, maximum of value + weight; -1: erosion, minimum of value - weight.
bool GreyWeighted(PackedDib* image, const int32_t* offsets, const int32_t* weights, int count, int sign) {
  if (!IsGrey8(image) || count < 0 || (count > 0 && (!offsets || !weights))) return false;
  const int64_t W = image->biWidth, H = image->biHeight;
  const size_t stride = image->Stride();
  Scratch copy(image->PixelBytes());
  if (!copy) return false;
  std::memcpy(copy.get(), image->Bits(), image->PixelBytes());
  const bool dilate = sign > 0;
  imaging::ForEachRowBand(size_t(H), kBand, [&](size_t y0, size_t y1) {
    std::vector<uint8_t> acc{};
    acc.resize(size_t(W));
    for (size_t y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), dilate ? 0 : 255);
      for (int t = 0; t < count; ++t) {
        const int64_t dx = dilate ? -offsets[2 * t] : offsets[2 * t];
        const int64_t dy = dilate ? -offsets[2 * t + 1] : offsets[2 * t + 1];
        const int64_t sy = int64_t(y) + dy;
        if (sy < 0 || sy >= H) continue;
        const uint8_t w = uint8_t(weights[t] * sign);
        const uint8_t* src = copy.get() + size_t(sy) * stride;
        const int64_t x0 = std::max<int64_t>(0, -dx), x1 = std::min<int64_t>(W, W - dx);
        for (int64_t x = x0; x < x1; ++x) {
          const uint8_t v = uint8_t(src[x + dx] + w);
          acc[size_t(x)] = dilate ? std::max(acc[size_t(x)], v) : std::min(acc[size_t(x)], v);
        }
      }
      std::memcpy(image->Bits() + y * stride, acc.data(), size_t(W));
    }
  });
  return true;
}

}  // namespace

bool DibGreyDilateWeighted(PackedDib* image, const int32_t* offsets, const int32_t* weights, int count) {
  return GreyWeighted(image, offsets, weights, count, 1);
}
bool DibGreyErodeWeighted(PackedDib* image, const int32_t* offsets, const int32_t* weights, int count) {
  return GreyWeighted(image, offsets, weights, count, -1);
}

bool DibMorphGradient(PackedDib* image, const ConvolutionKernel* k) {
  if (!IsGrey8(image) || !k) return false;
  PackedDib* copy = PackedDib::Copy(image);
  if (!copy) return false;
  // Work on a second copy so a failure leaves the image as it was.
  PackedDib* dilated = PackedDib::Copy(image);
  bool ok = dilated && DibGreyDilateWeighted(dilated, k->offsets, k->weights, k->count) &&
            DibGreyErodeWeighted(copy, k->offsets, k->weights, k->count) && DibSubtract(dilated, copy);
  if (ok) std::memcpy(image->Bits(), dilated->Bits(), image->PixelBytes());
  PackedDib::Free(dilated);
  PackedDib::Free(copy);
  return ok;
}

bool DibSubtract(PackedDib* a, const PackedDib* b) {
  if (!IsGrey8(a) || !IsGrey8(b) || a->biWidth != b->biWidth || a->biHeight != b->biHeight) return false;
  const size_t W = size_t(a->biWidth);
  for (int64_t y = 0; y < a->biHeight; ++y) {
    uint8_t* ra = imaging::StoredRow(a, size_t(y));
    const uint8_t* rb = imaging::StoredRow(b, size_t(y));
    for (size_t x = 0; x < W; ++x) ra[x] = ra[x] > rb[x] ? uint8_t(ra[x] - rb[x]) : 0;
  }
  return true;
}

bool DibThreshold8(PackedDib* image, int level) {
  if (!IsGrey8(image)) return false;
  const uint8_t t = uint8_t(level * 255 / 100);
  const size_t W = size_t(image->biWidth);
  for (int64_t y = 0; y < image->biHeight; ++y) {
    uint8_t* row = imaging::StoredRow(image, size_t(y));
    for (size_t x = 0; x < W; ++x) row[x] = row[x] > t ? 255 : 0;
  }
  return true;
}

namespace {

inline __attribute__((always_inline)) void MinDistanceBody(int32_t* d, const int32_t* q, int32_t add, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = std::min(d[i], q[i] + add);
}
__attribute__((target("avx2"))) void MinDistanceAvx2(int32_t* d, const int32_t* q, int32_t add, size_t n) {
  MinDistanceBody(d, q, add, n);
}
void MinDistancePlain(int32_t* d, const int32_t* q, int32_t add, size_t n) { MinDistanceBody(d, q, add, n); }

// Squared row distances of the source rows a band has reached (see RunRows).
struct SquareRows {
  uint64_t pass = 0;
  int64_t lastY = -2;
  std::vector<int32_t> q, c1, d;
};

}  // namespace

bool DibDistanceTransform(PackedDib* image) {
  if (!IsGrey8(image)) return false;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), stride = image->Stride();
  // Column pass: d = min over i of q[y + i] + i². Only d below 26² changes the result, and
  // candidates with i² at or above d never win, so 25 rows each side are enough.
  constexpr int64_t kReach = 25;
  constexpr size_t kSpan = 2 * kReach + 1;
  constexpr int32_t kCap = 26 * 26;
  imaging::InPlaceRows rows;
  if (!rows.Prepare(image->Bits(), stride, H, 0, H, kReach, kReach)) return false;
  const int m = int(std::sqrt(double(W)));
  auto minDistance = imaging::UseAvx2() ? MinDistanceAvx2 : MinDistancePlain;
  const uint64_t id = ++g_morphPasses;
  rows.Run([&](size_t y, const auto& source, uint8_t* out) {
    thread_local SquareRows cache;
    SquareRows& s = cache;
    // Row pass of source row r: run lengths from the nearest background pixel along the row,
    // counted wide and saturated at 255 (every result from 26 pixels on is 255 anyway).
    auto squares = [&](int64_t r) {
      if (r < 0 || r >= int64_t(H)) return;
      const uint8_t* row = source(size_t(r));
      int32_t* q = s.q.data() + (size_t(r) % kSpan) * W;
      int32_t c = m;
      for (size_t x = 0; x < W; ++x) {
        c = row[x] == 0 ? 0 : c + 1;
        s.c1[x] = c;
      }
      c = m;
      for (size_t x = W; x-- > 0;) {
        c = row[x] == 0 ? 0 : c + 1;
        int32_t v = std::min(std::min(s.c1[x], c), 255);
        q[x] = v * v;
      }
    };
    const int64_t yy = int64_t(y);
    if (s.pass != id || s.lastY + 1 != yy) {
      s.pass = id;
      s.q.resize(kSpan * W);
      s.c1.resize(W);
      s.d.resize(W);
      for (int64_t r = yy - kReach; r < yy + kReach; ++r) squares(r);
    }
    squares(yy + kReach);
    s.lastY = yy;
    auto q = [&](int64_t r) { return s.q.data() + (size_t(r) % kSpan) * W; };
    const int32_t* qy = q(yy);
    for (size_t x = 0; x < W; ++x) s.d[x] = std::min(qy[x], kCap);
    for (int64_t i = 1; i <= kReach; ++i) {
      if (yy + i < int64_t(H)) minDistance(s.d.data(), q(yy + i), int32_t(i * i), W);
      if (yy - i >= 0) minDistance(s.d.data(), q(yy - i), int32_t(i * i), W);
    }
    for (size_t x = 0; x < W; ++x) {
      if (qy[x] == 0) {
        out[x] = 0;
        continue;
      }
      int v = int(std::sqrt(double(s.d[x]))) * 10;
      out[x] = uint8_t(v > 255 ? 255 : v);
    }
  });
  return true;
}

namespace {

// Background-to-object changes once round P2, P3, ..., P9, P2 of the pixel at (x, y), stored rows.
inline int Transitions(const uint8_t* s, size_t stride, size_t x, size_t y) {
  const uint8_t* up = s + (y + 1) * stride;
  const uint8_t* mid = s + y * stride;
  const uint8_t* down = s + (y - 1) * stride;
  const int p[9] = {up[x] == 0,   up[x + 1] == 0,   mid[x + 1] == 0, down[x + 1] == 0, down[x] == 0,
                    down[x - 1] == 0, mid[x - 1] == 0, up[x - 1] == 0, up[x] == 0};
  int a = 0;
  for (int i = 0; i < 8; ++i) a += (p[i] == 0 && p[i + 1] == 1);
  return a;
}

}  // namespace

bool DibSkeleton(PackedDib* image, int level) {
  if (!IsGrey8(image)) return false;
  PackedDib::InvertBytes(image);
  DibThreshold8(image, level);
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), stride = image->Stride();
  Scratch snap(image->PixelBytes());
  if (!snap) return false;
  uint8_t* s = snap.get();
  std::memcpy(s, image->Bits(), image->PixelBytes());
  if (W >= 5 && H >= 5) {
    for (;;) {
      bool deleted = false;
      for (size_t y = 2; y + 2 < H; ++y) {
        const uint8_t* up = s + (y + 1) * stride;
        const uint8_t* mid = s + y * stride;
        const uint8_t* down = s + (y - 1) * stride;
        uint8_t* out = image->Bits() + y * stride;
        for (size_t x = 2; x + 2 < W; ++x) {
          if (mid[x] != 0) continue;  // objects are 0 here
          const int p2 = up[x] == 0, p3 = up[x + 1] == 0, p4 = mid[x + 1] == 0, p5 = down[x + 1] == 0;
          const int p6 = down[x] == 0, p7 = down[x - 1] == 0, p8 = mid[x - 1] == 0, p9 = up[x - 1] == 0;
          const int b = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
          if (b < 2 || b > 6) continue;
          if (Transitions(s, stride, x, y) != 1) continue;
          if (p2 * p4 * p8 != 0 && Transitions(s, stride, x, y + 1) == 1) continue;
          if (p2 * p4 * p6 != 0 && Transitions(s, stride, x + 1, y) == 1) continue;
          out[x] = 255;
          deleted = true;
        }
      }
      if (!deleted) break;
      std::memcpy(s, image->Bits(), image->PixelBytes());
    }
  }
  PackedDib::InvertBytes(image);
  return true;
}

bool DibMorphologyFilter(PackedDib* image, int bitCount, int passes, int strength, int kind, int sizeIndex,
                         int operation, int level) {
  if (!image || (bitCount != 8 && bitCount != 24) || image->biBitCount != bitCount) return false;
  static const char16_t* const elements[] = {u"Square 2x2", u"Row 3x1",    u"Colomn 1x3",  u"Cross 3x3",
                                             u"Circle 5x5", u"Circle 7x7", u"Circle 11x11"};
  const bool grey = bitCount == 8;
  auto sized = [&](const char16_t* const names[3]) -> const ConvolutionKernel* {
    return sizeIndex >= 0 && sizeIndex <= 2 ? Named(names[sizeIndex]) : nullptr;
  };
  if (operation >= 0 && operation <= 3) {
    if (kind < 0 || kind > 6) return false;
    const ConvolutionKernel* e = Named(elements[kind]);
    switch (operation) {
      case 0: return grey ? DibErode8ByKernel(image, e, passes) : DibErode24ByKernel(image, e, passes);
      case 1: return grey ? DibDilate8ByKernel(image, e, passes) : DibDilate24ByKernel(image, e, passes);
      case 2: return grey ? DibOpening8(image, e, passes) : DibOpening24(image, e, passes);
      default: return grey ? DibClosing8(image, e, passes) : DibClosing24(image, e, passes);
    }
  }
  static const char16_t* const tophat[3] = {u"tophat 3x3", u"tophat 5x5", u"tophat 7x7"};
  static const char16_t* const well[3] = {u"well 3x3", u"well 5x5", u"well 7x7"};
  static const char16_t* const square[3] = {u"Square 3x3", u"Square 5x5", u"Square 7x7"};
  switch (operation) {
    case 4: {
      const ConvolutionKernel* k = sized(tophat);
      return k && DibConvolve(image, k, passes, strength);
    }
    case 5: {
      const ConvolutionKernel* k = sized(well);
      return k && DibConvolve(image, k, passes, strength);
    }
    case 6: {
      const ConvolutionKernel* k = sized(square);
      return grey && k && DibMorphGradient(image, k);
    }
    case 7: {
      if (!grey) return false;
      // Binarise a copy first, so that a failed map leaves the image as it was.
      PackedDib* work = PackedDib::Copy(image);
      bool ok = work && DibThreshold8(work, level) && DibDistanceTransform(work);
      if (ok) std::memcpy(image->Bits(), work->Bits(), image->PixelBytes());
      PackedDib::Free(work);
      return ok;
    }
    case 8: return grey && DibSkeleton(image, level);
    case 9: return grey;
    default: return false;
  }
}
