// The docked histogram pane on the offscreen platform: zoom, scale, statistics, export, and the
// live path on a stand-in camera whose frames the test delivers through the registered callback.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/imaging/HistogramCtrl.h"
#include "app/imaging/HistogramPane.h"
#include "app/core/MulDiv.h"
#include "app/core/Dpi.h"
#include "app/widgets/Styles.h"
#include "platform/ui/Prompter.h"
#include "tests/app/analysis/HistogramCam.h"

namespace {

using histogram_test::HistogramCam;

class HistogramPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScreenDpi(96);
    pane.resize(600, 200);
  }
  void TearDown() override { SetScreenDpi(0); }
  CHistogramCtrl& Ctrl() { return *pane.Ctrl(); }
  void Command(uint32_t id) { pane.Action(id)->trigger(); }
  bool Enabled(uint32_t id) { return pane.Action(id)->isEnabled(); }
  CHistogramPane pane;
};

std::vector<uint32_t> Grey8(std::initializer_list<std::pair<int, uint32_t>> levels) {
  std::vector<uint32_t> bins(256, 0);
  for (auto [level, count] : levels) bins[size_t(level)] = count;
  return bins;
}

TEST_F(HistogramPaneTest, ZoomStepsUpToTheMaximumAndBack) {
  EXPECT_FALSE(Enabled(CHistogramPane::kZoomInX));  // no data yet
  pane.OnLiveHistogramData(8, true, Grey8({{10, 5}}));
  std::vector<int> up, down;
  while (Enabled(CHistogramPane::kZoomInX)) {
    Command(CHistogramPane::kZoomInX);
    QApplication::processEvents();
    up.push_back(Ctrl().HorizontalZoom());
  }
  EXPECT_EQ(up, (std::vector<int>{150, 225, 337, 505, 757, 1135, 1702, 2553, 3829, 5743, 8614, 10000}));
  EXPECT_EQ(Ctrl().VerticalZoom(), 100);
  while (Enabled(CHistogramPane::kZoomOutX)) {
    Command(CHistogramPane::kZoomOutX);
    QApplication::processEvents();
    down.push_back(Ctrl().HorizontalZoom());
  }
  EXPECT_EQ(down, (std::vector<int>{6666, 4444, 2962, 1974, 1316, 877, 584, 389, 259, 172, 114, 100}));
  // The middle level stays in place and the pan stays inside the zoomed graph.
  Command(CHistogramPane::kZoomInY);
  Command(CHistogramPane::kZoomInY);
  const int h = Ctrl().GraphRect().height();
  EXPECT_EQ(Ctrl().VerticalZoom(), 225);
  EXPECT_GE(Ctrl().VerticalPan(), 0);
  EXPECT_LE(Ctrl().VerticalPan(), h * 225 / 100 - h);
  Command(CHistogramPane::kResetZoom);
  EXPECT_EQ(Ctrl().VerticalZoom(), 100);
  EXPECT_EQ(Ctrl().VerticalPan(), 0);
}

TEST_F(HistogramPaneTest, TickStepFollowsWidthAndZoom) {
  CHistogramCtrl ctrl;
  ctrl.resize(300, 150);
  std::vector<uint32_t> bins(4096, 1);
  ctrl.SetFormat(12, true, false);
  ctrl.PushData(bins.data());
  EXPECT_EQ(ctrl.TickStep(), 1000);
  const struct {
    int zoom;
    int step;
  } cases[] = {{150, 500}, {225, 500}, {337, 500}, {505, 500}, {757, 200}, {1135, 100}, {1702, 100}};
  for (const auto& c : cases) {
    ctrl.ZoomIn(true);
    ASSERT_EQ(ctrl.HorizontalZoom(), c.zoom);
    EXPECT_EQ(ctrl.TickStep(), c.step) << c.zoom;
  }
  ctrl.ResetZoom();
  // At 100 % the ticks of 1000, 2000, 3000 and 4000 sit where the levels fall in the plot.
  const QImage img = ctrl.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(ctrl.GraphRect().width(), 300);
  const QRect plot = ctrl.PlotRect();
  const int below = ctrl.GraphRect().bottom() + 2;
  const QRgb text = FromColorRef(GetStyleTextColor()).rgb();
  std::vector<int> ticks, expected;
  for (int x = 1; x < 299; ++x)
    if (img.pixel(x, below) == text) ticks.push_back(x);
  for (int t : {1000, 2000, 3000, 4000}) expected.push_back(plot.left() + int(std::lround(t * plot.width() / 4096.0)));
  EXPECT_EQ(ticks, expected);
}

