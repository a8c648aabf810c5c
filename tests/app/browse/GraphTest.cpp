// The profile chart on the offscreen platform: ticks, zoom and pan invariants, mouse and wheel,
// statistics, drawing and export.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "app/browse/Graph.h"
#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/TestUtil.h"

namespace {

// Four parallel sample arrays filled by fixed formulas, so each run sees the same data. Without
// colour, green and blue copy red and the average is red again, which makes all four arrays equal:
// the input for the one-curve case.
struct Curves {
  std::vector<int32_t> r, g, b, y;
  explicit Curves(int n, bool colour = true) : r(size_t(n)), g(size_t(n)), b(size_t(n)), y(size_t(n)) {
    for (int i = 0; i < n; ++i) {
      r[size_t(i)] = (i * 37) % 256;
      g[size_t(i)] = colour ? (i * 11) % 256 : r[size_t(i)];
      b[size_t(i)] = colour ? 255 - (i % 256) : r[size_t(i)];
      // A plain average, not the weighted luminance that the driver call computes. For i = 1 the
      // samples are 37, 11 and 254, which gives 302 / 3 = 100.
      y[size_t(i)] = (r[size_t(i)] + g[size_t(i)] + b[size_t(i)]) / 3;
    }
  }
  // The parameter g hides the array of the same name, hence this->g. The result is SetData's: the
  // tests expect true when the view was reset, false when it was kept or the data refused.
  bool Set(IGraph& g, int maximum = 255) {
    return g.SetData(r.data(), this->g.data(), b.data(), y.data(), int(r.size()), maximum, 3, 4);
  }
};

class GraphTest : public ::testing::Test {
 protected:
  // The DPI is fixed before the chart exists because tick steps depend on it. Here and after later
  // resizes, events are pumped before a test reads the plot's geometry.
  void SetUp() override {
    SetScreenDpi(96);
    host_ = std::make_unique<QWidget>();
    host_->resize(640, 360);
    graph_ = new CGraphImpl(true);
    graph_->Attach(host_.get());
    host_->show();
    PumpEvents();
  }
  // Deleting the host deletes the chart too, so graph_ must not be used after this. The DPI
  // setting outlives the fixture and is put back to 0.
  void TearDown() override {
    host_.reset();
    SetScreenDpi(0);
  }
  // Delivers the event synchronously, so the chart's state can be checked on the next line. A
  // release reports no button as still held; a press or a move reports the left one.
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(type, QPointF(at), graph_->mapToGlobal(QPointF(at)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), Qt::NoModifier);
    QApplication::sendEvent(graph_, &e);
  }
  // The delta is in eighths of a degree, so 120 is one notch of an ordinary wheel. The pointer is
  // at the centre of the plot.
  void Wheel(int delta) {
    const QPointF at = QPointF(graph_->PlotRect().center());
    QWheelEvent e(at, graph_->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(graph_, &e);
  }

  std::unique_ptr<QWidget> host_;
  CGraphImpl* graph_ = nullptr;  // owned by host_
};

TEST(ChartTicks, StepTableRowByRow) {
  SetScreenDpi(96);
  // At 96 DPI c = 100 x pixels / units.
  const struct {
    // Rows come in pairs around each limit: c = 10 still gives 1000, c = 11 gives 500. At each
    // upper limit a step covers 100 pixels, as in 1000 units at 10 pixels per 100 units. c is
    // truncated: 1311 pixels over 65536 units is 2.0004, counts as 2 and gives 5000, not 2000.
    int pixels, units, step;
  } rows[] = {{1, 100, 10000}, {2, 100, 5000}, {3, 100, 2000}, {5, 100, 2000}, {6, 100, 1000},   {10, 100, 1000},
              {11, 100, 500},  {20, 100, 500}, {21, 100, 200}, {50, 100, 200}, {51, 100, 100},   {100, 100, 100},
              {101, 100, 50},  {2, 1, 50},     {201, 100, 20}, {5, 1, 20},     {501, 100, 10},   {10, 1, 10},
              {1001, 100, 5},  {20, 1, 5},     {2001, 100, 2}, {50, 1, 2},     {5001, 100, 1},   {600, 1, 1},
              // Spans beyond 16 bits: no division by zero and no wrapped units.
              {500, 65536, 10000}, {1311, 65536, 5000}, {1400, 70000, 5000}, {70000, 70000, 100}};
  for (const auto& r : rows) EXPECT_EQ(ChooseTickStep(r.pixels, r.units), r.step) << r.pixels << "/" << r.units;
  SetScreenDpi(192);  // half the pixels per unit on a denser screen
  // At 96 DPI this would be c = 200 and a step of 50; halved to 100 it gives 100.
  EXPECT_EQ(ChooseTickStep(200, 100), 100);
  SetScreenDpi(0);
}

TEST(ChartStats, MatchADirectComputation) {
  const std::vector<int32_t> v = {4, 9, 1, 7, 7, 2};
  const SampleStats s = ComputeSampleStats(v.data(), int(v.size()));
  double mean = 0, sq = 0;
  for (int32_t x : v) mean += x;
  mean /= double(v.size());
  for (int32_t x : v) sq += (x - mean) * (x - mean);
  EXPECT_EQ(s.maximum, 9u);
  EXPECT_EQ(s.minimum, 1u);
  EXPECT_DOUBLE_EQ(s.mean, mean);
  // The squares are divided by the count, not by the count less one. Here the mean is 30 / 6 = 5
  // and the deviation the root of 50 / 6, about 2.89.
  EXPECT_DOUBLE_EQ(s.deviation, std::sqrt(sq / double(v.size())));
}

// A random walk over everything that changes the view, with the invariants checked after each
// step. The fixed seed lets a failing step be reached again by running the same build.
TEST_F(GraphTest, ZoomPanAndWheelKeepTheViewInsideTheData) {
  std::mt19937 rng(1234);
  const int counts[] = {0, 1, 2, 3, 17, 250, 4096};
  // A maximum of 0 is included on purpose: the checks below still demand y0 < y1 <= YMaximum(), so
  // the chart has to report at least 1 for it.
  const int maxima[] = {0, 255, 4095, 65535};
  for (int step = 0; step < 3000; ++step) {
    // Values 7 and 8 both reach the default branch, so drags come up twice as often as any other
    // operation.
    const int op = int(rng() % 9);
    switch (op) {
      case 0: Curves(counts[rng() % 7]).Set(*graph_, maxima[rng() % 4]); break;
      case 1: graph_->ZoomIn(true); break;
      case 2: graph_->ZoomIn(false); break;
      case 3: graph_->ZoomOut(true); break;
      case 4: graph_->ZoomOut(false); break;
      case 5: graph_->ResetZoom(); break;
      case 6: Wheel(rng() % 2 ? 120 : -120); break;
      default: {
        const QRect p = graph_->PlotRect();
        const QPoint from(p.left() + int(rng() % unsigned(p.width())), p.top() + int(rng() % unsigned(p.height())));
        // The offset runs from -300 to 299 across and from -200 to 199 down, so many drags end
        // outside the plot. The two moves test that panning stays in range part of the way too.
        const QPoint to = from + QPoint(int(rng() % 600) - 300, int(rng() % 400) - 200);
        Mouse(QEvent::MouseButtonPress, from);
        Mouse(QEvent::MouseMove, (from + to) / 2);
        Mouse(QEvent::MouseMove, to);
        Mouse(QEvent::MouseButtonRelease, to);
      }
    }
    const CGraphImpl::View v = graph_->CurrentView();
    const int xMax = graph_->XMaximum(), yMax = graph_->YMaximum();
    // Attached to any assertion that fails below, so the message names the step, the operation and
    // the view it left.
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " view " << v.x0 << ".." << v.x1 << " x "
                                    << v.y0 << ".." << v.y1 << " max " << xMax << ", " << yMax);
    ASSERT_LE(0, v.y0);
    ASSERT_LT(v.y0, v.y1);
    ASSERT_LE(v.y1, yMax);
    // The minimum span is widened by half the shortfall on each side: one unit may remain.
    ASSERT_GE(v.y1 - v.y0, yMax / 100 - 1);
    // A single sample has XMaximum() 0, where x0 < x1 <= xMax cannot hold, so the x checks need at
    // least two samples. For 4096 samples the smallest span allowed is 4095 / 100 - 1 = 39; for 17
    // that bound is -1 and only x0 < x1 counts.
    if (xMax >= 1) {
      ASSERT_LE(0, v.x0);
      ASSERT_LT(v.x0, v.x1);
      ASSERT_LE(v.x1, xMax);
      ASSERT_GE(v.x1 - v.x0, xMax / 100 - 1);
    }
    ASSERT_FALSE(graph_->IsDragging());
  }
}

