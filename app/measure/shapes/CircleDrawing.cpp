// Circle objects on the screen and in the Properties pane: circles, arcs, rings, the diameter
// line and centre cross, the line between two circles, the polylines of unfinished shapes, the
// label anchor and items, and the rows with their appliers.
#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/LabelValues.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/CircleObject.h"
#include "platform/lokyra/Lokyra.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Turns the placed points of a circle object, held in image pixels, into zoomed painting, label
// text and property rows, with nearly all of it branching on subtype. The shape itself comes from
// getters such as GetCircle, GetArc and GetAnnulusRadius1. When one returns false, drawing falls
// back to the placed points, a label line is left out, and a property row shows the not-available
// text. Draw and GetPaintBounds have to stay in step, because the bounds must cover whatever is
// painted. FillPropertyRows and ApplyProperty are paired in the same way through row ids,
// overlayFlags and the pen and fill rows of each subtype.
constexpr double kCircleDrawPi = 3.14159265358979323846;

QString CircleNa() { return LoText("ids_na"); }

// The translated text carries a printf-style %d that is replaced as plain text, so a translation
// without it gives a name with no number instead of failing.
QString CircleNumberedPointName(int n) { return LoText("ids_pointname").replace("%d", QString::number(n)); }

}  // namespace

// Expects the centre already in view pixels but the pen width unzoomed, since the width is scaled
// here. Each arm is the zoomed width plus the handle half size: a pen of 2 at zoom 3/2 gives 3 +
// HANDLE_HALF_SIZE. The centre is moved to a whole pixel, 10.6 becoming 11, so the lines do not
// fall between pixels. The right and lower ends go one pixel further, and GetPaintBounds has to
// allow for that.
void CircleCentreCross(QPointF centreView, int penWidth, int num, int den, QLineF& horizontal, QLineF& vertical) {
  const int a = MulDiv(penWidth, num, den) + HANDLE_HALF_SIZE;
  const double x = std::trunc(centreView.x() + 0.5), y = std::trunc(centreView.y() + 0.5);
  horizontal = QLineF(x - a, y, x + a + 1, y);
  vertical = QLineF(x, y - a, x, y + a + 1);
}

