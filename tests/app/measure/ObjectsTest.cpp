// The object root and the point: geometry, moves and their limits, hit tests, drawing, names,
// labels and property rows, on a layer set of a window.
#include "LayerFixture.h"

#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/core/MulDiv.h"
#include "app/measure/objects/ArrowsAndGuides.h"
#include "app/measure/objects/Formatting.h"
#include "platform/lokyra/Lokyra.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/Definitions.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;

class ObjectsTest : public LayerTest {};

// A multi-line of the test: its label slot draws the segment labels of its vertices.
class SegmentShape : public Mobj {
 public:
  explicit SegmentShape(std::vector<QPoint> v) : Mobj(19), vertices(std::move(v)) {}
  int GetMeasureType() const override { return MT_NONE; }
  void Draw(QPainter& painter, bool output) override { DrawSegmentLabels(painter, vertices, output); }
  std::vector<QPoint> vertices;
};

TEST_F(ObjectsTest, PointMovesStayInTheImage) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 5, 100);
  // The point's rectangle is empty: the image alone bounds the move.
  p->MoveBy(-20, 30, 0);
  EXPECT_EQ(p->rect, (MRect{0, 100, 0, 100}));
  // A border point dragged by its handle stays on the border.
  p->MoveHandle(1, -7, 250, 0);
  EXPECT_EQ(p->rect, (MRect{0, 100, 0, 100}));
  p->MoveHandle(1, 40, 50, 0);
  EXPECT_EQ(p->rect, (MRect{40, 50, 40, 50}));
  EXPECT_EQ(Count(kChangeGeometry), 2);  // the first drag and the move; not the drag that stayed
}

TEST_F(ObjectsTest, HandleDragToTheSamePlaceNotifiesWithoutRepaint) {
  CLayer* layer = set_->AddLayer(nullptr);
  auto* shape = static_cast<PlainShape*>(layer->AppendObject(std::make_unique<PlainShape>(MT_NONE, MRect{10, 10, 20, 20})));
  codes_.clear();
  callbacks_ = 0;
  shape->MoveHandle(1, 10, 10, 0);
  EXPECT_EQ(codes_, std::vector<int>{kChangeGeometry});
  EXPECT_EQ(callbacks_, 0);  // the layer was not told: nothing to repaint
  shape->MoveHandle(5, 30, 25, 0);
  EXPECT_EQ(shape->rect, (MRect{10, 10, 30, 25}));
  EXPECT_EQ(callbacks_, 1);
}

TEST_F(ObjectsTest, CachesGoWithForcedAndArrowKeyEdits) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 50, 50);
  const struct {
    uint32_t flags;
    bool kept;
  } cases[] = {{0, true}, {kEditShift, true}, {kEditForced, false}, {kEditArrowKeys, false}};
  int x = 50;
  for (const auto& c : cases) {
    p->intensityCache.count = 5;
    p->scriptValueCache["k"] = ScriptValue{u"1", 1};
    p->MoveBy(1, 0, c.flags);
    EXPECT_EQ(p->rect.left, ++x);
    EXPECT_EQ(p->intensityCache.count == 5, c.kept) << c.flags;
    EXPECT_EQ(p->scriptValueCache.empty(), !c.kept) << c.flags;
  }
}

TEST_F(ObjectsTest, HitDistanceFollowsTheZoom) {
  CLayer* layer = set_->AddLayer(nullptr);
  auto* shape = static_cast<PlainShape*>(layer->AppendObject(std::make_unique<PlainShape>(MT_NONE, MRect{10, 10, 10, 10})));
  // 3.2 view pixels: ±1.6 image pixels at 1:1, ±3.2 at 1:2.
  EXPECT_TRUE(shape->HitTest(QPoint(11, 10)));
  EXPECT_FALSE(shape->HitTest(QPoint(12, 10)));
  set_->ViewState().zoomDen = 2;
  EXPECT_TRUE(shape->HitTest(QPoint(13, 10)));
  EXPECT_FALSE(shape->HitTest(QPoint(14, 10)));
  // A point's box is its cross, whatever the zoom.
  Point* p = AddPoint(layer, 50, 50);
  p->crossSize = 2;
  set_->ViewState().zoomNum = 4;
  set_->ViewState().zoomDen = 1;
  EXPECT_TRUE(p->HitTest(QPoint(52, 48)));
  EXPECT_FALSE(p->HitTest(QPoint(53, 50)));
}

