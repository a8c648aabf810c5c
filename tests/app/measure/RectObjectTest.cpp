// Two-point objects (rectangles, ellipses, lines, arrows, dimension lines): creation and edits
// through their own slots, quantities, hit tests, records of every layout, intensities and
// drawing probes.
#include "LayerFixture.h"

#include "app/core/PackedDib.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/shapes/RectObject.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace {

constexpr double kRectTestPi = 3.14159265358979323846;

// Little-endian record bytes.
struct RecBytes {
  std::vector<uint8_t> b;
  // The comma operator runs the append first and then yields the builder itself, so calls chain in
  // the order in which the bytes lie in the record.
  RecBytes& u8(uint8_t v) { return b.push_back(v), *this; }
  RecBytes& u32(uint32_t v) {
    // The lowest byte goes first: 0x00FF00 is stored as 00 FF 00 00. A negative int cast to
    // uint32_t keeps its two's complement bits, so -3 is stored as FD FF FF FF.
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    return *this;
  }
  RecBytes& zeros(size_t n) { return b.insert(b.end(), n, 0), *this; }
};

// The root's body in the layout of a block version.
RecBytes BaseBody(int version, MRect r) {
  RecBytes body;
  body.u32(uint32_t(r.left)).u32(uint32_t(r.top)).u32(uint32_t(r.right)).u32(uint32_t(r.bottom));
  // With the four rectangle values these nine give 52 bytes, the whole root body below version 4.
  // The version tests that follow only append, so the order of the ifs is the order of the fields
  // in the record.
  body.u32(1).u32(0).u32(2).u32(0).u32(0x00FF00).u32(0).u32(0).u32(0).u32(0);
  // Adds 1 + 4 + 4 + 128 = 137 bytes. The body is then 189 bytes up to version 10, and 197 with
  // the record's header.
  if (version >= 4) body.u8(2).u32(0).u32(0).zeros(128);
  if (version >= 11) body.u8(0);
  if (version >= 15) body.u32(4).u32(0);
  if (version >= 20) body.u8(0);
  if (version >= 21) body.u32(0xFF);
  return body;
}

// A whole record: size, tag 3, base and the class bytes.
std::vector<uint8_t> Record(int version, MRect r, const RecBytes& own) {
  RecBytes body = BaseBody(version, r);
  body.b.insert(body.b.end(), own.b.begin(), own.b.end());
  RecBytes rec;
  // The size counts its own four bytes and the tag's four, hence the 8. For the version 3 case
  // below it is 8 + 52 + 20 = 80.
  rec.u32(uint32_t(body.b.size() + 8)).u32(3);
  rec.b.insert(rec.b.end(), body.b.begin(), body.b.end());
  return rec.b;
}

class RectObjectTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
  }
  // Puts a finished object straight into the layer. The second point is written into the rectangle
  // directly, so the constraints of TrackCreation are not applied and the corners may be given in
  // reverse order. The layer takes the object over; the pointer returned is just for access.
  Rect* Add(uint32_t subtype, QPoint p1, QPoint p2) {
    auto r = std::make_unique<Rect>(subtype, p1);
    r->rect.right = p2.x(), r->rect.bottom = p2.y();
    r->complete = true;
    return static_cast<Rect*>(layer_->AppendObject(std::move(r)));
  }
  // Besides building the object, this checks that the record was consumed to its last byte, so a
  // layout read too short or too long fails here even if the fields happen to look right. The
  // object is not yet in the layer's list; a caller that needs it there appends it.
  std::unique_ptr<Mobj> Read(const std::vector<uint8_t>& bytes, int version) {
    RecordReader in(bytes.data(), bytes.size());
    auto o = CreateMobjFromRecord(in, version, layer_);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.remaining(), 0u);
    return o;
  }
  CLayer* layer_ = nullptr;
};

