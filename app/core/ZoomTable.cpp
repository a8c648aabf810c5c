/*
 * Moves a zoom ratio along the ascending table or limits it to the ends, comparing fractions
 * without rounding.
 */
#include "app/core/ZoomTable.h"

namespace {
// a/b compared with c/d: <0, 0, >0.
int Compare(int64_t a, int64_t b, int64_t c, int64_t d) {
  // Cross products in 64 bits, for positive denominators: 3/10 against 1/3 compares 9 with 10, so
  // it is smaller.
  int64_t l = a * d, r = c * b;
  return l < r ? -1 : l > r ? 1 : 0;
}
}  // namespace

bool ZoomRatioStepUp(int32_t& num, int32_t& den) {
  for (const ZoomPair& z : kZoomTable)
    if (Compare(z.num, z.den, num, den) > 0) {
      num = z.num;
      den = z.den;
      return true;
    }
  return false;
}

bool ZoomRatioStepDown(int32_t& num, int32_t& den) {
  // Walks from the large end, so 1/1 steps down to 9/10.
  for (int i = 29; i >= 0; --i)
    if (Compare(kZoomTable[i].num, kZoomTable[i].den, num, den) < 0) {
      num = kZoomTable[i].num;
      den = kZoomTable[i].den;
      return true;
    }
  return false;
}

void ClampZoomRatio(int32_t& num, int32_t& den) {
  if (num <= 0 || den <= 0 || Compare(num, den, 1, 20) < 0) {
    num = 1;
    den = 20;
  } else if (Compare(num, den, 16, 1) > 0) {
    num = 16;
    den = 1;
  }
}
