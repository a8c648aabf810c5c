// Synthetic Bayer frames for tests: a mosaic laid out by pattern index from per-colour
// sample functions, through the shared Bayer layout so every comparison uses one convention.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sdk/include/BayerLayout.h"

namespace sim {

// value(colour, x, y) gives the sample of the given colour at raw pixel (x, y).
template <typename T>
std::vector<T> MakeMosaic(unsigned pattern, int width, int height,
                          const std::function<uint32_t(BayerColor, int, int)>& value) {
  std::vector<T> raw(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      raw[size_t(y) * width + x] = T(value(BayerColorAt(pattern, x, y), x, y));
  return raw;
}

// A mosaic of one flat colour (r, g, b).
template <typename T>
std::vector<T> FlatMosaic(unsigned pattern, int width, int height, uint32_t r, uint32_t g,
                          uint32_t b) {
  return MakeMosaic<T>(pattern, width, height, [&](BayerColor c, int, int) {
    return c == kBayerRed ? r : c == kBayerGreen ? g : b;
  });
}

}  // namespace sim
