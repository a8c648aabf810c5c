/*
 * Decides when a view's analysis commands (surface plot, histogram, profile, counting, object
 * split) are available and runs those it owns. One switch works out the enabled and checked state,
 * and the run path asks that same switch before acting, so both follow one set of conditions. The
 * table near the end ties the ids to thin adapters, and registration hands it to the module
 * registry. The profile dialog is a single shared instance that the view-facing functions bind,
 * refresh or release.
 */
#include "app/view/ScopeViewAnalysis.h"

#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/imaging/HisDlg.h"
#include "app/core/PackedDib.h"
#include "app/imaging/ProfileDlg.h"
#include "app/core/SurfacePlot.h"
#include "app/view/CountHooks.h"
#include "app/view/ProfileSamples.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"

namespace {

// A live view qualifies through its frame's engine source, so it can be profiled even while
// Image() is null.
bool CanProfile(const CScopeView* view) {
  if (view->Kind() == kStill) return view->HasImage();
  if (IsLiveKind(view->Kind())) return view->Frame() && view->Frame()->EngineSource();
  return view->Image() != nullptr;
}

}  // namespace

// The result says whether the id belongs to this group, not whether it can run. For a foreign id,
// checked is already cleared but enabled keeps the caller's value.
bool UpdateViewAnalysisCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked) {
  checked = false;
  switch (id) {
    case cmd::kSurfacePlot:
      // The null test must come before biBitCount is read. An 8-bit image leaves the command
      // disabled, and so does a missing plot service, which is why the run path can use the
      // service unchecked.
      enabled = view->HasImage() && view->Image() && view->Image()->biBitCount == 24 &&
                EnvService<core::SurfacePlot>();
      return true;
    case cmd::kHistogramDialog:
      enabled = view->HasImage() && view->Image() && !CScopeView::IsHighBitColorImage(view->Image());
      return true;
    case cmd::kProfileDialog:
      enabled = CanProfile(view);
      checked = CProfileDlg::Instance() && CProfileDlg::Instance()->isVisible();
      return true;
    case cmd::kManualCount: enabled = CanManualCount(view); return true;
    case cmd::kAutoCount: enabled = CanAutoCount(view); return true;
    case cmd::kObjectSplit:
      enabled = view->Image() && view->Document().Count() != nullptr;
      checked = view->ObjectSplitMode();
      return true;
    default: return false;
  }
}

bool OnViewAnalysisCommand(CScopeView* view, uint32_t id) {
  // The split tool is the result pane's button; the view only gives its state.
  if (id == cmd::kObjectSplit) return false;
  bool enabled = false, checked = false;
  if (!UpdateViewAnalysisCommand(view, id, enabled, checked)) return false;
  // A disabled command still counts as handled: a histogram request without an image returns true
  // and does nothing.
  if (!enabled) return true;
  switch (id) {
    case cmd::kSurfacePlot: {
      PackedDib* copy = PackedDib::Copy(view->Image());
      if (copy) {
        EnvService<core::SurfacePlot>()->Show(copy);
        // The copy lives only until Show returns; if copying fails, the plot is silently skipped.
        PackedDib::Free(copy);
      }
      break;
    }
    case cmd::kHistogramDialog: RunHistogramCommand(const_cast<PackedDib*>(view->Image()), view); break;
    case cmd::kProfileDialog: {
      CProfileDlg* dlg = RunProfileCommand(view->window());
      dlg->BindToView(view, IsLiveKind(view->Kind()));
      dlg->RefreshIfBoundTo(view);
      break;
    }
    case cmd::kManualCount: OnManualCount(view); break;
    case cmd::kAutoCount: OnAutoCount(view); break;
    default: break;
  }
  return true;
}

// Does nothing unless the dialog exists and a profile object is selected in this view.
void RefreshProfileDialog(CScopeView* view) {
  if (CProfileDlg* dlg = CProfileDlg::Instance(); dlg && IsProfileObjectSelected(view)) dlg->RefreshIfBoundTo(view);
}

// Binds whatever is selected, but never creates the dialog.
void BindProfileDialogToView(CScopeView* view) {
  CProfileDlg* dlg = CProfileDlg::Instance();
  if (!dlg || !view) return;
  dlg->BindToView(view, IsLiveKind(view->Kind()));
  dlg->RefreshIfBoundTo(view);
}

void ReleaseProfileDialogView(CScopeView* view) {
  if (CProfileDlg* dlg = CProfileDlg::Instance()) dlg->ViewDestroyed(view);
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdateAnalysisRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  if (!UpdateViewAnalysisCommand(&view, id, state.enabled, state.checked)) return false;
  // A greyed Auto... says why the image cannot be counted.
  if (id == cmd::kAutoCount) {
    const QString why = AutoCountRefusal(&view);
    // A refusal of "too small" gives the label followed by "(too small)"; an empty one restores
    // the plain label.
    state.text = why.isEmpty() ? LoText("idm_31672") : QStringLiteral("%1 (%2)").arg(LoText("idm_31672"), why);
  }
  return true;
}

bool RunAnalysisRow(CScopeView& view, uint32_t id) { return OnViewAnalysisCommand(&view, id); }

// The split row has no run handler, matching the early false in OnViewAnalysisCommand.
constexpr core::CommandRow<CScopeView> kAnalysisCommands[] = {
    {cmd::kSurfacePlot, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kProfileDialog, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kHistogramDialog, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kManualCount, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kAutoCount, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kObjectSplit, nullptr, UpdateAnalysisRow, nullptr},
};

}  // namespace

void RegisterViewAnalysisCommands(core::ModuleRegistry& registry) {
  registry.AddCommands(kAnalysisCommands);
  // The count windows find the view of their document through the views' service.
  RegisterExtensionViews(registry);
}
