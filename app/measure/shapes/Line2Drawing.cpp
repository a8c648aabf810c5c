// Two-line constructions on the screen and in the Properties pane: main lines, measurement lines,
// distance markers with their extensions, list segments, part labels, and the rows with their
// appliers.
#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/LabelValues.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/Line2Object.h"
#include "platform/lokyra/Lokyra.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Tolerance under which two x values count as equal. Ends at whole pixels differ by 0 or at least
// 1, so for them this is plain equality.
constexpr double kLine2DrawAxis = 2.220446049250313e-16;  // 2^-52

// Stands in for a value whose getter fails or whose result is not finite.
QString Line2Na() { return LoText("ids_na"); }

// `e` lies beyond the segment (a, b): along x, or along y for a vertical segment.
bool Line2OutsideSegment(QPointF e, QPointF a, QPointF b) {
  // A vertical segment has no extent in x, so y has to decide. One coordinate is enough because
  // the callers pass points on the segment's own line: for (5,0) to (5,10), the point (5,12) is
  // beyond it.
  if (std::fabs(a.x() - b.x()) < kLine2DrawAxis) return e.y() < std::min(a.y(), b.y()) || e.y() > std::max(a.y(), b.y());
  return e.x() < std::min(a.x(), b.x()) || e.x() > std::max(a.x(), b.x());
}

// Compares squared distances, which order the ends the same way without a root. A tie goes to `a`.
QPointF Line2NearerEnd(QPointF e, QPointF a, QPointF b) {
  const auto d2 = [&](QPointF p) { return (p.x() - e.x()) * (p.x() - e.x()) + (p.y() - e.y()) * (p.y() - e.y()); };
  return d2(b) < d2(a) ? b : a;
}

// The profile degree and the flatness ratio of two lengths.
bool Line2ProfileDegree(double a, double b, double& v) {
  // The difference in percent of the longer length, so the order of the arguments does not matter:
  // 80 and 100 give 20. Two zero lengths give 0/0, which the finiteness test turns into false; `v`
  // is written even then.
  const double hi = std::max(a, b), lo = std::min(a, b);
  v = (hi - lo) * 100 / hi;
  return std::isfinite(v);
}

}  // namespace

