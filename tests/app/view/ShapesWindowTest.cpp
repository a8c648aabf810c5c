// The measurement shapes in the shown main window: Measurements > Scale Bar with its dialogs,
// Edit > Copy and Paste carrying one object of every shape class to another image, and
// Process > Profile reading the one selected line.
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/CommandIds.h"
#include "app/core/LengthUnits.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "platform/florix/Florix.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"
#include "app/browse/Graph.h"
#include "app/imaging/ProfileDlg.h"
#include "app/view/ProfileSamples.h"
#include "tests/app/MainWindowFixture.h"

namespace shapes_window_test {
namespace {

// Drives image windows of the shown main frame by menu command or direct call, then checks the
// objects in their layer sets, the selection and the rendered picture. The reply to a modal dialog
// is queued before the command that opens it, because the command does not return until the dialog
// closes. Two tests share one builder of 21 objects and compare source and result by index, so the
// order of the objects matters as much as their number. The length unit is a global shared with
// the application code and goes back to 0 after a test.
constexpr uint32_t kScaleBarCommand = 31439;
// Other window tests of a batch may have a helper of the class's name.
using RectShape = class ::Rect;
using TextShape = class ::Text;

class ShapesWindowTest : public MainWindowTest {
 protected:
  // The scale bar test sets the global length unit to 3, so it is put back here before the base
  // class closes down. Otherwise the next test would start in that unit.
  void TearDown() override {
    currentLengthUnit = 0;
    MainWindowTest::TearDown();
  }
  // Gives null for a null view and for a document whose layers are of another type. Most callers
  // use the result without a check, so they pass a view they have already tested.
  static DocumentLayerSet* LayersOf(CScopeView* v) {
    return v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
  }
  // Answers the next dialog of that name with a text in its edit, then OK; Cancel when `text`
  // is null. Records the dialog's name.
  void Answer(const char* name, const char* text) {
    // The handler runs later, inside the command that opens the dialog. It keeps the two character
    // pointers as they are, so the strings must live until then, as literals do.
    OnModal([this, name, text](QDialog* d) {
      seen_ = d->objectName();
      // A dialog of another name is rejected too, so the command returns instead of waiting, and
      // the test sees the wrong name in seen_.
      if (d->objectName() != name || !text) {
        d->reject();
        return;
      }
      d->findChild<QLineEdit*>("1039")->setText(text);
      d->accept();
      // Rejecting a dialog that refused its text ends the modal call, so Command can return to the
      // test.
      if (d->isVisible()) d->reject();  // refused: the box was shown, the dialog stayed
    });
  }
  // Lists the bars in layer order, then in object order, so a bar added later to the same layer
  // comes last. The scale bar test reads the new one as bars[1] for that reason. The pointers stay
  // owned by the set.
  static std::vector<Scalebar*> Bars(CLayerSet& set) {
    std::vector<Scalebar*> out;
    for (int i = 0; i < set.LayerCount(); ++i)
      for (const auto& o : set.GetLayer(i)->Objects())
        if (auto* b = dynamic_cast<Scalebar*>(o.get())) out.push_back(b);
    return out;
  }
  // Keeps the last dialog's name and is not cleared by Answer, so a check is telling where the
  // name expected differs from the one before.
  QString seen_;
};

// One object of every shape class in the set's current layer, complete; their count.
int AddEveryShape(CLayerSet& from) {
  // The callers expect 21 objects: 7 here, 10 polygons, 2 angles, 1 scale bar and 1 text. Adding a
  // kind to a list changes that number in both tests.
  for (uint32_t subtype : {kRect2, kEllipse2P, kLine, kVLine, kHLine, kArrow, kLine3P}) {
    auto r = std::make_unique<RectShape>(subtype, QPoint(10, 10));
    // The shape starts at (10, 10), so a bottom of 10 keeps kHLine flat, while the others reach
    // down to 30.
    r->rect.right = 40, r->rect.bottom = subtype == kHLine ? 10 : 30;
    if (r->IsThreePoint()) r->pointCount = 3, r->thirdPoint = {50, 20};
    from.AddObjectToCurrentLayer(std::move(r));
  }
  for (uint32_t kind : {kPolyRect3, kPolyEllipseFit, kPolyPolygon, kPolyCurve1, kPolyCurve2, kPolyLineMulti,
                        kPolyHollowness, kPolyFreehand, kPolyNcr1, kPolyNcr2}) {
    auto p = std::make_unique<Poly>(kind, QPoint(60, 20), kind == kPolyEllipseFit);
    p->points = {{60, 20}, {90, 20}, {90, 50}, {70, 60}, {62, 40}};
    if (p->IsTwoPolygonKind()) p->innerPoints = {{70, 30}, {80, 30}, {80, 40}};
    // These two calls come after both point lists are filled, so that they work on the final
    // points.
    p->RecomputeBounds();
    p->Refit();
    from.AddObjectToCurrentLayer(std::move(p));
  }
  auto three = std::make_unique<Angle>(QPoint(120, 20), Angle::kThreePoint);
  three->points[1] = {120, 60}, three->points[2] = {160, 60}, three->pointCount = 3;
  from.AddObjectToCurrentLayer(std::move(three));
  auto four = std::make_unique<Angle>(QPoint(120, 70), Angle::kFourPoint);
  // The fourth point has a field of its own beside the points array, and pointCount counts it as
  // well.
  four->points[1] = {180, 70}, four->points[2] = {130, 90}, four->point4 = {170, 75}, four->pointCount = 4;
  from.AddObjectToCurrentLayer(std::move(four));
  auto bar = std::make_unique<Scalebar>(QPoint(100, 90));
  bar->pixelLength = 60;
  from.AddObjectToCurrentLayer(std::move(bar));
  auto text = std::make_unique<TextShape>(QPoint(5, 70));
  text->rect.right = 60, text->rect.bottom = 95;
  // The line break makes the text two lines, so the copy and the file have to carry more than a
  // plain word.
  text->text = u"Cells\nround";
  text->bPen = 1;
  from.AddObjectToCurrentLayer(std::move(text));
  // The objects were moved into the layer, so they are marked complete through the layer's own
  // list.
  for (const auto& o : from.CurrentLayer()->Objects()) o->complete = true;
  // Counts the whole set, not this call's additions, so the set has to be empty beforehand for the
  // result to be 21.
  return from.CountObjects();
}

TEST_F(ShapesWindowTest, ScaleBarAsksPixelsOrLengthAndSelectsTheNewBar) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 100, 24));
  ASSERT_NE(v, nullptr);
  DocumentLayerSet* layers = LayersOf(v);
  ASSERT_NE(layers, nullptr);
  CLayerSet& set = layers->Set();

  // Uncalibrated: the pixel dialog; Cancel adds nothing.
  Answer("IDD_SCALEBARPX", nullptr);
  Command(kScaleBarCommand);
  EXPECT_EQ(seen_, "IDD_SCALEBARPX");
  EXPECT_TRUE(Bars(set).empty());
  Answer("IDD_SCALEBARPX", "50");
  Command(kScaleBarCommand);
  std::vector<Scalebar*> bars = Bars(set);
  // Stops the test here on a wrong count, since bars[0] is read next.
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->pixelLength, 50);
  EXPECT_TRUE(set.ViewState().IsSelected(bars[0]));

  // Calibrated: the length dialog; 0 is refused with a message and adds nothing.
  v->Document().SetCalibration(1e6);
  currentLengthUnit = 3;  // millimetres
  // The list of shown boxes keeps growing, so the refusal is measured as one more than this count.
  const size_t boxes = script_.shown.size();
  Answer("IDD_SCALEBARLEN", "0");
  Command(kScaleBarCommand);
  EXPECT_EQ(seen_, "IDD_SCALEBARLEN");
  EXPECT_EQ(script_.shown.size(), boxes + 1);
  EXPECT_EQ(Bars(set).size(), 1u);
  Answer("IDD_SCALEBARLEN", "0.02");
  Command(kScaleBarCommand);
  bars = Bars(set);
  ASSERT_EQ(bars.size(), 2u);
  // 0.02 millimetres is 0.02 / 1000 = 0.00002, so the bar keeps its length in metres whatever unit
  // the dialog asked in.
  EXPECT_NEAR(bars[1]->length, 0.00002, 1e-15);
  // A bar made by length has -1 here, where the bar made by pixels has its 50.
  EXPECT_EQ(bars[1]->pixelLength, -1);
  EXPECT_TRUE(set.ViewState().IsSelected(bars[1]));
  EXPECT_FALSE(set.ViewState().IsSelected(bars[0]));
}

