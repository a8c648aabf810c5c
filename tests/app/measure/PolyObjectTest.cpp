// Point-list objects (polygons, curves, multi-lines, three-point rectangles, fitted ellipses,
// two-polygon kinds): creation through their own slots, quantities, hit tests, records of every
// layout, intensities and drawing probes.
#include "LayerFixture.h"

#include "app/core/Dpi.h"
#include "app/measure/settings/MeasureModule.h"

#include "app/core/PackedDib.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/shapes/PolyObject.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPolyTestPi = 3.14159265358979323846;

class PolyObjectTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
  }
  Poly* Add(uint32_t kind, std::vector<QPoint> pts, bool threePoint = false) {
    auto p = std::make_unique<Poly>(kind, pts.empty() ? QPoint() : pts[0], threePoint);
    p->points = std::move(pts);
    p->complete = true;
    p->RecomputeBounds();
    p->Refit();
    return static_cast<Poly*>(layer_->AppendObject(std::move(p)));
  }
  // The tool's first click: a fixed point and a floating one.
  Poly* Start(uint32_t kind, QPoint at) {
    auto p = std::make_unique<Poly>(kind, at, false);
    Poly* raw = static_cast<Poly*>(layer_->AppendObject(std::move(p)));
    raw->AddCreationPoint(at, kEditForced);
    raw->AddCreationPoint(at, kEditForced);
    return raw;
  }
  // A click: fix the floating point, then a new floating one.
  void Click(Poly* p, QPoint at, uint32_t flags = 0) {
    p->TrackCreation(at, flags | kEditForced);
    p->AddCreationPoint(at, flags | kEditForced);
  }
  CLayer* layer_ = nullptr;
};

TEST_F(PolyObjectTest, CreationAnswersAndConstraints) {
  // A multi-line with two fixed points and the floating one is deleted by the right button.
  Poly* multi = Start(kPolyLineMulti, {10, 10});
  Click(multi, {30, 10});
  EXPECT_EQ(multi->points.size(), 3u);
  EXPECT_FALSE(multi->RemoveLastPoint());

  // The inner polygon of a hollowness shape with two fixed points starts again.
  Poly* hollow = Start(kPolyHollowness, {10, 10});
  Click(hollow, {60, 10});
  Click(hollow, {60, 60});
  EXPECT_TRUE(hollow->RemoveLastPoint());  // outer closed
  EXPECT_TRUE(hollow->innerActive);
  hollow->AddCreationPoint({20, 20}, kEditForced);
  hollow->AddCreationPoint({20, 20}, kEditForced);
  Click(hollow, {40, 20});
  EXPECT_EQ(hollow->innerPoints.size(), 3u);
  EXPECT_FALSE(hollow->RemoveLastPoint());
  EXPECT_TRUE(hollow->innerPoints.empty());
  EXPECT_EQ(hollow->points.size(), 3u);

  // Ctrl on the fourth polygon point keeps it on the line of the second and third.
  Poly* poly = Start(kPolyPolygon, {10, 10});
  Click(poly, {20, 20});
  Click(poly, {30, 30});
  poly->TrackCreation({50, 41}, kEditCtrl);
  ASSERT_EQ(poly->points.size(), 4u);
  EXPECT_EQ(poly->points[3], QPoint(50, 50));
  // Shift on the second point stands it above the first.
  Poly* second = Start(kPolyCurve2, {10, 10});
  second->TrackCreation({40, 25}, kEditShift);
  EXPECT_EQ(second->points[1], QPoint(10, 25));

  // Freehand points come no closer than the spacing unless forced.
  measureDefaults.POLY.Random_Connection = 4;
  Poly* curve = Add(kPolyCurve1, {{10, 10}});
  curve->complete = false;
  EXPECT_FALSE(curve->AddCreationPoint({12, 12}, 0));
  EXPECT_TRUE(curve->AddCreationPoint({14, 14}, 0));
  EXPECT_TRUE(curve->AddCreationPoint({15, 14}, kEditForced));
  EXPECT_EQ(curve->rect, (MRect{10, 10, 15, 14}));
}

