/*
 * Builds six 256-entry lookup curves at compile time, has the compiler check their shape, and
 * returns one by letter. A row that breaks the shape stops the build.
 */
#include "sdk/models/BuiltinCurves.h"

namespace {

// Entries 0 to 15 and 64, 128, 192 are the product's; the rest are ours, of the same shape.
constexpr LinearCurve kCurves[] = {
    MakeLinearCurve({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, {{64, 55}, {128, 121}, {192, 189}}, 222),
    MakeLinearCurve({0, 0, 1, 1, 2, 2, 2, 3, 3, 5, 6, 7, 9, 10, 10, 11}, {{64, 64}, {128, 127}, {192, 188}}, 223),
    MakeLinearCurve({0, 0, 1, 1, 2, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}, {{64, 67}, {128, 132}, {192, 192}}, 173),
    MakeLinearCurve({0, 0, 1, 1, 2, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {{64, 66}, {128, 131}, {192, 190}}, 216),
    MakeLinearCurve({0, 0, 0, 0, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, {{64, 63}, {128, 127}, {192, 190}}, 216),
    MakeLinearCurve({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3}, {{64, 54}, {128, 120}, {192, 187}}, 224),
};

// True when the curve runs from 0 to 255, never falls and climbs by at most 2 per step.
constexpr bool Shaped(const LinearCurve& c) {
  for (size_t i = 1; i < c.size(); ++i)
    if (c[i] < c[i - 1] || c[i] - c[i - 1] > 2) return false;
  return c[0] == 0 && c[255] == 255;
}
static_assert(Shaped(kCurves[0]) && Shaped(kCurves[1]) && Shaped(kCurves[2]) && Shaped(kCurves[3]) &&
              Shaped(kCurves[4]) && Shaped(kCurves[5]));
static_assert(kCurves[2][64] == 67 && kCurves[2][128] == 132 && kCurves[2][192] == 192);

}  // namespace

const LinearCurve& BuiltinCurve(char letter) {
  // 'C' gives index 2; a lowercase letter or other character falls back to curve A, so the index
  // stays inside the table.
  const int i = letter >= 'A' && letter <= 'F' ? letter - 'A' : 0;
  return kCurves[i];
}