TEST_F(ShapesWindowTest, CopyAndPasteCarryEveryShapeClass) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 100, 24));
  CScopeView* w = ImageWindow(PackedDib::Create(200, 100, 24));
  ASSERT_TRUE(v && w);
  CLayerSet& from = LayersOf(v)->Set();
  // AddEveryShape uses CurrentLayer() without a check, so the set needs a layer first.
  from.AddLayer(nullptr);
  const int count = AddEveryShape(from);
  // A failure here points to a changed shape list and not to the clipboard.
  ASSERT_EQ(count, 21);
  from.SelectAll();
  ASSERT_TRUE(v->OnEditCommand(cmd::kEditCopy));
  CLayerSet& to = LayersOf(w)->Set();
  to.AddLayer(nullptr);
  ASSERT_TRUE(w->OnEditCommand(cmd::kEditPaste));
  // The loop below indexes both lists by the size of the first, so unequal counts must end the
  // test here.
  ASSERT_EQ(to.CountObjects(), count);
  const auto& a = from.CurrentLayer()->Objects();
  const auto& b = to.CurrentLayer()->Objects();
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(typeid(*a[i]), typeid(*b[i])) << i;
    EXPECT_EQ(a[i]->GetMeasureType(), b[i]->GetMeasureType()) << i;
    double pa = 0, pb = 0;
    // Both the returned result and the number are compared. The numbers start at 0, so a shape
    // that leaves its value untouched still compares equal.
    EXPECT_EQ(a[i]->GetPerimeter(pa), b[i]->GetPerimeter(pb)) << i;
    EXPECT_DOUBLE_EQ(pa, pb) << i;
  }
  // Every pasted object is drawn: the picture differs from the image without them.
  const QImage shown = w->Render();
  to.CurrentLayer()->visible = false;
  // Setting the visible field tells nobody, so the set has to be told that its picture is out of
  // date before the second render.
  to.Invalidate();
  EXPECT_NE(shown, w->Render());
}

