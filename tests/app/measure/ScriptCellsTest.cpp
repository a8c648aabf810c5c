// User scripts on real LuaJIT: what each class presents, the result kinds, the sandbox, and the
// cells and caches of the measurement list.
#include "LayerFixture.h"

#include "app/measure/list/LuaSandbox.h"
#include "app/measure/list/MeasureRows.h"
#include "app/measure/list/ScriptBridge.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/list/MeasureTable.h"
#include "app/measure/settings/ListConfig.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/Line2Object.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/TextObject.h"

#include <QDir>

#include <cmath>
#include <functional>
#include <iterator>

namespace {

// The builders are public because the case tables below call them through a ScriptCellsTest
// reference from inside lambdas, where protected access from a derived test class would not
// compile.
class ScriptCellsTest : public LayerTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the next line already uses set_, which this class does
    // not declare itself.
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
  }

 public:
  // Marks the object as finished, moves its ownership into the layer and returns a plain pointer
  // to it, which callers must not delete. The finished mark matters: an object still being drawn
  // yields "not available" instead of a script value. The static cast restores the concrete type
  // that the append call's result has lost.
  template <class T>
  T* Add(std::unique_ptr<T> o) {
    o->complete = true;
    return static_cast<T*>(layer_->AppendObject(std::move(o)));
  }
  Rect* AddRect(uint32_t subtype, QPoint a, QPoint b) {
    auto r = std::make_unique<Rect>(subtype, a);
    r->rect = MRect{a.x(), a.y(), b.x(), b.y()};
    return Add(std::move(r));
  }
  // The constructor takes only the first point, with an empty list falling back to a default
  // point. The full list is then written straight into the object, so the bounds and the fit must
  // be refreshed afterwards or they would still describe that single point.
  Poly* AddPoly(uint32_t kind, std::vector<QPoint> pts) {
    auto p = std::make_unique<Poly>(kind, pts.empty() ? QPoint() : pts[0], false);
    p->points = std::move(pts);
    p->RecomputeBounds();
    p->Refit();
    return Add(std::move(p));
  }
  Point* AddPointAt(int x, int y) { return AddPoint(layer_, x, y); }
  // A circle shape through its points in placement order, as the tool places them.
  Circle* AddCircle(uint32_t subtype, std::vector<QPoint> pts) {
    // The first point is read without a check, so the list must not be empty; kCircle1 and
    // kCircle2 read a second one as well.
    auto o = std::make_unique<Circle>(pts[0], subtype);
    if (subtype == kCircle1 || subtype == kCircle2) {
      o->points1[0] = pts[0], o->points1[1] = pts[1];
    } else {
      o->pointCount = int(pts.size());
      for (size_t k = 0; k < pts.size(); ++k) {
        // k counts from zero and n from one, so n tells which click of the tool this point stands
        // for.
        const size_t n = k + 1;
        // By default the first three points fill points1. From the fourth on, index 0 merely keeps
        // the address inside the array until one of the branches below picks the real slot, so a
        // kind without a branch must be given at most three points or its first would be
        // overwritten.
        QPoint* p = &o->points1[k < 3 ? k : 0];
        // The pair kinds split their points over two arrays. For kTwoCircle1, points 1 and 2 go to
        // points1 and points 3 and 4 to points2[0] and points2[1]; the three-point kinds switch
        // over after the third point, so point 6 lands in points2[2].
        if (subtype == kTwoCircle1) p = n <= 2 ? &o->points1[k] : &o->points2[k - 2];
        else if (subtype == kTwoCircle3 || subtype == kCircleHollowness) p = n <= 3 ? &o->points1[k] : &o->points2[k - 3];
        else if (subtype == kAnnulus3 && n == 4) p = &o->points2[0];
        *p = pts[k];
      }
    }
    return Add(std::move(o));
  }
  Line2* AddLine2(int32_t subtype, std::vector<QPoint> pts) {
    auto o = std::make_unique<Line2>(subtype, pts[0]);
    // Line kinds of open length keep their points in a vector, the others in a fixed array with a
    // separate count. The copy into the array has no bounds check, so callers must not pass more
    // points than the subtype holds.
    if (o->IsList()) {
      o->pointList = pts;
    } else {
      o->pointCount = int(pts.size());
      std::copy(pts.begin(), pts.end(), o->points);
    }
    return Add(std::move(o));
  }

 protected:
  LuaResult Run(const Mobj* o, const std::string& body) {
    const std::string code = "function main(o, info)\n" + body + "\nend";
    return RunLuaMeasureScript(&o, 1, code);
  }
  // Evaluates one Lua expression on the object. Because the function returns a value it can only
  // use EXPECT, not ASSERT, so after a mismatch the test continues with whatever number the result
  // holds; the failure message prints the text, where a Lua error would appear.
  double Number(const Mobj* o, const std::string& expr) {
    LuaResult r = Run(o, "return " + expr);
    EXPECT_EQ(r.kind, LuaResult::Kind::Number) << expr << " gave " << r.text;
    return r.number;
  }
  // 2 image pixels per millimetre.
  void Calibrate() {
    // 2000 pixels per metre are 2 per millimetre. A script then reads "mm" as the unit, and a side
    // of 30 pixels measures 15.
    set_->resolution = 2000;
    currentLengthUnit = 3;
  }
  // Registers a script for one object type and one column. The returned reference points into the
  // vector, so the next call may invalidate it.
  ScriptObjectDefinition& AddScript(MeasureType type, const ListColumnRef& column, const std::string& body,
                                    MeasureValueType kind = MV_REAL) {
    if (!scriptObjectList) scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
    ScriptObjectDefinition s;
    // The base number has twelve digits, so adding the list size keeps the last group at the
    // length a GUID needs while giving each script added here its own value.
    s.guid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + scriptObjectList->size());
    s.valueType = kind;
    s.drawType = type;
    s.code = "function main(o, info)\n" + body + "\nend";
    // A column is named either by its GUID, if the user made it, or by its built-in number; only
    // the matching field is set.
    if (column.IsUser()) s.column = column.guid;
    else s.columnId = column.id;
    scriptObjectList->push_back(s);
    return scriptObjectList->back();
  }
  // Defines a user column and returns a reference to it, with number 0 and the GUID. The GUID is
  // fixed, so a second call in one test would define the same column twice.
  ListColumnRef UserColumn() {
    if (!columnTypeList) columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
    columnTypeList->push_back({"11111111-2222-4333-8444-555555555555", u"Mine"});
    return ListColumnRef{0, "11111111-2222-4333-8444-555555555555"};
  }
  // The layer the builders append to, set in SetUp from set_; the fixture does not delete it.
  CLayer* layer_ = nullptr;
};

