// Per-sample operations in their plain form, written once over the sample type. The vector
// kernels (SimdKernels.h) give exactly these results; the callers run these loops when no
// kernel applies.
#pragma once

#include <cstddef>
#include <cstdint>

// True for 16-bit samples.
template <typename T>
inline constexpr bool k16 = sizeof(T) == 2;

// Row stride in samples: n samples rounded up to a multiple of 4 bytes.
template <typename T>
constexpr size_t RowStride(size_t n) {
  return ((n * sizeof(T) + 3) & ~size_t(3)) / sizeof(T);
}

// Largest sample value of a bit depth (255 for 8-bit samples).
template <typename T>
constexpr uint32_t MaxOfBits(unsigned bits) {
  return sizeof(T) == 1 ? 255u : (0xffffu >> (16 - bits));
}

// Calls f(row pointer, n) for each row of n samples at the 4-byte stride.
template <typename T, typename F>
inline void ForEachRow(T* buf, size_t n, size_t height, F f) {
  size_t stride = RowStride<T>(n);
  for (size_t r = 0; r < height; ++r) f(buf + r * stride, n);
}

template <typename T>
void PlainNegative(T* buf, int width, int height, int channels, unsigned bits) {
  if (width <= 0 || height <= 0) return;
  T m = T(MaxOfBits<T>(bits));
  ForEachRow(buf, size_t(width) * channels, height, [m](T* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = T(m - p[i]);
  });
}

template <typename T>
void PlainSubConst(T* buf, int width, int height, int value) {
  if (width <= 0 || height <= 0) return;
  ForEachRow(buf, size_t(width), height, [value](T* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = T(p[i] - T(value));
  });
}

inline void PlainShift16(uint16_t* buf, int width, int height, int amount) {
  if (width <= 0 || height <= 0 || amount == 0) return;
  ForEachRow(buf, size_t(width), height, [amount](uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      p[i] = amount > 0 ? uint16_t(p[i] << amount) : uint16_t(p[i] >> -amount);
  });
}

template <typename T>
void PlainSubFrame(size_t count, T* frame, const T* dark) {
  for (size_t i = 0; i < count; ++i) frame[i] = frame[i] > dark[i] ? T(frame[i] - dark[i]) : T(0);
}

template <typename T>
void PlainSubFloor(size_t count, T* buf, T value) {
  for (size_t i = 0; i < count; ++i) buf[i] = buf[i] > value ? T(buf[i] - value) : T(0);
}

inline void Plain16To8(const uint16_t* src, uint8_t* dst, int width, int height, int channels,
                       unsigned bits) {
  if (width <= 0 || height <= 0) return;
  size_t n = size_t(width) * channels;
  size_t s16 = RowStride<uint16_t>(n), s8 = RowStride<uint8_t>(n);
  unsigned sh = bits - 8;
  for (size_t r = 0; r < size_t(height); ++r)
    for (size_t i = 0; i < n; ++i) dst[r * s8 + i] = uint8_t(src[r * s16 + i] >> sh);
}

template <typename T>
void PlainGain(size_t count, T* buf, const uint32_t* gain, uint32_t limit) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = (uint32_t(buf[i]) * gain[i]) >> 12;
    buf[i] = T(v > limit ? limit : v);
  }
}

template <typename T>
inline T UsmOne(T s, T b, int32_t amount, int32_t threshold, int32_t max) {
  int32_t d = int32_t(s) - int32_t(b);
  int32_t r = s;
  if (threshold == 0 || (d < 0 ? -d : d) > threshold) r = s + ((d * amount) >> 7);
  return T(r < 0 ? 0 : r > max ? max : r);
}

// Unsharp-mask combine of the pixel samples of every row; a fourth sample is left alone.
template <typename T>
void PlainUsm(const T* src, const T* blurred, T* dst, int width, int height, int channels,
              unsigned bits, int32_t amount, int32_t threshold) {
  if (width <= 0 || height <= 0) return;
  int32_t max = int32_t(MaxOfBits<T>(bits));
  size_t n = size_t(width) * channels, stride = RowStride<T>(n);
  for (size_t r = 0; r < size_t(height); ++r)
    for (size_t i = 0; i < n; ++i) {
      size_t k = r * stride + i;
      if (channels == 4 && (i & 3) == 3) continue;
      dst[k] = UsmOne<T>(src[k], blurred[k], amount, threshold, max);
    }
}

inline void PlainClip16(uint16_t* buf, int width, int height, int channels, unsigned bits) {
  if (width <= 0 || height <= 0) return;
  uint16_t m = uint16_t(MaxOfBits<uint16_t>(bits));
  ForEachRow(buf, size_t(width) * channels, height, [m](uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] > m) p[i] = m;
  });
}
