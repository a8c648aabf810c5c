// Every measurement class answers where its screen drawing lands: all it paints (shape, labels,
// handles) lies inside that area at every zoom, finished or half made, and a repaint leaves out
// an object whose area misses the exposed rectangle while it draws one that meets it.
#include "LayerFixture.h"

#include "app/measure/settings/MeasureText.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/Line2Object.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/measure/tools/ToolObjects.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A paint device that only counts what reaches it.
class BoundsCountingEngine : public QPaintEngine {
 public:
  // Claiming all features keeps QPainter from emulating missing ones, so the primitives arrive
  // here without being replaced by others.
  BoundsCountingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  // The clip and the transform are ignored, so a primitive counts even when it lies wholly outside
  // the clip. A count of zero therefore means that the painting code skipped the object itself.
  void updateState(const QPaintEngineState&) override {}
  Type type() const override { return QPaintEngine::User; }
  // Each call counts once, however many lines, rectangles or points it carries. The totals are
  // good for telling nothing from something, not for comparing amounts.
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++calls; }
  void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { ++calls; }
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { ++calls; }
  void drawPath(const QPainterPath&) override { ++calls; }
  void drawLines(const QLineF*, int) override { ++calls; }
  // The integer overloads are overridden beside the floating-point ones so that neither form goes
  // through the base class's conversion.
  void drawLines(const QLine*, int) override { ++calls; }
  void drawRects(const QRectF*, int) override { ++calls; }
  void drawRects(const QRect*, int) override { ++calls; }
  void drawEllipse(const QRectF&) override { ++calls; }
  void drawEllipse(const QRect&) override { ++calls; }
  void drawPoints(const QPointF*, int) override { ++calls; }
  void drawPoints(const QPoint*, int) override { ++calls; }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++calls; }
  void drawPolygon(const QPoint*, int, PolygonDrawMode) override { ++calls; }
  void drawTextItem(const QPointF&, const QTextItem&) override { ++calls; }
  int calls = 0;
};

class BoundsCountingDevice : public QPaintDevice {
 public:
  explicit BoundsCountingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine; }
  // Mutable because paintEngine is const and still has to hand out a pointer through which the
  // painter changes the engine.
  mutable BoundsCountingEngine engine;

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      // 254 / 960 is 25.4 mm per inch over 96 dots per inch, in whole numbers, so the size agrees
      // with the dpi below: 900 pixels give 238 mm.
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmNumColors: return 0;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize size_;
};

// One object of the table, made at an image point.
struct BoundsCase {
  std::string name;
  // Builds a fresh object on each call, since a case is made again for each zoom and selection
  // state and the layer takes ownership of the result.
  std::function<std::unique_ptr<Mobj>(QPoint)> make;
};

// Offsets from the first click, in the order in which they are clicked. Their number limits how
// many points a type with an open-ended list receives.
constexpr QPoint kBoundsClicks[] = {{30, 0}, {30, 24}, {4, 30}, {16, 12}, {40, 8}, {44, 34}, {10, 40}};

// An object of a measurement type made as its tool makes it: `clicks` clicks after the first
// (all it takes when -1), then, when unfinished, the pointer tracked a little further.
std::unique_ptr<Mobj> BoundsFromClicks(int type, QPoint at, int clicks = -1) {
  std::unique_ptr<Mobj> o = CreateObjectForType(type, at);
  // Null is passed on through Add to the tests, which assert on it.
  if (!o) return nullptr;
  int k = 0;
  bool open = true;
  for (const QPoint& d : kBoundsClicks) {
    // Checked before the pointer is tracked, so clicks = 0 leaves an object with its first click
    // alone.
    if (clicks >= 0 && k == clicks) break;
    ++k;
    // The pointer is tracked to the place before the click is added there, as it happens with a
    // mouse.
    o->TrackCreation(at + d, 0);
    // False means that the object has all the points it takes; the remaining offsets are left
    // unused.
    if (!o->AddCreationPoint(at + d, 0)) {
      open = false;
      break;
    }
  }
  // An object that finished by itself is marked complete even when a click count was asked for, so
  // a two-click type asked for two further clicks comes out finished after its first.
  if (clicks < 0 || !open) {
    EndOpenList(o.get());
    o->complete = true;
  } else {
    // Tracked without adding a point, so the object stays half made with its loose end at a place
    // that is none of the click offsets.
    o->TrackCreation(at + QPoint(22, 36), 0);
  }
  return o;
}