void MoveMouse(QWidget* w, int x, int y) {
  QMouseEvent e(QEvent::MouseMove, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST_F(HistogramPaneTest, StatisticsLineInItsForms) {
  CHistogramCtrl ctrl;
  ctrl.resize(512, 150);
  ctrl.showStatistics = true;
  ctrl.linear = true;
  ctrl.SetFormat(8, true, false);
  ctrl.PushData(Grey8({{10, 2}, {20, 100}, {30, 2}}).data());
  const double mean = 20.0, dev = std::sqrt((100.0 * 2 + 100.0 * 2) / 104);
  const QString grey = QString::asprintf("Max: 30; Min: 10; Average: %.2f; Std. Dev.: %.2f", mean, dev);
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (grey).toStdString());
  const int left = ctrl.PlotRect().left();  // 2 pixels a level from there (506 for 256 levels)
  ASSERT_EQ(ctrl.PlotRect().width(), 506);
  MoveMouse(&ctrl, left + 40, 60);  // level 20
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (grey + "; X: 20, Y: 100").toStdString());
  ctrl.linear = false;
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (grey + "; X: 20, Y: 2.00").toStdString());
  MoveMouse(&ctrl, left + 41, 60);  // level 21 (MulDiv rounds), no counts: log of 0 is shown as 0
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (grey + "; X: 21, Y: 0.00").toStdString());

  // Colour: blue without any count reads 0 everywhere.
  std::vector<uint32_t> colour(768, 0);
  colour[5] = 3;          // red 5
  colour[256 + 7] = 1;    // green 7
  colour[256 + 9] = 1;    // green 9
  ctrl.SetFormat(8, false, false);
  ctrl.PushData(colour.data());
  ctrl.linear = true;
  const QString base =
      "Max: 5, 9, 0; Min: 5, 7, 0; Average: 5.00, 8.00, 0.00; Std. Dev.: 0.00, 1.00, 0.00";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&ctrl, &leave);
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), base.toStdString());
  MoveMouse(&ctrl, left + 10, 60);  // level 5
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (base + "; X: 5; Y: 3, 0, 0").toStdString());
  ctrl.linear = false;
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (base + "; X: 5; Y: 0.48, 0.00, 0.00").toStdString());
  // Outside the graph area the position is not shown.
  MoveMouse(&ctrl, 10, ctrl.GraphRect().bottom() + 3);
  EXPECT_EQ(ctrl.StatisticsText().toStdString(), (base).toStdString());
}

TEST_F(HistogramPaneTest, AllZeroHistogramDrawsNoCurves) {
  Ctrl().showStatistics = true;
  Ctrl().resize(400, 150);
  pane.OnLiveHistogramData(8, false, std::vector<uint32_t>(768, 0));
  const QImage img = Ctrl().grab().toImage().convertToFormat(QImage::Format_RGB32);
  int coloured = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      coloured += p == qRgb(255, 0, 0) || p == qRgb(0, 255, 0) || p == qRgb(0, 0, 255);
    }
  EXPECT_EQ(coloured, 0);
}