// Compares what a script reads from an object's table with what the matching C++ getter returns,
// so most expected values come from the measuring code itself rather than from constants. Each
// case builds a new object, and the run receives that object alone, however many the layer has
// gathered.
TEST_F(ScriptCellsTest, FieldsOfEachClassMatchTheGetters) {
  struct Case {
    const char* name;
    std::function<Mobj*(ScriptCellsTest&)> make;
    const char* field;
    // Returns false when the object has no such value; the test then stops, since there would be
    // nothing to compare with.
    std::function<bool(const Mobj&, double&)> getter;
  };
  const auto perimeter = [](const Mobj& o, double& v) { return o.GetPerimeter(v); };
  const auto area = [](const Mobj& o, double& v) { return o.GetArea(v); };
  const auto radius = [](const Mobj& o, double& v) { return o.GetRadius(v); };
  const auto distance = [](const Mobj& o, double& v) { return o.GetDistance(v); };
  // Adapts a getter that delivers two values: the first goes into a throwaway variable and the
  // second becomes the expected value.
  const auto second = [](bool (Mobj::*pair)(double&, double&) const) {
    return [pair](const Mobj& o, double& v) { double a = 0; return (o.*pair)(a, v); };
  };
  // Image pixels whatever the calibration.
  const auto pixel = [](double p) { return [p](const Mobj&, double& v) { return v = p, true; }; };
  // Two circles through three points each. The first has its centre at (30, 30) and radius 10; the
  // second has its centre at (70, 62.5) and radius 12.5.
  const auto twoCircles = [](uint32_t subtype) {
    return [subtype](ScriptCellsTest& t) {
      return t.AddCircle(subtype, {{20, 30}, {30, 20}, {40, 30}, {60, 70}, {70, 50}, {80, 70}});
    };
  };
  const std::vector<Case> cases = {
      {"point x", [](ScriptCellsTest& t) { return t.AddPointAt(17, 23); }, "o[1].pt[1].x", pixel(17)},
      {"point y", [](ScriptCellsTest& t) { return t.AddPointAt(17, 23); }, "o[1].pt[1].y", pixel(23)},
      {"circle radius", [](ScriptCellsTest& t) { return t.AddCircle(kCircle1, {{20, 20}, {50, 60}}); }, "o[1].radius", radius},
      {"diameter circle area", [](ScriptCellsTest& t) { return t.AddCircle(kCircle2, {{20, 20}, {50, 60}}); }, "o[1].area", area},
      {"three-point circle centre x", [](ScriptCellsTest& t) { return t.AddCircle(kCircle3, {{10, 10}, {50, 10}, {30, 40}}); },
       "o[1].center[1]", [](const Mobj& o, double& v) { QPointF c; return o.GetCenter(c) && (v = c.x(), true); }},
      {"three-point circle length", [](ScriptCellsTest& t) { return t.AddCircle(kCircle3, {{10, 10}, {50, 10}, {30, 40}}); },
       "o[1].length", perimeter},
      {"arc length", [](ScriptCellsTest& t) { return t.AddCircle(kCircleArc, {{10, 50}, {30, 30}, {50, 50}}); }, "o[1].length",
       perimeter},
      {"arc radius", [](ScriptCellsTest& t) { return t.AddCircle(kCircleArc, {{10, 50}, {30, 30}, {50, 50}}); }, "o[1].radius",
       radius},
      {"annulus outer radius", [](ScriptCellsTest& t) { return t.AddCircle(kAnnulus, {{50, 50}, {60, 50}, {80, 50}}); },
       "o[1].radius[2]", second(&Mobj::GetRadiusPair)},
      {"annulus second length", [](ScriptCellsTest& t) { return t.AddCircle(kAnnulus, {{50, 50}, {60, 50}, {80, 50}}); },
       "o[1].length[2]", [](const Mobj& o, double& v) { return o.GetPerimeter2(v); }},
      {"four-point annulus centre y",
       [](ScriptCellsTest& t) { return t.AddCircle(kAnnulus3, {{10, 50}, {50, 10}, {90, 50}, {50, 80}}); }, "o[1].center[2]",
       [](const Mobj& o, double& v) { QPointF c; return o.GetCenter(c) && (v = c.y(), true); }},
      {"four-point annulus ring point", [](ScriptCellsTest& t) { return t.AddCircle(kAnnulus3, {{10, 50}, {50, 10}, {90, 50}, {50, 80}}); },
       "o[1].pt[4].y", pixel(80)},
      {"two circles distance", [](ScriptCellsTest& t) { return t.AddCircle(kTwoCircle1, {{20, 20}, {30, 20}, {70, 60}, {70, 80}}); },
       "o[1].distance", distance},
      {"two circles second centre x",
       [](ScriptCellsTest& t) { return t.AddCircle(kTwoCircle1, {{20, 20}, {30, 20}, {70, 60}, {70, 80}}); }, "o[1].center[2][1]",
       [](const Mobj& o, double& v) { QPointF a, b; return o.GetCenterPair(a, b) && (v = b.x(), true); }},
      {"two three-point circles second area", twoCircles(kTwoCircle3), "o[1].area[2]", second(&Mobj::GetAreaPair)},
      {"two three-point circles sixth point", twoCircles(kTwoCircle3), "o[1].pt[6].x", pixel(80)},
      {"circle hollowness", twoCircles(kCircleHollowness), "o[1].hollowness",
       [](const Mobj& o, double& v) {
         // The smaller area as a percentage of the larger. With radii 10 and 12.5 that is 100 /
         // 156.25, or 64 percent, and calibration cancels out because both areas scale alike.
         double a = 0, b = 0;
         return o.GetAreaPair(a, b) && (v = std::min(a, b) * 100 / std::max(a, b), true);
       }},
      {"circle hollowness second radius", twoCircles(kCircleHollowness), "o[1].radius[2]", second(&Mobj::GetRadiusPair)},
      {"parallels distance", [](ScriptCellsTest& t) { return t.AddLine2(kParallel2, {{10, 10}, {10, 90}, {50, 20}, {50, 80}}); },
       "o[1].distance", distance},
      {"parallels second length", [](ScriptCellsTest& t) { return t.AddLine2(kParallel2, {{10, 10}, {10, 90}, {50, 20}, {50, 80}}); },
       "o[1].length[2]", [](const Mobj& o, double& v) { return o.GetPerimeter2(v); }},
      {"perpendicular first length", [](ScriptCellsTest& t) { return t.AddLine2(kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}); },
       "o[1].length[1]", perimeter},
      {"perpendicular from a point", [](ScriptCellsTest& t) { return t.AddLine2(kVertical3, {{10, 50}, {90, 50}, {40, 20}, {40, 50}}); },
       "o[1].length", perimeter},
      {"perpendicular foot", [](ScriptCellsTest& t) { return t.AddLine2(kVertical3, {{10, 50}, {90, 50}, {40, 20}, {40, 50}}); },
       "o[1].foot[2]", pixel(50)},
      {"four parallels distance",
       [](ScriptCellsTest& t) {
         // Four horizontal lines of two points each, at y = 10, 20, 60 and 70.
         return t.AddLine2(kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}});
       },
       "o[1].distance", distance},
      {"profile degree", [](ScriptCellsTest& t) { return t.AddLine2(kProfileDegree, {{10, 10}, {90, 10}, {10, 50}, {50, 50}}); },
       "o[1].profiledegree",
       [](const Mobj& o, double& v) {
         // The difference of the two lengths as a percentage of the longer one. The lines here are
         // 80 and 40 pixels long, so the result is 50 whatever the unit.
         double a = 0, b = 0;
         return o.GetPerimeter(a) && o.GetPerimeter2(b) && (v = (std::max(a, b) - std::min(a, b)) * 100 / std::max(a, b), true);
       }},
      {"flatness ratio", [](ScriptCellsTest& t) { return t.AddLine2(kFlatnessRatio, {{10, 10}, {90, 10}, {10, 50}, {50, 50}}); },
       "o[1].flatnessratio",
       [](const Mobj& o, double& v) { double a = 0, b = 0; return o.GetPerimeter(a) && o.GetPerimeter2(b) && (v = a / b, true); }},
      {"parallel through a point", [](ScriptCellsTest& t) { return t.AddLine2(kParallel3, {{10, 10}, {90, 10}, {40, 35}}); },
       "o[1].distance", distance},
      {"parallels to a line", [](ScriptCellsTest& t) { return t.AddLine2(kParallelAny, {{10, 10}, {90, 10}, {50, 40}, {50, 70}}); },
       "o[1].distance", distance},
      {"perpendiculars to a line distance",
       [](ScriptCellsTest& t) { return t.AddLine2(kVerticalAny, {{10, 50}, {90, 50}, {30, 20}, {60, 80}}); }, "o[1].distance", distance},
      {"perpendiculars to a line length",
       [](ScriptCellsTest& t) { return t.AddLine2(kVerticalAny, {{10, 50}, {90, 50}, {30, 20}, {60, 80}}); }, "o[1].length", perimeter},
      {"line length", [](ScriptCellsTest& t) { return t.AddRect(kLine, {0, 0}, {30, 40}); }, "o[1].length", perimeter},
      {"rect area", [](ScriptCellsTest& t) { return t.AddRect(kRect2, {0, 0}, {30, 40}); }, "o[1].area", area},
      {"rect width", [](ScriptCellsTest& t) { return t.AddRect(kRect2, {0, 0}, {30, 40}); }, "o[1].width",
       [](const Mobj& o, double& v) { return v = 30 / o.PixelsPerUnit(), true; }},
      {"ellipse eccentricity", [](ScriptCellsTest& t) { return t.AddRect(kEllipse2P, {0, 0}, {60, 20}); },
       "o[1].eccentricity", [](const Mobj& o, double& v) { return o.GetEccentricity(v); }},
      {"ellipse semi-axis", [](ScriptCellsTest& t) { return t.AddRect(kEllipse2P, {0, 0}, {60, 20}); }, "o[1].radius[1]",
       [](const Mobj& o, double& v) { double b = 0; return o.GetRadiusPair(v, b); }},
      {"polygon area", [](ScriptCellsTest& t) { return t.AddPoly(kPolyPolygon, {{0, 0}, {40, 0}, {40, 30}}); },
       "o[1].area", area},
      {"polygon second segment", [](ScriptCellsTest& t) { return t.AddPoly(kPolyPolygon, {{0, 0}, {40, 0}, {40, 30}}); },
       "o[1].segmentlength[2]", [](const Mobj& o, double& v) { return o.GetSegmentLength(1, v); }},
      {"polygon centre y", [](ScriptCellsTest& t) { return t.AddPoly(kPolyPolygon, {{0, 0}, {40, 0}, {40, 30}}); },
       "o[1].center[2]", [](const Mobj& o, double& v) { QPointF c; return o.GetCenter(c) && (v = c.y(), true); }},
      {"multi-line length", [](ScriptCellsTest& t) { return t.AddPoly(kPolyLineMulti, {{0, 0}, {30, 40}, {30, 80}}); },
       "o[1].length", perimeter},
      {"curve2 segment deviation", [](ScriptCellsTest& t) { return t.AddPoly(kPolyCurve2, {{0, 0}, {30, 40}, {30, 90}}); },
       "o[1].lengthdeviation", [](const Mobj& o, double& v) { return o.GetSegmentLengthDeviation(v); }},
      {"angle", [](ScriptCellsTest& t) {
         // The constructor knows only the first point, so all three are written directly and
         // pointCount is set to match. They form a right angle at (0, 0).
         auto a = std::make_unique<Angle>(QPoint(10, 0), Angle::kThreePoint);
         a->points[0] = {10, 0}, a->points[1] = {0, 0}, a->points[2] = {0, 10}, a->pointCount = 3;
         return t.Add(std::move(a));
       }, "o[1].angle", [](const Mobj& o, double& v) { return o.GetAngle(v); }},
  };
  // The whole table runs twice, in pixels and then in millimetres, to catch a field that skips the
  // unit conversion or applies it twice. The calibrated pass must come last, because the checks
  // after the loop start from its settings.
  for (bool calibrated : {false, true}) {
    for (const Case& c : cases) {
      // A resolution and unit of zero mean uncalibrated. Both are cleared for each case before the
      // object is made.
      set_->resolution = 0, currentLengthUnit = 0;
      if (calibrated) Calibrate();
      Mobj* o = c.make(*this);
      double expected = 0;
      // The case is pointless without an expected value, so the test ends here instead of
      // comparing with the initial zero.
      ASSERT_TRUE(c.getter(*o, expected)) << c.name;
      EXPECT_NEAR(Number(o, c.field), expected, 1e-9) << c.name << (calibrated ? " calibrated" : "");
    }
  }
  // Points stay in image pixels; the info table names the unit and the resolution.
  Rect* line = AddRect(kLine, {3, 4}, {30, 40});
  // The calibration of the last pass is still in force. A converted coordinate would read 15 here,
  // so 30 shows that points are left in pixels.
  EXPECT_EQ(Number(line, "o[1].pt[2].x"), 30);
  EXPECT_EQ(Number(line, "info.resolution"), 2000);
  EXPECT_EQ(Run(line, "return info.unitabbr").text, "mm");
  set_->resolution = 0, currentLengthUnit = 0;
  EXPECT_EQ(Number(line, "o[1].pt[2].x"), 30);
  EXPECT_EQ(Number(line, "info.resolution"), 0);
  // Without calibration the length stays in pixels: the sides 27 and 36 give 45.
  EXPECT_NEAR(Number(line, "o[1].length"), std::hypot(27, 36), 1e-9);
}