// Works from the geometry in image pixels and scales each coordinate by num/den on the way to the
// painter, whose own transform stays untouched. An invalid subtype paints nothing, not even the
// label. The output flag matters only to DrawLabel.
void Circle::Draw(QPainter& painter, bool output) {
  if (!ValidSubtype()) return;
  int num, den;
  Zoom(num, den);
  const double z = double(num) / den;
  const auto view = [&](QPointF p) { return QPointF(p.x() * z, p.y() * z); };
  // Maps two opposite corners of the square around the circle, so centre and radius are zoomed
  // together.
  const auto box = [&](QPointF c, double r) { return QRectF(view(c - QPointF(r, r)), view(c + QPointF(r, r))); };
  const QPen pen = CreateZoomedPen();
  const QBrush fill = bBrush ? QBrush(ColourOf(logbrush.lbColor)) : QBrush(Qt::NoBrush);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(pen);
  painter.setBrush(fill);
  // Joins n points with n - 1 open segments; with n of 0 or 1 nothing is drawn, so callers need no
  // check for a shape that has just been started.
  const auto polyline = [&](const QPoint* pts, int n) {
    painter.setBrush(Qt::NoBrush);
    for (int k = 0; k + 1 < n; ++k) painter.drawLine(view(pts[k]), view(pts[k + 1]));
    painter.setBrush(fill);
  };
  QPointF c;
  double r = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3: {
      // With too few points, or points that give no circle, the placed points are joined instead,
      // so the user still sees the shape in progress. The clamp keeps a stray pointCount from
      // reading past the third point.
      if (!GetCircle(c, r)) {
        polyline(points1, std::clamp(pointCount, 0, 3));
        break;
      }
      painter.drawEllipse(box(c, r));
      if (overlayFlags & kCircleDiameter) {
        // One end of the diameter is a placed point on the rim. For kCircle1 the other end is its
        // mirror image through the centre points1[0]: centre (10,10) and rim (13,14) give (7,6).
        // For kCircle2 the two placed points are already the ends. For kCircle3 the third point is
        // mirrored through the computed centre.
        const QPointF p = subtype == kCircle3 ? QPointF(points1[2]) : QPointF(points1[1]);
        const QPointF q = subtype == kCircle1 ? 2 * QPointF(points1[0]) - p
                          : subtype == kCircle2 ? QPointF(points1[0])
                                                : 2 * c - p;
        painter.drawLine(view(q), view(p));
      }
      if (overlayFlags & kCircleCentreCross) {
        QLineF h, v;
        CircleCentreCross(view(c), logpen.lopnWidth.x, num, den, h, v);
        painter.drawLine(h);
        painter.drawLine(v);
      }
      break;
    }
    case kCircleArc: {
      ArcThroughPoints arc;
      if (!GetArc(arc)) {
        polyline(points1, std::clamp(pointCount, 0, 3));
        break;
      }
      // Increasing image angles run clockwise on the screen; Qt counts counter-clockwise.
      QPainterPath path(view(arc.start));
      // Both angles are negated to change the direction of turning and converted from radians to
      // degrees. An image angle of 90 degrees points down, since y grows downwards, and Qt's -90
      // points down as well. The path already begins at arc.start because arcTo joins the current
      // position to the arc with a line, which would otherwise come from the origin.
      path.arcTo(box(arc.centre, arc.radius), -arc.startAngle * 180 / kCircleDrawPi, -arc.sweep * 180 / kCircleDrawPi);
      // Without this the brush would fill the area between the arc and its chord.
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(path);
      break;
    }
    case kAnnulus: case kAnnulus3: {
      // Two points of a kAnnulus3 do not fix a centre yet, so only the segment between them is
      // shown.
      if (subtype == kAnnulus3 && pointCount == 2) {
        polyline(points1, 2);
        break;
      }
      double r1 = 0, r2 = 0;
      // The radii are asked for only once the centre is known; otherwise c would still be (0,0)
      // and the circles would land at the image origin.
      const bool centre = GetAnnulusCenter(c);
      const bool has1 = centre && GetAnnulusRadius1(r1), has2 = centre && GetAnnulusRadius2(r2);
      // The outlines are drawn without a brush, because filling the larger ellipse would also
      // paint over the hole. The fill is painted separately as the larger disc minus the smaller
      // one, whichever of the two radii is the larger.
      painter.setBrush(Qt::NoBrush);
      if (bBrush && has1 && has2) {
        QPainterPath big, small;
        big.addEllipse(box(c, std::max(r1, r2)));
        small.addEllipse(box(c, std::min(r1, r2)));
        const QPainterPath ring = big.subtracted(small);
        // Equal radii leave no ring, and then only the outlines appear.
        if (!ring.isEmpty() && std::fabs(r1 - r2) > 0) painter.fillPath(ring, fill);
      }
      if (has2) painter.drawEllipse(box(c, r2));
      if (has1) painter.drawEllipse(box(c, r1));
      break;
    }
    case kTwoCircle1: {
      QPointF c2;
      double r2 = 0;
      if (GetFirstCircle(c, r)) painter.drawEllipse(box(c, r));
      if (pointCount == 4 && GetSecondCircle(c2, r2)) {
        painter.drawEllipse(box(c2, r2));
        // For kTwoCircle1 the first point of each array is a placed centre, so the connecting line
        // needs no computed geometry. It is skipped when the centres coincide.
        if (points1[0] != points2[0]) polyline(std::vector<QPoint>{points1[0], points2[0]}.data(), 2);
      }
      break;
    }
    case kTwoCircle3: case kCircleHollowness: {
      QPointF c2;
      double r2 = 0;
      // The first three points go to points1 and the next three to points2, and each circle is
      // tried only once its three points exist. With pointCount 5 the first circle is drawn and
      // two points of the second are joined by one segment. Three points that give no circle stay
      // visible as a polyline.
      const bool first = pointCount > 2 && GetFirstCircle(c, r);
      if (pointCount <= 2) polyline(points1, pointCount);
      else if (first) painter.drawEllipse(box(c, r));
      else polyline(points1, 3);
      bool second = false;
      if (pointCount <= 5) polyline(points2, std::max(0, pointCount - 3));
      else if ((second = GetSecondCircle(c2, r2))) painter.drawEllipse(box(c2, r2));
      else polyline(points2, 3);
      // Only kTwoCircle3 measures the distance between the centres, so kCircleHollowness gets no
      // connecting line.
      if (first && second && subtype == kTwoCircle3) painter.drawLine(view(c), view(c2));
      break;
    }
    default: break;
  }
  // The pen, brush and antialiasing set above are undone first, so DrawLabel starts from the
  // caller's painter state.
  painter.restore();
  DrawLabel(painter, output);
}

