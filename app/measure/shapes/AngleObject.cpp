/*
 * Implements the angle object in two forms: three points with the vertex in the middle, or two
 * separate lines whose crossing is the vertex. points[0..2] and point4 hold image pixels, and
 * pointCount says how many of them are placed, so it guards most methods. Creation and edits
 * change the points and then notify through Changed or a similar pair of calls. Draw,
 * GetPaintBounds and GetLabelAnchor each work out the zoomed geometry again from the points, so a
 * change to one usually concerns the others.
 */
#include "app/measure/shapes/AngleObject.h"

#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/ShapeDrawing.h"
#include "app/measure/shapes/ShapeGeometry.h"
#include "platform/lokyra/Lokyra.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAnglePi = 3.14159265358979323846;
constexpr double kAngleEps23 = 1.1920928955078125e-7;
constexpr double kAngleEps52 = 2.220446049250313e-16;
constexpr double kMarkerMinimum = 0.17453292519943295;  // 10 degrees

double Sq(QPointF a, QPointF b) { return (a.x() - b.x()) * (a.x() - b.x()) + (a.y() - b.y()) * (a.y() - b.y()); }

}  // namespace

// The y difference is reversed because screen y grows downwards: a point straight above the origin
// gives +90 degrees, which matches Qt's arc angles.
double DirectionFrom(QPointF p, QPointF origin) { return std::atan2(origin.y() - p.y(), p.x() - origin.x()); }

// Steps d from f towards t along the slope. Example: from (0, 0) towards (3, 4) with d = 10, m is
// 4/3 and the root 5/3, so x = 6 and y = 8. The first branch avoids dividing by zero on
// near-vertical lines; when both points coincide it steps downwards.
QPointF PointTowards(QPointF f, QPointF t, double d) {
  if (std::fabs(f.x() - t.x()) < kAngleEps23) return {f.x(), f.y() + d * (t.y() - f.y() < 0 ? -1 : 1)};
  const double m = (t.y() - f.y()) / (t.x() - f.x());
  const double x = f.x() + d / std::sqrt(m * m + 1) * (t.x() - f.x() < 0 ? -1 : 1);
  return {x, f.y() + (x - f.x()) * m};
}

// Size of the common record part by format version; Deserialize needs it to tell the two forms
// apart in records that store no kind.
uint32_t RootRecordSize(int version) {
  if (version <= 3) return 60;
  if (version <= 10) return 197;
  if (version <= 14) return 198;
  return 206;
}

Angle::Angle() : Mobj(1) { labelMix = measureDefaults.ANGLE.labelMix; }

Angle::Angle(QPoint first, uint8_t kind) : Mobj(1, MRect{first.x(), first.y(), first.x(), first.y()}) {
  const bool four = kind == kFourPoint;
  angleKind = four ? kFourPoint : kThreePoint;
  const AngleDefaults& d = four ? static_cast<const AngleDefaults&>(measureDefaults.ANGLE4P) : measureDefaults.ANGLE;
  labelMix = d.labelMix;
  logpen = d.logpen;
  // The second point starts on top of the first and counts as placed, so TrackCreation can drag it
  // at once.
  pointCount = 2;
  points[0] = points[1] = first;
  arrow = four ? measureDefaults.ANGLE4P.arrow : 0;
  if (d.Marker) markerFlags |= 1;
  // Runs last, once the group defaults are in place.
  ApplyCustomTypeDefaults();
}

std::unique_ptr<Mobj> Angle::Create(uint32_t tag) {
  (void)tag;
  return std::make_unique<Angle>();
}

// Tells the owner before the object's own geometry update; the edit flags decide whether caches
// are kept.
void Angle::Changed(uint32_t flags) {
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(KeepCaches(flags), true);
}

// Points in placing order, leaving out slots not yet used. Loops over `points` directly would also
// take in an unplaced third point.
std::vector<QPoint> Angle::Placed() const {
  std::vector<QPoint> out;
  for (int i = 0; i < std::min(pointCount, 3); ++i) out.push_back(points[i]);
  if (angleKind == kFourPoint && pointCount >= 4) out.push_back(point4);
  return out;
}

