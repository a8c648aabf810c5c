// Table builders and whole-frame stages of the pipeline object: tone, curve, white-balance and
// level tables, balance subtraction, histograms, vignetting, demosaic dispatch, grey output,
// the output step and the dynamic defect filter of grey frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/CoreModelFlags.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/MirrorRotate.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/PseudoColor.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"
#include "sdk/pipeline/ToneCurve.h"

namespace {

// Largest sample value: a 16-bit pipeline follows its bit depth, so 12 bits give 4095, while an
// 8-bit one is fixed at 255.
template <typename T>
uint32_t MaxOf(const Pipeline<T>& pl) {
  return k16<T> ? (1u << pl.bitDepth) - 1 : 255u;
}

}  // namespace

// ---- Tone table ----
template <typename T>
void PlBuildLut(Pipeline<T>& pl) {
  // There are two routes. If the ISP does the tone mapping, one table combining curve, contrast,
  // brightness and gamma is built at the ISP's depth and handed to a callback. Otherwise a table
  // for the CPU is built at the pipeline's own depth, and the curve stays separate in
  // PlBuildCurveLut.
  const DeviceModel* m = pl.model;
  const bool contrastForm = m && m->lutcontrast;
  if (HasIsp(pl) && !pl.cpuLut) {
    uint8_t depth = m->ispbitdepth ? m->ispbitdepth : m->maxbitdepth;
    // The depth sets the size of the vectors below. Under 8 they would be shorter than the 256
    // entries copied into them, and over 16 the table would outgrow 16-bit samples.
    depth = std::clamp<uint8_t>(depth, 8, 16);
    std::vector<uint16_t> curve;
    if (m->curve || pl.hwFlag3) {
      curve.resize(size_t(1) << depth);
      // The first match wins: the user's curve, then the built-in one, then the computed one. Only
      // the user curve that fits the depth counts, so at 12 bits userCurve8 is ignored.
      if (depth == 8 && pl.userCurve8) {
        std::copy(pl.userCurve8, pl.userCurve8 + 256, curve.begin());
      } else if (depth != 8 && pl.userCurve16) {
        // The user's 16-bit curve always has 65536 entries. It is copied whole at 16 bits and
        // thinned out below that, to 4096 entries at 12 bits for example.
        if (depth == 16)
          std::copy(pl.userCurve16, pl.userCurve16 + 65536, curve.begin());
        else
          PlSubsampleLut(curve.data(), pl.userCurve16, depth);
      } else if (pl.flags & kPlFlagToneBuiltin) {
        PlSubsampleLut(curve.data(), BuiltinToneCurve16(), depth);
      } else if (pl.flags & kPlFlagToneComputed) {
        if (depth == 8) {
          uint8_t g8[256];
          PlGammaTable8(0.5, 1.0, 1.0, g8);
          std::copy(g8, g8 + 256, curve.begin());
        } else {
          PlGammaTable16(0.5, 1.0, 1.0, depth, curve.data());
        }
      } else {
        // An empty vector means "no curve" from here on and reaches CalcLut8 or CalcLut16 as a
        // null pointer.
        curve.clear();
      }
    }
    std::vector<uint16_t> table(size_t(1) << depth);
    if (depth == 8) {
      uint8_t c8[256], t8[256];
      // Entries above 255 are capped, because a plain cast would wrap 256 to 0. Without a curve
      // the loop does not run and c8 stays unset, which is harmless as null is passed in its
      // place.
      for (size_t i = 0; i < 256 && !curve.empty(); ++i) c8[i] = uint8_t(std::min<uint16_t>(curve[i], 255));
      CalcLut8(t8, 8, contrastForm, pl.contrast, pl.brightness, pl.gamma, curve.empty() ? nullptr : c8);
      // An 8-bit pipeline can keep this table as its own and is finished here. A 16-bit one widens
      // it and goes on to the shared end of the branch.
      if (!k16<T>) {
        std::memcpy(pl.colorToneLut.data(), t8, 256);
        pl.callbacks.ispToneTable(pl.colorToneLut.data());
        return;
      }
      std::copy(t8, t8 + 256, table.begin());
    } else {
      CalcLut16(table.data(), depth, contrastForm, pl.contrast, pl.brightness, pl.gamma,
                curve.empty() ? nullptr : curve.data());
    }
    if (k16<T>) {
      // The copy has as many entries as the ISP depth demands, which may differ from pl.bitDepth,
      // so colorToneLut must have room for 1 << depth values.
      std::copy(table.begin(), table.end(), pl.colorToneLut.begin());
      pl.callbacks.ispToneTable(pl.colorToneLut.data());
    } else {
      // An 8-bit pipeline cannot hold a table of more than 8 bits, so the local one is passed. It
      // dies on return, so the callback must not keep the pointer.
      pl.callbacks.ispToneTable(table.data());
    }
    return;
  }
  if constexpr (k16<T>)
    CalcLut16(pl.colorToneLut.data(), pl.bitDepth, contrastForm, pl.contrast, pl.brightness, pl.gamma, nullptr);
  else
    CalcLut8(pl.colorToneLut.data(), 8, contrastForm, pl.contrast, pl.brightness, pl.gamma, nullptr);
  // Only the CPU route counts the version up; the ISP route returns before this.
  ++pl.colorToneLutVersion;
}

