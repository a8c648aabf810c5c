// The measurement tools in the shown main window: every Measurements entry draws its type with
// synthetic mouse input on a real view, the toolbar's drop-downs choose tools, Object Select drags,
// reshapes and nudges, the right button toggles and cancels, Delete and Ctrl+A, and unfinished
// objects are given up when windows close, switch or open.
#include <QComboBox>
#include <QDockWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/browse/Graph.h"
#include "app/core/CommandIds.h"
#include "app/core/MeasureToolState.h"
#include "app/imaging/ProfileDlg.h"
#include "app/view/ProfileSamples.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/list/MeasureLog.h"
#include "app/measure/settings/ListLayout.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/CircleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/measure/tools/MeasureTools.h"
#include "app/frame/MainFrame.h"
#include "app/core/AppHooks.h"
#include "app/shell/MessageFilter.h"
#include "app/view/PropertyList.h"
#include "app/view/PropertyPane.h"
#include "platform/lokyra/Lokyra.h"
#include "app/view/OpenImageViews.h"
#include "tests/app/BeepCounter.h"
#include "tests/app/BurntText.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/ScreenshotUtil.h"

namespace measure_tools_window_test {
namespace {

using RectShape = class ::Rect;
using TextShape = class ::Text;

constexpr uint32_t kObjectSelect = 30864, kTrack = 30775;

class MeasureToolsWindowTest : public MainWindowTest {
 protected:
  // A line from (20, 20) to (80, 20), then a circle of two clicks at (120, 80) and (140, 80).
  void DrawLineAndCircle(CScopeView* v) {
    Command(31017);
    Click(v, {20, 20});
    Click(v, {80, 20});
    Command(30928);
    Click(v, {120, 80});
    Click(v, {140, 80});
  }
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
  // Layer > Merge to Image with the export options as they stand: the new window.
  static CScopeView* MergedWindow() {
    const std::vector<CScopeView*> before = OpenImageViews();
    EXPECT_TRUE(State(cmd::kLayerMergeToImage).enabled);
    OnModal([](QDialog* d) { d->accept(); });
    Command(cmd::kLayerMergeToImage);
    for (CScopeView* o : OpenImageViews())
      if (std::find(before.begin(), before.end(), o) == before.end()) return o;
    return nullptr;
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
  // Mouse input at a client point of the view (labels are placed in client points).
  static void SendAt(CScopeView* v, QEvent::Type type, QPoint client, Qt::MouseButton b, Qt::KeyboardModifiers mods = {}) {
    QWidget* w = v->viewport();
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, QPointF(client), QPointF(w->mapToGlobal(client)), type == QEvent::MouseMove ? Qt::NoButton : b,
                  held, mods);
    QApplication::sendEvent(w, &e);
  }
  // A rubber band over image pixels with keys held.
  static void Band(CScopeView* v, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
    Send(v, QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
    Send(v, QEvent::MouseMove, to, Qt::LeftButton, mods);
    Send(v, QEvent::MouseButtonRelease, to, Qt::LeftButton, mods);
  }
  static std::vector<Mobj*> Sorted(std::vector<Mobj*> s) {
    std::sort(s.begin(), s.end());
    return s;
  }
  // Two lines drawn with the line tool and a third apart; the first two made a group named
  // "Pair" whose label stands below them.
  struct GroupedLines {
    Mobj* first = nullptr;
    Mobj* second = nullptr;
    Mobj* apart = nullptr;
  };
  GroupedLines DrawGroupedLines(CScopeView* v) {
    Command(31017);
    for (const auto& [a, b] : {std::pair{QPoint(20, 20), QPoint(60, 20)}, std::pair{QPoint(20, 40), QPoint(60, 40)},
                               std::pair{QPoint(120, 20), QPoint(160, 20)}}) {
      Click(v, a);
      Click(v, b);
    }
    const std::vector<Mobj*> all = Objects(v);
    if (all.size() != 3) return {};
    for (Mobj* o : all) o->labelMix = 0;  // no object label in the way of the bands
    CMobjGroup g;
    g.showLabel = 1;
    g.name = u"Pair";
    g.labelKeys = {"name"};
    g.labelOffset = QPoint(0, 60);
    g.members = {all[0], all[1]};
    SetOf(v).CurrentLayer()->Groups().push_back(g);
    SetOf(v).ViewState().ClearSelection();
    RecreateLabelFonts();  // labels of the size the program draws them
    v->Render();           // lays the group's label out
    return {all[0], all[1], all[2]};
  }
};

// Counts the geometry changes the objects send and whether they keep their caches.
struct GeometryChanges : MeasureChangeListener {
  GeometryChanges() { AddMeasureChangeListener(this); }
  ~GeometryChanges() override { RemoveMeasureChangeListener(this); }
  GeometryChanges(const GeometryChanges&) = delete;
  GeometryChanges& operator=(const GeometryChanges&) = delete;
  void OnMeasureChanged(CLayerSet*, int code, void* extra) override {
    if (code == kChangeGeometry && extra) keeps.push_back(static_cast<const MeasureChangeRecord*>(extra)->keep);
  }
  std::vector<bool> keeps;
};

// The clicks (and endings) that draw each measurement type; Object Select's click draws nothing.
enum class Ending { kNone, kRight, kTwoPolygons, kDrag, kTwoDrags, kTextDialog, kNothingDrawn };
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
    {31669, MT_VERTICALANY, 4, Ending::kRight},  {30858, MT_TEXT, 2, Ending::kTextDialog},
    {kObjectSelect, 1, 1, Ending::kNothingDrawn},
};

// Points along a circle-friendly path inside a 200 x 150 image.
const QPoint kPath[] = {{40, 40}, {90, 30}, {120, 70}, {80, 110}, {45, 90}, {60, 60}, {150, 40}, {160, 120}};

TEST_F(MeasureToolsWindowTest, EveryMeasurementsEntryDrawsItsType) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  for (const DrawRow& r : kDrawRows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type);
    // The entry of the Measurements menu, chosen as a user chooses it.
    QAction* entry = ShowMenuEntry(ShowBarPopup(frame_->menuBar(), "idm_measurements"), r.id);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    HideBarPopups(frame_->menuBar());
    ASSERT_EQ(g_currentToolKind, r.type);
    const size_t before = Objects(v).size();
    if (r.ending == Ending::kTextDialog)
      OnModal([](QDialog* d) {
        d->findChild<QPlainTextEdit*>("1048")->setPlainText("T");
        d->accept();
      });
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
      case Ending::kTextDialog: PumpEvents(); break;
      default: break;
    }
    const std::vector<Mobj*> all = Objects(v);
    if (r.ending == Ending::kNothingDrawn) {
      EXPECT_EQ(all.size(), before);
      EXPECT_TRUE(g_placementWindow.isNull());
      continue;
    }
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
  DrawLineAndCircle(v);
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
  // Delete removes the selection once the question is answered Yes.
  script_.answers = {ui::IDYES};
  Key(v, Qt::Key_Delete);
  EXPECT_TRUE(Objects(v).empty());
}

