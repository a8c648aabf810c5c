/*
 * Implements a measurement shape held as a list of points in image pixels, with shapeTag choosing
 * the rules in nearly each method: rectangle, fitted ellipse, polygon, open lines or a pair of
 * polygons. During creation the last point of the active list floats: TrackCreation overwrites it
 * and AddCreationPoint appends the next. Point edits end in AfterChange, which renews the box and
 * the ellipse fit before the caches are told, whereas Translate and Deserialize only refit.
 * Quantities are worked out from the points on request and divided by Scale(); labels, property
 * rows and drawing draw on those same getters.
 */
#include "app/measure/shapes/PolyObject.h"

#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/LabelValues.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/ShapeDrawing.h"
#include "app/measure/shapes/ShapeIntensity.h"
#include "platform/lokyra/Lokyra.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPolyPi = 3.14159265358979323846;
// Applied when writing as well as when reading, so a record that Serialize accepts is not turned
// down for its count by ReadPoints.
constexpr uint32_t kMaxRecordPoints = 32768;

double PolyDistance(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// Tells whether each point, after the shift by (dx, dy), can be stored as a pair of 16-bit
// numbers. The shift counts: x = 40000 with dx = 10000 becomes 30000 and fits.
bool Fits16Bits(const std::vector<QPoint>& a, int dx, int dy) {
  for (const QPoint& p : a) {
    // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow and wrap into
    // the accepted range.
    const int64_t x = int64_t(p.x()) - dx, y = int64_t(p.y()) - dy;
    // The range is symmetric, so -32768 is refused although 16 bits could hold it.
    if (x < -32767 || x > 32767 || y < -32767 || y > 32767) return false;
  }
  return true;
}

// Reads a count and then that many points, as two 16-bit values when packed and two 32-bit values
// otherwise. After a failure partway, `out` holds the points read so far, so a caller must drop
// the object on false.
bool ReadPoints(RecordReader& in, std::vector<QPoint>& out, bool packed) {
  uint32_t n = 0;
  if (!in.U32(n) || n > kMaxRecordPoints) return false;
  // The count must fit the bytes left before anything is allocated.
  if (uint64_t(n) * (packed ? 4 : 8) > in.remaining()) return false;
  out.clear();
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (packed) {
      uint8_t b[4];
      if (!in.Bytes(b, 4)) return false;
      // Low byte first; the cast to int16_t brings back the sign. Bytes FE FF form 65534, which
      // becomes -2.
      out.emplace_back(int16_t(b[0] | (b[1] << 8)), int16_t(b[2] | (b[3] << 8)));
    } else {
      int32_t x = 0, y = 0;
      if (!in.I32(x) || !in.I32(y)) return false;
      out.emplace_back(x, y);
    }
  }
  return true;
}

// Ramanujan's second approximation of an ellipse's perimeter.
double EllipsePerimeter(double a, double b) {
  // Equal axes give h = 0 and the exact circumference 2πa. For a = 3, b = 1, h is 0.25 and the
  // result about 13.36. The sum a + b must not be zero, since it divides.
  const double h = ((a - b) / (a + b)) * ((a - b) / (a + b));
  return kPolyPi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
}

}  // namespace

// Leaves the defaults of the settings out, because Deserialize is expected to fill the object;
// Create uses this one.
Poly::Poly(uint32_t kind) : Mobj(kind) {}

// A new object for the drawing tool, styled from the current settings of its kind. The click gives
// the starting box only: `points` stays empty until AddCreationPoint is called.
Poly::Poly(uint32_t kind, QPoint at, bool threePointEllipse) : Mobj(kind, MRect{at.x(), at.y(), at.x(), at.y()}) {
  const MeasureDefaults& d = measureDefaults;
  // A plain assignment, so it has to come before the switch, which adds further bits with |=.
  polyFlags = kind == kPolyEllipseFit && threePointEllipse ? kPolyThreePointEllipse : 0;
  const auto filled = [&](const FilledShapeDefaults& s) {
    labelMix = s.labelMix;
    bBrush = s.bBrush ? 1 : 0;
    logpen = s.logpen;
    logbrush = s.logbrush;
  };
  // For kinds that start without a fill: the brush is switched off and its contents reset,
  // whatever the settings of filled shapes say.
  const auto plain = [&](const ShapeDefaults& s) {
    labelMix = s.labelMix;
    logpen = s.logpen;
    bBrush = 0;
    logbrush = LOGBRUSH{0, 0, 0};
  };
  switch (kind) {
    case kPolyRect3: filled(d.RECTANGLE); if (d.RECTANGLE.bCross) polyFlags |= kPolyCentreCross; break;
    case kPolyEllipseFit: filled(d.ELLIPSE); if (d.ELLIPSE.bCross) polyFlags |= kPolyCentreCross; break;
    case kPolyPolygon: filled(d.POLY); if (d.POLY.bConnectionPoint) polyFlags |= kPolyVertexMarks; break;
    case kPolyCurve1: plain(d.CURVE1); if (d.CURVE1.bConnectionPoint) polyFlags |= kPolyVertexMarks; break;
    case kPolyCurve2:
      plain(d.CURVE2);
      // A label position is taken over just for the two kinds whose segments get labels of their
      // own in DrawLabel.
      labelpos = d.CURVE2.labelpos;
      if (d.CURVE2.bConnectionPoint) polyFlags |= kPolyVertexMarks;
      break;
    case kPolyLineMulti: plain(d.LINEMULTI); labelpos = d.LINEMULTI.labelpos; break;
    case kPolyHollowness: plain(d.POLYHOLLOWNESS); break;
    case kPolyFreehand: plain(d.POLY2); break;
    default: plain(d.NCR); break;
  }
  // Comes last, so that whatever it sets is not overwritten by the defaults above.
  ApplyCustomTypeDefaults();
}

std::unique_ptr<Mobj> Poly::Create(uint32_t tag) { return std::make_unique<Poly>(tag); }

// The two ellipse types share one kind; the constructor's threePointEllipse argument has to carry
// the difference. Unknown types become a polygon.
uint32_t Poly::KindForMeasureType(int type) {
  switch (type) {
    case MT_RECT3: return kPolyRect3;
    case MT_ELLIPSE5P: case MT_ELLIPSE3P: return kPolyEllipseFit;
    case MT_CURVE1: return kPolyCurve1;
    case MT_CURVE2: return kPolyCurve2;
    case MT_LINEMULTI: return kPolyLineMulti;
    case MT_POLYHOLLOWNESS: return kPolyHollowness;
    case MT_POLY2: return kPolyFreehand;
    case MT_NCR1: return kPolyNcr1;
    case MT_NCR2: return kPolyNcr2;
    default: return kPolyPolygon;
  }
}

// The reverse of KindForMeasureType. The kind alone cannot tell the two ellipse types apart, so
// polyFlags decides.
int Poly::GetMeasureType() const {
  switch (shapeTag) {
    case kPolyRect3: return MT_RECT3;
    case kPolyEllipseFit: return (polyFlags & kPolyThreePointEllipse) ? MT_ELLIPSE3P : MT_ELLIPSE5P;
    case kPolyCurve1: return MT_CURVE1;
    case kPolyCurve2: return MT_CURVE2;
    case kPolyLineMulti: return MT_LINEMULTI;
    case kPolyHollowness: return MT_POLYHOLLOWNESS;
    case kPolyFreehand: return MT_POLY2;
    case kPolyNcr1: return MT_NCR1;
    case kPolyNcr2: return MT_NCR2;
    default: return MT_POLY;
  }
}