// ---- Curve table ----
template <typename T>
void PlBuildCurveLut(Pipeline<T>& pl) {
  // The result may be null, which means no curve. The generation goes up even if the address is
  // the same, because toneCurve can be refilled in place with different values.
  pl.linearLut = PlLinearLut(pl, pl.bitDepth);
  ++pl.lutGeneration;
}

// Returns the curve table in the order user, built-in, computed, or null for none. The pointer may
// lead to the caller's own array, to a shared built-in table or to pl.toneCurve, so it must not be
// freed, and the next call may overwrite toneCurve. The bits argument has no effect.
template <typename T>
const T* PlLinearLut(Pipeline<T>& pl, int bits) {
  if constexpr (k16<T>) {
    (void)bits;
    const uint8_t d = pl.bitDepth;
    if (pl.userCurve16) {
      // At full depth the user's table is returned as it is, without a copy. Lower depths need a
      // shorter table, which is built in toneCurve.
      if (d >= 16) return pl.userCurve16;
      PlSubsampleLut(pl.toneCurve.data(), pl.userCurve16, d);
      return pl.toneCurve.data();
    }
    if (pl.flags & kPlFlagToneBuiltin) {
      if (d >= 16) return BuiltinToneCurve16();
      PlSubsampleLut(pl.toneCurve.data(), BuiltinToneCurve16(), d);
      return pl.toneCurve.data();
    }
    if (pl.flags & kPlFlagToneComputed) {
      PlGammaTable16(0.5, 1.0, 1.0, d, pl.toneCurve.data());
      return pl.toneCurve.data();
    }
    return nullptr;
  } else {
    (void)bits;
    if (pl.userCurve8) {
      // Capped rather than cast, so that an entry of 256 becomes 255 and not 0.
      for (int i = 0; i < 256; ++i) pl.toneCurve[i] = uint8_t(std::min<uint16_t>(pl.userCurve8[i], 255));
      return pl.toneCurve.data();
    }
    if (pl.flags & kPlFlagToneBuiltin) return BuiltinToneCurve8();
    if (pl.flags & kPlFlagToneComputed) {
      PlGammaTable8(0.5, 1.0, 1.0, pl.toneCurve.data());
      return pl.toneCurve.data();
    }
    return nullptr;
  }
}

