/*
 * Implements the measuring shapes built from straight lines held parallel or perpendicular to one
 * another, as nine subtypes of one class. A subtype keeps its integer pixel points in the fixed
 * points array, with pointCount telling how many are placed, or in the growing pointList when
 * IsList() holds. While a shape is drawn its last point is provisional: TrackCreation moves it,
 * AddCreationPoint fixes it and starts the next, and EndList drops the spare one of a list. Handle
 * edits write the raw point, project it or a related point to restore the constraint, then call
 * Changed. Lengths are computed on request, divided by PixelsPerUnit(), and refused while points
 * are lacking.
 */
#include "app/measure/shapes/Line2Object.h"

#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"

#include <algorithm>
#include <cmath>

namespace {

// Tolerance below which a line in floating-point coordinates counts as vertical or horizontal. The
// integer routines compare coordinates exactly instead.
constexpr double kLine2Axis = 1.1920928955078125e-7;  // 2^-23

// Adds a half and truncates, so 2.4 gives 2 and 2.5 gives 3.
int Line2Round(double v) { return int(v + 0.5); }

double Line2Length(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// All four edges count as inside, which agrees with ClampOver letting a point come to rest exactly
// on the right or bottom edge.
bool Line2Inside(QPoint p, const MRect& r) { return p.x() >= r.left && p.x() <= r.right && p.y() >= r.top && p.y() <= r.bottom; }

struct Line2Row {
  int type, kind;
};
// The row index is the subtype value itself, so the order of rows must follow the subtype
// constants. SubtypeForMeasureType returns the index of the matching row, and the two getters read
// the table the other way.
const Line2Row kLine2Rows[9] = {
    {MT_PARALLEL2, 8},      {MT_VERTICAL4, 9},      {MT_VERTICAL3, 9},  {MT_PARALLEL4, 14},   {MT_PROFILEDEGREE, 20},
    {MT_FLATNESSRATIO, 23}, {MT_PARALLELANY, 25}, {MT_PARALLEL3, 27}, {MT_VERTICALANY, 28},
};

// The foot of p on the line (a, b) by the parallel projection, truncated toward zero.
QPoint Line2TruncatedFoot(QPoint p, QPoint a, QPoint b) {
  // The axis-parallel cases must come first, because the general formula divides by both the run
  // and the slope.
  if (a.x() == b.x()) return {a.x(), p.y()};
  if (a.y() == b.y()) return {p.x(), a.y()};
  const double s = double(b.y() - a.y()) / (b.x() - a.x());
  // The line is y = s*x + c and the perpendicular through p is y = k - x/s; equating them gives x.
  // For the line (0,0)-(10,5) and p = (0,9), s is 0.5, x is 9/2.5 = 3.6 and y is 1.8, so
  // truncation yields (3,1) where ProjectOntoParallel would yield (4,2).
  const double c = a.y() - a.x() * s, k = p.x() / s + p.y();
  const double x = (k - c) / (1 / s + s);
  return {int(x), int(k - x / s)};
}

}  // namespace

// Returns the rounded foot of q on the line that runs through a with the direction of (l0, l1).
// Passing l0 as a gives the foot on the reference line itself. If l0 and l1 coincide the first
// test catches it, and the direction is taken as vertical.
QPoint ProjectOntoParallel(QPoint q, QPoint a, QPoint l0, QPoint l1) {
  if (l0.x() == l1.x()) return {a.x(), q.y()};
  if (l0.y() == l1.y()) return {q.x(), a.y()};
  const double s = double(l1.y() - l0.y()) / (l1.x() - l0.x());
  const double c = a.y() - a.x() * s, k = q.x() / s + q.y();
  const double x = (k - c) / (1 / s + s);
  return {Line2Round(x), Line2Round(k - x / s)};
}

// Measures to the infinite line, not to the piece between a and b. The general case is the cross
// product over the length of (a, b): for a = (0,0), b = (4,3), p = (0,5) it is 20 / 5 = 4.
// Coincident a and b fall into the first branch, so the divisor cannot be zero there.
double Line2PointLineDistance(QPointF p, QPointF a, QPointF b) {
  if (std::fabs(a.x() - b.x()) < kLine2Axis) return std::fabs(p.x() - a.x());
  if (std::fabs(a.y() - b.y()) < kLine2Axis) return std::fabs(p.y() - a.y());
  return std::fabs((p.x() - a.x()) * (a.y() - b.y()) + (p.y() - a.y()) * (b.x() - a.x())) /
         std::sqrt((b.x() - a.x()) * (b.x() - a.x()) + (a.y() - b.y()) * (a.y() - b.y()));
}

double ParallelLinesDistance(QPointF a, QPointF b, QPointF c, QPointF d) {
  // One axis-parallel line is enough to treat both as such, because rounding to whole pixels can
  // leave the other a pixel off.
  if (a.x() == b.x() || c.x() == d.x()) return std::fabs(c.x() - a.x());
  if (a.y() == b.y() || c.y() == d.y()) return std::fabs(c.y() - a.y());
  // The slope comes from (a, b) alone; d serves just the axis tests above. The gap between the two
  // crossings of the x axis, times the sine of the slope angle, is the distance. With a = (0,0), b
  // = (4,3), c = (0,5) the crossings are 0 and -6.67, and 6.67 * 3/5 gives 4.
  const double dx = a.x() - b.x(), dy = a.y() - b.y(), t = dy / dx;
  return std::fabs(((a.x() - a.y() / t) - (c.x() - c.y() / t)) * dy / std::sqrt(dx * dx + dy * dy));
}

// Tells whether p0 belongs with p2 and p1 with p3 when two lines are joined end to end. It holds
// when p1 and p3 lie on the same side of the line p0-p2; a point exactly on it counts as the same
// side. For (0,0)-(10,0) and (0,5)-(10,5) the product is 10*10, so true; with the second line
// drawn backwards it is 5*-5, so false.
bool PairEndpoints(QPoint p0, QPoint p1, QPoint p2, QPoint p3) {
  double c = 0;
  if (p0.x() == p2.x()) {
    c = double(p1.x() - p0.x()) * (p3.x() - p0.x());
  } else if (p0.y() == p2.y()) {
    c = double(p1.y() - p0.y()) * (p3.y() - p0.y());
  } else {
    const double f = double(p2.y() - p0.y()) / (p2.x() - p0.x()), g = p0.y() - p0.x() * f;
    c = (p3.y() - (p3.x() * f + g)) * (p1.y() - (p1.x() * f + g));
  }
  return c >= 0;
}

// ---- construction -------------------------------------------------------------------------------

Line2::Line2() : Mobj(8) {
  // These pen values survive Deserialize for records below version 2, which do not carry them.
  blogpenx = measureDefaults.PARALLEL.blogpenx ? 1 : 0;
  logpenx = measureDefaults.PARALLEL.logpenx;
}

Line2::Line2(int32_t st, QPoint first) : Mobj(8, MRect{first.x(), first.y(), first.x(), first.y()}), subtype(st) {
  if (IsList()) {
    pointList = {first, first};
  } else {
    // The second point starts on top of the first and is the provisional one that TrackCreation
    // moves.
    points[0] = points[1] = first;
    pointCount = 2;
  }
  ApplySubtypeDefaults();
  // GetShapeKind gives -1 for an invalid subtype, which must not end up in the unsigned tag.
  if (ValidSubtype()) shapeTag = uint32_t(GetShapeKind());
  ApplyCustomTypeDefaults();
}

// The tag is not needed: Deserialize sets the subtype and derives shapeTag from it.
std::unique_ptr<Mobj> Line2::Create(uint32_t tag) {
  (void)tag;
  return std::make_unique<Line2>();
}

// An unlisted type falls back to kParallel2, the counterpart of GetMeasureType falling back to
// MT_PARALLEL2.
int32_t Line2::SubtypeForMeasureType(int type) {
  for (int32_t s = 0; s < 9; ++s)
    if (kLine2Rows[s].type == type) return s;
  return kParallel2;
}

void Line2::ApplySubtypeDefaults() {
  const MeasureDefaults& d = measureDefaults;
  const auto aux = [&](const AuxLineDefaults& a) {
    logpen = a.logpen, labelMix = a.labelMix, blogpenx = a.blogpenx ? 1 : 0, logpenx = a.logpenx;
  };
  switch (subtype) {
    case kParallel2: aux(d.PARALLEL); break;
    case kVertical4: case kVertical3: aux(d.VERTICAL); break;
    case kParallel4: aux(d.PARALLEL4); break;
    case kProfileDegree: case kFlatnessRatio: {
      const ShapeDefaults& s = subtype == kProfileDegree ? d.PROFILEDEGREE : d.FLATNESSRATIO;
      logpen = s.logpen, labelMix = s.labelMix;
      // These two subtypes take the auxiliary pen of PARALLEL, since only the main pen and the
      // label setting are read from their own defaults.
      blogpenx = d.PARALLEL.blogpenx ? 1 : 0, logpenx = d.PARALLEL.logpenx;
      break;
    }
    case kParallelAny:
      aux(d.PARALLELANY);
      // The bit is only set here and not cleared, so an option already present stays.
      if (d.PARALLELANY.cumulative) options |= kLine2Cumulative;
      break;
    case kParallel3:
      logpen = d.PARALLEL3.logpen, labelMix = d.PARALLEL3.labelMix;
      // The auxiliary pen is switched off and zeroed for this subtype.
      blogpenx = 0, logpenx = LOGPEN{0, {0, 0}, 0};
      break;
    case kVerticalAny: aux(d.VERTICALANY); break;
    default: break;
  }
}

int Line2::GetShapeKind() const { return ValidSubtype() ? kLine2Rows[subtype].kind : -1; }

int Line2::GetMeasureType() const { return ValidSubtype() ? kLine2Rows[subtype].type : MT_PARALLEL2; }

// The argument type picks the overload: edit flags go through KeepCaches, while a literal false
// reaches the bool version directly. A plain int would fit both equally well and not compile, so
// keep flags as uint32_t.
void Line2::Changed(uint32_t flags) { Changed(KeepCaches(flags)); }

void Line2::Changed(bool keep) {
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(keep, true);
}

// For kVertical3 points[3] is derived data, the foot of points[2] on the first line, and is kept
// up to date even while pointCount is still 3. Other subtypes pass through unchanged, so callers
// need not test the subtype.
void Line2::RecomputeFoot() {
  if (subtype == kVertical3 && pointCount >= 3) points[3] = Line2TruncatedFoot(points[2], points[0], points[1]);
}

// Adjusts points[3] alone; the first line and points[2] are taken as given.
void Line2::FourPointConstraint() {
  if (pointCount != 4) return;
  if (subtype == kParallel2) {
    points[3] = ProjectOntoParallel(points[3], points[2], points[0], points[1]);
  } else if (subtype == kVertical4) {
    const QPoint a = points[0], b = points[1];
    // A vertical first line needs a horizontal second one, so both its ends share y; the next
    // branch is the mirror case.
    if (a.x() == b.x()) {
      points[3].setY(points[2].y());
    } else if (a.y() == b.y()) {
      points[3].setX(points[2].x());
    } else {
      const double s = double(b.y() - a.y()) / (b.x() - a.x());
      // points[3] slides along the first line's direction until it sits square to points[2]. With
      // the first line (0,0)-(10,5), points[2] = (0,10) and points[3] = (6,1), c is -2, x is
      // 12/2.5 = 4.8 and y is 0.4, which rounds to (5,0).
      const double c = points[3].y() - points[3].x() * s;
      const double x = (points[2].x() / s + points[2].y() - c) / (1 / s + s);
      points[3] = QPoint(Line2Round(x), Line2Round(x * s + c));
    }
  }
}

// Removes the provisional point even when the result is false. Three points must remain, the two
// of the reference line and at least one measured point.
bool Line2::EndList() {
  if (!IsList() || pointList.empty()) return false;
  pointList.pop_back();
  return pointList.size() >= 3;
}

// ---- creation -----------------------------------------------------------------------------------

bool Line2::AddCreationPoint(QPoint c, uint32_t flags) {
  // The result tells whether more points are expected: true goes on, false means the shape is
  // complete or cannot take the point.
  if (!ValidSubtype()) return false;
  const bool ctrl = flags & kEditCtrl, shift = flags & kEditShift;
  if (IsList()) {
    // With two points the second end of the reference line is being placed, the one moment when
    // Ctrl forces it horizontal and Shift vertical.
    if (pointList.size() == 2) {
      if (ctrl) c.setY(pointList[0].y());
      else if (shift) c.setX(pointList[0].x());
    }
    // The click fixes the provisional point, and a copy of it becomes the next provisional one.
    if (!pointList.empty()) pointList.back() = c;
    pointList.push_back(c);
    Changed(false);
    return true;
  }
  int& n = pointCount;
  if (n == 2) {
    if (ctrl) c.setY(points[0].y());
    else if (shift) c.setX(points[0].x());
  }
  if (subtype == kParallel4) {
    // All eight points exist already, so this click just settles the last one and ends the
    // creation.
    if (n >= 8) {
      points[7] = ProjectOntoParallel(c, points[6], points[0], points[1]);
      Changed(false);
      return false;
    }
    // The old count is kept because it names both the point being fixed, old - 1, and the new
    // provisional one, old. It is at most 7 here, so the new index stays within the array.
    const int old = n;
    points[old - 1] = c;
    points[old] = c;
    ++n;
    // Points 3, 5 and 7 are the second ends of the later lines and must stay parallel to the
    // first. Each is projected when it appears and once more when it is fixed.
    if (old == 3 || old == 4) points[3] = ProjectOntoParallel(points[3], points[2], points[0], points[1]);
    else if (old == 5 || old == 6) points[5] = ProjectOntoParallel(points[5], points[4], points[0], points[1]);
    else if (old == 7) points[7] = ProjectOntoParallel(points[7], points[6], points[0], points[1]);
    Changed(flags);
    return true;
  }
  if (n == 2) {
    points[1] = points[2] = c;
    n = 3;
    // The foot is filled in before pointCount reaches 4, because GetPerimeter reads it at three
    // points.
    if (subtype == kVertical3) points[3] = Line2TruncatedFoot(c, points[0], points[1]);
    Changed(flags);
    return true;
  }
  if (n == 3) {
    points[2] = c;
    // This subtype is complete with three points: a line and one point whose distance to it is
    // measured.
    if (subtype == kParallel3) {
      Changed(false);
      return false;
    }
    points[3] = c;
    n = 4;
    // No fourth click is needed, since the fourth point is the computed foot; it replaces the c
    // just stored.
    if (subtype == kVertical3) {
      RecomputeFoot();
      Changed(false);
      return false;
    }
    Changed(flags);
    return true;
  }
  if (n == 4) {
    // The final click sets the free end, and the constraint then moves it to where the subtype
    // allows.
    points[3] = c;
    FourPointConstraint();
    Changed(flags);
  }
  return false;
}

void Line2::TrackCreation(QPoint p, uint32_t flags) {
  if (!ValidSubtype()) return;
  const bool ctrl = flags & kEditCtrl, shift = flags & kEditShift;
  if (IsList()) {
    if (pointList.empty()) return;
    if (pointList.size() == 2) {
      if (ctrl) p.setY(pointList[0].y());
      else if (shift) p.setX(pointList[0].x());
    }
    // An unmoved pointer causes no update unless the caller forces one.
    if (pointList.back() == p && !(flags & kEditForced)) return;
    pointList.back() = p;
    Changed(flags);
    return;
  }
  const int n = pointCount;
  if (n < 2) return;
  if (n == 2) {
    if (ctrl) p.setY(points[0].y());
    else if (shift) p.setX(points[0].x());
  }
  const int moving = (n == 3 && (subtype == kVertical3 || subtype == kParallel3)) ? 2 : n - 1;
  if (points[moving] == p && !(flags & kEditForced)) return;
  points[moving] = p;
  // An even count means the second end of a line is moving, which must follow the first line's
  // direction. With an odd count the first end of a new line moves freely.
  if (subtype == kParallel4 && (n == 4 || n == 6 || n == 8))
    points[n - 1] = ProjectOntoParallel(points[n - 1], points[n - 2], points[0], points[1]);
  else if (subtype == kVertical3 && n == 3) points[3] = Line2TruncatedFoot(p, points[0], points[1]);
  else if (n == 4 && subtype != kVertical3) FourPointConstraint();
  Changed(flags);
}

// ---- geometry -----------------------------------------------------------------------------------

bool Line2::MidLines(QPointF& a0, QPointF& a1, QPointF& b0, QPointF& b1) const {
  if (subtype != kParallel4 || pointCount < 8) return false;
  const auto mid = [&](int k, QPointF& s, QPointF& e) {
    const QPoint p0 = points[2 * k], p1 = points[2 * k + 1], p2 = points[2 * k + 2], p3 = points[2 * k + 3];
    // Without the pairing test, two lines drawn in opposite directions would be joined crosswise
    // and the midline would collapse towards the middle.
    const bool straight = PairEndpoints(p0, p1, p2, p3);
    s = (QPointF(p0) + QPointF(straight ? p2 : p3)) / 2;
    e = (QPointF(p1) + QPointF(straight ? p3 : p2)) / 2;
  };
  mid(0, a0, a1);
  mid(2, b0, b1);
  return true;
}

// Finds the connector between the two measured lines: s lies on the first line and e is its foot
// on the second. For kParallel4 the two midlines stand in for the lines.
bool Line2::Marker(QPointF& s, QPointF& e, bool& shifted) const {
  QPointF r0, r1, l0, l1;
  if (subtype == kParallel2 && pointCount >= 4) {
    r0 = points[0], r1 = points[1], l0 = points[2], l1 = points[3];
    s = (r0 + r1) / 2;
  } else if (subtype == kParallel4 && MidLines(r0, r1, l0, l1)) {
    // The mean of the four ends is the middle of the first midline whichever way the ends are
    // paired.
    s = (QPointF(points[0]) + QPointF(points[1]) + QPointF(points[2]) + QPointF(points[3])) / 4;
  } else {
    return false;
  }
  shifted = !markerOffset.isNull();
  if (shifted) {
    // Only the offset along the line's longer extent is used; the other coordinate is computed so
    // that s stays on the line. For (0,0)-(10,5) with s = (5,2.5) and an offset of (4,100), s
    // becomes (9,4.5).
    const double dx = r1.x() - r0.x(), dy = r1.y() - r0.y();
    if (std::fabs(dx) < kLine2Axis) s.ry() += markerOffset.y();
    else if (std::fabs(dy) < kLine2Axis) s.rx() += markerOffset.x();
    else if (std::fabs(dx) > std::fabs(dy)) s.rx() += markerOffset.x(), s.setY(r0.y() + (s.x() - r0.x()) * dy / dx);
    else s.ry() += markerOffset.y(), s.setX(r0.x() + (s.y() - r0.y()) * dx / dy);
  }
  // The rounded foot on the second line.
  if (std::fabs(l0.x() - l1.x()) < kLine2Axis) e = QPointF(Line2Round(l0.x()), Line2Round(s.y()));
  else if (std::fabs(l0.y() - l1.y()) < kLine2Axis) e = QPointF(Line2Round(s.x()), Line2Round(l0.y()));
  else {
    // The branches above have taken the vertical and horizontal cases, so neither m nor 1/m
    // divides by zero.
    const double m = (l1.y() - l0.y()) / (l1.x() - l0.x());
    const double c = l0.y() - l0.x() * m, k = s.x() / m + s.y();
    const double x = (k - c) / (1 / m + m);
    e = QPointF(Line2Round(x), Line2Round(k - x / m));
  }
  return true;
}

// Gives the line from which segment i is measured. It is the reference line itself, except for
// kParallelAny without the cumulative option, where from the second segment on it is shifted so
// its middle lies on the previous point. With a reference at y = 0 and points at y = 10 and 25,
// segment 1 is 15, or 25 when cumulative. The list must hold at least two points.
void Line2::SegmentReference(int i, QPointF& a, QPointF& b) const {
  a = pointList[0], b = pointList[1];
  if (subtype != kParallelAny || i == 0 || (options & kLine2Cumulative)) return;
  const QPointF m = (a + b) / 2, q = pointList[size_t(i) + 1];
  a = a + q - m, b = b + q - m;
}

// ---- values -------------------------------------------------------------------------------------

bool Line2::GetPerimeter(double& v) const {
  const double f = PixelsPerUnit();
  switch (subtype) {
    case kParallel2: case kVertical4: case kProfileDegree: case kFlatnessRatio:
      if (pointCount < 2) return false;
      return v = Line2Length(points[0], points[1]) / f, true;
    case kVertical3:
      // Here the length is that of the perpendicular, not of the base line. At three points it
      // counts only once the point has left its foot.
      if (pointCount == 4 || (pointCount == 3 && points[2] != points[3])) return v = Line2Length(points[2], points[3]) / f, true;
      return false;
    case kVerticalAny:
      if (pointList.size() < 2) return false;
      return v = Line2Length(pointList[0], pointList[1]) / f, true;
    default: return false;
  }
}

// The count reaches 4 while the last end still follows the pointer, so the value is already
// available during drawing.
bool Line2::GetPerimeter2(double& v) const {
  if ((subtype == kParallel2 || subtype == kVertical4 || subtype == kProfileDegree || subtype == kFlatnessRatio) &&
      pointCount == 4)
    return v = Line2Length(points[2], points[3]) / PixelsPerUnit(), true;
  return false;
}

bool Line2::GetDistance(double& v) const {
  const double f = PixelsPerUnit();
  switch (subtype) {
    case kParallel2:
      // A line whose ends coincide has no direction, so no distance is given.
      if (pointCount < 4 || points[0] == points[1] || points[2] == points[3]) return false;
      return v = ParallelLinesDistance(points[0], points[1], points[2], points[3]) / f, true;
    case kParallel4: {
      QPointF a0, a1, b0, b1;
      if (!MidLines(a0, a1, b0, b1) || a0 == a1 || b0 == b1) return false;
      // Doubling both midlines doubles their distance, and the factor 0.5 takes that back; the
      // doubled coordinates are whole numbers.
      return v = ParallelLinesDistance(a0 * 2, a1 * 2, b0 * 2, b1 * 2) * 0.5 / f, true;
    }
    case kParallelAny:
      if (pointList.size() < 3) return false;
      // The distance runs from the reference line to the last point, whatever the cumulative
      // option says.
      return v = Line2PointLineDistance(pointList.back(), pointList[0], pointList[1]) / f, true;
    case kParallel3:
      if (pointCount != 3) return false;
      return v = Line2PointLineDistance(points[2], points[0], points[1]) / f, true;
    case kVerticalAny: {
      // Two perpendiculars are the least that make a sum; with one, only GetSegmentLength gives
      // the value.
      if (pointList.size() < 4) return false;
      double sum = 0, s = 0;
      for (int i = 0; i < int(GetSegmentCount()); ++i)
        if (GetSegmentLength(i, s)) sum += s;
      return v = sum, true;
    }
    default: return false;
  }
}

// The first two points are the reference line, so five points make three segments.
uint32_t Line2::GetSegmentCount() const { return IsList() && pointList.size() >= 3 ? uint32_t(pointList.size() - 2) : 0; }

bool Line2::GetSegmentLength(int i, double& v) const {
  if (i < 0 || uint32_t(i) >= GetSegmentCount()) return false;
  QPointF a, b;
  SegmentReference(i, a, b);
  return v = Line2PointLineDistance(pointList[size_t(i) + 2], a, b) / PixelsPerUnit(), true;
}

bool Line2::GetAverageSegmentLength(double& v) const {
  if (IsList()) {
    // At least two segments are required, which also keeps the division by n away from zero.
    if (pointList.size() < 4) return false;
    double sum = 0, s = 0;
    const int n = int(GetSegmentCount());
    for (int i = 0; i < n; ++i)
      if (GetSegmentLength(i, s)) sum += s;
    return v = sum / n, true;
  }
  double a = 0, b = 0;
  if (!GetPerimeter(a) || !GetPerimeter2(b)) return false;
  return v = (a + b) / 2, true;
}

bool Line2::GetAngle(double& v) const {
  if (subtype == kProfileDegree || subtype == kFlatnessRatio) return false;
  if (IsList()) {
    if (pointList.size() < 2) return false;
    return v = LineDirection(pointList[0], pointList[1]), true;
  }
  if (pointCount < 2) return false;
  return v = LineDirection(points[0], points[1]), true;
}

bool Line2::GetAngle2(double& v) const {
  // The second direction is that of points[2] to points[3], which for kVertical3 runs from the
  // point to its foot.
  if ((subtype == kVertical4 || subtype == kVertical3) && pointCount == 4) return v = LineDirection(points[2], points[3]), true;
  return false;
}

bool Line2::GetFirstPoint(QPointF& p) const {
  if (subtype != kVertical3 || pointCount != 4) return false;
  return p = QPointF(points[2]) / PixelsPerUnit(), true;
}

bool Line2::GetSecondPoint(QPointF& p) const {
  if (subtype != kVertical3 || pointCount != 4) return false;
  return p = QPointF(points[3]) / PixelsPerUnit(), true;
}

// Check the returned count rather than the vector: on the final return of 0, out still holds what
// the caller passed in.
int Line2::GetEndPoints(std::vector<QPointF>& out) const {
  const double f = PixelsPerUnit();
  if (subtype == kParallel2 || subtype == kVertical4 || subtype == kVertical3) {
    out.clear();
    for (int k = 0; k < pointCount && k < 4; ++k) out.push_back(QPointF(points[k]) / f);
    return int(out.size());
  }
  QPointF a0, a1, b0, b1;
  if (MidLines(a0, a1, b0, b1)) {
    out = {a0 / f, a1 / f, b0 / f, b1 / f};
    return 4;
  }
  return 0;
}

// ---- handles and moves --------------------------------------------------------------------------

bool Line2::GetHandlePoint(int i, QPointF& out) const {
  out = QPointF(-1, -1);
  if (i < 1 || i > GetHandleCount()) return false;
  out = IsList() ? QPointF(pointList[size_t(i) - 1]) : QPointF(points[i - 1]);
  return true;
}

// MoveHandle with kEditCtrl restores points from this snapshot, so a Ctrl drag has to begin here
// with the same flag.
void Line2::BeginHandleDrag(int handle, uint32_t flags) {
  (void)handle;
  if (flags & kEditCtrl) std::copy(std::begin(points), std::end(points), snapshot_);
}

void Line2::MoveHandle(int i, int x, int y, uint32_t flags) {
  if (!ValidSubtype() || i < 1 || i > GetHandleCount()) return;
  const MRect img = ImageRect();
  // The inner max keeps the bounds in order for an empty image, as std::clamp is undefined when
  // the lower bound exceeds the upper.
  x = std::clamp(x, img.left, std::max(img.left, img.right));
  y = std::clamp(y, img.top, std::max(img.top, img.bottom));
  const bool ctrl = flags & kEditCtrl, shift = flags & kEditShift;
  if (IsList()) {
    QPoint p(x, y);
    // The first two handles are the reference line, and Ctrl or Shift aligns the dragged end with
    // the other one. Later points move freely.
    if (i <= 2) {
      const QPoint other = pointList[i == 1 ? 1 : 0];
      if (ctrl) p.setY(other.y());
      else if (shift) p.setX(other.x());
    }
    if (pointList[size_t(i) - 1] == p) return;
    pointList[size_t(i) - 1] = p;
    Changed(flags);
    return;
  }
  const int k = i - 1;
  const QPoint before[8] = {points[0], points[1], points[2], points[3], points[4], points[5], points[6], points[7]};
  if (subtype == kParallel4) {
    // Each step starts again from the snapshot, so rounding from one mouse move does not add to
    // the next.
    if (ctrl) std::copy(std::begin(snapshot_), std::end(snapshot_), points);
    points[k] = QPoint(x, y);
    const int partner = k ^ 1;
    if (ctrl) {
      // Every line turns to the dragged line's new direction about its fixed end.
      const QPoint l0 = points[k & ~1], l1 = points[(k & ~1) + 1];
      for (int line = 0; line < pointCount / 2; ++line) {
        // The end that moves has the same parity as the dragged point. Dragging point 5 moves 1, 3
        // and 7 about 0, 2 and 4's counterpart 6.
        const int moved = 2 * line + (k & 1), fixed = 2 * line + 1 - (k & 1);
        if (moved == k) continue;
        if (l0.x() == l1.x()) points[moved].setX(points[fixed].x());
        else if (l0.y() == l1.y()) points[moved].setY(points[fixed].y());
        else points[moved] = ProjectOntoParallel(points[moved], points[fixed], l0, l1);
      }
    } else {
      // Without Ctrl the dragged end may only slide along its own direction. The first line takes
      // it from the second, and the others take it from the first.
      const QPoint r0 = k < 2 ? points[2] : points[0], r1 = k < 2 ? points[3] : points[1];
      if (partner < pointCount) points[k] = ProjectOntoParallel(points[k], points[partner], r0, r1);
    }
  } else if (subtype == kVertical3) {
    // Moving either end of the base line or the outer point changes only where the foot falls.
    if (k < 3) {
      points[k] = QPoint(x, y);
      RecomputeFoot();
    } else {
      const QPoint a = points[0], b = points[1];
      if (a.x() == b.x()) {
        points[3] = QPoint(a.x(), y), points[2].setY(y);
      } else if (a.y() == b.y()) {
        points[3] = QPoint(x, a.y()), points[2].setX(x);
      } else {
        const QPoint foot = ProjectOntoParallel(QPoint(x, y), a, a, b);
        // The outer point gets the same shift as the foot, which keeps the perpendicular's length.
        // It has to be moved before points[3] is overwritten, since the shift is measured from the
        // old foot.
        points[2] += foot - points[3];
        points[3] = foot;
      }
    }
  } else {
    points[k] = QPoint(x, y);
    if (pointCount == 4 && (subtype == kParallel2 || subtype == kVertical4)) {
      static const int kPartner[4] = {2, 3, 0, 1};
      // d is the point that gets corrected. Without Ctrl it is the dragged point itself; with Ctrl
      // the dragged point stays where it was put and the matching end of the other line gives way,
      // for example 2 when 0 is dragged.
      const int d = ctrl ? kPartner[k] : k;
      if (ctrl) points[d] = snapshot_[d];
      const int lineStart = d < 2 ? 0 : 2, other = d < 2 ? 2 : 0;
      // This is the other end of the line that d belongs to: 3 for d = 2 and 2 for d = 3.
      const QPoint partner = points[lineStart + 1 - (d - lineStart)];
      const QPoint o0 = points[other], o1 = points[other + 1];
      if (subtype == kParallel2) {
        points[d] = ProjectOntoParallel(points[d], partner, o0, o1);
      } else if (o0.x() == o1.x()) {
        points[d].setY(partner.y());
      } else if (o0.y() == o1.y()) {
        points[d].setX(partner.x());
      } else {
        // Along the parallel to the other line through itself, to the partner's foot.
        const double s = double(o1.y() - o0.y()) / (o1.x() - o0.x());
        const double c = points[d].y() - points[d].x() * s;
        const double fx = (partner.x() / s + partner.y() - c) / (1 / s + s);
        points[d] = QPoint(Line2Round(fx), Line2Round(fx * s + c));
      }
    }
  }
  // The projection can bring the points back to where they were, and then nobody is notified.
  if (std::equal(std::begin(before), std::end(before), std::begin(points))) return;
  Changed(flags);
}

// Lists the points that must stay within the image when the shape moves.
std::vector<QPoint> Line2::PointsInUse() const {
  std::vector<QPoint> out;
  if (IsList()) return pointList;
  int n = pointCount;
  if (subtype != kParallel4 && subtype != kParallel3) {
    // A third point still in progress is left out, and for a finished kVertical3 the foot is, as
    // it is derived from the others.
    if (n == 3) n = 2;
    if (subtype == kVertical3 && pointCount == 4) n = 3;
  }
  for (int k = 0; k < std::clamp(n, 0, 8); ++k) out.push_back(points[k]);
  return out;
}

bool Line2::ClampOver(const std::vector<QPoint>& pts, QPoint& delta) const {
  const MRect img = ImageRect();
  // A shape already partly outside the image is not limited at all: delta is accepted as it
  // stands.
  for (const QPoint& p : PointsInUse())
    if (!Line2Inside(p, img)) return true;
  if (pts.empty()) return !delta.isNull();
  int loX = INT32_MIN, hiX = INT32_MAX, loY = INT32_MIN, hiY = INT32_MAX;
  for (const QPoint& p : pts) {
    // The allowed shift is the narrowest range over all points. With an image from 0 to 100 and
    // points at x = 20 and 70, it is -20 to 30, so a delta of 50 becomes 30.
    loX = std::max(loX, img.left - p.x()), hiX = std::min(hiX, img.right - p.x());
    loY = std::max(loY, img.top - p.y()), hiY = std::min(hiY, img.bottom - p.y());
  }
  delta = QPoint(std::clamp(delta.x(), loX, std::max(loX, hiX)), std::clamp(delta.y(), loY, std::max(loY, hiY)));
  return !delta.isNull();
}

// Shortens delta in place, and the caller must move by the shortened value. False means that
// nothing is left to move.
bool Line2::CanMoveBy(QPoint& delta) const { return ValidSubtype() && ClampOver(PointsInUse(), delta); }

void Line2::MoveBy(int dx, int dy, uint32_t flags) {
  QPoint d(dx, dy);
  if (d.isNull() || !CanMoveBy(d)) return;
  if (IsList()) {
    for (QPoint& p : pointList) p += d;
  } else {
    int n = pointCount;
    // At this stage only the base line moves; the provisional third point stays put and its foot
    // is recomputed below.
    if (subtype == kVertical3 && n == 3) n = 2;
    for (int k = 0; k < std::clamp(n, 0, 8); ++k) points[k] += d;
    RecomputeFoot();
  }
  Changed(flags);
}

// The part numbers are those HitTestSegment returns. Both ends of a line get the same shift, so
// directions, and with them the constraints, hold without a new projection.
void Line2::MovePart(int dx, int dy, int part, uint32_t flags) {
  QPoint d(dx, dy);
  if (d.isNull() || !ValidSubtype()) return;
  if (IsList()) {
    if (part != 0 || pointList.size() < 2) return;
    // Only the reference line moves; the measured points stay, so their distances to it change.
    pointList[0] += d, pointList[1] += d;
    Changed(flags);
    return;
  }
  std::vector<int> moved;
  if (subtype == kParallel4) {
    if (part >= 0 && part <= 3) moved = {2 * part, 2 * part + 1};
    else if (part == 10) moved = {0, 1, 2, 3};
    else if (part == 11) moved = {4, 5, 6, 7};
    else return;
  } else if (part == 0) {
    moved = {0, 1};
  } else if (pointCount == 4) {
    moved = {2, 3};
  } else {
    return;
  }
  std::vector<QPoint> pts;
  for (int k : moved)
    if (k < pointCount) pts.push_back(points[k]);
  if (pts.empty() || !ClampOver(pts, d)) return;
  for (int k : moved)
    if (k < pointCount) points[k] += d;
  // Shifting the base line of kVertical3 leaves the old foot off the line, so it is derived again.
  RecomputeFoot();
  Changed(flags);
}

// Subtracts the shift from all stored points, used or not, without clamping to the image or
// notifying the owner.
void Line2::Translate(int dx, int dy) {
  for (QPoint& p : points) p -= QPoint(dx, dy);
  for (QPoint& p : pointList) p -= QPoint(dx, dy);
}

// Sets one coordinate of one point, counted from 0 unlike the handles, and adjusts the rest to
// keep the constraint.
bool Line2::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  if (!ValidSubtype() || index < 0) return false;
  if (IsList()) {
    if (size_t(index) >= pointList.size()) return false;
    QPoint& p = pointList[size_t(index)];
    if (axis == 'X') p.setX(row.point.x());
    else p.setY(row.point.y());
    Changed(false);
    return true;
  }
  const int complete = subtype == kParallel4 ? 8 : 4;
  // Only a complete shape can be edited this way, as the constraint code reads the other line's
  // points too.
  if (index >= pointCount || pointCount != complete || subtype == kParallel3) return false;
  QPoint& p = points[index];
  const int v = axis == 'X' ? row.point.x() : row.point.y();
  // An unchanged value is a success but causes no notification.
  if ((axis == 'X' ? p.x() : p.y()) == v) return true;
  if (subtype == kParallel2 || subtype == kVertical4 || subtype == kParallel4) {
    const int partnerIndex = index ^ 1;
    QPoint& partner = points[partnerIndex];
    const int refStart = index < 2 ? 2 : 0;
    const QPoint r0 = points[refStart], r1 = points[refStart + 1];
    const bool vertical = r0.x() == r1.x(), horizontal = r0.y() == r1.y();
    const bool perpendicular = subtype == kVertical4;
    if (!vertical && !horizontal) {
      double s = double(r1.y() - r0.y()) / (r1.x() - r0.x());
      if (perpendicular) s = -1 / s;
      // The edited end stays on the line through its partner with the required slope, so the other
      // coordinate follows. For slope 0.5 and a partner at (0,10), entering X = 6 gives y = 13.
      const double c = partner.y() - partner.x() * s;
      if (axis == 'X') p = QPoint(v, Line2Round(v * s + c));
      else p = QPoint(Line2Round((v - c) / s), v);
    } else if ((vertical && !perpendicular) || (horizontal && perpendicular)) {
      // The edited line is vertical here: Y slides the end along it, while X must shift both ends
      // to keep it upright.
      if (axis == 'Y') p.setY(v);
      else p.setX(v), partner.setX(v);
    } else {
      // The edited line is horizontal here, so the roles of X and Y are swapped.
      if (axis == 'X') p.setX(v);
      else p.setY(v), partner.setY(v);
    }
  } else if (subtype == kVertical3) {
    if (index < 3) {
      (axis == 'X' ? p.rx() : p.ry()) = v;
      RecomputeFoot();
    } else {
      const QPoint a = points[0], b = points[1];
      if (axis == 'X') {
        // On a vertical base line the foot cannot leave the line's x, so the entered value is not
        // used.
        if (a.x() == b.x()) points[3] = QPoint(a.x(), points[2].y());
        else if (a.y() == b.y()) points[3] = QPoint(v, a.y()), points[2].setX(v);
        else {
          const double s = double(b.y() - a.y()) / (b.x() - a.x());
          // The foot is placed on the base line at the entered X, and the outer point follows by
          // the same shift. On (0,0)-(10,5), moving the foot from (4,2) to X = 6 gives (6,3) and
          // takes an outer point (0,10) to (2,11).
          const QPoint foot(v, Line2Round(a.y() + (v - a.x()) * s));
          points[2] += foot - points[3];
          points[3] = foot;
        }
      } else {
        if (a.x() == b.x()) points[3] = QPoint(a.x(), v), points[2].setY(v);
        else if (a.y() == b.y()) points[3] = QPoint(points[2].x(), a.y());
        else {
          const double s = double(b.y() - a.y()) / (b.x() - a.x());
          const QPoint foot(Line2Round(a.x() + (v - a.y()) / s), v);
          points[2] += foot - points[3];
          points[3] = foot;
        }
      }
    }
  } else {
    (axis == 'X' ? p.rx() : p.ry()) = v;
  }
  Changed(false);
  return true;
}

