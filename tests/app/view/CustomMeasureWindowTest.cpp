// User-defined measurement types in the shown main window: the toolbar's drop-down and the
// Measurements submenu list and arm them, clicks on the view draw their shapes into one group,
// the right button gives an object up, and the Measurement pane holds its rows still while a
// user-defined object is drawn and redraws only the rows an object change touches.
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/CommandIds.h"
#include "app/core/MeasureToolState.h"
#include "app/frame/MainFrame.h"
#include "app/shell/AppCommands.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/list/MeasureTable.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/view/MeasureList.h"
#include "app/view/MeasurementPane.h"
#include "tests/app/MainWindowFixture.h"

namespace custom_measure_window_test {
namespace {

class CustomMeasureWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The menus refresh as they open, as in the program.
    InstallCommandStateUpdates(frame_.get());
    ResetMeasureToolsForTest();
    measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ResetMeasureToolsForTest();
    measureTypeList.reset();
  }
  static void AddType(const char* guid, std::u16string name, std::vector<MeasureType> parts) {
    MeasureTypeDefinition t;
    t.guid = guid;
    t.name = std::move(name);
    t.parts = std::move(parts);
    t.labelItems = {{"name", true}, {"{off}", false}};
    measureTypeList->push_back(std::move(t));
  }
  // An image window whose set has a current layer.
  CScopeView* Image() {
    CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
    if (v && !SetOf(v).CurrentLayer()) SetOf(v).AddLayer(nullptr);
    PumpEvents();
    return v;
  }
  static CLayerSet& SetOf(CScopeView* v) { return dynamic_cast<DocumentLayerSet*>(v->Document().Layers())->Set(); }
  static CLayer& LayerOf(CScopeView* v) { return *SetOf(v).CurrentLayer(); }
  static void Send(CScopeView* v, QEvent::Type type, QPoint pixel, Qt::MouseButton b) {
    QWidget* w = v->viewport();
    const QPoint p = ClientOf(v, pixel);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : b, held, {});
    QApplication::sendEvent(w, &e);
  }
  static void Click(CScopeView* v, QPoint pixel) {
    Send(v, QEvent::MouseMove, pixel, Qt::NoButton);
    Send(v, QEvent::MouseButtonPress, pixel, Qt::LeftButton);
    Send(v, QEvent::MouseButtonRelease, pixel, Qt::LeftButton);
  }
  static void RightClick(CScopeView* v, QPoint pixel) {
    Send(v, QEvent::MouseButtonPress, pixel, Qt::RightButton);
    Send(v, QEvent::MouseButtonRelease, pixel, Qt::RightButton);
  }
  // A line from a to b.
  static void DrawLine(CScopeView* v, QPoint a, QPoint b) {
    Click(v, a);
    Click(v, b);
  }
  QMenu* ToolbarMenu() const {
    auto* button = frame_->MainToolBar()->findChild<QToolButton*>("cmd_31620");
    return button ? button->menu() : nullptr;
  }
  QMenu* SubMenu() const {
    for (QAction* a : frame_->menuBar()->actions())
      if (a->property("lokyraKey").toByteArray() == "idm_measurements") {
        emit a->menu()->aboutToShow();  // as the user opens Measurements first
        for (QAction* s : a->menu()->actions())
          if (s->menu() && s->menu()->menuAction()->property("lokyraKey").toByteArray() == "idm_meaobj") return s->menu();
      }
    return nullptr;
  }
  // The menu as it shows when opened.
  static QList<QAction*> Opened(QMenu* menu) {
    emit menu->aboutToShow();
    return menu->actions();
  }
  static void Choose(QMenu* menu, uint32_t id) {
    for (QAction* a : Opened(menu))
      if (a->data().toUInt() == id) {
        a->trigger();
        PumpEvents();
        return;
      }
    ADD_FAILURE() << "no entry " << id;
  }
  // The layer's groups as (member count, complete) pairs.
  static std::vector<std::pair<size_t, int>> Groups(CScopeView* v) {
    std::vector<std::pair<size_t, int>> out;
    for (const CMobjGroup& g : LayerOf(v).Groups()) out.push_back({g.members.size(), g.showLabel});
    return out;
  }
};

