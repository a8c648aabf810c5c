// Scale Bar and the Z-order commands of an image window over a stand-in measurement layer set.
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/frame/Globals.h"
#include "app/imaging/PackedDib.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/view/LayerSetSeams.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Message.h"
#include "tests/app/MainWindowFixture.h"

namespace {

class MeasureCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    LayerSetSeams& s = TheLayerSetSeams();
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
  }
  void TearDown() override {
    TheLayerSetSeams() = {};
    MainWindowTest::TearDown();
  }
  static CScopeView* Window(int w, int h) {
    PackedDib* d = PackedDib::Create(w, h, 24);
    std::memset(d->Bits(), 0, d->PixelBytes());
    return ImageWindow(d);
  }

  bool layerSet_ = false, answer_ = true;
  int layers_ = 0, objects_ = 0, current_ = -1;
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

}  // namespace
