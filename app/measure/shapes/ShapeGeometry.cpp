/*
 * Computes ellipse fits, line crossings, areas, lengths, angles and constrained points from plain
 * coordinates. Both ellipse fits end alike: they order the semi-axes, turn the direction to match
 * and let PlaceFoci derive the foci. Integer coordinates are widened to double before they are
 * multiplied, so large images do not overflow the products.
 */
#include "app/measure/shapes/ShapeGeometry.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kGeomPi = 3.14159265358979323846;
constexpr double kGeomEpsilon = 2.220446049250313e-16;  // 2^-52

bool AllFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

double Distance(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

int RoundHalfUp(double v) { return int(v + 0.5); }

// Needs a >= b, otherwise the root is NaN; both fits therefore swap the axes first. (c, s) is the
// unit vector along the major axis.
void PlaceFoci(EllipseFit& out, double c, double s) {
  const double f = std::sqrt(out.a * out.a - out.b * out.b);
  out.focus1 = out.centre + QPointF(f * c, f * s);
  out.focus2 = out.centre - QPointF(f * c, f * s);
}

}  // namespace

bool FitEllipseFrom3Points(const QPoint* p, EllipseFit& out) {
  if (p[1] == p[0] || p[1] == p[2]) return false;
  // P0 and P2 are opposite corners, so their midpoint is the centre; the sides P0P1 and P1P2 are
  // the full axes.
  out.centre = QPointF((p[0].x() + double(p[2].x())) / 2, (p[0].y() + double(p[2].y())) / 2);
  out.a = Distance(p[0], p[1]) / 2;
  out.b = Distance(p[1], p[2]) / 2;
  out.angle = p[0].x() == p[1].x() ? kGeomPi / 2
                                   : std::atan((double(p[1].y()) - p[0].y()) / (double(p[1].x()) - p[0].x()));
  double c = std::cos(out.angle), s = std::sin(out.angle);
  // The angle followed P0P1; when that is the minor axis it turns by 90 degrees, using cos(t +
  // 90°) = -sin t and sin(t + 90°) = cos t.
  if (out.a < out.b) {
    out.angle += kGeomPi / 2;
    std::swap(out.a, out.b);
    const double oc = c;
    c = -s, s = oc;
  }
  PlaceFoci(out, c, s);
  return true;
}

bool FitEllipseFrom5Points(const QPoint* p, EllipseFit& out) {
  Eigen::Matrix<double, 5, 5> m;
  for (int i = 0; i < 5; ++i) {
    const double x = p[i].x(), y = p[i].y();
    m.row(i) << x * x, x * y, y * y, x, y;
  }
  const Eigen::FullPivLU<Eigen::Matrix<double, 5, 5>> lu(m);
  // With the constant term fixed at 1, a conic through the origin has no solution: a clicked point
  // (0, 0), for instance, makes a zero row and the fit fails.
  if (!lu.isInvertible()) return false;
  const Eigen::Matrix<double, 5, 1> k = lu.inverse() * Eigen::Matrix<double, 5, 1>::Constant(-1.0);
  const double A = k(0), B = k(1), C = k(2), D = k(3), E = k(4);
  if (!AllFinite({A, B, C, D, E})) return false;
  const double u = 4 * A * C - B * B;
  if (!std::isfinite(u) || !(u > 0)) return false;
  const double y = A - E * E / 4 - (2 * A * E - B * D) * (2 * A * E - B * D) / (4 * u);
  const double z = C - D * D / 4 - (2 * C * D - B * E) * (2 * C * D - B * E) / (4 * u);
  if (!AllFinite({y, z}) || !(y < 0 || z < 0)) return false;
  const double cx = (B * E - 2 * C * D) / u, cy = (B * D - 2 * A * E) / u;
  out.centre = QPointF(cx, cy);
  // Moving the origin to the centre removes D and E and leaves A x² + B xy + C y² = kk; the
  // semi-axes are the roots of kk over the eigenvalues (A + C ± h) / 2.
  const double kk = A * cx * cx + B * cx * cy + C * cy * cy - 1;
  const double h = std::sqrt((A - C) * (A - C) + B * B);
  out.a = std::sqrt(2 * kk / (A + C + h));
  out.b = std::sqrt(2 * kk / (A + C - h));
  out.angle = std::atan(B / (A - C)) / 2;
  if (!AllFinite({out.a, out.b, out.angle})) return false;
  if (out.b > out.a) std::swap(out.a, out.b);
  double c = std::cos(out.angle), s = std::sin(out.angle);
  // The angle found may point along the minor axis: the conic's value grows fastest there.
  if (std::fabs(A * c * c + B * s * c + C * s * s) > std::fabs(A * s * s - B * s * c + C * c * c)) {
    out.angle += kGeomPi / 2;
    const double os = s;
    s = c, c = -os;
  }
  PlaceFoci(out, c, s);
  return true;
}

