// a * b / c with the rounding that dialog units, zoom ratios and resolution fields share.
#pragma once

#include <cstdint>

// a * b / c rounded half away from zero, in 64 bits; -1 for c == 0.
inline int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  int64_t p = a * b;
  bool neg = (p < 0) != (c < 0);
  uint64_t up = uint64_t(p < 0 ? -p : p), uc = uint64_t(c < 0 ? -c : c);
  int64_t q = int64_t((up + uc / 2) / uc);
  return int32_t(neg ? -q : q);
}
