/*
 * Shows two or four images next to each other at one common zoom and scroll position. The first
 * entry's size is the reference for zoom and scroll ranges, and an image of another size leaves
 * its pane blank. A change of zoom, offset or window size is limited by Clamp, copied to the
 * scroll bars by SyncBars and turned into a part of each source when painting. Entries own their
 * prepared copies but not the source widgets. Views enlist themselves in a shared list, and one of
 * them can be marked as the live view.
 */
#include "app/multi/CompareView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/core/AppContext.h"
#include "app/core/AppHooks.h"
#include "app/core/CaptureSizes.h"
#include "app/core/CommandIds.h"
#include "app/core/DibPreview.h"
#include "app/core/DocumentWindows.h"
#include "app/core/ImageDocument.h"
#include "app/core/MainWindow.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MulDiv.h"
#include "app/core/PackedDib.h"
#include "app/core/Profile.h"
#include "app/core/ToolbarZoomBox.h"
#include "app/core/ZoomTable.h"
#include "app/engine/Trelvo.h"
#include "app/widgets/Cursors.h"
#include "app/widgets/DocumentActivation.h"
#include "platform/graventa/Graventa.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"

namespace {

const QColor kCompareWorkspace(0xAB, 0xAB, 0xAB);

// Used as a stack: new views take the context at the back. The function-local static exists from
// the first call on, whatever the order in which other statics are set up.
std::vector<core::AppContext*>& CompareContexts() {
  static std::vector<core::AppContext*> contexts;
  return contexts;
}

// The zoom ids of the view with the percentage each sets (0: fit, -1: step up, -2: step down).
struct CompareZoomCommand {
  uint32_t id;
  int percent;
};
// Each row holds a plain percentage, which RunCommand passes to SetZoom over 100. Fitting and
// stepping are handled in its switch before this table is searched.
constexpr CompareZoomCommand kCompareZoomCommands[] = {
    {230, 100},   {31179, 100}, {31412, 50},  {31177, 50},  {31411, 33},  {31413, 25},  {31176, 25},
    {31414, 20},  {31385, 20},  {31384, 10},  {31178, 75},  {31180, 150}, {31181, 200}, {31182, 300},
    {31183, 400},
};

}  // namespace

// The pointer is cleared so that a second call cannot free the same buffer again, and so that
// UpdateCache sees that a new copy is due.
void CompareEntry::FreeBuffer() {
  PackedDib::Free(cache);
  cache = nullptr;
}

std::vector<CCompareView*>& CompareViews() {
  static std::vector<CCompareView*> views;
  return views;
}

CCompareView*& LiveCompareView() {
  static CCompareView* live = nullptr;
  return live;
}

bool CompareViewHasLiveSource() { return LiveCompareView() && LiveCompareView()->HasLiveSource(); }

core::AppContext* CompareContext() { return CompareContexts().empty() ? nullptr : CompareContexts().back(); }

void AddCompareContext(core::AppContext* context) {
  if (context) CompareContexts().push_back(context);
}

void RemoveCompareContext(core::AppContext* context) {
  std::vector<core::AppContext*>& contexts = CompareContexts();
  const auto last = std::find(contexts.rbegin(), contexts.rend(), context);
  // The search runs backwards, so the latest registration goes first: from {A, B, A}, removing A
  // leaves {A, B}. The base of a reverse iterator lies one element behind it, hence the step by
  // one before erase.
  if (last != contexts.rend()) contexts.erase(std::next(last).base());
}

CCompareFrame* CompareFrameOf(const QMdiSubWindow* sub) { return sub ? dynamic_cast<CCompareFrame*>(sub->widget()) : nullptr; }

// Panes are numbered left to right, then top to bottom. With a width of 805 and a separator of 4,
// cw is 400: the left pane covers 0 to 399 and the right one 404 to 804, so the odd pixel goes to
// the right. The same holds for the bottom row. QRect corners are inclusive, hence the -1.
QRect ComparePaneRect(int count, QSize client, int s, int index) {
  const int W = client.width(), H = client.height();
  const int cw = (W - s) / 2, ch = (H - s) / 2;
  const bool right = index % 2 == 1;
  const int left = right ? cw + s : 0, r = right ? W : cw;
  int top = 0, bottom = H;
  if (count == 4) {
    if (index < 2) bottom = ch;
    else top = ch + s;
  }
  return QRect(QPoint(left, top), QPoint(r - 1, bottom - 1));
}

