#include "platform/graventa/ResizeLinear.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/win/CpuFeatures.h"

namespace graventa {

namespace {

// The library's fixed point: tap weights scaled by 2^11, the horizontal sums kept >> 4 as 16 bits.
constexpr float kWeightScale = 2048.0f;
constexpr int kElementsPerChunk = 4;  // one 16-byte window of source bytes per four samples

int16_t Weight(float w) { return int16_t(std::clamp(int(std::lrintf(w * kWeightScale)), -32768, 32767)); }

// The horizontal plan, the same for every source row. Per destination sample e (pixel e / 3):
// first tap byte, weights of both taps. Per chunk of four samples: a 16-byte window's start and a
// shuffle putting each sample's two taps as 16-bit words beside its weights.
struct Columns {
  int samples = 0;
  std::vector<int32_t> first;   // byte of the first tap per sample
  std::vector<int32_t> second;  // byte of the second tap (the first where the weight is 0 at the edge)
  std::vector<int16_t> weights;  // two per sample
  std::vector<int32_t> window;  // per chunk
  std::vector<uint8_t> shuffle;  // 16 per chunk
  int vectorSamples = 0;         // leading samples the windows serve, a multiple of 16
};

Columns PlanColumns(int srcWidth, int dstWidth) {
  Columns c;
  c.samples = dstWidth * 3;
  c.first.resize(size_t(c.samples));
  c.second.resize(size_t(c.samples));
  c.weights.resize(size_t(c.samples) * 2);
  const double scale = 1.0 / (double(dstWidth) / srcWidth);
  for (int dx = 0; dx < dstWidth; ++dx) {
    float fx = float((dx + 0.5) * scale - 0.5);
    int sx = int(std::floor(fx));
    fx -= float(sx);
    if (sx < 0) fx = 0, sx = 0;
    if (sx >= srcWidth - 1) fx = 0, sx = srcWidth - 1;
    const int16_t a0 = Weight(1.0f - fx), a1 = Weight(fx);
    for (int ch = 0; ch < 3; ++ch) {
      const size_t e = size_t(dx) * 3 + size_t(ch);
      c.first[e] = sx * 3 + ch;
      c.second[e] = sx + 1 < srcWidth ? c.first[e] + 3 : c.first[e];
      c.weights[2 * e] = a0;
      c.weights[2 * e + 1] = a1;
    }
  }
  const int rowBytes = srcWidth * 3;
  const int chunks = c.samples / kElementsPerChunk;
  for (int k = 0; k < chunks; ++k) {
    const int e0 = k * kElementsPerChunk, start = c.first[size_t(e0)];
    bool fits = start + 16 <= rowBytes;  // the window stays inside the row
    uint8_t lanes[16];
    for (int i = 0; i < kElementsPerChunk && fits; ++i) {
      const int p0 = c.first[size_t(e0 + i)] - start, p1 = c.second[size_t(e0 + i)] - start;
      fits = p0 >= 0 && p1 >= 0 && p0 < 16 && p1 < 16;
      lanes[4 * i] = uint8_t(p0);
      lanes[4 * i + 1] = 0x80;
      lanes[4 * i + 2] = uint8_t(p1);
      lanes[4 * i + 3] = 0x80;
    }
    if (!fits) break;
    c.window.push_back(start);
    c.shuffle.insert(c.shuffle.end(), lanes, lanes + 16);
  }
  c.vectorSamples = int(c.window.size()) * kElementsPerChunk / 16 * 16;
  return c;
}

// One source row's horizontal sums >> 4 for samples [from, samples).
void HorizontalPlain(const Columns& c, const uint8_t* row, int16_t* out, int from) {
  for (int e = from; e < c.samples; ++e) {
    const int s = row[c.first[size_t(e)]] * c.weights[2 * size_t(e)] + row[c.second[size_t(e)]] * c.weights[2 * size_t(e) + 1];
    out[e] = int16_t(s >> 4);
  }
}

__attribute__((target("avx2"))) void HorizontalAvx2(const Columns& c, const uint8_t* row, int16_t* out) {
  const int32_t* window = c.window.data();
  const uint8_t* shuffle = c.shuffle.data();
  const int16_t* weights = c.weights.data();
  auto pair = [&](int k) __attribute__((target("avx2"))) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + window[k]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + window[k + 1])), 1);
    const __m256i taps = _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle + 16 * k)));
    const __m256i sums =
        _mm256_madd_epi16(taps, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * size_t(k))));
    return _mm256_srai_epi32(sums, 4);
  };
  int e = 0;
  for (int k = 0; e < c.vectorSamples; e += 16, k += 4) {
    const __m256i words = _mm256_packs_epi32(pair(k), pair(k + 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), _mm256_permute4x64_epi64(words, 0xD8));
  }
  HorizontalPlain(c, row, out, e);
}

