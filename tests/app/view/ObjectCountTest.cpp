// Object counting on a real image window: the run over a recording stand-in of the segmentation
// library, split drags, and the clicks of the manual and automatic count windows.
#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "app/frame/Globals.h"
#include "app/core/Dpi.h"
#include "app/view/ScopeFrame.h"
#include "app/view/CountHooks.h"
#include "app/view/ImageCommands.h"
#include "app/view/UndoHistory.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/CursorIds.h"
#include "tests/app/view/DibHelpers.h"
#include "tests/app/view/ModuleFakes.h"

namespace {

constexpr uint32_t kInvert = 30895, kImageSelect = 30774, kPipette = 31564;

class ObjectCountTest : public MainWindowTest {
 protected:
  struct Split {
    int id;
    std::vector<QPoint> points;
  };
  void SetUp() override {
    InitUndoRegistry();
    MainWindowTest::SetUp();
    SetScreenDpi(96);
    fakes::Counting& l = *counting_;
    l.globalSettings = [] { return std::array<int, 4>{1, 2, 3, 4}; };
    l.init = [this](PackedDib* image, const std::array<int, 4>& s) {
      inits_.push_back(s);
      EXPECT_NE(image, nullptr);
      return answer_;
    };
    l.fini = [this](uint32_t h) { finis_.push_back(h); };
    l.splitAdd = [this](uint32_t h, PackedDib*, int id, const std::vector<QPoint>& points) {
      EXPECT_EQ(h, answer_);
      splits_.push_back({id, points});
    };
    l.line = [this](uint32_t, PackedDib*, QPoint a, QPoint b) { lines_.push_back({a, b}); };
    l.manualDialog = [this](const CScopeView*) { return manualOpen_ ? &manual_ : nullptr; };
    l.manualMarksChanged = [this](CScopeView*) { ++listRefreshes_; };
    l.autoPicking = [this](const CScopeView*) { return picking_; };
    l.autoDialogOpen = [this](const CScopeView*) { return picking_; };
    l.position = [this](uint32_t, int, int, int, int, CountPixel& out) { out = pixel_; };
    l.showPixelColour = [this](CScopeView*, const CountPixel* c) { readouts_.push_back(c ? c->red : -1); };
    l.pickColour = [this](CScopeView*, QPoint p) { picked_.push_back(p); };
    l.reloadResultPane = [this] { ++reloads_; };
  }
  void TearDown() override {
    MainWindowTest::TearDown();  // closing windows may still end their runs
    SetScreenDpi(0);
  }