// A picture smaller than the pane is centred: 300 pixels in a pane of 400 start 50 from its left
// edge. A larger one fills the pane, and the scroll offset picks the part shown. Each direction is
// decided on its own.
QRect CompareImageRect(const QRect& pane, int zw, int zh) {
  QRect r = pane;
  if (zw < pane.width()) {
    // setLeft keeps the right edge and so changes the width; setWidth has to come after it.
    r.setLeft(pane.left() + (pane.width() - zw) / 2);
    r.setWidth(zw);
  }
  if (zh < pane.height()) {
    r.setTop(pane.top() + (pane.height() - zh) / 2);
    r.setHeight(zh);
  }
  return r;
}

// ---- View ---------------------------------------------------------------------------------------

CCompareView::CCompareView(QWidget* parent) : QAbstractScrollArea(parent), context_(CompareContext()) {
  setObjectName("CCompareView");
  // Answered with 0, as the image views answer it.
  OnMessage(2024, [](ui::MessageEvent&) -> LRESULT { return 0; });
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  // Qt does not clear the background then, so DrawPanes has to cover the whole viewport itself,
  // margins and empty panes included.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    // While syncing_ is set the bars are being adjusted by the view itself, and their interim
    // values must not overwrite the scroll offset.
    if (syncing_ || v == scrollX_) return;
    scrollX_ = v;
    viewport()->update();
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (syncing_ || v == scrollY_) return;
    scrollY_ = v;
    viewport()->update();
  });
  CompareViews().push_back(this);
}

CCompareView::~CCompareView() {
  if (LiveCompareView() == this) LiveCompareView() = nullptr;
  for (CompareEntry& e : entries_) e.FreeBuffer();
  entries_.clear();
  std::erase(CompareViews(), this);
}

// Takes the entries by swapping. The caller's vector comes back with the previous entries, whose
// buffers have been freed.
void CCompareView::SetEntries(std::vector<CompareEntry>& entries) {
  std::vector<CompareEntry> previous;
  previous.swap(entries_);
  entries_.swap(entries);
  entries.swap(previous);
  for (CompareEntry& e : entries) e.FreeBuffer();
  // With no usable first source the reference stays 0 by 0, and ZoomToFit then does nothing.
  refWidth_ = refHeight_ = 0;
  if (!entries_.empty() && entries_[0].source) {
    QWidget* first = entries_[0].source;
    if (IsLive(first)) {
      refWidth_ = GetLiveImageWidth();
      refHeight_ = GetLiveImageHeight();
    } else if (const PackedDib* image = ImageOf(first)) {
      refWidth_ = image->biWidth;
      // A DIB stored top-down has a negative height, so the size is taken without the sign.
      refHeight_ = std::abs(image->biHeight);
    }
  }
  if (HasLiveSource()) LiveCompareView() = this;
  // Mode -4 only shrinks: a small picture keeps the current zoom. The call can therefore return
  // without reaching SetZoom, which is why the scroll bars are updated separately below.
  ZoomToFit(-4);
  UpdateScrollBars();
  viewport()->update();
}

// Clears each pane that shows the widget and frees the copies of all panes. The entries stay in
// place, so a view of four that loses one keeps its layout with a blank pane; with fewer than two
// sources left there is nothing to compare and the window closes.
void CCompareView::RemoveSource(QWidget* view) {
  bool found = false;
  for (CompareEntry& e : entries_)
    if (e.source == view) {
      if (IsLive(view) && LiveCompareView() == this) LiveCompareView() = nullptr;
      e.source = nullptr;
      found = true;
    }
  if (!found) return;
  int left = 0;
  for (CompareEntry& e : entries_) {
    e.FreeBuffer();
    left += e.source != nullptr;
  }
  if (left < 2) CloseFrame();
  else viewport()->update();
}

void CCompareView::CloseFrame() {
  // Several sources may go in a row, but the close is queued once only.
  if (closing_) return;
  closing_ = true;
  // The source is going away under us: the window closes once that is done.
  QWidget* w = parentWidget();
  while (w && !qobject_cast<QMdiSubWindow*>(w)) w = w->parentWidget();
  // The enclosing MDI window is closed when there is one, so that the holder does not stay behind
  // empty; otherwise the top-level window is.
  QWidget* target = w ? w : window();
  QMetaObject::invokeMethod(target, &QWidget::close, Qt::QueuedConnection);
}

void CCompareView::DropCache(QWidget* view) {
  bool any = false;
  for (CompareEntry& e : entries_)
    if (e.source == view && e.cache) {
      e.FreeBuffer();
      any = true;
    }
  // A pane may have been drawn straight from its image without a copy, so it is repainted even
  // when nothing was freed.
  if (any || Shows(view)) viewport()->update();
}

bool CCompareView::Shows(const QWidget* view) const {
  return view && std::any_of(entries_.begin(), entries_.end(), [view](const CompareEntry& e) { return e.source == view; });
}