TEST_F(ObjectsTest, CrossArmsScaleWithTheZoom) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 10, 10);
  p->crossSize = 2;
  p->labelMix = 0;
  p->logpen.lopnColor = 0;  // black
  set_->ViewState().zoomNum = 4;
  QImage image(80, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    p->Draw(painter, false);
  }
  // Arms from 32 to 48 on both axes through 40.
  const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
  EXPECT_TRUE(dark(40, 33) && dark(40, 47) && dark(33, 40) && dark(47, 40));
  EXPECT_FALSE(dark(40, 30) || dark(40, 50) || dark(30, 40) || dark(50, 40));
}

TEST_F(ObjectsTest, UnitsAndPositionRow) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 10, 20);
  EXPECT_EQ(p->PixelsPerUnit(), 1.0);
  CPropertyRows rows(4);
  p->FillPropertyRows(rows, 4);
  ASSERT_NE(rows.Find(kValuePoint), nullptr);
  EXPECT_EQ(rows.Find(kValuePoint)->text, "(10, 20)");
  // 2 pixels per micrometre.
  set_->resolution = 2e6;
  currentLengthUnit = 4;
  EXPECT_DOUBLE_EQ(p->PixelsPerUnit(), 2.0);
  CPropertyRows calibrated(4);
  p->FillPropertyRows(calibrated, 4);
  EXPECT_EQ(calibrated.Find(kValuePoint)->text, "(5.00, 10.00)");
  QPointF c;
  ASSERT_TRUE(p->GetCenter(c));
  EXPECT_EQ(c, QPointF(5, 10));
}

TEST_F(ObjectsTest, PointRowsAndAppliers) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 10, 20);
  CPropertyRows rows(7);
  ASSERT_TRUE(p->FillPropertyRows(rows, 7));
  std::vector<int> ids;
  for (const auto& r : rows.rows) ids.push_back(r.kind == PropertyRow::Kind::KeyPoint ? -1 : r.id);
  EXPECT_EQ(ids, (std::vector<int>{kRowName, kRowLabelItems, kRowLabelColour, 0, kRowPenColour, kValuePoint, -1}));
  EXPECT_EQ(rows.Find(kRowName)->text, "...");

  codes_.clear();
  PropertyRow size = *rows.Find(0);
  size.value = 12;
  EXPECT_TRUE(p->ApplyProperty(size));
  EXPECT_EQ(p->crossSize, 12u);
  EXPECT_TRUE(p->ApplyProperty(size));  // unchanged: answered, not told
  PropertyRow items = *rows.Find(kRowLabelItems);
  EXPECT_TRUE(p->ApplyProperty(items));
  EXPECT_EQ(codes_, std::vector<int>{kChangeProperty});
  PropertyRow unknown;
  unknown.id = 31;
  EXPECT_FALSE(p->ApplyProperty(unknown));

  PropertyRow key = rows.rows.back();
  EXPECT_FALSE(p->SetKeyPoint(0, key, 'X'));
  key.point = QPoint(30, 40);
  EXPECT_TRUE(p->SetKeyPoint(0, key, 'X'));
  EXPECT_EQ(p->rect, (MRect{30, 40, 30, 40}));
}