// Pins the exact type name and point order that scripts rely on, which the getter comparison above
// does not cover for every class, and checks that shapes lacking points give no result at all.
TEST_F(ScriptCellsTest, EachShapeNamesItsTypeAndPointsOrGivesNoResult) {
  struct Case {
    const char* name;
    std::function<Mobj*(ScriptCellsTest&)> make;
    const char* expected;  // "type:x,y x,y ...", null: no result
  };
  // The same six points as in the previous test, so both three-point circles exist when all are
  // given.
  const QPoint six[6] = {{20, 30}, {30, 20}, {40, 30}, {60, 70}, {70, 50}, {80, 70}};
  const auto circle = [](uint32_t subtype, std::vector<QPoint> pts) {
    return [subtype, pts](ScriptCellsTest& t) { return t.AddCircle(subtype, pts); };
  };
  const auto line2 = [](int32_t subtype, std::vector<QPoint> pts) {
    return [subtype, pts](ScriptCellsTest& t) { return t.AddLine2(subtype, pts); };
  };
  // The complete set for two circles. The five-point case drops the last one, which leaves the
  // second circle open.
  const std::vector<QPoint> two(six, six + 6);
  // Several shapes appear twice, once complete and once short of a point, to fix where a result
  // begins. The perpendicular from a point is built with four points but lists three: its last
  // one, (40, 50), is what the previous test reads through the foot field instead.
  const std::vector<Case> cases = {
      {"point", [](ScriptCellsTest& t) { return t.AddPointAt(4, 9); }, "point:4,9"},
      {"circle", circle(kCircle1, {{20, 20}, {50, 60}}), "circle:20,20 50,60"},
      {"diameter circle", circle(kCircle2, {{20, 20}, {50, 60}}), "circle:20,20 50,60"},
      {"three-point circle", circle(kCircle3, {{10, 10}, {50, 10}, {30, 40}}), "circle:10,10 50,10 30,40"},
      {"collinear circle", circle(kCircle3, {{10, 10}, {20, 10}, {30, 10}}), nullptr},
      {"arc", circle(kCircleArc, {{10, 50}, {30, 30}, {50, 50}}), "arc:10,50 30,30 50,50"},
      {"arc of two points", circle(kCircleArc, {{10, 50}, {30, 30}}), nullptr},
      {"annulus", circle(kAnnulus, {{50, 50}, {60, 50}, {80, 50}}), "annulus:50,50 60,50 80,50"},
      {"annulus without ring", circle(kAnnulus, {{50, 50}, {60, 50}}), nullptr},
      {"four-point annulus", circle(kAnnulus3, {{10, 50}, {50, 10}, {90, 50}, {50, 80}}), "annulus:10,50 50,10 90,50 50,80"},
      {"four-point annulus without ring", circle(kAnnulus3, {{10, 50}, {50, 10}, {90, 50}}), nullptr},
      {"two circles", circle(kTwoCircle1, {{20, 20}, {30, 20}, {70, 60}, {70, 80}}), "twocircle:20,20 30,20 70,60 70,80"},
      {"two circles, second open", circle(kTwoCircle1, {{20, 20}, {30, 20}, {70, 60}}), nullptr},
      {"two three-point circles", circle(kTwoCircle3, two), "twocircle:20,30 30,20 40,30 60,70 70,50 80,70"},
      {"two three-point circles, five points", circle(kTwoCircle3, {two.begin(), two.end() - 1}), nullptr},
      {"circle hollowness", circle(kCircleHollowness, two), "circlehollowness:20,30 30,20 40,30 60,70 70,50 80,70"},
      {"parallels", line2(kParallel2, {{10, 10}, {10, 90}, {50, 20}, {50, 80}}), "parallel2:10,10 10,90 50,20 50,80"},
      {"parallels of three points", line2(kParallel2, {{10, 10}, {10, 90}, {50, 20}}), nullptr},
      {"perpendicular", line2(kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}), "vertical:10,50 90,50 40,60 40,90"},
      {"perpendicular from a point", line2(kVertical3, {{10, 50}, {90, 50}, {40, 20}, {40, 50}}), "vertical:10,50 90,50 40,20"},
      {"four parallels", line2(kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}}),
       "parallel4:10,10 90,10 10,20 90,20 10,60 90,60 10,70 90,70"},
      {"four parallels of seven points", line2(kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}}),
       nullptr},
      {"profile degree", line2(kProfileDegree, {{10, 10}, {90, 10}, {10, 50}, {50, 50}}), "profiledegree:10,10 90,10 10,50 50,50"},
      {"flatness ratio", line2(kFlatnessRatio, {{10, 10}, {90, 10}, {10, 50}, {50, 50}}), "flatnessratio:10,10 90,10 10,50 50,50"},
      {"parallel through a point", line2(kParallel3, {{10, 10}, {90, 10}, {40, 35}}), "parallel3:10,10 90,10 40,35"},
      {"parallels to a line", line2(kParallelAny, {{10, 10}, {90, 10}, {50, 40}}), "parallelany:10,10 90,10 50,40"},
      {"parallels to a line, base only", line2(kParallelAny, {{10, 10}, {90, 10}}), nullptr},
      {"perpendiculars to a line", line2(kVerticalAny, {{10, 50}, {90, 50}, {30, 20}}), "verticalany:10,50 90,50 30,20"},
      {"arrow", [](ScriptCellsTest& t) { return t.AddRect(kArrow, {0, 0}, {10, 10}); }, nullptr},
  };
  // Joins the type and the points into one string, such as "point:4,9". The fallbacks for a
  // missing type or point list turn a gap into a readable mismatch instead of a Lua error.
  const std::string body =
      "local t = {} for _, p in ipairs(o[1].pt or {}) do t[#t + 1] = p.x .. ',' .. p.y end\n"
      "return (o[1].type or '-') .. ':' .. table.concat(t, ' ')";
  // The expected strings are the same in both passes, because calibration must change neither the
  // names nor the points.
  for (bool calibrated : {false, true}) {
    set_->resolution = 0, currentLengthUnit = 0;
    if (calibrated) Calibrate();
    for (const Case& c : cases) {
      const LuaResult r = Run(c.make(*this), body);
      // The script returns a string for any object it is given, so None can only mean that the run
      // was given up because of the object itself.
      if (!c.expected) {
        EXPECT_EQ(r.kind, LuaResult::Kind::None) << c.name << ": " << r.text;
        continue;
      }
      EXPECT_EQ(r.kind, LuaResult::Kind::String) << c.name;
      EXPECT_EQ(r.text, c.expected) << c.name << (calibrated ? " calibrated" : "");
    }
  }
}

