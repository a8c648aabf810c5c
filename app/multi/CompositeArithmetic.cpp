/*
 * Builds one RGB picture by summing tinted, shifted and optionally adjusted source images, and
 * measures a picture to find the brightness and contrast that stretch it. Compose first turns the
 * enabled channels into plans, one after another because the live frame can be taken once per
 * compose, then fills the result in row bands that just read those plans. Adjustment and tint are
 * folded into lookup tables, so a pixel costs a lookup and a saturating add. AddChannel uses the
 * same plan and row code for one channel. While bestFitPending is set, both channel and overall
 * adjustments are skipped.
 */
#include "app/multi/CompositeArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/core/ByteTable.h"
#include "app/core/ImagingThreads.h"
#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

namespace {

// Rows of the result a band of the compose covers.
constexpr size_t kCompositeBandRows = 32;

// Three samples of 10, 11, 12, 14 or 16 bits; the row code reads each of them from its own
// uint16_t.
bool CompositeIsDeepCount(int bits) { return bits == 30 || bits == 33 || bits == 36 || bits == 42 || bits == 48; }

// The brightness, contrast and gamma table of n entries (256, or 2^bits for deep images).
std::vector<uint16_t> CompositeAdjustTable(int32_t brightness, int32_t contrast, int32_t gamma, uint32_t n) {
  // Setting 50 is neutral: d and e become 0. Brightness 75 gives d = 64, a shift of 64 levels in 8
  // bits. Contrast 100 gives e = 96, which leaves the divisor 255 - 2 * e at 63, so settings
  // within 0..100 keep it positive.
  const double d = (brightness - 50) * 128.0 / 50, e = (contrast - 50) * 96.0 / 50;
  // The exponent is 5 at gamma 0, 1 at gamma 50 and 0.1 at gamma 100. Exponents below 1 lift the
  // middle tones, those above 1 darken them, and 0 and top stay where they are.
  const double g = 0.00062 * gamma * gamma - 0.111 * gamma + 5;
  const double top = double(n - 1);
  std::vector<uint16_t> l1(n), table(n);
  for (uint32_t j = 0; j < n; ++j) {
    // The 8-bit rule is the deep rule with M = 255.
    const double v = n == 256 ? (j + d - e) * 255 / (255 - 2 * e) : (j + (d - e) * top / 255) / (1 - 2 * e / 255);
    // Clamp before the cast: converting a double outside the range of uint16_t is undefined. The
    // first pass also keeps the base of the pow below within 0..1.
    l1[j] = uint16_t(std::clamp(v, 0.0, top));
  }
  for (uint32_t j = 0; j < n; ++j) {
    const double v = std::pow(l1[j] / top, g) * top;
    table[j] = uint16_t(std::clamp(v, 0.0, top));
  }
  return table;
}

// Works in place on samplesPerRow samples of each row, so the padding at the row's end is left
// alone.
template <typename Sample>
void CompositeMapRows(PackedDib* image, size_t samplesPerRow, const std::vector<uint16_t>& table) {
  const size_t stride = image->Stride();
  const uint32_t top = uint32_t(table.size() - 1);
  uint8_t* bits = image->Bits();
  for (int32_t y = 0; y < image->biHeight; ++y) {
    Sample* s = reinterpret_cast<Sample*>(bits + size_t(y) * stride);
    // A uint16_t can hold more than the image's depth allows: a sample of 5000 with a 4096-entry
    // table takes entry 4095 instead of reading past the end.
    for (size_t i = 0; i < samplesPerRow; ++i) s[i] = Sample(table[std::min<uint32_t>(s[i], top)]);
  }
}

// How one channel is added: its source, the clipped rectangle of result rows and columns it
// reaches, its offset and its tint tables (the adjustment folded in), made once per compose.
struct CompositeChannelPlan {
  enum class Kind { kIndex8, kRgb24, kDeep } kind = Kind::kRgb24;
  const PackedDib* source = nullptr;
  // Half-open ranges in result coordinates; result pixel (x, y) takes source pixel (x - dx, y -
  // dy).
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, dx = 0, dy = 0;
  uint8_t t8[3][256] = {};      // 8-bit results: per blue, green and red sample
  std::vector<uint16_t> t16;    // deep results: 3 tables of `n` entries
  uint32_t last = 255;          // the largest source sample the tables take
};

// Samples of a row added at once: the looked-up tints go to a small buffer first, so that the
// saturating add runs as vector code.
constexpr int32_t kCompositeChunk = 512;

// Adds n bytes and stops at 255, so 200 + 100 gives 255. The loads are unaligned because d can
// start at any column. A full chunk is 1536 samples, 96 blocks of 16, so with SSE2 the scalar loop
// handles just the tail of a shorter chunk.
inline void CompositeAddSat8(uint8_t* d, const uint8_t* t, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i))));
#endif
  for (; i < n; ++i) {
    const unsigned v = unsigned(d[i]) + t[i];
    d[i] = uint8_t(v > 255 ? 255 : v);
  }
}

