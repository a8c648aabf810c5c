/*
 * Reduces the pixels inside a rectangle to one brightness value from 0 to 255, as a mean, as a
 * mean of the brightest share, or from sums stored behind the image. Each measurement first clips
 * its rectangle with ClipRect, which also yields the pixel count used as divisor, and gives -1 if
 * nothing is left. Those that read pixels go through Rows, which handles the bottom-up layout and
 * the prefetching, and deeper samples are scaled to eight bits at the end. The remaining functions
 * compute offsets, pixel rectangles and a rounded product.
 */
#include "sdk/pipeline/Intensity.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"

namespace {

struct Clip {
  int left, top, right, bottom;
  int64_t n;
};

// On success n is at least 1, so callers divide by it without a test. On failure n is left unset
// and must not be read.
bool ClipRect(int w, int h, const RECT& rc, Clip* c, const char* logName) {
  c->left = std::max<int>(rc.left, 0);
  c->right = std::min<int>(rc.right, w);
  c->top = std::max<int>(rc.top, 0);
  c->bottom = std::min<int>(rc.bottom, h);
  if (c->left >= c->right || c->top >= c->bottom) {
    if (logName && LogDebugOn())
      LogPrint("%s: bad, w = %d, h = %d, rc = [%d, %d, %d, %d]", logName, w, h, int(rc.left),
               int(rc.top), int(rc.right), int(rc.bottom));
    return false;
  }
  c->n = int64_t(c->right - c->left) * (c->bottom - c->top);
  return true;
}

// Calls f(row pointer) for each rectangle row of the bottom-up buffer, in memory order, and asks
// for the rows ahead: the rows of a large frame lie apart, and each one fetched only when it is
// read waits for memory or for the core that wrote the frame (automatic exposure measures every
// frame on the thread that delivers it). About kAhead bytes are asked for ahead, a row at least:
// a narrow rectangle's next row alone keeps too few lines in flight. Every caller adds or counts,
// so the order is free.
constexpr size_t kAhead = 2048;

template <typename T, typename F>
void Rows(const T* buf, int w, int h, const Clip& c, size_t unitsPerPixel, F f) {
  // Rows are taken as packed, with no padding between them. The unit is a sample, so formats with
  // two bytes per pixel pass 2.
  const size_t stride = size_t(w) * unitsPerPixel;
  const size_t from = size_t(c.left) * unitsPerPixel * sizeof(T);
  const size_t bytes = size_t(c.right - c.left) * unitsPerPixel * sizeof(T);
  // A rectangle row of 300 bytes gives 6 rows ahead, while one of 4000 bytes gives 1. ClipRect has
  // already excluded empty rows, so bytes is not zero.
  const int ahead = int(std::max<size_t>(1, kAhead / bytes));
  // Row i of the rectangle in memory order is image row c.bottom - 1 - i.
  const int rows = c.bottom - c.top;
  // With h = 100 and a rectangle from row 10 to 30, the walk covers buffer rows 70 to 89. The
  // callback receives the start of the whole row, not of the rectangle, and adds the left edge
  // itself.
  const T* first = buf + size_t(h - c.bottom) * stride;
  auto fetch = [&](int i) {
    const char* p = reinterpret_cast<const char*>(first + size_t(i) * stride) + from;
    for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(p + k);
  };
  // Primes the rows that the main loop never requests, since its first request is already row
  // ahead. Row 0 is left out because it is read at once.
  for (int i = 1; i < std::min(ahead, rows); ++i) fetch(i);
  for (int i = 0; i < rows; ++i) {
    if (i + ahead < rows) fetch(i + ahead);
    f(first + size_t(i) * stride);
  }
}

// One row's sum. A 32-bit sum over runs short enough not to wrap lets the compiler vectorise
// the loop; a 64-bit one widens every sample and costs several times as much per frame.
template <typename T>
int64_t RowSum(const T* p, int n) {
  // The longest run whose sum still fits 32 bits: 2^24 samples for bytes and 65536 for 16-bit
  // samples, as 65536 * 65535 is just below 2^32.
  constexpr int kRun = int((uint64_t(1) << 32) / (uint64_t(T(~T(0))) + 1));
  int64_t s = 0;
  while (n > 0) {
    const int k = std::min(n, kRun);
    uint32_t r = 0;
    for (int x = 0; x < k; ++x) r += p[x];
    s += r;
    p += k;
    n -= k;
  }
  return s;
}

#ifdef __SSE2__
template <>
int64_t RowSum<uint8_t>(const uint8_t* p, int n) {
  __m128i acc = _mm_setzero_si128();
  int x = 0;
  // The sum of absolute differences against zero adds 8 bytes into each 64-bit half, so the
  // accumulator cannot wrap on a row. The halves are joined below and the last n % 16 bytes are
  // added singly.
  for (; x + 16 <= n; x += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), _mm_setzero_si128()));
  int64_t s = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
  for (; x < n; ++x) s += p[x];
  return s;
}
#endif

