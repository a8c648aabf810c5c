#include "app/shell/StaticObjects.h"

#include <cpuid.h>

std::optional<GlyphMetrics> AxisGlyph(char c) {
  static const struct {
    char c;
    GlyphMetrics m;
  } table[] = {
      {'0', {1, 15, 33, 1, 32, 1152}},  {'1', {2, 5, 32, 6, 32, 1152}},   {'2', {3, 14, 32, 1, 32, 1152}},
      {'3', {4, 13, 33, 2, 32, 1152}},  {'4', {5, 15, 32, 1, 32, 1152}},  {'5', {6, 13, 33, 2, 32, 1152}},
      {'6', {7, 14, 33, 2, 32, 1152}},  {'7', {8, 14, 33, 2, 32, 1152}},  {'8', {9, 15, 33, 1, 32, 1152}},
      {'9', {10, 14, 32, 2, 32, 1152}}, {'X', {11, 17, 32, 0, 32, 1088}}, {'Y', {12, 15, 32, 0, 32, 960}},
      {'Z', {13, 14, 32, 0, 32, 896}},
  };
  for (const auto& e : table)
    if (e.c == c) return e.m;
  return std::nullopt;
}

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
