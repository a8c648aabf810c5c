// The Properties grid over a real layer set: its property kinds, what it shows for one object, a
// pair and a typed group, edits made through the editors (clamps, key points, point lists,
// segment-list actions, label items) and the pane's refresh by change code.
#include "LayerFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QToolButton>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "app/core/PackedDib.h"
#include "app/imaging/SegmentExport.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/shell/CheckCombo.h"
#include "app/view/PropertyPane.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/TestUtil.h"

namespace property_grid_test {
namespace {

// Widgets released with deleteLater die only when their DeferredDelete event is delivered, which
// processEvents alone does not ensure outside a running event loop. Sending those events first,
// for every receiver, makes a replaced editor really gone before a test looks at its QPointer.
void FlushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Records the segment-list exports that ask for a file, and cancels them.
struct CsvRecorder : SegmentListExporter {
  // Answers at once with a null path, so no file dialog opens to block the test; the counter tells
  // a test whether an action got as far as asking.
  QString AskCsvPath(QWidget*) override {
    ++asked;
    return {};
  }
  int asked = 0;
};

// ---- property classes ----------------------------------------------------------------------------

TEST(GridPropertyTest, ValuesOfAnotherKindOrIndexAreRefused) {
  CGridComboProperty combo("choice", 0);
  for (const char* o : {"a", "b", "c"}) combo.AddOption(o);
  // An int given to this combo is taken as an option index: 1 picks "b", which GetValue returns as
  // text and GetValueIndex as the position.
  EXPECT_TRUE(combo.SetValue(1));
  EXPECT_EQ(combo.GetValue().toString(), "b");
  EXPECT_FALSE(combo.SetValue(7));  // no option 7, and the held value is a text
  EXPECT_EQ(combo.GetValue().toString(), "b");
  EXPECT_EQ(combo.GetValueIndex(), 1);

  CGridProperty number("n", 5, 0);
  // The property was created with an int, so a text is neither converted nor stored and the 5
  // stays.
  EXPECT_FALSE(number.SetValue(QString("text")));
  EXPECT_EQ(number.GetValue().toInt(), 5);
  EXPECT_TRUE(number.SetValue(6));
  EXPECT_EQ(number.GetValue().toInt(), 6);
}

TEST(GridPropertyTest, LabelRecordsAndTheirText) {
  CGridLabelProperty label("label", 0);
  // Options and records are added in step, one AddItem after each AddOption, so that record 0
  // belongs to "Length" and record 1 to "Area". The second record also carries a key and can be
  // reached by either route.
  label.AddOption("Length");
  label.AddItem(false);
  label.AddOption("Area");
  label.AddItem(false, "k1");
  EXPECT_FALSE(label.AddOption("Area"));  // a repeated text has neither option nor record
  EXPECT_EQ(label.FormatProperty(), LoText("ids_none"));
  label.SetTickedByIndex(0, true);
  label.SetTickedByKey("k1", true);
  EXPECT_EQ(label.FormatProperty(), "Length; Area");
  EXPECT_EQ(label.GetTickedByKey("k1"), 1);
  // An unknown key answers -1, which keeps "no such record" apart from the 1 of a ticked one; an
  // index past the two records simply reads as not ticked.
  EXPECT_EQ(label.GetTickedByKey("k2"), -1);
  EXPECT_FALSE(label.IsTickedByIndex(5));
}

TEST(GridPropertyTest, ArrowSamplesFollowTheirMode) {
  // Renders the property's own value on the same size and background as the sample lambda below,
  // so the two images can be compared pixel for pixel.
  auto draw = [](const CGridProperty& p) {
    QImage image(60, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    p.DrawValue(painter, image.rect());
    return image;
  };
  auto sample = [](int style) {
    QImage image(60, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QRect r = image.rect();
    const QPalette pal = QApplication::palette();
    DrawArrowStyleSample(painter, r, ToColorRef(pal.color(QPalette::Text)), ToColorRef(pal.color(QPalette::Base)), style);
    return image;
  };
  // If styles 0 and 1 looked alike, the mode 1 comparison below would pass even with the wrong
  // style drawn.
  ASSERT_NE(sample(0), sample(1));
  // Mode 1 offers two styles and draws value 0 as style 1; modes 0 and 2 draw the value.
  EXPECT_EQ(draw(CGridArrowProperty(1, "a", 0, 0)), sample(1));
  EXPECT_EQ(draw(CGridArrowProperty(0, "a", 0, 0)), sample(0));
  EXPECT_EQ(draw(CGridArrowProperty(2, "a", 2, 0)), sample(2));
  EXPECT_EQ(CGridArrowProperty(1, "a", 0, 0).GetOptionCount(), 2);
  EXPECT_EQ(CGridArrowProperty(0, "a", 0, 0).GetOptionCount(), 6);
}

// ---- the grid over a layer set ---------------------------------------------------------------------

class PropertyGridTest : public LayerTest {
 protected:
  // Refresh takes no layer set, so the fixture's set is made current before the grid exists. The
  // exporter is only pointed to: exports_ stays a member of the fixture, and the grid is released
  // first in TearDown.
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    SetCurrentLayerSet(set_.get());
    grid_ = std::make_unique<CPropertyList>();
    grid_->resize(300, 600);
    grid_->exporter = &exports_;
  }
  // Undoes SetUp in reverse: the grid goes while its layer set is still current, and the set stops
  // being current before the base fixture tears down.
  void TearDown() override {
    grid_.reset();
    SetCurrentLayerSet(nullptr);
    LayerTest::TearDown();
  }
  // Needs at least one point, because pts[0] seeds the constructor before the list is moved in.
  // Assigning the points directly bypasses the creation steps, so the shape is marked complete and
  // its bounds are recomputed by hand. The layer owns the object; the returned pointer only
  // observes it.
  Poly* AddPoly(uint32_t kind, std::vector<QPoint> pts) {
    auto p = std::make_unique<Poly>(kind, pts[0], false);
    p->points = std::move(pts);
    p->complete = true;
    p->RecomputeBounds();
    return static_cast<Poly*>(layer_->AppendObject(std::move(p)));
  }
  // Writes the selection straight into the view state, which tells nobody, and therefore refreshes
  // the grid itself.
  void Select(std::vector<Mobj*> objects) {
    set_->ViewState().selection = std::move(objects);
    grid_->Refresh();
  }
  template <class T>
  T* Editor(const QString& name) const {
    return grid_->findChild<T*>(name);
  }
  // The appearance property of a row id, by its position in the kept rows.
  QString AppearanceName(int id) const {
    // Editors are named after the list and the row's position in it, not after the row id. The
    // position depends on which rows the current selection shows, so look the name up again after
    // each Select.
    const auto& rows = grid_->LastRows().appearance;
    for (size_t j = 0; j < rows.size(); ++j)
      if (rows[j].id == id) return CPropertyGrid::EditorName(MakePropertyData(kListAppearance, uint32_t(j)), 0);
    return {};
  }
  // setText does not emit editingFinished, so the signal that Enter or a loss of focus would give
  // is emitted by hand.
  static void Finish(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    emit edit->editingFinished();
  }

  CLayer* layer_ = nullptr;
  CsvRecorder exports_;
  std::unique_ptr<CPropertyList> grid_;
};

TEST_F(PropertyGridTest, SameObjectAgainRebuildsNothing) {
  Point* point = AddPoint(layer_, 10, 20);
  Select({point});
  EXPECT_EQ(grid_->ShownObject(), point);
  // A QPointer turns null when its editor is destroyed, which is how a rebuild would show up
  // below; a plain pointer would just dangle.
  QPointer<QLineEdit> x = Editor<QLineEdit>("prop_2_0_X");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->text(), "10");
  CGridProperty* first = grid_->Group(0)->GetSubItem(0);
  // Captions by row id.
  const auto& rows = grid_->LastRows().appearance;
  for (size_t j = 0; j < rows.size(); ++j)
    if (rows[j].id == 0) EXPECT_EQ(grid_->Group(0)->GetSubItem(int(j))->Item()->text(0), LoText("ids_lsize"));
  EXPECT_EQ(GetPropertyRowName(6), LoText("ids_arrow") + "1");
  EXPECT_EQ(GetPropertyRowName(18), LoText("ids_fontsize") + "(%)");
  EXPECT_EQ(GetPropertyRowName(40), QString());
  grid_->Refresh();
  // Without this, an editor waiting for its deferred deletion would still be alive and the check
  // on x would prove nothing.
  FlushDeletes();
  EXPECT_TRUE(x);
  EXPECT_EQ(grid_->Group(0)->GetSubItem(0), first);
  // Nothing selected: the groups empty and the object is forgotten.
  Select({});
  EXPECT_EQ(grid_->ShownObject(), nullptr);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(grid_->Group(g)->GetSubItemsCount(), 0) << g;
}

TEST_F(PropertyGridTest, CombinedGroupsWithoutTypeShowPairsOnly) {
  Point* a = AddPoint(layer_, 10, 10);
  Point* b = AddPoint(layer_, 40, 50);
  Point* c = AddPoint(layer_, 70, 10);
  struct Case {
    std::vector<Mobj*> members;
    bool pair;
  } cases[] = {{{a, b}, true}, {{a, b, c}, false}};
  for (const Case& k : cases) {
    // Points a and b are members in both cases, so the group of the previous case is dropped
    // before the next one is combined.
    layer_->Groups().clear();
    set_->ViewState().selection = k.members;
    ASSERT_TRUE(layer_->CombineSelected());
    Select(k.members);
    // Combining alone gives no combination key, so the group's own rows stay away. Two members are
    // shown as a pair with geometry rows, three as neither pair nor group.
    EXPECT_FALSE(grid_->GroupShown());
    EXPECT_EQ(grid_->ShownPair().first != nullptr, k.pair) << k.members.size();
    EXPECT_EQ(grid_->Group(1)->GetSubItemsCount() > 0, k.pair) << k.members.size();
  }
  // A typed group whose members are the selection shows the group's own rows.
  static const std::string key = "type-key";
  // The group stores only the address of the key, so the string is static and outlives the group,
  // which lasts beyond this test body.
  layer_->Groups().front().combinationKey = &key;
  layer_->Groups().front().name = u"Cells";
  // The same three points are already selected from the last case, and an unchanged selection
  // rebuilds nothing. Forgetting it makes the next refresh see the key and name just set.
  grid_->Forget();
  Select({a, b, c});
  ASSERT_TRUE(grid_->GroupShown());
  EXPECT_EQ(grid_->Group(0)->GetSubItemsCount(), 4);
  EXPECT_EQ(grid_->Group(0)->GetSubItem(0)->GetValue().toString(), "C...");
  // Its member-label switch goes to the layer's group and the copy.
  auto* box = Editor<QCheckBox>(AppearanceName(37));
  ASSERT_NE(box, nullptr);
  box->setChecked(false);
  EXPECT_EQ(layer_->Groups().front().showMemberLabels, 0);
  EXPECT_EQ(grid_->ShownGroup().showMemberLabels, 0);
}

TEST_F(PropertyGridTest, EditsAreClampedAndShowTheBound) {
  Point* point = AddPoint(layer_, 10, 20);
  Select({point});
  // The cross size (2..16) below its minimum.
  auto* size = Editor<QSpinBox>(AppearanceName(0));
  ASSERT_NE(size, nullptr);
  size->setValue(1);
  // Editor and object are both checked, since clamping only one of them would leave the grid
  // showing a value the object does not have.
  EXPECT_EQ(size->value(), 2);
  EXPECT_EQ(point->crossSize, 2u);
  // Key points beyond the image stop at its edges.
  struct Case {
    const char* editor;
    const char* typed;
    int x, y;
  } cases[] = {{"prop_2_0_X", "-5", 0, 20}, {"prop_2_0_Y", "250", 0, 100}, {"prop_2_0_X", "33", 33, 100},
               {"prop_2_0_X", "abc", 33, 100}};
  // The cases build on each other, as all edit the same point. "-5" gives (0, 20), "250" in Y then
  // gives (0, 100), "33" gives (33, 100), and "abc" is no number, so the point stays and the
  // editor's text goes back to 33.
  for (const Case& k : cases) {
    auto* edit = Editor<QLineEdit>(k.editor);
    ASSERT_NE(edit, nullptr) << k.editor;
    Finish(edit, k.typed);
    EXPECT_EQ(point->rect.left, k.x) << k.typed;
    EXPECT_EQ(point->rect.top, k.y) << k.typed;
    // The last letter of the editor's name decides which coordinate its text must show.
    EXPECT_EQ(edit->text(), QString::number(QString(k.editor).endsWith('X') ? k.x : k.y)) << k.typed;
  }
}

TEST_F(PropertyGridTest, PointListsShowOnePointByNumber) {
  Poly* poly = AddPoly(kPolyPolygon, {{10, 10}, {60, 10}, {40, 70}});
  Select({poly});
  auto* number = Editor<QLineEdit>("prop_2_0_N");
  auto* x = Editor<QLineEdit>("prop_2_0_X");
  auto* y = Editor<QLineEdit>("prop_2_0_Y");
  ASSERT_TRUE(number && x && y);
  EXPECT_EQ(number->text(), "1");
  // Points are counted from 1 in the editor. Number 7 of a three-point list is cut to 3, which is
  // points[2], so the coordinate editors switch to 40 and 70.
  Finish(number, "7");
  EXPECT_EQ(number->text(), "3");
  EXPECT_EQ(x->text(), "40");
  EXPECT_EQ(y->text(), "70");
  // The third point moves; x beyond the image stops at its right edge.
  Finish(x, "500");
  // The edit goes to the point whose number is shown, leaves its y of 70 alone, and keeps number 3
  // on display instead of jumping back to the first point.
  EXPECT_EQ(poly->points[2], QPoint(100, 70));
  EXPECT_EQ(x->text(), "100");
  EXPECT_EQ(number->text(), "3");

  // A point list without points shows no coordinates.
  Poly* empty = AddPoly(kPolyPolygon, {{5, 5}});
  // Emptied only after creation, because AddPoly needs a first point.
  empty->points.clear();
  Select({empty});
  EXPECT_EQ(grid_->Group(3)->GetSubItemsCount(), 0);
}

TEST_F(PropertyGridTest, SegmentListsListTenValuesAndThreeActions) {
  std::vector<QPoint> pts;
  // Zigzags from (10, 60) through (17, 20) to (87, 20). The closing side makes twelve segments,
  // two more than the list shows as values.
  for (int i = 0; i < 12; ++i) pts.push_back(QPoint(10 + i * 7, i % 2 ? 20 : 60 + i));
  Poly* poly = AddPoly(kPolyPolygon, pts);
  ASSERT_EQ(poly->GetSegmentCount(), 12u);
  Select({poly});
  QComboBox* lengths = nullptr;
  const auto& geometry = grid_->LastRows().geometry;
  for (size_t j = 0; j < geometry.size(); ++j)
    if (geometry[j].id == 15) lengths = Editor<QComboBox>(CPropertyGrid::EditorName(MakePropertyData(kListGeometry, uint32_t(j)), 0));
  ASSERT_NE(lengths, nullptr);
  // Ten lengths at 0 to 9, the "..." for the rest at 10, and the three export actions at 11 to 13
  // add up to 14 entries.
  ASSERT_EQ(lengths->count(), 14);
  EXPECT_EQ(lengths->itemText(10), "...");
  EXPECT_EQ(lengths->itemText(11), LoText("ids_expseglen0"));
  EXPECT_EQ(lengths->itemText(13), LoText("ids_expseglen2"));
  // A value chosen exports nothing; the second action asks for the CSV file.
  emit lengths->activated(3);
  EXPECT_EQ(exports_.asked, 0);
  // setCurrentIndex does not emit activated, which stands for a user's choice, so the test emits
  // it. Moving the index first matters for the last check: it proves the combo returns to entry 0
  // after an action, even a cancelled one.
  lengths->setCurrentIndex(12);
  emit lengths->activated(12);
  EXPECT_EQ(exports_.asked, 1);
  EXPECT_EQ(lengths->currentIndex(), 0);
}

TEST_F(PropertyGridTest, LabelItemsTickThroughTheCheckList) {
  Poly* poly = AddPoly(kPolyPolygon, {{10, 10}, {60, 10}, {40, 70}});
  poly->labelMix = 0;
  Select({poly});
  // The row's editor is a host widget with the check list inside it; only the host carries the
  // row's name.
  auto* host = Editor<QWidget>(AppearanceName(kRowLabelItems));
  ASSERT_NE(host, nullptr);
  auto* combo = host->findChild<CCheckComboBox*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->placeholderText(), LoText("ids_none"));
  // Each entry is an item number and also its bit in labelMix, in the order of the list's rows:
  // ticking row r sets bit items[r].
  const std::vector<int> items = GetLabelItemSet(poly->GetShapeKind());
  ASSERT_GE(items.size(), 2u);
  // Ticks a row as a user would. The popup is opened first so that the view has laid out its rows
  // and visualRect gives a real position. The press goes to the viewport, where an item view
  // receives its mouse events, and sendEvent has it handled before the popup closes.
  auto click = [combo](int row) {
    combo->showPopup();
    QWidget* viewport = combo->view()->viewport();
    const QPoint at = combo->view()->visualRect(combo->model()->index(row, 0)).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &press);
    combo->hidePopup();
  };
  click(0);
  click(1);
  EXPECT_EQ(poly->labelMix, (uint64_t(1) << items[0]) | (uint64_t(1) << items[1]));
  EXPECT_EQ(combo->placeholderText(), combo->itemText(0) + "; " + combo->itemText(1));
}

