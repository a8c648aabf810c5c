// The level histogram control on the offscreen platform: marker drags through real mouse
// events, and the picture it paints probed pixel by pixel.
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

#include "app/widgets/HistogramGraph.h"
#include "app/core/Dpi.h"
#include "app/widgets/Styles.h"

namespace {

// Drives a CHistogramGraph with synthetic mouse events and checks both the levels it writes back
// and the pixels it paints. The graph keeps its markers in an owner object: tests preset the
// owner's low and high levels, send a press, move and release, then read the levels again, with a
// counter telling a write of equal values from no write. Picture tests load a block of four runs
// of 256 floats before grabbing, because an all-zero graph paints neither curves nor markers. The
// expected positions hold for the 96 dpi set by the fixture.
struct Owner : IHistogramGraph {
  uint16_t low[4] = {0, 0, 0, 0};
  uint16_t high[4] = {255, 255, 255, 255};
  int sets = 0;
  void GetLevels(uint16_t lo[4], uint16_t hi[4]) override {
    for (int k = 0; k < 4; ++k) lo[k] = low[k], hi[k] = high[k];
  }
  void SetLevels(const uint16_t lo[4], const uint16_t hi[4]) override {
    for (int k = 0; k < 4; ++k) low[k] = lo[k], high[k] = hi[k];
    ++sets;
  }
};

void GraphMouse(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButtons buttons) {
  const QPointF local(x, y);
  // Qt reports a move with no causing button; the held ones travel only in the buttons argument. A
  // press or release names the left button.
  QMouseEvent e(type, local, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                buttons, Qt::NoModifier);
  // sendEvent runs the handler before it returns, so the event can live on the stack and the
  // caller can check results at once.
  QApplication::sendEvent(w, &e);
}

// The move halfway makes this a real drag. Row 20 lies in the graph area, above the scale band,
// and the release passes no buttons because none is held any more.
void MouseDrag(QWidget* w, int fromX, int toX) {
  GraphMouse(w, QEvent::MouseButtonPress, fromX, 20, Qt::LeftButton);
  GraphMouse(w, QEvent::MouseMove, (fromX + toX) / 2, 20, Qt::LeftButton);
  GraphMouse(w, QEvent::MouseButtonRelease, toX, 20, Qt::NoButton);
}

class HistogramGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { SetScreenDpi(96); }
  void TearDown() override { SetScreenDpi(0); }
};