QWidget* CCompareView::SourceOf(const core::ImageDocument& document) const {
  const core::DocumentWindows* documents = Documents();
  for (const CompareEntry& e : entries_)
    if (e.source && documents && documents->Document(e.source) == &document) return e.source;
  return nullptr;
}

bool CCompareView::HasLiveSource() const {
  return std::any_of(entries_.begin(), entries_.end(), [this](const CompareEntry& e) { return IsLive(e.source); });
}

core::DocumentWindows* CCompareView::Documents() const { return context_ ? context_->Documents() : nullptr; }

// A null source counts as not live, so callers can pass the source of an emptied entry unchecked.
bool CCompareView::IsLive(QWidget* source) const {
  const core::DocumentWindows* documents = source ? Documents() : nullptr;
  return documents && documents->IsLive(source);
}

const PackedDib* CCompareView::ImageOf(QWidget* source) const {
  const core::DocumentWindows* documents = source ? Documents() : nullptr;
  const core::ImageDocument* document = documents ? documents->Document(source) : nullptr;
  return document ? document->Image() : nullptr;
}

int CCompareView::ZoomedWidth() const { return MulDiv(refWidth_, zoomNum_, zoomDen_); }
int CCompareView::ZoomedHeight() const { return MulDiv(refHeight_, zoomNum_, zoomDen_); }

// Tells whether the zoomed pictures need more room than the viewport has. Two panes at a zoomed
// width of 500 with a separator of 4 need 1004 pixels. The mouse handlers use it to allow dragging
// and to choose the cursor.
bool CCompareView::Overflows() const {
  const QSize c = viewport()->size();
  const int zw = ZoomedWidth(), zh = ZoomedHeight();
  const int needH = entries_.size() == 4 ? 2 * zh + separator_ : zh;
  return c.width() < 2 * zw + separator_ || c.height() < needH;
}

// ---- Zoom ---------------------------------------------------------------------------------------

void CCompareView::ZoomToFit(int mode) {
  // Mode -1 fits the width and -2 the height; other modes take the smaller ratio, and -4 also
  // refuses to enlarge. For two panes in a client of 1004 by 600 with a separator of 4, a pane is
  // 500 by 600; a picture of 2000 by 1000 gives ratios of 0.25 and 0.6, so the zoom becomes 25
  // percent. The fraction is cut off, not rounded up, so that the result still fits.
  if (refWidth_ <= 0 || refHeight_ <= 0) return;
  const QSize c = viewport()->size();
  const int aw = (c.width() - separator_) / 2;
  const int ah = entries_.size() == 4 ? (c.height() - separator_) / 2 : c.height();
  const float fx = float(aw) / float(refWidth_), fy = float(ah) / float(refHeight_);
  int p;
  if (mode == -1) p = int(fx * 100);
  else if (mode == -2) p = int(fy * 100);
  else p = int(std::min(fx, fy) * 100);
  if (mode == -4 && p > 100) return;
  // A client too small for any picture leaves the zoom as it is.
  if (p <= 0) return;
  SetZoom(p, 100);
}

void CCompareView::SetZoom(int n, int d) {
  if (n <= 0 || d <= 0) return;
  // Cross-multiplied, so that equal ratios match in any form (1/2 and 50/100), and in 64 bits so
  // that the products cannot overflow.
  if (int64_t(n) * zoomDen_ == int64_t(d) * zoomNum_) return;
  // The point in the middle of the first pane is kept in place. It is worked out in image pixels
  // with the old zoom, so this has to come before the new one is stored. With a pane of 400 and an
  // offset of 100 at 100 percent the middle is pixel 300; at 200 percent that is 600, and the new
  // offset is 600 - 200 = 400.
  const QRect before = entries_.empty() ? QRect() : ImageRect(0);
  const int cx = MulDiv(before.width() / 2 + scrollX_, zoomDen_, zoomNum_);
  const int cy = MulDiv(before.height() / 2 + scrollY_, zoomDen_, zoomNum_);
  zoomNum_ = n;
  zoomDen_ = d;
  // The copies were made for the old zoom; UpdateCache makes new ones at the next painting.
  for (CompareEntry& e : entries_) e.FreeBuffer();
  // Showing or hiding a bar changes the viewport, so the bars are settled before the pane is
  // measured again.
  UpdateScrollBars();
  const QRect after = entries_.empty() ? QRect() : ImageRect(0);
  scrollX_ = std::max(0, MulDiv(cx, zoomNum_, zoomDen_) - after.width() / 2);
  scrollY_ = std::max(0, MulDiv(cy, zoomNum_, zoomDen_) - after.height() / 2);
  Clamp();
  SyncBars();
  if (core::ToolbarZoomBox* box = context_ ? context_->registry.Service<core::ToolbarZoomBox>() : nullptr)
    box->ShowZoom(zoomNum_, zoomDen_);
  ShowStatus();
  viewport()->update();
}

