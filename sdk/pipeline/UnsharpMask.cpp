#include "sdk/pipeline/UnsharpMask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
// GCC 12 reports the undefined upper halves inside its AVX-512 headers as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#include <type_traits>
#include <vector>

#include "platform/ipp/Ipp.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/SimdKernels.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/StageState.h"
#include "sdk/base/DeviceModel.h"

void PlGaussWeights(double* w, int k) {
  static const double k3[] = {0.25, 0.5, 0.25};
  static const double k5[] = {0.0625, 0.25, 0.375, 0.25, 0.0625};
  static const double k7[] = {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125};
  if (k == 1) {
    w[0] = 1;
  } else if (k == 3) {
    std::copy(k3, k3 + 3, w);
  } else if (k == 5) {
    std::copy(k5, k5 + 5, w);
  } else if (k == 7) {
    std::copy(k7, k7 + 7, w);
  } else {
    const double c = (k - 1) * 0.5, sigma = (c - 1) * 0.3 + 0.8;
    for (int i = 0; i < k; ++i) w[i] = std::exp(-(i - c) * (i - c) / (2 * sigma * sigma));
  }
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += w[i];
  for (int i = 0; i < k; ++i) w[i] *= 1 / sum;
}

namespace {

constexpr int kMaxKernel = 21;  // radius 10

// One output sample of a line of n samples, step apart: the kernel cut at the line's ends and
// renormalised.
template <typename T>
inline T BlurAt(const T* in, int n, size_t step, const double* w, int e, int j) {
  const int t0 = std::max(-e, -j), t1 = std::min(e, n - 1 - j);
  double sum = 0, wsum = 0;
  for (int t = t0; t <= t1; ++t) {
    sum += in[(j + t) * step] * w[t + e];
    wsum += w[t + e];
  }
  return static_cast<T>(static_cast<long long>(sum / wsum + 0.5));
}

// One direction of the blur: n samples along a line, step apart in samples.
template <typename T>
void BlurLine(const T* in, T* out, int n, size_t step, const double* w, int e) {
  for (int j = 0; j < n; ++j) out[j * step] = BlurAt(in, n, step, w, e, j);
}

// Horizontal pass of the interior of a row whose samples are all blurred: sample i sums
// in[i + t * ch] over the taps, in the order and with the weight sum of BlurAt, so the results
// match it; the averages lie in 0..max, so a 32-bit conversion truncates as the 64-bit one does.
template <typename T>
inline __attribute__((always_inline)) void RowInterior(const T* in, T* out, double* acc, size_t from, size_t to,
                                                       int ch, const double* w, int e, double wsum) {
  for (size_t i = from; i < to; ++i) acc[i] = 0;
  for (int t = -e; t <= e; ++t) {
    const T* shifted = in + ptrdiff_t(t) * ch;
    const double wt = w[t + e];
    for (size_t i = from; i < to; ++i) acc[i] += shifted[i] * wt;
  }
  for (size_t i = from; i < to; ++i) out[i] = static_cast<T>(static_cast<int32_t>(acc[i] / wsum + 0.5));
}

// Vertical pass of one output row: acc holds the sums of the row's samples over rows t0..t1,
// added in the order BlurAt adds them.
template <typename T>
inline __attribute__((always_inline)) void ColumnRow(const T* mid, T* out, double* acc, size_t n, size_t stride,
                                                     int j, int t0, int t1, const double* w, int e, double wsum,
                                                     int ch, int samples) {
  for (size_t i = 0; i < n; ++i) acc[i] = 0;
  for (int t = t0; t <= t1; ++t) {
    const T* row = mid + size_t(j + t) * stride;
    const double wt = w[t + e];
    for (size_t i = 0; i < n; ++i) acc[i] += row[i] * wt;
  }
  T* o = out + size_t(j) * stride;
  if (samples == ch) {
    for (size_t i = 0; i < n; ++i) o[i] = static_cast<T>(static_cast<int32_t>(acc[i] / wsum + 0.5));
  } else {
    for (size_t i = 0; i < n; ++i)
      if (int(i % size_t(ch)) < samples) o[i] = static_cast<T>(static_cast<int32_t>(acc[i] / wsum + 0.5));
  }
}

// AVX-512 form of one blurred line: out[i] for i in [from, to) is the sum over the taps of
// taps[t][i] * w[t], added in tap order in double precision, divided by wsum and rounded half
// up, exactly as the plain passes compute it. With four samples per pixel and three filtered,
// the fourth sample is not written. 16 samples per step in two vectors of eight doubles.
#define NEMBRA_AVX512 __attribute__((target("avx512f,avx512bw")))
#define NEMBRA_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline))
template <typename T>
NEMBRA_AVX512 inline __attribute__((always_inline)) __m512d Widen(const T* p) {
  if constexpr (std::is_same_v<T, double>)
    return _mm512_loadu_pd(p);
  else if constexpr (sizeof(T) == 1)
    return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  else
    return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

template <typename T, typename S>
NEMBRA_AVX512 void TapsLine(const S* const* taps, const double* w, int count, double wsum, T* out, size_t from,
                            size_t to, bool skipFourth) {
  const __m512d sum = _mm512_set1_pd(wsum), half = _mm512_set1_pd(0.5);
  size_t i = from;
  for (; i + 16 <= to; i += 16) {
    __m512d a = _mm512_setzero_pd(), b = _mm512_setzero_pd();
    for (int t = 0; t < count; ++t) {
      const __m512d wt = _mm512_set1_pd(w[t]);
      a = _mm512_add_pd(a, _mm512_mul_pd(Widen(taps[t] + i), wt));
      b = _mm512_add_pd(b, _mm512_mul_pd(Widen(taps[t] + i + 8), wt));
    }
    const __m256i ra = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_div_pd(a, sum), half));
    const __m256i rb = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_div_pd(b, sum), half));
    const __m512i r = _mm512_inserti64x4(_mm512_castsi256_si512(ra), rb, 1);
    if constexpr (sizeof(T) == 1) {
      __m128i v = _mm512_cvtepi32_epi8(r);
      __m128i* dst = reinterpret_cast<__m128i*>(out + i);
      if (skipFourth)
        v = _mm_blendv_epi8(v, _mm_loadu_si128(dst), _mm_set1_epi32(int32_t(0xFF000000u)));
      _mm_storeu_si128(dst, v);
    } else {
      __m256i v = _mm512_cvtepi32_epi16(r);
      __m256i* dst = reinterpret_cast<__m256i*>(out + i);
      if (skipFourth)
        v = _mm256_blendv_epi8(v, _mm256_loadu_si256(dst), _mm256_set1_epi64x(int64_t(0xFFFF000000000000ull)));
      _mm256_storeu_si256(dst, v);
    }
  }
  for (; i < to; ++i) {
    if (skipFourth && (i & 3) == 3) continue;
    double acc = 0;
    for (int t = 0; t < count; ++t) acc += taps[t][i] * w[t];
    out[i] = static_cast<T>(static_cast<int32_t>(acc / wsum + 0.5));
  }
}

