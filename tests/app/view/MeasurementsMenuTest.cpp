// The measurement tool commands of the main window: the microscopy edition's Measurements menu,
// the toolbar's group buttons, and their enable and check rules over a stand-in layer set.
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/frame/MainFrame.h"
#include "tests/app/view/ModuleFakes.h"
#include "tests/app/MainWindowFixture.h"

namespace {

// Drives the measurement commands through a main window and reads back the view's tool mode, the
// global tool kind and each command's enabled and checked state. The layer fake answers from two
// plain members of the fixture, so a test goes from no layer set image, to an image without
// layers, to one layer by assigning them. Menus are found by a key property and flattened into a
// map from command id to caption path. The command below leaves the measure mode, which separates
// marks that depend on the mode from marks that depend on the kind alone.
constexpr uint32_t kTrack = 30775;

// Every entry of a menu by command id, with the captions that lead to it.
void CollectPaths(QMenu* menu, const QString& prefix, std::map<uint32_t, QString>& out) {
  // Submenu entries are not recorded themselves; they only lengthen the prefix. An id met twice
  // keeps its last path, and an entry without a numeric id lands under 0.
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    const QString path = prefix.isEmpty() ? a->text() : prefix + " > " + a->text();
    // For "E&xtras > &Hollowness > &Polygon Hollowness" the prefix grows by one caption per level,
    // mnemonic ampersands included.
    if (a->menu()) CollectPaths(a->menu(), path, out);
    else out[a->data().toUInt()] = path;
  }
}

QMenu* BarMenu(CMainFrame* frame, const QByteArray& key) {
  // Matches the key property rather than the caption. A null result means either no such entry or
  // an entry without a submenu.
  for (QAction* a : frame->menuBar()->actions())
    if (a->property("lokyraKey").toByteArray() == key) return a->menu();
  return nullptr;
}

// The layer fake is a member, so it is registered while the fixture is constructed, before SetUp
// runs.
class MeasurementsMenuTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    fakes::Layers& s = *layerFake_;
    // The hooks capture the fixture and read its members at each query, so a later assignment
    // takes effect without setting them again. They ignore the view, so every document gets the
    // same answer.
    s.imageRectEmpty = [this](const CScopeView*) { return !layerSet_; };
    s.layerCount = [this](const CScopeView*) { return layers_; };
    s.hasCurrentLayer = [this](const CScopeView*) { return layers_ > 0; };
  }
  fakes::ProvidedLayers layerFake_;
  bool layerSet_ = false;
  int layers_ = 0;
};

TEST_F(MeasurementsMenuTest, EveryToolSitsAtItsPathAndSelectsItsKind) {
  const struct {
    uint32_t id;
    const char* path;
    int kind;
  } rows[] = {
      {30864, "Ob&ject Select", 1},
      {30852, "&Point", 2},
      {30851, "A&ngle > &3 Points", 3},
      {30850, "A&ngle > &4 Points", 4},
      {31017, "&Line > &Arbitrary", 5},
      {31624, "Rectan&gle > &2 Points", 6},
      {31621, "Ell&ipse > &2 Points", 7},
      {31191, "Pol&ygon > &Multipoint Connection", 8},
      {30858, "&Text", 9},
      {30925, "Pa&rallel > &4 Points", 10},
      {30924, "&Vertical > &4 Points", 11},
      {30932, "&Arc", 12},
      {30928, "&Circle > &Center+Radius", 13},
      {30930, "&Circle > &2 Points", 14},
      {30931, "&Circle > &3 Points", 15},
      {31589, "Ann&ulus > &Center+Radius", 16},
      {31590, "Ann&ulus > &3 Points", 17},
      {30934, "&Vertical > &3 Points", 18},
      {31020, "&Line > &Vertical", 19},
      {31019, "&Line > &Horizontal", 20},
      {31433, "Two Circle&s > &3 Points", 21},
      {31434, "Two Circle&s > &Center+Radius", 22},
      {30936, "Pa&rallel > &8 Points", 23},
      {31442, "Curv&e > &Random Connection", 24},
      {31443, "Curv&e > &Multipoint Connection", 25},
      {31474, "Arro&w", 26},
      {31475, "Line (&3 Points) > &Arbitrary", 27},
      {31515, "Line (&3 Points) > &Vertical", 28},
      {31514, "Line (&3 Points) > &Horizontal", 29},
      {30887, "&Line > &Multipoint Connection", 30},
      {31622, "Ell&ipse > &5 Points", 31},
      {31626, "Ell&ipse > &3 Points", 32},
      {31623, "Rectan&gle > &3 Points", 33},
      {31192, "Pol&ygon > &Random Connection", 34},
      {31573, "E&xtras > &Profile Degree", 35},
      {31572, "E&xtras > &Hollowness > &Polygon Hollowness", 37},
      {31571, "E&xtras > &Hollowness > &Circle Hollowness", 36},
      {31574, "E&xtras > &Flatness Ratio", 38},
      {31660, "Pa&rallel > &Arbitrary", 39},
      {31642, "Pa&rallel > &3 Points", 40},
      {31669, "&Vertical > &Arbitrary", 41},
      {31568, "E&xtras > &Nuclear/Cytoplasmic Ratio > &Multipoint Connection", 42},
      {31581, "E&xtras > &Nuclear/Cytoplasmic Ratio > &Random Connection", 43},
  };
  QMenu* menu = BarMenu(frame_.get(), "idm_measurements");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->menuAction()->text(), "&Measurements");
  // Keyed by id, so the size check counts distinct commands: 43 rows plus two make 45. A new menu
  // entry fails it until it is listed.
  std::map<uint32_t, QString> paths;
  CollectPaths(menu, QString(), paths);
  // The tools, the user-defined types' entry, and Scale Bar after them.
  EXPECT_EQ(paths.size(), std::size(rows) + 2);
  // Indexing inserts an empty path for an absent id, so these lookups must come after the size
  // check.
  EXPECT_EQ(paths[32000], "Custo&m Measurement > None");
  EXPECT_EQ(paths[31439], "Scale &Bar...");

  CScopeView* v = ImageWindow(PackedDib::Create(40, 30, 24));
  ASSERT_TRUE(v);
  // Without a layer set image every tool is off, and Object Select does nothing.
  for (const auto& r : rows) EXPECT_FALSE(State(r.id).enabled) << r.id;
  Command(30864);
  EXPECT_EQ(v->ToolMode(), 0);

  // An image but still no layer: this separates Object Select's condition from that of the whole
  // set.
  layerSet_ = true;
  EXPECT_FALSE(State(30864).enabled);  // Object Select needs a layer
  Command(30864);
  EXPECT_EQ(v->ToolMode(), 0);
  layers_ = 1;
  for (const auto& r : rows) {
    EXPECT_EQ(paths[r.id], r.path) << r.id;
    EXPECT_TRUE(State(r.id).enabled) << r.id;
    Command(r.id);
    // The mode is 2 for every tool; only the global kind tells them apart.
    EXPECT_EQ(v->ToolMode(), 2) << r.id;
    EXPECT_EQ(g_currentToolKind, r.kind) << r.id;
    EXPECT_TRUE(State(r.id).checked) << r.id;
  }
  // The loop ended on 31581, so the mark of the first row must have moved on.
  EXPECT_FALSE(State(30864).checked);
  Command(kTrack);
  EXPECT_FALSE(State(31581).checked);  // the check mark needs the measure mode
}