// A destination row from the sums of its two source rows, rounded as the library rounds.
void VerticalPlain(const int16_t* s0, const int16_t* s1, int16_t b0, int16_t b1, uint8_t* out, int from, int n) {
  for (int e = from; e < n; ++e) {
    const int v = ((b0 * s0[e]) >> 16) + ((b1 * s1[e]) >> 16);
    out[e] = uint8_t(std::clamp((v + 2) >> 2, 0, 255));
  }
}

__attribute__((target("avx2"))) void VerticalAvx2(const int16_t* s0, const int16_t* s1, int16_t b0, int16_t b1,
                                                  uint8_t* out, int n) {
  const __m256i w0 = _mm256_set1_epi16(b0), w1 = _mm256_set1_epi16(b1), two = _mm256_set1_epi16(2);
  auto half = [&](int e) __attribute__((target("avx2"))) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + e));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + e));
    const __m256i v = _mm256_add_epi16(_mm256_mulhi_epi16(x0, w0), _mm256_mulhi_epi16(x1, w1));
    return _mm256_srai_epi16(_mm256_add_epi16(v, two), 2);
  };
  int e = 0;
  for (; e + 32 <= n; e += 32) {
    const __m256i bytes = _mm256_packus_epi16(half(e), half(e + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  VerticalPlain(s0, s1, b0, b1, out, e, n);
}

struct Rows {
  std::vector<int> first, second;  // clamped source rows
  std::vector<int16_t> weights;    // two per row
};

Rows PlanRows(int srcHeight, int dstHeight) {
  Rows r;
  r.first.resize(size_t(dstHeight));
  r.second.resize(size_t(dstHeight));
  r.weights.resize(size_t(dstHeight) * 2);
  const double scale = 1.0 / (double(dstHeight) / srcHeight);
  for (int dy = 0; dy < dstHeight; ++dy) {
    float fy = float((dy + 0.5) * scale - 0.5);
    const int sy = int(std::floor(fy));
    fy -= float(sy);  // kept where the rows are clamped: both taps then read the same row
    r.first[size_t(dy)] = std::clamp(sy, 0, srcHeight - 1);
    r.second[size_t(dy)] = std::clamp(sy + 1, 0, srcHeight - 1);
    r.weights[2 * size_t(dy)] = Weight(1.0f - fy);
    r.weights[2 * size_t(dy) + 1] = Weight(fy);
  }
  return r;
}

}  // namespace

void ResizeLinear8u3(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                     size_t dstStride, int dstWidth, int dstHeight) {
  const bool avx2 = win::Cpu().avx2;
  const Columns columns = PlanColumns(srcWidth, dstWidth);
  const Rows rows = PlanRows(srcHeight, dstHeight);
  const int n = columns.samples;
  // As many bands as the library's own resize makes, over the same threads; a band's first source
  // rows, done again by its neighbour, cost a few percent.
  const double stripes = std::max(1.0, double(dstWidth) * dstHeight / 65536);
  cv::parallel_for_(
      cv::Range(0, dstHeight),
      [&](const cv::Range& band) {
        // Two source rows' sums, each tagged with its row; a band reuses them while they last.
        std::vector<int16_t> buffer(size_t(n) * 2 + 16);
        int16_t* sums[2] = {buffer.data(), buffer.data() + n};
        int tag[2] = {-1, -1};
        auto sumsOf = [&](int sy, int keep) -> const int16_t* {
          for (int k = 0; k < 2; ++k)
            if (tag[k] == sy) return sums[k];
          const int k = tag[0] == keep ? 1 : 0;  // never the slot the other tap uses
          const uint8_t* row = src + size_t(sy) * srcStride;
          if (avx2) HorizontalAvx2(columns, row, sums[k]);
          else HorizontalPlain(columns, row, sums[k], 0);
          tag[k] = sy;
          return sums[k];
        };
        for (int dy = band.start; dy < band.end; ++dy) {
          const int r0 = rows.first[size_t(dy)], r1 = rows.second[size_t(dy)];
          const int16_t* s0 = sumsOf(r0, r1);
          const int16_t* s1 = sumsOf(r1, r0);
          const int16_t b0 = rows.weights[2 * size_t(dy)], b1 = rows.weights[2 * size_t(dy) + 1];
          uint8_t* out = dst + size_t(dy) * dstStride;
          if (avx2) VerticalAvx2(s0, s1, b0, b1, out, n);
          else VerticalPlain(s0, s1, b0, b1, out, 0, n);
        }
      },
      stripes);
}

}  // namespace graventa
