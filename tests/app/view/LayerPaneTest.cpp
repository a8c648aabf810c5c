// The Layer pane of the shown main window as a microscopy user works it: the list of the active
// image's layers with the background row, the toolbar and context menu over the selected row,
// the mouse and Delete key on the list, the Layer menu's dialogs, and a screenshot of labelled
// points with the pane docked on a virtual screen.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/CommandIds.h"
#include "app/core/ErrorReport.h"
#include "app/core/ImageDocument.h"
#include "app/core/LengthUnits.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/view/OpenImageViews.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MiscPage.h"
#include "app/widgets/Styles.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/objects/Point.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/shell/AppCommands.h"
#include "app/view/LayerPane.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/TempDir.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/view/FakeLayerSet.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace layer_pane_test {
namespace {

using image_commands_test::Patterned;

// Every change the hub tells, in order.
struct Recorder : MeasureChangeListener {
  Recorder() { AddMeasureChangeListener(this); }
  ~Recorder() override { RemoveMeasureChangeListener(this); }
  void OnMeasureChanged(CLayerSet*, int code, void* extra) override {
    codes.push_back(code);
    indices.push_back(extra && (code == kChangeLayerVisibility || code == kChangeLayerRenamed) ? *static_cast<int*>(extra) : -1);
  }
  int Count(int code) const { return int(std::count(codes.begin(), codes.end(), code)); }
  std::vector<int> codes, indices;
};

class LayerPaneTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    QDockWidget* dock = frame_->Pane(cmd::kLayerPane);
    ASSERT_NE(dock, nullptr);
    pane_ = dynamic_cast<CLayerPane*>(dock->widget());
    ASSERT_NE(pane_, nullptr);
    dock->show();
    dock->raise();
    PumpEvents();
  }
  // An image window whose set holds the layers "A", "B", "C" ("C" current) with one point in
  // "A".
  CLayerSet* ThreeLayers() {
    view_ = ImageWindow(Patterned(24, 48, 32));
    auto* layers = view_ ? dynamic_cast<DocumentLayerSet*>(view_->Document().Layers()) : nullptr;
    if (!layers) return nullptr;
    CLayerSet& set = layers->Set();
    for (const std::u16string name : {u"A", u"B", u"C"}) set.AddLayer(&name);
    set.GetLayer(0)->AddObject(std::make_unique<Point>(QPoint(5, 6)));
    PumpEvents();
    return &set;
  }
  CLayerList* List() const { return pane_->List(); }
  int Rows() const { return List()->model()->rowCount(); }
  bool Ticked(int row, int column) const {
    return List()->model()->index(row, column).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  QString Name(int row) const { return List()->model()->index(row, 2).data().toString(); }
  QAction* Button(uint32_t id) const { return pane_->ToolBar()->findChild<QAction*>(QString("cmd_%1").arg(id)); }
  void SelectRow(int row) {
    List()->selectRow(row);
    PumpEvents();
  }
  // The centre of a row's cell in the list.
  QPoint Cell(int row, int column) const { return List()->visualRect(List()->model()->index(row, column)).center(); }
  void Click(int row, int column, Qt::MouseButton button = Qt::LeftButton) {
    QWidget* w = List()->viewport();
    const QPoint p = Cell(row, column);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(w->mapToGlobal(p)), button, button, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), QPointF(w->mapToGlobal(p)), button, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
    PumpEvents();
  }
  void Key(int key, Qt::KeyboardModifiers mods = {}) {
    List()->setFocus();
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(List(), &e);
    PumpEvents();
  }
  // The name dialog answered with a name (OK).
  static void AnswerName(const QString& name) {
    OnModal([name](QDialog* d) {
      EXPECT_EQ(d->objectName(), "IDD_LAYERNAME");
      auto* edit = d->findChild<QLineEdit*>("1412");
      ASSERT_NE(edit, nullptr);
      edit->setText(name);
      d->accept();
    });
  }

  CLayerPane* pane_ = nullptr;
  CScopeView* view_ = nullptr;
};

