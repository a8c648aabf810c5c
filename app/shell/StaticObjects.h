// Process-wide objects made before the application starts, and the processor check.
#pragma once

#include <cstdint>

struct BrowserCellMetrics {
  int largeWidth, largeHeight, smallHeight, smallWidth;
};
BrowserCellMetrics DefaultBrowserCells();

// Whether the processor has SSE2 (leaf 1, EDX bit 26).
bool ProcessorHasSse2();