bool IntersectLines(QPointF& out, QPointF p1, QPointF p2, QPointF p3, QPointF p4) {
  const double a1 = p2.y() - p1.y(), b1 = p1.x() - p2.x(), c1 = a1 * p1.x() + b1 * p1.y();
  const double a2 = p4.y() - p3.y(), b2 = p3.x() - p4.x(), c2 = a2 * p3.x() + b2 * p3.y();
  const double det = a1 * b2 - a2 * b1;
  // The lines are taken as endless, so the crossing may lie outside both segments. (0,0)-(4,4)
  // with (0,4)-(4,0) gives det = -32 and the point (2, 2). `out` is written only on success.
  if (!(std::fabs(det) > kGeomEpsilon)) return false;
  const double x = (c1 * b2 - c2 * b1) / det, y = (a1 * c2 - a2 * c1) / det;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  out = QPointF(x, y);
  return true;
}

bool IsBetweenOnAxis(QPointF p, QPointF a, QPointF b) {
  // Only one axis is compared, so P must already lie on the line AB for the answer to hold for the
  // segment.
  if (std::fabs(a.x() - b.x()) >= kGeomEpsilon) return (p.x() - a.x() >= 0) == (b.x() - p.x() >= 0);
  return (p.y() - a.y() >= 0) == (b.y() - p.y() >= 0);
}

double AngleAtVertex(QPointF a, QPointF b, QPointF c) {
  if (a == b || b == c || a == c) return 0;
  const auto sq = [](QPointF u, QPointF v) { return (u.x() - v.x()) * (u.x() - v.x()) + (u.y() - v.y()) * (u.y() - v.y()); };
  const double ab = sq(a, b), bc = sq(b, c), ac = sq(a, c);
  // Law of cosines with the sign reversed, hence the final π - acos. The clamp keeps rounding on
  // nearly straight angles from pushing acos out of its domain.
  const double cosine = std::clamp((ac - ab - bc) / (2 * std::sqrt(ab * bc)), -1.0, 1.0);
  return kGeomPi - std::acos(cosine);
}

double PolygonArea(const QPoint* p, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const QPoint& a = p[i];
    const QPoint& b = p[(i + 1) % n];
    sum += (double(a.y()) + b.y()) * (double(a.x()) - b.x());
  }
  // The sum's sign depends on the point order, so it is dropped; loops of opposite direction in a
  // self-crossing outline cancel each other.
  return std::fabs(sum) / 2;
}

double PolylineLength(const QPoint* p, size_t n, bool closed) {
  if (n < 2) return 0;
  double sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) sum += Distance(p[i], p[i + 1]);
  if (closed) sum += Distance(p[n - 1], p[0]);
  return sum;
}

QPoint ConstrainPerpendicular(QPoint a, QPoint b, QPoint p) {
  if (a.x() == b.x()) return {p.x(), b.y()};
  if (a.y() == b.y()) return {b.x(), p.y()};
  // Perpendicular through B: direction (-(by - ay), bx - ax).
  const double dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
  // Dividing by the larger difference keeps the slope at most 1, so the rounded result stays near
  // the line. A (0,0), B (3,4), P (7,0): y = 4 - 4·3/4 = 1, giving (7, 1).
  if (std::fabs(dx) <= std::fabs(dy)) {
    // Keep x: (x - bx)·dx + (y - by)·dy = 0.
    const double y = b.y() - (p.x() - double(b.x())) * dx / dy;
    return {p.x(), RoundHalfUp(y)};
  }
  const double x = b.x() - (p.y() - double(b.y())) * dy / dx;
  return {RoundHalfUp(x), p.y()};
}

QPoint ConstrainToLine(QPoint a, QPoint b, QPoint p) {
  if (a.y() == b.y()) return {p.x(), a.y()};
  if (a.x() == b.x()) return {a.x(), p.y()};
  const double dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
  // Again the coordinate along the line's longer extent is kept and the other one computed.
  if (std::fabs(dy) > std::fabs(dx)) {
    const double x = a.x() + (p.y() - double(a.y())) * dx / dy;
    return {RoundHalfUp(x), p.y()};
  }
  const double y = a.y() + (p.x() - double(a.x())) * dy / dx;
  return {p.x(), RoundHalfUp(y)};
}