// False for the three-point form and until both lines are placed. The crossing may lie outside the
// image, so callers check that themselves.
bool Angle::Intersection(QPointF& x) const {
  if (angleKind != kFourPoint || pointCount < 4) return false;
  return IntersectLines(x, points[0], points[1], points[2], point4);
}

// ---- creation ----

void Angle::TrackCreation(QPoint p, uint32_t flags) {
  // Drags the most recently placed point. On either line of the four-point form Shift keeps x,
  // which makes the line vertical, and Ctrl keeps y. On the second arm of the three-point form
  // they hold it perpendicular to, or along, the first arm.
  QPoint* moving = nullptr;
  if (pointCount == 2) {
    moving = &points[1];
    if (flags & kEditShift) p.setX(points[0].x());
    else if (flags & kEditCtrl) p.setY(points[0].y());
  } else if (pointCount == 3) {
    moving = &points[2];
    if (angleKind == kThreePoint) {
      if (flags & kEditShift) p = ConstrainPerpendicular(points[0], points[1], p);
      else if (flags & kEditCtrl) p = ConstrainToLine(points[0], points[1], p);
    }
  } else if (pointCount == 4 && angleKind == kFourPoint) {
    moving = &point4;
    if (flags & kEditCtrl) p.setY(points[2].y());
    else if (flags & kEditShift) p.setX(points[2].x());
  }
  // An unmoved pointer sends no change notice.
  if (!moving || *moving == p) return;
  *moving = p;
  Changed(flags);
}

bool Angle::AddCreationPoint(QPoint p, uint32_t flags) {
  // Fixes the point being dragged and adds the next one. In the four-point form the third point
  // starts the second line, so it is free of constraints. False means that no further point can be
  // added.
  if (pointCount == 2) {
    if (angleKind == kThreePoint) {
      if (flags & kEditShift) p = ConstrainPerpendicular(points[0], points[1], p);
      else if (flags & kEditCtrl) p = ConstrainToLine(points[0], points[1], p);
    }
    points[2] = p;
    pointCount = 3;
    Changed(flags);
    return true;
  }
  if (pointCount == 3 && angleKind == kFourPoint) {
    if (flags & kEditShift) p.setX(points[2].x());
    else if (flags & kEditCtrl) p.setY(points[2].y());
    point4 = p;
    pointCount = 4;
    Changed(flags);
    return true;
  }
  return false;
}

// ---- handles and moves ----

bool Angle::GetHandlePoint(int i, QPointF& out) const {
  // Handles count from 1, and handle 4 is point4; unplaced points have no handle.
  if (i < 1 || i > pointCount) return false;
  out = i <= 3 ? QPointF(points[i - 1]) : QPointF(point4);
  return true;
}

void Angle::MoveHandle(int i, int x, int y, uint32_t flags) {
  const MRect img = ImageRect();
  // std::clamp requires low <= high, so the upper bounds are raised for an image rectangle that is
  // empty or reversed.
  const QPoint p(std::clamp(x, img.left, std::max(img.left, img.right)), std::clamp(y, img.top, std::max(img.top, img.bottom)));
  QPoint& target = i >= 1 && i <= 3 ? points[i - 1] : point4;
  if (target == p) return;
  target = p;
  Changed(flags);
}

bool Angle::CanMoveBy(QPoint& delta) const {
  const MRect img = ImageRect();
  const std::vector<QPoint> placed = Placed();
  // An object that already reaches outside the image moves without limits; clamping would
  // otherwise hold it there or make it jump.
  for (const QPoint& q : placed)
    if (q.x() < img.left || q.x() > img.right || q.y() < img.top || q.y() > img.bottom) return true;
  int dx = delta.x(), dy = delta.y();
  for (const QPoint& q : placed) {
    // Each range contains 0, so a later clamp can only bring the step nearer to 0 and keeps the
    // earlier points inside. Example: with an image of 0..100 and points at 40 and 90, a step of
    // 20 becomes 10.
    dx = std::clamp(dx, img.left - q.x(), img.right - q.x());
    dy = std::clamp(dy, img.top - q.y(), img.bottom - q.y());
  }
  delta = QPoint(dx, dy);
  return !delta.isNull();
}

