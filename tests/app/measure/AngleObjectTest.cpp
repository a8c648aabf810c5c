// Angle objects of three and four points: creation, angles, crossings, labels, records of
// every version and size, and drawing probes of lines, extensions and markers.
#include "LayerFixture.h"

#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/shapes/AngleObject.h"
#include "platform/lokyra/Lokyra.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace {

constexpr double kAngleTestPi = 3.14159265358979323846;

class AngleObjectTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    set_->imageRect = MRect{0, 0, 200, 200};
  }
  Angle* Three(QPoint a, QPoint v, QPoint b) {
    auto o = std::make_unique<Angle>(a, Angle::kThreePoint);
    o->points[1] = v, o->points[2] = b, o->pointCount = 3, o->complete = true;
    return static_cast<Angle*>(layer_->AppendObject(std::move(o)));
  }
  Angle* Four(QPoint a, QPoint b, QPoint c, QPoint d) {
    auto o = std::make_unique<Angle>(a, Angle::kFourPoint);
    o->points[1] = b, o->points[2] = c, o->point4 = d, o->pointCount = 4, o->complete = true;
    return static_cast<Angle*>(layer_->AppendObject(std::move(o)));
  }
  CLayer* layer_ = nullptr;
};

TEST_F(AngleObjectTest, AnglesOfBothKinds) {
  const struct {
    const char* what;
    bool four;
    QPoint p[4];
    double expected;
  } cases[] = {
      {"arms along +x and +y", false, {{30, 10}, {10, 10}, {10, 30}}, kAngleTestPi / 2},
      {"collinear, vertex between", false, {{0, 10}, {10, 10}, {30, 10}}, kAngleTestPi},
      {"coincident points", false, {{10, 10}, {10, 10}, {30, 10}}, 0},
      {"same direction", true, {{0, 0}, {10, 0}, {0, 5}, {20, 5}}, 0},
      {"opposite directions", true, {{0, 0}, {10, 0}, {20, 5}, {0, 5}}, kAngleTestPi},
      {"crossing at a right angle", true, {{0, 10}, {20, 10}, {10, 0}, {10, 20}}, kAngleTestPi / 2},
      {"a line without length", true, {{0, 0}, {0, 0}, {20, 5}, {0, 5}}, 0},
  };
  for (const auto& c : cases) {
    Angle* a = c.four ? Four(c.p[0], c.p[1], c.p[2], c.p[3]) : Three(c.p[0], c.p[1], c.p[2]);
    double v = -1;
    ASSERT_TRUE(a->GetAngle(v)) << c.what;
    EXPECT_NEAR(v, c.expected, 1e-12) << c.what;
    EXPECT_EQ(a->GetHandleCount(), c.four ? 4 : 3) << c.what;
  }
}

TEST_F(AngleObjectTest, CreationClicksAndConstraints) {
  Angle three({10, 10}, Angle::kThreePoint);
  three.TrackCreation({40, 17}, kEditCtrl);
  EXPECT_EQ(three.points[1], QPoint(40, 10));
  EXPECT_TRUE(three.AddCreationPoint({40, 50}, kEditShift));  // second arm perpendicular
  EXPECT_EQ(three.points[2], QPoint(40, 50));
  three.TrackCreation({70, 12}, kEditCtrl);  // on the first arm's line
  EXPECT_EQ(three.points[2], QPoint(70, 10));
  EXPECT_FALSE(three.AddCreationPoint({1, 1}, 0));

  Angle four({10, 10}, Angle::kFourPoint);
  four.TrackCreation({40, 40}, 0);
  EXPECT_TRUE(four.AddCreationPoint({50, 10}, kEditShift));  // unconstrained
  EXPECT_EQ(four.points[2], QPoint(50, 10));
  EXPECT_TRUE(four.AddCreationPoint({90, 44}, kEditCtrl));
  EXPECT_EQ(four.point4, QPoint(90, 10));
  four.TrackCreation({95, 60}, kEditShift);
  EXPECT_EQ(four.point4, QPoint(50, 60));
  EXPECT_FALSE(four.AddCreationPoint({1, 1}, 0));
}

TEST_F(AngleObjectTest, IntersectionsAndLabelAnchors) {
  QPoint at;
  Angle* cross = Four({0, 10}, {20, 10}, {10, 0}, {10, 20});
  QPointF x;
  ASSERT_TRUE(cross->Intersection(x));
  EXPECT_EQ(x, QPointF(10, 10));
  EXPECT_EQ(cross->GetLabelAnchor(at), kLabelAboveRight);
  EXPECT_EQ(at, QPoint(10, 10));
  CPropertyRows rows(4);
  cross->FillPropertyRows(rows, 4);
  ASSERT_TRUE(rows.Find(kValuePointF));
  EXPECT_NE(rows.Find(kValuePointF)->text, LoText("ids_na"));

  Angle* parallel = Four({5, 10}, {20, 10}, {0, 30}, {20, 30});
  EXPECT_FALSE(parallel->Intersection(x));
  parallel->GetLabelAnchor(at);
  EXPECT_EQ(at, QPoint(5, 10));
  CPropertyRows none(4);
  parallel->FillPropertyRows(none, 4);
  ASSERT_TRUE(none.Find(kValuePointF));
  EXPECT_EQ(none.Find(kValuePointF)->text, LoText("ids_na"));

  // Crossing outside the image: the first line's end nearer to it.
  Angle* outside = Four({150, 0}, {190, 40}, {150, 20}, {190, 50});
  ASSERT_TRUE(outside->Intersection(x));
  outside->GetLabelAnchor(at);
  EXPECT_EQ(at, QPoint(190, 40));

  Angle* three = Three({30, 10}, {10, 12}, {10, 30});
  three->labelOffset = {2, 3};
  EXPECT_EQ(three->GetLabelAnchor(at), kLabelBelowRight);
  EXPECT_EQ(at, QPoint(12, 15));
}