template <typename T>
NEMBRA_AVX512 void BlurPassesAvx512(const T* src, T* blurred, T* mid, double* row, int channels, int width,
                                    int height, const double* w, int e, int samples) {
  const size_t stride = PlOutStride<T>(width, channels), n = size_t(width) * channels;
  const bool skipFourth = samples != channels;  // colour samples of 4-sample pixels
  double full = 0;
  for (int t = -e; t <= e; ++t) full += w[t + e];
  const T* taps[kMaxKernel];
  const double* rowTaps[kMaxKernel];
  for (int y = 0; y < height; ++y) {
    const T* in = src + y * stride;
    T* out = mid + y * stride;
    for (int s = 0; s < samples; ++s)
      for (int j = 0; j < width; j = (j == e - 1 ? width - e : j + 1))
        if (j < e || j >= width - e) out[size_t(j) * channels + s] = BlurAt(in + s, width, channels, w, e, j);
    // The row's taps overlap: each sample becomes a double once (exactly), not once per tap.
    for (size_t i = 0; i < n; ++i) row[i] = in[i];
    for (int t = -e; t <= e; ++t) rowTaps[t + e] = row + ptrdiff_t(t) * channels;
    TapsLine(rowTaps, w, 2 * e + 1, full, out, size_t(e) * channels, size_t(width - e) * channels, skipFourth);
  }
  for (int j = 0; j < height; ++j) {
    const int t0 = std::max(-e, -j), t1 = std::min(e, height - 1 - j);
    double wsum = 0;
    for (int t = t0; t <= t1; ++t) wsum += w[t + e];
    for (int t = t0; t <= t1; ++t) taps[t - t0] = mid + size_t(j + t) * stride;
    TapsLine(taps, w + t0 + e, t1 - t0 + 1, wsum, blurred + size_t(j) * stride, 0, n, skipFourth);
  }
}

