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

enum Calc : int {
  kCenterDistance, kPointLine, kCenterToTwoLines, kCenterToTwoCenters, kAngles, kLines, kLineCenter,
  kLineParallel, kLinePerpendicular, kLineTwoCenters, kClosedShapes, kAreasPerimeters, kFirstLines,
  kFirstLineToTwoLines, kTwoLinesCenter, kTwoLinesTwoCenters, kCircles, kTwoCircleShapes, kTwoCentersTwoLines, kNcr,
};

struct RelationRow {
  int a, b, calc;
};
// Every pair of shape kinds that has a relation, grouped by calculator.
const RelationRow kRelationTable[] = {
    {0, 0, kCenterDistance}, {0, 3, kCenterDistance}, {0, 5, kCenterDistance}, {0, 6, kCenterDistance},
    {0, 10, kCenterDistance}, {0, 11, kCenterDistance}, {0, 12, kCenterDistance}, {3, 11, kCenterDistance},
    {3, 12, kCenterDistance}, {5, 11, kCenterDistance}, {5, 12, kCenterDistance}, {6, 11, kCenterDistance},
    {6, 12, kCenterDistance}, {10, 11, kCenterDistance}, {10, 12, kCenterDistance}, {12, 12, kCenterDistance},
    {0, 2, kPointLine},
    {0, 8, kCenterToTwoLines}, {0, 9, kCenterToTwoLines}, {0, 14, kCenterToTwoLines}, {3, 8, kCenterToTwoLines},
    {3, 9, kCenterToTwoLines}, {3, 14, kCenterToTwoLines}, {5, 8, kCenterToTwoLines}, {5, 9, kCenterToTwoLines},
    {5, 14, kCenterToTwoLines}, {6, 8, kCenterToTwoLines}, {6, 9, kCenterToTwoLines}, {6, 14, kCenterToTwoLines},
    {10, 14, kCenterToTwoLines}, {11, 14, kCenterToTwoLines}, {12, 14, kCenterToTwoLines},
    {0, 13, kCenterToTwoCenters}, {3, 13, kCenterToTwoCenters}, {5, 13, kCenterToTwoCenters},
    {6, 13, kCenterToTwoCenters}, {10, 13, kCenterToTwoCenters}, {11, 13, kCenterToTwoCenters},
    {12, 13, kCenterToTwoCenters},
    {1, 1, kAngles}, {1, 11, kAngles}, {11, 11, kAngles}, {11, 12, kAngles},
    {2, 2, kLines},
    {2, 3, kLineCenter}, {2, 5, kLineCenter}, {2, 6, kLineCenter}, {2, 10, kLineCenter}, {2, 11, kLineCenter},
    {2, 12, kLineCenter},
    {2, 8, kLineParallel}, {2, 14, kLineParallel},
    {2, 9, kLinePerpendicular},
    {2, 13, kLineTwoCenters},
    {3, 3, kClosedShapes}, {3, 5, kClosedShapes}, {3, 6, kClosedShapes}, {3, 10, kClosedShapes},
    {5, 5, kClosedShapes}, {5, 6, kClosedShapes}, {5, 10, kClosedShapes}, {6, 6, kClosedShapes},
    {6, 10, kClosedShapes},
    {3, 26, kAreasPerimeters}, {5, 26, kAreasPerimeters}, {6, 26, kAreasPerimeters}, {26, 26, kAreasPerimeters},
    {10, 26, kAreasPerimeters},
    {8, 8, kFirstLines}, {8, 14, kFirstLines}, {14, 14, kFirstLines},
    {8, 9, kFirstLineToTwoLines}, {9, 14, kFirstLineToTwoLines},
    {8, 10, kTwoLinesCenter}, {8, 11, kTwoLinesCenter}, {8, 12, kTwoLinesCenter}, {9, 10, kTwoLinesCenter},
    {9, 11, kTwoLinesCenter}, {9, 12, kTwoLinesCenter},
    {8, 13, kTwoLinesTwoCenters}, {9, 13, kTwoLinesTwoCenters},
    {10, 10, kCircles},
    {13, 13, kTwoCircleShapes},
    {13, 14, kTwoCentersTwoLines},
    {29, 29, kNcr}, {29, 30, kNcr}, {30, 30, kNcr},
};