// Works in image pixels and scales at the moment of drawing. Main lines use the object's pen;
// measurement lines and markers use the second pen and depend on blogpenx. GetPaintBounds repeats
// this geometry, so a line added here needs its end points added there too.
void Line2::Draw(QPainter& painter, bool output) {
  if (!ValidSubtype()) return;
  int num, den;
  Zoom(num, den);
  const double z = double(num) / den;
  // Applied last, after projections and midpoints, so the geometry does not depend on the zoom. At
  // zoom 2/1 the point (10,5) is drawn at (20,10).
  const auto view = [&](QPointF p) { return QPointF(p.x() * z, p.y() * z); };
  const QPen pen = CreateZoomedPen();
  LOGPEN px = logpenx;
  const QPen penx = ZoomedPenFromLogpen(px, num, den);
  // A copy, so the stored pen keeps its style. It serves the base extension of kParallel3 further
  // down.
  LOGPEN dotted = logpen;
  dotted.lopnStyle = 2;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  const auto line = [&](const QPen& p, QPointF a, QPointF b) {
    painter.setPen(p);
    painter.drawLine(view(a), view(b));
  };
  // Bridges the gap between a segment and a point on its line, from the nearer end. For a segment
  // from x = 0 to 10, a point at 14 gives a line from 10 to 14 and a point at 7 gives nothing.
  const auto extension = [&](const QPen& p, QPointF end, QPointF a, QPointF b) {
    if (Line2OutsideSegment(end, a, b)) line(p, Line2NearerEnd(end, a, b), end);
  };
  // 1. Main lines.
  if (IsList()) {
    // The first two list points are the base line; the further points are measured against it, so
    // nothing is drawn before both exist.
    if (pointList.size() >= 2) {
      line(pen, pointList[0], pointList[1]);
      for (size_t i = 2; i < pointList.size(); ++i) {
        if (subtype == kParallelAny) {
          // Shifting both base ends by q - m puts the middle of the copy on the placed point. Base
          // (0,0) to (10,0) with q = (4,6) has m = (5,0) and shift (-1,6), giving (-1,6) to (9,6).
          const QPointF m = (QPointF(pointList[0]) + QPointF(pointList[1])) / 2, q = pointList[i];
          line(pen, QPointF(pointList[0]) + q - m, QPointF(pointList[1]) + q - m);
        } else {
          // With the base's first point as the reference, the parallel is the base line itself, so
          // this draws the perpendicular from the point to its foot on the base.
          line(pen, pointList[i], ProjectOntoParallel(pointList[i], pointList[0], pointList[0], pointList[1]));
        }
      }
    }
  } else if (subtype == kParallel4) {
    // The first pair is drawn even while its second point is still missing. Later an unpaired
    // point is left out: five points give 5 / 2 = 2 lines.
    for (int k = 0; k < std::max(1, pointCount / 2); ++k) line(pen, points[2 * k], points[2 * k + 1]);
  } else if (subtype == kParallel3) {
    line(pen, points[0], points[1]);
    if (pointCount == 3) {
      const QPointF m = (QPointF(points[0]) + QPointF(points[1])) / 2, q = points[2];
      line(pen, QPointF(points[0]) + q - m, QPointF(points[1]) + q - m);
    }
  } else {
    line(pen, points[0], points[1]);
    // A second line needs both of its points. kVertical3 also draws it with three points counted,
    // because points[3] then holds the foot; equal points would give a line of no length.
    if (pointCount == 4) line(pen, points[2], points[3]);
    else if (subtype == kVertical3 && pointCount == 3 && points[2] != points[3]) line(pen, points[2], points[3]);
  }
  // 2. Measurement lines.
  if (blogpenx) {
    QPointF a0, a1, b0, b1;
    if (subtype == kParallel4) {
      if (pointCount > 3) {
        // Tells which ends of the two lines belong together. The middle line joins the midpoints
        // of the paired ends: (0,0)-(10,0) and (0,4)-(10,4), paired straight, give (0,2)-(10,2).
        // Joining the wrong ends would make it cross between the lines.
        const bool straight = PairEndpoints(points[0], points[1], points[2], points[3]);
        line(penx, (QPointF(points[0]) + QPointF(straight ? points[2] : points[3])) / 2,
             (QPointF(points[1]) + QPointF(straight ? points[3] : points[2])) / 2);
      }
      if (MidLines(a0, a1, b0, b1)) line(penx, b0, b1);
    } else if (subtype == kVertical4 && pointCount == 4) {
      // Copied to floating point so that the slope below is not an integer division.
      const QPointF p0 = points[0], p1 = points[1], p2 = points[2];
      QPointF f;
      // Lines parallel to an axis are solved directly, since the slope formula would divide by
      // zero in the slope or in its inverse.
      if (p0.x() == p1.x()) f = QPointF(p0.x(), p2.y());
      else if (p0.y() == p1.y()) f = QPointF(p2.x(), p0.y());
      else {
        const double s = (p1.y() - p0.y()) / (p1.x() - p0.x());
        // Intersects the first line, of slope s, with the perpendicular through p2, of slope -1/s.
        // For p0 = (0,0), p1 = (10,10), p2 = (8,2): s = 1 and x = (8 + 2 - 0) / 2 = 5, so the
        // lines meet at (5,5).
        const double x = (p2.x() / s + p2.y() - (p0.y() - p0.x() * s)) / (1 / s + s);
        f = QPointF(x, p0.y() + (x - p0.x()) * s);
      }
      // The crossing may lie beyond either line, so both are extended to it independently.
      extension(penx, f, points[0], points[1]);
      extension(penx, f, points[2], points[3]);
    } else if (subtype == kVertical3 && (pointCount == 4 || (pointCount == 3 && points[2] != points[3]))) {
      extension(penx, points[3], points[0], points[1]);
      // The base copy through the third point.
      const double half = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y()) / 2;
      const QPointF c = points[2];
      if (points[0].x() == points[1].x()) {
        // Integer halving drops the odd half pixel: a base from y = 10 to 25 gives 7. The sign of
        // h does not matter because both directions are drawn.
        const int h = (points[1].y() - points[0].y()) / 2;
        line(penx, c, c + QPointF(0, h)), line(penx, c, c - QPointF(0, h));
      } else if (points[0].y() == points[1].y()) {
        const int h = (points[1].x() - points[0].x()) / 2;
        line(penx, c, c + QPointF(h, 0)), line(penx, c, c - QPointF(h, 0));
      } else if (half > 0) {
        // Splits half the base length along its slope. For a base (0,0) to (6,8), half is 5 and s
        // is 4/3, so dx = 5 / (5/3) = 3 and dy = 4.
        const double s = double(points[1].y() - points[0].y()) / (points[1].x() - points[0].x());
        const double dx = half / std::sqrt(1 + s * s);
        line(penx, c, c + QPointF(dx, dx * s)), line(penx, c, c - QPointF(dx, dx * s));
      }
    }
  }
  // 3. Distance markers and list segments.
  QPointF s, e;
  bool shifted = false;
  double dist = 0;
  // The distance is fetched here just as a condition: without one no marker is drawn, and s and e
  // are not used.
  if (blogpenx && (subtype == kParallel2 || subtype == kParallel4) && GetDistance(dist) && Marker(s, e, shifted)) {
    line(penx, s, e);
    if (subtype == kParallel2) extension(penx, e, points[2], points[3]);
    QPointF a0, a1, b0, b1;
    if (subtype == kParallel4 && MidLines(a0, a1, b0, b1)) extension(penx, e, b0, b1);
    // A shifted marker can start beyond the first line too, so its start then needs the same
    // extension as its end.
    if (shifted) {
      if (subtype == kParallel2) extension(penx, s, points[0], points[1]);
      else if (MidLines(a0, a1, b0, b1)) extension(penx, s, a0, a1);
    }
  } else if (subtype == kParallel3 && pointCount == 3) {
    // Drawn with the main pen and outside the blogpenx test, so kParallel3 shows its distance line
    // whatever that setting is.
    const QPoint foot = ProjectOntoParallel(points[2], points[0], points[0], points[1]);
    line(pen, points[2], foot);
    extension(ZoomedDottedPen(dotted, num, den), foot, points[0], points[1]);
  }
  if (IsList() && (blogpenx || (labelMix & (1u << 20)))) {
    for (size_t i = 2; i < pointList.size(); ++i) {
      double len = 0;
      // Segment numbers start at 0 while the measured points start at index 2, hence i - 2. A
      // segment without a length is skipped.
      if (!GetSegmentLength(int(i) - 2, len)) continue;
      QPointF a, b;
      SegmentReference(int(i) - 2, a, b);
      const QPointF q = pointList[i];
      // The projection takes whole pixels, so the reference point is rounded first.
      const QPoint foot = ProjectOntoParallel(pointList[i], QPoint(int(std::lround(a.x())), int(std::lround(a.y()))),
                                              pointList[0], pointList[1]);
      if (blogpenx) {
        extension(penx, foot, a, b);
        // kVerticalAny already has its perpendicular from the main lines; kParallelAny needs the
        // link from the point to its reference here.
        if (subtype == kParallelAny) line(penx, q, foot);
      }
    }
  }
  painter.restore();
  // Drawn after the restore, so the label does not inherit the pen, brush or antialiasing set
  // above.
  DrawLabel(painter, output);
}

