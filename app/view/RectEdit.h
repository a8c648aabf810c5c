// Editing of rectangles and lines that the mouse drags over an image: handle hit tests, moving
// inside the bounds, resizing by a handle (the handle follows a flip) or with a minimum size.
#pragma once

#include <QPoint>
#include <QRect>

#include "app/core/CaptureSizes.h"

// Handle 1..8 (top-left clockwise to left), 0 inside, -1 nothing. `coversAll`: the region
// covers the whole image (nothing to move).
int HitTestRectHandles(QPoint p, const QRect& rect, const QRect& bounds, int halfWidth, bool coversAll = false);
// Moves the rectangle by (dx, dy) kept inside 0..W x 0..H; false when it did not move.
bool MoveRectInBounds(double dx, double dy, LiveRect& r, double W, double H);
// Moves the handle's edges, clamped to the bounds; a passed opposite edge flips the rectangle
// and the handle. False only for empty bounds.
bool ResizeRectByHandle(double dx, double dy, int& handle, LiveRect& r, double W, double H);
// The same keeping minWidth x 32 by moving the dragged edge back; the handle never flips.
bool ResizeRectByHandleMinSize(double dx, double dy, int handle, LiveRect& r, double minWidth, double W, double H);
// Moves the first (0), the second (1) or both (2 and more) end points of a line.
void MoveLinePoints(double dx, double dy, int which, double line[4], double W, double H);
