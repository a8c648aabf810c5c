/*
 * Works out what two measured objects have to do with each other, such as distances, angles and
 * ratios, and appends the results as value rows. ComputeObjectRelation looks up the pair of shape
 * kinds in a table, puts the objects in the order of the matching table row and runs the
 * calculator named there. The calculators read geometry only through the getters of Mobj and give
 * up when one of them fails. The angle row helpers and small ratio functions at the end are open
 * to other callers too.
 */
#include "app/measure/objects/Relations.h"

#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Mobj.h"
#include "app/measure/objects/PropertyRows.h"
#include "app/measure/shapes/ShapeGeometry.h"
#include "platform/lokyra/Lokyra.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

// The values start at 0, which leaves -1 free for RelationCalculatorOf to mean that a pair has no
// relation.
enum RelCalc : int {
  kRelCenterDistance, kRelPointLine, kRelCenterToTwoLines, kRelCenterToTwoCenters, kRelAngles, kRelLines, kRelLineCenter,
  kRelLineParallel, kRelLinePerpendicular, kRelLineTwoCenters, kRelClosedShapes, kRelAreasPerimeters, kRelFirstLines,
  kRelFirstLineToTwoLines, kRelTwoLinesCenter, kRelTwoLinesTwoCenters, kRelCircles, kRelTwoCircleShapes, kRelTwoCentersTwoLines, kRelNcr,
};

// The order of a and b matters: RunRelation gets the object of kind a first. Each row has a no
// greater than b, and a pair is listed once, since the lookup tries both orders.
struct RelRow {
  int a, b, calc;
};
// Every pair of shape kinds that has a relation, grouped by calculator.
const RelRow kRelationTable[] = {
    {0, 0, kRelCenterDistance}, {0, 3, kRelCenterDistance}, {0, 5, kRelCenterDistance}, {0, 6, kRelCenterDistance},
    {0, 10, kRelCenterDistance}, {0, 11, kRelCenterDistance}, {0, 12, kRelCenterDistance}, {3, 11, kRelCenterDistance},
    {3, 12, kRelCenterDistance}, {5, 11, kRelCenterDistance}, {5, 12, kRelCenterDistance}, {6, 11, kRelCenterDistance},
    {6, 12, kRelCenterDistance}, {10, 11, kRelCenterDistance}, {10, 12, kRelCenterDistance}, {12, 12, kRelCenterDistance},
    {0, 2, kRelPointLine},
    {0, 8, kRelCenterToTwoLines}, {0, 9, kRelCenterToTwoLines}, {0, 14, kRelCenterToTwoLines}, {3, 8, kRelCenterToTwoLines},
    {3, 9, kRelCenterToTwoLines}, {3, 14, kRelCenterToTwoLines}, {5, 8, kRelCenterToTwoLines}, {5, 9, kRelCenterToTwoLines},
    {5, 14, kRelCenterToTwoLines}, {6, 8, kRelCenterToTwoLines}, {6, 9, kRelCenterToTwoLines}, {6, 14, kRelCenterToTwoLines},
    {10, 14, kRelCenterToTwoLines}, {11, 14, kRelCenterToTwoLines}, {12, 14, kRelCenterToTwoLines},
    {0, 13, kRelCenterToTwoCenters}, {3, 13, kRelCenterToTwoCenters}, {5, 13, kRelCenterToTwoCenters},
    {6, 13, kRelCenterToTwoCenters}, {10, 13, kRelCenterToTwoCenters}, {11, 13, kRelCenterToTwoCenters},
    {12, 13, kRelCenterToTwoCenters},
    {1, 1, kRelAngles}, {1, 11, kRelAngles}, {11, 11, kRelAngles}, {11, 12, kRelAngles},
    {2, 2, kRelLines},
    {2, 3, kRelLineCenter}, {2, 5, kRelLineCenter}, {2, 6, kRelLineCenter}, {2, 10, kRelLineCenter}, {2, 11, kRelLineCenter},
    {2, 12, kRelLineCenter},
    {2, 8, kRelLineParallel}, {2, 14, kRelLineParallel},
    {2, 9, kRelLinePerpendicular},
    {2, 13, kRelLineTwoCenters},
    {3, 3, kRelClosedShapes}, {3, 5, kRelClosedShapes}, {3, 6, kRelClosedShapes}, {3, 10, kRelClosedShapes},
    {5, 5, kRelClosedShapes}, {5, 6, kRelClosedShapes}, {5, 10, kRelClosedShapes}, {6, 6, kRelClosedShapes},
    {6, 10, kRelClosedShapes},
    {3, 26, kRelAreasPerimeters}, {5, 26, kRelAreasPerimeters}, {6, 26, kRelAreasPerimeters}, {26, 26, kRelAreasPerimeters},
    {10, 26, kRelAreasPerimeters},
    {8, 8, kRelFirstLines}, {8, 14, kRelFirstLines}, {14, 14, kRelFirstLines},
    {8, 9, kRelFirstLineToTwoLines}, {9, 14, kRelFirstLineToTwoLines},
    {8, 10, kRelTwoLinesCenter}, {8, 11, kRelTwoLinesCenter}, {8, 12, kRelTwoLinesCenter}, {9, 10, kRelTwoLinesCenter},
    {9, 11, kRelTwoLinesCenter}, {9, 12, kRelTwoLinesCenter},
    {8, 13, kRelTwoLinesTwoCenters}, {9, 13, kRelTwoLinesTwoCenters},
    {10, 10, kRelCircles},
    {13, 13, kRelTwoCircleShapes},
    {13, 14, kRelTwoCentersTwoLines},
    {29, 29, kRelNcr}, {29, 30, kRelNcr}, {30, 30, kRelNcr},
};

