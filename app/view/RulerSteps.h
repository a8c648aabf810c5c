// The steps of the image rulers and the grid drawn at their ticks.
#pragma once

#include <cstdint>

struct LengthUnitRecord;

uint32_t PowerOfTwo(int n);
uint64_t PowerOfTen64(int n);
// Minor tick spacing of a ruler in image pixels at zoom a/b.
int RulerTickDivisor(int a, int b);
// Major step multiplier (1, 2 or 5, times a power of ten with a factor above 1) and decade
// exponent for a ruler at zoom a/b of an image calibrated in pixels per metre.
int ComputeRulerStep(int a, int b, double calibration, double factor, int& exponent, const LengthUnitRecord& unit);
