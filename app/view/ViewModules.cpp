/*
 * Answers the image views' questions about layers, counting, calibration and magnification whether
 * or not a module is there to reply. Layer sets and count runs come from the view's document;
 * count windows, the calibration dialog and the current magnification are services looked up again
 * at each call, so nothing is cached here and a change of context shows at the next call. A null
 * view or a missing object gives a neutral answer.
 */
#include "app/view/ViewModules.h"

#include "app/core/CalibrationDialog.h"
#include "app/core/CountWindows.h"
#include "app/core/CurrentMagnification.h"
#include "app/core/LayerSet.h"
#include "app/view/ScopeView.h"

namespace modules {

core::LayerSet* Layers(const CScopeView* view) { return view ? view->Document().Layers() : nullptr; }

int LayerCount(const CScopeView* view) {
  const core::LayerSet* layers = Layers(view);
  return layers ? layers->LayerCount() : 0;
}

bool HasCurrentLayer(const CScopeView* view) {
  const core::LayerSet* layers = Layers(view);
  return layers && layers->HasCurrentLayer();
}

// With no layer set the rectangle counts as empty, so the neutral answer here is true, not false.
bool LayerSetImageRectEmpty(const CScopeView* view) {
  const core::LayerSet* layers = Layers(view);
  return !layers || layers->ImageRectEmpty();
}

bool ShiftLayerSet(CScopeView* view, int dx, int dy) {
  core::LayerSet* layers = Layers(view);
  return layers && layers->Shift(dx, dy);
}

core::CountWindows* Counting() { return EnvService<core::CountWindows>(); }

// Count dialogs are looked up by document, not by view.
core::ManualCountState* ManualDialog(const CScopeView* view) {
  core::CountWindows* windows = Counting();
  return windows && view ? windows->ManualDialog(view->Document()) : nullptr;
}

bool AutoDialogOpen(const CScopeView* view) {
  core::CountWindows* windows = Counting();
  return windows && view && windows->AutoDialogOpen(view->Document());
}

bool AutoPicking(const CScopeView* view) {
  core::CountWindows* windows = Counting();
  return windows && view && windows->AutoPicking(view->Document());
}

core::CountRun* CountRunOf(const CScopeView* view) { return view ? view->Document().Count() : nullptr; }

// Precondition: a view whose document has a count run also has an image slot, because the slot is
// dereferenced as soon as a run is found.
bool RestoreSegmentationSplit(CScopeView* view, int id) {
  core::CountRun* run = CountRunOf(view);
  return run && run->SelectSplit(*view->ImageSlot(), id);
}

void RemoveSegmentationSplit(CScopeView* view, int id) {
  if (core::CountRun* run = CountRunOf(view)) run->RemoveSplit(*view->ImageSlot(), id);
}

bool CalibrationDialogOpen(const CScopeView* view) {
  const core::CalibrationDialog* dialog = EnvService<core::CalibrationDialog>();
  return dialog && view && dialog->IsOpen(view->Document());
}

// False covers a missing service, a null view and a dialog that did not open; the caller cannot
// tell them apart.
bool OpenCalibrationDialog(CScopeView* view, int objectiveIndex, const double line[4]) {
  core::CalibrationDialog* dialog = EnvService<core::CalibrationDialog>();
  return dialog && view && dialog->Open(view->Document(), objectiveIndex, line);
}

void SetCalibrationDialogLine(CScopeView* view, const double line[4]) {
  if (core::CalibrationDialog* dialog = EnvService<core::CalibrationDialog>(); dialog && view)
    dialog->SetLine(view->Document(), line);
}

void CloseCalibrationDialog(CScopeView* view) {
  if (core::CalibrationDialog* dialog = EnvService<core::CalibrationDialog>(); dialog && view)
    dialog->Close(view->Document());
}

// Without the service both output arguments stay untouched, so they may be used only after a true
// result.
bool CurrentMagnification(QString& name, double& pixelsPerMetre) {
  const core::CurrentMagnification* current = EnvService<core::CurrentMagnification>();
  return current && current->Current(name, pixelsPerMetre);
}

}  // namespace modules