TEST_F(RectObjectTest, RecordsOfEveryLayout) {
  const MRect r{1, 2, 30, 40};
  const struct {
    const char* what;
    int version;
    uint32_t subtype;
    RecBytes own;
    int arrow1, arrow2;
    uint32_t flags;
    int pointCount;
  } cases[] = {
      {"v3 skips 8 after the subtype", 3, kLine, RecBytes().u32(kLine).zeros(8).u32(2).u32(4), 2, 4, 0, 0},
      {"v10 skips 16 after the styles, no flags", 10, kLine, RecBytes().u32(kLine).u32(1).u32(3).zeros(16), 1, 3, 0, 0},
      {"v22 current layout", 22, kLine, RecBytes().u32(kLine).u32(5).u32(0).u32(3), 5, 0, 3, 0},
      {"line styles clamped", 22, kHLine, RecBytes().u32(kHLine).u32(9).u32(uint32_t(-3)).u32(0), 5, 0, 0, 0},
      {"three-point second style follows the first", 22, kLine3P,
       RecBytes().u32(kLine3P).u32(1).u32(2).u32(7).u32(8).u32(0), 1, 1, 0, 3},
      {"three-point style clamped to 2", 16, kVLine3P, RecBytes().u32(kVLine3P).u32(5).u32(0).u32(7).u32(8).u32(1), 2, 2, 1, 3},
      {"arrow reads only its second style", 22, kArrow, RecBytes().u32(kArrow).u32(4).u32(7).u32(0), 0, 2, 0, 0},
      {"rectangle ignores both", 22, kRect2, RecBytes().u32(kRect2).u32(4).u32(4).u32(4), 0, 0, 4, 0},
  };
  for (const auto& c : cases) {
    auto o = Read(Record(c.version, r, c.own), c.version);
    ASSERT_TRUE(o) << c.what;
    auto* rect = dynamic_cast<Rect*>(o.get());
    ASSERT_TRUE(rect) << c.what;
    EXPECT_EQ(rect->rect, r) << c.what;
    EXPECT_EQ(rect->subtype, c.subtype) << c.what;
    EXPECT_EQ(rect->arrow1, c.arrow1) << c.what;
    EXPECT_EQ(rect->arrow2, c.arrow2) << c.what;
    EXPECT_EQ(rect->overlayFlags, c.flags) << c.what;
    EXPECT_EQ(rect->pointCount, c.pointCount) << c.what;
    if (c.pointCount == 3) {
      EXPECT_EQ(rect->thirdPoint, QPoint(7, 8)) << c.what;
    }
    // Written back in the current layout, it reads the same.
    const std::vector<uint8_t> again = SerializeMobj(*rect);
    // The size announced beforehand has to match the bytes really written. The second reading
    // starts from styles already brought into range, so they must come back unchanged.
    ASSERT_EQ(again.size(), rect->GetSerializedSize()) << c.what;
    auto back = Read(again, kBlockVersion);
    ASSERT_TRUE(back) << c.what;
    auto* b = static_cast<Rect*>(back.get());
    EXPECT_EQ(b->arrow1, rect->arrow1);
    EXPECT_EQ(b->arrow2, rect->arrow2);
    EXPECT_EQ(b->thirdPoint, rect->thirdPoint);
    EXPECT_EQ(b->overlayFlags, rect->overlayFlags);
  }
  // A record cut inside its class bytes is refused, the reader standing at its end.
  std::vector<uint8_t> cut = Record(22, r, RecBytes().u32(kLine3P).u32(1).u32(1));
  // The class bytes end after the two styles: 12 bytes instead of the 24 a three-point line needs.
  // The size field was computed from the short body, so the record itself is well formed and the
  // reader can step past it to whatever follows.
  RecordReader in(cut.data(), cut.size());
  EXPECT_FALSE(CreateMobjFromRecord(in, 22, layer_));
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(RectObjectTest, CreationConstraintsOfCtrlAndShift) {
  // Creation starts at (10, 10) and is dragged to (40, 30). Ctrl holds y and gives (40, 10), Shift
  // holds x and gives (10, 30). The line subtypes bring their own axis: Ctrl turns a vertical line
  // horizontal, but Shift leaves a horizontal dimension line as it is.
  const struct {
    uint32_t subtype;
    uint32_t flags;
    QPoint expected;
  } cases[] = {
      {kRect2, kEditCtrl, {40, 10}},   {kRect2, kEditShift, {10, 30}},    {kEllipse2P, kEditCtrl, {40, 10}},
      {kRect2, 0, {40, 30}},           {kHLine, 0, {40, 10}},             {kVLine, 0, {10, 30}},
      {kVLine, kEditCtrl, {40, 10}},   {kHLine3P, kEditShift, {40, 10}},  {kVLine3P, 0, {10, 30}},
  };
  for (const auto& c : cases) {
    Rect r(c.subtype, {10, 10});
    r.TrackCreation({40, 30}, c.flags);
    EXPECT_EQ(r.P2(), c.expected) << c.subtype << " " << c.flags;
  }
  // A dimension line is made in two stages. The first drag sets P2; AddCreationPoint then opens
  // the third point and answers true because creation goes on. From there TrackCreation moves the
  // third point and leaves P2 alone, and the next click answers false.
  Rect line3(kLine3P, {10, 10});
  line3.TrackCreation({10, 50}, 0);
  EXPECT_EQ(line3.GetHandleCount(), 2);
  EXPECT_TRUE(line3.AddCreationPoint({30, 20}, 0));
  EXPECT_EQ(line3.GetHandleCount(), 3);
  line3.TrackCreation({35, 22}, 0);
  EXPECT_EQ(line3.thirdPoint, QPoint(35, 22));
  EXPECT_EQ(line3.P2(), QPoint(10, 50));
  EXPECT_FALSE(line3.AddCreationPoint({1, 1}, 0));
}

TEST_F(RectObjectTest, VerticalLineHandlesAndReloadedDimensionLines) {
  Rect* v = Add(kVLine, {20, 10}, {20, 60});
  // Without Ctrl the x of the drag is dropped: 35 is ignored and 70 is taken. With Ctrl in the
  // next step x is taken too and given to both ends, so the line stays vertical.
  v->MoveHandle(2, 35, 70, 0);  // slides along the line
  EXPECT_EQ(v->P1(), QPoint(20, 10));
  EXPECT_EQ(v->P2(), QPoint(20, 70));
  v->MoveHandle(1, 30, 5, kEditCtrl);  // the whole line shifts sideways
  EXPECT_EQ(v->P1(), QPoint(30, 5));
  EXPECT_EQ(v->P2(), QPoint(30, 70));
  v->MoveHandle(2, 500, 50, kEditCtrl);  // clamped into the image
  EXPECT_EQ(v->P2(), QPoint(100, 50));
  EXPECT_EQ(v->P1().x(), 100);

  Rect* h = Add(kHLine, {10, 20}, {60, 20});
  // The same rule with the axes exchanged: x follows the drag to 5, and y stays 20 although 44 was
  // asked for.
  h->MoveHandle(1, 5, 44, 0);
  EXPECT_EQ(h->P1(), QPoint(5, 20));

  // A dimension line read back moves its ends freely and may turn oblique.
  Rect* d = Add(kVLine3P, {20, 10}, {20, 60});
  d->pointCount = 3, d->thirdPoint = {50, 30};
  auto copy = Read(SerializeMobj(*d), kBlockVersion);
  auto* r = static_cast<Rect*>(layer_->AppendObject(std::move(copy)));
  // Moving P2 sideways from (20, 60) to (40, 60) makes the base oblique, with direction (20, 50),
  // which the check of the feet below relies on.
  r->MoveHandle(2, 40, 60, 0);
  EXPECT_EQ(r->P2(), QPoint(40, 60));
  r->MoveHandle(3, 70, 20, 0);
  EXPECT_EQ(r->thirdPoint, QPoint(70, 20));
  QPointF f1, f2;
  r->Feet(f1, f2);
  // The feet stand on the parallel through the third point, perpendicular to P1P2.
  const QPointF dir(20, 50);
  // A dot product of zero means that P1 to its foot is perpendicular to P1P2; the cross product in
  // the next check means that the line between the feet is parallel to it. With the third point at
  // (70, 20) the first foot lies near (59.7, -5.9), so a foot may fall outside the image.
  EXPECT_NEAR((f1 - QPointF(20, 10)).x() * dir.x() + (f1 - QPointF(20, 10)).y() * dir.y(), 0, 1e-9);
  EXPECT_NEAR((f2 - f1).x() * dir.y() - (f2 - f1).y() * dir.x(), 0, 1e-9);
}

TEST_F(RectObjectTest, ThreePointFeetAndMovesKeepTheThirdPointInside) {
  Rect* d = Add(kLine3P, {20, 10}, {20, 60});
  d->pointCount = 3, d->thirdPoint = {50, 30};
  QPointF f1, f2;
  // The base is vertical at x = 20 and the third point is at x = 50, so the ends are carried over
  // to x = 50 with their own y. The third point's y of 30 plays no part.
  d->Feet(f1, f2);
  EXPECT_EQ(f1, QPointF(50, 10));
  EXPECT_EQ(f2, QPointF(50, 60));
  QPointF p;
  // For a dimension line the first point and the centre are taken from the drawn line between the
  // feet, not from P1P2, whose centre would be (20, 35).
  ASSERT_TRUE(d->GetFirstPoint(p));
  EXPECT_EQ(p, QPointF(50, 10));
  ASSERT_TRUE(d->GetCenter(p));
  EXPECT_EQ(p, QPointF(50, 35));
  // The third point stops the move at the image's edge first.
  d->MoveBy(80, 0, 0);
  EXPECT_EQ(d->thirdPoint, QPoint(100, 30));
  EXPECT_EQ(d->P1(), QPoint(70, 10));
  // Rubber-band selection needs the third point too.
  EXPECT_FALSE(d->IsInsideRect(MRect{60, 0, 90, 70}));
  EXPECT_TRUE(d->IsInsideRect(MRect{60, 0, 100, 70}));
}

TEST_F(RectObjectTest, QuantitiesBySubtype) {
  // With no calibration the quantities come out in image pixels.
  set_->resolution = 0;
  Rect* e = Add(kEllipse2P, {0, 0}, {40, 20});
  double v = 0, w = 0;
  ASSERT_TRUE(e->GetPerimeter(v));
  // Ramanujan's approximation for the ellipse, from the half axes 20 and 10: h = 100 / 900, and
  // the perimeter is about 96.8845. The literal below guards against the same slip being made in
  // both the formula here and the tested one.
  const double a = 20, b = 10, h = (a - b) * (a - b) / ((a + b) * (a + b));
  EXPECT_NEAR(v, kRectTestPi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h))), 1e-9);
  EXPECT_NEAR(v, 96.8845, 1e-3);
  ASSERT_TRUE(e->GetEccentricity(v));
  EXPECT_NEAR(v, std::sqrt(1 - 0.25), 1e-12);
  ASSERT_TRUE(e->GetRadiusPair(v, w));
  EXPECT_EQ(v, 20);
  EXPECT_EQ(w, 10);
  ASSERT_TRUE(e->GetArea(v));
  EXPECT_NEAR(v, 40 * 20 * kRectTestPi / 4, 1e-9);
  QPointF p;
  EXPECT_FALSE(e->GetFirstPoint(p));

  Rect* flat = Add(kEllipse2P, {0, 5}, {40, 5});
  EXPECT_FALSE(flat->GetEccentricity(v));
  ASSERT_TRUE(flat->GetPerimeter(v));
  // A flat ellipse is measured as its width there and back, 2 * 40. The approximation above would
  // give about 79.97 with b = 0, so this exact value needs a case of its own.
  EXPECT_EQ(v, 80);

  Rect* line = Add(kLine, {0, 0}, {10, 0});
  ASSERT_TRUE(line->GetFirstPoint(p));
  EXPECT_EQ(p, QPointF(10, 0));
  ASSERT_TRUE(line->GetSecondPoint(p));
  EXPECT_EQ(p, QPointF(0, 0));
  Rect* diag = Add(kLine, {0, 10}, {10, 0});
  // Image y grows downwards, so the line from (0, 10) to (10, 0) rises to the right and its angle
  // is plus 45 degrees.
  ASSERT_TRUE(diag->GetAngle(v));
  EXPECT_NEAR(v, kRectTestPi / 4, 1e-12);
  ASSERT_TRUE(diag->GetPerimeter(v));
  EXPECT_NEAR(v, std::sqrt(200), 1e-12);
  Rect* arrow = Add(kArrow, {0, 0}, {10, 0});
  EXPECT_FALSE(arrow->GetPerimeter(v));
  EXPECT_FALSE(arrow->GetArea(v));

  Rect* box = Add(kRect2, {30, 40}, {10, 10});
  // The corners were given from bottom right to top left, and the width still has to come out
  // positive: 20, with a perimeter of 2 * (20 + 30).
  ASSERT_TRUE(box->GetWidth(v));
  EXPECT_EQ(v, 20);
  ASSERT_TRUE(box->GetPerimeter(v));
  EXPECT_EQ(v, 100);
  // Calibrated: 2 image pixels per unit.
  currentLengthUnit = 1;
  // An area is divided by the square of the scale: 600 square pixels at 2 pixels per unit are 150
  // square units.
  set_->resolution = 2.0 * lengthUnits[currentLengthUnit].ratio;
  ASSERT_TRUE(box->GetArea(v));
  EXPECT_NEAR(v, 20 * 30 / 4.0, 1e-9);
}

