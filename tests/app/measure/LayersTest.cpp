// Layers, selection, Z order, groups and painting of a layer set, with the changes it tells.
#include "LayerFixture.h"

#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/Line2Object.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Adds to the recording layer fixture a way to compare an entire stacking order at once.
class LayersTest : public LayerTest {
 protected:
  // Lists the objects from bottom to top, in the order the layer stores them. The pointers are
  // borrowed from the layer and serve to check identity.
  std::vector<Mobj*> Order(const CLayer* l) const {
    std::vector<Mobj*> v;
    for (const auto& o : l->Objects()) v.push_back(o.get());
    return v;
  }
};

// The current layer can be neither removed nor hidden, and choosing no layer at all also drops the
// selection.
TEST_F(LayersTest, CurrentLayerRules) {
  set_->AddLayer(nullptr);
  set_->AddLayer(nullptr);
  set_->AddLayer(nullptr);
  // Each added layer becomes the current one, so after three the index is 2.
  EXPECT_EQ(set_->CurrentIndex(), 2);
  EXPECT_FALSE(set_->RemoveLayer(2));  // the current one
  EXPECT_FALSE(set_->RemoveLayer(7));
  // Kept to show that removing a lower layer shifts the index from 2 to 1 while the same layer
  // stays current.
  CLayer* current = set_->CurrentLayer();
  codes_.clear();
  EXPECT_TRUE(set_->RemoveLayer(0));
  EXPECT_EQ(set_->CurrentIndex(), 1);
  EXPECT_EQ(set_->CurrentLayer(), current);
  // The shifted index is not told as a change of current layer; the removal is the only notice.
  EXPECT_EQ(codes_, std::vector<int>{kChangeLayerRemoved});

  // Index 1 is the current layer, so the toggle is refused; layer 0 can be hidden.
  EXPECT_FALSE(set_->ToggleLayerVisibility(1));
  EXPECT_TRUE(set_->ToggleLayerVisibility(0));
  EXPECT_FALSE(set_->IsLayerVisible(0));
  set_->SetCurrentLayer(0);  // a hidden layer made current is shown
  EXPECT_TRUE(set_->IsLayerVisible(0));

  Point* p = AddPoint(set_->CurrentLayer(), 5, 5);
  set_->ViewState().SelectObject(p, true, false, false);
  codes_.clear();
  set_->SetCurrentLayer(-1);
  EXPECT_EQ(set_->CurrentLayer(), nullptr);
  EXPECT_TRUE(set_->ViewState().selection.empty());
  // The selection is told as emptied before the layer change, so a listener that hears of the new
  // layer finds no old selection.
  EXPECT_EQ(codes_, (std::vector<int>{kChangeSelection, kChangeCurrentLayer}));
}