// Makes 191 cases: 29 types with 5 each, 5 short arrows, 1 crossing angle, 10 polygon kinds with 3
// variants, 8 scale bars, the text and the point. The lambdas capture their loop values by copy,
// because they run after the loops have ended.
std::vector<BoundsCase> BoundsCases() {
  std::vector<BoundsCase> cases;
  const int kTyped[] = {MT_LINE,      MT_RECT2,      MT_ELLIPSE2P,   MT_VLINE,        MT_HLINE,       MT_ARROW,
                        MT_LINE3P,    MT_VLINE3P,    MT_HLINE3P,     MT_ANGLE3,       MT_ANGLE4,      MT_ARC,
                        MT_CIRCLE1,   MT_CIRCLE2,    MT_CIRCLE3,     MT_ANNULUS,      MT_ANNULUS3,    MT_TWOCIRCLE1,
                        MT_TWOCIRCLE3, MT_PARALLEL2, MT_VERTICAL4,   MT_VERTICAL3,    MT_PARALLEL4,   MT_PARALLEL3,
                        MT_CIRCLEHOLLOWNESS, MT_PROFILEDEGREE, MT_FLATNESSRATIO, MT_PARALLELANY, MT_VERTICALANY};
  for (int type : kTyped) {
    const std::string t = std::to_string(type);
    cases.push_back({"type " + t, [type](QPoint at) { return BoundsFromClicks(type, at); }});
    for (int clicks : {0, 1, 2})
      cases.push_back({"type " + t + " after " + std::to_string(clicks + 1) + " clicks",
                       [type, clicks](QPoint at) { return BoundsFromClicks(type, at, clicks); }});
    // A wide pen, every overlay and arrow, and every label item.
    cases.push_back({"type " + t + " wide", [type](QPoint at) {
                       std::unique_ptr<Mobj> o = BoundsFromClicks(type, at);
                       o->logpen.lopnWidth.x = 5;
                       o->labelMix = ~uint64_t(0);
                       // Each cast takes effect only if the object is of that class, so one lambda
                       // serves all the types and the settings that do not apply are skipped.
                       if (auto* r = dynamic_cast<Rect*>(o.get())) r->arrow1 = 5, r->arrow2 = 4, r->overlayFlags = 7;
                       if (auto* c = dynamic_cast<Circle*>(o.get())) c->overlayFlags = 3, c->bBrush = 1;
                       if (auto* a = dynamic_cast<Angle*>(o.get())) a->arrow = 2, a->markerFlags = 1;
                       if (auto* l = dynamic_cast<Line2*>(o.get())) l->blogpenx = 1, l->logpenx.lopnWidth.x = 3;
                       return o;
                     }});
  }
  // Arrow heads of a line shorter than a head, at both ends.
  for (int style = 1; style <= 5; ++style)
    cases.push_back({"short arrow " + std::to_string(style), [style](QPoint at) {
                       auto r = std::make_unique<Rect>(kLine, at);
                       // The line spans 6 by 3 pixels, so heads at both ends have to reach beyond
                       // it and the area cannot be taken from the end points alone.
                       r->rect = MRect{at.x(), at.y(), at.x() + 6, at.y() + 3};
                       r->arrow1 = r->arrow2 = style;
                       r->complete = true;
                       return std::unique_ptr<Mobj>(std::move(r));
                     }});
  // A four-point angle whose lines cross beyond both segments: extensions and marker.
  cases.push_back({"angle crossing outside", [](QPoint at) {
                     auto a = std::make_unique<Angle>(at, Angle::kFourPoint);
                     a->pointCount = 4;
                     // Relative to the start, one line runs from (0, 0) to (10, 10) and the other
                     // from (60, 0) to (50, 10). Prolonged, they meet at (30, 30), well below both
                     // segments, which end at y = 10.
                     a->points[0] = at, a->points[1] = at + QPoint(10, 10);
                     a->points[2] = at + QPoint(60, 0), a->point4 = at + QPoint(50, 10);
                     a->markerFlags = 1, a->arrow = 1;
                     a->complete = true;
                     return std::unique_ptr<Mobj>(std::move(a));
                   }});
  const uint32_t kPolys[] = {kPolyRect3,     kPolyEllipseFit, kPolyPolygon,  kPolyCurve1, kPolyCurve2,
                             kPolyLineMulti, kPolyHollowness, kPolyFreehand, kPolyNcr1,   kPolyNcr2};
  for (uint32_t kind : kPolys) {
    for (int variant = 0; variant < 3; ++variant)
      cases.push_back({"poly " + std::to_string(kind) + " variant " + std::to_string(variant), [kind, variant](QPoint at) {
                         auto p = std::make_unique<Poly>(kind, at, kind == kPolyEllipseFit);
                         p->points = {at, at + QPoint(30, 0), at + QPoint(30, 30), at + QPoint(10, 40), at + QPoint(2, 20)};
                         // Variant 1 cuts the list to the first points, 3 for kPolyRect3 and 2 for
                         // the other kinds, to cover nearly empty shapes.
                         if (variant == 1) p->points.resize(kind == kPolyRect3 ? 3 : 2);
                         if (p->IsTwoPolygonKind()) p->innerPoints = {at + QPoint(10, 10), at + QPoint(20, 10), at + QPoint(20, 20)};
                         if (variant == 2) {
                           p->logpen.lopnWidth.x = 6;
                           p->polyFlags = kPolyVertexMarks | kPolyCentreCross;
                           p->bBrush = 1;
                           p->labelMix = ~uint64_t(0);
                         }
                         // The point lists were assigned directly, so the bounds and the fit still
                         // describe the old points and are brought up to date here before the
                         // object is used.
                         p->RecomputeBounds();
                         p->Refit();
                         p->complete = true;
                         return std::unique_ptr<Mobj>(std::move(p));
                       }});
  }
  // Scale bars in every quarter turn, boxed and bare, with the magnification text.
  for (uint32_t rotation = 0; rotation < 4; ++rotation)
    for (uint32_t style : {uint32_t(kBarNormal | kBarMagnification), uint32_t(kBarTransparent | kBarHalfTicks)})
      cases.push_back({"scale bar " + std::to_string(rotation) + " " + std::to_string(style), [rotation, style](QPoint at) {
                         auto b = std::make_unique<Scalebar>(at + QPoint(20, 20));
                         // The pen width of 60 exceeds the bar length of 40, so a bar can be
                         // thicker than it is long, and in a quarter turn the two extents change
                         // places.
                         b->pixelLength = 40, b->rotation = rotation, b->style = style, b->logpen.lopnWidth.x = 60;
                         return std::unique_ptr<Mobj>(std::move(b));
                       }});
  cases.push_back({"framed text", [](QPoint at) {
                     auto t = std::make_unique<Text>(at);
                     // The corners are given in reverse, with the right edge left of the left one
                     // and the bottom above the top, as after a drag up and to the left. The area
                     // must still come out non-empty.
                     t->rect = MRect{at.x() + 40, at.y() + 30, at.x(), at.y()};
                     t->text = u"Nucleus\nand a line much wider than its box";
                     t->bPen = t->bBrush = 1;
                     t->logpen.lopnWidth.x = 5;
                     t->complete = true;
                     return std::unique_ptr<Mobj>(std::move(t));
                   }});
  cases.push_back({"point", [](QPoint at) {
                     auto p = std::make_unique<Point>(at + QPoint(10, 10));
                     p->labelMix = ~uint64_t(0);
                     return std::unique_ptr<Mobj>(std::move(p));
                   }});
  return cases;
}

class PaintBoundsTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    RecreateLabelFonts();
    set_->imageRect = MRect{0, 0, 200, 160};
    set_->name = u"40x";
    layer_ = set_->AddLayer(nullptr);
  }
  // Leaves the set with this one object, which the tests rely on when they read the first object
  // of layer 0. The returned pointer belongs to the layer and must not be used after the next Add.
  Mobj* Add(const BoundsCase& c) {
    set_->ClearObjects();
    std::unique_ptr<Mobj> o = c.make(kAt);
    if (!o) return nullptr;
    o->SetName("Cell");
    // The name is switched on for each object, so even a half-made one has a label whose extent
    // the area must cover.
    o->labelMix |= kNameItemBit;
    Mobj* added = layer_->AppendObject(std::move(o));
    // No object is current after this, so it is painted unselected until a test selects it.
    set_->SetCurrentIndexSilently(-1);
    return added;
  }
  void SetZoom(int num, int den) {
    // The zoom is a fraction: 3 over 1 enlarges three times, 1 over 2 halves. The scroll must
    // equal the translation that Paint and Reaching give the painter, or areas and pixels would
    // not line up.
    set_->ViewState().zoomNum = num, set_->ViewState().zoomDen = den;
    set_->ViewState().scroll = kScroll;
    // Marks the layout kept from the earlier zoom as out of date, so that the next paint works it
    // out again.
    set_->dirty = true;
  }
  // The set painted on a transparent buffer through a clip of the whole buffer, as the view does.
  QImage Paint() {
    QImage image(kBuffer, QImage::Format_ARGB32_Premultiplied);
    // With a transparent ground, a pixel with alpha above zero is one that the set painted,
    // whatever its colour.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setClipRect(image.rect());
    painter.translate(kScroll);
    painter.setRenderHint(QPainter::Antialiasing, true);
    set_->Paint(painter);
    return image;
  }
  // Primitives that reach the device when only `clip` is exposed.
  int Reaching(const QRect& clip) {
    BoundsCountingDevice device(kBuffer);
    QPainter painter(&device);
    // Set before the translation, so clip is in buffer coordinates; set after it, the clip would
    // be shifted by (120, 110).
    painter.setClipRect(clip);
    painter.translate(kScroll);
    set_->Paint(painter);
    painter.end();
    return device.engine.calls;
  }
  static std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }
  // Gives the smallest rectangle around all pixels with any alpha, faint antialiased edges
  // included. It is null when nothing was painted, since a null rectangle joined with another
  // yields that other.
  static QRect Painted(const QImage& image) {
    QRect r;
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(line[x]) != 0) r |= QRect(x, y, 1, 1);
    }
    return r;
  }

  // At 1:1 the first click lands at (180, 160) in the buffer. The scroll moves the image origin
  // inward, so what is painted left of it or above it still falls on the buffer and is caught.
  static constexpr QPoint kAt{60, 50}, kScroll{120, 110};
  static constexpr QSize kBuffer{900, 800};
  CLayer* layer_ = nullptr;
};

