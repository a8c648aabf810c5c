#include "app/multi/CompositeArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/imaging/PackedDib.h"
#include "platform/florix/DibBlock.h"

namespace {

bool CompositeIsDeepCount(int bits) { return bits == 30 || bits == 33 || bits == 36 || bits == 42 || bits == 48; }

// The brightness, contrast and gamma table of n entries (256, or 2^bits for deep images).
std::vector<uint16_t> CompositeAdjustTable(int32_t brightness, int32_t contrast, int32_t gamma, uint32_t n) {
  const double d = (brightness - 50) * 128.0 / 50, e = (contrast - 50) * 96.0 / 50;
  const double g = 0.00062 * gamma * gamma - 0.111 * gamma + 5;
  const double top = double(n - 1);
  std::vector<uint16_t> l1(n), table(n);
  for (uint32_t j = 0; j < n; ++j) {
    // The 8-bit rule is the deep rule with M = 255.
    const double v = n == 256 ? (j + d - e) * 255 / (255 - 2 * e) : (j + (d - e) * top / 255) / (1 - 2 * e / 255);
    l1[j] = uint16_t(std::clamp(v, 0.0, top));
  }
  for (uint32_t j = 0; j < n; ++j) {
    const double v = std::pow(l1[j] / top, g) * top;
    table[j] = uint16_t(std::clamp(v, 0.0, top));
  }
  return table;
}

template <typename Sample>
void CompositeMapRows(PackedDib* image, size_t samplesPerRow, const std::vector<uint16_t>& table) {
  const size_t stride = image->Stride();
  const uint32_t top = uint32_t(table.size() - 1);
  uint8_t* bits = image->Bits();
  for (int32_t y = 0; y < image->biHeight; ++y) {
    Sample* s = reinterpret_cast<Sample*>(bits + size_t(y) * stride);
    for (size_t i = 0; i < samplesPerRow; ++i) s[i] = Sample(table[std::min<uint32_t>(s[i], top)]);
  }
}

// Adds the tinted samples of one source into the result: Src samples (one shared index or
// three samples a pixel), Dst result samples, T the tint table per result sample (blue, green,
// red), limited to `top`.
template <typename Src, typename Dst, int kSrcSamples>
void CompositeTintAdd(const PackedDib* source, PackedDib* result, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t dx,
             int32_t dy, const std::vector<uint16_t> (&T)[3], uint32_t top) {
  const size_t srcStride = source->Stride(), dstStride = result->Stride();
  const uint8_t* srcBits = source->Bits();
  uint8_t* dstBits = result->Bits();
  const uint32_t last = uint32_t(T[0].size() - 1);
  const uint16_t *tb = T[0].data(), *tg = T[1].data(), *tr = T[2].data();
  for (int32_t y = y0; y < y1; ++y) {
    const Src* s = reinterpret_cast<const Src*>(srcBits + size_t(y - dy) * srcStride) + size_t(x0 - dx) * kSrcSamples;
    Dst* d = reinterpret_cast<Dst*>(dstBits + size_t(y) * dstStride) + size_t(x0) * 3;
    for (int32_t x = x0; x < x1; ++x, s += kSrcSamples, d += 3) {
      const uint32_t b = std::min<uint32_t>(s[0], last);
      const uint32_t g = kSrcSamples == 1 ? b : std::min<uint32_t>(s[kSrcSamples == 1 ? 0 : 1], last);
      const uint32_t r = kSrcSamples == 1 ? b : std::min<uint32_t>(s[kSrcSamples == 1 ? 0 : 2], last);
      d[0] = Dst(std::min<uint32_t>(top, d[0] + tb[b]));
      d[1] = Dst(std::min<uint32_t>(top, d[1] + tg[g]));
      d[2] = Dst(std::min<uint32_t>(top, d[2] + tr[r]));
    }
  }
}

}  // namespace

size_t GetDibRowStride(const PackedDib* image) { return image ? image->Stride() : 0; }

PackedDib* CreateCompositeResult(const CompositeState& state) {
  return PackedDib::Create(state.width, state.height, unsigned(3 * state.bitsPerChannel));
}