// Empties both polygons and points creation back at the outer one. polyFlags is not reset here, so
// a three-point ellipse remains one.
void Poly::ClearContent() {
  Mobj::ClearContent();
  points.clear();
  innerPoints.clear();
  innerActive = false;
  fitValid = false;
}

// ---- points, box and fit ----

void Poly::EnsureCapacity(std::vector<QPoint>& a) {
  // Grows a full list by a fixed step instead of leaving it to push_back: at size 16 and capacity
  // 16, room for 32 is asked for. kPolyCurve1 takes steps of 64.
  if (a.size() == a.capacity()) a.reserve(a.size() + (shapeTag == kPolyCurve1 ? 64 : 16));
}

// Fits `rect` around the points of both polygons. Points (10, 5) and (3, 8) give left 3, top 5,
// right 10, bottom 8. Corners derived from the points, such as the fourth of a rectangle, do not
// count.
void Poly::RecomputeBounds() {
  MRect b{};
  bool first = true;
  for (const auto* a : {&points, &innerPoints})
    for (const QPoint& p : *a) {
      // The first point seeds the box; starting from the zeroed box would stretch it to the image
      // origin.
      if (first) b = MRect{p.x(), p.y(), p.x(), p.y()}, first = false;
      b.left = std::min(b.left, p.x()), b.right = std::max(b.right, p.x());
      b.top = std::min(b.top, p.y()), b.bottom = std::max(b.bottom, p.y());
    }
  // Without points the old box stays as it is.
  if (first) return;
  // The owner hears from here only when the box has really changed; AfterChange sends its own
  // notice in either case.
  if (!(b == rect)) {
    rect = b;
    if (owner) owner->OnObjectChanged(this);
  }
}

// Works the ellipse out again from the stored points: three for the three-point type, otherwise
// five. With too few points, or when the fit fails, fitValid is false, and `fit` must not be read
// then.
void Poly::Refit() {
  if (shapeTag != kPolyEllipseFit) return;
  if ((polyFlags & kPolyThreePointEllipse) && points.size() > 2) fitValid = FitEllipseFrom3Points(points.data(), fit);
  else if (points.size() > 4) fitValid = FitEllipseFrom5Points(points.data(), fit);
  else fitValid = false;
}