TEST_F(GraphTest, SameCountAndMaximumKeepTheZoomANewCountResetsIt) {
  Curves c(1000);
  EXPECT_TRUE(c.Set(*graph_));
  // Without this zoom the view would already be the full range, and keeping it could not be told
  // from resetting it.
  ASSERT_TRUE(graph_->ZoomIn(true));
  const CGraphImpl::View zoomed = graph_->CurrentView();
  EXPECT_FALSE(c.Set(*graph_));
  EXPECT_EQ(graph_->CurrentView().x0, zoomed.x0);
  EXPECT_EQ(graph_->CurrentView().x1, zoomed.x1);
  EXPECT_TRUE(Curves(800).Set(*graph_));
  EXPECT_EQ(graph_->CurrentView().x0, 0);
  EXPECT_EQ(graph_->CurrentView().x1, 799);
  // The count is the same, so the new maximum alone must cause the reset.
  EXPECT_TRUE(Curves(800).Set(*graph_, 4095));
  EXPECT_EQ(graph_->CurrentView().y1, 4095);
  // Too many samples: refused, the old data kept.
  std::vector<int32_t> big(IGraph::kMaxSamples + 1);
  EXPECT_FALSE(graph_->SetData(big.data(), big.data(), big.data(), big.data(), int(big.size()), 255, 0, 0));
  // False is also the answer for data that kept the zoom, so the refusal is proved by the old 800
  // samples still being there.
  EXPECT_EQ(graph_->XMaximum(), 799);
  ClearGraph(graph_);
  EXPECT_FALSE(graph_->HasData());
}

