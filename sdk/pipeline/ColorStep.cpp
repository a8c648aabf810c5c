/*
 * Applies colour mixing, tone and grey conversion in place to bands of pixels. PlInitColorTables
 * and PlColorStep must have filled the pipeline's tables before PlColorStepRun uses them for a
 * band. That function picks one of three routes: on-board colour, grey, or PlColorApply, which
 * mixes before it tones. Mixing tries the vector kernels first and falls back to table lookups,
 * and both have to give identical pixels.
 */
#include "sdk/pipeline/ColorStep.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/base/GlobalConfig.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"

namespace {

template <typename T>
uint32_t Max(unsigned bitDepth) {
  return MaxOfBits<T>(bitDepth);
}

// Walks the pixels of a band: f(pixel pointer).
template <typename T, typename F>
void ForEachPixel(T* band, int width, int rows, unsigned channels, F f) {
  // The stride counts samples of T, not bytes, and includes row padding, which f never sees.
  size_t stride = RowStride<T>(size_t(width) * channels);
  for (int y = 0; y < rows; ++y) {
    T* p = band + size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += channels) f(p);
  }
}

// The weights stay fractional until the sum is complete, and only then is it truncated. Samples
// index the tables directly, so they must be below kTableSize.
template <typename T, bool Bgr>
int64_t Luma(const T* p, const LumaWeights<T>& w) {
  T r = p[Bgr ? 2 : 0], g = p[1], b = p[Bgr ? 0 : 2];
  return int64_t((w[0][r] + w[1][g]) + w[2][b]);
}

template <typename T>
void ToneOnly(T* band, int width, int rows, unsigned channels, const T* tone) {
  if constexpr (sizeof(T) == 1) {
    if ((channels == 3 || channels == 4) && width > 0) {
      // Byte permutes where the processor has them (the fourth sample stays).
      const uint8_t* tables[4] = {tone, tone, tone, nullptr};
      const size_t n = size_t(width) * channels, stride = RowStride<T>(n);
      bool done = true;
      // Three channels share one table, so the row can go through as plain single samples. Four
      // need a table by position, where the null entry leaves the fourth alone. A refusal has to
      // come on the first row: the fallback below restarts at row 0 and would tone finished rows
      // twice.
      for (int y = 0; y < rows && done; ++y) done = SimdLut8Row(band + y * stride, n, tables, channels == 3 ? 1 : 4);
      if (done) return;
    }
  }
  ForEachPixel(band, width, rows, channels, [&](T* p) {
    p[0] = tone[p[0]];
    p[1] = tone[p[1]];
    p[2] = tone[p[2]];
  });
}

}  // namespace

// For bands whose colour work is already done: no matrix, hue or saturation is applied. With
// neither mono nor cpuLut set, the band stays as it is.
template <typename T, bool Bgr>
void PlColorStepIsp(bool mono, bool cpuLut, int width, int rows, T* band,
                    const LumaWeights<T>& luma, const T* tone, unsigned bitDepth,
                    unsigned channels) {
  const int64_t max = Max<T>(bitDepth);
  if (mono) {
    ForEachPixel(band, width, rows, channels, [&](T* p) {
      // The cap keeps the tone index within the bit depth even if a sample exceeds it.
      int64_t y = std::min(Luma<T, Bgr>(p, luma), max);
      T v = cpuLut ? tone[y] : T(y);
      p[0] = p[1] = p[2] = v;
    });
  } else if (cpuLut) {
    ToneOnly(band, width, rows, channels, tone);
  }
}

// Grey output that always goes through the tone table, so that table must be valid even at neutral
// settings.
template <typename T, bool Bgr>
void PlColorStepGrey(int32_t hue, int32_t saturation, int width, int rows, T* band,
                     const LumaWeights<T>& luma, const double hs[9], const T* tone,
                     unsigned bitDepth, unsigned channels) {
  const int64_t max = Max<T>(bitDepth);
  const bool neutral = hue == 0 && saturation == 128;
  // In the matrix from PlColorStep the hue and saturation terms of this row cancel (0.701 - 0.587
  // - 0.114 = 0), so the sum is 1 apart from rounding. The neutral branch skips the product, since
  // a factor just below 1 would truncate 100 to 99.
  const double rowSum = hs[0] + hs[1] + hs[2];
  ForEachPixel(band, width, rows, channels, [&](T* p) {
    int64_t l = Luma<T, Bgr>(p, luma);
    int64_t idx;
    if (neutral) {
      idx = std::min(l, max);
    } else {
      double w = double(l) * rowSum;
      // Limits are tested in double, before the conversion to an integer.
      idx = w > double(max) ? max : w < 0 ? 0 : int64_t(w);
    }
    T v = tone[idx];
    p[0] = p[1] = p[2] = v;
  });
}