// The common end of each edit. Box and fit are renewed first, so that the notice sent here and the
// geometry hook find them in step with the points. The notice goes out even if the box is
// unchanged, as when a vertex moves inside it.
void Poly::AfterChange(uint32_t flags) {
  RecomputeBounds();
  Refit();
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

// ---- creation ----

QPoint Poly::ConstrainTracked(const std::vector<QPoint>& a, QPoint p, uint32_t flags) const {
  // `a` still contains the floating point as its last entry. The last fixed point is therefore a[n
  // - 2], and a[n - 3] to a[n - 2] is the last fixed edge.
  const size_t n = a.size();
  switch (shapeTag) {
    case kPolyPolygon:
    case kPolyCurve2:
      // With one fixed point there is no edge to refer to, so the keys mean the image axes. From
      // (10, 20) with the cursor at (50, 80), Shift gives (10, 80) and Ctrl gives (50, 20); Shift
      // wins if both are held.
      if (n == 2) {
        if (flags & kEditShift) return {a[0].x(), p.y()};
        if (flags & kEditCtrl) return {p.x(), a[0].y()};
      } else if (n >= 3) {
        // From the second edge on, Shift asks for a right angle to the last fixed edge and Ctrl
        // for a continuation along it.
        if (flags & kEditShift) return ConstrainPerpendicular(a[n - 3], a[n - 2], p);
        if (flags & kEditCtrl) return ConstrainToLine(a[n - 3], a[n - 2], p);
      }
      return p;
    // The third corner needs no key: it is always brought square to the base, because GetArea and
    // GetHeight take the second edge as the rectangle's height.
    case kPolyRect3: return n > 2 ? ConstrainPerpendicular(a[0], a[1], p) : p;
    case kPolyEllipseFit:
      return (polyFlags & kPolyThreePointEllipse) && n > 2 ? ConstrainPerpendicular(a[0], a[1], p) : p;
    case kPolyLineMulti:
      if (n == 2) {
        if (flags & kEditShift) return {a[0].x(), p.y()};
        if (flags & kEditCtrl) return {p.x(), a[0].y()};
        return p;
      }
      // The first two points settle the line; later ones are held on it whether or not a key is
      // pressed.
      return n >= 3 ? ConstrainToLine(a[0], a[1], p) : p;
    case kPolyHollowness:
    case kPolyNcr1: return n >= 3 && (flags & kEditCtrl) ? ConstrainToLine(a[n - 3], a[n - 2], p) : p;
    default: return p;
  }
}

// Moves the floating point to the cursor, subject to the rules of the kind. It does nothing before
// the first point exists.
void Poly::TrackCreation(QPoint p, uint32_t flags) {
  std::vector<QPoint>& a = Active();
  if (a.empty()) return;
  // Skips an event that brings no movement. kEditForced overrides this, so the rules can be
  // applied afresh at the same place.
  if (a.back() == p && !(flags & kEditForced)) return;
  a.back() = ConstrainTracked(a, p, flags);
  AfterChange(flags);
}

// Fixes the floating point and starts the next one. It returns false in a single case, a freehand
// point too close to the previous one, and then nothing has changed.
bool Poly::AddCreationPoint(QPoint p, uint32_t flags) {
  std::vector<QPoint>& a = Active();
  const size_t n = a.size();
  QPoint q = p;
  if (IsFreehandKind() && !(flags & kEditForced) && n > 0) {
    const double dx = double(p.x()) - a.back().x(), dy = double(p.y()) - a.back().y();
    // The spacing setting is held between 3 and 10 pixels and compared squared to save a root.
    // With 5, a step of (3, 3) gives 18 < 25 and is dropped, while (3, 4) gives 25 and is kept.
    const int s = std::clamp(measureDefaults.POLY.Random_Connection, 3, 10);
    if (dx * dx + dy * dy < double(s * s)) return false;
  } else if (shapeTag == kPolyPolygon || shapeTag == kPolyCurve2) {
    // The new point obeys the rules the floating point does.
    q = ConstrainTracked(a, p, flags);
  } else if (shapeTag == kPolyLineMulti) {
    // The second click settles the direction, so a[1] has to be constrained before the new point
    // is placed on the line through it.
    if (n == 2) {
      a[1] = ConstrainTracked(a, p, flags);
    } else if (n >= 3) {
      // The point being fixed is put on the line at the click itself, in case the cursor moved
      // since the last tracking.
      a.back() = ConstrainToLine(a[0], a[1], p);
    }
    if (n >= 2) {
      // Level and upright lines copy the shared coordinate, which keeps them exact without a
      // projection. On the line through (0, 40) and (100, 40), a click at (250, 55) gives (250,
      // 40). Two equal first points count as level.
      if (a[0].y() == a[1].y()) q = QPoint(p.x(), a[0].y());
      else if (a[0].x() == a[1].x()) q = QPoint(a[0].x(), p.y());
      else q = ConstrainToLine(a[0], a[1], p);
    }
  } else if ((shapeTag == kPolyHollowness || shapeTag == kPolyNcr1) && n == 2 && (flags & kEditShift)) {
    q = QPoint(a[0].x(), p.y());
  }
  EnsureCapacity(a);
  // From here on the former last point is fixed, and TrackCreation moves the new one.
  a.push_back(q);
  AfterChange(flags);
  return true;
}

// Takes back one step of creation. The sizes tested include the floating point: a rectangle or
// five-point ellipse keeps at least two points, a polygon or line at least three.
bool Poly::RemoveLastPoint() {
  const size_t n = points.size();
  // A three-point ellipse reports success and keeps its points.
  if (shapeTag == kPolyEllipseFit && (polyFlags & kPolyThreePointEllipse)) return true;
  if (shapeTag == kPolyEllipseFit) {
    if (n < 3) return false;
    fitValid = false;
    points.pop_back();
    AfterChange(0);
    return true;
  }
  if (shapeTag == kPolyRect3) {
    if (n < 3) return false;
    points.pop_back();
    AfterChange(0);
    return true;
  }
  if (IsTwoPolygonKind() && innerActive) {
    if (innerPoints.size() < 4) {
      // The inner polygon starts again; the object stays in creation.
      innerPoints.clear();
      AfterChange(0);
      return false;
    }
    innerPoints.pop_back();
    AfterChange(0);
    return true;
  }
  if (n < 4) return false;
  points.pop_back();
  if (IsTwoPolygonKind()) innerActive = !innerActive;
  AfterChange(0);
  return true;
}

bool Poly::CanEditVertices() const {
  return shapeTag == kPolyPolygon || shapeTag == kPolyCurve2 || shapeTag == kPolyHollowness || shapeTag == kPolyNcr1;
}

// One index runs through both polygons, outer first. With five outer points, index 5 appends to
// the outer polygon and 6 becomes position 1 of the inner one. Inner position 0 is not reachable,
// but in a closed ring appending at the end adds the vertex between the same two neighbours.
void Poly::InsertVertex(QPoint p, int index) {
  if (!CanEditVertices() || index < 0) return;
  std::vector<QPoint>* a = &points;
  size_t at = size_t(index);
  if (at > points.size() && (shapeTag == kPolyHollowness || shapeTag == kPolyNcr1)) {
    a = &innerPoints;
    at -= points.size();
  }
  // An index past the end of the chosen polygon is ignored.
  if (at > a->size()) return;
  EnsureCapacity(*a);
  a->insert(a->begin() + std::ptrdiff_t(at), p);
  AfterChange(0);
}

// Unlike InsertVertex, this takes an index within one polygon, with `inner` naming which.
void Poly::RemoveVertex(int i, bool inner) {
  if (!(shapeTag == kPolyPolygon || shapeTag == kPolyHollowness || shapeTag == kPolyNcr1)) return;
  std::vector<QPoint>& a = inner ? innerPoints : points;
  // A polygon keeps at least three vertices, the fewest that enclose an area.
  if (i < 0 || size_t(i) >= a.size() || a.size() <= 3) return;
  a.erase(a.begin() + i);
  AfterChange(0);
}

// ---- handles and moves ----

bool Poly::GetHandlePoint(int i, QPointF& out) const {
  // Handles are numbered from 1, outer points first and inner ones after them. With four outer
  // points, handle 5 is innerPoints[0].
  if (i < 1) return false;
  const size_t k = size_t(i - 1);
  if (k < points.size()) return out = points[k], true;
  if (k - points.size() < innerPoints.size()) return out = innerPoints[k - points.size()], true;
  return false;
}

QRectF Poly::GetHandleRect(int i) const { return Mobj::GetHandleRect(i); }

// Drags one vertex, then restores what the kind demands: points of a multi-line stay on one line,
// and a rectangle or three-point ellipse keeps its right angle.
void Poly::MoveHandle(int i, int x, int y, uint32_t flags) {
  const MRect img = ImageRect();
  // std::clamp needs its lower bound not to exceed the upper one; the std::max ensures that even
  // for an image rectangle that is empty or reversed.
  x = std::clamp(x, img.left, std::max(img.left, img.right));
  y = std::clamp(y, img.top, std::max(img.top, img.bottom));
  if (i < 1) return;
  size_t k = size_t(i - 1);
  std::vector<QPoint>* a = &points;
  if (k >= points.size()) {
    if (!IsTwoPolygonKind()) return;
    k -= points.size();
    a = &innerPoints;
    if (k >= innerPoints.size()) return;
  }
  QPoint target(x, y);
  // Compared after clamping, so dragging on beyond the image edge causes no further updates.
  if ((*a)[k] == target) return;
  const size_t n = points.size();
  if (shapeTag == kPolyLineMulti && n >= 3) {
    // The line is taken from two points other than the dragged one, which could not serve as its
    // own reference.
    QPoint u, v;
    if (k == 0) u = points[1], v = points[n - 1];
    else if (k == 1) u = points[0], v = points[n - 1];
    else u = points[0], v = points[1];
    // A level line keeps its y and an upright one its x. The upright case must be caught before
    // the last branch, which divides by the difference in x.
    if (u.y() == v.y()) target = QPoint(x, u.y());
    else if (u.x() == v.x()) target = QPoint(u.x(), y);
    else target = QPoint(x, int(u.y() + (double(x) - u.x()) * (double(v.y()) - u.y()) / (double(v.x()) - u.x()) + 0.5));
  }
  (*a)[k] = target;
  if ((shapeTag == kPolyRect3 || (shapeTag == kPolyEllipseFit && (polyFlags & kPolyThreePointEllipse))) && n > 2)
    points[2] = ConstrainPerpendicular(points[0], points[1], points[2]);
  AfterChange(flags);
}

// Points lying exactly on the border count as inside, in agreement with the clamps in MoveHandle
// and CanMoveBy.
bool Poly::PointOutsideImage() const {
  const MRect img = ImageRect();
  for (const auto* a : {&points, &innerPoints})
    for (const QPoint& p : *a)
      if (p.x() < img.left || p.x() > img.right || p.y() < img.top || p.y() > img.bottom) return true;
  return false;
}

// Shortens `delta` so that the outer points stay within the image, and returns false when nothing
// of it is left. If a point is outside already, the delta passes unchanged, so such an object can
// still be moved.
bool Poly::CanMoveBy(QPoint& delta) const {
  if (PointOutsideImage()) return true;
  const MRect img = ImageRect();
  int dx = delta.x(), dy = delta.y();
  for (const QPoint& p : points) {
    // No point is outside here, so each range contains 0 and the delta can only shrink. In an
    // image from 0 to 100 with points at x = 20 and 90, a move of 30 is cut to 10.
    dx = std::clamp(dx, img.left - p.x(), img.right - p.x());
    dy = std::clamp(dy, img.top - p.y(), img.bottom - p.y());
  }
  delta = QPoint(dx, dy);
  return !delta.isNull();
}

void Poly::MoveBy(int dx, int dy, uint32_t flags) { MovePart(dx, dy, -1, flags); }

// Part 0 moves the outer polygon, 1 the inner one and another value both; these are the numbers
// HitTestSegment returns. The distance moved is the one CanMoveBy allows, which may be shorter
// than asked.
void Poly::MovePart(int dx, int dy, int part, uint32_t flags) {
  if (dx == 0 && dy == 0) return;
  QPoint d(dx, dy);
  if (!CanMoveBy(d)) return;
  if (part != 1)
    for (QPoint& p : points) p += d;
  if (part != 0)
    for (QPoint& p : innerPoints) p += d;
  AfterChange(flags);
}

// Subtracts the shift, as for an image whose origin moves to (dx, dy): with (100, 50), point (120,
// 80) becomes (20, 30).
void Poly::Translate(int dx, int dy) {
  for (auto* a : {&points, &innerPoints})
    for (QPoint& p : *a) p -= QPoint(dx, dy);
  Mobj::Translate(dx, dy);
  // The fit holds its centre and foci in image coordinates, so it must follow the points.
  Refit();
}

// Takes an edited value from the property grid, in either of the two forms FillPropertyRows
// creates: a whole point list or a single key point. False means that nothing changed.
bool Poly::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  if (row.isPointList) {
    // The grid edits one vertex of the outline at a time.
    const int i = row.pointIndex;
    // The index is checked against both lists, since the row brings its own copy and that may
    // differ in length.
    if (index != 0 || i < 0 || size_t(i) >= points.size() || size_t(i) >= row.points.size() || (axis != 'X' && axis != 'Y'))
      return false;
    if (points[size_t(i)] == row.points[size_t(i)]) return false;
    points[size_t(i)] = row.points[size_t(i)];
    AfterChange(0);
    return true;
  }
  if (shapeTag == kPolyRect3 || shapeTag == kPolyEllipseFit) {
    if (index < 0 || size_t(index) >= points.size() || (axis != 'X' && axis != 'Y')) return false;
    // rx() and ry() return references, so assigning to `field` writes into the stored point.
    int& field = axis == 'X' ? points[size_t(index)].rx() : points[size_t(index)].ry();
    const int v = axis == 'X' ? row.point.x() : row.point.y();
    if (field == v) return false;
    field = v;
    // The right angle has priority over the typed number: a value entered for the third corner may
    // come back altered.
    if (shapeTag == kPolyRect3 && points.size() >= 3) points[2] = ConstrainPerpendicular(points[0], points[1], points[2]);
    AfterChange(0);
    return true;
  }
  return false;
}