TEST_F(RectObjectTest, HitTestsAtTwoZooms) {
  for (int zoom : {1, 4}) {
    set_->ViewState().zoomNum = zoom;
    // The tolerance is fixed on the screen, so in image pixels it shrinks as the zoom grows.
    // Objects from the first round stay in the layer, which does no harm because HitTest is asked
    // of one object and not of the layer.
    const double t = MIN_HIT_DISTANCE / zoom;
    Rect* box = Add(kRect2, {10, 10}, {50, 50});
    // Without a brush the outline alone can be hit; with one the inside counts as well.
    box->bBrush = 0;
    EXPECT_TRUE(box->HitTest({10, 30})) << zoom;
    EXPECT_FALSE(box->HitTest({30, 30})) << zoom;
    EXPECT_EQ(box->HitTest({int(10 + t) + 1, 30}), false) << zoom;
    box->bBrush = 1;
    EXPECT_TRUE(box->HitTest({30, 30})) << zoom;
    EXPECT_FALSE(box->HitTest({8, 30})) << zoom;

    Rect* flat = Add(kEllipse2P, {10, 70}, {50, 70});
    flat->bBrush = 0;
    for (QPoint p : {QPoint(10, 70), QPoint(30, 70), QPoint(50, 70)}) EXPECT_FALSE(flat->HitTest(p)) << zoom;
    Rect* ring = Add(kEllipse2P, {10, 10}, {50, 50});
    ring->bBrush = 0;
    EXPECT_TRUE(ring->HitTest({30, 10})) << zoom;
    EXPECT_FALSE(ring->HitTest({30, 30})) << zoom;
    // (12, 12) is inside the bounding box but about 25.5 pixels from the centre of a circle of
    // radius 20, so a test against the box alone would fail here.
    EXPECT_FALSE(ring->HitTest({12, 12})) << zoom;

    Rect* line = Add(kLine, {0, 0}, {40, 40});
    // Distances are measured square to the line: (20, 21) is about 0.7 pixels away and (20, 26)
    // about 4.2.
    EXPECT_TRUE(line->HitTest({20, 21})) << zoom;
    EXPECT_FALSE(line->HitTest({20, 26})) << zoom;

    Rect* dim = Add(kLine3P, {20, 80}, {60, 80});
    EXPECT_FALSE(dim->HitTest({40, 80})) << "no hit before the third point";
    // The feet are now (20, 60) and (60, 60). The dimension line runs between them, and the
    // extension lines run up from y = 80 at x = 20 and x = 60.
    dim->pointCount = 3, dim->thirdPoint = {40, 60};
    EXPECT_TRUE(dim->HitTest({40, 60})) << zoom;  // the dimension line
    EXPECT_TRUE(dim->HitTest({20, 70})) << zoom;  // an extension line
    EXPECT_FALSE(dim->HitTest({40, 80})) << zoom;  // P1P2 itself is not drawn
  }
}

