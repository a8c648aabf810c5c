// Object counting on the view's image: the segmentation run with its undo steps, the split
// drags of object-split mode, and the clicks and cursors of the count windows.
#include <QCursor>

#include <algorithm>
#include <new>

#include "app/core/MulDiv.h"
#include "app/shell/Cursors.h"
#include "app/core/Dpi.h"
#include "app/core/CaptureSizes.h"
#include "app/view/CountHooks.h"
#include "app/view/CountHooks.h"
#include "app/view/ImageCommands.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

bool HasCurrentCategory(const ManualCountState& m) { return m.current >= 0 && m.current < int(m.categories.size()); }

}  // namespace

void CScopeView::BeginObjectCount() {
  if (document_.Count() || !document_.Image()) return;
  // The image as it was before counting stays in the history.
  EnsureUndoBaseImage(this, document_.Image());
  core::CountEngine* engine = EnvService<core::CountEngine>();
  if (!engine) return;
  std::unique_ptr<core::CountRun> run;
  try {
    run = engine->Start(document_.Image(), engine->GlobalSettings());
  } catch (const std::bad_alloc&) {
    run.reset();
  }
  // Refused (the library's set-up found too little memory): say so; the image stays as it is.
  if (!run) {
    ui::MessageBox(LoText("ids_countnotstarted"), ui::Icon::Error, ui::Buttons::Ok, this);
    return;
  }
  core::CountRun* started = run.get();
  document_.SetCount(std::move(run));
  const int id = NextCountId();
  started->AddSplit(document_.Image(), id, {});
  RecordUndoStep(this, LoText("ids_objcount"), nullptr, kUndoSegmentationStart, id);
}

void CScopeView::EndObjectCount() {
  if (document_.Count()) {
    document_.SetCount(nullptr);
    DropSegmentationSteps(this);
  }
  objectSplit_ = false;
  splitPoints_.clear();
  countObjects_.clear();
  if (core::CountWindows* windows = modules::Counting()) {
    windows->RefreshAutoDialog(document_);
    if (!Env().astronomy) windows->ReloadResultPane();
  }
}

void CScopeView::RedrawCountState(bool truncate) {
  if (truncate) countObjects_.clear();
  DrawCountLabels(this);
  InvalidateCaches();
  viewport()->update();
  if (core::CountWindows* windows = modules::Counting(); windows && !Env().astronomy) windows->ReloadResultPane();
}

void CScopeView::RecountForLengthUnit() {
  core::CountRun* run = document_.Count();
  if (!run) return;
  const core::CountEngine* engine = EnvService<core::CountEngine>();
  // Labels of selected numbers only carry no unit.
  if ((!engine || engine->LabelSettings()[0] != 2) && document_.Image()) {
    run->OutImage(document_.Image());
    RedrawCountState(true);
    return;
  }
  if (core::CountWindows* windows = modules::Counting(); windows && !Env().astronomy) windows->ReloadResultPane();
}

bool CScopeView::CanCountObjects() const {
  if (document_.Count()) return true;
  if (modules::ManualDialog(this) || !document_.Image()) return false;
  return document_.Image()->biBitCount == 24 || IsHighBitColorImage(document_.Image());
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
  return QPoint(x, (document_.Image() ? document_.Image()->biHeight : 0) - y - 1);
}

bool CScopeView::CountButtonDown(QPoint client, QPoint doc) {
  core::CountWindows* windows = modules::Counting();
  if (modules::AutoPicking(this)) {
    const CountPixel c = GetCountPixelAt(this, client);
    if (c.red >= 0) {
      QPoint pt = client;
      if (ClientToImage(pt)) windows->PickColour(document_, pt);
      return true;
    }
  }
  if (ManualCountState* m = modules::ManualDialog(this)) {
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
      windows->ManualMarksChanged(document_);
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
      windows->ManualMarksChanged(document_);
      viewport()->update();
      return true;
    }
  }
  if (objectSplit_) {
    splitPoints_.clear();
    if (document_.Image() && GetImageRect().contains(doc)) splitPoints_.push_back(SplitPoint(doc));
    capture_ = true;
    return true;
  }
  return false;
}

bool CScopeView::CountMouseMove(bool onImage, QPoint client) {
  core::CountWindows* windows = modules::Counting();
  if (!onImage) {
    if (windows) windows->ShowPixelColour(document_, nullptr);
    return false;
  }
  if (modules::AutoPicking(this)) {
    viewport()->setCursor(AppCursor(kCursorPipette));
    const CountPixel c = GetCountPixelAt(this, client);
    windows->ShowPixelColour(document_, &c);
    return true;
  }
  // The histogram-count dialog reads the pixel under the mouse in its colour model; clicks stay
  // the view's.
  if (windows && windows->HistogramPicking(document_)) {
    const CountPixel c = GetCountPixelAt(this, client);
    windows->ShowPixelColour(document_, &c);
  }
  if (const ManualCountState* m = modules::ManualDialog(this); m && (m->deleteMode || HasCurrentCategory(*m))) {
    viewport()->setCursor(AppCursor(m->deleteMode ? kCursorCountDelete : kCursorCountAdd));
    return true;
  }
  return false;
}

void CScopeView::ReapplyCountRoi() {
  if (core::CountWindows* windows = modules::Counting()) windows->ApplyCountRegion(document_);
}

void CScopeView::SetSplitCursor() { viewport()->setCursor(AppCursor(kCursorObjectSplit)); }

void CScopeView::AppendSplitPoint(QPoint doc) {
  SetSplitCursor();
  if (!document_.Image()) return;
  splitPoints_.push_back(SplitPoint(doc));
  core::CountRun* run = document_.Count();
  if (splitPoints_.size() < 2 || !run) return;
  run->Line(document_.Image(), splitPoints_[splitPoints_.size() - 2], splitPoints_.back());
  InvalidateCaches();
  viewport()->update();
}

void CScopeView::EndSplitDrag(bool real) {
  capture_ = false;
  if (core::CountRun* run = document_.Count(); real && splitPoints_.size() >= 2 && run && document_.Image()) {
    const int id = NextCountId();
    run->AddSplit(document_.Image(), id, splitPoints_);
    RedrawCountState(false);
    RecordUndoStep(this, LoText("ids_objsplit"), nullptr, kUndoSplitStep, id);
  }
  splitPoints_.clear();
}
