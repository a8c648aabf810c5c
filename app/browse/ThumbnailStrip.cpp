/*
 * Shows the open image windows and the live source as a scrolling grid of cells, and keeps which
 * cells are selected and in what order. The strip service forwards window changes and live frames
 * to the view, which keeps one shared handle per window; painting then looks up the image through
 * the document windows, so a cell holds no copy except the cached thumbnail of a deep image.
 * Cells, selection and band use document coordinates, and the scroll offset is added to mouse
 * points and subtracted when drawing or invalidating. The frame tells the main window when the
 * strip becomes active, and the status pane text is posted after that so that it lands in the new
 * panes.
 */
#include "app/browse/ThumbnailStrip.h"

#include "app/browse/CellScrolling.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "app/browse/CellSelection.h"
#include "app/core/AppContext.h"
#include "app/core/CaptureSizes.h"
#include "app/core/ColorRef.h"
#include "app/core/CommandIds.h"
#include "app/widgets/DocumentActivation.h"
#include "app/core/DocumentWindows.h"
#include "app/core/Dpi.h"
#include "app/core/ImageDocument.h"
#include "app/core/MainWindow.h"
#include "app/core/ThumbnailStrip.h"
#include "app/core/PackedDib.h"
#include "app/core/AppHooks.h"
#include "app/widgets/Styles.h"
#include "app/core/DibPreview.h"
#include "platform/graventa/Graventa.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Both pointers are set by the constructors and reset by the destructors, which is how the service
// and the rest of the program reach the one strip without owning it.
QPointer<CThumbnailFrame> g_stripFrame;
QPointer<CThumbnailView> g_stripView;

// The view's own message: the main frame's strip pane follows the selection.
constexpr uint32_t kStripPaneMessage = 0xC210;

QColor StripBackground() { return FromColorRef(GetStyleFaceColor()); }
QColor StripText() { return FromColorRef(GetStyleTextColor()); }

// Entry access for the shared selection primitives.
struct StripAccess {
  const CThumbnailView* view;
  // The cell follows from the position in the view's list, found by a linear search, so the handle
  // must still be in that list. One that is not would get the cell just past the last entry.
  QRect Cell(const ThumbnailHandle& e) const {
    const auto& all = view->Entries();
    const auto it = std::find(all.begin(), all.end(), e);
    return view->CellRect(int(it - all.begin()));
  }
  bool Selected(const ThumbnailHandle& e) const { return e->Selected(); }
  // Only bit 0 of the flags changes. The order number is written on selecting and left alone on
  // deselecting, which does no harm because sorting looks at selected entries only.
  void Select(const ThumbnailHandle& e, bool on, int order) const {
    e->flags = on ? (e->flags | 1u) : (e->flags & ~1u);
    if (on) e->order = order;
  }
};

}  // namespace

// The cached copy goes with the last handle, not with the removal from the strip, so a command
// that still holds a handle can go on using it.
TThumbnail::~TThumbnail() { PackedDib::Free(thumbnail); }

namespace {

// The image a view's document holds; null for none.
const PackedDib* ViewImage(const core::DocumentWindows* documents, QWidget* view) {
  const core::ImageDocument* d = documents && view ? documents->Document(view) : nullptr;
  return d ? d->Image() : nullptr;
}

}  // namespace

CThumbnailFrame* TheThumbnailFrame() { return g_stripFrame; }
CThumbnailView* TheThumbnailView() { return g_stripView; }

// ---- the view ---------------------------------------------------------------------------------

CThumbnailView::CThumbnailView(core::AppContext& context, QWidget* parent)
    : QAbstractScrollArea(parent), context_(context) {
  // The object name is the number in decimal, "59648".
  setObjectName(QString::number(0xE900));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Qt does not clear the viewport for an opaque widget, so paintEvent has to fill the whole
  // exposed rectangle before it may return.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  grid_.size = ScaleDpi(128);
  grid_.margin = ScaleDpi(4);
  grid_.caption = QFontMetrics(QApplication::font()).height() + ScaleDpi(4);
  g_stripView = this;
  // The live source first, then the open images that hold an image.
  if (const core::DocumentWindows* documents = Documents()) {
    if (QWidget* live = documents->LiveView()) entries_.push_back(std::make_shared<TThumbnail>(live, live));
    // The live view may also be in the list of image views; the IndexOf test keeps it from getting
    // a second cell.
    for (QWidget* v : documents->ImageViews())
      if (v && IndexOf(v) < 0) entries_.push_back(std::make_shared<TThumbnail>(v, v));
  }
  OnMessage(kStripPaneMessage, [this](ui::MessageEvent&) -> LRESULT {
    UpdatePane();
    return 0;
  });
  OnMessage(2024, [](ui::MessageEvent&) -> LRESULT { return 0; });
  UpdateScrollSizes();
}

