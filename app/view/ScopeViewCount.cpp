// Object counting on the view's image: the segmentation run with its undo steps, the split
// drags of object-split mode, and the clicks and cursors of the count windows.
#include <QCursor>

#include <algorithm>

#include "app/core/MulDiv.h"
#include "app/shell/Cursors.h"
#include "app/shell/Dpi.h"
#include "app/core/CaptureSizes.h"
#include "app/view/CountHooks.h"
#include "app/view/CountLink.h"
#include "app/view/ImageCommands.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"

namespace {

ManualCountState* ManualDialog(const CScopeView* v) {
  const CountLink& link = TheCountLink();
  return link.manualDialog ? link.manualDialog(v) : nullptr;
}

bool AutoPicking(const CScopeView* v) {
  const CountLink& link = TheCountLink();
  return link.autoPicking && link.autoPicking(v);
}

bool HasCurrentCategory(const ManualCountState& m) { return m.current >= 0 && m.current < int(m.categories.size()); }

}  // namespace

void CScopeView::BeginObjectCount() {
  if (segmentation_ || !image_) return;
  const CountLink& link = TheCountLink();
  // The image as it was before counting stays in the history.
  EnsureUndoBaseImage(this, image_);
  if (!link.init) return;
  const std::array<int, 4> settings = link.globalSettings ? link.globalSettings() : std::array<int, 4>{};
  segmentation_ = link.init(image_, settings);
  if (!segmentation_) return;
  const int id = NextCountId();
  if (link.splitAdd) link.splitAdd(segmentation_, image_, id, {});
  RecordUndoStep(this, LoText("ids_objcount"), nullptr, kUndoSegmentationStart, id);
}

void CScopeView::EndObjectCount() {
  const CountLink& link = TheCountLink();
  if (segmentation_) {
    if (link.fini) link.fini(segmentation_);
    segmentation_ = 0;
    DropSegmentationSteps(this);
  }
  objectSplit_ = false;
  splitPoints_.clear();
  countObjects_.clear();
  if (link.refreshAutoDialog) link.refreshAutoDialog(this);
  if (!Env().astronomy && link.reloadResultPane) link.reloadResultPane();
}

void CScopeView::RedrawCountState(bool truncate) {
  const CountLink& link = TheCountLink();
  if (truncate) countObjects_.clear();
  DrawCountLabels(this);
  InvalidateCaches();
  viewport()->update();
  if (!Env().astronomy && link.reloadResultPane) link.reloadResultPane();
}

bool CScopeView::CanCountObjects() const {
  if (segmentation_) return true;
  if (ManualDialog(this) || !image_) return false;
  return image_->biBitCount == 24 || IsHighBitColorImage(image_);
}

void CScopeView::SetObjectSplitMode(bool on) {
  objectSplit_ = on;
  splitPoints_.clear();
}

QPoint CScopeView::SplitPoint(QPoint doc) const {
  const QRect ir = GetImageRect();
  const int x = int(int64_t(doc.x() - ir.left()) * zoomDen_ / zoomNum_);
  const int y = int(int64_t(doc.y() - ir.top()) * zoomDen_ / zoomNum_);
  // Rows counted from the bottom, as the segmentation keeps them.
  return QPoint(x, (image_ ? image_->biHeight : 0) - y - 1);
}