// ---- hit tests ----------------------------------------------------------------------------------

bool Line2::HitTest(QPoint p) const {
  if (!ValidSubtype()) return false;
  const auto near = [&](QPointF a, QPointF b) { return HitTestLineF(a.x(), a.y(), b.x(), b.y(), p); };
  if (subtype == kParallel4) {
    for (int k = 0; k < std::max(1, pointCount / 2); ++k)
      if (near(points[2 * k], points[2 * k + 1])) return true;
    QPointF a0, a1, b0, b1;
    // The first midline can be hit as soon as its two lines exist, so it is computed here;
    // MidLines would wait for all eight points.
    if (blogpenx && pointCount > 3) {
      const bool straight = PairEndpoints(points[0], points[1], points[2], points[3]);
      const QPointF s = (QPointF(points[0]) + QPointF(straight ? points[2] : points[3])) / 2;
      const QPointF e = (QPointF(points[1]) + QPointF(straight ? points[3] : points[2])) / 2;
      if (near(s, e)) return true;
    }
    return blogpenx && MidLines(a0, a1, b0, b1) && near(b0, b1);
  }
  if (IsList()) {
    if (pointList.size() < 2) return false;
    if (near(pointList[0], pointList[1])) return true;
    for (size_t i = 2; i < pointList.size(); ++i) {
      QPointF a = pointList[0], b = pointList[1];
      if (subtype == kVerticalAny) {
        // Using the first point as both anchor and start of the direction yields the foot on the
        // reference line, so the hit line is the perpendicular.
        const QPoint foot = ProjectOntoParallel(pointList[i], pointList[0], pointList[0], pointList[1]);
        if (near(pointList[i], foot)) return true;
      } else {
        // The hit line is the reference line shifted so that its middle falls on the point.
        const QPointF m = (a + b) / 2, q = pointList[i];
        if (near(a + q - m, b + q - m)) return true;
      }
    }
    return false;
  }
  if (subtype == kParallel3) {
    if (pointCount < 2) return false;
    if (near(points[0], points[1])) return true;
    if (pointCount == 3) {
      const QPointF m = (QPointF(points[0]) + QPointF(points[1])) / 2, q = points[2];
      if (near(QPointF(points[0]) + q - m, QPointF(points[1]) + q - m)) return true;
      if (near(points[2], ProjectOntoParallel(points[2], points[0], points[0], points[1]))) return true;
    }
    return false;
  }
  if (pointCount != 3 && pointCount != 4) return false;
  if (pointCount == 4 && near(points[2], points[3])) return true;
  return near(points[0], points[1]);
}

