/*
 * Implements one measurement object that covers full circles, arcs, annuli and pairs of circles,
 * told apart by subtype. The shape is held as integer points in points1 and points2, and centres
 * and radii are worked out from them again at each request. During creation the constructor places
 * the first point, TrackCreation drags the newest one, and AddCreationPoint fixes it and starts
 * the next until the subtype has all its points. Interactive edits write points and then call
 * Changed, which tells the owner and the geometry hook. Handles, hit tests and quantities share
 * the same circle getters, which work in pixels, while the quantities divide by PixelsPerUnit.
 */
#include "app/measure/shapes/CircleObject.h"

#include "app/core/Dpi.h"
#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/ShapeGeometry.h"
#include "app/measure/shapes/ShapeIntensity.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kCirclePi = 3.14159265358979323846;
// The compared determinant comes from integer coordinates and is a whole number, so this tiny
// limit in effect tests for exactly zero.
constexpr double kCollinearLimit = 2.220446049250313e-16;  // 2^-52
// The hit tolerance in view pixels at 96 DPI.
constexpr int kCircleHitPixels = 4;

double CircleDistance(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// All four edges count as inside, so a point on the right or bottom edge passes and a rectangle of
// zero size still holds one point.
bool CircleInside(QPoint p, const MRect& r) {
  return p.x() >= r.left && p.x() <= r.right && p.y() >= r.top && p.y() <= r.bottom;
}

// Placed points and how many make one subtype's complete shape.
int CircleCompletePointCount(uint32_t subtype) {
  // The two-point circles fall to 0 because they keep no point count and take no points through
  // AddCreationPoint.
  switch (subtype) {
    case kCircle3: case kCircleArc: case kAnnulus: return 3;
    case kTwoCircle1: case kAnnulus3: return 4;
    case kTwoCircle3: case kCircleHollowness: return 6;
    default: return 0;
  }
}

}  // namespace

// ---- geometry -----------------------------------------------------------------------------------

bool CircleThroughThreePoints(QPoint a, QPoint b, QPoint c, QPointF& centre, double& radius) {
  // Solves for the point equally far from a, b and c. For (0,0), (4,0), (0,4), e is 0 and h is 16,
  // so cx = -64 / -32 = 2, cy = 64 / 32 = 2 and the radius is the square root of 8.
  const double x0 = a.x(), y0 = a.y(), x1 = b.x(), y1 = b.y(), x2 = c.x(), y2 = c.y();
  const double e = (x2 - x0) * (y1 - y0), h = (x1 - x0) * (y2 - y0);
  // e - h is, up to sign, twice the area of the triangle. It is zero for points on one line and
  // for coinciding points, which have no unique circle and would divide by zero below.
  if (std::fabs(e - h) <= kCollinearLimit) return false;
  const double cx = ((y2 * y2 - y0 * y0 + x2 * x2 - x0 * x0) * (y1 - y0) - (y1 * y1 - y0 * y0 + x1 * x1 - x0 * x0) * (y2 - y0)) /
                    (2 * (e - h));
  const double cy = ((x2 * x2 - x0 * x0 + y2 * y2 - y0 * y0) * (x1 - x0) - (x1 * x1 - x0 * x0 + y1 * y1 - y0 * y0) * (x2 - x0)) /
                    (2 * (h - e));
  const double r = std::sqrt((x0 - cx) * (x0 - cx) + (y0 - cy) * (y0 - cy));
  // The outputs are written only after this test, so a caller's centre and radius stay as they
  // were on failure.
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) return false;
  centre = QPointF(cx, cy);
  radius = r;
  return true;
}

// Orders the two end points so that going from start to end by increasing angle passes the middle
// point p1. The start may therefore be p2 rather than the first point placed.
bool ArcThroughThreePoints(QPoint p0, QPoint p1, QPoint p2, ArcThroughPoints& out) {
  QPointF c;
  double r = 0;
  if (!CircleThroughThreePoints(p0, p1, p2, c, r)) return false;
  const auto angle = [&](QPoint p) { return std::atan2(p.y() - c.y(), p.x() - c.x()); };
  const double t0 = angle(p0), t1 = angle(p1), t2 = angle(p2);
  // atan2 jumps from pi to -pi. If t1 lies between the end angles the arc avoids that jump and
  // starts at the smaller angle; otherwise it crosses the jump and starts at the larger one.
  const bool inside = t1 > std::min(t0, t2) && t1 < std::max(t0, t2);
  const bool forward = (inside && t0 < t2) || (!inside && t0 >= t2);
  out.centre = c;
  out.radius = r;
  out.start = forward ? p0 : p2;
  out.end = forward ? p2 : p0;
  out.startAngle = forward ? t0 : t2;
  out.endAngle = forward ? t2 : t0;
  // An arc across the jump has startAngle above endAngle. From 170 to -170 degrees the sweep is
  // 360 - 170 - 170 = 20 degrees, held here in radians.
  out.sweep = out.startAngle <= out.endAngle ? out.endAngle - out.startAngle : 2 * kCirclePi - out.startAngle + out.endAngle;
  return true;
}

// ---- construction -------------------------------------------------------------------------------

Circle::Circle() : Mobj(10) {}

Circle::Circle(QPoint first, uint32_t st) : Mobj(10, MRect{first.x(), first.y(), first.x(), first.y()}), subtype(st) {
  // The second point starts on the first, so the shape has zero size until TrackCreation moves it.
  points1[0] = points1[1] = first;
  if (subtype == kCircle1 || subtype == kCircle2 || subtype == kCircle3) labelpos = measureDefaults.CIRCLE.labelpos;
  // The two-point circles leave the count at 0 and use both points regardless; Deserialize accepts
  // no other count for them. The other subtypes start with two points, the second still being
  // dragged.
  pointCount = (subtype == kCircle1 || subtype == kCircle2) ? 0 : 2;
  ApplySubtypeDefaults();
  shapeTag = uint32_t(std::max(0, GetShapeKind()));
  ApplyCustomTypeDefaults();
}

// The tag is not needed because one class serves all these shapes and Deserialize reads the
// subtype from the record.
std::unique_ptr<Mobj> Circle::Create(uint32_t tag) {
  (void)tag;
  return std::make_unique<Circle>();
}

