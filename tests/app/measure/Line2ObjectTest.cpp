// Two-line constructions: creation with its constraints, distances and list segments, handle
// drags that keep the relations, labels, rows, and records of every version and damaged ones.
#include "LayerFixture.h"

#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/objects/LabelValues.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/Line2Object.h"
#include "platform/lokyra/Lokyra.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

class Line2ObjectTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    set_->imageRect = MRect{0, 0, 200, 200};
  }
  // Built click by click as the tool builds it; the answer of the last click in `more`.
  Line2* Clicked(int32_t subtype, std::initializer_list<QPoint> clicks, uint32_t flags = 0, bool* more = nullptr) {
    return Clicked(subtype, std::vector<QPoint>(clicks), flags, more);
  }
  Line2* Clicked(int32_t subtype, const std::vector<QPoint>& clicks, uint32_t flags = 0, bool* more = nullptr) {
    auto it = clicks.begin();
    auto o = std::make_unique<Line2>(subtype, *it);
    Line2* l = static_cast<Line2*>(layer_->AppendObject(std::move(o)));
    bool m = true;
    for (++it; it != clicks.end(); ++it) {
      l->TrackCreation(*it, flags);
      m = l->AddCreationPoint(*it, flags);
    }
    if (more) *more = m;
    l->complete = true;
    return l;
  }
  CLayer* layer_ = nullptr;
};

TEST_F(Line2ObjectTest, CreationDistancesAndConstraints) {
  bool more = true;
  // A vertical line 1 makes line 2 vertical; the distance is |x2 - x0|.
  Line2* par = Clicked(kParallel2, {{10, 10}, {10, 90}, {50, 20}, {57, 80}}, 0, &more);
  EXPECT_FALSE(more);
  EXPECT_EQ(par->points[3], QPoint(50, 80));
  double v = 0;
  ASSERT_TRUE(par->GetDistance(v));
  EXPECT_EQ(v, 40);
  // Coincident ends give no distance.
  Line2* flat = Clicked(kParallel2, {{10, 10}, {10, 10}, {50, 20}, {57, 80}});
  EXPECT_FALSE(flat->GetDistance(v));
  // VERTICAL3 on a horizontal base: the foot is (x2, y0).
  Line2* foot = Clicked(kVertical3, {{10, 50}, {90, 50}, {40, 20}}, 0, &more);
  EXPECT_FALSE(more);
  EXPECT_EQ(foot->pointCount, 4);
  EXPECT_EQ(foot->points[3], QPoint(40, 50));
  ASSERT_TRUE(foot->GetPerimeter(v));
  EXPECT_EQ(v, 30);
  // VERTICAL4 stands its line 2 perpendicular on line 1.
  Line2* perp = Clicked(kVertical4, {{10, 50}, {90, 50}, {40, 60}, {45, 90}});
  EXPECT_EQ(perp->points[3], QPoint(40, 90));
  // PARALLEL3: three clicks and the distance of the third point.
  Line2* three = Clicked(kParallel3, {{10, 10}, {90, 10}, {40, 35}}, 0, &more);
  EXPECT_FALSE(more);
  ASSERT_TRUE(three->GetDistance(v));
  EXPECT_EQ(v, 25);
  // PARALLEL4: eight clicks; the mid-lines' distance.
  Line2* four = Clicked(kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 27}, {10, 60}, {90, 61}, {10, 70}, {90, 75}}, 0, &more);
  EXPECT_FALSE(more);
  EXPECT_EQ(four->points[3], QPoint(90, 20));
  ASSERT_TRUE(four->GetDistance(v));
  EXPECT_EQ(v, 50);
  // Ctrl and Shift on the second base point of a list: horizontal and vertical bases.
  Line2* ctrl = Clicked(kParallelAny, {{10, 10}, {80, 40}}, kEditCtrl);
  EXPECT_EQ(ctrl->pointList[1], QPoint(80, 10));
  Line2* shift = Clicked(kVerticalAny, {{10, 10}, {80, 40}}, kEditShift);
  EXPECT_EQ(shift->pointList[1], QPoint(10, 40));
}