CThumbnailView::~CThumbnailView() {
  entries_.clear();
  // A QPointer clears itself only in the base class destructor. Resetting it here makes callers
  // see no strip while the rest of the destruction runs; the test leaves a newer view's
  // registration alone.
  if (g_stripView == this) g_stripView = nullptr;
}

bool CThumbnailView::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QAbstractScrollArea::event(e);
}

core::DocumentWindows* CThumbnailView::Documents() const { return context_.Documents(); }

// An entry whose window has closed is never live, since its view pointer reads null.
bool CThumbnailView::IsLive(const TThumbnail& entry) const {
  const core::DocumentWindows* documents = Documents();
  return entry.view && documents && documents->IsLive(entry.view);
}

QPoint CThumbnailView::ScrollOffset() const { return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()); }

int CThumbnailView::IndexOf(const QWidget* view) const {
  // The search compares the key, not the guarded view pointer, because that may already read null
  // when RemoveItem is called for a view being destroyed. The key is only compared here, never
  // dereferenced.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->key == view) return int(i);
  return -1;
}

// For a known view only the cached thumbnail is dropped; the next paint of the cell makes a new
// one through CellImage. An unknown view adds a cell, which changes the scroll ranges, so the
// whole layout is redone.
void CThumbnailView::RefreshItem(QWidget* view) {
  if (!view) return;
  if (const int i = IndexOf(view); i >= 0) {
    TThumbnail& e = *entries_[size_t(i)];
    PackedDib::Free(e.thumbnail);
    e.thumbnail = nullptr;
    const QRect client = CellRect(i).translated(-ScrollOffset());
    if (client.intersects(viewport()->rect())) viewport()->update(client);
    return;
  }
  entries_.push_back(std::make_shared<TThumbnail>(view, view));
  UpdateScrollSizes();
}

void CThumbnailView::RemoveItem(const QWidget* view) {
  const int i = IndexOf(view);
  if (i < 0) return;
  // The later entries move up one cell, so the full repaint in UpdateScrollSizes is needed and not
  // just that of one cell.
  entries_.erase(entries_.begin() + i);
  UpdateScrollSizes();
}

void CThumbnailView::UpdateScrollSizes() {
  // The columns come first because the total size depends on them, and CellRect uses the stored
  // value until the next call. The ranges are what does not fit: a total height of 1000 in a page
  // of 600 gives 0 to 400, and a total smaller than the page gives 0 to 0.
  columns_ = grid_.Columns(viewport()->width());
  const QSize total = grid_.ScrollSize(int(entries_.size()), columns_);
  const QSize page = viewport()->size();
  browse::SetCellScrollSteps(*this, grid_.CellWidth(), grid_.CellHeight());
  horizontalScrollBar()->setRange(0, std::max(0, total.width() - page.width()));
  verticalScrollBar()->setRange(0, std::max(0, total.height() - page.height()));
  viewport()->update();
  UpdatePane();
}

void CThumbnailView::UpdateLiveCells() {
  // Only while the strip is the tab in front and no band is being drawn.
  const core::DocumentWindows* documents = Documents();
  if (banding_ || !documents || !documents->IsOnActiveTab(this)) return;
  const QPoint off = ScrollOffset();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (IsLive(*entries_[i])) viewport()->update(CellRect(int(i)).translated(-off));
}

int CThumbnailView::CountSelected() const {
  return int(std::count_if(entries_.begin(), entries_.end(), [](const ThumbnailHandle& e) { return e->Selected(); }));
}

// The sort is stable, so entries with equal order numbers keep their order in the strip.
std::vector<ThumbnailHandle> CThumbnailView::SelectedBySelectionOrder() const {
  std::vector<ThumbnailHandle> list;
  for (const ThumbnailHandle& e : entries_)
    if (e->Selected()) list.push_back(e);
  std::stable_sort(list.begin(), list.end(), [](const ThumbnailHandle& a, const ThumbnailHandle& b) { return a->order < b->order; });
  return list;
}

// With 2 of 7 entries selected this gives "2/7".
QString CThumbnailView::StatusText() const { return QString("%1/%2").arg(CountSelected()).arg(entries_.size()); }

void CThumbnailView::UpdatePane() const {
  if (core::MainWindow* window = context_.Window()) window->SetStatusPaneText(169, StatusText());
}

void CThumbnailView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollSizes();
}

// Nothing is shifted on the screen; paintEvent reads the new offset and draws the visible cells
// again.
void CThumbnailView::scrollContentsBy(int, int) { viewport()->update(); }