// Counts the deletions the layers tell (change 11) with what they carry.
struct Deletions : MeasureChangeListener {
  Deletions() { AddMeasureChangeListener(this); }
  ~Deletions() override { RemoveMeasureChangeListener(this); }
  Deletions(const Deletions&) = delete;
  Deletions& operator=(const Deletions&) = delete;
  void OnMeasureChanged(CLayerSet*, int code, void* extra) override {
    if (code != kChangeObjectRemoved) return;
    ++told;
    if (extra) records.push_back(*static_cast<const DeletedObjectsRecord*>(extra));
  }
  int told = 0;
  std::vector<DeletedObjectsRecord> records;
};

// The Delete key and Edit > Delete take one way: the question (No keeps everything), the log of
// deleted measurements while it is on (and then no question), and one change for the lot.
TEST_F(MeasureToolsWindowTest, DeleteAsksLogsAndCanBeAnsweredNo) {
  SetFactoryListLayout(measureListLayout);
  ResolveListLayoutHeaders();
  QTemporaryDir dir;
  const QString log = dir.filePath("deleted.csv");
  struct Row {
    const char* how;
    bool key;     // the Delete key, else Edit > Delete
    bool logged;  // the deleted-measurements log is on
  };
  for (const Row& row : {Row{"Delete key", true, false}, Row{"Edit > Delete", false, false},
                         Row{"Delete key, logged", true, true}, Row{"Edit > Delete, logged", false, true}}) {
    SCOPED_TRACE(row.how);
    QFile::remove(log);
    CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
    ASSERT_TRUE(v);
    DrawLineAndCircle(v);
    Command(kObjectSelect);
    ASSERT_EQ(Objects(v).size(), 2u);
    if (row.logged) StartMeasureLog(log);
    const auto remove = [&] {
      if (row.key) Key(v, Qt::Key_Delete);
      else Command(cmd::kEditDelete);
    };
    Key(v, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(SetOf(v).ViewState().selection.size(), 2u);
    Deletions deletions;
    script_.shown.clear();
    if (!row.logged) {
      script_.answers = {ui::IDNO};
      remove();
      ASSERT_EQ(script_.shown.size(), 1u);
      EXPECT_EQ(script_.shown[0].text, LoText("ids_removeitem"));
      EXPECT_EQ(script_.shown[0].buttons, ui::Buttons::YesNo);
      EXPECT_EQ(Objects(v).size(), 2u) << "answered No";
      EXPECT_EQ(SetOf(v).ViewState().selection.size(), 2u);
      EXPECT_EQ(deletions.told, 0);
      script_.answers = {ui::IDYES};
    }
    remove();
    EXPECT_EQ(script_.shown.size(), row.logged ? 0u : 2u);
    EXPECT_TRUE(Objects(v).empty());
    EXPECT_TRUE(SetOf(v).ViewState().selection.empty());
    ASSERT_EQ(deletions.told, 1) << "one change for the whole selection";
    ASSERT_EQ(deletions.records.size(), 1u);
    EXPECT_EQ(deletions.records[0].count, 2);
    EXPECT_EQ(deletions.records[0].layer, 0);
    std::vector<int> positions = deletions.records[0].positions;
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<int>{0, 1}));
    if (row.logged) {
      StopMeasureLog();
      QFile f(log);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray rows = f.readAll();
      EXPECT_EQ(rows.count('\n'), 2) << "both deleted objects are in the log: " << rows.toStdString();
      EXPECT_TRUE(rows.contains("60.00")) << "the line's length: " << rows.toStdString();
    } else {
      EXPECT_FALSE(QFile::exists(log));
    }
  }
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

