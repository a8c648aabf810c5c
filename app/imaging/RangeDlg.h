// The Range and Binary dialogs: level markers over the image's histograms, with edits, and the
// records through which they ask their commands for previews.
#pragma once

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <cstdint>

#include "app/core/PackedDib.h"

class QLineEdit;
class QPushButton;

struct RangeParams {
  PackedDib* image = nullptr;
  int32_t reserved = 0;
  int32_t low = 0, high = 255;
  int32_t grey = 0;
  uint32_t hist[4][256] = {};  // luminance, red, green, blue
  void (*onChange)(RangeParams*) = nullptr;
  void (*bestFit)(RangeParams*) = nullptr;
  void (*invert)(RangeParams*) = nullptr;
  void (*update)(RangeParams*) = nullptr;
};

struct ThresholdParams {
  PackedDibSlot slot = nullptr;
  int32_t reserved = 0;
  int32_t level = 255;
  int32_t colour = 0;
  uint32_t hist[4][256] = {};
  void (*onChange)(ThresholdParams*) = nullptr;
  void (*bestFit)(ThresholdParams*) = nullptr;
};

using LevelHistogram = uint32_t[256];

// Geometry, axes, curves and markers shared by the two histogram controls.
class CLevelGraph : public QWidget {
 public:
  // 1 one histogram, 4 four; anything else shows nothing and ignores the mouse.
  int mode = 0;

  QRect GraphRect() const;
  double Step() const;
  int XOfLevel(int v) const;
  int LevelOfX(int x) const;
  // The control's picture as last painted (tests read the markers and curves from it).
  QImage Picture();

 protected:
  CLevelGraph(QWidget* parent);
  void paintEvent(QPaintEvent* e) override;
  // The histograms (4 arrays) the control draws: the record's, or none.
  const LevelHistogram* Histograms() const;
  // Draws the markers with a colour-inverting operation, so one drawn twice cancels.
  virtual void DrawMarkers(QPainter& p) = 0;
  void DrawMarker(QPainter& p, int level);
  bool NearLevel(QPoint p, int level) const;

  QFont font_;
  const LevelHistogram* hist_ = nullptr;
};

class CRangeCtrl : public CLevelGraph {
 public:
  explicit CRangeCtrl(QWidget* parent = nullptr);
  void SetParams(RangeParams* params) { params_ = params, hist_ = params ? params->hist : nullptr; }
  void SetEdits(QLineEdit* low, QLineEdit* high) { lowEdit_ = low, highEdit_ = high; }
  // Sets both levels (ordered), repaints, writes the record, runs the callback and the edits.
  void SetLevels(int low, int high, bool notify);
  int Low() const { return low_; }
  int High() const { return high_; }
  int DragMode() const { return drag_; }

 protected:
  void DrawMarkers(QPainter& p) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void WriteEdits();
  // The levels into the record, its callback, then the edits.
  void Publish();

  int low_ = 0, high_ = 255;
  int drag_ = 0;  // 0 none, 1 low, 2 high, 3 band
  int pressX_ = 0, pressLow_ = 0, pressHigh_ = 0;
  QLineEdit* lowEdit_ = nullptr;
  QLineEdit* highEdit_ = nullptr;
  RangeParams* params_ = nullptr;
};

class CThresholdCtrl : public CLevelGraph {
 public:
  explicit CThresholdCtrl(QWidget* parent = nullptr);
  void SetParams(ThresholdParams* params) { params_ = params, hist_ = params ? params->hist : nullptr; }
  void SetEdit(QLineEdit* edit) { edit_ = edit; }
  void SetLevel(int level, bool notify);
  int Level() const { return level_; }

 protected:
  void DrawMarkers(QPainter& p) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int level_ = 255;
  bool drag_ = false;
  QLineEdit* edit_ = nullptr;
  ThresholdParams* params_ = nullptr;
};

class CRangeDlg : public QDialog {
 public:
  explicit CRangeDlg(RangeParams* params, QWidget* parent = nullptr);
  void accept() override;
  CRangeCtrl* Control() const { return ctrl_; }

 private:
  void OnEdit(bool low);

  bool ready_ = false;
  QLineEdit* highEdit_;
  QLineEdit* lowEdit_;
  CRangeCtrl* ctrl_;
  RangeParams* params_;
};

class CThresholdDlg : public QDialog {
 public:
  explicit CThresholdDlg(ThresholdParams* params, QWidget* parent = nullptr);
  void accept() override;
  CThresholdCtrl* Control() const { return ctrl_; }

 private:
  void OnEdit();

  QLineEdit* edit_;
  CThresholdCtrl* ctrl_;
  ThresholdParams* params_;
  bool ready_ = false;
};
