// Drawing exchange files (ASCII) as watermarks: lines, light-weight and classic polylines,
// circles and arcs of the ENTITIES section, in the drawing unit of $INSUNITS.
#pragma once

#include <QImage>
#include <QPointF>

#include <string>
#include <vector>

namespace trelvo {

struct DxfShape {
  enum Kind { kLine, kPolyline, kCircle, kArc } kind = kLine;
  std::vector<QPointF> points;  // line and polyline vertices
  bool closed = false;
  QPointF centre;
  double radius = 0;
  double startDegrees = 0, endDegrees = 360;  // arcs, counter-clockwise
  int colour = 7;                             // the colour index of the entity
};

struct DxfDrawing {
  int units = 0;  // $INSUNITS
  std::vector<DxfShape> shapes;
};

// False for binary, oversized or malformed files and for files without a shape to draw.
bool ReadDxf(const std::string& path, DxfDrawing* out);
bool ParseDxf(const std::string& text, DxfDrawing* out);
// Metres per drawing unit of an $INSUNITS code; 0 for unitless and unknown codes.
double DxfMetresPerUnit(int units);
// The drawing on a transparent picture of width x height, its bounding box centred, y up. With
// a calibration (image pixels per metre) and a known unit it keeps its true size; otherwise
// one drawing unit is one pixel.
QImage RenderDxf(const DxfDrawing& drawing, int width, int height, double pixelsPerMetre);

}  // namespace trelvo