// 8-bit samples in single precision, with a proof of equality instead of the double sums.
// The taps are symmetric, so each output is w[e]*x0 + sum of w[e+t]*(x-t + xt): the pair sums
// are exact small integers, and the at most 2e+4 products and adds each round by at most 2^-16
// below 512.
// With the float weights' error on samples up to 255 and the whole kernel's weight sum differing
// from 1, that bounds the distance of the float sum from the exact quotient by `bound`. Where the
// float sum lies at least margin = 2 * bound from a half, the double sums (off by far less than
// 1e-9) round half up to the same integer as the float sum rounds to the nearest; the few other
// samples are summed in double exactly as the plain pass does.
struct SingleTaps {
  float w[kMaxKernel];
  float margin;
};

bool MakeSingleTaps(const double* w, int e, double full, SingleTaps& f) {
  double werr = 0;
  for (int t = 0; t <= 2 * e; ++t) {
    if (w[t] != w[2 * e - t]) return false;
    f.w[t] = static_cast<float>(w[t]);
    werr += std::fabs(double(f.w[t]) - w[t]);
  }
  const double bound = (e + 2) * std::ldexp(1.0, -15) + 255 * werr + 512 * std::fabs(full - 1) + 1e-9;
  f.margin = static_cast<float>(2 * bound);
  return f.margin < 1.0f / 64;
}

// The double sum of one sample over a whole kernel, as BlurAt forms it: taps[t] for t in 0..2e.
template <typename Get>
inline uint8_t ExactSample(Get get, const double* w, int e, double full) {
  double sum = 0;
  for (int t = 0; t <= 2 * e; ++t) sum += get(t) * w[t];
  return static_cast<uint8_t>(static_cast<int32_t>(sum / full + 0.5));
}

// Rounds 16 sums to the nearest integer (r, and in the low bits of `bits`); lanes whose sum lies
// within the margin of a half (where half up and the exact sum could differ) are reported in
// *unsure. Adding 1.5 * 2^23 rounds a float below 2^22 to an integer.
NEMBRA_AVX512 inline __attribute__((always_inline)) void RoundSure(__m512 acc, __m512 limit, __m512* r, __m512i* bits,
                                                                   __mmask16* unsure) {
  const __m512 magic = _mm512_set1_ps(12582912.0f);
  const __m512 t = _mm512_add_ps(acc, magic);
  *r = _mm512_sub_ps(t, magic);
  *bits = _mm512_castps_si512(t);
  *unsure = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(acc, *r)), limit, _CMP_GT_OQ);
}

// w[e]·centre + the sum over t of w[e+t]·pair(t), in three independent chains joined at the end, so
// that a step does not wait on one long chain of dependent multiply-adds. Every partial sum is
// non-negative and below 512, so each of the e + 3 roundings is at most 2^-16, within the bound
// of MakeSingleTaps.
template <int E, typename Pair>
NEMBRA_AVX512 inline __attribute__((always_inline)) __m512 TapSum(__m512 centre, const __m512* wv, Pair pair) {
  __m512 acc[3] = {_mm512_mul_ps(centre, wv[E]), _mm512_setzero_ps(), _mm512_setzero_ps()};
  for (int t = 1; t <= E; ++t) {
    const __m512 p = pair(t);
    acc[t % 3] = t < 3 ? _mm512_mul_ps(p, wv[E + t]) : _mm512_fmadd_ps(p, wv[E + t], acc[t % 3]);
  }
  if (E >= 2) acc[1] = _mm512_add_ps(acc[1], acc[2]);
  return E >= 1 ? _mm512_add_ps(acc[0], acc[1]) : acc[0];
}

// The combine, when it runs row by row behind the blur (source and destination apart).
struct UsmFuse {
  uint8_t* dst;
  int32_t amount, threshold;
};

