/*
 * Builds planar colour tables, either by linear interpolation between evenly spaced control points
 * or as a gradient between two colours. The ramp builders truncate their results, while the
 * gradient builders round to nearest.
 */
#include "sdk/pipeline/ColorMaps.h"

#include <cmath>

namespace {

// Value of one channel at palette position k of positions spaced c apart.
float RampValue(const float* v, int count, float c, float k) {
  // Finds the last knot at or before k. Stopping at count - 2 keeps v[j + 1] inside the array even
  // at the final position. With 5 points c is 63.75, so k = 100 picks j = 1 and lies 36.25 past
  // that knot.
  int j = 0;
  for (int i = 0; i <= count - 2; ++i)
    if (static_cast<float>(i) * c <= k) j = i;
  const float knot = static_cast<float>(j) * c;
  float r = (v[j + 1] - v[j]) * (k - knot);
  r = r / c;
  return r + v[j];
}

}  // namespace

Palette8 PlPseudoRamp(const float* red, const float* green, const float* blue, int count) {
  Palette8 out{};
  // One point has no interval and would make c a division by zero; the table stays all zero.
  if (count < 2) return out;
  const float c = 255.0f / static_cast<float>(count - 1);
  const float* ch[3] = {red, green, blue};
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 256; ++k) {
      float v = RampValue(ch[p], count, c, static_cast<float>(k)) * 255.0f;
      // Clamping comes before the cast because converting an out-of-range float is undefined. 0.5
      // gives 127.5, stored as 127.
      out[p * 256 + k] = static_cast<uint8_t>(v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : v));
    }
  return out;
}

std::vector<uint16_t> PlPseudoRamp16(const float* red, const float* green, const float* blue, int count,
                                     uint32_t n, uint32_t top) {
  std::vector<uint16_t> out(3 * static_cast<size_t>(n), 0);
  if (count < 2 || n < 2) return out;
  const float c = static_cast<float>(n - 1) / static_cast<float>(count - 1);
  const float t = static_cast<float>(top);
  const float* ch[3] = {red, green, blue};
  for (int p = 0; p < 3; ++p)
    for (uint32_t k = 0; k < n; ++k) {
      float v = RampValue(ch[p], count, c, static_cast<float>(k)) * t;
      // The clamp is to 16 bits, not to top, so control values must stay within 0..1 to keep
      // entries at or below top.
      out[p * static_cast<size_t>(n) + k] = static_cast<uint16_t>(v <= 0.0f ? 0.0f : (v >= 65535.0f ? 65535.0f : v));
    }
  return out;
}

Palette8 PlPseudoPalette(const double start[3], const double end[3]) {
  Palette8 out{};
  for (int i = 0; i < 256; ++i) {
    const double e = i / 255.0;
    // Nothing is clamped here, so both colours must lie in 0..1. From 0.2 to 0.8, i = 128 gives
    // about 127.8, stored as 128.
    for (int p = 0; p < 3; ++p) out[p * 256 + i] = static_cast<uint8_t>(std::lround((e * end[p] + (1 - e) * start[p]) * 255));
  }
  return out;
}

std::vector<uint16_t> PlPseudoPalette16(const double start[3], const double end[3], uint32_t n) {
  // The test keeps n = 0 from wrapping to a huge top.
  return PlPseudoPalette16(start, end, n, n < 2 ? 0 : n - 1);
}

std::vector<uint16_t> PlPseudoPalette16(const double start[3], const double end[3], uint32_t n, uint32_t top) {
  std::vector<uint16_t> out(3 * static_cast<size_t>(n), 0);
  if (n < 2) return out;
  const double last = static_cast<double>(n - 1);
  const double scale = static_cast<double>(top);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = i / last;
    for (int p = 0; p < 3; ++p)
      out[p * static_cast<size_t>(n) + i] = static_cast<uint16_t>(std::lround((t * end[p] + (1 - t) * start[p]) * scale));
  }
  return out;
}