// Inverse of GetMeasureType, so a new subtype needs a case in both. An unknown type becomes a
// three-point circle.
uint32_t Circle::SubtypeForMeasureType(int type) {
  switch (type) {
    case MT_ARC: return kCircleArc;
    case MT_CIRCLE1: return kCircle1;
    case MT_CIRCLE2: return kCircle2;
    case MT_ANNULUS: return kAnnulus;
    case MT_ANNULUS3: return kAnnulus3;
    case MT_TWOCIRCLE3: return kTwoCircle3;
    case MT_TWOCIRCLE1: return kTwoCircle1;
    case MT_CIRCLEHOLLOWNESS: return kCircleHollowness;
    default: return kCircle3;
  }
}

// Copies label, pen and brush settings from the defaults of the shape family. The arc and the
// hollowness shape get no brush, which also makes RingHit test the latter's rims instead of its
// discs.
void Circle::ApplySubtypeDefaults() {
  const MeasureDefaults& d = measureDefaults;
  const auto filled = [&](const FilledShapeDefaults& s) {
    labelMix = s.labelMix, logpen = s.logpen, bBrush = s.bBrush ? 1 : 0, logbrush = s.logbrush;
  };
  switch (subtype) {
    case kCircleArc: labelMix = d.ARC.labelMix, logpen = d.ARC.logpen, bBrush = 0; break;
    case kAnnulus: case kAnnulus3: filled(d.ANNULUS); break;
    case kTwoCircle1: case kTwoCircle3: filled(d.TWOCIRCLE); break;
    case kCircleHollowness: labelMix = d.CIRCLEHOLLOWNESS.labelMix, logpen = d.CIRCLEHOLLOWNESS.logpen, bBrush = 0; break;
    default:
      filled(d.CIRCLE);
      // Overlay bits are only added here and not cleared, so a second call with the default
      // switched off would leave an earlier bit set.
      if (d.CIRCLE.bDiameter) overlayFlags |= kCircleDiameter;
      if (d.CIRCLE.bCenter) overlayFlags |= kCircleCentreCross;
      break;
  }
}

// Coarser than GetMeasureType: the ways to draw one shape share a number, so both annulus subtypes
// give 12 and the three full circles give 10.
int Circle::GetShapeKind() const {
  switch (subtype) {
    case kCircleArc: return 11;
    case kAnnulus: case kAnnulus3: return 12;
    case kTwoCircle1: case kTwoCircle3: return 13;
    case kCircleHollowness: return 21;
    default: return 10;
  }
}

int Circle::GetMeasureType() const {
  switch (subtype) {
    case kCircle1: return MT_CIRCLE1;
    case kCircle2: return MT_CIRCLE2;
    case kCircleArc: return MT_ARC;
    case kAnnulus: return MT_ANNULUS;
    case kTwoCircle1: return MT_TWOCIRCLE1;
    case kTwoCircle3: return MT_TWOCIRCLE3;
    case kCircleHollowness: return MT_CIRCLEHOLLOWNESS;
    case kAnnulus3: return MT_ANNULUS3;
    default: return MT_CIRCLE3;
  }
}