// Returns the part number for MovePart, or -1. The lines are tested before the midlines and so win
// where both are near.
int Line2::HitTestSegment(QPoint p) const {
  if (!ValidSubtype()) return -1;
  const auto near = [&](QPointF a, QPointF b) { return HitTestLineF(a.x(), a.y(), b.x(), b.y(), p); };
  if (subtype == kParallel4) {
    for (int k = 0; k < pointCount / 2; ++k)
      if (near(points[2 * k], points[2 * k + 1])) return k;
    QPointF a0, a1, b0, b1;
    if (blogpenx && MidLines(a0, a1, b0, b1)) {
      if (near(a0, a1)) return 10;
      if (near(b0, b1)) return 11;
    }
    return -1;
  }
  if (IsList()) return pointList.size() >= 2 && near(pointList[0], pointList[1]) ? 0 : -1;
  if (pointCount != 3 && pointCount != 4) return -1;
  if (near(points[0], points[1])) return 0;
  // The perpendicular of kVertical3 is not a part of its own, because its foot depends on the base
  // line.
  if (pointCount == 4 && subtype != kVertical3 && near(points[2], points[3])) return 1;
  return -1;
}

bool Line2::IsInsideRect(const MRect& rr) const {
  // Normalizing first lets the rectangle be given with its corners in either order.
  const MRect r = rr.Normalized();
  if (IsList()) {
    for (const QPoint& p : pointList)
      if (!Line2Inside(p, r)) return false;
    return true;
  }
  if (subtype == kParallel4 || subtype == kParallel3) {
    for (int k = 0; k < std::clamp(pointCount, 0, 8); ++k)
      if (!Line2Inside(points[k], r)) return false;
    return true;
  }
  if (pointCount > 4) return false;
  if (!Line2Inside(points[0], r)) return false;
  if (pointCount >= 2 && !Line2Inside(points[1], r)) return false;
  if (pointCount == 4 && !Line2Inside(points[2], r)) return false;
  if (pointCount == 4 && subtype == kVertical4 && !Line2Inside(points[3], r)) return false;
  return true;
}