// ---- hit tests ----

bool Poly::HitTest(QPoint p) const {
  int num, den;
  Zoom(num, den);
  // The reach is a fixed distance on screen, turned into image pixels: at zoom 2/1 it covers half
  // as many image pixels.
  const double t = MIN_HIT_DISTANCE * den / num;
  const int w = logpen.lopnWidth.x;
  const size_t n = points.size();
  if (shapeTag == kPolyEllipseFit) {
    if (fitValid) {
      const double a = fit.a;
      // A cheap box test that spares the distance work for points far from the ellipse.
      if (std::fabs(p.x() - fit.centre.x()) > a + w / 2.0 || std::fabs(p.y() - fit.centre.y()) > a + w / 2.0) return false;
      // On an ellipse the distances to the two foci add up to 2a, less inside and more outside.
      // With a = 5, b = 3 and foci 4 from the centre, the point (0, 3) gives 5 + 5 = 10, and the
      // centre gives 8.
      const double s = PolyDistance(p, fit.focus1) + PolyDistance(p, fit.focus2);
      return bBrush ? s <= 2 * a : std::fabs(2 * a - s) <= t;
    }
    // Without a fit no curve is drawn, just the point marks, so those are what can be hit.
    const int r = int(t + w / 2.0);
    for (const QPoint& q : points)
      if (std::abs(q.x() - p.x()) <= r && std::abs(q.y() - p.y()) <= r) return true;
    return false;
  }
  if (n == 2) return HitTestLine(points[0].x(), points[0].y(), points[1].x(), points[1].y(), p);
  if (n < 2) return false;
  // A filled shape is hit anywhere inside it, by the same odd-even rule Draw fills with, so holes
  // made by crossing edges do not respond.
  if (bBrush && shapeTag != kPolyRect3) {
    QPolygon poly{int(n)};
    for (size_t i = 0; i < n; ++i) poly[int(i)] = points[i];
    return poly.containsPoint(p, Qt::OddEvenFill);
  }
  if (bBrush) {
    // Turns the corners and the point by the direction of the base, so that the sides run along u
    // and v. Opposite corners 0 and 2 then span the rectangle and four comparisons are enough. At
    // angle 0, u is x and v is y. At least three points are certain at this stage.
    double angle = 0;
    GetAngle(angle);
    const double c = std::cos(angle), s = std::sin(angle);
    const auto u = [&](QPointF q) { return q.x() * c - q.y() * s; };
    const auto v = [&](QPointF q) { return q.x() * s + q.y() * c; };
    const double u0 = u(points[0]), u2 = u(points[2]), v0 = v(points[0]), v2 = v(points[2]);
    const double pu = u(p), pv = v(p);
    return pu > std::min(u0, u2) && pu < std::max(u0, u2) && pv > std::min(v0, v2) && pv < std::max(v0, v2);
  }
  const auto seg = [&](QPoint a, QPoint b) { return HitTestLine(a.x(), a.y(), b.x(), b.y(), p); };
  for (size_t i = 0; i + 1 < n; ++i)
    if (seg(points[i], points[i + 1])) return true;
  if (shapeTag == kPolyRect3) {
    const QPoint p3 = FourthCorner(points[0], points[1], points[2]);
    return seg(points[2], p3) || seg(p3, points[0]);
  }
  // Closes the outline with the edge from the last point to the first; open kinds have no such
  // edge to hit.
  if ((shapeTag == kPolyPolygon || IsTwoPolygonKind()) && seg(points[n - 1], points[0])) return true;
  if (IsTwoPolygonKind() && innerPoints.size() >= 2) {
    const size_t m = innerPoints.size();
    for (size_t i = 0; i < m; ++i)
      if (seg(innerPoints[i], innerPoints[(i + 1) % m])) return true;
  }
  return false;
}

void Poly::DrawLabel(QPainter& painter, bool output) {
  // Cleared first, so that bounds from an earlier drawing do not join the new ones at the end.
  labelBounds = QRect();
  if (IsLabelShown() && (labelMix & (uint64_t(1) << 13)) && (shapeTag == kPolyCurve2 || shapeTag == kPolyLineMulti) &&
      points.size() >= 2)
    DrawSegmentLabels(painter, points, output);
  // The root's label starts the bounds afresh: the segment labels join them after it.
  const QRect segments = labelBounds;
  Mobj::DrawLabel(painter, output);
  labelBounds |= segments;
}

// Tells which outline of a two-polygon object lies under the point: 1 inner, 0 outer, -1 neither
// or another kind. The interiors do not count.
int Poly::HitTestSegment(QPoint p) const {
  if (!IsTwoPolygonKind()) return -1;
  const auto ring = [&](const std::vector<QPoint>& a) {
    const size_t m = a.size();
    if (m < 2) return false;
    for (size_t i = 0; i < m; ++i)
      if (HitTestLine(a[i].x(), a[i].y(), a[(i + 1) % m].x(), a[(i + 1) % m].y(), p)) return true;
    return false;
  };
  // The inner outline is asked first, so it wins where the two lie close together.
  if (ring(innerPoints)) return 1;
  if (ring(points)) return 0;
  return -1;
}

bool Poly::IsInsideRect(const MRect& r) const {
  // The rectangle may come with its sides swapped, and the comparisons below need them in order.
  const MRect n = r.Normalized();
  const auto in = [&](QPoint p) { return p.x() >= n.left && p.x() <= n.right && p.y() >= n.top && p.y() <= n.bottom; };
  for (const auto* a : {&points, &innerPoints})
    for (const QPoint& p : *a)
      if (!in(p)) return false;
  // The fourth corner is not among the stored points and can stick out when the other three are
  // inside.
  if (shapeTag == kPolyRect3 && points.size() >= 3 && !in(FourthCorner(points[0], points[1], points[2]))) return false;
  return true;
}

// ---- records ----