// ---- White balance ----
template <typename T>
void PlWhiteBalanceRaw(unsigned pattern, const T* r, const T* g, const T* b, int width, int height, T* frame) {
  // A Bayer row alternates between two colours, so two of the three tables, chosen once per row by
  // column parity, cover it. Rows are packed at width samples without padding.
  const T* tab[3] = {r, g, b};
  for (int y = 0; y < height; ++y) {
    T* row = frame + size_t(y) * width;
    const T* even = tab[BayerColorAt(pattern, 0, y)];
    const T* odd = tab[BayerColorAt(pattern, 1, y)];
    if constexpr (sizeof(T) == 1) {
      const uint8_t* pair[2] = {even, odd};
      // The tables are applied in place, so a row must not be mapped twice: the kernel returns
      // true after doing the whole row, and the scalar loop below handles a row it declined.
      if (width > 0 && SimdLut8Row(row, size_t(width), pair, 2)) continue;
    } else {
      const uint16_t* pair[2] = {even, odd};
      if (width > 0 && SimdLut16Row(row, size_t(width), pair, 2)) continue;
    }
    int x = 0;
    for (; x + 1 < width; x += 2) {
      row[x] = even[row[x]];
      row[x + 1] = odd[row[x + 1]];
    }
    // With an odd width the last pixel has an even column and takes the even table.
    if (x < width) row[x] = even[row[x]];
  }
}

// Works on interleaved pixels. Unlike the raw variant, rows are RowStride apart. Red and blue
// tables are swapped once up front to match the memory order, and the scalar loop touches three
// samples per pixel, so channels must be at least 3.
template <typename T>
void PlWhiteBalanceRgb(const T* r, const T* g, const T* b, int width, int height, T* frame, int channels, bool bgr) {
  const size_t stride = RowStride<T>(size_t(width) * channels);
  const T* t0 = bgr ? b : r;
  const T* t2 = bgr ? r : b;
  for (int y = 0; y < height; ++y) {
    T* p = frame + y * stride;
    if constexpr (sizeof(T) == 1) {
      // The null entry stands for the fourth channel, which has no table.
      const uint8_t* tables[4] = {t0, g, t2, nullptr};
      if (width > 0 && channels >= 3 && channels <= 4 &&
          SimdLut8Row(p, size_t(width) * channels, tables, channels))
        continue;
    } else {
      const uint16_t* tables[4] = {t0, g, t2, nullptr};
      if (width > 0 && channels >= 3 && channels <= 4 &&
          SimdLut16Row(p, size_t(width) * channels, tables, channels))
        continue;
    }
    for (int x = 0; x < width; ++x, p += channels) {
      p[0] = t0[p[0]];
      p[1] = g[p[1]];
      p[2] = t2[p[2]];
    }
  }
}

// ---- Level range ----
template <typename T>
void PlLevelRangeLut(Pipeline<T>& pl) {
  const uint32_t max = MaxOf(pl);
  // Levels are given on a scale of 0 to 255 and are stretched to the sample depth, by 16 at 12
  // bits. The depth must be at least 8 or the shift count goes negative.
  const double scale = double(1u << (pl.bitDepth - 8));
  for (int k = 0; k < 4; ++k) {
    int lo = pl.levelLow[k], hi = pl.levelHigh[k];
    // An empty or reversed range falls back to the full one, which also keeps hi - lo in the
    // division below from being zero.
    if (lo >= hi) lo = 0, hi = 255;
    // Tables 0 to 2 belong to the colour channels, and the fourth pair of levels fills the
    // separate mono table.
    T* t = k == 3 ? pl.monoLevelLut.data() : pl.levelLut[k].data();
    for (uint32_t i = 0; i <= max; ++i) {
      // At 12 bits with levels 10 and 245, a sample of 2000 becomes (2000 - 160) * 255 / 235 =
      // 1996. A sample of 4095 would reach 4269 and is capped at 4095; samples up to 160 give 0.
      double v = std::max(double(i) - lo * scale, 0.0) * 255.0 / (hi - lo);
      t[i] = T(std::min<double>(v, max));
    }
  }
  ++pl.levelLutVersion;
}