void CCompareView::ApplyZoomPreset(int value) {
  // A value of 0 ends in SetZoom, which ignores it.
  if (value < 0) ZoomToFit(value);
  else SetZoom(value, 100);
}

void CCompareView::SetZoomPercent(double percent) {
  // Written as a negated comparison so that NaN is turned away as well. The upper bound keeps the
  // value times ten within an int.
  if (!(percent > 0) || percent > 1e6) return;
  // Tenths of a percent are kept: 33.3 becomes 333/1000. A value that rounds to 0 is ignored by
  // SetZoom.
  SetZoom(int(std::lround(percent * 10)), 1000);
}

void CCompareView::StepZoom(bool up) {
  // Stepped on copies, because SetZoom still needs the old ratio in the members to find the middle
  // of the pane.
  int32_t n = zoomNum_, d = zoomDen_;
  if (up ? ZoomRatioStepUp(n, d) : ZoomRatioStepDown(n, d)) SetZoom(n, d);
}

// ---- Scrolling ----------------------------------------------------------------------------------

void CCompareView::Clamp() {
  if (entries_.empty()) return;
  const QRect r = ImageRect(0);
  const int zw = ZoomedWidth(), zh = ZoomedHeight();
  // Limits the offset to the last position that still fills the pane: a zoomed width of 990 in a
  // pane of 400 allows 590 at most. A picture that fits gives 0, since ImageRect is then as wide
  // as the picture.
  if (r.width() + scrollX_ > zw) scrollX_ = zw - r.width();
  if (r.height() + scrollY_ > zh) scrollY_ = zh - r.height();
  scrollX_ = std::max(0, scrollX_);
  scrollY_ = std::max(0, scrollY_);
}

void CCompareView::UpdateScrollBars() {
  const int ext = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Adds back what the visible bars take, so the decision rests on the full client size and not on
  // the bars that happen to be shown.
  const int W0 = viewport()->width() + (vBar_ ? ext : 0);
  const int H0 = viewport()->height() + (hBar_ ? ext : 0);
  const int zw = ZoomedWidth(), zh = ZoomedHeight();
  const int four = entries_.size() == 4;
  const int needW = 2 * zw + separator_, needH = four ? 2 * zh + separator_ : zh;
  const bool tooWide = needW > W0, tooHigh = needH > H0;
  bool h = false, v = false;
  // A horizontal bar takes height, which may call for the vertical one too: with a height of 600,
  // a need of 590 and a bar of 16, 606 exceeds 600 and both appear.
  if (tooWide && tooHigh) h = v = true;
  else if (tooWide) h = true, v = needH + ext > H0;
  else if (tooHigh) v = true;
  // Setting values and policies can trigger valueChanged and a resize. The flag makes both
  // handlers return, so this method is not entered again halfway. The scroll offsets are not
  // touched here; SetZoom and resizeEvent follow up with Clamp and SyncBars.
  syncing_ = true;
  if (!h) horizontalScrollBar()->setValue(0);
  if (!v) verticalScrollBar()->setValue(0);
  hBar_ = h;
  vBar_ = v;
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int effW = W0 - (v ? ext : 0), effH = H0 - (h ? ext : 0);
  // One pane's size, at least 1 so that a tiny window gives no zero or negative steps. The range
  // ends where Clamp stops: 990 - 400 = 590.
  const int pageX = std::max(1, (effW - separator_) / 2);
  const int pageY = std::max(1, four ? (effH - separator_) / 2 : effH);
  if (h) {
    horizontalScrollBar()->setRange(0, std::max(0, zw - pageX));
    // The page step is half a pane; the key and wheel handlers double it to get the pane's size
    // back.
    horizontalScrollBar()->setPageStep(std::max(1, pageX / 2));
    horizontalScrollBar()->setSingleStep(std::max(1, pageX / 20));
  }
  if (v) {
    verticalScrollBar()->setRange(0, std::max(0, zh - pageY));
    verticalScrollBar()->setPageStep(std::max(1, pageY / 2));
    verticalScrollBar()->setSingleStep(std::max(1, pageY / 20));
  }
  syncing_ = false;
}

void CCompareView::SyncBars() {
  syncing_ = true;
  if (hBar_) horizontalScrollBar()->setValue(scrollX_);
  if (vBar_) verticalScrollBar()->setValue(scrollY_);
  syncing_ = false;
}