// Collects the end points that Draw can use and grows the result by the pen margin. Conditions of
// Draw such as blogpenx are not repeated, so the bounds may be larger than the drawing.
QRect Line2::GetPaintBounds() const {
  if (!ValidSubtype()) return {};
  int num, den;
  Zoom(num, den);
  const double z = double(num) / den;
  PaintExtent e;
  const auto add = [&](QPointF p) { e.AddImage(p, z); };
  // Every point a line of the drawing starts or ends at: the defining points, the parallels,
  // feet, markers and base copies made of them.
  // The main lines: the first pair, then the second of a finished pair of lines (VERTICAL3: the
  // third point and its foot), the pairs of PARALLEL4 placed so far.
  const bool foot3 = subtype == kVertical3 && pointCount >= 3;
  // For kVertical3 the foot in points[3] counts as soon as the third point is placed.
  int n = pointCount == 4 || foot3 ? 4 : 2;
  // Rounds down to whole pairs, with at least the first one: 1 gives 2, 5 gives 4, 8 gives 8.
  if (subtype == kParallel4) n = std::clamp(pointCount / 2 * 2, 2, 8);
  if (IsList()) {
    for (const QPoint& p : pointList) add(p);
    if (pointList.size() >= 2) {
      const QPointF m = (QPointF(pointList[0]) + QPointF(pointList[1])) / 2;
      for (size_t i = 2; i < pointList.size(); ++i) {
        const QPointF q = pointList[i];
        // Adds the ends of the parallel copy as well as the foot for both list kinds, although a
        // given kind draws one of them as its main line.
        add(QPointF(pointList[0]) + q - m), add(QPointF(pointList[1]) + q - m);
        add(ProjectOntoParallel(pointList[i], pointList[0], pointList[0], pointList[1]));
        QPointF a, b;
        SegmentReference(int(i) - 2, a, b);
        add(a), add(b);
        add(ProjectOntoParallel(pointList[i], QPoint(int(std::lround(a.x())), int(std::lround(a.y()))), pointList[0],
                                pointList[1]));
      }
    }
  } else {
    for (int k = 0; k < n; ++k) add(points[k]);
  }
  if (subtype == kParallel3 && pointCount == 3) {
    const QPointF m = (QPointF(points[0]) + QPointF(points[1])) / 2, q = points[2];
    add(QPointF(points[0]) + q - m), add(QPointF(points[1]) + q - m);
    add(ProjectOntoParallel(points[2], points[0], points[0], points[1]));
  }
  QPointF s, t;
  bool shifted = false;
  if (Marker(s, t, shifted)) add(s), add(t);
  // Same foot as in Draw; the two calculations have to stay in step.
  if (subtype == kVertical4 && pointCount == 4) {
    const QPointF p0 = points[0], p1 = points[1], p2 = points[2];
    if (p0.x() == p1.x()) add(QPointF(p0.x(), p2.y()));
    else if (p0.y() == p1.y()) add(QPointF(p2.x(), p0.y()));
    else {
      const double sl = (p1.y() - p0.y()) / (p1.x() - p0.x());
      const double x = (p2.x() / sl + p2.y() - (p0.y() - p0.x() * sl)) / (1 / sl + sl);
      add(QPointF(x, p0.y() + (x - p0.x()) * sl));
    }
  }
  if (foot3) {
    // The base copy about the third point reaches half the base's length either way.
    const double half = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y()) / 2 + 1;
    const QPointF c = points[2];
    // A square of this half side contains the copy at whatever slope the base has, so the slope is
    // not needed here.
    add(c - QPointF(half, half)), add(c + QPointF(half, half));
  }
  // The wider pen decides, because the points above are not kept apart by the pen that draws them.
  return e.Grown(std::max(PenMargin(logpen.lopnWidth.x), PenMargin(logpenx.lopnWidth.x)));
}