// Paints each case at three zooms, unselected and selected, and looks for a painted pixel outside
// the area that the object reports for the same state. A failure names the first such pixel from
// the top.
TEST_F(PaintBoundsTest, EveryClassPaintsInsideItsArea) {
  const std::vector<BoundsCase> cases = BoundsCases();
  ASSERT_GT(cases.size(), 150u);
  const int zooms[][2] = {{1, 1}, {3, 1}, {1, 2}};
  for (const BoundsCase& c : cases) {
    for (const auto& z : zooms) {
      for (bool selected : {false, true}) {
        // Made anew for each zoom and selection, so that nothing kept from the previous pass can
        // hide a wrong area.
        Mobj* o = Add(c);
        ASSERT_NE(o, nullptr) << c.name;
        if (selected) set_->ViewState().SelectObject(o, false, false, false);
        SetZoom(z[0], z[1]);
        const QImage image = Paint();
        // The area is in view coordinates without the scroll, whereas the pixels were painted with
        // it, so it is shifted before the two are compared.
        const QRect area = o->GetPaintArea(selected).translated(kScroll);
        SCOPED_TRACE(c.name + " at " + std::to_string(z[0]) + ":" + std::to_string(z[1]) + (selected ? " selected" : ""));
        ASSERT_FALSE(area.isEmpty());
        int outside = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < image.height(); ++y) {
          const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
          // The counter is increased only for painted pixels outside the area, and the test of its
          // old value against 0 keeps the first of them.
          for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0 && !area.contains(x, y) && outside++ == 0) first = QPoint(x, y);
        }
        EXPECT_EQ(outside, 0) << "first at " << first.x() << "," << first.y() << " area " << area.x() << ","
                              << area.y() << " " << area.width() << "x" << area.height();
      }
    }
  }
}

TEST_F(PaintBoundsTest, ARepaintDrawsOnlyWhatMeetsTheExposedArea) {
  // Each class's area lies close around what it paints: an exposed strip 40 pixels beyond its
  // pixels on any side draws nothing of it, a few exposed pixels of it draw it.
  constexpr int kFar = 40;
  for (const BoundsCase& c : BoundsCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Add(c), nullptr);
    SetZoom(1, 1);
    const QRect painted = Painted(Paint());
    ASSERT_FALSE(painted.isEmpty());
    // With painted pixels from x = 100 to 300, this runs from 60 to 340: the left strip then
    // covers columns 0 to 60 and the right one starts at 340.
    const QRect far = painted.adjusted(-kFar, -kFar, kFar, kFar);
    const QRect strips[] = {QRect(QPoint(0, 0), QPoint(far.left(), kBuffer.height() - 1)),
                            QRect(QPoint(far.right(), 0), QPoint(kBuffer.width() - 1, kBuffer.height() - 1)),
                            QRect(QPoint(0, 0), QPoint(kBuffer.width() - 1, far.top())),
                            QRect(QPoint(0, far.bottom()), QPoint(kBuffer.width() - 1, kBuffer.height() - 1))};
    // A strip is not valid when the painted pixels come within 40 of that edge of the buffer, as
    // its far corner then falls outside; there is nothing to expose on that side.
    for (const QRect& strip : strips)
      if (strip.isValid())
        EXPECT_EQ(Reaching(strip), 0) << strip.x() << "," << strip.y() << " area "
                                      << Describe(set_->GetLayer(0)->Objects()[0]->GetPaintArea(false).translated(kScroll))
                                      << " painted " << Describe(painted);
    // The centre need not hold a painted pixel, as in a hollow shape. It lies inside the area, so
    // the object is drawn, and the device counts the calls without regard to the clip.
    EXPECT_GT(Reaching(QRect(painted.center() - QPoint(1, 1), QSize(3, 3))), 0);
  }
}