// Positive values move the picture right and down, as a dragging hand does, so they lower the
// offsets. When the limits leave both offsets unchanged, nothing is repainted.
void CCompareView::ScrollBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  const int oldX = scrollX_, oldY = scrollY_;
  // Computed in 64 bits and cut to the int range before narrowing, so large steps cannot overflow.
  scrollX_ = std::max(0, int(std::clamp<int64_t>(int64_t(scrollX_) - dx, INT32_MIN, INT32_MAX)));
  scrollY_ = std::max(0, int(std::clamp<int64_t>(int64_t(scrollY_) - dy, INT32_MIN, INT32_MAX)));
  Clamp();
  if (scrollX_ == oldX && scrollY_ == oldY) return;
  SyncBars();
  viewport()->update();
}

void CCompareView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (syncing_) return;
  UpdateScrollBars();
  Clamp();
  SyncBars();
}

// ---- Painting -----------------------------------------------------------------------------------

QRect CCompareView::SourceRect(const QRect& imageRect, int w, int h, bool oneToOne) const {
  // Finds the part of a w by h source that belongs in imageRect. The scroll offset counts zoomed
  // pixels, so it is scaled back unless oneToOne says that the source already has the zoomed size:
  // at 50 percent, an offset of 100 and a width of 400 become 200 and 800.
  int x = scrollX_, y = scrollY_, sw = imageRect.width(), sh = imageRect.height();
  if (!oneToOne && zoomNum_ != zoomDen_) {
    x = MulDiv(x, zoomDen_, zoomNum_);
    y = MulDiv(y, zoomDen_, zoomNum_);
    sw = MulDiv(sw, zoomDen_, zoomNum_);
    sh = MulDiv(sh, zoomDen_, zoomNum_);
  }
  const int right = std::min(w, x + sw);
  const int bottom = y + sh;
  // Rows are counted from the bottom in the result. With h = 1000, y = 100 and sh = 400, the
  // visible rows 100 to 499 from the top become 500 to 899.
  const int top = h - std::min(h, bottom);
  const int bottomUp = h - y;
  return QRect(QPoint(x, top), QPoint(right - 1, bottomUp - 1));
}

// Returns a new 24-bit copy which the caller owns, or null when the image itself is to be drawn.
// The copy is scaled to zw by zh, or only converted in depth when scaling is ruled out.
PackedDib* MakeCompareCache(const PackedDib* image, int zw, int zh, bool liveView, uint64_t budget) {
  if (!image || zw <= 0 || zh <= 0) return nullptr;
  const bool deep = IsHighBitColorDib(image);
  // The size of the scaled pixels, with 24-bit rows padded to four bytes: a width of 101 needs 303
  // bytes and takes 304.
  const uint64_t bytes = uint64_t((uint64_t(zw) * 24 + 31) / 32 * 4) * uint64_t(zh);
  // No scaled copy is made for the live view, for more than twice the image's width or beyond the
  // budget; a high-bit image is still converted, at its own size.
  if (liveView || int64_t(zw) > 2 * int64_t(image->biWidth) || bytes > budget)
    return deep ? ConvertHighBitDibTo24(image) : nullptr;
  if (zw == image->biWidth && zh == std::abs(image->biHeight)) return nullptr;
  PackedDib* copy = deep ? ConvertHighBitDibTo24(image) : nullptr;
  // Scaling starts from 24-bit pixels only: the converted copy, or an image that already has that
  // depth. Other depths get no copy.
  const PackedDib* from = copy ? copy : image->biBitCount == 24 ? image : nullptr;
  if (!from) return nullptr;
  PackedDib* scaled = PackedDib::Create(zw, zh, 24);
  if (scaled) {
    scaled->biXPelsPerMeter = from->biXPelsPerMeter;
    scaled->biYPelsPerMeter = from->biYPelsPerMeter;
    if (graventa_resizeV1(from, scaled, -1) < 0) {
      PackedDib::Free(scaled);
      scaled = nullptr;
    }
  }
  // Without a scaled copy the pane draws the image scaled as it is.
  PackedDib::Free(copy);
  return scaled;
}

// An existing copy is kept, because SetZoom, DropCache and RemoveSource free it when it no longer
// applies. A null result is not remembered, so the question is asked again at each painting.
void CCompareView::UpdateCache(CompareEntry& e) {
  const PackedDib* image = e.cache ? nullptr : ImageOf(e.source);
  const core::DocumentWindows* documents = image ? Documents() : nullptr;
  if (!documents) return;
  e.cache = MakeCompareCache(image, ZoomedWidth(), ZoomedHeight(), LiveCompareView() == this,
                             documents->DisplayCacheBudget());
}

