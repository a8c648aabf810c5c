/*
 * Chooses tick spacings and label steps for the rulers from the zoom a/b and the screen
 * resolution.
 */
#include "app/view/RulerSteps.h"

#include <cmath>

#include "app/core/LengthUnits.h"
#include "app/core/MulDiv.h"
#include "app/core/Dpi.h"

uint32_t PowerOfTwo(int n) { return n <= 0 ? 1u : n >= 32 ? 0u : uint32_t(1) << n; }

uint64_t PowerOfTen64(int n) {
  uint64_t v = 1;
  for (int i = 0; i < n && i < 19; ++i) v *= 10;
  return v;
}

// At 96 dpi x is the zoom in percent: 1/2 gives 50 and so a spacing of 50.
int RulerTickDivisor(int a, int b) {
  if (b == 0) return 1;
  const double x = double(MulDiv(100, 96, ScreenDpi())) * a / b;
  if (x <= 2) return 500;
  if (x <= 4) return 200;
  if (x <= 10) return 100;
  if (x <= 50) return 50;
  if (x <= 80) return 20;
  if (x <= 200) return 10;
  if (x <= 400) return 5;
  if (x <= 800) return 2;
  return 1;
}

int ComputeRulerStep(int a, int b, double calibration, double factor, int& exponent, const LengthUnitRecord& unit) {
  exponent = 0;
  const double s = MulDiv(180, ScreenDpi(), 96);
  if (a == 0 || calibration == 0) return 1;
  double v = s * unit.ratio / calibration * b / a;
  // Protects the loops below, which would never end for zero or infinity. They split v into a
  // digit part and a decade: 370 becomes 3.7 with exponent 2, and the step is 2.
  if (!std::isfinite(v) || v <= 0) return 1;
  while (v >= 10) v /= 10, ++exponent;
  while (v < 1) v *= 10, --exponent;
  int m = 1;
  if (factor > 1) {
    v *= factor;
    while (v > 10) m *= 10, v /= 10;
  }
  return v < 2 ? m : v < 5 ? 2 * m : 5 * m;
}