// Both passes over column strips: within a strip, each row's horizontal results go as floats into
// a ring of 2e+2 strip rows, from which the vertical pass makes rows y - e - 1 and y - e together
// once row y is done: the two share 2e of their 2e+2 rows, each loaded once for both.
// Each ring row is written twice, to its slot and to the slot 2e+2 further on, so that the rows
// of every vertical step lie at fixed distances from the first: one pointer serves all taps
// instead of a pointer per row that spill out of the registers.
// One copy of the ring of a strip takes about half of a second-level cache (measured best against narrower
// and whole-row strips). The intermediate image keeps only the rows that the top and bottom rows'
// cut kernels read.
template <int E, int CH>
NEMBRA_AVX512 void BlurPassesSingle(const uint8_t* src, uint8_t* blurred, uint8_t* mid, int width, int height,
                                    const double* w, int samples, double full, const SingleTaps& f,
                                    const UsmFuse* fuse) {
  constexpr int e = E, k = 2 * e + 1, slots = k + 1, channels = CH;
  const size_t stride = PlOutStride<uint8_t>(width, channels), n = size_t(width) * channels;
  const size_t halo = size_t(e) * channels;
  // Strips of whole 32-sample steps of the combine.
  constexpr size_t strip = std::max<size_t>(64, 524288 / (4 * slots) / 32 * 32);
  constexpr int kFetchAhead = 3;
  // Row buffers padded by a vector or more, so that whole vectors may be read and written past
  // the strip's end; lanes past it are never stored in the output.
  // Every vector of the vertical pass and each horizontal centre lies on a 64-byte line: a load
  // across two lines costs two. The source sample at a horizontal centre is always halo more than a
  // multiple of 16 past the row buffer's first sample, which is placed to match.
  const size_t lead = (16 - halo % 16) % 16;
  const size_t rowLen = (lead + strip + 2 * halo + 128 + 15) / 16 * 16;
  constexpr size_t ringLen = strip + 16;
  thread_local std::vector<float> buffer;
  if (buffer.size() < rowLen + ringLen * 2 * slots + 16) buffer.resize(rowLen + ringLen * 2 * slots + 16);
  float* base = reinterpret_cast<float*>((uintptr_t(buffer.data()) + 63) & ~uintptr_t(63));
  float* rowf = base + lead;
  auto ring = [&](int slot) { return base + rowLen + ringLen * size_t(slot); };
  // Lanes to write: with four samples per pixel the fourth is kept (blocks start at multiples of 4).
  const __mmask16 keep = samples != channels ? __mmask16(0x7777) : __mmask16(0xFFFF);
  const __m512 limit = _mm512_set1_ps(0.5f - f.margin);
  __m512 wv[kMaxKernel];
  for (int t = 0; t < k; ++t) wv[t] = _mm512_set1_ps(f.w[t]);
  // Horizontal taps to the right come from the centre's aligned vectors by a two-source permute:
  // lanes j + t·channels of the 16-sample vectors q and q + 1, q = t·channels / 16.
  constexpr int kAhead = (e * channels) / 16 + 2;
  __m512i shift[kMaxKernel];
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int t = 1; t <= e; ++t) shift[t] = _mm512_add_epi32(lanes, _mm512_set1_epi32((t * channels) % 16));
  auto mask = [](size_t left) { return left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1); };
  const size_t from = halo, to = size_t(width - e) * channels;  // samples with the whole kernel in the row
  for (size_t s0 = 0; s0 < n; s0 += strip) {
    const size_t s1 = std::min(n, s0 + strip);
    const size_t r0 = s0 >= halo ? s0 - halo : 0, r1 = std::min(n, s1 + halo);  // source samples read
    const size_t h0 = std::max(s0, from), h1 = std::min(s1, to);                  // vector samples
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = src + y * stride;
      uint8_t* out = mid + y * stride;
      const bool keepMid = y < 2 * e || y >= height - 2 * e;
      float* r = ring(y % slots);
      float* r2 = ring(y % slots + slots);  // the last slot's copy lands in a slot never read
      // The source segment as floats, 64 samples a step, while a later row's segment is fetched.
      const uint8_t* ahead = y + kFetchAhead < height ? in + kFetchAhead * stride : nullptr;
      for (size_t i = r0; i < r1; i += 64) {
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
        const size_t left = r1 - i;
        const __m512i bytes = _mm512_maskz_loadu_epi8(left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1, in + i);
        float* into = rowf + (i - r0);
        _mm512_storeu_ps(into, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(bytes))));
        _mm512_storeu_ps(into + 16, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 1))));
        _mm512_storeu_ps(into + 32, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 2))));
        _mm512_storeu_ps(into + 48, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 3))));
      }
      for (size_t i = h0; i < h1; i += 16) {
        const __mmask16 lm = mask(h1 - i);
        const float* c = rowf + (i - r0);
        __m512 ahead[kAhead];
        for (int q = 0; q < kAhead; ++q) ahead[q] = _mm512_load_ps(c + 16 * q);
        const __m512 a = TapSum<E>(ahead[0], wv, [&](int t) NEMBRA_AVX512_INLINE {
          const int d = t * channels;
          return _mm512_add_ps(_mm512_loadu_ps(c - d), _mm512_permutex2var_ps(ahead[d / 16], shift[t], ahead[d / 16 + 1]));
        });
        __mmask16 unsure;
        __m512 v;
        __m512i bits;
        RoundSure(a, limit, &v, &bits, &unsure);
        float* rv = r + (i - s0);
        float* rv2 = r2 + (i - s0);
        _mm512_storeu_ps(rv, v);
        _mm512_storeu_ps(rv2, v);
        if (keepMid) _mm512_mask_cvtepi32_storeu_epi8(out + i, lm & keep, bits);
        for (unsigned m = unsure & lm & keep; m; m &= m - 1) {
          const size_t at = i + size_t(__builtin_ctz(m));
          const uint8_t exact = ExactSample([&](int t) { return in[at + ptrdiff_t(t - e) * channels]; }, w, e, full);
          if (keepMid) out[at] = exact;
          rv[__builtin_ctz(m)] = exact;
          rv2[__builtin_ctz(m)] = exact;
        }
      }
      // Samples near the row's ends, with the kernel cut at the edge; fourth samples are never stored.
      auto edge = [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) {
          const int sample = int(i % channels);
          uint8_t v = 0;
          if (sample < samples) {
            v = BlurAt(in + sample, width, channels, w, e, int(i / channels));
            if (keepMid) out[i] = v;
          }
          r[i - s0] = v;
          r2[i - s0] = v;
        }
      };
      edge(s0, std::min(s1, from));
      edge(std::max(s0, to), s1);
      // Interior rows go in pairs (j - 1, j); the last one alone when their count is odd.
      const int j = y - e;
      if (j < e) continue;
      const bool pair = ((j - e) & 1) != 0;
      if (!pair && j != height - e - 1) continue;
      const int first = pair ? j - 1 : j;
      const float* rows = ring((first - e) % slots);  // row t of the step at rows + t * ringLen
      uint8_t* o = blurred + size_t(first) * stride;
      // Rounds one output vector of row `at` (0: first, 1: the next) and stores it.
      auto finish = [&](__m512 a, int at, size_t i, __mmask16 lm) NEMBRA_AVX512_INLINE {
        __mmask16 unsure;
        __m512 v;
        __m512i bits;
        RoundSure(a, limit, &v, &bits, &unsure);
        uint8_t* row = o + size_t(at) * stride;
        _mm512_mask_cvtepi32_storeu_epi8(row + i, lm, bits);
        const float* taps = rows + size_t(at) * ringLen;
        for (unsigned m = unsure & lm; m; m &= m - 1) {
          const size_t c = i - s0 + size_t(__builtin_ctz(m));
          row[s0 + c] = ExactSample([&](int t) { return double(taps[size_t(t) * ringLen + c]); }, w, e, full);
        }
      };
      if (pair) {
        for (size_t i = s0; i < s1; i += 16) {
          const float* at = rows + (i - s0);
          __m512 x[k + 1];
          for (int t = 0; t <= k; ++t) x[t] = _mm512_loadu_ps(at + size_t(t) * ringLen);
          const __m512 a = TapSum<E>(x[e], wv, [&](int t) NEMBRA_AVX512_INLINE { return _mm512_add_ps(x[e - t], x[e + t]); });
          const __m512 b =
              TapSum<E>(x[e + 1], wv, [&](int t) NEMBRA_AVX512_INLINE { return _mm512_add_ps(x[e + 1 - t], x[e + 1 + t]); });
          const __mmask16 lm = mask(s1 - i) & keep;
          finish(a, 0, i, lm);
          finish(b, 1, i, lm);
        }
      } else {
        for (size_t i = s0; i < s1; i += 16) {
          const float* at = rows + (i - s0);
          const __m512 a = TapSum<E>(_mm512_loadu_ps(at + e * ringLen), wv, [&](int t) NEMBRA_AVX512_INLINE {
            return _mm512_add_ps(_mm512_loadu_ps(at + size_t(e - t) * ringLen), _mm512_loadu_ps(at + size_t(e + t) * ringLen));
          });
          finish(a, 0, i, mask(s1 - i) & keep);
        }
      }
      if (fuse) {
        // The blurred segments and their source are still in cache. A segment starts at a multiple
        // of 16 samples; without a fourth sample the combine treats every sample alike.
        const size_t seg = channels == 4 ? 4 : 1;
        for (int r = first; r <= j; ++r) {
          const size_t at = size_t(r) * stride + s0;
          SimdUsm8(src + at, blurred + at, fuse->dst + at, int((s1 - s0) / seg), 1, int(seg), fuse->amount,
                   fuse->threshold);
        }
      }
    }
  }
  // Rows near the top and bottom, with the kernel cut at the frame's edge.
  for (int j = 0; j < height; j = (j == e - 1 ? std::max(e, height - e) : j + 1)) {
    if (j >= e && j < height - e) continue;
    const int t0 = std::max(-e, -j), t1 = std::min(e, height - 1 - j);
    double wsum = 0;
    for (int t = t0; t <= t1; ++t) wsum += w[t + e];
    const uint8_t* taps[kMaxKernel];
    for (int t = t0; t <= t1; ++t) taps[t - t0] = mid + size_t(j + t) * stride;
    TapsLine(taps, w + t0 + e, t1 - t0 + 1, wsum, blurred + size_t(j) * stride, 0, n, samples != channels);
    if (fuse)
      SimdUsm8(src + size_t(j) * stride, blurred + size_t(j) * stride, fuse->dst + size_t(j) * stride, width, 1,
               channels, fuse->amount, fuse->threshold);
  }
}

