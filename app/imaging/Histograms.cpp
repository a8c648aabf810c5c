/*
 * Measures the level distribution of packed bitmaps and rewrites them in place to spread, equalise
 * or grey their tones. Most operations follow one path: count levels, derive a cumulative share or
 * a pair of clip points, build a 256-entry table, then send pixel bytes or palette colours through
 * it. Equalisation and best fit take 8 and 24 bits and treat 8-bit pixel bytes as the levels
 * themselves, without looking at the palette. The range, contrast and level functions work on the
 * palette's colours for 1, 4 and 8 bits. Block-wise variants repeat the counting and mapping for
 * each tile, and large counts and mappings are split into row bands.
 */
#include "app/imaging/Histograms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/core/ByteTable.h"
#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"

using imaging::Clamp255;
using imaging::GetIndex;
using imaging::Scratch;
using imaging::SetIndex;

namespace {

// Zero and negative sizes are refused, which rules out top-down bitmaps with a negative height.
// The row arithmetic and the divisions by the pixel count below rely on this.
bool IsTone(const PackedDib* image) {
  if (!image || image->biWidth <= 0 || image->biHeight <= 0) return false;
  unsigned b = image->biBitCount;
  return b == 1 || b == 4 || b == 8 || b == 24;
}
// The range stretch also takes colour with alpha: its colour bytes are mapped, the alpha stays.
bool IsRangeTone(const PackedDib* image) { return IsTone(image) || (image && image->biWidth > 0 && image->biHeight > 0 && image->biBitCount == 32); }
bool IsEqualizeDepth(const PackedDib* image) {
  return image && image->biWidth > 0 && image->biHeight > 0 && (image->biBitCount == 8 || image->biBitCount == 24);
}

// The weights add up to 100, so the result stays within 0 to 255 and can index a histogram. It
// truncates: red 200, green 100, blue 50 gives 12450 / 100 = 124.
int Luminance(int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; }
// Equalisation's luminance, in the order of its formula.
double LumaD(int r, int g, int b) { return 0.587 * g + 0.299 * r + 0.114 * b; }

// How many pixels use each table entry.
void CountIndices(const PackedDib* image, uint64_t uses[256]) {
  std::fill(uses, uses + 256, 0);
  const unsigned bits = image->biBitCount;
  for (int64_t y = 0; y < image->biHeight; ++y) {
    const uint8_t* row = imaging::StoredRow(image, size_t(y));
    for (int64_t x = 0; x < image->biWidth; ++x) ++uses[GetIndex(row, size_t(x), bits)];
  }
}

void MapBytes(PackedDib* image, const uint8_t map[256]) {
  // Covers only the pixel bytes of a row, not its padding. At 24 bits the three colour bytes go
  // through the same table.
  const size_t n = size_t(image->biWidth) * (image->biBitCount / 8), stride = image->Stride();
  uint8_t* bits = image->Bits();
  imaging::ForEachRowBand(size_t(image->biHeight), imaging::kTableRowBand, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) imaging::MapThroughTable(bits + y * stride, bits + y * stride, n, map);
  });
}

// Counts every `step`-th byte of n bytes into four histograms taken in turn, so that runs of
// equal values do not wait on one counter.
inline void CountBytes(const uint8_t* p, size_t n, size_t step, uint32_t h[4][256]) {
  size_t i = 0;
  // Ten pixels with step 3 make n = 30: two rounds of 12 bytes count eight values, and the tail
  // loop adds those at 24 and 27 to the first histogram.
  for (; i + 4 * step <= n; i += 4 * step) {
    ++h[0][p[i]];
    ++h[1][p[i + step]];
    ++h[2][p[i + 2 * step]];
    ++h[3][p[i + 3 * step]];
  }
  for (; i < n; i += step) ++h[0][p[i]];
}