TEST_F(ObjectsTest, AutomaticNamesCountSharedPrefixes) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p1 = AddPoint(layer, 1, 1);
  Mobj* line = layer->AppendObject(std::make_unique<PlainShape>(MT_LINE));
  Point* p2 = AddPoint(layer, 2, 2);
  Mobj* vline = layer->AppendObject(std::make_unique<PlainShape>(MT_VLINE));
  Mobj* line3 = layer->AppendObject(std::make_unique<PlainShape>(MT_LINE3P));
  Mobj* scalebar = layer->AppendObject(std::make_unique<PlainShape>(MT_SCALEBAR));
  EXPECT_EQ(p1->GetName(), "Pt1");
  EXPECT_EQ(p2->GetName(), "Pt2");
  EXPECT_EQ(line->GetName(), "L1");
  EXPECT_EQ(vline->GetName(), "L2");
  // The three-point line's prefix is another entry with the same text: one count.
  EXPECT_EQ(line3->GetName(), "L3");
  EXPECT_EQ(scalebar->GetName(), "");
  // An override of the line prefix leaves the three-point lines alone.
  SetValue("NamePrefix3", reg::Value::String("Ln"));
  Start();
  EXPECT_EQ(vline->GetName(), "Ln2");
  EXPECT_EQ(line3->GetName(), "L1");
  p2->SetName(QString(70, 'x'));
  EXPECT_EQ(p2->GetName(), QString(63, 'x'));
  measureDefaults.Auto_Name = false;
  EXPECT_EQ(p1->GetName(), "");
}

// The numbers follow the layer as it changes: an object going, one added, the order changed.
TEST_F(ObjectsTest, AutomaticNamesFollowTheLayersChanges) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p1 = AddPoint(layer, 1, 1);
  Point* p2 = AddPoint(layer, 2, 2);
  Point* p3 = AddPoint(layer, 3, 3);
  EXPECT_EQ(p3->GetName(), "Pt3");
  layer->DeleteObject(p1);
  EXPECT_EQ(p2->GetName(), "Pt1");
  EXPECT_EQ(p3->GetName(), "Pt2");
  Point* p4 = AddPoint(layer, 4, 4);
  EXPECT_EQ(p4->GetName(), "Pt3");
  set_->ViewState().SetSelection(p4, false, false, false);
  layer->OrderSelected(1);  // to the bottom: first in the list
  EXPECT_EQ(p4->GetName(), "Pt1");
  EXPECT_EQ(p3->GetName(), "Pt3");
}

TEST_F(ObjectsTest, LabelTexts) {
  CLayer* layer = set_->AddLayer(nullptr);
  auto* shape = static_cast<PlainShape*>(layer->AppendObject(std::make_unique<PlainShape>(MT_LINE)));
  QString text;
  const struct {
    uint64_t mask;
    bool autoName;
    const char* own;
    const char* label;
  } cases[] = {
      {kNameItemBit, false, "", ""},
      {kNameItemBit, true, "", "L1"},
      {kNameItemBit, false, "a", "a"},
      {kNameItemBit | (1u << 2), true, "", "L1=5"},
      {1u << 2, true, "", "5"},
      {kNameItemBit | (1u << 2) | (1u << 9), true, "", "L1\nLength: 5\nArea: 7"},
  };
  for (const auto& c : cases) {
    measureDefaults.Auto_Name = c.autoName;
    shape->labelMix = c.mask;
    shape->SetName(c.own);
    shape->BuildLabelText(text);
    EXPECT_EQ(text, c.label) << c.label;
  }
}

TEST_F(ObjectsTest, PointLabelDrawsAboveTheCross) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 20, 40);
  p->labelMix = kNameItemBit | 0x2;
  QString text;
  ASSERT_TRUE(p->BuildLabelText(text));
  EXPECT_EQ(text, "Pt1=(20.00, 40.00)px");
  QImage image(200, 200, QImage::Format_RGB32);
  QPainter painter(&image);
  p->Draw(painter, false);
  EXPECT_FALSE(p->labelRect.isEmpty());
  EXPECT_EQ(p->labelRect.left(), 20);
  EXPECT_EQ(p->labelRect.bottom() + 1, 40 - int(p->crossSize));
}