template <typename T>
inline __attribute__((always_inline)) void BlurPasses(const T* src, T* blurred, T* mid, double* acc, int channels,
                                                      int width, int height, const double* w, int e, int samples) {
  const size_t stride = PlOutStride<T>(width, channels), n = size_t(width) * channels;
  // Weight sum of a whole kernel, added as BlurAt adds it.
  double full = 0;
  for (int t = -e; t <= e; ++t) full += w[t + e];
  for (int y = 0; y < height; ++y) {
    const T* in = src + y * stride;
    T* out = mid + y * stride;
    if (samples == channels && width > 2 * e) {
      for (int s = 0; s < samples; ++s)
        for (int j = 0; j < width; j = (j == e - 1 ? width - e : j + 1))
          if (j < e || j >= width - e) out[size_t(j) * channels + s] = BlurAt(in + s, width, channels, w, e, j);
      RowInterior(in, out, acc, size_t(e) * channels, size_t(width - e) * channels, channels, w, e, full);
    } else {
      for (int s = 0; s < samples; ++s) BlurLine(in + s, out + s, width, channels, w, e);
    }
  }
  for (int j = 0; j < height; ++j) {
    const int t0 = std::max(-e, -j), t1 = std::min(e, height - 1 - j);
    double wsum = 0;
    for (int t = t0; t <= t1; ++t) wsum += w[t + e];
    ColumnRow(mid, blurred, acc, n, stride, j, t0, t1, w, e, wsum, channels, samples);
  }
}