// A flat histogram (the same count in every level, as a camera sends before it has a picture)
// draws a line of its own below the graph's top frame line, with a clear row between them; counts
// only at the first and last level draw columns inside the side frame lines, apart from them; a
// real histogram's curve falls towards the bottom. In both scales.
TEST_F(HistogramPaneTest, FlatAndEdgeHistogramsDrawVisiblyInsideTheFrame) {
  auto coloured = [](QRgb p) { return p == qRgb(255, 0, 0) || p == qRgb(0, 255, 0) || p == qRgb(0, 0, 255); };
  std::vector<uint32_t> real(768), edges(768, 0);
  for (size_t i = 0; i < real.size(); ++i) real[i] = uint32_t(1000 * std::exp(-std::pow((double(i % 256) - 128) / 30, 2)));
  for (int c = 0; c < 3; ++c) edges[size_t(c) * 256] = edges[size_t(c) * 256 + 255] = 500;
  enum Kind { kFlat, kEdges, kReal };
  for (bool linear : {true, false}) {
    Ctrl().linear = linear;
    for (Kind kind : {kFlat, kEdges, kReal}) {
      SCOPED_TRACE(testing::Message() << (linear ? "linear" : "logarithmic") << ", kind " << int(kind));
      pane.OnLiveHistogramData(8, false, kind == kFlat ? std::vector<uint32_t>(768, 128) : kind == kEdges ? edges : real);
      const QImage img = Ctrl().grab().toImage().convertToFormat(QImage::Format_RGB32);
      const QRect g = Ctrl().GraphRect();
      const int left = g.left(), right = g.left() + g.width() - 1, top = g.top(), bottom = g.top() + g.height() - 1;
      // Coloured pixels of each row and column strictly inside the frame lines.
      std::vector<int> rows(size_t(g.height()), 0), columns(size_t(g.width()), 0);
      for (int y = top + 1; y < bottom; ++y)
        for (int x = left + 1; x < right; ++x)
          if (coloured(img.pixel(x, y))) ++rows[size_t(y - top)], ++columns[size_t(x - left)];
      // Nothing on the rows and columns next to the top and side frame lines.
      EXPECT_EQ(rows[1], 0);
      EXPECT_EQ(columns[1], 0);
      EXPECT_EQ(columns[size_t(g.width() - 2)], 0);
      const int inner = g.width() - 2;
      if (kind == kFlat) {
        // One row holds the line across nearly the whole width, near the top.
        const auto line = std::max_element(rows.begin(), rows.end());
        EXPECT_GE(*line, inner - 8);
        EXPECT_LE(line - rows.begin(), 8);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](int n) { return n > inner / 2; }), 1);
      } else if (kind == kEdges) {
        // Near each side the curve rises through most of the graph's height.
        auto risesIn = [&](int from, int to) {
          int n = 0;
          for (int y = top + 1; y < bottom; ++y) {
            bool any = false;
            for (int x = left + from; x <= left + to && !any; ++x) any = coloured(img.pixel(x, y));
            n += any;
          }
          return n;
        };
        EXPECT_GE(risesIn(2, 8), g.height() * 3 / 4);
        EXPECT_GE(risesIn(g.width() - 9, g.width() - 3), g.height() * 3 / 4);
      } else {
        int upper = 0, lower = 0;
        for (size_t y = 0; y < rows.size(); ++y) (y < rows.size() / 2 ? upper : lower) += rows[y];
        EXPECT_GT(upper, 0);
        EXPECT_GT(lower, 0);
      }
    }
  }
}

// The curves as drawn are the polylines through every level's point, in the channels' order, for
// the logarithmic and linear scales, zoomed in and panned.
TEST_F(HistogramPaneTest, CurvesHaveEveryPixelOfThePolylineThroughAllLevels) {
  const int n = 65536;
  std::vector<uint32_t> bins(3 * size_t(n));
  uint32_t r = 12345;
  for (size_t i = 0; i < bins.size(); ++i) {
    r = r * 1103515245u + 12345u;
    const double hump = std::exp(-std::pow((double(i % size_t(n)) - 20000.0 * double(1 + i / size_t(n))) / 6000.0, 2));
    bins[i] = uint32_t(hump * 50000) + (r >> 20) % (i % 7 == 0 ? 4000u : 40u);
  }
  pane.OnLiveHistogramData(16, false, bins);
  auto kind = [](QRgb p) { return p == qRgb(255, 0, 0) ? 1 : p == qRgb(0, 255, 0) ? 2 : p == qRgb(0, 0, 255) ? 3 : 0; };
  for (int zoomSteps : {0, 2}) {
    for (bool linear : {false, true}) {
      Ctrl().linear = linear;
      if (zoomSteps) {
        Ctrl().ZoomIn(true);
        Ctrl().ZoomIn(true);
        Ctrl().ZoomIn(false);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 80), QPointF(300, 80), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, QPointF(250, 95), QPointF(250, 95), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(250, 95), QPointF(250, 95), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&Ctrl(), &press);
        QApplication::sendEvent(&Ctrl(), &move);
        QApplication::sendEvent(&Ctrl(), &release);
      }
      const QImage drawn = Ctrl().grab().toImage().convertToFormat(QImage::Format_RGB32);
      const QRect g = Ctrl().GraphRect(), plot = Ctrl().PlotRect();
      const int bottom = g.top() + g.height(), hz = Ctrl().HorizontalZoom(), vz = Ctrl().VerticalZoom();
      const int hp = Ctrl().HorizontalPan(), vp = Ctrl().VerticalPan();
      auto logOf = [](uint32_t c) { return c < 2 ? 0.0 : std::log10(double(c)); };
      double peak = 0;
      for (uint32_t b : bins) peak = std::max(peak, linear ? double(b) : logOf(b));
      QImage ref(drawn.size(), QImage::Format_RGB32);
      ref.fill(Qt::white);
      QPainter p(&ref);
      p.setClipRect(g);
      const QColor colours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
      std::vector<QPoint> points(static_cast<size_t>(n));
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < n; ++i) {
          const uint32_t count = bins[size_t(c) * size_t(n) + size_t(i)];
          const int x = plot.left() + MulDiv(int64_t(i) * hz, plot.width(), int64_t(n) * 100) - hp;
          // A count of 0 on the bottom row, the peak on the plot's top row.
          const int rise = bottom - 1 - plot.top();
          const int y = linear ? vp + bottom - 1 - MulDiv(int64_t(rise) * count, vz, int64_t(peak) * 100)
                               : int(bottom - 1 - logOf(count) * rise / peak * vz / 100 + vp);
          points[size_t(i)] = QPoint(x, y);
        }
        p.setPen(QPen(colours[c], 1));
        p.drawPolyline(points.data(), n);
      }
      p.end();
      int differ = 0, curve = 0;
      for (int y = g.top() + 1; y < bottom - 1; ++y)
        for (int x = g.left() + 1; x < g.left() + g.width() - 1; ++x) {
          differ += kind(drawn.pixel(x, y)) != kind(ref.pixel(x, y));
          curve += kind(ref.pixel(x, y)) != 0;
        }
      EXPECT_GT(curve, g.width()) << linear << " " << zoomSteps;
      // At most four points a column are drawn, which may move a pixel where two curves cross
      // (a handful of crossings in the view).
      EXPECT_LE(differ, 6) << (linear ? "linear" : "logarithmic") << ", zoomed " << zoomSteps;
    }
  }
}

