/*
 * Chooses the starting zoom by finding a scale for the width and one for the height, then taking
 * the smaller so both sides fit where possible. Margin and caption are subtracted first; if no
 * room remains, the zoom is 1:1.
 */
#include "app/frame/FrameLayout.h"

#include <cstdint>

namespace {

// The steps fall from 90% to 30%, so the first fit is the largest: 1600 pixels into 1000 give {10,
// 6}, as 10000 >= 9600.
ZoomRatio RatioFor(int64_t a, int64_t b, bool allowLarge) {
  if (allowLarge && a > 10 * b) return a > 20 * b ? ZoomRatio{20, 1} : ZoomRatio{10, 1};
  if (b >= a) return {1, 1};
  static const ZoomRatio steps[] = {{10, 9}, {5, 4}, {4, 3}, {10, 7}, {3, 2}, {10, 6},
                                    {100, 55}, {2, 1}, {100, 45}, {10, 4}, {3, 1}, {10, 3}};
  for (const ZoomRatio& r : steps)
    if (b * r.den >= a * r.num) return r;
  if (4 * b >= a) return {4, 1};
  if (5 * b >= a) return {5, 1};
  if (100 * b < 15 * a) return {10, 1};
  return {100, 15};
}

}  // namespace

ZoomRatio ComputeInitialZoom(int clientW, int clientH, int width, int height, bool allowLarge, int dpi,
                             int captionHeight) {
  const int margin = 28 * dpi / 96;
  const int availW = clientW - margin;
  const int availH = clientH - margin - captionHeight;
  if (availW <= 0 || availH <= 0) return {1, 1};
  const ZoomRatio w = RatioFor(width, availW, allowLarge);
  const ZoomRatio h = RatioFor(height, availH, allowLarge);
  // The smaller ratio wins; the height ratio when both are equal.
  const int64_t lhs = static_cast<int64_t>(w.num) * h.den;
  const int64_t rhs = static_cast<int64_t>(h.num) * w.den;
  return lhs < rhs ? w : h;
}