// Counts bytes of the rows [0, rows) in row bands on the imaging threads: count(first, last, h)
// fills one band's four histograms; the sums are exact whatever the banding.
template <class Count>
void CountInBands(size_t rows, uint64_t hist[256], Count count) {
  std::fill(hist, hist + 256, 0);
  if (!rows) return;
  const size_t threads = imaging::ImagingThreads();
  // Aims at two bands per thread but no band under 16 rows. With 1000 rows and 4 threads a band is
  // 1007 / 8 = 125 rows, which makes 8 bands.
  const size_t band = threads <= 1 ? rows : std::max<size_t>(16, (rows + 2 * threads - 1) / (2 * threads));
  const size_t bands = (rows + band - 1) / band;
  // Each band adds to its own slot, found from its first row, so the threads share no counter and
  // need no lock. The slots are summed after the bands are done.
  std::vector<std::array<uint64_t, 256>> partial(bands);
  imaging::ForEachRowBand(rows, band, [&](size_t y0, size_t y1) {
    uint32_t h[4][256] = {};
    // 32-bit counters hold any band below 2^32 values; flush well before.
    auto& out = partial[y0 / band];
    out.fill(0);
    size_t counted = 0;
    for (size_t y = y0; y < y1; ++y) {
      counted += count(y, h);
      // At most 2^30 values are pending when a row starts, and a row holds fewer than 2^31, so no
      // 32-bit counter can wrap before this test. The last row flushes whatever is left.
      if (counted > (size_t(1) << 30) || y + 1 == y1) {
        for (int k = 0; k < 4; ++k)
          for (int v = 0; v < 256; ++v) out[size_t(v)] += h[k][v];
        std::memset(h, 0, sizeof h);
        counted = 0;
      }
    }
  });
  for (const auto& p : partial)
    for (int v = 0; v < 256; ++v) hist[v] += p[size_t(v)];
}

enum Mapping { kLinear, kLog, kExp };

// Turns a cumulative share of 0 to 1 into an output level. A share of 0.5 gives 127.5 linear,
// about 220.7 logarithmic (brighter) and about 13.3 exponential (darker). The ends can overshoot,
// such as 1 - e at share 0 in the exponential case, so callers pass the result through Clamped.
double Unclamped(Mapping m, double cdf) {
  switch (m) {
    case kLinear: return cdf * 255;
    case kLog: return std::log(cdf * 163.3133 + 1) * 50;
    default: {
      const double e = std::exp(1.0), k = std::log(e + 255);
      return std::exp(cdf * k) - e;
    }
  }
}
uint8_t Clamped(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Histogram of the pixel bytes (8 bits) or of the truncated luminance (24 bits) of the whole
// image, in bands.
void WholeLevelHistogram(const PackedDib* image, uint64_t hist[256]) {
  const size_t W = size_t(image->biWidth);
  if (image->biBitCount == 8) {
    CountInBands(size_t(image->biHeight), hist, [&](size_t y, uint32_t h[4][256]) {
      CountBytes(imaging::StoredRow(image, y), W, 1, h);
      return W;
    });
    return;
  }
  CountInBands(size_t(image->biHeight), hist, [&](size_t y, uint32_t h[4][256]) {
    const uint8_t* row = imaging::StoredRow(image, y);
    // Neighbouring pixels go to different histograms, for the same reason as in CountBytes. Bytes
    // are stored blue, green, red, hence the reversed offsets.
    for (size_t x = 0; x < W; ++x) ++h[x & 3][int(LumaD(row[3 * x + 2], row[3 * x + 1], row[3 * x]))];
    return W;
  });
}

// Needs n above zero. The result does not decrease from level to level, which the threshold
// searches rely on.
void Cdf(const uint64_t hist[256], uint64_t n, double cdf[256]) {
  uint64_t cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += hist[i];
    cdf[i] = double(cum) / double(n);
  }
}

