// A bare pipeline for stage tests: geometry, byte order, Bayer table and luminance weights.
#pragma once

#include <memory>

#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/Pipeline.h"

// The depth defaults to the full width of T. The table and pl->bgr get the same order and must
// stay in step. The weights add up to 1, so three equal samples give that value as luminance.
template <typename T>
std::unique_ptr<Pipeline<T>> MakeStagePipeline(int width, int height, int channels = 3, bool bgr = false,
                                               int bitDepth = sizeof(T) == 1 ? 8 : 16) {
  auto pl = std::make_unique<Pipeline<T>>();
  pl->width = width;
  pl->height = height;
  pl->channels = static_cast<uint8_t>(channels);
  pl->bgr = bgr;
  pl->bitDepth = static_cast<uint8_t>(bitDepth);
  FillBayerTable(pl->bayerTable, bgr);
  for (size_t i = 0; i < Pipeline<T>::kTableSize; ++i) {
    pl->lumaWeight[0][i] = i * 0.299;
    pl->lumaWeight[1][i] = i * 0.587;
    pl->lumaWeight[2][i] = i * 0.114;
  }
  return pl;
}
