// The thumbnail strip: one window showing every open image window and the live source as a grid
// of thumbnails with captions, selected by click, Ctrl+click and band, whose context menu applies
// the strip's commands to the selection. At most one exists.
#pragma once

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/browse/ThumbnailStripGeometry.h"
#include "app/core/ModuleRegistry.h"
#include "platform/ui/Message.h"

class QMenu;
struct PackedDib;

namespace core {
struct AppContext;
class DocumentWindows;
}  // namespace core

// One cell of the strip. Commands keep copies of the handles, so an entry outlives a window that
// closes while they run (its view pointer then reads null).
struct TThumbnail {
  TThumbnail(QWidget* v, const QWidget* k) : view(v), key(k) {}
  ~TThumbnail();
  TThumbnail(const TThumbnail&) = delete;
  TThumbnail& operator=(const TThumbnail&) = delete;
  bool Selected() const { return flags & 1u; }

  QPointer<QWidget> view;           // the image window's view
  const QWidget* key;               // the view it was made for, also once that is gone
  PackedDib* thumbnail = nullptr;   // 24-bit copy of a deep image, owned
  uint32_t flags = 0;               // bit 0 selected
  int32_t order = 0;                // selection counter when last selected
};
using ThumbnailHandle = std::shared_ptr<TThumbnail>;

class CThumbnailView : public QAbstractScrollArea, public ui::MessageTarget {
 public:
  explicit CThumbnailView(core::AppContext& context, QWidget* parent = nullptr);
  ~CThumbnailView() override;

  // Adds the view's entry at the end, or drops its cached thumbnail and repaints its cell.
  void RefreshItem(QWidget* view);
  // Drops the entry of a view (also one that is being destroyed).
  void RemoveItem(const QWidget* view);
  void UpdateScrollSizes();
  // Repaints the live cells (the live view drew a new frame).
  void UpdateLiveCells();

  const std::vector<ThumbnailHandle>& Entries() const { return entries_; }
  int CountSelected() const;
  // Copies of the selected handles, by selection order.
  std::vector<ThumbnailHandle> SelectedBySelectionOrder() const;
  const strip::Geometry& Grid() const { return grid_; }
  int Columns() const { return columns_; }
  QRect CellRect(int i) const { return grid_.Cell(i, columns_); }
  QPoint ScrollOffset() const;
  // The rectangle the entry's image is drawn into (document coordinates); empty when none.
  QRect DrawnRect(int i) const;
  // The caption under entry i (empty: none).
  QString Caption(int i) const;
  // Number of times a deep image was converted for a cached thumbnail.
  int Conversions() const { return conversions_; }
  bool Banding() const { return banding_; }
  // "%u/%u": selected, entries.
  QString StatusText() const;

  // The strip's commands: the enable rule (false: not one of them) and the action.
  bool UpdateCommand(uint32_t id, core::CommandState& state) const;
  bool RunCommand(uint32_t id);
  // The context menu of the edition, states applied; the last one shown (tests pick from it).
  QMenu* BuildContextMenu();
  QMenu* LastContextMenu() const { return menu_; }
  void SelectAll(bool on);
  // The main window's document windows; null while there is no main window.
  core::DocumentWindows* Documents() const;
  // Live entries show the capture source.
  bool IsLive(const TThumbnail& entry) const;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  auto Selection();
  int IndexOf(const QWidget* view) const;
  void RepaintDocRect(const QRect& r);
  void UpdatePane() const;
  // Click selection: true when the gesture is finished.
  bool ClickSelect(QPoint p, bool ctrl);
  void BandSelect(bool ctrl);
  QRect ClientBandRect() const;
  // The image a still cell draws (the cached thumbnail made when needed), or null.
  const PackedDib* CellImage(TThumbnail& entry, const QRect& drawn);

  core::AppContext& context_;
  strip::Geometry grid_;
  int columns_ = 1;
  int counter_ = 0;
  int conversions_ = 0;
  QPoint anchor_, current_;
  bool banding_ = false;
  std::vector<ThumbnailHandle> entries_;
  QPointer<QMenu> menu_;
};

class CThumbnailFrame : public QWidget, public ui::MessageTarget {
 public:
  explicit CThumbnailFrame(core::AppContext& context, QWidget* parent = nullptr);
  ~CThumbnailFrame() override;
  CThumbnailView* View() const { return view_; }

 protected:
  bool event(QEvent* e) override;

 private:
  core::AppContext& context_;
  CThumbnailView* view_;
};

// The strip's window and view; null while there is none.
CThumbnailFrame* TheThumbnailFrame();
CThumbnailView* TheThumbnailView();

// The strip service (core::ThumbnailStrip) and the strip's command rows, asked while the strip
// is the active window; the strip works on the context's document windows.
void RegisterThumbnailStrip(core::AppContext& context);