// The cdf of the pixel bytes (8 bits) or of the luminance (24 bits) over the whole image.
void WholeImageCdf(const PackedDib* image, double cdf[256]) {
  uint64_t hist[256];
  WholeLevelHistogram(image, hist);
  Cdf(hist, uint64_t(image->biWidth) * uint64_t(image->biHeight), cdf);
}

// At 24 bits the table comes from the luminance but is applied to each colour byte separately, so
// the ratio between the channels can change. LocalWorker scales the three bytes by a common factor
// instead.
bool GlobalEqualize(PackedDib* image, Mapping m) {
  if (!IsEqualizeDepth(image)) return false;
  double cdf[256];
  WholeImageCdf(image, cdf);
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) map[v] = Clamped(Unclamped(m, cdf[v]));
  MapBytes(image, map);
  return true;
}

// Maps low to 0 and high to 255 with integer division: for 50 and 150, level 100 becomes 50 * 255
// / 100 = 127. The two must differ, or level low would divide by zero; callers rule that out
// first.
void StretchTable(int low, int high, uint8_t map[256]) {
  for (int v = 0; v < 256; ++v)
    map[v] = v < low ? 0 : v > high ? 255 : Clamp255((v - low) * 255 / (high - low));
}

// Visits the stored rows [y0, y1) of the block of picture rows [top, bottom).
void StoredRange(const PackedDib* image, size_t top, size_t bottom, size_t& y0, size_t& y1) {
  // Rows are stored bottom-up, so picture rows 0 to 31 of a 100-row image are stored rows 68 to
  // 99.
  y0 = size_t(image->biHeight) - bottom;
  y1 = size_t(image->biHeight) - top;
}

// Cuts the picture into tiles of s by s pixels and gives each its own histogram and mapping, with
// no blending across tile edges. An unsupported depth or an image smaller than one tile returns
// true with nothing changed; a null image, s below 1 or a failed buffer returns false.
bool LocalWorker(PackedDib* image, int s, int kind) {  // kind: Mapping, or 3 best fit
  if (!image) return false;
  if (!IsEqualizeDepth(image)) return true;
  if (s < 1) return false;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), S = size_t(s);
  const size_t nx = W / S, ny = H / S;
  // Must come before the buffer size is worked out, because nx - 1 and ny - 1 would wrap around
  // for zero.
  if (nx == 0 || ny == 0) return true;
  const bool grey = image->biBitCount == 8;
  // Largest block: the last row and column of blocks absorb the remainders.
  Scratch lumas;
  // A width of 100 with tiles of 32 gives nx = 3, and the last tile runs from column 64 to 99: 100
  // - 2 * 32 = 36 columns. The buffer is sized for that corner tile and reused for the others.
  if (!grey && !lumas.Reset(sizeof(double) * (W - (nx - 1) * S) * (H - (ny - 1) * S))) return false;
  double* Y = lumas.as<double>();
  for (size_t j = 0; j < ny; ++j) {
    const size_t top = j * S, bottom = (j + 1 == ny) ? H : top + S;
    size_t y0, y1;
    StoredRange(image, top, bottom, y0, y1);
    for (size_t i = 0; i < nx; ++i) {
      const size_t x0 = i * S, x1 = (i + 1 == nx) ? W : x0 + S;
      const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
      uint64_t hist[256] = {};
      size_t k = 0;
      for (size_t y = y0; y < y1; ++y) {
        const uint8_t* row = imaging::StoredRow(image, y);
        for (size_t x = x0; x < x1; ++x) {
          if (grey) {
            ++hist[row[x]];
          } else {
            Y[k] = LumaD(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            ++hist[int(Y[k++])];
          }
        }
      }
      double cdf[256];
      Cdf(hist, n, cdf);
      int low = 0, high = 0;
      if (kind == 3) {
        while (low < 255 && !(cdf[low] > 0.03)) ++low;
        int top97 = 0;
        while (top97 < 255 && !(cdf[top97] >= 0.97)) ++top97;
        // The top is one level below the first whose share reaches 97%, so a share first reached
        // at level 200 gives 199.
        high = top97 == 0 ? 0 : top97 - 1;
        // A nearly flat tile stays as it is, since stretching a handful of levels over the full
        // range would mostly magnify noise. This also keeps high - low from being zero in the
        // divisions below.
        if (high - low <= 4) continue;
      }
      uint8_t map[256];
      if (grey) {
        if (kind == 3) StretchTable(low, high, map);
        else
          for (int v = 0; v < 256; ++v) map[v] = Clamped(Unclamped(Mapping(kind), cdf[v]));
      }
      k = 0;
      for (size_t y = y0; y < y1; ++y) {
        uint8_t* row = imaging::StoredRow(image, y);
        for (size_t x = x0; x < x1; ++x) {
          if (grey) {
            row[x] = map[row[x]];
            continue;
          }
          // k advances before the black test, so the stored luminances stay in step with the
          // pixels, visited in the same order as in the counting pass.
          const double yv = Y[k++];
          uint8_t* p = row + 3 * x;
          // Black has luminance 0 and would divide by zero below; any other colour has a luminance
          // above 0.
          if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
          double g;
          // g is the new luminance divided by the old, and scaling the three bytes by it keeps the
          // hue until one of them clamps. With low 50, high 150 and luminance 100 it is 127.5 /
          // 100 = 1.275, so a byte of 80 becomes 102.
          if (kind == 3) g = yv < low ? 0 : yv > high ? 255 / yv : ((yv - low) * 255 / (high - low)) / yv;
          else g = Unclamped(Mapping(kind), cdf[int(yv)]) / yv;
          for (int c = 0; c < 3; ++c) p[c] = Clamped(p[c] * g);
        }
      }
    }
  }
  return true;
}

