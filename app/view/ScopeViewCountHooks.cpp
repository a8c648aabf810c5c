// The view's side of counting: opening the manual and automatic count windows, closing every
// count window, drawing a run's output and labels into the image, measurement notifications and
// the clean-up when the view goes.
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>
#include <map>

#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/measure/objects/Formatting.h"
#include "app/core/LayerSet.h"
#include "app/core/LengthUnits.h"
#include "app/view/OpenImageViews.h"
#include "app/view/CountHooks.h"
#include "app/view/DibFunctions.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewLayers.h"
#include "app/engine/Trelvo.h"

namespace {

// Process-wide: each run start and each split takes the next one.
int countIdCounter = 0;

bool HasWindow(const CScopeView* v, CountWindow w) {
  switch (w) {
    case CountWindow::manual: return modules::ManualDialog(v) != nullptr;
    case CountWindow::automatic: return modules::AutoDialogOpen(v);
    default: return false;
  }
}

bool Kept(const CScopeView* v, CountWindow w) {
  core::CountWindows* windows = modules::Counting();
  return windows && windows->WindowKept(v->Document(), w);
}

void Destroy(CScopeView* v, CountWindow w) {
  if (core::CountWindows* windows = modules::Counting()) windows->DestroyWindow(v->Document(), w);
}

std::map<const CScopeView*, CountToolSelection>& ToolSelections() {
  static std::map<const CScopeView*, CountToolSelection> selections;
  return selections;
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

// The view's own windows, as every closing of count windows takes them.
void CloseWindowsOf(CScopeView* v) {
  CloseCountTool(v);
  Destroy(v, CountWindow::automatic);
  if (!Kept(v, CountWindow::histogram)) Destroy(v, CountWindow::histogram);
  Destroy(v, CountWindow::manual);
}

}  // namespace

int NextCountId() { return ++countIdCounter; }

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
  CloseAllCountDialogs();
  if (core::CountWindows* windows = modules::Counting()) windows->OpenWindow(v->Document(), CountWindow::manual);
  v->viewport()->update();
}

bool CanAutoCount(const CScopeView* v) { return !IsLiveKind(v->Kind()) && v->CanCountObjects(); }

QString AutoCountRefusal(const CScopeView* v) {
  if (IsLiveKind(v->Kind()) || v->CanCountObjects() || !v->Image() || modules::ManualDialog(v)) return QString();
  return LoText("ids_countcolouronly");
}

void OnAutoCount(CScopeView* v) {
  if (HasWindow(v, CountWindow::automatic) || !v->CanCountObjects()) return;
  CloseAllCountDialogs();
  if (core::CountWindows* windows = modules::Counting()) windows->OpenWindow(v->Document(), CountWindow::automatic);
  v->viewport()->update();
}

CountToolSelection& CountToolOf(const CScopeView* v) { return ToolSelections()[v]; }

void CloseCountTool(CScopeView* v) {
  if (Kept(v, CountWindow::tool)) return;
  Destroy(v, CountWindow::tool);
  ToolSelections().erase(v);
}

void CloseAllCountDialogs() {
  for (const QPointer<CScopeView>& v : AllViews())
    if (v && v->InputEnabled()) CloseWindowsOf(v);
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
  CloseWindowsOf(view);
  // A kept count tool keeps no selection for a view that is gone.
  ToolSelections().erase(view);
  if (core::CountWindows* windows = modules::Counting(); windows && !Env().astronomy)
    windows->DetachResultPane(view->Document());
}

// ---- the run's pictures -------------------------------------------------------------------------

void ShowSelectedCountObjects(CScopeView* v) {
  core::CountRun* run = modules::CountRunOf(v);
  if (!run) return;
  std::vector<int> ids;
  if (core::CountWindows* windows = modules::Counting(); windows && !Env().astronomy)
    for (int d : windows->SelectedResultObjects())
      if (d >= 0) ids.push_back(d);
  if (ids == v->SelectedCountObjects()) return;
  v->SelectedCountObjects() = std::move(ids);
  if (v->Image()) run->OutImage(*v->ImageSlot());
  DrawCountLabels(v);
  v->OnImageEdited(false);
  v->viewport()->update();
}

void DrawCountLabels(CScopeView* v) {
  const core::CountRun* run = modules::CountRunOf(v);
  PackedDib* image = *v->ImageSlot();
  if (!run || !image) return;
  const std::vector<CountResultRecord> records = run->Results();
  if (records.empty()) return;
  const core::CountEngine* engine = EnvService<core::CountEngine>();
  const std::array<int, 2> settings = engine ? engine->LabelSettings() : std::array<int, 2>{0, 0};
  const int method = settings[0], type = settings[1];
  const std::vector<int>& selected = v->SelectedCountObjects();
  if (method == 2 && selected.empty()) return;
  double r = 1;
  if (currentLengthUnit > 0 && currentLengthUnit < kLengthUnitCount && v->Calibration() > 0)
    r = lengthUnits[currentLengthUnit].ratio / v->Calibration();
  const bool white = method != 1;
  const DibTextRender render = BeginDibTextRender(image);
  if (!render.valid) return;
  for (const CountResultRecord& rec : records) {
    if (!selected.empty() && std::find(selected.begin(), selected.end(), rec.id) == selected.end()) continue;
    QString text;
    if (method == 2 || type == 0) text = QString::number(rec.id);
    else if (type == 1) text = FormatDecimal(rec.area * r * r);
    else text = FormatDecimal(rec.measure * r);
    core::CountWindows* windows = modules::Counting();
    const uint32_t colour = white || !windows ? 0xFFFFFFu : windows->ClassColour(v->Document(), rec.classIndex);
    DrawTextIntoDib(text, int(rec.x), int(rec.y), colour, white, image, render);
  }
}

void RenderSegmentation(CScopeView* v, const CountRenderClass& cls) {
  v->BeginObjectCount();
  core::CountRun* run = modules::CountRunOf(v);
  if (!run) return;
  if (cls.method != 2 || cls.ranges > 0) run->Render(*v->ImageSlot(), cls);
  else run->InImage(*v->ImageSlot());
  InvalidateImageCaches(v);
  v->viewport()->update();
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
