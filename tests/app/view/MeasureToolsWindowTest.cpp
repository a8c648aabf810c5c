// The measurement tools in the shown main window: every Measurements entry draws its type with
// synthetic mouse input on a real view, the toolbar's drop-downs choose tools, Object Select drags,
// reshapes and nudges, the right button toggles and cancels, Delete and Ctrl+A, and unfinished
// objects are given up when windows close, switch or open.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/browse/Graph.h"
#include "app/core/CommandIds.h"
#include "app/core/MeasureToolState.h"
#include "app/imaging/ProfileDlg.h"
#include "app/view/ProfileSamples.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/frame/MainFrame.h"
#include "app/shell/AppHooks.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"

namespace measure_tools_window_test {
namespace {

using RectShape = class ::Rect;
using TextShape = class ::Text;

constexpr uint32_t kObjectSelect = 30864, kTrack = 30775;

class MeasureToolsWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ResetMeasureToolsForTest();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ResetMeasureToolsForTest();
  }
  static CLayerSet& SetOf(CScopeView* v) { return dynamic_cast<DocumentLayerSet*>(v->Document().Layers())->Set(); }
  static std::vector<Mobj*> Objects(CScopeView* v) {
    std::vector<Mobj*> out;
    CLayerSet& s = SetOf(v);
    for (int i = 0; i < s.LayerCount(); ++i)
      for (const auto& o : s.GetLayer(i)->Objects()) out.push_back(o.get());
    return out;
  }
  // Mouse input on the view with keys held.
  static void Send(CScopeView* v, QEvent::Type type, QPoint pixel, Qt::MouseButton b, Qt::KeyboardModifiers mods = {}) {
    QWidget* w = v->viewport();
    const QPoint p = ClientOf(v, pixel);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : b, held, mods);
    QApplication::sendEvent(w, &e);
  }
  static void Click(CScopeView* v, QPoint pixel, Qt::KeyboardModifiers mods = {}) {
    Send(v, QEvent::MouseMove, pixel, Qt::NoButton, mods);
    Send(v, QEvent::MouseButtonPress, pixel, Qt::LeftButton, mods);
    Send(v, QEvent::MouseButtonRelease, pixel, Qt::LeftButton, mods);
  }
  static void RightClick(CScopeView* v, QPoint pixel, Qt::KeyboardModifiers mods = {}) {
    Send(v, QEvent::MouseButtonPress, pixel, Qt::RightButton, mods);
    Send(v, QEvent::MouseButtonRelease, pixel, Qt::RightButton, mods);
  }
  // A drag through the points with the left button held.
  static void Drag(CScopeView* v, std::initializer_list<QPoint> pixels) {
    auto it = pixels.begin();
    Send(v, QEvent::MouseButtonPress, *it, Qt::LeftButton);
    for (++it; it != pixels.end(); ++it) Send(v, QEvent::MouseMove, *it, Qt::LeftButton);
    Send(v, QEvent::MouseButtonRelease, *(pixels.end() - 1), Qt::LeftButton);
  }
  static void Key(CScopeView* v, int key, Qt::KeyboardModifiers mods = {}, int count = 1) {
    QKeyEvent e(QEvent::KeyPress, key, mods, QString(), false, ushort(count));
    QApplication::sendEvent(v, &e);
  }
};