template <typename T>
__attribute__((target("avx2"))) void BlurPassesAvx2(const T* src, T* blurred, T* mid, double* acc, int channels,
                                                     int width, int height, const double* w, int e, int samples) {
  BlurPasses(src, blurred, mid, acc, channels, width, height, w, e, samples);
}
template <typename T>
void BlurPassesPlain(const T* src, T* blurred, T* mid, double* acc, int channels, int width, int height,
                     const double* w, int e, int samples) {
  BlurPasses(src, blurred, mid, acc, channels, width, height, w, e, samples);
}

// The blur; with `fuse`, the 8-bit single-precision passes also combine each finished row, and
// true says that they did.
template <typename T>
bool Blur(const T* src, T* blurred, T* mid, int channels, int width, int height, int k, bool colour,
          const UsmFuse* fuse) {
  k = std::clamp(k | 1, 1, kMaxKernel);
  double w[kMaxKernel];
  PlGaussWeights(w, k);
  const int e = k / 2;
  const int samples = colour ? 3 : 1;
  if (width <= 0 || height <= 0) return false;
  // One row of sums, grown once to the widest row seen on this thread.
  thread_local std::vector<double> acc;
  const size_t n = size_t(width) * channels;
  if (acc.size() < n) acc.resize(n);
  if constexpr (sizeof(T) == 1) {
    double full = 0;
    for (int t = -e; t <= e; ++t) full += w[t + e];
    SingleTaps f;
    if (Cpu().avx512vbmi && width > 2 * e && (channels == 1 || channels == 3 || channels == 4) &&
        MakeSingleTaps(w, e, full, f)) {
      using Passes = void (*)(const uint8_t*, uint8_t*, uint8_t*, int, int, const double*, int, double,
                              const SingleTaps&, const UsmFuse*);
#define NEMBRA_USM_SINGLE(E) {BlurPassesSingle<E, 1>, BlurPassesSingle<E, 3>, BlurPassesSingle<E, 4>}
      static constexpr Passes kByRadius[][3] = {NEMBRA_USM_SINGLE(0), NEMBRA_USM_SINGLE(1), NEMBRA_USM_SINGLE(2),
                                                NEMBRA_USM_SINGLE(3), NEMBRA_USM_SINGLE(4), NEMBRA_USM_SINGLE(5),
                                                NEMBRA_USM_SINGLE(6), NEMBRA_USM_SINGLE(7), NEMBRA_USM_SINGLE(8),
                                                NEMBRA_USM_SINGLE(9), NEMBRA_USM_SINGLE(10)};
#undef NEMBRA_USM_SINGLE
      kByRadius[e][channels == 1 ? 0 : channels == 3 ? 1 : 2](src, blurred, mid, width, height, w, samples, full, f,
                                                             fuse);
      return fuse != nullptr;
    }
  } else {
    (void)fuse;
  }
  if (Cpu().avx512vbmi && width > 2 * e)
    BlurPassesAvx512(src, blurred, mid, acc.data(), channels, width, height, w, e, samples);
  else if (Cpu().avx2)
    BlurPassesAvx2(src, blurred, mid, acc.data(), channels, width, height, w, e, samples);
  else
    BlurPassesPlain(src, blurred, mid, acc.data(), channels, width, height, w, e, samples);
  return false;
}

}  // namespace