TEST_F(PropertyGridTest, ScriptColumnsOfOneNameGiveOneOption) {
  Poly* poly = AddPoly(kPolyPolygon, {{10, 10}, {60, 10}, {40, 70}});
  // Both definitions share the column id and the draw type and differ in their guid, so they
  // compete for one option in this polygon's list.
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  for (const char* guid : {"s-one", "s-two"}) {
    ScriptObjectDefinition s;
    s.guid = guid;
    s.columnId = 5;
    s.drawType = MeasureType(poly->GetMeasureType());
    s.code = "return 1";
    scriptObjectList->push_back(s);
  }
  poly->labelMix = 0;
  // Only the second key is ticked at the start. The single extra option stands for the first,
  // "s-one", so nothing in the list represents "s-two".
  poly->scriptLabelKeys = {"s-two"};
  Select({poly});
  auto* host = Editor<QWidget>(AppearanceName(kRowLabelItems));
  ASSERT_NE(host, nullptr);
  auto* combo = host->findChild<CCheckComboBox*>();
  const int standard = int(GetLabelItemSet(poly->GetShapeKind()).size());
  ASSERT_EQ(combo->count(), standard + 1);
  // Ticking the script's option keeps the key that has no option of its own.
  combo->SetCheck(standard, true);
  // SetCheck is followed by the selection-change notification that makes the host store the ticks.
  // The shift binds tighter than the or, so the code lands in the high word and control id 1 in
  // the low word.
  ui::Send(host, kWmCommand, WPARAM(kCbnSelChange) << 16 | 1);
  EXPECT_EQ(poly->scriptLabelKeys, (std::vector<std::string>{"s-one", "s-two"}));
  combo->SetCheck(standard, false);
  ui::Send(host, kWmCommand, WPARAM(kCbnSelChange) << 16 | 1);
  // Unticking removes only the key the option stands for; rebuilding the keys from the visible
  // options alone would have lost "s-two".
  EXPECT_EQ(poly->scriptLabelKeys, (std::vector<std::string>{"s-two"}));
}

