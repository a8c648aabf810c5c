#include "app/imaging/NeighbourhoodFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/imaging/Histograms.h"
#include "app/imaging/ImagingScratch.h"
#include "app/imaging/ImagingThreads.h"

using imaging::Clamp255;
using imaging::Scratch;

namespace {

constexpr size_t kBand = 32;

bool IsFilterDepth(const PackedDib* image) {
  return image && (image->biBitCount == 8 || image->biBitCount == 24) && image->biWidth > 0 && image->biHeight > 0;
}

__attribute__((target_clones("avx2", "default"))) void AccumulateTap(int32_t* acc, const uint8_t* src,
                                                                      int32_t w, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] += w * int32_t(src[i]);
}

// Division truncates toward zero; a double quotient of two 32-bit integers truncates to the same
// value, and vectorises where integer division does not.
__attribute__((target_clones("avx2", "default"))) void FinishConvolution(const int32_t* acc, const uint8_t* v,
                                                                          uint8_t* out, size_t n, int32_t sum,
                                                                          int32_t strength, int32_t bias) {
  const double dsum = sum;
  for (size_t i = 0; i < n; ++i) {
    int32_t s = acc[i];
    if (sum != 0) s = int32_t(double(s) / dsum);
    if (strength != 10) {
      int32_t p = v[i];
      s = p + int32_t(double(strength * (s - p)) / 10.0);
    }
    s += bias;
    out[i] = uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
  }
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
  Scratch work(image->PixelBytes()), out(image->PixelBytes());
  if (!work || !out) return false;
  std::memcpy(work.get(), image->Bits(), image->PixelBytes());
  // The footprint given by size and anchor, narrowed to the taps so nothing is read outside.
  Area a{kernel->anchorX, W - (kernel->width - 1 - kernel->anchorX), kernel->height - 1 - kernel->anchorY,
         H - kernel->anchorY};
  int32_t sum = 0;
  for (int32_t t = 0; t < kernel->count; ++t) {
    int32_t dx = kernel->offsets[2 * t], dy = kernel->offsets[2 * t + 1];
    a.x0 = std::max<int64_t>(a.x0, -dx);
    a.x1 = std::min<int64_t>(a.x1, W - dx);
    a.y0 = std::max<int64_t>(a.y0, -dy);
    a.y1 = std::min<int64_t>(a.y1, H - dy);
    sum += kernel->weights[t];
  }
  a.x0 = std::max<int64_t>(a.x0, 0);
  a.y0 = std::max<int64_t>(a.y0, 0);
  a.x1 = std::min(a.x1, W);
  a.y1 = std::min(a.y1, H);
  if (!a.Empty()) {
    const size_t n = size_t(a.x1 - a.x0) * ch, first = size_t(a.x0) * ch;
    for (int pass = 0; pass < passes; ++pass) {
      imaging::ForEachRowBand(size_t(a.y1 - a.y0), kBand, [&](size_t b0, size_t b1) {
        std::vector<int32_t> acc(n);
        for (size_t r = b0; r < b1; ++r) {
          const size_t y = size_t(a.y0) + r;
          std::fill(acc.begin(), acc.end(), 0);
          for (int32_t t = 0; t < kernel->count; ++t) {
            int64_t dx = kernel->offsets[2 * t], dy = kernel->offsets[2 * t + 1];
            const uint8_t* src = work.get() + size_t(int64_t(y) + dy) * stride + first + dx * int64_t(ch);
            AccumulateTap(acc.data(), src, kernel->weights[t], n);
          }
          FinishConvolution(acc.data(), work.get() + y * stride + first, out.get() + y * stride + first, n, sum,
                            strength, kernel->bias);
        }
      });
      for (int64_t y = a.y0; y < a.y1; ++y)
        std::memcpy(work.get() + size_t(y) * stride + first, out.get() + size_t(y) * stride + first, n);
    }
  }
  std::memcpy(image->Bits(), work.get(), image->PixelBytes());
  return true;
}