// Common end of the interactive edits. The points must already hold their new values, since both
// calls announce a finished change; the flags decide through KeepCaches whether caches survive it.
void Circle::Changed(uint32_t flags) {
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

// ---- circles of the points ----------------------------------------------------------------------

bool Circle::GetCircle(QPointF& c, double& r) const {
  switch (subtype) {
    case kCircle1: c = points1[0], r = CircleDistance(points1[0], points1[1]); return true;
    // The two points span a diameter. They are turned into QPointF before halving because QPoint
    // division rounds to whole pixels: (0,0) and (5,0) must give the centre 2.5 and the radius
    // 2.5.
    case kCircle2:
      c = (QPointF(points1[0]) + QPointF(points1[1])) / 2;
      r = CircleDistance(points1[0], points1[1]) / 2;
      return true;
    case kCircle3: case kCircleArc:
      // Fails until the third point exists, and also while the three lie on one line, as they do
      // just after the third is started on top of the second. Callers must handle that state.
      return pointCount == 3 && CircleThroughThreePoints(points1[0], points1[1], points1[2], c, r);
    default: return false;
  }
}

// Circle 1 of a pair, in pixels. It is available as soon as its own points are placed, so it can
// be used while circle 2 is still missing.
bool Circle::GetFirstCircle(QPointF& c, double& r) const {
  if (subtype == kTwoCircle1 && pointCount > 1) {
    c = points1[0], r = CircleDistance(points1[0], points1[1]);
    return true;
  }
  if ((subtype == kTwoCircle3 || subtype == kCircleHollowness) && pointCount >= 3)
    return CircleThroughThreePoints(points1[0], points1[1], points1[2], c, r);
  return false;
}

// Circle 2 lives in points2, but pointCount runs across both arrays. The thresholds are therefore
// 4 and 6, not the 2 or 3 points the circle itself needs.
bool Circle::GetSecondCircle(QPointF& c, double& r) const {
  if (subtype == kTwoCircle1 && pointCount > 3) {
    c = points2[0], r = CircleDistance(points2[0], points2[1]);
    return true;
  }
  if ((subtype == kTwoCircle3 || subtype == kCircleHollowness) && pointCount >= 6)
    return CircleThroughThreePoints(points2[0], points2[1], points2[2], c, r);
  return false;
}

bool Circle::GetTwoCircles(QPointF& c1, QPointF& c2, double& r1, double& r2) const {
  return IsTwoCircleKind() && GetFirstCircle(c1, r1) && GetSecondCircle(c2, r2);
}

// An annulus has its centre as the first placed point; the other subtype derives it from three rim
// points and so has none while those are collinear.
bool Circle::GetAnnulusCenter(QPointF& c) const {
  if (subtype == kAnnulus) return c = points1[0], true;
  double r = 0;
  return subtype == kAnnulus3 && pointCount > 2 && CircleThroughThreePoints(points1[0], points1[1], points1[2], c, r);
}

// Radius 1 belongs to the circle placed first, which may be the inner or the outer one. Code that
// needs the order has to take the minimum and maximum itself.
bool Circle::GetAnnulusRadius1(double& r) const {
  if (subtype == kAnnulus && pointCount > 1) return r = CircleDistance(points1[0], points1[1]), true;
  QPointF c;
  return subtype == kAnnulus3 && pointCount > 2 && CircleThroughThreePoints(points1[0], points1[1], points1[2], c, r);
}

bool Circle::GetAnnulusRadius2(double& r) const {
  if (subtype == kAnnulus && pointCount == 3) return r = CircleDistance(points1[0], points1[2]), true;
  QPointF c;
  double r1 = 0;
  // The fourth point only sets a distance from the derived centre, so this radius changes when one
  // of the first three points moves.
  if (subtype == kAnnulus3 && pointCount > 3 && CircleThroughThreePoints(points1[0], points1[1], points1[2], c, r1))
    return r = CircleDistance(c, points2[0]), true;
  return false;
}

// Needs both radii. On failure c or r1 may already have been written, so the outputs count only
// when this returns true.
bool Circle::GetAnnulus(QPointF& c, double& r1, double& r2) const {
  if (subtype == kAnnulus) {
    c = points1[0];
    return GetAnnulusRadius1(r1) && GetAnnulusRadius2(r2);
  }
  if (subtype != kAnnulus3 || pointCount <= 3) return false;
  if (!CircleThroughThreePoints(points1[0], points1[1], points1[2], c, r1)) return false;
  r2 = CircleDistance(c, points2[0]);
  return true;
}

bool Circle::GetArc(ArcThroughPoints& arc) const {
  return subtype == kCircleArc && pointCount == 3 && ArcThroughThreePoints(points1[0], points1[1], points1[2], arc);
}

// Returns the points in placement order and leaves out slots not yet reached. The two-point
// circles return both points although their count is 0.
std::vector<QPoint> Circle::PlacedPoints() const {
  std::vector<QPoint> out;
  switch (subtype) {
    case kCircle1: case kCircle2: out = {points1[0], points1[1]}; break;
    case kTwoCircle1:
      for (int i = 0; i < std::min(pointCount, 2); ++i) out.push_back(points1[i]);
      // Below two placed points the bound is negative and the loop does not run, so points2 is not
      // read too early.
      for (int i = 0; i < std::min(pointCount - 2, 2); ++i) out.push_back(points2[i]);
      break;
    case kTwoCircle3: case kCircleHollowness:
      for (int i = 0; i < std::min(pointCount, 3); ++i) out.push_back(points1[i]);
      for (int i = 0; i < std::min(pointCount - 3, 3); ++i) out.push_back(points2[i]);
      break;
    case kAnnulus3:
      for (int i = 0; i < std::min(pointCount, 3); ++i) out.push_back(points1[i]);
      if (pointCount > 3) out.push_back(points2[0]);
      break;
    case kCircle3: case kCircleArc: case kAnnulus:
      for (int i = 0; i < std::clamp(pointCount, 0, 3); ++i) out.push_back(points1[i]);
      break;
    default: break;
  }
  return out;
}

// ---- creation -----------------------------------------------------------------------------------

QPoint* Circle::PlacedPoint(int n) {
  // n counts from 1 in placement order.
  if (n < 1) return nullptr;
  // Maps a placement number to its slot without looking at pointCount, because AddCreationPoint
  // asks for slot n + 1 before raising the count. For a pair of three-point circles, n = 5 gives
  // points2[1].
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3: case kCircleArc: case kAnnulus:
      return n <= 3 ? &points1[n - 1] : nullptr;
    case kTwoCircle1: return n <= 2 ? &points1[n - 1] : n <= 4 ? &points2[n - 3] : nullptr;
    case kTwoCircle3: case kCircleHollowness: return n <= 3 ? &points1[n - 1] : n <= 6 ? &points2[n - 4] : nullptr;
    case kAnnulus3: return n <= 3 ? &points1[n - 1] : n == 4 ? &points2[0] : nullptr;
    default: return nullptr;
  }
}

// Snaps point n to a direction set by the earlier points of its own circle. Shift keeps x and Ctrl
// keeps y for a second point: from (10,10), the position (30,17) becomes (10,17) or (30,10).
QPoint Circle::Constrain(int n, QPoint p, uint32_t flags, bool trackCtrlFirst) const {
  const bool shift = flags & kEditShift, ctrl = flags & kEditCtrl;
  // The circle the point belongs to and its role in it.
  const QPoint* circle = points1;
  int role = n;
  if (subtype == kTwoCircle1 && n > 2) circle = points2, role = n - 2;
  else if ((subtype == kTwoCircle3 || subtype == kCircleHollowness) && n > 3) circle = points2, role = n - 3;
  else if (subtype == kAnnulus3 && n == 4) return p;
  if (role == 2) {
    // Only matters with both keys down. The caller then chooses which wins: Ctrl while a two-point
    // circle is tracked, Shift otherwise.
    if (trackCtrlFirst && ctrl) return QPoint(p.x(), circle[0].y());
    if (shift) return QPoint(circle[0].x(), p.y());
    if (ctrl) return QPoint(p.x(), circle[0].y());
    return p;
  }
  // The third point can be forced perpendicular to the first two. Ctrl puts it on their line for
  // the annulus alone, where it only sets a radius; a circle through three points would vanish
  // there.
  if (role == 3 && subtype != kTwoCircle1) {
    if (shift) return ConstrainPerpendicular(circle[0], circle[1], p);
    if (subtype == kAnnulus && ctrl) return ConstrainToLine(circle[0], circle[1], p);
  }
  return p;
}

// Moves the newest point along with the pointer, without adding one. The points before it stay
// fixed and steer the snapping.
void Circle::TrackCreation(QPoint p, uint32_t flags) {
  if (!ValidSubtype()) return;
  const bool twoPoint = subtype == kCircle1 || subtype == kCircle2;
  // The count of a two-point circle stays 0, so the dragged point is named directly as number 2.
  const int n = twoPoint ? 2 : pointCount;
  QPoint* target = PlacedPoint(n);
  if (!target) return;
  const QPoint q = Constrain(n, p, flags, twoPoint);
  // An unchanged position is dropped to avoid needless updates. kEditForced lets a two-point
  // circle report anyway.
  if (q == *target && !(twoPoint && (flags & kEditForced))) return;
  *target = q;
  Changed(flags);
}

