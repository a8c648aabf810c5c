// The line chart of the profile dialog: up to four sample curves (red, green, blue and
// luminance) with axes, tick labels, a dotted grid, an optional statistics line, zoom and pan.
// Reached through IGraph; the profile dialog drives it through the functions at the end.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/core/PackedDib.h"

struct GraphSample {
  uint16_t red, green, blue;
};
static_assert(sizeof(GraphSample) == 6);

class IGraph {
 public:
  static constexpr int kMaxSamples = 524288;

  virtual ~IGraph() = default;
  // Places the chart in the placeholder widget, filling it.
  virtual void Attach(QWidget* placeholder) = 0;
  // A new 24-bit bottom-up image of the chart at its size (the caller frees it), or null.
  virtual PackedDib* RenderToDib() = 0;
  virtual void Invalidate() = 0;
  virtual void SetBackColor(QColor colour) = 0;
  virtual QColor GetBackColor() const = 0;
  // Copies count samples of each array (none for count 0). True when the view was reset (a new
  // count or maximum); false when only repainted or when count exceeds kMaxSamples.
  virtual bool SetData(const int32_t* red, const int32_t* green, const int32_t* blue, const int32_t* luminance,
                       int count, int maximum, int position1, int position2) = 0;
  virtual void ZoomOut(bool xAxis) = 0;
  virtual bool ZoomIn(bool xAxis) = 0;
  virtual bool CanZoomOut(bool xAxis) const = 0;
  virtual bool CanZoomIn(bool xAxis) const = 0;
  virtual bool HasData() const = 0;
  virtual bool IsStatisticsShown() const = 0;
  virtual void ShowStatistics(bool on) = 0;
  virtual void ResetZoom() = 0;
  // Appends (red, green, blue) of every sample; the maximum and the two positions.
  virtual void GetSamples(std::vector<GraphSample>& samples, int& maximum, QPoint& positions) const = 0;
};

// The tick step for `units` data units over `pixels` pixels (100 pixels per unit at 96 DPI
// chooses a step of 1 ... 10000), in 32-bit arithmetic.
int ChooseTickStep(int pixels, int units);

struct SampleStats {
  uint32_t maximum, minimum;
  double mean, deviation;
};
SampleStats ComputeSampleStats(const int32_t* values, int count);

class CGraphImpl : public QWidget, public IGraph {
 public:
  explicit CGraphImpl(bool showStatistics);
  ~CGraphImpl() override;

  void Attach(QWidget* placeholder) override;
  PackedDib* RenderToDib() override;
  void Invalidate() override { update(); }
  void SetBackColor(QColor colour) override { back_ = colour; }
  QColor GetBackColor() const override { return back_; }
  bool SetData(const int32_t* red, const int32_t* green, const int32_t* blue, const int32_t* luminance, int count,
               int maximum, int position1, int position2) override;
  void ZoomOut(bool xAxis) override;
  bool ZoomIn(bool xAxis) override;
  bool CanZoomOut(bool xAxis) const override;
  bool CanZoomIn(bool xAxis) const override;
  bool HasData() const override { return count_ > 0; }
  bool IsStatisticsShown() const override { return stats_; }
  void ShowStatistics(bool on) override;
  void ResetZoom() override;
  void GetSamples(std::vector<GraphSample>& samples, int& maximum, QPoint& positions) const override;

  // The view and the plot area, for the dialog's status and for tests.
  struct View {
    int x0, x1, y0, y1;
  };
  View CurrentView() const { return {x0_, x1_, y0_, y1_}; }
  int XMaximum() const { return xMax_; }
  int YMaximum() const { return yMax_; }
  int TickStepX() const { return stepX_; }
  int TickStepY() const { return stepY_; }
  QRect PlotRect() const { return plot_; }
  bool IsDragging() const { return dragging_; }
  // The curves the last drawing drew (red, green, blue, luminance) and the statistics text.
  int CurvesDrawn() const { return curvesDrawn_; }
  const QString& StatisticsText() const { return statsText_; }
  const QStringList& XTickLabels() const { return xLabels_; }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void UpdateLabelHeight();
  void UpdatePlotRect();
  void UpdateTickSteps();
  void ComputeZoomInX(int& lo, int& hi) const;
  void ComputeZoomInY(int& lo, int& hi) const;
  void ClampRangeX(int& lo, int& hi) const;
  void ClampRangeY(int& lo, int& hi) const;
  void PanByDrag();
  void CancelMode();
  void UpdateCursor(const QPoint& at);
  QPoint DataToScreen(int i, int value) const;
  void Draw(QPainter& p, const QRect& client);
  void DrawCurve(QPainter& p, const int32_t* values);

  QColor back_{255, 255, 255}, grid_{0x96, 0x96, 0x96}, axis_{0, 0, 0};
  int marginL_, marginT_, marginR_, marginB_, spacing_, labelSpacing_;
  int lineHeight_ = 0, labelWidth_ = 0, labelHeight_ = 0;
  bool stats_;
  QFont font_;
  QRect plot_;
  QPoint dragStart_, dragNow_;
  View dragView_{};
  bool dragging_ = false, captured_ = false;
  int p1_ = 0, p2_ = 0;
  int x0_ = 0, x1_ = 0, yMin_ = 0, yMax_ = 255, y0_ = 0, y1_ = 255;
  int stepX_ = -1, stepY_ = -1;
  int count_ = 0, xMax_ = -1;
  std::vector<int32_t> red_, green_, blue_, lum_;
  int curvesDrawn_ = 0;
  QString statsText_;
  QStringList xLabels_;
};

// The profile dialog's calls on its chart.
void ClearGraph(IGraph* graph);
// count interleaved 16-bit (R, G, B) triples; the luminance is 0.587 G + 0.299 R + 0.114 B.
bool SetGraphRgb16(IGraph* graph, const uint16_t* rgb, int count, int maximum, int position1, int position2);
void InvalidateGraph(IGraph* graph);
void ZoomOutGraph(IGraph* graph, bool xAxis);
bool ZoomInGraph(IGraph* graph, bool xAxis);
bool CanZoomInGraph(IGraph* graph, bool xAxis);
void GetGraphSamples(IGraph* graph, std::vector<GraphSample>& samples, int& maximum, QPoint& positions);
// Writes the chart as an image file (format from the extension); false when it could not.
bool SaveGraphImageTo(IGraph* graph, const QString& path);
// Command 31464: asks for a PNG or bitmap file name and saves the chart there.
bool SaveGraphImage(IGraph* graph, QWidget* parent);