// Placing an object holds the clicks of the main toolbar with a beep; the zoom box still takes a
// typed zoom, and the object is finished at it.
TEST_F(MeasureToolsWindowTest, ToolbarIsHeldWithABeepWhileAnObjectIsPlacedButTheZoomBoxWorks) {
  CAppMessageFilter filter(false);
  qApp->installEventFilter(&filter);
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24), 1, 1);
  ASSERT_TRUE(v);
  QToolButton* select = nullptr;
  for (QAction* a : frame_->MainToolBar()->actions())
    if (a->data().toUInt() == kObjectSelect) select = qobject_cast<QToolButton*>(frame_->MainToolBar()->widgetForAction(a));
  auto* zoom = frame_->MainToolBar()->findChild<QComboBox*>("cmd_30980");
  ASSERT_NE(select, nullptr);
  ASSERT_NE(zoom, nullptr);
  ASSERT_NE(zoom->lineEdit(), nullptr);
  Command(30931);
  Click(v, {50, 50});
  Click(v, {70, 30});
  ASSERT_FALSE(g_placementWindow.isNull());
  // The button is live: only the placing holds its click.
  UpdateToolbarCommandStates(frame_.get());
  ASSERT_TRUE(select->isEnabled()) << State(kObjectSelect).enabled;
  const int beeps = TestBeepCount();
  QTest::mouseClick(select, Qt::LeftButton);
  PumpEvents();
  EXPECT_EQ(TestBeepCount(), beeps + 1);
  EXPECT_EQ(g_currentToolKind, MT_CIRCLE3);
  ASSERT_EQ(Objects(v).size(), 1u);
  EXPECT_FALSE(g_placementWindow.isNull());
  // 200 % typed into the zoom box.
  zoom->lineEdit()->selectAll();
  QTest::keyClicks(zoom->lineEdit(), "200%");
  QTest::keyClick(zoom->lineEdit(), Qt::Key_Return);
  PumpEvents();
  EXPECT_EQ(v->ZoomNum(), 2 * v->ZoomDen());
  EXPECT_EQ(TestBeepCount(), beeps + 1);
  Click(v, {90, 50});
  ASSERT_EQ(Objects(v).size(), 1u);
  EXPECT_TRUE(Objects(v)[0]->complete);
  EXPECT_TRUE(g_placementWindow.isNull());
  double r = 0;
  ASSERT_TRUE(dynamic_cast<Circle*>(Objects(v)[0])->GetRadius(r));
  EXPECT_NEAR(r, 20, 1e-9);
  // Nothing placed: the toolbar answers again, without a beep.
  QTest::mouseClick(select, Qt::LeftButton);
  PumpEvents();
  EXPECT_EQ(g_currentToolKind, 1);
  EXPECT_EQ(TestBeepCount(), beeps + 1);
  qApp->removeEventFilter(&filter);
}

