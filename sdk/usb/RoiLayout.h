// Checks of a multi-region list against a device's layout rules. Pure functions: they read
// their arguments, write their outputs and log.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

// left, top, right, bottom; right and bottom exclusive.
struct RoiRect {
  int32_t left, top, right, bottom;
  bool operator==(const RoiRect&) const = default;
};
using RoiSpan = std::pair<int32_t, int32_t>;  // start, end

// Regions forming one strip of columns, of rows, or both, with edges on the device's steps;
// real (zeroed by the caller) receives the combined region.
HRESULT CalcRoiN(RoiRect& real, const RoiRect* regions, unsigned count, unsigned stepX, unsigned stepY,
                 unsigned stepWidth, unsigned stepHeight);
// Regions forming a regular grid in row order; columns and rows (empty on entry) receive the
// column spans of the first grid row and the row spans of every grid row.
HRESULT GenTLRoiN(const RoiRect* regions, unsigned count, std::vector<RoiSpan>& columns, std::vector<RoiSpan>& rows);