// Returns true while a further point is being tracked, and false both when the shape is complete
// and when the call is refused. A three-point circle goes from count 2 to 3 with true, then the
// next call returns false.
bool Circle::AddCreationPoint(QPoint p, uint32_t flags) {
  if (!ValidSubtype() || subtype == kCircle1 || subtype == kCircle2) return false;
  const int n = pointCount;
  // This local count hides the member named complete, which the method leaves untouched.
  const int complete = CircleCompletePointCount(subtype);
  // The placed point n is fixed by the click; the next one starts there.
  QPoint* fixed = PlacedPoint(n);
  // The ring point of ANNULUS3 stands where it was tracked.
  if (!fixed || n < 2 || n > complete || (subtype == kAnnulus3 && n == 4)) return false;
  const QPoint q = Constrain(n, p, flags, false);
  *fixed = q;
  if (n == complete) {
    Changed(flags);
    return false;
  }
  // The next slot must get a position before the count includes it, otherwise PlacedPoints and the
  // handles would show a stale point.
  if (QPoint* next = PlacedPoint(n + 1)) *next = q;
  pointCount = n + 1;
  Changed(flags);
  return true;
}

// ---- handles ------------------------------------------------------------------------------------

int Circle::GetHandleCount() const {
  // Handles are the placed points plus a centre wherever one is derived. The count therefore
  // changes during editing: a three-point circle has 4, but 3 while its points are collinear.
  QPointF c;
  double r = 0;
  switch (subtype) {
    case kCircle1: return 2;
    case kCircle2: return 3;
    case kCircle3: return GetCircle(c, r) ? 4 : pointCount;
    case kCircleArc: case kAnnulus: return pointCount;
    case kTwoCircle1: return std::min(pointCount, 4);
    case kTwoCircle3: case kCircleHollowness: {
      // Each circle contributes 4 handles if it can be computed, else its placed points. Two
      // complete circles give 8; if the first is collinear the total is 3 + 4 = 7.
      const int second = GetSecondCircle(c, r) ? 4 : std::max(pointCount - 3, 0);
      return (GetFirstCircle(c, r) ? 4 : std::min(pointCount, 3)) + second;
    }
    case kAnnulus3: return GetAnnulusCenter(c) ? pointCount + 1 : pointCount;
    default: return 0;
  }
}

// Handles count from 1. The numbering follows GetHandleCount, and CircleMoveHandleKind and
// MoveHandle depend on the same layout, so change them together.
bool Circle::GetHandlePoint(int i, QPointF& out) const {
  out = QPointF(-1, -1);
  if (i < 1 || i > GetHandleCount()) return false;
  QPointF c;
  double r = 0;
  switch (subtype) {
    case kCircle1: out = points1[i - 1]; return true;
    case kCircle2:
      if (i == 3) return GetCircle(out, r);
      out = points1[i - 1];
      return true;
    case kCircle3:
      if (i == 4) return GetCircle(out, r);
      out = points1[i - 1];
      return true;
    case kCircleArc: case kAnnulus: out = points1[i - 1]; return true;
    case kTwoCircle1: out = i <= 2 ? points1[i - 1] : points2[i - 3]; return true;
    case kTwoCircle3: case kCircleHollowness: {
      const bool first = GetFirstCircle(c, r);
      // The handles of circle 2 move up when circle 1 has no centre handle: they start at 5 with
      // it and at 4 when three collinear points are placed.
      const int secondStart = first ? 5 : std::min(pointCount, 3) + 1;
      if (i < secondStart) {
        if (first && i == 4) return out = c, true;
        out = points1[i - 1];
        return true;
      }
      const int k = i - secondStart;
      // Index 3 is reached only if GetHandleCount found a second circle, so it means its centre
      // and not a fourth element of points2.
      if (k == 3) return GetSecondCircle(out, r);
      out = points2[k];
      return true;
    }
    case kAnnulus3:
      if (i <= std::min(pointCount, 3)) return out = points1[i - 1], true;
      if (i == 4 && pointCount == 4) return out = points2[0], true;
      // What remains is the derived centre, numbered after the placed points: 4 while three are
      // placed, 5 once the ring point exists.
      return GetAnnulusCenter(out);
    default: return false;
  }
}

// The move handle of a subtype: 0 none, 1 moves the whole object or circle 1, 2 circle 2.
static int CircleMoveHandleKind(const Circle& o, int i) {
  // Tells centre handles, which shift a shape, from handles that reshape it. The arc gets 0 for
  // each handle, so it cannot be moved as a whole this way.
  QPointF c;
  double r = 0;
  switch (o.subtype) {
    case kCircle1: case kAnnulus: return i == 1 ? 1 : 0;
    case kCircle2: return i == 3 ? 1 : 0;
    case kCircle3: return i == 4 ? 1 : 0;
    case kTwoCircle1: return i == 1 ? 1 : i == 3 ? 2 : 0;
    case kTwoCircle3: case kCircleHollowness: {
      const bool first = o.GetFirstCircle(c, r);
      if (first && i == 4) return 1;
      // The second centre comes last: 4 + 4 = 8 with a first centre, 3 + 4 = 7 without.
      const int secondCentre = (first ? 4 : std::min(o.pointCount, 3)) + 4;
      return o.GetSecondCircle(c, r) && i == secondCentre ? 2 : 0;
    }
    case kAnnulus3: return o.GetAnnulusCenter(c) && i == o.pointCount + 1 ? 1 : 0;
    default: return 0;
  }
}

Qt::CursorShape Circle::GetHandleCursor(int i) const {
  if (!ValidSubtype()) return Qt::ArrowCursor;
  // The move cursor stands for the application's own cursor of the tools.
  return CircleMoveHandleKind(*this, i) ? Qt::DragMoveCursor : Qt::SizeAllCursor;
}

