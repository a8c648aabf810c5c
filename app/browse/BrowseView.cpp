/*
 * Shows the shared BrowseModule's item list as a scrolling grid and turns mouse, keyboard, menu
 * and drag input into selection changes and file commands. A posted folder message fills the list
 * through OnFolderMessage and RefreshFolder, LayoutItems gives the items their cells and sets the
 * scroll ranges, and paintEvent draws from those cells. The refresh, the periodic re-check and the
 * delete change the list under the module's list lock and then pass that lock to Resume with the
 * first visible item. Cells and band points are in view coordinates, so mouse positions gain
 * ScrollOffset and painted rectangles lose it. Keys and menu entries meet in RunCommand, which
 * asks UpdateCommand first.
 */
#include "app/browse/BrowseView.h"

#include "app/browse/CellScrolling.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/browse/BrowseModule.h"
#include "app/browse/BrowseShellOps.h"
#include "app/browse/CellSelection.h"
#include "app/browse/ThumbnailCache.h"
#include "app/core/AppContext.h"
#include "app/core/BrowseFileTasks.h"
#include "app/core/CommandIds.h"
#include "app/core/CompositeSource.h"
#include "app/core/DocumentWindows.h"
#include "app/core/FolderSelection.h"
#include "app/core/MainWindow.h"
#include "app/core/PackedDib.h"
#include "app/widgets/FileManagerLauncher.h"
#include "app/widgets/Resources.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// The main window the browser sits in; null while it sits in none.
QWidget* MainWindowOf(const QWidget* w) {
  // window() returns the widget itself when it has no parent, so only the cast tells whether the
  // top-level window really is the main window.
  QWidget* top = w ? w->window() : nullptr;
  return dynamic_cast<core::MainWindow*>(top) ? top : nullptr;
}

// The main window opens the file in an image window.
void PostOpenFile(const QWidget* view, const QString& path) {
  // Without a main window the request is dropped silently. The path travels boxed with the
  // message, so it does not depend on the list item still existing when the message is handled.
  if (QWidget* main = MainWindowOf(view)) ui::Post(main, msg::kOpenFile, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
}

constexpr int kRecheckTimer = 1, kCacheTimer = 2;
// In milliseconds: 300000 is one cache visit every five minutes.
constexpr int kCacheVisitMs = 300000;

// A drop waiting for the drag to end: the folder at drop time and the files.
struct DeferredDrop {
  // Both fields are copied at the drop, because the drag's data ends with the event and the
  // browser may show another folder by the time the message is handled.
  QString folder;
  QStringList files;
};

// The browsers that exist, oldest first. Never destroyed: a browser may outlive the statics.
std::vector<CBrowseView*>& LiveBrowsers() {
  static auto* views = new std::vector<CBrowseView*>;
  return *views;
}

}  // namespace

// Sets up the widget, registers with the module, installs the message handlers and starts the
// timers. The handlers must be in place before the final Post, which brings in the first folder.
// Until that arrives the view shows whatever the module's list holds.
CBrowseView::CBrowseView(core::AppContext& context, QWidget* parent) : QAbstractScrollArea(parent), context_(context) {
  // The name is the decimal text of the number, "59648", not its hexadecimal form.
  setObjectName(QString::number(0xE900));
  setFrameShape(QFrame::NoFrame);
  setAcceptDrops(true);
  // The viewport covers the scroll area, so it is the widget under the pointer in a drag and has
  // to accept drops as well.
  viewport()->setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background before painting, so paintEvent has to fill the whole
  // exposed rectangle itself, which it does first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  LiveBrowsers().push_back(this);
  M().SetView(this);
  OnMessage(kChangeCurrentFolder, [this](ui::MessageEvent&) -> LRESULT {
    OnFolderMessage();
    return 0;
  });
  OnMessage(browse::BrowseModule::kThumbnailsDone, [this](ui::MessageEvent&) -> LRESULT {
    OnThumbnailsDone();
    return 0;
  });
  OnMessage(browse::BrowseModule::kCellReady, [this](ui::MessageEvent& m) -> LRESULT {
    const auto& items = M().Items();
    // The message carries a list index that may be out of date when it arrives, since the list can
    // shrink in between; an index past the end is ignored.
    if (m.wParam < items.size()) {
      viewport()->update(items[m.wParam]->Cell(LargeMode()).translated(-ScrollOffset()));
      if (items[m.wParam]->Selected()) UpdatePanes();
    }
    return 0;
  });
  OnMessage(kDeferredDrop, [this](ui::MessageEvent& m) -> LRESULT {
    const DeferredDrop* drop = m.Data<DeferredDrop>();
    if (!drop) return 0;
    // lParam holds the FileOp value: 4 makes shortcuts, 2 moves and 1 copies.
    if (m.lParam == int(browse::FileOp::Link)) browse::CreateShortcuts(drop->files, drop->folder, parentWidget());
    else browse::CopyOrMoveFiles(drop->files, drop->folder, m.lParam == int(browse::FileOp::Move), parentWidget());
    return 0;
  });
  // Only a starting value: LayoutItems adapts the period to the length of the list.
  timer1_.setInterval(2000);
  connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer1(); });
  timer2_.setInterval(kCacheVisitMs);
  connect(&timer2_, &QTimer::timeout, this, [this] { FireTimer(kCacheTimer); });
  timer1_.start();
  timer2_.start();
  ready_ = true;
  // The first folder arrives once the window is shown.
  ui::Post(this, kChangeCurrentFolder);
}

