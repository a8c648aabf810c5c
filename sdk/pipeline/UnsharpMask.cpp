#include "sdk/pipeline/UnsharpMask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/SimdKernels.h"
#include "sdk/pipeline/Pipeline.h"
#include "sdk/pipeline/StageState.h"
#include "sdk/usb/DeviceModel.h"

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

// One direction of the blur: n samples along a line, step apart in samples.
template <typename T>
void BlurLine(const T* in, T* out, int n, size_t step, const double* w, int e) {
  for (int j = 0; j < n; ++j) {
    const int t0 = std::max(-e, -j), t1 = std::min(e, n - 1 - j);
    double sum = 0, wsum = 0;
    for (int t = t0; t <= t1; ++t) {
      sum += in[(j + t) * step] * w[t + e];
      wsum += w[t + e];
    }
    out[j * step] = static_cast<T>(static_cast<long long>(sum / wsum + 0.5));
  }
}

}  // namespace

template <typename T>
void PlUsmBlur(const T* src, T* blurred, T* mid, int channels, int width, int height, int k, bool colour) {
  k = std::clamp(k | 1, 1, kMaxKernel);
  double w[kMaxKernel];
  PlGaussWeights(w, k);
  const int e = k / 2;
  const size_t stride = PlOutStride<T>(width, channels);
  const int samples = colour ? 3 : 1;
  for (int y = 0; y < height; ++y)
    for (int s = 0; s < samples; ++s) BlurLine(src + y * stride + s, mid + y * stride + s, width, channels, w, e);
  for (int x = 0; x < width; ++x)
    for (int s = 0; s < samples; ++s) {
      const size_t off = static_cast<size_t>(x) * channels + s;
      BlurLine(mid + off, blurred + off, height, stride, w, e);
    }
}

template <typename T>
void PlUsmApply(const T* src, T* dst, T* blurred, T* work, int channels, int bits, int width, int height,
                int amount, int radius, int threshold, bool useSimd) {
  if (work) PlUsmBlur(src, blurred, work, channels, width, height, 2 * radius + 1, channels != 1);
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

template <typename T>
void PlUsmStep(Pipeline<T>& pl, T* frame, int width, int height) {
  const int amount = pl.usmStrength * 128 / 100;
  if (amount <= 0 || !frame || width <= 0 || height <= 0) return;
  const int ch = pl.channels;
  PlUsmState& st = pl.stage.usm;
  const size_t bytes = PlOutStride<T>(width, ch) * height * sizeof(T);
  if (!st.source || st.source.size() < bytes) {
    // Sized once for the model's largest frame; a larger frame than that grows the blocks.
    size_t want = bytes;
    if (pl.model)
      want = std::max(want, PlOutStride<T>(static_cast<int>(pl.model->maxwidth), ch) * pl.model->maxheight * sizeof(T));
    if (!st.source.Allocate(want) || !st.blurred.Allocate(want) || !st.work.Allocate(want)) {
      st.source.Reset();
      return;
    }
  }
  std::memcpy(st.source.data(), frame, bytes);
  const int radius = std::clamp(static_cast<int>(pl.usmRadius), 1, 10);
  const int threshold = sizeof(T) == 1 ? (pl.usmThreshold & 0xff) : pl.usmThreshold;
  PlUsmApply<T>(st.source.template as<T>(), frame, st.blurred.template as<T>(), st.work.template as<T>(), ch,
                pl.bitDepth, width, height, amount, radius, threshold, pl.useSimd != 0);
}

#define NEMBRA_USM_INSTANTIATE(T)                                                                    \
  template void PlUsmBlur<T>(const T*, T*, T*, int, int, int, int, bool);                            \
  template void PlUsmApply<T>(const T*, T*, T*, T*, int, int, int, int, int, int, int, bool);        \
  template void PlUsmStep<T>(Pipeline<T>&, T*, int, int);
NEMBRA_USM_INSTANTIATE(uint8_t)
NEMBRA_USM_INSTANTIATE(uint16_t)
