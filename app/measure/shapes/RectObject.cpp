/*
 * Implements an object described by two picked points and, for the three-point lines, a third:
 * rectangle, ellipse, straight lines and arrow, told apart by subtype. The points sit in rect
 * without being sorted, P1 at (left, top) and P2 at (right, bottom), so direction survives and
 * code that needs an ordered box calls Normalized. While the object is created, TrackCreation
 * drags P2 until AddCreationPoint takes the third point, which it then drags instead. Feet
 * projects P1 and P2 onto the parallel through the third point, and drawing, hit tests, labels and
 * measured points share that result. Measured lengths are divided by PixelsPerUnit, while hit
 * tests and drawing bring in the zoom.
 */
#include "app/measure/shapes/RectObject.h"

#include "app/core/Dpi.h"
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

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRectPi = 3.14159265358979323846;
// Distance below which a foot counts as lying on its own end point, that is, the third point is on
// the line through P1 and P2.
constexpr double kFootEpsilon = 1.1920928955078125e-7;  // 2^-23

double RectDistance(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

// `from` continued through `to` by `by` pixels beyond it; `to` itself when they coincide.
QPointF ContinuedEnd(QPointF from, QPointF to, double by) {
  const double d = RectDistance(from, to);
  if (d == 0) return to;
  // Scales the direction vector to the wanted length: from (0, 0) to (3, 4) with by = 5 gives (6,
  // 8). Equal points have no direction, and the early return keeps the division from meeting zero.
  return to + (to - from) * (by / d);
}

}  // namespace

// An object for a record; Deserialize fills in the subtype and the points.
Rect::Rect() : Mobj(3) {}

// Starts with both points on the click, so the box has no size until TrackCreation moves P2. The
// subtype's defaults go in first, so whatever ApplyCustomTypeDefaults sets afterwards stays.
Rect::Rect(uint32_t st, QPoint at) : Mobj(3, MRect{at.x(), at.y(), at.x(), at.y()}), subtype(st) {
  ApplySubtypeDefaults();
  ApplyCustomTypeDefaults();
}

std::unique_ptr<Mobj> Rect::Create(uint32_t tag) {
  (void)tag;
  // The tag plays no part, since one class serves the whole family and the subtype comes from the
  // record.
  return std::make_unique<Rect>();
}

// Inverse of GetMeasureType; a new subtype needs a case in both. A type not listed becomes the
// free line.
uint32_t Rect::SubtypeForMeasureType(int type) {
  switch (type) {
    case MT_RECT2: return kRect2;
    case MT_ELLIPSE2P: return kEllipse2P;
    case MT_VLINE: return kVLine;
    case MT_HLINE: return kHLine;
    case MT_ARROW: return kArrow;
    case MT_LINE3P: return kLine3P;
    case MT_VLINE3P: return kVLine3P;
    case MT_HLINE3P: return kHLine3P;
    default: return kLine;
  }
}

void Rect::ApplySubtypeDefaults() {
  const MeasureDefaults& d = measureDefaults;
  // Cleared before the switch, because the cases fill in just what their subtype uses. A
  // pointCount of 0 also marks the two-point subtypes, and makes AddCreationPoint refuse a further
  // point.
  thirdPoint = QPoint();
  pointCount = 0;
  overlayFlags = 0;
  switch (subtype) {
    case kRect2:
    case kEllipse2P: {
      const CrossShapeDefaults& s = subtype == kRect2 ? d.RECTANGLE : d.ELLIPSE;
      labelMix = s.labelMix;
      logpen = s.logpen;
      bBrush = s.bBrush ? 1 : 0;
      logbrush = s.logbrush;
      arrow1 = arrow2 = 0;
      if (s.bCross) overlayFlags = kOverlayCross;
      break;
    }
    case kLine:
    case kVLine:
    case kHLine:
      labelMix = d.LINE.labelMix;
      labelpos = d.LINE.labelpos;
      logpen = d.LINE.logpen;
      bBrush = 0;
      arrow1 = d.LINE.arrow1;
      arrow2 = d.LINE.arrow2;
      overlayFlags = (d.LINE.midpoint ? kOverlayMidpoint : 0) | (d.LINE.auxiliary ? kOverlayAuxiliary : 0);
      break;
    case kArrow:
      labelMix = 11;
      logpen = d.ARROW.logpen;
      bBrush = 0;
      arrow1 = 0;
      arrow2 = d.ARROW.arrow;
      break;
    case kLine3P:
    case kVLine3P:
    case kHLine3P:
      labelMix = d.LINE3P.labelMix;
      logpen = d.LINE3P.logpen;
      // Both ends share one style here. Draw passes arrow1 for both, so the two fields are kept
      // equal wherever they are set.
      arrow1 = arrow2 = d.LINE3P.arrow;
      // P1 and P2 exist from the first click, so the count starts at 2 and reaches 3 when
      // AddCreationPoint or Deserialize supplies the third point.
      pointCount = 2;
      break;
    default: break;
  }
}

// Coarser than the subtype: the free, vertical, horizontal and three-point lines share kind 2. An
// unknown subtype gives -1, whereas GetMeasureType falls back to the plain line.
int Rect::GetShapeKind() const {
  switch (subtype) {
    case kRect2: return 3;
    case kEllipse2P: return 5;
    case kArrow: return 18;
    case kLine: case kVLine: case kHLine: case kLine3P: case kVLine3P: case kHLine3P: return 2;
    default: return -1;
  }
}