// A record of an old block version: the root of that version, then the given bytes.
std::vector<uint8_t> OldRecord(int version, const std::vector<int32_t>& points, int extra) {
  std::vector<uint8_t> b(RootRecordSize(version), 0);
  const uint32_t tag = 1;
  std::memcpy(b.data() + 4, &tag, 4);
  for (int32_t v : points)
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
  b.insert(b.end(), size_t(extra), 0);
  if (extra > 0) b.back() = 0;
  const uint32_t size = uint32_t(b.size());
  std::memcpy(b.data(), &size, 4);
  return b;
}

TEST_F(AngleObjectTest, RecordKindsFollowFromTheirSizes) {
  const struct {
    int version;
    int pointWords;  // three or four points
    int extra;       // arrow and marker bytes
    size_t size;
    uint8_t kind;
  } cases[] = {
      {18, 6, 0, 230, Angle::kThreePoint},
      {18, 8, 1, 239, Angle::kFourPoint},
      {19, 6, 4, 234, Angle::kThreePoint},
      {13, 6, 0, 222, Angle::kThreePoint},
      {11, 8, 0, 198 + 32, Angle::kFourPoint},  // before version 12: no arrow byte
      {3, 6, 0, 84, Angle::kThreePoint},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> pts{1, 2, 3, 4, 5, 6, 7, 8};
    pts.resize(size_t(c.pointWords));
    std::vector<uint8_t> rec = OldRecord(c.version, pts, c.extra);
    if (c.extra == 1) rec.back() = 2;  // the arrow
    ASSERT_EQ(rec.size(), c.size);
    RecordReader in(rec.data(), rec.size());
    auto o = CreateMobjFromRecord(in, c.version, layer_);
    ASSERT_TRUE(o) << c.version << " " << c.size;
    auto* a = static_cast<Angle*>(o.get());
    EXPECT_EQ(a->angleKind, c.kind) << c.size;
    EXPECT_EQ(a->points[2], QPoint(5, 6));
    if (c.kind == Angle::kFourPoint) {
      EXPECT_EQ(a->point4, QPoint(7, 8));
    }
    if (c.extra == 1) {
      EXPECT_EQ(a->arrow, 2);
    }
    EXPECT_TRUE(a->IsComplete());
  }
  // The current layout round-trips both kinds with marker and arrow.
  Angle* four = Four({0, 10}, {20, 10}, {10, 0}, {10, 20});
  four->arrow = 1, four->markerFlags = 1;
  const std::vector<uint8_t> bytes = SerializeMobj(*four);
  ASSERT_EQ(bytes.size(), four->GetSerializedSize());
  RecordReader in(bytes.data(), bytes.size());
  auto back = CreateMobjFromRecord(in, kBlockVersion, layer_);
  ASSERT_TRUE(back);
  auto* b = static_cast<Angle*>(back.get());
  EXPECT_EQ(b->angleKind, Angle::kFourPoint);
  EXPECT_EQ(b->point4, QPoint(10, 20));
  EXPECT_EQ(b->arrow, 1);
  EXPECT_EQ(b->markerFlags, 1u);
  // A kind byte beyond the two kinds is refused.
  std::vector<uint8_t> bad = bytes;
  bad[four->GetSerializedSize() - 38] = 7;
  RecordReader badIn(bad.data(), bad.size());
  EXPECT_FALSE(CreateMobjFromRecord(badIn, kBlockVersion, layer_));
}

bool Inked(const QImage& img, QPointF p) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      const QColor c = img.pixelColor(int(p.x()) + dx, int(p.y()) + dy);
      if (c.red() - c.green() > 30) return true;
    }
  return false;
}

QImage Paint(Mobj* o) {
  QImage img(200, 200, QImage::Format_RGB32);
  img.fill(Qt::white);
  o->labelMix = 0;
  o->logpen.lopnColor = 0x0000FF;
  o->logpen.lopnWidth.x = 1;
  QPainter painter(&img);
  o->Draw(painter, true);
  return img;
}