TEST_F(LayerPaneTest, TheListShowsTheBackgroundAndEachLayerWithTheirMarks) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(Name(0), BackgroundLayerName());
  EXPECT_EQ(Name(1), "A");
  EXPECT_EQ(Name(3), "C");
  EXPECT_TRUE(Ticked(0, 0));
  EXPECT_TRUE(Ticked(3, 1));
  EXPECT_FALSE(Ticked(0, 1));

  // The current layer's row can be neither removed nor hidden; another layer's can.
  SelectRow(3);
  EXPECT_FALSE(Button(cmd::kLayerPaneRemove)->isEnabled());
  EXPECT_FALSE(Button(cmd::kLayerPaneShowHide)->isEnabled());
  EXPECT_TRUE(Button(cmd::kLayerPaneRename)->isEnabled());
  SelectRow(2);
  EXPECT_TRUE(Button(cmd::kLayerPaneRemove)->isEnabled());
  Button(cmd::kLayerPaneShowHide)->trigger();
  PumpEvents();
  EXPECT_FALSE(set->IsLayerVisible(1));
  EXPECT_FALSE(Ticked(2, 0));
  // The background row: no layer is current, and its current box is ticked.
  SelectRow(0);
  EXPECT_FALSE(Button(cmd::kLayerPaneRemove)->isEnabled());
  Button(cmd::kLayerPaneCurrent)->trigger();
  PumpEvents();
  EXPECT_EQ(set->CurrentIndex(), -1);
  EXPECT_TRUE(Ticked(0, 1));
  EXPECT_FALSE(Ticked(3, 1));

  // The check glyphs: column 0 shows and hides, column 1 makes current (the background row
  // always stays shown).
  Click(2, 0);
  EXPECT_TRUE(set->IsLayerVisible(1));
  Click(0, 0);
  EXPECT_TRUE(Ticked(0, 0));
  Click(1, 1);
  EXPECT_EQ(set->CurrentIndex(), 0);
  EXPECT_TRUE(Ticked(1, 1));
  // A double click on a row makes its layer current.
  QWidget* w = List()->viewport();
  const QPoint p = Cell(2, 2);
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &twice);
  EXPECT_EQ(set->CurrentIndex(), 1);

  // Another window's set replaces the rows; this window's come back when it is active again.
  CScopeView* other = ImageWindow(Patterned(24, 16, 12));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Rows(), 1);
  view_->OnActivateView(true);
  ASSERT_EQ(CurrentLayerSet(), set);
  EXPECT_EQ(Rows(), 4);
}

TEST_F(LayerPaneTest, RenamingRedrawsTheRowWithoutAddingOneAndTakenNamesAskWithNoAsDefault) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  Recorder changes;
  SelectRow(2);
  AnswerName("Nuclei");
  Button(cmd::kLayerPaneRename)->trigger();
  PumpEvents();
  EXPECT_EQ(set->GetLayer(1)->Name(), u"Nuclei");
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Name(2), "Nuclei");
  EXPECT_EQ(changes.Count(kChangeLayerRenamed), 1);
  EXPECT_EQ(changes.Count(kChangeLayerAdded), 0);
  EXPECT_TRUE(view_->Flags() & CScopeView::kMeasurementsModified);

  // A name another layer or the background has: No (the default) keeps the old name, Yes takes
  // it.
  const struct {
    QString name;
    int answer;  // 0: the default
    std::u16string result;
  } cases[] = {{"A", 0, u"Nuclei"}, {BackgroundLayerName(), ui::IDNO, u"Nuclei"}, {"A", ui::IDYES, u"A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    script_.shown.clear();
    if (c.answer) script_.answers.push_back(c.answer);
    AnswerName(c.name);
    Button(cmd::kLayerPaneRename)->trigger();
    PumpEvents();
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0].text, LoText("ids_layersamename"));
    EXPECT_EQ(script_.shown[0].buttons, ui::Buttons::YesNoDefaultNo);
    EXPECT_EQ(set->GetLayer(1)->Name(), c.result);
    EXPECT_EQ(Rows(), 4);
  }

  // A new layer of a taken name: declined, nothing is added; agreed, it is added and current.
  script_.shown.clear();
  AnswerName("C");
  Button(cmd::kLayerPaneNew)->trigger();
  PumpEvents();
  EXPECT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(set->LayerCount(), 3);
  EXPECT_EQ(Rows(), 4);
  script_.answers.push_back(ui::IDYES);
  AnswerName("C");
  Button(cmd::kLayerPaneNew)->trigger();
  PumpEvents();
  ASSERT_EQ(set->LayerCount(), 4);
  EXPECT_EQ(set->GetLayer(3)->Name(), u"C");
  EXPECT_EQ(set->CurrentIndex(), 3);
  EXPECT_EQ(Rows(), 5);
  EXPECT_TRUE(Ticked(4, 1));
}

