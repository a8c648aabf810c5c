// Calibration, DPI, the dragged rectangles and line, the status panes and the hand-over of
// multi-image results (main frame message 1146), on image windows of a shown main frame.
#include <QLabel>
#include <QLineEdit>

#include <cstring>
#include <mutex>

#include "app/frame/ImageResultMessage.h"
#include "app/frame/StatusBar.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/shell/Magnification.h"
#include "app/shell/ShellDialogs.h"
#include "tests/app/view/ModuleFakes.h"
#include "app/view/ScopeFrame.h"
#include "app/core/CommandIds.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace image_commands_test {
namespace {

class ResolutionPanesTest : public ImageCommandsTest {
 protected:
  void SetUp() override {
    ImageCommandsTest::SetUp();
    ResetLengthUnitsForTest();
    TheMagnificationTable().Clear();
  }
  void TearDown() override {
    TheMagnificationTable().Clear();
    ResetLengthUnitsForTest();
    measureDefaults.Decimal = 2;
    ImageCommandsTest::TearDown();
  }
  static void SetEntry(int i, const char16_t* name, double calibration) {
    MagnificationEntry& e = TheMagnificationTable().entries[size_t(i)];
    std::u16string n(name);
    std::memcpy(e.name, n.c_str(), (n.size() + 1) * sizeof(char16_t));
    e.calibration = calibration;
  }
  static void SetUnit(int i, const char16_t* abbreviation, double ratio) {
    std::u16string a(abbreviation);
    std::memcpy(lengthUnits[i].abbreviation, a.c_str(), (a.size() + 1) * sizeof(char16_t));
    lengthUnits[i].ratio = ratio;
    lengthUnits[i].used = 1;
  }
  static LRESULT Result(ImageResultRecord& r, int type) {
    const LRESULT rc = ui::Send(g_mainFrame, msg::kImageResult, WPARAM(&r), type);
    PumpEvents();
    return rc;
  }
};

TEST_F(ResolutionPanesTest, RectanglesAndTheLineStayInTheImage) {
  CScopeView* v = Window(Patterned(24, 100, 80));
  ASSERT_NE(v, nullptr);
  // Handle 1 dragged past the right edge becomes handle 3, left <= right.
  LiveRect r{10, 10, 30, 30};
  int handle = 1;
  EXPECT_TRUE(v->ResizeRectByHandle(40, 0, handle, r, false));
  EXPECT_EQ(handle, 3);
  EXPECT_EQ(r, (LiveRect{30, 10, 50, 30}));
  // Dragged out of the image: clamped at its edges.
  handle = 5;
  EXPECT_TRUE(v->ResizeRectByHandle(500, 500, handle, r, false));
  EXPECT_EQ(r, (LiveRect{30, 10, 100, 80}));
  // Handle 6 of a minimum-size rectangle stops at a height of 32.
  LiveRect m{10, 10, 42, 42};
  EXPECT_TRUE(v->ResizeRectByHandleMinSize(0, -20, 6, m, 32));
  EXPECT_EQ(m, (LiveRect{10, 10, 42, 42}));
  // Moving stops at the image's edges; no move at all answers false.
  LiveRect mv{90, 70, 100, 80};
  EXPECT_FALSE(v->MoveRectInImage(5, 5, mv, false));
  EXPECT_TRUE(v->MoveRectInImage(-200, 5, mv, false));
  EXPECT_EQ(mv, (LiveRect{0, 70, 10, 80}));
  // A rectangle that fills the bounds moves nothing but still has its handles.
  const QRect all(0, 0, 100, 80);
  EXPECT_EQ(v->HitTestRectHandles({50, 40}, all, all, -1), -1);
  EXPECT_EQ(v->HitTestRectHandles({0, 0}, all, all, -1), 1);
  EXPECT_EQ(v->HitTestRectHandles({100, 40}, all, all, -1), 4);
  EXPECT_EQ(v->HitTestRectHandles({50, 40}, QRect(20, 20, 60, 40), all, -1), 0);
  // One end or both ends of the line.
  double line[4] = {10, 10, 90, 70};
  v->MoveLinePoints(30, 30, 1, line);
  EXPECT_EQ(line[2], 100);
  EXPECT_EQ(line[3], 80);
  v->MoveLinePoints(-50, 5, 2, line);
  EXPECT_EQ(line[0], 0);
  EXPECT_EQ(line[1], 10);
  EXPECT_EQ(line[2], 90);
  EXPECT_EQ(line[3], 80);
}

TEST_F(ResolutionPanesTest, CalibrationAndDpiCommands) {
  std::vector<double> layerResolution;
  QString layerName;
  fakes::ProvidedLayers layers;
  fakes::Layers& s = *layers;
  s.setResolution = [&](CScopeView*, double c) { layerResolution.push_back(c); };
  s.setName = [&](CScopeView*, const QString& n) { layerName = n; };
  CScopeView* v = Window(Patterned(24, 20, 10));
  ASSERT_NE(v, nullptr);
  // The same value within the double epsilon changes nothing and does not mark the image.
  v->SetCalibration(1e-16);
  EXPECT_FALSE(Modified(v));
  EXPECT_EQ(v->Calibration(), 0);
  v->SetCalibration(1000);
  EXPECT_TRUE(Modified(v));
  EXPECT_EQ(layerResolution, std::vector<double>{1000});
  EXPECT_EQ(v->Frame()->Ruler(0)->Calibration(), 1000);
  EXPECT_EQ(v->Frame()->Ruler(1)->Calibration(), 1000);
  // A segmentation fixes the calibration.
  s.segmentationAttached = [](const CScopeView*) { return true; };
  v->SetCalibration(7);
  EXPECT_EQ(v->Calibration(), 1000);
  s.segmentationAttached = nullptr;

  // Resolution: a magnification entry chosen in the dialog names the layer set.
  v->SetModified(false);
  SetEntry(0, u"10x", 2e6);
  OnModal([](QDialog* d) {
    auto* dlg = static_cast<CResDlg*>(d);
    dlg->Magnifications()->setCurrentIndex(1);
    static_cast<QDialog*>(dlg)->accept();
  });
  ui::Send(v->Frame(), msg::kCommand, 30866);
  PumpEvents();
  EXPECT_EQ(v->Calibration(), 2e6);
  EXPECT_EQ(layerName, "10x");
  EXPECT_TRUE(Modified(v));

  // DPI 0 goes into both resolution fields.
  v->SetModified(false);
  PackedDib* image = *v->ImageSlot();
  image->biXPelsPerMeter = 300, image->biYPelsPerMeter = 200;
  OnModal([](QDialog* d) {
    d->findChild<QLineEdit*>("1039")->setText("0");
    d->accept();
  });
  ui::Send(v->Frame(), msg::kCommand, 31517);
  PumpEvents();
  EXPECT_EQ(image->biXPelsPerMeter, 0);
  EXPECT_EQ(image->biYPelsPerMeter, 0);
  EXPECT_TRUE(Modified(v));
  // Unchanged: not marked.
  v->SetModified(false);
  OnModal([](QDialog* d) { d->accept(); });
  ui::Send(v->Frame(), msg::kCommand, 31517);
  PumpEvents();
  EXPECT_FALSE(Modified(v));
}

TEST_F(ResolutionPanesTest, StatusPaneTexts) {
  CScopeView* v = Window(Patterned(8, 640, 480));
  ASSERT_NE(v, nullptr);
  v->SetZoomRatio(1, 2);
  measureDefaults.Decimal = 3;
  SetUnit(0, u"px", -1);
  SetUnit(2, u"mm", 1000);
  SetEntry(0, u"4x", 1500);
  SetEntry(1, u"20x", 2500);
  const struct {
    uint32_t pane;
    double calibration;
    int unit;
    bool selection;
    QString text;
  } cases[] = {
      {152, 0, 0, false, LoText("ids_zoom") + ": 50%"},
      {154, 0, 0, false, "640 " + LoText("ids_mul") + " 480"},
      {156, 0, 0, false, ""},
      {156, 0, 0, true, LoText("ids_selection") + ": 18 " + LoText("ids_mul") + " 11"},
      {283, 0, 0, false, LoText("ids_bpp") + ": 8"},
      {158, 0, 0, false, LoText("ids_na") + " (" + LoText("ids_notcal") + ")"},
      {158, 2500, 0, false, "20x: 2500.000 px/m"},
      {158, 1234.5, 0, false, "1234.500 px/m"},
      {158, 2500, 2, false, "20x: 2.500 px/mm"},
      {158, 1000, 2, false, "1.000 px/mm"},
      {999, 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    if (c.calibration > 0) v->SetCalibration(c.calibration);
    currentLengthUnit = c.unit;
    if (c.selection) v->SetSelection(3.4f, 5.6f, 20.5f, 17.2f);
    else v->RemoveSelection();
    EXPECT_EQ(v->StatusPaneText(c.pane), c.text) << c.pane << " " << c.calibration;
  }
  // A percent sign in an abbreviation is text, not a format.
  SetUnit(0, u"%s%n", -1);
  currentLengthUnit = 0;
  EXPECT_EQ(v->StatusPaneText(158), "1000.000 %s%n/m");
  currentLengthUnit = 0;
  EXPECT_EQ(v->StatusPaneText(149), v->Path());
  // The panes are written into the main frame's status bar.
  v->OnUpdateStatusPanes();
  CMFCStatusBarMoreClick* bar = g_mainFrame->StatusBarEx();
  QLabel* pane = bar->Pane(154);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->text(), v->StatusPaneText(154));
}

TEST_F(ResolutionPanesTest, UnsavedMeasurements) {
  int layers = 0;
  fakes::ProvidedLayers layerFake;
  layerFake->layerCount = [&](const CScopeView*) { return layers; };
  CScopeView* v = Window(Patterned(24));
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->HasUnsavedMeasurements());
  v->SetMeasurementsModified(true);
  EXPECT_TRUE(v->HasUnsavedMeasurements());  // not loaded from a file
}