// The clicks (and endings) that draw each measurement type.
enum class Ending { kNone, kRight, kTwoPolygons, kDrag, kTwoDrags };
struct DrawRow {
  uint32_t id;
  int type;
  int clicks;
  Ending ending;
};
const DrawRow kDrawRows[] = {
    {30852, MT_POINT, 1, Ending::kNone},         {30851, MT_ANGLE3, 3, Ending::kNone},
    {30850, MT_ANGLE4, 4, Ending::kNone},        {31017, MT_LINE, 2, Ending::kNone},
    {31624, MT_RECT2, 2, Ending::kNone},         {31621, MT_ELLIPSE2P, 2, Ending::kNone},
    {31191, MT_POLY, 4, Ending::kRight},         {30932, MT_ARC, 3, Ending::kNone},
    {30928, MT_CIRCLE1, 2, Ending::kNone},       {30930, MT_CIRCLE2, 2, Ending::kNone},
    {30931, MT_CIRCLE3, 3, Ending::kNone},       {31589, MT_ANNULUS, 3, Ending::kNone},
    {31590, MT_ANNULUS3, 4, Ending::kNone},      {31020, MT_VLINE, 2, Ending::kNone},
    {31019, MT_HLINE, 2, Ending::kNone},         {31433, MT_TWOCIRCLE3, 6, Ending::kNone},
    {31434, MT_TWOCIRCLE1, 4, Ending::kNone},    {31442, MT_CURVE1, 0, Ending::kDrag},
    {31443, MT_CURVE2, 4, Ending::kRight},       {31474, MT_ARROW, 2, Ending::kNone},
    {31475, MT_LINE3P, 3, Ending::kNone},        {31515, MT_VLINE3P, 3, Ending::kNone},
    {31514, MT_HLINE3P, 3, Ending::kNone},       {30887, MT_LINEMULTI, 4, Ending::kRight},
    {31622, MT_ELLIPSE5P, 5, Ending::kNone},     {31626, MT_ELLIPSE3P, 3, Ending::kNone},
    {31623, MT_RECT3, 3, Ending::kNone},         {31192, MT_POLY2, 0, Ending::kDrag},
    {31571, MT_CIRCLEHOLLOWNESS, 6, Ending::kNone}, {31572, MT_POLYHOLLOWNESS, 4, Ending::kTwoPolygons},
    {31568, MT_NCR1, 4, Ending::kTwoPolygons},   {31581, MT_NCR2, 0, Ending::kTwoDrags},
    {30925, MT_PARALLEL2, 4, Ending::kNone},     {30924, MT_VERTICAL4, 4, Ending::kNone},
    {30934, MT_VERTICAL3, 3, Ending::kNone},     {30936, MT_PARALLEL4, 8, Ending::kNone},
    {31573, MT_PROFILEDEGREE, 4, Ending::kNone}, {31574, MT_FLATNESSRATIO, 4, Ending::kNone},
    {31660, MT_PARALLELANY, 4, Ending::kRight},  {31642, MT_PARALLEL3, 3, Ending::kNone},
    {31669, MT_VERTICALANY, 4, Ending::kRight},
};

// Points along a circle-friendly path inside a 200 x 150 image.
const QPoint kPath[] = {{40, 40}, {90, 30}, {120, 70}, {80, 110}, {45, 90}, {60, 60}, {150, 40}, {160, 120}};

TEST_F(MeasureToolsWindowTest, EveryMeasurementsEntryDrawsItsType) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  for (const DrawRow& r : kDrawRows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type);
    Command(r.id);
    ASSERT_EQ(g_currentToolKind, r.type);
    const size_t before = Objects(v).size();
    for (int k = 0; k < r.clicks; ++k) Click(v, kPath[k]);
    switch (r.ending) {
      case Ending::kRight: RightClick(v, kPath[r.clicks - 1]); break;
      case Ending::kTwoPolygons:
        RightClick(v, kPath[3]);
        for (QPoint p : {QPoint(70, 60), QPoint(80, 60), QPoint(80, 70), QPoint(72, 72)}) Click(v, p);
        RightClick(v, {72, 72});
        break;
      case Ending::kDrag:
        Drag(v, {{30, 30}, {60, 30}, {90, 40}, {100, 80}, {60, 100}});
        RightClick(v, {60, 100});
        break;
      case Ending::kTwoDrags:
        Drag(v, {{30, 30}, {110, 30}, {110, 110}, {30, 110}});
        RightClick(v, {30, 110});
        Drag(v, {{60, 60}, {80, 60}, {80, 80}, {60, 80}});
        RightClick(v, {60, 80});
        break;
      default: break;
    }
    const std::vector<Mobj*> all = Objects(v);
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back()->GetMeasureType(), r.type);
    EXPECT_TRUE(all.back()->complete);
    EXPECT_FALSE(all.back()->IsBeingEdited());
    EXPECT_TRUE(g_placementWindow.isNull());
  }
}

TEST_F(MeasureToolsWindowTest, TextLeftEmptyIsRemovedAndTypedTextStays) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  Command(30858);
  for (const char* typed : {"", "Nucleus"}) {
    OnModal([typed](QDialog* d) {
      d->findChild<QPlainTextEdit*>("1048")->setPlainText(typed);
      d->accept();
    });
    Click(v, {20, 20});
    Click(v, {80, 50});
    PumpEvents();
  }
  const std::vector<Mobj*> all = Objects(v);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(static_cast<TextShape*>(all[0])->text, u"Nucleus");
}