// The vector mix computes the products itself: it needs tables that hold j * coefficient over
// the sample range and sums that fit 32 bits, so that it gives the tables' results exactly.
template <typename T>
bool VectorMixFits(const MixTables<T>& x, int32_t max, int32_t coef[9]) {
  if (size_t(max) >= Pipeline<T>::kTableSize) return false;
  for (int k = 0; k < 9; ++k) {
    // Entry 1 is 1 * coefficient, so it gives the candidate that all the other entries are checked
    // against.
    coef[k] = x[k][1];
    const int32_t* t = x[k].data();
    bool linear = true;
    // Comparing in 64 bits exposes entries that wrapped when stored: 65535 * 40000 does not fit 32
    // bits, so such a table fails here.
    for (int32_t j = 0; j <= max; ++j) linear &= int64_t(t[j]) == int64_t(j) * coef[k];
    if (!linear) return false;
  }
  for (int q = 0; q < 3; ++q) {
    int64_t bound = 0;
    // Worst case for one output channel, with signs ignored. At max = 65535 the absolute
    // coefficients may add up to 32768, a total gain of 2.0; 32769 is refused.
    for (int k = 0; k < 3; ++k) bound += std::abs(int64_t(coef[3 * q + k])) * max;
    if (bound >= (int64_t(1) << 31)) return false;
  }
  return true;
}

// Returns false only before the first write, so the caller can still mix the untouched band by
// tables. Once the row loop starts, each row is finished here, whichever kernels accept it.
template <typename T, bool Bgr>
bool VectorMix(bool tone, const T* toneLut, const MixTables<T>& x, int width, int rows, T* band,
               int32_t max, unsigned channels, int8_t fit, const int32_t* fitCoef) {
  constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
  int32_t coef[9];
  if ((channels != 3 && channels != 4) || !Cpu().avx2 || fit == 0) return false;
  // With fit above 0 the tables aren't checked again, so fitCoef must hold nine coefficients that
  // match them.
  if (fit > 0)
    std::memcpy(coef, fitCoef, sizeof(coef));
  else if (!VectorMixFits<T>(x, max, coef))
    return false;
  const int ch = int(channels);
  const size_t stride = RowStride<T>(size_t(width) * ch);
  for (int y = 0; y < rows; ++y) {
    T* row = band + size_t(y) * stride;
    int done = 0;  // leading pixels already mixed and toned
    // May stop short of the row end; the pixels it did are both mixed and toned, so the steps
    // below start at rest to avoid doing them twice.
    if constexpr (sizeof(T) == 2) done = SimdMixToneRow16(row, width, ch, ri, bi, coef, max, tone ? toneLut : nullptr);
    if (done == width) continue;
    // Channels and processor are checked above, so the row kernel runs.
    T* rest = row + size_t(done) * ch;
    if constexpr (sizeof(T) == 1) SimdMixRow8(rest, width - done, ch, ri, bi, coef, max);
    else SimdMixRow16(rest, width - done, ch, ri, bi, coef, max);
    if (!tone) continue;
    if constexpr (sizeof(T) == 1) {
      const uint8_t* tables[4] = {toneLut, toneLut, toneLut, nullptr};
      // The whole row is right here, because done is always 0 for 8-bit samples.
      if (SimdLut8Row(row, size_t(width) * ch, tables, ch == 3 ? 1 : 4)) continue;
    } else {
      const uint16_t* tables[4] = {toneLut, toneLut, toneLut, nullptr};
      if (SimdLut16Row(rest, size_t(width - done) * ch, tables, ch == 3 ? 1 : 4)) continue;
    }
    // Scalar toning of just this row's remaining pixels when the lookup kernel declines. The mixed
    // values are already limited to max, so they are valid indices.
    for (T* p = rest; p < row + size_t(width) * ch; p += ch) {
      p[0] = toneLut[p[0]];
      p[1] = toneLut[p[1]];
      p[2] = toneLut[p[2]];
    }
  }
  return true;
}

// The answer holds for the current tables and bit depth; rebuilding the tables with PlColorStep
// makes it stale. On 0, coef may be partly filled and must not be used.
template <typename T>
int8_t PlMixFit(const Pipeline<T>& pl, int32_t coef[9]) {
  return VectorMixFits<T>(pl.mixTables, int32_t(Max<T>(pl.bitDepth)), coef) ? 1 : 0;
}