// Fixes how a Lua return value becomes a result kind, then which objects stop a run and what a
// text object shows to a script.
TEST_F(ScriptCellsTest, ResultKindsAndFailures) {
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  struct Case {
    const char* body;
    LuaResult::Kind kind;
    double number;
    const char* text;  // prefix of the text
  };
  // A string that reads as a number counts as one, so '3.5' becomes 3.5, while a table gives
  // nothing. The error case also fixes the chunk name: Lua quotes the first source line and adds
  // dots when more lines follow.
  const Case cases[] = {
      {"return '3.5'", LuaResult::Kind::Number, 3.5, ""},
      {"return 'abc'", LuaResult::Kind::String, 0, "abc"},
      {"return true", LuaResult::Kind::Bool, 0, ""},
      {"return {}", LuaResult::Kind::None, 0, ""},
      {"error('broken here')", LuaResult::Kind::String, 0, "[string \"function main(o, info)...\"]:2: broken here"},
  };
  for (const Case& c : cases) {
    LuaResult r = Run(line, c.body);
    EXPECT_EQ(r.kind, c.kind) << c.body;
    // Kinds other than Number must leave the number at 0.
    EXPECT_EQ(r.number, c.number) << c.body;
    // Searching backwards from position 0 tests for a prefix. An empty prefix matches any text, so
    // the cases with "" do not check the text.
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << c.body << ": " << r.text;
  }
  // Objects that cannot present themselves spoil the whole run.
  Poly* two = AddPoly(kPolyPolygon, {{0, 0}, {10, 0}});
  // The script returns 1 without looking at the object, so None shows that the two-point polygon
  // alone prevented a result.
  EXPECT_EQ(Run(two, "return 1").kind, LuaResult::Kind::None);
  // A text shows its name and nothing else.
  auto text = std::make_unique<Text>(QPoint(5, 5));
  text->SetName("Label");
  Text* t = Add(std::move(text));
  // Lists the field names of the object. They are sorted because pairs visits keys in no fixed
  // order.
  const std::string keys = "local k = {} for n in pairs(o[1]) do k[#k + 1] = n end table.sort(k) return table.concat(k, ',')";
  EXPECT_EQ(Run(t, keys).text, "name");
  EXPECT_EQ(Run(t, "return o[1].name").text, "Label");
  // In a listed group (the group's row follows the line's) it presents that row as well.
  static const std::string key = "7a7a7a7a-0000-4000-8000-000000000001";
  CMobjGroup group;
  // The group stores a pointer to the key, not a copy. The string is static so that it outlives
  // the group held by the layer.
  group.combinationKey = &key;
  group.showLabel = 1;
  group.name = u"Labelled line";
  group.members = {t, line};
  layer_->Groups().push_back(group);
  EXPECT_EQ(Run(t, keys).text, "group,name");
  // A negative row would mean that the text is in no listed group, and the comparison below would
  // then prove nothing.
  ASSERT_GE(GroupRowOfObject(*layer_, *t), 0);
  EXPECT_EQ(Number(t, "o[1].group"), GroupRowOfObject(*layer_, *t));
}

