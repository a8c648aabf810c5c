// The Curve dialog: four tone curves (master, red, green, blue) shaped by control points or
// freehand in an owner-drawn control, previewed on the image through the record's callbacks.
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/imaging/CurveTrace.h"

struct PackedDib;
class QAbstractButton;
class QCheckBox;
class QPushButton;

struct CurveData {
  PackedDib* image = nullptr;
  int32_t masterOnly = 0;  // grey palette image: only the master curve is edited
  int32_t grid = 1;
  int32_t mode = 0;     // 0 control points, 1 freehand
  int32_t channel = 0;  // 0 master, 1 red, 2 green, 3 blue
  int32_t freehand[4][256];
  std::vector<CurvePoint> points[4];
  int32_t curves[4][256];  // output level per input level
  void (*preview)(CurveData* data) = nullptr;
  void (*apply)(CurveData* data) = nullptr;

  // Two end points per channel, identity tables, mode 0, channel 0, grid on.
  CurveData();
  // The tables of the current mode, master, red, green, blue.
  using Table = int32_t[256];
  const Table* Tables() const { return mode == 1 ? freehand : curves; }
};

class CCurve3Ctrl : public QWidget {
 public:
  explicit CCurve3Ctrl(CurveData* data, QWidget* parent = nullptr);

  // The current channel's table of screen positions into `table`; false when the trace fails.
  bool ComputeCurve(int32_t table[256]) const;
  // Mode 1: true at once. Mode 0: every channel's curve table as output levels; false as soon as
  // one channel fails.
  bool ComputeAllCurves();
  // Runs the record's preview when the curves compute.
  void RunPreview();
  int SelectedPoint() const { return selected_; }
  int PreviewCount() const { return previews_; }
  // Curve units per 96-dpi pixel (1 at 96 dpi).
  double Scale() const;
  // The client position of curve coordinates (x input, y output) in control-point mode.
  QPoint PointToClient(int x, int y) const;

  bool grid = true;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  // Mouse position in curve units (x, and y as the mouse y), clamped to the area the cursor may
  // reach (the client rectangle enlarged by 4 units).
  void ToUnits(QPoint p, int& x, int& my) const;
  // The first point within 4 of x: its index when also within 4 of y (else -1); -2 when none
  // is that close in x.
  int HitTest(int x, int y) const;
  void DeletePoint(int index);
  void FreehandTo(int x, int my);

  CurveData* data_;
  int selected_ = -1;
  int lastX_ = 0, lastY_ = 0;
  bool dragging_ = false;
  bool changed_ = false;
  int previews_ = 0;
};

class CCurve3Dlg : public QDialog {
 public:
  explicit CCurve3Dlg(CurveData* data, QWidget* parent = nullptr);
  void accept() override;

  CCurve3Ctrl* Control() const { return ctrl_; }
  void SetChannel(int channel);
  void SetMode(int mode);
  void Reset();

 private:
  void UpdateButtons();

  CurveData* data_;
  CCurve3Ctrl* ctrl_;
  QAbstractButton* channelButtons_[4];
  QAbstractButton* modeButtons_[2];
};