TEST_F(GraphTest, TwoSamplesCannotZoomXAndTinyPlotsHaveNoTicks) {
  Curves(2).Set(*graph_);
  // Views end on whole sample indexes, and two samples span just 0..1, which cannot get narrower.
  // The y axis zooms independently, so it still can.
  EXPECT_FALSE(graph_->CanZoomIn(true));
  EXPECT_FALSE(graph_->ZoomIn(true));
  EXPECT_TRUE(graph_->CanZoomIn(false));
  Curves(100).Set(*graph_);
  EXPECT_GT(graph_->TickStepX(), 0);
  // A plot of 4 pixels or less across: no ticks, no zoom either way.
  const QRect p = graph_->PlotRect();
  // Host width less plot width is what the margins take; adding 4 leaves a plot about 4 pixels
  // wide. The ASSERT_LE below confirms it, as the remaining checks depend on it.
  host_->resize(host_->width() - p.width() + 4, host_->height());
  PumpEvents();
  ASSERT_LE(graph_->PlotRect().width(), 4);
  EXPECT_EQ(graph_->TickStepX(), -1);
  // Only the width shrank, yet the y axis loses its ticks and its zoom as well.
  EXPECT_EQ(graph_->TickStepY(), -1);
  for (bool x : {true, false}) {
    EXPECT_FALSE(graph_->CanZoomIn(x));
    EXPECT_FALSE(graph_->CanZoomOut(x));
  }
}