TEST_F(RectObjectTest, MeanIntensityReadsTheSetsImage) {
  PackedDib* image = PackedDib::Create(100, 100, 24);
  std::memset(image->Bits(), 255, image->PixelBytes());
  // The set gets the address of the local pointer, not the image itself, so the slot has to be
  // cleared before the image is freed and this function returns.
  set_->imageSlot = &image;
  Rect* box = Add(kRect2, {20, 20}, {10, 10});
  IntensityStats s;
  ASSERT_TRUE(box->GetMeanIntensity(s));
  // The box spans 10 by 10 with its corners reversed, and 100 pixels mean that one edge in each
  // direction is left out; counting both would give 121.
  EXPECT_EQ(s.count, 100);
  EXPECT_EQ(s.mean, 254);
  Rect* e = Add(kEllipse2P, {0, 0}, {4, 4});
  ASSERT_TRUE(e->GetMeanIntensity(s));
  EXPECT_EQ(s.count, 11);
  Rect* line = Add(kLine, {0, 0}, {40, 40});
  EXPECT_FALSE(line->GetMeanIntensity(s));
  box->complete = false;  // still being drawn
  EXPECT_FALSE(box->GetMeanIntensity(s));
  set_->imageSlot = nullptr;
  PackedDib::Free(image);
  // Complete again, so that the missing image is the one reason left for the refusal.
  box->complete = true;
  EXPECT_FALSE(box->GetMeanIntensity(s));
}