bool AdjustImage(PackedDib* image, int32_t brightness, int32_t contrast, int32_t gamma, int deepBits) {
  if (!image) return false;
  const int bits = image->biBitCount;
  if (bits == 8 || bits == 24) {
    CompositeMapRows<uint8_t>(image, size_t(image->biWidth) * (bits / 8), CompositeAdjustTable(brightness, contrast, gamma, 256));
    return true;
  }
  if (deepBits > 8 && deepBits <= 16 && bits == 3 * deepBits) {
    CompositeMapRows<uint16_t>(image, size_t(image->biWidth) * 3, CompositeAdjustTable(brightness, contrast, gamma, 1u << deepBits));
    return true;
  }
  return false;
}

PackedDib* AdjustedChannelCopy(const CompositeState& state, const CompositeItem& item) {
  if (!item.HasImage()) return nullptr;
  PackedDib* copy = PackedDib::Copy(item.image);
  if (!copy) return nullptr;
  const bool plain = item.brightness == 50 && item.contrast == 50 && item.gamma == 50;
  if (!state.bestFitPending && !plain)
    AdjustImage(copy, item.brightness, item.contrast, item.gamma, state.resultBits == 48 ? state.bitsPerChannel : 0);
  return copy;
}

bool AddChannel(CompositeState& state, const CompositeItem& item) {
  PackedDib* result = state.result;
  const PackedDib* source = nullptr;
  if (item.kind == CompositeItem::Image::kPending) {
    if (!state.liveFrameFree || !state.liveFrame) return false;
    state.liveFrameFree = false;
    source = state.liveFrame;
  } else if (item.HasImage()) {
    source = item.image;
  }
  if (!source || !result) return false;
  if (source->biWidth != result->biWidth || source->biHeight != result->biHeight) return false;

  const bool deep = result->biBitCount != 24;
  const uint32_t top = deep ? (1u << state.bitsPerChannel) - 1 : 255;
  const uint32_t n = deep ? top + 1 : 256;
  // The channel's adjustment is folded into its tint tables: the same values as adjusting a
  // copy and tinting that, in one pass and without the copy.
  const bool plain = item.brightness == 50 && item.contrast == 50 && item.gamma == 50;
  std::vector<uint16_t> adjust;
  if (!state.bestFitPending && !plain) adjust = CompositeAdjustTable(item.brightness, item.contrast, item.gamma, n);
  const auto adjusted = [&](uint32_t v) { return adjust.empty() ? v : uint32_t(adjust[v]); };

  const int64_t dx = int64_t(item.offsetX) + state.offsetX, dy = int64_t(item.offsetY) + state.offsetY;
  const int64_t w = result->biWidth, h = result->biHeight;
  const int32_t x0 = int32_t(std::clamp<int64_t>(dx, 0, w)), x1 = int32_t(std::clamp<int64_t>(w + dx, 0, w));
  const int32_t y0 = int32_t(std::clamp<int64_t>(dy, 0, h)), y1 = int32_t(std::clamp<int64_t>(h + dy, 0, h));
  const uint32_t tint[3] = {(item.colour >> 16) & 0xFF, (item.colour >> 8) & 0xFF, item.colour & 0xFF};
  std::vector<uint16_t> T[3];
  if (x0 < x1 && y0 < y1) {
    if (source->biBitCount == 8) {
      // The index picks the colour-table entry whose bytes are the samples.
      const RGBQUAD* table = source->Table();
      for (int c = 0; c < 3; ++c) {
        T[c].resize(256);
        for (uint32_t i = 0; i < 256; ++i) {
          const RGBQUAD& e = table[adjusted(i)];
          const uint32_t v = c == 0 ? e.rgbBlue : c == 1 ? e.rgbGreen : e.rgbRed;
          T[c][i] = uint16_t(tint[c] * v / 255);
        }
      }
      CompositeTintAdd<uint8_t, uint8_t, 1>(source, result, x0, x1, y0, y1, int32_t(dx), int32_t(dy), T, top);
    } else {
      for (int c = 0; c < 3; ++c) {
        T[c].resize(n);
        for (uint32_t v = 0; v < n; ++v) T[c][v] = uint16_t(tint[c] * adjusted(v) / 255);
      }
      if (deep && CompositeIsDeepCount(source->biBitCount))
        CompositeTintAdd<uint16_t, uint16_t, 3>(source, result, x0, x1, y0, y1, int32_t(dx), int32_t(dy), T, top);
      else if (!deep && source->biBitCount == 24)
        CompositeTintAdd<uint8_t, uint8_t, 3>(source, result, x0, x1, y0, y1, int32_t(dx), int32_t(dy), T, top);
    }
  }
  return true;
}