TEST_F(PropertyGridTest, TextFontRowKeepsTheWholeRecord) {
  auto owned = std::make_unique<Text>(QPoint(5, 5));
  // The negative height lets the test see that its sign is kept, while character set and quality
  // get distinctive values that a record built anew would not have by chance.
  owned->font.lfHeight = -12;
  owned->font.lfCharSet = 7;
  owned->font.lfQuality = 3;
  Text* text = static_cast<Text*>(layer_->AppendObject(std::move(owned)));
  Select({text});
  CGridFontProperty* font = nullptr;
  const auto& rows = grid_->LastRows().appearance;
  for (size_t j = 0; j < rows.size(); ++j)
    if (rows[j].id == 8) font = dynamic_cast<CGridFontProperty*>(grid_->Group(0)->FindSubItemByData(MakePropertyData(kListAppearance, uint32_t(j))));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetFont().lfCharSet, 7);
  // The chosen QFont supplies only face, size and styles here, so character set and quality can
  // survive only if the property edits the record it already holds.
  QFont chosen("Serif");
  chosen.setPointSize(20);
  chosen.setBold(true);
  chosen.setItalic(true);
  font->ChooseFont(chosen);
  // Face, size (its sign kept), weight and styles change; the rest of the record stays.
  EXPECT_EQ(QString::fromUtf16(text->font.lfFaceName), "Serif");
  EXPECT_EQ(text->font.lfHeight, -20);
  EXPECT_EQ(text->font.lfWeight, 700);
  EXPECT_EQ(text->font.lfItalic, 1);
  EXPECT_EQ(text->font.lfCharSet, 7);
  EXPECT_EQ(text->font.lfQuality, 3);
  EXPECT_EQ(font->FormatProperty(), "Serif, 20");
}

