// The view's layer menu over a stand-in layer set, zoom steps, wheel, middle button and pinch,
// scroll steps, the ruler origin, the image caches and the custom measurement entries, on real
// image windows.
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "app/measure/settings/Definitions.h"
#include "app/core/CaptureSizes.h"
#include "app/core/ViewExtension.h"
#include "app/view/ViewLayers.h"
#include "tests/app/view/ImageCommandsFixture.h"
#include "tests/app/view/ModuleFakes.h"

using namespace image_commands_test;

namespace {

class ViewLayerZoomTest : public ImageCommandsTest {
 protected:
  void TearDown() override {
    TheCustomMeasureTool() = CustomMeasureTool();
    measureTypeList.reset();
    g_currentToolKind = 0;
    ImageCommandsTest::TearDown();
  }
  // A still window larger than its view at 1:1.
  CScopeView* Big() {
    CScopeView* v = Window(Patterned(24, 1600, 1200));
    v->SetZoomRatio(1, 1);
    return v;
  }
  static void Wheel(CScopeView* v, int delta, Qt::KeyboardModifiers mods) {
    const QPointF at(v->viewport()->width() / 2, v->viewport()->height() / 2);
    QWheelEvent e(at, v->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &e);
  }
};

bool State(CScopeView* v, uint32_t id, bool* checked = nullptr) {
  bool enabled = false, on = false;
  EXPECT_TRUE(UpdateLayerZoomCommand(v, id, enabled, on)) << id;
  if (checked) *checked = on;
  return enabled;
}

}  // namespace