TEST_F(PolyObjectTest, RightAnglesOfThreePointShapesSurviveEdits) {
  Poly* r = Add(kPolyRect3, {{10, 10}, {50, 10}, {50, 40}});
  r->MoveHandle(1, 20, 30, 0);
  ASSERT_EQ(r->points.size(), 3u);
  EXPECT_EQ(r->points[0], QPoint(20, 30));
  const QPoint a = r->points[0] - r->points[1], b = r->points[2] - r->points[1];
  EXPECT_NEAR(double(a.x()) * b.x() + double(a.y()) * b.y(), 0, std::hypot(a.x(), a.y()));  // rounding only
  double w = 0;
  ASSERT_TRUE(r->GetWidth(w));
  EXPECT_NEAR(w, std::hypot(30, 20), 1e-9);

  Poly* e = Add(kPolyEllipseFit, {{10, 10}, {50, 10}, {50, 30}}, true);
  EXPECT_EQ(e->GetMeasureType(), MT_ELLIPSE3P);
  ASSERT_TRUE(e->fitValid);
  EXPECT_NEAR(e->fit.a, 20, 1e-9);
  EXPECT_NEAR(e->fit.b, 10, 1e-9);
  e->MoveHandle(2, 50, 10, 0);  // unchanged point: nothing happens
  EXPECT_TRUE(e->fitValid);
}

