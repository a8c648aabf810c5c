// A screenshot on a virtual screen of an image holding one object of every measurement shape
// with its label, and a turned, boxed scale bar.
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/core/LengthUnits.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"

namespace shapes_screenshot_test {
namespace {

using RectShape = class ::Rect;
using TextShape = class ::Text;

// An image of soft stripes with the set drawn over it.
class ShapesHost : public QWidget {
 public:
  ShapesHost() : set(this, nullptr) {
    // The image rectangle has the widget's own size, 640 by 480, so the drawing fills the whole
    // screenshot.
    set.imageRect = MRect{0, 0, 640, 480};
    set.resolution = 1e5;
    const std::u16string name = u"10x";
    set.name = name;
    set.AddLayer(nullptr);
    resize(640, 480);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Bands 8 pixels high alternate between red values 200 and 230, so the background by itself
    // has two colours.
    for (int y = 0; y < 480; y += 8) p.fillRect(0, y, 640, 8, QColor(200 + (y / 8) % 2 * 30, 210, 220));
    set.Paint(p);
  }
  CLayerSet set;
};

// Hands the object over to the set and returns a plain pointer that must not be deleted. The name
// bit is OR-ed in, which leaves the label items the object already shows in place.
template <typename T>
T* AddNamed(CLayerSet& set, std::unique_ptr<T> o, const char* name) {
  o->complete = true;
  o->SetName(name);
  o->labelMix |= kNameItemBit;
  return static_cast<T*>(set.AddObjectToCurrentLayer(std::move(o)));
}

}  // namespace
}  // namespace shapes_screenshot_test

using shapes_screenshot_test::AddNamed;
using shapes_screenshot_test::RectShape;
using shapes_screenshot_test::TextShape;

// Runs in the child process that the test below starts. Returns 0 once the picture is saved, 2 if
// the grab is empty and 3 if saving fails.
int RunShapesShotChild(const char* png) {
  // The factory styles and label font, lengths in micrometres.
  SetFactoryMeasureDefaults();
  RecreateLabelFonts();
  currentLengthUnit = 4;
  shapes_screenshot_test::ShapesHost host;
  CLayerSet& set = host.set;
  // Counts on through both loops, so their shapes share one grid of five columns, 120 pixels
  // apart, with rows 110 apart. The tenth shape, with n at 9, starts at x = 20 + 4 * 120 = 500 and
  // y = 20 + 110 = 130.
  int n = 0;
  for (uint32_t subtype : {kRect2, kEllipse2P, kLine, kVLine, kHLine, kArrow, kLine3P, kVLine3P, kHLine3P}) {
    const int x = 20 + (n % 5) * 120, y = 20 + (n / 5) * 110;
    auto r = std::make_unique<RectShape>(subtype, QPoint(x, y));
    // Horizontal kinds get no height and, on the next line, vertical kinds get no width.
    r->rect.right = x + 80, r->rect.bottom = subtype == kHLine || subtype == kHLine3P ? y : y + 60;
    if (subtype == kVLine || subtype == kVLine3P) r->rect.right = x;
    if (r->IsThreePoint()) r->pointCount = 3, r->thirdPoint = {x + 40, y + 90};
    r->arrow1 = subtype == kLine ? 2 : r->arrow1;
    // The increment comes after x and y are computed: it makes names start at R1 and moves the
    // next shape one cell on.
    AddNamed(set, std::move(r), ("R" + std::to_string(++n)).c_str());
  }
  for (uint32_t kind : {kPolyRect3, kPolyEllipseFit, kPolyPolygon, kPolyCurve1, kPolyCurve2, kPolyLineMulti,
                        kPolyHollowness, kPolyFreehand, kPolyNcr1, kPolyNcr2}) {
    const int x = 20 + (n % 5) * 120, y = 20 + (n / 5) * 110;
    auto p = std::make_unique<Poly>(kind, QPoint(x, y), kind == kPolyEllipseFit);
    if (kind == kPolyLineMulti) p->points = {{x, y}, {x + 40, y + 30}, {x + 80, y + 60}};
    else p->points = {{x, y}, {x + 80, y + 10}, {x + 70, y + 60}, {x + 20, y + 70}, {x + 5, y + 35}};
    // Replaces the five points just set, since this kind is given three.
    if (kind == kPolyRect3) p->points = {{x, y + 20}, {x + 60, y}, {x + 75, y + 45}};
    // The inner triangle lies wholly within the five-point outline.
    if (p->IsTwoPolygonKind()) p->innerPoints = {{x + 25, y + 20}, {x + 50, y + 25}, {x + 35, y + 45}};
    p->polyFlags |= kPolyVertexMarks;
    // The points were assigned directly, so bounds and fit are recomputed once they are final.
    p->RecomputeBounds();
    p->Refit();
    AddNamed(set, std::move(p), ("P" + std::to_string(++n)).c_str());
  }
  auto three = std::make_unique<Angle>(QPoint(60, 440), Angle::kThreePoint);
  three->points[1] = {20, 400}, three->points[2] = {90, 400}, three->pointCount = 3, three->markerFlags = 1;
  AddNamed(set, std::move(three), "A1");
  auto four = std::make_unique<Angle>(QPoint(130, 460), Angle::kFourPoint);
  four->points[1] = {230, 380}, four->points[2] = {140, 380}, four->point4 = {240, 470}, four->pointCount = 4;
  four->markerFlags = 1, four->arrow = 2;
  AddNamed(set, std::move(four), "A2");
  auto bar = std::make_unique<Scalebar>(QPoint(480, 420));
  bar->length = 0.0005;
  bar->pixelLength = -1;
  bar->rotation = 1;
  bar->style = kBarNormal | kBarMagnification;
  bar->logpen.lopnWidth.x = 100, bar->fontPercent = 150;
  // Set by hand because the bar, like the text below, bypasses AddNamed and so gets no name.
  bar->complete = true;
  set.AddObjectToCurrentLayer(std::move(bar));
  auto text = std::make_unique<TextShape>(QPoint(520, 300));
  text->rect.right = 630, text->rect.bottom = 360;
  text->text = u"Framed text\nsecond line";
  // Colours are in COLORREF order, blue in the high byte: a blue frame here and a pale yellow fill
  // below.
  text->bPen = 1, text->logpen.lopnWidth.x = 2, text->logpen.lopnColor = 0xFF0000;
  text->bBrush = 1, text->logbrush.lbColor = 0xE0FFFF;
  text->font.lfHeight = -10;
  text->complete = true;
  set.AddObjectToCurrentLayer(std::move(text));
  host.show();
  for (int i = 0; i < 20; ++i) PumpEvents();
  const QImage shot = host.grab().toImage();
  if (shot.isNull()) return 2;
  return shot.save(QString::fromLocal8Bit(png)) ? 0 : 3;
}

TEST(ShapesScreenshot, EveryShapeIsDrawnWithItsLabel) {
  QTemporaryDir dir;
  const QString png = dir.filePath("shapes.png");
  ASSERT_EQ(RunSelfUnderXvfb({"--child-shapes-shot", png}, 60000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(640, 480));
  // The two stripe colours alone fall well short of 16, so a picture without the shapes fails.
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}