QByteArray ReadFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(HistogramPaneTest, ExportWritesOneCrLfLinePerLevel) {
  QTemporaryDir dir;
  pane.OnLiveHistogramData(8, true, Grey8({{10, 2}, {255, 7}}));
  const QString grey = dir.filePath("grey.txt");
  ASSERT_TRUE(pane.ExportTo(grey));
  const QByteArray g = ReadFileBytes(grey);
  EXPECT_EQ(g.count("\r\n"), 256);
  EXPECT_EQ(g.count('\n'), 256);
  EXPECT_TRUE(g.startsWith("0 0\r\n1 0\r\n"));
  EXPECT_TRUE(g.contains("\r\n10 2\r\n"));
  EXPECT_TRUE(g.endsWith("\r\n255 7\r\n"));

  std::vector<uint32_t> deep(3 * 65536, 0);
  deep[65535] = 1;
  deep[65536 + 65535] = 2;
  deep[2 * 65536 + 65535] = 3;
  pane.OnLiveHistogramData(16, false, deep);
  const QString colour = dir.filePath("colour.txt");
  ASSERT_TRUE(pane.ExportTo(colour));
  const QByteArray c = ReadFileBytes(colour);
  EXPECT_EQ(c.count("\r\n"), 65536);
  EXPECT_TRUE(c.startsWith("0 0 0 0\r\n"));
  EXPECT_TRUE(c.endsWith("\r\n65535 1 2 3\r\n"));

  // A file that cannot be written is reported.
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  EXPECT_FALSE(pane.ExportTo(dir.filePath("missing/folder/x.txt")));
  EXPECT_EQ(prompter.shown.size(), 1u);
}

TEST_F(HistogramPaneTest, PauseAndVisibilityRegisterAndRemoveTheCallback) {
  HistogramCam cam;
  cam.optionValue = 1;
  cam.maxBits = 12;
  cam.chrome = 1;
  pane.AttachCamera(static_cast<ICam*>(&cam), 1);  // hidden: nothing registered
  EXPECT_FALSE(cam.Registered());
  EXPECT_EQ(Ctrl().Bits(), 12);
  EXPECT_TRUE(Ctrl().Monochrome());
  EXPECT_TRUE(Ctrl().QueueMode());
  pane.show();
  EXPECT_TRUE(cam.Registered());
  EXPECT_FALSE(Enabled(CHistogramPane::kPause));  // no frame yet
  cam.Deliver(std::vector<uint32_t>(4096, 2), 12 | 0x8000);
  QApplication::processEvents();
  Ctrl().TakeWaitingData();
  QApplication::processEvents();
  ASSERT_TRUE(Enabled(CHistogramPane::kPause));
  Command(CHistogramPane::kPause);
  EXPECT_TRUE(pane.Paused());
  EXPECT_FALSE(cam.Registered());
  pane.hide();
  Command(CHistogramPane::kPause);  // resuming while hidden registers nothing
  EXPECT_FALSE(cam.Registered());
  pane.show();
  EXPECT_TRUE(cam.Registered());
  pane.hide();
  EXPECT_FALSE(cam.Registered());
  pane.show();
  // The window going to the background takes the callback off its camera.
  pane.AttachCamera(static_cast<ICam*>(&cam), 0);
  EXPECT_FALSE(cam.Registered());
  EXPECT_EQ(pane.Camera(), nullptr);
  // A still window afterwards empties the pane.
  pane.AttachCamera(static_cast<ICam*>(&cam), 1);
  EXPECT_TRUE(cam.Registered());
  pane.AttachCamera(nullptr, -1);
  EXPECT_EQ(Ctrl().Bits(), 0);
  EXPECT_EQ(pane.Camera(), nullptr);
  // Frames still arriving from the camera no longer reach the pane.
  cam.Deliver(std::vector<uint32_t>(4096 * 3, 1), 12);
  QApplication::processEvents();
  EXPECT_EQ(Ctrl().Bits(), 0);
  cam.GetHistogramV2(nullptr, nullptr);
}