// ---- records ------------------------------------------------------------------------------------

uint32_t Line2::GetSerializedSize() const {
  // The fixed 104 bytes are 8 for subtype and count, 64 for eight points, 20 for the auxiliary
  // pen, 8 for the marker offset and 4 for the options. A list adds a 4-byte count and 8 bytes per
  // point; change this together with Serialize.
  return BaseSize() + (IsList() ? 108 + 8 * uint32_t(pointList.size()) : 104);
}

bool Line2::Serialize(RecordWriter& out, int dx, int dy) const {
  // The order of fields is the one Deserialize reads, and the options come last because they are
  // present only from version 18.
  WriteBase(out, dx, dy);
  out.U32(uint32_t(subtype));
  out.U32(uint32_t(pointCount));
  WriteShiftedPoints(out, points, dx, dy, 8, false);
  out.U32(blogpenx);
  out.U32(logpenx.lopnStyle), out.I32(logpenx.lopnWidth.x), out.I32(logpenx.lopnWidth.y), out.U32(logpenx.lopnColor);
  out.I32(markerOffset.x()), out.I32(markerOffset.y());
  if (IsList()) {
    out.U32(uint32_t(pointList.size()));
    WriteShiftedPoints(out, pointList.data(), dx, dy, pointList.size(), false);
  }
  out.U32(options);
  return out.ok();
}

