// The histogram dialog and the colour bar on the offscreen platform: mouse questions through
// real events, read back from the dialog's value texts and its painted graph.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "app/imaging/HisDlg.h"
#include "app/imaging/PddllGradient.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/imaging/ImageBuilder.h"

namespace {

using imaging_test::Dib;
using imaging_test::Make;

// Sends a mouse event at height 10 straight to the widget, so its effect can be read as soon as
// the call returns. As in Qt, a move names no button of its own, and `buttons` is the state after
// the event: a release of the only button passes NoButton.
void HisMouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons) {
  const QPointF local(x, 10);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A dialog whose graph has an inner width of 255: the level of x is x.
struct HisDialog {
  explicit HisDialog(PackedDib* image) : dlg(image) {
    dlg.Graph()->setFixedSize(257, 102);
    dlg.show();
    QApplication::processEvents();
  }
  // The labels have numbers as object names; id must match one, since the result is used
  // unchecked.
  QString Text(const char* id) { return dlg.findChild<QLabel*>(id)->text(); }
  // Converted to RGB32 so that pixels compare directly with qRgb values.
  QImage Picture() { return dlg.Graph()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  CHisDlg dlg;
};

// Every level 0..255 once, as grey.
Dib AllLevels() { return imaging_test::Grey(16, 16, [](int x, int y) { return x + 16 * y; }); }

TEST(HisDlgTest, PressAndReleaseOnOneLevel) {
  Dib image = AllLevels();
  HisDialog d(image.get());
  EXPECT_EQ(d.Text("1096"), "256");
  d.dlg.findChild<QComboBox*>("1143")->setCurrentIndex(1);  // red
  HisMouse(d.dlg.Graph(), QEvent::MouseButtonPress, 40, Qt::LeftButton);
  EXPECT_EQ(d.Text("1021"), "40...40");
  EXPECT_EQ(d.Text("1033"), "1");
  // One pixel of 256 is 0.390625 %, shown with two decimals.
  EXPECT_EQ(d.Text("1105"), "0.39 %");
  HisMouse(d.dlg.Graph(), QEvent::MouseButtonRelease, 40, Qt::NoButton);
  EXPECT_EQ(d.Text("1021"), "");
  EXPECT_EQ(d.Text("1033"), "");
  EXPECT_EQ(d.Text("1105"), "");
  // The release must also end the mouse grab, or later events would still go to the graph.
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(HisDlgTest, DraggingAcrossThePressPointMovesTheRangeAndItsBand) {
  Dib image = AllLevels();
  HisDialog d(image.get());
  QWidget* g = d.dlg.Graph();
  HisMouse(g, QEvent::MouseButtonPress, 100, Qt::LeftButton);
  HisMouse(g, QEvent::MouseMove, 60, Qt::LeftButton);
  // The range is written low to high whichever way the drag goes. It holds 41 levels with one
  // pixel each, and 41 / 256 is 16.02 %.
  EXPECT_EQ(d.Text("1021"), "60...100");
  EXPECT_EQ(d.Text("1033"), "41");
  EXPECT_EQ(d.Text("1105"), "16.02 %");
  HisMouse(g, QEvent::MouseMove, 150, Qt::LeftButton);
  // The press point 100 stays one end, so crossing it drops 60 to 99 from the range: 150 - 100 + 1
  // = 51.
  EXPECT_EQ(d.Text("1021"), "100...150");
  EXPECT_EQ(d.Text("1033"), "51");
  // Every level has the peak count, so every column is a full black bar; the band inverts it.
  QImage img = d.Picture();
  EXPECT_EQ(img.pixel(120, 50), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(55, 50), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(160, 50), qRgb(0, 0, 0));
  // Dragging beyond the graph holds the range at its end.
  HisMouse(g, QEvent::MouseMove, 400, Qt::LeftButton);
  EXPECT_EQ(d.Text("1021"), "100...255");
  HisMouse(g, QEvent::MouseButtonRelease, 400, Qt::NoButton);
  img = d.Picture();
  // The release takes the band away, so column 120 is black again.
  EXPECT_EQ(img.pixel(120, 50), qRgb(0, 0, 0));
}

TEST(HisDlgTest, CountsByBitCount) {
  const std::vector<RGBQUAD> two = {{30, 20, 10, 0}, {50, 100, 200, 0}};  // blue, green, red
  // Three pixels use entry 0 (red 10, green 20, blue 30) and thirteen use entry 1 (red 200, green
  // 100, blue 50). Arrays 0, 1 and 2 therefore hold red, green and blue.
  Dib oneBit = Make(8, 2, 1, {0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, two);
  CHisGraph g(nullptr, nullptr);
  g.ComputeHistogram(oneBit.get());
  EXPECT_EQ(g.counts[0][10], 3u);
  EXPECT_EQ(g.counts[0][200], 13u);
  EXPECT_EQ(g.counts[1][20], 3u);
  EXPECT_EQ(g.counts[2][50], 13u);
  EXPECT_EQ(g.maxima[0], 13u);
  // At 255 the sum takes in the whole image: 3 + 13 = 16.
  EXPECT_EQ(g.sums[0][255], 16u);
  uint32_t others = 0;
  for (int i = 0; i < 256; ++i) others += (i == 10 || i == 200) ? 0 : g.counts[0][i];
  EXPECT_EQ(others, 0u);
  // 24 bits: luminance 0.36 red + 0.53 green + 0.11 blue, truncated.
  Dib rgb = Make(3, 1, 24, {0, 0, 200, 0, 100, 0, 100, 0, 0});
  // The same graph counts one image after another, so each call must start from zero. The bytes
  // are blue, green, red: red 200 gives 72, green 100 gives 53, blue 100 gives 11.
  g.ComputeHistogram(rgb.get());
  EXPECT_EQ(g.counts[3][72], 1u);
  EXPECT_EQ(g.counts[3][53], 1u);
  EXPECT_EQ(g.counts[3][11], 1u);
  // 16-bit grey (12 significant bits): the top eight bits on every array; above the depth, the top.
  Dib grey12(PackedDib::Create(3, 1, 12));
  ASSERT_TRUE(grey12);
  auto* samples = reinterpret_cast<uint16_t*>(grey12->Row(0));
  // With 12 bits the low four are dropped: 0x0AB0 and 0x0AB7 both fall on 0xAB, while 0xFFFF would
  // give 0xFFF and is held at 255.
  samples[0] = 0x0AB0;
  samples[1] = 0x0AB7;
  samples[2] = 0xFFFF;
  g.ComputeHistogram(grey12.get());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g.counts[k][0xAB], 2u);
    EXPECT_EQ(g.counts[k][255], 1u);
    EXPECT_EQ(g.sums[k][255], 3u);
  }
  // 32 bits count nothing.
  Dib deep = Make(4, 4, 32, std::vector<uint32_t>(64, 90));
  // The counts of the grey image are still in g, so zero maxima show that they were cleared too.
  g.ComputeHistogram(deep.get());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g.maxima[k], 0u);
}

TEST(HisDlgTest, ThirtyTwoBitImageShowsAnEmptyGraph) {
  Dib deep = Make(4, 4, 32, std::vector<uint32_t>(64, 90));
  HisDialog d(deep.get());
  // Every byte of the image is 90, so level 90 is where a count would show if 32-bit pixels were
  // counted.
  HisMouse(d.dlg.Graph(), QEvent::MouseMove, 90, Qt::NoButton);
  EXPECT_EQ(d.Text("1033"), "0");
  EXPECT_EQ(d.Text("1105"), "0.00 %");
  const QImage img = d.Picture();
  // Columns 0 and 256 are left out as the frame around the inner width of 255.
  for (int x = 1; x < 256; ++x) ASSERT_NE(img.pixel(x, 60), qRgb(0, 0, 0)) << x;
}

TEST(HisDlgTest, HoveringAtTheTopLevelShowsTheWholeImage) {
  const std::vector<RGBQUAD> two = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  // Only four of the eight pixels are at level 255, so 100 % below can only come from counting all
  // levels up to the one under the mouse.
  Dib oneBit = Make(8, 1, 1, {0, 1, 0, 1, 1, 1, 0, 0}, two);
  Dib grey = AllLevels();
  Dib rgb = imaging_test::Random(9, 7, 24, 5);
  for (PackedDib* image : {oneBit.get(), grey.get(), rgb.get()}) {
    HisDialog d(image);
    for (int channel = 0; channel < 4; ++channel) {
      d.dlg.findChild<QComboBox*>("1143")->setCurrentIndex(channel);
      // x = 256 lies past the last level and is held at 255. With no button down the text is a
      // single level, not a range.
      HisMouse(d.dlg.Graph(), QEvent::MouseMove, 256, Qt::NoButton);
      EXPECT_EQ(d.Text("1021"), "255");
      EXPECT_EQ(d.Text("1105"), "100.00 %") << image->biBitCount << " channel " << channel;
    }
    // Over the dialog itself the texts empty.
    QMouseEvent e(QEvent::MouseMove, QPointF(1, 1), d.dlg.mapToGlobal(QPointF(1, 1)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&d.dlg, &e);
    EXPECT_EQ(d.Text("1105"), "");
  }
}

TEST(HisDlgTest, RampFollowsTheChannel) {
  Dib image = AllLevels();
  HisDialog d(image.get());
  d.dlg.Ramp()->setFixedSize(258, 12);
  QApplication::processEvents();
  auto mid = [&] { return d.dlg.Ramp()->grab().toImage().pixel(129, 6); };
  EXPECT_EQ(mid(), qRgb(128, 128, 128));
  // The box begins with Luminosity, so its numbers differ from those of the count arrays: green is
  // 2 here but counts[1] there.
  d.dlg.findChild<QComboBox*>("1143")->setCurrentIndex(2);
  EXPECT_EQ(d.dlg.channel, 2);
  EXPECT_EQ(mid(), qRgb(0, 128, 0));
  EXPECT_EQ(d.dlg.findChild<QComboBox*>("1143")->itemText(0), "Luminosity");
}

TEST(PddllGradientTest, TablesOfRampsAndMaps) {
  CPddllGradient bar;
  EXPECT_TRUE(bar.BuildColorTable(256).empty());  // mode 0
  bar.mode = 24;                                  // "Red"
  std::vector<uint8_t> t = bar.BuildColorTable(256);
  ASSERT_EQ(t.size(), 768u);
  // The table is planar: all reds, then all greens, then all blues, 3 x 256 = 768 bytes.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(t[size_t(i)], i);
    ASSERT_EQ(t[size_t(256 + i)], 0);
    ASSERT_EQ(t[size_t(512 + i)], 0);
  }
  bar.mode = -1;  // default colours
  t = bar.BuildColorTable(100);
  // With 100 entries the planes start at 0, 100 and 200, so this is the first colour and the next
  // check the last.
  EXPECT_EQ((std::vector<int>{t[0], t[100], t[200]}), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ((std::vector<int>{t[99], t[199], t[299]}), (std::vector<int>{255, 128, 64}));
  EXPECT_EQ(t[150], 65);  // green at 50 of 99: 128 x 50 / 99 rounded
  // One past the last of the 26 modes, so there is no table.
  bar.mode = 27;
  EXPECT_TRUE(bar.BuildColorTable(256).empty());
}

TEST(PddllGradientTest, NarrowBarPaintsAsAPlainStatic) {
  auto shot = [](int mode, int width) {
    CPddllGradient bar;
    bar.mode = mode;
    bar.resize(width, 10);
    return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  // Three pixels are too narrow for the ramp and look like mode 0; from four on it is painted,
  // ending in full red at the last pixel.
  EXPECT_EQ(shot(24, 3), shot(0, 3));
  EXPECT_NE(shot(24, 4), shot(0, 4));
  EXPECT_EQ(shot(24, 4).pixel(3, 5), qRgb(255, 0, 0));
}

TEST(PddllGradientTest, MapNamesAndTheirTexts) {
  const std::vector<QString> names = GetPseudoColorTableIds();
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(names[0], "Spot");
  EXPECT_EQ(names[21], "Twshifted");
  EXPECT_EQ(PseudoColorTextKey(9), "ids_psdeepgreen");
  EXPECT_EQ(PseudoColorTextKey(0), "");
  // Modes count from 1 and names from 0: mode 1 pairs with names[0], "Spot", and mode 26 with
  // names[25]. Mode 0 has no key.
  for (int mode = 1; mode <= 26; ++mode)
    EXPECT_EQ(LoText(PseudoColorTextKey(mode).toLatin1().constData()), names[size_t(mode - 1)]);
}

}  // namespace