TEST_F(PolyObjectTest, QuantitiesByKind) {
  double v = 0, s0 = 0, s1 = 0;
  Poly* two = Add(kPolyPolygon, {{0, 0}, {3, 4}});
  ASSERT_TRUE(two->GetPerimeter(v));
  EXPECT_EQ(v, 10);
  ASSERT_EQ(two->GetSegmentCount(), 2u);
  ASSERT_TRUE(two->GetSegmentLength(0, s0));
  ASSERT_TRUE(two->GetSegmentLength(1, s1));
  EXPECT_EQ(s0, 5);
  EXPECT_EQ(s1, 5);

  const std::vector<QPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  ASSERT_TRUE(Add(kPolyPolygon, square)->GetPerimeter(v));
  EXPECT_EQ(v, 40);
  ASSERT_TRUE(Add(kPolyFreehand, square)->GetPerimeter(v));
  EXPECT_EQ(v, 30);  // no closing segment
  ASSERT_TRUE(Add(kPolyFreehand, square)->GetArea(v));
  EXPECT_EQ(v, 100);

  // A concave vertex reports the angle between its edges, at most π.
  Poly* concave = Add(kPolyPolygon, {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}});
  ASSERT_EQ(concave->GetVertexAngleCount(), 5u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(concave->GetVertexAngle(i, v));
    EXPECT_LE(v, kPolyTestPi);
  }
  ASSERT_TRUE(concave->GetVertexAngle(2, v));
  EXPECT_NEAR(v, kPolyTestPi / 2, 1e-12);
  ASSERT_TRUE(concave->GetSegmentLength(-1, v));  // the last segment
  EXPECT_EQ(v, 10);

  Poly* curve2 = Add(kPolyCurve2, {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(curve2->GetSegmentCount(), 2u);
  EXPECT_EQ(curve2->GetVertexAngleCount(), 1u);
  ASSERT_TRUE(curve2->GetAverageSegmentLength(v));
  EXPECT_EQ(v, 10);

  Poly* hollow = Add(kPolyHollowness, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  hollow->innerPoints = {{2, 2}, {7, 2}, {7, 7}, {2, 7}};
  EXPECT_FALSE(hollow->GetPerimeter(v));
  ASSERT_TRUE(hollow->GetAreaPair(s0, s1));
  EXPECT_EQ(s0, 100);
  EXPECT_EQ(s1, 25);

  Poly* multi = Add(kPolyLineMulti, {{0, 10}, {10, 0}, {20, -10}});
  ASSERT_TRUE(multi->GetAngle(v));
  EXPECT_NEAR(v, kPolyTestPi / 4, 1e-12);
  Poly* five = Add(kPolyEllipseFit, {{60, 40}, {40, 40}, {50, 45}, {50, 35}, {58, 43}});
  ASSERT_TRUE(five->fitValid);
  ASSERT_TRUE(five->GetEccentricity(v));
  EXPECT_NEAR(v, std::sqrt(1 - 0.25), 1e-6);
  Poly* four = Add(kPolyEllipseFit, {{60, 40}, {40, 40}, {50, 45}, {50, 35}});
  EXPECT_FALSE(four->GetArea(v));
}

TEST_F(PolyObjectTest, HitTestsAtTwoZooms) {
  for (int zoom : {1, 4}) {
    set_->ViewState().zoomNum = zoom;
    Poly* filled = Add(kPolyRect3, {{10, 10}, {50, 10}, {50, 40}});
    filled->bBrush = 1;
    Poly* hollow = Add(kPolyRect3, {{10, 10}, {50, 10}, {50, 40}});
    hollow->bBrush = 0;
    EXPECT_FALSE(filled->HitTest({30, 10})) << zoom;  // on the border: strict
    EXPECT_TRUE(hollow->HitTest({30, 10})) << zoom;
    EXPECT_TRUE(filled->HitTest({30, 25})) << zoom;
    EXPECT_FALSE(hollow->HitTest({30, 25})) << zoom;
    EXPECT_TRUE(hollow->HitTest({10, 25})) << zoom;  // the side p3p0

    Poly* open = Add(kPolyCurve2, {{10, 60}, {50, 60}, {50, 90}});
    EXPECT_TRUE(open->HitTest({50, 75})) << zoom;
    EXPECT_FALSE(open->HitTest({30, 75})) << zoom;  // no closing segment
    Poly* bow = Add(kPolyPolygon, {{60, 10}, {90, 40}, {90, 10}, {60, 40}});
    bow->bBrush = 1;
    EXPECT_TRUE(bow->HitTest({85, 25})) << zoom;
    EXPECT_FALSE(bow->HitTest({75, 12})) << zoom;  // the bow tie's open side

    Poly* hollowness = Add(kPolyHollowness, {{60, 60}, {99, 60}, {99, 99}, {60, 99}});
    hollowness->innerPoints = {{70, 70}, {90, 70}, {90, 90}, {70, 90}};
    EXPECT_EQ(hollowness->HitTestSegment({80, 70}), 1) << zoom;
    EXPECT_EQ(hollowness->HitTestSegment({80, 60}), 0) << zoom;
    EXPECT_EQ(hollowness->HitTestSegment({80, 80}), -1) << zoom;
    for (Mobj* o : {static_cast<Mobj*>(filled), static_cast<Mobj*>(hollow), static_cast<Mobj*>(open),
                    static_cast<Mobj*>(bow), static_cast<Mobj*>(hollowness)})
      layer_->DeleteObject(o);
  }
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

TEST_F(PolyObjectTest, RecordsByKindAndVersion) {
  Poly* curve = Add(kPolyCurve1, {{1, -2}, {300, 4}});
  const std::vector<uint8_t> current = SerializeMobj(*curve);
  ASSERT_EQ(current.size(), curve->GetSerializedSize());
  // Round trip of the packed form in the current version.
  {
    RecordReader in(current.data(), current.size());
    auto o = CreateMobjFromRecord(in, kBlockVersion, layer_);
    ASSERT_TRUE(o);
    EXPECT_EQ(static_cast<Poly*>(o.get())->points, curve->points);
  }

  // A three-point rectangle: tag 3 ending in "POLY".
  Poly* r3 = Add(kPolyRect3, {{10, 10}, {50, 10}, {50, 40}});
  const std::vector<uint8_t> rect3 = SerializeMobj(*r3);
  ASSERT_EQ(std::string(rect3.end() - 4, rect3.end()), "POLY");
  {
    RecordReader in(rect3.data(), rect3.size());
    auto o = CreateMobjFromRecord(in, kBlockVersion, layer_);
    auto* p = dynamic_cast<Poly*>(o.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetMeasureType(), MT_RECT3);
    EXPECT_EQ(p->points, r3->points);
  }

  // Counts above 32768 or above the bytes left refuse the record; the reader stands at its end.
  Poly* poly = Add(kPolyPolygon, {{1, 1}, {5, 1}, {5, 5}});
  const std::vector<uint8_t> good = SerializeMobj(*poly);
  const size_t countAt = good.size() - 4 - 3 * 8 - 4;
  for (uint32_t count : {32769u, 4u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + countAt, &count, 4);
    RecordReader in(bad.data(), bad.size());
    EXPECT_FALSE(CreateMobjFromRecord(in, kBlockVersion, layer_)) << count;
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST_F(PolyObjectTest, OldLayoutsOfCurvePoints) {
  // Version 5 and version 6 records of one curve, with the root's body of those versions.
  const auto record = [](int version, bool packed) {
    std::vector<uint8_t> b;
    Put32(b, 0), Put32(b, 16);  // size, tag
    for (int v : {1, -2, 300, 4}) Put32(b, uint32_t(v));  // rect
    for (int k = 0; k < 9; ++k) Put32(b, 0);               // pen and brush
    b.push_back(0), Put32(b, 0), Put32(b, 0), b.insert(b.end(), 128, 0);  // label and name (v ≥ 4)
    Put32(b, 2);
    for (int v : {1, -2, 300, 4}) {
      if (packed) b.push_back(uint8_t(v)), b.push_back(uint8_t(uint32_t(v) >> 8));
      else Put32(b, uint32_t(v));
    }
    (void)version;
    const uint32_t size = uint32_t(b.size());
    std::memcpy(b.data(), &size, 4);
    return b;
  };
  for (const auto& [version, packed] : {std::pair{5, false}, std::pair{6, true}}) {
    const std::vector<uint8_t> rec = record(version, packed);
    RecordReader in(rec.data(), rec.size());
    auto o = CreateMobjFromRecord(in, version, layer_);
    ASSERT_TRUE(o) << version;
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(static_cast<Poly*>(o.get())->points, (std::vector<QPoint>{{1, -2}, {300, 4}})) << version;
  }
  // The version-6 bytes read as version 5 do not fit: refused.
  const std::vector<uint8_t> rec = record(6, true);
  RecordReader in(rec.data(), rec.size());
  EXPECT_FALSE(CreateMobjFromRecord(in, 5, layer_));
}

TEST_F(PolyObjectTest, PointsBeyondSixteenBitsRefuseTheSave) {
  Poly* curve = Add(kPolyCurve1, {{1, 1}, {40000, 5}});
  EXPECT_TRUE(SerializeMobj(*curve).empty());
  std::vector<uint8_t> buffer(BlockSize(*set_, true));
  EXPECT_FALSE(WriteBlock(*set_, buffer.data(), buffer.size(), true));
  // Shifted into range by the caller's origin, it writes.
  EXPECT_FALSE(SerializeMobj(*curve, 10000, 0).empty());
  // The 32-bit kinds keep any coordinate.
  Poly* poly = Add(kPolyPolygon, {{1, 1}, {40000, 5}, {7, 70000}});
  EXPECT_FALSE(SerializeMobj(*poly).empty());
}

TEST_F(PolyObjectTest, MeanIntensityOfPolygonsRect3AndFits) {
  PackedDib* image = PackedDib::Create(100, 100, 8);
  std::memset(image->Bits(), 255, image->PixelBytes());
  set_->imageSlot = &image;
  IntensityStats s;
  Poly* twice = Add(kPolyPolygon, {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 20}, {10, 20}});
  ASSERT_TRUE(twice->GetMeanIntensity(s));
  EXPECT_EQ(s.count, 100);
  EXPECT_EQ(s.mean, 254);
  Poly* r3 = Add(kPolyRect3, {{10, 10}, {20, 10}, {20, 20}});
  ASSERT_TRUE(r3->GetMeanIntensity(s));
  EXPECT_EQ(s.count, 81);  // no border pixel
  Poly* fit = Add(kPolyEllipseFit, {{10, 10}, {50, 10}, {50, 30}}, true);
  ASSERT_TRUE(fit->GetMeanIntensity(s));
  EXPECT_GT(s.count, 500);
  EXPECT_LT(s.count, 40 * 20);
  Poly* curve = Add(kPolyCurve2, {{10, 10}, {20, 10}, {20, 20}});
  EXPECT_FALSE(curve->GetMeanIntensity(s));
  twice->complete = false;
  EXPECT_FALSE(twice->GetMeanIntensity(s));
  set_->imageSlot = nullptr;
  PackedDib::Free(image);
}

TEST_F(PolyObjectTest, SegmentLengthLabelsOfMultiLinesAndCurves) {
  // Item 13 labels every segment with its length: right of the segment's midpoint, or at the
  // segment's first vertex in label position mode 1; other shapes and one-vertex curves get none.
  SetScreenDpi(96);
  RecreateLabelFonts();
  const auto redNear = [](const QImage& img, QRect area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (img.rect().contains(x, y)) {
          const QColor c = img.pixelColor(x, y);
          if (c.red() > 160 && c.green() < 100 && c.blue() < 100) return true;
        }
    return false;
  };
  const auto draw = [&](Poly* p) {
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter painter(&img);
    p->Draw(painter, false);
    return img;
  };
  for (uint32_t kind : {kPolyLineMulti, kPolyCurve2}) {
    SCOPED_TRACE(kind);
    Poly* p = Add(kind, {{20, 50}, {100, 50}, {100, 150}});
    p->labelMix = uint64_t(1) << 13;
    p->labelColor = 0x0000FF;
    p->logpen.lopnColor = 0x000000;
    QImage img = draw(p);
    // Midpoints (60, 50) and (100, 100); the texts start 4 pixels to their right.
    EXPECT_TRUE(redNear(img, QRect(64, 44, 30, 13)));
    EXPECT_TRUE(redNear(img, QRect(104, 94, 30, 13)));
    EXPECT_FALSE(redNear(img, QRect(40, 40, 22, 20))) << "nothing left of the first text";
    EXPECT_FALSE(redNear(img, QRect(20, 44, 12, 13)));
    p->labelpos = 1;
    img = draw(p);
    EXPECT_TRUE(redNear(img, QRect(20, 44, 30, 13))) << "at the first segment's first vertex";
    EXPECT_TRUE(redNear(img, QRect(100, 44, 30, 13))) << "at the second segment's first vertex";
    EXPECT_FALSE(redNear(img, QRect(104, 94, 30, 13)));
    layer_->DeleteObject(p);
  }
  Poly* polygon = Add(kPolyPolygon, {{20, 50}, {100, 50}, {100, 150}});
  polygon->labelMix = uint64_t(1) << 13;
  polygon->labelColor = 0x0000FF;
  EXPECT_FALSE(redNear(draw(polygon), QRect(64, 44, 30, 13))) << "a polygon has no segment labels";
  Poly* single = Add(kPolyCurve2, {{20, 50}});
  single->labelMix = uint64_t(1) << 13;
  single->labelColor = 0x0000FF;
  EXPECT_FALSE(redNear(draw(single), QRect(0, 0, 200, 200)));
}

TEST_F(PolyObjectTest, DiagonalFittedEllipseIsDrawnAlongItsDiagonal) {
  QImage img(120, 120, QImage::Format_RGB32);
  img.fill(Qt::white);
  // Corners (20, 20), (90, 90), (80, 100): the major axis runs down the diagonal.
  Poly* e = Add(kPolyEllipseFit, {{20, 20}, {90, 90}, {80, 100}}, true);
  ASSERT_TRUE(e->fitValid);
  e->labelMix = 0;
  e->bBrush = 1;
  e->logbrush.lbColor = 0x0000FF;
  e->logpen.lopnColor = 0x0000FF;
  QPainter painter(&img);
  e->Draw(painter, true);
  painter.end();
  const auto red = [&](int x, int y) { return img.pixelColor(x, y).green() < 100; };
  EXPECT_TRUE(red(int(e->fit.centre.x()), int(e->fit.centre.y())));
  // Centre (50, 60), major axis along (1, 1): 30 pixels either way lie inside.
  EXPECT_TRUE(red(29, 39));
  EXPECT_TRUE(red(71, 81));
  EXPECT_FALSE(red(85, 35));  // off the diagonal
  EXPECT_FALSE(red(35, 85));
}

}  // namespace