inline void CompositeAddSat16(uint16_t* d, const uint16_t* t, size_t n, uint16_t top) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi16(int16_t(top));
  for (; i + 8 <= n; i += 8) {
    // The add itself saturates at 65535, not at top, hence the second step. With top 4095, 4000 +
    // 200 = 4200; the subtraction of the limit gives 105, and 4200 - 105 = 4095. A sum below top
    // subtracts 0.
    const __m128i sum = _mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)));
    // Unsigned minimum with the top: sum - max(sum - top, 0).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_sub_epi16(sum, _mm_subs_epu16(sum, limit)));
  }
#endif
  for (; i < n; ++i) d[i] = uint16_t(std::min<uint32_t>(top, uint32_t(d[i]) + t[i]));
}

// Adds row y of one planned channel into the result row (y within the plan's rows).
void CompositeAddRow(const CompositeChannelPlan& p, uint8_t* resultRow, int32_t y, uint32_t top) {
  const PackedDib* source = p.source;
  // The clipping of y0..y1 guarantees that y - dy is a row of the source; a y outside the plan's
  // rows would address memory before or after the image.
  const uint8_t* srcRow = source->Bits() + size_t(y - p.dy) * source->Stride();
  if (p.kind == CompositeChannelPlan::Kind::kDeep) {
    alignas(16) uint16_t tmp[3 * kCompositeChunk];
    const uint16_t* tb = p.t16.data();
    const size_t n = p.t16.size() / 3;
    const uint16_t *tg = tb + n, *tr = tg + n;
    const uint32_t last = p.last;
    for (int32_t x = p.x0; x < p.x1; x += kCompositeChunk) {
      const int32_t len = std::min(kCompositeChunk, p.x1 - x);
      const uint16_t* s = reinterpret_cast<const uint16_t*>(srcRow) + size_t(x - p.dx) * 3;
      for (int32_t k = 0; k < len; ++k, s += 3) {
        tmp[3 * k] = tb[std::min<uint32_t>(s[0], last)];
        tmp[3 * k + 1] = tg[std::min<uint32_t>(s[1], last)];
        tmp[3 * k + 2] = tr[std::min<uint32_t>(s[2], last)];
      }
      CompositeAddSat16(reinterpret_cast<uint16_t*>(resultRow) + size_t(x) * 3, tmp, size_t(len) * 3, uint16_t(top));
    }
    return;
  }
  alignas(16) uint8_t tmp[3 * kCompositeChunk];
  const uint8_t *tb = p.t8[0], *tg = p.t8[1], *tr = p.t8[2];
  for (int32_t x = p.x0; x < p.x1; x += kCompositeChunk) {
    const int32_t len = std::min(kCompositeChunk, p.x1 - x);
    if (p.kind == CompositeChannelPlan::Kind::kIndex8) {
      const uint8_t* s = srcRow + (x - p.dx);
      for (int32_t k = 0; k < len; ++k) {
        const uint8_t v = s[k];
        tmp[3 * k] = tb[v], tmp[3 * k + 1] = tg[v], tmp[3 * k + 2] = tr[v];
      }
    } else {
      const uint8_t* s = srcRow + size_t(x - p.dx) * 3;
      for (int32_t k = 0; k < 3 * len; k += 3) tmp[k] = tb[s[k]], tmp[k + 1] = tg[s[k + 1]], tmp[k + 2] = tr[s[k + 2]];
    }
    CompositeAddSat8(resultRow + size_t(x) * 3, tmp, size_t(len) * 3);
  }
}