TEST_F(PropertyGridTest, NameButtonRenamesTheObjectOrGroup) {
  Point* a = AddPoint(layer_, 10, 10);
  Point* b = AddPoint(layer_, 40, 50);
  // Looks the host up on each call, so it serves the object's name row and the group's alike. A
  // failed ASSERT inside it leaves only the lambda, not the test.
  auto rename = [this](const QString& answer) {
    auto* host = Editor<QWidget>(AppearanceName(kRowName));
    ASSERT_NE(host, nullptr);
    // The answer is prepared before the click, because a modal dialog holds up the click until it
    // is closed.
    OnModal([answer](QDialog* d) {
      EXPECT_EQ(d->objectName(), "IDD_LAYERNAME");
      auto* edit = d->findChild<QLineEdit*>("1412");
      ASSERT_NE(edit, nullptr);
      edit->setText(answer);
      d->accept();
    });
    host->findChild<QToolButton*>("button")->click();
    PumpEvents();
  };
  Select({a});
  // Drops the change codes collected during setup, so the count below sees only the one
  // notification the rename sends.
  codes_.clear();
  rename("Nucleus");
  EXPECT_EQ(a->name, u"Nucleus");
  EXPECT_EQ(Count(16), 1);
  // A typed group takes the name in the layer and in the grid's copy.
  static const std::string key = "type-key";
  // The selection is set without a refresh, since the group gets its key only after combining.
  // Refreshed earlier, the grid would show the two points as an untyped pair.
  set_->ViewState().selection = {a, b};
  ASSERT_TRUE(layer_->CombineSelected());
  layer_->Groups().front().combinationKey = &key;
  Select({a, b});
  ASSERT_TRUE(grid_->GroupShown());
  rename("Pair of cells");
  EXPECT_EQ(layer_->Groups().front().name, u"Pair of cells");
  EXPECT_EQ(grid_->ShownGroup().name, u"Pair of cells");
}

