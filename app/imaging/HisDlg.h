// The histogram dialog: the 256-level histogram of one channel of an image as a bar graph,
// with the count and share of the level under the mouse or of a dragged level range.
#pragma once

#include <QCursor>
#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <vector>

struct PackedDib;
class QComboBox;
class QLabel;
class CHisDlg;

class CHisGraph : public QWidget {
 public:
  CHisGraph(CHisDlg* owner, QWidget* parent);

  // Counts, maxima and running sums of every channel; 1, 4, 8 and 24-bit images, and 16-bit grey
  // on its top eight bits.
  void ComputeHistogram(const PackedDib* image);
  void SetCursorResource(const QCursor& cursor);

  // Arrays in the order red, green, blue, luminance.
  uint32_t counts[4][256] = {};
  uint32_t sums[4][256] = {};
  uint32_t maxima[4] = {};
  int lastX = 0;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int InnerWidth() const { return width() - 2; }
  int InnerHeight() const { return height() - 2; }
  // Inverts the columns [from, to) of the drag band.
  void ToggleBand(int from, int to);

  CHisDlg* owner_;
  std::vector<bool> inverted_;  // per client column, while a drag is running
};

// The ramp beneath the graph in the colour of the dialog's channel.
class CRefGraph : public QWidget {
 public:
  CRefGraph(CHisDlg* owner, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CHisDlg* owner_;
};

class CHisDlg : public QDialog {
 public:
  CHisDlg(PackedDib* image, QWidget* parent = nullptr);

  // Writes the range, its count and its share into the value texts.
  void ShowRangeStatistics();
  // The hovering readout: level, count and cumulative share.
  void ShowLevelStatistics();
  void ClearStatistics();
  // The graph array of the selected channel.
  int ChannelArray() const { return channel == 0 ? 3 : channel - 1; }

  CHisGraph* Graph() const { return graph_; }
  CRefGraph* Ramp() const { return ramp_; }

  int32_t count = 0;
  int anchorLevel = 0;
  int highLevel = 0;
  int lowLevel = 0;
  int hoverLevel = 0;
  int channel = 0;  // 0 luminosity, 1 red, 2 green, 3 blue
  uint32_t pixelCount = 0;
  double percentage = 0;
  PackedDib* image;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void OnChannelChanged(int index);

  CHisGraph* graph_;
  CRefGraph* ramp_;
  QComboBox* channelBox_;
  QLabel* level_;
  QLabel* countText_;
  QLabel* percentText_;
  QLabel* pixels_;
};

// Opens the histogram dialog of the image modally; changes nothing.
void RunHistogramCommand(PackedDib* image, QWidget* parent);