// A centre handle moves its shape by the offset to the pointer; the others set one point and so
// change size or form. The flags only reach the change notice and do no snapping here.
void Circle::MoveHandle(int i, int x, int y, uint32_t flags) {
  if (!ValidSubtype() || i < 1 || i > GetHandleCount()) return;
  const int kind = CircleMoveHandleKind(*this, i);
  if (kind) {
    QPointF c;
    if (!GetHandlePoint(i, c)) return;
    // A derived centre can be fractional while points are whole pixels, so the offset is rounded.
    // From 2.5 to 10 the move is 8, and the centre ends half a pixel past the pointer.
    const QPoint d(int(std::lround(x - c.x())), int(std::lround(y - c.y())));
    if (d.isNull()) return;
    if (IsTwoCircleKind()) MoveCircleBy(kind == 1, d, flags);
    else MoveBy(d.x(), d.y(), flags);
    return;
  }
  const MRect img = ImageRect();
  // The point is kept within the image. The inner std::max matters because std::clamp is undefined
  // when its upper bound is below the lower one.
  const QPoint q(std::clamp(x, img.left, std::max(img.left, img.right)), std::clamp(y, img.top, std::max(img.top, img.bottom)));
  QPoint* target = nullptr;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3: case kCircleArc: case kAnnulus: target = &points1[i - 1]; break;
    case kTwoCircle1: target = i <= 2 ? &points1[i - 1] : &points2[i - 3]; break;
    case kTwoCircle3: case kCircleHollowness: {
      QPointF c;
      double r = 0;
      // Same start as in GetHandlePoint. Centre handles have already returned above, so the index
      // cannot run past the three slots of either array.
      const int secondStart = GetFirstCircle(c, r) ? 5 : std::min(pointCount, 3) + 1;
      target = i < secondStart ? &points1[i - 1] : &points2[i - secondStart];
      break;
    }
    case kAnnulus3: target = i <= 3 ? &points1[i - 1] : &points2[0]; break;
    default: return;
  }
  if (!target || *target == q) return;
  *target = q;
  Changed(flags);
}

// Shortens delta so that pts stay in the image, and tells whether to move. Only the points are
// held in; the curve between them may still reach outside.
bool Circle::ClampOver(const std::vector<QPoint>& pts, QPoint& delta) const {
  const MRect img = ImageRect();
  // If a placed point already lies outside, the move goes through unlimited; otherwise such a
  // shape could be held fast or pulled by the clamp.
  for (const QPoint& p : PlacedPoints())
    if (!CircleInside(p, img)) return true;
  int loX = INT32_MIN, hiX = INT32_MAX, loY = INT32_MIN, hiY = INT32_MAX;
  for (const QPoint& p : pts) {
    // Each point narrows the allowed range. With x at 10 and 40 in an image from 0 to 50 the range
    // becomes -10 to 10, so a move of 25 is cut to 10.
    loX = std::max(loX, img.left - p.x()), hiX = std::min(hiX, img.right - p.x());
    loY = std::max(loY, img.top - p.y()), hiY = std::min(hiY, img.bottom - p.y());
  }
  if (pts.empty()) return !delta.isNull();
  delta = QPoint(std::clamp(delta.x(), loX, std::max(loX, hiX)), std::clamp(delta.y(), loY, std::max(loY, hiY)));
  return !delta.isNull();
}

// Changes delta to the permitted move, so callers must apply the returned value and not their own.
bool Circle::CanMoveBy(QPoint& delta) const {
  if (!ValidSubtype()) return false;
  return ClampOver(PlacedPoints(), delta);
}

// Moves the shape rigidly, possibly by less than asked. A move that is clamped to nothing sends no
// change notice.
void Circle::MoveBy(int dx, int dy, uint32_t flags) {
  QPoint d(dx, dy);
  if (d.isNull() || !CanMoveBy(d)) return;
  const int n1 = subtype == kCircle1 || subtype == kCircle2 ? 2
                 : subtype == kTwoCircle1                   ? 2
                 : IsTwoCircleKind()                        ? 3
                                                            : std::clamp(pointCount, 0, 3);
  if (IsTwoCircleKind()) {
    // Both arrays shift in full, including slots not placed yet; AddCreationPoint overwrites those
    // before they count.
    for (int k = 0; k < n1; ++k) points1[k] += d, points2[k] += d;
  } else {
    for (int k = 0; k < n1; ++k) points1[k] += d;
    if (subtype == kAnnulus3 && pointCount > 3) points2[0] += d;
  }
  Changed(flags);
}

// Moves one circle of a pair, but the limit comes from the placed points of both, so either circle
// at an edge can stop the move. MovePart limits by the moved points alone.
void Circle::MoveCircleBy(bool first, QPoint d, uint32_t flags) {
  QPoint whole = d;
  if (d.isNull() || !CanMoveBy(whole)) return;
  const int n = subtype == kTwoCircle1 ? 2 : 3;
  QPoint* pts = first ? points1 : points2;
  for (int k = 0; k < n; ++k) pts[k] += whole;
  Changed(flags);
}

// The part number is the one HitTestSegment returns, 0 or 1. It also works on a half-placed
// circle, moving just the points it has.
void Circle::MovePart(int dx, int dy, int part, uint32_t flags) {
  if (!IsTwoCircleKind() || (part != 0 && part != 1) || (dx == 0 && dy == 0)) return;
  const int per = subtype == kTwoCircle1 ? 2 : 3;
  const int placed = part == 0 ? std::min(pointCount, per) : std::clamp(pointCount - per, 0, per);
  if (placed <= 0) return;
  QPoint* pts = part == 0 ? points1 : points2;
  std::vector<QPoint> moved(pts, pts + placed);
  QPoint d(dx, dy);
  if (!ClampOver(moved, d)) return;
  for (int k = 0; k < placed; ++k) pts[k] += d;
  Changed(flags);
}

// Subtracts, so a positive dx shifts the shape left, as when the origin moves right. It neither
// clamps nor reports a change.
void Circle::Translate(int dx, int dy) {
  for (QPoint& p : points1) p -= QPoint(dx, dy);
  for (QPoint& p : points2) p -= QPoint(dx, dy);
}