TEST_F(ScriptCellsTest, SandboxStopsWhatScriptsMayNotDo) {
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  // A file that the forbidden calls try to create. If it exists after the cases have run, one of
  // them reached the file system.
  const QString marker = QDir(dir_.path()).filePath("ran");
  // Every outside door is closed: each global is absent.
  for (const char* name : {"os", "io", "require", "load", "loadstring", "dofile", "loadfile", "ffi", "jit", "package", "debug"})
    EXPECT_EQ(Run(line, std::string("return type(") + name + ")").text, "nil") << name;
  struct Case {
    std::string body;
    const char* message;  // part of the error text the cell shows
  };
  // The first three fail because the global is nil, and Lua's message names it. The last two use
  // up a limit instead: an endless loop, and a string of 2^30 bytes, which is one gibibyte.
  const Case cases[] = {
      {"os.execute('touch " + marker.toStdString() + "')", "global 'os'"},
      {"io.open('" + marker.toStdString() + "', 'w')", "global 'io'"},
      {"require('ffi')", "global 'require'"},
      {"while true do end", "instruction limit reached"},
      {"local s = string.rep('x', 2^30) return #s", "not enough memory"},
  };
  for (const Case& c : cases) {
    LuaResult r = Run(line, c.body);
    // A stopped script must come back as an ordinary text result, so that the cell can show the
    // reason.
    EXPECT_EQ(r.kind, LuaResult::Kind::String) << c.body;
    EXPECT_NE(r.text.find(c.message), std::string::npos) << c.body << ": " << r.text;
  }
  EXPECT_FALSE(QFile::exists(marker));
  // A script that does not compile, or raises before main, shows Lua's message.
  const Mobj* one[1] = {line};
  EXPECT_EQ(RunLuaMeasureScript(one, 1, "function main( return 1 end").text.rfind("[string \"function main( return 1 end\"]:1:", 0), 0u);
  EXPECT_NE(RunLuaMeasureScript(one, 1, "error('at load')").text.find("at load"), std::string::npos);
  // Precompiled chunks are refused before they run; the editor's check says why.
  const std::string bytecode = std::string("\x1bLJ\x02\x00", 5) + "garbage";
  // The header is built with an explicit length of 5 because its last byte is zero and would
  // otherwise end the string early. "wrong mode" is Lua's answer to a binary chunk where only
  // source text is accepted, so the garbage after the header does not matter.
  EXPECT_NE(RunLuaMeasureScript(one, 1, bytecode).text.find("wrong mode"), std::string::npos);
  EXPECT_NE(luabox::CompileError(bytecode).find("wrong mode"), std::string::npos);
  EXPECT_NE(luabox::CompileError("function main( return end").find("[string"), std::string::npos);
  // An empty string means that the source compiles; otherwise the function returns Lua's message.
  EXPECT_EQ(luabox::CompileError("function main() return 1 end"), "");
  // The program goes on: the next script runs normally.
  EXPECT_EQ(Number(line, "1 + 1"), 2);
}