constexpr double kAxisEpsilon = 1.1920928955078125e-7;  // 2^-23

double RelPointLineDistance(QPointF p, QPointF a, QPointF b) {
  if (std::fabs(a.x() - b.x()) < kAxisEpsilon) return std::fabs(p.x() - a.x());
  if (std::fabs(a.y() - b.y()) < kAxisEpsilon) return std::fabs(p.y() - a.y());
  const double n = (p.x() - a.x()) * (a.y() - b.y()) + (p.y() - a.y()) * (b.x() - a.x());
  return std::sqrt(n * n / ((b.x() - a.x()) * (b.x() - a.x()) + (a.y() - b.y()) * (a.y() - b.y())));
}

QString Num(double v) { return FormatDecimal(v); }

QString Numbered(const char* key, int n) { return FormatIndexedCaption(key, n); }

// A two-line shape's lines: 1-2 and 3-4 of its end points.
bool TwoLines(const Mobj& o, std::vector<QPointF>& pts) { return o.GetEndPoints(pts) >= 4 && pts.size() >= 4; }

void AddPairRows(CPropertyRows& rows, const char* key, int id, double a, double b, int avgId) {
  rows.AddNamedText(Numbered(key, 1), Num(a), id);
  rows.AddNamedText(Numbered(key, 2), Num(b), id);
  rows.AddNamedText(LoText("ids_avg"), Num((a + b) / 2), avgId);
  rows.AddNamedText(LoText("ids_ratio"), Num(a / b), 23);
}

// Angle rows captioned with `key` (numbered when n > 0).
void AddAngleRowsAs(CPropertyRows& rows, const char* key, int n, double angle) {
  const QString main = n > 0 ? Numbered(key, n) : LoText(key);
  if (!measureDefaults.ShowAllAngle) {
    QString t = Num(AngleInUnit(angle));
    rows.AddNamedText(main, t, 2);
    return;
  }
  constexpr double kFactor[3] = {1, 57.29577951308232, 0.3183098861837907};
  static const char* const kUnitKeys[3] = {"ids_angle0", "ids_angle1", "ids_angle2"};
  for (int u = 0; u < 3; ++u)
    rows.AddNamedText(QStringLiteral("%1 (%2)").arg(main, LoText(kUnitKeys[u])), Num(angle * kFactor[u]), 2);
}

bool CenterDistance(CPropertyRows& rows, const Mobj& a, const Mobj& b) {
  QPointF p, q;
  if (!a.GetCenter(p) || !b.GetCenter(q)) return false;
  rows.AddNamedText(LoText("ids_sheet9"), Num(std::hypot(q.x() - p.x(), q.y() - p.y())), 10);
  return true;
}

bool AreasPerimeters(CPropertyRows& rows, const Mobj& a, const Mobj& b) {
  double x = 0, y = 0;
  bool any = false;
  if (a.GetArea(x) && b.GetArea(y)) AddPairRows(rows, "ids_sheet4", 1, x, y, 19), any = true;
  if (a.GetPerimeter(x) && b.GetPerimeter(y)) AddPairRows(rows, "ids_perimeter", 0, x, y, 17), any = true;
  return any;
}