TEST_F(Line2ObjectTest, ListSegmentsWithAndWithoutCumulative) {
  const struct {
    int32_t subtype;
    bool cumulative;
    std::vector<double> segments;
    double total;  // -1: none
    double average;
  } cases[] = {
      {kParallelAny, false, {20, 10}, 30, 15},
      {kParallelAny, true, {20, 30}, 30, 25},
      {kVerticalAny, false, {20, 30}, 50, 25},
  };
  for (const auto& c : cases) {
    Line2* l = Clicked(c.subtype, {{10, 10}, {100, 10}, {40, 30}, {60, 40}});
    l->pointList.pop_back();  // the moving point
    l->options = c.cumulative ? kLine2Cumulative : 0;
    ASSERT_EQ(l->GetSegmentCount(), 2u);
    for (int i = 0; i < 2; ++i) {
      double v = 0;
      ASSERT_TRUE(l->GetSegmentLength(i, v));
      EXPECT_DOUBLE_EQ(v, c.segments[size_t(i)]) << c.subtype << " " << i;
    }
    double v = 0;
    ASSERT_TRUE(l->GetDistance(v));
    EXPECT_DOUBLE_EQ(v, c.total);
    ASSERT_TRUE(l->GetAverageSegmentLength(v));
    EXPECT_DOUBLE_EQ(v, c.average);
  }
  // Three list points: one segment, no average, and for VERTICALANY no total.
  Line2* one = Clicked(kVerticalAny, {{10, 10}, {100, 10}, {40, 30}});
  one->pointList.pop_back();
  double v = 0;
  EXPECT_EQ(one->GetSegmentCount(), 1u);
  EXPECT_FALSE(one->GetAverageSegmentLength(v));
  EXPECT_FALSE(one->GetDistance(v));
  // The tool's right click drops the moving point and keeps three or more.
  Line2* open = Clicked(kParallelAny, {{10, 10}, {100, 10}, {40, 30}});
  EXPECT_TRUE(open->EndList());
  EXPECT_EQ(open->pointList.size(), 3u);
  Line2* tooShort = Clicked(kParallelAny, {{10, 10}, {100, 10}});
  EXPECT_FALSE(tooShort->EndList());
}

TEST_F(Line2ObjectTest, HandleDragsKeepTheRelations) {
  // A list base dragged by handle 2 with Ctrl stays horizontal.
  Line2* list = Clicked(kParallelAny, {{10, 10}, {100, 10}, {40, 30}});
  list->MoveHandle(2, 120, 60, kEditCtrl);
  EXPECT_EQ(list->pointList[1], QPoint(120, 10));
  // PARALLEL4 without Ctrl: the dragged line keeps its direction; with Ctrl every line turns.
  const std::initializer_list<QPoint> clicks = {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}};
  Line2* keep = Clicked(kParallel4, clicks);
  keep->MoveHandle(2, 90, 30, 0);
  EXPECT_EQ(keep->points[1], QPoint(90, 10));
  Line2* turn = Clicked(kParallel4, clicks);
  turn->BeginHandleDrag(2, kEditCtrl);
  turn->MoveHandle(2, 90, 30, kEditCtrl);
  EXPECT_EQ(turn->points[1], QPoint(90, 30));
  for (int k = 1; k < 4; ++k) {
    const QPoint a = turn->points[2 * k], b = turn->points[2 * k + 1];
    EXPECT_EQ(a, QPoint(10, 10 + (k == 1 ? 10 : k == 2 ? 50 : 60))) << k;
    EXPECT_NEAR(double(b.y() - a.y()) / (b.x() - a.x()), 0.25, 0.02) << k;
  }
  // The foot's y of a VERTICAL3 on a vertical base moves the foot and the third point.
  Line2* v3 = Clicked(kVertical3, {{50, 10}, {50, 90}, {80, 40}});
  PropertyRow row;
  row.point = QPoint(0, 70);
  ASSERT_TRUE(v3->SetKeyPoint(3, row, 'Y'));
  EXPECT_EQ(v3->points[3], QPoint(50, 70));
  EXPECT_EQ(v3->points[2], QPoint(80, 70));
  // A whole move stops at the image's edge.
  v3->MoveBy(-100, 0, 0);
  EXPECT_EQ(v3->points[0].x(), 0);
  EXPECT_EQ(v3->points[2].x(), 30);
}