CBrowseView::~CBrowseView() {
  // The view leaves the list of browsers first, so Active can no longer return it during the rest
  // of the teardown.
  std::erase(LiveBrowsers(), this);
  {
    // The list is emptied and the done flag reset under one hold of the lock. The inner block
    // releases the lock before the module loses its view.
    auto held = M().AcquireList();
    M().Clear();
    M().thumbsDone.store(0);
  }
  M().SetView(nullptr);
  M().folder.clear();
}

// Compares the active document window with the direct parent of each browser, so a browser placed
// deeper inside its document window would not be found.
CBrowseView* CBrowseView::Active() {
  for (CBrowseView* view : LiveBrowsers()) {
    const core::DocumentWindows* documents = view->context_.Documents();
    QWidget* holder = view->parentWidget();
    if (holder && documents && documents->ActiveWindow() == holder) return view;
  }
  return nullptr;
}

browse::BrowseModule& CBrowseView::M() const { return browse::BrowseModule::Instance(); }
bool CBrowseView::LargeMode() const { return M().largeMode != 0; }
int CBrowseView::CellWidth() const { return LargeMode() ? M().layout.LargeCellWidth() : M().layout.SmallCellWidth(); }
int CBrowseView::CellHeight() const { return LargeMode() ? M().layout.LargeCellHeight() : M().layout.SmallCellHeight(); }
int CBrowseView::Margin() const { return LargeMode() ? M().layout.largeMargin : M().layout.smallMargin; }
QString CBrowseView::Folder() const { return M().folder; }
QPoint CBrowseView::ScrollOffset() const { return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()); }