// A click right of the image beeps and adds nothing (the polygon tool beeps at the release too);
// a click outside the view's client area is ignored without a beep.
TEST_F(MeasureToolsWindowTest, ClicksOutsideTheImageBeepAndAddNothing) {
  CScopeView* v = ImageWindow(PackedDib::Create(60, 40, 24), 1, 1);
  ASSERT_TRUE(v);
  const QPoint right = ClientOf(v, {65, 20});
  ASSERT_TRUE(v->viewport()->rect().contains(right));
  const QPoint beyond = v->viewport()->rect().bottomRight() + QPoint(5, 5);
  const struct {
    uint32_t command;
    int beeps;
  } rows[] = {{30852, 1}, {31017, 1}, {30931, 1}, {31589, 1}, {30925, 1}, {30851, 1}, {31191, 2}, {31442, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "command " << r.command);
    Command(r.command);
    int beeps = TestBeepCount();
    SendAt(v, QEvent::MouseButtonPress, right, Qt::LeftButton);
    SendAt(v, QEvent::MouseButtonRelease, right, Qt::LeftButton);
    EXPECT_EQ(TestBeepCount(), beeps + r.beeps);
    EXPECT_TRUE(Objects(v).empty());
    EXPECT_TRUE(g_placementWindow.isNull());
    beeps = TestBeepCount();
    SendAt(v, QEvent::MouseButtonPress, beyond, Qt::LeftButton);
    SendAt(v, QEvent::MouseButtonRelease, beyond, Qt::LeftButton);
    EXPECT_TRUE(Objects(v).empty());
    EXPECT_TRUE(g_placementWindow.isNull());
    if (r.beeps == 1) {
      EXPECT_EQ(TestBeepCount(), beeps);
    }
  }
  // Mid-creation: the outside click adds no point; the next inside click goes on.
  Command(30931);
  Click(v, {10, 10});
  Click(v, {30, 10});
  const int beeps = TestBeepCount();
  SendAt(v, QEvent::MouseButtonPress, right, Qt::LeftButton);
  SendAt(v, QEvent::MouseButtonRelease, right, Qt::LeftButton);
  EXPECT_EQ(TestBeepCount(), beeps + 1);
  ASSERT_EQ(Objects(v).size(), 1u);
  EXPECT_FALSE(Objects(v)[0]->complete);
  Click(v, {20, 20});
  EXPECT_TRUE(Objects(v)[0]->complete);
}

// An unfinished object goes when another image window becomes active or when a modal window
// opens over the active main window, which also closes the count windows; a count window the user
// closes, or a dialog of the count window's own, leaves it.
TEST_F(MeasureToolsWindowTest, SwitchingWindowsOrClosingCountWindowsCancelsTheUnfinishedObject) {
  CScopeView* v = ImageWindow(PackedDib::Create(100, 80, 24));
  CScopeView* w = ImageWindow(PackedDib::Create(100, 80, 24));
  ASSERT_TRUE(v && w);
  Command(31191);
  Click(w, {20, 20});
  Click(w, {40, 20});
  ASSERT_EQ(Objects(w).size(), 1u);
  ASSERT_EQ(g_placementWindow, w);
  frame_->MdiArea()->setActiveSubWindow(v->Frame()->SubWindow());
  PumpEvents();
  EXPECT_TRUE(Objects(w).empty());
  EXPECT_TRUE(g_placementWindow.isNull());
  EXPECT_EQ(GetCurrentMeasureTool()->object, nullptr);
  // The polygon tool chosen in the window now active starts afresh there.
  Command(31191);
  Click(v, {20, 20});
  Click(v, {40, 20});
  Click(v, {40, 40});
  ASSERT_EQ(Objects(v).size(), 1u);
  ASSERT_EQ(g_placementWindow, v);
  // The real manual count window, opened by its command while a circle is placed: the user's
  // own Close takes only the window away, and the circle goes on.
  Command(30931);
  EXPECT_TRUE(Objects(v).empty());
  Click(v, {20, 20});
  Click(v, {40, 20});
  Click(v, {30, 40});
  Click(v, {60, 60});
  Click(v, {70, 60});
  ASSERT_EQ(Objects(v).size(), 2u);
  ASSERT_EQ(g_placementWindow, v);
  const auto countWindow = [] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == "IDD_COUNT_MANUAL" && t->isVisible()) return QPointer<QWidget>(t);
    return QPointer<QWidget>();
  };
  Command(cmd::kManualCount);
  PumpEvents();
  QPointer<QWidget> counting = countWindow();
  ASSERT_TRUE(counting);
  EXPECT_EQ(g_placementWindow, v);
  QTest::mouseClick(counting->findChild<QPushButton*>("2"), Qt::LeftButton);
  PumpEvents();
  EXPECT_FALSE(countWindow());
  ASSERT_EQ(g_placementWindow, v);
  ASSERT_EQ(Objects(v).size(), 2u);
  EXPECT_FALSE(Objects(v)[1]->complete);
  // The circle is finished; one more is left half-drawn for each way a modal window opens.
  Click(v, {65, 70});
  ASSERT_TRUE(Objects(v)[1]->complete);
  const struct {
    const char* name;
    std::function<void()> open;
  } openers[] = {
      {"Help > About", [] { Command(cmd::kAppAbout); }},
      {"a message box",
       [this] {
         ui::SetPrompter(nullptr);
         ui::MessageBox("box", ui::Icon::Warning);
         ui::SetPrompter(&script_);
       }},
  };
  for (const auto& o : openers) {
    SCOPED_TRACE(o.name);
    const size_t finished = Objects(v).size();
    Command(cmd::kManualCount);
    PumpEvents();
    counting = countWindow();
    ASSERT_TRUE(counting);
    Click(v, {20, 50});
    Click(v, {40, 50});
    ASSERT_EQ(Objects(v).size(), finished + 1);
    ASSERT_EQ(g_placementWindow, v);
    // The count window's own dialog, opened while the count window is the active window as the
    // user's click on its Add button makes it: the count window stays, the circle goes.
    counting->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&counting] { return QApplication::activeWindow() == counting; }));
    QString child;
    OnModal([&child](QDialog* d) {
      child = d->objectName();
      d->reject();
    });
    QTest::mouseClick(counting->findChild<QPushButton*>("1092"), Qt::LeftButton);
    PumpEvents();
    EXPECT_EQ(child, "IDD_COUNT_MANUAL_ADD");
    EXPECT_TRUE(counting && counting->isVisible());
    ASSERT_EQ(Objects(v).size(), finished);
    EXPECT_TRUE(g_placementWindow.isNull());
    Click(v, {20, 50});
    Click(v, {40, 50});
    ASSERT_EQ(Objects(v).size(), finished + 1);
    ASSERT_EQ(g_placementWindow, v);
    // Back in the main window, a modal window opens over it: the count window goes and the circle
    // with it; finished objects stay and no tool state is left.
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == frame_.get(); }));
    bool shown = false;
    OnModal([&shown](QDialog* d) {
      shown = true;
      d->accept();
    });
    o.open();
    PumpEvents();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(counting && counting->isVisible());
    const std::vector<Mobj*> left = Objects(v);
    ASSERT_EQ(left.size(), finished);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const Mobj* m) { return m->complete; }));
    EXPECT_TRUE(g_placementWindow.isNull());
    EXPECT_EQ(GetCurrentMeasureTool()->object, nullptr);
    EXPECT_EQ(g_currentToolKind, MT_CIRCLE3);
    // The tool keeps working afterwards.
    for (QPoint p : {QPoint(20, 50), QPoint(40, 50), QPoint(30, 70)}) Click(v, p);
    ASSERT_EQ(Objects(v).size(), finished + 1);
    EXPECT_TRUE(Objects(v).back()->complete);
  }
}