// Automatic exposure measures every frame on the thread that delivers it.
template <typename T>
int64_t Sum(const T* buf, int w, int h, const Clip& c) {
  int64_t s = 0;
  Rows(buf, w, h, c, 1, [&](const T* row) { s += RowSum(row + c.left, c.right - c.left); });
  return s;
}

// Averages the brightest percent of the pixels by walking a histogram down from its top bin. The
// caller supplies hist with room for bins counters, and its old content is discarded.
template <typename T>
int32_t PeakAverage(uint8_t percent, int w, int h, const Clip& c, uint32_t bins, const T* buf,
                    uint32_t* hist) {
  std::fill(hist, hist + bins, 0u);
  Rows(buf, w, h, c, 1, [&](const T* row) {
    for (int x = c.left; x < c.right; ++x) {
      uint32_t v = row[x];
      // Values beyond the last bin count in it, which keeps the write inside hist when a sample
      // exceeds its bit depth.
      ++hist[v < bins ? v : bins - 1];
    }
  });
  // 64-bit: a large rectangle times the percentage exceeds 32 bits.
  int64_t k = c.n * percent / 100;
  // A small rectangle or percentage can round down to no pixels; one pixel keeps the division
  // below defined and yields the maximum.
  if (k == 0) k = 1;
  uint64_t count = 0, s = 0;
  for (uint32_t v = bins; v-- > 0;) {
    uint64_t hv = hist[v];
    if (count + hv >= uint64_t(k)) {
      // Only as many pixels of this bin are taken as are still missing. With k = 50, 30 pixels at
      // 255 and 100 at 200, the sum is 7650 + 20 * 200 = 11650 and the result 233.
      s += (uint64_t(k) - count) * v;
      break;
    }
    s += hv * v;
    count += hv;
  }
  return int32_t(std::min<uint64_t>(s / uint64_t(k), UINT32_MAX));
}

uint32_t IspOffset(int w, int h, uint8_t format, bool wide) {
  int64_t n = int64_t(w) * h;
  // Packed images are rounded up to a multiple of 16 bytes: 100 pixels at 12 bits take 150 bytes
  // and give offset 160.
  if (format == kFmtRaw12Pack) return uint32_t((n * 3 / 2 + 15) & ~int64_t(15));
  if (format == kFmtRaw10Pack) return uint32_t((n * 10 / 8 + 15) & ~int64_t(15));
  int64_t k = format == kFmtRgb888 ? 3 : IsTwoByteFormat(format) ? 2 : 1;
  return uint32_t(n * k * (wide ? 2 : 1));
}

