// The rules of the image operation dialogs, driven through their controls by object name.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWheelEvent>

#include "app/imaging/ChannelDlg.h"
#include "app/imaging/CurveDlg.h"
#include "app/imaging/Histograms.h"
#include "app/imaging/ImageOpDialogs.h"
#include "app/imaging/PddllGradient.h"
#include "app/imaging/RangeDlg.h"
#include "app/imaging/ToneTables.h"
#include "app/shell/MessageFilter.h"
#include "app/widgets/ColorButton.h"
#include "app/widgets/NumEdit.h"
#include "sdk/pipeline/ColorMaps.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace image_commands_test {
namespace {

using DialogsTest = ImageCommandsTest;

// Counts previews through the dialog's own counter and compares image bytes beside it, so both a
// surplus preview and a silent change of the image would show.
TEST_F(DialogsTest, SlidersPreviewOncePerUserActionAndNotWhileDragged) {
  CScopeView* v = Window(Patterned(24));
  const std::vector<uint8_t> before = Bytes(v->Image());
  EnsureUndoBaseImage(v, v->Image());
  CAdjustBCDlg dlg({v->ImageSlot(), &CScopeView::RelayoutViewCallback, v});
  dlg.show();
  EXPECT_FALSE(dlg.OkButton()->isEnabled());
  EXPECT_EQ(Bytes(v->Image()), before);

  QSlider* s = Child<QSlider>(&dlg, "1389");
  // Holding the slider down makes the two positions below part of one drag. Neither may touch the
  // image; the release then gives a single preview for the last position, 35.
  s->setSliderDown(true);
  s->setSliderPosition(20);
  s->setSliderPosition(35);
  EXPECT_EQ(dlg.PreviewCount(), 0);
  EXPECT_EQ(Bytes(v->Image()), before);
  s->setSliderDown(false);  // the release
  EXPECT_EQ(dlg.PreviewCount(), 1);
  EXPECT_EQ(Child<QLabel>(&dlg, "1405")->text(), "35");
  EXPECT_TRUE(dlg.OkButton()->isEnabled());

  // One wheel step: one preview, also with the program's input filter in place.
  CAppMessageFilter filter(false);
  qApp->installEventFilter(&filter);
  // A wheel delta of 120 is one notch in Qt. The slider's step is not fixed here, so the test asks
  // just that the value moved away from 35 and uses s->value() from then on.
  Wheel(s, 120);
  PumpEvents();
  qApp->removeEventFilter(&filter);
  EXPECT_EQ(dlg.PreviewCount(), 2);
  EXPECT_NE(s->value(), 35);

  // Each preview starts again from the start image: brightness, then contrast.
  Child<QSlider>(&dlg, "1223")->setValue(-40);
  EXPECT_EQ(dlg.PreviewCount(), 3);
  PackedDib* expected = PackedDib::Allocate(before.size());
  // The expected image is built from the bytes saved before the dialog opened, not from the
  // current preview. If previews were stacked on each other, the earlier brightness would be in
  // the image more than once and the comparison would fail.
  std::memcpy(static_cast<void*>(expected), before.data(), before.size());
  DibAdjustBrightness(expected, s->value());
  DibAdjustContrast(expected, -40);
  EXPECT_EQ(Bytes(v->Image()), Bytes(expected));
  PackedDib::Free(expected);
  Child<QSlider>(&dlg, "1223")->setValue(0);

  // Back to neutral keeps OK on; the image is the start image with the values applied once.
  s->setValue(0);
  EXPECT_TRUE(dlg.OkButton()->isEnabled());
  EXPECT_EQ(Bytes(v->Image()), before);
  dlg.reject();
}

// The first model's result becomes what the user goes on from: the picture stays as previewed
// while the sliders return to 0 and OK goes off until something is changed again. Cancel must
// still go back past the switch to the image from before the dialog.
TEST_F(DialogsTest, ColourModelSwitchKeepsThePreviewAndResetsTheSliders) {
  CScopeView* v = Window(Patterned(24));
  EnsureUndoBaseImage(v, v->Image());
  const std::vector<uint8_t> before = Bytes(v->Image());
  CAdjustColorDlg dlg({v->ImageSlot(), &CScopeView::RelayoutViewCallback, v});
  Child<QSlider>(&dlg, "1421")->setValue(50);
  const std::vector<uint8_t> preview = Bytes(v->Image());
  // Without a visible change here, the later check that the switch keeps the preview would pass
  // even if the switch restored the start image.
  ASSERT_NE(preview, before);
  Child<QRadioButton>(&dlg, "1159")->click();
  EXPECT_EQ(dlg.Model(), 2);
  EXPECT_EQ(Bytes(v->Image()), preview);
  EXPECT_FALSE(dlg.OkButton()->isEnabled());
  const struct {
    const char* slider;
    const char* letter;
    int range;
    const char* text;
  } rows[] = {{"1421", "1470", 180, "H"}, {"1423", "1473", 275, "S"}, {"1425", "1477", 442, "I"}};
  for (const auto& r : rows) {
    QSlider* s = Child<QSlider>(&dlg, r.slider);
    EXPECT_EQ(s->value(), 0);
    EXPECT_EQ(s->minimum(), -r.range);
    EXPECT_EQ(s->maximum(), r.range);
    EXPECT_EQ(Child<QLabel>(&dlg, r.letter)->text(), r.text);
  }
  dlg.reject();
  EXPECT_EQ(Bytes(v->Image()), before);
}

// The slider counts in tenths, so position 1 reads 0.1 and position 30 reads 3.0. The label keeps
// its decimal for whole numbers too.
TEST_F(DialogsTest, GammaShowsTenthsAtTheEnds) {
  CScopeView* v = Window(Patterned(24));
  EnsureUndoBaseImage(v, v->Image());
  CAdjustGammaDlg dlg({v->ImageSlot(), &CScopeView::RelayoutViewCallback, v});
  QSlider* s = Child<QSlider>(&dlg, "1217");
  EXPECT_EQ(Child<QLabel>(&dlg, "1408")->text(), "1.0");
  s->setValue(1);
  EXPECT_EQ(Child<QLabel>(&dlg, "1408")->text(), "0.1");
  s->setValue(30);
  EXPECT_EQ(Child<QLabel>(&dlg, "1408")->text(), "3.0");
  dlg.reject();
}

TEST_F(DialogsTest, ClippingValuesAreStoredInHundredthsOfAPercentTruncated) {
  CAutoClippingDlg dlg;
  EXPECT_EQ(dlg.Edit(0)->text(), "0.005");
  EXPECT_FALSE(Child<QPushButton>(&dlg, "1")->isEnabled());
  // The stored number is the typed value times 10000 with the fraction cut off. 0.0123 gives 123,
  // while 0.0029 comes out just below 29 in binary floating point and is stored as 28; rounding
  // would give 29.
  dlg.Edit(0)->setText("0.0123");
  dlg.Edit(1)->setText("0.0029");
  EXPECT_TRUE(Child<QPushButton>(&dlg, "1")->isEnabled());
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  PddllKey* key = PddllKey::Current();
  // The fallback of 0 differs from the expected numbers, so a value that was never written fails
  // the check.
  EXPECT_EQ(key->GetDword("Adjust", "low_level", 0), 123u);
  EXPECT_EQ(key->GetDword("Adjust", "high_level", 0), 28u);
  EXPECT_EQ(key->GetDword("Adjust", "low_contrast", 0), 50u);

  CAutoClippingDlg refused;
  refused.show();
  // 0.1 lies outside the accepted range for this edit. accept() must then show the message, leave
  // the dialog unaccepted and keep the 50 stored by the first dialog.
  refused.Edit(2)->setText("0.1");
  refused.accept();
  EXPECT_NE(refused.result(), QDialog::Accepted);
  ASSERT_FALSE(prompter_.shown.empty());
  EXPECT_EQ(prompter_.shown.back().text, LoText("ids_outofrange"));
  EXPECT_EQ(key->GetDword("Adjust", "low_contrast", 0), 50u);
  refused.reject();
}

TEST_F(DialogsTest, ScaleDialogKeepsTheRatioAndRefusesZeroAndTooLarge) {
  // The ratio is height over width, here 0.75. A width of 101 gives 75.75, which is cut to a
  // height of 75.
  CScaleDlg dlg(true, 300.0 / 400.0, 400, 300, 0);
  QLineEdit* w = Child<QLineEdit>(&dlg, "1006");
  QLineEdit* h = Child<QLineEdit>(&dlg, "1545");
  QPushButton* ok = Child<QPushButton>(&dlg, "1");
  EXPECT_FALSE(ok->isEnabled());
  w->setText("101");
  EXPECT_EQ(h->text(), "75");
  EXPECT_TRUE(ok->isEnabled());
  QCheckBox* constrain = Child<QCheckBox>(&dlg, "1546");
  // Switching the constraint off changes neither edit. Switching it on again takes the height as
  // given and works out the width: 75 / 0.75 = 100, so the typed 101 is lost.
  constrain->click();
  EXPECT_EQ(h->text(), "75");
  constrain->click();
  EXPECT_EQ(h->text(), "75");
  EXPECT_EQ(w->text(), "100");
  Child<QPushButton>(&dlg, "1019")->click();
  EXPECT_EQ(w->text(), "400");
  EXPECT_FALSE(ok->isEnabled());

  constrain->click();  // off: the two edits are free
  for (const char* bad : {"0", "65535"}) {
    // A good width goes in first so that the height alone is at fault. This relies on the
    // constraint being off, otherwise setting the height would rewrite the width.
    w->setText("200");
    h->setText(bad);
    // Cleared on each round so that the count of one message belongs to this value alone.
    prompter_.shown.clear();
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted) << bad;
    ASSERT_EQ(prompter_.shown.size(), 1u) << bad;
    EXPECT_EQ(prompter_.shown[0].text, LoText("ids_pdinvalidheight"));
  }
  h->setText("100");
  w->setText("0");
  dlg.accept();
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  // 65534 is the largest size let through, one below the 65535 refused above for the height. The
  // chosen method's index is stored once the dialog is accepted.
  w->setText("65534");
  Child<QComboBox>(&dlg, "1153")->setCurrentIndex(3);
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(PddllKey::Current()->GetDword("ImageScale", "Method", 0), 3u);
}