TEST_F(LayerPaneTest, TheListTakesTheStyleColoursAtEachThemeChange) {
  ASSERT_NE(ThreeLayers(), nullptr);
  const auto expectStyleColours = [&] {
    const QPalette p = List()->palette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), FromColorRef(GetStyleFaceColor()));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Text), FromColorRef(GetStyleTextColor()));
  };
  ApplyAppUiStyle(kStyleObsidianBlack);
  expectStyleColours();
  const QColor dark = List()->palette().color(QPalette::Base);
  ApplyAppUiStyle(0);
  expectStyleColours();
  EXPECT_NE(List()->palette().color(QPalette::Base), dark);
  // The names are drawn in the text colour on the background.
  List()->resize(240, 160);
  const QImage shot = List()->viewport()->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(shot.width() - 2, shot.height() - 2)), FromColorRef(GetStyleFaceColor()));
}

TEST_F(LayerPaneTest, DeleteAsksUnlessShiftIsHeldAndTheCurrentLayerStays) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  SelectRow(1);
  script_.answers.push_back(ui::IDNO);
  Key(Qt::Key_Delete);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_removelayer"));
  EXPECT_EQ(set->LayerCount(), 3);

  script_.shown.clear();
  SelectRow(1);
  Key(Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_TRUE(script_.shown.empty());
  ASSERT_EQ(set->LayerCount(), 2);
  EXPECT_EQ(set->GetLayer(0)->Name(), u"B");
  EXPECT_EQ(set->CurrentIndex(), 1);
  EXPECT_EQ(Rows(), 3);

  // The current layer's row: refused with the reason.
  SelectRow(2);
  Key(Qt::Key_Delete);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_removecurrent"));
  EXPECT_EQ(set->LayerCount(), 2);
}

TEST_F(LayerPaneTest, TheContextMenuActsOnTheRowUnderThePointer) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  // The entry is picked in the open menu as the user picks it.
  auto pick = [](uint32_t id, bool* enabled) {
    QTimer::singleShot(0, [id, enabled] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->objectName(), "menu_510");
      auto* a = menu->findChild<QAction*>(QString("cmd_%1").arg(id));
      ASSERT_NE(a, nullptr);
      *enabled = a->isEnabled();
      if (a->isEnabled()) a->trigger();
      menu->close();
    });
  };
  bool enabled = false;
  pick(cmd::kLayerListShowHide, &enabled);
  Click(1, 2, Qt::RightButton);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(List()->contextRow, 1);
  EXPECT_FALSE(set->IsLayerVisible(0));
  EXPECT_FALSE(Ticked(1, 0));

  // Remove is not offered on the current layer's row; Current is, on the background's.
  pick(cmd::kLayerRemove, &enabled);
  Click(3, 2, Qt::RightButton);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(set->LayerCount(), 3);
  pick(cmd::kLayerCurrent, &enabled);
  Click(0, 2, Qt::RightButton);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(set->CurrentIndex(), -1);
}