TEST_F(ObjectsTest, SegmentLabelsSitBesideEachSegmentOrAtItsFirstVertex) {
  CLayer* layer = set_->AddLayer(nullptr);
  auto* shape = static_cast<SegmentShape*>(
      layer->AppendObject(std::make_unique<SegmentShape>(std::vector<QPoint>{{10, 10}, {50, 10}, {50, 40}})));
  shape->labelColor = 0;
  const int shift = MulDiv(4, ScreenDpiX(), 96);
  const auto blank = [] {
    QImage image(240, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
  };
  // Each text left-aligned at its point, its height centred on it.
  const auto expected = [&](const std::vector<std::pair<QPoint, QString>>& labels) {
    QImage image = blank();
    QPainter painter(&image);
    painter.setFont(LabelFont());
    painter.setPen(Qt::black);
    for (const auto& [at, text] : labels) {
      QRect r(at, QFontMetrics(LabelFont()).size(0, text));
      r.moveTop(at.y() - r.height() / 2);
      painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
    }
    return image;
  };
  struct Case {
    uint8_t mode;
    QPoint offset;
    int num, den;
    QPoint first, second;  // where the two labels start
  };
  const Case cases[] = {
      {0, {0, 0}, 1, 1, {30 + shift, 10}, {50 + shift, 25}},
      // The midpoint's halves are taken in image pixels, then the offset, then the zoom.
      {0, {3, -2}, 2, 1, {66 + shift, 16}, {106 + shift, 46}},
      {0, {0, 0}, 1, 2, {15 + shift, 5}, {25 + shift, 13}},
      {1, {0, 0}, 1, 1, {10, 10}, {50, 10}},
      {1, {4, 6}, 2, 1, {28, 32}, {108, 32}},
  };
  for (const Case& c : cases) {
    shape->labelpos = c.mode;
    shape->labelOffset = c.offset;
    set_->ViewState().zoomNum = c.num, set_->ViewState().zoomDen = c.den;
    QImage image = blank();
    {
      QPainter painter(&image);
      shape->Draw(painter, false);
    }
    EXPECT_EQ(image, expected({{c.first, "40.00px"}, {c.second, "30.00px"}})) << int(c.mode) << " " << c.num << "/" << c.den;
    EXPECT_TRUE(shape->labelRect.isEmpty());
  }
  // One vertex has no segment.
  shape->vertices.resize(1);
  QImage image = blank();
  {
    QPainter painter(&image);
    shape->Draw(painter, false);
  }
  EXPECT_EQ(image, blank());
}

// Arrow heads and guides drawn black on white without antialiasing: which pixels turn dark.
class ArrowPicture {
 public:
  ArrowPicture() : image_(140, 100, QImage::Format_RGB32) { image_.fill(Qt::white); }
  QPainter& Painter() {
    if (!painter_) {
      painter_ = std::make_unique<QPainter>(&image_);
      painter_->setPen(QPen(Qt::black, 0));
    }
    return *painter_;
  }
  bool Dark(int x, int y) {
    painter_.reset();
    return qGray(image_.pixel(x, y)) < 128;
  }
  bool Blank() {
    painter_.reset();
    for (int y = 0; y < image_.height(); ++y)
      for (int x = 0; x < image_.width(); ++x)
        if (qGray(image_.pixel(x, y)) < 128) return false;
    return true;
  }

 private:
  QImage image_;
  std::unique_ptr<QPainter> painter_;
};

TEST_F(ObjectsTest, ArrowHeadsSitSixteenPixelsFromTheirTips) {
  struct Case {
    int segment[4];
    int start, end;
    std::vector<QPoint> dark, light;
  };
  const Case cases[] = {
      // A filled head at the end of a horizontal arrow: base 16 pixels back, corners 8 aside.
      {{10, 50, 110, 50}, 0, 2, {{100, 53}, {96, 56}, {96, 44}}, {{100, 57}, {14, 53}, {110, 56}}},
      // An open head has its two strokes, no inside; a bar crosses the tip.
      {{10, 50, 110, 50}, 1, 3, {{18, 54}, {22, 44}, {110, 44}, {110, 57}, {50, 50}}, {{18, 52}, {100, 53}, {10, 56}}},
      // A filled head with its bar at the start of a vertical arrow pointing up.
      {{60, 90, 60, 10}, 5, 0, {{60, 88}, {57, 80}, {53, 90}, {67, 90}}, {{57, 12}, {66, 80}}},
      // A head longer than its 10-pixel line reaches past the start.
      {{20, 50, 30, 50}, 0, 2, {{16, 53}, {15, 46}}, {{12, 50}, {16, 58}}},
  };
  for (const Case& c : cases) {
    ArrowPicture picture;
    DrawArrowLine(picture.Painter(), c.segment, c.start, c.end);
    for (QPoint p : c.dark) EXPECT_TRUE(picture.Dark(p.x(), p.y())) << c.segment[0] << "," << c.segment[1] << " at " << p.x() << "," << p.y();
    for (QPoint p : c.light) EXPECT_FALSE(picture.Dark(p.x(), p.y())) << c.segment[0] << "," << c.segment[1] << " at " << p.x() << "," << p.y();
  }
  // The head at the second end only: the start stays bare whatever its style would be.
  ArrowPicture end;
  const double diagonal[4] = {20, 20, 80, 80};
  DrawArrowEnd(end.Painter(), diagonal, 2);
  EXPECT_TRUE(end.Dark(74, 70));
  EXPECT_FALSE(end.Dark(24, 20));
  // A segment without length draws nothing, not even its line.
  ArrowPicture none;
  const int point[4] = {40, 40, 40, 40};
  DrawArrowLine(none.Painter(), point, 2, 2);
  const double pointF[4] = {40.2, 40, 40.4, 40.3};
  DrawArrowEnd(none.Painter(), pointF, 2);
  EXPECT_TRUE(none.Blank());
}

TEST_F(ObjectsTest, PerpendicularGuidesRunFromEdgeToEdgeThroughTheEnds) {
  // A line of slope 1/2: its perpendiculars fall 2 pixels for each pixel across.
  const QPoint line[2] = {{10, 10}, {50, 30}};
  const QRect clip(0, 0, 100, 100);
  ArrowPicture first;
  DrawPerpendicularGuides(first.Painter(), clip, line, 0);
  for (QPoint p : {QPoint(0, 30), QPoint(5, 20), QPoint(12, 6), QPoint(15, 0)}) EXPECT_TRUE(first.Dark(p.x(), p.y())) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(20, 20), QPoint(50, 30), QPoint(16, 2)}) EXPECT_FALSE(first.Dark(p.x(), p.y())) << p.x() << "," << p.y();
  // Through the second end: from the bottom edge up to the top edge, the nearer crossings.
  ArrowPicture second;
  DrawPerpendicularGuides(second.Painter(), clip, line, 1);
  for (QPoint p : {QPoint(50, 30), QPoint(40, 50), QPoint(65, 0), QPoint(25, 80)}) EXPECT_TRUE(second.Dark(p.x(), p.y())) << p.x() << "," << p.y();
  EXPECT_FALSE(second.Dark(10, 10));
  // Axis-parallel lines are the callers' own.
  ArrowPicture level;
  const QPoint flat[2] = {{10, 10}, {50, 10}};
  DrawPerpendicularGuides(level.Painter(), clip, flat, 0);
  EXPECT_TRUE(level.Blank());
}