TEST_F(CustomMeasureWindowTest, DropDownArmsATypeThatClicksDraw) {
  AddType("{pair}", u"Lines & circle", {MT_LINE, MT_CIRCLE1});
  AddType("{one}", u"Spot", {MT_POINT});
  // The main menu lists the types too; without an image window they are off.
  QMenu* sub = SubMenu();
  ASSERT_NE(sub, nullptr);
  const QList<QAction*> listed = Opened(sub);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0]->text(), "Lines && circle");
  EXPECT_EQ(listed[1]->data().toUInt(), 32001u);
  EXPECT_FALSE(listed[0]->isEnabled());
  {
    QMenu* menu = ToolbarMenu();
    CScopeView* v = Image();
    ASSERT_TRUE(v);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = Opened(menu);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), "Lines && circle");
    EXPECT_EQ(entries[0]->data().toUInt(), 32000u);
    EXPECT_EQ(entries[1]->text(), "Spot");
    EXPECT_TRUE(entries[0]->isEnabled());
    EXPECT_FALSE(entries[0]->isChecked());

    Choose(menu, 32000);
    EXPECT_EQ(g_currentToolKind, kCustomMeasureType);
    EXPECT_EQ(v->ToolMode(), 2);
    EXPECT_TRUE(Opened(menu)[0]->isChecked());
    EXPECT_FALSE(Opened(menu)[1]->isChecked());

    DrawLine(v, {20, 20}, {60, 20});
    // The first shape waits in the open group.
    EXPECT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{1, 0}}));
    EXPECT_EQ(TheCustomMeasureTool().shape, 1);
    Click(v, {100, 80});
    Click(v, {110, 80});
    ASSERT_EQ(LayerOf(v).Objects().size(), 2u);
    EXPECT_EQ(LayerOf(v).Objects()[0]->GetMeasureType(), MT_LINE);
    EXPECT_EQ(LayerOf(v).Objects()[1]->GetMeasureType(), MT_CIRCLE1);
    ASSERT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{2, 1}}));
    const CMobjGroup& g = LayerOf(v).Groups()[0];
    ASSERT_NE(g.combinationKey, nullptr);
    EXPECT_EQ(*g.combinationKey, "{pair}");
    EXPECT_EQ(g.labelKeys, std::vector<std::string>{"name"});
    // The whole object is selected; the type stays armed for the next one.
    EXPECT_EQ(SetOf(v).ViewState().selection.size(), 2u);
    EXPECT_EQ(g_currentToolKind, kCustomMeasureType);
    EXPECT_EQ(TheCustomMeasureTool().shape, 0);
  }
}

// With an image window active the bar is that window's menu: its Measurements submenu lists the
// types for the window and arms the chosen one on it, not on the window behind.
TEST_F(CustomMeasureWindowTest, ImageWindowsMeasurementsSubmenuArmsATypeOnThatWindow) {
  AddType("{pair}", u"Lines & circle", {MT_LINE, MT_CIRCLE1});
  AddType("{one}", u"Spot", {MT_POINT});
  CScopeView* behind = Image();
  CScopeView* v = Image();
  ASSERT_TRUE(behind && v);
  ASSERT_EQ(frame_->menuBar()->property("menuResource").toInt(), 130);
  QMenu* sub = SubMenu();
  ASSERT_NE(sub, nullptr);
  QList<QAction*> listed = Opened(sub);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0]->text(), "Lines && circle");
  EXPECT_TRUE(listed[1]->isEnabled());
  EXPECT_FALSE(listed[1]->isChecked());

  Choose(sub, 32001);
  EXPECT_EQ(g_currentToolKind, kCustomMeasureType);
  EXPECT_EQ(TheCustomMeasureTool().key, "{one}");
  EXPECT_EQ(v->ToolMode(), 2);
  EXPECT_NE(behind->ToolMode(), 2);
  listed = Opened(sub);
  EXPECT_FALSE(listed[0]->isChecked());
  EXPECT_TRUE(listed[1]->isChecked());
  // A click draws the type's one shape as a whole object on that window.
  Click(v, {40, 40});
  ASSERT_EQ(LayerOf(v).Objects().size(), 1u);
  EXPECT_EQ(LayerOf(v).Objects()[0]->GetMeasureType(), MT_POINT);
  EXPECT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{1, 1}}));
  EXPECT_TRUE(LayerOf(behind).Objects().empty());
}

