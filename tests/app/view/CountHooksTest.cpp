// The view's counting hooks on real image windows, with count windows and a segmentation
// library that record what the view asks of them: which windows open and close (and which are
// passed over), what a run draws into the image, the colour under the mouse while a dialog
// picks, measurement notifications and the clean-up when a window closes.
#include <QDialog>
#include <QMdiArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "app/imaging/ProfileDlg.h"
#include "app/measure/objects/Formatting.h"
#include "app/core/LengthUnits.h"
#include "app/view/CountHooks.h"
#include "app/view/DibFunctions.h"
#include "app/view/ImageCommands.h"
#include "app/view/ProfileSamples.h"
#include "app/view/UndoHistory.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/DibHelpers.h"
#include "tests/app/view/ModuleFakes.h"

namespace {

constexpr uint32_t kCountManual = 30237, kCountAuto = 31672, kCountSplit = 30260;
using Win = CountWindow;

// The window becomes the application's active window, as a user's click in it makes it.
bool MakeActive(QWidget* window) {
  window->activateWindow();
  return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
}

class CountHooksTest : public MainWindowTest {
 protected:
  void SetUp() override {
    InitUndoRegistry();
    MainWindowTest::SetUp();
    fakes::Counting& l = *counting_;
    l.init = [this](PackedDib*, const std::array<int, 4>&) {
      ++inits_;
      return handle_;
    };
    l.manualDialog = [this](const CScopeView* v) { return IsOpen(v, Win::manual) ? &manual_ : nullptr; };
    l.autoDialogOpen = [this](const CScopeView* v) { return IsOpen(v, Win::automatic); };
    l.openWindow = [this](CScopeView* v, Win w) {
      open_[v].insert(w);
      opened_.push_back({v, w});
    };
    l.destroyWindow = [this](CScopeView* v, Win w) {
      if (open_[v].erase(w)) destroyed_.push_back({v, w});
    };
    l.windowKept = [this](const CScopeView* v, Win w) { return kept_.count({v, w}) != 0; };
    l.outImage = [this](uint32_t, PackedDib*) { ++outImages_; };
    l.inImage = [this](uint32_t, PackedDib*) { rendered_.push_back(-1); };
    l.render = [this](uint32_t, PackedDib*, const CountRenderClass& c) { rendered_.push_back(c.method); };
    l.results = [this](uint32_t) { return records_; };
    l.labelSettings = [this] { return labels_; };
    l.classColour = [](const CScopeView*, int cls) { return cls == 0 ? 0x0000FFu : 0x00FF00u; };
    l.selectedResultObjects = [this] { return listSelection_; };
    l.detachResultPane = [this](CScopeView* v) { detached_.push_back(v); };
  }
  void TearDown() override {
    MainWindowTest::TearDown();
  }
  bool IsOpen(const CScopeView* v, Win w) const {
    auto it = open_.find(v);
    return it != open_.end() && it->second.count(w);
  }
  void Open(CScopeView* v, std::initializer_list<Win> windows) {
    for (Win w : windows) open_[v].insert(w);
  }
  void Activate(CScopeView* v) {
    frame_->MdiArea()->setActiveSubWindow(v->Frame()->SubWindow());
    PumpEvents();
  }