TEST_F(MeasurementsMenuTest, GroupButtonsDropDownTheirToolsAndFollowTheKind) {
  const struct {
    uint32_t id;
    std::vector<uint32_t> tools;
  } groups[] = {
      {30849, {30851, 30850}},        {30854, {31624, 31623}},        {30856, {31621, 31622, 31626}},
      {30857, {31191, 31192}},        {1261, {31442, 31443}},         {30927, {30928, 30930, 30931}},
      {30933, {31589, 31590}},        {30947, {31433, 31434}},        {30944, {30924, 30934, 31669}},
      {31661, {30925, 30936, 31660, 31642}},
  };
  for (const auto& g : groups) EXPECT_FALSE(State(g.id).enabled) << g.id;  // no window
  CScopeView* v = ImageWindow(PackedDib::Create(40, 30, 24));
  ASSERT_TRUE(v);
  layerSet_ = true;
  layers_ = 1;
  for (const auto& g : groups) {
    // Buttons are found by object name, which is built from the id, as in "cmd_30849".
    auto* button = frame_->MainToolBar()->findChild<QToolButton*>(QString("cmd_%1").arg(g.id));
    ASSERT_NE(button, nullptr) << g.id;
    ASSERT_NE(button->menu(), nullptr) << g.id;
    std::vector<uint32_t> tools;
    // The vectors are compared in order, so a reordered drop-down fails, and so does a separator,
    // which would read as id 0.
    for (QAction* a : button->menu()->actions()) tools.push_back(a->data().toUInt());
    EXPECT_EQ(tools, g.tools) << g.id;
    EXPECT_TRUE(State(g.id).enabled) << g.id;

    // Triggers the last tool of the group, such as 30850 for group 30849, and handles pending
    // events before the state is read.
    button->menu()->actions().back()->trigger();
    PumpEvents();
    EXPECT_EQ(v->ToolMode(), 2) << g.id;
    // Checks every group against every other, so exactly one of the ten may be marked after each
    // trigger.
    for (const auto& other : groups) EXPECT_EQ(State(other.id).checked, other.id == g.id) << g.id << " " << other.id;
  }
  // The group keeps its mark when the tool mode changes.
  Command(kTrack);
  // The loop's last trigger was 31642, a tool of group 31661.
  EXPECT_TRUE(State(31661).checked);
}

class AstronomyMeasurementsMenuTest : public MainWindowTest {
 protected:
  // Set in the constructor because SetUp runs after it and must already see the edition.
  AstronomyMeasurementsMenuTest() { astronomy_ = true; }
};

TEST_F(AstronomyMeasurementsMenuTest, HasNoMeasurementsMenu) {
  EXPECT_EQ(BarMenu(frame_.get(), "idm_measurements"), nullptr);
  // Shows that the bar is there and the key lookup works, so the null above really means a missing
  // menu.
  EXPECT_NE(BarMenu(frame_.get(), "idm_tools"), nullptr);
}

}  // namespace