void Angle::MoveBy(int dx, int dy, uint32_t flags) {
  if (dx == 0 && dy == 0) return;
  QPoint d(dx, dy);
  if (!CanMoveBy(d)) return;
  // Moves the third slot even when it is unplaced; AddCreationPoint overwrites it later. point4
  // moves only once it is placed.
  for (QPoint& q : points) q += d;
  if (angleKind == kFourPoint && pointCount >= 4) point4 += d;
  Changed(flags);
}

// Moves one line of the four-point form; `part` is the index that HitTestSegment returns. The step
// is applied as given, without the image limit of MoveBy.
void Angle::MovePart(int dx, int dy, int part, uint32_t flags) {
  if (angleKind != kFourPoint || (dx == 0 && dy == 0)) return;
  const QPoint d(dx, dy);
  if (part == 0 && pointCount >= 2) points[0] += d, points[1] += d;
  else if (part == 1 && pointCount >= 4) points[2] += d, point4 += d;
  else return;
  Changed(flags);
}

// Subtracts, because the origin of the coordinates moves by (dx, dy): with (10, 10) a point at
// (50, 40) becomes (40, 30). No change notice is sent from here.
void Angle::Translate(int dx, int dy) {
  for (QPoint& q : points) q -= QPoint(dx, dy);
  if (angleKind == kFourPoint && pointCount >= 4) point4 -= QPoint(dx, dy);
  Mobj::Translate(dx, dy);
}

// ---- hit tests ----

bool Angle::HitTest(QPoint p) const {
  if (!IsComplete()) return false;
  const auto seg = [&](QPoint a, QPoint b) { return HitTestLine(a.x(), a.y(), b.x(), b.y(), p); };
  // Only the segments between placed points react, not the marker or the dotted extensions.
  if (angleKind == kThreePoint) return seg(points[0], points[1]) || seg(points[1], points[2]);
  return seg(points[0], points[1]) || seg(points[2], point4);
}

int Angle::HitTestSegment(QPoint p) const {
  if (angleKind != kFourPoint || !IsComplete()) return -1;
  if (HitTestLine(points[0].x(), points[0].y(), points[1].x(), points[1].y(), p)) return 0;
  if (HitTestLine(points[2].x(), points[2].y(), point4.x(), point4.y(), p)) return 1;
  return -1;
}

bool Angle::IsInsideRect(const MRect& r) const {
  if (pointCount < 0 || pointCount > (angleKind == kFourPoint ? 4 : 3)) return false;
  // A rectangle dragged up or to the left has its sides swapped, so it is put in order first.
  // Points on the edge count as inside.
  const MRect n = r.Normalized();
  for (const QPoint& q : Placed())
    if (q.x() < n.left || q.x() > n.right || q.y() < n.top || q.y() > n.bottom) return false;
  return true;
}

// ---- records ----

bool Angle::Serialize(RecordWriter& out, int dx, int dy) const {
  // After the base part come the kind, three points, then point4 and the arrow for the four-point
  // form only, and last the marker byte with three zero bytes. Deserialize reads this same order
  // from version 20 on, so both must change together.
  WriteBase(out, dx, dy);
  out.U8(angleKind);
  for (const QPoint& q : points) out.I32(q.x() - dx), out.I32(q.y() - dy);
  if (angleKind == kFourPoint) {
    out.I32(point4.x() - dx), out.I32(point4.y() - dy);
    out.U8(arrow);
  }
  out.U8(uint8_t(markerFlags));
  out.Zeros(3);
  return out.ok();
}