bool Line2::Deserialize(RecordReader& in, int version) {
  if (!ReadBase(in, version)) return false;
  const auto readPoints = [&](QPoint* pts, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      int32_t x = 0, y = 0;
      in.I32(x), in.I32(y);
      pts[k] = QPoint(x, y);
    }
  };
  uint32_t st = 0, count = 0;
  in.U32(st), in.U32(count);
  // The subtype indexes the nine-row table, so larger values are refused before anything uses
  // them.
  if (!in.ok() || st > 8) return false;
  subtype = int32_t(st);
  // A count beyond the points the subtype has would walk past them.
  if (count > (subtype == kParallel4 ? 8u : 4u)) return false;
  pointCount = int32_t(count);
  readPoints(points, 4);
  // Older records hold only four points, and clearing the rest keeps stale coordinates out.
  for (int k = 4; k < 8; ++k) points[k] = QPoint();
  if (version >= 2) {
    readPoints(points + 4, 4);
    in.U32(blogpenx);
    in.U32(logpenx.lopnStyle), in.I32(logpenx.lopnWidth.x), in.I32(logpenx.lopnWidth.y), in.U32(logpenx.lopnColor);
  }
  if (version >= 4) {
    int32_t x = 0, y = 0;
    in.I32(x), in.I32(y);
    markerOffset = QPoint(x, y);
    if (IsList()) {
      uint32_t n = 0;
      if (!in.U32(n)) return false;
      // The list must fit in the bytes the record has left.
      if (uint64_t(n) * 8 > in.remaining() || n < 2) return false;
      pointList.resize(n);
      readPoints(pointList.data(), n);
    }
  }
  if (version >= 18) in.U32(options);
  if (!in.ok()) return false;
  // Catches a list subtype in a record older than version 4, which brings no list, since other
  // methods read the first two points.
  if (IsList() && pointList.size() < 2) return false;
  shapeTag = uint32_t(GetShapeKind());
  return true;
}

void Line2::GetDescriptor(core::MobjDescriptor& out) const {
  Mobj::GetDescriptor(out);
  out.kind = -1;
  // The kinds with all their points; the lists and PARALLEL3 have none.
  int kind = -1, count = 4;
  switch (subtype) {
    case kParallel2: kind = 8; break;
    case kVertical4: case kVertical3: kind = 9; break;
    case kParallel4: kind = 14, count = 8; break;
    case kProfileDegree: kind = 20; break;
    case kFlatnessRatio: kind = 23; break;
    default: return;
  }
  // While points are missing the descriptor keeps kind -1, though the base class has already
  // filled in its own part.
  if (pointCount != count) return;
  out.kind = kind;
  out.points.assign(points, points + count);
}