int32_t IspIntensity(int w, int h, const RECT& rc, uint8_t bits, const uint8_t* frame, uint64_t bytes,
                     uint8_t format, bool wide) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, "GetAverageIntensityIsp")) return -1;
  const uint64_t at = IspOffset(w, h, format, wide);
  // The three 8-byte sums must lie wholly inside the buffer, so this test has to precede the
  // reads. They are copied with memcpy because the offset need not be a multiple of 8.
  if (bytes < at + 24) return -1;
  const uint8_t* p = frame + at;
  int64_t R, G, B;
  std::memcpy(&R, p, 8);
  std::memcpy(&G, p + 8, 8);
  std::memcpy(&B, p + 16, 8);
  int64_t Y = int64_t(0.299 * double(R) + 0.587 * double(G) + 0.114 * double(B));
  // The sums are divided by the pixel count of the clipped rectangle, so the result is a mean only
  // if they were gathered over that same area.
  int64_t r = Y / c.n;
  if (bits > 8) r /= int64_t(1) << (bits - 8);
  if (LogDebugOn())
    LogPrint("%s: %lld, rgb = %lld, %lld, %lld", "GetAverageIntensityIsp", (long long)r,
             (long long)R, (long long)G, (long long)B);
  return int32_t(std::min<int64_t>(r, 255));
}

}  // namespace

int32_t AvgIntensityByte(int w, int h, const RECT& rc, const uint8_t* buf) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, "AvgIntensityByte")) return -1;
  int64_t mean = Sum(buf, w, h, c) / c.n;
  if (LogDebugOn()) LogPrint("%s: %u", "AvgIntensityByte", unsigned(mean));
  return int32_t(std::min<int64_t>(mean, 255));
}

int32_t AvgIntensityUshort(int w, int h, const RECT& rc, uint8_t bits, const uint16_t* buf) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, "AvgIntensityUshort")) return -1;
  int64_t mean = Sum(buf, w, h, c) / c.n;
  // Scales the mean to eight bits: at 12 bits, 2048 / 16 gives 128.
  if (bits > 8) mean /= int64_t(1) << (bits - 8);
  if (LogDebugOn()) LogPrint("%s: %lld", "AvgIntensityUshort", (long long)mean);
  return int32_t(std::min<int64_t>(mean, 255));
}

int32_t PeakAverageIntensityByte(uint8_t percent, int w, int h, const RECT& rc,
                                 const uint8_t* buf, uint32_t* scratch) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, "PeakAverageIntensityByte")) return -1;
  int32_t r = PeakAverage(percent, w, h, c, 256, buf, scratch);
  if (LogDebugOn()) LogPrint("%s: %u", "PeakAverageIntensityByte", unsigned(r));
  return std::min(r, 255);
}

int32_t PeakAverageIntensityUshort(uint8_t percent, int w, int h, const RECT& rc, uint8_t bits,
                                   const uint16_t* buf, uint32_t* scratch) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, "PeakAverageIntensityUshort")) return -1;
  // The scratch array needs one counter for each value of the bit depth, for example 4096 at 12
  // bits.
  int64_t r = PeakAverage(percent, w, h, c, 1u << bits, buf, scratch);
  if (bits > 8) r /= int64_t(1) << (bits - 8);
  if (LogDebugOn()) LogPrint("%s: %u", "PeakAverageIntensityUshort", unsigned(r));
  return int32_t(std::min<int64_t>(r, 255));
}

int32_t AvgIntensityYuv(int w, int h, const RECT& rc, const uint8_t* frame,
                        const int32_t* luma, uint8_t format) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, nullptr)) return -1;
  int64_t sum = 0;
  Rows(frame, w, h, c, 2, [&](const uint8_t* row) {
    // In this layout a group of four bytes holds two pixels with their luma in bytes 2 and 3; in
    // the other, luma is the odd byte of each pixel. A different format adds nothing and ends with
    // 0.
    if (format == kFmtVuyy) {
      // Whole pixel pairs: the left column is taken as even.
      int groups = (c.right - c.left + 1) / 2;
      const uint8_t* g = row + 2 * (c.left & ~1);
      for (int i = 0; i < groups; ++i, g += 4) sum += luma[g[2]] + luma[g[3]];
    } else if (format == kFmtUyvy) {
      for (int x = c.left; x < c.right; ++x) sum += luma[row[2 * x + 1]];
    }
  });
  int64_t mean = sum / c.n;
  if (LogDebugOn()) LogPrint("%s = %llu", "AvgIntensityYuv", (unsigned long long)mean);
  // The table entries are signed, so the mean can fall below zero as well as above 255.
  return mean > 255 ? 255 : mean < 0 ? 0 : int32_t(mean);
}