TEST_F(LayerPaneTest, ClearingObjectsKeepsTheLayersAndClearingLayersLeavesNone) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(Button(cmd::kLayerPaneClearObjects)->isEnabled());
  Recorder changes;
  Button(cmd::kLayerPaneClearObjects)->trigger();
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_layerclearobj"));
  EXPECT_EQ(set->CountObjects(), 0);
  EXPECT_EQ(set->LayerCount(), 3);
  EXPECT_EQ(set->GetLayer(0)->Name(), u"A");
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(changes.Count(kChangeLayersCleared), 1);
  EXPECT_FALSE(Button(cmd::kLayerPaneClearObjects)->isEnabled());

  script_.answers.push_back(ui::IDNO);
  Button(cmd::kLayerPaneClearLayers)->trigger();
  PumpEvents();
  EXPECT_EQ(set->LayerCount(), 3);
  Button(cmd::kLayerPaneClearLayers)->trigger();
  PumpEvents();
  EXPECT_EQ(set->LayerCount(), 0);
  EXPECT_EQ(set->CurrentIndex(), -1);
  EXPECT_EQ(Rows(), 1);
  EXPECT_FALSE(Button(cmd::kLayerPaneClearLayers)->isEnabled());
}

TEST_F(LayerPaneTest, LayerMenuDialogsChooseTheCurrentLayerRemoveOneAndShowOrHideTheOthers) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  // Show/Hide: the current layer's row does not toggle; OK tells change 7 once per other layer.
  Recorder changes;
  OnModal([](QDialog* d) {
    EXPECT_EQ(d->objectName(), "IDD_LAYER_MANAGE");
    auto* list = d->findChild<QTableWidget*>("1136");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowCount(), 3);
    emit list->cellClicked(2, 1);  // the current layer
    emit list->cellClicked(0, 1);
    emit list->cellDoubleClicked(1, 2);
    emit list->cellDoubleClicked(1, 2);
    EXPECT_EQ(list->item(2, 1)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(0, 1)->checkState(), Qt::Unchecked);
    d->accept();
  });
  Command(cmd::kLayerShowHide);
  EXPECT_FALSE(set->IsLayerVisible(0));
  EXPECT_TRUE(set->IsLayerVisible(1));
  EXPECT_TRUE(set->IsLayerVisible(2));
  EXPECT_EQ(changes.Count(kChangeLayerVisibility), 2);
  std::vector<int> told;
  for (size_t i = 0; i < changes.codes.size(); ++i)
    if (changes.codes[i] == kChangeLayerVisibility) told.push_back(changes.indices[i]);
  EXPECT_EQ(told, (std::vector<int>{0, 1}));
  EXPECT_FALSE(Ticked(1, 0));

  // Current: the background first, then the layers.
  OnModal([](QDialog* d) {
    EXPECT_EQ(d->objectName(), "IDD_LAYER_CURRENT");
    auto* list = d->findChild<QComboBox*>("1143");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->currentIndex(), 3);
    EXPECT_EQ(list->itemText(0), BackgroundLayerName());
    list->setCurrentIndex(1);
    d->accept();
  });
  Command(cmd::kLayerCurrent);
  EXPECT_EQ(set->CurrentIndex(), 0);
  EXPECT_TRUE(set->IsLayerVisible(0));  // a current layer is shown

  // Remove: the layers only; the chosen one goes after the question.
  OnModal([](QDialog* d) {
    EXPECT_EQ(d->objectName(), "IDD_LAYER_DELETE");
    auto* list = d->findChild<QComboBox*>("1143");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    list->setCurrentIndex(2);
    d->accept();
  });
  Command(cmd::kLayerRemove);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_removelayer"));
  ASSERT_EQ(set->LayerCount(), 2);
  EXPECT_EQ(set->GetLayer(1)->Name(), u"B");
  EXPECT_EQ(Rows(), 3);

  // New and Rename of the Layer menu use the name dialog.
  AnswerName("Fibres");
  Command(cmd::kLayerNew);
  ASSERT_EQ(set->LayerCount(), 3);
  EXPECT_EQ(set->GetLayer(2)->Name(), u"Fibres");
  EXPECT_EQ(Rows(), 4);
  AnswerName("Vessels");
  Command(cmd::kLayerRename);
  EXPECT_EQ(set->GetLayer(2)->Name(), u"Vessels");
  EXPECT_EQ(Name(3), "Vessels");
  EXPECT_EQ(Rows(), 4);
}

}  // namespace
}  // namespace layer_pane_test

