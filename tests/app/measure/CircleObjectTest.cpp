// Circles, arcs, annuli and two-circle shapes: geometry, creation rules, handle drags and moves,
// quantities, intensities, records of every version and damaged ones, drawing, labels and rows.
#include "LayerFixture.h"

#include "app/core/PackedDib.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/ShapeIntensity.h"
#include "platform/lokyra/Lokyra.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kCircleTestPi = 3.14159265358979323846;

class CircleObjectTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    set_->imageRect = MRect{0, 0, 200, 200};
  }
  // A finished object of the subtype through its placed points.
  Circle* Make(uint32_t subtype, std::initializer_list<QPoint> pts, bool fill = false) {
    auto o = std::make_unique<Circle>(*pts.begin(), subtype);
    std::vector<QPoint> v(pts);
    if (subtype == kCircle1 || subtype == kCircle2) {
      o->points1[0] = v[0], o->points1[1] = v[1];
    } else {
      o->pointCount = int(v.size());
      for (size_t k = 0; k < v.size(); ++k) {
        const int n = int(k) + 1;
        QPoint* p = nullptr;
        if (subtype == kTwoCircle1) p = n <= 2 ? &o->points1[n - 1] : &o->points2[n - 3];
        else if (subtype == kTwoCircle3 || subtype == kCircleHollowness) p = n <= 3 ? &o->points1[n - 1] : &o->points2[n - 4];
        else if (subtype == kAnnulus3) p = n <= 3 ? &o->points1[n - 1] : &o->points2[0];
        else p = &o->points1[n - 1];
        *p = v[k];
      }
    }
    o->bBrush = fill ? 1 : 0;
    o->complete = true;
    return static_cast<Circle*>(layer_->AppendObject(std::move(o)));
  }
  CLayer* layer_ = nullptr;
};