TEST_F(LayersTest, NamesAndLookup) {
  const std::u16string longName(70, u'n');
  CLayer* l = set_->AddLayer(&longName);
  // Names are cut to 63 characters, and the lookup below finds the layer by the cut name.
  EXPECT_EQ(l->Name(), std::u16string(63, u'n'));
  int index = 9;
  EXPECT_TRUE(set_->FindLayerByName(std::u16string(63, u'n'), index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(set_->FindLayerByName(BackgroundLayerName().toStdU16String(), index));
  // The return value says whether a layer was found; the index tells the two failures apart: -1
  // for the background's name, -2 for a name nobody has.
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(set_->FindLayerByName(u"N", index));
  EXPECT_EQ(index, -2);
  // A rename redraws the list: change 23, never the "added" 5.
  codes_.clear();
  set_->RenameLayer(0, u"x");
  EXPECT_EQ(codes_, std::vector<int>{kChangeLayerRenamed});
}

// In SelectObject the second flag adds to the selection instead of replacing it, and the third
// takes in the object's whole group.
TEST_F(LayersTest, SelectionAndGroups) {
  CLayer* l = set_->AddLayer(nullptr);
  Point* a = AddPoint(l, 10, 10);
  Point* b = AddPoint(l, 20, 20);
  Point* c = AddPoint(l, 30, 30);
  CMobjGroup g;
  g.members = {a, b};
  l->Groups().push_back(g);
  auto& vs = set_->ViewState();
  codes_.clear();
  vs.SelectObject(b, true, false, true);
  // Selecting b brings in a, and the selection follows the group's order, not the click.
  EXPECT_EQ(vs.selection, (std::vector<Mobj*>{a, b}));
  // One call that selects two objects sends each of the two notices once.
  EXPECT_EQ(codes_, (std::vector<int>{kChangeSelection, kChangeSelectionNotEmpty}));
  codes_.clear();
  vs.SelectObject(a, true, true, false);  // already selected: nothing
  EXPECT_TRUE(codes_.empty());
  vs.SelectObject(c, true, true, false);
  EXPECT_EQ(vs.selection.size(), 3u);
  // A rubber band over part of an object selects nothing of it.
  vs.ClearSelection();
  vs.SelectInRect(MRect{0, 0, 35, 25}, false);
  // The position of b, (20, 20), lies inside the band, but b is not taken, and a does not bring in
  // its group here.
  EXPECT_EQ(vs.selection, (std::vector<Mobj*>{a}));
  // Deleting a grouped object dissolves its group and keeps the others.
  l->RemoveObject(a);
  EXPECT_TRUE(l->Groups().empty());
  EXPECT_EQ(Order(l), (std::vector<Mobj*>{b, c}));
  // The removed object was the selected one; it must leave the selection as well, or a pointer to
  // it would remain there.
  EXPECT_TRUE(vs.selection.empty());
}

// Combining and uncombining report to the set's owner through MeasurementsChanged, which
// callbacks_ counts, besides the notice to the listeners.
TEST_F(LayersTest, CombineIsAChangeTheUserKeeps) {
  CLayer* l = set_->AddLayer(nullptr);
  Point* a = AddPoint(l, 10, 10);
  Point* b = AddPoint(l, 20, 20);
  auto& vs = set_->ViewState();
  vs.SelectObject(a, false, false, false);
  EXPECT_FALSE(l->CombineSelected());  // one object
  vs.SelectObject(b, false, true, false);
  callbacks_ = 0;
  codes_.clear();
  ASSERT_TRUE(l->CombineSelected());
  EXPECT_EQ(l->Groups().size(), 1u);
  EXPECT_EQ(callbacks_, 1);
  EXPECT_EQ(codes_, std::vector<int>{kChangeProperty});
  EXPECT_FALSE(l->CombineSelected());  // already grouped
  ASSERT_TRUE(l->UncombineSelected());
  EXPECT_TRUE(l->Groups().empty());
  // One for combining and one for uncombining; the refused attempt between them reported nothing.
  EXPECT_EQ(callbacks_, 2);
}

// Orders 0 and 1 move to the top and to the bottom, 2 and 3 one step up and down. A group moves,
// and is passed, as one block.
TEST_F(LayersTest, ZOrder) {
  CLayer* l = set_->AddLayer(nullptr);
  Point* a = AddPoint(l, 1, 1);
  Point* b = AddPoint(l, 2, 2);
  Point* c = AddPoint(l, 3, 3);
  Point* d = AddPoint(l, 4, 4);
  CMobjGroup g;
  g.members = {b, c};
  l->Groups().push_back(g);
  auto& vs = set_->ViewState();
  // The cases build on each other: each starts from the order the one before it left, so inserting
  // or reordering a case changes what the later ones must expect.
  const struct {
    Mobj* selected;
    int order;
    std::vector<Mobj*> after;
  } cases[] = {
      {d, 2, {a, b, c, d}},  // the top one up: unchanged
      {a, 3, {a, b, c, d}},  // the bottom one down: unchanged
      {a, 2, {b, c, a, d}},  // jumps over the whole group
      {a, 3, {a, b, c, d}},
      {b, 0, {a, d, b, c}},  // the group moves as one block
      {b, 1, {b, c, a, d}},
      {d, 3, {b, c, d, a}},  // below it lies a plain object
      {d, 3, {d, b, c, a}},  // below it lies the group: it jumps the whole group
  };
  for (const auto& k : cases) {
    // Selects only the one object, so when b moves, c comes along because of the group and not
    // because it is selected.
    vs.SelectObject(k.selected, false, false, false);
    codes_.clear();
    l->OrderSelected(k.order);
    EXPECT_EQ(Order(l), k.after) << k.order;
    // The notice is sent once even when the object is already at the end and nothing moves.
    EXPECT_EQ(Count(kChangeZOrder), 1);
  }
}

// The screen leaves out hidden layers and draws handles on the selection; output draws every layer
// and no handles.
TEST_F(LayersTest, ScreenAndOutputPainting) {
  CLayer* shown = set_->AddLayer(nullptr);
  CLayer* hidden = set_->AddLayer(nullptr);
  Point* p = AddPoint(shown, 20, 20);
  Point* q = AddPoint(hidden, 60, 60);
  // Labels are switched off so that no text covers the pixels tested below.
  p->labelMix = q->labelMix = 0;
  p->logpen.lopnColor = q->logpen.lopnColor = 0;
  // Layer 1 was added last and is current; it can be hidden only after another layer has taken its
  // place.
  set_->SetCurrentLayer(0);
  set_->ToggleLayerVisibility(1);
  set_->ViewState().SelectObject(p, false, false, false);
  const auto dark = [](const QImage& im, int x, int y) { return qGray(im.pixel(x, y)) < 128; };
  QImage screen(100, 100, QImage::Format_RGB32);
  screen.fill(Qt::white);
  {
    // The inner block ends the painter before the image's pixels are read.
    QPainter painter(&screen);
    set_->Paint(painter);
  }
  // Five pixels above the point's position, on an arm of its cross.
  EXPECT_TRUE(dark(screen, 20, 15));
  EXPECT_FALSE(dark(screen, 60, 55));  // hidden layer
  // The handle square of the selected point, 3 pixels around it, inverts what lies below.
  EXPECT_TRUE(dark(screen, 17, 23));
  QImage output(100, 100, QImage::Format_RGB32);
  output.fill(Qt::white);
  {
    QPainter painter(&output);
    set_->PaintForOutput(painter, 12, 1);
  }
  EXPECT_TRUE(dark(output, 20, 15));
  EXPECT_TRUE(dark(output, 60, 55));  // every layer
  EXPECT_FALSE(dark(output, 17, 23));  // no handles
}

// A point that counts its drawings.
class CountedPoint : public Point {
 public:
  using Point::Point;
  // Counts the call and then paints as usual, so the label is still laid out as for a plain point.
  void Draw(QPainter& painter, bool output) override {
    ++draws;
    Point::Draw(painter, output);
  }
  int draws = 0;
};

// Counts the draws of three points under a clip of 140 by 140 pixels: one inside, one outside, and
// one outside whose label reaches in.
TEST_F(LayersTest, TheScreenDrawsWhatMeetsTheClipAndLabelsFollowAScroll) {
  // Labels of the size the program draws them (the module's font is made at start-up).
  RecreateLabelFonts();
  // The fixture's image is 100 by 100; the points at 250 and 300 need a larger one.
  set_->imageRect = MRect{0, 0, 400, 400};
  CLayer* layer = set_->AddLayer(nullptr);
  const auto add = [&](int x, int y) {
    auto* p = static_cast<CountedPoint*>(layer->AppendObject(std::make_unique<CountedPoint>(QPoint(x, y))));
    p->labelMix = 0x2;
    return p;
  };
  CountedPoint* inside = add(20, 40);
  CountedPoint* outside = add(300, 300);
  // Its cross lies outside the clip, its label (moved far left) inside.
  CountedPoint* labelInside = add(250, 60);
  // Moves the label from about x = 250 to about x = 20, which is inside the clip.
  labelInside->labelOffset = QPoint(-230, 0);
  set_->SetCurrentIndexSilently(-1);
  const auto paint = [&](bool output, bool clipped) {
    // Each call starts from zero, so the returned numbers belong to this one painting.
    for (CountedPoint* p : {inside, outside, labelInside}) p->draws = 0;
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    if (clipped) painter.setClipRect(QRect(0, 0, 140, 140));
    if (output) set_->PaintForOutput(painter, 12, 0);
    else set_->Paint(painter);
    return std::vector<int>{inside->draws, outside->draws, labelInside->draws};
  };
  EXPECT_EQ(paint(false, true), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(paint(false, false), (std::vector<int>{1, 1, 1}));
  // Burn-in draws everything whatever the clip.
  EXPECT_EQ(paint(true, true), (std::vector<int>{1, 1, 1}));
  // A selected object is left out too when neither it nor its handles meet the clip.
  set_->ViewState().SelectObject(outside, false, false, false);
  EXPECT_EQ(paint(false, true), (std::vector<int>{1, 0, 1}));
  set_->ViewState().ClearSelection();

  // Labels moved with a scroll sit where a new layout puts them.
  set_->dirty = true;
  paint(false, false);
  const QPoint from = set_->ViewState().scroll, to = from + QPoint(-35, 12);
  set_->ViewState().scroll = to;
  // Shifts the stored label rectangles by the same distance as the scroll, here 35 left and 12
  // down, without a new layout. Both steps belong together: a changed scroll alone would leave the
  // rectangles behind.
  set_->ScrollLabelRects(to - from);
  paint(false, true);
  const QRect moved = labelInside->labelRect;
  // Forces a real layout at the new scroll, whose result the shifted rectangle must equal.
  set_->dirty = true;
  paint(false, true);
  // Two empty rectangles would also be equal, so the comparison below needs this check.
  EXPECT_FALSE(moved.isEmpty());
  EXPECT_EQ(moved, labelInside->labelRect);
}

TEST_F(LayersTest, RefreshFinishAndActivationTellTheirChangesOnce) {
  CLayer* layer = set_->AddLayer(nullptr);
  Point* points[3] = {AddPoint(layer, 10, 10), AddPoint(layer, 20, 20), AddPoint(layer, 30, 30)};
  auto& vs = set_->ViewState();
  for (Point* p : points) vs.SelectObject(p, false, true, false);
  // Any count other than -1 will do here; -1 is what a dropped cache holds.
  for (Point* p : points) p->intensityCache.count = 4;
  codes_.clear();
  // Several selected: each drops its values, one notice for them all.
  vs.RefreshObject(nullptr);
  EXPECT_EQ(Count(kChangeGeometry), 1);
  for (Point* p : points) EXPECT_EQ(p->intensityCache.count, -1);
  // One selected: its own notice; an object not selected is left alone.
  vs.ClearSelection();
  vs.SelectObject(points[0], false, false, false);
  codes_.clear();
  vs.RefreshObject(nullptr);
  vs.RefreshObject(points[2]);
  // The first call gives the single notice; the second, for points[2], gives none because that
  // point is not selected.
  EXPECT_EQ(codes_, std::vector<int>{kChangeGeometry});

  // The tool finishing an object: complete, its script values gone, change 25.
  points[1]->complete = false;
  points[1]->scriptValueCache["s"] = ScriptValue{u"1", 1};
  codes_.clear();
  // Completing the object also clears the script values, which were computed for its unfinished
  // shape.
  points[1]->FinishCreation(true);
  EXPECT_TRUE(points[1]->complete);
  EXPECT_TRUE(points[1]->scriptValueCache.empty());
  EXPECT_EQ(Count(kChangeObjectFinished), 1);

  // Activating the view of the current set again changes nothing.
  struct Switches : MeasureChangeListener {
    void OnMeasureChanged(CLayerSet*, int, void*) override {}
    void OnActiveSetChanged() override { ++count; }
    int count = 0;
  } switches;
  // Starts from no active set, so the first activation is a real change. The listener is added
  // afterwards and does not count this step.
  SetCurrentLayerSet(nullptr);
  AddMeasureChangeListener(&switches);
  OnActiveLayerSetChanged(view_.get());
  OnActiveLayerSetChanged(view_.get());
  // The listener is a local object, so it has to leave the list before the test ends, or the list
  // would keep a dangling pointer.
  RemoveMeasureChangeListener(&switches);
  EXPECT_EQ(CurrentLayerSet(), set_.get());
  EXPECT_EQ(switches.count, 1);
}

// Screen = image * zoom + scroll, and the reverse on the way back.
TEST_F(LayersTest, ViewMapping) {
  auto& vs = set_->ViewState();
  vs.zoomNum = 2;
  vs.zoomDen = 1;
  vs.scroll = QPoint(-10, 5);
  // (30 + 10) / 2 = 20 and (45 - 5) / 2 = 20.
  EXPECT_EQ(set_->ScreenToImagePoint(QPoint(30, 45)), QPoint(20, 20));
  const QRect r = set_->ImageToScreenRect(MRect{0, 0, 100, 100});
  EXPECT_EQ(r.topLeft(), QPoint(-10, 5));
  EXPECT_EQ(r.width(), 200);
  // The right edge of the image rectangle counts as inside: 100 is in, 101 is out.
  EXPECT_TRUE(set_->IsPointInImage(QPoint(100, 0)));
  EXPECT_FALSE(set_->IsPointInImage(QPoint(101, 0)));
}

TEST_F(LayersTest, TranslateAndClear) {
  CLayer* l = set_->AddLayer(nullptr);
  Point* p = AddPoint(l, 20, 30);
  set_->TranslateObjects(5, 10);
  // The offset is subtracted: 20 - 5 = 15 and 30 - 10 = 20. The arguments name the new origin
  // rather than a movement.
  EXPECT_EQ(p->rect, (MRect{15, 20, 15, 20}));
  set_->ClearObjects();
  // Clearing takes the objects and leaves the layers.
  EXPECT_EQ(set_->LayerCount(), 1);
  EXPECT_EQ(set_->CountObjects(), 0);
}

// One object of every class as the image commands see it when it is the selected one.
struct DescriptorCase {
  const char* name;
  // A factory, because the layer takes ownership of the object it is given.
  std::function<std::unique_ptr<Mobj>()> make;
  // -1 stands for an object the image commands cannot use, such as an unfinished one or a kind
  // without a descriptor.
  int kind;
  std::vector<QPointF> points = {}, points2 = {};
  double radius = 0;
  bool named = true;  // the descriptor carries the object's name
};

// The constructor places the first corner alone, so the second is set by hand. Kinds with three
// points also get the third and a count of 3, as if all clicks were done.
std::unique_ptr<Mobj> DescribedRect(uint32_t subtype, QPoint a, QPoint b) {
  auto r = std::make_unique<::Rect>(subtype, a);
  r->rect.right = b.x(), r->rect.bottom = b.y();
  if (r->IsThreePoint()) r->pointCount = 3, r->thirdPoint = {50, 70};
  return r;
}
// The outer list must not be empty: its first point starts the shape, and is read before the list
// is moved. The bounds are recomputed because the points are assigned past the object's own
// methods.
std::unique_ptr<Mobj> DescribedPoly(uint32_t kind, std::vector<QPoint> outer, std::vector<QPoint> inner = {}) {
  auto p = std::make_unique<Poly>(kind, outer[0], false);
  p->points = std::move(outer);
  p->innerPoints = std::move(inner);
  p->RecomputeBounds();
  return p;
}
// All four points are always filled in; placed alone decides how many count. The fourth is kept in
// a member of its own.
std::unique_ptr<Mobj> DescribedAngle(uint8_t kind, int placed) {
  auto a = std::make_unique<Angle>(QPoint(10, 10), kind);
  a->points[1] = {30, 10}, a->points[2] = {10, 40}, a->point4 = {40, 45};
  a->pointCount = placed;
  return a;
}
// Fills the points of the first and second circle and sets the click count separately, so a case
// can describe a circle whose clicks are not all made.
std::unique_ptr<Mobj> DescribedCircle(uint32_t subtype, std::vector<QPoint> first, std::vector<QPoint> second, int count) {
  auto c = std::make_unique<Circle>(first[0], subtype);
  for (size_t i = 0; i < first.size(); ++i) c->points1[i] = first[i];
  for (size_t i = 0; i < second.size(); ++i) c->points2[i] = second[i];
  c->pointCount = count;
  return c;
}
// Kinds that keep a list get four fixed points and ignore count. The others get all eight array
// points, of which count says how many are placed.
std::unique_ptr<Mobj> DescribedLine2(int32_t subtype, int count) {
  auto l = std::make_unique<Line2>(subtype, QPoint(1, 2));
  if (l->IsList()) {
    l->pointList = {{1, 2}, {41, 2}, {11, 22}, {31, 32}};
  } else {
    for (int i = 0; i < 8; ++i) l->points[i] = QPoint(1 + 5 * i, 2 + 3 * i);
    l->pointCount = count;
  }
  return l;
}
// Repeats the formula of DescribedLine2, so the two must change together. For n = 4 it gives (1,
// 2), (6, 5), (11, 8) and (16, 11).
std::vector<QPointF> FirstPointsOfLine2(int n) {
  std::vector<QPointF> out;
  for (int i = 0; i < n; ++i) out.emplace_back(1 + 5 * i, 2 + 3 * i);
  return out;
}

TEST_F(LayersTest, TheSelectedObjectsDescriptorByClass) {
  // The circle through (0, 0), (3, 0) and (0, 3) has its centre at (1.5, 1.5). The radius to (10,
  // 1) is measured from there, although the descriptor gives the centre as (1, 1).
  const double annulus3Radius = std::hypot(10 - 1.5, 1 - 1.5);
  // Radii follow from the points: CIRCLE1 reaches from (10, 10) to (13, 14), so 5; CIRCLE2 takes
  // its two points as a diameter, so centre (2.5, 0) and radius 2.5. ANNULUS has points 10 and 20
  // from its centre and reports the larger. TWOCIRCLE1 reports 8, the second circle's radius, not
  // the first one's 5.
  const DescriptorCase cases[] = {
      {"point", [] { return std::make_unique<Point>(QPoint(3, 4)); }, 0, {{3, 4}}},
      {"line", [] { return DescribedRect(kLine, {10, 40}, {60, 45}); }, 2, {{10, 40}, {60, 45}}},
      {"vertical line", [] { return DescribedRect(kVLine, {10, 40}, {10, 90}); }, 2, {{10, 40}, {10, 90}}},
      {"three-point line: its two ends", [] { return DescribedRect(kLine3P, {10, 40}, {60, 40}); }, 2,
       {{10, 40}, {60, 40}}},
      {"rectangle", [] { return DescribedRect(kRect2, {5, 6}, {20, 30}); }, 3, {{5, 6}, {20, 30}}},
      {"ellipse", [] { return DescribedRect(kEllipse2P, {5, 6}, {20, 30}); }, 5, {{5, 6}, {20, 30}}},
      {"arrow", [] { return DescribedRect(kArrow, {5, 6}, {20, 30}); }, 18, {{5, 6}, {20, 30}}},
      {"rectangle of an unknown subtype", [] { return DescribedRect(1, {5, 6}, {20, 30}); }, -1, {}},
      {"polygon", [] { return DescribedPoly(kPolyPolygon, {{1, 1}, {9, 1}, {9, 9}}); }, 6, {{1, 1}, {9, 1}, {9, 9}}},
      {"freehand curve", [] { return DescribedPoly(kPolyCurve1, {{1, 1}, {2, 3}}); }, 16, {{1, 1}, {2, 3}}},
      {"multi-line", [] { return DescribedPoly(kPolyLineMulti, {{1, 1}, {5, 1}, {9, 1}}); }, 19,
       {{1, 1}, {5, 1}, {9, 1}}},
      {"hollowness: outer and inner polygon",
       [] { return DescribedPoly(kPolyHollowness, {{0, 0}, {20, 0}, {20, 20}}, {{5, 5}, {10, 5}, {10, 10}}); }, 22,
       {{0, 0}, {20, 0}, {20, 20}}, {{5, 5}, {10, 5}, {10, 10}}},
      {"nucleus/cell without its inner polygon yet", [] { return DescribedPoly(kPolyNcr1, {{0, 0}, {20, 0}, {9, 9}}); },
       29, {{0, 0}, {20, 0}, {9, 9}}},
      {"a one-polygon kind keeps no inner points",
       [] { return DescribedPoly(kPolyFreehand, {{0, 0}, {20, 0}, {9, 9}}, {{1, 1}}); }, 26,
       {{0, 0}, {20, 0}, {9, 9}}},
      {"three-point angle", [] { return DescribedAngle(Angle::kThreePoint, 3); }, 1, {{10, 10}, {30, 10}, {10, 40}}},
      {"four-point angle", [] { return DescribedAngle(Angle::kFourPoint, 4); }, 1,
       {{10, 10}, {30, 10}, {10, 40}, {40, 45}}},
      {"unfinished angle", [] { return DescribedAngle(Angle::kFourPoint, 3); }, -1, {}, {}, 0, false},
      {"CIRCLE1", [] { return DescribedCircle(kCircle1, {{10, 10}, {13, 14}}, {}, 0); }, 10, {{10, 10}}, {}, 5},
      {"CIRCLE2", [] { return DescribedCircle(kCircle2, {{0, 0}, {5, 0}}, {}, 0); }, 10, {{2.5, 0}}, {}, 2.5},
      {"CIRCLE3", [] { return DescribedCircle(kCircle3, {{0, 0}, {10, 10}, {20, 0}}, {}, 3); }, 10, {{10, 0}}, {}, 10},
      {"collinear CIRCLE3", [] { return DescribedCircle(kCircle3, {{0, 0}, {10, 0}, {20, 0}}, {}, 3); }, -1, {}, {}, 0,
       false},
      {"ARC: its three points", [] { return DescribedCircle(kCircleArc, {{0, 0}, {10, 10}, {20, 0}}, {}, 3); }, 11,
       {{0, 0}, {10, 10}, {20, 0}}},
      {"ARC after two clicks", [] { return DescribedCircle(kCircleArc, {{0, 0}, {10, 10}}, {}, 2); }, -1, {}, {}, 0,
       false},
      {"ANNULUS: centre and outer radius", [] { return DescribedCircle(kAnnulus, {{10, 10}, {20, 10}, {10, 30}}, {}, 3); },
       12, {{10, 10}}, {}, 20},
      {"ANNULUS3: centre cut to whole pixels",
       [] { return DescribedCircle(kAnnulus3, {{0, 0}, {3, 0}, {0, 3}}, {{10, 1}}, 4); }, 12, {{1, 1}}, {},
       annulus3Radius},
      {"ANNULUS3 after three clicks", [] { return DescribedCircle(kAnnulus3, {{0, 0}, {3, 0}, {0, 3}}, {}, 3); }, -1, {},
       {}, 0, false},
      {"TWOCIRCLE1: both centres and the second radius",
       [] { return DescribedCircle(kTwoCircle1, {{0, 0}, {5, 0}}, {{20, 0}, {20, 8}}, 4); }, 13, {{0, 0}, {20, 0}}, {},
       8},
      {"TWOCIRCLE1 with one circle", [] { return DescribedCircle(kTwoCircle1, {{0, 0}, {5, 0}}, {}, 2); }, -1, {}, {}, 0,
       false},
      {"circle hollowness",
       [] { return DescribedCircle(kCircleHollowness, {{0, 0}, {10, 10}, {20, 0}}, {{5, 0}, {10, 5}, {15, 0}}, 6); },
       21, {{10, 0}, {10, 0}}, {}, 5},
      {"PARALLEL2", [] { return DescribedLine2(kParallel2, 4); }, 8, FirstPointsOfLine2(4)},
      {"PARALLEL2 with three points", [] { return DescribedLine2(kParallel2, 3); }, -1, {}},
      {"VERTICAL4", [] { return DescribedLine2(kVertical4, 4); }, 9, FirstPointsOfLine2(4)},
      {"VERTICAL3", [] { return DescribedLine2(kVertical3, 4); }, 9, FirstPointsOfLine2(4)},
      {"PARALLEL4", [] { return DescribedLine2(kParallel4, 8); }, 14, FirstPointsOfLine2(8)},
      {"PARALLEL4 with four points", [] { return DescribedLine2(kParallel4, 4); }, -1, {}},
      {"PROFILEDEGREE", [] { return DescribedLine2(kProfileDegree, 4); }, 20, FirstPointsOfLine2(4)},
      {"FLATNESSRATIO", [] { return DescribedLine2(kFlatnessRatio, 4); }, 23, FirstPointsOfLine2(4)},
      {"PARALLEL3", [] { return DescribedLine2(kParallel3, 4); }, -1, {}},
      {"PARALLELANY", [] { return DescribedLine2(kParallelAny, 0); }, -1, {}},
      {"VERTICALANY", [] { return DescribedLine2(kVerticalAny, 0); }, -1, {}},
      {"text: its box", [] {
         auto t = std::make_unique<::Text>(QPoint(40, 30));
         // The second corner lies left of and above the first; the descriptor passes both on
         // unsorted.
         t->rect.right = 10, t->rect.bottom = 5;
         return t;
       }, 7, {{40, 30}, {10, 5}}},
      {"scale bar: the name alone", [] { return std::make_unique<Scalebar>(QPoint(50, 50)); }, -1, {}},
  };
  CLayer* layer = set_->AddLayer(nullptr);
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mobj* o = layer->AppendObject(c.make());
    o->name = u"Sample";
    // Replaces the selection, so index 0 is this case's object although the earlier ones stay on
    // the layer.
    set_->ViewState().SetSelection(o, false, false, false);
    set_->ViewState().descriptorIndex = 0;
    core::MobjDescriptor d;
    d.kind = 99, d.points = {{7, 7}}, d.name = "stale";  // what an earlier object left
    // 0 is the index that was found, not a sign of a usable shape: it is also returned when the
    // kind is -1.
    EXPECT_EQ(set_->GetSelectedDescriptor(d), 0);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.points, c.points);
    EXPECT_EQ(d.points2, c.points2);
    EXPECT_NEAR(d.radius, c.radius, 1e-9);
    // Either way the stale name must be gone. Unfinished angles and circles give no name, while a
    // line pair with too few points still does.
    EXPECT_EQ(d.name, c.named ? QString("Sample") : QString());
  }
}

// The answer is the index itself when it lies inside the selection, otherwise -1 with the
// descriptor cleared.
TEST_F(LayersTest, TheDescriptorIndexPicksAmongTheSelection) {
  CLayer* layer = set_->AddLayer(nullptr);
  Mobj* line = layer->AppendObject(DescribedRect(kLine, {10, 40}, {60, 45}));
  Mobj* point = AddPoint(layer, 3, 4);
  core::MobjDescriptor d;
  // Nothing selected: the descriptor is cleared, the index out of the selection.
  set_->ViewState().descriptorIndex = 0;
  d.kind = 2, d.points = {{1, 1}};
  EXPECT_EQ(set_->GetSelectedDescriptor(d), -1);
  EXPECT_EQ(d.kind, -1);
  EXPECT_TRUE(d.points.empty());
  set_->ViewState().SetSelection(line, false, false, false);
  set_->ViewState().SelectObject(point, false, true, false);
  ASSERT_EQ(set_->ViewState().selection.size(), 2u);
  // The selection holds the line and then the point, so kinds 2 and 0 show which one was taken; 2
  // and -1 are just past either end.
  const struct {
    int index, answer, kind;
  } cases[] = {{0, 0, 2}, {1, 1, 0}, {2, -1, -1}, {-1, -1, -1}};
  for (const auto& c : cases) {
    set_->ViewState().descriptorIndex = c.index;
    EXPECT_EQ(set_->GetSelectedDescriptor(d), c.answer) << c.index;
    EXPECT_EQ(d.kind, c.kind) << c.index;
  }
  // Without a current layer nothing is described.
  set_->ViewState().descriptorIndex = 0;
  EXPECT_EQ(set_->GetSelectedDescriptor(d), 0);
  // SetCurrentLayer(-1) would also empty the selection, which by itself already gives -1.
  set_->SetCurrentIndexSilently(-1);
  EXPECT_EQ(set_->GetSelectedDescriptor(d), -1);
  EXPECT_EQ(d.kind, -1);
}

}  // namespace