void CCompareView::DrawPanes(QPainter& p, bool liveOnly) {
  const QSize c = viewport()->size();
  if (entries_.empty() || c.width() <= separator_ || c.height() <= separator_) {
    p.fillRect(viewport()->rect(), kCompareWorkspace);
    return;
  }
  const int W = c.width(), H = c.height();
  const int cw = (W - separator_) / 2, ch = (H - separator_) / 2;
  if (!liveOnly) {
    const QColor face = palette().color(QPalette::Button);
    const QColor border = palette().color(QPalette::Mid);
    // The horizontal separator exists only with four entries; the loop below leaves it out
    // otherwise.
    const QRect seps[] = {QRect(cw, 0, separator_, H), QRect(0, ch, W, separator_)};
    for (int i = 0; i < (entries_.size() == 4 ? 2 : 1); ++i) {
      p.fillRect(seps[i], face);
      p.setPen(border);
      // drawRect with a one-pixel pen reaches one pixel past the given width and height, hence the
      // smaller rectangle.
      p.drawRect(seps[i].adjusted(0, 0, -1, -1));
    }
  }
  const auto fillMargins = [&p](const QRect& pane, const QRect& image) {
    // Only the band around the picture is filled, so the picture's own area is not painted twice
    // and does not flicker.
    QRegion band(pane);
    band -= QRegion(image);
    for (const QRect& r : band) p.fillRect(r, kCompareWorkspace);
  };
  for (size_t i = 0; i < entries_.size(); ++i) {
    CompareEntry& e = entries_[i];
    const QRect pane = Pane(int(i));
    const QRect image = ImageRect(int(i));
    if (!e.source) {
      if (!liveOnly) p.fillRect(pane, kCompareWorkspace);
      continue;
    }
    if (IsLive(e.source)) {
      const int lw = GetLiveImageWidth(), lh = GetLiveImageHeight();
      int sourceKind = 0;
      TrelvoSource* s = Documents()->LiveSource(e.source, sourceKind);
      // Zoom and offsets are based on the first entry's size, so a live picture whose size differs
      // from it cannot be placed and its pane stays blank.
      if (lw != refWidth_ || lh != refHeight_ || !s) {
        p.fillRect(pane, kCompareWorkspace);
        continue;
      }
      fillMargins(pane, image);
      const QRect src = SourceRect(image, lw, lh, false);
      // RECT ends are exclusive while QRect's right and bottom are inclusive, hence the +1.
      const RECT d{image.left(), image.top(), image.right() + 1, image.bottom() + 1};
      const RECT sr{src.left(), src.top(), src.right() + 1, src.bottom() + 1};
      const TrelvoDrawRecord r{&d, &d, &sr, lw, lh, zoomNum_, zoomDen_, 0};
      if (trelvo_draw_gdi(s, &p, &r, nullptr) != 0) p.fillRect(image, Qt::black);
      continue;
    }
    if (liveOnly) continue;
    const core::DocumentWindows* documents = Documents();
    const PackedDib* img = documents && documents->ShowsImage(e.source) ? ImageOf(e.source) : nullptr;
    if (!img || img->biWidth != refWidth_ || std::abs(img->biHeight) != refHeight_) {
      p.fillRect(pane, kCompareWorkspace);
      continue;
    }
    fillMargins(pane, image);
    UpdateCache(e);
    const PackedDib* drawn = e.cache ? e.cache : img;
    // The size decides, not whether there is a copy: one that was only converted in depth still
    // has the image's own size and must be scaled while drawing.
    const bool zoomed = drawn->biWidth == ZoomedWidth() && std::abs(drawn->biHeight) == ZoomedHeight();
    DrawDib(drawn, p, image, SourceRect(image, drawn->biWidth, std::abs(drawn->biHeight), zoomed), kCompareWorkspace);
  }
}

void CCompareView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  DrawPanes(p, false);
}

// Requests painting for the live panes only, so a new frame does not redraw the still pictures.
void CCompareView::RepaintLivePanes() {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (IsLive(entries_[i].source)) viewport()->update(Pane(int(i)));
}

bool CCompareView::event(QEvent* e) { return HandleMessageEvent(e) || QAbstractScrollArea::event(e); }

void CCompareView::ShowStatus() const {
  core::MainWindow* window = context_ ? context_->Window() : nullptr;
  if (!window) return;
  // Shown as a whole percentage: 333/1000 appears as 33. The second text gives the reference size,
  // not the zoomed one.
  window->SetStatusPaneText(152, QString("%1: %2%").arg(LoText("ids_zoom")).arg(MulDiv(zoomNum_, 100, zoomDen_)));
  window->SetStatusPaneText(154, QString("%1 %2 %3").arg(refWidth_).arg(LoText("ids_mul")).arg(refHeight_));
}