bool Angle::Deserialize(RecordReader& in, int version) {
  // Taken before ReadBase consumes the data. The 8 bytes added stand for the part of the record
  // that lies before the reader's position.
  const uint64_t recordSize = uint64_t(in.remaining()) + 8;
  if (!ReadBase(in, version)) return false;
  const auto readPoint = [&](QPoint& q) {
    int32_t x = 0, y = 0;
    in.I32(x), in.I32(y);
    q = QPoint(x, y);
  };
  uint8_t marker[4] = {};
  if (version >= 20) {
    in.U8(angleKind);
    if (angleKind > kFourPoint) return false;
    for (QPoint& q : points) readPoint(q);
    if (angleKind == kFourPoint) {
      readPoint(point4);
      in.U8(arrow);
    }
    in.Bytes(marker, 4);
  } else {
    for (QPoint& q : points) readPoint(q);
    // Records before version 20 store no kind, so the length decides. In version 19 a three-point
    // record has 206 + 24 + 4 = 234 bytes, and any other length is read as four points.
    const uint64_t three = RootRecordSize(version) + 24 + (version == 19 ? 4 : 0);
    angleKind = recordSize == three ? kThreePoint : kFourPoint;
    if (angleKind == kFourPoint) {
      readPoint(point4);
      // The arrow is stored from version 12 on and the marker from version 19 on; older records
      // keep the arrow they were constructed with and get no marker.
      if (version >= 12) in.U8(arrow);
    }
    if (version == 19) in.Bytes(marker, 4);
  }
  if (!in.ok()) return false;
  arrow = std::min<uint8_t>(arrow, 2);
  markerFlags = marker[0];
  // Records hold finished objects, so the count is set to the full number for the kind.
  pointCount = angleKind == kFourPoint ? 4 : 3;
  return true;
}

// ---- quantities ----

bool Angle::GetAngle(double& v) const {
  if (angleKind == kThreePoint && pointCount == 3) {
    v = AngleAtVertex(points[0], points[1], points[2]);
    return true;
  }
  if (angleKind == kFourPoint && pointCount == 4) {
    // Measures between the drawing directions of the two lines, from 0 to pi, so drawing one line
    // the other way gives the supplement. Example: directions (10, 0) and (-5, 5) give 135
    // degrees. A line of no length gives 0, and the clamp keeps rounding errors from pushing acos
    // out of its range.
    const QPointF l = points[1] - points[0], m = point4 - points[2];
    const double f = std::hypot(l.x(), l.y()) * std::hypot(m.x(), m.y());
    v = f < kAngleEps23 ? 0 : std::acos(std::clamp((l.x() * m.x() + l.y() * m.y()) / f, -1.0, 1.0));
    return true;
  }
  return false;
}

int Angle::GetEndPoints(std::vector<QPointF>& out) const {
  const double k = PixelsPerUnit();
  out.clear();
  for (const QPoint& q : Placed()) out.push_back(QPointF(q) / k);
  return int(out.size());
}

bool Angle::GetFirstPoint(QPointF& p) const {
  if (angleKind != kThreePoint || pointCount != 3) return false;
  return p = QPointF(points[0]) / PixelsPerUnit(), true;
}

bool Angle::GetSecondPoint(QPointF& p) const {
  if (angleKind != kThreePoint || pointCount != 3) return false;
  // The far end of the second arm, not points[1], which is the vertex.
  return p = QPointF(points[2]) / PixelsPerUnit(), true;
}

bool Angle::GetCenter(QPointF& p) const {
  if (angleKind != kThreePoint || pointCount != 3) return false;
  const double k = PixelsPerUnit();
  // Mean of the three points. The first term is a double, so the sum can't overflow int.
  p = QPointF((double(points[0].x()) + points[1].x() + points[2].x()) / (3 * k),
              (double(points[0].y()) + points[1].y() + points[2].y()) / (3 * k));
  return true;
}

// ---- labels ----