// An absolute tolerance in the units of the coordinates, not relative to the line's length.
constexpr double kAxisEpsilon = 1.1920928955078125e-7;  // 2^-23

// Distance from p to the endless line through a and b, not to the segment between them. Upright
// and level lines take the shortcuts, which also keeps the division below away from a zero length.
double RelPointLineDistance(QPointF p, QPointF a, QPointF b) {
  if (std::fabs(a.x() - b.x()) < kAxisEpsilon) return std::fabs(p.x() - a.x());
  if (std::fabs(a.y() - b.y()) < kAxisEpsilon) return std::fabs(p.y() - a.y());
  // The cross product of the line and the way to p; squaring it drops the sign that tells the
  // side. For p (0, 0), a (3, 0) and b (0, 4) it is 12, and the root of 144 / 25 gives 2.4.
  const double n = (p.x() - a.x()) * (a.y() - b.y()) + (p.y() - a.y()) * (b.x() - a.x());
  return std::sqrt(n * n / ((b.x() - a.x()) * (b.x() - a.x()) + (a.y() - b.y()) * (a.y() - b.y())));
}

QString RelNum(double v) { return FormatDecimal(v); }

QString RelNumbered(const char* key, int n) { return FormatIndexedCaption(key, n); }

// A two-line shape's lines: 1-2 and 3-4 of its end points.
bool RelTwoLines(const Mobj& o, std::vector<QPointF>& pts) { return o.GetEndPoints(pts) >= 4 && pts.size() >= 4; }

// Gives four rows: both values under id, their mean under avgId and the first divided by the
// second. Values 4 and 2 give a mean of 3 and a ratio of 2, so swapping the objects would turn the
// ratio over.
void RelPairRows(CPropertyRows& rows, const char* key, int id, double a, double b, int avgId) {
  rows.AddNamedText(RelNumbered(key, 1), RelNum(a), id);
  rows.AddNamedText(RelNumbered(key, 2), RelNum(b), id);
  rows.AddNamedText(LoText("ids_avg"), RelNum((a + b) / 2), avgId);
  rows.AddNamedText(LoText("ids_ratio"), RelNum(a / b), 23);
}

// Angle rows captioned with `key` (numbered when n > 0).
void RelAngleRowsAs(CPropertyRows& rows, const char* key, int n, double angle) {
  const QString main = n > 0 ? RelNumbered(key, n) : LoText(key);
  if (!measureDefaults.ShowAllAngle) {
    // The angle arrives in radians; AngleInUnit brings it to the one unit on show.
    QString t = RelNum(AngleInUnit(angle));
    rows.AddNamedText(main, t, 2);
    return;
  }
  // The same three factors as in Mobj::AddAngleRows, and they must stay in step with the unit keys
  // below: an angle of pi gives about 3.1416, 180 and 1.
  constexpr double kFactor[3] = {1, 57.29577951308232, 0.3183098861837907};
  static const char* const kUnitKeys[3] = {"ids_angle0", "ids_angle1", "ids_angle2"};
  for (int u = 0; u < 3; ++u)
    rows.AddNamedText(QStringLiteral("%1 (%2)").arg(main, LoText(kUnitKeys[u])), RelNum(angle * kFactor[u]), 2);
}