uint32_t Poly::GetSerializedSize() const {
  // Has to agree byte for byte with what Serialize writes. The 8 stands for the point count and
  // polyFlags; a rectangle with three unpacked points takes the base size + 8 + 24 + 4.
  uint32_t size = BaseSize() + 8 + uint32_t(points.size()) * (PacksPoints() ? 4 : 8);
  if (shapeTag == kPolyRect3) size += 4;
  // An inner polygon adds its own count and its points, which are 8 bytes each here and 4 for
  // kPolyNcr2.
  if (shapeTag == kPolyHollowness || shapeTag == kPolyNcr1) size += 4 + uint32_t(innerPoints.size()) * 8;
  if (shapeTag == kPolyNcr2) size += 4 + uint32_t(innerPoints.size()) * 4;
  return size;
}

bool Poly::Serialize(RecordWriter& out, int dx, int dy) const {
  // 16-bit pairs cannot hold these points: refuse rather than store a different shape.
  if (PacksPoints() && (!Fits16Bits(points, dx, dy) || !Fits16Bits(innerPoints, dx, dy))) return false;
  // Tested before the first byte is written, so a refusal leaves nothing half done in the output.
  if (points.size() > kMaxRecordPoints || innerPoints.size() > kMaxRecordPoints) return false;
  // The order from here on is the record format: base, outer points, inner points, flags, and the
  // tail of the rectangle. Deserialize must be changed along with it.
  WriteBase(out, dx, dy);
  out.U32(uint32_t(points.size()));
  WriteShiftedPoints(out, points.data(), dx, dy, points.size(), PacksPoints());
  if (IsTwoPolygonKind()) {
    out.U32(uint32_t(innerPoints.size()));
    WriteShiftedPoints(out, innerPoints.data(), dx, dy, innerPoints.size(), shapeTag == kPolyNcr2);
  }
  out.U32(polyFlags);
  if (shapeTag == kPolyRect3) out.Bytes("POLY", 4);
  return out.ok();
}

// Reads what Serialize writes, allowing for older versions. On false the object may be partly
// filled and should not be used.
bool Poly::Deserialize(RecordReader& in, int version) {
  if (!ReadBase(in, version)) return false;
  points.clear(), innerPoints.clear();
  innerActive = false;
  // Before version 6 the outer points are 32-bit pairs even for the kinds that now pack them.
  if (!ReadPoints(in, points, PacksPoints() && version >= 6)) return false;
  if (IsTwoPolygonKind() && !ReadPoints(in, innerPoints, shapeTag == kPolyNcr2)) return false;
  // Records up to version 13 have no flags field; polyFlags then keeps the value it had.
  if (version > 13 && !in.U32(polyFlags)) return false;
  // Passes over the four closing bytes of a rectangle without comparing them.
  if (shapeTag == kPolyRect3) in.Skip(4);
  if (!in.ok()) return false;
  // The fit is not part of the record. It has to wait for polyFlags, which chooses between three
  // and five points.
  Refit();
  return true;
}

// ---- quantities ----

int Poly::GetEndPoints(std::vector<QPointF>& out) const {
  const double f = Scale();
  out.clear();
  for (const QPoint& p : points) out.push_back(QPointF(p) / f);
  return int(out.size());
}

bool Poly::GetArea(double& v) const {
  // Scale() is the number of pixels per unit, so lengths are divided by it once and areas twice:
  // 200 by 100 pixels at a scale of 50 is 20000 / 2500 = 8 square units.
  const double f = Scale();
  const size_t n = points.size();
  switch (shapeTag) {
    case kPolyRect3:
      if (n < 3) return false;
      v = PolyDistance(points[0], points[1]) * PolyDistance(points[1], points[2]) / (f * f);
      return true;
    case kPolyEllipseFit:
      if (!fitValid) return false;
      v = kPolyPi * fit.a * fit.b / (f * f);
      return true;
    // For the two-polygon kinds this is the outer polygon alone; GetAreaPair gives both.
    case kPolyPolygon: case kPolyHollowness: case kPolyFreehand: case kPolyNcr1: case kPolyNcr2:
      if (n <= 2) return false;
      v = PolygonArea(points.data(), n) / (f * f);
      return true;
    default: return false;
  }
}

// Gives the outer area in `a` and the inner in `b`. Nothing ensures that the outer is the larger,
// which is why callers take the minimum and maximum.
bool Poly::GetAreaPair(double& a, double& b) const {
  if (!IsTwoPolygonKind() || points.size() <= 2 || innerPoints.size() <= 2) return false;
  const double f = Scale();
  a = PolygonArea(points.data(), points.size()) / (f * f);
  b = PolygonArea(innerPoints.data(), innerPoints.size()) / (f * f);
  return true;
}

bool Poly::GetPerimeter(double& v) const {
  const double f = Scale();
  const size_t n = points.size();
  if (shapeTag == kPolyRect3) {
    if (n < 3) return false;
    v = 2 * (PolyDistance(points[0], points[1]) + PolyDistance(points[1], points[2])) / f;
    return true;
  }
  if (shapeTag == kPolyEllipseFit) {
    if (!fitValid) return false;
    v = EllipsePerimeter(fit.a, fit.b) / f;
    return true;
  }
  if (IsTwoPolygonKind()) return false;
  // The closing edge is counted for kPolyPolygon alone. A freehand shape has an area, but its
  // length is that of the stroke as drawn.
  v = PolylineLength(points.data(), n, shapeTag == kPolyPolygon) / f;
  return true;
}

bool Poly::GetAngle(double& v) const {
  const size_t n = points.size();
  if ((shapeTag == kPolyLineMulti || shapeTag == kPolyRect3) && n >= 2) {
    v = LineDirection(points[0], points[1]);
    return true;
  }
  // For polygons and kPolyCurve2 this is a live reading during creation: the angle at the last
  // fixed point between the last edge and the floating one. Finished objects report angles through
  // GetVertexAngle.
  if ((shapeTag == kPolyPolygon || shapeTag == kPolyCurve2) && n > 2 && IsToolCreating()) {
    v = AngleAtVertex(points[n - 3], points[n - 2], points[n - 1]);
    return true;
  }
  if (shapeTag == kPolyEllipseFit && fitValid) {
    // An axis has no sense of direction, so adding π names the same axis with a positive angle:
    // -0.5 becomes about 2.64.
    v = fit.angle < 0 ? fit.angle + kPolyPi : fit.angle;
    return true;
  }
  return false;
}

bool Poly::GetCenter(QPointF& p) const {
  const double f = Scale();
  const size_t n = points.size();
  // The mean of the vertices, not the centroid of the area, so closely spaced vertices pull it to
  // their side. It divides by n, so callers rule out an empty list first.
  const auto mean = [&] {
    QPointF s;
    for (const QPoint& q : points) s += q;
    return s / double(n) / f;
  };
  switch (shapeTag) {
    case kPolyRect3:
      if (n <= 2) return false;
      p = (QPointF(points[0]) + QPointF(points[2])) / 2 / f;
      return true;
    case kPolyEllipseFit:
      // Until there are enough points for a fit, the centre shown is the mean of those placed.
      if (fitValid) return p = fit.centre / f, true;
      if (n == 0) return false;
      p = mean();
      return true;
    case kPolyPolygon: case kPolyCurve2: case kPolyLineMulti: case kPolyFreehand:
      if (n == 0) return false;
      p = mean();
      return true;
    default: return false;
  }
}

bool Poly::GetRadiusPair(double& a, double& b) const {
  if (shapeTag != kPolyEllipseFit || !fitValid) return false;
  a = fit.a / Scale(), b = fit.b / Scale();
  return true;
}

