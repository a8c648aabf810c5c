/*
 * Keeps one record per document in a map and routes the views' requests to that record's automatic
 * count dialog, to the single manual dialog and to the single result pane. Queries look the record
 * up with FindState and answer with a default when there is none, while StateOf creates it on
 * demand. Dialogs and pane are held by QPointer, which turns null when Qt deletes the object, so
 * each use tests the pointer first. OpenWindow and DestroyWindow manage dialog lifetimes, and
 * DocumentChanged tears down what belongs to a closing document before its record is erased.
 */
#include "app/count/CountWindowsImpl.h"

#include "app/count/CountResultPane.h"
#include "app/widgets/ExportOptionsDlg.h"
#include "app/count/SegmentationEngine.h"
#include "app/core/PackedDib.h"

#include <QWidget>

#include "app/core/ModuleRegistry.h"
#include "app/core/ImageDocument.h"
#include "app/count/CountAutoDlg.h"
#include "app/count/CountColorCubeDlg.h"
#include "app/count/CountHistogramDlg.h"
#include "app/count/CountViewExtension.h"

namespace count {

// Unlike StateOf, a lookup here adds nothing to the map, so the const queries can ask about a
// document without leaving an empty record behind. The pointer stays valid until that record is
// erased, since std::map does not move its elements.
const CountViewState* CountWindowsImpl::FindState(const core::ImageDocument& document) const {
  auto it = states_.find(&document);
  return it == states_.end() ? nullptr : &it->second;
}

// True takes both the colourPick switch and an existing colour-cube dialog. PickColour relies on
// this and then uses the record and both dialogs without testing them again.
bool CountWindowsImpl::AutoPicking(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->colourPick && s->dialog && s->dialog->ColorCubeDialog();
}

int CountWindowsImpl::PickSampleSize(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s ? s->sampleSize : 0;
}

bool CountWindowsImpl::HistogramPicking(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->dialog && s->dialog->HistogramDialog();
}

// Yields 2 only while a histogram dialog exists and is not in RGB mode; without a record or dialog
// the answer is 1, the same as for RGB.
int CountWindowsImpl::HistogramPickMode(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  const CCountHistogramDlg* d = s && s->dialog ? s->dialog->HistogramDialog() : nullptr;
  return d && !d->Rgb() ? 2 : 1;
}

bool CountWindowsImpl::WindowKept(const core::ImageDocument& document, core::CountWindow window) {
  if (window != core::CountWindow::histogram) return false;
  const CountViewState* s = FindState(document);
  const CCountHistogramDlg* d = s && s->dialog ? s->dialog->HistogramDialog() : nullptr;
  return d && d->Holding();
}

void CountWindowsImpl::ShowPixelColour(core::ImageDocument& document, const core::CountPixel* pixel) {
  const CountViewState* s = FindState(document);
  if (!s || !s->dialog) return;
  // The -1 entries only fill the array when there is no pixel; the dialog is then passed null
  // instead of the array.
  const int rgb[3] = {pixel ? pixel->red : -1, pixel ? pixel->green : -1, pixel ? pixel->blue : -1};
  s->dialog->ShowPixelColor(pixel ? rgb : nullptr);
}

void CountWindowsImpl::PickColour(core::ImageDocument& document, QPoint image) {
  if (!AutoPicking(document)) return;
  const CountViewState* s = FindState(document);
  core::CountRun* run = document.Count();
  if (!run) return;
  core::CountPixel c;
  run->Position(1, image.x(), image.y(), s->sampleSize, c);
  // Position leaves -1 in the channels when the library supplies no values, so a negative red
  // means there is no colour to pick at that point.
  if (c.red >= 0) s->dialog->ColorCubeDialog()->PickColorAt(c.red, c.green, c.blue);
}

int CountWindowsImpl::CurrentClass(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->dialog ? s->dialog->CurrentRow() : 0;
}

// The index may come from a result that outlives a change of the class list, so anything outside
// it gives white: with 3 classes, indexes 0 to 2 are valid and 3 yields 0xFFFFFF.
uint32_t CountWindowsImpl::ClassColour(const core::ImageDocument& document, int classIndex) {
  const CountViewState* s = FindState(document);
  if (!s || classIndex < 0 || classIndex >= int(s->classes.size())) return 0xFFFFFFu;
  return s->classes[size_t(classIndex)].options.labelcolor;
}

void CountWindowsImpl::RefreshAutoDialog(core::ImageDocument& document) {
  if (CountViewState* s = &StateOf(document); s->dialog && !s->dialog->Closing()) s->dialog->FillList();
}

bool CountWindowsImpl::AutoDialogOpen(const core::ImageDocument& document) {
  const CountViewState* s = FindState(document);
  return s && s->dialog && !s->dialog->Closing();
}

// Takes no document, so the open dialogs of all records are deleted; those already closing are
// left to finish by themselves.
void CountWindowsImpl::CloseOtherAutoDialogs() {
  // Collected first: a dialog going away may touch the records.
  std::vector<QPointer<CCountAutoDlg>> open;
  for (auto& [document, state] : states_)
    if (state.dialog && !state.dialog->Closing()) open.push_back(state.dialog);
  // Deleting one dialog may take another with it; the QPointer copies show that as null, which
  // prevents a second delete.
  for (const QPointer<CCountAutoDlg>& dialog : open)
    if (dialog) delete dialog.data();
}

// There is one manual dialog for all documents, so null also means that it is open but serves
// another document.
core::ManualCountState* CountWindowsImpl::ManualDialog(const core::ImageDocument& document) {
  return manual_ && manual_->Document() == &document ? &manual_->State() : nullptr;
}

void CountWindowsImpl::ManualMarksChanged(core::ImageDocument& document) {
  if (manual_ && manual_->Document() == &document) manual_->FillCategoryList();
}

void CountWindowsImpl::DrawManualMarks(core::ImageDocument& document, QPainter& painter, int num, int den, int weight,
                                       int sizePercent) {
  if (manual_ && manual_->Document() == &document) manual_->DrawMarks(painter, num, den, weight, sizePercent);
}

void CountWindowsImpl::DrawManualCountMarks(core::ImageDocument& document, QPainter& painter, int weight, int size) {
  static const int kWeights[3] = {400, 700, 900};
  if (manual_ && manual_->Document() == &document)
    manual_->DrawMarks(painter, 1, 1, kWeights[std::clamp(weight, 0, 2)], size);
}

void CountWindowsImpl::MoveManualDialog(core::ImageDocument& from, core::ImageDocument& to) {
  if (manual_ && manual_->Document() == &from) manual_->MoveTo(to);
}

bool CountWindowsImpl::ManualCountExportDialog(core::ImageDocument& document, QWidget* parent, int imageHeight,
                                               core::ExportOptions& options) {
  CManualCountExportDlg dlg(imageHeight, profile_, parent);
  CountViewExtension* views = CountViewsOf(registry_);
  // With a view extension the dialog runs through it for this document, otherwise by its own exec.
  // The options are written only after acceptance, so cancelling leaves the caller's values alone.
  const int result = views ? views->RunModal(document, &dlg) : dlg.exec();
  if (result != QDialog::Accepted) return false;
  options.labelSize = dlg.Effective();
  options.weight = dlg.Weight();
  return true;
}

void CountWindowsImpl::ManualDialogClosed(CCountManualDlg* dialog) {
  // A newer dialog may already have taken the slot, so it is cleared only when it still holds the
  // one that closed. Deletion waits for the event loop because the call can come from inside that
  // dialog's own handler.
  if (dialog == manual_) manual_ = nullptr;
  dialog->deleteLater();
}

void CountWindowsImpl::OpenWindow(core::ImageDocument& document, core::CountWindow window) {
  if (window == core::CountWindow::manual) {
    if (manual_ && manual_->Document() == &document) return;
    if (manual_) {
      // The categories must be saved before the delete, as they are read from the dialog that is
      // about to go. This branch runs only when the dialog serves another document.
      manual_->RememberCategories();
      delete manual_.data();
    }
    CountViewExtension* views = CountViewsOf(registry_);
    QWidget* parent = views ? views->ViewWidget(document) : nullptr;
    auto* dialog = new CCountManualDlg(*this, document, parent);
    manual_ = dialog;
    if (parent) {
      // Centres the dialog on the view in screen coordinates: a 300 x 200 dialog is placed 150
      // left of and 100 above the view's centre.
      const QPoint centre = parent->mapToGlobal(parent->rect().center());
      dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    dialog->show();
    return;
  }
  if (window != core::CountWindow::automatic || AutoDialogOpen(document)) return;
  CountViewExtension* views = CountViewsOf(registry_);
  QWidget* parent = views ? views->ViewWidget(document) : nullptr;
  CountViewState& s = StateOf(document);
  // AutoDialogOpen was false above, so a dialog still present here is one that is closing; it is
  // removed before the new one takes its place in the record.
  if (s.dialog) delete s.dialog.data();
  auto* dialog = new CCountAutoDlg(document, *this, parent);
  s.dialog = dialog;
  if (parent) {
    const QPoint centre = parent->mapToGlobal(parent->rect().center());
    dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  dialog->show();
}

void CountWindowsImpl::DestroyWindow(core::ImageDocument& document, core::CountWindow window) {
  if (window == core::CountWindow::manual) {
    if (manual_ && manual_->Document() == &document) {
      manual_->RememberCategories();
      delete manual_.data();
    }
    return;
  }
  if (window == core::CountWindow::histogram) {
    const CountViewState* s = FindState(document);
    // The histogram dialog belongs to the automatic dialog, so it is told to abandon its work and
    // is not deleted here.
    if (CCountHistogramDlg* d = s && s->dialog ? s->dialog->HistogramDialog() : nullptr) d->Abandon();
    return;
  }
  if (window != core::CountWindow::automatic) return;
  auto it = states_.find(&document);
  if (it == states_.end() || !it->second.dialog) return;
  // Only the dialog goes. The record stays with its class list, so the next automatic dialog for
  // this document finds the classes again.
  delete it->second.dialog.data();
}

void CountWindowsImpl::ApplyCountRegion(core::ImageDocument& document) {
  // The cast gives null both when the document has no run and when the run is of another kind;
  // either way there is nothing to restrict.
  auto* run = dynamic_cast<SegmentationRun*>(document.Count());
  PackedDib* image = document.Image();
  if (!run || !image) return;
  CountViewExtension* views = CountViewsOf(registry_);
  const bool roi = StateOf(document).roi;
  const QRect selection = roi && views ? views->CountSelection(document) : QRect();
  // A DIB height is negative for top-down rows, hence the absolute value. With the region switch
  // off all four bounds are 0.
  const std::array<int, 4> bounds =
      roi ? CountRegionBounds(selection, int(image->biWidth), std::abs(int(image->biHeight))) : std::array<int, 4>{};
  if (run->Region(image, bounds[0], bounds[1], bounds[2], bounds[3]) && views) views->CountOutputChanged(document);
  // Without a selection the user is given the tool to draw one.
  if (roi && selection.isEmpty() && views) views->SelectImageTool(document);
}

void CountWindowsImpl::ReloadResultPane() {
  if (pane_) pane_->LoadResult();
}

std::vector<int> CountWindowsImpl::SelectedResultObjects() { return pane_ ? pane_->SelectedObjects() : std::vector<int>{}; }

// The pane decides by itself whether it shows this document, whereas DetachResultPaneFromAny
// clears it whatever it shows.
void CountWindowsImpl::DetachResultPane(core::ImageDocument& document) {
  if (pane_) pane_->Release(document);
}

void CountWindowsImpl::DetachResultPaneFromAny() {
  if (pane_) pane_->SetActiveDocument(nullptr);
}

void CountWindowsImpl::AttachResultPane(core::ImageDocument& document) {
  if (pane_) pane_->SetActiveDocument(&document);
}

QObject* CountWindowsImpl::ResultPane() { return pane_.data(); }

void CountWindowsImpl::DocumentChanged(core::ImageDocument& document, uint32_t what) {
  // A picture opened or replaced in the attached view changes what the pane's buttons may do.
  if ((what & core::kImageChanged) && pane_ && pane_->Attached() == &document) pane_->UpdateActions();
  if (!(what & core::kDocumentClosing)) return;
  DetachResultPane(document);
  if (manual_ && manual_->Document() == &document) {
    // The marks go with the document; the categories are remembered for the next dialog.
    manual_->RememberCategories();
    delete manual_.data();
  }
  // Looked up only after the manual dialog is gone, so that a record touched or made during the
  // steps above is erased too. The erase matters because the key is a bare address: a later
  // document allocated at the same place would otherwise inherit this one's classes and switches.
  auto it = states_.find(&document);
  if (it == states_.end()) return;
  if (it->second.dialog) delete it->second.dialog.data();
  states_.erase(it);
}

}  // namespace count