// Here the index counts from 0, unlike handles. The value is taken as given, without clamping to
// the image, and false means there was no such point or nothing changed.
bool Circle::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  (void)axis;
  QPoint* target = nullptr;
  switch (subtype) {
    case kCircle1: case kCircle2: if (index == 0 || index == 1) target = &points1[index]; break;
    case kCircle3: case kCircleArc: case kAnnulus: if (index >= 0 && index < pointCount) target = &points1[index]; break;
    case kTwoCircle1:
      if (index >= 0 && index < pointCount) target = index < 2 ? &points1[index] : &points2[index - 2];
      break;
    case kTwoCircle3: case kCircleHollowness:
      if (index >= 0 && index < pointCount) target = index < 3 ? &points1[index] : &points2[index - 3];
      break;
    case kAnnulus3:
      if (index >= 0 && index < std::min(pointCount, 3)) target = &points1[index];
      else if (index == 3 && pointCount == 4) target = &points2[0];
      break;
    default: break;
  }
  if (!target || *target == row.point) return false;
  *target = row.point;
  if (owner) owner->OnObjectChanged(this);
  // Bypasses Changed because there are no edit flags; false means that caches are not kept.
  OnGeometryChanged(false, true);
  return true;
}

// ---- hit tests ----------------------------------------------------------------------------------

double Circle::HitTolerance() const {
  int num, den;
  Zoom(num, den);
  // Turns screen pixels into image pixels so the tolerance looks the same at each zoom. At 96 DPI,
  // a zoom of 2:1 gives 4 * 1 / 2 = 2 and 1:2 gives 8.
  const double view = double(MulDiv(kCircleHitPixels, ScreenDpiX(), 96)) * den / num;
  // A thick pen widens the tolerance to half its width, so the drawn line itself can be hit.
  return std::max(view, double(logpen.lopnWidth.x / 2));
}

bool Circle::RingHit(QPointF c, double r, QPointF p, double t) const {
  const double d = CircleDistance(c, p);
  // A filled circle is hit anywhere in its disc, rim included and without tolerance; comparing
  // squares avoids nothing but a sign-free root, so both sides are never negative.
  if (bBrush) return d * d <= r * r;
  return std::fabs(d - r) < t;
}

bool Circle::HitCircleOrPolyline(bool first, QPointF p, double t) const {
  QPointF c;
  double r = 0;
  if (first ? GetFirstCircle(c, r) : GetSecondCircle(c, r)) return RingHit(c, r, p, t);
  const int per = subtype == kTwoCircle1 ? 2 : 3;
  const int placed = first ? std::min(pointCount, per) : std::clamp(pointCount - per, 0, per);
  const QPoint* pts = first ? points1 : points2;
  if (subtype == kTwoCircle1 || placed < 2) return false;
  for (int k = 0; k + 1 < placed; ++k)
    if (HitTestLine(pts[k].x(), pts[k].y(), pts[k + 1].x(), pts[k + 1].y(), p)) return true;
  return false;
}

bool Circle::HitTest(QPoint point) const {
  // Points outside the image miss at once, even where the curve itself extends beyond the edge.
  if (!ValidSubtype() || !CircleInside(point, ImageRect())) return false;
  const QPointF p(point);
  const double t = HitTolerance();
  QPointF c;
  double r = 0, r1 = 0, r2 = 0;
  const auto polyline = [&](const QPoint* pts, int n) {
    for (int k = 0; k + 1 < n; ++k)
      if (HitTestLine(pts[k].x(), pts[k].y(), pts[k + 1].x(), pts[k + 1].y(), p)) return true;
    return false;
  };
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (GetCircle(c, r)) return RingHit(c, r, p, t);
      return pointCount > 1 && polyline(points1, std::min(pointCount, 3));
    case kCircleArc: {
      ArcThroughPoints arc;
      if (!GetArc(arc)) return pointCount > 1 && polyline(points1, std::min(pointCount, 3));
      if (std::fabs(CircleDistance(arc.centre, p) - arc.radius) >= t) return false;
      const double a = std::atan2(p.y() - arc.centre.y(), p.x() - arc.centre.x());
      // An arc across the jump at pi has its start above its end, so an angle needs to pass only
      // one bound. From 170 to -170 degrees, 175 passes the first and -175 the second.
      if (arc.startAngle <= arc.endAngle) return a >= arc.startAngle && a <= arc.endAngle;
      return a >= arc.startAngle || a <= arc.endAngle;
    }
    case kAnnulus: case kAnnulus3: {
      if (GetAnnulus(c, r1, r2)) {
        const double d = CircleDistance(c, p);
        // A filled annulus is hit in the band between the circles but not in its hole; unfilled,
        // only near the two rims.
        if (bBrush) return d >= std::min(r1, r2) && d <= std::max(r1, r2);
        return std::fabs(d - r2) < t || std::fabs(d - r1) < t;
      }
      // While the second radius is missing, the first circle can still be hit.
      if (GetAnnulusCenter(c) && GetAnnulusRadius1(r1)) return std::fabs(CircleDistance(c, p) - r1) < t;
      return false;
    }
    case kTwoCircle1: {
      if (HitCircleOrPolyline(true, p, t) || HitCircleOrPolyline(false, p, t)) return true;
      QPointF c2;
      if (GetTwoCircles(c, c2, r1, r2))
        return HitTestLine(points1[0].x(), points1[0].y(), points2[0].x(), points2[0].y(), p);
      return false;
    }
    case kTwoCircle3: case kCircleHollowness: {
      if (HitCircleOrPolyline(true, p, t) || HitCircleOrPolyline(false, p, t)) return true;
      QPointF c2;
      // The line joining the centres belongs to the shape. These centres are derived and
      // fractional, hence the floating-point test; the centre-and-rim pair uses its placed points.
      if (GetTwoCircles(c, c2, r1, r2)) return HitTestLineF(c.x(), c.y(), c2.x(), c2.y(), p);
      return false;
    }
    default: return false;
  }
}

// Circle 1 wins where the two overlap. The line between centres gives -1 although HitTest accepts
// it, so a hit there names no part.
int Circle::HitTestSegment(QPoint point) const {
  if (!IsTwoCircleKind()) return -1;
  const double t = HitTolerance();
  if (HitCircleOrPolyline(true, QPointF(point), t)) return 0;
  if (HitCircleOrPolyline(false, QPointF(point), t)) return 1;
  return -1;
}