// Plans one channel (false where AddChannel answers false: no image, the live frame taken, or
// another size). A plan of an empty rectangle or an unsupported depth adds nothing.
bool CompositePlanChannel(CompositeState& state, const CompositeItem& item, CompositeChannelPlan& plan, bool& adds) {
  // The return value and adds answer different questions: a channel shifted fully out of view is
  // accepted (true) but has nothing to add.
  adds = false;
  const PackedDib* result = state.result;
  const PackedDib* source = nullptr;
  if (item.kind == CompositeItem::Image::kPending) {
    if (!state.liveFrameFree || !state.liveFrame) return false;
    // The frame counts as taken before the size check, so a second pending channel gets false even
    // if the first one is then turned down.
    state.liveFrameFree = false;
    source = state.liveFrame;
  } else if (item.HasImage()) {
    source = item.image;
  }
  if (!source || !result) return false;
  // The clipped rectangle is worked out from the result's size and used to address both images, so
  // the sizes must be equal.
  if (source->biWidth != result->biWidth || source->biHeight != result->biHeight) return false;

  const bool deep = result->biBitCount != 24;
  const uint32_t top = deep ? (1u << state.bitsPerChannel) - 1 : 255;
  const uint32_t n = deep ? top + 1 : 256;
  // The channel's adjustment is folded into its tint tables: the same values as adjusting a
  // copy and tinting that, in one pass and without the copy.
  const bool plain = item.brightness == 50 && item.contrast == 50 && item.gamma == 50;
  std::vector<uint16_t> adjust;
  // Neutral settings bypass the table, which spares the work and the truncation of its
  // floating-point results.
  if (!state.bestFitPending && !plain) adjust = CompositeAdjustTable(item.brightness, item.contrast, item.gamma, n);
  const auto adjusted = [&](uint32_t v) { return adjust.empty() ? v : uint32_t(adjust[v]); };

  // Summed in 64 bits, as two large 32-bit offsets could overflow.
  const int64_t dx = int64_t(item.offsetX) + state.offsetX, dy = int64_t(item.offsetY) + state.offsetY;
  const int64_t w = result->biWidth, h = result->biHeight;
  plan.source = source;
  plan.dx = int32_t(std::clamp<int64_t>(dx, -w, w)), plan.dy = int32_t(std::clamp<int64_t>(dy, -h, h));
  // With w = 100, dx = 30 gives columns 30..100 fed from source column 0 on; dx = -30 gives 0..70
  // fed from source column 30 on; dx = 150 gives 100..100, which is empty. Limiting plan.dx to
  // -w..w therefore changes no pixel that is drawn.
  plan.x0 = int32_t(std::clamp<int64_t>(dx, 0, w)), plan.x1 = int32_t(std::clamp<int64_t>(w + dx, 0, w));
  plan.y0 = int32_t(std::clamp<int64_t>(dy, 0, h)), plan.y1 = int32_t(std::clamp<int64_t>(h + dy, 0, h));
  if (plan.x0 >= plan.x1 || plan.y0 >= plan.y1) return true;
  // The colour holds red in its low byte and blue in its third, while the pixels are stored blue
  // first; the tint order here matches the pixels.
  const uint32_t tint[3] = {(item.colour >> 16) & 0xFF, (item.colour >> 8) & 0xFF, item.colour & 0xFF};
  if (source->biBitCount == 8) {
    if (deep) return true;
    // The index picks the colour-table entry whose bytes are the samples.
    const RGBQUAD* table = source->Table();
    for (uint32_t i = 0; i < 256; ++i) {
      // The adjustment moves the index, not the colour it stands for; for a grey ramp the two come
      // to the same.
      const RGBQUAD& e = table[adjusted(i)];
      plan.t8[0][i] = uint8_t(tint[0] * e.rgbBlue / 255);
      plan.t8[1][i] = uint8_t(tint[1] * e.rgbGreen / 255);
      plan.t8[2][i] = uint8_t(tint[2] * e.rgbRed / 255);
    }
    plan.kind = CompositeChannelPlan::Kind::kIndex8;
  } else if (!deep && source->biBitCount == 24) {
    // Integer division truncates: tint 128 and sample 200 give 25600 / 255 = 100. A tint of 255
    // leaves the sample unchanged.
    for (int c = 0; c < 3; ++c)
      for (uint32_t v = 0; v < 256; ++v) plan.t8[c][v] = uint8_t(tint[c] * adjusted(v) / 255);
    plan.kind = CompositeChannelPlan::Kind::kRgb24;
  } else if (deep && CompositeIsDeepCount(source->biBitCount)) {
    plan.t16.resize(3 * size_t(n));
    for (int c = 0; c < 3; ++c)
      for (uint32_t v = 0; v < n; ++v) plan.t16[size_t(c) * n + v] = uint16_t(tint[c] * adjusted(v) / 255);
    // Samples are not rescaled between depths: in a 10-bit result, a 12-bit source sample of 3000
    // is looked up as 1023.
    plan.last = n - 1;
    plan.kind = CompositeChannelPlan::Kind::kDeep;
  } else {
    return true;
  }
  adds = true;
  return true;
}