namespace layer_pane_test {
namespace {

// The layer commands of the image window's menus as the main window runs them.
class LayerCommandsReachTest : public LayerPaneTest {
 protected:
  static DocumentLayerSet* LayersOf(CScopeView* v) {
    return v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
  }
  testutil::TempDir dir_;
};

// Merge to Image asks the export options first: Cancel makes no image and stores nothing; OK
// stores the zoom and weight and burns the objects in.
TEST_F(LayerCommandsReachTest, MergeToImageAsksTheExportOptionsFirst) {
  view_ = ImageWindow(Patterned(24, 160, 1024));
  DocumentLayerSet* layers = LayersOf(view_);
  ASSERT_NE(layers, nullptr);
  layers->Set().AddLayer(nullptr);
  layers->Set().GetLayer(0)->AddObject(std::make_unique<Point>(QPoint(40, 500)));
  PumpEvents();
  const std::vector<CScopeView*> before = OpenImageViews();
  QString name, base;
  OnModal([&](QDialog* d) {
    name = d->objectName();
    for (QLabel* label : d->findChildren<QLabel*>())
      if (label->text() == "16") base = label->text();
    d->reject();
  });
  Command(cmd::kLayerMergeToImage);
  EXPECT_EQ(name, "IDD_EXPORTOPTIONS");
  EXPECT_EQ(base, "16");  // 1024 rows x 16 / 1024
  EXPECT_EQ(OpenImageViews().size(), before.size());
  EXPECT_EQ(profile_->GetInt("ExportOptions", "fontzoom", -1), -1);

  // The burnt image at a zoom and weight: the number of its pixels that differ from the source.
  auto merged = [&](int zoom, int weight) -> long {
    OnModal([=](QDialog* d) {
      if (auto* slider = d->findChild<QSlider*>("1409")) slider->setValue(zoom);
      if (auto* weights = d->findChild<QComboBox*>("1156")) weights->setCurrentIndex(weight);
      d->accept();
    });
    view_->Frame()->ActivateFrame();
    PumpEvents();
    Command(cmd::kLayerMergeToImage);
    CScopeView* made = nullptr;
    for (CScopeView* v : OpenImageViews())
      if (std::find(before.begin(), before.end(), v) == before.end()) made = v;
    if (!made || !made->Image()) return -1;
    const PackedDib* a = view_->Image();
    const PackedDib* b = made->Image();
    long differing = 0;
    for (int y = 0; y < a->biHeight; ++y)
      for (int x = 0; x < a->biWidth; ++x) differing += std::memcmp(a->Row(y) + 3 * x, b->Row(y) + 3 * x, 3) != 0;
    made->Frame()->CloseFrame(false);
    PumpEvents();
    return differing;
  };
  const long small = merged(25, 0);
  EXPECT_EQ(profile_->GetInt("ExportOptions", "fontzoom", -1), 25);
  EXPECT_EQ(profile_->GetInt("ExportOptions", "fontweight", -1), 0);
  const long large = merged(400, 2);
  EXPECT_EQ(profile_->GetInt("ExportOptions", "fontzoom", -1), 400);
  EXPECT_EQ(profile_->GetInt("ExportOptions", "fontweight", -1), 2);
  // A point draws no label by default: its mark is burnt in either way.
  EXPECT_GT(small, 0);
  EXPECT_GT(large, 0);
}

TEST_F(LayerCommandsReachTest, ZOrderTopPutsTheSelectedObjectLast) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  set->SetCurrentLayer(0);
  set->AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(9, 9)));
  CLayer* layer = set->GetLayer(0);
  Mobj* first = layer->Objects()[0].get();
  set->ViewState().SetSelection(first, true, false, false);
  ASSERT_TRUE(State(cmd::kObjectOrderTop).enabled);
  Recorder changes;
  Command(cmd::kObjectOrderTop);
  EXPECT_EQ(layer->Objects().back().get(), first);
  EXPECT_EQ(changes.Count(kChangeZOrder), 1);
}