  fakes::ProvidedCounting counting_;
  fakes::ProvidedLayers layers_;
  uint32_t handle_ = 9;
  int inits_ = 0, outImages_ = 0;
  ManualCountState manual_;
  std::map<const CScopeView*, std::set<Win>> open_;
  std::set<std::pair<const CScopeView*, Win>> kept_;
  std::vector<std::pair<const CScopeView*, Win>> opened_, destroyed_;
  std::vector<int> rendered_;
  std::vector<CountResultRecord> records_;
  std::array<int, 2> labels_{0, 0};
  std::vector<int> listSelection_;
  std::vector<CScopeView*> detached_;
};

TEST_F(CountHooksTest, CommandStatesOfStillImages) {
  const struct {
    const char* name;
    unsigned bits;
    std::vector<Win> open;
    bool run, splitMode;
    bool manual, automatic, split, splitChecked;
  } cases[] = {
      {"24-bit", 24, {}, false, false, true, true, false, false},
      {"48-bit", 48, {}, false, false, true, true, false, false},
      {"8-bit counts by hand only", 8, {}, false, false, true, false, false, false},
      {"automatic dialog open", 24, {Win::automatic}, false, false, false, true, false, false},
      {"manual dialog open", 24, {Win::manual}, false, false, true, false, false, false},
      {"a run", 24, {}, true, false, true, true, true, false},
      {"a run in split mode", 24, {}, true, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScopeView* v = ImageWindow(Image(20, 10, c.bits));
    ASSERT_TRUE(v);
    if (c.run) v->BeginObjectCount();
    v->SetObjectSplitMode(c.splitMode);
    for (Win w : c.open) open_[v].insert(w);
    EXPECT_EQ(State(kCountManual).enabled, c.manual);
    EXPECT_EQ(State(kCountAuto).enabled, c.automatic);
    EXPECT_EQ(State(kCountSplit).enabled, c.split);
    EXPECT_EQ(State(kCountSplit).checked, c.splitChecked);
    open_.clear();
    v->Frame()->CloseFrame(false);
    PumpEvents();
  }
}

TEST_F(CountHooksTest, OpeningACountWindowClosesThoseOfEveryOtherView) {
  CScopeView* first = ImageWindow(Image(20, 10, 24));
  CScopeView* second = ImageWindow(Image(20, 10, 24));
  ASSERT_TRUE(first && second);
  Command(kCountAuto);
  ASSERT_EQ(opened_, (std::vector<std::pair<const CScopeView*, Win>>{{second, Win::automatic}}));
  Command(kCountAuto);  // the view has one already
  EXPECT_EQ(opened_.size(), 1u);
  // The second view also has a count tool and a kept histogram-count window.
  Open(second, {Win::tool, Win::histogram});
  kept_.insert({second, Win::histogram});
  CountToolOf(second) = {3, 4, 5};

  Activate(first);
  Command(kCountManual);
  EXPECT_TRUE(IsOpen(first, Win::manual));
  EXPECT_FALSE(IsOpen(second, Win::automatic));
  EXPECT_FALSE(IsOpen(second, Win::tool));
  EXPECT_TRUE(IsOpen(second, Win::histogram));
  EXPECT_EQ(CountToolOf(second).index, -1);
  EXPECT_EQ(CountToolOf(second).first + CountToolOf(second).second, 0);
  EXPECT_EQ(opened_.back(), std::make_pair(static_cast<const CScopeView*>(first), Win::manual));
  // A second Manual on the same view opens nothing more.
  Command(kCountManual);
  EXPECT_EQ(opened_.size(), 2u);
}

// A view inside a modal count step keeps its windows whoever sends 1144 meanwhile. The step blocks
// the main frame wherever it was opened from (the view's count window or the count result pane's
// buttons), so the frame tells both views, and each stops creation in every layer set.
TEST_F(CountHooksTest, AViewInsideAModalCountStepKeepsItsWindows) {
  const struct {
    const char* name;
    bool fromCountWindow;
    int cancelled;
  } cases[] = {
      {"step of the active count window", true, 2 * 2 + 2},
      {"step run while the frame is active", false, 2 * 2 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScopeView* first = ImageWindow(Image(20, 10, 24));
    CScopeView* second = ImageWindow(Image(20, 10, 24));
    ASSERT_TRUE(first && second);
    open_.clear();
    Open(first, {Win::manual});
    Open(second, {Win::automatic, Win::tool});
    int cancelled = 0;
    layers_->cancelCreation = [&](CScopeView*) { ++cancelled; };
    {
      // The count window is a window of its own over its view, as the real ones are.
      QDialog countWindow(second);
      QWidget* active = frame_.get();
      if (c.fromCountWindow) {
        countWindow.show();
        active = &countWindow;
      }
      ASSERT_TRUE(MakeActive(active));
      QDialog dialog(c.fromCountWindow ? &countWindow : nullptr);
      bool inputDuring = true;
      QTimer::singleShot(0, &dialog, [&] {
        inputDuring = second->InputEnabled();
        // Message 1144 from the first view while the second runs a modal step.
        ui::Send(first, 1144);
        dialog.done(7);
      });
      EXPECT_EQ(DoModalSuspendingCount(&dialog, second), 7);
      EXPECT_FALSE(inputDuring);
    }
    EXPECT_TRUE(second->InputEnabled());
    EXPECT_FALSE(IsOpen(first, Win::manual));
    EXPECT_TRUE(IsOpen(second, Win::automatic));
    EXPECT_TRUE(IsOpen(second, Win::tool));
    EXPECT_EQ(cancelled, c.cancelled);
    layers_->cancelCreation = nullptr;
    first->Frame()->CloseFrame(false);
    second->Frame()->CloseFrame(false);
    PumpEvents();
  }
}

// A window that goes while the frame's views are told of a modal window: the views still there
// are told, the gone one is passed over.
TEST_F(CountHooksTest, AViewGoingWhileTheViewsAreToldIsPassedOver) {
  CScopeView* first = ImageWindow(Image(20, 10, 24));
  QPointer<CScopeView> second = ImageWindow(Image(20, 10, 24));
  ASSERT_TRUE(first && second);
  Open(first, {Win::manual});
  std::vector<CScopeView*> cancelled;
  layers_->cancelCreation = [&](CScopeView* v) {
    cancelled.push_back(v);
    if (second) delete second->Frame()->SubWindow();
  };
  ASSERT_TRUE(MakeActive(frame_.get()));
  QDialog dialog(frame_.get());
  QTimer::singleShot(0, &dialog, [&] { dialog.done(0); });
  dialog.exec();
  EXPECT_FALSE(second);
  EXPECT_EQ(cancelled, std::vector<CScopeView*>{first});
  EXPECT_FALSE(IsOpen(first, Win::manual));
  layers_->cancelCreation = nullptr;
}

TEST_F(CountHooksTest, SelectingTheSameObjectsAgainDoesNotRenderAgain) {
  CScopeView* v = ImageWindow(Image(40, 30, 24));
  listSelection_ = {4, -1, 2};
  ShowSelectedCountObjects(v);  // no run: nothing
  EXPECT_EQ(outImages_, 0);
  v->BeginObjectCount();
  ShowSelectedCountObjects(v);
  EXPECT_EQ(outImages_, 1);
  EXPECT_EQ(v->SelectedCountObjects(), (std::vector<int>{4, 2}));
  ShowSelectedCountObjects(v);
  EXPECT_EQ(outImages_, 1);
  listSelection_ = {2, 4};  // the same objects in another order are another list
  ShowSelectedCountObjects(v);
  EXPECT_EQ(outImages_, 2);
  listSelection_ = {};
  ShowSelectedCountObjects(v);
  EXPECT_EQ(outImages_, 3);
  EXPECT_TRUE(v->SelectedCountObjects().empty());
}

TEST_F(CountHooksTest, LabelsByMethodTypeAndSelection) {
  ResetLengthUnitsForTest();
  records_ = {{3, 0, 15.f, 20.f, 10.0, 4.0}, {7, 1, 45.f, 12.f, 2.5, 1.25}};
  struct Label {
    QString text;
    int x, y;
    uint32_t colour;
  };
  const struct {
    const char* name;
    std::array<int, 2> settings;
    std::vector<int> selected;
    int unit;  // current length unit; the image has 2000 pixels per metre
    std::vector<Label> want;
  } cases[] = {
      {"numbers in white", {0, 0}, {}, 0, {{"3", 15, 20, 0xFFFFFF}, {"7", 45, 12, 0xFFFFFF}}},
      {"areas in the class colours", {1, 1}, {}, 0, {{FormatDecimal(10.0), 15, 20, 0x0000FF}, {FormatDecimal(2.5), 45, 12, 0x00FF00}}},
      {"areas in square millimetres", {1, 1}, {}, 3, {{FormatDecimal(2.5), 15, 20, 0x0000FF}, {FormatDecimal(0.625), 45, 12, 0x00FF00}}},
      {"perimeters in millimetres", {0, 2}, {}, 3, {{FormatDecimal(2.0), 15, 20, 0xFFFFFF}, {FormatDecimal(0.625), 45, 12, 0xFFFFFF}}},
      {"selected objects only", {0, 0}, {7}, 0, {{"7", 45, 12, 0xFFFFFF}}},
      {"selected numbers: none without a selection", {2, 1}, {}, 0, {}},
      {"selected numbers in white", {2, 1}, {3}, 0, {{"3", 15, 20, 0xFFFFFF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScopeView* v = ImageWindow(Image(60, 40, 24));
    ASSERT_TRUE(v);
    v->SetCalibration(2000);
    currentLengthUnit = c.unit;
    labels_ = c.settings;
    PackedDib* want = PackedDib::Copy(v->Image());
    const DibTextRender render = BeginDibTextRender(want);
    // White labels are combined with the picture by exclusive or; class colours replace it.
    for (const Label& l : c.want) DrawTextIntoDib(l.text, l.x, l.y, l.colour, l.colour == 0xFFFFFF, want, render);
    v->BeginObjectCount();
    v->SelectedCountObjects() = c.selected;
    DrawCountLabels(v);
    EXPECT_EQ(std::memcmp(v->Image()->Bits(), want->Bits(), want->PixelBytes()), 0);
    // The expected picture itself holds the labels.
    const bool drawn = std::any_of(want->Bits(), want->Bits() + want->PixelBytes(), [](uint8_t b) { return b != 0x40; });
    EXPECT_EQ(drawn, !c.want.empty());
    PackedDib::Free(want);
    v->EndObjectCount();
    v->Frame()->CloseFrame(false);
    PumpEvents();
  }
  ResetLengthUnitsForTest();
}

TEST_F(CountHooksTest, RenderShowsOneClassOrTheUnsegmentedPicture) {
  CScopeView* v = ImageWindow(Image(20, 10, 24));
  const struct {
    int method, ranges, want;
  } cases[] = {{2, 0, -1}, {2, 3, 2}, {1, 0, 1}, {3, 0, 3}};
  for (const auto& c : cases) {
    rendered_.clear();
    RenderSegmentation(v, CountRenderClass{c.method, c.ranges});
    EXPECT_EQ(rendered_, std::vector<int>{c.want}) << c.method << " " << c.ranges;
  }
  EXPECT_EQ(inits_, 1);  // the first render started the run
  // A run the library refuses renders nothing.
  CScopeView* other = ImageWindow(Image(20, 10, 24));
  handle_ = 0;
  rendered_.clear();
  RenderSegmentation(other, CountRenderClass{1, 0});
  EXPECT_TRUE(rendered_.empty());
}

TEST_F(CountHooksTest, ColourUnderTheMouseWhileADialogPicks) {
  CScopeView* v = ImageWindow(Image(40, 30, 24), 2, 1);
  ASSERT_TRUE(v);
  struct Asked {
    int mode, x, y, size;
  };
  std::vector<Asked> asked;
  fakes::Counting& l = *counting_;
  l.position = [&](uint32_t h, int mode, int x, int y, int size, CountPixel& out) {
    EXPECT_EQ(h, handle_);
    asked.push_back({mode, x, y, size});
    out = {x, y, mode * 10 + size};
  };
  bool colourCube = false, histogram = false;
  l.autoPicking = [&](const CScopeView*) { return colourCube; };
  l.histogramPicking = [&](const CScopeView*) { return histogram; };
  l.currentClass = [](const CScopeView*) { return 4; };
  l.pickSampleSize = [](const CScopeView*) { return 2; };
  l.histogramPickMode = [](const CScopeView*) { return 2; };
  // What the automatic count dialog's readout shows while the mouse rests on a point (none:
  // nothing shown; red -1: cleared).
  std::vector<CountPixel> shown;
  l.showPixelColour = [&](CScopeView* view, const CountPixel* c) {
    EXPECT_EQ(view, v);
    shown.push_back(c ? *c : CountPixel{});
  };
  auto hover = [&](QPoint client) {
    shown.clear();
    MainWindowTest::Move(v, client, false);
    return shown;
  };
  const QPoint at = MainWindowTest::ClientOf(v, {7, 9}) + QPoint(1, 1);

  colourCube = true;
  ASSERT_EQ(hover(at).size(), 1u);
  EXPECT_EQ(shown[0].red, -1);  // no automatic count dialog
  EXPECT_EQ(inits_, 0);
  Open(v, {Win::automatic});
  colourCube = false;
  EXPECT_TRUE(hover(at).empty());  // nothing picks
  EXPECT_EQ(inits_, 0);
  // The colour cube reads RGB with its sample size; the histogram dialog its own mode, 1 x 1.
  colourCube = true;
  ASSERT_EQ(hover(at).size(), 1u);
  EXPECT_EQ((std::array<int, 3>{shown[0].red, shown[0].green, shown[0].blue}), (std::array<int, 3>{7, 9, 12}));
  EXPECT_EQ(inits_, 1);  // reading started the run
  colourCube = false, histogram = true;
  ASSERT_EQ(hover(at).size(), 1u);
  EXPECT_EQ(shown[0].blue, 20);
  ASSERT_EQ(asked.size(), 2u);
  // Off the image the readout is cleared.
  ASSERT_EQ(hover(MainWindowTest::ClientOf(v, {-3, 9})).size(), 1u);
  EXPECT_EQ(shown[0].red, -1);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(CountHooksTest, MeasurementNotificationsResetToolsAndRefreshTheProfile) {
  CScopeView* v = ImageWindow(Image(40, 30, 24));
  ASSERT_TRUE(v);
  bool layer = false;
  layers_->hasCurrentLayer = [&](const CScopeView*) { return layer; };
  int roi = 0;
  counting_->applyCountRoi = [&](CScopeView*) { ++roi; };

  // No current layer: the measurement tool gives way to Track.
  v->SetToolMode(2);
  RouteMeasureChange(8, v);
  EXPECT_EQ(v->ToolMode(), 0);
  // A current layer: Image Select gives way too, and its rectangle goes with the count region.
  layer = true;
  v->SetToolMode(1);
  v->SetSelection(2, 2, 20, 20);
  ASSERT_NE(v->Flags() & CScopeView::kHasSelection, 0u);
  RouteMeasureChange(8, v);
  EXPECT_EQ(v->ToolMode(), 0);
  EXPECT_EQ(g_currentToolMode, 0);
  EXPECT_EQ(v->Flags() & CScopeView::kHasSelection, 0u);
  EXPECT_EQ(roi, 1);
  v->SetToolMode(1);
  RouteMeasureChange(7, v);  // not one of these
  EXPECT_EQ(v->ToolMode(), 1);

  // Types 6 and 8 refresh a profile window that shows the view.
  int refreshes = 0;
  CProfileDlg::SetProvider([&](CScopeView*, std::vector<COLORREF16>& s, uint64_t&) {
    ++refreshes;
    s = {{1, 2, 3}, {4, 5, 6}};
    return 255;
  });
  // One straight line is selected in the current layer.
  layers_->selectedCount = [v](const CScopeView* view) { return view == v ? 1 : 0; };
  layers_->selectedDescriptor = [v](const CScopeView* view, core::MobjDescriptor& d) {
    if (view != v) return -1;
    d.kind = 2;
    d.points = {{0, 0}, {5, 0}};
    return 0;
  };
  CProfileDlg* dlg = RunProfileCommand(frame_.get());
  dlg->BindToView(v, false);
  refreshes = 0;
  for (int type : {6, 7, 8}) RouteMeasureChange(type, v);
  EXPECT_EQ(refreshes, 2);
  delete dlg;
  CProfileDlg::SetProvider(nullptr);
}

TEST_F(CountHooksTest, ClosingAWindowClosesItsCountWindowsAndLeavesTheResultPane) {
  CScopeView* v = ImageWindow(Image(20, 10, 24));
  CScopeView* other = ImageWindow(Image(20, 10, 24));
  Open(v, {Win::tool, Win::automatic, Win::histogram, Win::manual});
  Open(other, {Win::manual});
  kept_.insert({v, Win::histogram});
  detached_.clear();  // deactivating v when `other` opened let go of it too
  v->Frame()->CloseFrame(false);
  PumpEvents();
  std::vector<Win> gone;
  for (const auto& d : destroyed_) {
    EXPECT_EQ(d.first, v);
    gone.push_back(d.second);
  }
  EXPECT_EQ(gone, (std::vector<Win>{Win::tool, Win::automatic, Win::manual}));
  EXPECT_TRUE(IsOpen(other, Win::manual));
  EXPECT_EQ(detached_, std::vector<CScopeView*>{v});
}

}  // namespace