bool CBrowseView::event(QEvent* e) {
  // Posted messages arrive as events and are taken here, before the key handling and the base
  // class see them.
  if (HandleMessageEvent(e)) return true;
  if (e->type() == QEvent::ShortcutOverride) {
    // The view's own keys win over the main window's shortcuts while it has the focus.
    auto* k = static_cast<QKeyEvent*>(e);
    // Other bits, such as the keypad flag, are masked out so that the exact comparisons below
    // hold. Ctrl+Shift+A therefore does not count as Ctrl+A and is left to the main window's
    // shortcuts.
    const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const bool ctrl = mods == Qt::ControlModifier;
    switch (k->key()) {
      case Qt::Key_Delete:
      case Qt::Key_F5:
      case Qt::Key_Home:
      case Qt::Key_End:
        e->accept();
        return true;
      case Qt::Key_A:
      case Qt::Key_D:
      case Qt::Key_X:
      case Qt::Key_C:
      case Qt::Key_V:
        if (ctrl || (k->key() == Qt::Key_C && mods == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
          e->accept();
          return true;
        }
        break;
      default: break;
    }
  }
  return QAbstractScrollArea::event(e);
}

// Without the selection service or a selected folder the module's folder is cleared, and
// RefreshFolder then empties the view.
void CBrowseView::OnFolderMessage() {
  QString f;
  const core::FolderSelection* folders = context_.registry.Service<core::FolderSelection>();
  if (folders && folders->SelectedFolder(f)) M().folder = f;
  else M().folder.clear();
  RefreshFolder();
}

// Tells the module which item is at the top of the window, so that work can go on from there. With
// a scroll value of 430, rows of 140 and 5 columns, the first visible item is 430 / 140 * 5 = 15.
// The column count is 0 for an empty list, hence the lower bound of 1. The caller must already
// hold the list lock.
void CBrowseView::Resume(std::unique_lock<std::recursive_mutex>& held) {
  const int ch = CellHeight();
  M().Resume(held, ch > 0 ? (verticalScrollBar()->value() / ch) * std::max(1, columns_) : 0);
}

void CBrowseView::RefreshFolder() {
  auto held = M().AcquireList();
  if (!M().folder.isEmpty()) {
    M().ScanFolder();
    // Keys 0 and 1 (name and type) can be sorted right after the scan. Keys from 2 on (size, width
    // and height) wait for OnThumbnailsDone.
    if (M().sortBy < 2) M().Sort();
    LayoutItems();
    Resume(held);
    ready_ = true;
  } else {
    M().Clear();
    LayoutItems();
    // With no folder there is nothing to resume. A done flag of 0 also keeps the sort commands
    // disabled and the re-check idle.
    M().thumbsDone.store(0);
  }
}

void CBrowseView::OnThumbnailsDone() {
  if (!ready_) return;
  // The sort runs only for the keys that RefreshFolder put off, and the grid is laid out again
  // only when Sort reports true.
  if (M().sortBy >= 2 && M().Sort()) LayoutItems();
  UpdatePanes();
}

// Compares the listed items with their files once the thumbnails are done. For each item, a
// Recheck result of 1 removes it, 2 asks for a repaint, and other results leave it alone.
void CBrowseView::OnTimer1() {
  if (!ready_ || M().thumbsDone.load() != 1) return;
  QElapsedTimer took;
  took.start();
  auto held = M().AcquireList();
  bool removed = false, changed = false;
  auto& items = M().Items();
  for (auto& item : items) {
    const int r = M().Recheck(*item);
    if (r == 1) {
      // Only the pointer is emptied here, because erasing inside the loop would invalidate its
      // iterators. The empty entries are removed in one pass afterwards, before anything else
      // walks the list.
      item.reset();
      removed = true;
    } else if (r == 2) {
      changed = true;
    }
  }
  std::erase_if(items, [](const auto& p) { return !p; });
  // The search for new files is skipped when the re-check alone took two seconds or more, which
  // limits how long one tick blocks the window. It stands before the test of removed, so a removal
  // does not suppress it.
  if ((took.elapsed() < 2000 && M().AddNewFiles(M().folder)) || removed) {
    LayoutItems();
    // The re-check does not sort, so the flag lets Sort run again even when the user picks the key
    // that is already set.
    listOutOfOrder_ = true;
  } else if (changed) {
    viewport()->update();
  }
  Resume(held);
}

int CBrowseView::TimerPeriod(int id) const { return id == kRecheckTimer ? timer1_.interval() : timer2_.interval(); }

void CBrowseView::FireTimer(int id) {
  if (id == kRecheckTimer) OnTimer1();
  else browse::CacheGarbageVisit(M());
}

// Computes columns and rows, writes the cells of the current icon mode only, and sets the scroll
// ranges. It must run after any change to the list, the icon mode or the window size, since
// painting and hit tests use the stored cells.
void CBrowseView::LayoutItems() {
  auto& items = M().Items();
  const int n = int(items.size());
  // Longer lists are re-checked less often: 0 items give 2000 ms, 1500 items give 3000 ms, and
  // from 2000 items on it stays at 4000 ms.
  const int period = std::min(4000, (n / 1000 + 2) * 1000);
  // Setting the interval of a running QTimer restarts it, so an unchanged period is left alone;
  // otherwise frequent layouts, as during a resize, would keep putting off the re-check.
  if (period != timer1_.interval()) timer1_.setInterval(period);
  const int cw = CellWidth(), ch = CellHeight();
  if (n == 0) {
    columns_ = rows_ = 0;
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    viewport()->update();
    UpdatePanes();
    return;
  }
  const int sbw = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The width of a visible scroll bar is added back, so the result does not depend on whether the
  // bar happens to be shown now.
  const int W = viewport()->width() + (verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0);
  const int H = viewport()->height() + (horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0);
  columns_ = std::max(1, W / cw);
  rows_ = n / columns_ + (n % columns_ ? 1 : 0);
  // When the rows do not fit, the vertical bar takes its width and the grid is counted again. With
  // W = 760, cells of 150 and 23 items there are 5 columns and 5 rows; a bar of 17 leaves 743, so
  // 4 columns and 6 rows.
  if (rows_ * ch > H) {
    columns_ = std::max(1, (W - sbw) / cw);
    rows_ = n / columns_ + (n % columns_ ? 1 : 0);
  }
  const bool large = LargeMode();
  for (int k = 0; k < n; ++k) {
    const QRect cell((k % columns_) * cw, (k / columns_) * ch, cw, ch);
    (large ? items[size_t(k)]->largeCell : items[size_t(k)]->smallCell) = cell;
  }
  const QSize page = viewport()->size();
  browse::SetCellScrollSteps(*this, cw, ch);
  horizontalScrollBar()->setRange(0, std::max(0, columns_ * cw - page.width()));
  verticalScrollBar()->setRange(0, std::max(0, rows_ * ch - page.height()));
  viewport()->update();
  UpdatePanes();
}

void CBrowseView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  LayoutItems();
}