// Shift or Ctrl right click on a vertex of the selected polygon removes it, never below three;
// on a two-polygon shape the handle picks the outer or the inner polygon.
TEST_F(MeasureToolsWindowTest, ShiftOrCtrlRightClickRemovesAVertex) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  const std::vector<QPoint> outer = {{20, 20}, {100, 20}, {120, 60}, {100, 110}, {20, 110}};
  const std::vector<QPoint> inner = {{40, 40}, {70, 40}, {80, 60}, {70, 80}};
  const struct {
    uint32_t command;
    Qt::KeyboardModifiers mods;
    QPoint at;
    size_t outer, inner;
  } rows[] = {
      {31191, Qt::ShiftModifier, {120, 60}, 4, 0},   {31191, Qt::ControlModifier, {100, 110}, 4, 0},
      {31191, Qt::NoModifier, {120, 60}, 5, 0},      {31572, Qt::ShiftModifier, {80, 60}, 5, 3},
      {31572, Qt::ControlModifier, {120, 60}, 4, 4}, {31568, Qt::ShiftModifier, {70, 80}, 5, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "command " << r.command << " at " << r.at.x() << "," << r.at.y());
    Command(kObjectSelect);
    Key(v, Qt::Key_A, Qt::ControlModifier);
    Key(v, Qt::Key_Delete);
    Command(r.command);
    for (QPoint p : outer) Click(v, p);
    RightClick(v, outer.back());
    if (r.command != 31191) {
      for (QPoint p : inner) Click(v, p);
      RightClick(v, inner.back());
    }
    ASSERT_EQ(Objects(v).size(), 1u);
    auto* poly = static_cast<Poly*>(Objects(v)[0]);
    ASSERT_TRUE(poly->complete);
    ASSERT_EQ(poly->points.size(), outer.size());
    SetOf(v).ViewState().SetSelection(poly, true, false, false);
    RightClick(v, r.at, r.mods);
    EXPECT_EQ(poly->points.size(), r.outer);
    EXPECT_EQ(poly->innerPoints.size(), r.inner);
    // Without the keys the right click toggles to Object Select and back instead.
    if (r.mods == Qt::NoModifier) {
      EXPECT_EQ(g_currentToolKind, 1);
      RightClick(v, r.at);
      EXPECT_EQ(g_currentToolKind, MT_POLY);
    }
  }
  // Three vertices stay.
  Command(kObjectSelect);
  Key(v, Qt::Key_A, Qt::ControlModifier);
  Key(v, Qt::Key_Delete);
  Command(31191);
  for (QPoint p : {QPoint(20, 20), QPoint(80, 20), QPoint(50, 70)}) Click(v, p);
  RightClick(v, {50, 70});
  ASSERT_EQ(Objects(v).size(), 1u);
  auto* triangle = static_cast<Poly*>(Objects(v)[0]);
  SetOf(v).ViewState().SetSelection(triangle, true, false, false);
  RightClick(v, {80, 20}, Qt::ShiftModifier);
  EXPECT_EQ(triangle->points.size(), 3u);
}