  fakes::ProvidedCounting counting_;
  uint32_t answer_ = 7;
  std::vector<std::array<int, 4>> inits_;
  std::vector<uint32_t> finis_;
  std::vector<Split> splits_;
  std::vector<std::pair<QPoint, QPoint>> lines_;
  bool manualOpen_ = false, picking_ = false;
  ManualCountState manual_;
  CountPixel pixel_;
  std::vector<int> readouts_;
  std::vector<QPoint> picked_;
  int listRefreshes_ = 0, reloads_ = 0;
};

TEST_F(ObjectCountTest, ARunRecordsItsSplitsAndEndingItTakesItsStepsAway) {
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  auto history = [v]() -> UndoHistory& { return FindUndoHistory(v); };
  EXPECT_TRUE(State(kInvert).enabled);

  v->BeginObjectCount();
  ASSERT_EQ(inits_.size(), 1u);
  EXPECT_EQ(inits_[0], (std::array<int, 4>{1, 2, 3, 4}));
  ASSERT_EQ(splits_.size(), 1u);
  EXPECT_TRUE(splits_[0].points.empty());
  ASSERT_EQ(history().steps.size(), 2u);
  EXPECT_TRUE(history().steps[0].image);  // the image before counting stays
  EXPECT_EQ(history().steps[1].kind, kUndoSegmentationStart);
  EXPECT_EQ(history().steps[1].id, splits_[0].id);
  EXPECT_EQ(QString::fromStdU16String(history().steps[1].caption), LoText("ids_objcount"));
  EXPECT_FALSE(State(kInvert).enabled);  // no image edits while counting
  v->BeginObjectCount();
  EXPECT_EQ(inits_.size(), 1u);

  // A split: image pixels with rows from the bottom, one segment drawn per move.
  v->SetObjectSplitMode(true);
  Press(v, ClientOf(v, {4, 5}));
  Move(v, ClientOf(v, {10, 5}));
  Move(v, ClientOf(v, {10, 20}));
  Release(v, ClientOf(v, {10, 20}));
  using Segment = std::pair<QPoint, QPoint>;
  EXPECT_EQ(lines_, (std::vector<Segment>{{{4, 24}, {10, 24}}, {{10, 24}, {10, 9}}}));
  ASSERT_EQ(splits_.size(), 2u);
  EXPECT_EQ(splits_[1].points, (std::vector<QPoint>{{4, 24}, {10, 24}, {10, 9}}));
  EXPECT_GT(splits_[1].id, splits_[0].id);
  ASSERT_EQ(history().steps.size(), 3u);
  EXPECT_EQ(history().steps[2].kind, kUndoSplitStep);
  EXPECT_EQ(history().steps[2].id, splits_[1].id);
  EXPECT_EQ(QString::fromStdU16String(history().steps[2].caption), LoText("ids_objsplit"));
  EXPECT_GE(reloads_, 1);

  // A drag that loses the mouse without a release adds no split; a click alone adds none either.
  Press(v, ClientOf(v, {4, 5}));
  Move(v, ClientOf(v, {12, 5}));
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(v, &deactivate);
  Press(v, ClientOf(v, {4, 5}));
  Release(v, ClientOf(v, {4, 5}));
  EXPECT_EQ(splits_.size(), 2u);
  EXPECT_EQ(history().steps.size(), 3u);
  ASSERT_NE(UndoList(), nullptr);
  EXPECT_EQ(UndoList()->topLevelItemCount(), 3);

  v->EndObjectCount();
  EXPECT_EQ(finis_, std::vector<uint32_t>{answer_});
  EXPECT_EQ(v->Document().Count(), nullptr);
  EXPECT_FALSE(v->ObjectSplitMode());
  ASSERT_EQ(history().steps.size(), 1u);
  EXPECT_EQ(history().current, 0);
  EXPECT_EQ(UndoPaneView(), v);
  EXPECT_EQ(UndoList()->topLevelItemCount(), 1);
  EXPECT_TRUE(State(kInvert).enabled);
  v->EndObjectCount();
  EXPECT_EQ(finis_.size(), 1u);
}

TEST_F(ObjectCountTest, WhatCanBeCountedAndARefusedStart) {
  const struct {
    unsigned bits;
    bool manualDialog, run, countable;
  } cases[] = {
      {24, false, false, true}, {48, false, false, true},  {8, false, false, false},
      {16, false, false, false}, {24, true, false, false}, {8, true, true, true},
  };
  for (const auto& c : cases) {
    CScopeView* v = ImageWindow(Image(20, 10, c.bits));
    ASSERT_TRUE(v) << c.bits;
    if (c.run) v->BeginObjectCount();
    manualOpen_ = c.manualDialog;
    EXPECT_EQ(v->CanCountObjects(), c.countable) << c.bits << " " << c.manualDialog << " " << c.run;
    manualOpen_ = false;
    v->EndObjectCount();
    v->Frame()->CloseFrame(false);
    PumpEvents();
  }

  answer_ = 0;  // the library refuses
  splits_.clear();
  CScopeView* v = ImageWindow(Image(20, 10, 24));
  v->BeginObjectCount();
  EXPECT_EQ(v->Document().Count(), nullptr);
  EXPECT_EQ(FindUndoHistory(v).steps.size(), 1u);
  EXPECT_TRUE(splits_.empty());
  EXPECT_TRUE(State(kInvert).enabled);
}

TEST_F(ObjectCountTest, ManualCountClicksAddAndDeleteMarks) {
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  manualOpen_ = true;
  manual_.categories = {{"a", 0, 5, {}}, {"b", 0, 20, {}}, {"c", 0, 3, {}}};
  manual_.current = 1;
  EXPECT_FALSE(State(kInvert).enabled);  // no image edits under the dialog
  const QPoint at = ClientOf(v, {7, 9}) + QPoint(1, 1);
  Press(v, at);
  Release(v, at);
  EXPECT_EQ(manual_.categories[1].marks, std::vector<QPoint>{QPoint(7, 9)});
  EXPECT_EQ(listRefreshes_, 1);

  // Delete mode: per category the first mark within its size (2..7 px) of the click goes.
  manual_.deleteMode = true;
  manual_.categories[0].marks = {{20, 20}, {7, 9}, {8, 9}};
  manual_.categories[1].marks = {{7, 10}, {30, 2}};  // size 20 reaches 7 px
  manual_.categories[2].marks = {{9, 9}, {8, 10}};   // 3 px: (9, 9) lies sqrt(10) away
  Press(v, at);
  Release(v, at);
  EXPECT_EQ(manual_.categories[0].marks, (std::vector<QPoint>{{20, 20}, {8, 9}}));
  EXPECT_EQ(manual_.categories[1].marks, std::vector<QPoint>{QPoint(30, 2)});
  EXPECT_EQ(manual_.categories[2].marks, std::vector<QPoint>{QPoint(9, 9)});
  EXPECT_EQ(listRefreshes_, 2);
  EXPECT_EQ(v->Flags() & CScopeView::kHasSelection, 0u);
}

TEST_F(ObjectCountTest, ColourPickingTakesClicksOverAColourOnly) {
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  Command(kImageSelect);
  picking_ = true;
  pixel_ = {10, 20, 30};
  readouts_.clear();
  Move(v, ClientOf(v, {3, 4}), false);
  EXPECT_EQ(readouts_, std::vector<int>{10});
  Press(v, ClientOf(v, {3, 4}) + QPoint(1, 1));
  Move(v, ClientOf(v, {20, 20}));
  Release(v, ClientOf(v, {20, 20}));
  EXPECT_EQ(picked_, std::vector<QPoint>{QPoint(3, 4)});
  EXPECT_EQ(v->Flags() & (CScopeView::kHasSelection | CScopeView::kRubberBand), 0u);

  // Off the image the readout clears; a click where there is no colour goes to the tool.
  Move(v, v->GetImageRect().bottomRight() - v->ScrollPosition() + QPoint(20, 20), false);
  EXPECT_EQ(readouts_.back(), -1);
  pixel_ = {};
  Press(v, ClientOf(v, {3, 4}));
  EXPECT_NE(v->Flags() & CScopeView::kRubberBand, 0u);
  EXPECT_EQ(picked_.size(), 1u);
  picking_ = false;
  Release(v, ClientOf(v, {3, 4}));
}

TEST_F(ObjectCountTest, ToolChangesLeaveSplitModeAndClosingTheWindowEndsTheRun) {
  CScopeView* v = ImageWindow(Image(40, 30, 24));
  ASSERT_TRUE(v);
  v->BeginObjectCount();
  for (uint32_t tool : {kImageSelect, kPipette}) {
    v->SetObjectSplitMode(true);
    Command(tool);
    EXPECT_FALSE(v->ObjectSplitMode()) << tool;
  }
  // In Pipette mode nothing is split.
  v->SetObjectSplitMode(true);
  Press(v, ClientOf(v, {4, 5}));
  Move(v, ClientOf(v, {10, 5}));
  Release(v, ClientOf(v, {10, 5}));
  EXPECT_EQ(splits_.size(), 1u);
  v->Frame()->CloseFrame(false);
  PumpEvents();
  EXPECT_EQ(finis_, std::vector<uint32_t>{answer_});
}

TEST_F(ObjectCountTest, SelectionChangesReapplyTheCountRegion) {
  int applied = 0;
  counting_->applyCountRoi = [&](CScopeView*) { ++applied; };
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  Command(kImageSelect);
  EXPECT_EQ(applied, 0);  // there was no selection
  Press(v, ClientOf(v, {2, 2}));
  Move(v, ClientOf(v, {10, 8}));
  Release(v, ClientOf(v, {10, 8}));
  ASSERT_EQ(v->GetSelectionRect(), QRect(2, 2, 8, 6));
  EXPECT_EQ(applied, 1);
  Press(v, ClientOf(v, {10, 5}));  // the right handle
  Move(v, ClientOf(v, {14, 5}));
  Release(v, ClientOf(v, {14, 5}));
  EXPECT_EQ(v->GetSelectionRect(), QRect(2, 2, 12, 6));
  EXPECT_EQ(applied, 2);
  // A new band: the old selection goes once, the new one comes on release.
  Press(v, ClientOf(v, {20, 20}));
  Move(v, ClientOf(v, {25, 24}));
  Move(v, ClientOf(v, {30, 26}));
  EXPECT_EQ(applied, 3);
  Release(v, ClientOf(v, {30, 26}));
  EXPECT_EQ(applied, 4);
  Command(30777);  // Select None
  EXPECT_EQ(applied, 5);
  Command(30778);  // Select All
  EXPECT_EQ(applied, 6);
  Press(v, ClientOf(v, {5, 5}), Qt::RightButton);
  Release(v, ClientOf(v, {5, 5}), Qt::RightButton);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_EQ(applied, 7);
}

// The manual count dialog draws its marks over the image in the view's paint: from the image's
// corner, at the view's zoom, with label weight 400 and full-size marks; only a dialog with
// categories makes the view paint its overlays.
TEST_F(ObjectCountTest, ManualMarksArePaintedFromTheImageCornerAtTheViewsZoom) {
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  struct Draw {
    int num, den, weight, size;
  };
  std::vector<Draw> draws;
  struct Unhook {  // the hook sees this test's locals
    fakes::Counting& counting;
    ~Unhook() { counting.drawManualMarks = nullptr; }
  } unhook{*counting_};
  counting_->drawManualMarks = [&](CScopeView* view, QPainter& p, int num, int den, int weight, int size) {
    EXPECT_EQ(view, v);
    draws.push_back({num, den, weight, size});
    p.fillRect(QRect(0, 0, 2, 2), Qt::red);  // a mark at image pixel (0, 0)
  };
  const struct {
    bool open;
    size_t categories;
    bool drawn;
  } cases[] = {{false, 1, false}, {true, 0, false}, {true, 1, true}, {true, 3, true}};
  for (const auto& c : cases) {
    manualOpen_ = c.open;
    manual_.categories.assign(c.categories, CountManualCategory{"a", 0, 5, {{0, 0}}});
    draws.clear();
    const QImage shown = v->Render();
    const QPoint corner = v->GetImageRect().topLeft() - v->ScrollPosition();
    EXPECT_EQ(draws.size(), c.drawn ? 1u : 0u) << c.open << " " << c.categories;
    EXPECT_EQ(shown.pixel(corner) == qRgb(255, 0, 0), c.drawn) << c.open << " " << c.categories;
    EXPECT_NE(shown.pixel(corner + QPoint(2, 2)), qRgb(255, 0, 0));
  }
  EXPECT_EQ(draws.size(), 1u);
  if (!draws.empty()) {
    EXPECT_EQ(draws[0].num, 2);
    EXPECT_EQ(draws[0].den, 1);
    EXPECT_EQ(draws[0].weight, 400);
    EXPECT_EQ(draws[0].size, 100);
  }
  v->SetZoomRatio(1, 3);
  draws.clear();
  v->Render();
  EXPECT_EQ(draws.size(), 1u);
  if (!draws.empty()) {
    EXPECT_EQ(draws[0].num * 3, draws[0].den);
  }
}

// One manual count dialog follows the active view: a view without one takes it over from the
// first open view (or the capture frame's live view) that has one; a view with one keeps it.
TEST_F(ObjectCountTest, TheManualCountDialogMovesToTheActivatedView) {
  CScopeView* a = ImageWindow(Image(40, 30, 24));
  CScopeView* b = ImageWindow(Image(40, 30, 24));
  ASSERT_TRUE(a && b);
  const CScopeView* owner = nullptr;
  using Move = std::pair<CScopeView*, CScopeView*>;
  std::vector<Move> moves;
  fakes::Counting& l = *counting_;
  struct Unhook {  // the hooks see this test's locals
    fakes::Counting& counting;
    ~Unhook() { counting.manualDialog = nullptr, counting.moveManualDialog = nullptr; }
  } unhook{l};
  l.manualDialog = [&](const CScopeView* v) { return v == owner ? &manual_ : nullptr; };
  l.moveManualDialog = [&](CScopeView* from, CScopeView* to) {
    moves.push_back({from, to});
    owner = to;
  };
  auto activate = [](CScopeView* v) {
    v->Frame()->ActivateFrame();
    PumpEvents();
  };
  activate(a);
  EXPECT_TRUE(moves.empty());  // no dialog anywhere
  owner = a;
  activate(b);
  activate(b);
  activate(a);
  EXPECT_EQ(moves, (std::vector<Move>{{a, b}, {b, a}}));
  // A click on the rulers of the active window whose view has lost the focus activates it again.
  owner = b;
  a->clearFocus();
  QTest::mouseClick(a->Frame()->Ruler(0), Qt::LeftButton, {}, QPoint(60, 4));
  PumpEvents();
  EXPECT_EQ(moves.back(), Move(b, a));

  // The live view of the capture frame hands its dialog over too.
  auto live = std::make_unique<CScopeFrame>(kLive);
  ASSERT_TRUE(live->Create());
  g_activeCaptureFrame = live.get();
  owner = live->View();
  activate(b);
  EXPECT_EQ(moves.back(), Move(live->View(), b));
  g_activeCaptureFrame = nullptr;
}

// The count windows' cursors come from the program's cursor table.
TEST_F(ObjectCountTest, CountCursorsComeFromTheCursorTable) {
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  const QPoint at = ClientOf(v, {5, 5});
  auto cursor = [&] {
    Move(v, at, false);
    return CursorId(v->viewport()->cursor());
  };
  manualOpen_ = true;
  manual_.categories = {{"a", 0, 5, {}}};
  manual_.current = 0;
  EXPECT_EQ(cursor(), kCursorCountAdd);
  manual_.deleteMode = true;
  EXPECT_EQ(cursor(), kCursorCountDelete);
  manualOpen_ = false;
  picking_ = true;
  EXPECT_EQ(cursor(), kCursorPipette);
  picking_ = false;
  v->SetObjectSplitMode(true);
  EXPECT_EQ(cursor(), kCursorObjectSplit);
  v->SetObjectSplitMode(false);
}

}  // namespace