// The rows [first, last) of the result: zeroed, every plan added, the overall table applied.
void CompositeRows(const CompositeState& state, const std::vector<CompositeChannelPlan>& plans,
                   const std::vector<uint16_t>& overall, const uint8_t* overall8, size_t first, size_t last) {
  PackedDib* result = state.result;
  const bool deep = result->biBitCount != 24;
  const uint32_t top = deep ? (1u << state.bitsPerChannel) - 1 : 255;
  const size_t stride = result->Stride(), samples = size_t(result->biWidth) * 3;
  for (size_t y = first; y < last; ++y) {
    uint8_t* row = result->Bits() + y * stride;
    // Clears the padding too; the channels add onto the row, so it must start from zero.
    std::memset(row, 0, stride);
    for (const CompositeChannelPlan& p : plans)
      if (int32_t(y) >= p.y0 && int32_t(y) < p.y1) CompositeAddRow(p, row, int32_t(y), top);
    // The overall table comes after all channels, so it works on sums that have already been cut
    // off at top.
    if (overall8) {
      imaging::MapThroughTable(row, row, samples, overall8);
    } else if (!overall.empty()) {
      uint16_t* s = reinterpret_cast<uint16_t*>(row);
      const uint32_t lastEntry = uint32_t(overall.size() - 1);
      for (size_t i = 0; i < samples; ++i) s[i] = overall[std::min<uint32_t>(s[i], lastEntry)];
    }
  }
}

}  // namespace

size_t GetDibRowStride(const PackedDib* image) { return image ? image->Stride() : 0; }

// 8 bits per channel give a 24-bit image, 12 give 36 and 16 give 48.
PackedDib* CreateCompositeResult(const CompositeState& state) {
  return PackedDib::Create(state.width, state.height, unsigned(3 * state.bitsPerChannel));
}

// In an 8-bit image the indices are remapped and the colour table stays as it is. A deep image is
// changed only if deepBits matches its depth exactly, for example 12 for 36 bits.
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

// The item's image is left untouched, since it may belong to an open window. A pending live
// channel has no image of its own and gives null. An image AdjustImage does not take is still
// returned, as a plain copy.
PackedDib* AdjustedChannelCopy(const CompositeState& state, const CompositeItem& item) {
  if (!item.HasImage()) return nullptr;
  PackedDib* copy = PackedDib::Copy(item.image);
  if (!copy) return nullptr;
  const bool plain = item.brightness == 50 && item.contrast == 50 && item.gamma == 50;
  if (!state.bestFitPending && !plain)
    AdjustImage(copy, item.brightness, item.contrast, item.gamma, state.resultBits == 48 ? state.bitsPerChannel : 0);
  return copy;
}

// Neither clears the result nor applies the overall adjustment. It also does not reset
// liveFrameFree, so a pending channel needs that flag set beforehand.
bool AddChannel(CompositeState& state, const CompositeItem& item) {
  CompositeChannelPlan plan;
  bool adds = false;
  if (!CompositePlanChannel(state, item, plan, adds)) return false;
  if (!adds) return true;
  const bool deep = state.result->biBitCount != 24;
  const uint32_t top = deep ? (1u << state.bitsPerChannel) - 1 : 255;
  const size_t stride = state.result->Stride();
  for (int32_t y = plan.y0; y < plan.y1; ++y) CompositeAddRow(plan, state.result->Bits() + size_t(y) * stride, y, top);
  return true;
}