bool Run(int calc, CPropertyRows& rows, const Mobj& a, const Mobj& b) {
  QPointF p, q, p2, q2;
  std::vector<QPointF> la, lb;
  double x = 0, y = 0;
  switch (calc) {
    case kCenterDistance: return CenterDistance(rows, a, b);
    case kPointLine:
      if (!a.GetCenter(p) || b.GetEndPoints(lb) < 2) return false;
      rows.AddNamedText(LoText("ids_sheet9"), Num(RelPointLineDistance(p, lb[0], lb[1])), 10);
      return true;
    case kCenterToTwoLines:
      if (!a.GetCenter(p) || !TwoLines(b, lb)) return false;
      rows.AddNamedText(Numbered("ids_sheet9", 1), Num(RelPointLineDistance(p, lb[0], lb[1])), 10);
      rows.AddNamedText(Numbered("ids_sheet9", 2), Num(RelPointLineDistance(p, lb[2], lb[3])), 10);
      return true;
    case kCenterToTwoCenters:
      if (!a.GetCenter(p) || !b.GetCenterPair(q, q2)) return false;
      rows.AddNamedText(Numbered("ids_sheet9", 1), Num(std::hypot(q.x() - p.x(), q.y() - p.y())), 10);
      rows.AddNamedText(Numbered("ids_sheet9", 2), Num(std::hypot(q2.x() - p.x(), q2.y() - p.y())), 10);
      return true;
    case kAngles:
      if (!a.GetAngle(x) || !b.GetAngle(y)) return false;
      AddNumberedAngleRows(rows, 1, x);
      AddNumberedAngleRows(rows, 2, y);
      AddAngleRowsAs(rows, "ids_avg", 0, (x + y) / 2);
      rows.AddNamedText(LoText("ids_ratio"), Num(x / y), 23);
      return true;
    case kLines: {
      if (a.GetEndPoints(la) < 2 || b.GetEndPoints(lb) < 2) return false;
      AddAngleValueRows(rows, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      if (a.GetPerimeter(x) && b.GetPerimeter(y)) {
        rows.AddNamedText(Numbered("ids_sheet5", 1), Num(x), 0);
        rows.AddNamedText(Numbered("ids_sheet5", 2), Num(y), 0);
        rows.AddNamedText(LoText("ids_avg"), Num((x + y) / 2), 17);
        rows.AddNamedText(LoText("ids_ratio"), Num(x / y), 23);
      }
      QPointF cross;
      const bool hit = IntersectLines(cross, la[0], la[1], lb[0], lb[1]) && std::isfinite(cross.x()) &&
                       std::isfinite(cross.y()) && IsBetweenOnAxis(cross, la[0], la[1]) &&
                       IsBetweenOnAxis(cross, lb[0], lb[1]);
      rows.AddNamedText(LoText("ids_intersection"), hit ? FormatDecimalPoint(cross.x(), cross.y()) : LoText("ids_na"), 13);
      return true;
    }
    case kLineCenter:
      if (!b.GetCenter(p) || a.GetEndPoints(la) < 2) return false;
      rows.AddNamedText(LoText("ids_sheet9"), Num(RelPointLineDistance(p, la[0], la[1])), 10);
      return true;
    case kLineParallel:
      if (a.GetEndPoints(la) < 2 || b.GetEndPoints(lb) < 2) return false;
      AddAngleValueRows(rows, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      return true;
    case kLinePerpendicular:
      if (a.GetEndPoints(la) < 2 || !TwoLines(b, lb)) return false;
      AddNumberedAngleRows(rows, 1, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      AddNumberedAngleRows(rows, 2, AngleBetweenLines(la[0], la[1], lb[2], lb[3]));
      return true;
    case kLineTwoCenters:
      if (!b.GetCenterPair(q, q2) || a.GetEndPoints(la) < 2) return false;
      rows.AddNamedText(Numbered("ids_sheet9", 1), Num(RelPointLineDistance(q, la[0], la[1])), 10);
      rows.AddNamedText(Numbered("ids_sheet9", 2), Num(RelPointLineDistance(q2, la[0], la[1])), 10);
      return true;
    case kClosedShapes: return CenterDistance(rows, a, b) && AreasPerimeters(rows, a, b);
    case kAreasPerimeters: return AreasPerimeters(rows, a, b);
    case kFirstLines:
      if (a.GetEndPoints(la) < 2 || b.GetEndPoints(lb) < 2) return false;
      AddAngleValueRows(rows, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      return true;
    case kFirstLineToTwoLines:
      if (a.GetEndPoints(la) < 2 || !TwoLines(b, lb)) return false;
      AddNumberedAngleRows(rows, 1, AngleBetweenLines(la[0], la[1], lb[0], lb[1]));
      AddNumberedAngleRows(rows, 2, AngleBetweenLines(la[0], la[1], lb[2], lb[3]));
      return true;
    case kTwoLinesCenter:
      if (!TwoLines(a, la) || !b.GetCenter(p)) return false;
      rows.AddNamedText(Numbered("ids_sheet9", 1), Num(RelPointLineDistance(p, la[0], la[1])), 10);
      rows.AddNamedText(Numbered("ids_sheet9", 2), Num(RelPointLineDistance(p, la[2], la[3])), 10);
      return true;
    case kTwoLinesTwoCenters:
    case kTwoCentersTwoLines: {
      const Mobj& lines = calc == kTwoLinesTwoCenters ? a : b;
      const Mobj& centres = calc == kTwoLinesTwoCenters ? b : a;
      if (!TwoLines(lines, la) || !centres.GetCenterPair(q, q2)) return false;
      const QPointF c[2] = {q, q2};
      int n = 1;
      for (const QPointF& centre : c)
        for (int line = 0; line < 2; ++line)
          rows.AddNamedText(Numbered("ids_sheet9", n++),
                            Num(RelPointLineDistance(centre, la[size_t(2 * line)], la[size_t(2 * line + 1)])), 10);
      return true;
    }
    case kCircles: {
      if (!CenterDistance(rows, a, b)) return false;
      if (!a.GetArea(x) || !b.GetArea(y)) return false;
      AddPairRows(rows, "ids_sheet4", 1, x, y, 19);
      return true;
    }
    case kTwoCircleShapes:
      if (!a.GetCenterPair(p, p2) || !b.GetCenterPair(q, q2)) return false;
      rows.AddNamedText(Numbered("ids_sheet9", 1), Num(std::hypot(q.x() - p.x(), q.y() - p.y())), 10);
      rows.AddNamedText(Numbered("ids_sheet9", 2), Num(std::hypot(q2.x() - p2.x(), q2.y() - p2.y())), 10);
      return true;
    case kNcr: {
      double a1 = 0, a2 = 0, b1 = 0, b2 = 0;
      if (!a.GetAreaPair(a1, a2) || !b.GetAreaPair(b1, b2)) return false;
      const double ra = RatioSmallerToDifference(a1, a2), rb = RatioSmallerToDifference(b1, b2);
      if (!IsFiniteNumber(ra) || !IsFiniteNumber(rb)) return false;
      rows.AddNamedText(LoText("ids_avg"), Num((ra + rb) / 2), 19);
      rows.AddNamedText(LoText("ids_ratio"), Num(ra / rb), 23);
      return true;
    }
    default: return false;
  }
}

}  // namespace

int RelationCalculatorOf(int kindA, int kindB, bool* swapped) {
  for (const RelationRow& r : kRelationTable) {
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

bool ComputeObjectRelation(CPropertyRows& rows, const Mobj& first, const Mobj& second) {
  bool swapped = false;
  const int calc = RelationCalculatorOf(first.GetShapeKind(), second.GetShapeKind(), &swapped);
  if (calc < 0) return false;
  return swapped ? Run(calc, rows, second, first) : Run(calc, rows, first, second);
}

void AddAngleValueRows(CPropertyRows& rows, double angle) { AddAngleRowsAs(rows, "ids_angle", 0, angle); }

void AddNumberedAngleRows(CPropertyRows& rows, int n, double angle) { AddAngleRowsAs(rows, "ids_angle", n, angle); }

bool IsFiniteNumber(double x) { return std::isfinite(x); }

double PercentSmallerOfLarger(double a, double b) {
  if (b < a) std::swap(a, b);
  return a * 100 / b;
}

double RatioSmallerToDifference(double a, double b) {
  if (b < a) std::swap(a, b);
  return a / (b - a);
}

double PercentDifferenceOfLarger(double a, double b) {
  if (b < a) std::swap(a, b);
  return (b - a) * 100 / b;
}
