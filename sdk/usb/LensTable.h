// Lens type numbers reported by electronic lens mounts: display names and, for a few
// lenses, the focus curves the auto-focus engine turns focus inputs into motor positions with.
#pragma once

#include <cstdint>
#include <span>

#include "platform/win/WinTypes.h"

struct LensCurvePoint {
  uint16_t focal;  // millimetres
  double c[7];     // c6 ... c0 of c6*x^6 + ... + c1*x + c0
};

struct LensEntry {
  uint16_t id;     // 0 ends the table
  uint16_t lower;  // lowest input the curve accepts
  uint16_t upper;  // inputs from here up lie outside the curve
  const char* name;
  std::span<const LensCurvePoint> curve;  // ascending by focal length
};

namespace LensTable {

// The table, ending with an entry whose id is 0.
std::span<const LensEntry> Entries();

// The entry of a lens id (only its low 16 bits count), or null. Id 0 finds nothing.
const LensEntry* Find(uint32_t id);

// The first curve point taken at or above the focal length, or null when the lens has no
// curve or every point lies below it.
const LensCurvePoint* ChoosePoint(const LensEntry& lens, unsigned focal);

// The point's polynomial at x, truncated to a motor position.
int Evaluate(const LensCurvePoint& point, double x);

// Motor position for a focus input: the lens's lowest position below lower, the
// polynomial at upper from upper on, the polynomial at x between.
int MotorPosition(const LensEntry& lens, const LensCurvePoint& point, double x, int lowestPosition);

}  // namespace LensTable

// The name of a lens by its id; null for an id the table does not know.
NEMBRA_EXPORT const char* DllLensName(int lensId);