// Collects the zoomed extent of the placed points and of the computed circles, then widens it by
// the pen margin and the arm of the centre cross. Anything new painted by Draw needs a matching
// addition here, or parts of it may be left unpainted or not erased.
QRect Circle::GetPaintBounds() const {
  if (!ValidSubtype()) return {};
  int num, den;
  Zoom(num, den);
  const double z = double(num) / den;
  PaintExtent e;
  const auto add = [&](QPointF p) { e.AddImage(p, z); };
  const auto addCircle = [&](QPointF c, double r) {
    // Two opposite corners of the bounding square are enough for a whole circle. A radius that is
    // infinite or not a number is skipped, as it would spoil the extent; the placed points still
    // count.
    if (std::isfinite(r)) add(c - QPointF(r, r)), add(c + QPointF(r, r));
  };
  // The placed points: the polylines of unfinished shapes, the diameter's ends and the line
  // between two centres lie on them or on the circles.
  int n1 = 0, n2 = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: n1 = 2; break;
    case kCircle3: case kCircleArc: case kAnnulus: n1 = std::clamp(pointCount, 0, 3); break;
    // Splits pointCount over the two arrays in the order of placing: with 3 points, two come from
    // points1 and one from points2.
    case kTwoCircle1: n1 = std::clamp(pointCount, 0, 2), n2 = std::clamp(pointCount - 2, 0, 2); break;
    case kTwoCircle3: case kCircleHollowness: n1 = std::clamp(pointCount, 0, 3), n2 = std::clamp(pointCount - 3, 0, 3); break;
    // The fourth point of a kAnnulus3 is kept in points2[0].
    case kAnnulus3: n1 = std::clamp(pointCount, 0, 3), n2 = pointCount > 3 ? 1 : 0; break;
    default: break;
  }
  for (int k = 0; k < n1; ++k) add(points1[k]);
  for (int k = 0; k < n2; ++k) add(points2[k]);
  QPointF c, c2;
  double r = 0, r2 = 0;
  int cross = 0;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (GetCircle(c, r)) {
        addCircle(c, r);
        // The centre cross: the zoomed pen width and the handle size each way, a pixel more.
        if (overlayFlags & kCircleCentreCross) {
          // The cross can reach beyond a small circle, so its arm is added to the margin on all
          // sides. With pen width 1 at zoom 2 the arm allowed is 2 + HANDLE_HALF_SIZE + 2, one
          // pixel more than the longest arm of CircleCentreCross.
          e.Add(QPointF(c.x() * z, c.y() * z));
          cross = MulDiv(logpen.lopnWidth.x, num, den) + HANDLE_HALF_SIZE + 2;
        }
      }
      break;
    case kCircleArc: {
      ArcThroughPoints arc;
      // The full circle is taken instead of the arc; that may be larger than needed but cannot be
      // too small.
      if (GetArc(arc)) addCircle(arc.centre, arc.radius);
      break;
    }
    case kAnnulus: case kAnnulus3:
      if (GetAnnulusCenter(c)) {
        if (GetAnnulusRadius1(r)) addCircle(c, r);
        if (GetAnnulusRadius2(r2)) addCircle(c, r2);
      }
      break;
    default:
      if (GetFirstCircle(c, r)) addCircle(c, r);
      if (GetSecondCircle(c2, r2)) addCircle(c2, r2);
      break;
  }
  return e.Grown(PenMargin(logpen.lopnWidth.x) + cross);
}

// ---- labels -------------------------------------------------------------------------------------

