/*
 * Passes view calls on to subsystems that plug themselves in through optional hooks: the count
 * link, the calibration dialog hooks and the layer set seams. A hooked call first tests that its
 * hook is set and otherwise returns a neutral answer.
 */
#include "app/view/ViewSeams.h"

#include "app/view/CountLink.h"
#include "app/view/ScopeView.h"

namespace seams {

bool ShiftLayerSet(CScopeView*, int, int) { return false; }
// Needs a view, a running segmentation and a hook, tested in that order, before the image slot is
// dereferenced.
bool RestoreSegmentationSplit(CScopeView* view, int id) {
  const CountLink& link = TheCountLink();
  return view && view->SegmentationHandle() && link.selectSplit &&
         link.selectSplit(view->SegmentationHandle(), *view->ImageSlot(), id);
}
void RemoveSegmentationSplit(CScopeView* view, int id) {
  const CountLink& link = TheCountLink();
  if (view && view->SegmentationHandle() && link.removeSplit) link.removeSplit(view->SegmentationHandle(), *view->ImageSlot(), id);
}

}  // namespace seams

namespace seams {

// The static is built on first use, so an owner may fill the hooks at start-up in whatever order
// it runs.
CalibrationDialogHooks& TheCalibrationDialogHooks() {
  static CalibrationDialogHooks hooks;
  return hooks;
}
bool CalibrationDialogOpen(const CScopeView* view) {
  const auto& h = TheCalibrationDialogHooks();
  return h.isOpen && h.isOpen(view);
}
bool OpenCalibrationDialog(CScopeView* view, int objectiveIndex, const double* line) {
  const auto& h = TheCalibrationDialogHooks();
  return h.open && h.open(view, objectiveIndex, line);
}
void SetCalibrationDialogLine(CScopeView* view, const double* line) {
  if (const auto& h = TheCalibrationDialogHooks(); h.setLine) h.setLine(view, line);
}

}  // namespace seams

namespace seams {

bool CurrentMagnification(QString&, double&) { return false; }

}  // namespace seams

#include "app/view/LayerSetSeams.h"

namespace seams {

int LayerCount(const CScopeView* view) {
  const auto& count = TheLayerSetSeams().layerCount;
  return count ? count(view) : 0;
}
// An unset hook means an empty rectangle, matching the layer count of 0 above.
bool LayerSetImageRectEmpty(const CScopeView* view) {
  const auto& empty = TheLayerSetSeams().imageRectEmpty;
  return !empty || empty(view);
}

}  // namespace seams

namespace seams {

void CloseCalibrationDialog(CScopeView* view) {
  if (const auto& h = TheCalibrationDialogHooks(); h.close) h.close(view);
}

}  // namespace seams

