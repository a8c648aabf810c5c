// Pseudo colour: palettes for the pipeline and the mapping of finished output frames.
#pragma once

#include <cstdint>

#include "sdk/pipeline/ColorMaps.h"
#include "sdk/pipeline/Pipeline.h"

// Rebuilds the pipeline's palettes from pseudoEnable, pseudoStart and pseudoEnd and sets
// pseudoActive (off for grey output, value 0 or an unknown value, or a gradient without both
// colours).
template <typename T>
void PlPseudoColorLut(Pipeline<T>& pl);

// Grey frames: the index is the first sample (bgr, the a members) or the third (R,G,B).
// Colour frames: the index is the luminance from the weight tables (weightCount entries
// each), at most maxIndex.
// Indexes are clamped to the tables' last entry (maxIndex).
template <typename T>
void PlPseudoColorMono(int width, int height, T* frame, int samples, const T* red, const T* green, const T* blue,
                       uint32_t maxIndex, bool bgr);
template <typename T>
void PlPseudoColorRgb(int width, int height, T* frame, int samples, const T* red, const T* green, const T* blue,
                      const double* wr, const double* wg, const double* wb, uint32_t weightCount, uint32_t maxIndex,
                      bool bgr);

// The pipeline's output step: maps the frame when pseudoActive is set and it has more than
// one sample per pixel.
template <typename T>
void PlPseudoColorStep(Pipeline<T>& pl, T* frame, int width, int height);

// Named members (a: B,G,R order, b: R,G,B order).
inline void PlPseudoColorLut8(Pipeline8& pl) { PlPseudoColorLut(pl); }
inline void PlPseudoColorLut16(Pipeline16& pl) { PlPseudoColorLut(pl); }
#define NEMBRA_PSEUDO_MEMBERS(W, T)                                                                                    \
  inline void PlPseudoColorMono##W##a(int w, int h, T* f, int n, const T* r, const T* g, const T* b, uint32_t top) {     \
    PlPseudoColorMono<T>(w, h, f, n, r, g, b, top, true);                                                              \
  }                                                                                                                    \
  inline void PlPseudoColorMono##W##b(int w, int h, T* f, int n, const T* r, const T* g, const T* b, uint32_t top) {     \
    PlPseudoColorMono<T>(w, h, f, n, r, g, b, top, false);                                                             \
  }
NEMBRA_PSEUDO_MEMBERS(8, uint8_t)
NEMBRA_PSEUDO_MEMBERS(16, uint16_t)
#undef NEMBRA_PSEUDO_MEMBERS