TEST_F(Line2ObjectTest, LabelsAndRows) {
  // The marker offset's reset keeps only the y of a steep PARALLEL2.
  Line2* steep = Clicked(kParallel2, {{10, 10}, {20, 90}, {50, 10}, {60, 90}});
  steep->labelMix |= 1u << 4;
  steep->markerOffset = {5, 7};
  steep->MoveLabel(0, 0, uint32_t(-1));
  EXPECT_EQ(steep->markerOffset, QPoint(0, 7));
  // The second label of a VERTICAL4 stops at the edge of the image's view rectangle.
  Line2* v4 = Clicked(kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}});
  v4->secondLabelRect = QRect(150, 100, 40, 10);
  v4->MoveLabel(50, 0, 1);
  EXPECT_EQ(v4->markerOffset, QPoint(10, 0));
  // No measurement-line rows for the profile degree, the flatness ratio and PARALLEL3.
  const struct {
    int32_t subtype;
    bool rows;
  } cases[] = {{kProfileDegree, false}, {kFlatnessRatio, false}, {kParallel3, false}, {kParallel2, true}};
  for (const auto& c : cases) {
    Line2* l = Clicked(c.subtype, {{10, 10}, {90, 10}, {10, 30}, {80, 35}});
    CPropertyRows rows(1);
    l->FillPropertyRows(rows, 1);
    for (int id : {12, 13, 14, 15}) EXPECT_EQ(rows.Find(id) != nullptr, c.rows) << c.subtype << " " << id;
  }
  // The flatness ratio and profile degree of lines 80 and 70 long.
  Line2* fr = Clicked(kFlatnessRatio, {{10, 10}, {90, 10}, {10, 30}, {80, 30}});
  CPropertyRows rows(4);
  fr->FillPropertyRows(rows, 4);
  EXPECT_EQ(rows.Find(27)->text, FormatDecimal(80.0 / 70));
}

// Pixels of the main pen (red) and of the measurement-line pen (green) in a drawing.
struct Line2Pixels {
  int red = 0, green = 0;
  QImage image;
};

// Antialiased lines on whole coordinates fall half on two pixels: a colour counts when its own
// channel stands well above the other two.
bool Line2Reddish(const QColor& c) { return c.red() - c.green() > 60 && c.red() - c.blue() > 60; }
bool Line2Greenish(const QColor& c) { return c.green() - c.red() > 60 && c.green() - c.blue() > 60; }

Line2Pixels DrawnLine2(Line2& l) {
  Line2Pixels out;
  out.image = QImage(200, 200, QImage::Format_RGB32);
  out.image.fill(Qt::white);
  {
    QPainter p(&out.image);
    l.Draw(p, false);
  }
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const QColor c = out.image.pixelColor(x, y);
      if (Line2Reddish(c)) ++out.red;
      if (Line2Greenish(c)) ++out.green;
    }
  return out;
}

bool Line2Green(const QImage& image, QPoint at) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (Line2Greenish(image.pixelColor(at + QPoint(dx, dy)))) return true;
    }
  return false;
}