TEST_F(MeasureToolsWindowTest, CircleDropDownChoosesThreePointsAndDrawsOne) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  auto* button = frame_->MainToolBar()->findChild<QToolButton*>("cmd_30927");
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->menu(), nullptr);
  QAction* three = nullptr;
  for (QAction* a : button->menu()->actions())
    if (a->data().toUInt() == 30931) three = a;
  ASSERT_NE(three, nullptr);
  three->trigger();
  PumpEvents();
  EXPECT_EQ(g_currentToolKind, MT_CIRCLE3);
  for (QPoint p : {QPoint(50, 50), QPoint(70, 30), QPoint(90, 50)}) Click(v, p);
  const std::vector<Mobj*> all = Objects(v);
  ASSERT_EQ(all.size(), 1u);
  auto* c = dynamic_cast<Circle*>(all[0]);
  ASSERT_NE(c, nullptr);
  double r = 0;
  ASSERT_TRUE(c->GetRadius(r));
  EXPECT_NEAR(r, 20, 1e-9);
}

TEST_F(MeasureToolsWindowTest, RightButtonTogglesAndRemovesAnUnfinishedAngle) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  SetOf(v).AddLayer(nullptr);
  Command(30851);
  RightClick(v, {50, 50});
  EXPECT_EQ(g_currentToolKind, 1);
  RightClick(v, {50, 50});
  EXPECT_EQ(g_currentToolKind, MT_ANGLE3);
  Click(v, {20, 20});
  Click(v, {60, 20});
  ASSERT_EQ(Objects(v).size(), 1u);
  EXPECT_FALSE(g_placementWindow.isNull());
  RightClick(v, {60, 60});
  EXPECT_TRUE(Objects(v).empty());
  EXPECT_TRUE(g_placementWindow.isNull());
  EXPECT_EQ(g_currentToolKind, MT_ANGLE3);
  // Track's right click switches to Object Select.
  Command(kTrack);
  RightClick(v, {50, 50});
  EXPECT_EQ(v->ToolMode(), 2);
  EXPECT_EQ(g_currentToolKind, 1);
}

TEST_F(MeasureToolsWindowTest, PolygonToolVerticesAndKeys) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  Command(31191);
  // Two clicks at one point add one vertex.
  Click(v, {20, 20});
  Click(v, {60, 20});
  Click(v, {60, 20});
  Click(v, {60, 60});
  Click(v, {20, 60});
  RightClick(v, {20, 60});
  ASSERT_EQ(Objects(v).size(), 1u);
  auto* poly = static_cast<Poly*>(Objects(v)[0]);
  EXPECT_EQ(poly->points.size(), 4u);
  // Delete while drawing gives up the new polygon, never the selected one.
  SetOf(v).ViewState().SelectObject(poly, true, false, false);
  Click(v, {100, 100});
  Click(v, {120, 100});
  ASSERT_EQ(Objects(v).size(), 2u);
  Key(v, Qt::Key_Delete);
  ASSERT_EQ(Objects(v).size(), 1u);
  EXPECT_EQ(Objects(v)[0], poly);
  SetOf(v).ViewState().SelectObject(poly, true, false, false);
  // Ctrl-click on a vertex inserts one; Ctrl right click on a vertex removes it.
  Click(v, {60, 20}, Qt::ControlModifier);
  EXPECT_EQ(poly->points.size(), 5u);
  RightClick(v, {60, 60}, Qt::ControlModifier);
  EXPECT_EQ(poly->points.size(), 4u);
  // A curve needs three fixed vertices to survive the finishing right click.
  Command(31443);
  Click(v, {100, 20});
  Click(v, {140, 20});
  RightClick(v, {140, 20});
  EXPECT_EQ(Objects(v).size(), 1u);
}