// ---- the pane --------------------------------------------------------------------------------------

class PropertyPaneTest : public PropertyGridTest {
 protected:
  // The pane is a child of host_, which deletes it; pane_ only observes. The host is shown because
  // a hidden pane puts off ordinary refreshes. The pane has its own list, separate from the grid_
  // of the base fixture.
  void SetUp() override {
    PropertyGridTest::SetUp();
    host_ = std::make_unique<QWidget>();
    pane_ = new CPropertyPane(host_.get());
    host_->resize(320, 600);
    host_->show();
  }
  // The host, and with it the pane, goes before the base fixture clears the current layer set.
  void TearDown() override {
    host_.reset();
    PropertyGridTest::TearDown();
  }
  int Rows(int group) const { return pane_->List()->Group(group)->GetSubItemsCount(); }
  std::unique_ptr<QWidget> host_;
  CPropertyPane* pane_ = nullptr;
};

TEST_F(PropertyPaneTest, HiddenPaneWaitsUntilShown) {
  Point* point = AddPoint(layer_, 10, 20);
  set_->ViewState().selection = {point};
  pane_->hide();
  // Both codes would normally bring the new selection in, but while hidden the pane must leave its
  // list empty; showing it then catches up without another notification.
  pane_->Refresh(kChangeGeometry, nullptr);
  pane_->Refresh(kChangeSelection, nullptr);
  EXPECT_EQ(Rows(0), 0);
  EXPECT_EQ(pane_->List()->ShownObject(), nullptr);
  pane_->show();
  EXPECT_EQ(pane_->List()->ShownObject(), point);
  EXPECT_GT(Rows(0), 0);
  // Code 30 rebuilds even while hidden.
  pane_->hide();
  pane_->Refresh(kChangeLayersCleared, nullptr);
  EXPECT_EQ(pane_->List()->ShownObject(), point);
}