// Width is the first edge and height the second, however the rectangle is turned; width may
// therefore be smaller than height.
bool Poly::GetWidth(double& v) const {
  if (shapeTag != kPolyRect3 || points.size() < 2) return false;
  return v = PolyDistance(points[0], points[1]) / Scale(), true;
}

bool Poly::GetHeight(double& v) const {
  if (shapeTag != kPolyRect3 || points.size() < 3) return false;
  return v = PolyDistance(points[1], points[2]) / Scale(), true;
}

bool Poly::GetEccentricity(double& v) const {
  if (shapeTag != kPolyEllipseFit || !fitValid || fit.a == 0 || fit.b == 0) return false;
  double q = (fit.a / fit.b) * (fit.a / fit.b);
  // Inverting a ratio above 1 makes the order of the axes irrelevant and keeps the root real. For
  // 5 and 3, 25/9 becomes 9/25 and the result is √0.64 = 0.8; a circle gives 0.
  if (q > 1) q = 1 / q;
  v = std::sqrt(1 - q);
  return true;
}

// A closed polygon has as many edges as points, while an open line has one fewer.
uint32_t Poly::GetSegmentCount() const {
  const size_t n = points.size();
  if (shapeTag == kPolyPolygon) return n > 1 ? uint32_t(n) : 0;
  if (shapeTag == kPolyCurve2 || shapeTag == kPolyLineMulti) return n >= 2 ? uint32_t(n - 1) : 0;
  return 0;
}

bool Poly::GetSegmentLength(int i, double& v) const {
  const size_t n = points.size();
  const double f = Scale();
  // Index -1 asks for the edge between the last two points, which during creation is the one being
  // drawn. It is not the closing edge of a polygon.
  if (i == -1) {
    if (n < 2) return false;
    return v = PolyDistance(points[n - 2], points[n - 1]) / f, true;
  }
  if (i < 0) return false;
  const size_t k = size_t(i);
  if (shapeTag == kPolyPolygon) {
    // Two points make a single line, so whichever index is asked for gives its length.
    if (n == 2) return v = PolyDistance(points[0], points[1]) / f, true;
    if (n < 3 || k >= n) return false;
    v = PolyDistance(points[k], points[(k + 1) % n]) / f;
    return true;
  }
  if ((shapeTag == kPolyCurve2 || shapeTag == kPolyLineMulti) && k + 1 < n) {
    v = PolyDistance(points[k], points[k + 1]) / f;
    return true;
  }
  return false;
}

// The ends of an open line have no angle, hence n - 2; in a polygon each vertex has one.
uint32_t Poly::GetVertexAngleCount() const {
  const size_t n = points.size();
  if (shapeTag == kPolyCurve2) return n > 2 ? uint32_t(n - 2) : 0;
  if (shapeTag == kPolyPolygon) return n > 2 ? uint32_t(n) : 0;
  return 0;
}

bool Poly::GetVertexAngle(int i, double& v) const {
  const size_t n = points.size();
  if (i < 0) return false;
  const size_t k = size_t(i);
  if (shapeTag == kPolyCurve2 && n > 2 && k < n - 2) {
    // Index i of an open line refers to vertex i + 1, since the first point has no angle.
    v = AngleAtVertex(points[k], points[k + 1], points[k + 2]);
    return true;
  }
  if (shapeTag == kPolyPolygon && n > 2 && k < n) {
    // Adding n before subtracting 1 avoids wrapping below zero in unsigned arithmetic. With n = 4
    // and k = 0 the three vertices are 3, 0 and 1.
    v = AngleAtVertex(points[(k + n - 1) % n], points[k], points[(k + 1) % n]);
    return true;
  }
  return false;
}

// Available once the object is complete and an image is present, for areas that can be sampled:
// polygon, rectangle and fitted ellipse. Otherwise it returns false, and the property row shows
// the not-available text.
bool Poly::GetMeanIntensity(IntensityStats& out) const {
  const CLayerSet* s = Set();
  const PackedDib* image = s ? s->Image() : nullptr;
  if (!complete || !image) return false;
  if (shapeTag == kPolyPolygon && points.size() >= 3) return PolygonIntensity(*image, points.data(), points.size(), out);
  if (shapeTag == kPolyRect3 && points.size() >= 3) {
    double angle = 0;
    if (!GetAngle(angle)) return false;
    return RotatedRectIntensity(*image, points[0], points[1], points[2], angle, out);
  }
  if (shapeTag == kPolyEllipseFit && fitValid) return FittedEllipseIntensity(*image, fit, out);
  return false;
}

// ---- labels ----

int Poly::GetLabelAnchor(QPoint& out) const {
  if (points.empty()) return kNoLabel;
  int num, den;
  Zoom(num, den);
  // The offset is kept in image pixels and added before zooming, so the label holds its place
  // relative to the first point at each zoom. With x = 100, offset 20 and zoom 3/2 the anchor is
  // at 180. The 64-bit sum cannot overflow.
  out = QPoint(MulDiv(int64_t(points[0].x()) + labelOffset.x(), num, den),
               MulDiv(int64_t(points[0].y()) + labelOffset.y(), num, den));
  return kLabelAboveRight;
}

// Tells whether there are enough points for a value to show: a fit for ellipses, three points for
// areas, three in each polygon for the paired kinds and two for lines.
bool Poly::HasValueItems() const {
  const size_t n = points.size();
  if (shapeTag == kPolyEllipseFit) return fitValid;
  if (shapeTag == kPolyPolygon || shapeTag == kPolyFreehand || shapeTag == kPolyRect3) return n >= 3;
  if (IsTwoPolygonKind()) return n >= 3 && innerPoints.size() >= 3;
  return n >= 2;
}

bool Poly::BuildLabelItems(QString& out) {
  const bool cal = IsCalibrated();
  const auto length = [&](double v) { return LabelLengthText(v, cal); };
  // Any of three label bits asks for the length here; the same three are handed to
  // AppendClosedShapeLabelLines below.
  const bool perimeterBit = labelMix & ((1u << 2) | (1u << 3) | (1u << 14));
  double v = 0, w = 0;
  QString t;
  switch (shapeTag) {
    case kPolyRect3: case kPolyEllipseFit: case kPolyPolygon: case kPolyFreehand:
      AppendClosedShapeLabelLines(*this, out, (1u << 2) | (1u << 3) | (1u << 14),
                                  shapeTag == kPolyFreehand ? "ids_sheet5" : "ids_perimeter", shapeTag == kPolyRect3,
                                  shapeTag == kPolyEllipseFit);
      break;
    case kPolyCurve1: case kPolyCurve2: case kPolyLineMulti:
      if (perimeterBit && GetPerimeter(v)) AppendLabelLine(out, length(v), "ids_ttllength");
      if ((labelMix & (1u << 15)) && GetAverageSegmentLength(v)) AppendLabelLine(out, length(v), "ids_avglength");
      break;
    case kPolyHollowness:
      // The smaller area as a percentage of the larger, so it does not matter which polygon was
      // drawn first: 50 and 200 give 25. The test for a maximum above 0 guards the division.
      if ((labelMix & (1u << 17)) && GetAreaPair(v, w) && std::max(v, w) > 0) {
        t = FormatDecimal(std::min(v, w) * 100 / std::max(v, w));
        if (measureDefaults.DrawSize_Unit) t += '%';
        AppendLabelLine(out, t, "ids_hollowness");
      }
      break;
    default:
      // The smaller area over the difference of the two: 50 and 200 give 50 / 150, about 0.33.
      // Equal areas would divide by zero, so they produce no line.
      if ((labelMix & (1u << 23)) && GetAreaPair(v, w) && std::max(v, w) > std::min(v, w))
        AppendLabelLine(out, FormatDecimal(std::min(v, w) / (std::max(v, w) - std::min(v, w))), "ids_ncr");
      break;
  }
  // Lines added by the base class follow those of the shape.
  Mobj::BuildLabelItems(out);
  return !out.isEmpty();
}

