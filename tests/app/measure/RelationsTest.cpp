// Relations between two selected objects: the table looked up in both orders, the calculators on
// real shapes, and the ratio helpers.
#include "LayerFixture.h"

#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/Relations.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "platform/lokyra/Lokyra.h"

#include <cmath>

namespace {

// A shape of any kind whose getters answer values made from its seed.
class KindShape : public Mobj {
 public:
  // The tag given to the root is 3 whatever the kind. The relation code has to go by GetShapeKind,
  // which is what lets one class stand in for any kind in the table.
  KindShape(int kind, double seed) : Mobj(3), kind_(kind), s_(seed) {}
  int GetShapeKind() const override { return kind_; }
  int GetMeasureType() const override { return MT_NONE; }
  void Draw(QPainter&, bool) override {}
  int GetEndPoints(std::vector<QPointF>& out) const override {
    out = {{s_, 0}, {s_ + 10, 3}, {0, s_}, {4, s_ + 9}};
    // Four points are filled in for any kind, but the answer is 2 for kind 2, so the returned
    // count and not the vector's size tells how many are valid.
    return kind_ == 2 ? 2 : 4;
  }
  bool GetCenter(QPointF& p) const override { return p = QPointF(s_ * 2, s_ + 1), true; }
  bool GetCenterPair(QPointF& a, QPointF& b) const override { return a = QPointF(s_, 1), b = QPointF(3, s_), true; }
  bool GetArea(double& v) const override { return v = s_ * 10, true; }
  bool GetAreaPair(double& a, double& b) const override { return a = s_, b = s_ * 3, true; }
  bool GetPerimeter(double& v) const override { return v = s_ + 2, true; }
  bool GetAngle(double& v) const override { return v = s_ / 10, true; }

 private:
  int kind_;
  double s_;
};

// Keeps just caption and text, which is what two row sets are compared by; the rows' ids play no
// part.
std::vector<std::pair<QString, QString>> Texts(const CPropertyRows& rows) {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& r : rows.rows) out.emplace_back(r.caption, r.text);
  return out;
}

class RelationsTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    set_->imageRect = MRect{0, 0, 300, 300};
    measureDefaults.ShowAllAngle = false;
  }
  template <class T>
  T* Add(std::unique_ptr<T> o) {
    // Marked complete before the layer takes it over, so the shape counts as finished and not as
    // one still being drawn.
    o->complete = true;
    return static_cast<T*>(layer_->AppendObject(std::move(o)));
  }
  ::Rect* Line(QPoint a, QPoint b) {
    auto r = std::make_unique<::Rect>(kLine, a);
    r->rect.right = b.x(), r->rect.bottom = b.y();
    return Add(std::move(r));
  }
  Circle* CircleAt(QPoint c, int radius) {
    auto o = std::make_unique<Circle>(c, kCircle1);
    // Puts the second point on the rim, straight to the right of the centre: centre (80, 90) and
    // radius 20 give (100, 90).
    o->points1[1] = c + QPoint(radius, 0);
    return Add(std::move(o));
  }
  CLayer* layer_ = nullptr;
};

TEST_F(RelationsTest, EveryPairGivesTheSameRowsInBothOrders) {
  const int kinds[] = {0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 26, 29, 30, 7, 15, 16};
  for (int a : kinds)
    for (int b : kinds) {
      bool swapped = false;
      const int calc = RelationCalculatorOf(a, b, &swapped);
      // Two objects of one kind take the row's roles in the order they were selected.
      if (calc < 0 || a == b) continue;
      // Different seeds make exchanged roles visible: the areas are 20 and 70, so a calculator
      // that took the objects in the order given would produce different texts for the two calls.
      KindShape first(a, 2), second(b, 7);
      CPropertyRows ab(4), ba(4);
      const bool one = ComputeObjectRelation(ab, first, second);
      const bool two = ComputeObjectRelation(ba, second, first);
      EXPECT_EQ(one, two) << a << "," << b;
      EXPECT_EQ(Texts(ab), Texts(ba)) << a << "," << b;
      EXPECT_FALSE(ab.rows.empty()) << a << "," << b;
    }
  // Texts, scale bars, curves and perpendicular constructions among themselves relate to nothing.
  for (const auto& [a, b] : {std::pair{7, 0}, std::pair{15, 10}, std::pair{16, 2}, std::pair{9, 9}}) {
    KindShape first(a, 2), second(b, 7);
    CPropertyRows rows(4);
    // Refusal has two halves: the answer is false, and no row has been left behind.
    EXPECT_FALSE(ComputeObjectRelation(rows, first, second)) << a << "," << b;
    EXPECT_TRUE(rows.rows.empty());
  }
}