TEST_F(ShapesWindowTest, AnImageWhoseBlockHoldsEveryClassOpensWithThemDrawn) {
  CScopeView* v = ImageWindow(PackedDib::Create(200, 100, 24));
  ASSERT_NE(v, nullptr);
  CLayerSet& from = LayersOf(v)->Set();
  from.AddLayer(nullptr);
  ASSERT_EQ(AddEveryShape(from), 21);
  const std::vector<uint8_t> block = WriteBlock(from, true);
  ASSERT_FALSE(block.empty());
  QTemporaryDir dir;
  const QString path = dir.filePath("every.tif");
  PackedDib* image = PackedDib::Create(200, 100, 24);
  FlorixOptions o{};
  // The options hold a plain pointer into the block, so the vector must outlive the save. The cast
  // is needed because the field is not const.
  o.measurement = const_cast<uint8_t*>(block.data());
  o.measurementSize = uint32_t(block.size());
  ASSERT_EQ(Florix_Save(path.toStdU16String().c_str(), image, &o), S_OK);
  PackedDib::Free(image);

  CScopeFrame* f = OpenImageFile(path);
  ASSERT_NE(f, nullptr);
  CScopeView* w = f->View();
  ASSERT_NE(w, nullptr);
  CLayerSet& got = LayersOf(w)->Set();
  ASSERT_EQ(got.CountObjects(), 21);
  // A std::type_info cannot be copied, so pointers to it are gathered.
  std::vector<const std::type_info*> want, have;
  for (const auto& x : from.CurrentLayer()->Objects()) want.push_back(&typeid(*x));
  // The source objects lie in one layer, but the opened image is searched through its whole layer
  // list, in order.
  for (int i = 0; i < got.LayerCount(); ++i)
    for (const auto& x : got.GetLayer(i)->Objects()) have.push_back(&typeid(*x));
  ASSERT_EQ(want.size(), have.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(*want[i], *have[i]) << i;
  // Drawn: the picture differs from the image with every layer hidden.
  const QImage shown = w->Render();
  for (int i = 0; i < got.LayerCount(); ++i) got.GetLayer(i)->visible = false;
  got.Invalidate();
  EXPECT_NE(shown, w->Render());
}

TEST_F(ShapesWindowTest, ACurvePointBeyondSixteenBitsFailsTheSaveAndKeepsTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("kept.tif");
  PackedDib* image = PackedDib::Create(64, 32, 24);
  FlorixOptions o{};
  ASSERT_EQ(Florix_Save(path.toStdU16String().c_str(), image, &o), S_OK);
  PackedDib::Free(image);
  QFile before(path);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  before.close();

  CScopeFrame* f = OpenImageFile(path);
  ASSERT_NE(f, nullptr);
  CScopeView* v = f->View();
  ASSERT_NE(v, nullptr);
  CLayerSet& set = LayersOf(v)->Set();
  set.AddLayer(nullptr);
  auto curve = std::make_unique<Poly>(kPolyCurve1, QPoint(10, 10), false);
  // 40000 lies above 32767, the largest signed 16-bit number, while the other coordinates fit.
  // This one point makes the save fail.
  curve->points = {{10, 10}, {20, 12}, {40000, 14}};
  curve->RecomputeBounds();
  curve->complete = true;
  set.AddObjectToCurrentLayer(std::move(curve));
  // Set by hand so that the last check can tell whether the failed save left the mark in place.
  v->SetModified(true);
  const size_t boxes = script_.shown.size();
  Command(cmd::kFileSave);
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), boxes + 1) << "the failed save says so";
  EXPECT_TRUE(script_.shown.back().text.contains("kept.tif")) << script_.shown.back().text.toStdString();
  QFile after(path);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes) << "the file is left as it was";
  EXPECT_TRUE(v->Document().IsModified());
}