template <typename T, bool Bgr>
void PlColorMix(bool tone, const T* toneLut, const MixTables<T>& x, int width, int rows,
                T* band, unsigned bitDepth, unsigned channels, int8_t fit, const int32_t* fitCoef) {
  const int32_t max = int32_t(Max<T>(bitDepth));
  if (VectorMix<T, Bgr>(tone, toneLut, x, width, rows, band, max, channels, fit, fitCoef)) return;
  constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
  ForEachPixel(band, width, rows, channels, [&](T* p) {
    // All three inputs are read before any output is written, because the pixel is overwritten in
    // place.
    T r = p[ri], g = p[1], b = p[bi];
    int32_t v[3];
    for (int q = 0; q < 3; ++q) {
      // 64-bit sum: three 16-bit products with large coefficients exceed 32 bits.
      int64_t s = int64_t(x[3 * q][r]) + x[3 * q + 1][g] + x[3 * q + 2][b];
      // The shift undoes the 16384 scale of the coefficients. A gain of 1.5 is 24576, so a sample
      // of 200 gives 4915200 >> 14 = 300, cut to 255 at 8 bits. The limits also make the result a
      // valid tone index.
      v[q] = s < 0 ? 0 : int32_t(std::min<int64_t>(s >> 14, max));
    }
    if (tone) {
      p[ri] = toneLut[v[0]];
      p[1] = toneLut[v[1]];
      p[bi] = toneLut[v[2]];
    } else {
      p[ri] = T(v[0]);
      p[1] = T(v[1]);
      p[bi] = T(v[2]);
    }
  });
}

template <typename T, bool Bgr>
void PlColorApply(bool matrixActive, const T* tone, const MixTables<T>& mix, int width, int rows,
                  T* band, int32_t contrast, int32_t gamma, int32_t hue, int32_t saturation,
                  int32_t brightness, unsigned bitDepth, unsigned channels, int8_t fit,
                  const int32_t* fitCoef, bool toneLater) {
  // Neutral values are contrast 0, gamma 100 and brightness 0. The decision rests on the settings,
  // not on the table's contents, so a table that differs while they are neutral has no effect.
  bool toneNeeded = !toneLater && (contrast != 0 || gamma != 100 || brightness != 0);
  bool mixNeeded = matrixActive || hue != 0 || saturation != 128;
  if (mixNeeded)
    PlColorMix<T, Bgr>(toneNeeded, tone, mix, width, rows, band, bitDepth, channels, fit, fitCoef);
  else if (toneNeeded)
    ToneOnly(band, width, rows, channels, tone);
}

template <typename T>
void PlColorStepRun(Pipeline<T>& pl, bool onBoardColour, int rows, T* band) {
  // With this switch off the band passes unchanged, grey conversion included.
  if (!g_cfg.PipelineMatrix.load()) return;
  const T* tone = pl.colorToneLut.data();
  // The frame in flight: its width and its snapshot of the grey switch.
  const int width = pl.frameW;
  const bool mono = pl.bandMono != 0;
  // Turns the runtime channel order into a template argument, so the pixel loops carry no test for
  // it.
  auto run = [&](auto bgrTag) {
    constexpr bool B = decltype(bgrTag)::value;
    // On-board colour is tested first, so its mono case goes through PlColorStepIsp and ignores
    // hue and saturation.
    if (onBoardColour)
      PlColorStepIsp<T, B>(mono, pl.cpuLut, width, rows, band, pl.lumaWeight, tone, pl.bitDepth,
                           pl.channels);
    else if (mono)
      PlColorStepGrey<T, B>(pl.hue, pl.saturation, width, rows, band, pl.lumaWeight,
                            pl.hueSatMatrix, tone, pl.bitDepth, pl.channels);
    else
      PlColorApply<T, B>(pl.matrixActive, tone, pl.mixTables, width, rows, band, pl.contrast,
                         pl.gamma, pl.hue, pl.saturation, pl.brightness, pl.bitDepth,
                         pl.channels, pl.frameMixFit, pl.frameMixCoef, pl.frameToneNarrow != 0);
  };
  if (pl.bgr)
    run(std::true_type{});
  else
    run(std::false_type{});
}

bool PlIsIdentityMatrix(const double m[9]) {
  for (int i = 0; i < 9; ++i)
    if (std::fabs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) > 0x1p-23) return false;
  return true;
}

void PlIspHistogramMono(const uint8_t* block, float* h0, float* h1, float* h2, float* h3) {
  // With the flag bit clear, the four histograms keep their previous contents.
  if (!(block[2064] & 1)) return;
  for (int i = 0; i < 256; ++i) {
    uint64_t n;
    // Copying avoids any alignment demand on block. The counts are taken in the machine's byte
    // order, and those above 2^24 may be rounded as float.
    std::memcpy(&n, block + 8 * i, 8);
    h0[i] = h1[i] = h2[i] = h3[i] = float(n);
  }
}

