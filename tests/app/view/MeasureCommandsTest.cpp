// Scale Bar, the Z-order and selection commands and the mouse marker of an image window over a
// stand-in measurement layer set.
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/frame/Globals.h"
#include "app/core/PackedDib.h"
#include "app/shell/AppCommands.h"
#include "tests/app/view/ModuleFakes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "tests/app/MainWindowFixture.h"

namespace {

class MeasureCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    fakes::Layers& s = *layerFake_;
    s.imageRectEmpty = [this](const CScopeView*) { return !layerSet_; };
    s.layerCount = [this](const CScopeView*) { return layers_; };
    s.hasCurrentLayer = [this](const CScopeView*) { return current_ >= 0; };
    s.addLayer = [this](CScopeView*) { current_ = layers_++; };
    s.setCurrentLayer = [this](CScopeView*, int i) { current_ = i; };
    s.toolMouse = [this](CScopeView*, int event, QPoint p, Qt::KeyboardModifiers) { mouse_.push_back({event, p}); };
    s.objectCount = [this](const CScopeView*) { return objects_; };
    s.addScaleBar = [this](CScopeView*, double x, double y) {
      bars_.push_back({x, y});
      ++objects_;
      return answer_;
    };
    s.orderSelected = [this](CScopeView*, int order) { orders_.push_back(order); };
    s.currentLayerObjectCount = [this](const CScopeView*) { return current_ >= 0 ? layerObjects_ : 0; };
    s.selectAllObjects = [this](CScopeView*) { ++selectAlls_; };
    s.deselectObjects = [this](CScopeView*) { ++deselects_; };
  }
  static CScopeView* Window(int w, int h) {
    PackedDib* d = PackedDib::Create(w, h, 24);
    std::memset(d->Bits(), 0, d->PixelBytes());
    return ImageWindow(d);
  }

  fakes::ProvidedLayers layerFake_;
  bool layerSet_ = false, answer_ = true;
  int layers_ = 0, objects_ = 0, current_ = -1, layerObjects_ = 0, selectAlls_ = 0, deselects_ = 0;
  std::vector<std::pair<int, QPoint>> mouse_;
  std::vector<std::pair<double, double>> bars_;
  std::vector<int> orders_;
};

TEST_F(MeasureCommandsTest, ScaleBarGoesToTheMiddleOfTheWindowThenObjectSelect) {
  CScopeView* v = Window(400, 300);
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 2);
  PumpEvents();
  EXPECT_FALSE(State(31439).enabled);  // no layer set
  Command(31439);
  EXPECT_TRUE(bars_.empty());

  layerSet_ = true;
  answer_ = false;  // cancelled: the tool stays
  ASSERT_TRUE(State(31439).enabled);
  Command(31439);
  ASSERT_EQ(bars_.size(), 1u);
  EXPECT_EQ(v->ToolMode(), 0);

  answer_ = true;
  layers_ = 1;
  Command(31439);
  ASSERT_EQ(bars_.size(), 2u);
  // The image fits the window at half size: its middle is the window's.
  EXPECT_NEAR(bars_[1].first, 200, 1);
  EXPECT_NEAR(bars_[1].second, 150, 1);
  EXPECT_EQ(v->ToolMode(), 2);
  EXPECT_EQ(g_currentToolKind, 1);
}