TEST_F(MeasureToolsWindowTest, ObjectSelectDragsReshapesNudgesAndSelectsAll) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  Command(31017);
  Click(v, {20, 20});
  Click(v, {80, 20});
  Command(30928);
  Click(v, {120, 80});
  Click(v, {140, 80});
  ASSERT_EQ(Objects(v).size(), 2u);
  auto* line = static_cast<RectShape*>(Objects(v)[0]);
  auto* circle = static_cast<Circle*>(Objects(v)[1]);
  Command(kObjectSelect);
  // Dragging the line's body moves it; dragging its end reshapes it.
  Drag(v, {{50, 20}, {55, 30}, {60, 40}});
  EXPECT_EQ(line->P1(), QPoint(30, 40));
  Drag(v, {{90, 40}, {90, 60}});
  EXPECT_EQ(line->P2(), QPoint(90, 60));
  // Arrow keys with a repeat count of 3 move three pixels and drop the cached values.
  line->intensityCache.count = 5;
  Key(v, Qt::Key_Right, {}, 3);
  EXPECT_EQ(line->P1(), QPoint(33, 40));
  EXPECT_EQ(line->intensityCache.count, -1);
  // Ctrl+A selects all; a rubber band with Shift keeps what was selected.
  Key(v, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(SetOf(v).ViewState().selection.size(), 2u);
  Click(v, {190, 140});
  EXPECT_TRUE(SetOf(v).ViewState().selection.empty());
  Drag(v, {{100, 60}, {160, 100}});
  ASSERT_EQ(SetOf(v).ViewState().selection.size(), 1u);
  EXPECT_EQ(SetOf(v).ViewState().selection[0], circle);
  Send(v, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::ShiftModifier);
  Send(v, QEvent::MouseMove, {110, 70}, Qt::LeftButton, Qt::ShiftModifier);
  Send(v, QEvent::MouseButtonRelease, {110, 70}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(SetOf(v).ViewState().selection.size(), 2u);
  // Delete removes the selection.
  Key(v, Qt::Key_Delete);
  EXPECT_TRUE(Objects(v).empty());
}

TEST_F(MeasureToolsWindowTest, ObjectSelectChoosesWhatTheProfileShows) {
  // Red counts the columns, green the rows.
  PackedDib* image = PackedDib::Create(200, 150, 24);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) image->Row(y)[3 * x + 2] = uint8_t(x), image->Row(y)[3 * x + 1] = uint8_t(y);
  CScopeView* v = ImageWindow(image);
  ASSERT_TRUE(v);
  Command(31017);  // a line along row 20
  Click(v, {20, 20});
  Click(v, {80, 20});
  Command(31443);  // a curve down column 150, then along row 130
  for (QPoint p : {QPoint(150, 30), QPoint(150, 80), QPoint(150, 130), QPoint(170, 130)}) Click(v, p);
  RightClick(v, {170, 130});
  Command(30928);  // a circle: no profile object
  Click(v, {100, 100});
  Click(v, {110, 100});
  ASSERT_EQ(Objects(v).size(), 3u);
  Command(kObjectSelect);
  Command(cmd::kProfileDialog);
  CProfileDlg* dlg = CProfileDlg::Instance();
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(dlg->BoundView(), v);
  const auto shown = [dlg] {
    std::vector<GraphSample> chart;
    int maximum = 0;
    QPoint positions;
    dlg->Chart()->GetSamples(chart, maximum, positions);
    return chart;
  };
  // The line: columns 20 to 79 of row 20.
  Click(v, {50, 20});
  ASSERT_TRUE(IsProfileObjectSelected(v));
  std::vector<GraphSample> chart = shown();
  ASSERT_EQ(chart.size(), 60u);
  EXPECT_EQ(chart.front().red, 20);
  EXPECT_EQ(chart.back().red, 79);
  EXPECT_EQ(chart[30].green, 20);
  // The curve: rows 30 to 129 of column 150, then columns 150 to 169 of row 130.
  Click(v, {150, 100});
  ASSERT_TRUE(IsProfileObjectSelected(v));
  chart = shown();
  ASSERT_EQ(chart.size(), 120u);
  EXPECT_EQ(chart.front().red, 150);
  EXPECT_EQ(chart.front().green, 30);
  EXPECT_EQ(chart[99].green, 129);
  EXPECT_EQ(chart.back().red, 169);
  EXPECT_EQ(chart.back().green, 130);
  // The circle, and the three together, are no profile objects: the chart keeps the curve.
  Click(v, {110, 100});
  ASSERT_EQ(SetOf(v).ViewState().selection.size(), 1u);
  EXPECT_FALSE(IsProfileObjectSelected(v));
  Key(v, Qt::Key_A, Qt::ControlModifier);
  EXPECT_FALSE(IsProfileObjectSelected(v));
  EXPECT_EQ(shown().size(), 120u);
  // The line again, alone.
  Click(v, {190, 140});
  Click(v, {50, 20});
  EXPECT_EQ(shown().size(), 60u);
  dlg->reject();
}