int Angle::GetLabelAnchor(QPoint& out) const {
  int num, den;
  Zoom(num, den);
  const auto zoomed = [&](QPoint q) {
    // The label offset is in image pixels, hence it is added before zooming; the 64-bit sum avoids
    // overflow.
    out = QPoint(MulDiv(int64_t(q.x()) + labelOffset.x(), num, den), MulDiv(int64_t(q.y()) + labelOffset.y(), num, den));
  };
  if (angleKind == kThreePoint && pointCount >= 3) {
    // A three-point angle carries its label at the vertex.
    zoomed(points[1]);
    return kLabelBelowRight;
  }
  if (angleKind == kFourPoint && pointCount == 4) {
    QPointF x;
    // Parallel lines have no crossing, so the label goes to the first point.
    if (!Intersection(x)) {
      zoomed(points[0]);
      return kLabelAboveRight;
    }
    const MRect img = ImageRect();
    if (x.x() >= img.left && x.x() <= img.right && x.y() >= img.top && x.y() <= img.bottom) {
      out = QPoint(int((x.x() + labelOffset.x()) * num / den + 0.5), int((x.y() + labelOffset.y()) * num / den + 0.5));
      return kLabelAboveRight;
    }
    // With the crossing outside the image, the label goes to whichever end of the first line is
    // nearer to it.
    zoomed(Sq(points[0], x) <= Sq(points[1], x) ? points[0] : points[1]);
    return kLabelAboveRight;
  }
  return kNoLabel;
}

bool Angle::BuildLabelItems(QString& out) {
  QString t;
  // Bit 8 matches the position of "ids_angle" among the label item keys. The angle line comes
  // before the lines of the base class.
  if ((labelMix & (1u << 8)) && FormatAngle(t)) {
    AppendAngleUnitSuffix(t);
    AppendLabelLine(out, t, "ids_angle");
  }
  Mobj::BuildLabelItems(out);
  return !out.isEmpty();
}

// ---- drawing ----