// The arrow keys move the selection by their repeat count and drop the cached values: each
// object reports a geometry change that keeps nothing; a mouse drag keeps the caches.
TEST_F(MeasureToolsWindowTest, ArrowKeysReportChangesThatDropTheCaches) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  DrawLineAndCircle(v);
  ASSERT_EQ(Objects(v).size(), 2u);
  auto* line = static_cast<RectShape*>(Objects(v)[0]);
  auto* circle = static_cast<Circle*>(Objects(v)[1]);
  Command(kObjectSelect);
  Key(v, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(SetOf(v).ViewState().selection.size(), 2u);
  circle->intensityCache.count = 7;
  const struct {
    int key;
    QPoint shift;
  } keys[] = {{Qt::Key_Right, {3, 0}}, {Qt::Key_Down, {0, 3}}, {Qt::Key_Left, {-3, 0}}, {Qt::Key_Up, {0, -3}}};
  QPoint at = line->P1();
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    GeometryChanges changes;
    circle->intensityCache.count = 7;
    Key(v, k.key, {}, 3);
    at += k.shift;
    EXPECT_EQ(line->P1(), at);
    EXPECT_EQ(circle->points1[0], QPoint(120, 80) + at - QPoint(20, 20));
    EXPECT_EQ(changes.keeps, (std::vector<bool>{false, false}));
    EXPECT_EQ(circle->intensityCache.count, -1);
  }
  // Dragging the selection with the mouse keeps the caches while it moves.
  GeometryChanges changes;
  circle->intensityCache.count = 7;
  Send(v, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton);
  Send(v, QEvent::MouseMove, {55, 25}, Qt::LeftButton);
  ASSERT_FALSE(changes.keeps.empty());
  EXPECT_TRUE(changes.keeps.front());
  EXPECT_EQ(circle->intensityCache.count, 7);
  // The release reports the move once for both, dropping the caches then.
  Send(v, QEvent::MouseButtonRelease, {55, 25}, Qt::LeftButton);
  EXPECT_EQ(line->P1(), QPoint(25, 25));
  EXPECT_FALSE(changes.keeps.back());
  EXPECT_EQ(circle->intensityCache.count, -1);
}

// Object Select's rubber band takes whole groups; with Ctrl held only the members inside it.
TEST_F(MeasureToolsWindowTest, RubberBandTakesWholeGroupsUnlessCtrlIsHeld) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24), 1, 1);
  ASSERT_TRUE(v);
  const GroupedLines lines = DrawGroupedLines(v);
  ASSERT_TRUE(lines.first);
  Command(kObjectSelect);
  const auto selected = [&] { return Sorted(SetOf(v).ViewState().selection); };
  Band(v, {10, 10}, {70, 30});
  EXPECT_EQ(selected(), Sorted({lines.first, lines.second}));
  Band(v, {10, 10}, {70, 30}, Qt::ControlModifier);
  EXPECT_EQ(selected(), Sorted({lines.first}));
  // Two single members and an object outside any group.
  Band(v, {10, 30}, {170, 50}, Qt::ControlModifier);
  EXPECT_EQ(selected(), Sorted({lines.second}));
  Band(v, {10, 10}, {170, 30}, Qt::ControlModifier);
  EXPECT_EQ(selected(), Sorted({lines.first, lines.apart}));
  // Shift adds to what was selected; the group comes whole again without Ctrl.
  Band(v, {110, 10}, {170, 30});
  EXPECT_EQ(selected(), Sorted({lines.apart}));
  Band(v, {10, 30}, {70, 50}, Qt::ShiftModifier);
  EXPECT_EQ(selected(), Sorted({lines.first, lines.second, lines.apart}));
}