// ---- Black balance ----
template <typename T>
void PlBlackBalanceRaw(unsigned pattern, const int32_t off[3], int width, int height, T* frame,
                       bool useSimd) {
  constexpr int32_t top = sizeof(T) == 1 ? 0xFF : 0xFFFF;
  for (int y = 0; y < height; ++y) {
    T* row = frame + size_t(y) * width;
    const int32_t even = off[BayerColorAt(pattern, 0, y)], odd = off[BayerColorAt(pattern, 1, y)];
    // The kernels take offsets of the sample type. An 8-bit offset of 300 would be cut to 44, so
    // such rows use the scalar loop, which compares in 32 bits and correctly yields 0.
    if (useSimd && width > 0 && even >= 0 && odd >= 0 && even <= top && odd <= top) {
      if constexpr (sizeof(T) == 1) SimdSubFloorPairs8(row, size_t(width), uint8_t(even), uint8_t(odd));
      else SimdSubFloorPairs16(row, size_t(width), uint16_t(even), uint16_t(odd));
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int32_t o = off[BayerColorAt(pattern, x, y)];
      // The comparison before the subtraction stops dark samples at zero instead of letting them
      // wrap round to bright ones.
      row[x] = int32_t(row[x]) > o ? T(row[x] - o) : T(0);
    }
  }
}

template <typename T>
void PlBlackBalanceRgb(const int32_t off[3], int width, int height, T* frame, int channels, bool bgr,
                       bool useSimd) {
  constexpr int32_t top = sizeof(T) == 1 ? 0xFF : 0xFFFF;
  const size_t stride = RowStride<T>(size_t(width) * channels);
  // Offsets arrive as red, green, blue and are put into memory order here, so both paths below can
  // index them by channel position.
  const int32_t o[3] = {bgr ? off[2] : off[0], off[1], bgr ? off[0] : off[2]};
  const bool simd = useSimd && width > 0 && (channels == 3 || channels == 4) &&
                    std::all_of(o, o + 3, [](int32_t v) { return v >= 0 && v <= top; });
  // The casts may cut values off, but ot is only used when simd is true, and that requires every
  // offset to fit.
  const T ot[3] = {T(o[0]), T(o[1]), T(o[2])};
  for (int y = 0; y < height; ++y) {
    T* p = frame + y * stride;
    if (simd) {
      if constexpr (sizeof(T) == 1) SimdSubFloorPixels8(p, size_t(width) * channels, channels, ot);
      else SimdSubFloorPixels16(p, size_t(width) * channels, channels, ot);
      continue;
    }
    for (int x = 0; x < width; ++x, p += channels)
      for (int c = 0; c < 3; ++c) p[c] = int32_t(p[c]) > o[c] ? T(p[c] - o[c]) : T(0);
  }
}

// ---- Histograms ----
void PlPublishHistogram(PipelineCore& pl, const uint32_t h[4][256], bool mono) {
  // Held for the whole copy, so a reader that takes the same mutex sees the counts of a single
  // frame. For mono the first histogram is copied to all four channels.
  std::lock_guard<std::mutex> lock(pl.histogramMutex);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) pl.histogramStore[c][i] = float(h[mono ? 0 : c][i]);
}