void CBrowseView::scrollContentsBy(int, int) {
  viewport()->update();
  // The loading order needs steering only while thumbnails are still missing.
  if (M().thumbsDone.load() != 0) return;
  const int ch = CellHeight();
  const int f = std::max(0, columns_ * (ch > 0 ? verticalScrollBar()->value() / ch : 0));
  // Small scroll steps within one row keep the same first item and do not restart the loading.
  if (f != M().firstVisible.load()) {
    M().state.store(browse::BrowseModule::kRestart);
    M().firstVisible.store(f);
    M().Wake();
  }
}

bool CBrowseView::viewportEvent(QEvent* e) { return QAbstractScrollArea::viewportEvent(e); }

// Draws the items whose cells meet the exposed area. The painter is shifted by the scroll offset,
// so cells are used in view coordinates as stored.
void CBrowseView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QPalette& pal = palette();
  p.fillRect(e->rect(), pal.color(QPalette::Base));
  const QPoint off = ScrollOffset();
  const QRect clip = e->rect().translated(off);
  const bool large = LargeMode();
  const browse::BrowseLayout& l = M().layout;
  const int m = Margin();
  p.translate(-off);
  p.setFont(QApplication::font());
  for (const auto& item : M().Items()) {
    const QRect cell = item->Cell(large);
    if (!cell.intersects(clip)) continue;
    QRect text;
    int box = 0;
    if (item->Selected()) {
      p.fillRect(browse::HotArea(cell, m), pal.color(QPalette::Highlight));
      p.setPen(pal.color(QPalette::HighlightedText));
    } else {
      p.setPen(pal.color(QPalette::Text));
    }
    if (large) {
      // QRect's bottom() is the last row inside the rectangle, so the + 1 makes the caption
      // exactly largeCaption pixels high above the margin.
      text = QRect(QPoint(cell.left() + m, cell.bottom() + 1 - l.largeCaption - m), QPoint(cell.right() - m, cell.bottom() - m));
      box = l.largeBox;
    } else {
      text = QRect(QPoint(cell.left() + 2 * m + l.smallBox, cell.top() + m), QPoint(cell.right() - m, cell.bottom() - m));
      box = l.smallBox;
    }
    if (const browse::Thumbnail* t = item->Thumb(large)) {
      // Bottom-up BGR rows: shown flipped into place.
      const QImage rows(t->bits.data(), t->width, t->height, qsizetype(browse::ThumbStride(t->width)), QImage::Format_BGR888);
      // The thumbnail is centred in its box: a width of 80 in a box of 120 starts 20 pixels after
      // the margin.
      p.drawImage(QPoint(cell.left() + m + (box - t->width) / 2, cell.top() + m + (box - t->height) / 2), rows.mirrored(false, true));
    }
    const QString name = p.fontMetrics().elidedText(item->FileName(), Qt::ElideRight, text.width());
    p.drawText(text, (large ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine, name);
  }
  if (banding_) {
    // The band rectangle is already in viewport coordinates, so the scroll shift must be undone
    // before it is drawn.
    p.resetTransform();
    browse::DrawBand(p, ClientBandRect());
  }
}

QRect CBrowseView::ClientBandRect() const {
  return browse::ClientBand(bandAnchor_ - ScrollOffset(), bandEnd_ - ScrollOffset(), viewport()->size());
}

void CBrowseView::RepaintRect(const QRect& viewRect) {
  // repaint draws at once instead of waiting for the event loop. An empty rectangle means no cell
  // changed, but the panes are refreshed either way.
  if (!viewRect.isEmpty()) viewport()->repaint(viewRect.translated(-ScrollOffset()).adjusted(-1, -1, 1, 1));
  UpdatePanes();
}

namespace {
// The shared selection primitives over the browse list.
struct BrowseItemAccess {
  bool large;
  QRect Cell(const std::unique_ptr<browse::BrowseItem>& i) const { return i->Cell(large); }
  bool Selected(const std::unique_ptr<browse::BrowseItem>& i) const { return i->Selected(); }
  void Select(const std::unique_ptr<browse::BrowseItem>& i, bool on, int order) const {
    i->SetSelected(on);
    // The order number is written on selecting only. A deselected item keeps its old number, which
    // does no harm because RunColorComposite reads selected items only.
    if (on) i->selectionSeq = order;
  }
};
}  // namespace

// Takes the icon mode and margin as they are now, so handlers make a new one per event. The return
// type is deduced, so this definition must stay above the functions that use it.
auto CBrowseView::Selection() {
  return browse::MakeCellSelection(M().Items(), BrowseItemAccess{LargeMode()}, Margin(), M().selectionSequence);
}