// The measurement lines, markers and extensions are drawn with the second pen only while it is
// switched on; PARALLEL3's marker is the main pen's. A VERTICAL4 whose foot lies inside both
// segments has no extension, one outside gets it to the nearer end.
TEST_F(Line2ObjectTest, MeasurementLinesFollowTheirSwitchAndTheFoot) {
  const struct {
    const char* what;
    int32_t subtype;
    std::vector<QPoint> clicks;
    bool on;
    bool green;
    std::vector<QPoint> greenAt;  // pixels of the second pen
  } cases[] = {
      {"PARALLEL2 on", kParallel2, {{10, 10}, {90, 10}, {10, 50}, {90, 50}}, true, true, {{50, 30}}},
      {"PARALLEL2 off", kParallel2, {{10, 10}, {90, 10}, {10, 50}, {90, 50}}, false, false, {}},
      {"PARALLEL4 on", kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}}, true, true,
       {{30, 15}, {30, 65}}},
      {"PARALLEL4 off", kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}}, false,
       false, {}},
      {"PARALLEL3 on", kParallel3, {{10, 10}, {90, 10}, {40, 50}}, true, false, {}},
      {"VERTICAL4, foot inside both", kVertical4, {{10, 50}, {90, 50}, {40, 20}, {40, 80}}, true, false, {}},
      {"VERTICAL4, foot below line 2", kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}, true, true, {{40, 55}}},
      {"VERTICAL4, foot beyond line 1", kVertical4, {{10, 50}, {90, 50}, {120, 20}, {120, 80}}, true, true, {{105, 50}}},
      {"VERTICAL4 off", kVertical4, {{10, 50}, {90, 50}, {120, 60}, {120, 90}}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = std::make_unique<Line2>(c.subtype, c.clicks.front());
    Line2* l = static_cast<Line2*>(layer_->AppendObject(std::move(o)));
    for (size_t k = 1; k < c.clicks.size(); ++k) {
      l->TrackCreation(c.clicks[k], 0);
      l->AddCreationPoint(c.clicks[k], 0);
    }
    ASSERT_EQ(l->pointCount, int(c.clicks.size()));
    l->complete = true;
    l->labelMix = 0;
    l->logpen.lopnColor = 0x0000FF;
    l->logpen.lopnWidth.x = 1;
    l->logpenx.lopnColor = 0x00FF00;
    l->logpenx.lopnWidth.x = 1;
    l->logpenx.lopnStyle = 0;
    l->blogpenx = c.on ? 1 : 0;
    const Line2Pixels drawn = DrawnLine2(*l);
    EXPECT_GT(drawn.red, 0);
    EXPECT_EQ(drawn.green > 0, c.green) << drawn.green;
    for (QPoint at : c.greenAt) EXPECT_TRUE(Line2Green(drawn.image, at)) << at.x() << "," << at.y();
    if (c.subtype == kParallel3) {
      // The marker from the third point to its foot, in the main pen.
      EXPECT_TRUE(Line2Reddish(drawn.image.pixelColor(40, 30)));
    }
    layer_->RemoveObject(l);
  }
}

// Part labels: the verticals write their lengths only with item 2, the name by item 11 alone;
// the parallels write the distance with item 4, and the name alone without it.
TEST_F(Line2ObjectTest, PartLabelsWriteTheNameAndLengthsByTheirItems) {
  const uint64_t kLength = 1u << 2, kDistance = 1u << 4, kName = 1u << 11;
  RecreateLabelFonts();  // labels of the size the program draws them
  const QFontMetrics metrics(LabelFont());
  const auto width = [&](const QString& t) { return metrics.size(0, t).width(); };
  const QString length80 = LabelLengthText(80, false), length30 = LabelLengthText(30, false),
                length40 = LabelLengthText(40, false);
  const std::vector<QPoint> kFourLines = {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}};
  const struct {
    const char* what;
    int32_t subtype;
    std::vector<QPoint> clicks;
    uint64_t items;
    QString first;   // the first label's text (empty: none)
    QString second;  // VERTICAL4's second label
  } cases[] = {
      {"VERTICAL4 name only", kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}, kName, "V", ""},
      {"VERTICAL4 lengths", kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}, kLength, length80, length30},
      {"VERTICAL4 name and lengths", kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}, kLength | kName,
       "V=" + length80, length30},
      {"VERTICAL4 name, item 4", kVertical4, {{10, 50}, {90, 50}, {40, 60}, {40, 90}}, kDistance | kName, "V", ""},
      {"VERTICAL3 name only", kVertical3, {{10, 50}, {90, 50}, {40, 20}}, kName, "V", ""},
      {"VERTICAL3 length", kVertical3, {{10, 50}, {90, 50}, {40, 20}}, kLength | kName, "V=" + length30, ""},
      {"PARALLEL2 name only", kParallel2, {{10, 10}, {90, 10}, {10, 50}, {90, 50}}, kName, "V", ""},
      {"PARALLEL2 name, item 2", kParallel2, {{10, 10}, {90, 10}, {10, 50}, {90, 50}}, kLength | kName, "V", ""},
      {"PARALLEL2 distance", kParallel2, {{10, 10}, {90, 10}, {10, 50}, {90, 50}}, kDistance | kName, "V=" + length40, ""},
      {"PARALLEL4 name only", kParallel4, kFourLines, kName, "V", ""},
      {"PARALLEL4 name, item 2", kParallel4, kFourLines, kLength | kName, "V", ""},
      {"PARALLEL3 name only", kParallel3, {{10, 10}, {90, 10}, {40, 50}}, kName, "V", ""},
      {"PARALLEL3 distance", kParallel3, {{10, 10}, {90, 10}, {40, 50}}, kDistance, length40, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line2* l = Clicked(c.subtype, c.clicks);
    l->name = u"V";
    l->labelMix = c.items;
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      l->Draw(p, false);
    }
    // The first label's rectangle is the object's; the second's is kept apart.
    EXPECT_EQ(l->labelRect.isEmpty(), c.first.isEmpty()) << l->labelRect.width();
    if (!c.first.isEmpty()) {
      EXPECT_EQ(l->labelRect.width(), width(c.first)) << c.first.toStdString();
    }
    EXPECT_EQ(l->secondLabelRect.isEmpty(), c.second.isEmpty());
    if (!c.second.isEmpty()) {
      EXPECT_EQ(l->secondLabelRect.width(), width(c.second));
    }
    layer_->RemoveObject(l);
  }
}