// Judges by placed points and not by the curve, so a circle can bulge out of the rectangle and
// still pass. For pairs, the points of a half-placed circle are left out.
bool Circle::IsInsideRect(const MRect& rr) const {
  if (!ValidSubtype()) return false;
  const MRect r = rr.Normalized();
  std::vector<QPoint> pts;
  switch (subtype) {
    case kTwoCircle1:
      if (pointCount > 1) pts.insert(pts.end(), {points1[0], points1[1]});
      if (pointCount == 4) pts.insert(pts.end(), {points2[0], points2[1]});
      break;
    case kTwoCircle3: case kCircleHollowness:
      if (pointCount > 2) pts.insert(pts.end(), points1, points1 + 3);
      if (pointCount == 6) pts.insert(pts.end(), points2, points2 + 3);
      break;
    default: pts = PlacedPoints(); break;
  }
  for (const QPoint& p : pts)
    if (!CircleInside(p, r)) return false;
  return true;
}

// ---- records ------------------------------------------------------------------------------------

bool Circle::Serialize(RecordWriter& out, int dx, int dy) const {
  // The field order is the record format and must match Deserialize. All six slots are written
  // whatever pointCount says, which keeps the layout fixed.
  WriteBase(out, dx, dy);
  out.U32(subtype);
  WriteShiftedPoints(out, points1, dx, dy, 3, false);
  out.I32(pointCount);
  WriteShiftedPoints(out, points2, dx, dy, 3, false);
  // Label offsets are written without dx and dy, unlike the points.
  for (const QPoint& o : partLabelOffsets) out.I32(o.x()), out.I32(o.y());
  out.U32(overlayFlags);
  return out.ok();
}

// Reads fields in the order Serialize writes them, skipping those an older version lacks. A false
// return can leave the object partly overwritten.
bool Circle::Deserialize(RecordReader& in, int version) {
  if (!ReadBase(in, version)) return false;
  const auto readPoints = [&](QPoint* pts, int n) {
    for (int k = 0; k < n; ++k) {
      int32_t x = 0, y = 0;
      in.I32(x), in.I32(y);
      pts[k] = QPoint(x, y);
    }
  };
  in.U32(subtype);
  readPoints(points1, 3);
  in.I32(pointCount);
  // Records before version 2 carry no second array, so it is cleared first and cannot keep old
  // points.
  for (QPoint& p : points2) p = QPoint();
  if (version >= 2) readPoints(points2, 3);
  if (version >= 4) readPoints(partLabelOffsets, 2);
  if (version >= 13) in.U32(overlayFlags);
  // One check after the reads covers them all, so no value is used to index anything before this
  // line.
  if (!in.ok()) return false;
  // A count that does not fit the subtype would walk past the point arrays.
  int lo = 0, hi = 0;
  switch (subtype) {
    case kCircle3: case kCircleArc: case kAnnulus: lo = 2, hi = 3; break;
    case kTwoCircle1: case kAnnulus3: lo = 2, hi = 4; break;
    case kTwoCircle3: case kCircleHollowness: lo = 2, hi = 6; break;
    default: break;
  }
  if (pointCount < lo || pointCount > hi) return false;
  if (ValidSubtype()) shapeTag = uint32_t(GetShapeKind());
  complete = true;
  return true;
}

// ---- quantities ---------------------------------------------------------------------------------

bool Circle::GetArea(double& v) const {
  const double k = PixelsPerUnit();
  QPointF c;
  double r = 0, r2 = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (!GetCircle(c, r)) return false;
      return v = kCirclePi * r * r / (k * k), true;
    case kAnnulus: case kAnnulus3:
      if (!GetAnnulusRadius1(r)) return false;
      // Filled, an annulus has the area between its circles; otherwise the first circle counts
      // here and GetAreaPair supplies both. Pairs of circles also report circle 1.
      if (bBrush && GetAnnulusRadius2(r2)) return v = std::fabs(r * r - r2 * r2) * kCirclePi / (k * k), true;
      return v = kCirclePi * r * r / (k * k), true;
    case kTwoCircle1: case kTwoCircle3: case kCircleHollowness:
      // Area scales with the square of the pixel ratio: a radius of 20 pixels at 10 pixels per
      // unit gives pi * 400 / 100, about 12.57.
      if (!GetFirstCircle(c, r)) return false;
      return v = kCirclePi * r * r / (k * k), true;
    default: return false;
  }
}

bool Circle::GetAreaPair(double& a, double& b) const {
  const double k2 = PixelsPerUnit() * PixelsPerUnit();
  QPointF c1, c2;
  double r1 = 0, r2 = 0;
  if (subtype == kAnnulus || subtype == kAnnulus3) {
    // A filled annulus is one area, not two, so it has no pair.
    if (bBrush || !GetAnnulusRadius1(r1) || !GetAnnulusRadius2(r2)) return false;
  } else if (!IsTwoCircleKind() || !GetTwoCircles(c1, c2, r1, r2)) {
    return false;
  }
  a = kCirclePi * r1 * r1 / k2, b = kCirclePi * r2 * r2 / k2;
  return true;
}

bool Circle::GetPerimeter(double& v) const {
  const double k = PixelsPerUnit();
  QPointF c;
  double r = 0;
  if (subtype == kCircleArc) {
    ArcThroughPoints arc;
    if (!GetArc(arc)) return false;
    // Arc length is radius times sweep in radians. The radius is in pixels here and needs the
    // division by k.
    return v = arc.radius * arc.sweep / k, true;
  }
  // GetRadius already returns units, so the result must not be divided by k again.
  if (!GetRadius(r)) return false;
  return v = 2 * kCirclePi * r, true;
}

bool Circle::GetPerimeter2(double& v) const {
  double a = 0, b = 0;
  if (subtype == kAnnulus || subtype == kAnnulus3) {
    if (!GetAnnulusRadius2(b)) return false;
    // This radius comes in pixels and is converted, whereas GetRadiusPair below has already done
    // so.
    return v = 2 * kCirclePi * b / PixelsPerUnit(), true;
  }
  if (!IsTwoCircleKind() || !GetRadiusPair(a, b)) return false;
  return v = 2 * kCirclePi * b, true;
}

bool Circle::GetCenter(QPointF& p) const {
  const double k = PixelsPerUnit();
  QPointF c;
  double r = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3: case kCircleArc:
      if (!GetCircle(c, r)) return false;
      break;
    case kAnnulus: case kAnnulus3:
      if (!GetAnnulusCenter(c)) return false;
      break;
    default: return false;
  }
  p = c / k;
  return true;
}