// Decides between a toggle, a possible drag and a band. A hit of 1 without Ctrl leaves the
// selection untouched, because the press may become a drag of all selected files. A hit of -1
// selects at the point and, like a press with no hit, starts a band.
void CBrowseView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() + ScrollOffset();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (e->button() != Qt::LeftButton) return;
  setFocus();
  auto s = Selection();
  const int r = s.HitTest(p);
  if (r == 1) {
    if (ctrl) {
      s.ToggleAt(p);
      RepaintRect(s.dirty);
    } else {
      dragPending_ = true;
      pressPoint_ = e->position().toPoint();
    }
    return;
  }
  if (r == -1) {
    if (!ctrl) s.DeselectNotAt(p);
    s.SelectAt(p);
    RepaintRect(s.dirty);
  }
  bandAnchor_ = bandEnd_ = p;
  banding_ = true;
  bandCtrl_ = ctrl;
}

void CBrowseView::UpdateBand(const QPoint& p, bool ctrl) {
  // Taken before bandEnd_ changes; otherwise the old band's outline could not be invalidated and
  // would stay on the screen.
  const QRect oldBand = ClientBandRect();
  bandEnd_ = p;
  auto s = Selection();
  const QRect r = browse::BandRect(bandAnchor_, bandEnd_);
  if (!ctrl) s.DeselectOutside(r);
  s.SelectInside(r);
  RepaintRect(s.dirty);
  viewport()->update(oldBand.adjusted(-1, -1, 2, 2));
  viewport()->update(ClientBandRect().adjusted(-1, -1, 2, 2));
}

void CBrowseView::mouseMoveEvent(QMouseEvent* e) {
  if (dragPending_ && (e->buttons() & Qt::LeftButton)) {
    if ((e->position().toPoint() - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
      // Cleared before the drag starts, because StartDrag returns only when the drag is over and
      // the button release may not reach this view.
      dragPending_ = false;
      StartDrag();
    }
    return;
  }
  if (banding_) UpdateBand(e->position().toPoint() + ScrollOffset(), e->modifiers() & Qt::ControlModifier);
}

void CBrowseView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() + ScrollOffset();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (e->button() == Qt::RightButton) {
    ShowContextMenu(p, e->globalPosition().toPoint(), ctrl);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  dragPending_ = false;
  if (!banding_) return;
  // Cleared before RepaintRect, which paints at once and would otherwise draw the finished band
  // again.
  banding_ = false;
  const QRect oldBand = ClientBandRect();
  bandEnd_ = p;
  const QRect r = browse::BandRect(bandAnchor_, bandEnd_);
  auto s = Selection();
  if (r.width() > 0 && r.height() > 0 && bandAnchor_ != bandEnd_) {
    if (!ctrl) s.DeselectOutside(r);
    s.SelectInside(r);
  } else if (!ctrl) {
    // A band without any extent counts as a plain click: everything is deselected and the item
    // under the pointer selected. With Ctrl the press has already done the work.
    s.SetAll(false);
    s.SelectAt(p);
  }
  RepaintRect(s.dirty);
  viewport()->update(oldBand.adjusted(-1, -1, 2, 2));
}

void CBrowseView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Opens a file only when SingleSelected finds one. It passes Source(), while the file operations
  // use Path().
  if (browse::BrowseItem* item = M().SingleSelected()) PostOpenFile(this, item->Source());
}

void CBrowseView::wheelEvent(QWheelEvent* e) {
  browse::ScrollCellsByWheel(*this, *e, CellWidth(), CellHeight());
  e->accept();
}