// ---- Vignetting ----
template <typename T>
void PlBuildVignetMap(const Pipeline<T>& pl, int width, int height, std::vector<uint32_t>& index,
                      std::vector<double>& table) {
  // Splits vignetting into two parts: a map with each pixel's whole-number distance from the
  // centre, and a table with the gain for each distance. The costly cosine is then computed once
  // per distance, not once per pixel.
  const size_t n = size_t(width) * size_t(height);
  index.resize(n);
  uint32_t top = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dy = height / 2 - y, dx = width / 2 - x;
      const uint32_t d = uint32_t(std::sqrt(dy * dy + dx * dx));
      index[size_t(y) * width + x] = d;
      top = std::max(top, d);
    }
  const int R = int(std::sqrt(width * 0.5 * width * 0.5 + height * 0.5 * height * 0.5) + 0.5);
  // A corner can lie at distance R itself: the table covers every distance of the map.
  table.resize(std::max<size_t>(size_t(R), size_t(top) + 1));
  for (size_t d = 0; d < table.size(); ++d) {
    // The gain stays at 1 up to R * midpoint. For 640 by 480, R is 400; with midpoint 0.25 and
    // amount 0.5, the corner gets (400 - 100) / 400 * 0.5 = 0.375. The lower bound of 1 avoids
    // dividing by zero on an empty image.
    const double a = std::max(double(d) - R * pl.vignetMidpoint, 0.0) / std::max(R, 1) * pl.vignetAmount;
    const double c = std::cos(a), c4 = c * c * c * c;
    // A positive amount brightens towards the edge and a negative one darkens. In the example
    // above cos(0.375)^4 is about 0.75, so the corner gain is 1.33 for 0.5 and 0.75 for -0.5.
    table[d] = pl.vignetAmount >= 0 ? 1.0 / c4 : c4;
  }
}

// Index and table come from PlBuildVignetMap for the same width. Each row uses width entries of
// the map, so a band of rows can be processed by passing pointers that start at its first row.
template <typename T>
void PlVignetApply(const T*, T* frame, int width, int rows, const uint32_t* index, const double* table, int bitDepth,
                   int channels, bool bgr) {
  const double max = double((1u << bitDepth) - 1);
  const size_t stride = RowStride<T>(size_t(width) * channels);
  const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
  auto clampT = [max](double v) { return T(v < 0 ? 0 : v > max ? max : v); };
  for (int y = 0; y < rows; ++y) {
    T* p = frame + y * stride;
    const uint32_t* idx = index + size_t(y) * width;
    for (int x = 0; x < width; ++x, p += channels) {
      const double k = table[idx[x]];
      const double R = p[ri], G = p[1], B = p[bi];
      // The sums amount to adding (k - 1) times the luma, plus a small offset, to all three
      // channels, so differences between the channels stay nearly the same. With k = 1 the pixel
      // hardly changes; a grey of 100 with k = 1.2 comes to about 123.7 and is stored as 123.
      const double a = 0.29901792 * k, b = 0.58697404 * k, c = 0.11399476 * k, o = 18.6304 * k;
      const double r2 = (a + 0.70096) * R + (b - 0.58701) * G + (c - 0.11395) * B + o - 18.634;
      const double g2 = (a - 0.299) * R + (b + 0.41304) * G + (c - 0.11403) * B + o - 18.639;
      const double b2 = (a - 0.29895) * R + (b - 0.58701) * G + (c + 0.88595) * B + o - 18.635;
      p[ri] = clampT(r2);
      p[1] = clampT(g2);
      p[bi] = clampT(b2);
    }
  }
}