TEST_F(DialogsTest, ChannelDialogNeedsOneBoxAndReportsEachColour) {
  CChannelDlg dlg;
  QPushButton* ok = Child<QPushButton>(&dlg, "1");
  EXPECT_TRUE(ok->isEnabled());
  // The four boxes start ticked, so one click on each clears them and leaves nothing to work on,
  // which turns OK off.
  for (const char* id : {"1059", "1172", "1066", "1064"}) Child<QCheckBox>(&dlg, id)->click();
  EXPECT_FALSE(ok->isEnabled());
  Child<QCheckBox>(&dlg, "1066")->click();  // green, third from the top
  EXPECT_TRUE(ok->isEnabled());
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ((std::vector<int>{dlg.red, dlg.green, dlg.blue, dlg.brightness}), (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(DialogsTest, PseudoColourTablesFollowTheImageDepth) {
  // A 48-bit image gets 65536-entry tables with maximum 65535.
  CScopeView* v = Window(Patterned(48, 8, 4));
  CPseudoColorDlg dlg({v->ImageSlot(), &CScopeView::RelayoutViewCallback, v}, PackedDib::BlockSize(v->Image()));
  EXPECT_EQ(dlg.LastTableSize(), 65536);
  dlg.reject();

  // The red map (two points) into 256 and 1024 entries: red j = j, green and blue 0.
  const std::vector<QString> names = GetPseudoColorTableIds();
  // Modes count the maps from 1, so the position in the name list gets 1 added. In the same way
  // mode 5 below is kColorMaps[4].
  const int redMode = 1 + int(std::find(names.begin(), names.end(), "Red") - names.begin());
  ASSERT_LE(redMode, kColorMapCount);
  for (int size : {256, 1024}) {
    const std::vector<uint16_t> t = PseudoColorTable16(redMode, 0, 0, size, size - 1);
    for (int j = 0; j < size; ++j) {
      // The table holds three planes one after another: red from 0, green from size and blue from
      // 2 * size. For 1024 entries, blue entry j is therefore at 2048 + j.
      ASSERT_EQ(t[size_t(j)], j) << size;
      ASSERT_EQ(t[size_t(size + j)], 0);
      ASSERT_EQ(t[size_t(2 * size + j)], 0);
    }
  }
  // The 11-point map of mode 5 into 1024 entries: entry 1023 lies on the last segment (9).
  const ColorMap& m = kColorMaps[4];
  ASSERT_EQ(m.count, 11);
  const std::vector<uint16_t> t = PseudoColorTable16(5, 0, 0, 1024, 1023);
  // Eleven points make ten segments, each 102.3 entries long. Segment 9 starts at 920.7, so entry
  // 1023 is a whole segment further on and should come out at the value of the last point.
  const float f = 1023.0f / 10.0f;
  const float* planes[3] = {m.red, m.green, m.blue};
  for (int p = 0; p < 3; ++p) {
    // Written as a float interpolation and then truncated like the table entry. Simplifying it to
    // the last point's value could change the rounding and move the result by one.
    const float v = ((planes[p][10] - planes[p][9]) * (1023 - 9 * f) / f + planes[p][9]) * 1023;
    EXPECT_EQ(t[size_t(p * 1024 + 1023)], uint16_t(v)) << p;
  }
}

TEST_F(DialogsTest, PseudoColourCancelPutsTheStartImageBack) {
  CScopeView* v = Window(Patterned(24));
  // Saved before the dialog is constructed, because the constructor already previews into the
  // image. Read later, these bytes would hold the ramp and the cancel check would prove nothing.
  const std::vector<uint8_t> before = Bytes(v->Image());
  CPseudoColorDlg dlg({v->ImageSlot(), &CScopeView::RelayoutViewCallback, v}, PackedDib::BlockSize(v->Image()));
  // It opens with a preview of the custom ramp.
  EXPECT_NE(Bytes(v->Image()), before);
  EXPECT_TRUE(Child<CColorButton>(&dlg, "1349")->isEnabled());
  // Choosing a ready-made map turns the custom ramp's colour button off, and the gradient's mode
  // follows the index in the list.
  Child<QComboBox>(&dlg, "1143")->setCurrentIndex(4);
  EXPECT_FALSE(Child<CColorButton>(&dlg, "1349")->isEnabled());
  EXPECT_EQ(dlg.Gradient()->mode, 4);
  dlg.reject();
  EXPECT_EQ(Bytes(v->Image()), before);
}

// ---- curve control ----

int g_curvePreviews = 0;

// Opens a curve dialog over its own data and drives it in curve coordinates, which PointToClient
// turns into pixels. The preview callback captures nothing, so it counts in a global that each
// constructor sets to zero; with two harnesses alive, read the first one's count before making the
// second. The data is declared before the dialog that points to it, so the dialog is destroyed
// first.
struct CurveHarness {
  CurveData data;
  int& previews = g_curvePreviews;
  std::unique_ptr<CCurve3Dlg> dlg;
  CurveHarness(int masterOnly = 0) {
    previews = 0;
    data.masterOnly = masterOnly;
    data.preview = [](CurveData*) { ++g_curvePreviews; };
    dlg = std::make_unique<CCurve3Dlg>(&data);
    dlg->show();
  }
  CCurve3Ctrl* Ctrl() { return dlg->Control(); }
  void Click(int x, int y) { QTest::mouseClick(Ctrl(), Qt::LeftButton, {}, Ctrl()->PointToClient(x, y)); }
  void Drag(int x0, int y0, int x1, int y1) {
    QTest::mousePress(Ctrl(), Qt::LeftButton, {}, Ctrl()->PointToClient(x0, y0));
    // Built by hand so that the move reports the left button as held, which marks it as a drag.
    // The button argument stays NoButton because a move presses nothing.
    QMouseEvent move(QEvent::MouseMove, Ctrl()->PointToClient(x1, y1), Ctrl()->mapToGlobal(Ctrl()->PointToClient(x1, y1)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Ctrl(), &move);
    QTest::mouseRelease(Ctrl(), Qt::LeftButton, {}, Ctrl()->PointToClient(x1, y1));
  }
  // Returns a reference to the current channel's points, so tests can also place points directly
  // without the control's rules.
  std::vector<CurvePoint>& Points() { return data.points[data.channel]; }
};

TEST_F(DialogsTest, CurvePointsFollowTheEditingRules) {
  CurveHarness h;
  // The curve starts with two end points; this click adds a third between them, and the computed
  // curve passes exactly through it.
  h.Click(128, 150);
  ASSERT_EQ(h.Points().size(), 3u);
  EXPECT_EQ(h.Points()[1].x, 128);
  EXPECT_EQ(h.previews, 1);
  EXPECT_EQ(h.data.curves[0][128], 150);
  // Within 4 of an existing x: nothing is added.
  h.Click(131, 60);
  EXPECT_EQ(h.Points().size(), 3u);
  // Left of the first point: the first point moves there (and previews).
  h.Points().front() = {10, 0};
  // The first point was just put at x = 10, so x = 4 is 6 away and outside the reach of the
  // nearness rule. It lies left of the first point, which moves there instead of a new one being
  // added.
  h.Click(4, 30);
  EXPECT_EQ(h.Points().front(), (CurvePoint{4, 30}));
  EXPECT_EQ(h.Points().size(), 3u);
  // Dragging a point to within 8 of a neighbour deletes it.
  h.Click(200, 220);
  ASSERT_EQ(h.Points().size(), 4u);
  // The last point stands at 255, so a point dragged to 250 ends 5 away from it, inside the limit
  // of 8, and is removed.
  h.Drag(200, 220, 250, 220);
  EXPECT_EQ(h.Points().size(), 3u);
  // The right button deletes down to two points, no further.
  QTest::mouseClick(h.Ctrl(), Qt::RightButton, {}, h.Ctrl()->PointToClient(128, 150));
  ASSERT_EQ(h.Points().size(), 2u);
  QTest::mouseClick(h.Ctrl(), Qt::RightButton, {}, h.Ctrl()->PointToClient(4, 30));
  EXPECT_EQ(h.Points().size(), 2u);
}

TEST_F(DialogsTest, CurveChannelsModesAndReset) {
  CurveHarness grey(1);
  // With masterOnly set, a click on a channel button changes nothing: the channel stays 0 and no
  // preview is made.
  Child<QAbstractButton>(grey.dlg.get(), "1274")->click();
  EXPECT_EQ(grey.data.channel, 0);
  EXPECT_EQ(grey.previews, 0);

  CurveHarness h;
  Child<QAbstractButton>(h.dlg.get(), "1284")->click();
  EXPECT_EQ(h.data.channel, 2);
  EXPECT_EQ(h.previews, 1);
  h.Click(100, 160);
  ASSERT_EQ(h.data.points[2].size(), 3u);
  // Freehand: drawing fills entries along the straight line.
  Child<QAbstractButton>(h.dlg.get(), "1101")->click();
  EXPECT_EQ(h.data.mode, 1);
  QTest::mousePress(h.Ctrl(), Qt::LeftButton, {}, h.Ctrl()->PointToClient(20, 20));
  for (int x : {40, 60}) {
    QMouseEvent move(QEvent::MouseMove, h.Ctrl()->PointToClient(x, 200), h.Ctrl()->mapToGlobal(h.Ctrl()->PointToClient(x, 200)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.Ctrl(), &move);
  }
  QTest::mouseRelease(h.Ctrl(), Qt::LeftButton, {}, h.Ctrl()->PointToClient(60, 200));
  EXPECT_EQ(h.data.freehand[2][50], 200);
  // The stroke runs from (20, 20) to (40, 200), which is 9 levels per step, so x = 30 should be 20
  // + 10 * 9 = 110. The margin of 2 covers the mapping to pixels and back. Entry 50 lies on the
  // flat part between the two moves and is exactly 200.
  EXPECT_NEAR(h.data.freehand[2][30], 110, 2);
  // Reset in freehand mode leaves the control points alone, and the other way round.
  Child<QPushButton>(h.dlg.get(), "1019")->click();
  // Reset makes the freehand curve the identity again, where each entry equals its index.
  EXPECT_EQ(h.data.freehand[2][50], 50);
  EXPECT_EQ(h.data.points[2].size(), 3u);
  // A mark that differs from the identity value 50, so a reset in point mode that also touched the
  // freehand curve would be noticed.
  h.data.freehand[2][50] = 7;
  Child<QAbstractButton>(h.dlg.get(), "1092")->click();
  Child<QPushButton>(h.dlg.get(), "1019")->click();
  EXPECT_EQ(h.data.points[2].size(), 2u);
  EXPECT_EQ(h.data.freehand[2][50], 7);
  // Apply is hidden without an apply function.
  EXPECT_FALSE(Child<QPushButton>(h.dlg.get(), "1191")->isVisible());
}

// ---- range and threshold ----

int g_rangeChanges = 0;

// Opens a range dialog over made-up histograms and counts its change callbacks in a global that
// the constructor sets to zero. For colour, the three channels are flat at 10, 20 and 30 apart
// from one peak of 400 in the second, which outranks the grey maximum of 49 and so sets the common
// scale. The parameters are declared before the dialog that uses them and so outlive it.
struct RangeHarness {
  RangeParams params;
  int& changes = g_rangeChanges;
  std::unique_ptr<CRangeDlg> dlg;
  explicit RangeHarness(bool grey = true) {
    params.grey = grey;
    for (int i = 0; i < 256; ++i) params.hist[0][i] = uint32_t(i % 50);
    if (!grey) {
      for (int c = 1; c < 4; ++c)
        for (int i = 0; i < 256; ++i) params.hist[c][i] = uint32_t(c * 10);
      params.hist[2][128] = 400;  // the highest peak of all four
    }
    changes = 0;
    params.onChange = [](RangeParams*) { ++g_rangeChanges; };
    dlg = std::make_unique<CRangeDlg>(&params);
    dlg->resize(700, 300);
    dlg->show();
    PumpEvents();
  }
  CRangeCtrl* Ctrl() { return dlg->Control(); }
  // A point whose level is `level` (the graph is wider than 255 pixels).
  QPoint At(int level) { return QPoint(Ctrl()->XOfLevel(level) + 1, Ctrl()->GraphRect().center().y()); }
  void Move(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, Ctrl()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Ctrl(), &e);
  }
  QLineEdit* Edit(const char* id) { return dlg->findChild<QLineEdit*>(id); }
};

TEST_F(DialogsTest, RangeMarkersSwapAndTheBandEndsClampApart) {
  RangeHarness h;
  h.Ctrl()->SetLevels(100, 150, true);
  QTest::mousePress(h.Ctrl(), Qt::LeftButton, {}, h.At(100));
  EXPECT_EQ(h.Ctrl()->DragMode(), 1);
  // Dragging the low marker from 100 past the high one at 150 swaps their roles. The old high
  // becomes the low level, 150, and the dragged marker goes on as the high one at 180.
  h.Move(h.At(180));
  EXPECT_EQ(h.Ctrl()->Low(), 150);
  EXPECT_EQ(h.Ctrl()->High(), 180);
  EXPECT_EQ(h.Ctrl()->DragMode(), 2);  // still under the mouse, now as the high marker
  h.Move(h.At(200));
  EXPECT_EQ(h.Ctrl()->High(), 200);
  EXPECT_EQ(h.Edit("1017")->text(), "200");
  QTest::mouseRelease(h.Ctrl(), Qt::LeftButton, {}, h.At(200));

  // The band pushed against 255: the high end stops, the low end follows up to the confinement.
  QTest::mousePress(h.Ctrl(), Qt::LeftButton, {}, h.At(170));
  EXPECT_EQ(h.Ctrl()->DragMode(), 3);
  // Asks for a shift of 155 levels, far more than the band 150..200 has room for. The high end can
  // rise by 55 to 255, so the low end should stop near 205; the checks leave two levels of room
  // above that.
  h.Move(h.At(170) + QPoint(h.Ctrl()->XOfLevel(255) - h.Ctrl()->XOfLevel(100), 0));
  EXPECT_EQ(h.Ctrl()->High(), 255);
  EXPECT_GE(h.Ctrl()->Low(), 150 + 55);
  EXPECT_LE(h.Ctrl()->Low(), 150 + 57);
  QTest::mouseRelease(h.Ctrl(), Qt::LeftButton, {}, h.At(255));
  EXPECT_EQ(h.params.high, 255);
  EXPECT_EQ(h.params.low, h.Ctrl()->Low());
}

TEST_F(DialogsTest, RangeEditsResetAndCurves) {
  RangeHarness h;
  // Reset at 0 and 255 does nothing, not even a preview.
  h.dlg->findChild<QPushButton*>("1019")->click();
  EXPECT_EQ(h.changes, 0);
  h.Edit("1009")->setText("40");
  EXPECT_EQ(h.Ctrl()->Low(), 40);
  EXPECT_EQ(h.changes, 1);
  // A number over 255 is cut to 255, and the edit's own text is corrected along with the control's
  // level.
  h.Edit("1017")->setText("300");
  EXPECT_EQ(h.Edit("1017")->text(), "255");
  EXPECT_EQ(h.Ctrl()->High(), 255);
  h.Edit("1017")->setText("90");
  h.Edit("1009")->setText("120");  // above the high level: the two swap
  EXPECT_EQ(h.Ctrl()->Low(), 90);
  EXPECT_EQ(h.Ctrl()->High(), 120);
  EXPECT_EQ(h.Edit("1009")->text(), "90");
  EXPECT_EQ(h.Edit("1017")->text(), "120");
  h.dlg->findChild<QPushButton*>("1019")->click();
  EXPECT_EQ(h.Ctrl()->Low(), 0);
  EXPECT_EQ(h.Ctrl()->High(), 255);
  // Best Fit and Invert are hidden without their callbacks.
  EXPECT_FALSE(h.dlg->findChild<QPushButton*>("1073")->isVisible());
  EXPECT_FALSE(h.dlg->findChild<QPushButton*>("1083")->isVisible());

  // One red curve for grey; black, red, green and blue for colour, one peak for all.
  auto colours = [](CRangeCtrl* c) {
    const QImage img = c->Picture();
    const QRect g = c->GraphRect();
    std::set<QRgb> seen;
    // After the reset the levels stand at 0 and 255, so scanning from 10 to 240 keeps clear of
    // both markers and collects the colours of the curves. The mask drops the alpha byte.
    for (int y = g.top(); y < g.bottom(); ++y)
      for (int x = c->XOfLevel(10); x < c->XOfLevel(240); ++x) seen.insert(img.pixel(x, y) & 0xFFFFFF);
    return seen;
  };
  const std::set<QRgb> grey = colours(h.Ctrl());
  EXPECT_TRUE(grey.count(0xFF0000));
  EXPECT_FALSE(grey.count(0x00FF00));
  RangeHarness colour(false);
  const std::set<QRgb> four = colours(colour.Ctrl());
  for (QRgb c : {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu}) EXPECT_TRUE(four.count(c)) << std::hex << c;
  // The green peak reaches the top of the graph.
  const QImage img = colour.Ctrl()->Picture();
  // The second channel's 400 at level 128 is the highest count of the four histograms, so it fills
  // the full height. On the same scale the grey maximum of 49 reaches about an eighth of it.
  EXPECT_EQ(img.pixel(colour.Ctrl()->XOfLevel(128), colour.Ctrl()->GraphRect().top()) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(DialogsTest, RangeCommandInvertPreviewsTheNegativeAndOkStretches) {
  CScopeView* v = Window(Patterned(24));
  const std::vector<uint8_t> before = Bytes(v->Image());
  std::vector<uint8_t> inverted;
  Run(v, 30906, [&](QDialog* d) {
    d->findChild<QPushButton*>("1083")->click();
    // Copied while the dialog is still open, since accept() replaces the negative with the
    // stretched image.
    inverted = Bytes(v->Image());
    d->accept();
  });
  // The negative was shown; OK applied the stretch 0..255, which changes nothing.
  const PackedDib* start = reinterpret_cast<const PackedDib*>(before.data());
  // The saved bytes are the whole image block, header included, so they can be read as an image
  // again for as long as the vectors live.
  EXPECT_EQ(reinterpret_cast<const PackedDib*>(inverted.data())->Bits()[0], 255 - start->Bits()[0]);
  EXPECT_EQ(Bytes(v->Image()), before);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdrange") + ": 0 255");
}

TEST_F(DialogsTest, RangeHistogramsAreTheColoursOfTheImageAndLeaveItAlone) {
  // Red-heavy pixels: the red histogram must differ from the luminance one.
  PackedDib* img = PackedDib::Create(16, 8, 24);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = img->Row(y) + x * 3;
      // Bytes are in blue, green, red order. The 128 pixels share one blue level, 10, while red
      // spreads over 16 levels with 8 pixels each. Blue's count of 128 at level 10 is thus the
      // highest possible and must touch the top of the graph.
      p[0] = 10, p[1] = 40, p[2] = uint8_t(200 + x);
    }
  CScopeView* v = Window(img);
  const std::vector<uint8_t> before = Bytes(v->Image());
  Run(v, 30906, [&](QDialog* d) {
    EXPECT_EQ(Bytes(v->Image()), before) << "the dialog opens over the unchanged image";
    // The cast holds because this command opens a range dialog; another command number would make
    // it invalid.
    auto* ctrl = static_cast<CRangeDlg*>(d)->Control();
    EXPECT_EQ(ctrl->mode, 4);
    const QImage pic = ctrl->Picture();
    // Red counts sit at 200..215, blue at 10: red curve peaks there, blue at level 10.
    EXPECT_EQ(pic.pixel(ctrl->XOfLevel(10), ctrl->GraphRect().top()) & 0xFFFFFF, 0x0000FFu);
    d->reject();
  });
  EXPECT_EQ(Bytes(v->Image()), before);
}

TEST_F(DialogsTest, BinaryOpensWithTheMedianLevelPreviewed) {
  CScopeView* v = Window(Patterned(8, 24, 16, true));
  // Taken before the command runs, because the preview turns the window's image into a 1-bit one
  // and its grey levels are gone by then.
  const int median = DibMedianLevel(v->Image());
  Run(v, 30908, [&](QDialog* d) {
    EXPECT_EQ(d->findChild<QLineEdit*>("1009")->text(), QString::number(median));
    // One bit per pixel while the dialog is still open shows that the preview ran without any
    // input; the check after accept() shows that OK keeps the result.
    EXPECT_EQ(v->Image()->biBitCount, 1u);
    d->accept();
  });
  EXPECT_EQ(LastCaption(v), LoText("ids_pdbinary") + ": " + QString::number(median));
  EXPECT_EQ(v->Image()->biBitCount, 1u);
}

}  // namespace
}  // namespace image_commands_test