template <typename T>
void PlUsmBlur(const T* src, T* blurred, T* mid, int channels, int width, int height, int k, bool colour) {
  Blur(src, blurred, mid, channels, width, height, k, colour, nullptr);
}

template <typename T>
void PlUsmApply(const T* src, T* dst, T* blurred, T* work, int channels, int bits, int width, int height,
                int amount, int radius, int threshold, bool useSimd) {
  if (work) {
    const size_t bytes = PlOutStride<T>(width, channels) * size_t(std::max(height, 0)) * sizeof(T);
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    const auto* d = reinterpret_cast<const uint8_t*>(dst);
    // Row by row behind the blur only when no destination row can overwrite source rows still to
    // be read.
    UsmFuse fuse{reinterpret_cast<uint8_t*>(dst), amount, threshold};
    const bool apart = d + bytes <= s || s + bytes <= d;
    if (Blur(src, blurred, work, channels, width, height, 2 * radius + 1, channels != 1,
             sizeof(T) == 1 && useSimd && Cpu().avx2 && apart ? &fuse : nullptr))
      return;
  }
  if (useSimd && Cpu().avx2) {
    if constexpr (sizeof(T) == 1)
      SimdUsm8(src, blurred, dst, width, height, channels, amount, threshold);
    else
      SimdUsm16(src, blurred, dst, width, height, channels, bits, amount, threshold);
    return;
  }
  PlainUsm<T>(src, blurred, dst, width, height, channels, static_cast<unsigned>(std::clamp(bits, 8, 16)), amount,
              threshold);
}

namespace {

ipp::Status Gauss(const uint8_t* s, int ss, uint8_t* d, int ds, ipp::Size z, int ch, const void* spec, uint8_t* buf) {
  static const uint8_t kZero[3] = {};
  return ch == 1 ? ipp::FilterGaussianBorder_8u_C1R(s, ss, d, ds, z, 0, spec, buf)
                 : ipp::FilterGaussianBorder_8u_C3R(s, ss, d, ds, z, kZero, spec, buf);
}
ipp::Status Gauss(const uint16_t* s, int ss, uint16_t* d, int ds, ipp::Size z, int ch, const void* spec,
                  uint8_t* buf) {
  static const uint16_t kZero[3] = {};
  return ch == 1 ? ipp::FilterGaussianBorder_16u_C1R(s, ss, d, ds, z, 0, spec, buf)
                 : ipp::FilterGaussianBorder_16u_C3R(s, ss, d, ds, z, kZero, spec, buf);
}
ipp::Status ToThree(const uint8_t* s, int ss, uint8_t* d, int ds, ipp::Size z) { return ipp::Copy_8u_C4C3R(s, ss, d, ds, z); }
ipp::Status ToThree(const uint16_t* s, int ss, uint16_t* d, int ds, ipp::Size z) {
  return ipp::Copy_16u_C4C3R(s, ss, d, ds, z);
}
ipp::Status ToFour(const uint8_t* s, int ss, uint8_t* d, int ds, ipp::Size z) { return ipp::Copy_8u_C3C4R(s, ss, d, ds, z); }
ipp::Status ToFour(const uint16_t* s, int ss, uint16_t* d, int ds, ipp::Size z) {
  return ipp::Copy_16u_C3C4R(s, ss, d, ds, z);
}

}  // namespace

