// The compare window: two or four images of one size side by side at one common zoom and scroll
// position. At most one source is live and drawn by the capture engine; closing a source blanks
// its pane, and the window closes once fewer than two sources remain.
#pragma once

#include "platform/ui/Message.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <vector>

class QMdiSubWindow;
struct PackedDib;

namespace core {
struct AppContext;
class DocumentWindows;
class ImageDocument;
}  // namespace core

// One compared source in pane order: the view of an image or live window (the main window's
// document windows tell what it shows); the cache is a 24-bit copy of the source's image at the
// current zoom, owned by the entry.
struct CompareEntry {
  QWidget* source = nullptr;
  PackedDib* cache = nullptr;
  void FreeBuffer();
};

// Pane `index` of `count` (2 or 4) panes in a client of `client` with separators `separator` wide.
QRect ComparePaneRect(int count, QSize client, int separator, int index);
// The zoomed image (zw x zh) centred in the pane on each axis where it is smaller, else the
// pane's full extent on that axis.
QRect CompareImageRect(const QRect& pane, int zw, int zh);

// The scaled copy a still pane keeps for a zoomed size of zw x zh: a 24-bit copy of a deep
// image (or none) where scaling does not pay (a live compare view, above 200 %, beyond the
// memory budget), none at the image's own size or for images the scaler does not take, else
// the image scaled to zw x zh.
PackedDib* MakeCompareCache(const PackedDib* image, int zw, int zh, bool liveView, uint64_t budget);

// The compare windows work on the document windows of the compare module's context: the last
// registered one that still exists (null before any).
core::AppContext* CompareContext();
void AddCompareContext(core::AppContext* context);
void RemoveCompareContext(core::AppContext* context);

class CCompareView : public QAbstractScrollArea, public ui::MessageTarget {
 public:
  explicit CCompareView(QWidget* parent = nullptr);
  ~CCompareView() override;

  // Takes the caller's entries over (the caller gets the previous, empty list), takes the
  // reference size from the first, fits zooming out only and repaints.
  void SetEntries(std::vector<CompareEntry>& entries);
  // The view goes: its pane blanks and every cache goes; fewer than two sources left close the
  // window.
  void RemoveSource(QWidget* view);
  // The view's image changed: its cached copy goes.
  void DropCache(QWidget* view);
  bool Shows(const QWidget* view) const;
  // The source that shows the document, by the document's address (its window may be half gone
  // already); null when none does.
  QWidget* SourceOf(const core::ImageDocument& document) const;
  bool HasLiveSource() const;

  void ZoomToFit(int mode);
  void SetZoom(int num, int den);
  void ApplyZoomPreset(int value);
  void SetZoomPercent(double percent);
  // Moves the common scroll position by minus the delta (a drag to the right shows more left).
  void ScrollBy(int dx, int dy);
  // The live panes repaint (a new live frame); the still panes keep their pixels.
  void RepaintLivePanes();

  // The view's commands (zoom); false for ids it does not know.
  bool UpdateCommand(uint32_t id, bool& enabled, bool& checked) const;
  bool RunCommand(uint32_t id);
  // The view became the active one.
  void Activated();

  int ZoomNum() const { return zoomNum_; }
  int ZoomDen() const { return zoomDen_; }
  QPoint Scroll() const { return {scrollX_, scrollY_}; }
  QSize Reference() const { return {refWidth_, refHeight_}; }
  const std::vector<CompareEntry>& Entries() const { return entries_; }
  int Separator() const { return separator_; }
  // Whether the images do not fit the client (then a drag scrolls).
  bool Overflows() const;
  // The context the view was made in, and its main window's document windows (null while
  // there is none).
  core::AppContext* Context() const { return context_; }
  core::DocumentWindows* Documents() const;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  int ZoomedWidth() const;
  int ZoomedHeight() const;
  QRect Pane(int index) const { return ComparePaneRect(int(entries_.size()), viewport()->size(), separator_, index); }
  QRect ImageRect(int index) const { return CompareImageRect(Pane(index), ZoomedWidth(), ZoomedHeight()); }
  // The part of an image of w x h behind the image rectangle, in bottom-up rows.
  QRect SourceRect(const QRect& imageRect, int w, int h, bool oneToOne) const;
  bool IsLive(QWidget* source) const;
  // The source's document image; null when it has none.
  const PackedDib* ImageOf(QWidget* source) const;
  void DrawPanes(QPainter& p, bool liveOnly);
  void UpdateCache(CompareEntry& entry);
  void UpdateScrollBars();
  void Clamp();
  void SyncBars();
  void ShowStatus() const;
  void StepZoom(bool up);
  void CloseFrame();

  core::AppContext* context_;
  std::vector<CompareEntry> entries_;
  int refWidth_ = 0, refHeight_ = 0;
  int zoomNum_ = 1, zoomDen_ = 1;
  int scrollX_ = 0, scrollY_ = 0;
  int separator_ = 4;
  bool hBar_ = false, vBar_ = false;
  bool syncing_ = false;
  bool tracking_ = false;
  QPoint trackFrom_;
  bool closing_ = false;
};

// The MDI child that holds a compare view; it tells the main frame when it is active and goes.
class CCompareFrame : public QWidget {
 public:
  explicit CCompareFrame(QWidget* parent = nullptr);
  ~CCompareFrame() override;
  CCompareView* View() const { return view_; }
  // Commands of the frame itself (Close, Close All But This).
  bool RunCommand(uint32_t id);
  void OnMdiActivate(bool active);

 protected:
  bool event(QEvent* e) override;

 private:
  CCompareView* view_;
};

// The open compare views, in creation order, and the one with a live source (or null).
std::vector<CCompareView*>& CompareViews();
CCompareView*& LiveCompareView();
// The live compare view shows a live source.
bool CompareViewHasLiveSource();
// The compare frame shown in the sub-window, or null.
CCompareFrame* CompareFrameOf(const QMdiSubWindow* sub);