bool Circle::GetCenterPair(QPointF& a, QPointF& b) const {
  QPointF c1, c2;
  double r1 = 0, r2 = 0;
  if (!GetTwoCircles(c1, c2, r1, r2)) return false;
  const double k = PixelsPerUnit();
  a = c1 / k, b = c2 / k;
  return true;
}

// For shapes with two circles this is the one placed first, matching what GetPerimeter reports.
bool Circle::GetRadius(double& v) const {
  const double k = PixelsPerUnit();
  QPointF c;
  double r = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3: case kCircleArc:
      if (!GetCircle(c, r)) return false;
      break;
    case kAnnulus: case kAnnulus3:
      if (!GetAnnulusRadius1(r)) return false;
      break;
    case kTwoCircle1: case kTwoCircle3: case kCircleHollowness:
      if (!GetFirstCircle(c, r)) return false;
      break;
    default: return false;
  }
  v = r / k;
  return true;
}

bool Circle::GetRadiusPair(double& a, double& b) const {
  const double k = PixelsPerUnit();
  QPointF c, c2;
  double r1 = 0, r2 = 0;
  if (subtype == kAnnulus || subtype == kAnnulus3) {
    if (!GetAnnulus(c, r1, r2)) return false;
  } else if (!GetTwoCircles(c, c2, r1, r2)) {
    return false;
  }
  a = r1 / k, b = r2 / k;
  return true;
}

// An arc reports its sweep, a pair of circles the direction from centre 1 to centre 2. Other
// subtypes, the hollowness shape among them, have no angle.
bool Circle::GetAngle(double& v) const {
  if (subtype == kCircleArc) {
    ArcThroughPoints arc;
    if (!GetArc(arc)) return false;
    return v = arc.sweep, true;
  }
  if (subtype == kTwoCircle3) {
    QPointF c1, c2;
    double r1 = 0, r2 = 0;
    if (!GetTwoCircles(c1, c2, r1, r2)) return false;
    return v = LineDirection(c1, c2), true;
  }
  if (subtype == kTwoCircle1) {
    if (pointCount != 4) return false;
    // Coinciding centres have no direction, so the angle is set to 0.
    if (points1[0] == points2[0]) return v = 0, true;
    return v = LineDirection(points1[0], points2[0]), true;
  }
  return false;
}

bool Circle::GetFirstPoint(QPointF& p) const {
  const double k = PixelsPerUnit();
  if (subtype == kCircleArc) {
    ArcThroughPoints arc;
    if (!GetArc(arc)) return false;
    // The start follows the ordering of ArcThroughThreePoints and can be the third point placed.
    // For pairs of circles, the first point is the centre of circle 1.
    return p = QPointF(arc.start) / k, true;
  }
  QPointF c2;
  return (subtype == kTwoCircle1 || subtype == kTwoCircle3) && GetCenterPair(p, c2);
}

bool Circle::GetSecondPoint(QPointF& p) const {
  const double k = PixelsPerUnit();
  if (subtype == kCircleArc) {
    ArcThroughPoints arc;
    if (!GetArc(arc)) return false;
    return p = QPointF(arc.end) / k, true;
  }
  QPointF c1;
  return (subtype == kTwoCircle1 || subtype == kTwoCircle3) && GetCenterPair(c1, p);
}

bool Circle::GetDistance(double& v) const {
  if (subtype != kTwoCircle1 && subtype != kTwoCircle3) return false;
  QPointF a, b;
  if (!GetCenterPair(a, b)) return false;
  // The centres are already in units, so the distance needs no further scaling.
  return v = CircleDistance(a, b), true;
}

bool Circle::GetMeanIntensity(IntensityStats& out) const {
  const CLayerSet* s = Set();
  const PackedDib* image = s ? s->Image() : nullptr;
  // Works only on a finished object with an image behind it, so there is no reading while the
  // shape is still being created.
  if (!image || !complete) return false;
  QPointF c;
  double rin = 0, rout = 0;
  bool ring = false;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (!GetCircle(c, rout)) return false;
      break;
    case kAnnulus: case kAnnulus3: {
      double r1 = 0, r2 = 0;
      if (subtype == kAnnulus && pointCount != 3) return false;
      if (!GetAnnulus(c, r1, r2)) return false;
      // The circles may have been placed in either order, so they are sorted into inner and outer.
      rin = std::min(r1, r2), rout = std::max(r1, r2);
      ring = true;
      break;
    }
    default: return false;
  }
  // A full disc passes -1 as inner radius, a value no real ring can have, since even a ring with a
  // zero inner radius passes 0.
  return CircleIntensity(*image, c, ring ? rin : -1, rout, out);
}

void Circle::GetDescriptor(core::MobjDescriptor& out) const {
  // Set first, so that each early return below leaves the descriptor marked as having no shape.
  out.kind = -1;
  if (!ValidSubtype()) return;
  // Centres of the annulus and of two circles go as whole pixels.
  const auto whole = [](QPointF p) { return QPointF(std::trunc(p.x()), std::trunc(p.y())); };
  QPointF c1, c2;
  double r1 = 0, r2 = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (!GetCircle(c1, r1)) return;
      out.points = {c1};
      out.radius = r1;
      break;
    case kCircleArc:
      if (pointCount != 3) return;
      // An arc is described by its three placed points in their original order, without a radius.
      out.points = {QPointF(points1[0]), QPointF(points1[1]), QPointF(points1[2])};
      break;
    case kAnnulus: case kAnnulus3:
      if (!GetAnnulus(c1, r1, r2)) return;
      out.points = {whole(c1)};
      // Both here and for pairs, the radius handed over is that of the second circle, in pixels.
      out.radius = r2;
      break;
    default:
      if (!GetTwoCircles(c1, c2, r1, r2)) return;
      out.points = {whole(c1), whole(c2)};
      out.radius = r2;
      break;
  }
  Mobj::GetDescriptor(out);
  // The kind is written after the base call and only once the geometry was found, so it stands
  // whatever the base stores there.
  out.kind = GetShapeKind();
}