TEST_F(AngleObjectTest, ThreePointMarkers) {
  ANGLE_MARKER_RADIUS = 13;
  measureDefaults.Decimal = 2;
  angleUnit = 1;
  // 90.00 degrees: a square at the vertex; R = 1 + 13 = 14.
  Angle* right = Three({100, 40}, {40, 40}, {40, 100});
  right->markerFlags = 1;
  QImage img = Paint(right);
  EXPECT_TRUE(Inked(img, {54, 47}));   // the square's side x = 54
  EXPECT_TRUE(Inked(img, {47, 54}));   // and y = 54
  EXPECT_FALSE(Inked(img, {50, 50}));  // nothing inside it
  // A 45-degree angle: an arc of radius 14.
  Angle* arc = Three({100, 40}, {40, 40}, {100, 100});
  arc->markerFlags = 1;
  img = Paint(arc);
  const double mid = kAngleTestPi / 8;
  EXPECT_TRUE(Inked(img, {40 + 14 * std::cos(mid), 40 + 14 * std::sin(mid)}));
  // 9 degrees: no marker.
  Angle* small = Three({100, 40}, {40, 40}, {100, 40 + int(60 * std::tan(9 * kAngleTestPi / 180))});
  small->markerFlags = 0;
  const QImage plain = Paint(small);
  small->markerFlags = 1;
  EXPECT_EQ(Paint(small), plain);
  // Arms of 25 pixels with R = 14: no marker (625 < 784).
  Angle* shortArms = Three({65, 40}, {40, 40}, {40, 65});
  shortArms->markerFlags = 0;
  const QImage bare = Paint(shortArms);
  shortArms->markerFlags = 1;
  EXPECT_EQ(Paint(shortArms), bare);
  // With arms of 28 pixels it fits.
  shortArms->points[0] = {68, 40}, shortArms->points[2] = {40, 68};
  const QImage fits = Paint(shortArms);
  EXPECT_TRUE(Inked(fits, {54, 47}));
}

TEST_F(AngleObjectTest, FourPointExtensionsAndArcs) {
  ANGLE_MARKER_RADIUS = 13;
  // Crossing segments with the first points nearer to X = (100, 100): no extensions, the
  // forward arc, between the directions of the second ends (−45° and 0° on the screen).
  Angle* cross = Four({60, 100}, {180, 100}, {80, 80}, {160, 160});
  cross->markerFlags = 1;
  QImage img = Paint(cross);
  EXPECT_TRUE(Inked(img, {100 + 14 * std::cos(0.39), 100 + 14 * std::sin(0.39)}));
  EXPECT_FALSE(Inked(img, {100 - 14 * std::cos(0.39), 100 - 14 * std::sin(0.39)}));
  EXPECT_FALSE(Inked(img, {50, 100}));  // no extension before the first line

  // Meeting beyond both second ends at X = (84, 100): dotted extensions from the second ends,
  // and the backward arc, between the directions of the first points (78.7° and 180°).
  Angle* beyond = Four({20, 100}, {60, 100}, {100, 20}, {90, 70});
  beyond->markerFlags = 1;
  img = Paint(beyond);
  int inked = 0;
  for (int x = 62; x < 82; ++x) {
    const QColor a = img.pixelColor(x, 99), b = img.pixelColor(x, 100);
    inked += a.red() - a.green() > 30 || b.red() - b.green() > 30;
  }
  EXPECT_GT(inked, 3);
  EXPECT_LT(inked, 16);  // dotted, not solid
  const double mid = 129.35 * kAngleTestPi / 180;
  EXPECT_TRUE(Inked(img, {84 + 14 * std::cos(mid), 100 - 14 * std::sin(mid)}));
  EXPECT_FALSE(Inked(img, {84 - 14 * std::cos(mid), 100 + 14 * std::sin(mid)}));

  // Meeting beyond the first segment's end (t = 1) and before the second one's start (u = -1)
  // at X = (84, 100): both extensions, and no marker on either side.
  Angle* apart = Four({20, 100}, {60, 100}, {94, 80}, {114, 40});
  apart->markerFlags = 1;
  img = Paint(apart);
  EXPECT_TRUE(Inked(img, {70, 100}) || Inked(img, {72, 100}) || Inked(img, {74, 100})) << "the first extension";
  EXPECT_TRUE(Inked(img, {89, 90}) || Inked(img, {88, 92}) || Inked(img, {90, 88})) << "the second extension";
  const double arcAngles[] = {10, 30, 50, 200, 220, 240};
  for (double deg : arcAngles) {
    const double r = deg * kAngleTestPi / 180;
    EXPECT_FALSE(Inked(img, {84 + 14 * std::cos(r), 100 - 14 * std::sin(r)})) << deg << " degrees: no marker";
  }

  // Parallel lines: the two lines only.
  Angle* parallel = Four({20, 100}, {80, 100}, {20, 140}, {80, 140});
  parallel->markerFlags = 1;
  img = Paint(parallel);
  EXPECT_TRUE(Inked(img, {50, 100}));
  EXPECT_TRUE(Inked(img, {50, 140}));
  EXPECT_FALSE(Inked(img, {90, 100}));
}

}  // namespace