void Angle::DrawMarker(QPainter& painter, QPointF v, QPointF u, QPointF w, double r, bool square, double start,
                       double end) const {
  if (square) {
    // a and b lie r along each arm, and c = a + b - v is the corner opposite the vertex, so two
    // strokes from c close the square.
    const QPointF a = PointTowards(v, u, r), b = PointTowards(v, w, r), c = a + b - v;
    painter.drawLine(c, a);
    painter.drawLine(c, b);
    return;
  }
  double sweep = (end - start) * 180 / kAnglePi;
  // Takes the shorter way round: from -170 to 170 degrees the raw sweep is 340, which becomes -20.
  if (std::fabs(sweep) > 180) sweep += sweep > 0 ? -360 : 360;
  QPainterPath path;
  const QRectF box(v.x() - r, v.y() - r, 2 * r, 2 * r);
  // Qt's arc angles run counter-clockwise on the screen, as the marker's do.
  path.arcMoveTo(box, start * 180 / kAnglePi);
  path.arcTo(box, start * 180 / kAnglePi, sweep);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

namespace {

// The crossing of the lines (p0, p1) and (p2, p3) in view pixels, as the drawing finds it; false
// for parallel lines.
bool AngleViewCrossing(QPointF p0, QPointF p1, QPointF p2, QPointF p3, QPointF& x) {
  // Determinant of the two line equations, zero for parallel lines; the negated comparison also
  // refuses NaN. Example: (0,0)-(10,0) and (5,-5)-(5,5) give a = -100, p = 0, q = 50 and the
  // crossing (5, 0).
  const double a = (p2.y() - p3.y()) * (p1.x() - p0.x()) - (p3.x() - p2.x()) * (p0.y() - p1.y());
  if (!(std::fabs(a) > kAngleEps52)) return false;
  const double p = p0.x() * (p1.y() - p0.y()) - p0.y() * (p1.x() - p0.x());
  const double q = p2.x() * (p3.y() - p2.y()) - (p3.x() - p2.x()) * p2.y();
  x = QPointF(float((p * (p3.x() - p2.x()) - q * (p1.x() - p0.x())) / a),
              float((q * (p0.y() - p1.y()) - p * (p2.y() - p3.y())) / a));
  return true;
}

}  // namespace

QRect Angle::GetPaintBounds() const {
  if (pointCount < 2) return {};
  int num, den;
  Zoom(num, den);
  const auto view = [&](QPoint q) { return QPointF(double(q.x()) * num / den, double(q.y()) * num / den); };
  // The same radius as in Draw. The area returned has to cover whatever Draw paints, or traces
  // stay on the screen after a move.
  const double r = MulDiv(logpen.lopnWidth.x, num, den) + ANGLE_MARKER_RADIUS;
  PaintExtent e;
  const auto addMarker = [&](QPointF c) { e.Add(c - QPointF(r, r)), e.Add(c + QPointF(r, r)); };
  e.Add(view(points[0])), e.Add(view(points[1]));
  if (angleKind == kThreePoint) {
    if (pointCount == 3) e.Add(view(points[2])), addMarker(view(points[1]));
  } else if (pointCount == 4) {
    // The second line shows once its second point is placed.
    e.Add(view(points[2])), e.Add(view(point4));
    // The extensions and the marker reach the crossing when it lies in the image.
    const MRect img = ImageRect();
    const QRectF imgView(view(QPoint(img.left, img.top)), view(QPoint(img.right, img.bottom)));
    QPointF x;
    // A distant crossing is clamped to the image, which keeps the area bounded; Draw paints
    // nothing at such a crossing, so this only makes the area larger than needed. Infinite or NaN
    // results are left out.
    if (AngleViewCrossing(view(points[0]), view(points[1]), view(points[2]), view(point4), x) && std::isfinite(x.x()) &&
        std::isfinite(x.y()))
      addMarker(QPointF(std::clamp(x.x(), imgView.left(), std::max(imgView.left(), imgView.right())),
                        std::clamp(x.y(), imgView.top(), std::max(imgView.top(), imgView.bottom()))));
  }
  // Arrow heads reach 16 pixels back along their line and 8 to each side.
  return e.Grown(PenMargin(logpen.lopnWidth.x) + (angleKind == kFourPoint && arrow != 0 ? 17 : 0));
}

void Angle::Draw(QPainter& painter, bool output) {
  if (pointCount < 2) return;
  int num, den;
  Zoom(num, den);
  const auto view = [&](QPoint q) { return QPointF(double(q.x()) * num / den, double(q.y()) * num / den); };
  const QPen pen = CreateZoomedPen();
  const QPen dotted = ZoomedDottedPen(logpen, num, den);
  const double r = MulDiv(logpen.lopnWidth.x, num, den) + ANGLE_MARKER_RADIUS;
  double angle = 0;
  // GetAngle fails until the points are all placed, so no marker shows before that. Angles under
  // 10 degrees get none either.
  const bool marker = (markerFlags & 1) && GetAngle(angle) && angle >= kMarkerMinimum;
  const bool square = marker && PrintsAsRightAngle(angle);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(pen);
  if (angleKind == kThreePoint) {
    painter.drawLine(view(points[0]), view(points[1]));
    if (pointCount == 3) {
      painter.drawLine(view(points[1]), view(points[2]));
      const QPointF v = view(points[1]), u = view(points[0]), w = view(points[2]);
      // Squared lengths are compared to save the roots: each arm must be at least 2r long. With r
      // = 14 that means 28 pixels, or 784 squared.
      if (marker && Sq(u, v) >= 4 * r * r && Sq(w, v) >= 4 * r * r)
        DrawMarker(painter, v, u, w, r, square, DirectionFrom(w, v), DirectionFrom(u, v));
    }
  } else {
    // The arrow lines are drawn between whole pixels, while the crossing and marker below use the
    // unrounded points.
    const auto toPoint = [&](QPoint q) { return view(q).toPoint(); };
    DrawArrowLine(painter, toPoint(points[0]), toPoint(points[1]), 0, arrow, pen, pen);
    if (pointCount == 4) {
      DrawArrowLine(painter, toPoint(points[2]), toPoint(point4), 0, arrow, pen, pen);
      const QPointF p0 = view(points[0]), p1 = view(points[1]), p2 = view(points[2]), p3 = view(point4);
      const MRect img = ImageRect();
      const QRectF imgView(view(QPoint(img.left, img.top)), view(QPoint(img.right, img.bottom)));
      QPointF x;
      if (AngleViewCrossing(p0, p1, p2, p3, x)) {
        const bool inside = std::isfinite(x.x()) && std::isfinite(x.y()) && x.x() >= imgView.left() &&
                            x.x() <= imgView.right() && x.y() >= imgView.top() && x.y() <= imgView.bottom();
        if (inside) {
          // Each line whose segment misses X is extended, dotted, from its nearer end.
          const auto extension = [&](QPointF s, QPointF e) {
            // One axis is enough to test whether the crossing lies within the segment: x, or y
            // when the line is vertical.
            const bool vertical = std::fabs(s.x() - e.x()) < kAngleEps52;
            const double lo = vertical ? std::min(s.y(), e.y()) : std::min(s.x(), e.x());
            const double hi = vertical ? std::max(s.y(), e.y()) : std::max(s.x(), e.x());
            const double xv = vertical ? x.y() : x.x();
            if (xv >= lo && xv <= hi) return 0;
            const bool fromEnd = Sq(e, x) <= Sq(s, x);
            painter.setPen(dotted);
            painter.drawLine(fromEnd ? e : s, x);
            // The result records the side: 1 when the crossing lies beyond the segment's end, -1
            // before its start, 0 on the segment. The choice of marker below builds on these
            // signs.
            return fromEnd ? 1 : -1;
          };
          const int t = extension(p0, p1), u = extension(p2, p3);
          // extension may have left the dotted pen set, so the marker's pen is always chosen anew:
          // dotted as soon as one line was extended.
          painter.setPen(t != 0 || u != 0 ? dotted : pen);
          const double d0 = Sq(x, p0), d1 = Sq(x, p1), d2 = Sq(x, p2), d3 = Sq(x, p3), fit = 4 * r * r;
          if (marker && square) {
            // On an extended line both ends lie on the same side of the crossing, so either gives
            // the direction. Otherwise the longer side is taken, as it has more room for the
            // square.
            const QPointF arm1 = t != 0 ? p0 : (d0 >= d1 ? p0 : p1);
            const QPointF arm2 = u != 0 ? p2 : (d2 >= d3 ? p2 : p3);
            if (fit <= std::max(d0, d1) && fit <= std::max(d2, d3)) DrawMarker(painter, x, arm1, arm2, r, true, 0, 0);
          } else if (marker) {
            // Back directions point from each line's end to its start, fore directions from start
            // to end. Pairing back with back or fore with fore makes the arc span the angle that
            // GetAngle reports.
            const double backStart = DirectionFrom(p2, p3), backEnd = DirectionFrom(p0, p1);
            const double foreStart = DirectionFrom(p3, p2), foreEnd = DirectionFrom(p1, p0);
            int arc = 0;  // 1 backward, 2 forward
            // With a crossing beyond an end the drawn parts lie backwards from it, so the back arc
            // is used if both starts are far enough away. The next case has one line lying
            // backwards and the other forwards, where neither arc would fit between them.
            if (t + u > 0) arc = fit <= std::min(d0, d2) ? 1 : 0;
            else if (t * u == -1) arc = 0;
            else if (t == -1 || u == -1) arc = fit <= std::min(d1, d3) ? 2 : 0;
            else {
              // Both segments contain the crossing, so the side whose shorter arm is longer wins.
              // With d0 = 100, d2 = 400, d1 = 900 and d3 = 625, f is 100 and e 625: a fit of 400
              // gives the forward arc, a fit of 784 none.
              const double f = std::min(d0, d2), e = std::min(d1, d3);
              arc = fit > std::max(f, e) ? 0 : (f < e ? 2 : 1);
            }
            // Directions of the lines' vectors, taken from the origin.
            if (arc == 1) DrawMarker(painter, x, {}, {}, r, false, backStart, backEnd);
            if (arc == 2) DrawMarker(painter, x, {}, {}, r, false, foreStart, foreEnd);
          }
        }
      }
    }
  }
  // Restored before the label, so that the marker's pen and brush don't carry over into it.
  painter.restore();
  DrawLabel(painter, output);
}

// ---- property rows ----

bool Angle::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  // The flag bits can be combined: 1 gives the editable settings, 4 the measured values and 2 the
  // key points. Rows 25 and 35 are the ids that ApplyProperty handles.
  if (flag & 1) {
    AddNameRow(rows);
    AddLabelItemsRow(rows);
    AddLabelColourRow(rows);
    AddPenRows(rows, angleKind == kFourPoint ? measureDefaults.ANGLE4P.logpen.lopnColor : measureDefaults.ANGLE.logpen.lopnColor);
    if (angleKind == kFourPoint) rows.AddRangedValue(25, arrow, 0, 2);
    rows.AddValue(35, markerFlags & 1);
  }
  if (flag & 4) {
    AddAngleRows(rows);
    if (angleKind == kFourPoint && IsComplete()) {
      QPointF x;
      const MRect img = ImageRect();
      // A crossing outside the image is listed as not available, in line with Draw, which shows
      // neither marker nor extension for it.
      if (Intersection(x) && x.x() >= img.left && x.x() <= img.right && x.y() >= img.top && x.y() <= img.bottom)
        AddPointRowF(rows, LoText("ids_intersection"), x);
      else
        rows.AddNamedText(LoText("ids_intersection"), LoText("ids_na"), kValuePointF);
    }
    Mobj::FillPropertyRows(rows, 4);
  }
  if (flag & 2) {
    // Listed in placing order and numbered from 1 for display, while SetKeyPoint counts from 0.
    const std::vector<QPoint> placed = Placed();
    for (size_t i = 0; i < placed.size(); ++i)
      rows.AddKeyPoint(LoText("ids_pointname").replace("%d", QString::number(int(i + 1))), placed[i]);
  }
  return true;
}