TEST_F(RelationsTest, PointsLinesAndCirclesMeasureEachOther) {
  // A point and a vertical line: the horizontal distance; the point's values stay first.
  auto point = Add(std::make_unique<Point>(QPoint(30, 50)));
  ::Rect* vertical = Line({10, 0}, {10, 90});
  CPropertyRows rows(4);
  // The line is passed first and the point second, against the order in which they were made. The
  // distance is 30 - 10 = 20 across the vertical line.
  ASSERT_TRUE(ComputeObjectRelation(rows, *vertical, *point));
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0].text, FormatDecimal(20));
  // Parallel lines: angle 0, no crossing.
  ::Rect* a = Line({0, 10}, {100, 10});
  ::Rect* b = Line({0, 40}, {100, 40});
  // A fresh row set for each pair, so that Find cannot answer with a row of the pair before.
  rows = CPropertyRows(4);
  ASSERT_TRUE(ComputeObjectRelation(rows, *a, *b));
  EXPECT_EQ(rows.Find(2)->text, FormatDecimal(0));
  EXPECT_EQ(rows.Find(13)->text, LoText("ids_na"));
  // Crossing segments: their crossing point; lines crossing beyond one segment: none.
  ::Rect* c = Line({50, 0}, {50, 100});
  rows = CPropertyRows(4);
  ASSERT_TRUE(ComputeObjectRelation(rows, *a, *c));
  EXPECT_EQ(rows.Find(13)->text, FormatDecimalPoint(50, 10));
  ::Rect* shortOne = Line({50, 20}, {50, 100});
  rows = CPropertyRows(4);
  // Extended without end the two lines would meet at (50, 10), but the second segment begins at y
  // = 20. The ends therefore have to be checked as well as the slopes.
  ASSERT_TRUE(ComputeObjectRelation(rows, *a, *shortOne));
  EXPECT_EQ(rows.Find(13)->text, LoText("ids_na"));
  // Two circles: the centres' distance, both areas, their average and ratio.
  Circle* small = CircleAt({50, 50}, 10);
  Circle* big = CircleAt({80, 90}, 20);
  rows = CPropertyRows(4);
  ASSERT_TRUE(ComputeObjectRelation(rows, *small, *big));
  const double pi = 3.14159265358979323846;
  ASSERT_EQ(rows.rows.size(), 5u);
  // The centres are 30 apart in x and 40 in y, which gives 50. The ratio in the last row is 100 /
  // 400.
  EXPECT_EQ(rows.rows[0].text, FormatDecimal(50));
  EXPECT_EQ(rows.rows[1].text, FormatDecimal(100 * pi));
  EXPECT_EQ(rows.rows[2].text, FormatDecimal(400 * pi));
  EXPECT_EQ(rows.rows[3].text, FormatDecimal(250 * pi));
  EXPECT_EQ(rows.rows[4].text, FormatDecimal(0.25));
}

TEST_F(RelationsTest, NucleusCellShapesWithEqualAreasGiveNoRows) {
  auto make = [&](std::vector<QPoint> outer, std::vector<QPoint> inner) {
    // The constructor reads the first outer point here, before the vector is moved from on the
    // next line; the other way round it would index an emptied vector.
    auto p = std::make_unique<Poly>(kPolyNcr1, outer[0], false);
    p->points = std::move(outer);
    p->innerPoints = std::move(inner);
    return Add(std::move(p));
  };
  Poly* a = make({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
  Poly* same = make({{50, 0}, {60, 0}, {60, 10}, {50, 10}}, {{50, 0}, {60, 0}, {60, 10}, {50, 10}});
  CPropertyRows rows(4);
  // The second shape's inner and outer outlines enclose 100 each, so the area between them is 0
  // and a ratio to it would divide by zero. The first shape alone would be fine, with 100 against
  // 1500.
  EXPECT_FALSE(ComputeObjectRelation(rows, *a, *same));
  EXPECT_TRUE(rows.rows.empty());
  Poly* b = make({{100, 0}, {140, 0}, {140, 40}, {100, 40}}, {{110, 10}, {130, 10}, {130, 30}, {110, 30}});
  ASSERT_TRUE(ComputeObjectRelation(rows, *a, *b));
  ASSERT_EQ(rows.rows.size(), 2u);
  // 100 / 1500 and 400 / 1200.
  EXPECT_EQ(rows.rows[1].text, FormatDecimal((100.0 / 1500) / (400.0 / 1200)));
}

TEST_F(RelationsTest, RatioHelpers) {
  // The order of the arguments does not matter to these helpers, so each is called both ways
  // round: 3 / 4 is 75 percent, 2 / (3 - 2) is 2, and (4 - 2) / 4 is 50 percent.
  EXPECT_EQ(PercentSmallerOfLarger(3, 4), 75);
  EXPECT_EQ(PercentSmallerOfLarger(4, 3), 75);
  EXPECT_EQ(RatioSmallerToDifference(2, 3), 2);
  EXPECT_EQ(RatioSmallerToDifference(3, 2), 2);
  EXPECT_EQ(PercentDifferenceOfLarger(2, 4), 50);
  EXPECT_EQ(PercentDifferenceOfLarger(4, 2), 50);
  // Equal values leave a difference of 0, and the division gives no finite number. The helper
  // passes that on, so a caller has to test the result before showing it.
  EXPECT_FALSE(IsFiniteNumber(RatioSmallerToDifference(3, 3)));
  EXPECT_TRUE(IsFiniteNumber(0.5));
}

}  // namespace
