// The docked histogram pane's drawing control: one grey or three colour curves over 2^bits
// levels, linear or logarithmic, zoomed and panned on both axes, with a level scale, a
// statistics line and text export. Live camera frames arrive on the camera's thread through a
// queue of three sample blocks; everything else runs on the user-interface thread.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/Message.h"

class CHistogramCtrl : public QWidget, public ui::MessageTarget {
 public:
  static constexpr int kMaxZoom = 10000;
  static constexpr UINT kMsgData = 1127;  // wParam 0: repaint; else the new bits, lParam monochrome
  static constexpr int kNoMouse = INT32_MIN;

  explicit CHistogramCtrl(QWidget* parent = nullptr);
  ~CHistogramCtrl() override;

  // Drops every block and sizes the buffers for the format (bits 0: nothing shown).
  void SetFormat(int bits, bool monochrome, bool queueMode);
  // Still-image counts: copied into the current block (queue mode: into a free block).
  void PushData(const uint32_t* samples);
  // Camera thread: a frame with its format word (bits 0..7 depth, bit 15 monochrome). A frame
  // of another format asks the user-interface thread for that format and is dropped.
  void PushLiveFrame(const uint32_t* samples, uint32_t format);

  void ZoomIn(bool horizontal);
  void ZoomOut(bool horizontal);
  void ResetZoom();
  // Writes "level count" lines (colour: level red green blue), CR LF ended; false when the
  // file cannot be written or there is nothing to export.
  bool ExportTo(const QString& path);
  // The statistics line as it is painted (empty without a current block or counts).
  QString StatisticsText() const;
  // The scale's tick step at the current width and zoom.
  int TickStep() const;
  // Takes the oldest waiting live frame, as a paint does.
  void TakeWaitingData();

  int Bits() const { return bits_; }
  bool Monochrome() const { return mono_; }
  bool QueueMode() const { return queue_; }
  bool HasBlock() const { return current_ != nullptr; }
  int HorizontalZoom() const { return hZoom_; }
  int VerticalZoom() const { return vZoom_; }
  int HorizontalPan() const { return hPan_; }
  int VerticalPan() const { return vPan_; }
  QRect GraphRect() const;
  // Where the levels and counts are plotted: inside the graph's frame with a gap on the left,
  // right and top, so that a flat histogram and counts at the first and last level show apart
  // from the frame. Count 0 stays on the graph's bottom row.
  QRect PlotRect() const;

  bool linear = false;
  bool showStatistics = false;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Block {
    explicit Block(size_t n) : counts(n, 0) {}
    std::vector<uint32_t> counts;  // carries its own size
  };
  int Levels() const { return bits_ ? 1 << bits_ : 0; }
  int Channels() const { return mono_ ? 1 : 3; }
  int LevelX(int level, const QRect& g) const;
  void ClampPans();
  void Zoom(bool horizontal, int newZoom);
  void UpdateCursor();
  void DrawCurves(class QPainter& p, const QRect& g, bool& drawn);
  void DrawScale(class QPainter& p, const QRect& g);
  void NotifyPane();

  int bandHeight_ = 0;
  bool mono_ = false;
  bool queue_ = false;
  bool panning_ = false;
  bool tracking_ = false;
  int bits_ = 0;
  std::vector<QPoint> points_;   // per paint, sized with the format
  std::vector<int> levelX_;  // column of each level for levelXKey_ (left, width, zoom, pan, levels)
  std::array<int, 5> levelXKey_{};
  std::unique_ptr<Block> current_;
  std::deque<std::unique_ptr<Block>> free_, ready_;
  mutable std::mutex mutex_;
  uint32_t generation_ = 0;  // counts format changes; a block checked out before one is dropped
  int hZoom_ = 100, vZoom_ = 100;
  int hPan_ = 0, vPan_ = 0;
  int startX_ = 0, startY_ = 0, startHPan_ = 0, startVPan_ = 0;
  int mouseX_ = kNoMouse, mouseY_ = kNoMouse;
};