// ---- Demosaic dispatch and grey output ----
template <typename T>
void PlDemosaic(Pipeline<T>& pl, bool still, unsigned pattern, int mode, int w, int h, const T* raw, T* out) {
  // The process callback comes first and gets a writable pointer to the raw data, so whatever it
  // changes there goes into the demosaic step.
  if (pl.processCallback)
    pl.processCallback('D', still, kFourCCGrey, w, h, const_cast<T*>(raw), pl.pixelFormat, pl.processContext);
  // A demosaic callback replaces the built-in methods completely, whatever the mode.
  if (pl.demosaicCallback) {
    pl.demosaicCallback(BayerFourCC(pattern), w, h, raw, out, pl.bitDepth, pl.demosaicContext);
    return;
  }
  const uint8_t p = uint8_t(pattern);
  // Channel order is a template parameter of the linear method, so the runtime flag has to pick
  // one of two instances.
  auto linear = [&] {
    if (pl.bgr)
      PlDemosaicLinear<T, true>(p, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels, pl.upsideDown);
    else
      PlDemosaicLinear<T, false>(p, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels, pl.upsideDown);
  };
  switch (mode) {
    case 1: {
      bool done = false;
      // The IPP variants report whether they produced the image. If they are switched off or
      // return false, the own implementation does the work, so out is filled either way.
      if (pl.useIpp) {
        if constexpr (k16<T>) done = PlDemosaicVngIpp16(pl, p, w, h, raw, out);
        else done = PlDemosaicVngIpp8(pl, p, w, h, raw, out);
      }
      if (!done) PlDemosaicVng<T>(p, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels, pl.upsideDown);
      break;
    }
    case 2:
      PlDemosaicEdge<T>(p, pl.bayerTable, w, h, raw, out, pl.bitDepth, pl.channels, pl.upsideDown);
      break;
    case 3: {
      bool done = false;
      if (pl.useIpp) {
        if constexpr (k16<T>) done = PlDemosaicAhdIpp16(pl, p, w, h, raw, out);
        else done = PlDemosaicAhdIpp8(pl, p, w, h, raw, out);
      }
      if (!done)
        PlDemosaicAhd<T>(pl.stage.ahd, int(pl.modelMaxWidth), int(pl.modelMaxHeight), pl.bitDepth, pl.bgr ? 2 : 0, p,
                         pl.bayerTable, w, h, raw, out, pl.channels, pl.upsideDown);
      break;
    }
    case 4: {
      bool done = false;
      if (pl.useIpp) {
        if constexpr (k16<T>) done = PlDemosaicBilinearIpp16(pl, p, w, h, raw, out);
        else done = PlDemosaicBilinearIpp8(pl, p, w, h, raw, out);
      }
      // The bilinear mode has no separate fallback and shares the linear method with mode 0 and
      // unknown modes.
      if (!done) linear();
      break;
    }
    default:
      linear();
  }
}

template <typename T>
void PlMonoOutput(Pipeline<T>& pl, bool still, int w, int h, const T* in, T* out) {
  // Same hooks in the same order as PlDemosaic, so grey frames pass through the callbacks too,
  // with the grey code in place of a Bayer pattern.
  if (pl.processCallback)
    pl.processCallback('D', still, kFourCCGrey, w, h, const_cast<T*>(in), pl.pixelFormat, pl.processContext);
  if (pl.demosaicCallback) {
    pl.demosaicCallback(kFourCCGrey, w, h, in, out, pl.bitDepth, pl.demosaicContext);
    return;
  }
  const int ch = pl.channels;
  const size_t stride = RowStride<T>(size_t(w) * ch);
  for (int i = 0; i < h; ++i) {
    const T* s = in + size_t(i) * w;
    // Rows are written bottom-up unless upsideDown is set: in a frame of 480 rows, input row 0
    // lands in output row 479.
    T* d = out + size_t(pl.upsideDown ? i : h - 1 - i) * stride;
    if (ch == 1) {
      std::memcpy(d, s, sizeof(T) * w);
      continue;
    }
    for (int x = 0; x < w; ++x, d += ch) {
      d[0] = d[1] = d[2] = s[x];
      // The fourth sample is set so that no old buffer content remains in it.
      if (ch == 4) d[3] = 0;
    }
  }
}