TEST_F(PropertyPaneTest, AppearanceOnlyChangesKeepTheLayout) {
  Poly* poly = AddPoly(kPolyRect3, {{10, 10}, {60, 10}, {60, 40}});
  set_->ViewState().selection = {poly};
  pane_->Refresh(kChangeSelection, nullptr);
  const int rows = Rows(0);
  ASSERT_GT(rows, 0);
  // A new pen colour through the change hub: set in place.
  poly->logpen.lopnColor = 0x00FF00;
  // Goes through the change hub instead of calling the pane, so this also checks that the pane is
  // listening.
  NotifyMeasureChanged(kChangeProperty, set_.get(), nullptr);
  bool found = false;
  for (const PropertyRow& r : pane_->List()->LastRows().appearance)
    if (r.id == kRowPenColour) found = r.value == 0x00FF00;
  EXPECT_TRUE(found);
  // Another layout (a flag row of another id) is left to a rebuilding code.
  auto kept = [this](int id) {
    for (const PropertyRow& r : pane_->List()->LastRows().appearance)
      if (r.id == id) return true;
    return false;
  };
  ASSERT_TRUE(kept(36));
  // Changing the tag of the live object swaps flag row 36 for row 31 and leaves the number of rows
  // the same, so a check of the row count alone would not notice the new layout.
  poly->shapeTag = kPolyPolygon;
  pane_->Refresh(kChangeProperty, nullptr);
  EXPECT_TRUE(kept(36));
  pane_->Refresh(kChangeObjectAdded, nullptr);
  EXPECT_TRUE(kept(36));  // the same object selected: nothing rebuilt
  // Unlike the code before it, 21 rebuilds although the same object is still selected, and only
  // then does row 31 replace row 36.
  pane_->Refresh(21, nullptr);
  EXPECT_FALSE(kept(36));
  EXPECT_TRUE(kept(31));
  EXPECT_EQ(Rows(0), rows);
}