int Circle::GetLabelAnchor(QPoint& out) const {
  if (!ValidSubtype()) return kNoLabel;
  int num, den;
  Zoom(num, den);
  const auto at = [&](QPoint p) {
    // The sum is made in 64 bits so that a large coordinate plus the offset cannot overflow an
    // int.
    return QPoint(MulDiv(int64_t(p.x()) + labelOffset.x(), num, den), MulDiv(int64_t(p.y()) + labelOffset.y(), num, den));
  };
  const auto atF = [&](QPointF p) {
    return QPoint(int((p.x() + labelOffset.x()) * num / den), int((p.y() + labelOffset.y()) * num / den));
  };
  QPointF c, c2;
  double r = 0, r2 = 0;
  switch (subtype) {
    case kCircle1: out = at(points1[0]); return kLabelAboveRight;
    case kCircle2:
      out = labelpos == 1 ? at(points1[0]) : at((points1[0] + points1[1]) / 2);
      return kLabelAboveRight;
    case kCircle3:
      // Position 1 takes the first placed point; otherwise the computed centre is used, and while
      // there is none, the mean of the three points.
      if (labelpos == 1) out = at(points1[0]);
      else if (GetCircle(c, r)) out = atF(c);
      else out = at((points1[0] + points1[1] + points1[2]) / 3);
      return kLabelAboveRight;
    case kCircleArc: case kCircleHollowness: out = at(points1[0]); return kLabelAboveRight;
    case kAnnulus: out = at(points1[0]); return kLabelBelowRight;
    // Without a centre the anchor is the image origin plus labelOffset, so out is set in this case
    // too.
    case kAnnulus3: out = GetAnnulusCenter(c) ? atF(c) : at(QPoint()); return kLabelBelowRight;
    default:
      if (GetTwoCircles(c, c2, r, r2)) {
        const QPointF m = (c + c2) / 2;
        out = at(QPoint(int(m.x()), int(m.y())));
      } else {
        out = at(QPoint());
      }
      return kLabelRightCentred;
  }
}

// Tells from the number of placed points whether value lines can be expected. Passing this check
// does not promise a value, as BuildLabelItems still asks the getters.
bool Circle::HasValueItems() const {
  switch (subtype) {
    case kAnnulus: return pointCount >= 2;
    case kCircle3: case kTwoCircle3: case kCircleHollowness: case kAnnulus3: return pointCount >= 3;
    case kTwoCircle1: return pointCount >= 4;
    default: return true;
  }
}