// ---- drawing ----

void Poly::Draw(QPainter& painter, bool output) {
  if (points.empty()) return;
  int num, den;
  Zoom(num, den);
  const double k = double(num) / den;
  const auto view = [&](QPointF p) { return QPointF(p.x() * k, p.y() * k); };
  const auto polygon = [&](const std::vector<QPoint>& a) {
    QPolygonF poly;
    for (const QPoint& p : a) poly << view(p);
    return poly;
  };
  const QColor penColour = ColourOf(logpen.lopnColor);
  const auto marks = [&] {
    for (const QPoint& p : points) DrawPointMark(painter, view(p).toPoint(), HANDLE_HALF_SIZE, penColour);
  };
  // Pen, brush and antialiasing are undone again before DrawLabel, which gets the painter as the
  // caller set it.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(CreateZoomedPen());
  const QBrush fill = bBrush ? QBrush(ColourOf(logbrush.lbColor)) : QBrush(Qt::NoBrush);
  const size_t n = points.size();
  switch (shapeTag) {
    case kPolyRect3:
      // With two points only the base exists, so a line stands in for the rectangle.
      if (n == 2) painter.drawLine(view(points[0]), view(points[1]));
      if (n >= 3) {
        const QPoint p3 = FourthCorner(points[0], points[1], points[2]);
        painter.setBrush(fill);
        painter.drawPolygon(polygon({points[0], points[1], points[2], p3}));
        if (polyFlags & kPolyCentreCross) {
          const auto mid = [&](QPoint a, QPoint b) { return view((QPointF(a) + QPointF(b)) / 2); };
          // The cross joins the midpoints of opposite sides, so it turns with the rectangle.
          painter.drawLine(mid(points[0], p3), mid(points[1], points[2]));
          painter.drawLine(mid(points[2], p3), mid(points[0], points[1]));
        }
      }
      break;
    case kPolyEllipseFit:
      // The points are marked even without a fit, so that the user can see what has been placed so
      // far.
      marks();
      if (fitValid) {
        // The ellipse in its own axes, turned about its centre by the painter.
        painter.save();
        painter.translate(view(fit.centre));
        // QPainter::rotate expects degrees, while the fit holds radians.
        painter.rotate(fit.angle * 180 / kPolyPi);
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(0, 0), fit.a * k, fit.b * k);
        if (polyFlags & kPolyCentreCross) {
          painter.drawLine(QPointF(-fit.a * k, 0), QPointF(fit.a * k, 0));
          painter.drawLine(QPointF(0, -fit.b * k), QPointF(0, fit.b * k));
        }
        painter.restore();
      }
      break;
    case kPolyPolygon:
    case kPolyFreehand:
      painter.setBrush(fill);
      // HitTest uses the same fill rule; the two have to change together.
      painter.drawPolygon(polygon(points), Qt::OddEvenFill);
      if (shapeTag == kPolyPolygon && (polyFlags & kPolyVertexMarks)) marks();
      break;
    case kPolyHollowness: case kPolyNcr1: case kPolyNcr2:
      // The paired polygons are outlined only, whatever bBrush says, so the inner one is never
      // covered.
      painter.setBrush(Qt::NoBrush);
      painter.drawPolygon(polygon(points));
      if (!innerPoints.empty()) painter.drawPolygon(polygon(innerPoints));
      break;
    default:
      painter.drawPolyline(polygon(points));
      // A multi-line shows its points in any case; the curves do so when their flag is set.
      if (shapeTag == kPolyLineMulti || (polyFlags & kPolyVertexMarks)) marks();
      break;
  }
  painter.restore();
  DrawLabel(painter, output);
}

// The area that drawing the shape can touch, in view pixels. It must cover all that Draw paints
// apart from labels, or remains would be left on screen after a move.
QRect Poly::GetPaintBounds() const {
  if (points.empty()) return {};
  int num, den;
  Zoom(num, den);
  const double k = double(num) / den;
  PaintExtent e;
  for (const auto* a : {&points, &innerPoints})
    for (const QPoint& p : *a) e.AddImage(p, k);
  // The derived corner may lie outside the box of the three stored ones.
  if (shapeTag == kPolyRect3 && points.size() >= 3) e.AddImage(FourthCorner(points[0], points[1], points[2]), k);
  // Nearly degenerate points can yield a fit with infinite or undefined axes, which would spoil
  // the whole extent.
  if (shapeTag == kPolyEllipseFit && fitValid && std::isfinite(fit.a) && std::isfinite(fit.b)) {
    // The turned ellipse lies within its larger semi-axis of the centre.
    const double r = std::max(std::fabs(fit.a), std::fabs(fit.b));
    e.AddImage(fit.centre - QPointF(r, r), k), e.AddImage(fit.centre + QPointF(r, r), k);
  }
  // Vertex marks reach a pixel past the handle size.
  const bool marks = shapeTag == kPolyEllipseFit || shapeTag == kPolyPolygon || shapeTag == kPolyLineMulti ||
                     (polyFlags & kPolyVertexMarks);
  return e.Grown(PenMargin(logpen.lopnWidth.x) + (marks ? HANDLE_HALF_SIZE + 2 : 0));
}

// ---- property rows ----