// Low and high points of one channel's histogram: first level whose cumulative count exceeds tl;
// last level whose cumulative count is at most th (or below th when `strict`).
void ClipPoints(const uint64_t hist[256], uint64_t tl, uint64_t th, bool strict, int& low, int& high) {
  uint64_t cum = 0;
  low = -1;
  high = -1;
  for (int v = 0; v < 256; ++v) {
    cum += hist[v];
    // With 10 pixels at level 5, 80 at 100 and 10 at 200, tl = 5 and th = 95 give low = 5 and high
    // = 199: the count is still 90 at level 199 and passes 95 at 200.
    if (low < 0 && cum > tl) low = v;
    if (strict ? cum < th : cum <= th) high = v;
  }
  if (low < 0) low = 0;
  // Reached when level 0 alone already exceeds th; the full range then serves as the upper end.
  if (high < 0) high = 255;
}

// Per-channel histograms (blue, green, red) of the pixels, palette images through their entries.
bool ChannelHistograms(const PackedDib* image, uint64_t hist[3][256]) {
  for (int c = 0; c < 3; ++c) std::fill(hist[c], hist[c] + 256, 0);
  if (image->biBitCount == 24 || image->biBitCount == 32) {
    const size_t step = image->biBitCount / 8;
    for (int64_t y = 0; y < image->biHeight; ++y) {
      const uint8_t* row = imaging::StoredRow(image, size_t(y));
      for (size_t x = 0; x < size_t(image->biWidth); ++x)
        for (size_t c = 0; c < 3; ++c) ++hist[c][row[step * x + c]];
    }
    return true;
  }
  // For palette images each entry's colour counts as often as pixels use it, so the pixels are
  // walked once and entries of equal colour add up.
  uint64_t uses[256];
  CountIndices(image, uses);
  const RGBQUAD* t = image->Table();
  for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
    hist[0][t[i].rgbBlue] += uses[i];
    hist[1][t[i].rgbGreen] += uses[i];
    hist[2][t[i].rgbRed] += uses[i];
  }
  return true;
}