TEST_F(ObjectsTest, ScriptRowsNameTheirColumnsAndShowNotAvailableWithoutAValue) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* p = AddPoint(layer, 10, 10);
  columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
  columnTypeList->push_back({"col-1", u"Roundness", false});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  const auto script = [](const char* guid, MeasureType type, const char* column, int columnId) {
    ScriptObjectDefinition d;
    d.guid = guid, d.drawType = type, d.column = column, d.columnId = columnId;
    return d;
  };
  scriptObjectList->push_back(script("user", MT_POINT, "col-1", 0));
  scriptObjectList->push_back(script("builtin", MT_POINT, "", 2));
  scriptObjectList->back().code = "function main(o) return o[1].pt[1].x end";
  scriptObjectList->push_back(script("other-type", MT_LINE, "col-1", 0));
  scriptObjectList->push_back(script("no-column", MT_POINT, "", 0));
  ScriptObjectDefinition linked = script("linked", MT_POINT, "col-1", 0);
  linked.measureType = "some-type";
  scriptObjectList->push_back(linked);
  ScriptValue cached;
  cached.text = u"0.93";
  p->scriptValueCache["user"] = cached;

  const auto rows = [&] {
    CPropertyRows r(4);
    Mobj* root = p;
    root->Mobj::FillPropertyRows(r, 4);
    std::vector<std::pair<QString, QString>> out;
    for (const PropertyRow& row : r.rows) out.emplace_back(row.caption, row.text);
    return out;
  };
  const QString na = LoText("ids_na"), header = LoText(ListHeaderKey(2));
  ASSERT_FALSE(header.isEmpty());
  // An object still being drawn shows no value.
  p->complete = false;
  EXPECT_EQ(rows(), (std::vector<std::pair<QString, QString>>{{"Roundness", na}, {header, na}}));
  // A finished one shows the stored value, or runs the script for one.
  p->complete = true;
  EXPECT_EQ(rows(), (std::vector<std::pair<QString, QString>>{{"Roundness", "0.93"}, {header, "10.00"}}));
  scriptObjectList.reset();
  columnTypeList.reset();
}

