// Brightness statistics of the image pixels inside a measurement shape: one pixel reader for
// every bit count of the image block, the three channel weight tables and the pixel sets of the
// shapes, walked row by row as spans.
#pragma once

#include "app/measure/objects/Mobj.h"
#include "app/measure/shapes/ShapeGeometry.h"

#include <QPoint>

#include <cstdint>
#include <utility>
#include <vector>

struct PackedDib;

// The channel weights (v × 0.299, v × 0.587, v × 0.114, each truncated) for v = 0..65535;
// built once for the process.
struct IntensityWeightTables {
  uint16_t r[65536], g[65536], b[65536];
};
const IntensityWeightTables& IntensityWeights();

// Intensity of pixel (i, j), rows counted from the top; 0 for a bit count the reader does not
// know. The caller keeps (i, j) inside the image.
uint32_t PixelIntensity(const PackedDib& image, int i, int j);

// Non-zero winding of the closed polygon around (x, y).
bool PointInPolygon(const QPoint* points, size_t n, int64_t x, int64_t y);
// The pixels (i, row) with lo <= i < hi that PointInPolygon takes, as half-open spans in
// increasing order.
void PolygonRowSpans(const QPoint* points, size_t n, int row, int lo, int hi,
                     std::vector<std::pair<int, int>>& spans);

// Statistics of the shapes; false when fewer than 2 pixels count or the image's bit count is
// not read. Boxes are half-open [left, right) × [top, bottom) in image pixels.
bool RectIntensity(const PackedDib& image, const MRect& box, IntensityStats& out);
// The ellipse inscribed in the half-open box.
bool EllipseIntensity(const PackedDib& image, const MRect& box, IntensityStats& out);
// The disc of radius `outer` about `c`, or with `inner` >= 0 the ring inner <= d <= outer; pixel
// centres at integer coordinates.
bool CircleIntensity(const PackedDib& image, QPointF c, double inner, double outer, IntensityStats& out);
bool PolygonIntensity(const PackedDib& image, const QPoint* points, size_t n, IntensityStats& out);
// The rectangle of corners p0, p1, p2 (p1 between its sides) turned by `angle`; border pixels
// do not count.
bool RotatedRectIntensity(const PackedDib& image, QPoint p0, QPoint p1, QPoint p2, double angle, IntensityStats& out);
// Inside when the sum of the focal distances is below 2a.
bool FittedEllipseIntensity(const PackedDib& image, const EllipseFit& fit, IntensityStats& out);
