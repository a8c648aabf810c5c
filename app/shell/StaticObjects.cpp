/*
 * Computes default browser cell sizes from fixed dimensions, 112 by 136 for large cells and 164 by
 * 44 for small ones, and queries CPUID for SSE2.
 */
#include "app/shell/StaticObjects.h"

#include <cpuid.h>

BrowserCellMetrics DefaultBrowserCells() {
  constexpr int image = 96, margin = 8, caption = 24, icon = 32, smallMargin = 6, text = 144;
  return {image + 2 * margin, caption + 2 * margin + image, icon + 2 * smallMargin, text + 2 * smallMargin + 8};
}

bool ProcessorHasSse2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 1) return false;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (d & (1u << 26)) != 0;
}