// Widened before multiplying, because the product of two 32-bit sizes can exceed 32 bits.
uint64_t PixelCount(const PackedDib* image) { return uint64_t(image->biWidth) * uint64_t(image->biHeight); }

// Clip points of the three channels (blue, green, red) for whole-count thresholds tl and th.
void ChannelPoints(const PackedDib* image, uint64_t tl, uint64_t th, bool strict, int lows[3], int highs[3]) {
  uint64_t hist[3][256];
  ChannelHistograms(image, hist);
  for (int c = 0; c < 3; ++c) ClipPoints(hist[c], tl, th, strict, lows[c], highs[c]);
}

// Only the palette changes, the pixel indices stay. The maps come in the order blue, green, red,
// as in Map24.
void MapTable(PackedDib* image, const uint8_t* maps[3]) {
  RGBQUAD* t = image->Table();
  for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
    t[i].rgbBlue = maps[0][t[i].rgbBlue];
    t[i].rgbGreen = maps[1][t[i].rgbGreen];
    t[i].rgbRed = maps[2][t[i].rgbRed];
  }
}

// 24 bits, or 32 with the fourth byte (alpha) left as it is.
void Map24(PackedDib* image, const uint8_t* maps[3]) {
  const size_t W = size_t(image->biWidth), stride = image->Stride(), step = image->biBitCount == 32 ? 4 : 3;
  uint8_t* bits = image->Bits();
  imaging::ForEachRowBand(size_t(image->biHeight), imaging::kTableRowBand, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      uint8_t* row = bits + y * stride;
      for (size_t x = 0; x < W; ++x)
        for (size_t c = 0; c < 3; ++c) row[step * x + c] = maps[c][row[step * x + c]];
    }
  });
}

bool TrueColour(const PackedDib* image) { return image->biBitCount == 24 || image->biBitCount == 32; }

}  // namespace

// Channels 1 to 3 count red, green and blue and leave the image alone; channel 4 counts luminance
// and also turns the image grey in place. Any other channel clears the counts and only reports
// whether the depth is above 1 bit.
bool DibHistogram(PackedDib* image, uint32_t counts[256], int channel) {
  if (!IsRangeTone(image) || !counts) return false;
  std::fill(counts, counts + 256, 0u);
  const unsigned bits = image->biBitCount;
  if (channel < 1 || channel > 4) return bits != 1;
  const size_t step = bits / 8;  // 24 and 32 bits: the alpha byte is neither counted nor changed
  if (TrueColour(image) && channel != 4) {
    const size_t W = size_t(image->biWidth), c = size_t(3 - channel);  // blue first in memory
    uint64_t hist[256];
    CountInBands(size_t(image->biHeight), hist, [&](size_t y, uint32_t h[4][256]) {
      // The start is shifted by c but the length stays step * W, so the last byte read is at step
      // * (W - 1) + c, still inside the row.
      CountBytes(imaging::StoredRow(image, y) + c, step * W, step, h);
      return W;
    });
    for (int v = 0; v < 256; ++v) counts[v] = uint32_t(hist[v]);
    return true;
  }
  if (TrueColour(image)) {
    const size_t W = size_t(image->biWidth);
    for (int64_t y = 0; y < image->biHeight; ++y) {
      uint8_t* row = imaging::StoredRow(image, size_t(y));
      for (size_t x = 0; x < W; ++x) {
        uint8_t* p = row + step * x;
        int l = Luminance(p[2], p[1], p[0]);
        ++counts[l];
        p[0] = p[1] = p[2] = uint8_t(l);
      }
    }
    return true;
  }
  uint64_t uses[256];
  CountIndices(image, uses);
  RGBQUAD* t = image->Table();
  for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
    int v = channel == 1 ? t[i].rgbRed : channel == 2 ? t[i].rgbGreen : channel == 3 ? t[i].rgbBlue
                                                                                     : Luminance(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue);
    // Added rather than assigned, since several palette entries can share one level.
    counts[v] += uint32_t(uses[i]);
    if (channel == 4) t[i].rgbRed = t[i].rgbGreen = t[i].rgbBlue = uint8_t(v);
  }
  return true;
}