void Line2::DrawLabel(QPainter& painter, bool output) {
  Mobj::DrawLabel(painter, output);
  // Segment labels of the lists, after the single label.
  if (IsList() && IsLabelShown() && (labelMix & (1u << 20))) {
    int num, den;
    Zoom(num, den);
    const bool cal = IsCalibrated();
    // DrawLabelText records the rectangle of the text it draws in labelRect. Without saving and
    // restoring it, the single label would be hit-tested at the last segment's text.
    const QRect keep = labelRect;
    for (size_t i = 2; i < pointList.size(); ++i) {
      double len = 0;
      if (!GetSegmentLength(int(i) - 2, len)) continue;
      QPointF anchor = pointList[i];
      if (subtype == kParallelAny) {
        QPointF a, b;
        SegmentReference(int(i) - 2, a, b);
        // For kParallelAny the text sits halfway between the point and its foot; for kVerticalAny
        // it stays at the placed point.
        anchor = (anchor + QPointF(ProjectOntoParallel(pointList[i], QPoint(int(a.x()), int(a.y())), pointList[0], pointList[1]))) / 2;
      }
      const QPoint at(MulDiv(int64_t(anchor.x()) + labelOffset.x(), num, den), MulDiv(int64_t(anchor.y()) + labelOffset.y(), num, den));
      DrawLabelText(painter, LabelLengthText(len, cal), at, kLabelRightCentred, output);
    }
    labelRect = keep;
  }
}