// ---- Commands and input -------------------------------------------------------------------------

bool CCompareView::UpdateCommand(uint32_t id, bool& enabled, bool& checked) const {
  // Returns whether the view knows the id; both flags are written even when it does not. The ids
  // accepted here have to match those RunCommand carries out.
  checked = false;
  enabled = true;
  switch (id) {
    case cmd::kZoomBestFit: case cmd::kFitWindowKey: case cmd::kFitWindow: case cmd::kFitHeight:
    case cmd::kFitWidth: case cmd::kZoomIn: case cmd::kZoomOut:
      return true;
    case cmd::kZoomActualSize:
      enabled = zoomNum_ != zoomDen_;
      return true;
    // Dragging is this view's fixed tool, so the command shows as checked and RunCommand accepts
    // it without doing anything.
    case cmd::kToolTrack:
      checked = true;
      return true;
    default:
      break;
  }
  return std::any_of(std::begin(kCompareZoomCommands), std::end(kCompareZoomCommands),
                     [id](const CompareZoomCommand& c) { return c.id == id; });
}

bool CCompareView::RunCommand(uint32_t id) {
  switch (id) {
    case cmd::kZoomBestFit: case cmd::kFitWindowKey: case cmd::kFitWindow:
      ZoomToFit(-3);
      return true;
    case cmd::kFitHeight:
      ZoomToFit(-2);
      return true;
    case cmd::kFitWidth:
      ZoomToFit(-1);
      return true;
    case cmd::kZoomActualSize:
      SetZoom(100, 100);
      return true;
    case cmd::kZoomIn:
      StepZoom(true);
      return true;
    case cmd::kZoomOut:
      StepZoom(false);
      return true;
    case cmd::kToolTrack:
      return true;
    default:
      break;
  }
  for (const CompareZoomCommand& c : kCompareZoomCommands)
    if (c.id == id) {
      SetZoom(c.percent, 100);
      return true;
    }
  // False lets RunCompareRow go on to the frame's own commands.
  return false;
}

void CCompareView::Activated() {
  if (context_) {
    CloseOtherAutoCountDialogs(context_->registry);
    ResetActiveMeasurementPanes(context_->registry, context_->astronomy);
  }
  // The zoom box is a shared service and may still show another window's zoom, so it is set again
  // on activation.
  if (core::ToolbarZoomBox* box = context_ ? context_->registry.Service<core::ToolbarZoomBox>() : nullptr)
    box->ShowZoom(zoomNum_, zoomDen_);
  ShowStatus();
}

void CCompareView::keyPressEvent(QKeyEvent* e) {
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  // The page step is half a pane, so these are whole panes: Page Up and Page Down move by half of
  // one, the arrows by a twentieth.
  const int pageX = horizontalScrollBar()->pageStep() * 2, pageY = verticalScrollBar()->pageStep() * 2;
  switch (e->key()) {
    case Qt::Key_PageUp: case Qt::Key_PageDown:
      if (vBar_) ScrollBy(0, (e->key() == Qt::Key_PageUp ? 1 : -1) * (pageY / 2));
      return;
    case Qt::Key_Up: case Qt::Key_Down:
      if (vBar_) ScrollBy(0, (e->key() == Qt::Key_Up ? 1 : -1) * std::max(1, pageY / 20));
      return;
    case Qt::Key_Left: case Qt::Key_Right:
      if (hBar_) ScrollBy((e->key() == Qt::Key_Left ? 1 : -1) * std::max(1, pageX / 20), 0);
      return;
    case Qt::Key_Home:
      // Meant to overshoot: Clamp stops the move at the left edge, and the opposite value below at
      // the right edge.
      ScrollBy(1048576, 0);
      return;
    case Qt::Key_End:
      ScrollBy(-1048576, 0);
      return;
    case Qt::Key_0:
      ZoomToFit(-3);
      return;
    case Qt::Key_1:
      SetZoom(100, 100);
      return;
    case Qt::Key_2: case Qt::Key_3: case Qt::Key_4: case Qt::Key_5: {
      const int percents[] = {50, 33, 25, 20};
      // Relies on the digit key codes being consecutive: Key_4 gives index 2, which is 25 percent.
      SetZoom(percents[e->key() - Qt::Key_2], 100);
      return;
    }
    case Qt::Key_Asterisk:
      if (keypad) return ZoomToFit(-3);
      break;
    case Qt::Key_Slash:
      if (keypad) return SetZoom(100, 100);
      break;
    case Qt::Key_Plus: case Qt::Key_Equal:
      return StepZoom(true);
    case Qt::Key_Minus:
      return StepZoom(false);
    default:
      break;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

void CCompareView::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta == 0) return QAbstractScrollArea::wheelEvent(e);
  Profile* profile = context_ ? context_->profile : nullptr;
  const int ctrlZoom = profile ? profile->GetInt("Settings", "CtrlZoom", 1) : 1;
  // With CtrlZoom set to 0 the wheel zooms by itself; otherwise it zooms only with Ctrl held and
  // scrolls without it.
  if (ctrlZoom == 0 || (e->modifiers() & Qt::ControlModifier)) {
    StepZoom(delta > 0);
    return e->accept();
  }
  if (!hBar_ && !vBar_) return QAbstractScrollArea::wheelEvent(e);
  const QScrollBar* bar = vBar_ ? verticalScrollBar() : horizontalScrollBar();
  const int page = bar->pageStep() * 2;
  const int lines = QApplication::wheelScrollLines() > 0 ? QApplication::wheelScrollLines() : 3;
  const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // One notch is 120 units: with 3 lines and a bar extent of 16 it moves 48 pixels, and one event
  // moves at most one pane.
  const int d = std::min(page, std::abs(MulDiv(delta, lines, 120)) * arrow);
  // A turn towards the user moves towards the end.
  const int step = delta < 0 ? -d : d;
  // The vertical direction wins when both bars are shown.
  if (vBar_) ScrollBy(0, step);
  else ScrollBy(step, 0);
  e->accept();
}