// ---- Output step ----
namespace {

// The colour map and the negative: each pixel on its own, so rows may take them in any order.
template <typename P, typename U>
void OutputPixels(P& pl, U* buf, int w, int h, bool grey, const U* pr, const U* pg, const U* pb, uint32_t maxIndex,
                  int bits) {
  const int ch = pl.channels;
  // The map needs colour channels to write to, and a null pr means that no tables exist for this
  // sample size, in which case the step is skipped.
  if (pl.pseudoActive && ch > 1 && pr) {
    if (grey)
      PlPseudoColorMono<U>(w, h, buf, ch, pr, pg, pb, maxIndex, pl.bgr);
    else
      PlPseudoColorRgb<U>(w, h, buf, ch, pr, pg, pb, pl.lumaWeight[0].data(), pl.lumaWeight[1].data(),
                          pl.lumaWeight[2].data(), uint32_t(pl.lumaWeight[0].size()), maxIndex, pl.bgr);
  }
  // Runs after the colour map, so the mapped colours are what gets inverted.
  if (pl.flags & kPlFlagNegative) {
    if constexpr (sizeof(U) == 1) PlNegative8(buf, w, h, ch, pl.useSimd);
    else PlNegative16(buf, w, h, ch, bits, pl.useSimd);
  }
}

// The order matters: mirroring refers to the image before rotation, and w and h are its size
// before rotation too, so rotating must come last.
template <typename P, typename U>
void OutputOne(P& pl, U* buf, int w, int h, bool grey, const U* pr, const U* pg, const U* pb, uint32_t maxIndex,
               int bits) {
  const int ch = pl.channels;
  PlMirror<U>(pl.mirror, w, h, buf, ch, pl.useIpp);
  OutputPixels(pl, buf, w, h, grey, pr, pg, pb, maxIndex, bits);
  const uint32_t f = pl.flags;
  if (f & kPlFlagRotate90) {
    // The quarter turns work through a second buffer; if it cannot be provided, the image stays
    // unrotated. The half turn runs in place. Should several bits be set, the first match wins.
    if (PlRotateBuffer(pl)) PlRotate90<U>(buf, pl.rotateBuffer.template as<U>(), w, h, ch);
  } else if (f & kPlFlagRotate180) {
    PlRotate180<U>(buf, w, h, ch);
  } else if (f & kPlFlagRotate270) {
    if (PlRotateBuffer(pl)) PlRotate270<U>(buf, pl.rotateBuffer.template as<U>(), w, h, ch);
  }
}

}  // namespace

template <typename T>
void PlOutputStep(Pipeline<T>& pl, uint8_t* out8, uint16_t* out16, int w, int h, bool grey) {
  const uint8_t* p8[3] = {pl.pseudoLut[0].data(), pl.pseudoLut[1].data(), pl.pseudoLut[2].data()};
  if constexpr (k16<T>) {
    if (out16) {
      const auto& t = pl.stage.pseudoLut16;
      // All three tables are needed. If one is empty, null is passed for each and the colour map
      // is left out of the 16-bit output.
      const bool ok = !t[0].empty() && !t[1].empty() && !t[2].empty();
      OutputOne<Pipeline<T>, uint16_t>(pl, out16, w, h, grey, ok ? t[0].data() : nullptr, ok ? t[1].data() : nullptr,
                                       ok ? t[2].data() : nullptr, (1u << pl.bitDepth) - 1, pl.bitDepth);
    }
    const uint32_t m = pl.outputMode;
    // The 8-bit output is handled in addition to the 16-bit one, with its own tables and a range
    // of 255, except in output modes 1, 4 and 5.
    if (out8 && m != 1 && m != 4 && m != 5) OutputOne<Pipeline<T>, uint8_t>(pl, out8, w, h, grey, p8[0], p8[1], p8[2], 255, 8);
  } else {
    if (out8) OutputOne<Pipeline<T>, uint8_t>(pl, out8, w, h, grey, p8[0], p8[1], p8[2], 255, 8);
    (void)out16;  // the 8-bit build has no 16-bit colour tables
  }
}

// Does only the per-pixel part on n rows of 8-bit output. Mirroring and rotation are absent, since
// rotation moves pixels between rows and cannot be done on a band alone.
template <typename T>
void PlOutputPixels8(Pipeline<T>& pl, uint8_t* rows, int w, int n, bool grey) {
  OutputPixels<Pipeline<T>, uint8_t>(pl, rows, w, n, grey, pl.pseudoLut[0].data(), pl.pseudoLut[1].data(),
                                     pl.pseudoLut[2].data(), 255, 8);
}