bool CScopeView::CountButtonDown(QPoint client, QPoint doc) {
  const CountLink& link = TheCountLink();
  if (AutoPicking(this)) {
    const CountPixel c = GetCountPixelAt(this, client);
    if (c.red >= 0) {
      QPoint pt = client;
      if (ClientToImage(pt) && link.pickColour) link.pickColour(this, pt);
      return true;
    }
  }
  if (ManualCountState* m = ManualDialog(this)) {
    if (m->deleteMode) {
      // At most one mark per category: the first one under the point.
      const QPoint origin = GetImageRect().topLeft() - ScrollPosition();
      for (CountManualCategory& c : m->categories) {
        const int r = MulDiv(std::clamp(c.size, 2, 7), ScreenDpi(), 96);
        const auto hit = std::find_if(c.marks.begin(), c.marks.end(), [&](QPoint mark) {
          const QPoint at = origin + QPoint(MulDiv(mark.x(), zoomNum_, zoomDen_), MulDiv(mark.y(), zoomNum_, zoomDen_));
          const QPoint d = at - client;
          return int64_t(d.x()) * d.x() + int64_t(d.y()) * d.y() <= int64_t(r) * r;
        });
        if (hit != c.marks.end()) c.marks.erase(hit);
      }
      if (link.manualMarksChanged) link.manualMarksChanged(this);
      viewport()->update();
      return true;
    }
    QPoint pt = client;
    bool onImage = false;
    if (IsLiveKind(kind_) && zoomNum_ > 0) {
      // Marks of a live view are live image pixels.
      const QRect ir = GetImageRect();
      const QPoint d = client + ScrollPosition() - ir.topLeft();
      pt = QPoint(int(int64_t(d.x()) * zoomDen_ / zoomNum_), int(int64_t(d.y()) * zoomDen_ / zoomNum_));
      onImage = d.x() >= 0 && d.y() >= 0 && pt.x() < GetLiveImageWidth() && pt.y() < GetLiveImageHeight();
    } else if (!IsLiveKind(kind_)) {
      onImage = ClientToImage(pt);
    }
    if (HasCurrentCategory(*m) && onImage) {
      m->categories[size_t(m->current)].marks.push_back(pt);
      if (link.manualMarksChanged) link.manualMarksChanged(this);
      viewport()->update();
      return true;
    }
  }
  if (objectSplit_) {
    splitPoints_.clear();
    if (image_ && GetImageRect().contains(doc)) splitPoints_.push_back(SplitPoint(doc));
    capture_ = true;
    return true;
  }
  return false;
}

bool CScopeView::CountMouseMove(bool onImage, QPoint client) {
  const CountLink& link = TheCountLink();
  if (!onImage) {
    if (link.showPixelColour) link.showPixelColour(this, nullptr);
    return false;
  }
  if (AutoPicking(this)) {
    viewport()->setCursor(AppCursor(kCursorPipette));
    const CountPixel c = GetCountPixelAt(this, client);
    if (link.showPixelColour) link.showPixelColour(this, &c);
    return true;
  }
  if (const ManualCountState* m = ManualDialog(this); m && (m->deleteMode || HasCurrentCategory(*m))) {
    viewport()->setCursor(AppCursor(m->deleteMode ? kCursorCountDelete : kCursorCountAdd));
    return true;
  }
  return false;
}

void CScopeView::ReapplyCountRoi() {
  if (const auto& apply = TheImageCommandSeams().applyCountRoi) apply(this);
}

void CScopeView::SetSplitCursor() { viewport()->setCursor(AppCursor(kCursorObjectSplit)); }

void CScopeView::AppendSplitPoint(QPoint doc) {
  SetSplitCursor();
  if (!image_) return;
  splitPoints_.push_back(SplitPoint(doc));
  const CountLink& link = TheCountLink();
  if (splitPoints_.size() < 2 || !segmentation_) return;
  if (link.line) link.line(segmentation_, image_, splitPoints_[splitPoints_.size() - 2], splitPoints_.back());
  InvalidateCaches();
  viewport()->update();
}

void CScopeView::EndSplitDrag(bool real) {
  capture_ = false;
  const CountLink& link = TheCountLink();
  if (real && splitPoints_.size() >= 2 && segmentation_ && image_) {
    const int id = NextCountId();
    if (link.splitAdd) link.splitAdd(segmentation_, image_, id, splitPoints_);
    RedrawCountState(false);
    RecordUndoStep(this, LoText("ids_objsplit"), nullptr, kUndoSplitStep, id);
  }
  splitPoints_.clear();
}