// The colour under (x, y) leans to the pen's red rather than the white background (a
// one-pixel line on a pixel edge covers two pixels by half).
bool Reddish(const QImage& img, int x, int y) {
  const QColor c = img.pixelColor(x, y);
  // A red line covering half a pixel on white gives about (255, 128, 128), a difference of 127
  // that passes. White has a difference of 0, and dark pixels fail the first test.
  return c.red() > 150 && c.red() - c.green() > 60 && c.red() - c.blue() > 60;
}

TEST_F(RectObjectTest, ArrowEndsOfEveryStyleAtBothEnds) {
  for (int style = 0; style <= 5; ++style) {
    QImage img(240, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    Rect* line = Add(kLine, {20, 30}, {120, 30});
    line->labelMix = 0;
    line->logpen.lopnColor = 0x0000FF;  // red
    line->logpen.lopnWidth.x = 1;
    line->arrow1 = style, line->arrow2 = style;
    QPainter painter(&img);
    line->Draw(painter, true);
    painter.end();
    // Styles 4 and 5 are styles 1 and 2 with a bar added, and 3 is the bar alone. Style 0 must
    // leave all the probes white.
    const bool head = style == 1 || style == 2 || style == 4 || style == 5;
    const bool filled = style == 2 || style == 5;
    const bool bar = style >= 3;
    // Second end at (120, 30): base at (104, 30), corners at (104, 30 ± 8).
    EXPECT_EQ(Reddish(img, 112, 26) || Reddish(img, 112, 25), head) << style;
    // Here, 12 pixels behind the tip, the head is 6 pixels wide on either side. Rows 28 and 32
    // therefore lie between the shaft and the sides, and turn red only if the head is filled.
    EXPECT_EQ(Reddish(img, 108, 28) && Reddish(img, 108, 32), filled) << style;
    // Six pixels off the axis at the tip itself, where the head has no width, so just the bar can
    // colour this pixel.
    EXPECT_EQ(Reddish(img, 120, 36) || Reddish(img, 121, 36), bar) << style;
    // First end at (20, 30), mirrored.
    EXPECT_EQ(Reddish(img, 28, 26) || Reddish(img, 28, 25), head) << style;
    EXPECT_EQ(Reddish(img, 20, 24) || Reddish(img, 19, 24), bar) << style;
    layer_->DeleteObject(line);
  }
}

TEST_F(RectObjectTest, ArrowHeadCornersAndAHeadLongerThanItsLine) {
  // The head is 16 pixels long and 8 either side: a horizontal arrow ending at x = 100 has its
  // base corners at (84, y +- 8); on a 10-pixel line the head reaches 6 pixels beyond the start.
  const auto reddishNear = [](const QImage& img, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (Reddish(img, x + dx, y + dy)) return true;
    return false;
  };
  struct Case {
    int x1, x2;
  } cases[] = {{20, 100}, {90, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x1);
    QImage img(160, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    Rect* line = Add(kLine, {c.x1, 30}, {c.x2, 30});
    line->labelMix = 0;
    line->logpen.lopnColor = 0x0000FF;
    line->logpen.lopnWidth.x = 1;
    line->arrow1 = 0, line->arrow2 = 1;
    QPainter painter(&img);
    line->Draw(painter, true);
    painter.end();
    EXPECT_TRUE(reddishNear(img, 84, 22));
    EXPECT_TRUE(reddishNear(img, 84, 38));
    EXPECT_FALSE(reddishNear(img, 80, 22)) << "no further back";
    if (c.x1 == 90) {
      // At x = 87 the side is 13 / 16 of the way back, 6.5 pixels off the axis, so it passes y =
      // 23.5. The line itself starts at x = 90.
      EXPECT_TRUE(reddishNear(img, 87, 24)) << "the head's side runs on before the line's start";
    }
    layer_->DeleteObject(line);
  }
}

TEST_F(RectObjectTest, DimensionLineOnAVerticalBaseDrawsHorizontalExtensions) {
  QImage img(120, 120, QImage::Format_RGB32);
  img.fill(Qt::white);
  Rect* d = Add(kLine3P, {20, 20}, {20, 90});
  d->labelMix = 0;
  d->logpen.lopnColor = 0x0000FF;
  d->logpen.lopnWidth.x = 1;
  d->pointCount = 3, d->thirdPoint = {70, 50};
  QPainter painter(&img);
  d->Draw(painter, true);
  painter.end();
  EXPECT_TRUE(Reddish(img, 45, 20));   // extension from P1
  EXPECT_TRUE(Reddish(img, 45, 90));   // extension from P2
  EXPECT_TRUE(Reddish(img, 70, 55));   // the dimension line at x3
  // The extension runs past the dimension line at x = 70; the probe takes the last pixel of that
  // overrun, so it follows the constant if it changes.
  EXPECT_TRUE(Reddish(img, 70 + int(Rect::Overrun()) - 1, 20));  // the overrun
  EXPECT_FALSE(Reddish(img, 20, 55));  // P1P2 is not drawn
}

}  // namespace