void CCompareView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !Overflows()) return QAbstractScrollArea::mousePressEvent(e);
  tracking_ = true;
  trackFrom_ = e->position().toPoint();
  viewport()->setCursor(AppCursor(kCursorTrackScroll));
}

void CCompareView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (tracking_) {
    const QPoint d = at - trackFrom_;
    // The start point moves along with the pointer, so each event scrolls only by the distance
    // since the last one.
    trackFrom_ = at;
    ScrollBy(d.x(), d.y());
    return;
  }
  if (Overflows()) viewport()->setCursor(AppCursor(kCursorTrack));
  else viewport()->setCursor(Qt::ArrowCursor);
}

void CCompareView::mouseReleaseEvent(QMouseEvent* e) {
  if (!tracking_) return QAbstractScrollArea::mouseReleaseEvent(e);
  tracking_ = false;
  viewport()->setCursor(Overflows() ? AppCursor(kCursorTrack) : QCursor(Qt::ArrowCursor));
}

void CCompareView::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].source && Pane(int(i)).contains(at)) {
      if (core::DocumentWindows* documents = Documents()) documents->ActivateWindow(entries_[i].source);
      return;
    }
  QAbstractScrollArea::mouseDoubleClickEvent(e);
}

// ---- Frame --------------------------------------------------------------------------------------

CCompareFrame::CCompareFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("CCompareFrame");
  setWindowTitle(LoText("ids_compare"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  view_ = new CCompareView(this);
  box->addWidget(view_);
}

CCompareFrame::~CCompareFrame() {
  // The view is a child widget and is deleted only after this body, so it can still be asked for
  // its context.
  if (core::AppContext* context = view_->Context()) context->PostToMainWindow(msg::kKindNone);
}

bool CCompareFrame::event(QEvent* e) {
  // In its holder the frame follows the holder's activation, as image windows do.
  if (e->type() == QEvent::ParentChange)
    core::FollowDocumentActivation(this, [this](bool active) { OnMdiActivate(active); });
  return QWidget::event(e);
}

bool CCompareFrame::RunCommand(uint32_t id) {
  auto* own = qobject_cast<QMdiSubWindow*>(parentWidget());
  if (id == cmd::kCloseWindow) {
    // Queued, so that the command has returned before the window starts to close. Outside an MDI
    // holder the frame closes itself.
    QMetaObject::invokeMethod(own ? static_cast<QWidget*>(own) : this, &QWidget::close, Qt::QueuedConnection);
    return true;
  }
  if (id == cmd::kCloseAllButThis) {
    if (core::DocumentWindows* documents = view_->Documents()) documents->CloseOtherWindows(this);
    return true;
  }
  return false;
}

void CCompareFrame::OnMdiActivate(bool active) {
  // The view updates the zoom box and status panes before the main window hears of the activation;
  // losing it sends only the message, with 0.
  if (active) view_->Activated();
  if (core::AppContext* context = view_->Context(); context && context->mainWindow)
    ui::Send(context->mainWindow.data(), msg::kKindCompare, active ? 1 : 0, 0);
}