TEST_F(MeasureToolsWindowTest, OutsideClicksBeepAndUnfinishedObjectsGoWithTheirWindow) {
  CScopeView* v = ImageWindow(PackedDib::Create(100, 80, 24));
  ASSERT_TRUE(v);
  Command(30931);
  Click(v, {150, 60});  // right of the image
  EXPECT_TRUE(Objects(v).empty());
  Click(v, {20, 20});
  Click(v, {40, 20});
  ASSERT_EQ(Objects(v).size(), 1u);
  ASSERT_FALSE(g_placementWindow.isNull());
  // A new window cancels the unfinished circle.
  CScopeView* w = ImageWindow(PackedDib::Create(100, 80, 24));
  ASSERT_TRUE(w);
  EXPECT_TRUE(Objects(v).empty());
  EXPECT_TRUE(g_placementWindow.isNull());
  // One left unfinished in a window that closes leaves no tool pointing at it.
  Command(30931);
  Click(w, {20, 20});
  Click(w, {40, 20});
  ASSERT_FALSE(g_placementWindow.isNull());
  CloseAllFrames(frame_.get());
  PumpEvents();
  EXPECT_TRUE(g_placementWindow.isNull());
  EXPECT_EQ(GetCurrentMeasureTool()->object, nullptr);
}

TEST_F(MeasureToolsWindowTest, ResettingTheMeasurementPanesLeavesTheToolAndItsUnfinishedObject) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  Command(30931);
  ASSERT_EQ(g_currentToolKind, MT_CIRCLE3);
  Click(v, {50, 50});
  Click(v, {70, 30});
  ASSERT_EQ(Objects(v).size(), 1u);
  ASSERT_FALSE(g_placementWindow.isNull());
  ResetActiveMeasurementPanes();
  EXPECT_TRUE(Objects(v).empty());
  EXPECT_EQ(g_currentToolKind, 1);
  EXPECT_TRUE(g_placementWindow.isNull());
  EXPECT_EQ(PreviousMeasureType(), MT_CIRCLE3);
  // With Object Select current it stays.
  ResetActiveMeasurementPanes();
  EXPECT_EQ(g_currentToolKind, 1);
}

TEST(MeasureToolsShots, EveryClassDrawnWithHandlesAndADropDownOpen) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-tools-shot", dir.path()}, 90000), 0);
  const QImage shot = QImage(dir.filePath("measure-tools.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 1000);
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}

}  // namespace
}  // namespace measure_tools_window_test

namespace {

// Mouse input of the screenshot child on an image pixel of the view.
void ToolsShotMouse(CScopeView* v, QEvent::Type type, QPoint pixel, Qt::MouseButton b) {
  QWidget* w = v->viewport();
  const QPoint p = v->GetImageRect().topLeft() - v->ScrollPosition() +
                   QPoint(pixel.x() * v->ZoomNum() / v->ZoomDen(), pixel.y() * v->ZoomNum() / v->ZoomDen());
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
  QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : b, held, {});
  QApplication::sendEvent(w, &e);
}

void ToolsShotCommand(uint32_t id) {
  ui::Post(g_mainFrame.data(), msg::kCommand, id);
  PumpEvents();
}

}  // namespace