void CBrowseView::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (browse::ScrollCellsByKey(*this, e->key())) return;
  switch (e->key()) {
    case Qt::Key_Delete:
      if (M().AnySelected()) DeleteSelected(e->modifiers() & Qt::ShiftModifier);
      return;
    case Qt::Key_F5: RunCommand(kRefresh); return;
    default: break;
  }
  if (mods == Qt::ControlModifier) {
    const std::pair<int, uint32_t> keys[] = {{Qt::Key_A, kSelectAll}, {Qt::Key_D, kSelectNone}, {Qt::Key_X, kCut},
                                             {Qt::Key_C, kCopy},      {Qt::Key_V, kPaste}};
    for (auto [k, id] : keys)
      if (e->key() == k) {
        core::CommandState s;
        // These keys bypass the menus, so the enable rule is checked here. A disabled command
        // still uses up the key.
        if (UpdateCommand(id, s) && s.enabled) RunCommand(id);
        return;
      }
  }
  if (mods == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier) && e->key() == Qt::Key_C) {
    RunCommand(kClearCache);
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

// ---- commands ---------------------------------------------------------------------------------

void CBrowseView::UpdatePanes() {
  auto* main = dynamic_cast<core::MainWindow*>(MainWindowOf(this));
  if (!main) return;
  main->SetStatusPaneText(141, M().ItemStatusText());
  main->SetStatusPaneText(142, M().CountPaneText());
  main->SetStatusPaneText(144, M().SizePaneText());
}

// Returns whether the id belongs to this view and fills in its state. Commands without a
// condition, such as refresh, leave the enabled field as the caller's state had it.
bool CBrowseView::UpdateCommand(uint32_t id, core::CommandState& s) const {
  const bool done = M().thumbsDone.load() == 1;
  const int selected = M().CountSelected();
  switch (id) {
    case kOpen:
    case kCut:
    case kCopy:
    case kDelete:
    case kSelectNone: s.enabled = selected > 0; return true;
    case kPaste: {
      const QMimeData* d = QApplication::clipboard()->mimeData();
      s.enabled = !M().folder.isEmpty() && !browse::FilesOfData(d).isEmpty();
      return true;
    }
    case kPasteShortcut: {
      const QMimeData* d = QApplication::clipboard()->mimeData();
      // Shortcuts need the copy mark: 5 & 1 is 1, while the cut mark gives 2 & 1 = 0 and a list
      // without a mark gives 0. A plain paste works without a mark and then copies.
      s.enabled = !M().folder.isEmpty() && (browse::EffectOfData(d) & 1) && !browse::FilesOfData(d).isEmpty();
      return true;
    }
    case kSortName:
    case kSortType:
    case kSortSize:
    case kSortWidth:
    case kSortHeight:
      s.enabled = done;
      s.checked = M().sortBy == int(id - kSortName);
      // The ids are consecutive, so the distance from kSortName is the key: name 0, type 1, size
      // 2, width 3, height 4. Reordering the enum would change what the keys mean.
      return true;
    case kAscending:
    case kDescending:
      s.enabled = done;
      s.checked = M().sortMode == int(id - kAscending);
      return true;
    case kLargeIcons: s.checked = LargeMode(); return true;
    case kSmallIcons: s.checked = !LargeMode(); return true;
    case kRefresh:
    case kSelectAll:
    case kClearCache: return true;
    case kProperties: s.enabled = selected == 1; return true;
    case kStitch:
    // Nothing selected stands for the whole folder, as in TaskSources. Exactly one selected item
    // disables the command, since TaskSources would then return all files.
    case kHdr: s.enabled = selected > 1 || (selected == 0 && M().Items().size() > 1); return true;
    case kEdf: s.enabled = EdfEnabled(); return true;
    case kColorComposite: s.enabled = CompositeEnabled(); return true;
    default: return false;
  }
}

// Does nothing until the thumbnails are done. Choosing the current key again sorts only if the
// re-check has changed the list since.
void CBrowseView::Sort(int key) {
  if (M().thumbsDone.load() != 1) return;
  if (M().sortBy != key || listOutOfOrder_) {
    M().sortBy = key;
    M().Sort();
    LayoutItems();
  }
  listOutOfOrder_ = false;
}

void CBrowseView::SetSortMode(int mode) {
  if (M().thumbsDone.load() != 1 || M().sortMode == mode) return;
  M().sortMode = mode;
  if (M().Sort()) LayoutItems();
}

void CBrowseView::SetLargeMode(bool large) {
  if (LargeMode() == large) return;
  M().largeMode = large ? 1 : 0;
  // The module keeps the mode twice, and both values must change together. The layout that follows
  // is needed because the cells of the new mode may be missing or out of date.
  M().largeModeForThread = large;
  LayoutItems();
}

void CBrowseView::SelectAll(bool on) {
  for (auto& i : M().Items()) {
    i->SetSelected(on);
    // Numbers are handed out in list order, so a composite made after selecting everything takes
    // the files in that order.
    if (on) i->selectionSeq = ++M().selectionSequence;
  }
  viewport()->update();
  UpdatePanes();
}

void CBrowseView::DeleteSelected(bool permanent) {
  QStringList selected;
  for (const auto& i : M().Items())
    if (i->Selected()) selected << i->Path();
  // Declined: nothing changes. Otherwise the files that went leave the list at once; those that
  // stayed keep their selection.
  if (!browse::DeleteFiles(selected, permanent, parentWidget())) {
    bool anyGone = false;
    // exists() is false for a symbolic link whose target is missing, so isSymLink is asked too;
    // otherwise a broken shortcut that is still there would count as deleted.
    for (const QString& p : selected) anyGone |= !QFileInfo(p).exists() && !QFileInfo(p).isSymLink();
    if (!anyGone) return;
  }
  auto held = M().AcquireList();
  if (M().RemoveVanished(true)) LayoutItems();
  Resume(held);
  viewport()->update();
}

void CBrowseView::OpenSelected() {
  for (const auto& i : M().Items())
    if (i->Selected()) PostOpenFile(this, i->Source());
}

// False means that the id is not one of this view's commands. A known but disabled command returns
// true without doing anything, so the caller need not look further.
bool CBrowseView::RunCommand(uint32_t id) {
  core::CommandState s;
  if (!UpdateCommand(id, s)) return false;
  if (!s.enabled) return true;
  QStringList selected;
  for (const auto& i : M().Items())
    if (i->Selected()) selected << i->Path();
  switch (id) {
    case kOpen: OpenSelected(); break;
    case kCut:
    case kCopy:
      QApplication::clipboard()->setMimeData(browse::MakeFileListData(selected, id == kCut ? browse::kEffectMove : browse::kEffectCopyLink));
      break;
    case kPaste: {
      const QMimeData* d = QApplication::clipboard()->mimeData();
      const bool move = browse::EffectOfData(d) == browse::kEffectMove;
      const bool ok = browse::CopyOrMoveFiles(browse::FilesOfData(d), M().folder, move, parentWidget());
      // Moved files cannot be pasted twice.
      if (ok && move) QApplication::clipboard()->clear();
      break;
    }
    case kPasteShortcut: browse::CreateShortcuts(browse::FilesOfData(QApplication::clipboard()->mimeData()), M().folder, parentWidget()); break;
    // Shift is read when the command runs, so holding it while picking the menu entry deletes for
    // good.
    case kDelete: DeleteSelected(QApplication::keyboardModifiers() & Qt::ShiftModifier); break;
    case kSortName:
    case kSortType:
    case kSortSize:
    case kSortWidth:
    case kSortHeight: Sort(int(id - kSortName)); break;
    case kAscending:
    case kDescending: SetSortMode(int(id - kAscending)); break;
    case kLargeIcons:
    case kSmallIcons: SetLargeMode(id == kLargeIcons); break;
    case kRefresh: RefreshFolder(); break;
    case kProperties:
      if (browse::BrowseItem* item = M().SingleSelected(); item && !ShowFileProperties(item->Path()))
        ui::MessageBox(LoText("ids_browsenoprops"), ui::Icon::Information, ui::Buttons::Ok, this);
      break;
    case kSelectNone: SelectAll(false); break;
    case kSelectAll: SelectAll(true); break;
    case kClearCache: browse::ClearThumbnailCache(M().CacheRoot()); break;
    case kStitch:
      if (core::BrowseFileTasks* tasks = Tasks()) tasks->Stitch(TaskSources());
      break;
    case kHdr:
      if (core::BrowseFileTasks* tasks = Tasks()) tasks->Hdr(TaskSources());
      break;
    case kEdf:
      if (core::BrowseFileTasks* tasks = Tasks()) tasks->Edf(TaskSources());
      break;
    case kColorComposite: RunColorComposite(); break;
    default: break;
  }
  return true;
}

QStringList CBrowseView::TaskSources() const {
  // The selected items when more than one is, else every item; in list order.
  const bool selection = M().CountSelected() > 1;
  QStringList sources;
  for (const auto& i : M().Items())
    if (!selection || i->Selected()) sources << i->Source();
  return sources;
}

// Needs at least two 24-bit files, taken from the selection or, with nothing selected, from the
// whole list. One file of another depth disables the command.
bool CBrowseView::EdfEnabled() const {
  const int selected = M().CountSelected();
  if (selected == 1) return false;
  int n = 0;
  for (const auto& i : M().Items()) {
    if (selected > 0 && !i->Selected()) continue;
    if (i->sourceBitCount.load() != 24) return false;
    ++n;
  }
  return n > 1;
}

// All selected files must share one size. Those of up to 8 bits must be marked as gray; deeper
// ones are judged by CheckCompositeSource.
bool CBrowseView::CompositeEnabled() const {
  int w = 0, h = 0;
  if (M().SelectionCommonSize(&w, &h) != 1) return false;
  for (const auto& i : M().Items()) {
    if (!i->Selected()) continue;
    const uint32_t bits = i->sourceBitCount.load();
    if (bits <= 8) {
      if (!(i->kind.load() & browse::kKindGray8)) return false;
      continue;
    }
    // Only a header is built, with no pixels behind it, so the check runs from the size and bit
    // depth without loading the file.
    PackedDib header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = uint16_t(bits);
    if (!CheckCompositeSource(&header)) return false;
  }
  return true;
}

void CBrowseView::RunColorComposite() {
  int w = 0, h = 0;
  if (M().SelectionCommonSize(&w, &h) != 1) return;
  // The files in the order the user selected them give the channel order.
  std::vector<std::pair<int32_t, QString>> chosen;
  for (const auto& i : M().Items())
    if (i->Selected()) chosen.push_back({i->selectionSeq, i->Source()});
  // Selecting C, then A, then B gives rising numbers in that order, so the files go out as C, A, B
  // whatever their places in the list. Equal numbers keep the list order.
  std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList files;
  for (const auto& c : chosen) files << c.second;
  if (core::BrowseFileTasks* tasks = Tasks()) tasks->Composite(files);
}

core::BrowseFileTasks* CBrowseView::Tasks() {
  core::BrowseFileTasks* tasks = context_.registry.Service<core::BrowseFileTasks>();
  if (!tasks) ui::MessageBox(LoText("ids_stripna"), ui::Icon::Information, ui::Buttons::Ok, this);
  return tasks;
}

QMenu* CBrowseView::BuildContextMenu() {
  QMenu* menu = LoadPopupMenu(context_.astronomy ? 469 : 428, this);
  if (!menu) return nullptr;
  // The menu deletes itself when closed. menu_ is a QPointer and becomes null then, so it does not
  // dangle.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A std::function is used so that the lambda can call itself for submenus. It captures by
  // reference and must not outlive this call.
  std::function<void(QMenu*)> apply = [&](QMenu* m) {
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        apply(a->menu());
        continue;
      }
      const uint32_t id = a->data().toUInt();
      core::CommandState s;
      if (!id || !UpdateCommand(id, s)) continue;
      a->setEnabled(s.enabled);
      // The sort, order and icon entries are made checkable even when unchecked, so that reopening
      // the menu shows which one is current. Other entries become checkable only when their state
      // is checked.
      if (s.checked || (id >= kSortName && id <= kSmallIcons)) {
        a->setCheckable(true);
        a->setChecked(s.checked);
      }
    }
  };
  apply(menu);
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { RunCommand(a->data().toUInt()); });
  return menu;
}

