/*
 * Builds colour palettes for a pipeline and recolours its finished frames in place.
 * PlPseudoColorLut fills the pipeline's tables from the selected gradient or colour map and raises
 * pseudoActive only when they are complete, so it has to run again after a change of the
 * selection, the colours or the bit depth. PlPseudoColorStep then reads that flag for each frame
 * and passes the tables to the grey or the colour loop. Both loops turn a pixel into one index and
 * replace its three colour samples with the palette's entries. The luminance weights come from the
 * pipeline and are not filled here.
 */
#include "sdk/pipeline/PseudoColor.h"

#include <algorithm>

#include "sdk/base/DeviceModel.h"
#include "sdk/pipeline/OwnDemosaic.h"

namespace {

// Red sits in the lowest byte and the top byte is ignored: 0x80FF8000 gives red 0, green 128/255
// and blue 1.0.
void SplitColour(uint32_t c, double out[3]) {
  out[0] = (c & 0xff) / 255.0;
  out[1] = ((c >> 8) & 0xff) / 255.0;
  out[2] = ((c >> 16) & 0xff) / 255.0;
}

// The colours arrive by value, so the pixel that supplied the index can be overwritten. A fourth
// sample is left as it was.
template <typename T>
void Write(T* px, T r, T g, T b, bool bgr) {
  px[0] = bgr ? b : r;
  px[1] = g;
  px[2] = bgr ? r : b;
}

}  // namespace

template <typename T>
static void BuildPalettes(Pipeline<T>& pl);

template <typename T>
void PlPseudoColorLut(Pipeline<T>& pl) {
  // Cleared first, so that every early return in BuildPalettes leaves the mapping off.
  pl.pseudoActive = 0;
  try {
    BuildPalettes(pl);
  } catch (const std::bad_alloc&) {
    pl.pseudoActive = 0;  // no palette, no pseudo colour
  }
}

template <typename T>
static void BuildPalettes(Pipeline<T>& pl) {
  if (pl.channels == 1) return;
  // One entry per possible sample value: 256 for 8-bit samples, 4096 for 16-bit samples at a bit
  // depth of 12. The clamp keeps the table between 256 and 65536 entries.
  const uint32_t n = sizeof(T) == 1 ? 256u : (1u << std::clamp<int>(pl.bitDepth, 8, 16));
  Palette8 pal;
  std::vector<uint16_t> pal16;
  if (pl.pseudoEnable == 255) {
    // Bit 31 marks a colour as set. If either end of the gradient lacks it, no palette is built.
    if (!(pl.pseudoStart & 0x80000000u) || !(pl.pseudoEnd & 0x80000000u)) return;
    double a[3], b[3];
    SplitColour(pl.pseudoStart, a);
    SplitColour(pl.pseudoEnd, b);
    pal = PlPseudoPalette(a, b);
    if (sizeof(T) == 2) pal16 = PlPseudoPalette16(a, b, n);
  } else if (pl.pseudoEnable >= 1 && pl.pseudoEnable <= kColorMapCount) {
    // Colour maps are numbered from 1 in pseudoEnable, so value 1 selects entry 0.
    const ColorMap& m = kColorMaps[pl.pseudoEnable - 1];
    pal = PlPseudoRamp(m.red, m.green, m.blue, m.count);
    if (sizeof(T) == 2) pal16 = PlPseudoRamp16(m.red, m.green, m.blue, m.count, n, n - 1);
  } else {
    return;
  }
  // The palette holds its three planes one after another: red at 0 to 255, green at 256 to 511,
  // blue at 512 to 767.
  for (int c = 0; c < 3; ++c) std::copy(pal.begin() + c * 256, pal.begin() + (c + 1) * 256, pl.pseudoLut[c].begin());
  if (sizeof(T) == 2)
    for (int c = 0; c < 3; ++c) pl.stage.pseudoLut16[c].assign(pal16.begin() + c * n, pal16.begin() + (c + 1) * n);
  // Set last: an allocation failure above leaves the flag at 0, and half-replaced tables are not
  // used.
  pl.pseudoActive = 1;
}

template <typename T>
void PlPseudoColorMono(int width, int height, T* frame, int samples, const T* red, const T* green, const T* blue,
                       uint32_t maxIndex, bool bgr) {
  if (!frame || samples < 3) return;
  const size_t stride = PlOutStride<T>(width, samples);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      T* px = frame + y * stride + static_cast<size_t>(x) * samples;
      // The clamp keeps a sample above the bit depth inside the tables: with maxIndex 4095, a
      // value of 5000 reads entry 4095.
      const uint32_t i = std::min<uint32_t>(bgr ? px[0] : px[2], maxIndex);
      Write(px, red[i], green[i], blue[i], bgr);
    }
}

