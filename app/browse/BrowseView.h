// The folder browser's window: the browse list as a grid of thumbnail cells in large or small
// icons, following the folders pane's folder, with selection by click, Ctrl+click and band, the
// sort and icon commands, the re-check timer, and the file operations of a small file manager.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <mutex>

#include "app/core/ModuleRegistry.h"
#include "platform/ui/Message.h"

class QMenu;

namespace core {
struct AppContext;
class BrowseFileTasks;
}
namespace browse {
class BrowseModule;
class BrowseItem;
}

class CBrowseView : public QAbstractScrollArea, public ui::MessageTarget {
 public:
  // The view takes its module's services and the edition from the context.
  explicit CBrowseView(core::AppContext& context, QWidget* parent = nullptr);
  ~CBrowseView() override;

  static constexpr uint32_t kChangeCurrentFolder = 0xC100;  // the registered folder-change message
  static constexpr uint32_t kDeferredDrop = 1135;
  // Command ids of the view.
  enum : uint32_t {
    kOpen = 31440, kCut = 57635, kCopy = 57634, kPaste = 57637, kPasteShortcut = 57638, kDelete = 30231,
    kSortName = 31248, kSortType, kSortSize, kSortWidth, kSortHeight, kAscending, kDescending, kLargeIcons,
    kSmallIcons, kRefresh, kProperties = 31243, kSelectNone = 30777, kSelectAll = 30778, kClearCache = 31258,
    kStitch = 30244, kHdr = 30261, kColorComposite = 31409, kEdf = 31078
  };

  // The browser whose window is the main window's current document window, or null: the main
  // menus reach its commands then.
  static CBrowseView* Active();

  QString Folder() const;
  void RefreshFolder();
  void LayoutItems();
  int Columns() const { return columns_; }
  bool Ready() const { return ready_; }

  // Commands: the enable and check rule, and the action.
  bool UpdateCommand(uint32_t id, core::CommandState& state) const;
  bool RunCommand(uint32_t id);
  // The context menu of the edition (428 microscopy, 469 astronomy), states applied.
  QMenu* BuildContextMenu();
  // The menu shown last by a right click (tests pick its entries); null before.
  QMenu* LastContextMenu() const { return menu_; }

  // Timers: 1 re-checks the list, 2 visits the cache. Tests read the period and fire them.
  int TimerPeriod(int id) const;
  void FireTimer(int id);

  // The view's top-left point in view coordinates.
  QPoint ScrollOffset() const;
  bool DragFromSelf() const { return dragFromSelf_; }
  // Drop effect for a drag's data and keys (Qt::IgnoreAction: refused); `fromSelf` for a drag
  // that started in this view.
  Qt::DropAction DropEffect(const class QMimeData* data, Qt::KeyboardModifiers keys, bool fromSelf) const;
  // Deletes the selected files (to the trash, or for good) after the question; the vanished
  // items leave the list at once.
  void DeleteSelected(bool permanent);

 protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  browse::BrowseModule& M() const;
  // The shared selection primitives over the list (app/browse/CellSelection.h).
  auto Selection();
  bool LargeMode() const;
  int CellWidth() const;
  int CellHeight() const;
  int Margin() const;
  void Resume(std::unique_lock<std::recursive_mutex>& held);
  void OnThumbnailsDone();
  void OnTimer1();
  void OnFolderMessage();
  void Sort(int key);
  void SetSortMode(int mode);
  void SetLargeMode(bool large);
  void SelectAll(bool on);
  void OpenSelected();
  void RepaintRect(const QRect& viewRect);
  // Status panes 141, 142 and 144 of the main window.
  void UpdatePanes();
  void UpdateBand(const QPoint& p, bool ctrl);
  QRect ClientBandRect() const;
  void ShowContextMenu(const QPoint& viewPoint, const QPoint& global, bool ctrl);
  void StartDrag();
  // The files a stitch, HDR or focus stacking takes; the rules of their commands.
  QStringList TaskSources() const;
  bool EdfEnabled() const;
  bool CompositeEnabled() const;
  void RunColorComposite();
  // The file tasks' module, or null after saying that it is missing.
  core::BrowseFileTasks* Tasks();

  int columns_ = 0, rows_ = 0;
  QPoint bandAnchor_, bandEnd_, pressPoint_;
  bool banding_ = false, bandCtrl_ = false, dragPending_ = false;
  core::AppContext& context_;
  bool listOutOfOrder_ = false, ready_ = false, dragFromSelf_ = false;
  QTimer timer1_, timer2_;
  QPointer<QMenu> menu_;
};