TEST_F(ResolutionPanesTest, ImageResultsReplaceOpenAndDropTheirMarks) {
  for (unsigned bits : {8u, 24u}) {
    CScopeView* target = Window(Patterned(bits, 30, 20));
    ASSERT_NE(target, nullptr);
    PackedDib* result = Patterned(bits, 30, 20);
    FixColourCount(result);
    // Other pixels and, for palette images, another colour table.
    for (size_t i = 0; i < result->PixelBytes(); ++i) result->Bits()[i] ^= 0x5A;
    if (bits == 8) result->Table()[255] = RGBQUAD{1, 2, 3, 0};
    std::mutex lock;
    ImageResultRecord r{ui::HandleOf(target), result, 4321, &lock};
    EXPECT_EQ(Result(r, 0), 0);
    // Exactly the result: table and every row, the last pixel bytes included.
    EXPECT_EQ(Bytes(target->Image()), Bytes(result)) << bits;
    EXPECT_EQ(target->Calibration(), 4321);
    EXPECT_TRUE(target->ResultPending());
    // Another size replaces nothing.
    PackedDib* other = Patterned(bits, 31, 20);
    ImageResultRecord o{ui::HandleOf(target), other, 4321, nullptr};
    Result(o, 0);
    EXPECT_EQ(Bytes(target->Image()), Bytes(result));
    PackedDib::Free(other);

    // No window with that handle: a new "ids_comp" window on a copy, its handle written back.
    ImageResultRecord n{0, result, 99, nullptr};
    const size_t before = OpenImageViews().size();
    EXPECT_EQ(Result(n, 0), 0);
    ASSERT_EQ(OpenImageViews().size(), before + 1);
    CScopeView* made = OpenImageViews().back();
    EXPECT_EQ(n.window, ui::HandleOf(made));
    EXPECT_EQ(made->Path(), LoText("ids_comp"));
    EXPECT_EQ(made->Calibration(), 99);
    EXPECT_TRUE(made->ResultPending());
    EXPECT_NE(made->Image(), result);
    EXPECT_EQ(Bytes(made->Image()), Bytes(result));

    // 3: every view drops its mark; 1: the view drops it and its window closes.
    ImageResultRecord all{};
    Result(all, 3);
    EXPECT_FALSE(target->ResultPending());
    EXPECT_FALSE(made->ResultPending());
    const QPointer<CScopeView> gone = made;
    Result(n, 1);
    EXPECT_TRUE(gone.isNull());

    // 2: the image itself opens in a new window.
    ImageResultRecord take{0, result, 12, nullptr};
    Result(take, 2);
    EXPECT_EQ(take.image, nullptr);
    ASSERT_EQ(OpenImageViews().size(), before + 1);
    EXPECT_EQ(OpenImageViews().back()->Image(), result);
    EXPECT_EQ(OpenImageViews().back()->Calibration(), 12);
  }
  ImageResultRecord empty{};
  EXPECT_EQ(Result(empty, 0), -1);
}

}  // namespace
}  // namespace image_commands_test