template <typename T>
void PlPseudoColorRgb(int width, int height, T* frame, int samples, const T* red, const T* green, const T* blue,
                      const double* wr, const double* wg, const double* wb, uint32_t weightCount, uint32_t maxIndex,
                      bool bgr) {
  // With no weights, lastWeight would wrap round to the largest 32-bit number and the clamp below
  // would hold nothing back.
  if (!frame || samples < 3 || weightCount == 0) return;
  const uint32_t lastWeight = weightCount - 1;
  const size_t stride = PlOutStride<T>(width, samples);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      T* px = frame + y * stride + static_cast<size_t>(x) * samples;
      const uint32_t r = std::min<uint32_t>(bgr ? px[2] : px[0], lastWeight),
                     g = std::min<uint32_t>(px[1], lastWeight), b = std::min<uint32_t>(bgr ? px[0] : px[2], lastWeight);
      // The weights are summed in double and the fraction is dropped once, at the end: 10.4 + 20.3
      // + 5.2 = 35.9 gives index 35.
      const uint32_t l = static_cast<uint32_t>(wr[r] + wg[g] + wb[b]);
      const uint32_t i = std::min(l, maxIndex);
      Write(px, red[i], green[i], blue[i], bgr);
    }
}

template <typename T>
void PlPseudoColorStep(Pipeline<T>& pl, T* frame, int width, int height) {
  if (!pl.pseudoActive || pl.channels < 2 || !frame) return;
  const bool bgr = pl.bgr != 0;
  // Either the pipeline or the camera model can declare the frame grey; the model pointer may be
  // null.
  const bool mono = pl.mono || (pl.model && (pl.model->flag & FLAG_MONO));
  // The first table's length bounds the lookups in all three, so the other two must be at least as
  // long.
  const uint32_t weights = static_cast<uint32_t>(pl.lumaWeight[0].size());
  if constexpr (sizeof(T) == 1) {
    const uint8_t *r = pl.pseudoLut[0].data(), *g = pl.pseudoLut[1].data(), *b = pl.pseudoLut[2].data();
    if (mono)
      PlPseudoColorMono<uint8_t>(width, height, frame, pl.channels, r, g, b, 255, bgr);
    else
      PlPseudoColorRgb<uint8_t>(width, height, frame, pl.channels, r, g, b, pl.lumaWeight[0].data(),
                                pl.lumaWeight[1].data(), pl.lumaWeight[2].data(), weights, 255, bgr);
  } else {
    const auto& lut = pl.stage.pseudoLut16;
    // Missing or unequal planes leave the frame unmapped, because one index is used for all three.
    if (lut[0].empty() || lut[0].size() != lut[1].size() || lut[0].size() != lut[2].size()) return;
    // The tables have 2^bitDepth entries: no index may pass the last one.
    const uint32_t top = static_cast<uint32_t>(std::min<size_t>(lut[0].size(), pl.lumaWeight[0].size()) - 1);
    if (mono)
      PlPseudoColorMono<uint16_t>(width, height, frame, pl.channels, lut[0].data(), lut[1].data(), lut[2].data(), top, bgr);
    else
      PlPseudoColorRgb<uint16_t>(width, height, frame, pl.channels, lut[0].data(), lut[1].data(), lut[2].data(),
                                 pl.lumaWeight[0].data(), pl.lumaWeight[1].data(), pl.lumaWeight[2].data(), weights, top,
                                 bgr);
  }
}

// The templates are defined in this source file, so other files can link only to the sample types
// instantiated here.
#define NEMBRA_PSEUDO_INSTANTIATE(T)                                                                     \
  template void PlPseudoColorLut<T>(Pipeline<T>&);                                                      \
  template void PlPseudoColorMono<T>(int, int, T*, int, const T*, const T*, const T*, uint32_t, bool);  \
  template void PlPseudoColorRgb<T>(int, int, T*, int, const T*, const T*, const T*, const double*,     \
                                    const double*, const double*, uint32_t, uint32_t, bool);                      \
  template void PlPseudoColorStep<T>(Pipeline<T>&, T*, int, int);
NEMBRA_PSEUDO_INSTANTIATE(uint8_t)
NEMBRA_PSEUDO_INSTANTIATE(uint16_t)