int32_t AvgIntensityGmcy(int w, int h, const RECT& rc, const uint8_t* buf) {
  Clip c;
  if (!ClipRect(w, h, rc, &c, nullptr)) return -1;
  // The mean is scaled by 3/2 before the division: samples 90 and 110 sum to 200, which becomes
  // 300 and gives 150.
  uint64_t r = (3 * uint64_t(Sum(buf, w, h, c)) >> 1) / uint64_t(c.n);
  if (LogDebugOn()) LogPrint("%s = %u", "AvgIntensityGmcy", unsigned(r));
  return int32_t(std::min<uint64_t>(r, 255));
}

int32_t GetAverageIntensityIsp8(int w, int h, const RECT& rc, uint8_t bits, const uint8_t* frame, uint64_t bytes,
                                uint8_t format) {
  return IspIntensity(w, h, rc, bits, frame, bytes, format, false);
}
int32_t GetAverageIntensityIsp16(int w, int h, const RECT& rc, uint8_t bits, const uint8_t* frame, uint64_t bytes,
                                 uint8_t format) {
  return IspIntensity(w, h, rc, bits, frame, bytes, format, true);
}

uint32_t PlIspStatsOffset(int w, int h, uint8_t format) {
  uint32_t n = uint32_t(w) * uint32_t(h);
  return format == kFmtRgb888 ? n * 3 : IsTwoByteFormat(format) ? n * 2 : n;
}
uint32_t PlIspStatsOffset16(int w, int h, uint8_t format) { return 2 * PlIspStatsOffset(w, h, format); }

void PlClipRect(const PipelineCore& pl, PlRect* dst, const uint32_t src[4]) {
  auto conv = [](int32_t v, int32_t d) {
    // Rounds to the nearest pixel: 5000000 of a width of 1920 gives 960. A negative product wraps
    // to a huge unsigned value whose quotient exceeds 32 bits and so becomes 0.
    uint64_t q = (uint64_t(int64_t(v) * d) + 5000000) / 10000000;
    return int32_t(q >= (uint64_t(1) << 32) ? 0 : uint32_t(q));
  };
  int32_t c[4];
  for (int i = 0; i < 4; ++i) {
    int32_t d = (i & 1) ? pl.height : pl.width;
    int32_t v = conv(int32_t(src[i]), d);
    if (v < 0) v = 0;
    // The largest coordinate is d - 1, also for the right and bottom edges: 10000000 of 1920 gives
    // 1920, which is cut to 1919.
    if (v >= d) v = d - 1;
    c[i] = v;
  }
  // Corners given in reverse order are swapped, so left <= right and top <= bottom hold for the
  // result.
  if (c[0] > c[2]) std::swap(c[0], c[2]);
  if (c[1] > c[3]) std::swap(c[1], c[3]);
  *dst = {c[0], c[1], c[2], c[3]};
}

uint32_t PlRoundMilli(uint16_t a, uint32_t f) {
  // Adding 500 rounds to nearest: 3 * 500 + 500 = 2000 gives 2. A 16-bit by 32-bit product cannot
  // overflow 64 bits.
  uint64_t q = uint64_t(a) * f + 500;
  if (q >= 1000 * (uint64_t(1) << 32)) return 0;
  return uint32_t(q / 1000);
}