// A group's label is dragged by Object Select: it shows the label cursor, moves only the label,
// and stays inside the image however far it is pulled.
TEST_F(MeasureToolsWindowTest, GroupLabelDragStaysInsideTheImage) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24), 1, 1);
  ASSERT_TRUE(v);
  const GroupedLines lines = DrawGroupedLines(v);
  ASSERT_TRUE(lines.first);
  const QPoint first1 = static_cast<RectShape*>(lines.first)->P1(), second1 = static_cast<RectShape*>(lines.second)->P1();
  CLayerSet& set = SetOf(v);
  CMobjGroup& g = set.CurrentLayer()->Groups().front();
  const QRect image = set.ImageToScreenRect(set.imageRect);
  ASSERT_FALSE(g.labelRect.isEmpty());
  ASSERT_TRUE(image.contains(g.labelRect));
  Command(kObjectSelect);
  // Where each pull leaves the label's top-left corner, from where it stood.
  const struct {
    QPoint pull;
    std::function<QPoint(QRect)> ends;
  } pulls[] = {
      {{30, 10}, [](QRect r) { return r.topLeft() + QPoint(30, 10); }},
      {{1000, 1000}, [&](QRect r) { return image.bottomRight() - QPoint(r.width() - 1, r.height() - 1); }},
      {{-1000, -1000}, [&](QRect) { return image.topLeft(); }},
      {{1000, -30}, [&](QRect r) { return QPoint(image.right() - r.width() + 1, r.top()); }},
  };
  for (const auto& p : pulls) {
    SCOPED_TRACE(testing::Message() << p.pull.x() << "," << p.pull.y());
    const QRect before = g.labelRect;
    const QPoint from = before.center();
    SendAt(v, QEvent::MouseMove, from, Qt::NoButton);
    EXPECT_TRUE(v->viewport()->cursor() == LabelCursor());
    SendAt(v, QEvent::MouseButtonPress, from, Qt::LeftButton);
    EXPECT_EQ(Sorted(set.ViewState().selection), Sorted({lines.first, lines.second}));
    SendAt(v, QEvent::MouseMove, from + p.pull / 4, Qt::LeftButton);
    SendAt(v, QEvent::MouseMove, from + p.pull, Qt::LeftButton);
    SendAt(v, QEvent::MouseButtonRelease, from + p.pull, Qt::LeftButton);
    EXPECT_TRUE(image.contains(g.labelRect)) << g.labelRect.x() << "," << g.labelRect.y();
    EXPECT_EQ(g.labelRect.size(), before.size());
    EXPECT_EQ(g.labelRect.topLeft(), p.ends(before));
    // Laid out again from the stored offset it stands where the drag left it.
    const QRect dragged = g.labelRect;
    v->Render();
    EXPECT_EQ(g.labelRect, dragged);
    EXPECT_EQ(static_cast<RectShape*>(lines.first)->P1(), first1);
    EXPECT_EQ(static_cast<RectShape*>(lines.second)->P1(), second1);
  }
}

// Two objects selected together show their relation's rows in the Properties pane: two circles
// give the centres' distance, both areas, their average and ratio, following a move.
TEST_F(MeasureToolsWindowTest, TwoSelectedObjectsShowTheirRelationRows) {
  QDockWidget* dock = frame_->Pane(cmd::kPropertiesPane);
  ASSERT_NE(dock, nullptr);
  auto* pane = dynamic_cast<CPropertyPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  if (!pane->isVisible()) Command(cmd::kShowMeasurementPane);
  ASSERT_TRUE(pane->isVisible());
  CScopeView* v = ImageWindow(PackedDib::Create(200, 150, 24));
  ASSERT_TRUE(v);
  Command(30928);
  Click(v, {40, 50});
  Click(v, {50, 50});
  Click(v, {100, 130});
  Click(v, {120, 130});
  ASSERT_EQ(Objects(v).size(), 2u);
  Command(kObjectSelect);
  Key(v, Qt::Key_A, Qt::ControlModifier);
  PumpEvents();
  const auto texts = [pane] {
    std::vector<QString> out;
    for (const PropertyRow& r : pane->List()->LastRows().geometry) out.push_back(r.text);
    return out;
  };
  const double pi = 3.14159265358979323846;
  EXPECT_EQ(pane->List()->ShownObject(), nullptr);
  EXPECT_EQ(texts(), (std::vector<QString>{FormatDecimal(100), FormatDecimal(100 * pi), FormatDecimal(400 * pi),
                                           FormatDecimal(250 * pi), FormatDecimal(0.25)}));
  // One object alone shows its own rows; the pair again shows the relation.
  Click(v, {190, 10});
  Click(v, {50, 50});
  PumpEvents();
  EXPECT_EQ(pane->List()->ShownObject(), Objects(v)[0]);
  Send(v, QEvent::MouseButtonPress, {120, 130}, Qt::LeftButton, Qt::ShiftModifier);
  Send(v, QEvent::MouseButtonRelease, {120, 130}, Qt::LeftButton, Qt::ShiftModifier);
  PumpEvents();
  ASSERT_EQ(SetOf(v).ViewState().selection.size(), 2u);
  EXPECT_EQ(texts().size(), 5u);
  EXPECT_EQ(texts().front(), FormatDecimal(100));
  // A point and a line: the distance from the point to the line.
  Key(v, Qt::Key_Delete);
  Command(30852);
  Click(v, {70, 40});
  Command(31020);  // vertical line
  Click(v, {30, 20});
  Click(v, {30, 100});
  ASSERT_EQ(Objects(v).size(), 2u);
  Command(kObjectSelect);
  Key(v, Qt::Key_A, Qt::ControlModifier);
  PumpEvents();
  EXPECT_EQ(texts(), std::vector<QString>{FormatDecimal(40)});
}