TEST_F(GraphTest, DraggingRightMovesTheViewLeftByItsSpanButNotBelowZero) {
  Curves(1000).Set(*graph_);
  // Zooms until at least one whole span lies to the left of the view. Otherwise the stop at 0
  // would cut the first drag short and the exact shift could not be checked.
  for (int i = 0; i < 6; ++i) graph_->ZoomIn(true);
  const CGraphImpl::View before = graph_->CurrentView();
  const int span = before.x1 - before.x0;
  ASSERT_GE(before.x0, span);
  const QRect p = graph_->PlotRect();
  // Starting at the left edge leaves the full plot width to drag across, which is worth exactly
  // one span. A view of 400..600, for instance, moves to 200..400.
  const QPoint from(p.left(), p.center().y());
  Mouse(QEvent::MouseButtonPress, from);
  EXPECT_TRUE(graph_->IsDragging());
  EXPECT_EQ(graph_->cursor().shape(), Qt::ClosedHandCursor);
  Mouse(QEvent::MouseMove, from + QPoint(p.width() + 50, 0));  // clamped to the plot
  Mouse(QEvent::MouseButtonRelease, from + QPoint(p.width() + 50, 0));
  EXPECT_FALSE(graph_->IsDragging());
  EXPECT_EQ(graph_->CurrentView().x0, before.x0 - span);
  EXPECT_EQ(graph_->CurrentView().x1, before.x1 - span);
  // Twice more: stops at 0 with the span kept.
  for (int i = 0; i < 2; ++i) {
    Mouse(QEvent::MouseButtonPress, from);
    // QRect::right() is left + width - 1, so this target is one pixel past the plot and is clamped
    // as well.
    Mouse(QEvent::MouseMove, from + QPoint(p.width(), 0));
    Mouse(QEvent::MouseButtonRelease, from + QPoint(p.width(), 0));
  }
  EXPECT_EQ(graph_->CurrentView().x0, 0);
  EXPECT_EQ(graph_->CurrentView().x1, span);
  // A lost grab ends a drag.
  Mouse(QEvent::MouseButtonPress, from);
  ASSERT_TRUE(graph_->IsDragging());
  // No release follows here, so the deactivation alone has to end the drag.
  QEvent lost(QEvent::WindowDeactivate);
  QApplication::sendEvent(graph_, &lost);
  EXPECT_FALSE(graph_->IsDragging());
  // Outside the plot a press does not drag.
  Mouse(QEvent::MouseButtonPress, QPoint(1, 1));
  EXPECT_FALSE(graph_->IsDragging());
  Mouse(QEvent::MouseButtonRelease, QPoint(1, 1));
}

TEST_F(GraphTest, WheelMovesTheYViewByATenth) {
  Curves(100).Set(*graph_, 1000);
  // The full range has no room to move. Two zooms leave space above the view, so that one notch
  // shifts it by a whole tenth.
  graph_->ZoomIn(false);
  graph_->ZoomIn(false);
  const CGraphImpl::View v = graph_->CurrentView();
  const int tenth = (v.y1 - v.y0) / 10;
  Wheel(120);
  EXPECT_EQ(graph_->CurrentView().y0, v.y0 + tenth);
  EXPECT_EQ(graph_->CurrentView().y1, v.y1 + tenth);
  Wheel(-120);
  Wheel(0);  // not handled
  EXPECT_EQ(graph_->CurrentView().y0, v.y0);
  // Fifty notches are about five spans, enough to reach the top. There both ends must stop
  // together: moving only y0 would squeeze the view.
  for (int i = 0; i < 50; ++i) Wheel(120);
  EXPECT_EQ(graph_->CurrentView().y1, 1000);
  EXPECT_EQ(graph_->CurrentView().y1 - graph_->CurrentView().y0, v.y1 - v.y0);
}