TEST(ViewLayerRules, CombineAndUncombineFollowTheGroupsOfTheSelection) {
  // Objects 1 and 2 form group 0 (unlinked), object 5 forms group 1 whose link is set.
  auto sel = [](bool current, std::vector<LayerObjectRef> s) {
    LayerSelection l;
    l.hasCurrentLayer = current;
    l.selected = std::move(s);
    l.groups = {{true, {2, 1}}, {false, {5}}};
    return l;
  };
  struct Case {
    const char* what;
    LayerSelection s;
    bool combine, uncombine;
  } cases[] = {
      {"two free objects", sel(true, {{3, -1}, {4, -1}}), true, false},
      {"no current layer", sel(false, {{3, -1}, {4, -1}}), false, false},
      {"one object", sel(true, {{3, -1}}), false, false},
      {"a grouped object among them", sel(true, {{3, -1}, {1, 0}}), false, false},
      {"the whole group", sel(true, {{2, 0}, {1, 0}}), false, true},
      {"the whole group and one more", sel(true, {{1, 0}, {2, 0}, {3, -1}}), false, false},
      {"part of the group", sel(true, {{1, 0}}), false, false},
      {"a linked group", sel(true, {{5, 1}}), false, false},
      {"nothing", sel(true, {}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanCombineSelection(c.s), c.combine) << c.what;
    EXPECT_EQ(CanUncombineSelection(c.s), c.uncombine) << c.what;
  }
}

TEST_F(ViewLayerZoomTest, LayerCommandsForwardToTheLayerSetUnderTheirRules) {
  CScopeView* v = Window(Patterned(24));
  {
    // Without a layer set nothing is enabled: New and Import wait for the measurement layers.
    std::shared_ptr<core::MeasurementLayers> module = EnvRegistry()->Take<core::MeasurementLayers>();
    for (uint32_t id : {31105u, 31104u, 31106u, 30503u, 31579u, 31580u, 31588u, 30505u, 31587u})
      EXPECT_FALSE(State(v, id)) << id;
    if (module) EnvRegistry()->Provide(std::move(module));
  }

  int layers = 1, objects = 0;
  LayerSelection selection;
  std::vector<LayerAction> runs;
  fakes::ProvidedLayers layerSet;
  layerSet->layerCount = [&](const CScopeView*) { return layers; };
  layerSet->objectCount = [&](const CScopeView*) { return objects; };
  layerSet->selection = [&](const CScopeView*) { return selection; };
  layerSet->run = [&](CScopeView* view, LayerAction a) {
    EXPECT_EQ(view, v);
    runs.push_back(a);
  };
  for (uint32_t id : {31105u, 31104u, 31106u}) EXPECT_TRUE(State(v, id)) << id;
  EXPECT_FALSE(State(v, 30503));  // no current layer
  EXPECT_FALSE(State(v, 31588));  // no objects
  selection.hasCurrentLayer = true;
  objects = 2;
  EXPECT_TRUE(State(v, 30503));
  EXPECT_TRUE(State(v, 31588));
  // (Export and Import ask for their file first: the measurement window tests drive them.)
  for (uint32_t id : {31105u, 31104u, 31106u, 30505u, 30503u}) ASSERT_TRUE(OnLayerZoomCommand(v, id));
  const std::vector<LayerAction> expected = {LayerAction::kRemove, LayerAction::kShowHide, LayerAction::kCurrent,
                                             LayerAction::kNew, LayerAction::kRename};
  EXPECT_EQ(runs, expected);
  // Uncombine is refused for a whole group plus one object, and runs for the group alone.
  selection.selected = {{1, 0}, {2, 0}, {3, -1}};
  selection.groups = {{true, {1, 2}}};
  runs.clear();
  EXPECT_FALSE(State(v, 31580));
  ASSERT_TRUE(OnLayerZoomCommand(v, 31580));
  EXPECT_TRUE(runs.empty());
  selection.selected.pop_back();
  EXPECT_TRUE(State(v, 31580));
  ASSERT_TRUE(OnLayerZoomCommand(v, 31580));
  EXPECT_EQ(runs, std::vector<LayerAction>{LayerAction::kUncombine});
  // No layers: the dialogs stay closed.
  layers = 0;
  runs.clear();
  ASSERT_TRUE(OnLayerZoomCommand(v, 31105));
  EXPECT_TRUE(runs.empty());
}

TEST_F(ViewLayerZoomTest, ZoomStepsKeepTheCentreAndStopAtTheTableEnds) {
  CScopeView* v = Big();
  v->horizontalScrollBar()->setValue(300);
  v->verticalScrollBar()->setValue(200);
  QPoint before;
  ASSERT_TRUE(v->GetZoomAnchor(before));
  ASSERT_TRUE(OnLayerZoomCommand(v, 30981));
  EXPECT_EQ(v->ZoomNum() * 2, v->ZoomDen() * 3);  // 1:1 -> 3:2
  QPoint after;
  ASSERT_TRUE(v->GetZoomAnchor(after));
  EXPECT_LE(std::abs(after.x() - before.x()), 1);
  EXPECT_LE(std::abs(after.y() - before.y()), 1);

  // At the largest entry zoom in does nothing and does not scroll.
  v->SetZoomRatio(16, 1);
  v->horizontalScrollBar()->setValue(5000);
  const QPoint scroll = v->ScrollPosition();
  ASSERT_TRUE(OnLayerZoomCommand(v, 30981));
  EXPECT_EQ(v->ZoomNum(), 16);
  EXPECT_EQ(v->ZoomDen(), 1);
  EXPECT_EQ(v->ScrollPosition(), scroll);
  v->SetZoomRatio(1, 20);
  ASSERT_TRUE(OnLayerZoomCommand(v, 30982));
  EXPECT_EQ(v->ZoomNum() * 20, v->ZoomDen());
}

TEST_F(ViewLayerZoomTest, WheelScrollsOrZoomsBySettingAndCtrl) {
  CScopeView* v = Big();
  struct Case {
    int ctrlZoom;
    Qt::KeyboardModifiers mods;
    int delta;
    bool zooms;
  } cases[] = {{1, Qt::NoModifier, -120, false},
               {1, Qt::ControlModifier, 120, true},
               {1, Qt::ControlModifier, -120, true},
               {0, Qt::NoModifier, 120, true},
               {0, Qt::NoModifier, 0, false}};
  for (const Case& c : cases) {
    profile_.profile->WriteInt("Settings", "CtrlZoom", c.ctrlZoom);
    v->SetZoomRatio(1, 1);
    v->verticalScrollBar()->setValue(100);
    Wheel(v, c.delta, c.mods);
    const bool zoomed = v->ZoomNum() != v->ZoomDen();
    EXPECT_EQ(zoomed, c.zooms) << c.ctrlZoom << " " << c.delta;
    if (zoomed) {
      EXPECT_EQ(v->ZoomNum() > v->ZoomDen(), c.delta > 0);
    }
    // The default handling scrolls (down for a negative delta).
    if (!c.zooms && c.delta) {
      EXPECT_GT(v->verticalScrollBar()->value(), 100);
    }
  }
}

TEST_F(ViewLayerZoomTest, PinchStepsByTheScreenHeightAndMiddleButtonZooms) {
  EXPECT_EQ(PinchZoomStep(49, 1000), 0);
  EXPECT_EQ(PinchZoomStep(50, 1000), 10);
  EXPECT_EQ(PinchZoomStep(-120, 1000), -20);
  EXPECT_EQ(PinchZoomStep(100, 0), 0);
  EXPECT_EQ(ZoomPercentOf(3, 2), 150);
  EXPECT_EQ(ZoomPercentOf(1, 0), 100);

  CScopeView* v = Big();
  const int h = v->screen()->geometry().height();
  // Under 5 % of the screen height: nothing; the begin event is never handled.
  EXPECT_FALSE(OnGestureZoom(v, h / 20 - 1, false));
  EXPECT_FALSE(OnGestureZoom(v, h, true));
  EXPECT_EQ(v->ZoomNum(), v->ZoomDen());
  ASSERT_TRUE(OnGestureZoom(v, h / 10 + 1, false));
  EXPECT_EQ(v->ZoomNum() * 100, v->ZoomDen() * 120);
  EXPECT_FALSE(OnGesturePan(v, QPoint(5, 5), QPoint(5, 5)));
  v->horizontalScrollBar()->setValue(100);
  ASSERT_TRUE(OnGesturePan(v, QPoint(50, 50), QPoint(30, 50)));
  EXPECT_EQ(v->horizontalScrollBar()->value(), 120);

  // Middle button: 100 % with Shift, fit without a modifier.
  QTest::mouseClick(v->viewport(), Qt::MiddleButton, Qt::ShiftModifier, QPoint(10, 10));
  EXPECT_EQ(v->ZoomNum(), v->ZoomDen());
  QTest::mouseClick(v->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_LT(v->ZoomNum() * 100, v->ZoomDen() * 100);

  // A live view without a frame yet: Shift and the middle button do nothing.
  CScopeView live(nullptr, kLive);
  live.resize(300, 200);
  ResetCaptureSizes();
  live.SetLiveZoom(1, 2, true);
  ResetCaptureSizes();
  g_captureSizes.zoomNumerator = 2;
  QTest::mouseClick(live.viewport(), Qt::MiddleButton, Qt::ShiftModifier, QPoint(10, 10));
  EXPECT_EQ(live.ZoomNum(), 2);
  UpdatePreviewSizes(64, 48, 1, 1);
  QTest::mouseClick(live.viewport(), Qt::MiddleButton, Qt::ShiftModifier, QPoint(10, 10));
  EXPECT_EQ(live.ZoomNum(), live.ZoomDen());
  ResetCaptureSizes();
}

// Real touches on the window: a slow spread adds up to a step, pinching back zooms out, the
// fingers' lifting ends the pinch, and one finger drags the image along.
TEST_F(ViewLayerZoomTest, TouchPinchZoomsByStepsAndOneFingerPans) {
  static QPointingDevice* const touch = QTest::createTouchDevice();
  CScopeView* v = Big();
  QWidget* vp = v->viewport();
  const int h = v->screen()->geometry().height();
  const int m = (h + 39) / 40;  // each move under 5 % of the screen height, two of them not
  const QPoint c(vp->width() / 2, vp->height() / 2), left = c - QPoint(60, 0);
  auto percent = [v] { return ZoomPercentOf(v->ZoomNum(), v->ZoomDen()); };

  QTest::touchEvent(vp, touch).press(0, left, vp).press(1, c, vp);
  EXPECT_EQ(percent(), 100);
  QTest::touchEvent(vp, touch).move(0, left, vp).move(1, c + QPoint(m, 0), vp);
  EXPECT_EQ(percent(), 100);
  QTest::touchEvent(vp, touch).move(0, left, vp).move(1, c + QPoint(2 * m, 0), vp);
  EXPECT_EQ(percent(), 110);
  QTest::touchEvent(vp, touch).move(0, left, vp).move(1, c, vp);
  EXPECT_EQ(percent(), 100);
  QTest::touchEvent(vp, touch).release(0, left, vp).release(1, c, vp);
  // A new pinch starts from where its fingers come down.
  QTest::touchEvent(vp, touch).press(0, left, vp).press(1, c + QPoint(3 * m, 0), vp);
  EXPECT_EQ(percent(), 100);
  QTest::touchEvent(vp, touch).release(0, left, vp).release(1, c + QPoint(3 * m, 0), vp);

  v->horizontalScrollBar()->setValue(100);
  v->verticalScrollBar()->setValue(100);
  QTest::touchEvent(vp, touch).press(0, c, vp);
  QTest::touchEvent(vp, touch).move(0, c - QPoint(20, 10), vp);
  QTest::touchEvent(vp, touch).release(0, c - QPoint(20, 10), vp);
  EXPECT_EQ(v->horizontalScrollBar()->value(), 120);
  EXPECT_EQ(v->verticalScrollBar()->value(), 110);
  EXPECT_EQ(percent(), 100);
}

TEST_F(ViewLayerZoomTest, ScrollStepsFollowThePageAndTheRulersTheOrigin) {
  CScopeView* v = Big();
  v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QScrollBar* h = v->horizontalScrollBar();
  v->resize(30, 200);
  PumpEvents();
  ASSERT_EQ(v->viewport()->width(), 30);
  v->UpdateImageLayout(-1);
  EXPECT_EQ(h->pageStep(), 15);
  EXPECT_EQ(h->singleStep(), 1);
  h->setPageStep(7);
  h->setSingleStep(3);
  v->resize(19, 200);
  PumpEvents();
  v->UpdateImageLayout(-1);
  EXPECT_EQ(h->pageStep(), 7);
  EXPECT_EQ(h->singleStep(), 3);

  // Scrolling tells the frame where the image origin lies: the rulers follow.
  v->resize(400, 300);
  PumpEvents();
  h->setValue(40);
  PumpEvents();
  ASSERT_NE(v->Frame()->Ruler(0), nullptr);
  EXPECT_EQ(v->Frame()->Ruler(0)->Origin(), QPoint(-40, -v->verticalScrollBar()->value()));
}

TEST_F(ViewLayerZoomTest, ImageEditsDropTheCopiesOthersKeep) {
  CScopeView* still = Window(Patterned(24));
  std::vector<CScopeView*> thumbs, dropped;
  // The thumbnail strip's item hears of the change through the document.
  struct ThumbnailStrip : core::ViewExtension {
    std::vector<CScopeView*>* heard = nullptr;
    void DocumentChanged(core::ImageDocument& d, uint32_t what) override {
      if (heard && (what & core::kImageChanged)) heard->push_back(fakes::ViewOf(d));
    }
  };
  auto strip = std::make_shared<ThumbnailStrip>();
  EnvRegistry()->AddViewExtension(strip);
  struct StopListening {  // the registry keeps the extension; it stops at the end of this test
    ThumbnailStrip& strip;
    ~StopListening() { strip.heard = nullptr; }
  } stop{*strip};
  strip->heard = &thumbs;
  auto* keeper = new QObject;
  RegisterImageCopyKeeper(keeper, [&](CScopeView* v) { dropped.push_back(v); });
  still->OnImageEdited(true);
  EXPECT_EQ(thumbs, std::vector<CScopeView*>{still});
  EXPECT_EQ(dropped, std::vector<CScopeView*>{still});
  EXPECT_EQ(still->DisplayCache(), nullptr);
  delete keeper;
  still->OnImageEdited(true);
  EXPECT_EQ(dropped.size(), 1u);
  // Modified marks belong to the still kinds; setting one repaints.
  CScopeView live(nullptr, kLive);
  live.SetModified(true);
  EXPECT_FALSE(live.Flags() & CScopeView::kImageModified);
  still->SetModified(false);
  still->SetModified(true);
  EXPECT_TRUE(Modified(still));
}

TEST_F(ViewLayerZoomTest, CustomMeasurementEntriesArmTheUserDefinedTypes) {
  CScopeView* v = Window(Patterned(24));
  EXPECT_TRUE(State(v, 31620));
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
  measureTypeList->push_back({"{A}", u"Two & lines", {}, {}, true});
  measureTypeList->push_back({"{B}", u"Circle pair", {}, {}, true});
  LayerSelection current;
  current.hasCurrentLayer = true;
  fakes::ProvidedLayers layerSet;
  layerSet->selection = [&](const CScopeView*) { return current; };

  g_currentToolKind = 7;
  ASSERT_TRUE(OnLayerZoomCommand(v, 32001));
  EXPECT_EQ(g_currentToolKind, kCustomMeasureType);
  EXPECT_EQ(v->ToolMode(), 2);
  const CustomMeasureTool& tool = TheCustomMeasureTool();
  EXPECT_EQ(tool.previousType, 7);
  EXPECT_EQ(tool.index, 1);
  EXPECT_EQ(tool.name, u"Circle pair");
  EXPECT_EQ(tool.x, int32_t(0x80000000));
  bool checked = false;
  EXPECT_TRUE(State(v, 32001, &checked));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(State(v, 32000, &checked));
  EXPECT_FALSE(checked);
  EXPECT_TRUE(State(v, 31620, &checked));
  EXPECT_TRUE(checked);
  // An entry past the list does nothing.
  ASSERT_TRUE(OnLayerZoomCommand(v, 32000));
  EXPECT_EQ(tool.key, "{A}");
  ASSERT_TRUE(OnLayerZoomCommand(v, 32005));
  EXPECT_EQ(tool.index, 0);
  EXPECT_FALSE(State(v, 32005));
  current.hasCurrentLayer = false;
  EXPECT_FALSE(State(v, 32000));
}