TEST_F(PropertyPaneTest, AppearanceCodeWithAnotherRowCountLeavesTheRowsAlone) {
  Poly* poly = AddPoly(kPolyRect3, {{10, 10}, {60, 10}, {60, 40}});
  set_->ViewState().selection = {poly};
  pane_->Refresh(kChangeSelection, nullptr);
  // A copy, because LastRows gives access to the pane's live rows and comparing those with
  // themselves would hide any change.
  const std::vector<PropertyRow> before = pane_->List()->LastRows().appearance;
  const int rows = Rows(0);
  // A curve has no fill rows: the appearance code must not take rows of another count.
  poly->shapeTag = kPolyCurve1;
  // The colour changes along with the layout, so even a partial update of the rows would show up
  // as a differing value.
  poly->logpen.lopnColor = 0x00FF00;
  pane_->Refresh(kChangeProperty, nullptr);
  const std::vector<PropertyRow>& after = pane_->List()->LastRows().appearance;
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id) << i;
    EXPECT_EQ(after[i].value, before[i].value) << i;
  }
  EXPECT_EQ(Rows(0), rows);
  pane_->Refresh(21, nullptr);
  EXPECT_NE(pane_->List()->LastRows().appearance.size(), before.size());
  EXPECT_LT(Rows(0), rows);
}

