// Process-wide objects made before the application starts, and the processor check.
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

struct BrowserCellMetrics {
  int largeWidth, largeHeight, smallHeight, smallWidth;
};
BrowserCellMetrics DefaultBrowserCells();

// Whether the processor has SSE2 (leaf 1, EDX bit 26).
bool ProcessorHasSse2();