bool Angle::ApplyProperty(const PropertyRow& row) {
  if (ApplyLabelItems(row) || ApplyLabelColour(row) || ApplyPenRow(row)) return true;
  if (row.id == 25) {
    // Clamped while still 64 bits wide, so a large value can't wrap round when cut to a byte.
    const uint8_t v = uint8_t(std::clamp<int64_t>(row.value, 0, 2));
    if (v == arrow) return false;
    arrow = v;
  } else if (row.id == 35) {
    // Changes bit 0 only and keeps the other marker bits, which Serialize writes back within the
    // low byte.
    const uint32_t v = row.value ? (markerFlags | 1) : (markerFlags & ~1u);
    if (v == markerFlags) return false;
    markerFlags = v;
  } else {
    return false;
  }
  // Reached only after a real change; an unchanged value or an unknown id has already returned
  // false.
  PropertyChanged();
  return true;
}

bool Angle::SetKeyPoint(int index, const PropertyRow& row, int axis) {
  (void)axis;
  if (index < 0 || index > 3) return false;
  // Index 3 is point4, the same order as Placed. The point is taken whole from the row, so the
  // axis isn't needed.
  QPoint& target = index < 3 ? points[index] : point4;
  if (target == row.point) return false;
  target = row.point;
  if (owner) owner->OnObjectChanged(this);
  OnGeometryChanged(false, true);
  return true;
}

void Angle::GetDescriptor(core::MobjDescriptor& out) const {
  // A kind of -1 marks an unfinished object, whose remaining fields are left untouched. For a
  // finished one the kind is set after the base call, so that the value here stands.
  out.kind = -1;
  if (!IsComplete()) return;
  Mobj::GetDescriptor(out);
  out.kind = 1;
  const std::vector<QPoint> placed = Placed();
  out.points.assign(placed.begin(), placed.end());
}