int Rect::GetMeasureType() const {
  switch (subtype) {
    case kRect2: return MT_RECT2;
    case kEllipse2P: return MT_ELLIPSE2P;
    case kVLine: return MT_VLINE;
    case kHLine: return MT_HLINE;
    case kArrow: return MT_ARROW;
    case kLine3P: return MT_LINE3P;
    case kVLine3P: return MT_VLINE3P;
    case kHLine3P: return MT_HLINE3P;
    default: return MT_LINE;
  }
}

bool Rect::HasSingleLabel() const { return subtype != kArrow && ValidSubtype(); }

// How far the perpendiculars run past their feet. It is scaled for the screen's DPI but added in
// image coordinates, so Draw enlarges it with the zoom as well.
double Rect::Overrun() { return ScaleDpi(7); }

// Finds where the perpendiculars from P1 and P2 meet the line through thirdPoint parallel to
// P1-P2. Needs pointCount 3 to mean anything, so callers test that first. The feet are as far
// apart as P1 and P2.
void Rect::Feet(QPointF& f1, QPointF& f2) const {
  const double x1 = rect.left, y1 = rect.top, x2 = rect.right, y2 = rect.bottom;
  const double x3 = thirdPoint.x(), y3 = thirdPoint.y();
  // Vertical and horizontal lines are split off because one of the slopes below would divide by
  // zero. Coinciding points also end up here and give two equal feet.
  if (x1 == x2) {
    f1 = {x3, y1}, f2 = {x3, y2};
    return;
  }
  if (y1 == y2) {
    f1 = {x1, y3}, f2 = {x2, y3};
    return;
  }
  // s is the slope of P1-P2 and n that of its perpendiculars. For P1 (0, 0), P2 (10, 10) and a
  // third point (0, 20), s = 1 and n = -1, and the feet are (-10, 10) and (0, 20).
  const double s = (y1 - y2) / (x1 - x2), n = -1 / s;
  const auto foot = [&](double xi, double yi) {
    const double fx = ((y3 - x3 * s) - (yi - xi * n)) / (n - s);
    return QPointF(fx, yi - xi * n + n * fx);
  };
  f1 = foot(x1, y1), f2 = foot(x2, y2);
}