// The pattern functions are the sandbox's own: each result below is worked out by hand from the
// pattern language, joined with "|" (a nil as "nil"), and malformed patterns raise their error.
TEST_F(ScriptCellsTest, PatternFunctionsFollowThePatternLanguage) {
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  // select('#') counts nil results too, so a failed search shows up as "nil" instead of vanishing.
  // The extra parentheses cut select's list down to its first value.
  const std::string join =
      "local function j(...) local t = {} for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end "
      "return table.concat(t, '|') end ";
  // Some expectations are less obvious. Searching for an empty pattern from position 10 in 'hello'
  // starts at 6, just past the end, and an empty match ends one before its start, hence 6|5.
  // Replacing the empty pattern in 'abc' matches before each letter and once at the end, hence
  // four times. A search from position 4 in 'THE quick' starts at the space, so only the second
  // word is found.
  struct Case {
    const char* expr;
    const char* text;
  } const cases[] = {
      {"j(string.find('hello world', 'o w'))", "5|7"},
      {"j(string.find('a.b', '.', 1, true))", "2|2"},
      {"j(string.find('a+b', '+', 1, true))", "2|2"},
      {"j(string.find('hello', 'l+'))", "3|4"},
      {"j(string.find('hello', '(l)(l)'))", "3|4|l|l"},
      {"j(string.find('hello', 'xyz'))", "nil"},
      {"j(string.find('hello', 'l', -2))", "4|4"},
      {"j(string.find('hello', '', 10))", "6|5"},
      {"j(string.find('aaa', '^a-$'))", "1|3"},
      {"j(string.find('x = 12', '()%d+()'))", "5|6|5|7"},
      {"j(string.match('key=val', '(%w+)=(%w+)'))", "key|val"},
      {"j(string.match('len 12.5 um', '%d+%.%d+'))", "12.5"},
      {"j(string.match('  trim  ', '^%s*(.-)%s*$'))", "trim"},
      {"j(string.match('THE (quick) fox', '%((%a+)%)'))", "quick"},
      {"j(string.match('f(a(b)c)d', '%b()'))", "(a(b)c)"},
      {"j(string.match('THE quick', '%f[%a]%a+', 4))", "quick"},
      {"j(string.match('abcabc', '(abc)%1'))", "abc"},
      {"j(string.match('2024-01-05', '(%d+)-(%d+)-(%d+)'))", "2024|01|05"},
      {"j(string.match('[x]', '[]]'))", "]"},
      {"j(string.match('a-b', '[%-]'))", "-"},
      {"j(string.match('q7', '[^%a]'))", "7"},
      {"j(string.match('colour', 'colou?r'))", "colour"},
      {"j(string.gsub('hello world', 'o', '0'))", "hell0 w0rld|2"},
      {"j(string.gsub('hello world', '(%w+)', '<%1>'))", "<hello> <world>|2"},
      {"j(string.gsub('abc', '%w', '%0%0'))", "aabbcc|3"},
      {"j(string.gsub('abc', '', '-'))", "-a-b-c-|4"},
      {"j(string.gsub('one two', '%w+', {one = 1}))", "1 two|2"},
      {"j(string.gsub('1 2 3', '%d', function(d) return d * 2 end))", "2 4 6|3"},
      {"j(string.gsub('aaa', 'a', 'b', 2))", "bba|2"},
      {"j(string.gsub('  x', '^%s+', ''))", "x|1"},
      {"j(('x'):rep(3):gsub('x', '%%'))", "%%%|3"},
      {"(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
       "return table.concat(t, ',') end)()",
       "a1,b2"},
      {"(function() local n = 0 for w in ('one two  three'):gmatch('%a+') do n = n + 1 end return n end)()", "3"},
  };
  for (const Case& c : cases) {
    const LuaResult r = Run(line, join + "return " + c.expr);
    // Numeric text is delivered as a number, as '3.5' was earlier, so results such as 12.5 or 7
    // have to be turned back into text before the comparison.
    const std::string got = r.kind == LuaResult::Kind::Number ? QString::number(r.number).toStdString() : r.text;
    EXPECT_EQ(got, c.text) << c.expr;
  }
  // Each pattern carries its own Lua quotes because it is pasted into the script as a string
  // literal.
  for (const auto& [pattern, message] : {std::pair{"'%'", "ends with '%'"}, std::pair{"'[a'", "missing ']'"},
                                         std::pair{"'(a'", "unfinished capture"}, std::pair{"'a)'", "invalid pattern capture"},
                                         std::pair{"'%1'", "invalid capture index"}, std::pair{"'%b'", "unbalanced pattern"},
                                         std::pair{"'%fa'", "missing '['"}}) {
    const LuaResult r = Run(line, std::string("return string.match('abc', ") + pattern + ")");
    // A malformed pattern must raise an error, which arrives as text; a mere failed match would
    // return nil instead.
    EXPECT_EQ(r.kind, LuaResult::Kind::String) << pattern;
    EXPECT_NE(r.text.find(message), std::string::npos) << pattern << ": " << r.text;
  }
  // A plain search of a subject that repeats itself stays fast; a backtracking one is stopped.
  EXPECT_EQ(Number(line, "(string.rep('a', 1000000) .. 'b'):find(string.rep('a', 300000) .. 'b', 1, true)"), 700001);
  // The plain search above has its only match at the very end: 1000001 characters less the 300001
  // searched for, plus one, gives 700001. Here the subject holds no 'b', so the three lazy repeats
  // try every way of sharing out 5000 letters from every start, and the run has to be cut off.
  EXPECT_NE(Run(line, "return ('a'):rep(5000):match('.-.-.-b')").text.find("limit reached"), std::string::npos);
}