TEST_F(ShapesWindowTest, TheProfileReadsTheOneSelectedLine) {
  PackedDib* image = PackedDib::Create(200, 100, 24);
  // Pixels are stored blue, green, red, so byte 2 is red. Column 10 gets red 10, and 199 still
  // fits a byte.
  for (int x = 0; x < 200; ++x) image->Row(40)[x * 3 + 2] = uint8_t(x);  // red ramp on row 40
  CScopeView* v = ImageWindow(image);
  ASSERT_NE(v, nullptr);
  CLayerSet& set = LayersOf(v)->Set();
  set.AddLayer(nullptr);
  auto line = std::make_unique<RectShape>(kLine, QPoint(10, 40));
  line->rect.right = 60, line->rect.bottom = 40;
  line->complete = true;
  // The set now owns the line; the returned pointer is what the selection calls take.
  Mobj* added = set.AddObjectToCurrentLayer(std::move(line));
  EXPECT_FALSE(IsProfileObjectSelected(v));
  set.ViewState().SetSelection(added, true, false, false);
  ASSERT_TRUE(IsProfileObjectSelected(v));
  std::vector<COLORREF16> samples;
  uint64_t frame = 0;
  ASSERT_EQ(GetProfileSamples(v, samples, frame), 255);
  ASSERT_GE(samples.size(), 50u);
  // The line starts at column 10 and takes one sample per pixel, so sample 0 has red 10 and sample
  // 20, at column 30, has red 30.
  EXPECT_EQ(samples[0].red, 10);
  EXPECT_EQ(samples[20].red, 30);
  // Process > Profile from the menu shows the same samples in its window.
  Command(cmd::kProfileDialog);
  CProfileDlg* dlg = CProfileDlg::Instance();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->BoundView(), v);
  std::vector<GraphSample> chart;
  int maximum = 0;
  QPoint positions;
  dlg->Chart()->GetSamples(chart, maximum, positions);
  ASSERT_EQ(chart.size(), samples.size());
  EXPECT_EQ(maximum, 255);
  EXPECT_EQ(chart[0].red, 10);
  EXPECT_EQ(chart[20].red, 30);
  dlg->reject();
  // A rectangle is no profile object; neither are two selected lines.
  auto box = std::make_unique<RectShape>(kRect2, QPoint(5, 5));
  box->rect.right = 20, box->rect.bottom = 20;
  Mobj* boxed = set.AddObjectToCurrentLayer(std::move(box));
  set.ViewState().SetSelection(boxed, true, false, false);
  EXPECT_FALSE(IsProfileObjectSelected(v));
  auto poly = std::make_unique<Poly>(kPolyCurve2, QPoint(10, 40), false);
  poly->points = {{10, 40}, {30, 40}, {30, 60}};
  Mobj* curve = set.AddObjectToCurrentLayer(std::move(poly));
  set.ViewState().SetSelection(curve, true, false, false);
  // A curve counts as well, so the test for a profile object is not limited to straight lines.
  EXPECT_TRUE(IsProfileObjectSelected(v));
  // The curve stays selected beside the line. Either one passes alone, but together they are
  // refused.
  set.ViewState().SelectObject(added, true, true, false);
  EXPECT_FALSE(IsProfileObjectSelected(v));
}

}  // namespace
}  // namespace shapes_window_test