bool DibEqualizeLinear(PackedDib* image) { return GlobalEqualize(image, kLinear); }
bool DibEqualizeLog(PackedDib* image) { return GlobalEqualize(image, kLog); }
bool DibEqualizeExp(PackedDib* image) { return GlobalEqualize(image, kExp); }

bool DibBestFit(PackedDib* image) {
  if (!IsEqualizeDepth(image)) return false;
  double cdf[256];
  WholeImageCdf(image, cdf);
  const bool grey = image->biBitCount == 8;
  int low = 0, high = 255;
  while (low < 255 && !(grey ? cdf[low] > 0.03 : cdf[low] >= 0.03)) ++low;
  while (high >= 0 && !(grey ? cdf[high] < 0.97 : cdf[high] <= 0.97)) --high;
  if (high < 0) high = 255;
  // With both ends on one level there is nothing to stretch, and StretchTable would divide by
  // zero.
  if (low == high) return true;
  uint8_t map[256];
  StretchTable(low, high, map);
  MapBytes(image, map);
  return true;
}

bool DibLocalEqualizeLinear(PackedDib* image, int s) { return LocalWorker(image, s, kLinear); }
bool DibLocalEqualizeLog(PackedDib* image, int s) { return LocalWorker(image, s, kLog); }
bool DibLocalEqualizeExp(PackedDib* image, int s) { return LocalWorker(image, s, kExp); }
bool DibLocalBestFit(PackedDib* image, int s) { return LocalWorker(image, s, 3); }

bool DibRangeStretch(PackedDib* image, int* low, int* high) {
  if (!IsRangeTone(image) || !low || !high) return false;
  // The widened value goes back to the caller through the pointer, so it sees the range that was
  // really applied.
  if (*high == *low) *high = *low + 1;
  uint8_t map[256];
  StretchTable(*low, *high, map);
  const uint8_t* maps[3] = {map, map, map};
  if (TrueColour(image)) Map24(image, maps);
  else MapTable(image, maps);
  return true;
}

bool DibAutoRangeStretch(PackedDib* image, int* low, int* high) {
  if (!IsRangeTone(image) || !low || !high) return false;
  const uint64_t N = PixelCount(image);
  int lows[3], highs[3];
  ChannelPoints(image, uint64_t(double(N) * 0.5 / 100), uint64_t(double(N) * 99.5 / 100), false, lows, highs);
  // The three channels share one range, so their balance is kept between the ends. Taking the
  // smallest upper point means the channel that ends first sets it, and brighter values in the
  // others go to 255.
  int lo = std::min({lows[0], lows[1], lows[2]}), hi = std::min({highs[0], highs[1], highs[2]});
  if (hi == lo) hi = lo + 1;
  uint8_t map[256];
  if (TrueColour(image)) {
    StretchTable(lo, hi, map);
    const uint8_t* maps[3] = {map, map, map};
    Map24(image, maps);
  } else {
    for (int v = 0; v < 256; ++v) {
      int u = v < lo ? 0 : v;
      map[v] = u > hi ? 255 : Clamp255((u - lo) * 255 / (hi - lo));
    }
    const uint8_t* maps[3] = {map, map, map};
    MapTable(image, maps);
  }
  *low = lo;
  *high = hi;
  return true;
}