TEST_F(ObjectsTest, AnglesAndPreviews) {
  measureDefaults.Decimal = 0;
  angleUnit = 1;
  EXPECT_EQ(FormatDecimal(89.6), "90");
  EXPECT_TRUE(PrintsAsRightAngle(89.6 * kDegree));
  EXPECT_FALSE(PrintsAsRightAngle(88.4 * kDegree));
  measureDefaults.Decimal = 2;
  EXPECT_FALSE(PrintsAsRightAngle(89.6 * kDegree));

  const struct {
    const char* in;
    bool trim;
    const char* out;
  } previews[] = {{"abcd", false, "abcd"}, {"abcdef", false, "a..."}, {"", false, "..."}, {"  ab  ", true, "ab"},
                  {"   ", true, "..."}};
  for (const auto& c : previews) EXPECT_EQ(MakeTextPreview(c.in, c.trim), c.out) << c.in;

  EXPECT_DOUBLE_EQ(LineDirection(QPointF(0, 0), QPointF(0, 5)), 3.14159265358979323846 / 2);
  EXPECT_NEAR(LineDirection(QPointF(0, 0), QPointF(10, -10)), 45 * kDegree, 1e-12);
  EXPECT_NEAR(AngleBetweenLines(QPointF(0, 0), QPointF(10, 0), QPointF(0, 0), QPointF(0, 10)), 90 * kDegree, 1e-12);
  EXPECT_NEAR(AngleBetweenLines(QPointF(0, 0), QPointF(10, 10), QPointF(0, 0), QPointF(10, -10)), 90 * kDegree, 1e-12);
}

TEST_F(ObjectsTest, SlopeRows) {
  PlainShape shape;
  const struct {
    double dx, dy;
    const char* text;
  } cases[] = {{0, 5, "N/A"}, {5, 0, "0.00"}, {2, 1, "-0.50"}};
  for (const auto& c : cases) {
    CPropertyRows rows(4);
    shape.AddSlopeRow(rows, c.dx, c.dy);
    EXPECT_EQ(rows.rows.at(0).text, c.text);
  }
}

}  // namespace
