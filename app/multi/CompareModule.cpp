/*
 * Ties the compare windows to the application: one object opens them, blocks the editing of
 * compared documents and passes document changes and closings on to the views. It finds the views
 * through the shared list of CompareViews() and matches a document to a pane with SourceOf. The
 * object keeps its context registered while it lives, because a view picks up the context when it
 * is constructed. A constant table routes command ids first to the view of the target compare
 * frame and then to the frame itself.
 */
#include "app/multi/CompareModule.h"

#include <array>
#include <memory>

#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/core/CompareWindow.h"
#include "app/core/DocumentWindowCommands.h"
#include "app/core/DocumentWindows.h"
#include "app/core/EditGuard.h"
#include "app/core/ImageDocument.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "app/multi/CompareView.h"

namespace {

class CompareModule : public core::CompareWindow, public core::EditGuard, public core::ViewExtension {
 public:
  explicit CompareModule(core::AppContext& context) : context_(context) { AddCompareContext(&context_); }
  ~CompareModule() override { RemoveCompareContext(&context_); }
  CompareModule(const CompareModule&) = delete;
  CompareModule& operator=(const CompareModule&) = delete;

  void Open(const std::vector<core::ImageDocument*>& images) override {
    core::DocumentWindows* documents = context_.Documents();
    if (!documents) return;
    std::vector<CompareEntry> entries;
    for (const core::ImageDocument* d : images)
      if (QWidget* v = d ? documents->ViewShowing(*d) : nullptr) entries.push_back({v, nullptr});
    // Null images and images without a window were skipped above, so only what can be shown is
    // counted: three images of which one has no window open as a pair.
    if (entries.size() != 2 && entries.size() != 4) return;
    auto* frame = new CCompareFrame;
    // The frame goes into its window before it gets its entries, since SetEntries fits the zoom to
    // the viewport size of that moment. A frame that was not taken is still owned here and has to
    // be deleted.
    if (!documents->AddWindow(frame, true)) {
      delete frame;
      return;
    }
    if (QWidget* holder = frame->parentWidget()) {
      holder->setObjectName("childframe");
      holder->setWindowTitle(frame->windowTitle());
    }
    frame->View()->SetEntries(entries);
  }

  bool ShowsLiveSource() override { return CompareViewHasLiveSource(); }

  void SourceClosing(const core::ImageDocument& document) override {
    // A copy: a view may leave the list while the others hear of the source.
    const std::vector<CCompareView*> views = CompareViews();
    for (CCompareView* v : views)
      if (QWidget* source = v->SourceOf(document)) v->RemoveSource(source);
  }

  void CloseShowing(const core::ImageDocument& document) override {
    core::DocumentWindows* documents = context_.Documents();
    if (!documents) return;
    for (CCompareView* v : CompareViews())
      if (v->SourceOf(document)) documents->CloseWindow(v->parentWidget());
  }

  void LiveFrameShown() override {
    if (CCompareView* live = LiveCompareView()) live->RepaintLivePanes();
  }

  bool ApplyZoom(QWidget* activeChild, int fitMode, double percent) override {
    auto* frame = dynamic_cast<CCompareFrame*>(activeChild);
    if (!frame) return false;
    // ApplyZoomPreset takes a negative value as a fit mode and a positive one as a percentage;
    // percent counts only when fitMode is 0.
    if (fitMode) frame->View()->ApplyZoomPreset(fitMode);
    else frame->View()->SetZoomPercent(percent);
    return true;
  }

  bool EditBlocked(const core::ImageDocument& document) const override {
    for (const CCompareView* v : CompareViews())
      if (v->SourceOf(document)) return true;
    return false;
  }

  // A compared image changed: the compare windows' copies of it go.
  void DocumentChanged(core::ImageDocument& document, uint32_t what) override {
    if (!(what & core::kImageChanged)) return;
    const std::vector<CCompareView*> views = CompareViews();
    for (CCompareView* v : views)
      if (QWidget* source = v->SourceOf(document)) v->DropCache(source);
  }

 private:
  core::AppContext& context_;
};

bool UpdateCompareRow(core::DocumentWindowCommands& target, uint32_t id, core::CommandState& s) {
  auto* f = dynamic_cast<CCompareFrame*>(target.window);
  if (!f) return false;
  // Closing belongs to the frame, so the view is not asked here; RunCompareRow reaches these two
  // through the frame's RunCommand.
  if (id == cmd::kCloseWindow || id == cmd::kCloseAllButThis) return s.enabled = true, true;
  return f->View()->UpdateCommand(id, s.enabled, s.checked);
}

bool RunCompareRow(core::DocumentWindowCommands& target, uint32_t id) {
  auto* f = dynamic_cast<CCompareFrame*>(target.window);
  return f && (f->View()->RunCommand(id) || f->RunCommand(id));
}

// The view tests ids in its own switch and zoom table. An id added there has to be listed here
// too, or these rows will not route it to the view.
constexpr uint32_t kCompareIds[] = {30779, 31425, 31187, 31186, 31185, 30780, 230,   31179, 31412,
                                    31177, 31411, 31413, 31176, 31414, 31385, 31384, 31178, 31180,
                                    31181, 31182, 31183, 30981, 30982, 30775, cmd::kCloseWindow,
                                    cmd::kCloseAllButThis};

constexpr auto MakeCompareRows() {
  std::array<core::CommandRow<core::DocumentWindowCommands>, std::size(kCompareIds)> rows{};
  for (size_t i = 0; i < std::size(kCompareIds); ++i) rows[i] = {kCompareIds[i], nullptr, UpdateCompareRow, RunCompareRow};
  return rows;
}

constexpr auto kCompareRows = MakeCompareRows();

}  // namespace

void RegisterCompare(core::AppContext& context) {
  // One object fills three roles, so the registry gets the same shared pointer each time and the
  // roles work on the same context.
  auto module = std::make_shared<CompareModule>(context);
  context.registry.Provide<core::CompareWindow>(module);
  context.registry.Provide<core::EditGuard>(module);
  context.registry.AddViewExtension(module);
  context.registry.AddCommands(
      std::span<const core::CommandRow<core::DocumentWindowCommands>>(kCompareRows.data(), kCompareRows.size()));
}
