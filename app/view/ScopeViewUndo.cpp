// The view's side of its undo history: the host that applies its steps, and its registration.
#include <QTreeWidget>

#include "app/core/ViewExtension.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Other kinds of view have their image replaced by a step without being marked as modified.
bool MarksModified(int kind) { return kind == kStill || kind == kStitchResult || kind == kEdfResult; }

// Replaces the view's image by a copy; the old image stays when there is nothing to copy.
bool ReplaceWithCopy(CScopeView* view, const PackedDib* image) {
  if (!image) return false;
  PackedDib* copy = PackedDib::Copy(image);
  if (!copy) return false;
  // The document receives the copy, while the step keeps its own image and can be applied again.
  view->Document().TakeImage(copy);
  return true;
}

}  // namespace

// The view's side of its document's history: steps become what the view shows.
class CScopeView::ViewUndoHost : public core::UndoHost {
 public:
  // The host keeps a plain pointer to the view. That holds because the view owns the host through
  // undoHost_.
  explicit ViewUndoHost(CScopeView* view) : view_(view) {}

  // Returns 1 when the step was applied. It returns 0 if the split cannot be restored or no image
  // can be copied, before the origin or the modified mark is touched.
  int ApplyStep(const UndoStep& step) override {
    CScopeView* view = view_;
    // These two kinds are restored through their id and need no image, so they are dealt with
    // before the copy.
    if (step.kind == kUndoSplitStep || step.kind == kUndoSegmentationStart) {
      if (!modules::RestoreSegmentationSplit(view, step.id)) return 0;
      view->RedrawCountState(true);
      return 1;
    }
    if (!ReplaceWithCopy(view, step.image.get())) return 0;
    if (MarksModified(view->Kind())) view->SetModified(true);
    const QPoint origin(step.originX, step.originY);
    if (origin != view->ImageOrigin()) {
      // The shift must be taken before the origin is set, or it would be zero. From (10, 5) to
      // (40, 20) the measurements move by (30, 15), and they are marked modified only if the layer
      // set reports a shift.
      const QPoint d = origin - view->ImageOrigin();
      view->SetImageOrigin(origin);
      if (!Env().astronomy && modules::ShiftLayerSet(view, d.x(), d.y())) view->SetMeasurementsModified(true);
    }
    view->UpdateImageLayout(-1);
    view->Document().Changed(core::kImageChanged);
    return 1;
  }

  // Shows an image without applying a step: unlike ApplyStep it changes neither the origin, the
  // measurements nor the modified mark.
  int ShowImage(const PackedDib* image, size_t) override {
    if (!ReplaceWithCopy(view_, image)) return 0;
    view_->UpdateImageLayout(-1);
    view_->Document().Changed(core::kImageChanged);
    return 1;
  }

  void OpenCopy(const PackedDib* image) override {
    if (image) OpenDibCopyInNewFrame(image, 0, QString());
  }

  // Hands out a copy, so later changes to the view's image do not reach it.
  PackedDib* FetchBaseImage() override { return PackedDib::Copy(view_->Image()); }

  void RemoveSplit(int id) override {
    modules::RemoveSegmentationSplit(view_, id);
    view_->viewport()->update();
  }

 private:
  CScopeView* view_;
};

core::UndoHost* CScopeView::UndoHost() {
  // Created at the first request and then reused, so callers get the same host each time.
  if (!undoHost_) undoHost_ = std::make_unique<ViewUndoHost>(this);
  return undoHost_.get();
}

void CScopeView::RegisterWithUndo() {
  // The image must already be in the view, which is why LoadSerFile calls this after TakeImage.
  if (!Image()) return;
  CreateUndoHistory(Path(), this);
  ShowInUndoPane();
  // The opened image becomes the first recorded step, so the history has to be created before this
  // call.
  RecordUndoStep(this, LoText("ids_open"), Image(), kUndoImageStep, 0);
}

void CScopeView::ShowInUndoPane() {
  if (QTreeWidget* list = UndoList()) list->clear();
  // The pane is pointed at this view before the refresh fills the list that was just cleared.
  SetUndoPaneView(this);
  RefreshUndoPane(this);
}