TEST_F(HistogramPaneTest, AttachingTakesTheDepthFromTheCameraNotFromOptionSix) {
  const struct {
    int option6, maxBits, wantBits;
  } cases[] = {{0, 12, 8}, {1, 12, 12}, {1, 16, 16}};
  for (const auto& c : cases) {
    HistogramCam cam;
    cam.optionValue = c.option6;
    cam.maxBits = c.maxBits;
    pane.AttachCamera(static_cast<ICam*>(&cam), 1);
    EXPECT_EQ(Ctrl().Bits(), c.wantBits) << c.option6 << " " << c.maxBits;
    EXPECT_FALSE(Ctrl().Monochrome());
    pane.AttachCamera(nullptr, -1);
  }
  // A failing option read keeps the format.
  pane.OnLiveHistogramData(8, true, Grey8({{1, 1}}));
  HistogramCam failing;
  failing.optionResult = E_FAIL;
  pane.AttachCamera(static_cast<ICam*>(&failing), 1);
  EXPECT_EQ(Ctrl().Bits(), 8);
  EXPECT_FALSE(Ctrl().QueueMode());
  pane.AttachCamera(nullptr, -1);
}

int CurvePixels(QWidget* w) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == qRgb(255, 0, 0);
  return n;
}

TEST_F(HistogramPaneTest, FrameOfANewDepthDrawsNothingUntilTheNextFrame) {
  HistogramCam cam;
  cam.optionValue = 1;
  cam.maxBits = 12;
  pane.show();
  pane.AttachCamera(static_cast<ICam*>(&cam), 1);
  ASSERT_TRUE(cam.Registered());
  std::vector<uint32_t> frame8(768, 0);
  for (int i = 0; i < 256; ++i) frame8[size_t(i)] = uint32_t(i);
  cam.Deliver(frame8, 8);  // another depth: dropped, the pane switches on the UI thread
  QApplication::processEvents();
  EXPECT_EQ(Ctrl().Bits(), 8);
  EXPECT_EQ(CurvePixels(&Ctrl()), 0);
  EXPECT_FALSE(Ctrl().HasBlock());
  cam.Deliver(frame8, 8);
  QApplication::processEvents();
  EXPECT_GT(CurvePixels(&Ctrl()), 100);
  EXPECT_TRUE(Ctrl().HasBlock());
  // Three blocks circulate: frames beyond the free ones are lost, none is corrupted.
  for (int i = 0; i < 10; ++i) cam.Deliver(frame8, 8);
  QApplication::processEvents();
  EXPECT_GT(CurvePixels(&Ctrl()), 100);
  pane.AttachCamera(nullptr, -1);
}

TEST_F(HistogramPaneTest, FramesQueuedBeforeAPaintDoNotStopTheDisplay) {
  HistogramCam cam;
  cam.optionValue = 0;
  pane.show();
  pane.AttachCamera(static_cast<ICam*>(&cam), 1);
  ASSERT_TRUE(cam.Registered());
  // A burst while the window thread is busy fills every block before one paint happens.
  const std::vector<uint32_t> dark = [] { std::vector<uint32_t> v(768, 0); v[10] = v[256 + 10] = v[512 + 10] = 5; return v; }();
  const std::vector<uint32_t> bright = [] { std::vector<uint32_t> v(768, 0); v[200] = v[256 + 200] = v[512 + 200] = 5; return v; }();
  for (int i = 0; i < 5; ++i) cam.Deliver(dark, 8);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const QString before = Ctrl().StatisticsText();
  ASSERT_FALSE(before.isEmpty());
  // The next frame still reaches the display.
  cam.Deliver(bright, 8);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_NE(Ctrl().StatisticsText(), before);
  pane.AttachCamera(nullptr, -1);
}

}  // namespace