TEST(MeasureToolsShots, EveryClassDrawnWithHandlesAndADropDownOpen) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-tools-shot", dir.path()}, 300000), 0);
  const QImage shot = QImage(dir.filePath("measure-tools.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 1000);
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
}

using namespace burnt_text;

// A text object typed through the text tool's dialog, merged into a new image: its letters
// read the right way up inside the box the user drew.
TEST_F(MeasureToolsWindowTest, TextObjectMergedIntoTheImage) {
  // The text defaults the program starts with (the font twice the menu's height).
  struct FactoryDefaults {
    MeasureDefaults saved = measureDefaults;
    FactoryDefaults() { SetFactoryMeasureDefaults(); }
    ~FactoryDefaults() { measureDefaults = saved; }
  } factory;
  CScopeView* v = ImageWindow(Textured(240, 120), 1, 1);
  ASSERT_TRUE(v);
  const PackedDib* original = v->Image();
  Command(30858);  // Measurements > Text
  OnModal([](QDialog* d) {
    d->findChild<QPlainTextEdit*>("1048")->setPlainText("F7LJ4");
    d->accept();
  });
  Click(v, {20, 20});
  Click(v, {220, 100});
  PumpEvents();
  const std::vector<Mobj*> all = Objects(v);
  ASSERT_EQ(all.size(), 1u);
  auto* text = dynamic_cast<TextShape*>(all[0]);
  ASSERT_TRUE(text);
  const QFont font = text->ZoomedFont();
  const uint32_t fill = text->bBrush ? text->logbrush.lbColor : 0xFFFFFFFFu;
  CScopeView* merged = MergedWindow();
  ASSERT_TRUE(merged && merged->Image());
  // Inside the frame: the text's pixels differ from the picture and from the box's fill.
  const QRect inner(26, 26, 188, 68);
  const Ink burnt = BurntInk(merged->Image(), inner, [&](const uint8_t* p, int x, int y) {
    const uint8_t fillBgr[3] = {uint8_t(fill >> 16), uint8_t(fill >> 8), uint8_t(fill)};
    return Differs(p, florix::DibRow(original, y) + 3 * x) && (fill == 0xFFFFFFFFu || Differs(p, fillBgr));
  });
  ExpectReadsUpright(burnt, "F7LJ4", font, true);
}

// A scale bar added by Scale Bar with its pixel length, merged into a new image: the length
// text above the bar reads the right way up.
TEST_F(MeasureToolsWindowTest, ScaleBarTextMergedIntoTheImage) {
  CScopeView* v = ImageWindow(Textured(400, 300), 1, 1);
  ASSERT_TRUE(v);
  const PackedDib* original = v->Image();
  OnModal([](QDialog* d) {
    if (auto* edit = d->findChild<QLineEdit*>("1039")) edit->setText("240");
    d->accept();
  });
  Command(cmd::kScaleBar);
  PumpEvents();
  std::vector<Mobj*> all = Objects(v);
  ASSERT_EQ(all.size(), 1u);
  auto* bar = dynamic_cast<Scalebar*>(all[0]);
  ASSERT_TRUE(bar);
  QString label;
  ASSERT_TRUE(bar->FormatText(label));
  QFont font;
  ASSERT_TRUE(bar->MakeFont(font));
  const QFontMetrics fm(font);
  const QPoint anchor = bar->Anchor();
  CScopeView* merged = MergedWindow();
  ASSERT_TRUE(merged && merged->Image());
  // Above the bar, no wider than the text: the text's pixels differ from the picture and from
  // the background box.
  const int half = fm.horizontalAdvance(label) / 2 + 1;
  const QRect above(anchor.x() - half, anchor.y() - fm.height() - 2 * bar->PenWidth() - 4, 2 * half + 1,
                    fm.height() + 2 * bar->PenWidth() + 3);
  const uint8_t back[3] = {uint8_t(bar->backColour >> 16), uint8_t(bar->backColour >> 8), uint8_t(bar->backColour)};
  const bool boxed = !(bar->style & kBarTransparent);
  const int barRow = anchor.y();
  const Ink burnt = BurntInk(merged->Image(), above, [&](const uint8_t* p, int x, int y) {
    if (y >= barRow - bar->PenWidth()) return false;  // the bar and its ticks
    return Differs(p, florix::DibRow(original, y) + 3 * x) && (!boxed || Differs(p, back));
  });
  ExpectReadsUpright(burnt, label, font, true);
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
  PumpEvents();
  if (!button->menu()->isVisible()) return 7;
  const int rc = GrabScreenWhenShown({frame.get(), button->menu()}).save(dir + "/measure-tools.png") ? 0 : 8;
  button->menu()->hide();
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  return rc;
}