QRect CThumbnailView::DrawnRect(int i) const {
  if (i < 0 || i >= int(entries_.size())) return {};
  const TThumbnail& entry = *entries_[size_t(i)];
  if (!entry.view) return {};
  int w = 0, h = 0;
  // A live entry takes its size from the capture source, a still one from its document's image. A
  // DIB stored top-down has a negative height, so a biHeight of -480 counts as 480.
  if (IsLive(entry)) {
    w = GetLiveImageWidth();
    h = GetLiveImageHeight();
  } else if (const PackedDib* image = ViewImage(Documents(), entry.view)) {
    w = image->biWidth;
    h = std::abs(image->biHeight);
  }
  if (w <= 0 || h <= 0) return {};
  return grid_.Drawn(CellRect(i), w, h);
}

QString CThumbnailView::Caption(int i) const {
  QWidget* v = i >= 0 && i < int(entries_.size()) ? entries_[size_t(i)]->view.data() : nullptr;
  const core::DocumentWindows* documents = Documents();
  if (!v || !documents) return {};
  // A still image shows its file name without the folder, and nothing while it has no path. A live
  // entry shows the word for video with the source name in brackets, but only while there is a
  // live view.
  if (!documents->IsLive(v)) {
    const core::ImageDocument* d = documents->Document(v);
    return !d || d->Path().isEmpty() ? QString() : QFileInfo(d->Path()).fileName();
  }
  if (!documents->LiveView()) return {};
  return QString("%1 [%2]").arg(LoText("ids_video"), documents->LiveSourceName(v));
}

const PackedDib* CThumbnailView::CellImage(TThumbnail& entry, const QRect& drawn) {
  // The document's image is looked up before the cache, so a cached thumbnail is not shown once
  // the document has no image. The result belongs to the document or to the entry, and the caller
  // must not free it.
  const PackedDib* image = ViewImage(Documents(), entry.view);
  if (!image) return nullptr;
  if (entry.thumbnail) return entry.thumbnail;
  if (!IsHighBitColorDib(image)) return image;
  // A deep image is converted and shrunk once; without memory for it the cell draws the image.
  PackedDib* copy = ConvertHighBitDibTo24(image);
  if (!copy) return image;
  ++conversions_;
  // The thumbnail gets the size the image has in the cell, so the rectangle passed in must not be
  // empty; paintEvent tests that first. If the creation or the resize fails nothing is cached, and
  // the next paint tries the conversion again.
  PackedDib* thumb = PackedDib::Create(drawn.width(), drawn.height(), 24);
  if (thumb) {
    thumb->biXPelsPerMeter = copy->biXPelsPerMeter;
    thumb->biYPelsPerMeter = copy->biYPelsPerMeter;
    if (graventa_resizeV1(copy, thumb, -1) != 0) {
      PackedDib::Free(thumb);
      thumb = nullptr;
    }
  }
  // The full-size 24-bit copy serves only as the source of the shrinking and is freed whether or
  // not that worked.
  PackedDib::Free(copy);
  if (!thumb) return image;
  entry.thumbnail = thumb;
  return thumb;
}

void CThumbnailView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QColor background = StripBackground();
  p.fillRect(e->rect(), background);
  core::DocumentWindows* documents = Documents();
  // The background is already filled at this point, so a strip that is not on the active tab shows
  // an empty area.
  if (documents && !documents->IsOnActiveTab(this)) return;
  const QPoint off = ScrollOffset();
  const QRect clip = e->rect();
  p.setFont(QApplication::font());
  const QPalette& pal = QApplication::palette();
  // Entries may go while a live source draws: the loop works on copies of the handles.
  const std::vector<ThumbnailHandle> entries = entries_;
  for (size_t i = 0; i < entries.size(); ++i) {
    TThumbnail& entry = *entries[i];
    const QRect cell = CellRect(int(i)).translated(-off);
    if (!cell.intersects(clip)) continue;
    if (!entry.view) continue;
    const bool live = IsLive(entry);
    if (entry.Selected()) p.fillRect(browse::HotArea(cell, grid_.margin), pal.color(QPalette::Highlight));
    p.setPen(entry.Selected() ? pal.color(QPalette::HighlightedText) : StripText());
    QString caption;
    // DrawnRect and Caption look the index up in the current list and check its range, so an index
    // past a list that became shorter gives an empty result.
    const QRect drawn = DrawnRect(int(i)).translated(-off);
    if (live) {
      // Without an active capture window the cell keeps its background.
      if (!documents->LiveView() || drawn.isEmpty()) continue;
      if (!documents->DrawLiveFrame(entry.view, p, drawn)) p.fillRect(drawn, Qt::black);
      caption = Caption(int(i));
    } else {
      if (drawn.isEmpty()) continue;
      caption = Caption(int(i));
      if (const PackedDib* image = CellImage(entry, drawn.translated(off))) {
        const QRect src(0, 0, image->biWidth, std::abs(image->biHeight));
        DrawDib(image, p, drawn, src);
      }
    }
    if (!caption.isEmpty()) {
      const QRect text = grid_.CaptionRect(cell);
      p.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                 p.fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
    }
  }
  // The band is drawn last so that it lies over the cells.
  if (banding_) browse::DrawBand(p, ClientBandRect());
}

