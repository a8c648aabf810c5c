// The colour-matrix coefficient word both camera kinds write: the coefficient in units of
// 1/1023, truncated toward zero; values beyond the 16-bit range saturate, a NaN writes 0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The neutral colour matrix, row by row.
inline constexpr double kIdentityColorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

inline int16_t IspMatrixWord(double coefficient) {
  const double x = std::trunc(coefficient * 1023.0);
  return int16_t(std::isnan(x) ? 0 : std::clamp(x, -32768.0, 32767.0));
}