// Both centres are fetched before a row is added, so a failure here leaves the rows as they were.
bool RelCenterDistanceRows(CPropertyRows& rows, const Mobj& a, const Mobj& b) {
  QPointF p, q;
  if (!a.GetCenter(p) || !b.GetCenter(q)) return false;
  rows.AddNamedText(LoText("ids_sheet9"), RelNum(std::hypot(q.x() - p.x(), q.y() - p.y())), 10);
  return true;
}

// Areas and perimeters are independent: a block appears only when both objects supply that
// quantity, and one block is enough for success.
bool RelAreasPerimetersRows(CPropertyRows& rows, const Mobj& a, const Mobj& b) {
  double x = 0, y = 0;
  bool any = false;
  if (a.GetArea(x) && b.GetArea(y)) RelPairRows(rows, "ids_sheet4", 1, x, y, 19), any = true;
  if (a.GetPerimeter(x) && b.GetPerimeter(y)) RelPairRows(rows, "ids_perimeter", 0, x, y, 17), any = true;
  return any;
}

// Expects a and b in the order of the table row that chose calc. False means that a getter failed
// or a number was not usable; calculators made of several steps may have added rows by then, so a
// caller that needs all or nothing must drop them itself.
bool RunRelation(int calc, CPropertyRows& rows, const Mobj& a, const Mobj& b) {
  QPointF p, q, p2, q2;
  std::vector<QPointF> la, lb;
  double x = 0, y = 0;
  switch (calc) {
    case kRelCenterDistance: return RelCenterDistanceRows(rows, a, b);
    case kRelPointLine:
      // The table puts the point first and the line second; kRelLineCenter below has them the
      // other way round.
      if (!a.GetCenter(p) || b.GetEndPoints(lb) < 2) return false;
      rows.AddNamedText(LoText("ids_sheet9"), RelNum(RelPointLineDistance(p, lb[0], lb[1])), 10);
      return true;
    case kRelCenterToTwoLines:
      if (!a.GetCenter(p) || !RelTwoLines(b, lb)) return false;
      rows.AddNamedText(RelNumbered("ids_sheet9", 1), RelNum(RelPointLineDistance(p, lb[0], lb[1])), 10);
      rows.AddNamedText(RelNumbered("ids_sheet9", 2), RelNum(RelPointLineDistance(p, lb[2], lb[3])), 10);
      return true;
    case kRelCenterToTwoCenters:
      // Both centres of b are measured from the single centre of a, which gives two numbered
      // distances.
      if (!a.GetCenter(p) || !b.GetCenterPair(q, q2)) return false;
      rows.AddNamedText(RelNumbered("ids_sheet9", 1), RelNum(std::hypot(q.x() - p.x(), q.y() - p.y())), 10);
      rows.AddNamedText(RelNumbered("ids_sheet9", 2), RelNum(std::hypot(q2.x() - p.x(), q2.y() - p.y())), 10);
      return true;
    case kRelAngles:
      // Both angles are needed before anything is shown. They get numbered rows, then their mean
      // without a number and their ratio.
      if (!a.GetAngle(x) || !b.GetAngle(y)) return false;
      AddNumberedAngleRows(rows, 1, x);
      AddNumberedAngleRows(rows, 2, y);
      RelAngleRowsAs(rows, "ids_avg", 0, (x + y) / 2);
      rows.AddNamedText(LoText("ids_ratio"), RelNum(x / y), 23);
      return true;
    case kRelLines: {
      if (a.GetEndPoints(la) < 2 || b.GetEndPoints(lb) < 2) return false;
      AddAngleValueRows(rows, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      // The lengths are optional: when either is missing, the angle and the intersection are still
      // shown.
      if (a.GetPerimeter(x) && b.GetPerimeter(y)) {
        rows.AddNamedText(RelNumbered("ids_sheet5", 1), RelNum(x), 0);
        rows.AddNamedText(RelNumbered("ids_sheet5", 2), RelNum(y), 0);
        rows.AddNamedText(LoText("ids_avg"), RelNum((x + y) / 2), 17);
        rows.AddNamedText(LoText("ids_ratio"), RelNum(x / y), 23);
      }
      QPointF cross;
      // The crossing must be finite and pass the between test for both lines, so a meeting point
      // on their extensions is not a hit. The test order matters, as cross is read only after
      // IntersectLines succeeds.
      const bool hit = IntersectLines(cross, la[0], la[1], lb[0], lb[1]) && std::isfinite(cross.x()) &&
                       std::isfinite(cross.y()) && IsBetweenOnAxis(cross, la[0], la[1]) &&
                       IsBetweenOnAxis(cross, lb[0], lb[1]);
      // The row is added either way and reads as not available without a hit, so the layout stays
      // the same for each pair of lines.
      rows.AddNamedText(LoText("ids_intersection"), hit ? FormatDecimalPoint(cross.x(), cross.y()) : LoText("ids_na"), 13);
      return true;
    }
    case kRelLineCenter:
      if (!b.GetCenter(p) || a.GetEndPoints(la) < 2) return false;
      rows.AddNamedText(LoText("ids_sheet9"), RelNum(RelPointLineDistance(p, la[0], la[1])), 10);
      return true;
    case kRelLineParallel:
      // Only the first line of b is used, so two end points suffice even though b may have more.
      // kRelLinePerpendicular measures against both lines instead.
      if (a.GetEndPoints(la) < 2 || b.GetEndPoints(lb) < 2) return false;
      AddAngleValueRows(rows, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      return true;
    case kRelLinePerpendicular:
      if (a.GetEndPoints(la) < 2 || !RelTwoLines(b, lb)) return false;
      AddNumberedAngleRows(rows, 1, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      AddNumberedAngleRows(rows, 2, AngleBetweenLines(la[0], la[1], lb[2], lb[3]));
      return true;
    case kRelLineTwoCenters:
      if (!b.GetCenterPair(q, q2) || a.GetEndPoints(la) < 2) return false;
      rows.AddNamedText(RelNumbered("ids_sheet9", 1), RelNum(RelPointLineDistance(q, la[0], la[1])), 10);
      rows.AddNamedText(RelNumbered("ids_sheet9", 2), RelNum(RelPointLineDistance(q2, la[0], la[1])), 10);
      return true;
    // The distance comes first, and without two centres the areas are not tried. If neither areas
    // nor perimeters exist the result is false, though the distance row is already in.
    case kRelClosedShapes: return RelCenterDistanceRows(rows, a, b) && RelAreasPerimetersRows(rows, a, b);
    case kRelAreasPerimeters: return RelAreasPerimetersRows(rows, a, b);
    case kRelFirstLines:
      // The first line stands for each shape, taken from end points 0 and 1 on both sides.
      if (a.GetEndPoints(la) < 2 || b.GetEndPoints(lb) < 2) return false;
      AddAngleValueRows(rows, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      return true;
    case kRelFirstLineToTwoLines:
      // The first line of a against both lines of b; the second line of a plays no part, so a
      // needs only two end points.
      if (a.GetEndPoints(la) < 2 || !RelTwoLines(b, lb)) return false;
      AddNumberedAngleRows(rows, 1, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      AddNumberedAngleRows(rows, 2, AngleBetweenLines(la[0], la[1], lb[2], lb[3]));
      return true;
    case kRelTwoLinesCenter:
      if (!RelTwoLines(a, la) || !b.GetCenter(p)) return false;
      rows.AddNamedText(RelNumbered("ids_sheet9", 1), RelNum(RelPointLineDistance(p, la[0], la[1])), 10);
      rows.AddNamedText(RelNumbered("ids_sheet9", 2), RelNum(RelPointLineDistance(p, la[2], la[3])), 10);
      return true;
    case kRelTwoLinesTwoCenters:
    case kRelTwoCentersTwoLines: {
      // Both calculators do the same work with the operands reversed: the table has {8, 13} with
      // the lines first but {13, 14} with the centres first. Picking by reference saves a second
      // copy of the loop.
      const Mobj& lines = calc == kRelTwoLinesTwoCenters ? a : b;
      const Mobj& centres = calc == kRelTwoLinesTwoCenters ? b : a;
      if (!RelTwoLines(lines, la) || !centres.GetCenterPair(q, q2)) return false;
      const QPointF c[2] = {q, q2};
      int n = 1;
      // Centres form the outer loop, which fixes the numbers: 1 and 2 are the first centre to
      // lines one and two, 3 and 4 the second centre to the same lines.
      for (const QPointF& centre : c)
        for (int line = 0; line < 2; ++line)
          rows.AddNamedText(RelNumbered("ids_sheet9", n++),
                            RelNum(RelPointLineDistance(centre, la[size_t(2 * line)], la[size_t(2 * line + 1)])), 10);
      return true;
    }
    // Like the closed shapes, but the areas are required and the perimeters are left out.
    case kRelCircles: {
      if (!RelCenterDistanceRows(rows, a, b)) return false;
      if (!a.GetArea(x) || !b.GetArea(y)) return false;
      RelPairRows(rows, "ids_sheet4", 1, x, y, 19);
      return true;
    }
    case kRelTwoCircleShapes:
      if (!a.GetCenterPair(p, p2) || !b.GetCenterPair(q, q2)) return false;
      // Pairs the centres by position, first with first and second with second; the two crosswise
      // distances are not shown.
      rows.AddNamedText(RelNumbered("ids_sheet9", 1), RelNum(std::hypot(q.x() - p.x(), q.y() - p.y())), 10);
      rows.AddNamedText(RelNumbered("ids_sheet9", 2), RelNum(std::hypot(q2.x() - p2.x(), q2.y() - p2.y())), 10);
      return true;
    case kRelNcr: {
      double a1 = 0, a2 = 0, b1 = 0, b2 = 0;
      if (!a.GetAreaPair(a1, a2) || !b.GetAreaPair(b1, b2)) return false;
      // Each object first becomes one number, its smaller area over the difference of its two:
      // areas 2 and 6 give 2 / 4 = 0.5.
      const double ra = RatioSmallerToDifference(a1, a2), rb = RatioSmallerToDifference(b1, b2);
      // Two equal areas make the difference zero, so the ratio is infinite, or not a number when
      // both are zero. Either one ends the relation before a row is added.
      if (!IsFiniteNumber(ra) || !IsFiniteNumber(rb)) return false;
      rows.AddNamedText(LoText("ids_avg"), RelNum((ra + rb) / 2), 19);
      rows.AddNamedText(LoText("ids_ratio"), RelNum(ra / rb), 23);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Finds the calculator for two kinds in either order. Kinds 5 and 0 match the row {0, 5} with
// swapped set to true; two equal kinds always match unswapped. The swapped pointer may be null,
// and on -1 its target is left untouched.
int RelationCalculatorOf(int kindA, int kindB, bool* swapped) {
  for (const RelRow& r : kRelationTable) {
    if (kindA == r.a && kindB == r.b) {
      if (swapped) *swapped = false;
      return r.calc;
    }
    if (kindB == r.a && kindA == r.b) {
      if (swapped) *swapped = true;
      return r.calc;
    }
  }
  return -1;
}

// After a swap the numbered rows follow the table, not the caller: with kinds 11 and 1, the angle
// numbered 1 belongs to second.
bool ComputeObjectRelation(CPropertyRows& rows, const Mobj& first, const Mobj& second) {
  bool swapped = false;
  const int calc = RelationCalculatorOf(first.GetShapeKind(), second.GetShapeKind(), &swapped);
  if (calc < 0) return false;
  return swapped ? RunRelation(calc, rows, second, first) : RunRelation(calc, rows, first, second);
}

// The 0 asks for a caption without a number; the numbered variant below passes its own n, which
// must be above 0 to show.
void AddAngleValueRows(CPropertyRows& rows, double angle) { RelAngleRowsAs(rows, "ids_angle", 0, angle); }

void AddNumberedAngleRows(CPropertyRows& rows, int n, double angle) { RelAngleRowsAs(rows, "ids_angle", n, angle); }

bool IsFiniteNumber(double x) { return std::isfinite(x); }

// The order of the arguments does not matter: 30 and 40 give 75 either way.
double PercentSmallerOfLarger(double a, double b) {
  if (b < a) std::swap(a, b);
  return a * 100 / b;
}

// Equal arguments divide by zero and give a result that is not finite, so callers test it with
// IsFiniteNumber, as the kRelNcr case does.
double RatioSmallerToDifference(double a, double b) {
  if (b < a) std::swap(a, b);
  return a / (b - a);
}

// The counterpart of PercentSmallerOfLarger: 30 and 40 give 25, and for positive values the two
// add up to 100.
double PercentDifferenceOfLarger(double a, double b) {
  if (b < a) std::swap(a, b);
  return (b - a) * 100 / b;
}
