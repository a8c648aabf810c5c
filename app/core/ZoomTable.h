// The zoom ratios of still views: the table the zoom steps walk and the clamp to its ends.
#pragma once

#include <cstdint>

#include "app/core/MulDiv.h"

struct ZoomPair {
  int32_t num;
  int32_t den;
};

constexpr ZoomPair kZoomTable[30] = {{1, 20}, {1, 10}, {1, 8},  {1, 5},  {1, 4},  {3, 10}, {1, 3},  {4, 10},
                                     {1, 2},  {6, 10}, {2, 3},  {7, 10}, {3, 4},  {4, 5},  {9, 10}, {1, 1},
                                     {3, 2},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1},  {8, 1},
                                     {10, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}};

// First table entry strictly greater; false (unchanged) when none.
bool ZoomRatioStepUp(int32_t& num, int32_t& den);
// Last table entry strictly smaller; false (unchanged) when none.
bool ZoomRatioStepDown(int32_t& num, int32_t& den);
// Limits a ratio to 1/20 .. 16/1 (cross-product comparisons).
void ClampZoomRatio(int32_t& num, int32_t& den);