// The astronomy edition's image window menu has no Measurements menu.
class AstronomyImageMenuTest : public MainWindowTest {
 protected:
  AstronomyImageMenuTest() { astronomy_ = true; }
};

TEST_F(AstronomyImageMenuTest, ImageWindowsMenuHasNoMeasurements) {
  ASSERT_TRUE(ImageWindow(PackedDib::Create(40, 30, 24)));
  ASSERT_EQ(frame_->menuBar()->property("menuResource").toInt(), 130);
  QStringList keys;
  for (QAction* a : frame_->menuBar()->actions()) keys << a->property("lokyraKey").toString();
  EXPECT_FALSE(keys.contains("idm_measurements"));
  EXPECT_TRUE(keys.contains("idm_image"));
}

TEST_F(CustomMeasureWindowTest, EachShapeOfAOneShapeTypeMakesItsOwnGroup) {
  AddType("{one}", u"Spot", {MT_POINT});
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  // A stored group whose label is hidden is complete: nothing joins it.
  auto stored = std::make_unique<::Rect>(kLine, QPoint(5, 5));
  stored->rect = MRect{5, 5, 9, 5};
  stored->complete = true;
  Mobj* kept = LayerOf(v).AddObject(std::move(stored));
  CMobjGroup hidden;
  hidden.combinationKey = &(*measureTypeList)[0].guid;
  hidden.showLabel = 0;
  hidden.members = {kept};
  LayerOf(v).Groups().push_back(hidden);

  Command(32000);
  Click(v, {30, 30});
  Click(v, {50, 40});
  EXPECT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{1, 0}, {1, 1}, {1, 1}}));
  EXPECT_EQ(LayerOf(v).Groups()[0].members.front(), kept);
  EXPECT_EQ(LayerOf(v).Objects().size(), 3u);
}

TEST_F(CustomMeasureWindowTest, ATypeNamingItselfOrNoShapeDrawsNothing) {
  // A user-defined type among its own shapes would hand each click back to itself; an unknown
  // shape type has no tool. Either is armed, takes the clicks and makes nothing.
  AddType("{self}", u"Self", {MT_MEAOBJ, MT_LINE});
  AddType("{unknown}", u"Unknown", {MeasureType(99)});
  AddType("{line}", u"Line", {MT_LINE});
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  for (uint32_t id : {32000u, 32001u}) {
    Command(id);
    EXPECT_EQ(g_currentToolKind, kCustomMeasureType) << id;
    DrawLine(v, {20, 20}, {60, 20});
    RightClick(v, {70, 30});
    EXPECT_TRUE(LayerOf(v).Objects().empty()) << id;
    EXPECT_TRUE(LayerOf(v).Groups().empty()) << id;
  }
  // A sound type armed afterwards draws as usual.
  Command(32002);
  DrawLine(v, {20, 20}, {60, 20});
  EXPECT_EQ(LayerOf(v).Objects().size(), 1u);
  EXPECT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{1, 1}}));
}