void CBrowseView::ShowContextMenu(const QPoint& p, const QPoint& global, bool ctrl) {
  auto s = Selection();
  // A right click outside the selection first moves the selection to the item under the pointer,
  // so the menu acts on what was clicked. Inside the selection nothing changes.
  if (s.HitTest(p) < 1) {
    if (!ctrl) s.DeselectNotAt(p);
    s.SelectAt(p);
    RepaintRect(s.dirty);
  }
  if (menu_) menu_->close();
  menu_ = BuildContextMenu();
  if (menu_) menu_->popup(global);
}

// ---- drag and drop ----------------------------------------------------------------------------

void CBrowseView::StartDrag() {
  QStringList selected;
  for (const auto& i : M().Items())
    if (i->Selected()) selected << i->Path();
  if (selected.isEmpty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(browse::MakeFileListData(selected, browse::kEffectCopyLink));
  dragFromSelf_ = true;
  // exec returns only when the drag has ended, so dragFromSelf_ is set for exactly the time in
  // which this view may see its own drag. The returned action is not used: the receiver of the
  // drop carries out the file operation.
  drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
  dragFromSelf_ = false;
}

Qt::DropAction CBrowseView::DropEffect(const QMimeData* data, Qt::KeyboardModifiers keys, bool fromSelf) const {
  if (M().folder.isEmpty() || browse::FilesOfData(data).isEmpty()) return Qt::IgnoreAction;
  const bool ctrl = keys & Qt::ControlModifier, shift = keys & Qt::ShiftModifier, alt = keys & Qt::AltModifier;
  // Files dropped on their own folder can only become shortcuts.
  if (fromSelf) return alt || (ctrl && shift) ? Qt::LinkAction : Qt::IgnoreAction;
  // Must come before the test for Ctrl alone, which would otherwise turn Ctrl+Shift into a copy.
  if (ctrl && shift) return Qt::LinkAction;
  if (ctrl) return Qt::CopyAction;
  if (alt) return Qt::LinkAction;
  return Qt::MoveAction;
}

// Entering answers as moving does.
void CBrowseView::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void CBrowseView::dragMoveEvent(QDragMoveEvent* e) {
  // The keys are read again on each move, so pressing or releasing Ctrl during the drag changes
  // the offered action.
  const Qt::DropAction a = DropEffect(e->mimeData(), e->modifiers(), dragFromSelf_);
  if (a == Qt::IgnoreAction) {
    e->ignore();
    return;
  }
  e->setDropAction(a);
  e->accept();
}

void CBrowseView::dropEvent(QDropEvent* e) {
  // Worked out anew, since the keys at the moment of the drop decide, not those of the last move.
  const Qt::DropAction a = DropEffect(e->mimeData(), e->modifiers(), dragFromSelf_);
  if (a == Qt::IgnoreAction) {
    e->ignore();
    return;
  }
  const browse::FileOp op = a == Qt::LinkAction ? browse::FileOp::Link : a == Qt::CopyAction ? browse::FileOp::Copy : browse::FileOp::Move;
  e->setDropAction(a);
  e->accept();
  // The file operation runs once the drag has ended.
  ui::Post(this, kDeferredDrop, 0, int(op), std::make_unique<ui::Boxed<DeferredDrop>>(DeferredDrop{M().folder, browse::FilesOfData(e->mimeData())}));
}
