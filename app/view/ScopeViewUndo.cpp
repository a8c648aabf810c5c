// The view's side of its undo history: the five callbacks and its registration.
#include <QTreeWidget>

#include "app/imaging/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSeams.h"
#include "platform/lokyra/Lokyra.h"

namespace {

bool MarksModified(int kind) { return kind == kStill || kind == kStitchResult || kind == kEdfResult; }

// Replaces the view's image by a copy; the old image stays when there is nothing to copy.
bool ReplaceWithCopy(CScopeView* view, const PackedDib* image) {
  if (!image) return false;
  PackedDib* copy = PackedDib::Copy(image);
  if (!copy) return false;
  PackedDib** slot = view->ImageSlot();
  PackedDib::Free(*slot);
  *slot = copy;
  return true;
}

int ApplyStep(CScopeView* view, const std::u16string&, const PackedDib* image, size_t, int kind, int originX,
              int originY, int id) {
  if (kind == kUndoSplitStep || kind == kUndoSegmentationStart) {
    if (!seams::RestoreSegmentationSplit(view, id)) return 0;
    view->RedrawCountState(true);
    return 1;
  }
  if (!ReplaceWithCopy(view, image)) return 0;
  if (MarksModified(view->Kind())) view->SetModified(true);
  const QPoint origin(originX, originY);
  if (origin != view->ImageOrigin()) {
    const QPoint d = origin - view->ImageOrigin();
    view->SetImageOrigin(origin);
    if (!Env().astronomy && seams::ShiftLayerSet(view, d.x(), d.y())) view->SetMeasurementsModified(true);
  }
  view->UpdateImageLayout(-1);
  return 1;
}

int ShowImage(CScopeView* view, const PackedDib* image, size_t) {
  if (!ReplaceWithCopy(view, image)) return 0;
  view->UpdateImageLayout(-1);
  return 1;
}

void OpenCopy(const PackedDib* image) {
  if (image) OpenDibCopyInNewFrame(image, 0, QString());
}

PackedDib* FetchBaseImage(CScopeView* view) { return PackedDib::Copy(view->Image()); }

void RemoveSplit(CScopeView* view, int, int id) {
  seams::RemoveSegmentationSplit(view, id);
  view->viewport()->update();
}

}  // namespace

void CScopeView::RegisterWithUndo() {
  if (!image_) return;
  UndoCallbacks cb;
  cb.applyStep = ApplyStep;
  cb.showImage = ShowImage;
  cb.openCopy = OpenCopy;
  cb.fetchBaseImage = FetchBaseImage;
  cb.removeSplit = RemoveSplit;
  CreateUndoHistory(path_, this, cb);
  ShowInUndoPane();
  RecordUndoStep(this, LoText("ids_open"), image_, kUndoImageStep, 0);
}

void CScopeView::ShowInUndoPane() {
  if (QTreeWidget* list = UndoList()) list->clear();
  SetUndoPaneView(this);
  RefreshUndoPane(this);
}