TEST_F(CustomMeasureWindowTest, RightButtonGivesTheObjectUp) {
  AddType("{three}", u"Three", {MT_LINE, MT_LINE, MT_CIRCLE1});
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  Command(32000);
  // Before the first shape: the tool is disarmed and Object Select is current.
  RightClick(v, {40, 40});
  EXPECT_EQ(g_currentToolKind, 1);
  EXPECT_EQ(TheCustomMeasureTool().index, -1);
  EXPECT_TRUE(TheCustomMeasureTool().key.empty());

  Command(32000);
  DrawLine(v, {20, 20}, {60, 20});
  DrawLine(v, {20, 40}, {60, 40});
  ASSERT_EQ(LayerOf(v).Objects().size(), 2u);
  // Nothing under construction after two of three shapes: both go, the type starts again.
  RightClick(v, {40, 40});
  EXPECT_TRUE(LayerOf(v).Objects().empty());
  EXPECT_TRUE(LayerOf(v).Groups().empty());
  EXPECT_EQ(g_currentToolKind, kCustomMeasureType);
  EXPECT_EQ(TheCustomMeasureTool().key, "{three}");
  EXPECT_EQ(TheCustomMeasureTool().shape, 0);

  // A shape under construction removed by the right button gives up the finished ones too.
  DrawLine(v, {20, 20}, {60, 20});
  Click(v, {20, 60});
  ASSERT_EQ(LayerOf(v).Objects().size(), 2u);
  RightClick(v, {40, 40});
  EXPECT_TRUE(LayerOf(v).Objects().empty());
  EXPECT_TRUE(LayerOf(v).Groups().empty());
  EXPECT_EQ(g_currentToolKind, kCustomMeasureType);

  // A whole object after that.
  DrawLine(v, {20, 20}, {60, 20});
  DrawLine(v, {20, 40}, {60, 40});
  Click(v, {100, 80});
  Click(v, {110, 80});
  EXPECT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{3, 1}}));

  // Another tool disarms and takes the half-drawn object's shapes away.
  DrawLine(v, {20, 100}, {60, 100});
  Command(31017);
  EXPECT_EQ(TheCustomMeasureTool().index, -1);
  EXPECT_EQ(Groups(v), (std::vector<std::pair<size_t, int>>{{3, 1}}));
  EXPECT_EQ(LayerOf(v).Objects().size(), 3u);
}

TEST_F(CustomMeasureWindowTest, MenusWithoutTypesShowNoneAndListAtMostThirty) {
  measureTypeList.reset();
  for (QMenu* menu : {ToolbarMenu(), SubMenu()}) {
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = Opened(menu);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->text(), "None");
    EXPECT_FALSE(entries[0]->isEnabled());
  }
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
  for (int i = 0; i < 32; ++i) AddType("{t}", u"T", {MT_LINE});
  for (QMenu* menu : {ToolbarMenu(), SubMenu()}) {
    const QList<QAction*> entries = Opened(menu);
    ASSERT_EQ(entries.size(), 30);
    EXPECT_EQ(entries.back()->data().toUInt(), 32029u);
  }
  // In an image window the entries follow its current layer.
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  EXPECT_TRUE(Opened(ToolbarMenu())[0]->isEnabled());
  SetOf(v).RemoveAllLayers();
  EXPECT_FALSE(Opened(ToolbarMenu())[0]->isEnabled());
}

class CustomMeasureListTest : public CustomMeasureWindowTest {
 protected:
  void SetUp() override {
    CustomMeasureWindowTest::SetUp();
    QDockWidget* dock = frame_->Pane(cmd::kMeasurementSheetPane);
    ASSERT_NE(dock, nullptr);
    pane_ = dynamic_cast<CMeasurementPane*>(dock->widget());
    ASSERT_NE(pane_, nullptr);
    SetFactoryListLayout(measureListLayout);
    ResolveListLayoutHeaders();
    pane_->List()->SetupColumns();
  }
  void TearDown() override {
    measureDefaults.ShowSubobj = true;
    CustomMeasureWindowTest::TearDown();
    SetFactoryListLayout(measureListLayout);
  }
  MeasureListModel& Model() { return pane_->List()->Model(); }
  // The rows each dataChanged signal covered.
  static std::vector<std::pair<int, int>> Ranges(const QSignalSpy& spy) {
    std::vector<std::pair<int, int>> out;
    for (const QList<QVariant>& s : spy) out.push_back({s[0].toModelIndex().row(), s[1].toModelIndex().row()});
    return out;
  }
  CMeasurementPane* pane_ = nullptr;
};