// Runs four failing columns and a good one side by side in a real table, with the definitions
// loaded once from the data files and once from an exported list file. The errors must stay in
// their own cells and leave both definitions and files untouched.
TEST_F(ScriptCellsTest, FailingScriptsFromFilesShowTheirErrorsAndChangeNothing) {
  SetFactoryListLayout(measureListLayout);
  struct Column {
    const char* guid;
    const char* code;
    const char* message;  // part of every cell of the column; null: the good column
  };
  // The good column comes last, so a failure that spread to the columns after it would show up
  // there.
  const Column columns[] = {
      {"c0c0c0c0-0000-4000-8000-000000000001", "function main(o) return o[1].length +", "unexpected symbol near '<eof>'"},
      {"c0c0c0c0-0000-4000-8000-000000000002", "function main(o) error('no luck here') end", ":1: no luck here"},
      {"c0c0c0c0-0000-4000-8000-000000000003", "function main(o) while true do end end", "instruction limit reached"},
      {"c0c0c0c0-0000-4000-8000-000000000004", "function main(o) return #string.rep('x', 2^30) end", "not enough memory"},
      {"c0c0c0c0-0000-4000-8000-000000000005", "function main(o) return o[1].length * 2 end", nullptr},
  };
  // Lines of length 50 and 10, so the good column must show 100.00 and 20.00. Two rows also reveal
  // a result that has been carried over from one object to the other.
  Rect* lines[2] = {AddRect(kLine, {0, 0}, {30, 40}), AddRect(kLine, {0, 0}, {6, 8})};
  const char16_t* lengths[2] = {u"50.00", u"10.00"};
  const char16_t* twice[2] = {u"100.00", u"20.00"};
  const std::filesystem::path jmt = dir_.filePath("shared.jmt").toStdString();
  for (bool fromJmt : {false, true}) {
    // Each pass starts from empty lists, so nothing loaded in the first can stand in for the
    // second.
    ResetDefinitionListsForTest();
    columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
    scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
    for (size_t k = 0; k < std::size(columns); ++k) {
      columnTypeList->push_back({columns[k].guid, u"Column " + std::u16string(1, char16_t(u'A' + k))});
      ScriptObjectDefinition s;
      // The script's GUID is the column's with its first eight characters replaced, which keeps it
      // valid and unique but different from the column's own.
      s.guid = std::string(columns[k].guid).replace(0, 8, "d1d1d1d1");
      s.column = columns[k].guid, s.drawType = MT_LINE, s.code = columns[k].code;
      scriptObjectList->push_back(s);
      // The five columns take positions 27 to 31 of the list, and each must also be made visible.
      measureListLayout.columns[27 + k] = ListColumnRef{0, columns[k].guid};
      measureListLayout.visible[27 + k] = 1;
    }
    // The headers are resolved once the columns are in place, because the positions now refer to
    // the user definitions just added.
    ResolveListLayoutHeaders();
    // The definitions reach the module as at start-up, or from a list file of another computer.
    if (fromJmt) {
      // The lists are emptied between export and import, so whatever is present afterwards must
      // have come from the file.
      ASSERT_TRUE(ExportMeasureTableConfig(measureListLayout, jmt));
      ResetDefinitionListsForTest();
      ASSERT_TRUE(ImportMeasureTableConfig(jmt));
    } else {
      // Both saves must succeed before the lists are cleared, or the load below would have nothing
      // new to read.
      ASSERT_TRUE(SaveColumnTypes() && SaveLuaObjects());
      ResetDefinitionListsForTest();
      LoadColumnTypesFile();
      LoadLuaObjectsFile();
    }
    ASSERT_TRUE(scriptObjectList && scriptObjectList->size() == std::size(columns)) << fromJmt;
    // Copies of the definitions and of both files are taken after loading and before any script
    // runs, as the reference for the checks at the end.
    const std::vector<ScriptObjectDefinition> loaded = *scriptObjectList;
    const std::string definitions = ReadDataFile(".jlu"), list = ReadFile(jmt);
    ASSERT_FALSE(definitions.empty());

    // The same two lines serve both passes. Without clearing their caches, the second pass could
    // show values from the first without running the newly loaded scripts.
    for (Rect* line : lines) line->scriptValueCache.clear();
    CMeasureTable table;
    BuildMeasureTable(*set_, table);
    ASSERT_EQ(table.rows.size(), 2u) << fromJmt;
    for (size_t k = 0; k < std::size(columns); ++k) {
      // The column is looked up by its GUID instead of assuming position 27 + k, so the check also
      // holds if loading placed it elsewhere; -1 means it was not found.
      int slot = -1;
      for (int i = 0; i < kListPositions; ++i)
        if (measureListLayout.columns[size_t(i)].guid == columns[k].guid) slot = i;
      ASSERT_GE(slot, 0) << k;
      for (size_t r = 0; r < 2; ++r) {
        const std::string cell = QString::fromStdU16String(table.Cell(table.rows[r], slot)).toStdString();
        if (columns[k].message) EXPECT_NE(cell.find(columns[k].message), std::string::npos) << fromJmt << " " << k << ": " << cell;
        else EXPECT_EQ(table.Cell(table.rows[r], slot), twice[r]) << fromJmt;
        // Position 5 holds the built-in length. It must stay correct in every row although scripts
        // in the same row fail.
        EXPECT_EQ(table.Cell(table.rows[r], 5), lengths[r]) << fromJmt << " " << k;
      }
    }
    // The scripts ran; their definitions and the files they came from did not change.
    ASSERT_EQ(scriptObjectList->size(), loaded.size());
    for (size_t k = 0; k < loaded.size(); ++k) {
      EXPECT_EQ((*scriptObjectList)[k].guid, loaded[k].guid);
      EXPECT_EQ((*scriptObjectList)[k].column, loaded[k].column);
      // Compared with the source text at the top of the test, so a change made while saving or
      // loading would be caught as well.
      EXPECT_EQ((*scriptObjectList)[k].code, columns[k].code);
    }
    EXPECT_EQ(ReadDataFile(".jlu"), definitions);
    EXPECT_EQ(ReadFile(jmt), list);
  }
  // The layout is a global, so the factory state is restored to keep the script columns out of
  // later tests.
  SetFactoryListLayout(measureListLayout);
}

