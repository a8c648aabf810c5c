// The metrics of the label characters of the surface plot's axes.
#pragma once

#include <cstdint>
#include <optional>

struct GlyphMetrics {
  uint32_t texture;
  int32_t width, height, bearingX, bearingY;
  uint32_t advance;  // 1/64 pixel
};

// Metrics of a label character of the surface plot's axes (digits, X, Y, Z).
std::optional<GlyphMetrics> AxisGlyph(char c);
