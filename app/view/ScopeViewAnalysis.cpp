#include "app/view/ScopeViewAnalysis.h"

#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/imaging/HisDlg.h"
#include "app/core/PackedDib.h"
#include "app/imaging/ProfileDlg.h"
#include "app/core/CountWindows.h"
#include "app/core/SurfacePlot.h"
#include "app/view/CountHooks.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ProfileSamples.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"

namespace {

bool CanProfile(const CScopeView* view) {
  if (view->Kind() == kStill) return view->HasImage();
  if (IsLiveKind(view->Kind())) return view->Frame() && view->Frame()->EngineSource();
  return view->Image() != nullptr;
}

}  // namespace

bool UpdateViewAnalysisCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked) {
  checked = false;
  switch (id) {
    case cmd::kSurfacePlot:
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
  if (!enabled) return true;
  switch (id) {
    case cmd::kSurfacePlot: {
      PackedDib* copy = PackedDib::Copy(view->Image());
      if (copy) {
        EnvService<core::SurfacePlot>()->Show(copy);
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

void RefreshProfileDialog(CScopeView* view) {
  if (CProfileDlg* dlg = CProfileDlg::Instance(); dlg && IsProfileObjectSelected(view)) dlg->RefreshIfBoundTo(view);
}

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
    state.text = why.isEmpty() ? LoText("idm_31672") : QStringLiteral("%1 (%2)").arg(LoText("idm_31672"), why);
  }
  return true;
}

bool RunAnalysisRow(CScopeView& view, uint32_t id) { return OnViewAnalysisCommand(&view, id); }

constexpr core::CommandRow<CScopeView> kAnalysisCommands[] = {
    {cmd::kSurfacePlot, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kProfileDialog, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kHistogramDialog, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kManualCount, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kAutoCount, nullptr, UpdateAnalysisRow, RunAnalysisRow},
    {cmd::kObjectSplit, nullptr, UpdateAnalysisRow, nullptr},
};

}  // namespace

namespace {

// The view side of the counting module's windows.
class ViewCountHost : public core::CountViewHost {
 public:
  static CScopeView* ViewOf(const core::ImageDocument& document) {
    for (CScopeView* v : OpenImageViews())
      if (&v->Document() == &document) return v;
    return nullptr;
  }
  void BeginObjectCount(core::ImageDocument& document) override {
    if (CScopeView* v = ViewOf(document)) v->BeginObjectCount();
  }
  void CountOutputChanged(core::ImageDocument& document) override {
    if (CScopeView* v = ViewOf(document)) v->RedrawCountState(true);
  }
  QWidget* ViewWidget(core::ImageDocument& document) override { return ViewOf(document); }
  bool CanAutoCount(core::ImageDocument& document) override {
    CScopeView* v = ViewOf(document);
    return v && ::CanAutoCount(v);
  }
  QString AutoCountRefusal(core::ImageDocument& document) override {
    CScopeView* v = ViewOf(document);
    return v ? ::AutoCountRefusal(v) : QString();
  }
  void AutoCount(core::ImageDocument& document) override {
    if (CScopeView* v = ViewOf(document); v && ::CanAutoCount(v)) OnAutoCount(v);
  }
  void ExportManualImage(core::ImageDocument& document) override {
    CScopeView* v = ViewOf(document);
    if (!v) return;
    // The export options dialog runs with the view's count windows held open.
    HoldCountWindows(document, true);
    v->ExportManualCountImage();
    HoldCountWindows(document, false);
  }
  QRect CountSelection(core::ImageDocument& document) override {
    CScopeView* v = ViewOf(document);
    return v ? v->GetSelectionRect() : QRect();
  }
  bool ObjectSplitOn(core::ImageDocument& document) override {
    CScopeView* v = ViewOf(document);
    return v && v->ObjectSplitMode();
  }
  void SetObjectSplit(core::ImageDocument& document, bool on) override {
    if (CScopeView* v = ViewOf(document)) v->SetObjectSplitMode(on);
  }
  void SelectImageTool(core::ImageDocument& document) override {
    if (CScopeView* v = ViewOf(document); v && v->ToolMode() != 1) v->SetToolMode(1);
  }
  void ShowSelectedObjects(core::ImageDocument& document) override {
    if (CScopeView* v = ViewOf(document)) ShowSelectedCountObjects(v);
  }
  void RenderSegmentation(core::ImageDocument& document, const core::CountRenderClass& cls) override {
    if (CScopeView* v = ViewOf(document)) ::RenderSegmentation(v, cls);
  }
  int RunModal(core::ImageDocument& document, QDialog* dialog) override {
    CScopeView* v = ViewOf(document);
    // Inside another modal step the view's count windows are held already.
    if (!v || !v->InputEnabled()) return dialog->exec();
    return DoModalSuspendingCount(dialog, v);
  }
  void HoldCountWindows(core::ImageDocument& document, bool hold) override {
    if (CScopeView* v = ViewOf(document)) v->SetInputEnabled(!hold);
  }
};

}  // namespace

void RegisterViewAnalysisCommands(core::ModuleRegistry& registry) {
  registry.AddCommands(kAnalysisCommands);
  registry.Provide<core::CountViewHost>(std::make_shared<ViewCountHost>());
}
