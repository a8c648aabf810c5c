// Object counting on the view's image: the segmentation run with its undo steps, the split
// drags of object-split mode. The count windows' clicks, cursors and marks are the counting
// module's view extension.
#include <QCursor>

#include <algorithm>
#include <new>

#include "app/widgets/Cursors.h"
#include "app/view/CountHooks.h"
#include "app/view/ImageCommands.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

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

bool CScopeView::SplitButtonDown(QPoint doc) {
  if (!objectSplit_) return false;
  splitPoints_.clear();
  if (document_.Image() && GetImageRect().contains(doc)) splitPoints_.push_back(SplitPoint(doc));
  capture_ = true;
  return true;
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