TEST_F(GraphTest, MonoDataDrawsOneCurveAndFourStatistics) {
  Curves(300, false).Set(*graph_);
  // CurvesDrawn() and StatisticsText() are read after a drawing throughout these tests, so each
  // change of data or settings is followed by a render. The returned image belongs to the caller,
  // who frees it.
  PackedDib* dib = graph_->RenderToDib();
  ASSERT_TRUE(dib);
  PackedDib::Free(dib);
  EXPECT_EQ(graph_->CurvesDrawn(), 1);
  const QString text = graph_->StatisticsText();
  // Semicolons separate the four statistics and commas the channels within one. One curve gives 3
  // and 0; four curves give 3 commas in each statistic, 12 in all. The numbers themselves must
  // therefore contain no comma.
  EXPECT_EQ(text.count(';'), 3) << text.toStdString();
  EXPECT_FALSE(text.contains(',')) << text.toStdString();
  Curves(300, true).Set(*graph_);
  dib = graph_->RenderToDib();
  PackedDib::Free(dib);
  EXPECT_EQ(graph_->CurvesDrawn(), 4);
  EXPECT_EQ(graph_->StatisticsText().count(','), 12);
  graph_->ShowStatistics(false);
  PackedDib::Free(graph_->RenderToDib());
  EXPECT_TRUE(graph_->StatisticsText().isEmpty());
}

TEST_F(GraphTest, RenderToDibIsABottomUp24BitImageOfTheChart) {
  host_->resize(333, 201);
  PumpEvents();
  Curves(50).Set(*graph_);
  graph_->SetBackColor(QColor(10, 20, 30));
  PackedDib* dib = graph_->RenderToDib();
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->biSize, 40u);
  EXPECT_EQ(dib->biWidth, graph_->width());
  EXPECT_EQ(dib->biHeight, graph_->height());
  EXPECT_EQ(dib->biPlanes, 1);
  EXPECT_EQ(dib->biBitCount, 24);
  EXPECT_EQ(dib->biCompression, 0u);
  EXPECT_EQ(dib->biSizeImage, 0u);
  EXPECT_EQ(dib->biClrUsed, 0u);
  // Rows are padded to a multiple of 4 bytes: 333 pixels take 999 bytes and are stored in 1000.
  EXPECT_EQ(dib->Stride(), size_t((dib->biWidth * 24 + 31) / 8) & ~size_t(3));
  // A 24-bit image has no colour table, so the pixels follow the 40-byte header directly. With
  // biSizeImage at 0, the size has to come from stride and height.
  EXPECT_EQ(PackedDib::BlockSize(dib), 40 + dib->Stride() * size_t(dib->biHeight));
  // The top-left corner is background: blue, green, red in that order.
  EXPECT_EQ(dib->Row(0)[0], 30);
  EXPECT_EQ(dib->Row(0)[1], 20);
  EXPECT_EQ(dib->Row(0)[2], 10);
  PackedDib::Free(dib);
}

TEST_F(GraphTest, HalfAMillionSamplesDrawAndLabelBeyond65535) {
  // Exactly the limit must be accepted; one sample more is refused in the zoom test above.
  const int n = IGraph::kMaxSamples;
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = i % 65536;
  ASSERT_TRUE(graph_->SetData(v.data(), v.data(), v.data(), v.data(), n, 65535, 0, 0));
  PackedDib::Free(graph_->RenderToDib());
  const QStringList labels = graph_->XTickLabels();
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_GT(labels.last().toLongLong(), 65535) << labels.join(' ').toStdString();
  // Strictly rising labels rule out indexes wrapped at 16 bits. toLongLong() gives 0 for text that
  // is not a plain number, so such a label would fail here too.
  for (int i = 1; i < labels.size(); ++i) EXPECT_GT(labels[i].toLongLong(), labels[i - 1].toLongLong());
}

