// Object counting on the view's image as the view's commands, its undo steps and the count
// result pane reach it: the counting module keeps the run's view state per document and does
// the work; the view hands it the document and its extension side. The count region follows
// the view's selection.
#include <vector>

#include "app/core/CountWindows.h"
#include "app/core/ViewExtension.h"
#include "app/view/CountHooks.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewModules.h"

void CScopeView::BeginObjectCount() {
  if (core::ViewCounting* counting = ViewCountingService()) counting->BeginRun(document_, Extensions());
}

void CScopeView::EndObjectCount() {
  if (core::ViewCounting* counting = ViewCountingService()) counting->EndRun(document_);
}

void CScopeView::RedrawCountState(bool truncate) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->OutputChanged(document_, Extensions(), truncate);
}

void CScopeView::RecountForLengthUnit() {
  if (core::ViewCounting* counting = ViewCountingService()) counting->LengthUnitChanged(document_, Extensions());
}

bool CScopeView::CanCountObjects() const {
  core::ViewCounting* counting = ViewCountingService();
  return counting && counting->CanCount(document_);
}

void CScopeView::SetObjectSplitMode(bool on) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->SetSplitMode(document_, on);
}

bool CScopeView::ObjectSplitMode() const {
  core::ViewCounting* counting = ViewCountingService();
  return counting && counting->SplitMode(document_);
}

std::vector<int>& CScopeView::SelectedCountObjects() {
  if (core::ViewCounting* counting = ViewCountingService()) return counting->ShownObjects(document_);
  // Without the module nothing is shown; what a caller writes here is dropped.
  static std::vector<int> none;
  none.clear();
  return none;
}

void CScopeView::ReapplyCountRoi() {
  if (core::CountWindows* windows = modules::Counting()) windows->ApplyCountRegion(document_);
}