void Compose(CompositeState& state) {
  if (!state.result) return;
  std::memset(state.result->Bits(), 0, state.result->PixelBytes());
  state.liveFrameFree = true;
  bool first = true;
  for (const CompositeItem& item : state.items) {
    if (!item.isChannel || !item.enabled) continue;
    if (first) state.pixelSize = item.pixelSize, first = false;
    AddChannel(state, item);
  }
  const bool plain = state.brightness == 50 && state.contrast == 50 && state.gamma == 50;
  if (!state.bestFitPending && !plain)
    AdjustImage(state.result, state.brightness, state.contrast, state.gamma,
                state.resultBits == 48 ? state.bitsPerChannel : 0);
}

bool ComputeLuminanceHistogram(const PackedDib* image, uint32_t counts[256]) {
  std::fill(counts, counts + 256, 0u);
  if (!image) return false;
  const int bits = image->biBitCount;
  const auto luma = [](double r, double g, double b) { return 0.587 * g + 0.299 * r + 0.114 * b; };
  const size_t stride = image->Stride();
  const uint8_t* rows = image->Bits();
  if (bits == 8 || bits == 24) {
    uint8_t binOf[256] = {};
    if (bits == 8) {
      const RGBQUAD* t = image->Table();
      for (int i = 0; i < 256; ++i) binOf[i] = uint8_t(std::clamp(luma(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue), 0.0, 255.0));
    }
    for (int32_t y = 0; y < image->biHeight; ++y) {
      const uint8_t* p = rows + size_t(y) * stride;
      for (int32_t x = 0; x < image->biWidth; ++x) {
        if (bits == 8) ++counts[binOf[p[x]]];
        else ++counts[uint8_t(std::clamp(luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]), 0.0, 255.0))];
      }
    }
    return true;
  }
  if (!CompositeIsDeepCount(bits)) return false;
  const int depth = bits / 3;
  const int64_t top = (int64_t(1) << depth) - 1;
  for (int32_t y = 0; y < image->biHeight; ++y) {
    const uint16_t* p = reinterpret_cast<const uint16_t*>(rows + size_t(y) * stride);
    for (int32_t x = 0; x < image->biWidth; ++x) {
      const int64_t v = std::clamp<int64_t>(int64_t(luma(p[3 * x + 2], p[3 * x + 1], p[3 * x])), 0, top);
      ++counts[v >> (depth - 8)];
    }
  }
  return true;
}

void ComputeBestFit(const PackedDib* image, int32_t& brightness, int32_t& contrast, int32_t& gamma) {
  uint32_t counts[256];
  ComputeLuminanceHistogram(image, counts);
  const double t = image ? std::trunc(double(image->biWidth) * 0.01 * double(image->biHeight)) : 0;
  int lo = 256, hi = -1;
  double sum = 0;
  for (int i = 0; i < 256; ++i)
    if ((sum += counts[i]) > t) {
      lo = i;
      break;
    }
  sum = 0;
  for (int i = 255; i >= 0; --i)
    if ((sum += counts[i]) > t) {
      hi = i;
      break;
    }
  if (hi - lo < 10) lo = 0, hi = 255;
  brightness = std::clamp(int32_t(std::trunc(double((255 - lo - hi) / 2) * 50 / 128 + 50)), 0, 100);
  contrast = std::clamp(int32_t(std::trunc(double((255 + lo - hi) / 2) * 50 / 96 + 50)), 0, 100);
  gamma = 50;
}