// Follows one user column through its states: no script, cached value, moved object, unfinished
// object, statistics, text and error. Later steps depend on the scripts and objects that earlier
// ones added, so their order matters.
TEST_F(ScriptCellsTest, CellsAndCaches) {
  const ListColumnRef mine = UserColumn();
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  // No script for the line's type: the cell is left alone, no "not available".
  AddScript(MT_RECT2, mine, "return 7");
  std::u16string cell;
  // The only script so far is for MT_RECT2. False tells the caller that no script is responsible,
  // which differs from a script that has no value to show.
  EXPECT_FALSE(FormatScriptCell(*line, mine, cell, true));
  EXPECT_TRUE(cell.empty());

  // The first of two scripts for one type and column serves both the cell and the number.
  AddScript(MT_LINE, mine, "return o[1].length * 2");
  AddScript(MT_LINE, mine, "return 1");
  // Only differences from this starting count are compared, so runs made earlier do not matter.
  const long before = LuaScriptRunCount();
  ASSERT_TRUE(FormatScriptCell(*line, mine, cell, true));
  EXPECT_EQ(cell, u"100.00");
  ASSERT_TRUE(FormatScriptCell(*line, mine, cell, true));
  double v = 0;
  // The number comes from the same single run as the two cells before it.
  EXPECT_TRUE(GetScriptNumber(*line, mine, v, true));
  EXPECT_EQ(v, 100);
  EXPECT_EQ(LuaScriptRunCount() - before, 1);  // repaints use the cache
  // A move drops the cache: the next request runs the script on the new geometry.
  line->MoveHandle(2, 60, 80, kEditForced);
  // The line now ends at (60, 80) and is 100 long, so the doubled value is 200. The run count
  // rises by exactly one.
  ASSERT_TRUE(FormatScriptCell(*line, mine, cell, true));
  EXPECT_EQ(cell, u"200.00");
  EXPECT_EQ(LuaScriptRunCount() - before, 2);

  // An object still being drawn shows "not available" and gives no number.
  Rect* drawing = AddRect(kLine, {0, 0}, {10, 0});
  // Add marked the line as finished, so this has to be undone afterwards.
  drawing->complete = false;
  // The call still returns true, because a script is responsible and the cell has a text to show;
  // only the number is refused.
  ASSERT_TRUE(FormatScriptCell(*drawing, mine, cell, false));
  EXPECT_EQ(QString::fromStdU16String(cell), LoText("ids_na"));
  EXPECT_FALSE(GetScriptNumber(*drawing, mine, v, false));
  // Nor does it count in the column's statistics: the finished line stands alone there.
  SetFactoryListLayout(measureListLayout);
  // Position 13 of the factory layout is given to the script column, and the statistics rows are
  // read from the same position below.
  measureListLayout.columns[13] = mine;
  measureListLayout.visible[13] = 1;
  measureDefaults.StaCount = measureDefaults.StaMean = true;
  // The count and mean rows are switched on and their row types ensured before the table is built,
  // since the loop below looks for those rows.
  EnsureBuiltinRowTypes();
  CMeasureTable table;
  BuildMeasureTable(*set_, table);
  std::u16string count, mean;
  for (const MeasureTableRow& row : table.rows) {
    // Statistics rows are recognised by their translated name in position 1, not by a row number,
    // so the number of object rows before them does not matter.
    const QString name = QString::fromStdU16String(table.Cell(row, 1));
    if (name == LoText("ids_count")) count = table.Cell(row, 13);
    if (name == LoText("ids_mean")) mean = table.Cell(row, 13);
  }
  // Had the unfinished line counted, its length of 10 would have added a value of 20, giving a
  // count of 2 and a mean of 110.
  EXPECT_EQ(count, u"1");
  EXPECT_EQ(mean, u"200.00");

  // A text result is shown but is no number; an error shows its message in the cell.
  Rect* box = AddRect(kRect2, {0, 0}, {10, 10});
  (*scriptObjectList)[0].code = "function main() return 'wide' end";
  // Entry 0 is the MT_RECT2 script added first in this test, which holds as long as the script
  // list started out empty. Its code is replaced in place, so the box is served by the new text.
  EXPECT_FALSE(GetScriptNumber(*box, mine, v, false));
  ASSERT_TRUE(FormatScriptCell(*box, mine, cell, true));
  EXPECT_EQ(cell, u"wide");
  (*scriptObjectList)[0].code = "function main() while true do end end";
  // The last argument is false here, unlike in the call before. The code has just changed, and the
  // 'wide' result obtained a moment ago must not be shown again.
  ASSERT_TRUE(FormatScriptCell(*box, mine, cell, false));
  EXPECT_NE(QString::fromStdU16String(cell).indexOf("instruction limit"), -1);
}

// A row script receives the objects of the layer together, and #o tells how many were passed to
// it.
TEST_F(ScriptCellsTest, RowScriptSkipsTextsAndArrows) {
  ScriptObjectDefinition row;
  row.code = "function main(o) return #o end";
  std::u16string cell;
  // An empty layer gives the script nothing to work on, so the call returns false.
  EXPECT_FALSE(EvaluateRowScript(*layer_, cell, row));
  Add(std::make_unique<Text>(QPoint(1, 1)));
  AddRect(kArrow, {0, 0}, {10, 10});
  // The layer now holds two objects, but neither is passed on, so the outcome is the same as for
  // an empty layer.
  EXPECT_FALSE(EvaluateRowScript(*layer_, cell, row));
  EXPECT_TRUE(cell.empty());
  AddRect(kLine, {0, 0}, {10, 10});
  AddRect(kLine, {0, 0}, {20, 10});
  // Of the four objects in the layer only the two lines count; 4.00 would mean that the text and
  // the arrow had slipped in.
  ASSERT_TRUE(EvaluateRowScript(*layer_, cell, row));
  EXPECT_EQ(cell, u"2.00");
}

}  // namespace