bool Poly::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  // `flag` selects groups of rows: 1 for appearance, 4 for measured values and 2 for the points.
  // Several can be combined, and the rows are added in that order.
  const MeasureDefaults& d = measureDefaults;
  const size_t n = points.size();
  if (flag & 1) {
    AddNameRow(rows);
    AddLabelItemsRow(rows);
    AddLabelColourRow(rows);
    switch (shapeTag) {
      case kPolyRect3:
      case kPolyEllipseFit: {
        const CrossShapeDefaults& s = shapeTag == kPolyRect3 ? d.RECTANGLE : d.ELLIPSE;
        AddPenRows(rows, s.logpen.lopnColor);
        AddFillRows(rows, s.logbrush.lbColor);
        // Row ids 36 and 31 are matched again in ApplyProperty, so both places must use the same
        // numbers.
        rows.AddValue(36, (polyFlags & kPolyCentreCross) ? 1 : 0);
        break;
      }
      case kPolyPolygon:
        AddPenRows(rows, d.POLY.logpen.lopnColor);
        AddFillRows(rows, d.POLY.logbrush.lbColor);
        rows.AddValue(31, (polyFlags & kPolyVertexMarks) ? 1 : 0);
        break;
      case kPolyCurve1:
        AddPenRows(rows, d.CURVE1.logpen.lopnColor);
        rows.AddValue(31, (polyFlags & kPolyVertexMarks) ? 1 : 0);
        break;
      case kPolyCurve2:
        rows.AddValue(kRowLabelPos, labelpos);
        AddPenRows(rows, d.CURVE2.logpen.lopnColor);
        rows.AddValue(31, (polyFlags & kPolyVertexMarks) ? 1 : 0);
        break;
      case kPolyLineMulti:
        rows.AddValue(kRowLabelPos, labelpos);
        AddPenRows(rows, d.LINEMULTI.logpen.lopnColor);
        break;
      case kPolyHollowness: AddPenRows(rows, d.POLYHOLLOWNESS.logpen.lopnColor); break;
      case kPolyFreehand: AddPenRows(rows, d.POLY2.logpen.lopnColor); break;
      default: AddPenRows(rows, d.NCR.logpen.lopnColor); break;
    }
  }
  if (flag & 4) {
    const QString na = LoText("ids_na");
    double v = 0;
    if ((shapeTag == kPolyRect3 && n >= 3) || shapeTag == kPolyPolygon || shapeTag == kPolyFreehand ||
        (shapeTag == kPolyEllipseFit && fitValid)) {
      IntensityStats s;
      rows.AddNamedText(LoText("ids_meanintensity"), GetMeanIntensity(s) ? FormatDecimal(s.mean) : na, 30);
    }
    switch (shapeTag) {
      case kPolyRect3:
        AddCenterRow(rows, LoText("ids_sheet2"));
        if (n >= 3) {
          AddPerimeterRow(rows, LoText("ids_perimeter"));
          AddAreaRow(rows);
          AddAngleRows(rows);
        }
        break;
      case kPolyEllipseFit:
        AddCenterRow(rows, LoText("ids_sheet2"));
        if (fitValid) {
          // The fit holds semi-axes; the row shows the full lengths.
          rows.AddNamedText(LoText("ids_axes"), FormatDecimalPair(2 * fit.a / Scale(), 2 * fit.b / Scale()), 11);
          AddPerimeterRow(rows, LoText("ids_perimeter"));
          AddAreaRow(rows);
          rows.AddNamedText(LoText("ids_ecce"), GetEccentricity(v) ? FormatDecimal(v) : na, 9);
          AddAngleRows(rows);
        }
        break;
      case kPolyPolygon:
        rows.AddNamedText(LoText("ids_edges"), QString::number(GetSegmentCount()), 24);
        AddPerimeterRow(rows, LoText("ids_perimeter"));
        AddAreaRow(rows);
        rows.AddNamedText(LoText("ids_avgedge"), GetAverageSegmentLength(v) ? FormatDecimal(v) : na, 17);
        rows.AddNamedText(LoText("ids_starddev"), GetSegmentLengthDeviation(v) ? FormatDecimal(v) : na, 22);
        rows.AddObjectRow(this, LoText("ids_edgelen"), 15);
        rows.AddNamedText(LoText("ids_avgang"), GetAverageVertexAngle(v) ? FormatDecimal(AngleInUnit(v)) : na, 18);
        rows.AddNamedText(LoText("ids_starddev"), GetVertexAngleDeviation(v) ? FormatDecimal(AngleInUnit(v)) : na, 22);
        rows.AddObjectRow(this, LoText("ids_angle"), 16);
        break;
      case kPolyCurve2:
      case kPolyLineMulti:
        rows.AddNamedText(LoText("ids_segts"), QString::number(GetSegmentCount()), 24);
        if (shapeTag == kPolyLineMulti && n >= 2) {
          AddAngleRows(rows);
          AddSlopeRow(rows, double(points[0].x()) - points[1].x(), double(points[0].y()) - points[1].y());
        }
        AddPerimeterRow(rows, LoText("ids_ttllength"));
        if (n > 1) {
          rows.AddNamedText(LoText("ids_avglength"), GetAverageSegmentLength(v) ? FormatDecimal(v) : na, 17);
          rows.AddNamedText(LoText("ids_starddev"), GetSegmentLengthDeviation(v) ? FormatDecimal(v) : na, 22);
          rows.AddObjectRow(this, LoText("ids_seglength"), 15);
        }
        if (shapeTag == kPolyCurve2) {
          rows.AddNamedText(LoText("ids_avgang"), GetAverageVertexAngle(v) ? FormatDecimal(AngleInUnit(v)) : na, 18);
          rows.AddNamedText(LoText("ids_starddev"), GetVertexAngleDeviation(v) ? FormatDecimal(AngleInUnit(v)) : na, 22);
          rows.AddObjectRow(this, LoText("ids_angle"), 16);
        }
        break;
      case kPolyCurve1: AddPerimeterRow(rows, LoText("ids_sheet5")); break;
      case kPolyHollowness: {
        AddAreaRow(rows);
        double a = 0, b = 0;
        const bool has = GetAreaPair(a, b) && std::max(a, b) > 0;
        // The same formula and guard as in BuildLabelItems; keep the two alike, or label and
        // property panel will disagree.
        rows.AddNamedText(LoText("ids_hollowness"), has ? FormatDecimal(std::min(a, b) * 100 / std::max(a, b)) : na, 26);
        break;
      }
      case kPolyFreehand:
        AddPerimeterRow(rows, LoText("ids_perimeter"));
        AddAreaRow(rows);
        break;
      default: {
        AddAreaRow(rows);
        double a = 0, b = 0;
        const bool has = GetAreaPair(a, b) && std::max(a, b) > std::min(a, b);
        // As for the label, equal areas have no value, and the not-available text is shown.
        rows.AddNamedText(LoText("ids_ncr"), has ? FormatDecimal(std::min(a, b) / (std::max(a, b) - std::min(a, b))) : na, 28);
        break;
      }
    }
    Mobj::FillPropertyRows(rows, 4);
  }
  if (flag & 2) {
    // Rectangles and ellipses get one row per point, named from 1, and SetKeyPoint receives these
    // by index. The other listed kinds get a single list that is edited vertex by vertex; freehand
    // and paired polygons get none.
    if (shapeTag == kPolyRect3 || shapeTag == kPolyEllipseFit)
      for (size_t i = 0; i < n; ++i)
        rows.AddKeyPoint(LoText("ids_pointname").replace("%d", QString::number(int(i + 1))), points[i]);
    else if (shapeTag == kPolyPolygon || shapeTag == kPolyCurve1 || shapeTag == kPolyCurve2 || shapeTag == kPolyLineMulti)
      rows.AddPointList(QString(), points);
  }
  return true;
}

// Offers the row to one handler after another until one takes it; false means that no handler here
// knew it.
bool Poly::ApplyProperty(const PropertyRow& row) {
  if (ApplyLabelItems(row) || ApplyLabelColour(row)) return true;
  if ((shapeTag == kPolyCurve2 || shapeTag == kPolyLineMulti) && ApplyLabelPos(row)) return true;
  // Returns true even when the bit already had the wanted value, because the row has been dealt
  // with; the change notice goes out for real changes only.
  const auto setBit = [&](uint32_t bit) {
    const uint32_t next = row.value ? (polyFlags | bit) : (polyFlags & ~bit);
    if (next != polyFlags) polyFlags = next, PropertyChanged();
    return true;
  };
  if ((shapeTag == kPolyRect3 || shapeTag == kPolyEllipseFit) && row.id == 36) return setBit(kPolyCentreCross);
  if (ApplyPenRow(row)) return true;
  if (row.id == 31 && (shapeTag == kPolyPolygon || shapeTag == kPolyCurve1 || shapeTag == kPolyCurve2))
    return setBit(kPolyVertexMarks);
  // Draw leaves the paired polygons unfilled, so fill rows are refused for them.
  if (IsTwoPolygonKind()) return false;
  return ApplyFillRow(row);
}

// Hands out copies of the points in image pixels, with the inner polygon in points2 for the paired
// kinds.
void Poly::GetDescriptor(core::MobjDescriptor& out) const {
  Mobj::GetDescriptor(out);
  out.kind = int(shapeTag);
  out.points.assign(points.begin(), points.end());
  if (IsTwoPolygonKind()) out.points2.assign(innerPoints.begin(), innerPoints.end());
}