// Common end of the edits in this class: tells the owner, if there is one, then lets the base
// react to the new geometry. Call it after the fields are final. Translate does not go through it.
void Rect::Changed(uint32_t flags) {
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

// ---- creation ----

void Rect::TrackCreation(QPoint p, uint32_t flags) {
  // After the third point is placed the pointer moves it alone, and P1 and P2 stay fixed.
  if (IsThreePoint() && pointCount > 2) {
    if (p == thirdPoint) return;
    thirdPoint = p;
    Changed(flags);
    return;
  }
  // An unmoved pointer is ignored unless kEditForced asks for the constraints below to be applied
  // again to the same position.
  if (p == P2() && !(flags & kEditForced)) return;
  rect.right = p.x(), rect.bottom = p.y();
  // Straightens P2 against P1: from (10, 10) with the pointer at (50, 14), the horizontal case
  // gives (50, 10) and the vertical one (10, 14). Ctrl is tested before Shift, so it wins when
  // both are set.
  if (subtype == kHLine || subtype == kHLine3P || (flags & kEditCtrl)) rect.bottom = rect.top;
  else if (subtype == kVLine || subtype == kVLine3P || (flags & kEditShift)) rect.right = rect.left;
  Changed(flags);
}

bool Rect::AddCreationPoint(QPoint p, uint32_t flags) {
  (void)flags;
  // False means the point was not taken: a two-point subtype has count 0, and a finished
  // three-point line has 3.
  if (pointCount != 2) return false;
  thirdPoint = p;
  pointCount = 3;
  Changed(flags);
  return true;
}

// ---- handles and moves ----

int Rect::GetHandleCount() const {
  // Two handles while the third point is missing, three afterwards.
  if (IsThreePoint()) return pointCount;
  if (IsLineKind() || subtype == kArrow) return 2;
  return 8;
}

// Handle numbers start at 1. Lines and arrows have handles on the points themselves; rectangle and
// ellipse leave their eight to the base.
bool Rect::GetHandlePoint(int i, QPointF& out) const {
  if (IsLineKind() || subtype == kArrow || IsThreePoint()) {
    if (i == 1) return out = P1(), true;
    if (i == 2) return out = P2(), true;
    if (i == 3 && IsThreePoint() && pointCount >= 3) return out = thirdPoint, true;
    return false;
  }
  return Mobj::GetHandlePoint(i, out);
}

Qt::CursorShape Rect::GetHandleCursor(int i) const {
  if (IsLineKind() || IsThreePoint()) return Qt::CrossCursor;
  return Mobj::GetHandleCursor(i);
}

void Rect::MoveHandle(int i, int x, int y, uint32_t flags) {
  const MRect img = ImageRect();
  // std::clamp requires its lower bound not to exceed the upper one, hence the max for an image
  // rectangle with reversed edges.
  const int cx = std::clamp(x, img.left, std::max(img.left, img.right));
  const int cy = std::clamp(y, img.top, std::max(img.top, img.bottom));
  if (subtype == kVLine || subtype == kHLine) {
    const bool vertical = subtype == kVLine;
    // Kept for comparison, since a drag that the straightening undoes completely must not report a
    // change.
    const MRect before = rect;
    if (i == 1) rect.left = cx, rect.top = cy;
    else rect.right = cx, rect.bottom = cy;
    // The dragged end has just taken the pointer position and the line may lean. For a vertical
    // line at x = 20 whose end 2 is dragged to (26, 90), Ctrl puts both ends at x = 26; without it
    // x returns to 20 and the line just becomes longer or shorter.
    if (flags & kEditCtrl) {
      // The whole line shifts sideways and stays straight.
      if (vertical) (i == 1 ? rect.right : rect.left) = cx;
      else (i == 1 ? rect.bottom : rect.top) = cy;
    } else if (vertical) {
      (i == 1 ? rect.left : rect.right) = i == 1 ? rect.right : rect.left;
    } else {
      (i == 1 ? rect.top : rect.bottom) = i == 1 ? rect.bottom : rect.top;
    }
    if (!(rect == before)) Changed(flags);
    return;
  }
  // The third point has no counterpart among the base's box handles, so it is moved here, within
  // the image.
  if (IsThreePoint() && i == 3) {
    if (QPoint(cx, cy) == thirdPoint) return;
    thirdPoint = QPoint(cx, cy);
    Changed(flags);
    return;
  }
  // Handle 2 of a line is P2, the (right, bottom) corner, which the base's eight-handle numbering
  // calls 5. Handle 1 needs no translation.
  if ((subtype == kLine || subtype == kArrow || IsThreePoint()) && i == 2) i = 5;
  Mobj::MoveHandle(i, x, y, flags);
}

// May shorten delta to what the image allows; the caller must then move by the changed value.
// False means there is no movement left.
bool Rect::CanMoveBy(QPoint& delta) const {
  if (IsThreePoint() && pointCount >= 3) {
    const MRect img = ImageRect();
    const bool inside = thirdPoint.x() >= img.left && thirdPoint.x() <= img.right && thirdPoint.y() >= img.top &&
                        thirdPoint.y() <= img.bottom;
    // A third point already outside the image does not limit the move, since clamping would make
    // the object jump to bring it back in. This answer also skips the base's test.
    if (!inside) return true;
    // With the image's right edge at 100 and the third point at x = 95, a delta of 10 shrinks to
    // 5. The base then gets the shortened delta for the other two points.
    const int dx = std::clamp(delta.x(), img.left - thirdPoint.x(), img.right - thirdPoint.x());
    const int dy = std::clamp(delta.y(), img.top - thirdPoint.y(), img.bottom - thirdPoint.y());
    delta = QPoint(dx, dy);
    if (delta.isNull()) return false;
  }
  return Mobj::CanMoveBy(delta);
}

void Rect::MoveBy(int dx, int dy, uint32_t flags) {
  if (dx == 0 && dy == 0) return;
  QPoint d(dx, dy);
  if (!CanMoveBy(d)) return;
  // Moves by d, which CanMoveBy may have shortened, and not by the arguments. The same shift for
  // every point keeps the shape and its measured sizes.
  rect.left += d.x(), rect.right += d.x(), rect.top += d.y(), rect.bottom += d.y();
  if (IsThreePoint()) thirdPoint += d;
  Changed(flags);
}

// The shift is subtracted here, the opposite of MoveBy: a third point at (30, 40) translated by
// (10, 10) becomes (20, 30).
void Rect::Translate(int dx, int dy) {
  Mobj::Translate(dx, dy);
  if (IsThreePoint()) thirdPoint -= QPoint(dx, dy);
}

// ---- hit tests ----

bool Rect::HitTest(QPoint p) const {
  int num, den;
  Zoom(num, den);
  // Turns the grab distance from view into image pixels, so it feels the same at any zoom; at 2:1
  // it covers about half as many image pixels.
  const double t = MIN_HIT_DISTANCE * den / num;
  const int half = logpen.lopnWidth.x / 2;
  const MRect b = rect.Normalized();
  switch (subtype) {
    case kRect2: {
      if (bBrush) {
        return p.x() >= b.left - half && p.x() <= b.right + half && p.y() >= b.top - half && p.y() <= b.bottom + half;
      }
      // An outlined rectangle is hit within g of its edges, with g at least half the pen. For a
      // box from 0 to 100 and g = 4, the point (50, 3) hits and (5, 50) misses. A box narrower
      // than 2g has no inner part and is hit throughout.
      const double g = std::max(double(half), t);
      const bool outer = p.x() >= b.left - g && p.x() <= b.right + g && p.y() >= b.top - g && p.y() <= b.bottom + g;
      const bool inner = p.x() > b.left + g && p.x() < b.right - g && p.y() > b.top + g && p.y() < b.bottom - g;
      return outer && !inner;
    }
    case kEllipse2P: {
      const auto within = [&](double l, double tp, double r, double bt) {
        const double rx = (r - l) / 2, ry = (bt - tp) / 2, cx = (l + r) / 2, cy = (tp + bt) / 2;
        // A box without width or height contains nothing, and the test keeps the divisions below
        // from meeting zero.
        if (rx <= 0 || ry <= 0) return false;
        const double u = (p.x() - cx) / rx, v = (p.y() - cy) / ry;
        return u * u + v * v <= 1;
      };
      if (bBrush) return within(b.left - half, b.top - half, b.right + half, b.bottom + half);
      if (b.IsEmpty()) return false;
      const double g = std::max(t, double(half));
      if (!within(b.left - g, b.top - g, b.right + g, b.bottom + g)) return false;
      const double rx = (b.right - b.left) / 2.0 - g, ry = (b.bottom - b.top) / 2.0 - g;
      // The outline band is thicker than the ellipse, so there is no hole to exclude. The shrunken
      // box would be turned inside out.
      if (rx < 0 || ry < 0) return true;
      return !within(b.left + g, b.top + g, b.right - g, b.bottom - g);
    }
    case kLine: case kVLine: case kHLine: case kArrow:
      return HitTestLine(rect.left, rect.top, rect.right, rect.bottom, p);
    case kLine3P: case kVLine3P: case kHLine3P: {
      // There are no feet to test until the third point exists.
      if (pointCount < 3) return false;
      QPointF f1, f2;
      Feet(f1, f2);
      const bool oblique = rect.left != rect.right && rect.top != rect.bottom;
      // On a slanted line rounding can leave a foot a hair away from its end point, and
      // ContinuedEnd would stretch that tiny gap to a full overrun in a meaningless direction.
      // Draw applies the same condition, so what can be hit matches what is seen.
      if (!(oblique && RectDistance(f1, P1()) < kFootEpsilon)) {
        const QPointF e1 = ContinuedEnd(P1(), f1, Overrun()), e2 = ContinuedEnd(P2(), f2, Overrun());
        if (HitTestLineF(rect.left, rect.top, e1.x(), e1.y(), p)) return true;
        if (HitTestLineF(rect.right, rect.bottom, e2.x(), e2.y(), p)) return true;
      }
      return HitTestLineF(f1.x(), f1.y(), f2.x(), f2.y(), p);
    }
    default: return Mobj::HitTest(p);
  }
}

bool Rect::IsInsideRect(const MRect& r) const {
  const MRect n = r.Normalized();
  // The base knows nothing of the third point, so a selection frame must be checked against it
  // here.
  if (IsThreePoint() && pointCount >= 3 &&
      !(thirdPoint.x() >= n.left && thirdPoint.x() <= n.right && thirdPoint.y() >= n.top && thirdPoint.y() <= n.bottom))
    return false;
  return Mobj::IsInsideRect(r);
}

// ---- records ----

bool Rect::Serialize(RecordWriter& out, int dx, int dy) const {
  // The order of fields is the record format, and Deserialize must read them in the same order.
  // Coordinates are stored relative to (dx, dy). pointCount is not written.
  WriteBase(out, dx, dy);
  out.U32(subtype);
  out.I32(arrow1), out.I32(arrow2);
  if (IsThreePoint()) out.I32(thirdPoint.x() - dx), out.I32(thirdPoint.y() - dy);
  out.U32(overlayFlags);
  return out.ok();
}

bool Rect::Deserialize(RecordReader& in, int version) {
  if (!ReadBase(in, version)) return false;
  int32_t first = 0, second = 0;
  // The subtype has to come first, because it decides how the arrow values are limited and whether
  // a third point follows.
  in.U32(subtype);
  // Versions below 4 have 8 extra bytes before the arrow values, and versions 4 to 14 have 16
  // after them. Skipping them keeps the later fields aligned.
  if (version < 4) in.Skip(8);
  in.I32(first), in.I32(second);
  if (version >= 4 && version < 15) in.Skip(16);
  // Both values are read whatever the subtype, to keep the position right, and then limited to the
  // styles it can have. Rectangle and ellipse drop them.
  if (IsLineKind()) {
    arrow1 = std::clamp(first, 0, 5);
    arrow2 = std::clamp(second, 0, 5);
  } else if (IsThreePoint()) {
    arrow1 = arrow2 = std::clamp(first, 0, 2);
  } else if (subtype == kArrow) {
    arrow2 = std::clamp(second, 0, 2);
  }
  if (IsThreePoint()) {
    int32_t x = 0, y = 0;
    in.I32(x), in.I32(y);
    thirdPoint = QPoint(x, y);
    // A stored three-point line counts as complete, which turns on its feet, third handle and
    // measured points.
    pointCount = 3;
  }
  // Records up to version 15 carry no overlay flags, so the object keeps the value it already has.
  if (version > 15) in.U32(overlayFlags);
  // The reads above are not checked one by one; a failure among them shows up in this single
  // answer.
  return in.ok();
}

// ---- quantities ----

int Rect::GetEndPoints(std::vector<QPointF>& out) const {
  const double f = PixelsPerUnit();
  if (IsThreePoint()) {
    // Zero points, with out left untouched, until the third point is placed. After that the ends
    // are the feet, not the picked points.
    if (pointCount < 3) return 0;
    QPointF f1, f2;
    Feet(f1, f2);
    out = {f1 / f, f2 / f};
    return 2;
  }
  out = {QPointF(P1()) / f, QPointF(P2()) / f};
  return 2;
}

bool Rect::GetArea(double& v) const {
  // Converted to double before subtracting, so far-apart coordinates cannot overflow an int.
  const double f = PixelsPerUnit(), dx = std::abs(double(rect.right) - rect.left) / f,
               dy = std::abs(double(rect.bottom) - rect.top) / f;
  if (subtype == kRect2) return v = dx * dy, true;
  // Width times height times pi / 4 equals pi times the two half axes: 10 by 4 units gives about
  // 31.4.
  if (subtype == kEllipse2P) return v = std::fabs(dx * dy * kRectPi / 4), true;
  return false;
}

// For lines this is the length, which the label and the property rows reuse. Three-point lines
// measure P1 to P2, the same distance as between their feet, so no third point is needed.
bool Rect::GetPerimeter(double& v) const {
  const double f = PixelsPerUnit(), dx = std::abs(double(rect.right) - rect.left) / f,
               dy = std::abs(double(rect.bottom) - rect.top) / f;
  switch (subtype) {
    case kRect2: v = 2 * (dx + dy); return true;
    case kEllipse2P: {
      // A flat ellipse is a segment traced there and back, hence twice its length. These two exits
      // also keep a + b from being zero below.
      if (rect.left == rect.right) return v = 2 * dy, true;
      if (rect.top == rect.bottom) return v = 2 * dx, true;
      const double a = dx / 2, b = dy / 2, h = ((a - b) / (a + b)) * ((a - b) / (a + b));
      // Ramanujan's approximation for the perimeter of an ellipse. For 10 by 4 units, a = 5, b = 2
      // and h = 9/49, which gives about 23.01.
      v = kRectPi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
      return true;
    }
    case kArrow: return false;
    default:
      if (!IsLineKind() && !IsThreePoint()) return false;
      v = std::sqrt(dx * dx + dy * dy);
      return true;
  }
}

bool Rect::GetAngle(double& v) const {
  if (!IsLineKind() && !IsThreePoint()) return false;
  // The line through the feet is parallel to P1-P2, so the picked points serve for both sorts of
  // line.
  v = LineDirection(P1(), P2());
  return true;
}

// Three-point lines answer with the foot of P1, the other supported subtypes with P2;
// GetSecondPoint returns the opposite end. Callers that need P1 before P2 get that order from
// GetEndPoints.
bool Rect::GetFirstPoint(QPointF& p) const {
  const double f = PixelsPerUnit();
  if (IsThreePoint()) {
    if (pointCount < 3) return false;
    QPointF f1, f2;
    Feet(f1, f2);
    return p = f1 / f, true;
  }
  if (subtype == kRect2 || IsLineKind() || subtype == kArrow) return p = QPointF(P2()) / f, true;
  return false;
}

bool Rect::GetSecondPoint(QPointF& p) const {
  const double f = PixelsPerUnit();
  if (IsThreePoint()) {
    if (pointCount < 3) return false;
    QPointF f1, f2;
    Feet(f1, f2);
    return p = f2 / f, true;
  }
  if (subtype == kRect2 || IsLineKind() || subtype == kArrow) return p = QPointF(P1()) / f, true;
  return false;
}

bool Rect::GetCenter(QPointF& p) const {
  const double f = PixelsPerUnit();
  if (IsThreePoint()) {
    if (pointCount < 3) return false;
    QPointF f1, f2;
    Feet(f1, f2);
    return p = (f1 + f2) / 2 / f, true;
  }
  p = QPointF((double(rect.left) + rect.right) / 2, (double(rect.top) + rect.bottom) / 2) / f;
  return true;
}

// a is the horizontal half axis and b the vertical one, whichever is longer.
bool Rect::GetRadiusPair(double& a, double& b) const {
  if (subtype != kEllipse2P) return false;
  const double f = PixelsPerUnit();
  a = std::abs(double(rect.right) - rect.left) / f / 2;
  b = std::abs(double(rect.bottom) - rect.top) / f / 2;
  return true;
}

bool Rect::GetWidth(double& v) const {
  if (subtype != kRect2) return false;
  return v = std::abs(double(rect.right) - rect.left) / PixelsPerUnit(), true;
}

bool Rect::GetHeight(double& v) const {
  if (subtype != kRect2) return false;
  return v = std::abs(double(rect.bottom) - rect.top) / PixelsPerUnit(), true;
}

bool Rect::GetEccentricity(double& v) const {
  if (subtype != kEllipse2P || rect.left == rect.right || rect.top == rect.bottom) return false;
  const double dx = std::abs(double(rect.right) - rect.left), dy = std::abs(double(rect.bottom) - rect.top);
  double q = (dx / dy) * (dx / dy);
  // Inverting a ratio above 1 makes q the squared short-to-long ratio whatever the orientation: 10
  // by 6 and 6 by 10 both give q = 0.36 and an eccentricity of 0.8. The scale cancels out, so
  // pixels are enough.
  if (q > 1) q = 1 / q;
  v = std::sqrt(1 - q);
  return true;
}

bool Rect::GetMeanIntensity(IntensityStats& out) const {
  const CLayerSet* s = Set();
  const PackedDib* image = s ? s->Image() : nullptr;
  // Needs a finished object on a layer set with an image; otherwise the property row shows its
  // not-available text.
  if (!complete || !image) return false;
  if (subtype == kRect2) return RectIntensity(*image, rect.Normalized(), out);
  if (subtype == kEllipse2P) return EllipseIntensity(*image, rect.Normalized(), out);
  return false;
}

// ---- labels ----

int Rect::GetLabelAnchor(QPoint& out) const {
  int num, den;
  Zoom(num, den);
  const MRect b = rect.Normalized();
  const QPoint mid((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  QPoint at(b.left, b.top);
  int code = kLabelAboveRight;
  switch (subtype) {
    case kEllipse2P: at = QPoint(b.left, (b.top + b.bottom) / 2); break;
    case kLine: case kVLine: case kArrow:
      // With labelpos 1 the label goes to P1 and keeps the above-right placement; otherwise it
      // stands just right of the middle.
      if (labelpos == 1) at = P1();
      else at = mid + QPoint(ScaleDpi(4), 0), code = kLabelRightCentred;
      break;
    case kHLine: at = labelpos == 1 ? P1() : mid; break;
    case kLine3P: case kVLine3P: case kHLine3P:
      if (pointCount >= 3) {
        QPointF f1, f2;
        Feet(f1, f2);
        const QPointF m = (f1 + f2) / 2;
        at = QPoint(int(m.x()), int(m.y())) + QPoint(ScaleDpi(4), 0);
      } else {
        at = mid + QPoint(ScaleDpi(4), 0);
      }
      code = kLabelRightCentred;
      break;
    default: break;
  }
  // Widened to 64 bits so that adding the offset cannot overflow before the scaling.
  out = QPoint(MulDiv(int64_t(at.x()) + labelOffset.x(), num, den), MulDiv(int64_t(at.y()) + labelOffset.y(), num, den));
  return code;
}

bool Rect::BuildLabelItems(QString& out) {
  double v = 0;
  // The shape's own lines go in ahead of those the base appends. The result says whether out holds
  // any text afterwards.
  if (subtype == kRect2 || subtype == kEllipse2P)
    AppendClosedShapeLabelLines(*this, out, 1u << 3, "ids_perimeter", subtype == kRect2, subtype == kEllipse2P);
  else if ((IsLineKind() || IsThreePoint()) && (labelMix & (1u << 2)) && GetPerimeter(v))
    AppendLabelLine(out, LabelLengthText(v, IsCalibrated()), "ids_sheet5");
  Mobj::BuildLabelItems(out);
  return !out.isEmpty();
}

// ---- drawing ----

void Rect::Draw(QPainter& painter, bool output) {
  int num, den;
  Zoom(num, den);
  // Maps image coordinates to zoomed view coordinates. The painter itself is not scaled, so each
  // point has to pass through here.
  const auto view = [&](QPointF p) { return QPointF(p.x() * num / den, p.y() * num / den); };
  const auto viewInt = [&](QPointF p) { return view(p).toPoint(); };
  const QPen pen = CreateZoomedPen();
  const QPen endPen = logpen.lopnStyle != 0 ? ZoomedDottedPen(logpen, num, den) : pen;
  const MRect img = ImageRect();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(pen);
  painter.setBrush(bBrush ? QBrush(ColourOf(logbrush.lbColor)) : QBrush(Qt::NoBrush));
  const QRectF box(view(QPointF(rect.Normalized().left, rect.Normalized().top)),
                   view(QPointF(rect.Normalized().right, rect.Normalized().bottom)));
  const auto centreCross = [&] {
    if (!(overlayFlags & kOverlayCross)) return;
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    painter.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
  };
  QPen guide(ColourOf(logpen.lopnColor), 0, Qt::DotLine);
  // Cosmetic with width 0 keeps the guides one pixel thin at any zoom.
  guide.setCosmetic(true);
  switch (subtype) {
    case kRect2: painter.drawRect(box); centreCross(); break;
    case kEllipse2P: painter.drawEllipse(box); centreCross(); break;
    case kLine: case kVLine: case kHLine: {
      DrawArrowLine(painter, viewInt(P1()), viewInt(P2()), arrow1, arrow2, pen, endPen);
      if (overlayFlags & kOverlayMidpoint)
        DrawPointMark(painter, viewInt((QPointF(P1()) + QPointF(P2())) / 2), HANDLE_HALF_SIZE, ColourOf(logpen.lopnColor));
      // These guides help while the line is being edited and are left out of output.
      if ((overlayFlags & kOverlayAuxiliary) && IsBeingEdited() && !output) {
        painter.setPen(guide);
        // The axis-parallel cases come first because the slope below divides by the height of the
        // line.
        if (subtype == kVLine || rect.left == rect.right) {
          for (QPoint p : {P1(), P2()}) painter.drawLine(view(QPointF(img.left, p.y())), view(QPointF(img.right, p.y())));
        } else if (subtype == kHLine || rect.top == rect.bottom) {
          for (QPoint p : {P1(), P2()}) painter.drawLine(view(QPointF(p.x(), img.top)), view(QPointF(p.x(), img.bottom)));
        } else {
          // Perpendiculars through each end, cut at the image's left and right edges.
          const double n = -double(rect.right - rect.left) / double(rect.bottom - rect.top);
          for (QPoint p : {P1(), P2()})
            painter.drawLine(view(QPointF(img.left, p.y() + n * (img.left - p.x()))),
                             view(QPointF(img.right, p.y() + n * (img.right - p.x()))));
        }
      }
      break;
    }
    // The stored arrow style counts from 0, while 0 means no head to DrawArrowLine, so one is
    // added and an arrow keeps its head.
    case kArrow: DrawArrowLine(painter, viewInt(P1()), viewInt(P2()), 0, arrow2 + 1, pen, endPen); break;
    case kLine3P: case kVLine3P: case kHLine3P: {
      // Until the third point is placed the picked line is shown with perpendiculars right across
      // the image, between which the measured line will lie.
      if (pointCount < 3) {
        painter.setPen(pen);
        if (rect.left == rect.right) {
          for (QPoint p : {P1(), P2()}) painter.drawLine(view(QPointF(img.left, p.y())), view(QPointF(img.right, p.y())));
        } else if (rect.top == rect.bottom) {
          for (QPoint p : {P1(), P2()}) painter.drawLine(view(QPointF(p.x(), img.top)), view(QPointF(p.x(), img.bottom)));
        } else {
          // Slope of the perpendiculars: for P1 (0, 0) and P2 (20, 10) it is -2. They run from x =
          // 0 to the image's right edge, an extent GetPaintBounds repeats.
          const double n = -double(rect.right - rect.left) / double(rect.bottom - rect.top);
          for (QPoint p : {P1(), P2()})
            painter.drawLine(view(QPointF(0, p.y() - n * p.x())), view(QPointF(img.right, p.y() + n * (img.right - p.x()))));
        }
        DrawArrowLine(painter, viewInt(P1()), viewInt(P2()), arrow1, arrow1, pen, endPen);
        break;
      }
      QPointF f1, f2;
      Feet(f1, f2);
      const bool oblique = rect.left != rect.right && rect.top != rect.bottom;
      if (!(oblique && RectDistance(f1, P1()) < kFootEpsilon)) {
        painter.setPen(pen);
        painter.drawLine(view(P1()), view(ContinuedEnd(P1(), f1, Overrun())));
        painter.drawLine(view(P2()), view(ContinuedEnd(P2(), f2, Overrun())));
      }
      DrawArrowLine(painter, viewInt(f1), viewInt(f2), arrow1, arrow1, pen, endPen);
      break;
    }
    default: break;
  }
  // Restored before the label is drawn, so the shape's pen, brush and antialiasing do not carry
  // over to it.
  painter.restore();
  DrawLabel(painter, output);
}

// Has to cover what Draw paints for the shape; a change to the guides, marks or arrow heads there
// needs its match here, or parts fall outside the repainted area.
QRect Rect::GetPaintBounds() const {
  int num, den;
  Zoom(num, den);
  const double z = double(num) / den;
  PaintExtent e;
  const auto add = [&](QPointF p) { e.AddImage(p, z); };
  // The guides through both ends across the image: along x for a vertical line, along y for a
  // horizontal one, else perpendicular to the line from `left` to the image's right edge.
  const auto guides = [&](bool vertical, bool horizontal, double left) {
    const MRect img = ImageRect();
    for (QPoint p : {P1(), P2()}) {
      if (vertical) {
        add(QPointF(img.left, p.y())), add(QPointF(img.right, p.y()));
      } else if (horizontal) {
        add(QPointF(p.x(), img.top)), add(QPointF(p.x(), img.bottom));
      } else {
        const double n = -double(rect.right - rect.left) / double(rect.bottom - rect.top);
        add(QPointF(left, p.y() + n * (left - p.x()))), add(QPointF(img.right, p.y() + n * (img.right - p.x())));
      }
    }
  };
  add(P1()), add(P2());
  // Arrow heads reach 16 pixels back along the line and 8 to each side, past a short line's start.
  bool arrows = false;
  int marks = 0;
  switch (subtype) {
    case kLine: case kVLine: case kHLine:
      arrows = arrow1 != 0 || arrow2 != 0;
      if (overlayFlags & kOverlayMidpoint) marks = HANDLE_HALF_SIZE + 1;
      if ((overlayFlags & kOverlayAuxiliary) && IsBeingEdited()) {
        const bool vertical = subtype == kVLine || rect.left == rect.right;
        guides(vertical, !vertical && (subtype == kHLine || rect.top == rect.bottom), ImageRect().left);
      }
      break;
    case kArrow: arrows = true; break;
    case kLine3P: case kVLine3P: case kHLine3P: {
      arrows = arrow1 != 0;
      if (pointCount < 3) {
        // The left end is 0 and not the image's left edge, because Draw starts the unfinished
        // line's perpendiculars there.
        guides(rect.left == rect.right, rect.left != rect.right && rect.top == rect.bottom, 0);
        break;
      }
      QPointF f1, f2;
      Feet(f1, f2);
      // The overruns go past the feet, so the feet alone would give too small an area.
      add(f1), add(f2), add(ContinuedEnd(P1(), f1, Overrun())), add(ContinuedEnd(P2(), f2, Overrun()));
      break;
    }
    default: break;
  }
  // Arrow heads and the midpoint mark are sized in view pixels, so they enter as a margin after
  // the zoom. The 17 is the 16-pixel reach of a head plus one.
  return e.Grown(PenMargin(logpen.lopnWidth.x) + std::max(arrows ? 17 : 0, marks + 1));
}

// ---- property rows ----

bool Rect::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  const MeasureDefaults& d = measureDefaults;
  if (flag & 1) {
    AddNameRow(rows);
    if (subtype != kArrow) {
      AddLabelItemsRow(rows);
      AddLabelColourRow(rows);
    }
    if (subtype == kRect2 || subtype == kEllipse2P) {
      const CrossShapeDefaults& s = subtype == kRect2 ? d.RECTANGLE : d.ELLIPSE;
      AddPenRows(rows, s.logpen.lopnColor);
      AddFillRows(rows, s.logbrush.lbColor);
      rows.AddValue(36, (overlayFlags & kOverlayCross) ? 1 : 0);
    } else if (IsLineKind()) {
      rows.AddValue(kRowLabelPos, labelpos);
      AddPenRows(rows, d.LINE.logpen.lopnColor);
      rows.AddRangedValue(6, arrow1, 0, 5);
      rows.AddRangedValue(7, arrow2, 0, 5);
      rows.AddValue(33, (overlayFlags & kOverlayMidpoint) ? 1 : 0);
      rows.AddValue(12, (overlayFlags & kOverlayAuxiliary) ? 1 : 0);
    } else if (subtype == kArrow) {
      rows.AddRangedValue(kRowPenWidth, logpen.lopnWidth.x, 0, 8);
      rows.AddValueWithDefault(kRowPenColour, logpen.lopnColor, d.ARROW.logpen.lopnColor);
      rows.AddRangedValue(24, arrow2, 0, 1);
    } else if (IsThreePoint()) {
      AddPenRows(rows, d.LINE3P.logpen.lopnColor);
      rows.AddRangedValue(25, arrow1, 0, 2);
    }
  }
  if (flag & 4) {
    if (subtype == kRect2) {
      AddWidthRow(rows);
      AddHeightRow(rows);
      AddPerimeterRow(rows, LoText("ids_perimeter"));
      AddAreaRow(rows);
    } else if (subtype == kEllipse2P) {
      AddCenterRow(rows, LoText("ids_sheet2"));
      double a = 0, b = 0;
      // Shows full axes, twice the half axes GetRadiusPair returns.
      rows.AddNamedText(LoText("ids_axes"), GetRadiusPair(a, b) ? FormatDecimalPair(2 * a, 2 * b) : LoText("ids_na"), 11);
      AddPerimeterRow(rows, LoText("ids_perimeter"));
      AddAreaRow(rows);
      double e = 0;
      rows.AddNamedText(LoText("ids_ecce"), GetEccentricity(e) ? FormatDecimal(e) : LoText("ids_na"), 9);
    } else if (IsLineKind() || IsThreePoint()) {
      AddPointRow(rows, LoText("ids_sheet7"), P1());
      AddPointRow(rows, LoText("ids_sheet8"), P2());
      AddPerimeterRow(rows, LoText("ids_sheet5"));
      AddSlopeRow(rows, double(rect.left) - rect.right, double(rect.top) - rect.bottom);
      AddAngleRows(rows);
    }
    // Passes just bit 4, so the base adds its measured values without repeating the other groups.
    Mobj::FillPropertyRows(rows, 4);
    if (subtype == kRect2 || subtype == kEllipse2P) {
      IntensityStats s;
      const bool has = GetMeanIntensity(s);
      rows.AddNamedText(LoText("ids_meanintensity"), has ? FormatDecimal(s.mean) : LoText("ids_na"), 30);
    }
  }
  if (flag & 2) {
    // The order of these rows matches the index in SetKeyPoint, where 2 is the third point.
    if (IsThreePoint()) {
      rows.AddKeyPoint(LoText("ids_pointname").replace("%d", QString::number(1)), P1());
      rows.AddKeyPoint(LoText("ids_pointname").replace("%d", QString::number(2)), P2());
      if (pointCount >= 3) rows.AddKeyPoint(LoText("ids_pointname").replace("%d", QString::number(3)), thirdPoint);
    } else {
      rows.AddKeyPoint(LoText("ids_sheet7"), P1());
      rows.AddKeyPoint(LoText("ids_sheet8"), P2());
    }
  }
  return true;
}

// True means the row belonged to this object, even if its value was already set; PropertyChanged
// follows from the code here just on a real change.
bool Rect::ApplyProperty(const PropertyRow& row) {
  if (ApplyLabelItems(row) || ApplyLabelColour(row)) return true;
  const auto set = [&](int32_t& field, int64_t v) {
    if (field != int32_t(v)) field = int32_t(v), PropertyChanged();
    return true;
  };
  const auto setBit = [&](uint32_t bit) {
    const uint32_t next = row.value ? (overlayFlags | bit) : (overlayFlags & ~bit);
    if (next != overlayFlags) overlayFlags = next, PropertyChanged();
    return true;
  };
  if (subtype == kRect2 || subtype == kEllipse2P) {
    if (ApplyPenRow(row) || ApplyFillRow(row)) return true;
    if (row.id == 36) return setBit(kOverlayCross);
    return false;
  }
  if (IsLineKind()) {
    if (ApplyLabelPos(row)) return true;
    if (row.id == 6) return set(arrow1, std::clamp<int64_t>(row.value, 0, 5));
    if (row.id == 7) return set(arrow2, std::clamp<int64_t>(row.value, 0, 5));
    if (row.id == 12) return setBit(kOverlayAuxiliary);
    if (row.id == 33) return setBit(kOverlayMidpoint);
    return ApplyPenRow(row);
  }
  if (subtype == kArrow) {
    if (row.id == 24) return set(arrow2, std::clamp<int64_t>(row.value, 0, 2));
    return ApplyPenRow(row);
  }
  if (IsThreePoint()) {
    if (row.id == 25) {
      const int32_t v = int32_t(std::clamp<int64_t>(row.value, 0, 2));
      // Writes both fields together to keep the ends of a three-point line alike.
      if (v != arrow1) arrow1 = arrow2 = v, PropertyChanged();
      return true;
    }
    return ApplyPenRow(row);
  }
  return false;
}

bool Rect::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  // Indexes start at 0, unlike handle numbers, so 2 is the third point and exists for three-point
  // lines alone.
  if (index == 2) {
    if (!IsThreePoint() || row.point == thirdPoint) return false;
    thirdPoint = row.point;
    Changed(0);
    return true;
  }
  if (index > 2) return false;
  // A horizontal line accepts a new x for either end and a vertical one a new y. The other
  // coordinate is refused below, since changing it at one end would tilt the line.
  if ((subtype == kHLine && axis == 'X') || (subtype == kVLine && axis == 'Y')) {
    int32_t& field = subtype == kHLine ? (index == 0 ? rect.left : rect.right) : (index == 0 ? rect.top : rect.bottom);
    const int32_t v = subtype == kHLine ? row.point.x() : row.point.y();
    field = v;
    Changed(0);
    return true;
  }
  if (subtype == kHLine || subtype == kVLine) return false;
  return Mobj::SetKeyPoint(index, row, axis);
}

void Rect::GetDescriptor(core::MobjDescriptor& out) const {
  Mobj::GetDescriptor(out);
  out.kind = GetShapeKind();
  // Gives the picked points in image pixels, unscaled and without the third point. An unknown
  // subtype keeps whatever points the base supplied.
  if (ValidSubtype()) out.points = {QPointF(P1()), QPointF(P2())};
}