bool DibRankFilter(PackedDib* image, int windowSize, int passes, int rank) {
  if (!IsFilterDepth(image) || (windowSize != 3 && windowSize != 5 && windowSize != 7) || rank < 0 || rank > 100)
    return false;
  const int64_t W = image->biWidth, H = image->biHeight, r = (windowSize - 1) / 2;
  const size_t ch = image->biBitCount / 8, stride = image->Stride();
  Scratch work(image->PixelBytes()), out(image->PixelBytes());
  if (!work || !out) return false;
  std::memcpy(work.get(), image->Bits(), image->PixelBytes());
  const int n = windowSize;
  const int k = rank * (n * n - 1) / 100;  // index in the ascending window
  if (W > 2 * r && H > 2 * r) {
    const size_t first = size_t(r) * ch, bytes = size_t(W - 2 * r) * ch;
    for (int pass = 0; pass < passes; ++pass) {
      // A sliding histogram per channel along each row gives the same k-th value as sorting.
      imaging::ForEachRowBand(size_t(H - 2 * r), kBand, [&](size_t b0, size_t b1) {
        for (size_t row = b0; row < b1; ++row) {
          const int64_t y = r + int64_t(row);
          for (size_t c = 0; c < ch; ++c) {
            uint16_t hist[256] = {};
            for (int64_t dy = -r; dy <= r; ++dy) {
              const uint8_t* s = work.get() + size_t(y + dy) * stride + c;
              for (int64_t dx = 0; dx < n; ++dx) ++hist[s[size_t(dx) * ch]];
            }
            int m = 0, below = 0;  // below = values smaller than m
            uint8_t* o = out.get() + size_t(y) * stride + c;
            for (int64_t x = r;; ++x) {
              while (below > k) below -= hist[--m];
              while (below + hist[m] <= k) below += hist[m++];
              o[size_t(x) * ch] = uint8_t(m);
              if (x + r + 1 >= W) break;
              for (int64_t dy = -r; dy <= r; ++dy) {
                const uint8_t* s = work.get() + size_t(y + dy) * stride + c;
                uint8_t gone = s[size_t(x - r) * ch], come = s[size_t(x + r + 1) * ch];
                --hist[gone];
                below -= gone < m;
                ++hist[come];
                below += come < m;
              }
            }
          }
        }
      });
      for (int64_t y = r; y < H - r; ++y)
        std::memcpy(work.get() + size_t(y) * stride + first, out.get() + size_t(y) * stride + first, bytes);
    }
  }
  std::memcpy(image->Bits(), work.get(), image->PixelBytes());
  return true;
}

namespace {

__attribute__((target_clones("avx2", "default"))) void SobelRow(const uint8_t* up, const uint8_t* mid,
                                                                 const uint8_t* down, uint8_t* out, size_t n,
                                                                 size_t ch) {
  // up = stored row y + 1, down = stored row y - 1
  for (size_t i = 0; i < n; ++i) {
    int gx = 2 * (mid[i + ch] - mid[i - ch]) + down[i + ch] + up[i + ch] - down[i - ch] - up[i - ch];
    int gy = 2 * (down[i] - up[i]) + down[i - ch] + down[i + ch] - up[i - ch] - up[i + ch];
    int q = gx * gx + gy * gy;
    // Below 255^2 a single-precision root truncates like the double one.
    out[i] = q >= 65025 ? 255 : uint8_t(int(std::sqrt(float(q))));
  }
}

__attribute__((target_clones("avx2", "default"))) void RobertsRow(const uint8_t* row, const uint8_t* below,
                                                                   uint8_t* out, size_t n, size_t ch) {
  for (size_t i = 0; i < n; ++i) {
    int a = below[i] - row[i + ch], b = row[i] - below[i + ch];
    int q = a * a + b * b;
    out[i] = q >= 65025 ? 255 : uint8_t(int(std::sqrt(float(q))));
  }
}

// The edge workers read a copy of the pixels taken before the pass; false when memory is short.
bool Snapshot(const PackedDib* image, Scratch& work) {
  if (!work.Reset(image->PixelBytes())) return false;
  std::memcpy(work.get(), image->Bits(), image->PixelBytes());
  return true;
}

}  // namespace

bool DibSobelEdge(PackedDib* image) {
  if (!image) return false;
  if (!IsFilterDepth(image) || image->biWidth < 3 || image->biHeight < 3) return true;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), ch = image->biBitCount / 8;
  const size_t stride = image->Stride();
  Scratch work;
  if (!Snapshot(image, work)) return false;
  imaging::ForEachRowBand(H - 2, kBand, [&](size_t b0, size_t b1) {
    for (size_t r = b0; r < b1; ++r) {
      size_t y = r + 1;
      const uint8_t* mid = work.get() + y * stride;
      uint8_t* o = image->Bits() + y * stride;
      SobelRow(mid + stride + ch, mid + ch, mid - stride + ch, o + ch, (W - 2) * ch, ch);
      std::memcpy(o, o + ch, ch);
      std::memcpy(o + (W - 1) * ch, o + (W - 2) * ch, ch);
    }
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
  Scratch work;
  if (!Snapshot(image, work)) return false;
  imaging::ForEachRowBand(H - 1, kBand, [&](size_t b0, size_t b1) {
    for (size_t r = b0; r < b1; ++r) {
      size_t y = r + 1;
      const uint8_t* row = work.get() + y * stride;
      uint8_t* o = image->Bits() + y * stride;
      RobertsRow(row, row - stride, o, (W - 1) * ch, ch);
      std::memcpy(o + (W - 1) * ch, o + (W - 2) * ch, ch);
    }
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
