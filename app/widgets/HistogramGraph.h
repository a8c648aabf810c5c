// The level histogram control: up to four curves (luminance, red, green, blue) over 2^bits
// levels, a level scale beneath and a low/high marker pair the user drags. The levels belong
// to the owner: the control reads them and hands them back after a drag.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

// Levels are indexed by channel: 0 blue, 1 green, 2 red, 3 luminance.
class IHistogramGraph {
 public:
  virtual ~IHistogramGraph() = default;
  virtual void GetLevels(uint16_t low[4], uint16_t high[4]) = 0;
  virtual void SetLevels(const uint16_t low[4], const uint16_t high[4]) = 0;
};

class CHistogramGraph : public QWidget {
 public:
  CHistogramGraph(int bits, IHistogramGraph* owner, QWidget* parent = nullptr);
  ~CHistogramGraph() override;

  // 4 x bin count values: luminance, red, green, blue.
  void SetHistogramData(const float* block);
  // Monochrome selects luminance (3), colour all three colour channels (4); clears the curves.
  void SetColorMode(bool monochrome);
  void SetDisplayValue(int channel);
  // 1 low marker, 2 high marker, 0 neither.
  int HitTest(int x, int y);

  int Bits() const { return bits_; }
  int MaxLevel() const { return maxLevel_; }
  int Bins() const { return bins_; }
  int ScaleBandHeight() const { return bandHeight_; }
  bool Monochrome() const { return monochrome_; }

  // Written by the owner, which then repaints the control.
  uint8_t channel = 4;  // 0 blue, 1 green, 2 red, 3 luminance, 4 the three colour channels
  bool interactive = false;
  bool showCurves = false;
  bool showAll = false;
  bool linear = true;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int LevelX(int level) const;
  int XLevel(int x) const;
  bool MayDrag() const;
  void MarkerLevels(int& low, int& high);
  void Render(QImage& image);
  void DrawCurve(class QPainter& p, int which, int graphBottom, const QColor& colour);
  void DrawMarkers(class QPainter& p, int low, int high, int graphBottom);

  const int bits_;
  const int maxLevel_;
  const int bins_;
  IHistogramGraph* owner_;
  bool monochrome_ = false;
  bool dragLow_ = false;
  bool dragHigh_ = false;
  bool captured_ = false;
  int dragX_ = 0;
  int dragY_ = 0;
  std::vector<float> curves_[4];  // luminance, red, green, blue
  int bandHeight_ = 0;
  // Per-paint scratch, kept with the control.
  std::vector<float> values_;
  std::vector<QPoint> points_;
};
