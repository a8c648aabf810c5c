// The predefined pseudo-colour maps and the palette builders. Self-contained (no SDK
// dependencies) so that the application's pseudo-colour dialogs use the same table; built as
// the static library nembra_colormaps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct ColorMap {
  const char* name;
  int count;  // control points per channel
  const float* red;
  const float* green;
  const float* blue;
};

constexpr int kColorMapCount = 26;
// Entry i is selected by the pseudo-colour value i + 1.
extern const ColorMap kColorMaps[kColorMapCount];

// 256 red, then 256 green, then 256 blue values.
using Palette8 = std::array<uint8_t, 768>;

// A map's control points spread over 256 palette positions (single precision throughout).
Palette8 PlPseudoRamp(const float* red, const float* green, const float* blue, int count);
// The same over n positions scaled to top: n red, n green, n blue values.
std::vector<uint16_t> PlPseudoRamp16(const float* red, const float* green, const float* blue, int count,
                                     uint32_t n, uint32_t top);
// Gradient from start to end (red, green, blue in 0..1), rounded to nearest.
Palette8 PlPseudoPalette(const double start[3], const double end[3]);
// The same gradient over n positions scaled to n - 1.
std::vector<uint16_t> PlPseudoPalette16(const double start[3], const double end[3], uint32_t n);
// The same gradient over n positions scaled to top.
std::vector<uint16_t> PlPseudoPalette16(const double start[3], const double end[3], uint32_t n, uint32_t top);