TEST_F(CircleObjectTest, GeometryAndQuantitiesOfEachKind) {
  double v = 0, a = 0, b = 0;
  QPointF c;
  // A radius point on the centre: radius and area 0, hit only near the centre.
  Circle* zero = Make(kCircle1, {{50, 50}, {50, 50}});
  ASSERT_TRUE(zero->GetRadius(v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(zero->GetArea(v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(zero->HitTest({52, 50}));
  EXPECT_FALSE(zero->HitTest({56, 50}));
  // Three collinear points: no circle, no centre handle, hits along the polyline.
  Circle* flat = Make(kCircle3, {{10, 10}, {20, 10}, {30, 10}});
  EXPECT_FALSE(flat->GetArea(v));
  EXPECT_FALSE(flat->GetCenter(c));
  EXPECT_EQ(flat->GetHandleCount(), 3);
  EXPECT_TRUE(flat->HitTest({25, 11}));
  EXPECT_FALSE(flat->HitTest({25, 30}));
  // The arc through (0, 0), (10, 10), (20, 0).
  Circle* arc = Make(kCircleArc, {{0, 0}, {10, 10}, {20, 0}});
  ASSERT_TRUE(arc->GetCenter(c));
  EXPECT_NEAR(c.x(), 10, 1e-12);
  EXPECT_NEAR(c.y(), 0, 1e-12);
  ASSERT_TRUE(arc->GetRadius(v));
  EXPECT_NEAR(v, 10, 1e-12);
  ASSERT_TRUE(arc->GetAngle(v));
  EXPECT_NEAR(v, kCircleTestPi, 1e-12);
  ASSERT_TRUE(arc->GetPerimeter(v));
  EXPECT_NEAR(v, 10 * kCircleTestPi, 1e-9);
  set_->imageRect = MRect{-50, -50, 200, 200};
  EXPECT_TRUE(arc->HitTest({10, 10}));
  EXPECT_FALSE(arc->HitTest({10, -10}));
  // A middle point past the angle of pi: the arc runs through pi and measures 2 pi - start + end.
  Circle* across = Make(kCircleArc, {{100, 90}, {90, 100}, {100, 110}});
  ArcThroughPoints g;
  ASSERT_TRUE(across->GetArc(g));
  EXPECT_GT(g.startAngle, g.endAngle);
  EXPECT_NEAR(g.sweep, 2 * kCircleTestPi - g.startAngle + g.endAngle, 1e-12);
  EXPECT_NEAR(g.sweep, kCircleTestPi, 1e-12);
  EXPECT_EQ(g.start, QPoint(100, 110));
  set_->imageRect = MRect{0, 0, 200, 200};

  // Annuli of radii 10 and 20: filled one ring, unfilled two circles.
  Circle* filled = Make(kAnnulus, {{100, 100}, {110, 100}, {120, 100}}, true);
  ASSERT_TRUE(filled->GetArea(v));
  EXPECT_NEAR(v, 300 * kCircleTestPi, 1e-9);
  EXPECT_FALSE(filled->GetAreaPair(a, b));
  Circle* open = Make(kAnnulus, {{100, 100}, {110, 100}, {120, 100}});
  ASSERT_TRUE(open->GetArea(v));
  EXPECT_NEAR(v, 100 * kCircleTestPi, 1e-9);
  ASSERT_TRUE(open->GetAreaPair(a, b));
  EXPECT_NEAR(a, 100 * kCircleTestPi, 1e-9);
  EXPECT_NEAR(b, 400 * kCircleTestPi, 1e-9);
  // ANNULUS3 after three clicks has its first circle only; the fourth sets the ring.
  Circle* three = Make(kAnnulus3, {{90, 100}, {100, 90}, {110, 100}});
  ASSERT_TRUE(three->GetArea(v));
  EXPECT_NEAR(v, 100 * kCircleTestPi, 1e-9);
  EXPECT_FALSE(three->GetRadiusPair(a, b));
  Circle* four = Make(kAnnulus3, {{90, 100}, {100, 90}, {110, 100}, {100, 130}});
  ASSERT_TRUE(four->GetRadiusPair(a, b));
  EXPECT_NEAR(b, 30, 1e-9);
  // Two circles on a vertical line: the centre line stands at pi/2; coincident centres give 0.
  Circle* vertical = Make(kTwoCircle1, {{50, 20}, {55, 20}, {50, 80}, {58, 80}});
  ASSERT_TRUE(vertical->GetAngle(v));
  EXPECT_NEAR(v, kCircleTestPi / 2, 1e-12);
  ASSERT_TRUE(vertical->GetDistance(v));
  EXPECT_NEAR(v, 60, 1e-12);
  Circle* same = Make(kTwoCircle1, {{50, 20}, {55, 20}, {50, 20}, {58, 20}});
  ASSERT_TRUE(same->GetAngle(v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(same->GetDistance(v));
  EXPECT_EQ(v, 0);
}

TEST_F(CircleObjectTest, CreationClickByClickWithTheKeys) {
  const struct {
    uint32_t subtype;
    int clicks;
  } counts[] = {{kCircle1, 2}, {kCircle2, 2}, {kCircle3, 3}, {kCircleArc, 3}, {kAnnulus, 3},
                {kTwoCircle1, 4}, {kAnnulus3, 4}, {kTwoCircle3, 6}, {kCircleHollowness, 6}};
  for (const auto& c : counts) {
    Circle o(QPoint(10, 10), c.subtype);
    int clicks = 1;
    const QPoint pts[] = {{40, 12}, {25, 40}, {120, 100}, {150, 110}, {130, 140}, {0, 0}};
    while (o.AddCreationPoint(pts[clicks - 1], 0)) ++clicks;
    EXPECT_EQ(clicks + 1, c.clicks) << c.subtype;
  }
  // Shift on CIRCLE3's second point: a vertical chord; on its third: the perpendicular at the
  // second point.
  Circle o(QPoint(10, 10), kCircle3);
  o.TrackCreation({30, 50}, kEditShift);
  EXPECT_EQ(o.points1[1], QPoint(10, 50));
  ASSERT_TRUE(o.AddCreationPoint({30, 50}, kEditShift));
  EXPECT_EQ(o.points1[1], QPoint(10, 50));
  o.TrackCreation({40, 20}, kEditShift);
  EXPECT_EQ(o.points1[2].y(), 50);
  EXPECT_FALSE(o.AddCreationPoint({40, 20}, kEditShift));
  EXPECT_EQ(o.points1[2], QPoint(40, 50));
  // CIRCLE1 tracking tests Ctrl first: with both keys the radius point stays on the row.
  Circle r(QPoint(10, 10), kCircle1);
  r.TrackCreation({30, 50}, kEditShift | kEditCtrl);
  EXPECT_EQ(r.points1[1], QPoint(30, 10));
}

TEST_F(CircleObjectTest, HandleDragsAndMovesStayInsideTheImage) {
  Circle* two = Make(kTwoCircle3, {{20, 30}, {30, 20}, {40, 30}, {120, 130}, {130, 120}, {140, 130}});
  ASSERT_EQ(two->GetHandleCount(), 8);
  QPointF centre2;
  ASSERT_TRUE(two->GetHandlePoint(8, centre2));
  EXPECT_EQ(two->GetHandleCursor(8), Qt::DragMoveCursor);
  EXPECT_EQ(two->GetHandleCursor(5), Qt::SizeAllCursor);
  // Circle 2's centre dragged far right: only circle 2 moves, stopped at the image's edge.
  two->MoveHandle(8, int(centre2.x()) + 500, int(centre2.y()), 0);
  EXPECT_EQ(two->points1[0], QPoint(20, 30));
  EXPECT_EQ(two->points2[2], QPoint(200, 130));
  EXPECT_EQ(two->points2[0], QPoint(180, 130));
  // A whole move stops at the edge too.
  two->MoveBy(-100, 0, 0);
  EXPECT_EQ(two->points1[0], QPoint(0, 30));
  // A shape with a point already outside moves by the whole delta.
  Circle* out = Make(kCircle1, {{100, 100}, {250, 100}});
  out->MoveBy(-30, 0, 0);
  EXPECT_EQ(out->points1[1], QPoint(220, 100));
  EXPECT_EQ(out->points1[0], QPoint(70, 100));
  // Part moves: circle 1 by Ctrl-drag of its ring, circle 2 stays.
  EXPECT_EQ(two->HitTestSegment({10, 20}), 0);
  EXPECT_EQ(two->HitTestSegment({100, 100}), -1);
  two->MovePart(5, 5, 0, 0);
  EXPECT_EQ(two->points1[1], QPoint(15, 25));
  EXPECT_EQ(two->points2[1], QPoint(170, 120));
}

// Point fields of a record written at a version: pointCount patched, or the body cut.
std::vector<uint8_t> CircleRecordAt(const Circle& c, int version, int32_t count) {
  std::vector<uint8_t> bytes = SerializeMobj(c);
  const size_t body = bytes.size() - 76;
  std::memcpy(bytes.data() + body + 28, &count, 4);
  if (version == kBlockVersion) return bytes;
  // The root of an old version is shorter; the current body is cut to the version's size.
  const size_t bodySize = version == 1 ? 32 : version < 4 ? 56 : version < 13 ? 72 : 76;
  std::vector<uint8_t> rec(RootRecordSize(version), 0);
  std::memcpy(rec.data() + 4, bytes.data() + 4, 4);
  rec.insert(rec.end(), bytes.begin() + std::ptrdiff_t(body), bytes.begin() + std::ptrdiff_t(body + bodySize));
  const uint32_t size = uint32_t(rec.size());
  std::memcpy(rec.data(), &size, 4);
  return rec;
}

TEST_F(CircleObjectTest, RecordsOfEveryVersionAndDamagedCounts) {
  Circle* two = Make(kTwoCircle1, {{10, 10}, {20, 10}, {60, 60}, {70, 60}});
  two->overlayFlags = 3;
  two->partLabelOffsets[1] = {4, 5};
  const struct {
    int version;
    int32_t count;
    bool loads;
    bool points2, offsets, flags;
  } cases[] = {
      {1, 4, true, false, false, false},   {3, 4, true, true, false, false},  {12, 4, true, true, true, false},
      {13, 4, true, true, true, true},     {22, 4, true, true, true, true},   {22, 5, false, false, false, false},
      {22, 1, false, false, false, false}, {22, -7, false, false, false, false}, {22, 1 << 30, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " count " << c.count);
    std::vector<uint8_t> rec = CircleRecordAt(*two, c.version, c.count);
    RecordReader in(rec.data(), rec.size());
    auto o = CreateMobjFromRecord(in, c.version, layer_);
    EXPECT_EQ(in.remaining(), 0u);
    ASSERT_EQ(bool(o), c.loads);
    if (!o) continue;
    auto* back = static_cast<Circle*>(o.get());
    EXPECT_EQ(back->subtype, uint32_t(kTwoCircle1));
    EXPECT_EQ(back->GetShapeKind(), 13);
    EXPECT_EQ(back->points2[0], c.points2 ? QPoint(60, 60) : QPoint());
    EXPECT_EQ(back->partLabelOffsets[1], c.offsets ? QPoint(4, 5) : QPoint());
    EXPECT_EQ(back->overlayFlags, c.flags ? 3u : 0u);
  }
  // Counts that do not fit their subtype, one per subtype family; 0 stands for the two-point
  // circles only.
  const struct {
    uint32_t subtype;
    int32_t count;
    bool loads;
  } counts[] = {{kCircle1, 0, true}, {kCircle2, 3, false}, {kCircle3, 4, false}, {kCircleArc, 3, true},
                {kAnnulus, 2, true}, {kAnnulus3, 5, false}, {kCircleHollowness, 6, true}, {kTwoCircle3, 7, false}};
  for (const auto& c : counts) {
    Circle* o = Make(c.subtype, {{10, 10}, {20, 10}, {15, 20}});
    std::vector<uint8_t> rec = CircleRecordAt(*o, kBlockVersion, c.count);
    RecordReader in(rec.data(), rec.size());
    EXPECT_EQ(bool(CreateMobjFromRecord(in, kBlockVersion, layer_)), c.loads) << c.subtype << " " << c.count;
  }
}

// A circle whose point count does not fit its subtype, between two grouped points of a block:
// that record alone is dropped with "ids_errorfile"; the points and their group load.
TEST_F(CircleObjectTest, DamagedCirclesInABlockAreDroppedAndTheRestLoads) {
  const struct {
    uint32_t subtype;
    int32_t count;
    bool fits = false;
  } cases[] = {{kCircle1, 1},          {kCircle2, 3},     {kCircle3, 1},          {kCircle3, 4},
               {kCircleArc, 4},        {kAnnulus, 1},     {kAnnulus3, 5},         {kTwoCircle1, 1},
               {kTwoCircle1, 5},       {kTwoCircle3, 7},  {kCircleHollowness, 7}, {kTwoCircle3, -1},
               {kTwoCircle3, 1 << 30}, {kTwoCircle3, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "subtype " << c.subtype << " count " << c.count);
    // The count stands before the second point array, the label offsets and the flags.
    ExpectOnlyTheRecordDropped([&] { return Make(c.subtype, {{20, 30}, {30, 20}, {40, 40}}); },
                               [](const Mobj&, size_t size) { return size - 48; }, c.count, c.fits);
  }
}

TEST_F(CircleObjectTest, IntensityOfDiscsAndRings) {
  PackedDib* image = PackedDib::Create(40, 40, 8);
  ASSERT_TRUE(image);
  for (int k = 0; k < 256; ++k) image->Table()[k] = RGBQUAD{uint8_t(k), uint8_t(k), uint8_t(k), 0};
  for (int j = 0; j < 40; ++j) std::memset(image->Row(j), 200, size_t(image->Stride()));
  set_->imageSlot = &image;
  const uint32_t grey = PixelIntensity(*image, 0, 0);
  ASSERT_GT(grey, 0u);
  const struct {
    const char* what;
    uint32_t subtype;
    std::initializer_list<QPoint> pts;
    int count;  // -1: no statistics
  } cases[] = {
      {"radius 0", kCircle1, {{10, 10}, {10, 10}}, -1},
      {"diameter (0, 0)-(1, 1)", kCircle2, {{0, 0}, {1, 1}}, 4},
      {"centre (10, 10), radius 3", kCircle1, {{10, 10}, {13, 10}}, 29},
      {"ring of equal radii", kAnnulus, {{20, 20}, {25, 20}, {20, 25}}, 12},
      {"ring 2..3", kAnnulus, {{20, 20}, {22, 20}, {23, 20}}, 29 - 9},
      {"arc measures nothing", kCircleArc, {{0, 0}, {10, 10}, {20, 0}}, -1},
  };
  for (const auto& c : cases) {
    Circle* o = Make(c.subtype, c.pts);
    IntensityStats s;
    ASSERT_EQ(o->GetMeanIntensity(s), c.count >= 0) << c.what;
    if (c.count < 0) continue;
    EXPECT_EQ(s.count, c.count) << c.what;
    EXPECT_EQ(s.minimum, grey) << c.what;
    EXPECT_EQ(s.mean, grey) << c.what;
  }
  // The 29 pixels about (10, 10) reach columns 7 and 13 and rows 7 and 13 with one pixel each.
  for (int j = 0; j < 40; ++j) std::memset(image->Row(j), 0, size_t(image->Stride()));
  for (int i = 0; i < 40; ++i) image->Row(7)[i] = 100, image->Row(13)[i] = 100;
  Circle* disc = Make(kCircle1, {{10, 10}, {13, 10}});
  IntensityStats s;
  ASSERT_TRUE(disc->GetMeanIntensity(s));
  EXPECT_EQ(s.count, 29);
  EXPECT_NEAR(s.mean * 29, 2.0 * PixelIntensity(*image, 0, 7), 1e-9);  // one pixel on each of those rows
  set_->imageSlot = nullptr;
  PackedDib::Free(image);
}

QImage Render(Mobj& o) {
  QImage img(200, 200, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  o.Draw(p, false);
  return img;
}

TEST_F(CircleObjectTest, DrawingLabelsAndRows) {
  // A filled ring of equal radii paints no fill, only its outlines.
  Circle* ring = Make(kAnnulus, {{100, 100}, {130, 100}, {100, 130}}, true);
  ring->logbrush.lbColor = 0x00FF00;  // green fill
  ring->logpen.lopnColor = 0x0000FF;  // red pen
  ring->labelMix = 0;
  QImage img = Render(*ring);
  int green = 0, red = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.green() > 200 && c.red() < 60 && c.blue() < 60) ++green;
      if (c.red() > 200 && c.green() < 60) ++red;
    }
  EXPECT_EQ(green, 0);
  EXPECT_GT(red, 0);
  // A filled CIRCLE3 turned collinear draws its polyline only, without fill.
  Circle* flat = Make(kCircle3, {{20, 50}, {60, 50}, {100, 50}}, true);
  flat->logbrush.lbColor = 0x00FF00;
  flat->labelMix = 0;
  img = Render(*flat);
  EXPECT_NE(img.pixelColor(60, 50), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(60, 70), QColor(Qt::white));
  // The centre cross at pen width 3 and handle size 3: 6 pixels each way, 7 right and down.
  QLineF h, v;
  CircleCentreCross(QPointF(50.4, 60.6), 3, 1, 1, h, v);
  EXPECT_EQ(h, QLineF(44, 61, 57, 61));
  EXPECT_EQ(v, QLineF(50, 55, 50, 68));
  // The cross is drawn with the object's pen: at width 3 its arms cover two whole rows or
  // columns (a width-1 line on whole coordinates only half covers each), and end past the
  // handle size.
  Circle* crossed = Make(kCircle1, {{100, 100}, {140, 100}});
  crossed->overlayFlags = kCircleCentreCross;
  crossed->logpen.lopnColor = 0x0000FF;
  crossed->logpen.lopnWidth.x = 3;
  crossed->labelMix = 0;
  img = Render(*crossed);
  const auto redAt = [&](QPoint p) {
    const QColor c = img.pixelColor(p);
    return c.red() > 200 && c.green() < 80 && c.blue() < 80;
  };
  for (QPoint p : {QPoint(104, 99), QPoint(104, 100), QPoint(96, 99), QPoint(99, 104), QPoint(100, 96)})
    EXPECT_TRUE(redAt(p)) << p.x() << "," << p.y();
  EXPECT_FALSE(redAt({100 + 12, 100}));
  layer_->RemoveObject(crossed);
  // TWOCIRCLE3 centres on a vertical line: no slope, the angle pi/2.
  measureDefaults.ShowAllAngle = false;
  Circle* two = Make(kTwoCircle3, {{40, 20}, {50, 30}, {60, 20}, {40, 120}, {50, 130}, {60, 120}});
  CPropertyRows rows(4);
  two->FillPropertyRows(rows, 4);
  const PropertyRow* slope = rows.Find(3);
  ASSERT_TRUE(slope);
  EXPECT_EQ(slope->text, LoText("ids_na"));
  double angle = 0;
  ASSERT_TRUE(two->GetAngle(angle));
  EXPECT_NEAR(angle, kCircleTestPi / 2, 1e-12);
  // CIRCLE2's label stands above the diameter's middle, or with labelpos 1 above its first end.
  Circle* d = Make(kCircle2, {{20, 40}, {60, 80}});
  QPoint at;
  d->labelpos = 0;
  EXPECT_EQ(d->GetLabelAnchor(at), kLabelAboveRight);
  EXPECT_EQ(at, QPoint(40, 60));
  d->labelpos = 1;
  d->GetLabelAnchor(at);
  EXPECT_EQ(at, QPoint(20, 40));
  // An ARC label with items 2 and 7: the arc length and the diameter.
  Circle* arc = Make(kCircleArc, {{0, 0}, {10, 10}, {20, 0}});
  arc->labelMix = (1u << 2) | (1u << 7);
  QString text;
  ASSERT_TRUE(arc->BuildLabelItems(text));
  EXPECT_TRUE(text.contains(LoText("ids_sheet5"))) << text.toStdString();
  EXPECT_TRUE(text.contains(LoText("ids_sheet3"))) << text.toStdString();
  EXPECT_TRUE(text.contains("31.4")) << text.toStdString();
  EXPECT_TRUE(text.contains("20")) << text.toStdString();
  // A fill row on an annulus counts as a geometry change.
  codes_.clear();
  PropertyRow fillRow;
  fillRow.id = kRowBrush;
  fillRow.value = 0;
  EXPECT_TRUE(ring->ApplyProperty(fillRow));
  EXPECT_EQ(Count(kChangeGeometry), 1);
  double a = 0, b = 0;
  EXPECT_TRUE(ring->GetAreaPair(a, b));
}

// The descriptor names the shape kind and key geometry only once the geometry is whole: centre and
// radius of a circle, the arc's three points, whole-pixel centres and the outer radius of rings
// and circle pairs.
TEST_F(CircleObjectTest, DescriptorsOfWholeShapesOnly) {
  const struct {
    const char* what;
    uint32_t subtype;
    std::initializer_list<QPoint> pts;
    int kind;
    std::vector<QPointF> points;
    double radius;
  } cases[] = {
      {"circle by centre", kCircle1, {{50, 50}, {53, 54}}, 10, {{50, 50}}, 5},
      {"collinear circle", kCircle3, {{10, 10}, {20, 10}, {30, 10}}, -1, {}, 0},
      {"arc", kCircleArc, {{0, 0}, {10, 10}, {20, 0}}, 11, {{0, 0}, {10, 10}, {20, 0}}, 0},
      {"arc of two points", kCircleArc, {{0, 0}, {10, 10}}, -1, {}, 0},
      {"annulus", kAnnulus3, {{0, 0}, {9, 3}, {0, 9}, {4, 20}}, 12, {{3, 4}}, 0},
      {"two circles", kTwoCircle1, {{10, 11}, {13, 15}, {40, 41}, {40, 51}}, 13, {{10, 11}, {40, 41}}, 10},
      {"one of two circles", kTwoCircle1, {{10, 11}, {13, 15}}, -1, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Circle* o = Make(c.subtype, c.pts);
    o->name = u"Ring";
    core::MobjDescriptor d;
    o->GetDescriptor(d);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind < 0) {
      EXPECT_TRUE(d.points.empty());
      continue;
    }
    EXPECT_EQ(d.name, "Ring");
    EXPECT_EQ(d.points, c.points);
    if (c.subtype == kAnnulus3) {
      double r1 = 0, r2 = 0;
      ASSERT_TRUE(o->GetRadiusPair(r1, r2));
      EXPECT_EQ(d.radius, r2);
    } else {
      EXPECT_NEAR(d.radius, c.radius, 1e-12);
    }
  }
}

// Whether the pen (red) touched the pixel or one next to it.
bool CirclePenNear(const QImage& image, QPointF at) {
  const QPoint c = at.toPoint();
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const QColor p = image.pixelColor(c + QPoint(dx, dy));
      if (p.red() - p.green() > 60 && p.red() - p.blue() > 60) return true;
    }
  return false;
}

// An arc of exactly half a turn is drawn on the side of its middle point, clockwise on the screen
// from its start; an ANNULUS3 with two points shows the segment between them.
TEST_F(CircleObjectTest, HalfTurnArcAndTwoPointAnnulusArePainted) {
  const double d = 80 / std::sqrt(2.0);
  const struct {
    const char* what;
    uint32_t subtype;
    std::initializer_list<QPoint> pts;
    std::vector<QPointF> on, off;
  } cases[] = {
      {"arc below", kCircleArc, {{20, 100}, {100, 180}, {180, 100}},
       {{100, 180}, {100 - d, 100 + d}, {100 + d, 100 + d}, {21, 100}, {179, 100}},
       {{100, 20}, {100 - d, 100 - d}, {100 + d, 100 - d}}},
      {"arc above", kCircleArc, {{20, 100}, {100, 20}, {180, 100}},
       {{100, 20}, {100 - d, 100 - d}, {100 + d, 100 - d}},
       {{100, 180}, {100 - d, 100 + d}, {100 + d, 100 + d}}},
      {"arc from the right, through the bottom", kCircleArc, {{180, 100}, {100, 180}, {20, 100}},
       {{100, 180}, {100 + d, 100 + d}}, {{100, 20}, {100 + d, 100 - d}}},
      {"annulus of two points", kAnnulus3, {{30, 30}, {130, 90}}, {{80, 60}, {55, 45}, {105, 75}},
       {{80, 100}, {80, 20}, {150, 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Circle* o = Make(c.subtype, c.pts);
    o->logpen.lopnColor = 0x0000FF;
    o->logpen.lopnWidth.x = 2;
    o->labelMix = 0;
    if (c.subtype == kCircleArc) {
      double sweep = 0;
      ASSERT_TRUE(o->GetAngle(sweep));
      EXPECT_NEAR(sweep, kCircleTestPi, 1e-12);
    }
    const QImage img = Render(*o);
    for (QPointF p : c.on) EXPECT_TRUE(CirclePenNear(img, p)) << p.x() << "," << p.y();
    for (QPointF p : c.off) EXPECT_FALSE(CirclePenNear(img, p)) << p.x() << "," << p.y();
    layer_->RemoveObject(o);
  }
}

}  // namespace