// An 8-bit graph 510 px wide: level v sits at x = 2v.
struct Graph {
  explicit Graph(int bits = 8, int width = 510, int height = 140) : g(bits, &owner) {
    g.resize(width, height);
    g.interactive = true;
    g.showCurves = true;
  }
  // RGB32 pixels read back with full alpha, so they compare equal to qRgb values without masking.
  QImage Picture() { return g.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Must stay declared before the graph: the graph is given its address on construction and is
  // destroyed first, so the pointer never outlives the owner.
  Owner owner;
  CHistogramGraph g;
};

int CountColour(const QImage& img, QRgb c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == c;
  return n;
}

TEST_F(HistogramGraphTest, MarkerDropsFollowTheLevelRules) {
  struct Case {
    const char* name;
    bool monochrome;
    int channel;
    std::vector<uint16_t> low, high;  // before
    int pressX, releaseX;
    std::vector<uint16_t> wantLow, wantHigh;
    int wantSets;
  };
  // Positions are twice the level. In the first case the press at 100 takes the low marker at 50
  // and the release at 300 gives 150; that is above the high level 100, so the pair is stored as
  // 100 and 150. With channel 4 the three colour lows all become 230 without a swap, though the
  // highs are 200 to 220, and entry 3 stays as it was.
  const Case cases[] = {
      {"low dropped above high swaps", false, 2, {0, 0, 50, 0}, {255, 255, 100, 255}, 100, 300,
       {0, 0, 100, 0}, {255, 255, 150, 255}, 1},
      {"drop on the other level widens", false, 2, {0, 0, 50, 0}, {255, 255, 100, 255}, 100, 200,
       {0, 0, 99, 0}, {255, 255, 101, 255}, 1},
      {"widening keeps 0", false, 1, {0, 0, 0, 0}, {255, 100, 255, 255}, 200, 0,
       {0, 0, 0, 0}, {255, 1, 255, 255}, 1},
      {"widening keeps the maximum", false, 0, {100, 0, 0, 0}, {255, 255, 255, 255}, 200, 510,
       {254, 0, 0, 0}, {255, 255, 255, 255}, 1},
      {"all colours write blue, green, red only", false, 4, {10, 20, 30, 5}, {200, 210, 220, 250}, 20, 460,
       {230, 230, 230, 5}, {200, 210, 220, 250}, 1},
      {"release left of the control gives 0", false, 2, {0, 0, 50, 0}, {255, 255, 100, 255}, 100, -40,
       {0, 0, 0, 0}, {255, 255, 100, 255}, 1},
      {"release right of the control gives the maximum", false, 2, {0, 0, 50, 0}, {255, 255, 100, 255}, 200, 900,
       {0, 0, 50, 0}, {255, 255, 255, 255}, 1},
      {"monochrome moves luminance", true, 3, {0, 0, 0, 50}, {255, 255, 255, 200}, 100, 120,
       {0, 0, 0, 60}, {255, 255, 255, 200}, 1},
      {"monochrome keeps colour markers", true, 2, {0, 0, 50, 0}, {255, 255, 100, 255}, 100, 300,
       {0, 0, 50, 0}, {255, 255, 100, 255}, 0},
      {"colour keeps luminance markers", false, 3, {0, 0, 0, 50}, {255, 255, 255, 200}, 100, 300,
       {0, 0, 0, 50}, {255, 255, 255, 200}, 0},
      {"a press beside the markers grabs nothing", false, 2, {0, 0, 50, 0}, {255, 255, 100, 255}, 150, 300,
       {0, 0, 50, 0}, {255, 255, 100, 255}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new graph and owner for each case, so that neither levels nor the write count carry over.
    Graph t;
    t.g.SetColorMode(c.monochrome);
    t.g.channel = uint8_t(c.channel);
    for (int k = 0; k < 4; ++k) t.owner.low[k] = c.low[size_t(k)], t.owner.high[k] = c.high[size_t(k)];
    MouseDrag(&t.g, c.pressX, c.releaseX);
    EXPECT_EQ(t.owner.sets, c.wantSets);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(t.owner.low[k], c.wantLow[size_t(k)]) << "channel " << k;
      EXPECT_EQ(t.owner.high[k], c.wantHigh[size_t(k)]) << "channel " << k;
    }
    // Holds for presses that took no marker too; a grab left behind would draw later mouse input
    // to this widget.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  }
}

TEST_F(HistogramGraphTest, NotInteractiveDrawsMarkersButLetsNoneBeGrabbed) {
  Graph t;
  t.g.interactive = false;
  t.g.channel = 2;
  t.owner.low[2] = 50;
  t.owner.high[2] = 100;
  std::vector<float> block(4 * 256, 0.0f);
  // The block is not ordered like the owner's arrays: red is the second run of 256 here but index
  // 2 in low and high. This is red level 128.
  block[256 + 128] = 10.0f;  // red
  t.g.SetHistogramData(block.data());
  EXPECT_EQ(t.g.HitTest(100, 20), 0);
  MouseDrag(&t.g, 100, 300);
  EXPECT_EQ(t.owner.sets, 0);
  const QImage img = t.Picture();
  EXPECT_EQ(img.pixel(100, 20), qRgb(255, 0, 255));
  EXPECT_EQ(img.pixel(200, 20), qRgb(255, 0, 255));
  EXPECT_GT(CountColour(img, qRgb(255, 0, 0)), 0);
  t.g.interactive = true;
  EXPECT_EQ(t.g.HitTest(100, 20), 1);
  // 1 means the low marker and 2 the high one. Level 100 sits at x = 200, so a hit one pixel off
  // still counts, while 150, midway between the markers, gives 0.
  EXPECT_EQ(t.g.HitTest(201, 20), 2);
  EXPECT_EQ(t.g.HitTest(150, 20), 0);
}

TEST_F(HistogramGraphTest, DraggedMarkerFollowsTheMouseUntilReleased) {
  Graph t;
  t.g.channel = 2;
  t.owner.low[2] = 50;
  t.owner.high[2] = 100;
  std::vector<float> block(4 * 256, 1.0f);
  t.g.SetHistogramData(block.data());
  GraphMouse(&t.g, QEvent::MouseButtonPress, 100, 20, Qt::LeftButton);
  GraphMouse(&t.g, QEvent::MouseMove, 300, 20, Qt::LeftButton);
  GraphMouse(&t.g, QEvent::MouseMove, 700, 20, Qt::LeftButton);  // outside: the line stays at 300
  QImage img = t.Picture();
  EXPECT_EQ(img.pixel(300, 20), qRgb(255, 0, 255));
  // The marker is painted at the drag position only; its old place at level 50 must be clear
  // before the button is released.
  EXPECT_NE(img.pixel(100, 20), qRgb(255, 0, 255));
  // x = 300 is level 150, above the high level 100, so the drop swaps the pair to 100 and 150.
  GraphMouse(&t.g, QEvent::MouseButtonRelease, 300, 20, Qt::NoButton);
  EXPECT_EQ(t.owner.low[2], 100);
  EXPECT_EQ(t.owner.high[2], 150);
}

// Columns of the band strip just below the graph that carry the text colour.
std::vector<int> TickColumns(const QImage& img, int graphBottom) {
  std::vector<int> xs;
  const QRgb text = FromColorRef(GetStyleTextColor()).rgb();
  // The first and last columns belong to the border and are left out.
  for (int x = 1; x < img.width() - 1; ++x)
    if (img.pixel(x, graphBottom + 1) == text) xs.push_back(x);
  return xs;
}

TEST_F(HistogramGraphTest, ScaleTicksByDepthAndNoScaleWhenNarrow) {
  {
    Graph t(8, 510);
    const int bottom = t.g.height() - t.g.ScaleBandHeight();
    // Levels 50, 100, 150 and 200. The next multiple, 250, would fall at x = 500 and gets no tick.
    EXPECT_EQ(TickColumns(t.Picture(), bottom), (std::vector<int>{100, 200, 300, 400}));
  }
  {
    Graph t(16, 600);
    const int bottom = t.g.height() - t.g.ScaleBandHeight();
    std::vector<int> want;
    // Integer division rounds down: 600 * 12000 / 65535 is 109.86, so the first tick is expected
    // in column 109.
    for (int v : {12000, 24000, 36000, 48000}) want.push_back(600 * v / 65535);
    EXPECT_EQ(TickColumns(t.Picture(), bottom), want);
  }
  {
    Graph t(12, 400);
    const int bottom = t.g.height() - t.g.ScaleBandHeight();
    std::vector<int> want;
    for (int v : {800, 1600, 2400, 3200}) want.push_back(400 * v / 4095);
    EXPECT_EQ(TickColumns(t.Picture(), bottom), want);
  }
  // 100 px: the band holds nothing but the face colour inside the black border.
  Graph t(8, 100);
  const QImage img = t.Picture();
  const QRgb face = FromColorRef(GetStyleFaceColor()).rgb();
  const int bottom = t.g.height() - t.g.ScaleBandHeight();
  for (int y = bottom; y < img.height() - 1; ++y)
    for (int x = 1; x < img.width() - 1; ++x) ASSERT_EQ(img.pixel(x, y), face) << x << "," << y;
  // One pixel wider than the graph above is enough for the scale to appear, which pins the limit
  // between 100 and 101.
  Graph wide(8, 101);
  EXPECT_FALSE(TickColumns(wide.Picture(), bottom).empty());
}

TEST_F(HistogramGraphTest, CurvesOnlyWithDataAndWidth) {
  std::vector<float> block(4 * 256, 0.0f);
  for (int i = 0; i < 256; ++i) block[size_t(256 + i)] = float(i);  // red ramp
  {
    Graph t;
    t.g.channel = 2;
    const QImage empty = t.Picture();  // all zero: neither curve nor markers
    EXPECT_EQ(CountColour(empty, qRgb(255, 0, 255)), 0);
    EXPECT_EQ(CountColour(empty, qRgb(255, 0, 0)), 0);
    t.g.SetHistogramData(block.data());
    const QImage drawn = t.Picture();
    EXPECT_GT(CountColour(drawn, qRgb(255, 0, 0)), 200);
    EXPECT_GT(CountColour(drawn, qRgb(255, 0, 255)), 0);
  }
  // The limit for drawing curves: none at 15 pixels, present at 16.
  for (int width : {15, 16}) {
    Graph t(8, width);
    t.g.channel = 2;
    t.g.SetHistogramData(block.data());
    EXPECT_EQ(CountColour(t.Picture(), qRgb(255, 0, 0)) > 0, width == 16) << width;
  }
  // The logarithmic axis puts level 50 (count 10) at half the height of level 150 (count 100):
  // half the rise from the bottom row to the curve's top row, a 3-pixel gap (at 96 dpi) inside
  // the frame, where the curve runs from that gap inside the left line to the one inside the right.
  Graph t;
  t.g.channel = 2;
  t.g.linear = false;
  std::vector<float> two(4 * 256, 0.0f);
  // The logarithms of 10 and 100 are 1 and 2, hence the half height.
  two[256 + 50] = 10.0f;
  two[256 + 150] = 100.0f;
  t.g.SetHistogramData(two.data());
  const QImage img = t.Picture();
  const int bottom = t.g.height() - t.g.ScaleBandHeight();
  // Scans downwards, so the first red pixel is the curve's highest in that column. Without any it
  // returns -1, which cannot satisfy the comparison below.
  auto topOf = [&](int x) {
    for (int y = 1; y < bottom; ++y)
      if (img.pixel(x, y) == qRgb(255, 0, 0)) return y;
    return -1;
  };
  // Curves are inset by the gap, unlike markers: at 510 pixels level 50 gives 3 + 50 * 503 / 255 =
  // 101, whereas its marker would sit at 100.
  const int gap = ScaleDpi(3), x50 = gap + 50 * (t.g.width() - 1 - 2 * gap) / 255;
  EXPECT_EQ(bottom - 1 - topOf(x50), (bottom - 1 - gap) / 2);
}

TEST_F(HistogramGraphTest, AllColourMarkersInvertAndCancelWhereTheyMeet) {
  Graph t;
  t.g.channel = 4;
  std::vector<float> block(4 * 256, 0.0f);
  block[256 + 128] = 5.0f;  // red has counts; every curve else lies on the bottom row
  t.g.SetHistogramData(block.data());
  // With channel 4 each marker inverts what lies beneath, so two on the same column restore the
  // face colour. Lows of 40, 40 and 60 fall at x = 80, 80 and 120; highs of 200, 210 and 200 at
  // 400, 420 and 400. Row 30 is clear of the red peak near the middle at all of them.
  t.owner.low[0] = 40, t.owner.low[1] = 40, t.owner.low[2] = 60;
  t.owner.high[0] = 200, t.owner.high[1] = 210, t.owner.high[2] = 200;
  const QImage img = t.Picture();
  const QRgb face = FromColorRef(GetStyleFaceColor()).rgb();
  const QRgb inverted = qRgb(255 - qRed(face), 255 - qGreen(face), 255 - qBlue(face));
  EXPECT_EQ(img.pixel(80, 30), face);       // blue and green low coincide
  EXPECT_EQ(img.pixel(120, 30), inverted);  // red low alone
  EXPECT_EQ(img.pixel(400, 30), face);      // blue and red high coincide
  EXPECT_EQ(img.pixel(420, 30), inverted);  // green high alone
  // One colour channel selected in colour mode with all curves shown: only its pair.
  t.g.showAll = true;
  t.g.channel = 1;
  const QImage one = t.Picture();
  // Green's low marker now stands alone at x = 80, so nothing cancels it, and red's at 120 is
  // gone.
  EXPECT_EQ(one.pixel(80, 30), inverted);
  EXPECT_EQ(one.pixel(120, 30), face);
}

}  // namespace