QRect CThumbnailView::ClientBandRect() const {
  // Both corners are kept in document coordinates, so the band stays attached to the cells when
  // the strip scrolls during a drag.
  return browse::ClientBand(anchor_ - ScrollOffset(), current_ - ScrollOffset(), viewport()->size());
}

// The rectangle is widened by one pixel on each side. The pane is updated even when nothing needs
// repainting.
void CThumbnailView::RepaintDocRect(const QRect& r) {
  if (!r.isEmpty()) viewport()->update(r.translated(-ScrollOffset()).adjusted(-1, -1, 1, 1));
  UpdatePane();
}

// The return type is deduced, so this definition has to stand above the methods that call it.
// Callers change the selection through the object and then use its dirty rectangle for the
// repaint.
auto CThumbnailView::Selection() { return browse::MakeCellSelection(entries_, StripAccess{this}, grid_.margin, counter_); }

bool CThumbnailView::ClickSelect(QPoint p, bool ctrl) {
  auto s = Selection();
  const int hit = s.HitTest(p);
  if (hit == 0) return false;
  bool finished = false;
  // A click that hits nothing has changed nothing by now, and the caller may start a band. Only a
  // Ctrl toggle finishes the gesture: a band started after it could select the cell again that was
  // just switched off.
  if (!ctrl) {
    s.DeselectNotAt(p);
    s.SelectAt(p);
  } else if (hit == 1) {
    s.ToggleAt(p);
    finished = true;
  } else {
    s.SelectAt(p);
  }
  RepaintDocRect(s.dirty);
  return finished;
}

void CThumbnailView::BandSelect(bool ctrl) {
  auto s = Selection();
  const QRect band = browse::BandRect(anchor_, current_);
  // Without Ctrl the selection follows the band, so cells it leaves again are deselected. With
  // Ctrl the band only adds, and cells it once covered stay selected.
  if (!ctrl) s.DeselectOutside(band);
  s.SelectInside(band);
  RepaintDocRect(s.dirty);
}

void CThumbnailView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  setFocus();
  const QPoint p = e->position().toPoint() + ScrollOffset();
  if (ClickSelect(p, e->modifiers() & Qt::ControlModifier)) return;
  // Both corners start at the same point, so a release without a move is recognised by a band
  // without area.
  anchor_ = current_ = p;
  banding_ = true;
}

void CThumbnailView::mouseMoveEvent(QMouseEvent* e) {
  if (!banding_) return;
  // The old rectangle must be taken before the corner moves; both the old and the new one are then
  // repainted, or traces of the old outline would stay.
  const QRect oldBand = ClientBandRect();
  current_ = e->position().toPoint() + ScrollOffset();
  BandSelect(e->modifiers() & Qt::ControlModifier);
  viewport()->update(oldBand.adjusted(-1, -1, 2, 2));
  viewport()->update(ClientBandRect().adjusted(-1, -1, 2, 2));
}

void CThumbnailView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() + ScrollOffset();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  if (e->button() == Qt::RightButton) {
    auto s = Selection();
    // A right click adjusts the selection before the menu is built, because the menu's commands
    // apply to it. With a hit value of 1 the selection stays as it is, so the menu can serve
    // several cells.
    if (CountSelected() == 0) {
      ClickSelect(p, ctrl);
    } else if (s.HitTest(p) != 1) {
      s.DeselectNotAt(p);
      s.SelectAt(p);
      RepaintDocRect(s.dirty);
    }
    if (menu_) menu_->close();
    menu_ = BuildContextMenu();
    if (menu_) menu_->popup(e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton || !banding_) return;
  banding_ = false;
  const QRect oldBand = ClientBandRect();
  current_ = p;
  const QRect band = browse::BandRect(anchor_, current_);
  // A band without area is a plain click. Without Ctrl the whole selection is cleared first, so a
  // click on empty space deselects at the release and not at the press; with Ctrl the press has
  // already done the work.
  if (band.width() > 0 && band.height() > 0) {
    BandSelect(ctrl);
  } else if (!ctrl) {
    auto s = Selection();
    s.SetAll(false);
    s.SelectAt(band.topLeft());
    RepaintDocRect(s.dirty);
  }
  viewport()->update(oldBand.adjusted(-1, -1, 2, 2));
}