// ---- labels -------------------------------------------------------------------------------------

bool Line2::HasSingleLabel() const { return subtype == kProfileDegree || subtype == kFlatnessRatio || IsList(); }

// The thresholds are the points a kind needs before it has a value to show. A list needs its two
// base points and one measured point.
bool Line2::HasValueItems() const {
  switch (subtype) {
    case kParallel2: case kProfileDegree: case kFlatnessRatio: return pointCount > 3;
    case kVertical4: return pointCount > 1;
    case kVertical3: return pointCount > 2;
    case kParallel4: return pointCount > 7;
    case kParallel3: return pointCount == 3;
    default: return pointList.size() >= 3;
  }
}

// Gives an anchor to the kinds with a single label. The others return kNoLabel and leave `out`
// untouched; their texts come from DrawPartLabels. The label offset is added before the zoom is
// applied.
int Line2::GetLabelAnchor(QPoint& out) const {
  int num, den;
  Zoom(num, den);
  QPoint at;
  if ((subtype == kProfileDegree || subtype == kFlatnessRatio) && pointCount >= 1) at = points[0];
  else if (IsList() && !pointList.empty()) at = pointList[0];
  else return kNoLabel;
  out = QPoint(MulDiv(int64_t(at.x()) + labelOffset.x(), num, den), MulDiv(int64_t(at.y()) + labelOffset.y(), num, den));
  return kLabelAboveRight;
}