TEST_F(CustomMeasureListTest, RowsStayStillWhileAUserObjectIsDrawn) {
  AddType("{pair}", u"Pair", {MT_LINE, MT_LINE});
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  Command(32000);
  QSignalSpy changed(&Model(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&Model(), &QAbstractItemModel::modelReset);
  DrawLine(v, {20, 20}, {60, 20});
  Click(v, {20, 40});
  Send(v, QEvent::MouseMove, {50, 40}, Qt::NoButton);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(Model().ItemCount(), 0);
  Click(v, {60, 40});
  // Complete: the two lines and the object's own row.
  EXPECT_GE(reset.count(), 1);
  ASSERT_EQ(Model().ItemCount(), 3);
  EXPECT_NE(Model().Item(2)->group, nullptr);
}

TEST_F(CustomMeasureListTest, AnObjectChangeRedrawsOnlyItsRows) {
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  measureDefaults.StaCount = measureDefaults.StaMean = true;
  EnsureBuiltinRowTypes();
  std::vector<Mobj*> lines;
  for (int i = 0; i < 3; ++i) {
    auto r = std::make_unique<::Rect>(kLine, QPoint(1, 1 + 10 * i));
    r->rect = MRect{1, 1 + 10 * i, 20 + i, 1 + 10 * i};
    r->complete = true;
    lines.push_back(LayerOf(v).AddObject(std::move(r)));
  }
  PumpEvents();
  const int items = Model().ItemCount(), rows = Model().rowCount();
  ASSERT_EQ(items, 3);
  ASSERT_GT(rows, items);  // the statistic rows follow
  const struct {
    bool keep;
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {
      {true, {{1, 1}}},                           // a repaint: the object's row alone
      {false, {{1, 1}, {items, rows - 1}}},       // new values: the statistic rows too
  };
  for (const auto& c : cases) {
    QSignalSpy changed(&Model(), &QAbstractItemModel::dataChanged);
    lines[1]->OnGeometryChanged(c.keep, true);
    EXPECT_EQ(Ranges(changed), c.ranges) << c.keep;
  }
  // A finished object brings new values.
  QSignalSpy finished(&Model(), &QAbstractItemModel::dataChanged);
  lines[2]->NotifyPropertyChanged(kChangeObjectFinished);
  EXPECT_EQ(Ranges(finished), (std::vector<std::pair<int, int>>{{2, 2}, {items, rows - 1}}));
}

}  // namespace
}  // namespace custom_measure_window_test

namespace custom_measure_window_test {
namespace {

TEST_F(CustomMeasureListTest, AnnulusHollownessShowsInTheTableOnly) {
  CScopeView* v = Image();
  ASSERT_TRUE(v);
  int slot = -1;
  for (int i = 1; i < kListPositions; ++i)
    if (!measureListLayout.columns[size_t(i)].IsUser() && measureListLayout.columns[size_t(i)].id == 17) slot = i;
  ASSERT_GT(slot, 0);
  measureListLayout.visible[size_t(slot)] = 1;
  pane_->List()->SetupColumns();
  Command(31589);
  for (QPoint p : {QPoint(100, 70), QPoint(110, 70), QPoint(120, 70)}) Click(v, p);
  ASSERT_EQ(LayerOf(v).Objects().size(), 1u);
  ASSERT_EQ(LayerOf(v).Objects()[0]->GetMeasureType(), MT_ANNULUS);
  int column = -1;
  for (int c = 0; c < Model().columnCount(); ++c)
    if (Model().SlotOf(c) == slot) column = c;
  ASSERT_GE(column, 0);
  EXPECT_EQ(Model().CellText(0, column), "");
  CMeasureTable table;
  BuildMeasureTable(SetOf(v), table);
  ASSERT_FALSE(table.rows.empty());
  // Inner radius 10 of outer radius 20: a quarter of the area.
  EXPECT_EQ(QString::fromStdU16String(table.Cell(table.rows[0], slot)), "25.00");
}

}  // namespace
}  // namespace custom_measure_window_test