void Compose(CompositeState& state) {
  PackedDib* result = state.result;
  if (!result) return;
  state.liveFrameFree = true;
  bool first = true;
  std::vector<CompositeChannelPlan> plans;
  plans.reserve(state.items.size());
  for (const CompositeItem& item : state.items) {
    if (!item.isChannel || !item.enabled) continue;
    // The first enabled channel sets the pixel size, even if it turns out to have no image to add.
    if (first) state.pixelSize = item.pixelSize, first = false;
    plans.emplace_back();
    bool adds = false;
    // The plan is built in place and removed again if it adds nothing, so the row loop meets
    // usable plans only.
    if (!CompositePlanChannel(state, item, plans.back(), adds) || !adds) plans.pop_back();
  }
  // The overall adjustment, as a byte table for 8-bit results.
  const bool deep = result->biBitCount != 24;
  const bool plain = state.brightness == 50 && state.contrast == 50 && state.gamma == 50;
  std::vector<uint16_t> overall;
  uint8_t overall8[256];
  bool byteTable = false;
  if (!state.bestFitPending && !plain) {
    if (!deep) {
      overall = CompositeAdjustTable(state.brightness, state.contrast, state.gamma, 256);
      // The table has 256 entries with values up to 255, so narrowing to bytes loses nothing.
      for (int i = 0; i < 256; ++i) overall8[i] = uint8_t(overall[size_t(i)]);
      byteTable = true;
    } else if (state.resultBits == 48 && state.bitsPerChannel > 8 && state.bitsPerChannel <= 16 &&
               result->biBitCount == 3 * state.bitsPerChannel) {
      overall = CompositeAdjustTable(state.brightness, state.contrast, state.gamma, 1u << state.bitsPerChannel);
    }
  }
  // Row by row, every channel at once: a result row stays in the cache while it is built.
  const size_t rows = size_t(std::max(0, result->biHeight));
  // The plans and tables are complete by now, and each band writes its own result rows only, so
  // the bands do not depend on each other.
  imaging::ForEachRowBand(rows, kCompositeBandRows, [&](size_t a, size_t b) {
    CompositeRows(state, plans, overall, byteTable ? overall8 : nullptr, a, b);
  });
}

// The counts are cleared first, so a false return leaves an all-zero histogram, which
// ComputeBestFit relies on.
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
      // The luminance is worked out once per colour-table entry, so an indexed pixel costs just a
      // lookup.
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
      // The limit keeps the bin within 0..255 when a sample exceeds the depth. In 12 bits the
      // shift is 4, so 1000 lands in bin 62 and 4095 in bin 255.
      const int64_t v = std::clamp<int64_t>(int64_t(luma(p[3 * x + 2], p[3 * x + 1], p[3 * x])), 0, top);
      ++counts[v >> (depth - 8)];
    }
  }
  return true;
}

// Finds the bins lo and hi beyond which at most 1 % of the pixels lie at each end, then solves the
// linear step of CompositeAdjustTable so that lo maps to about 0 and hi to about 255.
void ComputeBestFit(const PackedDib* image, int32_t& brightness, int32_t& contrast, int32_t& gamma) {
  uint32_t counts[256];
  ComputeLuminanceHistogram(image, counts);
  // An image of 1000 x 800 gives 8000; lo is the first bin at which the running count exceeds
  // that.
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
  // Covers a nearly flat image, where stretching a few levels would be extreme, and an empty
  // histogram, where lo and hi are still 256 and -1. The full range yields the neutral 50 and 50.
  if (hi - lo < 10) lo = 0, hi = 255;
  // With lo = 40 and hi = 167 the halves are 24 and 64, giving brightness 59 and contrast 83; the
  // table then sends 40 to 0 and 167 to about 251.
  brightness = std::clamp(int32_t(std::trunc(double((255 - lo - hi) / 2) * 50 / 128 + 50)), 0, 100);
  contrast = std::clamp(int32_t(std::trunc(double((255 + lo - hi) / 2) * 50 / 96 + 50)), 0, 100);
  gamma = 50;
}
