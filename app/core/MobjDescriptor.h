// What a measurement object tells the image commands about itself: its shape kind, its key points
// in image pixels and its display name. The intensity profile reads the line-like kinds back.
#pragma once

#include <QPointF>
#include <QString>

#include <vector>

namespace core {

struct MobjDescriptor {
  // The shape kind (-1: no shape, the geometry is not complete or has no descriptor).
  int kind = -1;
  // Key points: line ends, vertices of an open or closed path (the outer polygon of the two-polygon
  // kinds), the corners of a text box, circle centres.
  std::vector<QPointF> points;
  // The inner polygon of the two-polygon kinds (empty when it has no points yet).
  std::vector<QPointF> points2;
  // The radius of a circle; the outer radius of an annulus or of two circles.
  double radius = 0;
  QString name;

  void Clear() {
    kind = -1;
    points.clear();
    points2.clear();
    radius = 0;
    name.clear();
  }
};

}  // namespace core