TEST_F(MeasureCommandsTest, ZOrderNeedsACurrentLayerWithObjects) {
  ASSERT_TRUE(Window(100, 80));
  layerSet_ = true;
  for (uint32_t id : {30950u, 30951u, 30952u, 30953u}) EXPECT_FALSE(State(id).enabled);
  layers_ = 1, current_ = 0;
  Command(30950);
  EXPECT_TRUE(orders_.empty());  // an empty layer
  objects_ = 2;
  for (uint32_t id : {30950u, 30951u, 30952u, 30953u}) {
    EXPECT_TRUE(State(id).enabled);
    Command(id);
  }
  EXPECT_EQ(orders_, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace

namespace {

TEST_F(MeasureCommandsTest, ClicksOfAMeasurementToolReachItInALayer) {
  CScopeView* v = Window(200, 100);
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  PumpEvents();
  layerSet_ = true;
  Command(31017);  // Line > Arbitrary
  ASSERT_EQ(v->ToolMode(), 2);
  ASSERT_EQ(g_currentToolKind, 5);
  const QPoint a = v->GetImageRect().topLeft() - v->ScrollPosition() + QPoint(20, 30), b = a + QPoint(40, 10);
  // No layer yet: one is made for the line, then the tool gets the press, the move, the release.
  QTest::mousePress(v->viewport(), Qt::LeftButton, {}, a);
  QMouseEvent move(QEvent::MouseMove, QPointF(b), QPointF(v->viewport()->mapToGlobal(b)), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(v->viewport(), &move);
  QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, b);
  EXPECT_EQ(layers_, 1);
  EXPECT_EQ(current_, 0);
  ASSERT_EQ(mouse_.size(), 3u);
  EXPECT_EQ(mouse_[0], std::make_pair(0, a));
  EXPECT_EQ(mouse_[1], std::make_pair(1, b));
  EXPECT_EQ(mouse_[2], std::make_pair(2, b));
  mouse_.clear();
  QTest::mousePress(v->viewport(), Qt::RightButton, {}, b);
  QTest::mouseRelease(v->viewport(), Qt::RightButton, {}, b);
  ASSERT_EQ(mouse_.size(), 2u);
  EXPECT_EQ(mouse_[0].first, 3);
  EXPECT_EQ(mouse_[1].first, 4);

  // Layers but none current: layer 0 becomes current; no layer is added.
  layers_ = 3, current_ = -1;
  mouse_.clear();
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, a);
  EXPECT_EQ(layers_, 3);
  EXPECT_EQ(current_, 0);
  EXPECT_FALSE(mouse_.empty());
  // Without a current layer a right click goes back to Track.
  current_ = -1;
  QTest::mouseClick(v->viewport(), Qt::RightButton, {}, a);
  EXPECT_EQ(v->ToolMode(), 0);
  // In Track it switches to Object Select with layer 0 current, which needs a layer.
  g_currentToolKind = 5;
  QTest::mouseClick(v->viewport(), Qt::RightButton, {}, a);
  EXPECT_EQ(v->ToolMode(), 2);
  EXPECT_EQ(g_currentToolKind, 1);
  EXPECT_EQ(current_, 0);
  Command(30775);
  layers_ = 0, current_ = -1, g_currentToolKind = 5;
  QTest::mouseClick(v->viewport(), Qt::RightButton, {}, a);
  EXPECT_EQ(v->ToolMode(), 0);
  EXPECT_EQ(g_currentToolKind, 5);
}

// Select All and Select None work on the current layer's objects when there is a current layer,
// else on the selection rectangle; Image Select leaves the current layer.
TEST_F(MeasureCommandsTest, SelectAllAndNoneTakeTheCurrentLayersObjects) {
  CScopeView* v = Window(60, 40);
  ASSERT_TRUE(v);
  constexpr uint32_t kAll = 30778, kNone = 30777, kImageSelect = 30774;
  // No current layer: the whole image, then nothing.
  EXPECT_TRUE(State(kAll).enabled);
  EXPECT_FALSE(State(kNone).enabled);
  Command(kAll);
  EXPECT_EQ(v->GetSelectionRect(), QRect(0, 0, 60, 40));
  EXPECT_TRUE(State(kNone).enabled);
  Command(kNone);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_EQ(selectAlls_ + deselects_, 0);

  // A current layer without objects: both disabled and Select All does nothing.
  layers_ = 1, current_ = 0;
  Command(kAll);
  EXPECT_FALSE(State(kAll).enabled);
  EXPECT_FALSE(State(kNone).enabled);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_EQ(selectAlls_, 0);

  // With objects: the layer's objects are selected and deselected, no rectangle is made.
  layerObjects_ = 3;
  EXPECT_TRUE(State(kAll).enabled);
  EXPECT_TRUE(State(kNone).enabled);
  Command(kAll);
  EXPECT_EQ(selectAlls_, 1);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  Command(kNone);
  EXPECT_EQ(deselects_, 1);

  Command(kImageSelect);
  EXPECT_EQ(v->ToolMode(), 1);
  EXPECT_EQ(current_, -1);
  // The astronomy edition has no layers: the rectangle again.
  Env().astronomy = true;
  current_ = 0;
  Command(kAll);
  EXPECT_EQ(selectAlls_, 1);
  EXPECT_EQ(v->GetSelectionRect(), QRect(0, 0, 60, 40));
}

// In Measure mode the mouse-position marker follows the mouse by repainting: lines across the
// window through the point (style 0) or at that distance either side (1..5), inverting the
// image; a tool change takes it away.
TEST_F(MeasureCommandsTest, MouseMarkerFollowsTheMouseInMeasureMode) {
  CScopeView* v = Window(200, 100);  // black
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  PumpEvents();
  layerSet_ = true;
  const QPoint o = v->GetImageRect().topLeft() - v->ScrollPosition();
  const QPoint at = o + QPoint(50, 40);
  auto hover = [v](QPoint p) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(v->viewport()->mapToGlobal(p)), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(v->viewport(), &e);
  };
  const struct {
    int style;
    std::vector<int> lines;  // offsets of the marker lines from the point
  } cases[] = {{-1, {}}, {0, {0}}, {2, {-2, 2}}, {5, {-5, 5}}};
  for (const auto& c : cases) {
    Env().mouseMarker = c.style;
    Command(31017);  // Line > Arbitrary
    ASSERT_EQ(v->ToolMode(), 2);
    hover(at);
    const QImage shown = v->Render();
    for (int d = -6; d <= 6; ++d) {
      const bool line = std::find(c.lines.begin(), c.lines.end(), d) != c.lines.end();
      // A column below the point and a row right of it, away from where the lines cross.
      EXPECT_EQ(shown.pixel(at + QPoint(d, 30)) == qRgb(255, 255, 255), line) << c.style << " " << d;
      EXPECT_EQ(shown.pixel(at + QPoint(30, d)) == qRgb(255, 255, 255), line) << c.style << " " << d;
    }
    Command(30775);  // Track: the marker goes
    const QImage after = v->Render();
    EXPECT_EQ(after.pixel(at + QPoint(c.lines.empty() ? 0 : c.lines.back(), 30)), qRgb(0, 0, 0)) << c.style;
  }
  Env().mouseMarker = -1;
}

// While a measurement tool places an object the grey region leaves it the clicks.
TEST_F(MeasureCommandsTest, PlacingAnObjectKeepsTheGreyRegionOutOfTheWay) {
  CScopeView* v = Window(90, 60);
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 1);
  PumpEvents();
  layerSet_ = true;
  v->OnGreyCalibration();
  ASSERT_TRUE(v->GreyCalibrationOn());
  Command(31017);  // Line > Arbitrary
  const QPoint inside = v->GetImageRect().topLeft() - v->ScrollPosition() + QPoint(45, 30);  // the grey region
  for (bool placing : {false, true}) {
    g_placementWindow = placing ? v : nullptr;
    mouse_.clear();
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, inside);
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_EQ(!mouse_.empty(), placing);
  }
  g_placementWindow = nullptr;
}

}  // namespace