template <typename T>
void PlUsmSetup(Pipeline<T>& pl, int width, int height, int maxWidth, int maxHeight) {
  PlUsmState& st = pl.stage.usm;
  const int radius = std::clamp(static_cast<int>(pl.usmRadius), 1, 10);
  if (radius == st.cacheRadius && width == st.cacheWidth && height == st.cacheHeight) return;
  const int k = 2 * radius + 1, ch = pl.channels == 1 ? 1 : 3;
  const ipp::DataType type = sizeof(T) == 1 ? ipp::k8u : ipp::k16u;
  int specSize = 0, workSize = 0;
  if (ipp::FilterGaussianGetBufferSize({width, height}, k, type, ch, &specSize, &workSize) != ipp::kOk) return;
  AlignedBuffer spec, work;
  if (!spec.Allocate(static_cast<size_t>(specSize)) || !work.Allocate(static_cast<size_t>(workSize))) return;
  const float sigma = ((k - 1) * 0.5f - 1) * 0.3f + 0.8f;
  if (!spec || ipp::FilterGaussianInit({width, height}, k, sigma, ipp::kBorderRepl, type, ch, spec.data(),
                                       work.as<uint8_t>()) != ipp::kOk) {
    spec.Reset();
    work.Reset();
  }
  st.spec = std::move(spec);
  st.specWork = std::move(work);
  st.cacheRadius = radius;
  st.cacheWidth = width;
  st.cacheHeight = height;
  if (pl.channels == 4 && !st.c3In) {
    const size_t bytes = static_cast<size_t>(std::max(maxWidth, width)) * 4 * std::max(maxHeight, height) * sizeof(T);
    if (!st.c3In.Allocate(bytes) || !st.c3Out.Allocate(bytes)) st.c3In.Reset();
  }
}

template <typename T>
bool PlUsmBlurIpp(const T* src, T* blurred, const PlUsmState& st, int channels, int width, int height) {
  if (!st.spec || width != st.cacheWidth || height != st.cacheHeight) return false;
  const int stride = static_cast<int>(PlOutStride<T>(width, channels) * sizeof(T));
  const ipp::Size z{width, height};
  uint8_t* work = st.specWork.as<uint8_t>();
  if (channels != 4) return Gauss(src, stride, blurred, stride, z, channels, st.spec.data(), work) == ipp::kOk;
  if (!st.c3In || !st.c3Out) return false;
  const int three = static_cast<int>(PlOutStride<T>(width, 3) * sizeof(T));
  T* in = st.c3In.as<T>();
  T* out = st.c3Out.as<T>();
  return ToThree(src, stride, in, three, z) == ipp::kOk &&
         Gauss(in, three, out, three, z, 3, st.spec.data(), work) == ipp::kOk &&
         ToFour(out, three, blurred, stride, z) == ipp::kOk;
}

template <typename T>
void PlUsmStep(Pipeline<T>& pl, T* frame, int width, int height) {
  const int amount = pl.usmStrength * 128 / 100;
  if (amount <= 0 || !frame || width <= 0 || height <= 0) return;
  const int ch = pl.channels;
  PlUsmState& st = pl.stage.usm;
  const size_t bytes = PlOutStride<T>(width, ch) * height * sizeof(T);
  const int maxWidth = pl.model ? static_cast<int>(pl.model->maxwidth) : width;
  const int maxHeight = pl.model ? static_cast<int>(pl.model->maxheight) : height;
  if (!st.source || st.source.size() < bytes) {
    // Sized once for the model's largest frame; a larger frame than that grows the blocks.
    const size_t want = std::max(bytes, PlOutStride<T>(maxWidth, ch) * maxHeight * sizeof(T));
    if (!st.source.Allocate(want) || !st.blurred.Allocate(want) || !st.work.Allocate(want)) {
      st.source.Reset();
      return;
    }
  }
  if (pl.useIpp) PlUsmSetup(pl, width, height, maxWidth, maxHeight);
  std::memcpy(st.source.data(), frame, bytes);
  const int radius = std::clamp(static_cast<int>(pl.usmRadius), 1, 10);
  const int threshold = sizeof(T) == 1 ? (pl.usmThreshold & 0xff) : pl.usmThreshold;
  T* source = st.source.template as<T>();
  T* blurred = st.blurred.template as<T>();
  const bool done = pl.useIpp && PlUsmBlurIpp<T>(source, blurred, st, ch, width, height);
  PlUsmApply<T>(source, frame, blurred, done ? nullptr : st.work.template as<T>(), ch, pl.bitDepth, width, height,
                amount, radius, threshold, pl.useSimd != 0);
}

#define NEMBRA_USM_INSTANTIATE(T)                                                                    \
  template void PlUsmBlur<T>(const T*, T*, T*, int, int, int, int, bool);                            \
  template void PlUsmApply<T>(const T*, T*, T*, T*, int, int, int, int, int, int, int, bool);        \
  template void PlUsmStep<T>(Pipeline<T>&, T*, int, int);                                            \
  template void PlUsmSetup<T>(Pipeline<T>&, int, int, int, int);                                     \
  template bool PlUsmBlurIpp<T>(const T*, T*, const PlUsmState&, int, int, int);
NEMBRA_USM_INSTANTIATE(uint8_t)
NEMBRA_USM_INSTANTIATE(uint16_t)