TEST_F(PropertyPaneTest, IntensityItemsFollowTheAttachedImage) {
  Poly* poly = AddPoly(kPolyPolygon, {{10, 10}, {60, 10}, {40, 70}});
  set_->ViewState().selection = {poly};
  pane_->Refresh(kChangeSelection, nullptr);
  // Without an attached image there is nothing to measure, so the intensity group has no rows at
  // all.
  EXPECT_EQ(Rows(2), 0);
  PackedDib* image = PackedDib::Create(100, 100, 8);
  ASSERT_NE(image, nullptr);
  // Fills whole strides, padding included, so every pixel of the row holds 50 whatever the row's
  // alignment.
  for (int y = 0; y < 100; ++y) std::memset(image->Row(y), 50, image->Stride());
  // An identity grey palette makes each pixel's index equal to its grey level.
  for (int k = 0; k < PackedDib::PaletteEntryCount(image); ++k) image->Table()[k] = {uint8_t(k), uint8_t(k), uint8_t(k), 0};
  // The set keeps the address of the local variable, not the bitmap itself, so the slot must be
  // cleared before the image is freed and the variable goes out of scope.
  set_->imageSlot = &image;
  pane_->Refresh(22, nullptr);
  ASSERT_EQ(Rows(2), 6);
  IntensityStats stats;
  ASSERT_TRUE(poly->GetMeanIntensity(stats));
  ASSERT_GT(stats.count, 0);
  const std::vector<QString> expected = FormatIntensityStatistics(stats);
  // The rows must match the formatted statistics one by one in the same order: count first, mean
  // second, minimum third.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pane_->List()->Group(2)->GetSubItem(i)->GetValue().toString(), expected[size_t(i)]) << i;
  EXPECT_EQ(pane_->List()->Group(2)->GetSubItem(1)->GetName(), LoText("ids_mean"));
  EXPECT_EQ(expected[0], QString::number(stats.count));
  EXPECT_EQ(expected[2], QString::number(stats.minimum));
  // The same image again changes nothing; another one sets the texts in place.
  CGridProperty* first = pane_->List()->Group(2)->GetSubItem(0);
  for (int y = 0; y < 100; ++y) std::memset(image->Row(y), 90, image->Stride());
  pane_->Refresh(22, nullptr);
  // The bitmap pointer is unchanged while its pixels went from 50 to 90, so the pane has to
  // measure again rather than compare pointers. The same property object with a new text shows
  // that the rows were updated, not rebuilt.
  EXPECT_EQ(pane_->List()->Group(2)->GetSubItem(0), first);
  ASSERT_TRUE(poly->GetMeanIntensity(stats));
  EXPECT_EQ(pane_->List()->Group(2)->GetSubItem(1)->GetValue().toString(), FormatDecimal(stats.mean));
  set_->imageSlot = nullptr;
  PackedDib::Free(image);
}

}  // namespace
}  // namespace property_grid_test