// Child of the screenshot test, under a virtual X screen: one object of every class drawn on an
// image through its Measurements entry with synthetic clicks (the text and the scale bar through
// their dialogs), the line selected by Object Select with its handles, the toolbar's circle
// drop-down open; the screen saved into the folder.
int RunToolsShotChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  frame->resize(1200, 860);
  PackedDib* image = PackedDib::Create(640, 480, 24);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      p[0] = uint8_t(90 + x / 8), p[1] = uint8_t(100 + y / 8), p[2] = 120;
    }
  CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*tools");
  if (!v) return 3;
  v->SetZoomRatio(1, 1);
  for (int i = 0; i < 5; ++i) PumpEvents();
  struct Row {
    uint32_t id;
    std::vector<QPoint> clicks;
    bool right;
  };
  const Row rows[] = {
      {30852, {{70, 60}}, false},                                          // point
      {31017, {{20, 20}, {130, 90}}, false},                               // line
      {31624, {{20, 20}, {130, 90}}, false},                               // rectangle
      {31621, {{20, 20}, {130, 90}}, false},                               // ellipse
      {30851, {{20, 90}, {70, 20}, {130, 90}}, false},                     // angle
      {30850, {{20, 20}, {130, 40}, {20, 90}, {130, 60}}, false},          // four-point angle
      {30931, {{40, 60}, {80, 20}, {120, 60}}, false},                     // circle through three points
      {31589, {{80, 60}, {130, 60}, {110, 60}}, false},                    // annulus
      {30925, {{20, 20}, {130, 30}, {20, 80}, {130, 90}}, false},          // two parallels
      {30934, {{20, 30}, {130, 30}, {70, 100}}, false},                    // perpendicular
      {31191, {{20, 20}, {130, 30}, {110, 100}, {30, 90}}, true},          // polygon
      {31443, {{20, 90}, {60, 20}, {100, 90}, {140, 20}}, true},           // curve
      {31623, {{20, 40}, {100, 20}, {120, 80}}, false},                    // turned rectangle
  };
  int cell = 0;
  for (const Row& r : rows) {
    const QPoint origin((cell % 4) * 160, (cell / 4) * 120);
    ++cell;
    ToolsShotCommand(r.id);
    for (const QPoint& c : r.clicks) {
      ToolsShotMouse(v, QEvent::MouseMove, origin + c, Qt::NoButton);
      ToolsShotMouse(v, QEvent::MouseButtonPress, origin + c, Qt::LeftButton);
      ToolsShotMouse(v, QEvent::MouseButtonRelease, origin + c, Qt::LeftButton);
    }
    if (r.right) {
      ToolsShotMouse(v, QEvent::MouseButtonPress, origin + r.clicks.back(), Qt::RightButton);
      ToolsShotMouse(v, QEvent::MouseButtonRelease, origin + r.clicks.back(), Qt::RightButton);
    }
  }
  // The text through its dialog, the scale bar through its pixel dialog.
  ToolsShotCommand(30858);
  OnModal([](QDialog* d) {
    d->findChild<QPlainTextEdit*>("1048")->setPlainText("Nucleus\nsecond line");
    d->accept();
  });
  const QPoint textAt((cell % 4) * 160, (cell / 4) * 120);
  for (const QPoint& c : {textAt + QPoint(20, 20), textAt + QPoint(140, 100)}) {
    ToolsShotMouse(v, QEvent::MouseMove, c, Qt::NoButton);
    ToolsShotMouse(v, QEvent::MouseButtonPress, c, Qt::LeftButton);
    ToolsShotMouse(v, QEvent::MouseButtonRelease, c, Qt::LeftButton);
  }
  PumpEvents();
  OnModal([](QDialog* d) {
    if (auto* edit = d->findChild<QLineEdit*>("1039")) edit->setText("120");
    d->accept();
  });
  ToolsShotCommand(31439);
  CLayerSet& set = dynamic_cast<DocumentLayerSet*>(v->Document().Layers())->Set();
  size_t objects = 0;
  for (int i = 0; i < set.LayerCount(); ++i) objects += set.GetLayer(i)->Objects().size();
  if (objects != std::size(rows) + 2) return 4;
  // Object Select takes the line with its handles.
  ToolsShotCommand(30864);
  ToolsShotMouse(v, QEvent::MouseMove, {160 + 75, 55}, Qt::NoButton);
  ToolsShotMouse(v, QEvent::MouseButtonPress, {160 + 75, 55}, Qt::LeftButton);
  ToolsShotMouse(v, QEvent::MouseButtonRelease, {160 + 75, 55}, Qt::LeftButton);
  if (set.ViewState().selection.size() != 1) return 5;
  auto* button = frame->MainToolBar()->findChild<QToolButton*>("cmd_30927");
  if (!button || !button->menu()) return 6;
  button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!button->menu()->isVisible()) return 7;
  const int rc = QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/measure-tools.png") ? 0 : 8;
  button->menu()->hide();
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  return rc;
}