template <typename T>
void PlInitColorTables(Pipeline<T>& pl) {
  for (size_t i = 0; i < Pipeline<T>::kTableSize; ++i) {
    pl.lumaWeight[0][i] = double(i) * 0.299;
    pl.lumaWeight[1][i] = double(i) * 0.587;
    pl.lumaWeight[2][i] = double(i) * 0.114;
  }
  // Truncates toward zero without clamping: 0 gives -18, 16 gives 0 and 255 gives 278, so a reader
  // must expect values outside 0..255.
  for (int y = 0; y < 256; ++y) pl.lumaTable[y] = int32_t((y - 16) * 1.164);
}

template <typename T>
void PlColorStep(Pipeline<T>& pl) {
  const double th = pl.hue * M_PI / 180, s = pl.saturation / 128.0;
  const double c = std::cos(th), n = std::sin(th);
  double* H = pl.hueSatMatrix;
  // At hue 0 and saturation 128, s * c is 1 and s * n is 0, which makes H the identity. At
  // saturation 0 each row becomes 0.299, 0.587, 0.114, so all three outputs equal the luminance.
  H[0] = 0.299 + 0.701 * s * c + 0.16774 * s * n;
  H[1] = 0.587 - 0.587 * s * c + 0.329309 * s * n;
  H[2] = 0.114 - 0.114 * s * c - 0.497049 * s * n;
  H[3] = 0.299 - 0.299 * s * c - 0.328113 * s * n;
  H[4] = 0.587 + 0.413 * s * c + 0.035467 * s * n;
  H[5] = 0.114 - 0.114 * s * c + 0.292646 * s * n;
  H[6] = 0.299 - 0.299 * s * c + 1.249547 * s * n;
  H[7] = 0.587 - 0.587 * s * c - 1.046339 * s * n;
  H[8] = 0.114 + 0.886 * s * c - 0.203207 * s * n;
  const size_t n2 = size_t(1) << pl.bitDepth;
  for (int q = 0; q < 3; ++q)
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      // The product H * colorMatrix applies the colour matrix first, then hue and saturation.
      for (int j = 0; j < 3; ++j) v += H[3 * q + j] * pl.colorMatrix[3 * j + k];
      // Fixed point with 14 fraction bits, truncated toward zero: -0.3 becomes -4915. PlColorMix
      // shifts by the same 14, so both must change together.
      int32_t coef = int32_t(v * 16384);
      pl.mixCoef[3 * q + k] = coef;
      // Only entries within the bit depth are rebuilt; higher ones keep old values, so a change of
      // depth needs another call.
      for (size_t j = 0; j < n2 && j < Pipeline<T>::kTableSize; ++j)
        pl.mixTables[3 * q + k][j] = int32_t(int64_t(j) * coef);
    }
  // Covers the colour matrix alone; PlColorApply tests hue and saturation itself.
  pl.matrixActive = !PlIsIdentityMatrix(pl.colorMatrix);
}

// The template bodies live in this source file, so each sample type and channel order used
// elsewhere must be instantiated here or linking fails.
#define NEMBRA_COLOR_STEP(T, B)                                                              \
  template void PlColorStepIsp<T, B>(bool, bool, int, int, T*, const LumaWeights<T>&,        \
                                     const T*, unsigned, unsigned);                          \
  template void PlColorStepGrey<T, B>(int32_t, int32_t, int, int, T*, const LumaWeights<T>&, \
                                      const double*, const T*, unsigned, unsigned);          \
  template void PlColorMix<T, B>(bool, const T*, const MixTables<T>&, int, int, T*,          \
                                 unsigned, unsigned, int8_t, const int32_t*);                \
  template void PlColorApply<T, B>(bool, const T*, const MixTables<T>&, int, int, T*,        \
                                   int32_t, int32_t, int32_t, int32_t, int32_t, unsigned,    \
                                   unsigned, int8_t, const int32_t*, bool);
NEMBRA_COLOR_STEP(uint8_t, true)
NEMBRA_COLOR_STEP(uint8_t, false)
NEMBRA_COLOR_STEP(uint16_t, true)
NEMBRA_COLOR_STEP(uint16_t, false)
template void PlColorStepRun<uint8_t>(Pipeline8&, bool, int, uint8_t*);
template int8_t PlMixFit<uint8_t>(const Pipeline8&, int32_t*);
template int8_t PlMixFit<uint16_t>(const Pipeline16&, int32_t*);
template void PlColorStepRun<uint16_t>(Pipeline16&, bool, int, uint16_t*);
template void PlInitColorTables<uint8_t>(Pipeline8&);
template void PlInitColorTables<uint16_t>(Pipeline16&);
template void PlColorStep<uint8_t>(Pipeline8&);
template void PlColorStep<uint16_t>(Pipeline16&);