TEST_F(LayerCommandsReachTest, EditCopyInOneImagePastesIntoAnotherAndMarksItModified) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  set->SetCurrentLayer(0);
  set->ViewState().SetSelection(set->GetLayer(0)->Objects()[0].get(), true, false, false);
  Command(cmd::kEditCopy);
  CScopeView* w = ImageWindow(Patterned(24, 48, 32));
  ASSERT_NE(w, nullptr);
  CLayerSet& target = LayersOf(w)->Set();
  const std::u16string name = u"Copies";
  target.AddLayer(&name);
  w->Document().SetFlags(core::ImageDocument::kMeasurementsModified, false);
  ASSERT_FALSE(w->Flags() & CScopeView::kMeasurementsModified);
  Command(cmd::kEditPaste);
  ASSERT_EQ(target.CountObjects(), 1);
  EXPECT_EQ(target.GetLayer(0)->Objects()[0]->rect.left, 5);
  EXPECT_TRUE(w->Flags() & CScopeView::kMeasurementsModified);
  EXPECT_TRUE(w->Frame()->windowTitle().endsWith('*'));
}

TEST_F(LayerCommandsReachTest, LengthUnitRelabelsThePointsAndTheUnitBoxFollows) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  view_->Document().SetCalibration(1e6);  // a micrometre a pixel
  Point* point = static_cast<Point*>(set->GetLayer(0)->Objects()[0].get());
  point->labelMix = 0x2;
  ResetLengthUnitsForTest();
  ASSERT_GE(UsedLengthUnitCount(), 2);
  // The application's route of measurement changes, as the program installs it.
  SetMeasureChangeHook([](int code, QWidget* view, void*) { RouteMeasureChange(code, view); });
  Command(cmd::kFirstLengthUnit);
  QString before, after;
  point->BuildLabelText(before);
  Recorder changes;
  Command(cmd::kFirstLengthUnit + 1);
  point->BuildLabelText(after);
  EXPECT_NE(before, after);
  EXPECT_EQ(changes.Count(18), 1);
  ToolbarBoxes* boxes = TheToolbarBoxes();
  ASSERT_NE(boxes, nullptr);
  ASSERT_NE(boxes->Box(30232), nullptr);
  EXPECT_EQ(boxes->Box(30232)->currentIndex(), 1);
  Command(cmd::kFirstLengthUnit);
  SetMeasureChangeHook(nullptr);
}

TEST_F(LayerCommandsReachTest, MergeToImageBurnsThePointsIntoANewImage) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  const size_t before = OpenImageViews().size();
  ASSERT_TRUE(State(cmd::kLayerMergeToImage).enabled);
  OnModal([](QDialog* d) { d->accept(); });  // the export options as they are
  Command(cmd::kLayerMergeToImage);
  const std::vector<CScopeView*> views = OpenImageViews();
  ASSERT_EQ(views.size(), before + 1);
  CScopeView* merged = nullptr;
  for (CScopeView* v : views)
    if (v != view_) merged = v;
  ASSERT_NE(merged, nullptr);
  ASSERT_NE(merged->Image(), nullptr);
  // The pixels around the point differ from the original's; those far from it do not.
  const PackedDib* a = view_->Image();
  const PackedDib* b = merged->Image();
  ASSERT_EQ(a->biWidth, b->biWidth);
  const int stride = int(a->Stride());
  auto differs = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const int row = a->biHeight > 0 ? a->biHeight - 1 - y : y;
        if (std::memcmp(a->Bits() + row * stride + x * 3, b->Bits() + row * stride + x * 3, 3) != 0) return true;
      }
    return false;
  };
  EXPECT_TRUE(differs(2, 3, 8, 9));
  EXPECT_FALSE(differs(40, 25, 46, 30));
  // The new image carries no layers of its own: the points are pixels now.
  EXPECT_EQ(LayersOf(merged)->Set().CountObjects(), 0);
}