TEST_F(GraphTest, DriverCallsSplitTriplesAndSaveTheChart) {
  // Three interleaved red, green, blue triples. Each channel has its own minimum: red and blue
  // reach 0, green only 10.
  const uint16_t rgb[] = {1000, 2000, 3000, 65535, 65535, 65535, 0, 10, 0};
  EXPECT_TRUE(SetGraphRgb16(graph_, rgb, 3, 70000, 5, 9));
  std::vector<GraphSample> samples;
  int maximum = 0;
  QPoint positions;
  GetGraphSamples(graph_, samples, maximum, positions);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[1].red, 65535);
  EXPECT_EQ(samples[2].green, 10);
  // The maximum is cut to 16 bits: 70000 becomes 4464, although samples above that are kept whole.
  EXPECT_EQ(maximum, 70000 & 0xFFFF);
  EXPECT_EQ(positions, QPoint(5, 9));
  // Luminance: 0.587 G + 0.299 R + 0.114 B, truncated (5.87 is 5).
  PackedDib::Free(graph_->RenderToDib());
  EXPECT_TRUE(graph_->StatisticsText().contains(LoText("ids_smin") + ": 0, 10, 0, 5;"))
      << graph_->StatisticsText().toStdString();
  // Two equal samples make the maximum the sample itself: 1174 + 299 + 342 = 1815 for the
  // luminance.
  const uint16_t pair[] = {1000, 2000, 3000, 1000, 2000, 3000};
  EXPECT_TRUE(SetGraphRgb16(graph_, pair, 2, 4095, 0, 0));
  PackedDib::Free(graph_->RenderToDib());
  EXPECT_TRUE(graph_->StatisticsText().startsWith(LoText("ids_smax") + ": 1000, 2000, 3000, 1815;"))
      << graph_->StatisticsText().toStdString();
  EXPECT_TRUE(CanZoomInGraph(graph_, false));
  EXPECT_TRUE(ZoomInGraph(graph_, false));
  ZoomOutGraph(graph_, false);
  InvalidateGraph(graph_);
  QTemporaryDir dir;
  ASSERT_TRUE(SaveGraphImageTo(graph_, dir.filePath("chart.png")));
  QImage back(dir.filePath("chart.png"));
  EXPECT_EQ(back.size(), graph_->size());
  // Saving does not create a missing folder; it reports failure.
  EXPECT_FALSE(SaveGraphImageTo(graph_, dir.filePath("missing/chart.png")));
}

TEST_F(GraphTest, ScreenshotOfAColourProfile) {
  host_->resize(720, 400);
  PumpEvents();
  const int n = 600;
  std::vector<uint16_t> rgb(size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    // The curves stay below the maximum of 255: red within 28..228, green within 48..208, blue
    // from 60 to 179.
    rgb[3 * size_t(i)] = uint16_t(128 + 100 * std::sin(i / 40.0));
    rgb[3 * size_t(i) + 1] = uint16_t(128 + 80 * std::cos(i / 55.0));
    rgb[3 * size_t(i) + 2] = uint16_t(60 + i / 5);
  }
  ASSERT_TRUE(SetGraphRgb16(graph_, rgb.data(), n, 255, 0, 0));
  const QImage shot = graph_->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The four curves and the statistics line are there in their colours.
  int red = 0, green = 0, blue = 0, black = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      // Only exact, opaque colours count, so a blended edge pixel adds nothing to any total.
      const QRgb c = shot.pixel(x, y);
      red += c == qRgb(255, 0, 0);
      green += c == qRgb(0, 255, 0);
      blue += c == qRgb(0, 0, 255);
      black += c == qRgb(0, 0, 0);
    }
  EXPECT_GT(red, 100);
  EXPECT_GT(green, 100);
  EXPECT_GT(blue, 100);
  EXPECT_GT(black, 100);
  EXPECT_EQ(graph_->StatisticsText().count(','), 12);
  // The picture is written only when the variable names a folder; the checks above do not depend
  // on it.
  if (const QByteArray dir = qgetenv("QUARVEL_SCREENSHOT_DIR"); !dir.isEmpty())
    shot.save(QString::fromLocal8Bit(dir) + "/chart.png");
}

}  // namespace