// Appends the object's own items first and the base class's after them. The result tells whether
// `out` holds text at the end, including text it had on entry.
bool Line2::BuildLabelItems(QString& out) {
  const bool cal = IsCalibrated();
  // The 64-bit one keeps the shift defined for item numbers above 31.
  const auto has = [&](int item) { return (labelMix & (uint64_t(1) << item)) != 0; };
  double a = 0, b = 0, v = 0;
  if (subtype == kProfileDegree && has(16) && GetPerimeter(a) && GetPerimeter2(b) && Line2ProfileDegree(a, b, v)) {
    QString t = FormatDecimal(v);
    if (measureDefaults.DrawSize_Unit) t += '%';
    AppendLabelLine(out, t, "ids_pdegree");
  }
  // First length over second, so order matters: 50 and 100 give 0.5. A zero second length is not
  // finite as a ratio, and the line is left out.
  if (subtype == kFlatnessRatio && has(18) && GetPerimeter(a) && GetPerimeter2(b) && std::isfinite(a / b))
    AppendLabelLine(out, FormatDecimal(a / b), "ids_fratio");
  if (IsList()) {
    if (has(2) && GetPerimeter(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_sheet5");
    if (has(21) && GetDistance(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_ttldistance");
    if (has(22) && GetAverageSegmentLength(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_avgdistance");
  }
  Mobj::BuildLabelItems(out);
  return !out.isEmpty();
}

void Line2::DrawPartLabels(QPainter* painter, bool output) {
  if (!painter) return;
  int num, den;
  Zoom(num, den);
  const bool cal = IsCalibrated();
  const QString name = GetName();
  const bool named = (labelMix & kNameItemBit) && !name.isEmpty();
  const auto at = [&](QPointF p) {
    return QPoint(MulDiv(int64_t(p.x()) + labelOffset.x(), num, den), MulDiv(int64_t(p.y()) + labelOffset.y(), num, den));
  };
  // The two-argument arg fills both places in one pass, so a percent sequence inside the name is
  // not expanded.
  const auto join = [&](const QString& value) { return named ? QStringLiteral("%1=%2").arg(name, value) : value; };
  double v = 0;
  if (subtype == kParallel2 || subtype == kParallel4 || subtype == kParallel3) {
    QPointF s, e;
    bool shifted = false;
    if (subtype == kParallel3) {
      if (pointCount != 3) return;
      s = points[2], e = ProjectOntoParallel(points[2], points[0], points[0], points[1]);
    } else if (!Marker(s, e, shifted)) {
      return;
    }
    QString text;
    // The distance comes first, with the name in front if it is shown; the name stands alone when
    // the distance is switched off or unavailable.
    if ((labelMix & (1u << 4)) && GetDistance(v)) text = join(LabelLengthText(v, cal));
    else if (named) text = name;
    if (!text.isEmpty()) DrawLabelText(*painter, text, at((s + e) / 2), kLabelRightCentred, output);
    return;
  }
  if (subtype != kVertical4 && subtype != kVertical3) return;
  QString first;
  if ((labelMix & (1u << 2)) && GetPerimeter(v)) first = join(LabelLengthText(v, cal));
  else if (named) first = name;
  if (!first.isEmpty()) {
    if (subtype == kVertical3) DrawLabelText(*painter, first, at(QPointF((points[2] + points[3]) / 2)), kLabelRightCentred, output);
    else DrawLabelText(*painter, first, at(points[0]), kLabelAboveRight, output);
  }
  // The second length of kVertical4 has its own text without the name. Its rectangle moves to
  // secondLabelRect, which HitTestLabel and MoveLabel use, and labelRect gets the first label
  // back.
  if (subtype == kVertical4 && (labelMix & (1u << 2)) && GetPerimeter2(v)) {
    const QRect keep = labelRect;
    // markerOffset replaces labelOffset here, so the two labels move independently. For kParallel2
    // and kParallel4 the same field shifts the distance marker.
    const QPoint p = points[2] + markerOffset;
    DrawLabelText(*painter, LabelLengthText(v, cal), QPoint(MulDiv(p.x(), num, den), MulDiv(p.y(), num, den)),
                  kLabelAboveRight, output);
    secondLabelRect = labelRect;
    labelRect = keep;
  }
}

// Part 1 means the distance marker or the second label, depending on the kind; other hits are left
// to the base class. The marker is tested in image pixels, the label rectangle in view pixels, and
// `part` may be null.
bool Line2::HitTestLabel(QPoint viewPoint, int* part) const {
  if ((subtype == kParallel2 || subtype == kParallel4) && (labelMix & (1u << 4))) {
    if (const CLayerSet* s = Set()) {
      const QPoint image = s->ScreenToImagePoint(viewPoint);
      QPointF a, b;
      bool shifted = false;
      if (Marker(a, b, shifted) && HitTestLineF(a.x(), a.y(), b.x(), b.y(), image)) {
        if (part) *part = 1;
        return true;
      }
    }
  }
  if (!secondLabelRect.isEmpty() && secondLabelRect.contains(viewPoint)) {
    if (part) *part = 1;
    return true;
  }
  return Mobj::HitTestLabel(viewPoint, part);
}

// Part 0 is the single label, part 1 the marker or second label, and -1 resets the marker's shift
// along one axis.
void Line2::MoveLabel(int dx, int dy, uint32_t part) {
  if (part == 0) {
    Mobj::MoveLabel(dx, dy, 0);
    return;
  }
  const bool marker = (subtype == kParallel2 || subtype == kParallel4) && (labelMix & (1u << 4));
  if (part == uint32_t(-1)) {
    if (!marker) return;
    const QPoint a = points[0], b = points[1];
    // Clears the x shift for a line at 45 degrees or steeper and the y shift for a flatter one:
    // (0,0) to (10,3) has 3 < 10, so y is cleared. The other component stays.
    if (a.x() == b.x() || std::abs(b.y() - a.y()) >= std::abs(b.x() - a.x())) markerOffset.setX(0);
    else markerOffset.setY(0);
    if (owner) owner->OnObjectChanged(this);
    return;
  }
  if (part != 1) return;
  if (marker) {
    markerOffset += QPoint(dx, dy);
    if (owner) owner->OnObjectChanged(this);
    return;
  }
  // An empty rectangle means the second label has not been drawn, so there is nothing to move.
  if (secondLabelRect.isEmpty()) return;
  CLayerSet* s = Set();
  if (!s) return;
  const QRect b = s->ImageToScreenRect(s->imageRect);
  // Built from left plus width because QRect::right() is one less than that.
  const MRect bounds{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
  const QRect& l = secondLabelRect;
  const MRect label{l.left(), l.top(), l.left() + l.width(), l.top() + l.height()};
  QPoint d(dx, dy);
  if (!ClampMoveDelta(d, label, bounds)) return;
  markerOffset += d;
  // Moved along with the offset so that hits match before the label is drawn again.
  secondLabelRect.translate(d);
  if (owner) owner->OnObjectChanged(this);
}

// ---- property rows ------------------------------------------------------------------------------

bool Line2::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  // flag selects groups: 1 for appearance, 2 for key points, 4 for measured values. An unknown
  // subtype gets the base class's measured values at most.
  if (!ValidSubtype()) return Mobj::FillPropertyRows(rows, flag & 4);
  const MeasureDefaults& d = measureDefaults;
  // Stays null for the kinds without settings for a measurement pen; rows 12 to 15 are then left
  // out.
  const AuxLineDefaults* aux = nullptr;
  COLORREF penDefault = 0;
  switch (subtype) {
    case kParallel2: aux = &d.PARALLEL; break;
    case kVertical4: case kVertical3: aux = &d.VERTICAL; break;
    case kParallel4: aux = &d.PARALLEL4; break;
    case kParallelAny: aux = &d.PARALLELANY; break;
    case kVerticalAny: aux = &d.VERTICALANY; break;
    case kProfileDegree: penDefault = d.PROFILEDEGREE.logpen.lopnColor; break;
    case kFlatnessRatio: penDefault = d.FLATNESSRATIO.logpen.lopnColor; break;
    default: penDefault = d.PARALLEL3.logpen.lopnColor; break;
  }
  if (aux) penDefault = aux->logpen.lopnColor;
  if (flag & 1) {
    AddNameRow(rows);
    AddLabelItemsRow(rows);
    AddLabelColourRow(rows);
    AddPenRows(rows, penDefault);
    if (aux) {
      rows.AddValue(12, blogpenx ? 1 : 0);
      // The ranges given here and for row 15 match the clamps in ApplyProperty; change them
      // together.
      rows.AddRangedValue(13, logpenx.lopnWidth.x, 0, 8);
      rows.AddValueWithDefault(14, logpenx.lopnColor, aux->logpenx.lopnColor);
      rows.AddRangedValue(15, logpenx.lopnStyle, 0, 4);
      if (subtype == kParallelAny) rows.AddValue(34, (options & kLine2Cumulative) ? 1 : 0);
    }
  }
  if (flag & 4) {
    QString t;
    double a = 0, b = 0, v = 0;
    const auto text = [&](bool ok, double x) { return ok ? FormatDecimal(x) : Line2Na(); };
    switch (subtype) {
      case kVertical4: case kParallel2: case kVertical3: case kProfileDegree: case kFlatnessRatio:
        rows.AddNamedText(LoText("ids_sheet5"), FormatPerimeter(t) ? t : Line2Na(), 0);
        break;
      case kParallel3: rows.AddNamedText(LoText("ids_sheet9"), text(GetDistance(v), v), 10); break;
      case kVerticalAny:
        rows.AddNamedText(LoText("ids_sheet5"), text(GetPerimeter(v), v), 0);
        rows.AddNamedText(LoText("ids_ttldistance"), text(GetDistance(v), v), 10);
        break;
      case kParallelAny: rows.AddNamedText(LoText("ids_ttldistance"), text(GetDistance(v), v), 10); break;
      default: break;
    }
    const bool lengths = GetPerimeter(a) && GetPerimeter2(b);
    if (subtype == kFlatnessRatio) rows.AddNamedText(LoText("ids_fratio"), text(lengths && std::isfinite(a / b), a / b), 27);
    if (subtype == kProfileDegree) rows.AddNamedText(LoText("ids_pdegree"), text(lengths && Line2ProfileDegree(a, b, v), v), 25);
    if (subtype == kParallel2 || subtype == kParallel4) rows.AddNamedText(LoText("ids_sheet9"), text(GetDistance(v), v), 10);
    if (IsList()) {
      rows.AddNamedText(LoText("ids_avgdistance"), text(GetAverageSegmentLength(v), v), 17);
      rows.AddNamedText(LoText("ids_starddev"), text(GetSegmentLengthDeviation(v), v), 22);
      rows.AddObjectRow(this, LoText("ids_segdistance"), 15);
    }
    if (subtype != kProfileDegree && subtype != kFlatnessRatio) {
      AddAngleRows(rows);
      if ((subtype == kVertical4 || subtype == kVertical3) && pointCount == 4) {
        // The sign is reversed because y grows downwards: (0,10) to (10,0) rises on the screen and
        // gives -(10) / (-10) = 1. A vertical line has no slope and gets a text instead.
        const QString first = points[0].x() == points[1].x()
                                  ? QStringLiteral("NA, ")
                                  : FormatDecimal(-double(points[0].y() - points[1].y()) / (points[0].x() - points[1].x())) + ", ";
        const QString second = points[2].x() == points[3].x()
                                   ? Line2Na()
                                   : FormatDecimal(-double(points[2].y() - points[3].y()) / (points[2].x() - points[3].x()));
        rows.AddNamedText(LoText("ids_slope"), first + second, 3);
      } else if (IsList() ? pointList.size() >= 2 : pointCount >= 2) {
        const QPoint p0 = IsList() ? pointList[0] : points[0], p1 = IsList() ? pointList[1] : points[1];
        AddSlopeRow(rows, double(p0.x()) - p1.x(), double(p0.y()) - p1.y());
      }
    }
    Mobj::FillPropertyRows(rows, 4);
  }
  if (flag & 2) {
    if (IsList()) {
      for (size_t i = 0; i < pointList.size(); ++i)
        rows.AddKeyPoint(LoText("ids_pointname").replace("%d", QString::number(int(i) + 1)), pointList[i]);
    } else if (subtype == kParallel4) {
      for (int k = 0; k < pointCount; ++k)
        rows.AddKeyPoint(FormatIndexedCaption(k % 2 ? "ids_sheet8" : "ids_sheet7", k / 2 + 1), points[k]);
    } else {
      for (int k = 0; k < std::min(pointCount, 4); ++k) {
        // The fourth point of kVertical3 is the foot of the perpendicular, not the end of a second
        // line, so it has its own caption.
        const QString caption = k == 3 && subtype == kVertical3 ? LoText("ids_foot")
                                                                : FormatIndexedCaption(k % 2 ? "ids_sheet8" : "ids_sheet7", k / 2 + 1);
        rows.AddKeyPoint(caption, points[k]);
      }
    }
  }
  return true;
}

// True means the row was handled, even if its value was already set; false means the row does not
// belong to this object.
bool Line2::ApplyProperty(const PropertyRow& row) {
  if (ApplyLabelItems(row) || ApplyLabelColour(row) || ApplyPenRow(row)) return true;
  // Has to name the same kinds for which FillPropertyRows leaves aux null.
  const bool aux = subtype != kProfileDegree && subtype != kFlatnessRatio && subtype != kParallel3;
  // Writes and notifies on a real change, so applying the same value again causes no update.
  const auto set = [&](auto& field, auto value) {
    if (field != value) field = value, PropertyChanged();
    return true;
  };
  if (!aux) return false;
  switch (row.id) {
    case 12: return set(blogpenx, uint32_t(row.value != 0));
    // Clamped as 64 bits before narrowing, so a large value ends at the limit instead of wrapping.
    case 13: return set(logpenx.lopnWidth.x, int32_t(std::clamp<int64_t>(row.value, 0, 8)));
    case 14: return set(logpenx.lopnColor, COLORREF(row.value));
    case 15: return set(logpenx.lopnStyle, uint32_t(std::clamp<int64_t>(row.value, 0, 4)));
    case 34: {
      if (subtype != kParallelAny) return false;
      const uint32_t next = row.value ? (options | kLine2Cumulative) : (options & ~kLine2Cumulative);
      if (next == options) return true;
      // Stored before both notifications, so whoever reacts to them reads the new option.
      options = next;
      PropertyChanged();
      NotifyPropertyChanged(20);
      return true;
    }
    default: return false;
  }
}