TEST_F(LayerCommandsReachTest, OpeningAWindowGivesUpTheObjectsBeingDrawnInEveryOtherWindow) {
  FakeLayerSet fake;
  fake.Install();
  ASSERT_NE(ImageWindow(Patterned(24, 48, 32)), nullptr);
  ASSERT_NE(ImageWindow(Patterned(24, 48, 32)), nullptr);
  const int open = int(frame_->MdiArea()->subWindowList().size());
  ASSERT_GE(open, 2);
  const int before = fake.cancels;
  ASSERT_NE(ImageWindow(Patterned(24, 48, 32)), nullptr);
  EXPECT_EQ(fake.cancels - before, open);
}

TEST_F(LayerCommandsReachTest, AnExportThatCannotBeWrittenSaysWhyAndLeavesNoFile) {
  CLayerSet* set = ThreeLayers();
  ASSERT_NE(set, nullptr);
  const QString path = QString::fromStdString((dir_.path / "missing" / "cells.msm").string());
  ASSERT_FALSE(LayersOf(view_)->ExportToFile(path));
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, ErrorMessageText(Win32FromErrno(ENOENT)));
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace layer_pane_test

// ---- a screenshot on a virtual screen -----------------------------------------------------------

// The child: a main window of the microscopy edition with an image of two layers whose points
// are labelled with their names and positions; the window saved into the folder.
int RunLayerShotChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  frame->resize(1100, 760);
  QDockWidget* dock = frame->Pane(cmd::kLayerPane);
  if (!dock) return 3;
  dock->show();
  dock->raise();
  PackedDib* image = PackedDib::Create(480, 360, 24);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 480; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      p[0] = p[1] = p[2] = uint8_t(60 + (x + y) / 8);
    }
  CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "*points");
  auto* layers = v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
  if (!layers) return 4;
  CLayerSet& set = layers->Set();
  for (const std::u16string name : {u"Cells", u"Nuclei"}) set.AddLayer(&name);
  const QPoint points[] = {{60, 80}, {200, 150}, {330, 90}, {120, 280}, {400, 300}};
  for (int i = 0; i < 5; ++i) {
    set.SetCurrentLayer(i % 2);
    Mobj* p = set.AddObjectToCurrentLayer(std::make_unique<Point>(points[i]));
    p->labelMix = kNameItemBit | 0x2;
    p->logpen.lopnColor = COLORREF(0x0000FF);
    p->labelColor = COLORREF(0x00FFFF);
  }
  set.SetCurrentLayer(1);
  for (int i = 0; i < 20; ++i) PumpEvents();
  const int rc = frame->grab().save(dir + "/layer-points.png") ? 0 : 5;
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
  return rc;
}

TEST(LayerShots, LabelledPointsWithTheLayerPaneDocked) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-layer-shot", dir.path()}, 60000), 0);
  const QImage shot = QImage(dir.filePath("layer-points.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 1000);
  EXPECT_GE(DistinctColours(shot), 16u) << "blank";
  // Five crosses of at least two arms' worth of pixels each.
  int red = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
        // Pure red crosses on a grey image: every reddish pixel of the shot is a point's.
        const QRgb c = shot.pixel(x, y);
        red += qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 80;
      }
  EXPECT_GE(red, 5 * 20);
}