// The descriptor carries the shape kind and every point of a whole construction; the lists,
// PARALLEL3 and unfinished constructions stay without a kind.
TEST_F(Line2ObjectTest, DescriptorsOfWholeConstructionsOnly) {
  const std::vector<QPoint> four = {{10, 10}, {90, 10}, {10, 40}, {90, 40}};
  const struct {
    const char* what;
    int32_t subtype;
    std::vector<QPoint> clicks;
    int kind;
  } cases[] = {
      {"parallel", kParallel2, four, 8},
      {"perpendicular of four", kVertical4, four, 9},
      {"perpendicular of three", kVertical3, {{10, 10}, {90, 10}, {40, 40}}, 9},
      {"four lines", kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}}, 14},
      {"profile degree", kProfileDegree, four, 20},
      {"flatness ratio", kFlatnessRatio, four, 23},
      {"parallel of three", kParallel3, {{10, 10}, {90, 10}, {40, 40}}, -1},
      {"parallel list", kParallelAny, {{10, 10}, {100, 10}, {40, 30}, {60, 50}}, -1},
      {"perpendicular list", kVerticalAny, {{10, 10}, {100, 10}, {40, 30}, {60, 50}}, -1},
      {"parallel of two clicks", kParallel2, {{10, 10}, {90, 10}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line2* l = Clicked(c.subtype, c.clicks);
    l->name = u"Gap";
    core::MobjDescriptor d;
    l->GetDescriptor(d);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.name, "Gap");
    if (c.kind < 0) {
      EXPECT_TRUE(d.points.empty());
      continue;
    }
    ASSERT_EQ(d.points.size(), c.subtype == kParallel4 ? 8u : 4u);
    for (size_t k = 0; k < d.points.size(); ++k) EXPECT_EQ(d.points[k], QPointF(l->points[k])) << k;
  }
}