void CThumbnailView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint() + ScrollOffset();
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The first cell whose hot area holds the point decides, and the search ends there even if its
    // window has closed. No band starts here, so the release that follows a double click is
    // ignored.
    if (!browse::HotArea(CellRect(int(i)), grid_.margin).contains(p)) continue;
    if (core::DocumentWindows* documents = Documents(); documents && entries_[i]->view)
      documents->ActivateWindow(entries_[i]->view);
    return;
  }
}

void CThumbnailView::keyPressEvent(QKeyEvent* e) {
  if (!browse::ScrollCellsByKey(*this, e->key())) QAbstractScrollArea::keyPressEvent(e);
}

void CThumbnailView::wheelEvent(QWheelEvent* e) {
  browse::ScrollCellsByWheel(*this, *e, grid_.CellWidth(), grid_.CellHeight());
  e->accept();
}

void CThumbnailView::SelectAll(bool on) {
  auto s = Selection();
  // New selections are numbered in list order.
  s.SetAll(on);
  if (!s.dirty.isEmpty()) viewport()->update();
  UpdatePane();
}

// ---- the frame --------------------------------------------------------------------------------

CThumbnailFrame::CThumbnailFrame(core::AppContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setWindowTitle(LoText("ids_thumbnail"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  view_ = new CThumbnailView(context, this);
  box->addWidget(view_);
  g_stripFrame = this;
}

CThumbnailFrame::~CThumbnailFrame() {
  // The child view is deleted later, by QWidget's destructor, so for a short time the view can
  // still be reached while the frame is already gone.
  if (g_stripFrame == this) g_stripFrame = nullptr;
  context_.PostToMainWindow(msg::kKindNone);
}

bool CThumbnailFrame::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  // CreateWindow makes the frame without a parent, so activation can be followed only once the
  // frame is put into its container.
  if (e->type() == QEvent::ParentChange)
    core::FollowDocumentActivation(this, [this](bool active) {
      if (active) {
        CloseOtherAutoCountDialogs(context_.registry);
        ResetActiveMeasurementPanes(context_.registry, context_.astronomy);
      }
      // The pane shows once the main frame took the strip's mode.
      if (context_.PostToMainWindow(msg::kKindThumbnails, active ? 1 : 0) && active) ui::Post(view_, kStripPaneMessage);
    });
  return QWidget::event(e);
}

// ---- the service ------------------------------------------------------------------------------

namespace {

class StripService : public core::ThumbnailStrip {
 public:
  explicit StripService(core::AppContext& context) : context_(context) {}
  QWidget* CreateWindow() override {
    core::DocumentWindows* documents = context_.Documents();
    if (!documents) return nullptr;
    // An existing strip is returned as it is, which keeps it to one window.
    if (g_stripFrame) return g_stripFrame;
    auto* frame = new CThumbnailFrame(context_);
    if (!documents->AddWindow(frame, false)) {
      // The frame's destructor also resets the global pointers, so a later call starts afresh.
      delete frame;
      return nullptr;
    }
    context_.PostToMainWindow(msg::kKindThumbnails, 1);
    // The mode's panes come new and empty: the strip's pane is filled after them.
    ui::Post(frame->View(), kStripPaneMessage);
    return frame;
  }
  void RefreshItem(QWidget* view) override {
    // Only image windows have cells.
    const core::DocumentWindows* documents = context_.Documents();
    if (CThumbnailView* strip = g_stripView; strip && documents && documents->Document(view)) strip->RefreshItem(view);
  }
  void RemoveItem(QWidget* view) override {
    // Unlike RefreshItem this does not ask for the view's document, as the view may be on its way
    // out; an unknown view is ignored.
    if (CThumbnailView* strip = g_stripView) strip->RemoveItem(view);
  }
  void LiveFrameDrawn() override {
    if (CThumbnailView* strip = g_stripView) strip->UpdateLiveCells();
  }

 private:
  core::AppContext& context_;
};

}  // namespace

void RegisterThumbnailStripCommands(core::ModuleRegistry& registry);

void RegisterThumbnailStrip(core::AppContext& context) {
  // The service keeps a reference to the context, so the context must outlive it.
  context.registry.Provide<core::ThumbnailStrip>(std::make_shared<StripService>(context));
  RegisterThumbnailStripCommands(context.registry);
}