// fl and fh are fractions of the pixel count, so 0.01 stands for 1%. The range runs from the
// lowest low to the highest high of the channels; if both are the same level the image is left
// untouched and the result is false.
bool DibAutoContrast(PackedDib* image, double fl, double fh) {
  if (!IsTone(image)) return false;
  const uint64_t N = PixelCount(image);
  const bool palette = image->biBitCount != 24;
  int lows[3], highs[3];
  ChannelPoints(image, uint64_t(double(N) * fl), uint64_t(double(N) * fh), palette, lows, highs);
  int lo = std::min({lows[0], lows[1], lows[2]}), hi = std::max({highs[0], highs[1], highs[2]});
  if (hi == lo) return false;
  uint8_t map[256];
  StretchTable(lo, hi, map);
  if (!palette) {
    const uint8_t* maps[3] = {map, map, map};
    Map24(image, maps);
    return true;
  }
  // Each pixel takes the palette entry nearest to its mapped colour; the table stays.
  const unsigned bits = image->biBitCount;
  const RGBQUAD* t = image->Table();
  const int entries = PackedDib::PaletteEntryCount(image);
  int remap[256];
  imaging::NearestPaletteIndex nearest(t, entries);
  // The search runs once per palette entry instead of once per pixel, and it compares against the
  // unchanged table.
  for (int i = 0; i < entries; ++i) remap[i] = nearest(map[t[i].rgbRed], map[t[i].rgbGreen], map[t[i].rgbBlue]);
  for (int64_t y = 0; y < image->biHeight; ++y) {
    uint8_t* row = imaging::StoredRow(image, size_t(y));
    for (int64_t x = 0; x < image->biWidth; ++x) SetIndex(row, size_t(x), bits, unsigned(remap[GetIndex(row, size_t(x), bits)]));
  }
  return true;
}

bool DibAutoLevel(PackedDib* image, double fl, double fh) {
  if (!IsTone(image)) return false;
  const uint64_t N = PixelCount(image);
  int lows[3], highs[3];
  ChannelPoints(image, uint64_t(double(N) * fl), uint64_t(double(N) * fh), false, lows, highs);
  uint8_t map[3][256];
  // Each channel is stretched between its own points, unlike in DibAutoContrast, so a colour cast
  // can shift. Equal points are widened by one, which sends that level to 0 and the ones above it
  // to 255.
  for (int c = 0; c < 3; ++c) StretchTable(lows[c], highs[c] == lows[c] ? lows[c] + 1 : highs[c], map[c]);
  const uint8_t* maps[3] = {map[0], map[1], map[2]};
  if (image->biBitCount == 24) Map24(image, maps);
  else MapTable(image, maps);
  return true;
}

int DibMedianLevel(const PackedDib* image) {
  if (!IsTone(image)) return 0;
  auto grey = [](int r, int g, int b) { return int(float(r) * 0.3f + float(g) * 0.59f + float(b) * 0.11f); };
  uint64_t hist[256] = {};
  if (image->biBitCount == 24) {
    for (int64_t y = 0; y < image->biHeight; ++y) {
      const uint8_t* row = imaging::StoredRow(image, size_t(y));
      for (int64_t x = 0; x < image->biWidth; ++x) ++hist[grey(row[3 * x + 2], row[3 * x + 1], row[3 * x])];
    }
  } else {
    uint64_t uses[256];
    CountIndices(image, uses);
    const RGBQUAD* t = image->Table();
    for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) hist[grey(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue)] += uses[i];
  }
  const uint64_t half = uint64_t(image->biWidth) * uint64_t(image->biHeight) / 2;
  uint64_t cum[256];
  uint64_t c = 0;
  for (int v = 0; v < 256; ++v) cum[v] = c += hist[v];
  if (cum[0] > half) return 0;
  for (int d = 1; d < 256; ++d) {
    // The loop stops at the first level past half, so cum[d - 1] is at most half and neither
    // subtraction can wrap. With half = 50, counts of 48 at level 99 and 60 at level 100 give 99,
    // being 2 away rather than 10; a tie takes d. The level returned may itself hold no pixels.
    if (cum[d] > half) return (half - cum[d - 1] < cum[d] - half) ? d - 1 : d;
  }
  return 255;
}