// A two-line construction whose counts do not fit, between two grouped points of a block: that
// record alone is dropped with "ids_errorfile"; the points and their group load.
TEST_F(Line2ObjectTest, DamagedConstructionsInABlockAreDroppedAndTheRestLoads) {
  const std::initializer_list<QPoint> listClicks = {{10, 10}, {100, 10}, {40, 30}};
  const std::initializer_list<QPoint> fourClicks = {{10, 10}, {90, 10}, {10, 40}, {90, 40}};
  const struct {
    const char* what;
    int32_t subtype;
    size_t field;  // offset in the class body: 0 subtype, 4 point count, 100 list count
    int32_t value;
    bool loads;
  } cases[] = {
      {"list of a million points", kVerticalAny, 100, 1000000, false},
      {"list count -1", kVerticalAny, 100, -1, false},
      {"list one point longer than the bytes left", kVerticalAny, 100, 4, false},
      {"list of one point", kVerticalAny, 100, 1, false},
      {"parallel list one point longer", kParallelAny, 100, 4, false},
      {"parallel list of 2^31 - 1 points", kParallelAny, 100, 0x7FFFFFFF, false},
      {"point count past the points", kParallel2, 4, 9, false},
      {"point count -1", kVertical3, 4, -1, false},
      {"subtype without a shape kind", kParallel2, 0, 9, false},
      {"list that fits", kVerticalAny, 100, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool list = c.subtype == kVerticalAny || c.subtype == kParallelAny;
    const auto make = [&]() -> Mobj* {
      Line2* o = Clicked(c.subtype, list || c.subtype == kVertical3 ? listClicks : fourClicks);
      return !list || o->EndList() ? o : nullptr;
    };
    const auto field = [&](const Mobj& o, size_t size) {
      return size - (list ? 108 + 8 * static_cast<const Line2&>(o).pointList.size() : 104) + c.field;
    };
    ExpectOnlyTheRecordDropped(make, field, c.value, c.loads);
  }
}

TEST_F(Line2ObjectTest, RecordsOfEveryVersionAndDamagedLists) {
  Line2* list = Clicked(kParallelAny, {{10, 10}, {100, 10}, {40, 30}});
  list->options = kLine2Cumulative;
  list->markerOffset = {3, 4};
  const std::vector<uint8_t> bytes = SerializeMobj(*list);
  ASSERT_EQ(bytes.size(), list->GetSerializedSize());
  RecordReader in(bytes.data(), bytes.size());
  auto back = CreateMobjFromRecord(in, kBlockVersion, layer_);
  ASSERT_TRUE(back);
  auto* b = static_cast<Line2*>(back.get());
  EXPECT_EQ(b->pointList, list->pointList);
  EXPECT_EQ(b->options, kLine2Cumulative);
  EXPECT_EQ(b->GetShapeKind(), 25);
  // Old versions: fewer fields, the rest as the record constructor leaves them.
  Line2* par = Clicked(kParallel4, {{10, 10}, {90, 10}, {10, 20}, {90, 20}, {10, 60}, {90, 60}, {10, 70}, {90, 70}});
  par->markerOffset = {2, 2};
  const std::vector<uint8_t> cur = SerializeMobj(*par);
  const size_t body = cur.size() - 104;
  const struct {
    int version;
    size_t bodySize;
    bool fourLines;
    bool offset;
  } versions[] = {{1, 40, false, false}, {3, 92, true, false}, {4, 100, true, true}, {17, 100, true, true}};
  for (const auto& c : versions) {
    std::vector<uint8_t> rec(RootRecordSize(c.version), 0);
    std::memcpy(rec.data() + 4, cur.data() + 4, 4);
    rec.insert(rec.end(), cur.begin() + std::ptrdiff_t(body), cur.begin() + std::ptrdiff_t(body + c.bodySize));
    const uint32_t size = uint32_t(rec.size());
    std::memcpy(rec.data(), &size, 4);
    RecordReader r(rec.data(), rec.size());
    auto o = CreateMobjFromRecord(r, c.version, layer_);
    ASSERT_TRUE(o) << c.version;
    auto* l = static_cast<Line2*>(o.get());
    EXPECT_EQ(l->points[4], c.fourLines ? QPoint(10, 60) : QPoint()) << c.version;
    EXPECT_EQ(l->markerOffset, c.offset ? QPoint(2, 2) : QPoint()) << c.version;
    EXPECT_EQ(l->options, 0u) << c.version;
  }
  // Damaged: a subtype beyond 8, a point count past the points, a list longer than the record.
  const size_t listBody = bytes.size() - (108 + 8 * list->pointList.size());
  const struct {
    const char* what;
    size_t offset;
    uint32_t value;
  } damaged[] = {
      {"subtype 9", listBody, 9},
      {"point count 9", listBody + 4, 9},
      {"list of a million points", listBody + 100, 1000000},
      {"list of one point", listBody + 100, 1},
  };
  for (const auto& d : damaged) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data() + d.offset, &d.value, 4);
    RecordReader r(bad.data(), bad.size());
    EXPECT_FALSE(CreateMobjFromRecord(r, kBlockVersion, layer_)) << d.what;
    EXPECT_EQ(r.remaining(), 0u) << d.what;
  }
}

}  // namespace