// ---- Dynamic defect filter of grey frames ----
template <typename T>
void PlDynDefectMono(T* frame, int w, int h, uint8_t t1, uint8_t t2, size_t stride) {
  // A threshold of 0 disables its side, and two zeros leave nothing to do. The outermost row and
  // column on each side are never altered.
  if ((t1 == 0 && t2 == 0) || h < 3 || w < 3) return;
  if (stride == 0) stride = RowStride<T>(size_t(w));
  uint32_t nb[8];
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const uint32_t v = frame[y * stride + x];
      int n = 0, dark = 0, bright = 0;
      // Steps of 2 compare against the eight pixels two places away, not the direct neighbours.
      // Near the border some are missing: in a large frame the pixel at (1, 1) has only three.
      // Repaired pixels are written in place and serve as neighbours for later ones.
      for (int dy = -2; dy <= 2; dy += 2)
        for (int dx = -2; dx <= 2; dx += 2) {
          if ((dy == 0 && dx == 0) || y + dy < 0 || y + dy >= h || x + dx < 0 || x + dx >= w) continue;
          const uint32_t a = frame[(y + dy) * stride + x + dx];
          nb[n++] = a;
          // With t1 = 50, a pixel of 90 beside a neighbour of 200 counts as dark, since 90 is
          // below 100. With t2 = 50, a pixel of 200 beside one of 90 counts as bright. The pixel
          // is replaced only if all its neighbours agree on the same side.
          if (double(a) * t1 / 100 > v) ++dark;
          else if (double(v) * t2 / 100 > a) ++bright;
        }
      // Without any neighbour inside the frame the pixel stays as it is.
      if (n == 0 || (dark != n && bright != n)) continue;
      for (int i = 1; i < n; ++i)  // at most eight values: an insertion sort
        for (int j = i; j > 0 && nb[j - 1] > nb[j]; --j) std::swap(nb[j - 1], nb[j]);
      // Takes the median, or the mean of the two middle values for an even count, so a single
      // defective neighbour has little influence on the result.
      frame[y * stride + x] = T(n & 1 ? nb[n / 2] : (nb[n / 2 - 1] + nb[n / 2]) / 2);
    }
}

// Explicit instances for the two sample types, needed because the templates are defined in this
// source file. PlPublishHistogram is an ordinary function and needs no entry.
#define PL_STAGES(T)                                                                                          \
  template void PlBuildLut<T>(Pipeline<T>&);                                                                  \
  template void PlBuildCurveLut<T>(Pipeline<T>&);                                                             \
  template const T* PlLinearLut<T>(Pipeline<T>&, int);                                                        \
  template void PlWhiteBalanceRaw<T>(unsigned, const T*, const T*, const T*, int, int, T*);                   \
  template void PlWhiteBalanceRgb<T>(const T*, const T*, const T*, int, int, T*, int, bool);                  \
  template void PlLevelRangeLut<T>(Pipeline<T>&);                                                             \
  template void PlBlackBalanceRaw<T>(unsigned, const int32_t*, int, int, T*, bool);                              \
  template void PlBlackBalanceRgb<T>(const int32_t*, int, int, T*, int, bool, bool);                                \
  template void PlBuildVignetMap<T>(const Pipeline<T>&, int, int, std::vector<uint32_t>&, std::vector<double>&); \
  template void PlVignetApply<T>(const T*, T*, int, int, const uint32_t*, const double*, int, int, bool);     \
  template void PlDemosaic<T>(Pipeline<T>&, bool, unsigned, int, int, int, const T*, T*);                     \
  template void PlMonoOutput<T>(Pipeline<T>&, bool, int, int, const T*, T*);                                  \
  template void PlOutputStep<T>(Pipeline<T>&, uint8_t*, uint16_t*, int, int, bool);                           \
  template void PlOutputPixels8<T>(Pipeline<T>&, uint8_t*, int, int, bool);                                   \
  template void PlDynDefectMono<T>(T*, int, int, uint8_t, uint8_t, size_t);
PL_STAGES(uint8_t)
PL_STAGES(uint16_t)
