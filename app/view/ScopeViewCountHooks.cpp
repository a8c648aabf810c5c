// The view's side of counting: the Manual and Automatic count commands, the calls that hand a
// view's counting to the counting module, the views as the module's windows find them,
// measurement notifications and the clean-up when the view goes.
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <memory>
#include <vector>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/LayerSet.h"
#include "app/core/ViewExtension.h"
#include "app/view/OpenImageViews.h"
#include "app/view/CountHooks.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"

namespace {

bool HasWindow(const CScopeView* v, CountWindow w) {
  switch (w) {
    case CountWindow::manual: return modules::ManualDialog(v) != nullptr;
    case CountWindow::automatic: return modules::AutoDialogOpen(v);
    default: return false;
  }
}

// Image and live views of the main window (the image views alone without one). Guarded: what a
// view is asked to do may take another view away.
std::vector<QPointer<CScopeView>> AllViews() {
  std::vector<QPointer<CScopeView>> views;
  if (g_mainFrame && g_mainFrame->MdiArea()) {
    for (QMdiSubWindow* s : g_mainFrame->MdiArea()->subWindowList())
      if (CScopeFrame* f = FrameOf(s); f && f->View()) views.emplace_back(f->View());
    return views;
  }
  for (CScopeView* v : OpenImageViews()) views.emplace_back(v);
  return views;
}

// The views as the modules' windows reach them.
class ViewsOfExtensions : public core::ExtensionViews {
 public:
  core::ExtensionView* ViewOf(const core::ImageDocument& document) override {
    for (CScopeView* v : OpenImageViews())
      if (&v->Document() == &document) return &v->Extensions();
    return nullptr;
  }
  void ForEachView(const std::function<void(core::ImageDocument&, core::ExtensionView&)>& f) override {
    for (const QPointer<CScopeView>& v : AllViews())
      if (v) f(v->Document(), v->Extensions());
  }
};

}  // namespace

core::ViewCounting* ViewCountingService() { return EnvService<core::ViewCounting>(); }

void RegisterExtensionViews(core::ModuleRegistry& registry) {
  registry.Provide<core::ExtensionViews>(std::make_shared<ViewsOfExtensions>());
}

// ---- count windows ------------------------------------------------------------------------------

bool CanManualCount(const CScopeView* v) {
  if (IsLiveKind(v->Kind())) {
    TrelvoSource* s = v->EngineHandle();
    return !HasWindow(v, CountWindow::manual) && s && trelvo_can_grab(s, 0) != 0;
  }
  return !HasWindow(v, CountWindow::automatic) && v->Image() && v->HasImage();
}

void OnManualCount(CScopeView* v) {
  if (HasWindow(v, CountWindow::manual) || !CanManualCount(v)) return;
  if (core::ViewCounting* counting = ViewCountingService())
    counting->OpenCountWindow(v->Document(), v->Extensions(), CountWindow::manual);
}

bool CanAutoCount(const CScopeView* v) {
  core::ViewCounting* counting = ViewCountingService();
  return counting && counting->AutoCountAllowed(v->Document(), IsLiveKind(v->Kind()));
}

QString AutoCountRefusal(const CScopeView* v) {
  core::ViewCounting* counting = ViewCountingService();
  return counting ? counting->AutoCountRefusal(v->Document(), IsLiveKind(v->Kind())) : QString();
}

void OnAutoCount(CScopeView* v) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->RunAutoCount(v->Document(), v->Extensions());
}

CountToolSelection& CountToolOf(const CScopeView* v) {
  if (core::ViewCounting* counting = ViewCountingService()) return counting->ToolSelection(v->Document());
  static CountToolSelection none;
  none = CountToolSelection();
  return none;
}

void CloseAllCountDialogs() {
  if (core::ViewCounting* counting = ViewCountingService()) counting->CloseAllWindows();
}

void CancelAllMeasureCreations() {
  for (const QPointer<CScopeView>& v : AllViews())
    if (core::LayerSet* layers = v ? modules::Layers(v) : nullptr) layers->CancelCreation();
}

LRESULT OnCloseCountDialogs(CScopeView* view) {
  QPointer<CScopeView> self(view);
  CloseAllCountDialogs();
  CancelAllMeasureCreations();
  if (self) view->EndMouseDrag(false, QPoint());
  return 0;
}

int DoModalSuspendingCount(QDialog* dialog, CScopeView* view) {
  if (!dialog) return 0;
  struct Resume {
    QPointer<CScopeView> v;
    ~Resume() {
      if (v) v->SetInputEnabled(true);
    }
  } resume{view};
  if (view) view->SetInputEnabled(false);
  return dialog->exec();
}

void ReleaseCountState(CScopeView* view) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->ViewClosing(view->Document());
}

// ---- the run's pictures -------------------------------------------------------------------------

void ShowSelectedCountObjects(CScopeView* v) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->ShowListSelection(v->Document(), v->Extensions());
}

void DrawCountLabels(CScopeView* v) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->DrawLabels(v->Document());
}

void RenderSegmentation(CScopeView* v, const CountRenderClass& cls) {
  if (core::ViewCounting* counting = ViewCountingService()) counting->RenderClass(v->Document(), v->Extensions(), cls);
}

// ---- measurement notifications ------------------------------------------------------------------

void OnMeasurementEvent(CScopeView* v, int type) {
  if (type == 8) {
    if (!modules::HasCurrentLayer(v)) {
      // The measurement tool gives way to Track; its position marker goes with it.
      if (v->ToolMode() == 2) v->SetToolMode(0);
    } else {
      if (v->ToolMode() == 1) v->SetToolMode(0);
      // The selection rectangle goes, and the count region with it.
      v->RemoveSelection();
    }
  }
  if (type == 6 || type == 8) RefreshProfileDialog(v);
}
