// Plane geometry of the measurement shapes: ellipse fits through clicked points, line
// intersections, polygon areas and lengths, vertex angles and the drawing constraints. Image
// pixels, y pointing down; no state.
#pragma once

#include <QPoint>
#include <QPointF>

#include <cstddef>

struct EllipseFit {
  QPointF centre, focus1, focus2;
  double a = 0, b = 0;  // semi-axes, a the major one after success
  double angle = 0;     // direction of the major axis, radians
};

// P0, P1, P2 are consecutive corners of the ellipse's bounding rectangle; false when P1 equals
// P0 or P2.
bool FitEllipseFrom3Points(const QPoint* points, EllipseFit& out);
// The conic A x² + B xy + C y² + D x + E y + 1 = 0 through five points; false unless it is a
// real ellipse.
bool FitEllipseFrom5Points(const QPoint* points, EllipseFit& out);

// The crossing of the line P1P2 with the line P3P4; false for parallel lines and non-finite
// results.
bool IntersectLines(QPointF& out, QPointF p1, QPointF p2, QPointF p3, QPointF p4);
// P lies between A and B (ends included) on the axis along which they differ.
bool IsBetweenOnAxis(QPointF p, QPointF a, QPointF b);
// The angle ABC in [0, π]; 0 when two of the points coincide.
double AngleAtVertex(QPointF a, QPointF b, QPointF c);
// Shoelace area of the closed polygon.
double PolygonArea(const QPoint* points, size_t n);
// Sum of the segment lengths, with the closing segment when `closed` (n ≥ 2).
double PolylineLength(const QPoint* points, size_t n, bool closed);
// P moved onto the line through B perpendicular to AB.
QPoint ConstrainPerpendicular(QPoint a, QPoint b, QPoint p);
// P moved onto the line through A and B.
QPoint ConstrainToLine(QPoint a, QPoint b, QPoint p);