TEST_F(PaintBoundsTest, AnEditedObjectIsDrawnWhereItLandsAtTheNextRepaint) {
  Mobj* circle = Add({"circle", [](QPoint at) { return BoundsFromClicks(MT_CIRCLE3, at); }});
  ASSERT_NE(circle, nullptr);
  // Turns off the name that Add switched on as well, so that just the circle decides whether the
  // exposed square is met.
  circle->labelMix = 0;
  SetZoom(1, 1);
  // At 1:1 this square covers image points (150, 110) to (169, 129), while the clicks that make
  // the circle start at (60, 50) and reach no further than (104, 90).
  const QRect far(kScroll + QPoint(150, 110), QSize(20, 20));
  EXPECT_EQ(Reaching(far), 0);
  // Moved under the exposed corner, resized there, and zoomed: each repaint follows.
  circle->MoveBy(100, 80, 0);
  EXPECT_GT(Reaching(far), 0);
  // Moved back, the object must be skipped again; an area that merely grew to include both places
  // would fail here.
  circle->MoveBy(-100, -80, 0);
  EXPECT_EQ(Reaching(far), 0);
  // At 2:1 the first click lands at (120, 100) before the scroll and the circle doubles in size,
  // which brings it under the same square without a move.
  SetZoom(2, 1);
  EXPECT_GT(Reaching(far), 0);
}

TEST_F(PaintBoundsTest, LabelsKeptBetweenRepaintsLookAsDrawnText) {
  // Labels of one and of several lines, drawn twice (the second time from the kept layout), give
  // the pixels of the text drawn afresh.
  for (uint64_t items : {uint64_t(1) << 2, (uint64_t(1) << 2) | (uint64_t(1) << 9) | kNameItemBit}) {
    set_->ClearObjects();
    // The expected image below holds text alone, so the comparison needs a shape that paints
    // nothing but its label, with the label starting at the rectangle's top left corner.
    Mobj* o = layer_->AppendObject(std::make_unique<PlainShape>(MT_LINE, MRect{30, 40, 60, 60}));
    // Markup characters in the name have to appear as typed; a label drawn as rich text would
    // differ from the plain text expected.
    o->SetName("Nucleus <b>&amp;</b>");
    o->labelMix = items;
    // Called once before both passes: it marks the layout out of date for the first, and the
    // second then finds the kept one.
    SetZoom(1, 1);
    QImage drawn;
    for (int pass = 0; pass < 2; ++pass) {
      // A new image for each pass, so the comparison sees the second pass alone and not text
      // painted twice over itself.
      drawn = QImage(kBuffer, QImage::Format_ARGB32_Premultiplied);
      drawn.fill(Qt::white);
      QPainter painter(&drawn);
      painter.setClipRect(drawn.rect());
      painter.translate(kScroll);
      set_->Paint(painter);
    }
    QString text;
    ASSERT_TRUE(o->BuildLabelText(text));
    QImage expected(kBuffer, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
      QPainter painter(&expected);
      painter.translate(kScroll);
      painter.setFont(LabelFont());
      painter.setPen(ColourOf(o->labelColor));
      // The size with flags 0 spans all lines of the text, so the rectangle is large enough for a
      // label of several lines.
      const QRect r(QPoint(30, 40), QFontMetrics(LabelFont()).size(0, text));
      // The two forms place text differently: in a rectangle from its top, at a point from the
      // baseline, hence the added ascent. The images are compared pixel by pixel, so each label
      // must be drawn in the matching form.
      if (text.contains('\n')) painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
      else painter.drawText(QPointF(r.left(), r.top() + QFontMetricsF(LabelFont()).ascent()), text);
    }
    EXPECT_EQ(drawn, expected) << text.toStdString();
  }
}

}  // namespace