// Appends one line for each item whose bit is set in labelMix, in the order of the code and not of
// the bit numbers. The bit is tested before the getter is called, so an unselected item such as
// the mean intensity costs no calculation.
bool Circle::BuildLabelItems(QString& out) {
  const bool cal = IsCalibrated();
  const double k = PixelsPerUnit();
  const auto has = [&](int item) { return (labelMix & (uint64_t(1) << item)) != 0; };
  double v = 0;
  QString t;
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (has(9) && GetArea(v)) AppendLabelLine(out, LabelAreaText(v, cal), "ids_sheet4");
      if (has(3) && GetPerimeter(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_perimeter");
      if (has(7) && GetRadius(v)) AppendLabelLine(out, LabelLengthText(2 * v, cal), "ids_sheet3");
      if (has(6) && GetRadius(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_radius");
      if (has(19) && FormatMeanIntensity(t, true)) AppendLabelLine(out, t, "ids_meanintensity");
      break;
    case kCircleArc:
      if (has(2) && GetPerimeter(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_sheet5");
      if (has(7) && GetRadius(v)) AppendLabelLine(out, LabelLengthText(2 * v, cal), "ids_sheet3");
      if (has(6) && GetRadius(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_radius");
      if (has(8) && GetAngle(v)) {
        t = FormatDecimal(AngleInUnit(v));
        AppendAngleUnitSuffix(t);
        AppendLabelLine(out, t, "ids_angle");
      }
      break;
    case kAnnulus: case kAnnulus3: {
      double r1 = 0, r2 = 0;
      // Without the first radius no annulus line is written, but the base class still adds its own
      // items below.
      if (!GetAnnulusRadius1(r1)) break;
      const bool two = GetAnnulusRadius2(r2);
      // Gives one value while only the first radius exists. With both, the two numbers share a
      // single unit suffix, added only when DrawSize_Unit is on.
      const auto pairOrOne = [&](double a, double b, bool area) {
        if (!two) return area ? LabelAreaText(a, cal) : LabelLengthText(a, cal);
        QString s = FormatDecimalPair(a, b);
        if (measureDefaults.DrawSize_Unit) area ? AppendAreaUnitSuffix(s, cal) : AppendLengthUnitSuffix(cal, s);
        return s;
      };
      // The annulus radii are in image pixels, so lengths are divided by k and areas by k squared.
      // A radius of 50 at 10 pixels per unit gives a radius of 5 and an area of 78.54.
      const double a1 = r1 * r1 * kCircleDrawPi / (k * k), a2 = r2 * r2 * kCircleDrawPi / (k * k);
      if (has(9)) {
        // A filled annulus is measured as a ring: radii 5 and 3 give 25π - 9π, about 50.27.
        // Unfilled, the areas of both circles are listed.
        if (bBrush) AppendLabelLine(out, LabelAreaText(two ? std::fabs(a1 - a2) : a1, cal), "ids_sheet4");
        else AppendLabelLine(out, pairOrOne(a1, a2, true), "ids_sheet4");
      }
      if (has(3)) AppendLabelLine(out, pairOrOne(2 * kCircleDrawPi * r1 / k, 2 * kCircleDrawPi * r2 / k, false), "ids_perimeter");
      if (has(7)) AppendLabelLine(out, pairOrOne(2 * r1 / k, 2 * r2 / k, false), "ids_sheet3");
      if (has(6)) AppendLabelLine(out, pairOrOne(r1 / k, r2 / k, false), "ids_radius");
      if (has(19) && FormatMeanIntensity(t, true)) AppendLabelLine(out, t, "ids_meanintensity");
      break;
    }
    case kTwoCircle1: case kTwoCircle3:
      if (has(4) && GetDistance(v)) AppendLabelLine(out, LabelLengthText(v, cal), "ids_sheet9");
      if (has(19) && FormatMeanIntensity(t, true)) AppendLabelLine(out, t, "ids_meanintensity");
      break;
    case kCircleHollowness: {
      double a = 0, b = 0;
      if (has(17) && GetAreaPair(a, b) && std::max(a, b) > 0) {
        // The smaller area as a percentage of the larger, so the order in which the circles were
        // placed does not matter: 20 and 80 give 25. The test for a positive maximum prevents a
        // division by zero.
        t = FormatDecimal(std::min(a, b) * 100 / std::max(a, b));
        if (measureDefaults.DrawSize_Unit) t += '%';
        AppendLabelLine(out, t, "ids_hollowness");
      }
      break;
    }
    default: break;
  }
  Mobj::BuildLabelItems(out);
  return !out.isEmpty();
}

// ---- property rows ------------------------------------------------------------------------------

bool Circle::FillPropertyRows(CPropertyRows& rows, uint32_t flag) {
  if (!ValidSubtype()) return Mobj::FillPropertyRows(rows, flag & 4);
  const MeasureDefaults& d = measureDefaults;
  if (flag & 1) {
    AddNameRow(rows);
    AddLabelItemsRow(rows);
    AddLabelColourRow(rows);
    switch (subtype) {
      case kCircle1: case kCircle2: case kCircle3:
        rows.AddValue(kRowLabelPos, labelpos);
        AddPenRows(rows, d.CIRCLE.logpen.lopnColor);
        AddFillRows(rows, d.CIRCLE.logbrush.lbColor);
        // The ids 29 and 30 are tested again in ApplyProperty, so they have to be changed in both
        // places.
        rows.AddValue(29, (overlayFlags & kCircleDiameter) ? 1 : 0);
        rows.AddValue(30, (overlayFlags & kCircleCentreCross) ? 1 : 0);
        break;
      case kCircleArc: AddPenRows(rows, d.ARC.logpen.lopnColor); break;
      case kAnnulus: case kAnnulus3:
        AddPenRows(rows, d.ANNULUS.logpen.lopnColor);
        AddFillRows(rows, d.ANNULUS.logbrush.lbColor);
        break;
      case kTwoCircle1: case kTwoCircle3:
        AddPenRows(rows, d.TWOCIRCLE.logpen.lopnColor);
        AddFillRows(rows, d.TWOCIRCLE.logbrush.lbColor);
        break;
      default: AddPenRows(rows, d.CIRCLEHOLLOWNESS.logpen.lopnColor); break;
    }
  }
  if (flag & 4) {
    // These two subtypes have no mean intensity line in their label either.
    if (subtype != kCircleArc && subtype != kCircleHollowness) {
      IntensityStats s;
      const bool has = GetMeanIntensity(s);
      rows.AddNamedText(LoText("ids_meanintensity"), has ? FormatDecimal(s.mean) : CircleNa(), 30);
    }
    const auto text = [&](bool ok, double v) { return ok ? FormatDecimal(v) : CircleNa(); };
    double a = 0, b = 0, v = 0;
    QPointF p1, p2;
    switch (subtype) {
      case kCircle1: case kCircle2: case kCircle3: case kAnnulus: case kAnnulus3:
        AddCenterRow(rows, LoText("ids_center"));
        AddDiameterRow(rows);
        AddRadiusRow(rows);
        AddPerimeterRow(rows, LoText("ids_perimeter"));
        AddAreaRow(rows);
        break;
      case kCircleArc:
        AddCenterRow(rows, LoText("ids_center"));
        AddDiameterRow(rows);
        AddRadiusRow(rows);
        AddPerimeterRow(rows, LoText("ids_arclength"));
        AddAngleRows(rows);
        break;
      case kTwoCircle1: case kTwoCircle3: {
        const bool c1 = GetFirstPoint(p1), c2 = GetSecondPoint(p2);
        rows.AddNamedText(FormatIndexedCaption("ids_center", 1), c1 ? FormatDecimalPoint(p1.x(), p1.y()) : CircleNa(), 6);
        rows.AddNamedText(FormatIndexedCaption("ids_center", 2), c2 ? FormatDecimalPoint(p2.x(), p2.y()) : CircleNa(), 6);
        const bool pair = GetRadiusPair(a, b);
        // GetRadius is asked only if the pair fails, so a is never overwritten when both radii are
        // known. With one circle the first row shows its value, the second the not-available text,
        // and the averages are left out.
        const bool one = pair || GetRadius(a);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet3", 1), text(one, 2 * a), 8);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet3", 2), text(pair, 2 * b), 8);
        // The mean of the diameters 2a and 2b is simply a + b. For radii 4 and 6 the averages are
        // 10 for the diameter, 5 for the radius, 31.42 for the perimeter and 81.68 for the area.
        if (pair) rows.AddNamedText(LoText("ids_avg"), FormatDecimal(a + b), 20);
        rows.AddNamedText(FormatIndexedCaption("ids_radius", 1), text(one, a), 7);
        rows.AddNamedText(FormatIndexedCaption("ids_radius", 2), text(pair, b), 7);
        if (pair) rows.AddNamedText(LoText("ids_avg"), FormatDecimal((a + b) / 2), 21);
        rows.AddNamedText(FormatIndexedCaption("ids_perimeter", 1), text(GetPerimeter(v), v), 0);
        rows.AddNamedText(FormatIndexedCaption("ids_perimeter", 2), text(GetPerimeter2(v), v), 0);
        if (pair) rows.AddNamedText(LoText("ids_avg"), FormatDecimal((a + b) * kCircleDrawPi), 17);
        double area1 = 0, area2 = 0;
        const bool areas = GetAreaPair(area1, area2);
        const bool area = areas || GetArea(area1);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet4", 1), text(area, area1), 1);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet4", 2), text(areas, area2), 1);
        if (pair) rows.AddNamedText(LoText("ids_avg"), FormatDecimal((a * a + b * b) * kCircleDrawPi / 2), 19);
        AddDistanceRow(rows, LoText("ids_sheet9"));
        QPointF m1, m2;
        double r1 = 0, r2 = 0;
        const bool both = GetTwoCircles(m1, m2, r1, r2);
        // The slope runs between the two centres, first minus second. kTwoCircle1 takes them from
        // the placed points and needs all four, while kTwoCircle3 needs both computed circles and
        // otherwise shows the not-available text.
        if (subtype == kTwoCircle1 ? pointCount == 4 : both) {
          const QPointF delta = subtype == kTwoCircle1 ? QPointF(points1[0] - points2[0]) : m1 - m2;
          AddSlopeRow(rows, delta.x(), delta.y());
          AddAngleRows(rows);
        } else if (subtype == kTwoCircle3) {
          rows.AddNamedText(LoText("ids_slope"), CircleNa(), 3);
          rows.AddNamedText(LoText("ids_angle"), CircleNa(), 2);
        }
        break;
      }
      default: {
        const bool pair = GetRadiusPair(a, b);
        const bool one = pair || GetRadius(a);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet3", 1), text(one, 2 * a), 8);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet3", 2), text(pair, 2 * b), 8);
        rows.AddNamedText(FormatIndexedCaption("ids_radius", 1), text(one, a), 7);
        rows.AddNamedText(FormatIndexedCaption("ids_radius", 2), text(pair, b), 7);
        double area1 = 0, area2 = 0;
        const bool areas = GetAreaPair(area1, area2);
        const bool area = areas || GetArea(area1);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet4", 1), text(area, area1), 1);
        rows.AddNamedText(FormatIndexedCaption("ids_sheet4", 2), text(areas, area2), 1);
        QString h = CircleNa();
        // The same ratio as in the label but without a percent sign; it needs both areas and a
        // larger one above zero.
        if (areas && std::max(area1, area2) > 0) h = FormatDecimal(std::min(area1, area2) * 100 / std::max(area1, area2));
        rows.AddNamedText(LoText("ids_hollowness"), h, 26);
        break;
      }
    }
    Mobj::FillPropertyRows(rows, 4);
  }
  if (flag & 2) {
    const std::vector<QPoint> placed = PlacedPoints();
    for (size_t n = 0; n < placed.size(); ++n) {
      QString caption = CircleNumberedPointName(int(n) + 1);
      // The two points of a kCircle1 need no numbers. A kAnnulus names its first point as the
      // centre and counts the others from 1, so placed[1] becomes point 1; the remaining subtypes
      // number from the first point.
      if (subtype == kCircle1) caption = LoText(n == 0 ? "ids_center" : "ids_point");
      else if (subtype == kAnnulus) caption = n == 0 ? LoText("ids_center") : CircleNumberedPointName(int(n));
      rows.AddKeyPoint(caption, placed[n]);
    }
  }
  return true;
}

// Returns true when the row was recognised and handled, false when it belongs to nobody here. The
// label rows come before the subtype check, so they also work on an object with an invalid
// subtype.
bool Circle::ApplyProperty(const PropertyRow& row) {
  if (ApplyLabelItems(row) || ApplyLabelColour(row)) return true;
  if (!ValidSubtype()) return false;
  // Setting a bit to the state it already has still counts as handled, but PropertyChanged is
  // called only for a real change.
  const auto setBit = [&](uint32_t bit) {
    const uint32_t next = row.value ? (overlayFlags | bit) : (overlayFlags & ~bit);
    if (next != overlayFlags) overlayFlags = next, PropertyChanged();
    return true;
  };
  switch (subtype) {
    case kCircle1: case kCircle2: case kCircle3:
      if (ApplyLabelPos(row) || ApplyPenRow(row) || ApplyFillRow(row)) return true;
      if (row.id == 29) return setBit(kCircleDiameter);
      if (row.id == 30) return setBit(kCircleCentreCross);
      return false;
    case kCircleArc: case kCircleHollowness: return ApplyPenRow(row);
    case kAnnulus: case kAnnulus3:
      // The pen is handled apart from the fill because it does not affect what is measured, so the
      // further steps below are not needed for it.
      if (ApplyPenRow(row)) return true;
      if (!ApplyFillRow(row)) return false;
      // The fill decides whether the annulus measures as one ring or two circles.
      if (owner) owner->OnObjectChanged(this);
      OnGeometryChanged(false, true);
      // The stored intensity and script values may belong to the former reading of the shape, so
      // they are dropped and not reused.
      intensityCache = IntensityStats{};
      scriptValueCache.clear();
      return true;
    default: return ApplyPenRow(row) || ApplyFillRow(row);
  }
}
