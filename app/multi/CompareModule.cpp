#include "app/multi/CompareModule.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <array>
#include <memory>

#include "app/widgets/DocumentActivation.h"
#include "app/core/CommandIds.h"
#include "app/core/CompareWindow.h"
#include "app/core/EditGuard.h"
#include "app/core/ImageDocument.h"
#include "app/core/ModuleRegistry.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameCommands.h"
#include "app/multi/CompareView.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"

namespace {

// The open view (a still window, or the camera window) that shows the document.
CScopeView* CompareViewOfDocument(const core::ImageDocument* document) {
  for (CScopeView* v : OpenImageViews())
    if (v && &v->Document() == document) return v;
  if (auto* camera = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()))
    if (camera->View() && &camera->View()->Document() == document) return camera->View();
  return nullptr;
}

// The compare view's entry that shows the document, by the document's address: the window may
// be half gone already.
CScopeView* CompareSourceOf(const CCompareView* view, const core::ImageDocument& document) {
  for (const CompareEntry& e : view->Entries())
    if (e.source && &e.source->Document() == &document) return e.source;
  return nullptr;
}

class CompareModule : public core::CompareWindow, public core::EditGuard {
 public:
  void Open(const std::vector<core::ImageDocument*>& images) override {
    std::vector<CompareEntry> entries;
    for (core::ImageDocument* d : images)
      if (CScopeView* v = CompareViewOfDocument(d)) entries.push_back({v, nullptr});
    if ((entries.size() != 2 && entries.size() != 4) || !g_mainFrame || !g_mainFrame->MdiArea()) return;
    QMdiArea* mdi = g_mainFrame->MdiArea();
    auto* frame = new CCompareFrame;
    QMdiSubWindow* sub = mdi->addSubWindow(frame);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setObjectName("childframe");
    sub->setWindowTitle(frame->windowTitle());
    core::FollowDocumentActivation(frame, [frame](bool active) { frame->OnMdiActivate(active); });
    sub->showMaximized();
    mdi->setActiveSubWindow(sub);
    g_mainFrame->SetTabTooltips();
    frame->View()->SetEntries(entries);
  }

  bool ShowsLiveSource() override { return CompareViewHasLiveSource(); }

  void SourceClosing(const core::ImageDocument& document) override {
    // A copy: a view may leave the list while the others hear of the source.
    const std::vector<CCompareView*> views = CompareViews();
    for (CCompareView* v : views)
      if (CScopeView* source = CompareSourceOf(v, document)) v->RemoveSource(source);
  }

  void CloseShowing(const core::ImageDocument& document) override {
    for (CCompareView* v : CompareViews())
      if (CompareSourceOf(v, document))
        for (QWidget* w = v->parentWidget(); w; w = w->parentWidget())
          if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            QMetaObject::invokeMethod(sub, &QWidget::close, Qt::QueuedConnection);
            break;
          }
  }

  void LiveFrameShown() override {
    if (CCompareView* live = LiveCompareView()) live->RepaintLivePanes();
  }

  bool ApplyZoom(QWidget* activeChild, int fitMode, double percent) override {
    auto* frame = dynamic_cast<CCompareFrame*>(activeChild);
    if (!frame) return false;
    if (fitMode) frame->View()->ApplyZoomPreset(fitMode);
    else frame->View()->SetZoomPercent(percent);
    return true;
  }

  bool EditBlocked(const core::ImageDocument& document) const override {
    for (const CCompareView* v : CompareViews())
      if (CompareSourceOf(v, document)) return true;
    return false;
  }
};

// The compare window while it is the active child of the main frame.
CCompareFrame* ActiveCompareFrame() {
  if (!g_mainFrame || !g_mainFrame->MdiArea()) return nullptr;
  return CompareFrameOf(g_mainFrame->MdiArea()->activeSubWindow());
}

bool UpdateCompareRow(MainFrameCommands&, uint32_t id, core::CommandState& s) {
  CCompareFrame* f = ActiveCompareFrame();
  if (!f) return false;
  if (id == cmd::kCloseWindow || id == cmd::kCloseAllButThis) return s.enabled = true, true;
  return f->View()->UpdateCommand(id, s.enabled, s.checked);
}

bool RunCompareRow(MainFrameCommands&, uint32_t id) {
  CCompareFrame* f = ActiveCompareFrame();
  return f && (f->View()->RunCommand(id) || f->RunCommand(id));
}

constexpr uint32_t kCompareIds[] = {30779, 31425, 31187, 31186, 31185, 30780, 230,   31179, 31412,
                                    31177, 31411, 31413, 31176, 31414, 31385, 31384, 31178, 31180,
                                    31181, 31182, 31183, 30981, 30982, 30775, cmd::kCloseWindow,
                                    cmd::kCloseAllButThis};

constexpr auto MakeCompareRows() {
  std::array<core::CommandRow<MainFrameCommands>, std::size(kCompareIds)> rows{};
  for (size_t i = 0; i < std::size(kCompareIds); ++i) rows[i] = {kCompareIds[i], nullptr, UpdateCompareRow, RunCompareRow};
  return rows;
}

constexpr auto kCompareRows = MakeCompareRows();

}  // namespace

void RegisterCompare(core::ModuleRegistry& registry) {
  auto module = std::make_shared<CompareModule>();
  registry.Provide<core::CompareWindow>(module);
  registry.Provide<core::EditGuard>(module);
  registry.AddCommands(std::span<const core::CommandRow<MainFrameCommands>>(kCompareRows.data(), kCompareRows.size()));
}
