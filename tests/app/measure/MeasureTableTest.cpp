// Rows of the measurement table, the statistic rows and what the exports leave out.
#include "TableFixture.h"

#include "app/core/LengthUnits.h"

#include <limits>

namespace {

using MeasureTableTest = TableTest;

TEST_F(MeasureTableTest, LayersWithoutMeasurementsGiveNoRows) {
  EnableStatistics();
  EXPECT_TRUE(Table().rows.empty());
  Add(std::make_unique<Text>(QPoint(5, 5)));
  Add(std::make_unique<Scalebar>(QPoint(5, 5)));
  auto arrow = std::make_unique<Rect>(kArrow, QPoint(0, 0));
  arrow->rect = MRect{0, 0, 10, 10};
  Add(std::move(arrow));
  EXPECT_TRUE(Table().rows.empty());
  EXPECT_EQ(GetListRowCount(*layer_), 0);
}

TEST_F(MeasureTableTest, GroupRowsFollowTheShowSubobjSwitch) {
  Rect* a = AddLine({0, 0}, {10, 0});
  Rect* b = AddLine({0, 0}, {20, 0});
  Rect* c = AddLine({0, 0}, {30, 0});
  Group({a, b});
  a->SetName("A"), b->SetName("B"), c->SetName("C");
  struct Case {
    bool sub, shown;
    std::u16string names;
  };
  const Case cases[] = {
      {true, true, u"A,B,Pair,C"},
      {false, true, u"Pair,C"},
      {true, false, u"A,B,C"},
      {false, false, u"C"},  // members of an unlisted group lose their rows too
  };
  for (const Case& k : cases) {
    measureDefaults.ShowSubobj = k.sub;
    layer_->Groups()[0].showLabel = k.shown;
    const CMeasureTable t = Table();
    EXPECT_EQ(Column(t, 1), k.names) << k.sub << k.shown;
    EXPECT_EQ(GetListRowCount(*layer_), int(t.rows.size()));
  }
  measureDefaults.ShowSubobj = true;
  layer_->Groups()[0].showLabel = 1;
  CMobjGroup* g = nullptr;
  EXPECT_EQ(GetObjectByRow(*layer_, 2, &g), nullptr);
  EXPECT_EQ(g, &layer_->Groups()[0]);
  EXPECT_EQ(GetObjectByRow(*layer_, 3, &g), c);
  EXPECT_EQ(GroupRowOfObject(*layer_, *a), 2);
  EXPECT_EQ(RowOfObject(*layer_, *c), 3);
}

TEST_F(MeasureTableTest, EachLayerIsNumberedFromOneWithItsStatisticRows) {
  measureDefaults.StaCount = true;
  EnsureBuiltinRowTypes();
  // The name column is hidden: the count row's name is kept in the table all the same.
  measureListLayout.visible[1] = 0;
  for (double r : {1.0, 2.0, 3.0}) AddDisc(r);
  CLayer* second = set_->AddLayer(nullptr);
  AddDisc(4, second), AddDisc(5, second);
  const CMeasureTable t = Table();
  EXPECT_EQ(Column(t, 0), u"1,2,3,4,1,2,3");
  EXPECT_EQ(Column(t, 3), u"2.00,4.00,6.00,3,8.00,10.00,2");
  ASSERT_NE(StatisticRow(t, "ids_count"), nullptr);
  EXPECT_EQ(HideEmptyColumns(t).visible[1], 0);
}

TEST_F(MeasureTableTest, StatisticsOfAColumn) {
  EnableStatistics();
  const ListColumnRef diameter{3, ""}, angle{6, ""};
  struct Expect {
    const char* key;
    std::u16string value;
  };
  const auto check = [&](const ListColumnRef& column, std::vector<Expect> expected) {
    const CMeasureTable t = Table();
    for (const Expect& e : expected) {
      const MeasureTableRow* row = StatisticRow(t, e.key);
      ASSERT_NE(row, nullptr) << e.key;
      EXPECT_EQ(t.Cell(*row, column.id), e.value) << e.key;
    }
  };
  for (double r : {1.0, 2.0, 3.0}) AddDisc(r);
  check(diameter, {{"ids_count", u"3"}, {"ids_mean", u"4.00"}, {"ids_starddev", u"1.63"}, {"ids_samstarddev", u"2.00"},
                   {"ids_min", u"2.00"}, {"ids_max", u"6.00"}});
  // A value that is not a number is skipped, not spread over the whole statistic.
  AddDisc(std::numeric_limits<double>::quiet_NaN());
  check(diameter, {{"ids_count", u"3"}, {"ids_mean", u"4.00"}});

  layer_ = set_->AddLayer(nullptr);
  AddDisc(2);
  AddRightAngle();
  // One value: a population deviation of 0, no sample deviation.
  CMeasureTable one;
  AppendTableRows(*layer_, one);
  ASSERT_EQ(one.rows.size(), 2u + 6);
  EXPECT_EQ(one.Cell(*StatisticRow(one, "ids_starddev"), 3), u"0.00");
  EXPECT_EQ(one.Cell(*StatisticRow(one, "ids_samstarddev"), 3), u"");
  // Angles follow the angle unit at each build, the objects untouched.
  CMeasureTable degrees;
  AppendTableRows(*layer_, degrees);
  EXPECT_EQ(degrees.Cell(degrees.rows[2 + 1], 6), u"90.00");
  angleUnit = 0;
  CMeasureTable radians;
  AppendTableRows(*layer_, radians);
  EXPECT_EQ(radians.Cell(radians.rows[2 + 1], 6), u"1.57");
}

TEST_F(MeasureTableTest, SegmentListsCalibrationAndEmptyColumns) {
  // 300 segments: as many lengths as fit below 1024 units.
  std::vector<QPoint> zigzag;
  for (int i = 0; i <= 300; ++i) zigzag.push_back({i % 2 ? 50 : 10, i / 2});
  auto poly = std::make_unique<Poly>(kPolyLineMulti, zigzag[0], false);
  poly->points = zigzag;
  poly->RecomputeBounds();
  Add(std::move(poly));
  const CMeasureTable t = Table();
  ASSERT_EQ(t.rows.size(), 1u);
  const std::u16string& segments = t.rows[0].segments;
  EXPECT_LT(segments.size(), 1024u);
  EXPECT_GT(segments.size(), 1024u - 8);
  EXPECT_EQ(segments.substr(0, 12), u"40.00;40.01;");

  // Calibrated only with a resolution and a unit of positive ratio.
  struct Case {
    double resolution;
    int unit;
    bool calibrated;
  };
  for (const Case& c : {Case{0, 3, false}, Case{1000, 0, false}, Case{1000, 3, true}}) {
    set_->resolution = c.resolution, currentLengthUnit = c.unit;
    EXPECT_EQ(Table().calibrated, c.calibrated) << c.resolution << " " << c.unit;
  }

  // An all-empty column is hidden in the exports' copy only; slot 0 never is.
  const MeasureListLayout copy = HideEmptyColumns(t);
  EXPECT_EQ(copy.visible[9], 0);
  EXPECT_EQ(measureListLayout.visible[9], 1);
  EXPECT_EQ(copy.visible[5], 1);
  EXPECT_EQ(copy.visible[0], 1);
}

}  // namespace
